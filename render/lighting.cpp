#include "render/lighting.h"

#include "geometry/draw_routines.h"
#include "render/camera.h"
#include "render/frame_lock.h"
#include "vrml/scene_context.h"

#include <GL/gl.h>
#include <fenv.h>
#include <mutex>

namespace {

// Lights add no ambient term of their own: the ambient light is the global one of
// slot 8.
constexpr float kNoLightAmbient[4] = {0.0f, 0.0f, 0.0f, 1.0f};
constexpr float kNoSpotCutoff = 180.0f; // OpenGL's value for a light without a cone

constexpr float kDefaultAmbient[4] = {0.2f, 0.2f, 0.2f, 1.0f};
constexpr float kDefaultDiffuse[4] = {0.8f, 0.8f, 0.8f, 1.0f};
constexpr float kDefaultSpecular[4] = {0.0f, 0.0f, 0.0f, 1.0f};
constexpr float kDefaultEmission[4] = {0.0f, 0.0f, 0.0f, 1.0f};
constexpr float kDefaultShininess = 0.2f; // a material's own scale of 0 to 1

void ScaledColour(const LightSlot& slot, float out[4]) {
    for (int i = 0; i < 3; ++i)
        out[i] = slot.color[i] * slot.intensity;
    out[3] = 1.0f;
}

} // namespace

void LoadLightColours(unsigned light, const LightSlot& slot) {
    float colour[4];
    ScaledColour(slot, colour);
    glLightfv(light, GL_AMBIENT, kNoLightAmbient);
    glLightfv(light, GL_DIFFUSE, colour);
    glLightfv(light, GL_SPECULAR, colour);
    // The cone's angle goes with the light's place each frame; its fall-off and a slot
    // that is no spot light (which may have held one before) are set here.
    glLightf(light, GL_SPOT_EXPONENT, slot.kind == 2 ? slot.spotExponent : 0.0f);
    if (slot.kind != 2) glLightf(light, GL_SPOT_CUTOFF, kNoSpotCutoff);
}

void MaskFloatingPointExceptions() {
    fedisableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW);
}

int ResetRenderState() {
    MaskFloatingPointExceptions();
    glEnable(GL_LIGHTING);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    glDisable(GL_DITHER);

    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDepthFunc(GL_LEQUAL);
    glFrontFace(GL_CCW);
    glCullFace(GL_BACK);

    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, kDefaultAmbient);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, kDefaultDiffuse);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, kDefaultSpecular);
    glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, kDefaultEmission);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, ShininessExponent(kDefaultShininess));

    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);

    GLint maxLights = 0;
    glGetIntegerv(GL_MAX_LIGHTS, &maxLights);
    for (GLint i = 1; i < maxLights; ++i)
        glDisable(GLenum(GL_LIGHT0 + i));

    ResetTrackball();
    return 0;
}

int ApplyLighting() {
    SceneContext* context = GetSceneContext();
    if (!context) return 1;
    MaskFloatingPointExceptions();
    // A load fills the light table anew on the Scene Engine's thread once it has hidden
    // the shown scene under the frame lock; while the lock is held and a scene is shown,
    // no load is under way.
    std::lock_guard<std::mutex> frame(FrameLock());
    if (!context->sceneReady.load(std::memory_order_acquire)) return 0;

    glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, 1);
    glLightModelf(GL_LIGHT_MODEL_TWO_SIDE, float(context->twoSidedLighting));
    glShadeModel(context->settings.shadingQuality == GL_FASTEST ? GL_FLAT : GL_SMOOTH);
    SetShininessAdjust(context->settings.shininessAdjust);

    // The headlight is on for every object; the scene lights' slots get their colours
    // here and are enabled by the frame for the objects in their scope.
    for (int i = 0; i < 8; ++i) {
        const LightSlot& slot = context->lights[i];
        if (!LightIsLit(slot)) continue;
        const GLenum light = GLenum(GL_LIGHT0 + i);
        if (i == 0) glEnable(light);
        LoadLightColours(light, slot);
    }

    float colour[4];
    ScaledColour(context->lights[8], colour);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, colour);
    return 0;
}
