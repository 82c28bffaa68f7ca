#include "render/frame.h"

#include "geometry/draw_routines.h"
#include "platform/gl_context.h"
#include "render/camera.h"
#include "render/frame_lock.h"
#include "render/light_markers.h"
#include "render/lighting.h"
#include "vrml/matrix.h"
#include "vrml/scene_context.h"
#include "vrml/scene_records.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <cassert>
#include <cmath>
#include <mutex>

float lastDepthRange = 0.0f;

namespace {

constexpr int16_t kWalkMode = 1;
constexpr float kDepthRangeTolerance = 0.1f; // fraction of the last depth range

GLContext* frameSurface = nullptr;

// The camera as one frame uses it. The timer thread's navigation steps write the
// context's fields while frames are drawn, so a frame reads each of them once.
struct CameraView {
    float fieldOfView;
    float nearPlane;
    float farPlane;
    float pitch;
    float heading;
    float roll;
    float position[3];
};

CameraView ReadCamera(const SceneContext* context) {
    constexpr std::memory_order relaxed = std::memory_order_relaxed;
    CameraView c;
    c.fieldOfView = context->fieldOfView.load(relaxed);
    c.nearPlane = context->nearPlane.load(relaxed);
    c.farPlane = context->farPlane.load(relaxed);
    c.pitch = context->cameraPitch.load(relaxed);
    c.heading = context->cameraHeading.load(relaxed);
    c.roll = context->cameraRoll.load(relaxed);
    for (int i = 0; i < 3; ++i)
        c.position[i] = context->cameraPosition[i].load(relaxed);
    return c;
}

void LoadProjection(float fieldOfView, float aspectRatio, float nearPlane, float farPlane) {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(double(fieldOfView), double(aspectRatio), double(nearPlane), double(farPlane));
    glMatrixMode(GL_MODELVIEW);
}

// The walk motion moves the clipping planes on every step; the projection follows only
// once the depth range has changed by more than a tenth.
void RefreshWalkProjection(const CameraView& camera, float aspectRatio) {
    const float range = camera.farPlane - camera.nearPlane;
    if (!(std::fabs(range - lastDepthRange) > kDepthRangeTolerance * lastDepthRange)) return;
    lastDepthRange = std::fabs(range);
    LoadProjection(camera.fieldOfView, aspectRatio, camera.nearPlane, camera.farPlane);
}

// eye = Rx(pitch) Ry(heading) Rz(roll) T(-position) R(trackball) world: the trackball
// turns the scene about the world origin and the camera looks at the turned scene.
void BuildViewMatrix(const CameraView& camera, Matrix4& view) {
    view = kIdentityMatrix;
    MatrixRotate(view, camera.pitch, 1, 0, 0);
    MatrixRotate(view, camera.heading, 0, 1, 0);
    MatrixRotate(view, camera.roll, 0, 0, 1);
    MatrixTranslate(view, -camera.position[0], -camera.position[1], -camera.position[2]);
    Matrix4 trackball;
    CurrentTrackballMatrix(&trackball);
    MatrixMultiply(view, trackball);
}

void DrawObject(RenderObject* object, bool texturesEnabled) {
    if (object->type & OBJECT_GEOMETRY) {
        GeometryBlock* g = &object->geometry;
        if (!(g->flags & GEOMETRY_DRAWABLE)) return;
        if ((g->flags & GEOMETRY_TEXTURED) && texturesEnabled) {
            DrawTextured(g);
        } else {
            assert(g->draw);
            g->draw(g);
        }
    } else if (object->type & OBJECT_LIST) {
        glCallList(object->displayList);
    } else if (object->type & OBJECT_LIST_IN_VIEW) {
        glLoadMatrixf(ViewMatrix.m);
        glCallList(object->displayList);
        glLoadIdentity(); // the geometry after it finds the identity again
    }
}

// The objects in draw order; with levels of detail in the scene, each LOD first
// chooses its child for this frame's eye, and only the chosen children are drawn.
void DrawObjects(const SceneContext* context) {
    if (!context->objects || !context->drawOrder) return;
    const bool texturesEnabled = context->settings.texturesEnabled != 0;
    const bool levelsOfDetail = context->lodCount > 0;
    if (levelsOfDetail) ChooseLODChildren(context, ViewMatrix);
    for (int32_t i = 0; i <= context->drawOrderTop; ++i) {
        const int32_t index = context->drawOrder[i];
        if (index < 0) break;
        assert(index <= context->objectTop && context->objects[index]);
        RenderObject* object = context->objects[index];
        if (levelsOfDetail && !LODChildShown(context, object->lod, object->lodChild)) continue;
        DrawObject(object, texturesEnabled);
    }
}

// No scene to show: black, and no other state changes.
void ClearToBlack() {
    glPushAttrib(GL_COLOR_BUFFER_BIT);
    glClearColor(0, 0, 0, 0);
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

int DrawFrame() {
    SceneContext* context = GetSceneContext();
    if (!context || !frameSurface) return 1;
    std::lock_guard<std::mutex> frame(FrameLock());
    if (!context->sceneReady.load(std::memory_order_acquire)) {
        ClearToBlack();
        frameSurface->Present();
        return 0;
    }
    MaskFloatingPointExceptions();

    const CameraView camera = ReadCamera(context);
    if (context->mouseInput.navigationMode.load(std::memory_order_relaxed) == kWalkMode)
        RefreshWalkProjection(camera, context->aspectRatio);

    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glLoadIdentity();

    BuildViewMatrix(camera, ViewMatrix);
    PositionLights();
    DrawObjects(context);

    context->frameCount.fetch_add(1, std::memory_order_relaxed);
    frameSurface->Present();
    return 0;
}

int UpdateViewport() {
    SceneContext* context = GetSceneContext();
    if (!context || !frameSurface) return 1;
    const int width = frameSurface->Width() > 0 ? frameSurface->Width() : 1;
    const int height = frameSurface->Height() > 0 ? frameSurface->Height() : 1;
    MaskFloatingPointExceptions();
    context->aspectRatio = float(width) / float(height);
    const CameraView camera = ReadCamera(context);
    LoadProjection(camera.fieldOfView, context->aspectRatio, camera.nearPlane, camera.farPlane);
    glViewport(0, 0, width, height);
    return 0;
}
