// Rendering a parsed scene without a window, the way the main window shows a new one:
// for lumvane-render, the tests and the benchmarks, which all draw through here.
#pragma once

#include "platform/gl_context.h"

// The part of the engine's set-up that frames need: surface becomes the frame surface
// (its context current on the calling thread), the light-marker quadric is made and
// the navigation mode is walking, as when the viewer starts. Returns 0, or 1 when there
// is no scene context.
int SetUpHeadlessFrames(GLContext* surface);
// Deletes the quadric and forgets the surface.
void EndHeadlessFrames();

// What the main window does when a scene has become ready, in the same order:
// ResetRenderState, ApplyShadingMode, the normal smoothing (run here to its end, so
// that a picture does not depend on timing), ApplyLighting and UpdateViewport.
// Returns 0, or 1 when there is no scene context.
int ShowNewScene();

// Draws count frames (at least 1) with DrawFrame; *medianMs, when not null, gets the
// median time of one frame in milliseconds, the wait for the drawing included.
// Returns 0, or 1 when a frame could not be drawn.
int DrawFrames(int count, double* medianMs = nullptr);

// All of the above on the scene just parsed, and the last frame read into image.
int RenderScene(GLContext* surface, int frames, RGBImage& image, double* medianMs = nullptr);
