// lumvane-render --thumbnail SIZE SCENE OUT.png: the first view of the parsed scene,
// drawn as --out draws it into the square SIZE x SIZE context, background transparent,
// written as an RGBA PNG (under a temporary name, renamed when complete).
//
// The detail is chosen from the number of triangles before drawing, so that a big
// scene is drawn in a time a file manager waits for: beyond kThumbnailSmoothBudget
// triangles the normal smoothing pass is left out (flat shading, as the viewer shows a
// scene while its pass runs), and beyond kThumbnailDrawBudget only every step-th
// triangle of each object is drawn, step the smallest that keeps within the budget —
// far more triangles than a thumbnail has pixels even so.
#pragma once

#include "platform/gl_context.h"
#include "vrml/scene_context.h"

#include <cstdint>

constexpr int64_t kThumbnailSmoothBudget = 250000;
constexpr int64_t kThumbnailDrawBudget = 1000000;

struct ThumbnailDetail {
    bool smooth = true; // the normal smoothing runs
    int32_t step = 1;   // every step-th triangle is drawn
};

ThumbnailDetail ChooseThumbnailDetail(int64_t triangles);
void ApplyThumbnailDetail(SceneContext* context, const ThumbnailDetail& detail);

// gl is the context the scene was parsed with, size x size pixels. The program's exit
// status: 0, or 1 (reported on stderr).
int WriteThumbnail(GLContext* gl, SceneContext* context, int size, const char* out);
