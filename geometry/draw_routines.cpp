#include "geometry/draw_routines.h"

#include "core/parallel.h"

#include <GL/gl.h>
#include <algorithm>
#include <atomic>
#include <cassert>
#include <memory>
#include <thread>
#include <vector>

Matrix4 ViewMatrix = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
bool PerspectiveView = false;

// One tight loop takes the records of an object into eye space (positions, normals,
// texture coordinates side by side) and leaves out the culled triangles. Objects of one
// material (and textured ones) then go to OpenGL as vertex arrays, whole runs of
// triangles with one glDrawArrays each. Objects whose records carry their materials are
// sent from the same arrays one call per vertex, with the material calls between the
// vertices: OpenGL (Mesa) lights a material given between glBegin and glEnd
// as a vertex attribute, which is not bit for bit the lighting of the same material set
// between two draws, so only this keeps their pictures the same. Either way every
// vertex reaches OpenGL with the same position, normal and material, in the same order.
//
// A large object is cut into chunks of triangles. Helpers from the pool transform the
// chunks ahead while the drawing thread sends the finished ones in order; the drawing thread
// transforms any chunk that no helper has taken yet itself, so it never waits for one
// that has not started. A huge object goes in windows of kWindowTriangles, one after the
// other, so that the arrays stay within a few tens of megabytes whatever the scene.

