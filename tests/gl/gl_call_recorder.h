// Records the OpenGL calls that the engine makes, in order, with their arguments.
//
// The test executable defines its own glBegin, glVertex3fv, ... with the C names of
// the real entry points. The engine is a static library linked into the executable,
// so its calls bind to these definitions; each one notes the call while recording is
// on and always forwards to the next definition in the lookup order (the GL library),
// found with dlsym(RTLD_NEXT, name). Drawing therefore still happens, recorded or not.
//
// Vertex arrays are recorded as what they send: glDrawArrays notes itself and then the
// calls that would send the same vertices one by one (glBegin(mode); per vertex
// glNormal3fv, glTexCoord2fv and glColor3fv or glColor4fv of every enabled array, then
// glVertex3fv; glEnd), with the values read from the arrays at the time of the draw.
// Those calls are marked fromArrays. The recorder follows the array enables and
// pointers (and glPushClientAttrib / glPopClientAttrib) whether or not it records.
//
// Include this header everywhere it is needed, and in exactly one translation unit of
// the executable define GL_CALL_RECORDER_IMPLEMENTATION before including it.
#pragma once

#include <GL/gl.h>

#include <string>
#include <vector>

struct GLCall {
    std::string name;            // "glMaterialfv"
    std::vector<unsigned> enums; // GLenum and GLbitfield arguments, in order
    std::vector<float> values;   // float arguments, arrays expanded, in order
    bool fromArrays = false;     // one of the calls that stand for a glDrawArrays
};

// Starts a new recording, dropping any earlier one.
void StartGLRecording();
// Stops recording and returns the calls made since StartGLRecording.
std::vector<GLCall> StopGLRecording();
// Whether a recorded glDrawArrays is followed by the calls it stands for (the default);
// without them only the draw itself is noted, for draws too large to write out.
void SetArraysWrittenOut(bool writtenOut);

// "glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE)": the name and the enum arguments,
// without the float values.
std::string Describe(const GLCall& call);
std::vector<std::string> Describe(const std::vector<GLCall>& calls);

// The calls without the vertex-array machinery (client state, pointers, client
// attribute push and pop, glDrawArrays itself): what is left is the stream of calls as
// if every vertex had been sent by itself.
std::vector<GLCall> OneByOne(const std::vector<GLCall>& calls);

#ifdef GL_CALL_RECORDER_IMPLEMENTATION

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <initializer_list>
#include <utility>

static bool recording = false;
static bool arraysWrittenOut = true;
static std::vector<GLCall> recorded;

void SetArraysWrittenOut(bool writtenOut) {
    arraysWrittenOut = writtenOut;
}

// One client array as the recorder follows it.
struct RecordedArray {
    bool enabled = false;
    int size = 0;
    int stride = 0; // in bytes, 0 = tightly packed
    const GLfloat* pointer = nullptr;

    const GLfloat* Element(GLint i) const {
        const size_t step = stride ? size_t(stride) : size_t(size) * sizeof(GLfloat);
        return reinterpret_cast<const GLfloat*>(reinterpret_cast<const char*>(pointer) + step * i);
    }
};

struct RecordedArrays {
    RecordedArray vertex, normal, texCoord, colour;
};

static RecordedArrays arrays;
static std::vector<RecordedArrays> pushedArrays;

static RecordedArray* ArrayOf(GLenum array) {
    switch (array) {
    case GL_VERTEX_ARRAY:
        return &arrays.vertex;
    case GL_NORMAL_ARRAY:
        return &arrays.normal;
    case GL_TEXTURE_COORD_ARRAY:
        return &arrays.texCoord;
    case GL_COLOR_ARRAY:
        return &arrays.colour;
    }
    return nullptr;
}

static bool IsArrayMachinery(const std::string& name) {
    return name == "glEnableClientState" || name == "glDisableClientState" ||
           name == "glVertexPointer" || name == "glNormalPointer" || name == "glTexCoordPointer" ||
           name == "glColorPointer" || name == "glPushClientAttrib" ||
           name == "glPopClientAttrib" || name == "glDrawArrays";
}

