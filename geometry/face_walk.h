// The walk over the faces of a face set: every corner's record filled in world space,
// faces of three corners written straight into the tessellator's output, larger ones
// cut by the tessellator.
#pragma once

#include "core/matrix.h"
#include "geometry/face_bindings.h"
#include "geometry/render_object.h"
#include "geometry/tessellator.h"

#include <cstdint>

namespace face_set {

inline constexpr int kMaxStride = 5 + SLOT_EMISSIVE + 3; // full material, textured

// What the vertices of one build read, resolved once.
struct FaceWalk {
    Tessellator* tessellator;
    float* boxMin;
    float* boxMax;
    IndexList coordIndex, normalIndex, textureIndex, materialIndex;
    NormalSource normals;
    MaterialSource materials;
    bool textured;
    bool keyed; // the records carry their material key (materials not overall)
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
void WorldPoint(const Matrix4& transform, const float* point, float* out);

// The lists of count elements of three floats, each put through convert once; null
// when it is not worth it (fewer references than elements) or memory runs out. Long
// lists are shared among threads: every element is converted on its own.
float* TransformOnce(const Matrix4& transform, const float* values, int32_t count,
                     int32_t references, void (*convert)(const Matrix4&, const float*, float*));

// The count coordinates in world space for a walk that references them references
// times: the coordinates themselves under the identity when all are finite (the walk
// then turns a -0 into 0, as the transformation would), else TransformOnce's copy,
// which *copy holds for the caller to free, or null (*copy null).
const float* WorldCoordinatesOnce(const Matrix4& transform, const float* coordinates, int32_t count,
                                  int32_t references, float** copy);

// The file normals of the walk transformed once, or null (as TransformOnce): all of
// them, or the first alone for one normal overall.
float* TransformNormalsOnce(const Matrix4& transform, const FaceWalk& w, int32_t normalCount,
                            int32_t faceCount);

inline void Widen(float* boxMin, float* boxMax, const float* point) {
    for (int k = 0; k < 3; ++k) {
        if (point[k] < boxMin[k]) boxMin[k] = point[k];
        if (point[k] > boxMax[k]) boxMax[k] = point[k];
    }
}

// Faces of three corners only, at least this many: their records are written by
// several threads at once, each into its own stretch of the output (the k-th face
// emitted fills records 3k to 3k + 2), each widening a box of its own.
inline constexpr int32_t kParallelFaces = 32768;

// Walks the faces in the order in which their triangles are kept. With per-face
// materials that is by material index, equal ones in face order: emitting the faces in
// that order gives exactly the stable sort of their triangles by material, and no
// record has to move afterwards.
WalkResult WalkFaces(FaceWalk& w, int32_t faceCount, bool allTriangles);

} // namespace face_set
