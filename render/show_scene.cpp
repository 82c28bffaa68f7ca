#include "render/show_scene.h"

#include "render/frame.h"
#include "render/lighting.h"
#include "render/normal_smoothing.h"
#include "render/shading_mode.h"
#include "render/standins.h"
#include "vrml/scene_context.h"

#include <GL/gl.h>

int PrepareNewScene(const ShowScenePolicy& policy) {
    SceneContext* context = GetSceneContext();
    if (!context) return 1;
    ResetRenderState();
    glPolygonMode(GL_FRONT_AND_BACK, GLenum(policy.polygonMode));
    // Only frames read the setting, on this thread.
    if (policy.lightMarkers >= 0) context->settings.showLightBalls = policy.lightMarkers ? 1 : 0;
    ApplyShadingMode();
    // The scene's GL resources are made by the frames, on this same thread: the texture
    // objects of its images as a frame begins, the texture of a font at its first text.
    ApplyLighting();
    UpdateViewport();
    return 0;
}

int ShowNewScene(const ShowScenePolicy& policy) {
    if (PrepareNewScene(policy)) return 1;
    if (policy.waitForSmoothing && StartSmoothing() == 0) WaitForSmoothing();
    const int drawn = policy.drawFirstFrame ? policy.drawFirstFrame(policy.data) : DrawFrame();
    if (!policy.waitForSmoothing) StartSmoothing();
    if (policy.makeStandIns) StartStandIns(GetSceneContext());
    return drawn ? 1 : 0;
}