std::vector<GLCall> OneByOne(const std::vector<GLCall>& calls) {
    std::vector<GLCall> kept;
    for (const GLCall& call : calls)
        if (!IsArrayMachinery(call.name)) kept.push_back(call);
    return kept;
}

void StartGLRecording() {
    recorded.clear();
    recording = true;
}

std::vector<GLCall> StopGLRecording() {
    recording = false;
    std::vector<GLCall> calls;
    calls.swap(recorded);
    return calls;
}

static std::string EnumName(unsigned value, bool bitfield) {
    if (bitfield) {
        switch (value) {
        case GL_LIGHTING_BIT:
            return "GL_LIGHTING_BIT";
        case GL_ENABLE_BIT:
            return "GL_ENABLE_BIT";
        case GL_CLIENT_VERTEX_ARRAY_BIT:
            return "GL_CLIENT_VERTEX_ARRAY_BIT";
        }
    } else {
        switch (value) {
        case GL_FRONT_AND_BACK:
            return "GL_FRONT_AND_BACK";
        case GL_FRONT:
            return "GL_FRONT";
        case GL_AMBIENT:
            return "GL_AMBIENT";
        case GL_DIFFUSE:
            return "GL_DIFFUSE";
        case GL_SPECULAR:
            return "GL_SPECULAR";
        case GL_EMISSION:
            return "GL_EMISSION";
        case GL_SHININESS:
            return "GL_SHININESS";
        case GL_TRIANGLES:
            return "GL_TRIANGLES";
        case GL_POINTS:
            return "GL_POINTS";
        case GL_BLEND:
            return "GL_BLEND";
        case GL_LIGHTING:
            return "GL_LIGHTING";
        case GL_TEXTURE_2D:
            return "GL_TEXTURE_2D";
        case GL_DEPTH_TEST:
            return "GL_DEPTH_TEST";
        case GL_CULL_FACE:
            return "GL_CULL_FACE";
        case GL_VERTEX_ARRAY:
            return "GL_VERTEX_ARRAY";
        case GL_NORMAL_ARRAY:
            return "GL_NORMAL_ARRAY";
        case GL_TEXTURE_COORD_ARRAY:
            return "GL_TEXTURE_COORD_ARRAY";
        case GL_COLOR_ARRAY:
            return "GL_COLOR_ARRAY";
        case GL_FLOAT:
            return "GL_FLOAT";
        }
    }
    char hex[16];
    std::snprintf(hex, sizeof(hex), "0x%X", value);
    return hex;
}

std::string Describe(const GLCall& call) {
    const bool bitfield = call.name == "glPushAttrib" || call.name == "glPushClientAttrib";
    std::string text = call.name;
    if (!call.enums.empty()) {
        text += "(";
        for (size_t i = 0; i < call.enums.size(); ++i) {
            if (i) text += ", ";
            text += EnumName(call.enums[i], bitfield);
        }
        text += ")";
    }
    return text;
}

std::vector<std::string> Describe(const std::vector<GLCall>& calls) {
    std::vector<std::string> names;
    for (const GLCall& call : calls)
        names.push_back(Describe(call));
    return names;
}

static void* NextGLFunction(const char* name) {
    void* next = dlsym(RTLD_NEXT, name);
    if (!next) {
        std::fprintf(stderr, "gl_call_recorder: no %s after the test executable\n", name);
        std::abort();
    }
    return next;
}

static void Note(const char* name, std::initializer_list<unsigned> enums,
                 std::initializer_list<float> values) {
    if (recording) recorded.push_back({name, enums, values});
}

static void NoteFromArrays(const char* name, std::vector<unsigned> enums,
                           std::vector<float> values) {
    recorded.push_back({name, std::move(enums), std::move(values), true});
}

