// The bindings of a face set: its index lists scanned, and where its normals and
// materials come from, resolved once for every record.
#pragma once

#include "vrml/traversal_state.h"

#include <cstdint>

namespace face_set {

inline constexpr int kMaterialSlots[] = {ARRAY_AMBIENT,  ARRAY_DIFFUSE,   ARRAY_SPECULAR,
                                         ARRAY_EMISSIVE, ARRAY_SHININESS, ARRAY_TRANSPARENCY};

enum Mode { MODE_OVERALL, MODE_PER_FACE, MODE_PER_VERTEX };

struct IndexList {
    const int32_t* entries;
    int32_t count;
};

IndexList ListOf(const VRMLArrays* arrays, int slot);

// The largest entry, starting from 0.
int32_t Largest(IndexList list);

bool HasEntryBelowSeparator(IndexList list);

struct FaceScan {
    int32_t faceCount;
    int32_t vertexCount; // entries that are not -1
    int32_t largestCoord;
    int32_t lastVertexEntry; // position of the last entry that is not -1; -1 for none
    int64_t triangleRecords; // records that the faces give once triangulated
    bool allTriangles;       // every face has three corners: face f begins at entry 4f
};

FaceScan ScanFaces(IndexList coordIndex);

// VRML's default value of an index list, a single -1, names no index: the list counts
// as not given.
IndexList GivenIndexes(IndexList list);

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
                            IndexList normalIndex, IndexList coordIndex, uint32_t* flags);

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
                     uint32_t* flags, MaterialSource* source);

} // namespace face_set
