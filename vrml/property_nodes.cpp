#include "vrml/property_nodes.h"

#include "vrml/allocator.h"
#include "vrml/error_list.h"
#include "vrml/field_readers.h"
#include "vrml/lexer.h"
#include "vrml/matrix.h"
#include "vrml/traversal_state.h"

#include <cstring>

namespace {

constexpr float kMaxCreaseAngle = 1.5707963f;

bool IsWord(const char* word, char c) {
    return word[0] == c && word[1] == 0;
}

bool Is(const char* word, const char* name) {
    return std::strcmp(word, name) == 0;
}

// A node of one list field: "{", the field name, the list, "}".
struct ListNode {
    const char* fieldName;
    MFValue (*reader)(char** cursor);
    int slot;
    const char* noBrace;    // %s: the word found
    const char* wrongField; // %s: the word found
    const char* tooFew;
    const char* noClose;
    bool closeQuotesWord; // noClose has a %s for the word found
};

const ListNode kCoordinate3 = {
    "point",
    ReadMFVec3f,
    ARRAY_COORDINATES,
    "Found 'Coordinate3 %s' instead of 'Coordinate3 {' (Line:%d).",
    "Expecting 'Coordinate3 { point' but found 'Coordinate3 { %s' (Line:%d).",
    "Empty point list 'Coordinate3' (Line:%d).",
    "Missing '}' in 'Coordinate3 {' (Line:%d).",
    false};

const ListNode kNormal = {"vector",
                          ReadMFVec3f,
                          ARRAY_NORMALS,
                          "Found 'Normal %s' instead of 'Normal {' (Line:%d).",
                          "Expecting 'Normal { vector' but found 'Normal { %s' (Line:%d).",
                          "Empty vector list 'Normal' (Line:%d).",
                          "Found '%s' instead of '}' in 'Normal' (Line:%d).",
                          true};

const ListNode kTextureCoordinate2 = {
    "point",
    ReadMFVec2f,
    ARRAY_TEXTURE_COORDINATES,
    "Found 'TextureCoordinate2 %s' instead of 'TextureCoordinate2 {' (Line:%d).",
    "Expecting 'TextureCoordinate2 { point' but found 'TextureCoordinate2 { %s' (Line:%d).",
    "Empty point list 'TextureCoordinate2' (Line:%d).",
    "Missing '}' in 'TextureCoordinate2 {' (Line:%d).",
    false};

// Reads the "{" and the field name that open a node of one field. -1 when both are
// there and the value follows; otherwise what the handler returns: 1 at the end of the
// text, 0 after the wrong word has been reported.
int OpenField(char** cursor, const char* fieldName, const char* noBrace, const char* wrongField) {
    const char* word = ReadToken(cursor);
    if (!word) return 1;
    if (!IsWord(word, '{')) {
        ReportFormatted(ERR_SCENE, noBrace, word, currentLine);
        return 0;
    }
    word = ReadToken(cursor);
    if (!word) return 1;
    if (!Is(word, fieldName)) {
        ReportFormatted(ERR_SCENE, wrongField, word, currentLine);
        return 0;
    }
    return -1;
}

// Reads the "}" that closes it: 1 at the end of the text, else 0, with noClose reported
// for another word (quoting it when quotesWord).
int CloseField(char** cursor, const char* noClose, bool quotesWord) {
    const char* word = ReadToken(cursor);
    if (!word) return 1;
    if (!IsWord(word, '}')) {
        if (quotesWord)
            ReportFormatted(ERR_SCENE, noClose, word, currentLine);
        else
            ReportFormatted(ERR_SCENE, noClose, currentLine);
    }
    return 0;
}

int ReadListNode(SceneContext* context, const ListNode& node) {
    char** cursor = &context->textCursor;
    if (int end = OpenField(cursor, node.fieldName, node.noBrace, node.wrongField); end >= 0)
        return end;
    MFValue list = node.reader(cursor);
    if (list.count < 0) return 0; // no list: the slot keeps what it held
    if (list.count == 0) {
        MemFree(list.values);
        ReportFormatted(ERR_SCENE, node.tooFew, currentLine);
        return 0;
    }
    ReplaceArray(context->currentArrays, node.slot, list.count, list.values);
    return CloseField(cursor, node.noClose, node.closeQuotesWord);
}

// A binding node: "{", "value", one of the binding names, "}".
struct BindingNode {
    int32_t VRMLState::*field;
    const char* noBrace;  // %s: the word found
    const char* notValue; // %s: the word found
    const char* noValue;
    const char* noClose; // %s: the word found
};

const BindingNode kMaterialBinding = {
    &VRMLState::materialBinding,
    "Found 'MaterialBinding %s' instead of 'MaterialBinding {' (Line:%d).",
    "Expecting 'MaterialBinding { value' but found 'MaterialBinding { %s' (Line:%d).",
    "Missing value for 'MaterialBinding' (Line:%d).",
    "Found '%s' instead of '}' in 'MaterialBinding' (Line:%d)."};

const BindingNode kNormalBinding = {
    &VRMLState::normalBinding,
    "Found 'NodeNormalBinding %s' instead of 'NodeNormalBinding {' (Line:%d).",
    "Expecting 'NodeNormalBinding { value' but found 'NodeNormalBinding { %s' (Line:%d).",
    "Missing value for 'NodeNormalBinding' (Line:%d).",
    "Found '%s' instead of '}' in 'NormalBinding' (Line:%d)."};

struct BindingName {
    const char* name;
    int32_t value;
};

const BindingName kBindings[] = {
    {"DEFAULT", BINDING_DEFAULT},       {"OVERALL", BINDING_OVERALL},
    {"PER_PART", BINDING_PER_PART},     {"PER_PART_INDEXED", BINDING_PER_PART_INDEXED},
    {"PER_FACE", BINDING_PER_FACE},     {"PER_FACE_INDEXED", BINDING_PER_FACE_INDEXED},
    {"PER_VERTEX", BINDING_PER_VERTEX}, {"PER_VERTEX_INDEXED", BINDING_PER_VERTEX_INDEXED},
};

int ReadBindingNode(SceneContext* context, const BindingNode& node) {
    char** cursor = &context->textCursor;
    if (int end = OpenField(cursor, "value", node.noBrace, node.notValue); end >= 0) return end;
    const char* word = ReadEnum(cursor);
    if (!word) {
        ReportFormatted(ERR_SCENE, node.noValue, currentLine);
        return 0;
    }
    for (const BindingName& binding : kBindings)
        if (Is(word, binding.name)) context->currentState->*node.field = binding.value;
    return CloseField(cursor, node.noClose, true);
}

int UnbalancedBrace() {
    ReportFormatted(ERR_SCENE, "Unbalance brace (Line:%d).", currentLine);
    return 0;
}

} // namespace

