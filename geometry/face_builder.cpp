// The face builder: turns the current coordinates, index lists, normals, texture
// coordinates and materials into one world-space, triangulated geometry object.
#include "core/allocator.h"
#include "core/error_list.h"
#include "geometry/background_builds.h"
#include "geometry/draw_routines.h"
#include "geometry/face_bindings.h"
#include "geometry/face_walk.h"
#include "geometry/render_object.h"
#include "geometry/shape_builder.h"
#include "geometry/shape_nodes.h"
#include "geometry/tessellator.h"
#include "vrml/lexer.h"
#include "vrml/traversal_state.h"

#include <cassert>
#include <cfloat>
#include <cmath>
#include <cstring>

using namespace face_set;

namespace {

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

// The block of a face set before its lists are read: untextured, its records ending at
// their material key.
GeometryBlock NewFaceSetBlock(const VRMLState* state) {
    GeometryBlock block = {};
    block.flags = GEOMETRY_DRAWABLE;
    block.positionOffset = 3;
    block.stride = block.positionOffset + SLOT_MATERIAL + 1;
    block.drawFlat = DrawFlatOverall;
    block.drawSmooth = DrawSmoothOverall;
    block.cullBackFaces = state->cullBackFaces;
    block.creaseCos = std::cos(state->creaseAngle);
    return block;
}

// The routines that draw the block with its materials bound as resolved.
void ChooseDrawRoutines(GeometryBlock& block, Mode mode) {
    if (mode == MODE_PER_FACE) {
        block.drawFlat = DrawFlatPerFace;
        block.drawSmooth = DrawSmoothPerFace;
    } else if (mode == MODE_PER_VERTEX) {
        block.drawFlat = DrawFlatPerVertex;
        block.drawSmooth = DrawSmoothPerVertex;
    }
}

// Textured only when every vertex finds its texture coordinate: through a
// textureCoordIndex that reaches the last vertex, or through its coordinate index.
// Without any texture coordinates the faces take the default ones, one for each
// coordinate.
// Result 1 when the default coordinates cannot have memory.
int ChooseTexCoords(const VRMLArrays* arrays, const VRMLState* state, const FaceScan& scan,
                    int32_t coordCount, int32_t texCoordCount, IndexList coordIndex,
                    IndexList& textureIndex, ScopedBlock& defaultTexCoords, const float*& texCoords,
                    int32_t& texCoordsRead, bool& textured) {
    textured = false;
    texCoords = ArrayFloats(arrays, ARRAY_TEXTURE_COORDINATES);
    texCoordsRead = texCoordCount;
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
    return 0;
}

// Room for every triangle the faces give, and one record more, so that the output
// never has to grow.
// Null when it cannot be had (the tessellator and its output are released then).
Tessellator* CreateOutput(const VRMLState* state, const GeometryBlock& block, const FaceScan& scan,
                          bool mayDefer, bool& uncleared) {
    const int p = block.positionOffset;
    int64_t room = scan.triangleRecords + 1;
    if (room > INT32_MAX / 3) room = INT32_MAX / 3;
    const uint64_t outputBytes = uint64_t(room) * uint64_t(block.stride) * sizeof(float);
    Tessellator* tessellator =
        CreateTessellator(block.stride, p, mayDefer ? 0 : int32_t(room),
                          state->vertexOrdering == ORDERING_CLOCKWISE ? 0 : 1);
    if (!tessellator) return nullptr;
    uncleared = false;
    if (mayDefer) {
        float* output = outputBytes <= UINT32_MAX
                            ? static_cast<float*>(MemAllocUncleared(0, uint32_t(outputBytes)))
                            : nullptr;
        if (!output) {
            Abandon(tessellator);
            return nullptr;
        }
        MemFree(tessellator->output);
        tessellator->output = output;
        tessellator->outputCapacity = uint32_t(room);
        uncleared = true;
    }
    return tessellator;
}

// Fills the records here: the coordinates and file normals transformed once where
// that is worth it, then the walk. 1, with the tessellator released and the fault
// reported, when it fails or gives no triangle.
int WalkHere(const VRMLState* state, FaceWalk& walk, Tessellator* tessellator, const FaceScan& scan,
             int32_t coordCount, int32_t normalCount, IndexList coordIndex, bool uncleared,
             uint64_t refusals) {
    if (uncleared) std::memset(tessellator->output, 0, MemCapacity(tessellator->output));
    float* worldCoordinates;
    walk.worldCoordinates = WorldCoordinatesOnce(state->transform, walk.coordinates, coordCount,
                                                 coordIndex.count, &worldCoordinates);
    float* worldNormals = TransformNormalsOnce(state->transform, walk, normalCount, scan.faceCount);
    walk.worldNormals = worldNormals;
    const WalkResult walked = WalkFaces(walk, scan.faceCount, scan.allTriangles);
    MemFree(worldCoordinates);
    MemFree(worldNormals);

    switch (walked) {
    case WALK_DONE:
        break;
    case WALK_TESSELLATION_ERROR: {
        Abandon(tessellator);
        // A face cut short by the stop request is no fault of the file.
        const SceneContext* context = GetSceneContext();
        return context && LoadCancelled(context) ? 1 : TessellationError(refusals);
    }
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
    return 0;
}

// Takes the tessellator's output into the block and the block into the object.
int FinishFaceSet(SceneContext* context, RenderObject* object, GeometryBlock* block,
                  Tessellator* tessellator, MaterialSource materials);

// True when all rows entries of the part's list are the same as its first (a list
// shorter than rows leaves the later rows without the part: not the same).
bool SameForEveryRow(const VRMLArrays* arrays, const MaterialPart& part, int32_t rows) {
    const float* values = ArrayFloats(arrays, part.slot);
    if (CountOf(arrays, part.slot) < rows) return false;
    const size_t bytes = size_t(part.components) * sizeof(float);
    for (int32_t m = 1; m < rows; ++m)
        if (std::memcmp(values + size_t(m) * part.components, values, bytes) != 0) return false;
    return true;
}

// The material rows of a block (GeometryBlock::materialRows) for the rows entries of the
// longest material list: the first entry of every part in the full first row, then for
// each entry a row of the slots from the first part that changes to the last, as the
// records would have carried them (the walk writes the keys alone). False without
// memory.
bool MakeMaterialRows(const VRMLArrays* arrays, int32_t rows, GeometryBlock* block) {
    int first = kMaterialRowFloats, end = 0;
    for (const MaterialPart& part : kMaterialParts)
        if (CountOf(arrays, part.slot) > 0 && !SameForEveryRow(arrays, part, rows)) {
            first = std::min(first, part.recordOffset);
            end = std::max(end, part.recordOffset + part.components);
        }
    const int rowFloats = end > first ? end - first : 0;
    float* table = static_cast<float*>(
        AllocElements(kMaterialRowFloats + int64_t(rows) * rowFloats, sizeof(float)));
    if (!table) return false;
    float* keyRows = table + kMaterialRowFloats;
    for (const MaterialPart& part : kMaterialParts) {
        const float* values = ArrayFloats(arrays, part.slot);
        const int32_t count = CountOf(arrays, part.slot);
        const size_t bytes = size_t(part.components) * sizeof(float);
        if (count > 0) std::memcpy(table + part.recordOffset, values, bytes);
        if (part.recordOffset < first || part.recordOffset >= first + rowFloats) continue;
        for (int32_t m = 0; m < count; ++m)
            std::memcpy(keyRows + size_t(m) * rowFloats + (part.recordOffset - first),
                        values + size_t(m) * part.components, bytes);
    }
    block->materialRows = table;
    block->materialRowCount = rows;
    block->materialRowFirst = rowFloats > 0 ? first : 0;
    block->materialRowFloats = rowFloats;
    return true;
}

} // namespace

int BuildFaceSet(SceneContext* context) {
    const uint64_t refusals = MemRefusals();
    VRMLArrays* arrays = context->currentArrays;
    const VRMLState* state = context->currentState;
    assert(arrays && state && context->objectTop >= 0);
    RenderObject* object = context->objects[context->objectTop];

    GeometryBlock block = NewFaceSetBlock(state);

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

    bool textured;
    const float* texCoords;
    int32_t texCoordsRead;
    ScopedBlock defaultTexCoords;
    if (ChooseTexCoords(arrays, state, scan, coordCount, texCoordCount, coordIndex, textureIndex,
                        defaultTexCoords, texCoords, texCoordsRead, textured))
        return 1;
    if (textured) block.flags |= GEOMETRY_TEXTURED;

    const NormalSource normals = ResolveNormals(state->normalBinding, scan, normalCount,
                                                normalIndex, coordIndex, &block.flags);
    MaterialSource materials;
    if (ResolveMaterials(arrays, state->materialBinding, scan, materialCount, materialIndex,
                         coordIndex, &block.flags, &materials))
        return 1;
    ChooseDrawRoutines(block, materials.mode);
    // One material for the whole set is the block's. Materials that change from record
    // to record are the block's rows, one for each key, when those take less room than
    // the parts in every record would, and the records end at their key; otherwise
    // (lists about as long as the records, or few records) the records carry the parts.
    int32_t partStride = block.stride, rows = 0;
    for (const MaterialPart& part : kMaterialParts)
        if (CountOf(arrays, part.slot) > 0) {
            partStride = std::max(partStride, part.stride);
            rows = std::max(rows, CountOf(arrays, part.slot));
        }
    const bool changing = materials.mode != MODE_OVERALL && rows > 0;
    const bool inRows = changing && int64_t(rows) * kMaterialRowFloats <=
                                        scan.triangleRecords * (partStride - block.stride);
    const bool inRecords = changing && !inRows;
    if (inRecords) block.stride = partStride;
    // One material for every record: the records need no key either.
    const bool keyed = materials.mode != MODE_OVERALL;
    if (!keyed) block.stride = block.positionOffset + SLOT_MATERIAL;

    if (textured) {
        block.positionOffset += 2;
        block.stride += 2;
    }
    const int p = block.positionOffset;
    assert(block.stride <= kMaxStride);

    // A face set that may be built in the background gets its output uncleared: the
    // background thread clears it, or this one when it is built here after all.
    const bool mayDefer = MayBuildInBackground(scan.faceCount, materials);
    bool uncleared;
    Tessellator* tessellator = CreateOutput(state, block, scan, mayDefer, uncleared);
    if (!tessellator) return TessellationError(refusals);
    tessellator->stop = &context->loadCancel;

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
    walk.keyed = keyed;
    walk.p = p;
    for (const MaterialPart& part : kMaterialParts)
        if (inRecords && CountOf(arrays, part.slot) > 0)
            walk.present[walk.presentCount++] = {ArrayFloats(arrays, part.slot), part.components,
                                                 part.recordOffset};
    walk.coordinates = ArrayFloats(arrays, ARRAY_COORDINATES);
    walk.fileNormals = ArrayFloats(arrays, ARRAY_NORMALS);
    walk.texCoords = texCoords;
    walk.texCoordCount = texCoordsRead;
    walk.transform = &state->transform;
    walk.textureTransform = &state->textureTransform;
    if (normals.fromFile) block.creaseCos = -1.0f;
    if (inRows && !MakeMaterialRows(arrays, rows, &block)) {
        Abandon(tessellator);
        return TessellationError(refusals);
    }
    if (mayDefer && BuildInBackground(context, walk, tessellator, arrays, scan)) {
        // Larger faces are counted once they are cut.
        tessellator->outputCount = scan.allTriangles ? 3 * scan.faceCount : 0;
        return FinishFaceSet(context, object, &block, tessellator, materials);
    }
    if (WalkHere(state, walk, tessellator, scan, coordCount, normalCount, coordIndex, uncleared,
                 refusals)) {
        MemFree(block.materialRows);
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
        MemFree(block.materialRows);
        return 1;
    }

    context->polygonCount += block.vertexCount / 3;
    context->vertexTotal += block.vertexCount;
    object->geometry = block;
    return 0;
}

} // namespace
