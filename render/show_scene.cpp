#include "render/show_scene.h"

#include "render/frame.h"
#include "render/lighting.h"
#include "render/normal_smoothing.h"
#include "render/shading_mode.h"
#include "render/standins.h"
#include "vrml/scene_context.h"

#include <GL/gl.h>

int ShowNewScene(const ShowScenePolicy& policy) {
    SceneContext* context = GetSceneContext();
    if (!context) return 1;
    ResetRenderState();
    glPolygonMode(GL_FRONT_AND_BACK, GLenum(policy.polygonMode));
    // Only frames read the setting, on this thread.
    if (policy.lightMarkers >= 0) context->settings.showLightBalls = policy.lightMarkers ? 1 : 0;
    ApplyShadingMode();
    // Upload: the scene's GL resources (texture objects, the textures of its text) are
    // made here, on the thread that draws, once the base state is in force and before
    // the lighting and the first frame need them. Nothing waits here yet: Texture2 and
    // AsciiText make their GL objects while they are parsed.
    ApplyLighting();
    UpdateViewport();
    if (policy.waitForSmoothing && StartSmoothing() == 0) WaitForSmoothing();
    const int drawn = policy.drawFirstFrame ? policy.drawFirstFrame(policy.data) : DrawFrame();
    if (!policy.waitForSmoothing) StartSmoothing();
    if (policy.makeStandIns) StartStandIns(context);
    return drawn ? 1 : 0;
}
