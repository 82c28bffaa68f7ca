// The walk over the faces of a face set, on one thread or, for many faces of three
// corners, in parts on several.
#include "geometry/face_walk.h"

#include "core/allocator.h"
#include "core/parallel.h"
#include "core/vector_math.h"
#include "geometry/render_object.h"
#include "geometry/shape_builder.h"

#include <cassert>
#include <cstring>

namespace face_set {

// The point in world space, as every reference to it computes it.
void WorldPoint(const Matrix4& transform, const float* point, float* out) {
    std::memcpy(out, point, 3 * sizeof(float));
    TransformPoint(transform, out);
}

namespace {

// The normal turned and scaled with the transformation but not moved, then unit length.
void WorldNormal(const Matrix4& transform, const float* given, float* out) {
    float normal[4] = {given[0], given[1], given[2], 0.0f};
    TransformVector4(transform, normal);
    std::memcpy(out, NormalizeVector(normal), 3 * sizeof(float));
}

} // namespace

// The lists of count elements of three floats, each put through convert once; null
// when it is not worth it (fewer references than elements) or memory runs out. Long
// lists are shared among threads: every element is converted on its own.
float* TransformOnce(const Matrix4& transform, const float* values, int32_t count,
                     int32_t references, void (*convert)(const Matrix4&, const float*, float*)) {
    if (!values || count < 1 || references < count) return nullptr;
    float* world = static_cast<float*>(AllocElements(int64_t(count) * 3, sizeof(float)));
    if (!world) return nullptr;
    const int parts = PartCount(count, 65536);
    RunParts(parts, [&](int part) {
        const int32_t end = int32_t(PartBegin(count, part + 1, parts));
        for (int32_t k = int32_t(PartBegin(count, part, parts)); k < end; ++k)
            convert(transform, values + size_t(k) * 3, world + size_t(k) * 3);
    });
    return world;
}

namespace {

// True when no value is an infinity or NaN, which WorldPoint under the identity would
// spread as NaN to the point's other coordinates.
bool AllFinite(const float* values, int64_t floats) {
    uint32_t odd = 0;
    for (int64_t k = 0; k < floats; ++k) {
        uint32_t bits;
        std::memcpy(&bits, values + k, sizeof bits);
        odd |= uint32_t((bits & 0x7f800000u) == 0x7f800000u);
    }
    return odd == 0;
}

} // namespace

const float* WorldCoordinatesOnce(const Matrix4& transform, const float* coordinates, int32_t count,
                                  int32_t references, float** copy) {
    *copy = nullptr;
    if (coordinates && count > 0 &&
        std::memcmp(&transform, &kIdentityMatrix, sizeof transform) == 0 &&
        AllFinite(coordinates, int64_t(count) * 3))
        return coordinates;
    *copy = TransformOnce(transform, coordinates, count, references, WorldPoint);
    return *copy;
}

// The file normals of the walk transformed once, or null (as TransformOnce): all of
// them, or the first alone for one normal overall.
float* TransformNormalsOnce(const Matrix4& transform, const FaceWalk& w, int32_t normalCount,
                            int32_t faceCount) {
    if (!w.normals.fromFile) return nullptr;
    const int32_t references = w.normals.indexed                 ? w.normals.index.count
                               : w.normals.mode == MODE_PER_FACE ? faceCount
                                                                 : w.coordIndex.count;
    return TransformOnce(transform, w.fileNormals,
                         w.normals.mode == MODE_OVERALL ? std::min(normalCount, 1) : normalCount,
                         references, WorldNormal);
}

namespace {

// The walk of one part of the faces: the whole walk's, with a box of the part's own that
// starts as the walk's.
FaceWalk PartWalk(const FaceWalk& w, float* boxMin, float* boxMax) {
    FaceWalk local = w;
    std::memcpy(boxMin, w.boxMin, 3 * sizeof(float));
    std::memcpy(boxMax, w.boxMax, 3 * sizeof(float));
    local.boxMin = boxMin;
    local.boxMax = boxMax;
    return local;
}

// Fills record with coordIndex entry i, a corner of face number face.
WalkResult FillRecord(FaceWalk& w, int32_t i, int32_t face, float* record) {
    const int p = w.p;
    const int32_t c = w.coordIndex.entries[i];
    float* position = record + p + SLOT_POSITION;
    if (w.worldCoordinates && w.worldCoordinates == w.coordinates) {
        // The coordinates as given, under the identity: as WorldPoint, which adds the
        // matrix's zeros, -0 becomes 0.
        const float* point = w.coordinates + size_t(c) * 3;
        for (int k = 0; k < 3; ++k)
            position[k] = point[k] + 0.0f;
    } else if (w.worldCoordinates)
        std::memcpy(position, w.worldCoordinates + size_t(c) * 3, 3 * sizeof(float));
    else
        WorldPoint(*w.transform, w.coordinates + size_t(c) * 3, position);

    // Entry i is the (i - face)-th vertex: the faces before it each ended with a -1.
    int32_t m = w.materials.mode == MODE_PER_FACE     ? face
                : w.materials.mode == MODE_PER_VERTEX ? (w.materials.indexed ? i : i - face)
                                                      : 0;
    if (w.materials.indexed && (m = w.materialIndex.entries[m]) < 0) return WALK_INDEX_OVERFLOW;
    for (int k = 0; k < w.presentCount; ++k)
        std::memcpy(record + p + w.present[k].recordOffset,
                    w.present[k].values + size_t(m) * w.present[k].components,
                    size_t(w.present[k].components) * sizeof(float));
    if (w.keyed) record[p + SLOT_MATERIAL] = float(m);

    if (w.normals.fromFile) {
        int32_t n = w.normals.mode == MODE_PER_FACE     ? face
                    : w.normals.mode == MODE_PER_VERTEX ? (w.normals.indexed ? i : i - face)
                                                        : 0;
        if (w.normals.indexed && (n = w.normalIndex.entries[n]) < 0) return WALK_INDEX_OVERFLOW;
        if (w.worldNormals)
            std::memcpy(record + p + SLOT_NORMAL, w.worldNormals + size_t(n) * 3,
                        3 * sizeof(float));
        else
            WorldNormal(*w.transform, w.fileNormals + size_t(n) * 3, record + p + SLOT_NORMAL);
    }

    if (w.textured) {
        int32_t t = w.textureIndex.count > 0 ? w.textureIndex.entries[i] : c;
        if (t < 0) return WALK_INDEX_OVERFLOW;
        float* st = record + p + SLOT_TEXCOORD;
        std::memcpy(st, w.texCoords + size_t(t) * 2, 2 * sizeof(float));
        TransformTexCoord(*w.textureTransform, st);
    }

    Widen(w.boxMin, w.boxMax, position);
    return WALK_DONE;
}

// A face of three corners, written into out as the tessellator would emit it: the
// corner at the last vertex, (v1, v2, v0), or (v0, v2, v1) for clockwise faces.
WalkResult FillTriangle(FaceWalk& w, int32_t begin, int32_t face, float* out) {
    const Tessellator* t = w.tessellator;
    const size_t stride = size_t(t->recordFloats);
    const int place[3] = {t->orientation ? 2 : 0, t->orientation ? 0 : 2, 1};
    for (int k = 0; k < 3; ++k)
        if (WalkResult result = FillRecord(w, begin + k, face, out + place[k] * stride))
            return result;
    return WALK_DONE;
}

// A face of three corners, straight into the tessellator's output.
WalkResult AddTriangle(FaceWalk& w, int32_t begin, int32_t face) {
    float* out = TriangleRoom(w.tessellator);
    if (!out) return WALK_TESSELLATION_ERROR;
    if (WalkResult result = FillTriangle(w, begin, face, out)) return result;
    w.tessellator->outputCount += 3;
    return WALK_DONE;
}

// Emits the faces order[0..faceCount) (face k itself without an order), face f
// beginning at entry 4f, as the sequential walk would. False when they do not fit the
// output as it is (the walk then goes face by face).
bool WalkTrianglesInParts(FaceWalk& w, int32_t faceCount, const int32_t* order,
                          WalkResult* result) {
    Tessellator* t = w.tessellator;
    const size_t stride = size_t(t->recordFloats);
    if (uint64_t(t->outputCount) + 3 * uint64_t(faceCount) >= t->outputCapacity) return false;
    const int parts = PartCount(faceCount, kParallelFaces / 2);
    if (parts < 2) return false;
    struct Part {
        float boxMin[3], boxMax[3];
        WalkResult result;
    } part[kMaxParts];
    float* out = t->output + size_t(t->outputCount) * stride;
    RunParts(parts, [&](int n) {
        Part& mine = part[n];
        FaceWalk local = PartWalk(w, mine.boxMin, mine.boxMax);
        mine.result = WALK_DONE;
        const int32_t end = int32_t(PartBegin(faceCount, n + 1, parts));
        for (int32_t k = int32_t(PartBegin(faceCount, n, parts)); k < end; ++k) {
            const int32_t f = order ? order[k] : k;
            mine.result = FillTriangle(local, 4 * f, f, out + size_t(k) * 3 * stride);
            if (mine.result != WALK_DONE) break;
        }
    });
    // The boxes in part order: a point replaces a bound only when it lies beyond it, so
    // this gives the box of the points in the order of the faces.
    *result = WALK_DONE;
    for (int n = 0; n < parts; ++n) {
        Widen(w.boxMin, w.boxMax, part[n].boxMin);
        Widen(w.boxMin, w.boxMax, part[n].boxMax);
        if (*result == WALK_DONE) *result = part[n].result;
    }
    if (*result == WALK_DONE) t->outputCount += 3 * faceCount;
    return true;
}

// Cuts face number face, the coordIndex entries [begin, end), into triangles.
WalkResult AddFace(FaceWalk& w, int32_t begin, int32_t end, int32_t face) {
    if (end - begin == 3) return AddTriangle(w, begin, face);
    BeginPolygon(w.tessellator);
    for (int32_t i = begin; i < end; ++i) {
        if (WalkResult result = FillRecord(w, i, face, w.record)) return result;
        if (AddVertex(w.tessellator, w.record)) return WALK_TESSELLATION_ERROR;
    }
    return EndPolygon(w.tessellator) ? WALK_TESSELLATION_ERROR : WALK_DONE;
}

// The most records face f (entries starts[f] to starts[f + 1] - 2) can give: a face
// of n corners is cut into n - 2 triangles at most.
int64_t MostRecords(const int32_t* starts, int32_t f) {
    const int32_t corners = starts[f + 1] - 1 - starts[f];
    return corners > 2 ? 3 * int64_t(corners - 2) : 0;
}

// Emits the faces order[0..faceCount) (face k itself without an order), face f being
// the entries starts[f] to starts[f + 1] - 2, as the sequential walk would, for faces
// of any number of corners. Each part cuts its faces with a tessellator of its own
// into its own stretch of the output, as long as its faces could give at most; the
// stretches then close up in part order, so the records come out in the order and
// with the contents of the sequential walk. False when the faces do not fit the output
// as it is or a part cannot have its tessellator (the walk then goes face by face).
bool WalkFacesInParts(FaceWalk& w, int32_t faceCount, const int32_t* order, const int32_t* starts,
                      WalkResult* result) {
    Tessellator* t = w.tessellator;
    const size_t stride = size_t(t->recordFloats);
    const int parts = PartCount(faceCount, kParallelFaces / 2);
    if (parts < 2) return false;
    struct Part {
        int64_t first; // the part's first record in the output
        int64_t most;  // the records its faces can give
        Tessellator* tessellator;
        float boxMin[3], boxMax[3];
        WalkResult result;
    } part[kMaxParts] = {};
    RunParts(parts, [&](int n) {
        const int32_t end = int32_t(PartBegin(faceCount, n + 1, parts));
        int64_t most = 0;
        for (int32_t k = int32_t(PartBegin(faceCount, n, parts)); k < end; ++k)
            most += MostRecords(starts, order ? order[k] : k);
        part[n].most = most;
    });
    int64_t place = t->outputCount;
    for (int n = 0; n < parts; ++n) {
        part[n].first = place;
        place += part[n].most;
    }
    if (place >= int64_t(t->outputCapacity)) return false;
    bool made = true;
    for (int n = 0; n < parts && made; ++n) {
        // The part's tessellator writes into its stretch; one record more than its
        // faces can fill keeps it from ever growing its output.
        Tessellator* own = CreateTessellator(t->recordFloats, t->positionOffset, 0, t->orientation);
        made = own != nullptr;
        if (!own) break;
        MemFree(own->output);
        own->output = t->output + size_t(part[n].first) * stride;
        own->outputCapacity = uint32_t(part[n].most + 1);
        part[n].tessellator = own;
    }
    auto release = [&] {
        for (int n = 0; n < parts; ++n) {
            if (!part[n].tessellator) continue;
            part[n].tessellator->output = nullptr;
            DestroyTessellator(part[n].tessellator);
        }
    };
    if (!made) {
        release();
        return false;
    }
    RunParts(parts, [&](int n) {
        Part& mine = part[n];
        FaceWalk local = PartWalk(w, mine.boxMin, mine.boxMax);
        local.tessellator = mine.tessellator;
        mine.result = WALK_DONE;
        const int32_t end = int32_t(PartBegin(faceCount, n + 1, parts));
        for (int32_t k = int32_t(PartBegin(faceCount, n, parts)); k < end; ++k) {
            const int32_t f = order ? order[k] : k;
            mine.result = AddFace(local, starts[f], starts[f + 1] - 1, f);
            if (mine.result != WALK_DONE) break;
        }
        assert(mine.tessellator->output == t->output + size_t(mine.first) * stride);
    });
    // The boxes in part order, as for faces of three corners.
    *result = WALK_DONE;
    int64_t filled = t->outputCount;
    for (int n = 0; n < parts; ++n) {
        Widen(w.boxMin, w.boxMax, part[n].boxMin);
        Widen(w.boxMin, w.boxMax, part[n].boxMax);
        if (*result == WALK_DONE) *result = part[n].result;
        if (*result != WALK_DONE) continue;
        // Faces that lost corners gave fewer triangles: the later stretches move up.
        const int64_t count = part[n].tessellator->outputCount;
        if (part[n].first != filled)
            std::memmove(t->output + size_t(filled) * stride,
                         t->output + size_t(part[n].first) * stride,
                         size_t(count) * stride * sizeof(float));
        filled += count;
    }
    release();
    if (*result != WALK_DONE) return true;
    // What the moves left behind is cleared, as the output beyond its records is.
    if (filled < place)
        std::memset(t->output + size_t(filled) * stride, 0,
                    size_t(place - filled) * stride * sizeof(float));
    t->outputCount = int32_t(filled);
    return true;
}
} // namespace

// Walks the faces in the order in which their triangles are kept. With per-face
// materials that is by material index, equal ones in face order: emitting the faces in
// that order gives exactly the stable sort of their triangles by material, and no
// record has to move afterwards.
WalkResult WalkFaces(FaceWalk& w, int32_t faceCount, bool allTriangles) {
    const IndexList& coordIndex = w.coordIndex;
    const bool inParts = allTriangles && faceCount >= kParallelFaces;
    bool inOrder = true;
    int32_t largestKey = 0;
    if (w.materials.mode == MODE_PER_FACE && w.materials.indexed) {
        for (int32_t f = 0; f < faceCount; ++f) {
            int32_t key = w.materialIndex.entries[f];
            if (key < 0) return WALK_INDEX_OVERFLOW;
            if (key < largestKey) inOrder = false;
            if (key > largestKey) largestKey = key;
        }
    }
    WalkResult walked;
    if (inOrder && inParts && WalkTrianglesInParts(w, faceCount, nullptr, &walked)) return walked;
    // Many faces of other shapes are cut in parts, which need to know where each face
    // begins.
    const bool polygonsInParts = !allTriangles && faceCount >= kParallelFaces;
    if (inOrder && !polygonsInParts) {
        int32_t begin = 0, face = 0;
        for (int32_t i = 0; i < coordIndex.count; ++i) {
            if (coordIndex.entries[i] != -1) continue;
            if (WalkResult result = AddFace(w, begin, i, face++)) return result;
            begin = i + 1;
        }
        // A last face without its -1 is still a face.
        return begin < coordIndex.count ? AddFace(w, begin, coordIndex.count, face) : WALK_DONE;
    }

    // starts[f] is where face f begins; starts[f + 1] - 1 where it ends.
    int32_t* starts = static_cast<int32_t*>(MemAlloc(0, uint32_t(faceCount + 1) * 4u));
    int32_t* order =
        inOrder ? nullptr : static_cast<int32_t*>(MemAlloc(0, uint32_t(faceCount) * 4u));
    int32_t* next =
        inOrder ? nullptr : static_cast<int32_t*>(MemAlloc(0, uint32_t(largestKey + 1) * 4u));
    WalkResult result = WALK_NO_MEMORY;
    if (starts && (inOrder || (order && next))) {
        int32_t face = 0;
        starts[face++] = 0;
        for (int32_t i = 0; i < coordIndex.count && face < faceCount; ++i)
            if (coordIndex.entries[i] == -1) starts[face++] = i + 1;
        starts[faceCount] = coordIndex.entries[coordIndex.count - 1] == -1 ? coordIndex.count
                                                                           : coordIndex.count + 1;
        if (order) {
            // A counting sort of the faces by material.
            for (int32_t f = 0; f < faceCount; ++f)
                ++next[w.materialIndex.entries[f]];
            for (int32_t key = 0, place = 0; key <= largestKey; ++key) {
                int32_t count = next[key];
                next[key] = place;
                place += count;
            }
            for (int32_t f = 0; f < faceCount; ++f)
                order[next[w.materialIndex.entries[f]]++] = f;
        }
        result = WALK_DONE;
        const bool walkedInParts =
            inParts ? WalkTrianglesInParts(w, faceCount, order, &result)
                    : polygonsInParts && WalkFacesInParts(w, faceCount, order, starts, &result);
        if (!walkedInParts) {
            for (int32_t k = 0; k < faceCount && result == WALK_DONE; ++k) {
                int32_t f = order ? order[k] : k;
                result = AddFace(w, starts[f], starts[f + 1] - 1, f);
            }
        }
    }
    MemFree(starts);
    MemFree(order);
    MemFree(next);
    return result;
}

} // namespace face_set