namespace {

// Where a triangle routine takes its material from: the block, once (Overall), or the
// records, tested on the first record of each triangle (PerFace) or on every record.
enum class Keys { Overall, PerFace, PerVertex };

// Which normal a triangle routine sends: the face normal of the triangle (flat), or
// each record's vertex normal (smooth).
enum class Normals { Face, Vertex };

constexpr int32_t kChunkTriangles = 2048;
constexpr int32_t kWindowTriangles = 256 * kChunkTriangles;
constexpr int kMaxHelpers = 3;

struct Chunk {
    int32_t firstTriangle; // of the object
    int32_t endTriangle;
    int32_t outFirst; // output vertices [outFirst, outEnd) hold the kept triangles
    int32_t outEnd;
    std::atomic<bool> claimed{false};
    std::atomic<bool> done{false};
};

// The eye-space arrays of the window being drawn; they grow up to a window's size.
// sources holds, per kept triangle of an object with per-record materials, the index of
// its first record.
struct EyeArrays {
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<float> texCoords;
    std::vector<int32_t> sources;
};

struct Job;
using TransformRoutine = void (*)(const Job& job, Chunk& chunk);

struct Job {
    const GeometryBlock* block;
    Matrix4 view;
    TransformRoutine transform;
    Chunk* chunks;
    int32_t chunkCount;
    float* positions;
    float* normals;
    float* texCoords;
    int32_t* sources;
};

// The pool's threads that help transform the chunks of the open job, at most
// kMaxHelpers of them. They touch no OpenGL state.
PoolJobs helpers;
Job openJob{};
std::atomic<int32_t> nextChunk{0};
EyeArrays eye;
std::unique_ptr<Chunk[]> chunkTable;
int32_t chunkCapacity = 0;

void RunChunk(const Job& job, Chunk& chunk) {
    job.transform(job, chunk);
    chunk.done.store(true, std::memory_order_release);
}

// Takes the chunks of the job that nobody has taken, in order.
void TakeChunks(const Job& job, std::atomic<int32_t>& next) {
    for (;;) {
        const int32_t c = next.fetch_add(1, std::memory_order_relaxed);
        if (c >= job.chunkCount) return;
        Chunk& chunk = job.chunks[c];
        if (!chunk.claimed.exchange(true, std::memory_order_acq_rel)) RunChunk(job, chunk);
    }
}

// False on a single processor, where helpers would only take turns with this thread.
bool HaveHelpers() {
    return ProcessorCount() > 1;
}

void HelpWithChunks() {
    TakeChunks(openJob, nextChunk);
}

void OpenJob(const Job& job) {
    openJob = job;
    nextChunk.store(0, std::memory_order_relaxed);
    const int count = std::min({kMaxHelpers, PoolThreadCount(), int(job.chunkCount) - 1});
    for (int i = 0; i < count; ++i)
        Submit(&helpers, HelpWithChunks, true);
}

// Returns once no helper touches the job any more.
void CloseJob() {
    WaitForJobs(&helpers);
}

// The chunk, transformed: by this thread when nobody has taken it yet.
const Chunk& Await(const Job& job, int32_t c) {
    Chunk& chunk = job.chunks[c];
    if (!chunk.claimed.exchange(true, std::memory_order_acq_rel)) {
        RunChunk(job, chunk);
        return chunk;
    }
    for (int spins = 0; !chunk.done.load(std::memory_order_acquire); ++spins)
        if (spins > 64) std::this_thread::yield();
    return chunk;
}

// Room for an object of `vertices` records in `chunks` chunks.
void Reserve(int32_t vertices, int32_t chunks, bool textured, bool sources) {
    const size_t floats = size_t(vertices) * 3;
    if (eye.positions.size() < floats) {
        eye.positions.resize(floats);
        eye.normals.resize(floats);
    }
    if (textured && eye.texCoords.size() < size_t(vertices) * 2)
        eye.texCoords.resize(size_t(vertices) * 2);
    if (sources && eye.sources.size() < size_t(vertices / 3))
        eye.sources.resize(size_t(vertices / 3));
    if (chunkCapacity < chunks) {
        const int32_t capacity = std::max(chunks, chunkCapacity * 2);
        chunkTable.reset(new Chunk[size_t(capacity)]);
        chunkCapacity = capacity;
    }
}

// M * (x, y, z, 1), in the order of the terms in which OpenGL would get it from the
// records one by one.
inline void EyePosition(const Matrix4& m, const float* v, float* out) {
    out[0] = m[0] * v[0] + m[4] * v[1] + m[8] * v[2] + m[12];
    out[1] = m[1] * v[0] + m[5] * v[1] + m[9] * v[2] + m[13];
    out[2] = m[2] * v[0] + m[6] * v[1] + m[10] * v[2] + m[14];
}

// The upper-left 3x3 of M times n, not rescaled.
inline void EyeNormal(const Matrix4& m, const float* n, float* out) {
    out[0] = m[0] * n[0] + m[4] * n[1] + m[8] * n[2];
    out[1] = m[1] * n[0] + m[5] * n[1] + m[9] * n[2];
    out[2] = m[2] * n[0] + m[6] * n[1] + m[10] * n[2];
}

// Transforms the chunk's triangles into the job's arrays, from output vertex outFirst
// on. A triangle is left out when the block culls back faces and its eye face normal
// points away from the eye: its dot product with the way from the
// record's eye position to the eye (perspective) or with +z (parallel) is below 0;
// edge-on faces are kept.
template <Normals normals, bool textured, bool sources>
void TransformChunk(const Job& job, Chunk& chunk) {
    const GeometryBlock* block = job.block;
    const Matrix4 m = job.view;
    const int p = block->positionOffset;
    const size_t stride = size_t(block->stride);
    const bool cull = block->cullBackFaces != 0;
    const bool perspective = PerspectiveView;
    float* positions = job.positions;
    float* eyeNormals = job.normals;
    int32_t out = chunk.outFirst;
    for (int32_t t = chunk.firstTriangle; t < chunk.endTriangle; ++t) {
        const float* first = block->vertices + size_t(t) * 3 * stride;
        float faceNormal[3];
        if (normals == Normals::Face || cull) TriangleFaceNormal(first + p, stride, faceNormal);
        if (cull) {
            float n[3];
            EyeNormal(m, faceNormal, n);
            float facing = n[2];
            if (perspective) {
                float at[3];
                EyePosition(m, first + p, at);
                facing = -(n[0] * at[0] + n[1] * at[1] + n[2] * at[2]);
            }
            if (facing < 0.0f) continue;
        }
        if constexpr (sources) job.sources[out / 3] = t * 3;
        float* position = positions + size_t(out) * 3;
        float* normal = eyeNormals + size_t(out) * 3;
        if constexpr (normals == Normals::Face) {
            EyeNormal(m, faceNormal, normal);
            normal[3] = normal[6] = normal[0];
            normal[4] = normal[7] = normal[1];
            normal[5] = normal[8] = normal[2];
        }
        for (int k = 0; k < 3; ++k) {
            const float* record = first + k * stride + p;
            EyePosition(m, record, position + 3 * k);
            if constexpr (normals == Normals::Vertex)
                EyeNormal(m, record + SLOT_NORMAL, normal + 3 * k);
            if constexpr (textured) {
                float* st = job.texCoords + (size_t(out) + k) * 2;
                st[0] = record[SLOT_TEXCOORD];
                st[1] = record[SLOT_TEXCOORD + 1];
            }
        }
        out += 3;
    }
    chunk.outEnd = out;
}

// What ShininessExponent multiplies by besides 128: 1 + the shininess setting.
float shininessFactor = 1.0f;

// The records hold RGB only; OpenGL takes four floats, so the alpha is 1.
void SetRecordColour(GLenum pname, const float* rgb) {
    const float rgba[4] = {rgb[0], rgb[1], rgb[2], 1.0f};
    glMaterialfv(GL_FRONT_AND_BACK, pname, rgba);
}

void ApplyRecordMaterial(const GeometryBlock* block, const float* record) {
    const uint32_t parts = block->materialFlags;
    auto part = [&](int slot) { return MaterialPartOf(block, record, slot); };
    if (parts & MATERIAL_AMBIENT) SetRecordColour(GL_AMBIENT, part(SLOT_AMBIENT));
    if (parts & MATERIAL_DIFFUSE) SetRecordColour(GL_DIFFUSE, part(SLOT_DIFFUSE));
    if (parts & MATERIAL_SPECULAR) SetRecordColour(GL_SPECULAR, part(SLOT_SPECULAR));
    if (parts & MATERIAL_SHININESS)
        glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, ShininessExponent(*part(SLOT_SHININESS)));
    if (parts & MATERIAL_EMISSIVE) SetRecordColour(GL_EMISSION, part(SLOT_EMISSIVE));
}

