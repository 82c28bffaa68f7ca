// IndexedLineSet: polylines through the current coordinates, drawn as line segments in
// world space. With normals enough for its normal binding a line set is lit like a face
// set; without them it is drawn unlit, each line in its material's colour.
#include "geometry/draw_routines.h"
#include "geometry/render_object.h"
#include "geometry/shape_builder.h"
#include "geometry/shape_nodes.h"
#include "core/allocator.h"
#include "core/error_list.h"
#include "vrml/field_readers.h"
#include "vrml/lexer.h"
#include "vrml/traversal_state.h"
#include "core/vector_math.h"

#include <cassert>
#include <cstring>

namespace {

struct IndexList {
    const int32_t* entries;
    int32_t count;
};

struct LineScan {
    int32_t segments;  // two vertices each
    int32_t polylines; // the runs ended by -1 (and the last run), empty ones too
    int32_t vertices;  // entries that are not -1
    int32_t largestCoord;
    bool valid; // every entry is -1 or a coordinate
};

LineScan ScanLines(IndexList coordIndex, int32_t coordCount) {
    LineScan scan = {0, 0, 0, 0, true};
    int32_t run = 0;
    for (int32_t i = 0; i < coordIndex.count; ++i) {
        const int32_t c = coordIndex.entries[i];
        if (c == -1) {
            ++scan.polylines;
            run = 0;
            continue;
        }
        if (c < -1 || c >= coordCount) scan.valid = false;
        if (c > scan.largestCoord) scan.largestCoord = c;
        ++scan.vertices;
        if (++run >= 2) ++scan.segments;
    }
    if (coordIndex.count > 0 && coordIndex.entries[coordIndex.count - 1] != -1) ++scan.polylines;
    return scan;
}

// What one value of a binding (a material, a normal) is given for.
enum Per { PER_LINE_SET, PER_SEGMENT, PER_POLYLINE, PER_VERTEX, PER_ENTRY };

// A binding resolved for one line set: value j (the segment, polyline, vertex or entry
// number) is index[j], or j itself without an index.
struct LineBinding {
    Per per;
    const int32_t* index;
};

// Where an entry of coordIndex stands in the line set.
struct Place {
    int32_t entry, vertex, segment, polyline;
};

int32_t ValueAt(const LineBinding& b, const Place& at) {
    const int32_t j = b.per == PER_SEGMENT    ? at.segment
                      : b.per == PER_POLYLINE ? at.polyline
                      : b.per == PER_VERTEX   ? at.vertex
                      : b.per == PER_ENTRY    ? at.entry
                                              : 0;
    return b.index ? b.index[j] : j;
}

// Whether an index gives a value from 0 to below limit for each of the first `needed`
// items; for entries (needed < 0), for every entry of coordIndex that is not -1.
bool Covers(IndexList index, int32_t needed, int32_t limit, IndexList coordIndex) {
    const bool entries = needed < 0;
    if (entries) needed = coordIndex.count;
    if (index.count < needed) return false;
    for (int32_t j = 0; j < needed; ++j) {
        if (entries && coordIndex.entries[j] == -1) continue;
        if (index.entries[j] < 0 || index.entries[j] >= limit) return false;
    }
    return true;
}

// Which binding is asked for, and for how many items and of which kind.
struct Asked {
    Per per;
    bool indexed;
    int32_t items; // -1 for the entries of coordIndex
};

Asked AskedFor(int32_t binding, const LineScan& scan) {
    switch (binding) {
    case BINDING_PER_PART:
        return {PER_SEGMENT, false, scan.segments};
    case BINDING_PER_PART_INDEXED:
        return {PER_SEGMENT, true, scan.segments};
    case BINDING_PER_FACE:
        return {PER_POLYLINE, false, scan.polylines};
    case BINDING_PER_FACE_INDEXED:
        return {PER_POLYLINE, true, scan.polylines};
    case BINDING_PER_VERTEX:
        return {PER_VERTEX, false, scan.vertices};
    case BINDING_PER_VERTEX_INDEXED:
        return {PER_ENTRY, true, -1};
    default: // OVERALL (DEFAULT has been resolved by the caller)
        return {PER_LINE_SET, false, 1};
    }
}

// The normals: the binding asks for so many, which the file must have, through the
// node's normalIndex when it is indexed and has one, else in order; a per-vertex
// indexed binding without a normalIndex follows coordIndex. False: too few normals,
// drawn unlit.
bool ResolveNormals(int32_t binding, const LineScan& scan, int32_t normalCount,
                    IndexList normalIndex, IndexList coordIndex, LineBinding* out) {
    if (normalCount < 1) return false;
    const Asked asked =
        AskedFor(binding == BINDING_DEFAULT ? BINDING_PER_VERTEX_INDEXED : binding, scan);
    if (asked.per == PER_ENTRY) {
        if (normalIndex.count == 0) {
            *out = {PER_ENTRY, coordIndex.entries};
            return scan.largestCoord < normalCount;
        }
        *out = {PER_ENTRY, normalIndex.entries};
        return Covers(normalIndex, -1, normalCount, coordIndex);
    }
    if (asked.indexed && Covers(normalIndex, asked.items, normalCount, coordIndex)) {
        *out = {asked.per, normalIndex.entries};
        return true;
    }
    *out = {asked.per, nullptr};
    return normalCount >= asked.items;
}

// The materials: as the normals, except that every list repeats itself to any length,
// so an index only has to be there and not negative, and that a binding that misses
// its index falls back to the same binding in order.
LineBinding ResolveMaterials(int32_t binding, const LineScan& scan, int32_t materialCount,
                             IndexList materialIndex, IndexList coordIndex) {
    if (materialCount < 2) return {PER_LINE_SET, nullptr};
    const Asked asked = AskedFor(binding == BINDING_DEFAULT ? BINDING_OVERALL : binding, scan);
    if (asked.per == PER_ENTRY)
        return {PER_ENTRY, Covers(materialIndex, -1, INT32_MAX, coordIndex) ? materialIndex.entries
                                                                            : coordIndex.entries};
    if (asked.indexed && Covers(materialIndex, asked.items, INT32_MAX, coordIndex))
        return {asked.per, materialIndex.entries};
    return {asked.per, nullptr};
}

constexpr int kLitPositionOffset = 3;
constexpr int kUnlitStride = 6; // position, colour

// Entry m of a material list, which repeats itself.
const float* Entry(const VRMLArrays* arrays, int slot, int components, int32_t m) {
    const int32_t count = CountOf(arrays, slot);
    return ArrayFloats(arrays, slot) + size_t(m % count) * components;
}

bool AnyColour(const VRMLArrays* arrays, int slot) {
    const float* values = ArrayFloats(arrays, slot);
    for (int32_t i = 0; i < 3 * CountOf(arrays, slot); ++i)
        if (values[i] != 0) return true;
    return false;
}

// Unlit lines without any material take VRML's default diffuse colour.
constexpr float kDefaultColour[3] = {0.8f, 0.8f, 0.8f};

// The colour list of unlit lines: the emissive colours when the material gives any
// (a material that is lit in advance), else the diffuse colours, else the ambient ones;
// -1 when there is no material.
int UnlitColourSlot(const VRMLArrays* arrays) {
    if (CountOf(arrays, ARRAY_EMISSIVE) > 0 && AnyColour(arrays, ARRAY_EMISSIVE))
        return ARRAY_EMISSIVE;
    if (CountOf(arrays, ARRAY_DIFFUSE) > 0) return ARRAY_DIFFUSE;
    if (CountOf(arrays, ARRAY_AMBIENT) > 0) return ARRAY_AMBIENT;
    return -1;
}

struct LineBuild {
    const VRMLArrays* arrays;
    const Matrix4* transform;
    const float* coordinates;
    const float* normals;
    LineBinding materials;
    LineBinding normalBinding;
    bool lit;
    int colourSlot; // unlit
    int stride;
    float* boxMin;
    float* boxMax;
};

// Fills the record of coordIndex entry c at the place.
void FillRecord(const LineBuild& b, int32_t c, const Place& at, float* record) {
    const int p = b.lit ? kLitPositionOffset : 0;
    float* position = record + p + SLOT_POSITION;
    std::memcpy(position, b.coordinates + size_t(c) * 3, 3 * sizeof(float));
    TransformPoint(*b.transform, position);
    for (int k = 0; k < 3; ++k) {
        if (position[k] < b.boxMin[k]) b.boxMin[k] = position[k];
        if (position[k] > b.boxMax[k]) b.boxMax[k] = position[k];
    }
    const int32_t m = ValueAt(b.materials, at);
    if (!b.lit) {
        std::memcpy(record + 3,
                    b.colourSlot >= 0 ? Entry(b.arrays, b.colourSlot, 3, m) : kDefaultColour,
                    3 * sizeof(float));
        return;
    }
    const int32_t n = ValueAt(b.normalBinding, at);
    float normal[4] = {b.normals[size_t(n) * 3], b.normals[size_t(n) * 3 + 1],
                       b.normals[size_t(n) * 3 + 2], 0.0f};
    TransformVector4(*b.transform, normal);
    std::memcpy(record + p + SLOT_NORMAL, NormalizeVector(normal), 3 * sizeof(float));
    record[p + SLOT_MATERIAL] = float(m);
    for (const MaterialPart& part : kMaterialParts)
        if (CountOf(b.arrays, part.slot) > 0)
            std::memcpy(record + p + part.recordOffset,
                        Entry(b.arrays, part.slot, part.components, m),
                        size_t(part.components) * sizeof(float));
}

// Builds the newest object from the line set. 0, or 1 when memory runs out.
int BuildLineSet(SceneContext* context, IndexList coordIndex, IndexList materialIndex,
                 IndexList normalIndex, const LineScan& scan) {
    const VRMLArrays* arrays = context->currentArrays;
    const VRMLState* state = context->currentState;
    RenderObject* object = context->objects[context->objectTop];

    GeometryBlock block = {};
    block.flags = GEOMETRY_DRAWABLE;
    block.creaseCos = -1.0f; // nothing to smooth
    TakeFirstMaterial(arrays, block);

    int32_t materialCount = 0;
    for (int slot : {ARRAY_AMBIENT, ARRAY_DIFFUSE, ARRAY_SPECULAR, ARRAY_EMISSIVE, ARRAY_SHININESS,
                     ARRAY_TRANSPARENCY})
        if (CountOf(arrays, slot) > materialCount) materialCount = CountOf(arrays, slot);

    LineBuild b = {};
    b.arrays = arrays;
    b.transform = &state->transform;
    b.coordinates = ArrayFloats(arrays, ARRAY_COORDINATES);
    b.normals = ArrayFloats(arrays, ARRAY_NORMALS);
    b.boxMin = object->bboxMin;
    b.boxMax = object->bboxMax;
    b.materials =
        ResolveMaterials(state->materialBinding, scan, materialCount, materialIndex, coordIndex);
    b.lit = ResolveNormals(state->normalBinding, scan, CountOf(arrays, ARRAY_NORMALS), normalIndex,
                           coordIndex, &b.normalBinding);
    const bool perRecord = b.materials.per != PER_LINE_SET;
    block.flags |= perRecord ? GEOMETRY_MATERIAL_PER_VERTEX : GEOMETRY_MATERIAL_OVERALL;
    if (b.materials.index) block.flags |= GEOMETRY_MATERIAL_INDEXED;
    if (b.lit) {
        block.flags |= GEOMETRY_NORMALS_PER_VERTEX;
        block.positionOffset = kLitPositionOffset;
        block.stride = kLitPositionOffset + SLOT_MATERIAL + 1;
        for (const MaterialPart& part : kMaterialParts)
            if (CountOf(arrays, part.slot) > 0 && block.stride < part.stride)
                block.stride = part.stride;
        block.draw = block.drawFlat = block.drawSmooth = DrawLitLines;
    } else {
        b.colourSlot = UnlitColourSlot(arrays);
        block.stride = kUnlitStride;
        block.blend = 0;
        block.draw = block.drawFlat = block.drawSmooth = DrawUnlitLines;
    }
    b.stride = block.stride;

    const int32_t records = 2 * scan.segments;
    float* vertices = Alloc<float>(int64_t(records) * block.stride);
    if (!vertices) {
        ReportFormatted(ERR_MEMORY, "Memory allocation error for 'IndexedLineSet' (Line:%d).",
                        currentLine);
        return 1;
    }
    float* record = vertices;
    Place at = {0, 0, 0, 0};
    Place previous = {};
    int32_t previousCoord = -1;
    for (; at.entry < coordIndex.count; ++at.entry) {
        const int32_t c = coordIndex.entries[at.entry];
        if (c == -1) {
            ++at.polyline;
            previousCoord = -1;
            continue;
        }
        if (previousCoord >= 0) {
            FillRecord(b, previousCoord, previous, record);
            record += block.stride;
            FillRecord(b, c, at, record);
            record += block.stride;
            ++at.segment;
        }
        previous = at;
        previousCoord = c;
        ++at.vertex;
    }
    assert(record == vertices + size_t(records) * block.stride);

    block.vertexCount = records;
    block.vertices = vertices;
    context->vertexTotal += records;
    object->geometry = block;
    return 0;
}

int IndexListSlot(const char* field) {
    if (!std::strcmp(field, "coordIndex")) return 0;
    if (!std::strcmp(field, "materialIndex")) return 1;
    if (!std::strcmp(field, "normalIndex")) return 2;
    if (!std::strcmp(field, "textureCoordIndex")) return 3; // read; lines carry no texture
    return -1;
}

// A list that is only "-1" is the field's default: no index.
IndexList ListOf(const MFValue& value) {
    const int32_t* entries = MFLongs(value);
    if (value.count < 1 || (value.count == 1 && entries[0] == -1)) return {nullptr, 0};
    return {entries, value.count};
}

} // namespace

