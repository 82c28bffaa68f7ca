// Render objects: a drawable item of the scene, either world-space triangle (line or
// point) geometry with the routine that draws it, world-space text quads, or a texture
// image that the textured shapes after it bind. Plain records: the drawing thread
// uploads what OpenGL needs of them.
#pragma once

#include "core/vector_math.h"
#include "vrml/scene_context.h"

#include <cstdint>

// RenderObject::type bits.
enum : uint32_t {
    OBJECT_GEOMETRY = 0x1,
    OBJECT_TEXT = 0x8,
    OBJECT_TEXTURE = 0x10, // binds a texture image for the textured shapes after it
    OBJECT_POINTS = 0x1000,
    OBJECT_LINES = 0x2000,
    OBJECT_TYPE_SHAPE = OBJECT_GEOMETRY,
    OBJECT_TYPE_POINT_SET = OBJECT_POINTS | OBJECT_GEOMETRY,
    OBJECT_TYPE_LINE_SET = OBJECT_LINES | OBJECT_GEOMETRY,
    OBJECT_TYPE_TEXTURE = OBJECT_TEXTURE,
    OBJECT_TYPE_TEXT = OBJECT_TEXT,
};

// GeometryBlock::flags bits.
enum : uint32_t {
    GEOMETRY_DRAWABLE = 0x2,
    GEOMETRY_TEXTURED = 0x10,
    GEOMETRY_MATERIAL_OVERALL = 0x100,
    GEOMETRY_MATERIAL_PER_FACE = 0x200,
    GEOMETRY_MATERIAL_PER_VERTEX = 0x400,
    GEOMETRY_MATERIAL_INDEXED = 0x800,
    GEOMETRY_NORMALS_GENERATED = 0x1000,
    GEOMETRY_NORMALS_PER_FACE = 0x2000,
    GEOMETRY_NORMALS_PER_VERTEX = 0x4000,
    GEOMETRY_NORMALS_INDEXED = 0x8000,
    GEOMETRY_NORMALS_OVERALL = 0x10000, // one normal of the file for every vertex
    // Generated normals that the smoothing pass has filled in; until then the vertex
    // normals are not set and the object draws with its face normals.
    GEOMETRY_NORMALS_SMOOTHED = 0x20000,
};

// GeometryBlock::materialFlags bits.
enum : uint32_t {
    MATERIAL_AMBIENT = 0x1,
    MATERIAL_DIFFUSE = 0x2,
    MATERIAL_SPECULAR = 0x4,
    MATERIAL_EMISSIVE = 0x8,
    MATERIAL_SHININESS = 0x10,
    MATERIAL_TRANSPARENCY = 0x20,
};

// Slots of a triangle vertex record, relative to its position offset p. A triangle's
// face normal is not kept: FaceNormal gives it from the positions of its records.
enum : int {
    SLOT_TEXCOORD = -5, // s, t (textured objects only)
    SLOT_NORMAL = -3,   // vertex normal, world space
    SLOT_POSITION = 0,  // world space
    // The material index of the vertex, exact as a float; only where the materials
    // change from record to record (with one material the records end before it).
    SLOT_MATERIAL = 3,
    SLOT_AMBIENT = 4,
    SLOT_DIFFUSE = 7,
    SLOT_SPECULAR = 10,
    SLOT_SHININESS = 13,
    SLOT_EMISSIVE = 14,
};

// The unit face normal of a triangle whose records hold the positions a, b, c in that
// order: (b - a) x (c - b), normalised, the way the tessellator turns its corners. Every
// user computes it with these same steps, so they all get the same bits.
inline void FaceNormal(const float* a, const float* b, const float* c, float out[3]) {
    float in[3], onward[3];
    VecSub(b, a, in);
    VecSub(c, b, onward);
    VecCross(in, onward, out);
    NormalizeVector(out);
}

// The face normal of the triangle whose first record's position is at first, the next
// records stride floats apart.
inline void TriangleFaceNormal(const float* first, size_t stride, float out[3]) {
    FaceNormal(first, first + stride, first + 2 * stride, out);
}

struct GeometryBlock;
struct TextBlock; // render/text_nodes.h
using DrawRoutine = void (*)(GeometryBlock* block);

