/*
 * Reads the bodies of VRML 1.0 property nodes at the context's text cursor and puts their values
 * into the context, its current state or its current arrays. Nodes with a single field are
 * described by constant tables and share one body reader, which calls back to read a value or to
 * set the default; the others run their own loop over the words. A handler returns 0 when its node
 * is done, also after a misplaced brace, and 1 when reading cannot go on, as at the end of the
 * text. Most values take effect as they are read, but back-face culling and the texture matrix
 * wait for the closing brace, when the fields they combine are known.
 */
#include "vrml/property_nodes.h"

#include "core/allocator.h"
#include "core/error_list.h"
#include "vrml/field_readers.h"
#include "vrml/lexer.h"
#include "core/matrix.h"
#include "vrml/traversal_state.h"

#include <cstring>
#include <string>

namespace {

// The ceiling ShapeHintsHandler puts on creaseAngle: 2.0 in the text is stored as this value,
// while 0.5 stays 0.5.
constexpr float kMaxCreaseAngle = 1.5707963f;

bool IsWord(const char* word, char c) {
    return word[0] == c && word[1] == 0;
}

bool Is(const char* word, const char* name) {
    return std::strcmp(word, name) == 0;
}

// A node of one list field: "{", the field name and the list, "}".
struct ListNode {
    const char* fieldName;
    // A negative count means that no list came back; otherwise the caller has to release the
    // values or hand them on.
    MFValue (*reader)(char** cursor);
    // Which of the current arrays the list replaces.
    int slot;
    int width;              // floats to an element
    float fallback[3];      // the field's default, one element; width 0 for an empty list
    const char* noBrace;    // %s: the word found
    const char* wrongField; // %s: the word found
    // Takes the line number alone, unlike the two formats above.
    const char* tooFew;
};

// Without a point field the node still sets one point, 0 0 0.
const ListNode kCoordinate3 = {
    "point",
    ReadMFVec3f,
    ARRAY_COORDINATES,
    3,
    {0, 0, 0},
    "Found 'Coordinate3 %s' instead of 'Coordinate3 {' (Line:%d).",
    "Expecting 'Coordinate3 { point' but found 'Coordinate3 { %s' (Line:%d).",
    "Empty point list 'Coordinate3' (Line:%d)."};

// Width 0 means that a node without a vector field empties the normals instead of setting a
// default one.
const ListNode kNormal = {"vector",
                          ReadMFVec3f,
                          ARRAY_NORMALS,
                          0,
                          {},
                          "Found 'Normal %s' instead of 'Normal {' (Line:%d).",
                          "Expecting 'Normal { vector' but found 'Normal { %s' (Line:%d).",
                          "Empty vector list 'Normal' (Line:%d)."};

const ListNode kTextureCoordinate2 = {
    "point",
    ReadMFVec2f,
    ARRAY_TEXTURE_COORDINATES,
    2,
    {0, 0},
    "Found 'TextureCoordinate2 %s' instead of 'TextureCoordinate2 {' (Line:%d).",
    "Expecting 'TextureCoordinate2 { point' but found 'TextureCoordinate2 { %s' (Line:%d).",
    "Empty point list 'TextureCoordinate2' (Line:%d)."};

// True when the text at p is an empty list, "[" and "]" with only blanks between.
bool EmptyListAhead(const char* p) {
    // p is a copy, so looking ahead does not move the reader's cursor.
    while (*p == ' ' || *p == '\n' || *p == '\r')
        ++p;
    // A text that ends here fails this test, so the scan does not run past the terminating zero.
    if (*p++ != '[') return false;
    while (*p == ' ' || *p == '\n' || *p == '\r')
        ++p;
    return *p == ']';
}

// Reads the body of a node of one field: "{", then the field's name and value (any
// number of times; the last one counts), then "}". readValue reads a value and returns
// -1 to go on, or what the handler returns. A body without the field leaves what
// fieldAbsent sets. A word that is not the field is reported once a load (wrongField),
// and the values behind it are passed over.
template <typename ReadValue, typename FieldAbsent>
int ReadOneFieldBody(char** cursor, const char* nodeName, const char* fieldName,
                     const char* noBrace, const char* wrongField, ReadValue readValue,
                     FieldAbsent fieldAbsent) {
    const char* word = ReadToken(cursor);
    if (!word) return 1;
    // The word found instead of the brace has been consumed and is not put back; the caller goes
    // on behind it.
    if (!IsWord(word, '{')) {
        ReportFormatted(ERR_SCENE, noBrace, word, currentLine);
        return 0;
    }
    // Set once the field's name is seen, even if its value then cannot be read. A faulty value
    // therefore keeps what was there before, and only a body without the name gets the default.
    bool read = false;
    for (;;) {
        word = ReadToken(cursor);
        if (!word) return 1;
        if (IsWord(word, '}')) {
            if (!read) fieldAbsent();
            return 0;
        }
        if (Is(word, fieldName)) {
            read = true;
            if (int result = readValue(); result >= 0) return result;
            continue;
        }
        // Values behind an unknown field arrive in this loop as words of their own; those that
        // cannot be field names are dropped without a message.
        if (CanBeFieldName(word)) {
            // The line feed keeps the two names apart in the key, so each pair of node and word
            // has its own single report.
            std::string key = std::string(nodeName) + '\n' + word;
            ReportOnce(key.c_str(), ERR_SCENE, wrongField, word, currentLine);
        }
    }
}

int ReadListNode(SceneContext* context, const ListNode& node, const char* nodeName) {
    char** cursor = &context->textCursor;
    VRMLArrays* arrays = context->currentArrays;
    auto readValue = [&]() -> int {
        // Has to be asked before the reader moves the cursor: a negative count alone does not tell
        // an empty list from an unreadable one.
        const bool empty = EmptyListAhead(*cursor);
        MFValue list = node.reader(cursor);
        if (list.count < 0) {
            // At the end of the text there is no closing brace to look for, so the whole node
            // stops with 1.
            if (**cursor == 0) return 1;
            // An empty list is an empty value; a list that could not be read leaves the
            // slot as it was (the reader has said why).
            if (empty) ReplaceArray(arrays, node.slot, 0, nullptr);
            return -1;
        }
        // The reader succeeded but gave no element. Its block is released here because it is not
        // handed to ReplaceArray, and the slot keeps its old list.
        if (list.count == 0) {
            MemFree(list.values);
            ReportFormatted(ERR_SCENE, node.tooFew, currentLine);
            return -1;
        }
        // The block goes to the arrays with this call and must not be released here. A second list
        // in the same node replaces the first.
        ReplaceArray(arrays, node.slot, list.count, list.values);
        return -1;
    };
    auto fieldAbsent = [&] {
        if (node.width == 0) {
            ReplaceArray(arrays, node.slot, 0, nullptr);
            return;
        }
        // The default must be a block of its own, since the arrays take it over and the table's
        // fallback is constant. Coordinate3 gets 3 floats, TextureCoordinate2 gets 2.
        float* entry = static_cast<float*>(MemAlloc(0, uint32_t(node.width * sizeof(float))));
        // Without memory the slot stays as it was and the node still ends normally.
        if (!entry) return;
        std::memcpy(entry, node.fallback, size_t(node.width) * sizeof(float));
        ReplaceArray(arrays, node.slot, 1, entry);
    };
    return ReadOneFieldBody(cursor, nodeName, node.fieldName, node.noBrace, node.wrongField,
                            readValue, fieldAbsent);
}

// A binding node: "{", "value" and one of the binding names, "}".
struct BindingNode {
    // A pointer to a member, so that ReadBindingNode can serve either binding of whichever state
    // is current.
    int32_t VRMLState::*field;
    const char* noBrace;  // %s: the word found
    const char* notValue; // %s: the word found
    const char* noValue;
};

const BindingNode kMaterialBinding = {
    &VRMLState::materialBinding,
    "Found 'MaterialBinding %s' instead of 'MaterialBinding {' (Line:%d).",
    "Expecting 'MaterialBinding { value' but found 'MaterialBinding { %s' (Line:%d).",
    "Missing value for 'MaterialBinding' (Line:%d)."};

const BindingNode kNormalBinding = {
    &VRMLState::normalBinding,
    "Found 'NodeNormalBinding %s' instead of 'NodeNormalBinding {' (Line:%d).",
    "Expecting 'NodeNormalBinding { value' but found 'NodeNormalBinding { %s' (Line:%d).",
    "Missing value for 'NodeNormalBinding' (Line:%d)."};

struct BindingName {
    const char* name;
    int32_t value;
};

// Names are compared whole, so PER_FACE does not match PER_FACE_INDEXED and the order of the
// entries does not matter.
const BindingName kBindings[] = {
    {"DEFAULT", BINDING_DEFAULT},       {"OVERALL", BINDING_OVERALL},
    {"PER_PART", BINDING_PER_PART},     {"PER_PART_INDEXED", BINDING_PER_PART_INDEXED},
    {"PER_FACE", BINDING_PER_FACE},     {"PER_FACE_INDEXED", BINDING_PER_FACE_INDEXED},
    {"PER_VERTEX", BINDING_PER_VERTEX}, {"PER_VERTEX_INDEXED", BINDING_PER_VERTEX_INDEXED},
};

int ReadBindingNode(SceneContext* context, const BindingNode& node, const char* nodeName) {
    char** cursor = &context->textCursor;
    // A reference into the current state: a name that is recognized takes effect at once, before
    // the closing brace is seen.
    int32_t& binding = context->currentState->*node.field;
    auto readValue = [&]() -> int {
        const char* word = ReadEnum(cursor);
        if (!word) {
            ReportFormatted(ERR_SCENE, node.noValue, currentLine);
            return 1;
        }
        if (IsWord(word, '}')) {
            // The value is missing: the brace is the node's.
            ReportFormatted(ERR_SCENE, node.noValue, currentLine);
            // Steps back onto the brace so that ReadOneFieldBody reads it again and ends the node.
            // Without this the loop would take the next closing brace, one that belongs to an
            // enclosing node.
            --*cursor;
            return -1;
        }
        // A name that is not in the table leaves the binding unchanged.
        for (const BindingName& name : kBindings)
            if (Is(word, name.name)) binding = name.value;
        return -1;
    };
    return ReadOneFieldBody(cursor, nodeName, "value", node.noBrace, node.notValue, readValue,
                            [&] { binding = BINDING_DEFAULT; });
}

// Returns 0 so that a handler can report the brace and end its node in one statement, without
// stopping the load.
int UnbalancedBrace() {
    ReportFormatted(ERR_SCENE, "Unbalance brace (Line:%d).", currentLine);
    return 0;
}

} // namespace

