// The face builder: turns the current coordinates, index lists, normals, texture
// coordinates and materials into one world-space, triangulated geometry object, and the
// IndexedFaceSet node that feeds it.
#include "geometry/draw_routines.h"
#include "geometry/render_object.h"
#include "geometry/shape_builder.h"
#include "geometry/shape_nodes.h"
#include "geometry/tessellator.h"
#include "core/allocator.h"
#include "core/error_list.h"
#include "vrml/field_readers.h"
#include "vrml/lexer.h"
#include "core/parallel.h"
#include "vrml/traversal_state.h"
#include "core/vector_math.h"

#include <algorithm>
#include <cassert>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>

namespace {

constexpr int kMaxStride = 25; // full material, textured

constexpr int kMaterialSlots[] = {ARRAY_AMBIENT,  ARRAY_DIFFUSE,   ARRAY_SPECULAR,
                                  ARRAY_EMISSIVE, ARRAY_SHININESS, ARRAY_TRANSPARENCY};

int ComponentsOf(int slot) {
    return slot == ARRAY_SHININESS || slot == ARRAY_TRANSPARENCY ? 1 : 3;
}

enum Mode { MODE_OVERALL, MODE_PER_FACE, MODE_PER_VERTEX };

struct IndexList {
    const int32_t* entries;
    int32_t count;
};

IndexList ListOf(const VRMLArrays* arrays, int slot) {
    return {ArrayInts(arrays, slot), CountOf(arrays, slot)};
}

// The largest entry, starting from 0.
int32_t Largest(IndexList list) {
    int32_t largest = 0;
    for (int32_t i = 0; i < list.count; ++i)
        if (list.entries[i] > largest) largest = list.entries[i];
    return largest;
}

bool HasEntryBelowSeparator(IndexList list) {
    for (int32_t i = 0; i < list.count; ++i)
        if (list.entries[i] < -1) return true;
    return false;
}

struct FaceScan {
    int32_t faceCount;
    int32_t vertexCount; // entries that are not -1
    int32_t largestCoord;
    int32_t lastVertexEntry; // position of the last entry that is not -1; -1 for none
    int64_t triangleRecords; // records that the faces give once triangulated
    bool allTriangles;       // every face has three corners: face f begins at entry 4f
};

FaceScan ScanFaces(IndexList coordIndex) {
    FaceScan scan = {0, 0, 0, -1, 0, true};
    int64_t corners = 0;
    for (int32_t i = 0; i < coordIndex.count; ++i) {
        int32_t c = coordIndex.entries[i];
        if (c == -1) {
            ++scan.faceCount;
            if (corners >= 3) scan.triangleRecords += 3 * (corners - 2);
            scan.allTriangles = scan.allTriangles && corners == 3;
            corners = 0;
            continue;
        }
        if (c > scan.largestCoord) scan.largestCoord = c;
        scan.lastVertexEntry = i;
        ++scan.vertexCount;
        ++corners;
    }
    if (coordIndex.count > 0 && coordIndex.entries[coordIndex.count - 1] != -1) {
        ++scan.faceCount;
        if (corners >= 3) scan.triangleRecords += 3 * (corners - 2);
        scan.allTriangles = scan.allTriangles && corners == 3;
    }
    scan.allTriangles = scan.allTriangles && scan.faceCount > 0;
    return scan;
}

// VRML's default value of an index list, a single -1, names no index: the list counts
// as not given.
IndexList GivenIndexes(IndexList list) {
    return list.count == 1 && list.entries[0] == -1 ? IndexList{list.entries, 0} : list;
}

// How the records take their normals. Per vertex, a vertex takes the normal of its
// place among the vertices (the -1 entries left out) or, indexed, the entry of index
// at its place in coordIndex.
struct NormalSource {
    bool fromFile;
    Mode mode; // overall, per face or per vertex when from the file
    bool indexed;
    IndexList index; // normalIndex, or coordIndex when no normalIndex is given
};

NormalSource ResolveNormals(int32_t binding, const FaceScan& scan, int32_t normalCount,
                            IndexList normalIndex, IndexList coordIndex, uint32_t* flags) {
    // A face set takes its normals per vertex, indexed, by default.
    if (binding & BINDING_DEFAULT) binding = BINDING_PER_VERTEX_INDEXED;
    if ((binding & BINDING_OVERALL) && normalCount >= 1) {
        *flags |= GEOMETRY_NORMALS_OVERALL;
        return {true, MODE_OVERALL, false, {}};
    }
    bool perFace = binding & (BINDING_PER_PART | BINDING_PER_FACE);
    bool perVertex = binding & BINDING_PER_VERTEX;
    if (binding & (BINDING_PER_PART_INDEXED | BINDING_PER_FACE_INDEXED)) {
        if (Largest(normalIndex) < normalCount && normalIndex.count >= scan.faceCount) {
            *flags |= GEOMETRY_NORMALS_PER_FACE | GEOMETRY_NORMALS_INDEXED;
            return {true, MODE_PER_FACE, true, normalIndex};
        }
        perFace = true;
    }
    if (binding & BINDING_PER_VERTEX_INDEXED) {
        // Without a normalIndex the coordinate indexes pick the normals.
        const bool given = normalIndex.count > 0;
        const IndexList index = given ? normalIndex : coordIndex;
        const int32_t largest = given ? Largest(normalIndex) : scan.largestCoord;
        if (largest < normalCount && index.count >= coordIndex.count && scan.vertexCount > 0) {
            *flags |= GEOMETRY_NORMALS_PER_VERTEX | GEOMETRY_NORMALS_INDEXED;
            return {true, MODE_PER_VERTEX, true, index};
        }
        // A normalIndex that does not fit falls back to the normals in vertex order;
        // too few normals for the coordinates are generated.
        perVertex = given;
    }
    if (perFace && normalCount >= scan.faceCount) {
        *flags |= GEOMETRY_NORMALS_PER_FACE;
        return {true, MODE_PER_FACE, false, {}};
    }
    if (perVertex && normalCount >= scan.vertexCount) {
        *flags |= GEOMETRY_NORMALS_PER_VERTEX;
        return {true, MODE_PER_VERTEX, false, {}};
    }
    *flags |= GEOMETRY_NORMALS_GENERATED;
    return {false, MODE_OVERALL, false, {}};
}

// How the records take their materials, per vertex as the normals do.
struct MaterialSource {
    Mode mode;
    bool indexed;
    IndexList index; // materialIndex, or coordIndex when no materialIndex is given
};

// Resolves the material binding and extends the material lists to what it addresses.
// Result 1 when a list cannot grow.
int ResolveMaterials(VRMLArrays* arrays, int32_t binding, const FaceScan& scan,
                     int32_t materialCount, IndexList materialIndex, IndexList coordIndex,
                     uint32_t* flags, MaterialSource* source) {
    bool perFace = binding & (BINDING_PER_PART | BINDING_PER_FACE);
    bool perVertex = binding & BINDING_PER_VERTEX;
    if (binding & (BINDING_PER_PART_INDEXED | BINDING_PER_FACE_INDEXED)) {
        int32_t largest = Largest(materialIndex);
        if (largest < materialCount && materialIndex.count >= scan.faceCount) {
            if (ExtendMaterials(arrays, largest + 1)) return 1;
            *flags |= GEOMETRY_MATERIAL_PER_FACE | GEOMETRY_MATERIAL_INDEXED;
            *source = {MODE_PER_FACE, true, materialIndex};
            return 0;
        }
        perFace = true;
    }
    if (binding & BINDING_PER_VERTEX_INDEXED) {
        // Without a materialIndex the coordinate indexes pick the materials.
        const bool given = materialIndex.count > 0;
        const IndexList index = given ? materialIndex : coordIndex;
        const int32_t largest = given ? Largest(materialIndex) : scan.largestCoord;
        if (largest < materialCount && index.count >= coordIndex.count && scan.vertexCount > 0) {
            if (ExtendMaterials(arrays, largest + 1)) return 1;
            *flags |= GEOMETRY_MATERIAL_PER_VERTEX | GEOMETRY_MATERIAL_INDEXED;
            *source = {MODE_PER_VERTEX, true, index};
            return 0;
        }
        perVertex = true;
    }
    if (perFace && materialCount >= 2) {
        if (ExtendMaterials(arrays, scan.faceCount)) return 1;
        *flags |= GEOMETRY_MATERIAL_PER_FACE;
        *source = {MODE_PER_FACE, false, {}};
        return 0;
    }
    if (perVertex && materialCount >= 2 && scan.vertexCount > 0) {
        if (ExtendMaterials(arrays, scan.vertexCount)) return 1;
        *flags |= GEOMETRY_MATERIAL_PER_VERTEX;
        *source = {MODE_PER_VERTEX, false, {}};
        return 0;
    }
    *flags |= GEOMETRY_MATERIAL_OVERALL;
    *source = {MODE_OVERALL, false, {}};
    return 0;
}

// Orders the triangles by the material key of their first record, keeping the order of
// equal keys (a counting sort). Result 1 when memory runs out.
int SortByMaterial(GeometryBlock* block) {
    const int32_t stride = block->stride;
    const int32_t p = block->positionOffset;
    const int32_t triangles = block->vertexCount / 3;
    const int32_t triangleFloats = 3 * stride;
    float* vertices = block->vertices;

    bool sorted = true;
    int32_t largestKey = 0;
    for (int32_t t = 0; t < triangles; ++t) {
        int32_t key = MaterialKey(vertices + size_t(t) * triangleFloats, p);
        assert(key >= 0);
        if (key < largestKey) sorted = false;
        if (key > largestKey) largestKey = key;
    }
    if (sorted) return 0;

    uint32_t* starts = static_cast<uint32_t*>(MemAlloc(0, uint32_t(largestKey + 1) * 4u));
    float* ordered =
        static_cast<float*>(MemAlloc(0, uint32_t(size_t(block->vertexCount) * stride * 4)));
    if (!starts || !ordered) {
        MemFree(starts);
        MemFree(ordered);
        return 1;
    }
    for (int32_t t = 0; t < triangles; ++t)
        ++starts[MaterialKey(vertices + size_t(t) * triangleFloats, p)];
    uint32_t next = 0;
    for (int32_t key = 0; key <= largestKey; ++key) {
        uint32_t count = starts[key];
        starts[key] = next;
        next += count;
    }
    for (int32_t t = 0; t < triangles; ++t) {
        const float* source = vertices + size_t(t) * triangleFloats;
        uint32_t place = starts[MaterialKey(source, p)]++;
        std::memcpy(ordered + size_t(place) * triangleFloats, source,
                    size_t(triangleFloats) * sizeof(float));
    }
    MemFree(starts);
    MemFree(vertices);
    block->vertices = ordered;
    return 0;
}

// What the vertices of one build read, resolved once.
struct FaceWalk {
    Tessellator* tessellator;
    float* boxMin;
    float* boxMax;
    IndexList coordIndex, normalIndex, textureIndex, materialIndex;
    NormalSource normals;
    MaterialSource materials;
    bool textured;
    int p;
    struct {
        const float* values;
        int components;
        int recordOffset;
    } present[5]; // the material parts the lists hold
    int presentCount;
    const float* coordinates;
    const float* fileNormals;
    const float* texCoords;
    int32_t texCoordCount;
    const Matrix4* transform;
    const Matrix4* textureTransform;
    // Coordinates and file normals transformed (the normals made unit length) once for
    // all their references, when they are referenced more often than they are there;
    // null where each reference transforms its own.
    const float* worldCoordinates;
    const float* worldNormals;
    // One record for every vertex of a face of more than three corners: what a vertex
    // does not write keeps its earlier value. Every vertex writes the same slots, so a
    // record filled in place of a zero-filled one comes out the same.
    float record[kMaxStride];
};

enum WalkResult { WALK_DONE, WALK_TESSELLATION_ERROR, WALK_INDEX_OVERFLOW, WALK_NO_MEMORY };

// The point in world space, as every reference to it computes it.
void WorldPoint(const Matrix4& transform, const float* point, float* out) {
    std::memcpy(out, point, 3 * sizeof(float));
    TransformPoint(transform, out);
}

// The normal turned and scaled with the transformation but not moved, then unit length.
void WorldNormal(const Matrix4& transform, const float* given, float* out) {
    float normal[4] = {given[0], given[1], given[2], 0.0f};
    TransformVector4(transform, normal);
    std::memcpy(out, NormalizeVector(normal), 3 * sizeof(float));
}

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

inline void Widen(float* boxMin, float* boxMax, const float* point) {
    for (int k = 0; k < 3; ++k) {
        if (point[k] < boxMin[k]) boxMin[k] = point[k];
        if (point[k] > boxMax[k]) boxMax[k] = point[k];
    }
}

// Fills record with coordIndex entry i, a corner of face number face.
WalkResult FillRecord(FaceWalk& w, int32_t i, int32_t face, float* record) {
    const int p = w.p;
    const int32_t c = w.coordIndex.entries[i];
    float* position = record + p + SLOT_POSITION;
    if (w.worldCoordinates)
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
    record[p + SLOT_MATERIAL] = float(m);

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
// corner at the last vertex, (v1, v2, v0), or (v0, v2, v1) for clockwise faces, with
// the face normal of that order.
WalkResult FillTriangle(FaceWalk& w, int32_t begin, int32_t face, float* out) {
    const Tessellator* t = w.tessellator;
    const size_t stride = size_t(t->recordFloats);
    const int place[3] = {t->orientation ? 2 : 0, t->orientation ? 0 : 2, 1};
    for (int k = 0; k < 3; ++k)
        if (WalkResult result = FillRecord(w, begin + k, face, out + place[k] * stride))
            return result;
    const float* a = out + w.p;
    const float* v = a + stride;
    const float* c = v + stride;
    float in[3], onward[3], normal[3];
    VecSub(v, a, in);
    VecSub(c, v, onward);
    VecCross(in, onward, normal);
    NormalizeVector(normal);
    for (int k = 0; k < 3; ++k)
        VecCopy(normal, out + k * stride + w.p + SLOT_FACE_NORMAL);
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

// Faces of three corners only, at least this many: their records are written by
// several threads at once, each into its own stretch of the output (the k-th face
// emitted fills records 3k to 3k + 2), each widening a box of its own.
constexpr int32_t kParallelFaces = 32768;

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
        FaceWalk local = w;
        Part& mine = part[n];
        std::memcpy(mine.boxMin, w.boxMin, sizeof mine.boxMin);
        std::memcpy(mine.boxMax, w.boxMax, sizeof mine.boxMax);
        local.boxMin = mine.boxMin;
        local.boxMax = mine.boxMax;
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
    if (inOrder) {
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
    int32_t* order = static_cast<int32_t*>(MemAlloc(0, uint32_t(faceCount) * 4u));
    int32_t* next = static_cast<int32_t*>(MemAlloc(0, uint32_t(largestKey + 1) * 4u));
    WalkResult result = WALK_NO_MEMORY;
    if (starts && order && next) {
        int32_t face = 0;
        starts[face++] = 0;
        for (int32_t i = 0; i < coordIndex.count && face < faceCount; ++i)
            if (coordIndex.entries[i] == -1) starts[face++] = i + 1;
        starts[faceCount] = coordIndex.entries[coordIndex.count - 1] == -1 ? coordIndex.count
                                                                           : coordIndex.count + 1;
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
        result = WALK_DONE;
        if (!inParts || !WalkTrianglesInParts(w, faceCount, order, &result)) {
            for (int32_t k = 0; k < faceCount && result == WALK_DONE; ++k) {
                int32_t f = order[k];
                result = AddFace(w, starts[f], starts[f + 1] - 1, f);
            }
        }
    }
    MemFree(starts);
    MemFree(order);
    MemFree(next);
    return result;
}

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
    float* worldCoordinates = TransformOnce(build->transform, w.coordinates, build->coordCount,
                                            w.coordIndex.count, WorldPoint);
    float* worldNormals =
        TransformNormalsOnce(build->transform, w, build->normalCount, build->faceCount);
    w.worldCoordinates = worldCoordinates;
    w.worldNormals = worldNormals;
    WalkFaces(w, build->faceCount, true);
    MemFree(worldCoordinates);
    MemFree(worldNormals);
    FreeBackgroundBuild(build);
}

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
        if (count < 1) continue;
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

// A tracked block released when the build ends, whichever way it ends.
struct ScopedBlock {
    void* block = nullptr;
    ~ScopedBlock() { MemFree(block); }
};

// VRML's texture coordinates for a face set that has none, one pair for each
// coordinate: in the box of the points its faces use, s runs from 0 to 1 along the
// longest side and t from 0 along the next longest at the same scale, so up to the
// ratio of that side to the longest. Null without memory.
float* DefaultTexCoords(const float* coordinates, int32_t coordCount, IndexList coordIndex) {
    float low[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, high[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    for (int32_t i = 0; i < coordIndex.count; ++i)
        if (coordIndex.entries[i] >= 0)
            Widen(low, high, coordinates + size_t(coordIndex.entries[i]) * 3);
    float size[3];
    for (int k = 0; k < 3; ++k)
        size[k] = high[k] >= low[k] ? high[k] - low[k] : 0;
    // Of equal sides, x comes before y and y before z.
    int s = 0;
    for (int k = 1; k < 3; ++k)
        if (size[k] > size[s]) s = k;
    int t = s == 0 ? 1 : 0;
    for (int k = 0; k < 3; ++k)
        if (k != s && size[k] > size[t]) t = k;
    const float scale = size[s] > 0 ? 1 / size[s] : 0;
    float* st = static_cast<float*>(AllocElements(int64_t(coordCount) * 2, sizeof(float)));
    if (!st) return nullptr;
    for (int32_t j = 0; j < coordCount; ++j) {
        const float* p = coordinates + size_t(j) * 3;
        st[2 * j] = (p[s] - low[s]) * scale;
        st[2 * j + 1] = (p[t] - low[t]) * scale;
    }
    return st;
}

// A face set that could not be cut: memory ran out since refusals (MemRefusals()) more
// often than not, which is said as such.
int TessellationError(uint64_t refusals) {
    if (ReportIfMemoryRanOut(refusals, currentLine)) return 1;
    ReportFormatted(ERR_SCENE, "Tesselation error 'IndexedFaceSet' (Line:%d).", currentLine);
    return 1;
}

int IndexOverflow() {
    ReportFormatted(ERR_SCENE, "Index overflow 'IndexedFaceSet' (Line:%d).", currentLine);
    return 1;
}

// Frees the tessellator and whatever it emitted.
void Abandon(Tessellator* tessellator) {
    MemFree(tessellator->output);
    tessellator->output = nullptr;
    DestroyTessellator(tessellator);
}

} // namespace

void TakeFirstMaterial(const VRMLArrays* arrays, GeometryBlock& block) {
    for (const MaterialPart& part : kMaterialParts) {
        if (CountOf(arrays, part.slot) < 1) continue;
        float* to = part.slot == ARRAY_AMBIENT    ? block.ambient
                    : part.slot == ARRAY_DIFFUSE  ? block.diffuse
                    : part.slot == ARRAY_SPECULAR ? block.specular
                    : part.slot == ARRAY_EMISSIVE ? block.emissive
                                                  : &block.shininess;
        std::memcpy(to, ArrayFloats(arrays, part.slot), size_t(part.components) * sizeof(float));
        block.materialFlags |= part.bit;
    }
    float alpha = 1.0f;
    if (CountOf(arrays, ARRAY_TRANSPARENCY) > 0) {
        alpha = ArrayFloats(arrays, ARRAY_TRANSPARENCY)[0];
        block.materialFlags |= MATERIAL_TRANSPARENCY;
        block.blend = 1;
    }
    block.ambient[3] = block.diffuse[3] = block.specular[3] = block.emissive[3] = alpha;
}

int ExtendMaterials(VRMLArrays* arrays, int32_t count) {
    if (count < 1) return 1;
    for (int slot : kMaterialSlots) {
        ArraySlot& list = arrays->slots[slot];
        if (!list.values || list.count < 1 || list.count >= count) continue;
        const int components = ComponentsOf(slot);
        const int64_t bytes = int64_t(count) * components * int64_t(sizeof(float));
        const bool fits = bytes <= int64_t(UINT32_MAX) - 16;
        // A list borrowed from the level below is extended in a block of this level's
        // own, with the contents a private copy grown in place would have.
        const bool borrowed = IsArrayBorrowed(arrays, slot);
        void* grown = nullptr;
        if (fits && borrowed) {
            const uint32_t capacity = MemCapacity(list.values);
            grown = MemAlloc(0, std::max(uint32_t(bytes), capacity));
            if (grown) {
                std::memcpy(grown, list.values, capacity);
                ReplaceArray(arrays, slot, list.count, grown);
            }
        } else if (fits) {
            grown = MemRealloc(0, list.values, uint32_t(bytes));
        }
        if (!grown) {
            if (fits && !borrowed) {
                // A failed MemRealloc has released the old block.
                list.values = nullptr;
                list.count = 0;
            }
            ReportFormatted(ERR_MEMORY, "Memory allocation error for 'MFFloat' (Line:%d).",
                            currentLine);
            return 1;
        }
        // Entry j takes entry j mod the old count: each float repeats the one a whole
        // old list before it.
        float* values = static_cast<float*>(grown);
        const size_t period = size_t(list.count) * components;
        const size_t total = size_t(count) * components;
        for (size_t f = period; f < total; ++f)
            values[f] = values[f - period];
        list.values = grown;
        list.count = count;
    }
    return 0;
}

namespace {
// Takes the tessellator's output into the block and the block into the object.
int FinishFaceSet(SceneContext* context, RenderObject* object, GeometryBlock* block,
                  Tessellator* tessellator, MaterialSource materials);
} // namespace

int BuildFaceSet(SceneContext* context) {
    const uint64_t refusals = MemRefusals();
    VRMLArrays* arrays = context->currentArrays;
    const VRMLState* state = context->currentState;
    assert(arrays && state && context->objectTop >= 0);
    RenderObject* object = context->objects[context->objectTop];

    GeometryBlock block = {};
    block.flags = GEOMETRY_DRAWABLE;
    block.positionOffset = 3;
    block.stride = 10;
    block.drawFlat = DrawFlatOverall;
    block.drawSmooth = DrawSmoothOverall;
    block.cullBackFaces = state->cullBackFaces;
    block.creaseCos = std::cos(state->creaseAngle);

    const IndexList coordIndex = ListOf(arrays, ARRAY_COORD_INDEX);
    const IndexList normalIndex = GivenIndexes(ListOf(arrays, ARRAY_NORMAL_INDEX));
    IndexList textureIndex = GivenIndexes(ListOf(arrays, ARRAY_TEXTURE_COORD_INDEX));
    const IndexList materialIndex = GivenIndexes(ListOf(arrays, ARRAY_MATERIAL_INDEX));
    if (HasEntryBelowSeparator(coordIndex) || HasEntryBelowSeparator(normalIndex) ||
        HasEntryBelowSeparator(textureIndex) || HasEntryBelowSeparator(materialIndex))
        return IndexOverflow();

    const FaceScan scan = ScanFaces(coordIndex);
    const int32_t coordCount = CountOf(arrays, ARRAY_COORDINATES);
    const int32_t normalCount = CountOf(arrays, ARRAY_NORMALS);
    const int32_t texCoordCount = CountOf(arrays, ARRAY_TEXTURE_COORDINATES);
    int32_t materialCount = 0;
    for (int slot : kMaterialSlots)
        if (CountOf(arrays, slot) > materialCount) materialCount = CountOf(arrays, slot);

    TakeFirstMaterial(arrays, block);
    for (const MaterialPart& part : kMaterialParts)
        if (CountOf(arrays, part.slot) > 0 && block.stride < part.stride)
            block.stride = part.stride;

    // Textured only when every vertex finds its texture coordinate: through a
    // textureCoordIndex that reaches the last vertex, or through its coordinate index.
    // Without any texture coordinates the faces take the default ones, one for each
    // coordinate.
    bool textured = false;
    const float* texCoords = ArrayFloats(arrays, ARRAY_TEXTURE_COORDINATES);
    int32_t texCoordsRead = texCoordCount;
    ScopedBlock defaultTexCoords;
    if (state->textureOn && texCoordCount == 0) {
        if (scan.vertexCount > 0 && scan.largestCoord < coordCount) {
            defaultTexCoords.block =
                DefaultTexCoords(ArrayFloats(arrays, ARRAY_COORDINATES), coordCount, coordIndex);
            if (!defaultTexCoords.block) return 1;
            texCoords = static_cast<const float*>(defaultTexCoords.block);
            texCoordsRead = coordCount;
            textureIndex = {nullptr, 0};
            textured = true;
        }
    } else if (state->textureOn) {
        int32_t largest = textureIndex.count > 0 ? Largest(textureIndex) : scan.largestCoord;
        bool covered = textureIndex.count == 0 || textureIndex.count > scan.lastVertexEntry;
        textured = largest < texCoordCount && covered;
    }
    if (textured) block.flags |= GEOMETRY_TEXTURED;

    const NormalSource normals = ResolveNormals(state->normalBinding, scan, normalCount,
                                                normalIndex, coordIndex, &block.flags);
    MaterialSource materials;
    if (ResolveMaterials(arrays, state->materialBinding, scan, materialCount, materialIndex,
                         coordIndex, &block.flags, &materials))
        return 1;
    if (materials.mode == MODE_PER_FACE) {
        block.drawFlat = DrawFlatPerFace;
        block.drawSmooth = DrawSmoothPerFace;
    } else if (materials.mode == MODE_PER_VERTEX) {
        block.drawFlat = DrawFlatPerVertex;
        block.drawSmooth = DrawSmoothPerVertex;
    }

    if (textured) {
        block.positionOffset += 2;
        block.stride += 2;
    }
    const int p = block.positionOffset;
    assert(block.stride <= kMaxStride);

    // Room for every triangle the faces give, and one record more, so that the output
    // never has to grow.
    int64_t room = scan.triangleRecords + 1;
    if (room > INT32_MAX / 3) room = INT32_MAX / 3;
    // A face set that may be built in the background gets its output uncleared: the
    // background thread clears it, or this one when it is built here after all.
    const bool mayDefer = MayBuildInBackground(scan.allTriangles, scan.faceCount, materials);
    const uint64_t outputBytes = uint64_t(room) * uint64_t(block.stride) * sizeof(float);
    Tessellator* tessellator =
        CreateTessellator(block.stride, p, mayDefer ? 0 : int32_t(room),
                          state->vertexOrdering == ORDERING_CLOCKWISE ? 0 : 1);
    if (!tessellator) return TessellationError(refusals);
    tessellator->stop = &context->loadCancel;
    bool uncleared = false;
    if (mayDefer) {
        float* output = outputBytes <= UINT32_MAX
                            ? static_cast<float*>(MemAllocUncleared(0, uint32_t(outputBytes)))
                            : nullptr;
        if (!output) {
            Abandon(tessellator);
            return TessellationError(refusals);
        }
        MemFree(tessellator->output);
        tessellator->output = output;
        tessellator->outputCapacity = uint32_t(room);
        uncleared = true;
    }

    if (scan.largestCoord >= coordCount) {
        Abandon(tessellator);
        return IndexOverflow();
    }

    FaceWalk walk = {};
    walk.tessellator = tessellator;
    walk.boxMin = object->bboxMin;
    walk.boxMax = object->bboxMax;
    walk.coordIndex = coordIndex;
    walk.normalIndex = normals.index;
    walk.textureIndex = textureIndex;
    walk.materialIndex = materials.index;
    walk.normals = normals;
    walk.materials = materials;
    walk.textured = textured;
    walk.p = p;
    for (const MaterialPart& part : kMaterialParts)
        if (CountOf(arrays, part.slot) > 0)
            walk.present[walk.presentCount++] = {ArrayFloats(arrays, part.slot), part.components,
                                                 part.recordOffset};
    walk.coordinates = ArrayFloats(arrays, ARRAY_COORDINATES);
    walk.fileNormals = ArrayFloats(arrays, ARRAY_NORMALS);
    walk.texCoords = texCoords;
    walk.texCoordCount = texCoordsRead;
    walk.transform = &state->transform;
    walk.textureTransform = &state->textureTransform;
    if (normals.fromFile) block.creaseCos = -1.0f;
    if (mayDefer && BuildInBackground(walk, tessellator, arrays, scan.faceCount)) {
        tessellator->outputCount = 3 * scan.faceCount;
        return FinishFaceSet(context, object, &block, tessellator, materials);
    }
    if (uncleared) std::memset(tessellator->output, 0, MemCapacity(tessellator->output));
    float* worldCoordinates =
        TransformOnce(state->transform, walk.coordinates, coordCount, coordIndex.count, WorldPoint);
    float* worldNormals = TransformNormalsOnce(state->transform, walk, normalCount, scan.faceCount);
    walk.worldCoordinates = worldCoordinates;
    walk.worldNormals = worldNormals;
    const WalkResult walked = WalkFaces(walk, scan.faceCount, scan.allTriangles);
    MemFree(worldCoordinates);
    MemFree(worldNormals);

    switch (walked) {
    case WALK_DONE:
        break;
    case WALK_TESSELLATION_ERROR:
        Abandon(tessellator);
        // A face cut short by the stop request is no fault of the file.
        return LoadCancelled(context) ? 1 : TessellationError(refusals);
    case WALK_INDEX_OVERFLOW:
        Abandon(tessellator);
        return IndexOverflow();
    default:
        Abandon(tessellator);
        return 1;
    }

    if (tessellator->outputCount < 3) {
        ReportFormatted(ERR_SCENE, "No triangles to build 'IndexedFaceSet' (Line:%d).",
                        currentLine);
        Abandon(tessellator);
        return 1;
    }
    return FinishFaceSet(context, object, &block, tessellator, materials);
}

namespace {

int FinishFaceSet(SceneContext* context, RenderObject* object, GeometryBlock* built,
                  Tessellator* tessellator, MaterialSource materials) {
    GeometryBlock& block = *built;
    block.draw = block.drawFlat;
    block.vertexCount = tessellator->outputCount;
    block.vertices = tessellator->output;
    tessellator->output = nullptr;
    DestroyTessellator(tessellator);

    // Per-face materials came out sorted from the walk; per-vertex ones are sorted by
    // the first record of each triangle, which only the tessellator decides.
    if (materials.mode == MODE_PER_VERTEX && SortByMaterial(&block)) {
        MemFree(block.vertices);
        return 1;
    }

    context->polygonCount += block.vertexCount / 3;
    context->vertexTotal += block.vertexCount;
    object->geometry = block;
    return 0;
}

} // namespace

void SetBackgroundBuilds(bool on) {
    if (!on) WaitForBackground();
    backgroundBuilds = on;
}

void WaitForBackgroundBuilds() {
    WaitForBackground();
}

namespace {

int IndexListSlot(const char* field) {
    if (!std::strcmp(field, "coordIndex")) return ARRAY_COORD_INDEX;
    if (!std::strcmp(field, "materialIndex")) return ARRAY_MATERIAL_INDEX;
    if (!std::strcmp(field, "normalIndex")) return ARRAY_NORMAL_INDEX;
    if (!std::strcmp(field, "textureCoordIndex")) return ARRAY_TEXTURE_COORD_INDEX;
    return -1;
}

} // namespace

static int ReadIndexedFaceSet(SceneContext* context) {
    char** cursor = &context->textCursor;
    bool opened = false;
    for (;;) {
        const char* token = ReadToken(cursor);
        if (!token) return 1;
        if (int slot = IndexListSlot(token); slot >= 0) {
            MFValue list = ReadMFLong(cursor);
            if (list.count < 0 && **cursor == 0) return 1;
            // An empty list ("[ ]") is an empty value: no indices, so the binding's
            // rule for a face set without them applies.
            if (list.count < 0) list = {0, nullptr};
            ReplaceArray(context->currentArrays, slot, list.count, list.values);
        } else if (!std::strcmp(token, "{")) {
            opened = true;
        } else if (!std::strcmp(token, "}")) {
            break;
        } else {
            ReportUnknownField("IndexedFaceSet", token);
        }
    }

    if (!opened) {
        ReportFormatted(ERR_SCENE, "Unbalance brace (Line:%d).", currentLine);
        return 0;
    }
    if (CountOf(context->currentArrays, ARRAY_COORDINATES) < 1) {
        ReportFormatted(ERR_SCENE, "No points to build 'IndexedFaceSet' (Line:%d).", currentLine);
        return 0;
    }
    if (AllocateObject(context)) return 1;
    RenderObject* object = context->objects[context->objectTop];
    object->type = OBJECT_TYPE_SHAPE;
    object->displayList = 0;
    const uint64_t refusals = MemRefusals();
    if (BuildFaceSet(context)) {
        ReportIfMemoryRanOut(refusals, currentLine);
        DropLastObject(context);
        return 1;
    }
    if (AppendToDrawOrder(context)) {
        context->polygonCount -= object->geometry.vertexCount / 3;
        context->vertexTotal -= object->geometry.vertexCount;
        DropLastObject(context);
        return 1;
    }
    return 0;
}

// The index lists are the node's own fields: whatever the node built, the next face set
// starts without them (VRML's defaults), and their blocks go at once.
int IndexedFaceSetHandler(SceneContext* context) {
    const int result = ReadIndexedFaceSet(context);
    for (int slot :
         {ARRAY_COORD_INDEX, ARRAY_MATERIAL_INDEX, ARRAY_NORMAL_INDEX, ARRAY_TEXTURE_COORD_INDEX})
        ReplaceArray(context->currentArrays, slot, 0, nullptr);
    return result;
}