struct GeometryBlock {
    uint32_t flags;
    int32_t vertexCount;
    int32_t positionOffset;
    int32_t stride; // floats per record
    DrawRoutine draw;
    DrawRoutine drawFlat;
    DrawRoutine drawSmooth;
    int32_t blend;
    int32_t cullBackFaces;
    float ambient[4];
    float diffuse[4];
    float specular[4];
    float emissive[4];
    float shininess;
    uint32_t materialFlags;
    float creaseCos; // -1 when the normals come from the file
    float* vertices; // vertexCount * stride floats, tracked block
    // A face set whose materials change from record to record: the materials of its
    // keys, so that the records end at their key. First a full row of kMaterialRowFloats
    // floats, every part at its slot, which holds the parts that are the same for every
    // key; then materialRowCount rows of materialRowFloats floats, one for each key, the
    // slots from materialRowFirst on (the parts that change and those between them).
    // Read with MaterialPartOf. Null where the records hold their own parts (line sets).
    // Tracked block.
    float* materialRows;
    int32_t materialRowCount;
    int32_t materialRowFirst;
    int32_t materialRowFloats;
};

// True when the vertex normals of the block can be drawn: the file's, or generated and
// smoothed.
inline bool VertexNormalsReady(const GeometryBlock& block) {
    return !(block.flags & GEOMETRY_NORMALS_GENERATED) || (block.flags & GEOMETRY_NORMALS_SMOOTHED);
}

struct RenderObject {
    uint32_t type;
    float bboxMin[3];
    float bboxMax[3];
    GeometryBlock geometry;
    TextBlock* text; // a text object's quads, one tracked block; null for the others
    // A texture object: the image it binds (shared with the other nodes that name the
    // same file) and its wrap modes, GL_REPEAT or GL_CLAMP_TO_EDGE.
    struct TextureImage* textureImage;
    uint32_t wrapS;
    uint32_t wrapT;
    // Taken from the traversal state when the object is allocated: the LOD child it
    // belongs to (lod 0: none; the frame draws it only while that child is chosen) and
    // its WWWAnchor (0: none); numbers of vrml/scene_records.h.
    int32_t lod;
    int32_t lodChild;
    int32_t anchor;
    // The scene lights in scope that light it, taken from the traversal state as well:
    // a light set of vrml/scene_records.h, 0 for none.
    int32_t lightSet;
    // Where an object that is not geometry is drawn, in world space, for the view to
    // frame it (text). Used when drawnBoxSet is 1; a geometry object is where its
    // vertices are.
    int32_t drawnBoxSet;
    float drawnBoxMin[3];
    float drawnBoxMax[3];
    // The DEF name of the node that made the object (its shape, text or texture), or
    // null; owned, a tracked block.
    char* defName;
    // An instance (geometry/instances.h) draws the records of object instanceOf - 1, which
    // stay that object's own, moved by instanceMatrix (column-major) from where that object
    // stands to where this one does; its geometry holds the source's drawing state without
    // records. 0 for every other object.
    int32_t instanceOf;
    float instanceMatrix[16];
};

// The material index a record carries (its key for material changes and sorting).
inline int MaterialKey(const float* record, int positionOffset) {
    return static_cast<int>(record[positionOffset + SLOT_MATERIAL]);
}

// The floats of a full material row: up to the last slot of the material parts.
inline constexpr int kMaterialRowFloats = SLOT_EMISSIVE + 3;

// The floats of a block's material rows (GeometryBlock::materialRows).
inline size_t MaterialRowsFloats(const GeometryBlock& block) {
    return kMaterialRowFloats + size_t(block.materialRowCount) * size_t(block.materialRowFloats);
}

// Where the material part at slot (SLOT_AMBIENT to SLOT_EMISSIVE) of a record lies: in
// its key's row of the block's material rows, or their first row when every key has the
// same, or the record itself (at its position offset).
inline const float* MaterialPartOf(const GeometryBlock* block, const float* record, int slot) {
    if (!block->materialRows) return record + block->positionOffset + slot;
    const int place = slot - block->materialRowFirst;
    if (place < 0 || place >= block->materialRowFloats) return block->materialRows + slot;
    return block->materialRows + kMaterialRowFloats +
           size_t(MaterialKey(record, block->positionOffset)) * size_t(block->materialRowFloats) +
           place;
}

// A new object at the end of the table, with the current state's LOD child, anchor and
// lights; "Too many lights" is reported once per load for an object with more than
// kObjectLights scene lights in scope (the last ones met light it).
int AllocateObject(SceneContext* context);
void DropLastObject(SceneContext* context);
// Appends the newest object to the draw order; a textured shape is preceded by the
// texture in force (the current state's textureObject) when the texture the draw order
// binds last is another one, and is blended when that texture's image has alpha.
int AppendToDrawOrder(SceneContext* context);
int ClearObjects(SceneContext* context);

// Widens box (min, max) so that it holds the point.
void WidenBox(float* boxMin, float* boxMax, const float* point);
