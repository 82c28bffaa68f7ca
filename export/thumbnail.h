// lumvane-render --thumbnail SIZE SCENE OUT.png: the first view of the parsed scene,
// drawn as --out draws it into the square SIZE x SIZE context, background transparent,
// written as an RGBA PNG (under a temporary name, renamed when complete).
//
// The detail is chosen from the number of triangles before drawing, so that a big
// scene is drawn in the time a file manager waits for one: beyond
// kThumbnailSmoothBudget triangles the normal smoothing pass, whose time grows with the
// triangles and which costs more than drawing them into a small picture, is left out:
// the objects whose normals are generated are shaded flat. Every triangle
// is still drawn: a thumbnail's triangles are mostly smaller than its pixels, and
// drawing only some of them leaves holes wherever a pixel's centre falls on one left
// out. bench/thumbnail_bench shows the time of a million triangles.
#pragma once

#include "platform/headless_gl.h"
#include "vrml/scene_context.h"

#include <cstdint>

constexpr int64_t kThumbnailSmoothBudget = 250000;

// The detail for the parsed scene: beyond the budget, the objects whose normals are
// generated are drawn flat and not smoothed. Returns whether the pass smooths them.
bool ChooseThumbnailDetail(SceneContext* context);

// gl is the context the scene was parsed with, of the thumbnail's size. The program's exit
// status: 0, or 1 (reported on stderr).
int WriteThumbnail(HeadlessGLContext* gl, SceneContext* context, const char* out);
