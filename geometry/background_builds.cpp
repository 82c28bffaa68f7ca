// Background builds: a face set whose build can fail no more is walked on a background
// thread from copies of the lists it reads.
#include "geometry/background_builds.h"

#include "core/allocator.h"
#include "core/parallel.h"
#include "geometry/shape_builder.h"
#include "geometry/shape_nodes.h"

#include <cstring>
#include <new>

namespace face_set {

namespace {

// Background builds: during a parse, a face set of three-cornered faces that can fail
// no more (its indexes checked, its output allocated, its counts known) fills its
// records on a background thread from copies of the lists it reads, while the parse
// goes on. The parse waits for them before it reads any object's box or records.
bool backgroundBuilds = false;

// Faces of a face set built in the background: enough to be worth a task, few enough
// not to be built in parts.
constexpr int32_t kBackgroundFaces = 64;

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
    Tessellator shape; // the output and the record layout; no ring
    Matrix4 transform, textureTransform;
    int32_t faceCount;
    int32_t coordCount, normalCount;
    void* owned[16];
    int ownedCount;
};

template <typename T> const T* Keep(BackgroundBuild* build, const T* values, int64_t count) {
    if (!values || count <= 0) return values;
    void* copy = AllocElements(count, sizeof(T));
    if (!copy) return nullptr;
    std::memcpy(copy, values, size_t(count) * sizeof(T));
    build->owned[build->ownedCount++] = copy;
    return static_cast<const T*>(copy);
}

void FreeBackgroundBuild(BackgroundBuild* build) {
    for (int k = 0; k < build->ownedCount; ++k)
        MemFree(build->owned[k]);
    delete build;
}

void RunBackgroundBuild(BackgroundBuild* build) {
    FaceWalk& w = build->walk;
    // The output came uncleared: it reads as zero, as from MemAlloc, before the walk.
    std::memset(build->shape.output, 0, MemCapacity(build->shape.output));
    // A stopped load shows none of its objects: a build that has not begun ends here.
    if (const SceneContext* context = GetSceneContext(); context && LoadCancelled(context)) {
        FreeBackgroundBuild(build);
        return;
    }
    float* worldCoordinates;
    w.worldCoordinates = WorldCoordinatesOnce(build->transform, w.coordinates, build->coordCount,
                                              w.coordIndex.count, &worldCoordinates);
    float* worldNormals =
        TransformNormalsOnce(build->transform, w, build->normalCount, build->faceCount);
    w.worldNormals = worldNormals;
    WalkFaces(w, build->faceCount, true);
    MemFree(worldCoordinates);
    MemFree(worldNormals);
    FreeBackgroundBuild(build);
}

} // namespace

// Whether a face set may be built in the background, as far as its faces and
// materials tell.
bool MayBuildInBackground(bool allTriangles, int32_t faceCount, MaterialSource materials) {
    return backgroundBuilds && allTriangles && faceCount >= kBackgroundFaces &&
           faceCount < kParallelFaces && materials.mode != MODE_PER_VERTEX;
}

// Hands the walk of a checked face set of three-cornered faces to a background thread,
// with copies of the lists it reads. False when it is built here after all.
bool BuildInBackground(const FaceWalk& w, const Tessellator* tessellator, const VRMLArrays* arrays,
                       int32_t faceCount) {
    const int32_t coordCount = CountOf(arrays, ARRAY_COORDINATES);
    const int32_t normalCount = CountOf(arrays, ARRAY_NORMALS);
    if (!IndexesValid(w, faceCount)) return false;
    if (uint64_t(tessellator->outputCount) + 3 * uint64_t(faceCount) >= tessellator->outputCapacity)
        return false;
    BackgroundBuild* build = new (std::nothrow) BackgroundBuild{};
    if (!build) return false;
    build->walk = w;
    build->shape = *tessellator;
    build->shape.head = build->shape.freeNodes = nullptr;
    build->shape.ringCount = 0;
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
    if (!kept) {
        FreeBackgroundBuild(build);
        return false;
    }
    RunInBackground([build] { RunBackgroundBuild(build); });
    return true;
}

} // namespace face_set

using namespace face_set;

void SetBackgroundBuilds(bool on) {
    if (!on) WaitForBackground();
    backgroundBuilds = on;
}

void WaitForBackgroundBuilds() {
    WaitForBackground();
}