// The block's colours are RGBA already (their alpha is the material's opacity).
void ApplyBlockMaterial(const GeometryBlock* block) {
    const uint32_t parts = block->materialFlags;
    if (parts & MATERIAL_AMBIENT) glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, block->ambient);
    if (parts & MATERIAL_DIFFUSE) glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, block->diffuse);
    if (parts & MATERIAL_SPECULAR) glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, block->specular);
    if (parts & MATERIAL_EMISSIVE) glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, block->emissive);
    if (parts & MATERIAL_SHININESS)
        glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, ShininessExponent(block->shininess));
}

void BeginOverall(const GeometryBlock* block) {
    if (block->materialFlags) {
        glPushAttrib(GL_LIGHTING_BIT);
        ApplyBlockMaterial(block);
    }
    if (block->blend) glEnable(GL_BLEND);
}

void BeginPerRecord(const GeometryBlock* block) {
    if (block->blend) glEnable(GL_BLEND);
    if (block->materialFlags) glPushAttrib(GL_LIGHTING_BIT);
}

void RestoreState(const GeometryBlock* block) {
    if (block->blend) glDisable(GL_BLEND);
    if (block->materialFlags) glPopAttrib();
}

[[maybe_unused]] bool IsTriangleBlock(const GeometryBlock* block) {
    return block->vertexCount >= 0 && block->vertexCount % 3 == 0 &&
           (block->vertexCount == 0 || block->vertices) && block->positionOffset >= 3 &&
           block->stride >= block->positionOffset + 3;
}

