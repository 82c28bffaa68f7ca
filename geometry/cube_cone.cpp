// Cube and Cone: each writes a face set of its own into a pushed level of the traversal
// arrays and builds it with the face builder, so that materials, bindings, normals,
// shape hints and the transformation apply exactly as to an IndexedFaceSet. The helpers
// that the other shape builders share (shape_builder.h) are here too.
#include "geometry/render_object.h"
#include "geometry/shape_builder.h"
#include "geometry/shape_nodes.h"
#include "core/allocator.h"
#include "core/error_list.h"
#include "vrml/field_readers.h"
#include "vrml/lexer.h"
#include "core/matrix.h"
#include "core/resource_limits.h"
#include "vrml/traversal_state.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

// Returns -1 at the closing brace, which tells the handlers to go on and build; any result of 0 or
// more they hand straight back to their caller. A field that is absent keeps the default the
// handler put into values. With parts null, "parts" is an unknown field like any other, so
// hadParts may be null as well.
int ReadShapeFields(SceneContext* context, const char* node, const char* const* names,
                    float* const* values, int fieldCount, uint32_t* parts, bool top,
                    bool* hadParts) {
    char** cursor = &context->textCursor;
    bool opened = false;
    for (;;) {
        const char* token = ReadToken(cursor);
        if (!token) return 1;
        if (!std::strcmp(token, "{")) {
            opened = true;
            continue;
        }
        if (!std::strcmp(token, "}"))
            return opened ? -1
                          : ReportFormatted(ERR_SCENE, "Unbalance brace (Line:%d).", currentLine);
        if (parts && !std::strcmp(token, "parts")) {
            const char* text = ReadMaskText(cursor);
            if (!text) return 1;
            // A parts field with no known word counts as all parts, so *parts is not 0 once
            // *hadParts is set. On a Cone, where top is false, "SIDES" with "TOP" gives the sides
            // alone, while "TOP" by itself finds nothing and gives everything.
            uint32_t found = 0;
            if (MaskHasWord(text, "SIDES")) found |= kPartSides;
            if (top && MaskHasWord(text, "TOP")) found |= kPartTop;
            if (MaskHasWord(text, "BOTTOM")) found |= kPartBottom;
            if (MaskHasWord(text, "ALL")) found |= kAllParts;
            *parts |= found ? found : kAllParts;
            *hadParts = true;
            continue;
        }
        int field = 0;
        while (field < fieldCount && std::strcmp(token, names[field]))
            ++field;
        if (field == fieldCount) {
            ReportUnknownField(node, token);
            continue;
        }
        float value = ReadFloat(cursor);
        // A value that is no value leaves what was there: the default, or the result of an earlier
        // field of the same name.
        if (!IsNoValue(value)) *values[field] = value;
    }
}

void* AllocElements(int64_t count, int64_t elementSize) {
    // The size is checked in 64 bits because MemAlloc takes 32: 2^30 elements of 4 bytes are 2^32
    // bytes, which the cast would turn into 0.
    if (count < 0 || count * elementSize > int64_t(UINT32_MAX) - 16) return nullptr;
    return MemAlloc(0, uint32_t(count * elementSize));
}

// Writes the corners and the closing -1 and returns the place for the next face, so calls can be
// chained. A face of three corners takes 4 entries, one of four takes 5; the caller must have
// allocated that many.
int32_t* PutFace(int32_t* to, std::initializer_list<int32_t> corners) {
    for (int32_t corner : corners)
        *to++ = corner;
    *to++ = -1;
    return to;
}

// MemRefusals() when the shape under way was started: whatever fails after it because
// memory ran out is said as such.
static uint64_t shapeRefusals = 0;

// Pushes the state (if asked) and the arrays, then adds the object that the face set will fill. A
// failure undoes in reverse order what was pushed before it. After a return of 0 the caller must
// call FinishShape, with popState equal to pushState, to take the levels off again.
int StartShape(SceneContext* context, bool pushState) {
    shapeRefusals = MemRefusals();
    if (pushState && PushVRMLState(context)) {
        if (!ReportIfMemoryRanOut(shapeRefusals, currentLine))
            ReportFormatted(ERR_GENERAL, "PushVRMLState() error (Line:%d).", currentLine);
        return 1;
    }
    if (PushVRMLArrays(context)) {
        if (!ReportIfMemoryRanOut(shapeRefusals, currentLine))
            ReportFormatted(ERR_GENERAL, "PushVRMLArrays() error (Line:%d).", currentLine);
        if (pushState) PopVRMLState(context);
        return 1;
    }
    // A shape of its own making has its own normals, whatever normals are current.
    ReplaceArray(context->currentArrays, ARRAY_NORMALS, 0, nullptr);
    ReplaceArray(context->currentArrays, ARRAY_NORMAL_INDEX, 0, nullptr);
    if (AllocateObject(context)) {
        ReportIfMemoryRanOut(shapeRefusals, currentLine);
        PopVRMLArrays(context);
        if (pushState) PopVRMLState(context);
        return 1;
    }
    RenderObject* object = context->objects[context->objectTop];
    object->type = OBJECT_TYPE_SHAPE;
    return 0;
}