int InfoHandler(SceneContext* context) {
    char** cursor = &context->textCursor;
    bool opened = false;
    for (;;) {
        const char* word = ReadToken(cursor);
        if (!word) return 1;
        if (Is(word, "string")) {
            char* text = ReadString(cursor);
            if (!text) return 1;
            MemFree(context->infoString);
            context->infoString = text;
        } else if (IsWord(word, '{')) {
            opened = true;
        } else if (IsWord(word, '}')) {
            return opened ? 0 : UnbalancedBrace();
        } else {
            ReportUnknownField("Info", word);
        }
    }
}

int ShapeHintsHandler(SceneContext* context) {
    char** cursor = &context->textCursor;
    VRMLState* state = context->currentState;
    bool opened = false;
    for (;;) {
        const char* word = ReadToken(cursor);
        if (!word) return 1;
        if (Is(word, "vertexOrdering")) {
            const char* value = ReadEnum(cursor);
            if (!value) return 1;
            if (Is(value, "CLOCKWISE"))
                state->vertexOrdering = ORDERING_CLOCKWISE;
            else if (Is(value, "COUNTERCLOCKWISE"))
                state->vertexOrdering = ORDERING_COUNTERCLOCKWISE;
            else if (Is(value, "UNKNOWN_ORDERING"))
                state->vertexOrdering = ORDERING_UNKNOWN;
        } else if (Is(word, "shapeType")) {
            const char* value = ReadEnum(cursor);
            if (!value) return 1;
            // VRML 1.0 files write SOLID; SOLID_SHAPE_TYPE is read as the same.
            if (Is(value, "SOLID") || Is(value, "SOLID_SHAPE_TYPE"))
                state->shapeType = SHAPE_TYPE_SOLID;
            else if (Is(value, "UNKNOWN_SHAPE_TYPE"))
                state->shapeType = SHAPE_TYPE_UNKNOWN;
        } else if (Is(word, "faceType")) {
            // UNKNOWN_FACE_TYPE and CONVEX are known; nothing depends on the face type.
            if (!ReadEnum(cursor)) return 1;
        } else if (Is(word, "creaseAngle")) {
            float angle = ReadFloat(cursor);
            if (!IsNoValue(angle))
                state->creaseAngle = angle > kMaxCreaseAngle ? kMaxCreaseAngle : angle;
        } else if (IsWord(word, '{')) {
            opened = true;
        } else if (IsWord(word, '}')) {
            if (!opened) return UnbalancedBrace();
            state->cullBackFaces =
                state->shapeType == SHAPE_TYPE_SOLID && state->vertexOrdering != ORDERING_UNKNOWN;
            if (!state->cullBackFaces) context->twoSidedLighting = 1;
            return 0;
        } else {
            ReportUnknownField("ShapeHints", word);
        }
    }
}

