// The switch between flat and smooth shading: which of its two draw routines every
// geometry object of the shown scene uses.
#pragma once

// Sets the draw routine of every drawable geometry object in the draw order to its
// smooth one when the smoothShading setting is on and its vertex normals are set
// (VertexNormalsReady), else to its flat one. Display-list
// objects are not touched; with no scene shown (sceneReady 0) or an empty table nothing
// changes. Takes the frame lock, so it must not be called from inside a frame. Returns
// 0, or 1 when there is no scene context.
int ApplyShadingMode();

// The shading ApplyShadingMode chose last: true for smooth. Any thread; the smoothing
// pass gives an object the smooth routine once its normals are in when this holds.
bool SmoothShadingApplied();