int InfoHandler(SceneContext* context) {
    char** cursor = &context->textCursor;
    // Only the closing brace looks at this: a field in front of the opening brace is read all the
    // same.
    bool opened = false;
    for (;;) {
        const char* word = ReadToken(cursor);
        if (!word) return 1;
        if (Is(word, "string")) {
            char* text = ReadString(cursor);
            if (!text) return 1;
            // The old string is released only after the new one has been read, so a failed read
            // leaves the context with a valid string. The last string read is the one kept.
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
            // A word that matches none of the names leaves the ordering in force unchanged.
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
            // A missing number keeps the old angle and reading goes on, whereas a missing enum
            // word above ends the handler with 1.
            if (!IsNoValue(angle))
                state->creaseAngle = angle > kMaxCreaseAngle ? kMaxCreaseAngle : angle;
        } else if (IsWord(word, '{')) {
            opened = true;
        } else if (IsWord(word, '}')) {
            if (!opened) return UnbalancedBrace();
            // Worked out here because the two fields may come in either order, and one that is
            // absent keeps the value already in the state. SOLID with COUNTERCLOCKWISE turns
            // culling on; SOLID with UNKNOWN_ORDERING turns it off.
            state->cullBackFaces =
                state->shapeType == SHAPE_TYPE_SOLID && state->vertexOrdering != ORDERING_UNKNOWN;
            // This handler sets the flag but does not clear it, so one node without culling is
            // enough for the whole context.
            if (!state->cullBackFaces) context->twoSidedLighting = 1;
            return 0;
        } else {
            ReportUnknownField("ShapeHints", word);
        }
    }
}

