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

// Draws count frames (at least 1) with DrawFrame; *medianMs, when not null, gets the
// median time of one frame in milliseconds, the wait for the drawing included.
// Returns 0, or 1 when a frame could not be drawn.
int DrawFrames(int count, double* medianMs = nullptr);

// All of the above on the scene just parsed, shown as lumvane-render shows it
// (ShowNewScene of render/show_scene.h, the smoothing run to its end before the first
// frame, the light markers as lightMarkers says: -1 as the settings say, 0 none, 1
// shown), frames frames drawn in all, the first of them ShowNewScene's, and the last
// one read into image. moving: after that first frame (at rest) the stand-ins are made
// and waited for, and frames more are drawn as during navigation, each after one step
// of a trackball spin; the median and the image are then those of the moving frames.
int RenderScene(GLContext* surface, int frames, RGBImage& image, double* medianMs = nullptr,
                int lightMarkers = -1, bool moving = false);