int Coordinate3Handler(SceneContext* context) {
    return ReadListNode(context, kCoordinate3);
}

int NormalHandler(SceneContext* context) {
    return ReadListNode(context, kNormal);
}

int TextureCoordinate2Handler(SceneContext* context) {
    return ReadListNode(context, kTextureCoordinate2);
}

int MaterialBindingHandler(SceneContext* context) {
    return ReadBindingNode(context, kMaterialBinding);
}

int NormalBindingHandler(SceneContext* context) {
    return ReadBindingNode(context, kNormalBinding);
}

int Texture2TransformHandler(SceneContext* context) {
    char** cursor = &context->textCursor;
    float translation[2] = {0, 0};
    float angle = 0; // degrees
    float scale[2] = {1, 1};
    float center[2] = {0, 0};
    bool opened = false;
    for (;;) {
        const char* word = ReadToken(cursor);
        if (!word) return 1;
        float* target = nullptr;
        if (Is(word, "translation"))
            target = translation;
        else if (Is(word, "scaleFactor"))
            target = scale;
        else if (Is(word, "center"))
            target = center;
        if (target) {
            const float* value = ReadVec2f(cursor);
            if (!value) return 1;
            target[0] = value[0];
            target[1] = value[1];
        } else if (Is(word, "rotation")) {
            float radians = ReadFloat(cursor);
            if (IsNoValue(radians)) return 1;
            angle = float(radians * kRadiansToDegrees);
        } else if (IsWord(word, '{')) {
            opened = true;
        } else if (IsWord(word, '}')) {
            if (!opened) return UnbalancedBrace();
            // Added to the texture transformation already in force.
            Matrix4& m = context->currentState->textureTransform;
            MatrixTranslate(m, translation[0], translation[1], 0);
            MatrixTranslate(m, center[0], center[1], 0);
            MatrixRotate(m, angle, 0, 0, 1);
            MatrixScale(m, scale[0], scale[1], 1);
            MatrixTranslate(m, -center[0], -center[1], 0);
            return 0;
        } else {
            ReportUnknownField("Texture2Transform", word);
        }
    }
}
