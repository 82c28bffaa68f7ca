// Cube and Cone: each writes a face set of its own into a pushed level of the traversal
// arrays and builds it with the face builder, so that materials, bindings, normals,
// shape hints and the transformation apply exactly as to an IndexedFaceSet.
#include "geometry/render_object.h"
#include "geometry/shape_nodes.h"
#include "vrml/allocator.h"
#include "vrml/error_list.h"
#include "vrml/field_readers.h"
#include "vrml/lexer.h"
#include "vrml/matrix.h"
#include "vrml/traversal_state.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

// Parts of a Cone or Cylinder.
constexpr uint32_t kPartSides = 0x1, kPartTop = 0x2, kPartBottom = 0x4, kAllParts = 0x7;

// Shared with cylinder_sphere.cpp, which declares them.

// Reads the node's fields up to its closing brace: names[i] takes a float into
// *values[i] (a value that cannot be read leaves it). With parts, "parts" is a field
// too: the words SIDES, BOTTOM, ALL and, with top, TOP found in its text add their
// bits, and a text naming none of them counts as all parts. Result: 0 closed after
// "{", 1 end of text, 2 closed without having been opened.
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
        if (!std::strcmp(token, "}")) return opened ? 0 : 2;
        if (parts && !std::strcmp(token, "parts")) {
            const char* text = ReadMaskText(cursor);
            if (!text) return 1;
            uint32_t found = 0;
            if (std::strstr(text, "SIDES")) found |= kPartSides;
            if (top && std::strstr(text, "TOP")) found |= kPartTop;
            if (std::strstr(text, "BOTTOM")) found |= kPartBottom;
            if (std::strstr(text, "ALL")) found |= kAllParts;
            *parts |= found ? found : kAllParts;
            *hadParts = true;
            continue;
        }
        int field = 0;
        while (field < fieldCount && std::strcmp(token, names[field]))
            ++field;
        if (field == fieldCount) {
            ReportFormatted(ERR_SCENE, "Found <%s> in a %s NODE (Line:%d).", token, node,
                            currentLine);
            continue;
        }
        float value = ReadFloat(cursor);
        if (!IsNoValue(value)) *values[field] = value;
    }
}

// A zero-filled block for count elements, or null when it cannot be had.
void* AllocElements(int64_t count, int64_t elementSize) {
    if (count < 0 || count * elementSize > int64_t(UINT32_MAX) - 16) return nullptr;
    return MemAlloc(0, uint32_t(count * elementSize));
}

// Writes a face and its closing -1; returns the place after it.
int32_t* PutFace(int32_t* to, std::initializer_list<int32_t> corners) {
    for (int32_t corner : corners)
        *to++ = corner;
    *to++ = -1;
    return to;
}

// Pushes the levels a shape writes into and allocates its object. 0, or 1 with nothing
// left pushed.
int StartShape(SceneContext* context, bool pushState) {
    if (pushState && PushVRMLState(context)) {
        ReportFormatted(ERR_GENERAL, "PushVRMLState() error (Line:%d).", currentLine);
        return 1;
    }
    if (PushVRMLArrays(context)) {
        ReportFormatted(ERR_GENERAL, "PushVRMLArrays() error (Line:%d).", currentLine);
        if (pushState) PopVRMLState(context);
        return 1;
    }
    if (AllocateObject(context)) {
        PopVRMLArrays(context);
        if (pushState) PopVRMLState(context);
        return 1;
    }
    RenderObject* object = context->objects[context->objectTop];
    object->type = OBJECT_TYPE_SHAPE;
    object->displayList = 0;
    return 0;
}

// Drops the newest object after BuildFaceSet counted it.
static void DropCountedObject(SceneContext* context) {
    const GeometryBlock& built = context->objects[context->objectTop]->geometry;
    context->polygonCount -= built.vertexCount / 3;
    context->vertexTotal -= built.vertexCount;
    DropLastObject(context);
}

