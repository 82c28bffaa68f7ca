// The lights of the frame: every frame hands the light table's positions and spot
// parameters to OpenGL in eye space, switches the dark slots off and, when the setting
// "Show lights as balls" is on, marks every point and spot light of the scene with a
// small unlit ball in its colour.
#pragma once

// The GLU quadric the markers are drawn with, one for the process. The viewer's engine
// set-up creates it and its shut-down deletes it; both run on the thread that draws.
// CreateLightMarkerQuadric returns 0, or 1 when GLU has no memory for it (the lights
// then shine as usual and no marker is drawn). Creating it twice keeps the first one.
int CreateLightMarkerQuadric();
void DeleteLightMarkerQuadric();

// Once per frame, after ViewMatrix is built and before anything is drawn, with the
// identity as the modelview matrix: the scene's slots are carried into eye space with
// ViewMatrix; slot 0, the headlight, is in eye space already. The balls have a radius
// of a fifteenth of the scene's extent. Slots that are lit keep the colours and enable
// state ApplyLighting gave them; those that are dark are disabled.
void PositionLights();
