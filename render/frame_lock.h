// The frame lock: one process-wide mutex that a frame holds from its first GL call to
// its last. Whatever changes what a frame reads takes it too: the Scene Engine clears
// sceneReady under it when a load begins, and the normal smoothing copies an object's
// finished normals in under it, so a frame sees every object whole.
#pragma once

#include <mutex>

std::mutex& FrameLock();