// Builds the newest object from what the generator wrote (generated: its result) and
// takes back the levels that StartShape pushed. 0, or 1 with the object dropped.
int FinishShape(SceneContext* context, int generated, bool popState) {
    if (generated || BuildFaceSet(context)) {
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
    if (AppendToDrawOrder(context)) {
        DropCountedObject(context);
        return 1;
    }
    return 0;
}

namespace {

constexpr double kTwoPi = 6.283185307179586;

template <typename T> T* Alloc(int64_t count) {
    return static_cast<T*>(AllocElements(count, sizeof(T)));
}

void SetFloat2(float* to, double s, double t) {
    to[0] = float(s);
    to[1] = float(t);
}

void SetFloat3(float* to, double x, double y, double z) {
    to[0] = float(x);
    to[1] = float(y);
    to[2] = float(z);
}

int BuildCube(SceneContext* context, float width, float height, float depth) {
    VRMLArrays* arrays = context->currentArrays;
    const float x = width / 2, y = height / 2, z = depth / 2;
    const float corners[8][3] = {{-x, y, z},  {x, y, z},  {-x, -y, z},  {x, -y, z},
                                 {-x, y, -z}, {x, y, -z}, {-x, -y, -z}, {x, -y, -z}};
    static const int32_t faces[30] = {0, 2, 3, 1, -1, 5, 7, 6, 4, -1, 4, 6, 2, 0, -1,
                                      1, 3, 7, 5, -1, 4, 0, 1, 5, -1, 2, 6, 7, 3, -1};
    float* coordinates = Alloc<float>(24);
    int32_t* coordIndex = Alloc<int32_t>(30);
    if (!coordinates || !coordIndex) {
        MemFree(coordinates);
        MemFree(coordIndex);
        return 1;
    }
    std::memcpy(coordinates, corners, sizeof corners);
    std::memcpy(coordIndex, faces, sizeof faces);
    ReplaceArray(arrays, ARRAY_COORDINATES, 8, coordinates);
    ReplaceArray(arrays, ARRAY_COORD_INDEX, 30, coordIndex);
    if (!context->currentState->textureOn) return 0;

    // Every face shows the whole image upright, seen from outside.
    static const float texCorners[8] = {0, 1, 1, 1, 0, 0, 1, 0};
    float* texCoords = Alloc<float>(8);
    int32_t* texIndex = Alloc<int32_t>(30);
    if (!texCoords || !texIndex) {
        MemFree(texCoords);
        MemFree(texIndex);
        return 1;
    }
    std::memcpy(texCoords, texCorners, sizeof texCorners);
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
    const int64_t triangles = int64_t(n) * (int(sides) + int(bottom));
    const double half = height / 2.0;

    float* coordinates = Alloc<float>(3 * (int64_t(n) + 2));
    int32_t* coordIndex = Alloc<int32_t>(4 * triangles);
    if (!coordinates || !coordIndex) {
        MemFree(coordinates);
        MemFree(coordIndex);
        return 1;
    }
    for (int32_t i = 0; i < n; ++i) {
        double angle = kTwoPi * i / n;
        SetFloat3(coordinates + 3 * i, radius * std::sin(angle), -half, radius * std::cos(angle));
    }
    SetFloat3(coordinates + 3 * n, 0, half, 0);        // apex
    SetFloat3(coordinates + 3 * (n + 1), 0, -half, 0); // base centre
    int32_t* face = coordIndex;
    for (int32_t i = 0; sides && i < n; ++i)
        face = PutFace(face, {n, i, (i + 1) % n});
    for (int32_t i = 0; bottom && i < n; ++i)
        face = PutFace(face, {i, n + 1, (i + 1) % n});
    ReplaceArray(arrays, ARRAY_COORDINATES, n + 2, coordinates);
    ReplaceArray(arrays, ARRAY_COORD_INDEX, int32_t(4 * triangles), coordIndex);

    if (state->textureOn) {
        float* texCoords = Alloc<float>(2 * (3 * int64_t(n) + 3));
        int32_t* texIndex = Alloc<int32_t>(4 * triangles);
        if (!texCoords || !texIndex) {
            MemFree(texCoords);
            MemFree(texIndex);
            return 1;
        }
        for (int32_t k = 0; k <= n; ++k) {
            SetFloat2(texCoords + 2 * k, double(k) / n, 0);
            SetFloat2(texCoords + 2 * (n + 1 + k), double(k) / n, 1);
        }
        for (int32_t k = 0; k < n; ++k) {
            double angle = kTwoPi * k / n;
            SetFloat2(texCoords + 2 * (2 * n + 2 + k), 0.5 + 0.5 * std::sin(angle),
                      0.5 + 0.5 * std::cos(angle));
        }
        SetFloat2(texCoords + 2 * (3 * n + 2), 0.5, 0.5);
        // The sides wrap the image once; the disc image is turned by n / 2 segments.
        int32_t* entry = texIndex;
        for (int32_t i = 0; sides && i < n; ++i)
            entry = PutFace(entry, {n + 1 + i, i, i + 1});
        for (int32_t k = 0; bottom && k < n; ++k) {
            int32_t j = (k + n / 2) % n;
            entry = PutFace(entry, {2 * n + 2 + j, 3 * n + 2, 2 * n + 2 + (j + 1) % n});
        }
        ReplaceArray(arrays, ARRAY_TEXTURE_COORDINATES, 3 * n + 3, texCoords);
        ReplaceArray(arrays, ARRAY_TEXTURE_COORD_INDEX, int32_t(4 * triangles), texIndex);
    }

    if (state->materialBinding & (BINDING_PER_PART | BINDING_PER_PART_INDEXED)) {
        int32_t side = 0, base = 1;
        const ArraySlot& given = arrays->slots[ARRAY_MATERIAL_INDEX];
        if ((state->materialBinding & BINDING_PER_PART_INDEXED) && given.values &&
            given.count >= 2) {
            side = ArrayInts(arrays, ARRAY_MATERIAL_INDEX)[0];
            base = ArrayInts(arrays, ARRAY_MATERIAL_INDEX)[1];
        }
        int32_t* materialIndex = Alloc<int32_t>(triangles);
        if (!materialIndex) return 1;
        int32_t* entry = materialIndex;
        for (int32_t i = 0; sides && i < n; ++i)
            *entry++ = side;
        for (int32_t i = 0; bottom && i < n; ++i)
            *entry++ = base;
        ReplaceArray(arrays, ARRAY_MATERIAL_INDEX, int32_t(triangles), materialIndex);
        state->materialBinding = BINDING_PER_FACE_INDEXED;
    }

    // Turned about y before the current transformation applies.
    MatrixRotate(state->transform, 180.0f, 0.0f, 1.0f, 0.0f);
    return 0;
}

} // namespace

int CubeHandler(SceneContext* context) {
    float width = 2.0f, height = 2.0f, depth = 2.0f;
    const char* const names[] = {"width", "height", "depth"};
    float* const values[] = {&width, &height, &depth};
    switch (ReadShapeFields(context, "Cube", names, values, 3, nullptr, false, nullptr)) {
    case 1:
        return 1;
    case 2:
        return ReportFormatted(ERR_SCENE, "Unbalance brace (Line:%d).", currentLine);
    }
    if (StartShape(context, false)) return 1;
    return FinishShape(context, BuildCube(context, width, height, depth), false);
}

int ConeHandler(SceneContext* context) {
    float radius = 1.0f, height = 2.0f;
    uint32_t parts = 0;
    bool hadParts = false;
    const char* const names[] = {"bottomRadius", "height"};
    float* const values[] = {&radius, &height};
    switch (ReadShapeFields(context, "Cone", names, values, 2, &parts, false, &hadParts)) {
    case 1:
        return 1;
    case 2:
        return ReportFormatted(ERR_SCENE, "Unbalance brace (Line:%d).", currentLine);
    }
    // Without a parts field the cone may be open: culling stays off for the rest of the
    // enclosing group.
    if (!hadParts) context->currentState->cullBackFaces = 0;
    if (StartShape(context, true)) return 1;
    int32_t segments = context->settings.coneSegments < 3 ? 3 : context->settings.coneSegments;
    int generated = BuildCone(context, parts ? parts : kAllParts, segments, radius, height);
    return FinishShape(context, generated, true);
}
