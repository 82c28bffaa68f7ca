#include "vrml/scene_context.h"

#include "vrml/allocator.h"

#include <atomic>
#include <type_traits>

static_assert(std::is_trivially_copyable_v<SceneContext>, "PushScene copies the context whole");

SceneContext* GetSceneContext() {
    static std::atomic<SceneContext*> context{nullptr};
    SceneContext* current = context.load(std::memory_order_acquire);
    if (current) return current;
    // Created on the main thread during start-up; later callers only read it.
    current = static_cast<SceneContext*>(MemAlloc(0, sizeof(SceneContext)));
    if (current) context.store(current, std::memory_order_release);
    return current;
}
