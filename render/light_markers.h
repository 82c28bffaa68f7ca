// The lights of the frame: every frame hands the light table's positions and spot
// parameters to OpenGL in eye space, switches the dark slots off and, when the setting
// "Show lights as balls" is on, marks every point and spot light of the scene with a
// small unlit ball in its colour. Each object is lit by the headlight and the scene
// lights of its light set (UseLightSet).
#pragma once

#include <cstdint>

struct SceneContext;

// The GLU quadric the markers are drawn with, one for the process. The viewer's engine
// set-up creates it and its shut-down deletes it; both run on the thread that draws.
// CreateLightMarkerQuadric returns 0, or 1 when GLU has no memory for it (the lights
// then shine as usual and no marker is drawn). Creating it twice keeps the first one.
int CreateLightMarkerQuadric();
void DeleteLightMarkerQuadric();

// Once per frame, after ViewMatrix is built and before anything is drawn, with the
// identity as the modelview matrix: the scene's slots are carried into eye space with
// ViewMatrix; slot 0, the headlight, is in eye space already. The balls have a radius
// of a sixtieth of the scene's extent. The headlight keeps the colours and enable state
// ApplyLighting gave it (it is disabled when dark); the scene slots 1 to 7 get their own
// lights back (the first seven of the scene) and are disabled until UseLightSet.
void PositionLights();

// Before an object is drawn, in a frame after PositionLights: enables the scene lights
// of light set `set` (vrml/scene_records.h; 0 none) that are lit, and disables the other
// scene slots. Each of the first seven scene lights shines from its own slot; a light
// after them is loaded into a slot that no light of the set claims. OpenGL's light state
// changes only when the set differs from the one before.
void UseLightSet(const SceneContext* context, int32_t set);
