#include "render/light_markers.h"

#include "core/vector_math.h"
#include "geometry/draw_routines.h"
#include "render/light_nodes.h"
#include "render/lighting.h"
#include "vrml/scene_context.h"
#include "vrml/scene_records.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <algorithm>
#include <cassert>
#include <cstring>

namespace {

constexpr float kMarkerRadiusDivisor = 60.0f; // of the scene's extent: small beside the scene
constexpr int kMarkerSlices = 20;
constexpr int kMarkerStacks = 20;

GLUquadric* markerQuadric = nullptr;

// What the scene slots GL_LIGHT1 to GL_LIGHT7 hold in this frame: the index of the scene
// light whose colours and place are loaded in each, which of them are enabled, and the
// light set they were last switched to (-1: none yet this frame).
int32_t slotLight[kObjectLights] = {0, 1, 2, 3, 4, 5, 6};
uint32_t enabledSlots = 0;
int32_t setInForce = -1;

// The scene lights that are kept: a parse's objects may have been released with the
// lights after the seventh.
int32_t KeptLightCount(const SceneContext* context) {
    return std::min(SceneLightCount(context), kObjectLights + context->moreLightCount);
}

// Hands a light's place to OpenGL in eye space, with the identity as the modelview
// matrix: the scene's lights are carried there with ViewMatrix; the headlight is in eye
// space already.
void PlaceLight(GLenum light, const LightSlot& slot, bool headlight) {
    float eye[4];
    std::memcpy(eye, slot.position, sizeof eye);
    switch (slot.kind) {
    case 0: // directional: only turned, never moved
        // The slot holds the direction the light travels; OpenGL wants the direction
        // towards the light.
        for (int k = 0; k < 3; ++k)
            eye[k] = -eye[k];
        eye[3] = 0.0f;
        TransformVector4(ViewMatrix, eye);
        NormalizeVector(eye);
        eye[3] = 0.0f;
        glLightfv(light, GL_POSITION, eye);
        break;
    case 1: // point
        if (!headlight) TransformVector4(ViewMatrix, eye);
        eye[3] = 1.0f;
        glLightfv(light, GL_POSITION, eye);
        break;
    case 2: { // spot
        TransformVector4(ViewMatrix, eye);
        eye[3] = 1.0f;
        glLightfv(light, GL_POSITION, eye);
        float direction[4] = {slot.spotDirection[0], slot.spotDirection[1], slot.spotDirection[2],
                              0.0f};
        TransformVector4(ViewMatrix, direction);
        glLightfv(light, GL_SPOT_DIRECTION, direction);
        glLightf(light, GL_SPOT_CUTOFF, slot.spotCutoff);
        break;
    }
    default:
        break;
    }
}

// Loads scene light `index` into scene slot j (GL_LIGHT1 + j) whole: colours and place.
void LoadSceneLight(const SceneContext* context, int j, int32_t index) {
    const LightSlot& slot = SceneLight(context, index);
    const GLenum light = GLenum(GL_LIGHT1 + j);
    LoadLightColours(light, slot);
    PlaceLight(light, slot, false);
    slotLight[j] = index;
}

// An unlit ball at an eye-space position.
void DrawMarker(const float eye[4], const float colour[4], float radius) {
    glPushMatrix();
    glPushAttrib(GL_LIGHTING_BIT | GL_ENABLE_BIT);
    glDisable(GL_LIGHTING);
    glColor3fv(colour);
    glTranslatef(eye[0], eye[1], eye[2]);
    gluSphere(markerQuadric, radius, kMarkerSlices, kMarkerStacks);
    glPopAttrib();
    glPopMatrix();
}

} // namespace

int CreateLightMarkerQuadric() {
    if (!markerQuadric) markerQuadric = gluNewQuadric();
    return markerQuadric ? 0 : 1;
}

void DeleteLightMarkerQuadric() {
    if (markerQuadric) gluDeleteQuadric(markerQuadric);
    markerQuadric = nullptr;
}

void PositionLights() {
    SceneContext* context = GetSceneContext();
    assert(context);
    for (int i = 0; i < 8; ++i) {
        const LightSlot& slot = context->lights[i];
        const GLenum light = GLenum(GL_LIGHT0 + i);
        if (i > 0) {
            // A slot lent to a later light in the last frame gets its own light back.
            if (slotLight[i - 1] != i - 1) LoadLightColours(light, slot);
            slotLight[i - 1] = i - 1;
            // Enabled for the objects in the light's scope (UseLightSet).
            glDisable(light);
        }
        if (!LightIsLit(slot)) {
            glDisable(light);
            continue;
        }
        PlaceLight(light, slot, i == 0);
    }
    enabledSlots = 0;
    setInForce = -1;

    const bool showBalls = context->settings.showLightBalls != 0 && markerQuadric;
    if (!showBalls) return;
    const float radius =
        context->sceneExtent.load(std::memory_order_relaxed) / kMarkerRadiusDivisor;
    for (int32_t i = 0; i < KeptLightCount(context); ++i) {
        const LightSlot& slot = SceneLight(context, i);
        if (!LightIsLit(slot) || slot.kind == 0) continue;
        const float colour[4] = {slot.color[0] * slot.intensity, slot.color[1] * slot.intensity,
                                 slot.color[2] * slot.intensity, 1.0f};
        float eye[4] = {slot.position[0], slot.position[1], slot.position[2], 1.0f};
        TransformVector4(ViewMatrix, eye);
        DrawMarker(eye, colour, radius);
    }
}

void UseLightSet(const SceneContext* context, int32_t set) {
    if (set == setInForce) return;
    setInForce = set;
    // The slots the set wants: each of the first seven lights in its own, the others in
    // slots that hold them already or that no light of the set claims.
    uint32_t wanted = 0;
    int32_t later[kObjectLights];
    int laterCount = 0;
    if (set > 0) {
        const LightSet& lights = context->lightSets[set - 1];
        for (int k = 0; k < lights.count; ++k) {
            const int32_t index = lights.lights[k];
            if (!LightIsLit(SceneLight(context, index))) continue;
            if (index < kObjectLights) {
                if (slotLight[index] != index) LoadSceneLight(context, index, index);
                wanted |= 1u << index;
            } else {
                later[laterCount++] = index;
            }
        }
    }
    for (int k = 0; k < laterCount; ++k)
        for (int j = 0; j < kObjectLights; ++j)
            if (slotLight[j] == later[k] && !(wanted >> j & 1u)) {
                wanted |= 1u << j;
                later[k] = -1;
                break;
            }
    for (int k = 0; k < laterCount; ++k) {
        if (later[k] < 0) continue;
        int j = 0;
        while (j < kObjectLights && (wanted >> j & 1u))
            ++j;
        assert(j < kObjectLights);
        LoadSceneLight(context, j, later[k]);
        wanted |= 1u << j;
    }
    // Only the slots whose state differs are switched.
    for (int j = 0; j < kObjectLights; ++j) {
        const uint32_t bit = 1u << j;
        if ((wanted & bit) == (enabledSlots & bit)) continue;
        const GLenum light = GLenum(GL_LIGHT1 + j);
        if (wanted & bit)
            glEnable(light);
        else
            glDisable(light);
    }
    enabledSlots = wanted;
}