// Drops the newest object after BuildFaceSet counted it.
static void DropCountedObject(SceneContext* context) {
    // A background build may add its records to the object and the counts only when it is waited
    // for, so the sizes read below are final only after this call.
    WaitForBackgroundCounts();
    const GeometryBlock& built = context->objects[context->objectTop]->geometry;
    // The counts are taken back while the object still exists, since built refers into it: 36
    // records take 12 off polygonCount and 36 off vertexTotal.
    context->polygonCount -= built.vertexCount / 3;
    context->vertexTotal -= built.vertexCount;
    DropLastObject(context);
}

// Ends what StartShape began. generated is the result of the shape's builder; when it is not 0 the
// arrays may be half filled, so BuildFaceSet is skipped and everything is undone.
int FinishShape(SceneContext* context, int generated, bool popState) {
    if (generated || BuildFaceSet(context)) {
        ReportIfMemoryRanOut(shapeRefusals, currentLine);
        // Nothing has been counted yet on this path, so the object is dropped without touching the
        // totals; the later failures need DropCountedObject.
        DropLastObject(context);
        PopVRMLArrays(context);
        if (popState) PopVRMLState(context);
        return 1;
    }
    if (PopVRMLArrays(context)) {
        DropCountedObject(context);
        ReportFormatted(ERR_GENERAL, "PopVRMLArrays() error (Line:%d).", currentLine);
        return 1;
    }
    if (popState && PopVRMLState(context)) {
        DropCountedObject(context);
        ReportFormatted(ERR_GENERAL, "PopVRMLState() error (Line:%d).", currentLine);
        return 1;
    }
    // The object enters the draw order last, when no later step can fail and drop it.
    if (AppendToDrawOrder(context)) {
        ReportIfMemoryRanOut(shapeRefusals, currentLine);
        DropCountedObject(context);
        return 1;
    }
    return 0;
}

// The common course of Cone and Cylinder, which differ in the radius field's name, the top and the
// builder. Fields are read before anything is pushed, so an early return has nothing to undo.
int RoundShapeHandler(SceneContext* context, const char* node, const char* radiusField, bool top,
                      int32_t segments, RoundShapeBuilder build) {
    float radius = 1.0f, height = 2.0f;
    uint32_t parts = 0;
    bool hadParts = false;
    const char* const names[] = {radiusField, "height"};
    float* const values[] = {&radius, &height};
    if (int end = ReadShapeFields(context, node, names, values, 2, &parts, top, &hadParts);
        end >= 0)
        return end;
    // Without a parts field the shape may be open: culling stays off for the rest of the
    // enclosing group.
    if (!hadParts) context->currentState->cullBackFaces = 0;
    // The push follows the write to cullBackFaces: made after it, that write would land in the
    // pushed level and vanish with the pop in FinishShape.
    if (StartShape(context, true)) return 1;
    // The settings file's count is taken as it is, within what a shape can hold.
    segments = segments < 3 ? 3 : segments > kMaxRoundSegments ? kMaxRoundSegments : segments;
    int generated = build(context, parts ? parts : kAllParts, segments, radius, height);
    return FinishShape(context, generated, true);
}

// Fills 3n + 3 pairs: two rows of n + 1, the n rim points of a disc image, and its centre. For n =
// 4 the rows are 0..4 and 5..9, the rim 10..13 and the centre 14. A row has one pair more than
// there are segments so that the last segment can end at 1 instead of going back to 0.
void SetRoundTexCoords(float* texCoords, int32_t n, double firstRow, double secondRow) {
    for (int32_t k = 0; k <= n; ++k) {
        SetFloat2(texCoords + 2 * k, double(k) / n, firstRow);
        SetFloat2(texCoords + 2 * (n + 1 + k), double(k) / n, secondRow);
    }
    // The rim starts at the top middle of the image and runs clockwise: with n = 4, k = 0 gives
    // (0.5, 1) and k = 1 gives (1, 0.5).
    for (int32_t k = 0; k < n; ++k) {
        double angle = kTwoPi * k / n;
        SetFloat2(texCoords + 2 * (2 * n + 2 + k), 0.5 + 0.5 * std::sin(angle),
                  0.5 + 0.5 * std::cos(angle));
    }
    SetFloat2(texCoords + 2 * (3 * n + 2), 0.5, 0.5);
}