// The records carry their material keys, and every material part the block names lies
// inside them, or its material rows hold them.
[[maybe_unused]] bool RecordsHoldMaterial(const GeometryBlock* block) {
    if (block->stride < block->positionOffset + SLOT_MATERIAL + 1) return false;
    if (block->materialRows) return true;
    const int end = block->stride - block->positionOffset;
    const uint32_t parts = block->materialFlags;
    return (!(parts & MATERIAL_AMBIENT) || end >= SLOT_AMBIENT + 3) &&
           (!(parts & MATERIAL_DIFFUSE) || end >= SLOT_DIFFUSE + 3) &&
           (!(parts & MATERIAL_SPECULAR) || end >= SLOT_SPECULAR + 3) &&
           (!(parts & MATERIAL_SHININESS) || end >= SLOT_SHININESS + 1) &&
           (!(parts & MATERIAL_EMISSIVE) || end >= SLOT_EMISSIVE + 3);
}

// Applies the record's material when its key differs from the last one applied.
void KeyTest(const GeometryBlock* block, const float* record, int* lastKey) {
    const int key = MaterialKey(record, block->positionOffset);
    if (key == *lastKey) return;
    ApplyRecordMaterial(block, record);
    *lastKey = key;
}

// Cuts the triangles [first, end) of the block into chunks and has them transformed:
// by the helpers ahead, when there is more than one chunk and more than one processor,
// and by this thread, chunk by chunk, as Await asks for them. Returns the job; *parallel tells
// whether it must be closed.
template <Normals normals, bool textured, bool sources>
Job PrepareJob(const GeometryBlock* block, int32_t first, int32_t end, bool* parallel) {
    const int32_t chunkCount = (end - first + kChunkTriangles - 1) / kChunkTriangles;
    Reserve((end - first) * 3, chunkCount, textured, sources);
    for (int32_t c = 0; c < chunkCount; ++c) {
        Chunk& chunk = chunkTable[c];
        chunk.firstTriangle = first + c * kChunkTriangles;
        chunk.endTriangle = std::min(end, chunk.firstTriangle + kChunkTriangles);
        chunk.outFirst = c * kChunkTriangles * 3;
        chunk.claimed.store(false, std::memory_order_relaxed);
        chunk.done.store(false, std::memory_order_relaxed);
    }
    const Job job = {block,
                     ViewMatrix,
                     &TransformChunk<normals, textured, sources>,
                     chunkTable.get(),
                     chunkCount,
                     eye.positions.data(),
                     eye.normals.data(),
                     textured ? eye.texCoords.data() : nullptr,
                     sources ? eye.sources.data() : nullptr};
    *parallel = chunkCount > 1 && HaveHelpers();
    if (*parallel) OpenJob(job);
    return job;
}

// Objects of one material: the kept triangles as vertex arrays, each chunk's run with
// one glDrawArrays (consecutive finished runs together).
template <Normals normals, bool textured> void DrawArrays(const GeometryBlock* block) {
    const int32_t triangles = block->vertexCount / 3;
    float lastNormal[3], lastTexCoord[2];
    bool sent = false;
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    if constexpr (textured) glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    for (int32_t window = 0; window < triangles; window += kWindowTriangles) {
        bool parallel = false;
        const Job job = PrepareJob<normals, textured, false>(
            block, window, std::min(triangles, window + kWindowTriangles), &parallel);
        glVertexPointer(3, GL_FLOAT, 0, job.positions);
        glNormalPointer(GL_FLOAT, 0, job.normals);
        if constexpr (textured) glTexCoordPointer(2, GL_FLOAT, 0, job.texCoords);
        int32_t runFirst = 0, runEnd = 0;
        for (int32_t c = 0; c < job.chunkCount; ++c) {
            const Chunk& chunk = Await(job, c);
            if (chunk.outEnd == chunk.outFirst) continue;
            if (chunk.outFirst != runEnd) {
                if (runEnd > runFirst) glDrawArrays(GL_TRIANGLES, runFirst, runEnd - runFirst);
                runFirst = chunk.outFirst;
            }
            runEnd = chunk.outEnd;
            // Send what is ready rather than wait for the next chunk with it.
            if (parallel && c + 1 < job.chunkCount &&
                !job.chunks[c + 1].done.load(std::memory_order_acquire)) {
                glDrawArrays(GL_TRIANGLES, runFirst, runEnd - runFirst);
                runFirst = runEnd;
            }
        }
        if (runEnd > runFirst) glDrawArrays(GL_TRIANGLES, runFirst, runEnd - runFirst);
        if (runEnd > 0) {
            sent = true;
            std::copy_n(job.normals + size_t(runEnd - 1) * 3, 3, lastNormal);
            if constexpr (textured)
                std::copy_n(job.texCoords + size_t(runEnd - 1) * 2, 2, lastTexCoord);
        }
        if (parallel) CloseJob();
    }
    glPopClientAttrib();
    // The current normal (and texture coordinate) end as the last vertex left them.
    if (sent) {
        glNormal3fv(lastNormal);
        if constexpr (textured) glTexCoord2fv(lastTexCoord);
    }
}

