#include "vrml/camera_nodes.h"

#include "core/allocator.h"
#include "core/error_list.h"
#include "vrml/field_readers.h"
#include "vrml/scene_records.h"
#include "vrml/traversal_state.h"
#include "core/vector_math.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

struct CameraNode {
    const char* name;
    int32_t kind;
    const char* sizeField; // the field of the view's size
    float size;            // its default
};

// The fields and defaults of VRML 1.0.
const CameraNode kPerspective = {"PerspectiveCamera", CAMERA_PERSPECTIVE, "heightAngle", 0.785398f};
const CameraNode kOrthographic = {"OrthographicCamera", CAMERA_ORTHOGRAPHIC, "height", 2.0f};

struct CameraFields {
    float position[3] = {0, 0, 1};
    float orientation[4] = {0, 0, 1, 0};
    float focalDistance = 5;
    float size;
};

bool Is(const char* word, const char* name) {
    return std::strcmp(word, name) == 0;
}

// The rotation of an SFRotation as the columns of a 3 x 3 matrix, in doubles.
void RotationColumns(const float* rotation, double columns[3][3]) {
    double x = rotation[0], y = rotation[1], z = rotation[2];
    const double length = std::sqrt(x * x + y * y + z * z);
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            columns[c][r] = c == r ? 1 : 0;
    if (length == 0) return;
    x /= length;
    y /= length;
    z /= length;
    const double s = std::sin(double(rotation[3])), k = 1 - std::cos(double(rotation[3]));
    columns[0][0] = 1 - k * (y * y + z * z);
    columns[0][1] = k * x * y + s * z;
    columns[0][2] = k * x * z - s * y;
    columns[1][0] = k * x * y - s * z;
    columns[1][1] = 1 - k * (x * x + z * z);
    columns[1][2] = k * y * z + s * x;
    columns[2][0] = k * x * z + s * y;
    columns[2][1] = k * y * z - s * x;
    columns[2][2] = 1 - k * (x * x + y * y);
}

// The axis and angle (radians, 0 to pi) of the rotation whose columns are right, up and
// back; no rotation gives the axis 0 0 1.
void AxisAngle(const double right[3], const double up[3], const double back[3], float out[4]) {
    // Element (r, c) of the matrix.
    const double* columns[3] = {right, up, back};
    auto at = [&](int r, int c) { return columns[c][r]; };
    const double cosine = std::clamp((at(0, 0) + at(1, 1) + at(2, 2) - 1) / 2, -1.0, 1.0);
    const double angle = std::acos(cosine);
    double axis[3] = {at(2, 1) - at(1, 2), at(0, 2) - at(2, 0), at(1, 0) - at(0, 1)};
    double length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    if (length < 1e-6 && cosine < 0) {
        // A half turn: the axis is the column of (R + 1) / 2 = a a^T of the largest
        // diagonal entry.
        int k = 0;
        for (int i = 1; i < 3; ++i)
            if (at(i, i) > at(k, k)) k = i;
        for (int i = 0; i < 3; ++i)
            axis[i] = (at(i, k) + at(k, i)) / 2 + (i == k ? 1 : 0);
        length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    }
    if (length < 1e-6 || angle < 1e-6) {
        out[0] = out[1] = out[3] = 0;
        out[2] = 1;
        return;
    }
    for (int i = 0; i < 3; ++i)
        out[i] = float(axis[i] / length);
    out[3] = float(angle);
}

double Dot(const double a[3], const double b[3]) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Scales v to unit length; its length, or 0 when it has none (v is then left).
double Unit(double v[3]) {
    const double length = std::sqrt(Dot(v, v));
    if (length > 0)
        for (int i = 0; i < 3; ++i)
            v[i] /= length;
    return length;
}

// The camera in world space: its position through the transform, its axes turned by the
// orientation and then by the transform, and its distances scaled as the transform
// scales the view's direction (the depth) and its up direction (the height).
void PlaceInWorld(const Matrix4& transform, const CameraNode& node, const CameraFields& f,
                  CameraRecord& camera) {
    std::memcpy(camera.position, f.position, sizeof camera.position);
    TransformPoint(transform, camera.position);

    double columns[3][3];
    RotationColumns(f.orientation, columns);
    double up[3], back[3];
    for (int r = 0; r < 3; ++r) {
        up[r] = transform[r] * columns[1][0] + transform[4 + r] * columns[1][1] +
                transform[8 + r] * columns[1][2];
        back[r] = transform[r] * columns[2][0] + transform[4 + r] * columns[2][1] +
                  transform[8 + r] * columns[2][2];
    }
    const double depthScale = Unit(back);
    const double along = Dot(up, back);
    for (int r = 0; r < 3; ++r)
        up[r] -= along * back[r];
    const double upScale = Unit(up);
    if (depthScale > 0 && upScale > 0) {
        const double right[3] = {up[1] * back[2] - up[2] * back[1],
                                 up[2] * back[0] - up[0] * back[2],
                                 up[0] * back[1] - up[1] * back[0]};
        AxisAngle(right, up, back, camera.orientation);
    } else {
        // A transform that flattens the view leaves the orientation as written.
        std::memcpy(camera.orientation, f.orientation, sizeof camera.orientation);
    }
    camera.focalDistance = float(f.focalDistance * (depthScale > 0 ? depthScale : 1));
    if (node.kind == CAMERA_PERSPECTIVE)
        camera.heightAngle = f.size;
    else
        camera.height = float(f.size * (upScale > 0 ? upScale : 1));
}

int BadValue(const char* field, const CameraNode& node) {
    ReportFormatted(ERR_SCENE, "Bad value of <%s> in a %s NODE (Line:%d).", field, node.name,
                    currentLine);
    return 1;
}

