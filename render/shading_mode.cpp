/*
 * Walks the draw order under the frame lock and points each drawable geometry block at its smooth
 * or flat routine, keeping the choice in an atomic readable without that lock.
 */
#include "render/shading_mode.h"

#include "geometry/render_object.h"
#include "render/frame_lock.h"
#include "vrml/scene_context.h"

#include <atomic>
#include <mutex>

namespace {

std::atomic<bool> smoothApplied{false};

} // namespace

int ApplyShadingMode() {
    SceneContext* context = GetSceneContext();
    if (!context) return 1;
    // Under the frame lock a queued load cannot take the table away half way through.
    std::lock_guard<std::mutex> frame(FrameLock());
    if (!context->sceneReady.load(std::memory_order_acquire)) return 0;
    if (context->objectTop < 0 || !context->objects || !context->drawOrder) return 0;

    const bool smooth = context->settings.smoothShading != 0;
    // Stored even if some objects lack normals yet, since the smoothing pass consults it when
    // theirs arrive; the early returns above leave the previous choice.
    smoothApplied.store(smooth, std::memory_order_relaxed);
    // A negative entry ends the list before drawOrderTop.
    for (int32_t i = 0; i <= context->drawOrderTop && context->drawOrder[i] >= 0; ++i) {
        RenderObject* object = context->objects[context->drawOrder[i]];
        if (!(object->type & OBJECT_GEOMETRY)) continue;
        GeometryBlock& g = object->geometry;
        if (!(g.flags & GEOMETRY_DRAWABLE)) continue;
        g.draw = smooth && VertexNormalsReady(g) ? g.drawSmooth : g.drawFlat;
    }
    return 0;
}

bool SmoothShadingApplied() {
    return smoothApplied.load(std::memory_order_relaxed);
}
