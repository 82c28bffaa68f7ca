#include "geometry/draw_routines.h"

#include <GL/gl.h>
#include <cassert>

Matrix4 ViewMatrix = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};

namespace {

// Where a triangle routine takes its material from: the block, once (Overall), or the
// records, tested on the first record of each triangle (PerFace) or on every record.
enum class Keys { Overall, PerFace, PerVertex };

// Which normal a triangle routine sends: the face normal once per triangle (flat), or
// each record's vertex normal (smooth).
enum class Normals { Face, Vertex };

} // namespace

// glVertex3fv of M * (x, y, z, 1).
static void SendEyePosition(const Matrix4& m, const float* v) {
    const float eye[3] = {
        m[0] * v[0] + m[4] * v[1] + m[8] * v[2] + m[12],
        m[1] * v[0] + m[5] * v[1] + m[9] * v[2] + m[13],
        m[2] * v[0] + m[6] * v[1] + m[10] * v[2] + m[14],
    };
    glVertex3fv(eye);
}

// glNormal3fv of the upper-left 3x3 of M times n, not rescaled.
static void SendEyeNormal(const Matrix4& m, const float* n) {
    const float eye[3] = {
        m[0] * n[0] + m[4] * n[1] + m[8] * n[2],
        m[1] * n[0] + m[5] * n[1] + m[9] * n[2],
        m[2] * n[0] + m[6] * n[1] + m[10] * n[2],
    };
    glNormal3fv(eye);
}

// The z of the triangle's eye face normal, taken from its first record.
static float FacingValue(const Matrix4& m, const float* record, int p) {
    const float* n = record + p + SLOT_FACE_NORMAL;
    return m[2] * n[0] + m[6] * n[1] + m[10] * n[2];
}

// A face seen edge-on (facing value exactly 0) is drawn.
static bool IsCulled(const GeometryBlock* block, const Matrix4& m, const float* record) {
    return block->cullBackFaces && FacingValue(m, record, block->positionOffset) < 0.0f;
}

// The records hold RGB only; OpenGL takes four floats, so the alpha is 1.
static void SetRecordColour(GLenum pname, const float* rgb) {
    const float rgba[4] = {rgb[0], rgb[1], rgb[2], 1.0f};
    glMaterialfv(GL_FRONT_AND_BACK, pname, rgba);
}

static void ApplyRecordMaterial(const GeometryBlock* block, const float* record) {
    const float* q = record + block->positionOffset;
    const uint32_t parts = block->materialFlags;
    if (parts & MATERIAL_AMBIENT) SetRecordColour(GL_AMBIENT, q + SLOT_AMBIENT);
    if (parts & MATERIAL_DIFFUSE) SetRecordColour(GL_DIFFUSE, q + SLOT_DIFFUSE);
    if (parts & MATERIAL_SPECULAR) SetRecordColour(GL_SPECULAR, q + SLOT_SPECULAR);
    if (parts & MATERIAL_SHININESS) glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, q[SLOT_SHININESS]);
    if (parts & MATERIAL_EMISSIVE) SetRecordColour(GL_EMISSION, q + SLOT_EMISSIVE);
}

// Applies the record's material when its key differs from the last one applied.
static void KeyTest(const GeometryBlock* block, const float* record, int* lastKey) {
    const int key = MaterialKey(record, block->positionOffset);
    if (key == *lastKey) return;
    ApplyRecordMaterial(block, record);
    *lastKey = key;
}

// The block's colours are RGBA already (their alpha is the material's opacity).
static void ApplyBlockMaterial(const GeometryBlock* block) {
    const uint32_t parts = block->materialFlags;
    if (parts & MATERIAL_AMBIENT) glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, block->ambient);
    if (parts & MATERIAL_DIFFUSE) glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, block->diffuse);
    if (parts & MATERIAL_SPECULAR) glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, block->specular);
    if (parts & MATERIAL_EMISSIVE) glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, block->emissive);
    if (parts & MATERIAL_SHININESS) glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, block->shininess);
}

static void BeginOverall(const GeometryBlock* block) {
    if (block->materialFlags) {
        glPushAttrib(GL_LIGHTING_BIT);
        ApplyBlockMaterial(block);
    }
    if (block->blend) glEnable(GL_BLEND);
}

static void BeginPerRecord(const GeometryBlock* block) {
    if (block->blend) glEnable(GL_BLEND);
    if (block->materialFlags) glPushAttrib(GL_LIGHTING_BIT);
}

static void RestoreState(const GeometryBlock* block) {
    if (block->blend) glDisable(GL_BLEND);
    if (block->materialFlags) glPopAttrib();
}

[[maybe_unused]] static bool IsTriangleBlock(const GeometryBlock* block) {
    return block->vertexCount >= 0 && block->vertexCount % 3 == 0 &&
           (block->vertexCount == 0 || block->vertices) && block->positionOffset >= 3 &&
           block->stride >= block->positionOffset + SLOT_MATERIAL + 1;
}

