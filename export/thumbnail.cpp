// Thumbnails for file managers: the first view drawn as --out draws it, into a square
// of the asked size, with a transparent background, as an RGBA PNG.
#include "export/thumbnail.h"

#include "export/scene_export.h"
#include "geometry/render_object.h"
#include "render/render_scene.h"

#include <cstdio>

namespace {

int64_t DrawnTriangles(const SceneContext* context) {
    int64_t triangles = 0;
    if (!context->objects) return 0;
    for (int32_t i = 0; i <= context->objectTop; ++i) {
        const RenderObject* object = context->objects[i];
        if (!object || !(object->type & OBJECT_GEOMETRY) ||
            (object->type & (OBJECT_POINTS | OBJECT_LINES)))
            continue;
        if (object->geometry.flags & GEOMETRY_DRAWABLE)
            triangles += object->geometry.vertexCount / 3;
    }
    return triangles;
}

} // namespace

bool ChooseThumbnailDetail(SceneContext* context) {
    if (DrawnTriangles(context) <= kThumbnailSmoothBudget) return true;
    for (int32_t i = 0; i <= context->objectTop; ++i) {
        RenderObject* object = context->objects[i];
        if (!object || !(object->type & OBJECT_GEOMETRY)) continue;
        GeometryBlock& g = object->geometry;
        // The normals the file gives are drawn as the setting says; generated ones, which
        // only the pass would fill, are drawn flat. The pass passes by an object whose
        // crease is -1, as by one with the file's normals.
        if (g.creaseCos == -1.0f) continue;
        g.drawSmooth = g.drawFlat;
        g.creaseCos = -1.0f;
    }
    return false;
}

int WriteThumbnail(HeadlessGLContext* gl, SceneContext* context, const char* out) {
    ChooseThumbnailDetail(context);
    RGBImage drawn;
    if (RenderScene(gl, 1, drawn)) {
        std::fprintf(stderr, "lumvane-render: %s: the frame could not be drawn\n", out);
        return 1;
    }
    // The frame clears to transparent black: the colour buffer's alpha is the picture's.
    ExportImage image;
    image.width = gl->Width();
    image.height = gl->Height();
    std::vector<uint8_t> png;
    if (gl->ReadPixelsRGBA(image.rgba) || EncodePNG(image, png)) {
        std::fprintf(stderr, "lumvane-render: %s: the picture could not be read\n", out);
        return 1;
    }
    std::string reason;
    ExportFolder folder;
    if (!MakeExportFolder(out, folder, &reason) || WriteBytes(folder.Path(folder.baseName), png) ||
        CommitExportFolder(folder, {folder.baseName}, &reason)) {
        std::fprintf(stderr, "lumvane-render: %s: %s\n", out,
                     reason.empty() ? "cannot be written" : reason.c_str());
        return 1;
    }
    return 0;
}