static std::vector<float> Values(const RecordedArray& array, GLint i) {
    const GLfloat* v = array.Element(i);
    return std::vector<float>(v, v + array.size);
}

// The calls that send vertices [first, first + count) one by one.
static void NoteDrawnArrays(GLenum mode, GLint first, GLsizei count) {
    NoteFromArrays("glBegin", {mode}, {});
    for (GLint i = first; i < first + count; ++i) {
        if (arrays.normal.enabled) NoteFromArrays("glNormal3fv", {}, Values(arrays.normal, i));
        if (arrays.texCoord.enabled)
            NoteFromArrays("glTexCoord2fv", {}, Values(arrays.texCoord, i));
        if (arrays.colour.enabled)
            NoteFromArrays(arrays.colour.size == 4 ? "glColor4fv" : "glColor3fv", {},
                           Values(arrays.colour, i));
        if (arrays.vertex.enabled) NoteFromArrays("glVertex3fv", {}, Values(arrays.vertex, i));
    }
    NoteFromArrays("glEnd", {}, {});
}

#define GL_NEXT(name)                                                                              \
    static const auto next = reinterpret_cast<decltype(&name)>(NextGLFunction(#name))

extern "C" {

void glBegin(GLenum mode) {
    GL_NEXT(glBegin);
    Note("glBegin", {mode}, {});
    next(mode);
}

void glEnd() {
    GL_NEXT(glEnd);
    Note("glEnd", {}, {});
    next();
}

void glVertex3fv(const GLfloat* v) {
    GL_NEXT(glVertex3fv);
    Note("glVertex3fv", {}, {v[0], v[1], v[2]});
    next(v);
}

void glVertex3f(GLfloat x, GLfloat y, GLfloat z) {
    GL_NEXT(glVertex3f);
    Note("glVertex3f", {}, {x, y, z});
    next(x, y, z);
}

void glNormal3fv(const GLfloat* v) {
    GL_NEXT(glNormal3fv);
    Note("glNormal3fv", {}, {v[0], v[1], v[2]});
    next(v);
}

void glNormal3f(GLfloat x, GLfloat y, GLfloat z) {
    GL_NEXT(glNormal3f);
    Note("glNormal3f", {}, {x, y, z});
    next(x, y, z);
}

void glTexCoord2fv(const GLfloat* v) {
    GL_NEXT(glTexCoord2fv);
    Note("glTexCoord2fv", {}, {v[0], v[1]});
    next(v);
}

void glColor3fv(const GLfloat* v) {
    GL_NEXT(glColor3fv);
    Note("glColor3fv", {}, {v[0], v[1], v[2]});
    next(v);
}

void glColor4fv(const GLfloat* v) {
    GL_NEXT(glColor4fv);
    Note("glColor4fv", {}, {v[0], v[1], v[2], v[3]});
    next(v);
}

void glMaterialfv(GLenum face, GLenum pname, const GLfloat* params) {
    GL_NEXT(glMaterialfv);
    if (pname == GL_SHININESS)
        Note("glMaterialfv", {face, pname}, {params[0]});
    else
        Note("glMaterialfv", {face, pname}, {params[0], params[1], params[2], params[3]});
    next(face, pname, params);
}

void glMaterialf(GLenum face, GLenum pname, GLfloat param) {
    GL_NEXT(glMaterialf);
    Note("glMaterialf", {face, pname}, {param});
    next(face, pname, param);
}

void glEnable(GLenum cap) {
    GL_NEXT(glEnable);
    Note("glEnable", {cap}, {});
    next(cap);
}

void glDisable(GLenum cap) {
    GL_NEXT(glDisable);
    Note("glDisable", {cap}, {});
    next(cap);
}

void glPushAttrib(GLbitfield mask) {
    GL_NEXT(glPushAttrib);
    Note("glPushAttrib", {mask}, {});
    next(mask);
}

void glPopAttrib() {
    GL_NEXT(glPopAttrib);
    Note("glPopAttrib", {}, {});
    next();
}

void glFlush() {
    GL_NEXT(glFlush);
    Note("glFlush", {}, {});
    next();
}

// Matrix calls: the routines transform in software and must make none.
void glLoadMatrixf(const GLfloat* m) {
    GL_NEXT(glLoadMatrixf);
    Note("glLoadMatrixf", {}, {});
    next(m);
}

void glMultMatrixf(const GLfloat* m) {
    GL_NEXT(glMultMatrixf);
    Note("glMultMatrixf", {}, {});
    next(m);
}

void glPushMatrix() {
    GL_NEXT(glPushMatrix);
    Note("glPushMatrix", {}, {});
    next();
}

void glPopMatrix() {
    GL_NEXT(glPopMatrix);
    Note("glPopMatrix", {}, {});
    next();
}

// Vertex arrays. Only float arrays are followed (the engine uses no others).
void glEnableClientState(GLenum array) {
    GL_NEXT(glEnableClientState);
    Note("glEnableClientState", {array}, {});
    if (RecordedArray* a = ArrayOf(array)) a->enabled = true;
    next(array);
}

void glDisableClientState(GLenum array) {
    GL_NEXT(glDisableClientState);
    Note("glDisableClientState", {array}, {});
    if (RecordedArray* a = ArrayOf(array)) a->enabled = false;
    next(array);
}

static void FollowPointer(RecordedArray* array, GLint size, GLenum type, GLsizei stride,
                          const void* pointer) {
    if (type != GL_FLOAT) {
        std::fprintf(stderr, "gl_call_recorder: an array of type 0x%X\n", type);
        std::abort();
    }
    array->size = size;
    array->stride = stride;
    array->pointer = static_cast<const GLfloat*>(pointer);
}

void glVertexPointer(GLint size, GLenum type, GLsizei stride, const void* pointer) {
    GL_NEXT(glVertexPointer);
    Note("glVertexPointer", {type}, {float(size), float(stride)});
    FollowPointer(&arrays.vertex, size, type, stride, pointer);
    next(size, type, stride, pointer);
}

void glNormalPointer(GLenum type, GLsizei stride, const void* pointer) {
    GL_NEXT(glNormalPointer);
    Note("glNormalPointer", {type}, {float(stride)});
    FollowPointer(&arrays.normal, 3, type, stride, pointer);
    next(type, stride, pointer);
}

void glTexCoordPointer(GLint size, GLenum type, GLsizei stride, const void* pointer) {
    GL_NEXT(glTexCoordPointer);
    Note("glTexCoordPointer", {type}, {float(size), float(stride)});
    FollowPointer(&arrays.texCoord, size, type, stride, pointer);
    next(size, type, stride, pointer);
}

void glColorPointer(GLint size, GLenum type, GLsizei stride, const void* pointer) {
    GL_NEXT(glColorPointer);
    Note("glColorPointer", {type}, {float(size), float(stride)});
    FollowPointer(&arrays.colour, size, type, stride, pointer);
    next(size, type, stride, pointer);
}

void glPushClientAttrib(GLbitfield mask) {
    GL_NEXT(glPushClientAttrib);
    Note("glPushClientAttrib", {mask}, {});
    pushedArrays.push_back(arrays);
    next(mask);
}

void glPopClientAttrib() {
    GL_NEXT(glPopClientAttrib);
    Note("glPopClientAttrib", {}, {});
    if (!pushedArrays.empty()) {
        arrays = pushedArrays.back();
        pushedArrays.pop_back();
    }
    next();
}

void glDrawArrays(GLenum mode, GLint first, GLsizei count) {
    GL_NEXT(glDrawArrays);
    Note("glDrawArrays", {mode}, {float(first), float(count)});
    if (recording && arraysWrittenOut) NoteDrawnArrays(mode, first, count);
    next(mode, first, count);
}

} // extern "C"

#undef GL_NEXT

#endif // GL_CALL_RECORDER_IMPLEMENTATION
