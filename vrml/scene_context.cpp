#include "vrml/scene_context.h"

#include "core/allocator.h"

#include <new>

SceneContext* GetSceneContext() {
    static std::atomic<SceneContext*> context{nullptr};
    SceneContext* current = context.load(std::memory_order_acquire);
    if (current) return current;
    // Created on the main thread during start-up; later callers only read it.
    void* block = MemAlloc(0, sizeof(SceneContext));
    if (!block) return nullptr;
    current = new (block) SceneContext(); // value-initialised: all zero, as the block
    context.store(current, std::memory_order_release);
    return current;
}