int Coordinate3Handler(SceneContext* context) {
    return ReadListNode(context, kCoordinate3, "Coordinate3");
}

int NormalHandler(SceneContext* context) {
    return ReadListNode(context, kNormal, "Normal");
}

int TextureCoordinate2Handler(SceneContext* context) {
    return ReadListNode(context, kTextureCoordinate2, "TextureCoordinate2");
}

int MaterialBindingHandler(SceneContext* context) {
    return ReadBindingNode(context, kMaterialBinding, "MaterialBinding");
}

int NormalBindingHandler(SceneContext* context) {
    return ReadBindingNode(context, kNormalBinding, "NormalBinding");
}

int Texture2TransformHandler(SceneContext* context) {
    char** cursor = &context->textCursor;
    // The fields are gathered in locals whose defaults change nothing, so a node that breaks off
    // early leaves the texture matrix untouched.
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
            // The text gives radians, and MatrixRotate is passed degrees: 1.5708 becomes about 90.
            angle = float(radians * kRadiansToDegrees);
        } else if (IsWord(word, '{')) {
            opened = true;
        } else if (IsWord(word, '}')) {
            if (!opened) return UnbalancedBrace();
            // Added to the texture transformation already in force.
            Matrix4& m = context->currentState->textureTransform;
            // The order of these calls matters. The two moves by center enclose the rotation and
            // the scale, which therefore work about that point; with angle 0 and scale 1 the moves
            // cancel and only the translation is left.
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
