/*
 * Reads the bodies of the transform nodes and applies them to the transform of the current state.
 * Four of the nodes hold a single field and share one loop, driven by a small record that names
 * the field, its float count and the function applying it; Transform has its own loop because its
 * five fields combine. Both loops take words from the context's text cursor in whatever order they
 * come and touch the matrix only at the closing brace. A handler returns 1 when the text ends or a
 * number is missing, and 0 otherwise, even after reporting a bad node.
 */
#include "vrml/transform_nodes.h"

#include "core/error_list.h"
#include "vrml/field_readers.h"
#include "vrml/lexer.h"
#include "core/matrix.h"
#include "vrml/traversal_state.h"

#include <cstring>

namespace {

bool IsWord(const char* word, char c) {
    return word[0] == c && word[1] == 0;
}

float Degrees(float radians) {
    return float(radians * kRadiansToDegrees);
}

// Reads count numbers; false when one is missing.
bool ReadFloats(char** cursor, float* values, int count) {
    // Numbers in front of a missing one have already been stored when this gives up; the callers
    // then return 1 without applying them.
    for (int i = 0; i < count; ++i) {
        values[i] = ReadFloat(cursor);
        if (IsNoValue(values[i])) return false;
    }
    return true;
}

// A transform node of one field, applied at the closing brace.
struct SingleFieldNode {
    const char* field;
    // As many as apply reads, and at most 16, the size of the buffer in ReadSingleFieldNode.
    int floatCount;
    void (*apply)(Matrix4& m, const float* values);
    // A format with one %d for the line, used when the node closes without its field.
    const char* missing;
    const char* name; // for the message about a word it does not know
};

void ApplyMatrix(Matrix4& m, const float* values) {
    // The file's rows are the matrix's columns: its last row is the translation.
    Matrix4 n;
    std::memcpy(n.m, values, sizeof n.m);
    MatrixMultiply(m, n);
}

void ApplyTranslation(Matrix4& m, const float* v) {
    MatrixTranslate(m, v[0], v[1], v[2]);
}

// The file gives the axis first and the angle last, in radians: 0 0 1 1.5708 becomes a turn of
// about 90 degrees around z.
void ApplyRotation(Matrix4& m, const float* v) {
    MatrixRotate(m, Degrees(v[3]), v[0], v[1], v[2]);
}

void ApplyScale(Matrix4& m, const float* v) {
    MatrixScale(m, v[0], v[1], v[2]);
}

const SingleFieldNode kMatrixTransform = {"matrix", 16, ApplyMatrix,
                                          "Missing matrix values (Line:%d).",
                                          "MatrixTransform"};
const SingleFieldNode kTranslation = {"translation", 3, ApplyTranslation,
                                      "Missing translation values (Line:%d).",
                                      "Translation"};
const SingleFieldNode kRotation = {"rotation", 4, ApplyRotation,
                                   "Missing rotation values (Line:%d).",
                                   "Rotation"};
const SingleFieldNode kScale = {"scaleFactor", 3, ApplyScale,
                                "Missing scaleFactor values (Line:%d).",
                                "Scale"};

// The 0 ends the node as a good one would, with the matrix unchanged.
int UnbalancedBrace() {
    ReportFormatted(ERR_SCENE, "Unbalance brace (Line:%d).", currentLine);
    return 0;
}

// A repeated field overwrites the earlier values, so the last one counts. Opening braces are not
// counted: the first closing brace ends the node.
int ReadSingleFieldNode(SceneContext* context, const SingleFieldNode& node) {
    char** cursor = &context->textCursor;
    float values[16];
    bool opened = false;
    bool read = false;
    for (;;) {
        const char* word = ReadToken(cursor);
        if (!word) return 1;
        if (std::strcmp(word, node.field) == 0) {
            if (!ReadFloats(cursor, values, node.floatCount)) return 1;
            read = true;
        } else if (IsWord(word, '{')) {
            opened = true;
        } else if (IsWord(word, '}')) {
            if (!opened) return UnbalancedBrace();
            // The buffer holds nothing defined until the field has been read, so apply must not
            // run without it.
            if (!read) {
                ReportFormatted(ERR_SCENE, node.missing, currentLine);
                return 0;
            }
            node.apply(context->currentState->transform, values);
            return 0;
        } else {
            ReportUnknownField(node.name, word);
        }
    }
}

} // namespace

int MatrixTransformHandler(SceneContext* context) {
    return ReadSingleFieldNode(context, kMatrixTransform);
}

int TranslationHandler(SceneContext* context) {
    return ReadSingleFieldNode(context, kTranslation);
}

int RotationHandler(SceneContext* context) {
    return ReadSingleFieldNode(context, kRotation);
}

int ScaleHandler(SceneContext* context) {
    return ReadSingleFieldNode(context, kScale);
}

// Every field has a default that changes nothing, so an omitted field needs no check and an empty
// node leaves the transform as it was.
int TransformHandler(SceneContext* context) {
    char** cursor = &context->textCursor;
    float translation[3] = {0, 0, 0};
    float rotation[4] = {0, 0, 1, 0}; // axis, angle in degrees
    float scale[3] = {1, 1, 1};
    float scaleOrientation[4] = {0, 0, 1, 0}; // axis, angle in degrees
    float center[3] = {0, 0, 0};
    bool opened = false;
    for (;;) {
        const char* word = ReadToken(cursor);
        if (!word) return 1;
        if (std::strcmp(word, "translation") == 0) {
            if (!ReadFloats(cursor, translation, 3)) return 1;
        } else if (std::strcmp(word, "rotation") == 0) {
            if (!ReadFloats(cursor, rotation, 4)) return 1;
            // Converted as soon as it is read, so a repeated field is converted afresh and not
            // twice.
            rotation[3] = Degrees(rotation[3]);
        } else if (std::strcmp(word, "scaleFactor") == 0) {
            if (!ReadFloats(cursor, scale, 3)) return 1;
        } else if (std::strcmp(word, "scaleOrientation") == 0) {
            if (!ReadFloats(cursor, scaleOrientation, 4)) return 1;
            scaleOrientation[3] = Degrees(scaleOrientation[3]);
        } else if (std::strcmp(word, "center") == 0) {
            if (!ReadFloats(cursor, center, 3)) return 1;
        } else if (IsWord(word, '{')) {
            opened = true;
        } else if (IsWord(word, '}')) {
            if (!opened) return UnbalancedBrace();
            Matrix4& m = context->currentState->transform;
            const float* so = scaleOrientation;
            // Points meet these steps in reverse, the last call first. With center 1 0 0,
            // scaleFactor 2 2 2 and translation 5 0 0, the point 2 0 0 goes to 1, 2, 3 and then 8
            // along x.
            MatrixTranslate(m, translation[0], translation[1], translation[2]);
            MatrixTranslate(m, center[0], center[1], center[2]);
            MatrixRotate(m, rotation[3], rotation[0], rotation[1], rotation[2]);
            MatrixRotate(m, so[3], so[0], so[1], so[2]);
            MatrixScale(m, scale[0], scale[1], scale[2]);
            // Undoes the orientation turn around the scale, so that the scale acts along the
            // turned axes; with equal factors the two turns cancel out.
            MatrixRotate(m, -so[3], so[0], so[1], so[2]);
            MatrixTranslate(m, -center[0], -center[1], -center[2]);
            return 0;
        } else {
            ReportUnknownField("Transform", word);
        }
    }
}
