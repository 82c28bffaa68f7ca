// The traversal state of a parse: the current attributes (VRMLState) and data arrays
// (VRMLArrays), their stacks, and the saved reading state of the texts that hold
// inlined files.
#pragma once

#include "core/math_types.h"
#include "vrml/scene_context.h"

#include <cstdint>

// Group kinds, stored in the state that a grouping node pushed.
enum : int32_t {
    GROUP_ROOT = 1,
    GROUP_GROUP = 2,
    GROUP_SEPARATOR = 8,
    GROUP_TRANSFORM_SEPARATOR = 16,
    GROUP_INLINE = 32,
    GROUP_LOD = 64,        // an LOD's own level: each word read here begins a child
    GROUP_LOD_CHILD = 128, // one child of an LOD, ended as soon as the child is read
};

// Material and normal bindings (one bit each).
enum : int32_t {
    BINDING_DEFAULT = 0x01,
    BINDING_OVERALL = 0x02,
    BINDING_PER_PART = 0x04,
    BINDING_PER_PART_INDEXED = 0x08,
    BINDING_PER_FACE = 0x10,
    BINDING_PER_FACE_INDEXED = 0x20,
    BINDING_PER_VERTEX = 0x40,
    BINDING_PER_VERTEX_INDEXED = 0x80,
};

// Shape hints values (the vertex orderings are OpenGL's front-face values).
enum : int32_t {
    ORDERING_UNKNOWN = -1,
    ORDERING_CLOCKWISE = 0x900,
    ORDERING_COUNTERCLOCKWISE = 0x901,
    SHAPE_TYPE_UNKNOWN = 0,
    SHAPE_TYPE_SOLID = 1,
};

struct VRMLState {
    int32_t groupKind;
    int32_t textureOn;
    int32_t textureObject; // the object of the Texture2 in force, plus 1; 0 for none
    int32_t cullBackFaces;
    int32_t vertexOrdering;
    int32_t shapeType;
    float creaseAngle; // radians
    int32_t materialBinding;
    int32_t normalBinding;
    float fontSize;
    int32_t fontFamily;
    int32_t fontStyle;
    Matrix4 transform;
    Matrix4 textureTransform;
    // Where the objects made now belong (numbers of vrml/scene_records.h, 0 for none):
    // the innermost LOD and which of its children, and the innermost WWWAnchor.
    int32_t lod;
    int32_t lodChild;
    int32_t anchor;
    // The scene lights in scope (a set of vrml/scene_records.h, 0 for none): popping a
    // Separator's level ends the scope of the lights met inside it.
    int32_t lightSet;
};

// Slots of VRMLArrays, in order.
enum : int {
    ARRAY_COORDINATES = 0,     // 3 floats
    ARRAY_NORMALS,             // 3 floats
    ARRAY_TEXTURE_COORDINATES, // 2 floats
    ARRAY_AMBIENT,             // 3 floats
    ARRAY_DIFFUSE,             // 3 floats
    ARRAY_SPECULAR,            // 3 floats
    ARRAY_EMISSIVE,            // 3 floats
    ARRAY_SHININESS,           // 1 float
    ARRAY_TRANSPARENCY,        // 1 float
    ARRAY_COORD_INDEX,         // int32
    ARRAY_NORMAL_INDEX,        // int32
    ARRAY_TEXTURE_COORD_INDEX, // int32
    ARRAY_MATERIAL_INDEX,      // int32
    ARRAY_SLOTS
};

struct ArraySlot {
    int32_t count; // elements, not floats
    void* values;  // tracked block owned by the record, or null
};

// A pushed level starts with the blocks of the level below: it borrows them (its bit in
// borrowed is set) until it writes the slot. Replacing a slot leaves a borrowed block
// to its owner; a writer that changes a block in place first makes it the level's own
// (MakeArrayWritable). Popping releases only the level's own blocks.
struct VRMLArrays {
    ArraySlot slots[ARRAY_SLOTS];
    uint32_t borrowed; // bit i: the block of slot i belongs to a level below
};

inline float* ArrayFloats(const VRMLArrays* arrays, int slot) {
    return static_cast<float*>(arrays->slots[slot].values);
}
inline int32_t* ArrayInts(const VRMLArrays* arrays, int slot) {
    return static_cast<int32_t*>(arrays->slots[slot].values);
}

// Replaces a slot of the current arrays as a whole: the old block is released and the
// record takes ownership of values.
void ReplaceArray(VRMLArrays* arrays, int slot, int32_t count, void* values);

// Makes the block of a slot the level's own before it is changed in place: a borrowed
// block is copied (its whole capacity), an own one or an empty slot is left as it is.
// 0, or 1 when the copy cannot be made (the slot is then unchanged).
int MakeArrayWritable(VRMLArrays* arrays, int slot);

// Whether the block of the slot belongs to a level below.
inline bool IsArrayBorrowed(const VRMLArrays* arrays, int slot) {
    return (arrays->borrowed >> slot) & 1u;
}
int InitTraversalState(SceneContext* context);
int PushVRMLState(SceneContext* context);
int PopVRMLState(SceneContext* context);
int PushVRMLArrays(SceneContext* context);
int PopVRMLArrays(SceneContext* context);
int PushScene(SceneContext* context);
int PopScene(SceneContext* context);
int ReleaseTraversalState(SceneContext* context);

// Levels on the state stack and on the stack of saved reading states (one per inline
// being read), and the inlines pushed since InitTraversalState.
int32_t StateStackDepth();
int32_t SceneStackDepth();
int32_t ScenePushCount();

// The starting values of the bottom state of a parse.
void SetDefaultState(VRMLState* state);