// The largest count among the material lists: the period in which materials repeat.
static int32_t MaterialCount(const VRMLArrays* arrays) {
    // The loop relies on the material slots being numbered without a gap from ARRAY_AMBIENT to
    // ARRAY_TRANSPARENCY.
    int32_t count = 0;
    for (int slot = ARRAY_AMBIENT; slot <= ARRAY_TRANSPARENCY; ++slot)
        if (CountOf(arrays, slot) > count) count = CountOf(arrays, slot);
    return count;
}

// Turns a per-part binding into an indexed per-face one. built has an entry for each part the
// shape can have, in the order in which its builder writes the faces, n faces to a part.
int BindPartMaterials(SceneContext* context, int32_t n, std::initializer_list<bool> built) {
    VRMLArrays* arrays = context->currentArrays;
    VRMLState* state = context->currentState;
    const int32_t materialCount = MaterialCount(arrays);
    // Bindings other than per part use the first material throughout. Leaving here with fewer than
    // two materials also keeps the remainder below from dividing by 0.
    if (!(state->materialBinding & (BINDING_PER_PART | BINDING_PER_PART_INDEXED)) ||
        materialCount < 2) {
        state->materialBinding = BINDING_OVERALL;
        return 0;
    }
    int64_t faces = 0;
    for (bool part : built)
        faces += part ? n : 0;
    int32_t* materialIndex = Alloc<int32_t>(faces);
    if (!materialIndex) return 1;
    int32_t* entry = materialIndex;
    int32_t k = 0;
    // k counts omitted parts too, so a part keeps its material whichever others are built: a
    // cylinder of 3 segments without its top and with three materials gets 0, 0, 0, 2, 2, 2.
    for (bool part : built) {
        for (int32_t i = 0; part && i < n; ++i)
            *entry++ = k % materialCount;
        ++k;
    }
    ReplaceArray(arrays, ARRAY_MATERIAL_INDEX, int32_t(faces), materialIndex);
    state->materialBinding = BINDING_PER_FACE_INDEXED;
    return 0;
}