int IndexedLineSetHandler(SceneContext* context) {
    char** cursor = &context->textCursor;
    // The node's own index lists; coordIndex defaults to the single entry 0.
    MFValue lists[4] = {{-1, nullptr}, {-1, nullptr}, {-1, nullptr}, {-1, nullptr}};
    int32_t defaultCoord = 0;
    bool opened = false, closed = false;
    int result = 0;
    while (!closed) {
        const char* token = ReadToken(cursor);
        if (!token) {
            result = 1;
            break;
        }
        if (int slot = IndexListSlot(token); slot >= 0) {
            MFValue list = ReadMFLong(cursor);
            if (list.count < 0) {
                // No list, or an empty one: the field keeps its default.
                if (**cursor == 0) {
                    result = 1;
                    break;
                }
                continue;
            }
            MemFree(lists[slot].values);
            lists[slot] = list;
        } else if (!std::strcmp(token, "{")) {
            opened = true;
        } else if (!std::strcmp(token, "}")) {
            closed = true;
        } else {
            ReportFormatted(ERR_SCENE, "Found <%s> in a IndexedLineSet NODE (Line:%d).", token,
                            currentLine);
        }
    }

    const int32_t coordCount = CountOf(context->currentArrays, ARRAY_COORDINATES);
    const IndexList coordIndex =
        lists[0].count < 0 ? IndexList{&defaultCoord, 1} : ListOf(lists[0]);
    const LineScan scan = ScanLines(coordIndex, coordCount);
    if (!closed) {
        // The text ended inside the node: nothing to build.
    } else if (!opened) {
        ReportFormatted(ERR_SCENE, "Unbalance brace (Line:%d).", currentLine);
    } else if (coordCount < 1) {
        ReportFormatted(ERR_SCENE, "No points to build 'IndexedLineSet' (Line:%d).", currentLine);
    } else if (!scan.valid) {
        ReportFormatted(ERR_SCENE, "Index overflow 'IndexedLineSet' (Line:%d).", currentLine);
    } else if (scan.segments == 0) {
        ReportFormatted(ERR_SCENE, "No lines to build 'IndexedLineSet' (Line:%d).", currentLine);
    } else if (AllocateObject(context)) {
        result = 1;
    } else {
        RenderObject* object = context->objects[context->objectTop];
        object->type = OBJECT_TYPE_LINE_SET;
        if (BuildLineSet(context, coordIndex, ListOf(lists[1]), ListOf(lists[2]), scan)) {
            DropLastObject(context);
            result = 1;
        } else if (AppendToDrawOrder(context)) {
            context->vertexTotal -= object->geometry.vertexCount;
            DropLastObject(context);
            result = 1;
        }
    }
    for (MFValue& list : lists)
        MemFree(list.values);
    return result;
}
