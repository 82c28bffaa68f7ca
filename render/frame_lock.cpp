#include "render/frame_lock.h"

namespace {

// Constant-initialised, so it is usable from any thread before main runs.
std::mutex frameLock;

} // namespace

std::mutex& FrameLock() {
    return frameLock;
}