// Every material part the block names lies inside its records.
[[maybe_unused]] static bool RecordsHoldMaterial(const GeometryBlock* block) {
    const int end = block->stride - block->positionOffset;
    const uint32_t parts = block->materialFlags;
    return (!(parts & MATERIAL_AMBIENT) || end >= SLOT_AMBIENT + 3) &&
           (!(parts & MATERIAL_DIFFUSE) || end >= SLOT_DIFFUSE + 3) &&
           (!(parts & MATERIAL_SPECULAR) || end >= SLOT_SPECULAR + 3) &&
           (!(parts & MATERIAL_SHININESS) || end >= SLOT_SHININESS + 1) &&
           (!(parts & MATERIAL_EMISSIVE) || end >= SLOT_EMISSIVE + 3);
}

// glBegin(GL_TRIANGLES) .. glEnd with every triangle that survives the cull test.
template <Keys keys, Normals normals> static void DrawTriangles(const GeometryBlock* block) {
    assert(IsTriangleBlock(block));
    assert(keys == Keys::Overall || RecordsHoldMaterial(block));
    const Matrix4 m = ViewMatrix;
    const int p = block->positionOffset;
    const int stride = block->stride;
    int lastKey = -1;
    glBegin(GL_TRIANGLES);
    for (int i = 0; i < block->vertexCount; i += 3) {
        const float* first = block->vertices + size_t(i) * stride;
        if (IsCulled(block, m, first)) continue;
        if constexpr (keys == Keys::PerFace) KeyTest(block, first, &lastKey);
        for (int k = 0; k < 3; ++k) {
            const float* record = first + k * stride;
            if constexpr (keys == Keys::PerVertex) KeyTest(block, record, &lastKey);
            if constexpr (normals == Normals::Vertex)
                SendEyeNormal(m, record + p + SLOT_NORMAL);
            else if (k == 0)
                SendEyeNormal(m, record + p + SLOT_FACE_NORMAL);
            SendEyePosition(m, record + p);
        }
    }
    glEnd();
}

template <Keys keys, Normals normals> static void DrawWithMaterial(const GeometryBlock* block) {
    if constexpr (keys == Keys::Overall)
        BeginOverall(block);
    else
        BeginPerRecord(block);
    DrawTriangles<keys, normals>(block);
    RestoreState(block);
}

void DrawFlatOverall(GeometryBlock* block) {
    DrawWithMaterial<Keys::Overall, Normals::Face>(block);
}

void DrawSmoothOverall(GeometryBlock* block) {
    DrawWithMaterial<Keys::Overall, Normals::Vertex>(block);
}

void DrawFlatPerFace(GeometryBlock* block) {
    DrawWithMaterial<Keys::PerFace, Normals::Face>(block);
}

void DrawSmoothPerFace(GeometryBlock* block) {
    DrawWithMaterial<Keys::PerFace, Normals::Vertex>(block);
}

void DrawFlatPerVertex(GeometryBlock* block) {
    DrawWithMaterial<Keys::PerVertex, Normals::Face>(block);
}

void DrawSmoothPerVertex(GeometryBlock* block) {
    DrawWithMaterial<Keys::PerVertex, Normals::Vertex>(block);
}

// Textured objects set no material of their own: they are lit with the default
// material that the other routines restore, modulated by the texture bound before.
void DrawTextured(GeometryBlock* block) {
    assert(IsTriangleBlock(block) && block->positionOffset >= 5);
    const Matrix4 m = ViewMatrix;
    const int p = block->positionOffset;
    const int stride = block->stride;
    glEnable(GL_TEXTURE_2D);
    glBegin(GL_TRIANGLES);
    for (int i = 0; i < block->vertexCount; i += 3) {
        const float* first = block->vertices + size_t(i) * stride;
        if (IsCulled(block, m, first)) continue;
        SendEyeNormal(m, first + p + SLOT_FACE_NORMAL);
        for (int k = 0; k < 3; ++k) {
            const float* record = first + k * stride;
            glTexCoord2fv(record + p + SLOT_TEXCOORD);
            SendEyePosition(m, record + p);
        }
    }
    glEnd();
    glDisable(GL_TEXTURE_2D);
}

// Points are drawn unlit, neither culled nor blended. The current colour stays as the
// last point left it.
void DrawPoints(GeometryBlock* block) {
    assert(block->positionOffset == 0 && (block->stride == 3 || block->stride == 6));
    assert(block->vertexCount >= 0 && (block->vertexCount == 0 || block->vertices));
    const Matrix4 m = ViewMatrix;
    const int stride = block->stride;
    const bool coloured = stride == 6;
    glPushAttrib(GL_ENABLE_BIT);
    glDisable(GL_LIGHTING);
    glBegin(GL_POINTS);
    if (!coloured) {
        if (block->materialFlags & MATERIAL_DIFFUSE)
            glColor3fv(block->diffuse);
        else if (block->materialFlags & MATERIAL_AMBIENT)
            glColor3fv(block->ambient);
    }
    for (int i = 0; i < block->vertexCount; ++i) {
        const float* record = block->vertices + size_t(i) * stride;
        if (coloured) glColor3fv(record + 3);
        SendEyePosition(m, record);
    }
    glEnd();
    glFlush();
    glPopAttrib();
}