namespace {

int BuildCube(SceneContext* context, float width, float height, float depth) {
    VRMLArrays* arrays = context->currentArrays;
    const float x = width / 2, y = height / 2, z = depth / 2;
    // In a corner's number, 1 stands for +x, 2 for -y and 4 for -z: corner 5 is (x, y, -z). The
    // faces are front, back, left, right, top and bottom, each counterclockwise seen from outside.
    const float corners[8][3] = {{-x, y, z},  {x, y, z},  {-x, -y, z},  {x, -y, z},
                                 {-x, y, -z}, {x, y, -z}, {-x, -y, -z}, {x, -y, -z}};
    static const int32_t faces[30] = {0, 2, 3, 1, -1, 5, 7, 6, 4, -1, 4, 6, 2, 0, -1,
                                      1, 3, 7, 5, -1, 4, 0, 1, 5, -1, 2, 6, 7, 3, -1};
    float* coordinates;
    int32_t* coordIndex;
    if (AllocPair(&coordinates, 24, &coordIndex, 30)) return 1;
    std::memcpy(coordinates, corners, sizeof corners);
    std::memcpy(coordIndex, faces, sizeof faces);
    ReplaceArray(arrays, ARRAY_COORDINATES, 8, coordinates);
    ReplaceArray(arrays, ARRAY_COORD_INDEX, 30, coordIndex);
    // The faces are in the order in which the per-part and per-face bindings (indexed
    // or not) give them their materials; any other binding colours the cube with the
    // first material.
    VRMLState* state = context->currentState;
    state->materialBinding = state->materialBinding & (BINDING_PER_PART | BINDING_PER_PART_INDEXED |
                                                       BINDING_PER_FACE | BINDING_PER_FACE_INDEXED)
                                 ? BINDING_PER_FACE
                                 : BINDING_OVERALL;
    if (!state->textureOn) return 0;

    // Every face shows the whole image upright, seen from outside.
    static const float texCorners[8] = {0, 1, 1, 1, 0, 0, 1, 0};
    float* texCoords;
    int32_t* texIndex;
    if (AllocPair(&texCoords, 8, &texIndex, 30)) return 1;
    std::memcpy(texCoords, texCorners, sizeof texCorners);
    // One pattern serves all six faces because each lists its corners from the upper left by way
    // of the lower left, as texCorners does for 0, 2, 3, 1.
    for (int f = 0; f < 6; ++f)
        PutFace(texIndex + 5 * f, {0, 2, 3, 1});
    ReplaceArray(arrays, ARRAY_TEXTURE_COORDINATES, 4, texCoords);
    ReplaceArray(arrays, ARRAY_TEXTURE_COORD_INDEX, 30, texIndex);
    return 0;
}

int BuildCone(SceneContext* context, uint32_t parts, int32_t n, float radius, float height) {
    VRMLArrays* arrays = context->currentArrays;
    VRMLState* state = context->currentState;
    const bool sides = parts & kPartSides, bottom = parts & kPartBottom;
    // Sides and base are n triangles each, of 4 index entries; with n = 3 and both parts that is 6
    // triangles and 24 entries.
    const int64_t triangles = int64_t(n) * (int(sides) + int(bottom));
    const double half = height / 2.0;

    float* coordinates;
    int32_t* coordIndex;
    if (AllocPair(&coordinates, 3 * (int64_t(n) + 2), &coordIndex, 4 * triangles)) return 1;
    for (int32_t i = 0; i < n; ++i) {
        double angle = kTwoPi * i / n;
        SetFloat3(coordinates + 3 * i, radius * std::sin(angle), -half, radius * std::cos(angle));
    }
    SetFloat3(coordinates + 3 * n, 0, half, 0);        // apex
    SetFloat3(coordinates + 3 * (n + 1), 0, -half, 0); // base centre
    int32_t* face = coordIndex;
    // The remainder closes the ring: for n = 3 the sides are (3, 0, 1), (3, 1, 2) and (3, 2, 0),
    // with the apex as point 3.
    for (int32_t i = 0; sides && i < n; ++i)
        face = PutFace(face, {n, i, (i + 1) % n});
    for (int32_t i = 0; bottom && i < n; ++i)
        face = PutFace(face, {i, n + 1, (i + 1) % n});
    ReplaceArray(arrays, ARRAY_COORDINATES, n + 2, coordinates);
    ReplaceArray(arrays, ARRAY_COORD_INDEX, int32_t(4 * triangles), coordIndex);

    if (state->textureOn) {
        float* texCoords;
        int32_t* texIndex;
        // If this fails, the arrays already replaced need no care here: FinishShape pops their
        // level.
        if (AllocPair(&texCoords, 2 * (3 * int64_t(n) + 3), &texIndex, 4 * triangles)) return 1;
        SetRoundTexCoords(texCoords, n, 0, 1);
        // The sides wrap the image once; the disc image is turned by n / 2 segments.
        int32_t* entry = texIndex;
        // Here i + 1 is not wrapped, so the last side ends at pair n, the right edge. The apex
        // takes a top row pair of its own for each side.
        for (int32_t i = 0; sides && i < n; ++i)
            entry = PutFace(entry, {n + 1 + i, i, i + 1});
        // The corners must follow the order of the base faces above: rim, centre, next rim. For
        // odd n the half turn is rounded down, 2 segments for n = 5.
        for (int32_t k = 0; bottom && k < n; ++k) {
            int32_t j = (k + n / 2) % n;
            entry = PutFace(entry, {2 * n + 2 + j, 3 * n + 2, 2 * n + 2 + (j + 1) % n});
        }
        ReplaceArray(arrays, ARRAY_TEXTURE_COORDINATES, 3 * n + 3, texCoords);
        ReplaceArray(arrays, ARRAY_TEXTURE_COORD_INDEX, int32_t(4 * triangles), texIndex);
    }

    if (BindPartMaterials(context, n, {sides, bottom})) return 1;
    // Turned about y before the current transformation applies.
    MatrixRotate(state->transform, 180.0f, 0.0f, 1.0f, 0.0f);
    return 0;
}

} // namespace

int CubeHandler(SceneContext* context) {
    float width = 2.0f, height = 2.0f, depth = 2.0f;
    const char* const names[] = {"width", "height", "depth"};
    float* const values[] = {&width, &height, &depth};
    // A Cube has no parts field, and unlike the round shapes it leaves the culling flag as it is.
    if (int end = ReadShapeFields(context, "Cube", names, values, 3, nullptr, false, nullptr);
        end >= 0)
        return end;
    if (StartShape(context, true)) return 1;
    return FinishShape(context, BuildCube(context, width, height, depth), true);
}

int ConeHandler(SceneContext* context) {
    return RoundShapeHandler(context, "Cone", "bottomRadius", false, context->settings.coneSegments,
                             BuildCone);
}
