// The fixed OpenGL state every frame relies on, and the lighting model: the light
// table of the context handed to OpenGL. Positions and spot parameters are not set
// here; the frame places the lights in eye space every time it draws
// (render/light_markers.h).
//
// Everything here runs on the thread where the frame's GL context is current.
#pragma once

#include "vrml/scene_context.h"

// Whether a light shines at all: on, and turned up above 0.
inline bool LightIsLit(const LightSlot& slot) {
    return slot.on && slot.intensity > 0.0f;
}

// Hands a light's colours to an OpenGL light (GL_LIGHT0 + n): intensity x colour as its
// diffuse and specular colour, no ambient of its own, and a spot light's fall-off (a
// light that is no spot light gets no cone).
void LoadLightColours(unsigned light, const LightSlot& slot);

// Masks the invalid-operation, division-by-zero, overflow and underflow floating-point
// exceptions of the calling thread. All render code runs with them masked.
void MaskFloatingPointExceptions();

// Puts OpenGL into the program's base state for a new scene: lighting and depth test
// on; culling, texturing, blending and dithering off; the blend, depth and face
// functions; the default material; filled polygons; every light from GL_LIGHT1 up
// disabled (GL_LIGHT0 is left alone); the trackball rotation reset. Returns 0.
int ResetRenderState();

// Hands the light model (local viewer, two-sided lighting, the global ambient light of
// slot 8), the shade model of the shadingQuality setting, the shininess setting (to
// the draw routines) and the lit slots to OpenGL (LoadLightColours): the headlight is
// enabled, the scene lights of slots 1 to 7 are left for the frame to enable for the
// objects in their scope (render/light_markers.h). Slots that are dark are not touched;
// the frame disables them. It reads the table
// under the frame lock and only while a scene is shown: with none shown, a load may be
// filling the table on the Scene Engine's thread, and nothing is handed over (the
// refresh that follows the next scene's ready does it). Returns 0, or 1 without
// touching OpenGL when there is no scene context.
int ApplyLighting();