// Reads the body of a camera node under the cursor and adds the camera.
int ReadCamera(SceneContext* context, const CameraNode& node, const char* defName, uint32_t offset,
               int32_t setAside) {
    char** cursor = &context->textCursor;
    const int line = currentLine;
    CameraFields f;
    f.size = node.size;
    bool opened = false;
    for (;;) {
        const char* word = ReadToken(cursor);
        if (!word) return 1;
        if (Is(word, "position")) {
            const float* value = ReadVec3f(cursor);
            if (!value) return BadValue("position", node);
            std::memcpy(f.position, value, sizeof f.position);
        } else if (Is(word, "orientation")) {
            const float* value = ReadRotation(cursor);
            if (!value) return BadValue("orientation", node);
            std::memcpy(f.orientation, value, sizeof f.orientation);
        } else if (Is(word, "focalDistance")) {
            f.focalDistance = ReadFloat(cursor);
            if (IsNoValue(f.focalDistance)) return BadValue("focalDistance", node);
        } else if (Is(word, node.sizeField)) {
            f.size = ReadFloat(cursor);
            if (IsNoValue(f.size)) return BadValue(node.sizeField, node);
        } else if (word[0] == '{' && word[1] == 0) {
            opened = true;
        } else if (word[0] == '}' && word[1] == 0) {
            break;
        } else {
            ReportFormatted(ERR_SCENE, "Found <%s> in a %s NODE (Line:%d).", word, node.name,
                            currentLine);
        }
    }
    if (!opened) {
        ReportFormatted(ERR_SCENE, "Unbalance brace (Line:%d).", currentLine);
        return 0;
    }

    CameraRecord camera = {};
    camera.kind = node.kind;
    camera.line = line;
    camera.offset = offset;
    camera.setAside = setAside;
    PlaceInWorld(context->currentState->transform, node, f, camera);
    if (defName) {
        camera.defName = static_cast<char*>(MemAlloc(0, uint32_t(std::strlen(defName) + 1)));
        if (!camera.defName) {
            ReportFormatted(ERR_MEMORY, "Memory allocation error (Line:%d).", currentLine);
            return 1;
        }
        std::strcpy(camera.defName, defName);
    }
    return AddCamera(context, camera) ? 0 : 1;
}

// A camera node of the text being parsed: the handler runs just behind its type word.
int CameraHandler(SceneContext* context, const CameraNode& node) {
    uint32_t offset = 0;
    const char* text = context->sceneText;
    const char* typeWord = context->textCursor - std::strlen(node.name);
    if (text && typeWord >= text) offset = uint32_t(typeWord - text);
    return ReadCamera(context, node, text ? DefNameAt(context->textTables, offset) : nullptr,
                      offset, 0);
}

// Reads the set-aside node with the state in force now; the reading position and the
// line count of the text being parsed stay as they are.
void ReadAsideNode(SceneContext* context, const AsideNode& aside) {
    char* const cursor = context->textCursor;
    const int line = currentLine;
    // The lexer only reads the text it is given; its messages name the node's line.
    context->textCursor = const_cast<char*>(aside.text);
    SetTextLines(aside.text, nullptr, aside.text, aside.line);
    if (const char* word = ReadToken(&context->textCursor)) {
        if (Is(word, kPerspective.name))
            ReadCamera(context, kPerspective, aside.defName, aside.offset, 1);
        else if (Is(word, kOrthographic.name))
            ReadCamera(context, kOrthographic, aside.defName, aside.offset, 1);
    }
    context->textCursor = cursor;
    SetTextLines(context->sceneText, context->textTables, cursor, line);
}

// The first set-aside node at or behind from, in the order of their places.
const AsideNode* FirstAside(const TextTables* tables, uint32_t from) {
    const AsideNode* begin = tables->asides;
    const AsideNode* end = begin + tables->asideCount;
    return std::lower_bound(begin, end, from,
                            [](const AsideNode& aside, uint32_t at) { return aside.offset < at; });
}

} // namespace

int PerspectiveCameraHandler(SceneContext* context) {
    return CameraHandler(context, kPerspective);
}

int OrthographicCameraHandler(SceneContext* context) {
    return CameraHandler(context, kOrthographic);
}

void ReadSetAsideNodes(SceneContext* context, const char* from, const char* to) {
    const TextTables* tables = context->textTables;
    const char* text = context->sceneText;
    if (!tables || tables->asideCount <= 0 || !text || from < text) return;
    const uint32_t end = to ? uint32_t(to - text) : UINT32_MAX;
    const AsideNode* last = tables->asides + tables->asideCount;
    for (const AsideNode* aside = FirstAside(tables, uint32_t(from - text));
         aside != last && aside->offset < end; ++aside)
        ReadAsideNode(context, *aside);
}

const char* ReadNodeNameAfterAsides(SceneContext* context) {
    char* const before = context->textCursor;
    const char* word = ReadToken(&context->textCursor);
    const char* text = context->sceneText;
    const TextTables* tables = context->textTables;
    if (!text || before < text) return word;
    // Only a word whose stretch of text holds a set-aside place is read again.
    const AsideNode* aside = FirstAside(tables, uint32_t(before - text));
    if (aside == tables->asides + tables->asideCount ||
        (word && aside->offset >= uint32_t(context->textCursor - text)))
        return word;
    const char* after = word ? context->textCursor : nullptr;
    MovedCursor(context->textCursor, before);
    context->textCursor = before;
    ReadSetAsideNodes(context, before, after);
    return ReadToken(&context->textCursor);
}
