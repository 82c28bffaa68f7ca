#include "render/light_markers.h"

#include "geometry/draw_routines.h"
#include "vrml/scene_context.h"
#include "core/vector_math.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <cassert>
#include <cstring>

namespace {

constexpr float kMarkerRadiusDivisor = 60.0f; // of the scene's extent: small beside the scene
constexpr int kMarkerSlices = 20;
constexpr int kMarkerStacks = 20;

GLUquadric* markerQuadric = nullptr;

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
    const float radius =
        context->sceneExtent.load(std::memory_order_relaxed) / kMarkerRadiusDivisor;
    const bool showBalls = context->settings.showLightBalls != 0 && markerQuadric;

    for (int i = 0; i < 8; ++i) {
        const LightSlot& slot = context->lights[i];
        const GLenum light = GLenum(GL_LIGHT0 + i);
        if (!slot.on || !(slot.intensity > 0.0f)) {
            glDisable(light);
            continue;
        }
        const float colour[4] = {slot.color[0] * slot.intensity, slot.color[1] * slot.intensity,
                                 slot.color[2] * slot.intensity, 1.0f};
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
            if (i > 0) TransformVector4(ViewMatrix, eye);
            eye[3] = 1.0f;
            glLightfv(light, GL_POSITION, eye);
            if (showBalls && i > 0) DrawMarker(eye, colour, radius);
            break;
        case 2: { // spot
            TransformVector4(ViewMatrix, eye);
            eye[3] = 1.0f;
            glLightfv(light, GL_POSITION, eye);
            if (showBalls && i > 0) DrawMarker(eye, colour, radius);
            float direction[4] = {slot.spotDirection[0], slot.spotDirection[1],
                                  slot.spotDirection[2], 0.0f};
            TransformVector4(ViewMatrix, direction);
            glLightfv(light, GL_SPOT_DIRECTION, direction);
            glLightf(light, GL_SPOT_CUTOFF, slot.spotCutoff);
            break;
        }
        default:
            break;
        }
    }
}
