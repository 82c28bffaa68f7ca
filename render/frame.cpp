#include "render/frame.h"

#include "geometry/draw_routines.h"
#include "platform/gl_context.h"
#include "render/camera.h"
#include "render/frame_lock.h"
#include "render/light_markers.h"
#include "render/lighting.h"
#include "render/standins.h"
#include "render/text_nodes.h"
#include "render/texture2.h"
#include "core/matrix.h"
#include "vrml/scene_context.h"
#include "vrml/scene_records.h"
#include "vrml/scene_view.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <algorithm>
#include <cassert>
#include <cmath>
#include <mutex>
#include <new>
#include <vector>

namespace {

GLContext* frameSurface = nullptr;

// What a projection is made of; the frame reloads it when one of them has changed.
struct Projection {
    int32_t orthographic;
    float fieldOfView;
    float orthoHeight;
    float aspectRatio;
    float nearPlane;
    float farPlane;
    bool operator==(const Projection&) const = default;
};

Projection loadedProjection;
bool projectionLoaded = false;

Projection ProjectionOf(const CameraView& camera, float aspectRatio) {
    return {camera.orthographic, camera.fieldOfView, camera.orthoHeight,
            aspectRatio,         camera.nearPlane,   camera.farPlane};
}

// The angle (or the height) is the window's smaller side's: in a window higher than
// wide it is the horizontal one.
void LoadProjection(const Projection& p) {
    const double aspect = p.aspectRatio > 0 ? double(p.aspectRatio) : 1.0;
    const double half = double(p.fieldOfView) / 2 * kDegreesToRadians;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    if (p.orthographic) {
        // As high as orthoHeight at the default angle, and as much higher or lower as the
        // angle is wider or narrower.
        const double defaultHalf = double(kDefaultFieldOfView) / 2 * kDegreesToRadians;
        double top = double(p.orthoHeight) / 2 * std::tan(half) / std::tan(defaultHalf);
        if (aspect < 1) top /= aspect;
        glOrtho(-top * aspect, top * aspect, -top, top, double(p.nearPlane), double(p.farPlane));
    } else {
        double fieldOfView = double(p.fieldOfView);
        if (aspect < 1) fieldOfView = 2 * std::atan(std::tan(half) / aspect) * kRadiansToDegrees;
        gluPerspective(fieldOfView, aspect, double(p.nearPlane), double(p.farPlane));
    }
    glMatrixMode(GL_MODELVIEW);
    loadedProjection = p;
    projectionLoaded = true;
}

void DrawGeometry(GeometryBlock* g, bool texturesEnabled) {
    if ((g->flags & GEOMETRY_TEXTURED) && texturesEnabled) {
        DrawTextured(g);
    } else {
        assert(g->draw);
        g->draw(g);
    }
}

// An instance: its source's records through the view times the instance's matrix. The
// routines take normals into eye space unscaled, so a matrix that scales has OpenGL
// make them unit length again.
void DrawInstance(const SceneContext* context, const RenderObject* object, bool texturesEnabled) {
    RenderObject* source = context->objects[object->instanceOf - 1];
    const float* m = object->instanceMatrix;
    const Matrix4 view = ViewMatrix;
    Matrix4 moved;
    std::copy(m, m + 16, moved.m);
    ViewMatrix = view;
    MatrixMultiply(ViewMatrix, moved);
    const float scale = m[0] * m[0] + m[1] * m[1] + m[2] * m[2];
    const bool rescale = std::fabs(scale - 1.0f) > 1e-5f;
    if (rescale) glEnable(GL_NORMALIZE);
    DrawGeometry(&source->geometry, texturesEnabled);
    if (rescale) glDisable(GL_NORMALIZE);
    ViewMatrix = view;
}

void DrawObject(const SceneContext* context, RenderObject* object, bool texturesEnabled) {
    if (object->type & OBJECT_GEOMETRY) {
        GeometryBlock* g = &object->geometry;
        if (!(g->flags & GEOMETRY_DRAWABLE)) return;
        if (object->instanceOf)
            DrawInstance(context, object, texturesEnabled);
        else
            DrawGeometry(g, texturesEnabled);
    } else if (object->type & OBJECT_TEXT) {
        glLoadMatrixf(ViewMatrix.m);
        DrawTextObject(object);
        glLoadIdentity();
    } else if (object->type & OBJECT_TEXTURE) {
        BindSceneTexture(object);
    }
}

// A blended object held back for the second pass, with the texture entry in force where
// it stands in the draw order (-1: none) and the eye depth of its box centre.
struct HeldBack {
    int32_t object;
    int32_t textureEntry;
    float depth;
};

std::vector<HeldBack> heldBack; // reused from frame to frame

bool IsBlended(const RenderObject* object) {
    return (object->type & OBJECT_GEOMETRY) && object->geometry.blend &&
           (object->geometry.flags & GEOMETRY_DRAWABLE);
}

float EyeDepth(const RenderObject* object, const Matrix4& m) {
    float c[3];
    for (int i = 0; i < 3; ++i)
        c[i] = (object->bboxMin[i] + object->bboxMax[i]) / 2;
    return m[2] * c[0] + m[6] * c[1] + m[10] * c[2] + m[14];
}

// The blended objects from far to near, each after the texture it takes, over what the
// opaque ones drew; they test depth but write none, so that one does not hide another
// behind it.
void DrawHeldBack(const SceneContext* context, bool texturesEnabled) {
    std::sort(heldBack.begin(), heldBack.end(),
              [](const HeldBack& a, const HeldBack& b) { return a.depth < b.depth; });
    glDepthMask(GL_FALSE);
    for (const HeldBack& held : heldBack) {
        RenderObject* object = context->objects[held.object];
        if (held.textureEntry >= 0 && (object->geometry.flags & GEOMETRY_TEXTURED))
            DrawObject(context, context->objects[held.textureEntry], texturesEnabled);
        UseLightSet(context, object->lightSet);
        DrawObject(context, object, texturesEnabled);
    }
    glDepthMask(GL_TRUE);
}

// The objects in draw order; with levels of detail in the scene, each LOD first
// chooses its child for this frame's eye, and only the chosen children are drawn.
// Blended objects wait for the end of the order (DrawHeldBack).
void DrawObjects(const SceneContext* context) {
    if (!context->objects || !context->drawOrder) return;
    const bool texturesEnabled = context->settings.texturesEnabled != 0;
    const bool levelsOfDetail = context->lodCount > 0;
    if (levelsOfDetail) ChooseLODChildren(context, ViewMatrix);
    // While the view moves, stand-ins take the place of the objects they simplify.
    const bool standIns = ViewMoving(context) && StandInsReady();
    heldBack.clear();
    int32_t textureEntry = -1;
    for (int32_t i = 0; i <= context->drawOrderTop; ++i) {
        const int32_t index = context->drawOrder[i];
        if (index < 0) break;
        assert(index <= context->objectTop && context->objects[index]);
        RenderObject* object = context->objects[index];
        if (levelsOfDetail && !LODChildShown(context, object->lod, object->lodChild)) continue;
        if (object->type == OBJECT_TYPE_TEXTURE) textureEntry = index;
        if (standIns && DrawStandInFor(context, index)) continue;
        if (IsBlended(object)) {
            heldBack.push_back({index, textureEntry, EyeDepth(object, ViewMatrix)});
            continue;
        }
        UseLightSet(context, object->lightSet);
        DrawObject(context, object, texturesEnabled);
    }
    if (heldBack.empty()) return;
    // The texture bound last stays bound for what follows the order.
    DrawHeldBack(context, texturesEnabled);
    if (textureEntry >= 0) DrawObject(context, context->objects[textureEntry], texturesEnabled);
}

// PointSets are drawn with the size and smoothing of the point quality: one pixel for
// GL_FASTEST, two for GL_DONT_CARE, three and round for GL_NICEST.
void SetPointStyle(int32_t pointQuality) {
    const bool nicest = pointQuality == GL_NICEST;
    glPointSize(pointQuality == GL_FASTEST ? 1.0f : nicest ? 3.0f : 2.0f);
    if (nicest) {
        glHint(GL_POINT_SMOOTH_HINT, GL_NICEST);
        glEnable(GL_POINT_SMOOTH);
    } else {
        glDisable(GL_POINT_SMOOTH);
    }
}

// What the frames clear to (black unless the viewer chose another colour).
float background[3] = {0, 0, 0};

// No scene to show: the background, and no other state changes.
void ClearToBackground() {
    glPushAttrib(GL_COLOR_BUFFER_BIT);
    glClearColor(background[0], background[1], background[2], 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glPopAttrib();
}

} // namespace

void SetFrameSurface(GLContext* surface) {
    frameSurface = surface;
}

GLContext* FrameSurface() {
    return frameSurface;
}

void SetBackgroundColour(float red, float green, float blue) {
    background[0] = red;
    background[1] = green;
    background[2] = blue;
}

int DrawFrame() {
    SceneContext* context = GetSceneContext();
    if (!context || !frameSurface) return 1;
    std::lock_guard<std::mutex> frame(FrameLock());
    // The textures of a scene cleared since the last frame go; the images of the scene
    // shown are made textures on this thread, at its first frame.
    DeleteReleasedTextures();
    if (!context->sceneReady.load(std::memory_order_acquire)) {
        ClearToBackground();
        frameSurface->Present();
        return 0;
    }
    MaskFloatingPointExceptions();
    UploadSceneTextures();

    // Walking moves the clipping planes, and a new view brings its own projection.
    const CameraView camera = ReadCameraView(context);
    const Projection projection = ProjectionOf(camera, context->aspectRatio);
    if (!projectionLoaded || !(projection == loadedProjection)) LoadProjection(projection);

    glClearColor(background[0], background[1], background[2], 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glLoadIdentity();

    BuildViewMatrix(camera, ViewMatrix);
    PerspectiveView = camera.orthographic == 0;
    PositionLights();
    SetPointStyle(context->settings.pointQuality);
    // The list of blended objects may find no memory: the frame ends with what it drew,
    // and the depth writes that the blended objects turned off are on again.
    bool drawn = true;
    try {
        DrawObjects(context);
    } catch (const std::bad_alloc&) {
        glDepthMask(GL_TRUE);
        heldBack = std::vector<HeldBack>();
        drawn = false;
    }

    context->frameCount.fetch_add(1, std::memory_order_relaxed);
    frameSurface->Present();
    return drawn ? 0 : 1;
}

int UpdateViewport() {
    SceneContext* context = GetSceneContext();
    if (!context || !frameSurface) return 1;
    const int width = frameSurface->Width() > 0 ? frameSurface->Width() : 1;
    const int height = frameSurface->Height() > 0 ? frameSurface->Height() : 1;
    MaskFloatingPointExceptions();
    context->aspectRatio = float(width) / float(height);
    LoadProjection(ProjectionOf(ReadCameraView(context), context->aspectRatio));
    glViewport(0, 0, width, height);
    return 0;
}
