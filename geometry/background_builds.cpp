// Background builds: a face set whose build can fail no more is walked on a background
// thread from copies of the lists it reads.
#include "geometry/background_builds.h"

#include "core/allocator.h"
#include "core/parallel.h"
#include "geometry/render_object.h"
#include "geometry/shape_builder.h"
#include "geometry/shape_nodes.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>
#include <new>

namespace face_set {

namespace {

// Background builds: during a parse, a face set that can fail no more (its indexes
// checked, its output allocated, its faces sure to give a triangle) fills its records on
// a background thread from copies of the lists it reads, while the parse goes on. The
// parse waits for them before it reads any object's box or records. Faces of three
// corners give their counts at once; a set with larger faces knows its count (faces
// without area give fewer triangles) only once it is cut, and is counted when the
// builds are waited for.
bool backgroundBuilds = false;

// Faces of a face set built in the background: enough to be worth a task, few enough
// not to be built in parts.
constexpr int32_t kBackgroundFaces = 64;

// The bytes of list copies held by builds not ended yet. When the pool falls behind the
// parse (few processors, a busy machine) and they pass kMostKeptBytes, face sets are
// built here without copies until it has caught up, so that the copies do not pile up.
std::atomic<int64_t> keptBytes{0};
constexpr int64_t kMostKeptBytes = int64_t(4) << 20;

// Whether no record of the walk can fail on a negative index.
bool IndexesValid(const FaceWalk& w, int32_t faceCount) {
    auto allValid = [&](const IndexList& list, bool perFace) {
        if (perFace) {
            for (int32_t f = 0; f < faceCount; ++f)
                if (list.entries[f] < 0) return false;
            return true;
        }
        for (int32_t i = 0; i < w.coordIndex.count; ++i)
            if (w.coordIndex.entries[i] != -1 && list.entries[i] < 0) return false;
        return true;
    };
    if (w.materials.indexed &&
        (w.materials.mode != MODE_PER_FACE || !allValid(w.materialIndex, true)))
        return false;
    if (w.normals.fromFile && w.normals.indexed &&
        !allValid(w.normalIndex, w.normals.mode == MODE_PER_FACE))
        return false;
    if (w.textured && w.textureIndex.count > 0 && !allValid(w.textureIndex, false)) return false;
    // Per-face materials out of order are sorted on the way, which takes memory.
    if (w.materials.mode == MODE_PER_FACE && w.materials.indexed)
        for (int32_t f = 1; f < faceCount; ++f)
            if (w.materialIndex.entries[f] < w.materialIndex.entries[f - 1]) return false;
    return true;
}

// What a background build reads and owns.
struct BackgroundBuild {
    FaceWalk walk;
    Tessellator shape; // the output and the record layout; spare ring nodes for larger faces
    Matrix4 transform, textureTransform;
    int32_t faceCount;
    int32_t coordCount, normalCount;
    bool allTriangles;
    void* owned[16];
    int ownedCount;
    int64_t ownedBytes;
    // A set of larger faces: the object and the counts it is added to, the records the
    // walk gave (0 when it did not run), and the next such build, in the order begun.
    RenderObject* object;
    SceneContext* context;
    int32_t records;
    BackgroundBuild* next;
};

// The builds of larger faces not counted yet, first begun first.
BackgroundBuild* uncountedFirst = nullptr;
BackgroundBuild** uncountedEnd = &uncountedFirst;

template <typename T> const T* Keep(BackgroundBuild* build, const T* values, int64_t count) {
    if (!values || count <= 0) return values;
    void* copy = AllocElements(count, sizeof(T));
    if (!copy) return nullptr;
    std::memcpy(copy, values, size_t(count) * sizeof(T));
    build->owned[build->ownedCount++] = copy;
    build->ownedBytes += count * int64_t(sizeof(T));
    return static_cast<const T*>(copy);
}

// Frees the spare ring nodes of a tessellator held in place.
void ReleaseNodes(Tessellator* t) {
    BeginPolygon(t);
    while (RingNode* node = t->freeNodes) {
        t->freeNodes = node->prev;
        MemFree(node);
    }
}

// Frees the copies of the lists, and the build itself unless it waits to be counted.
void ReleaseInputs(BackgroundBuild* build) {
    for (int k = 0; k < build->ownedCount; ++k)
        MemFree(build->owned[k]);
    build->ownedCount = 0;
    keptBytes.fetch_sub(build->ownedBytes, std::memory_order_relaxed);
    ReleaseNodes(&build->shape);
    if (build->allTriangles) delete build;
}

void RunBackgroundBuild(BackgroundBuild* build) {
    FaceWalk& w = build->walk;
    // The output came uncleared: it reads as zero, as from MemAlloc, before the walk.
    std::memset(build->shape.output, 0, MemCapacity(build->shape.output));
    // A stopped load shows none of its objects: a build that has not begun ends here.
    if (const SceneContext* context = GetSceneContext(); context && LoadCancelled(context)) {
        ReleaseInputs(build);
        return;
    }
    float* worldCoordinates;
    w.worldCoordinates = WorldCoordinatesOnce(build->transform, w.coordinates, build->coordCount,
                                              w.coordIndex.count, &worldCoordinates);
    float* worldNormals =
        TransformNormalsOnce(build->transform, w, build->normalCount, build->faceCount);
    w.worldNormals = worldNormals;
    const WalkResult walked = WalkFaces(w, build->faceCount, build->allTriangles);
    MemFree(worldCoordinates);
    MemFree(worldNormals);
    // Only a stop request ends the walk early: the records then count for nothing.
    build->records = walked == WALK_DONE ? build->shape.outputCount : 0;
    ReleaseInputs(build);
}

// Whether every face has three to kPlainEarCorners corners (cut without memory of their
// own, from spare ring nodes), the most corners of any face, and whether one of them has
// three (which always gives a triangle).
bool FacesCutInPlace(IndexList coordIndex, int32_t* mostCorners, bool* hasTriangle) {
    int32_t corners = 0;
    *mostCorners = 0;
    *hasTriangle = false;
    for (int32_t i = 0; i <= coordIndex.count; ++i) {
        if (i < coordIndex.count && coordIndex.entries[i] != -1) {
            ++corners;
            continue;
        }
        // A last face without its -1 ends with the list.
        if (i == coordIndex.count && corners == 0) break;
        if (corners < 3 || corners > kPlainEarCorners) return false;
        *mostCorners = std::max(*mostCorners, corners);
        *hasTriangle = *hasTriangle || corners == 3;
        corners = 0;
    }
    return *mostCorners > 0;
}

// Whether the first face gives a triangle, cut as the walk would cut it: then the set
// does, and its build cannot end without triangles.
bool FirstFaceGivesTriangle(const FaceWalk& w, int32_t mostCorners) {
    int32_t end = 0;
    while (end < w.coordIndex.count && w.coordIndex.entries[end] != -1)
        ++end;
    const Tessellator* t = w.tessellator;
    Tessellator* trial = CreateTessellator(t->recordFloats, t->positionOffset,
                                           3 * (mostCorners - 2) + 1, t->orientation);
    if (!trial) return false;
    float boxMin[3], boxMax[3];
    std::memcpy(boxMin, w.boxMin, sizeof boxMin);
    std::memcpy(boxMax, w.boxMax, sizeof boxMax);
    FaceWalk first = w;
    first.tessellator = trial;
    first.boxMin = boxMin;
    first.boxMax = boxMax;
    first.coordIndex.count = end;
    const bool gives = WalkFaces(first, 1, false) == WALK_DONE && trial->outputCount >= 3;
    MemFree(trial->output);
    trial->output = nullptr;
    DestroyTessellator(trial);
    return gives;
}

// Spare ring nodes for a face of corners vertices, so that no face of the build asks for
// memory. False without memory.
bool KeepNodes(Tessellator* t, int32_t corners) {
    const float zero[kMaxStride] = {};
    assert(t->recordFloats <= kMaxStride);
    for (int32_t k = 0; k < corners; ++k)
        if (AddVertex(t, zero)) return false;
    BeginPolygon(t);
    return true;
}

} // namespace

// Whether a face set may be built in the background, as far as its faces and
// materials tell.
bool MayBuildInBackground(int32_t faceCount, MaterialSource materials) {
    return backgroundBuilds && faceCount >= kBackgroundFaces && faceCount < kParallelFaces &&
           materials.mode != MODE_PER_VERTEX;
}

// Hands the walk of a checked face set to a background thread, with copies of the lists
// it reads. False when it is built here after all.
bool BuildInBackground(SceneContext* context, const FaceWalk& w, const Tessellator* tessellator,
                       const VRMLArrays* arrays, const FaceScan& scan) {
    const int32_t faceCount = scan.faceCount;
    const int32_t coordCount = CountOf(arrays, ARRAY_COORDINATES);
    const int32_t normalCount = CountOf(arrays, ARRAY_NORMALS);
    if (keptBytes.load(std::memory_order_relaxed) >= kMostKeptBytes) return false;
    if (!IndexesValid(w, faceCount)) return false;
    if (uint64_t(tessellator->outputCount) + uint64_t(scan.triangleRecords) >=
        tessellator->outputCapacity)
        return false;
    int32_t mostCorners = 3;
    if (!scan.allTriangles) {
        bool hasTriangle;
        if (!FacesCutInPlace(w.coordIndex, &mostCorners, &hasTriangle)) return false;
        if (!hasTriangle && !FirstFaceGivesTriangle(w, mostCorners)) return false;
    }
    BackgroundBuild* build = new (std::nothrow) BackgroundBuild{};
    if (!build) return false;
    build->walk = w;
    build->shape = *tessellator;
    build->shape.head = build->shape.freeNodes = nullptr;
    build->shape.ringCount = 0;
    build->allTriangles = scan.allTriangles;
    if (!scan.allTriangles && !KeepNodes(&build->shape, mostCorners)) {
        ReleaseNodes(&build->shape);
        delete build;
        return false;
    }
    build->transform = *w.transform;
    build->textureTransform = *w.textureTransform;
    build->faceCount = faceCount;
    build->coordCount = coordCount;
    build->normalCount = normalCount;
    FaceWalk& copy = build->walk;
    copy.tessellator = &build->shape;
    copy.transform = &build->transform;
    copy.textureTransform = &build->textureTransform;
    copy.worldCoordinates = copy.worldNormals = nullptr;
    bool kept = true;
    auto keepList = [&](IndexList& list) {
        list.entries = Keep(build, list.entries, list.count);
        kept = kept && (list.entries || list.count <= 0);
    };
    keepList(copy.coordIndex);
    // Normals indexed through coordIndex share its copy.
    if (copy.normals.indexed && w.normalIndex.entries == w.coordIndex.entries)
        copy.normalIndex = copy.coordIndex;
    else if (copy.normals.indexed)
        keepList(copy.normalIndex);
    copy.normals.index = copy.normalIndex;
    if (copy.textured) keepList(copy.textureIndex);
    if (copy.materials.indexed) keepList(copy.materialIndex);
    copy.materials.index = copy.materialIndex;
    copy.coordinates = Keep(build, w.coordinates, int64_t(coordCount) * 3);
    kept = kept && copy.coordinates;
    if (copy.normals.fromFile) {
        copy.fileNormals = Keep(build, w.fileNormals, int64_t(normalCount) * 3);
        kept = kept && copy.fileNormals;
    }
    if (copy.textured) {
        copy.texCoords = Keep(build, w.texCoords, int64_t(w.texCoordCount) * 2);
        kept = kept && copy.texCoords;
    }
    // The material parts in the order the walk holds them.
    int k = 0;
    for (const MaterialPart& part : kMaterialParts) {
        const int32_t count = CountOf(arrays, part.slot);
        if (count < 1 || k >= copy.presentCount ||
            copy.present[k].recordOffset != part.recordOffset)
            continue;
        copy.present[k].values = Keep(build, w.present[k].values, int64_t(count) * part.components);
        kept = kept && copy.present[k].values;
        ++k;
    }
    keptBytes.fetch_add(build->ownedBytes, std::memory_order_relaxed);
    if (!kept) {
        build->allTriangles = true; // nothing to count: freed with its inputs
        ReleaseInputs(build);
        return false;
    }
    if (!scan.allTriangles) {
        build->object = context->objects[context->objectTop];
        build->context = context;
        *uncountedEnd = build;
        uncountedEnd = &build->next;
    }
    RunInBackground([build] { RunBackgroundBuild(build); });
    return true;
}

} // namespace face_set

using namespace face_set;

void SetBackgroundBuilds(bool on) {
    if (!on) WaitForBackgroundBuilds();
    backgroundBuilds = on;
}

void WaitForBackgroundBuilds() {
    WaitForBackground();
    // The records of the sets of larger faces are known now: they join the counts.
    while (BackgroundBuild* build = uncountedFirst) {
        uncountedFirst = build->next;
        build->object->geometry.vertexCount = build->records;
        build->context->polygonCount += build->records / 3;
        build->context->vertexTotal += build->records;
        delete build;
    }
    uncountedEnd = &uncountedFirst;
}

void WaitForBackgroundCounts() {
    if (uncountedFirst) WaitForBackgroundBuilds();
}
