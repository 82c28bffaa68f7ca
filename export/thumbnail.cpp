// Thumbnails for file managers: the first view drawn as --out draws it, into a square
// of the asked size, with a transparent background, as an RGBA PNG.
#include "export/thumbnail.h"

#include "export/scene_export.h"
#include "geometry/render_object.h"
#include "render/render_scene.h"

#include <GL/gl.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

int64_t DrawnTriangles(const SceneContext* context) {
    int64_t triangles = 0;
    for (int32_t i = 0; i <= context->objectTop; ++i) {
        const RenderObject* object = context->objects[i];
        if (!object || !(object->type & OBJECT_GEOMETRY) ||
            (object->type & (OBJECT_POINTS | OBJECT_LINES)))
            continue;
        if (object->geometry.flags & GEOMETRY_DRAWABLE) triangles += object->geometry.vertexCount / 3;
    }
    return triangles;
}

// Keeps every step-th triangle of a triangle object, in place (the scene is drawn once
// and then let go).
void ThinOut(GeometryBlock& g, int32_t step) {
    const size_t recordsBytes = size_t(g.stride) * 3 * sizeof(float);
    const int32_t triangles = g.vertexCount / 3;
    int32_t kept = 0;
    for (int32_t t = 0; t < triangles; t += step, ++kept)
        if (kept != t)
            std::memcpy(g.vertices + size_t(kept) * 3 * size_t(g.stride),
                        g.vertices + size_t(t) * 3 * size_t(g.stride), recordsBytes);
    g.vertexCount = kept * 3;
}

} // namespace

ThumbnailDetail ChooseThumbnailDetail(int64_t triangles) {
    ThumbnailDetail detail;
    detail.smooth = triangles <= kThumbnailSmoothBudget;
    detail.step = triangles > kThumbnailDrawBudget
                      ? int32_t((triangles + kThumbnailDrawBudget - 1) / kThumbnailDrawBudget)
                      : 1;
    return detail;
}

void ApplyThumbnailDetail(SceneContext* context, const ThumbnailDetail& detail) {
    if (!detail.smooth) context->settings.smoothShading = 0;
    for (int32_t i = 0; i <= context->objectTop; ++i) {
        RenderObject* object = context->objects[i];
        if (!object || !(object->type & OBJECT_GEOMETRY) ||
            (object->type & (OBJECT_POINTS | OBJECT_LINES)))
            continue;
        GeometryBlock& g = object->geometry;
        // Normals taken as the file gives them are never smoothed: the pass passes by.
        if (!detail.smooth) g.creaseCos = -1.0f;
        if (detail.step > 1 && g.vertices) ThinOut(g, detail.step);
    }
}

int WriteThumbnail(GLContext* gl, SceneContext* context, int size, const char* out) {
    ApplyThumbnailDetail(context, ChooseThumbnailDetail(DrawnTriangles(context)));
    RGBImage drawn;
    if (RenderScene(gl, 1, drawn)) {
        std::fprintf(stderr, "lumvane-render: %s: the frame could not be drawn\n", out);
        return 1;
    }
    // The frame clears to transparent black: the colour buffer's alpha is the picture's.
    ExportImage image;
    image.width = image.height = size;
    std::vector<uint8_t> rows(size_t(size) * size_t(size) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    image.rgba.resize(rows.size());
    const size_t rowBytes = size_t(size) * 4;
    for (int y = 0; y < size; ++y)
        std::memcpy(image.rgba.data() + size_t(y) * rowBytes,
                    rows.data() + size_t(size - 1 - y) * rowBytes, rowBytes);
    std::vector<uint8_t> png;
    if (glGetError() != GL_NO_ERROR || EncodePNG(image, png)) {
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