// Objects with per-record materials: per kept triangle the key tests (PerFace: on its
// first record, before it; PerVertex: on every record), the normal (flat: the face
// normal, once), the texture coordinates of textured ones and the positions, one call
// each, from the arrays.
template <Keys keys, Normals normals, bool textured = false>
void DrawOneByOne(const GeometryBlock* block) {
    const int32_t triangles = block->vertexCount / 3;
    const size_t stride = size_t(block->stride);
    int lastKey = -1;
    glBegin(GL_TRIANGLES);
    for (int32_t window = 0; window < triangles; window += kWindowTriangles) {
        bool parallel = false;
        const Job job = PrepareJob<normals, textured, true>(
            block, window, std::min(triangles, window + kWindowTriangles), &parallel);
        for (int32_t c = 0; c < job.chunkCount; ++c) {
            const Chunk& chunk = Await(job, c);
            for (int32_t v = chunk.outFirst; v < chunk.outEnd; v += 3) {
                const float* first = block->vertices + size_t(job.sources[v / 3]) * stride;
                if constexpr (keys == Keys::PerFace) KeyTest(block, first, &lastKey);
                for (int k = 0; k < 3; ++k) {
                    if constexpr (keys == Keys::PerVertex)
                        KeyTest(block, first + k * stride, &lastKey);
                    if (normals == Normals::Vertex || k == 0)
                        glNormal3fv(job.normals + size_t(v + k) * 3);
                    if constexpr (textured) glTexCoord2fv(job.texCoords + size_t(v + k) * 2);
                    glVertex3fv(job.positions + size_t(v + k) * 3);
                }
            }
        }
        if (parallel) CloseJob();
    }
    glEnd();
}

// Transforms and sends every triangle of the block that survives the cull test. An
// object without triangles sends nothing.
template <Keys keys, Normals normals> void DrawTriangles(const GeometryBlock* block) {
    assert(IsTriangleBlock(block));
    assert(keys == Keys::Overall || RecordsHoldMaterial(block));
    if (block->vertexCount == 0) return;
    if constexpr (keys == Keys::Overall)
        DrawArrays<normals, false>(block);
    else
        DrawOneByOne<keys, normals>(block);
}

// An object without triangles leaves the state alone: a material set and taken back
// by glPopAttrib with no vertex in between would stay in force with Mesa.
template <Keys keys, Normals normals> void DrawWithMaterial(const GeometryBlock* block) {
    if (block->vertexCount == 0) return;
    if constexpr (keys == Keys::Overall)
        BeginOverall(block);
    else
        BeginPerRecord(block);
    DrawTriangles<keys, normals>(block);
    RestoreState(block);
}

// glVertex3fv of M * (x, y, z, 1).
void SendEyePosition(const Matrix4& m, const float* v) {
    float position[3];
    EyePosition(m, v, position);
    glVertex3fv(position);
}

} // namespace

