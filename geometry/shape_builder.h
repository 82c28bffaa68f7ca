// Helpers shared by the builders of the shape nodes. The Cube, Cone, Cylinder and Sphere
// write a face set of their own into pushed levels of the traversal state and arrays
// and build it with the face builder; the PointSet grows its colours as a face set does.
#pragma once

#include "geometry/render_object.h"
#include "core/allocator.h"
#include "vrml/scene_context.h"
#include "vrml/traversal_state.h"

#include <cstdint>
#include <initializer_list>

// A material list and where its entry goes in the block and in a lit record.
struct MaterialPart {
    int slot;
    int components;
    uint32_t bit;
    int stride;       // the record must reach this far when the part is present
    int recordOffset; // relative to the position offset
};

// In the order in which the block takes them.
inline constexpr MaterialPart kMaterialParts[] = {
    {ARRAY_AMBIENT, 3, MATERIAL_AMBIENT, 3 + SLOT_AMBIENT + 3, SLOT_AMBIENT},
    {ARRAY_DIFFUSE, 3, MATERIAL_DIFFUSE, 3 + SLOT_DIFFUSE + 3, SLOT_DIFFUSE},
    {ARRAY_SPECULAR, 3, MATERIAL_SPECULAR, 3 + SLOT_SPECULAR + 3, SLOT_SPECULAR},
    {ARRAY_SHININESS, 1, MATERIAL_SHININESS, 3 + SLOT_SHININESS + 1, SLOT_SHININESS},
    {ARRAY_EMISSIVE, 3, MATERIAL_EMISSIVE, 3 + SLOT_EMISSIVE + 3, SLOT_EMISSIVE},
};

// The block's colours, material parts and opacity from the first entry of each material
// list in force (face sets and line sets).
void TakeFirstMaterial(const VRMLArrays* arrays, GeometryBlock& block);

// Parts of a Cone or Cylinder.
constexpr uint32_t kPartSides = 0x1, kPartTop = 0x2, kPartBottom = 0x4, kAllParts = 0x7;

constexpr double kTwoPi = 6.283185307179586;

// Reads the node's fields up to its closing brace: names[i] takes a float into
// *values[i] (a value that cannot be read leaves it). With parts, "parts" is a field
// too: the words SIDES, BOTTOM, ALL and, with top, TOP found in its text add their
// bits, and a text naming none of them counts as all parts. Result: -1 closed after
// "{", so that the shape is built; otherwise what the handler returns: 1 at the end of
// the text, or the report of a brace closed without having been opened.
int ReadShapeFields(SceneContext* context, const char* node, const char* const* names,
                    float* const* values, int fieldCount, uint32_t* parts, bool top,
                    bool* hadParts);

// Pushes the levels a shape writes into and allocates its object. The pushed arrays
// hold no normals: the shape's normals are made for it. 0, or 1 with nothing left
// pushed.
int StartShape(SceneContext* context, bool pushState);

// Builds the newest object from what the generator wrote (generated: its result) and
// takes back the levels that StartShape pushed. 0, or 1 with the object dropped.
int FinishShape(SceneContext* context, int generated, bool popState);

// Writes a Cone's or Cylinder's face set into the pushed arrays: the parts to build
// (never none), n segments about y, the radius and height. 0, or 1 without memory.
using RoundShapeBuilder = int (*)(SceneContext* context, uint32_t parts, int32_t n, float radius,
                                  float height);

// The handler of a Cone or Cylinder: the fields radiusField and height, and parts (TOP
// among them with top), built by build with segments (at least 3) about y.
int RoundShapeHandler(SceneContext* context, const char* node, const char* radiusField, bool top,
                      int32_t segments, RoundShapeBuilder build);

// The texture coordinates of a Cone or Cylinder, 3n + 3 of them: two rows of n + 1 along
// the sides, at t = firstRow and t = secondRow, the n points about the disc image from
// 2n + 2 and its centre at 3n + 2.
void SetRoundTexCoords(float* texCoords, int32_t n, double firstRow, double secondRow);

// The materials of a Cone or Cylinder: with a per-part binding (indexed or not) each
// face takes the material of its part, the parts built being written n faces each in
// the order of built (sides, top, bottom): part k takes material k, the materials
// repeating when there are fewer; the binding becomes per face, indexed. Any other
// binding, or a single material, colours the whole shape with the first material.
// 0, or 1 without memory.
int BindPartMaterials(SceneContext* context, int32_t n, std::initializer_list<bool> built);

// Writes a face and its closing -1; returns the place after it.
int32_t* PutFace(int32_t* to, std::initializer_list<int32_t> corners);

// Grows every material list shorter than count to count entries by repeating it (see
// face_bindings.cpp). 0, or 1 when count is below 1 or memory runs out (reported).
int ExtendMaterials(VRMLArrays* arrays, int32_t count);

// A zero-filled block for count elements, or null when it cannot be had.
void* AllocElements(int64_t count, int64_t elementSize);

template <typename T> T* Alloc(int64_t count) {
    return static_cast<T*>(AllocElements(count, sizeof(T)));
}

// Both blocks, or neither (1).
template <typename A, typename B> int AllocPair(A** a, int64_t countA, B** b, int64_t countB) {
    *a = Alloc<A>(countA);
    *b = Alloc<B>(countB);
    if (*a && *b) return 0;
    MemFree(*a);
    MemFree(*b);
    return 1;
}

inline int32_t CountOf(const VRMLArrays* arrays, int slot) {
    return arrays->slots[slot].values ? arrays->slots[slot].count : 0;
}

inline void SetFloat2(float* to, double s, double t) {
    to[0] = float(s);
    to[1] = float(t);
}

inline void SetFloat3(float* to, double x, double y, double z) {
    to[0] = float(x);
    to[1] = float(y);
    to[2] = float(z);
}
