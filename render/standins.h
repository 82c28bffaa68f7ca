// Stand-ins: simplified copies of the scene's large objects, and of groups of its small
// ones merged for the purpose, that the frame draws instead of them while the view
// moves, so that navigation stays fluid on scenes of millions of triangles. The frame
// draws the full scene again as soon as the view rests.
//
// They are made once per scene, after it is shown, by jobs of the thread pool
// (core/parallel.h) from the objects' world-space records: positions welded into an
// indexed mesh and simplified with meshoptimizer. Each stand-in vertex keeps the
// diffuse colour of the first record welded into it (the block's material for an
// object of one material, the record's own for per-face and per-vertex materials),
// and is lit with the normal of the simplified faces around it. Only opaque,
// untextured triangle objects get one; everything else is always drawn as it is.
// Stand-ins are the frame's own: nothing else (export, picking, stats) sees them.
//
// Threads: StartStandIns and WaitForStandIns are called by the thread that shows a
// scene; DropStandIns by whoever is about to free the objects (ClearObjects does); the
// frame calls the rest under the frame lock.
#pragma once

#include "vrml/scene_context.h"

#include <cstdint>

// Objects from this many triangles get a stand-in of their own; smaller ones are merged.
constexpr int32_t kStandInObjectTriangles = 50000;

// Plans the stand-ins of the scene shown and hands their making to the pool. Does
// nothing when they are planned for this scene already or no scene is ready.
void StartStandIns(SceneContext* context);
// Returns once every stand-in planned has been made (or given up).
void WaitForStandIns();
// Stops the making (a job that has begun ends with its piece) and frees every stand-in.
void DropStandIns();

// True while the view moves: a drag or spin in progress (MouseInput::motionActive).
bool ViewMoving(const SceneContext* context);
// True once the stand-ins of the scene are made and may be drawn.
bool StandInsReady();

// The frame's hook, for the object at draw-order entry `index` while the view moves and
// the stand-ins are ready: true when a stand-in takes the object's place, drawn now
// (the object leads its stand-in) or by the object that leads its group; false when the
// object is to be drawn as it is.
bool DrawStandInFor(const SceneContext* context, int32_t index);

struct StandInCounts {
    int32_t standIns;        // stand-ins made
    int32_t objects;         // objects they take the place of
    int64_t sourceTriangles; // triangles of those objects
    int64_t triangles;       // triangles of the stand-ins
};
StandInCounts CountStandIns();
