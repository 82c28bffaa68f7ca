// Background normal smoothing: after a load, a job of the thread pool (core/parallel.h)
// fills the vertex normals of every object whose normals are generated. A vertex gets
// the normalized sum of its own face normal and the face normals of the other
// triangles at its position that differ from its own and lie within the crease
// (creaseCos less the crease adjustment of the settings). Each object's normals are
// computed aside and copied into its records under the frame lock, so a frame sees an
// object either before or after, and waits on a pass for no more than one object's
// copy-in. A large object is shared out among up to four threads of the pass (by
// ranges of records, then by buckets), with the same normals bit for bit; smaller ones
// are smoothed one after the other.
//
// Threads: StartSmoothing and WaitForSmoothing may be called from any thread that does
// not hold the frame lock; StopSmoothing from any thread that does not hold it either.
// Whoever is about to change the object table clears sceneReady (under the frame lock)
// and then calls StopSmoothing before touching an object.
#pragma once

#include "vrml/scene_context.h"

#include <cstdint>

// Starts a pass over the scene of GetSceneContext() when the scene is ready and no pass
// runs; a pass that runs already is left to run, not restarted. Returns 0, or 1 when
// there is no context.
int StartSmoothing();

// The thread procedure of a pass. The caller has set smoothRunning to 1 and smoothStop
// to 0 (StartSmoothing does, or a caller that runs a pass on its own thread); the pass clears
// it when it ends, whether it finished, was stopped or ran out of memory. A finished
// pass (and only a finished one) gives the done signal.
void SmoothNormals(SceneContext* context);

// Asks a running pass to end and returns once it has (smoothRunning is 0).
void StopSmoothing();

// Returns once the last pass started has ended by itself or been stopped.
void WaitForSmoothing();

// 1 when a and b agree on x, y and z within the tolerance once each coordinate is
// truncated (towards zero) to thousandths, else 0.
int SamePoint(const float a[3], const float b[3], float tolerance);

// Buckets of the position hash for an object of vertexCount records: one per hundred
// records, at least 3 and at most 10000.
int32_t SmoothingBucketCount(int32_t vertexCount);

// The hash bucket, 0..bucketCount - 1, of a position: trunc(key * bucketCount) modulo
// bucketCount for key = 3|x| + 5|y| + 7|z| with each coordinate truncated to
// thousandths; a product beyond 32 bits is reduced without overflow, and a position
// whose key is not finite goes to bucket 0.
int32_t SmoothingBucket(const float position[3], int32_t bucketCount);

// What a pass does when it has finished the whole scene (the viewer beeps) and after
// each object (the viewer repaints). Both are null by default: headless, nothing.
// The functions run on the thread of the pass and must not start, stop or wait for a pass.
void SetSmoothingDoneSignal(void (*signal)());
void SetSmoothingRepaintRequest(void (*request)());
