/*
 * Keeps the scene context's growing lists of anchors, LODs, cameras, light sets and further
 * lights, and works out for a view which LOD children are drawn. The Add functions go through one
 * template, which stores a record and returns its index plus one, leaving 0 free to mean failure.
 * LODs refer to their parents by these numbers, so a parent has to be added before its children.
 * ChooseLODChildren writes its results into the LOD records, where LODChildShown reads them.
 */
#include "vrml/scene_records.h"

#include "core/allocator.h"
#include "core/error_list.h"
#include "vrml/lexer.h"

#include <cassert>
#include <cmath>
#include <cstring>

namespace {

// Appends record to a list that grows by doubling. Result: the record's number, or 0.
template <typename T> int32_t Append(T** list, int32_t* count, int32_t* capacity, const T& record) {
    // Growing moves the list, so a pointer or reference to an earlier record does not outlive an
    // append, while its number stays good.
    if (*count == *capacity) {
        const int64_t grown = *capacity ? int64_t(*capacity) * 2 : 8;
        // The size is worked out in 64 bits because MemAlloc is given 32: a product past that
        // range must be refused here, before the cast could cut it short. A refusal leaves the old
        // list and its count as they were.
        if (grown * int64_t(sizeof(T)) > int64_t(UINT32_MAX) - 16) return 0;
        T* larger = static_cast<T*>(MemAlloc(0, uint32_t(grown * int64_t(sizeof(T)))));
        if (!larger) return 0;
        if (*list) std::memcpy(larger, *list, size_t(*count) * sizeof(T));
        MemFree(*list);
        *list = larger;
        *capacity = int32_t(grown);
    }
    (*list)[*count] = record;
    return ++*count;
}

int32_t NoMemory() {
    ReportFormatted(ERR_MEMORY, "Memory allocation error (Line:%d).", currentLine);
    return 0;
}

void FreeAnchor(AnchorRecord& anchor) {
    MemFree(anchor.name);
    MemFree(anchor.description);
}

} // namespace

int32_t AddAnchor(SceneContext* context, const AnchorRecord& anchor) {
    assert(anchor.name && anchor.description);
    const int32_t number =
        Append(&context->anchors, &context->anchorCount, &context->anchorCapacity, anchor);
    if (number) return number;
    // The copy shares the caller's pointers, so after a failure the caller's record points to
    // released blocks.
    AnchorRecord dropped = anchor;
    FreeAnchor(dropped);
    return NoMemory();
}

int32_t AddLOD(SceneContext* context, const LODRecord& lod) {
    // Numbers start at 1, so a parent no greater than the count is 0 or an LOD already in the
    // list.
    assert(lod.parent <= context->lodCount);
    const int32_t number = Append(&context->lods, &context->lodCount, &context->lodCapacity, lod);
    if (number) return number;
    MemFree(lod.ranges);
    return NoMemory();
}

int32_t AddCamera(SceneContext* context, const CameraRecord& camera) {
    const int32_t number =
        Append(&context->cameras, &context->cameraCount, &context->cameraCapacity, camera);
    if (number) return number;
    MemFree(camera.defName);
    return NoMemory();
}

int32_t AddLightSet(SceneContext* context, const LightSet& set) {
    assert(set.count <= kObjectLights && set.count <= set.inScope);
    const int32_t number =
        Append(&context->lightSets, &context->lightSetCount, &context->lightSetCapacity, set);
    return number ? number : NoMemory();
}

int32_t AddMoreLight(SceneContext* context, const LightSlot& light) {
    const int32_t number =
        Append(&context->moreLights, &context->moreLightCount, &context->moreLightCapacity, light);
    return number ? number : NoMemory();
}

void ReleaseLightRecords(SceneContext* context) {
    MemFree(context->lightSets);
    MemFree(context->moreLights);
    context->lightSets = nullptr;
    context->moreLights = nullptr;
    // The capacity must fall to 0 with the count: Append would otherwise take the null list for
    // one with room and write through it.
    context->lightSetCount = context->lightSetCapacity = 0;
    context->moreLightCount = context->moreLightCapacity = 0;
}

void ReleaseSceneRecords(SceneContext* context) {
    ReleaseLightRecords(context);
    // What the records own goes first, since the pointers to it are in the lists released below.
    for (int32_t i = 0; i < context->anchorCount; ++i)
        FreeAnchor(context->anchors[i]);
    for (int32_t i = 0; i < context->lodCount; ++i)
        MemFree(context->lods[i].ranges);
    for (int32_t i = 0; i < context->cameraCount; ++i)
        MemFree(context->cameras[i].defName);
    MemFree(context->anchors);
    MemFree(context->lods);
    MemFree(context->cameras);
    context->anchors = nullptr;
    context->lods = nullptr;
    context->cameras = nullptr;
    context->anchorCount = context->anchorCapacity = 0;
    context->lodCount = context->lodCapacity = 0;
    context->cameraCount = context->cameraCapacity = 0;
}

int32_t LODChildAt(const LODRecord& lod, float distance) {
    if (lod.childCount < 1) return -1;
    int32_t child = 0;
    // With ranges 10 and 20, distance 5 stops at child 0, 10 gives child 1 and 25 gives child 2.
    while (child < lod.rangeCount && distance >= lod.ranges[child])
        ++child;
    // Too few children for the ranges: with two children, the 2 found for distance 25 becomes 1.
    return child < lod.childCount ? child : lod.childCount - 1;
}

void ChooseLODChildren(const SceneContext* context, const Matrix4& view) {
    // An LOD is recorded after every LOD that holds it, so one pass in order sees each
    // parent's choice before its children need it.
    for (int32_t i = 0; i < context->lodCount; ++i) {
        // The context is const, but the records it points to are not, so the choice can be stored
        // in them.
        LODRecord& lod = context->lods[i];
        const float* c = lod.center;
        // The eye is the origin of eye space, and the view keeps distances.
        const float x = view[0] * c[0] + view[4] * c[1] + view[8] * c[2] + view[12];
        const float y = view[1] * c[0] + view[5] * c[1] + view[9] * c[2] + view[13];
        const float z = view[2] * c[0] + view[6] * c[1] + view[10] * c[2] + view[14];
        lod.chosen = LODChildAt(lod, std::sqrt(x * x + y * y + z * z));
        assert(lod.parent <= i);
        // A hidden parent hides this LOD too, and through it those nested deeper.
        lod.shown = LODChildShown(context, lod.parent, lod.parentChild) ? 1 : 0;
    }
}