float ShininessExponent(float shininess) {
    constexpr float kMaxExponent = 128.0f;
    const float exponent = kMaxExponent * shininess * shininessFactor;
    // OpenGL refuses exponents outside 0..128 (and a value that is no number).
    if (!(exponent > 0.0f)) return 0.0f;
    return exponent < kMaxExponent ? exponent : kMaxExponent;
}

void SetShininessAdjust(float adjust) {
    if (!(adjust < 0.0f)) adjust = 0.0f;
    if (adjust < -1.0f) adjust = -1.0f;
    shininessFactor = 1.0f + adjust;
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

// Textured objects are lit with their materials, overall or per face or vertex as the
// other routines light them, and the texture bound before modulates the lit colour;
// blended ones blend with the texels' alpha as well.
void DrawTextured(GeometryBlock* block) {
    assert(IsTriangleBlock(block) && block->positionOffset >= 5);
    const bool perFace = block->flags & GEOMETRY_MATERIAL_PER_FACE;
    const bool perVertex = block->flags & GEOMETRY_MATERIAL_PER_VERTEX;
    assert(!(perFace || perVertex) || RecordsHoldMaterial(block));
    // As for the untextured routines: a material set and popped with no vertex between
    // can stay in force, so an empty object sets none.
    if (block->vertexCount == 0) return;
    if (perFace || perVertex)
        BeginPerRecord(block);
    else
        BeginOverall(block);
    glEnable(GL_TEXTURE_2D);
    if (perVertex)
        DrawOneByOne<Keys::PerVertex, Normals::Face, true>(block);
    else if (perFace)
        DrawOneByOne<Keys::PerFace, Normals::Face, true>(block);
    else
        DrawArrays<Normals::Face, true>(block);
    glDisable(GL_TEXTURE_2D);
    RestoreState(block);
}

// Points are drawn unlit, neither culled nor blended, one call per point. The current
// colour stays as the last point left it.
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

// Lines are drawn one call per vertex, neither culled nor smoothed; flat and smooth
// drawing are the same.
void DrawLitLines(GeometryBlock* block) {
    assert(block->positionOffset >= 3 &&
           block->stride >= block->positionOffset + SLOT_MATERIAL + 1);
    assert(block->vertexCount >= 0 && block->vertexCount % 2 == 0);
    const Matrix4 m = ViewMatrix;
    const int p = block->positionOffset;
    const size_t stride = size_t(block->stride);
    const bool perRecord = (block->flags & GEOMETRY_MATERIAL_PER_VERTEX) != 0;
    assert(!perRecord || RecordsHoldMaterial(block));
    if (perRecord)
        BeginPerRecord(block);
    else
        BeginOverall(block);
    int lastKey = -1;
    glBegin(GL_LINES);
    for (int32_t i = 0; i < block->vertexCount; ++i) {
        const float* record = block->vertices + size_t(i) * stride;
        if (perRecord) KeyTest(block, record, &lastKey);
        float normal[3];
        EyeNormal(m, record + p + SLOT_NORMAL, normal);
        glNormal3fv(normal);
        SendEyePosition(m, record + p);
    }
    glEnd();
    RestoreState(block);
}

// Unlit lines, like points: lighting off, each record in its own colour, which stays
// the current colour afterwards.
void DrawUnlitLines(GeometryBlock* block) {
    assert(block->positionOffset == 0 && block->stride == 6);
    assert(block->vertexCount >= 0 && block->vertexCount % 2 == 0);
    const Matrix4 m = ViewMatrix;
    glPushAttrib(GL_ENABLE_BIT);
    glDisable(GL_LIGHTING);
    glBegin(GL_LINES);
    for (int32_t i = 0; i < block->vertexCount; ++i) {
        const float* record = block->vertices + size_t(i) * 6;
        glColor3fv(record + 3);
        SendEyePosition(m, record);
    }
    glEnd();
    glPopAttrib();
}
