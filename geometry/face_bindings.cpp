// The bindings of a face set: the scan of its coordIndex, the resolution of its normal
// and material bindings, and the material lists of the traversal state taken or
// extended to what the binding addresses.
#include "geometry/face_bindings.h"

#include "core/allocator.h"
#include "core/error_list.h"
#include "geometry/render_object.h"
#include "geometry/shape_builder.h"
#include "vrml/lexer.h"

#include <algorithm>
#include <cstring>

namespace face_set {

namespace {

int ComponentsOf(int slot) {
    return slot == ARRAY_SHININESS || slot == ARRAY_TRANSPARENCY ? 1 : 3;
}

} // namespace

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

} // namespace face_set

using namespace face_set;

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
