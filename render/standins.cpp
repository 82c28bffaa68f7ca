#include "render/standins.h"

#include "core/allocator.h"
#include "core/parallel.h"
#include "geometry/draw_routines.h"
#include "geometry/render_object.h"
#include "render/frame_lock.h"
#include "render/light_markers.h"

#include <GL/gl.h>
#include <meshoptimizer.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace {

// A large object is simplified in cells of about kPieceTriangles triangles (their
// shared borders kept in place), each by a job of its own; small objects are merged
// into groups of at most about kGroupTriangles.
constexpr int32_t kPieceTriangles = 1 << 18;
constexpr int32_t kGroupTriangles = 1 << 16;
// The stand-ins of a scene hold about this many triangles in all, whatever its size.
constexpr int64_t kStandInBudget = 40000;
// How far (relative to a piece's extent) the simplifier may move the surface before
// the cruder clustering takes over.
constexpr float kSimplifyError = 0.05f;
constexpr float kDefaultDiffuse[3] = {0.8f, 0.8f, 0.8f};
constexpr uint32_t kTagStandIns = 0x53544E44; // "STND"

struct StandInVertex {
    float position[3];
    float normal[3];
    uint8_t colour[4];
};

// A large object's pieces are the cells of a grid across the two longest sides of its
// box, so that each piece is about square and its kept border short.
struct Grid {
    int axis[2];
    float origin[2];
    float cellSize[2];
    int32_t cells[2];
};

int32_t CellOf(const Grid& grid, const float* position) {
    int32_t at[2];
    for (int i = 0; i < 2; ++i) {
        const float offset = (position[grid.axis[i]] - grid.origin[i]) / grid.cellSize[i];
        at[i] = offset > 0 ? std::min(grid.cells[i] - 1, int32_t(offset)) : 0;
    }
    return at[1] * grid.cells[0] + at[0];
}

// Triangles [firstTriangle, endTriangle) of an object, with its block's flags as they
// stood when the stand-ins were planned: the smoothing pass sets a flag of the block
// while the pieces are made, so the pieces read this copy instead.
struct Source {
    int32_t object;
    int32_t firstTriangle;
    int32_t endTriangle;
    uint32_t flags;
};

struct Piece {
    int32_t firstSource;
    int32_t sourceCount;
    int32_t targetTriangles;
    bool lockBorder;
    // A piece of a large object: the cell of the object's grid whose triangles (by
    // their first corner) it holds, -1 for all of the source's.
    int32_t cell;
    Grid grid;
    // Made by its job:
    bool failed;
    StandInVertex* vertices; // tracked blocks
    uint32_t* indices;
    int32_t vertexCount;
    int32_t indexCount;
};

struct StandIn {
    int32_t leader; // the object whose draw-order entry draws it
    int32_t firstPiece;
    int32_t pieceCount;
    int32_t lightSet;
    bool cull;
    bool failed;
};

struct StandInSet {
    std::mutex lock; // planning and dropping
    PoolJobs jobs;
    std::atomic<bool> cancel{false};
    std::atomic<bool> ready{false};
    std::atomic<int32_t> remaining{0};
    bool planned = false;
    const SceneContext* context = nullptr;
    std::vector<Source> sources;
    std::vector<Piece> pieces;
    std::vector<StandIn> standIns;
    std::vector<int32_t> objectStandIn; // per object: its stand-in, or -1
    int32_t objects = 0;
    int64_t sourceTriangles = 0;
    int64_t total = 0; // triangles of the objects with stand-ins, which the budget shares
};

StandInSet set;

int32_t Triangles(const RenderObject* object) {
    return object->geometry.vertexCount / 3;
}

// Opaque, untextured, drawable triangles.
bool Eligible(const RenderObject* object) {
    // An instance draws another object's records under a matrix of its own: drawn whole.
    if (object->type != OBJECT_TYPE_SHAPE || object->instanceOf != 0) return false;
    const GeometryBlock& g = object->geometry;
    return (g.flags & GEOMETRY_DRAWABLE) && !(g.flags & GEOMETRY_TEXTURED) && !g.blend &&
           g.vertexCount >= 3 && g.vertexCount % 3 == 0 && g.vertices && g.positionOffset >= 0 &&
           g.stride >= g.positionOffset + 3;
}

uint8_t ColourByte(float value) {
    return uint8_t(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
}

// The diffuse colour a record stands for: its own with per-record materials, else the
// block's (OpenGL's default diffuse when the block sets none).
const float* RecordDiffuse(const GeometryBlock& g, uint32_t flags, const float* record) {
    if (!(g.materialFlags & MATERIAL_DIFFUSE)) return kDefaultDiffuse;
    const bool perRecord = flags & (GEOMETRY_MATERIAL_PER_FACE | GEOMETRY_MATERIAL_PER_VERTEX);
    // The record's parts lie in the block's material rows, or in the record itself.
    if (perRecord && (g.materialRows || g.stride >= g.positionOffset + SLOT_DIFFUSE + 3))
        return MaterialPartOf(&g, record, SLOT_DIFFUSE);
    return g.diffuse;
}

// Positions welded into unique vertices: records at the same position of the same
// object become one vertex, which keeps the colour of the first of them.
struct Weld {
    std::vector<uint32_t> table; // open addressing, vertex + 1 or 0
    std::vector<float> positions;
    std::vector<int32_t> owners;
    std::vector<uint8_t> colours; // 4 per vertex
    uint32_t mask = 0;

    explicit Weld(size_t records) {
        size_t size = 64;
        while (size < records * 2)
            size *= 2;
        table.assign(size, 0);
        mask = uint32_t(size - 1);
        positions.reserve(records * 3 / 2);
        owners.reserve(records / 2);
        colours.reserve(records * 2);
    }

    uint32_t Add(const float* p, int32_t owner, const float* rgb) {
        uint32_t bits[3];
        std::memcpy(bits, p, sizeof bits);
        uint32_t h = uint32_t(owner) * 0x9E3779B1u;
        for (uint32_t b : bits)
            h = (h ^ b) * 0x85EBCA77u, h ^= h >> 13;
        for (uint32_t slot = h & mask;; slot = (slot + 1) & mask) {
            const uint32_t entry = table[slot];
            if (entry == 0) {
                const uint32_t vertex = uint32_t(owners.size());
                table[slot] = vertex + 1;
                positions.insert(positions.end(), p, p + 3);
                owners.push_back(owner);
                colours.insert(colours.end(),
                               {ColourByte(rgb[0]), ColourByte(rgb[1]), ColourByte(rgb[2]), 255});
                return vertex;
            }
            const uint32_t vertex = entry - 1;
            if (owners[vertex] == owner &&
                std::memcmp(&positions[size_t(vertex) * 3], p, sizeof bits) == 0)
                return vertex;
        }
    }
};

void Cross(const float* a, const float* b, const float* c, float* n) {
    const float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const float v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    n[0] = u[1] * v[2] - u[2] * v[1];
    n[1] = u[2] * v[0] - u[0] * v[2];
    n[2] = u[0] * v[1] - u[1] * v[0];
}

// The piece's share of the budget.
int32_t Target(int64_t triangles, int64_t total) {
    const double share = total > kStandInBudget ? double(kStandInBudget) / double(total) : 1.0;
    return int32_t(std::max<int64_t>(4, int64_t(double(triangles) * share)));
}

// The piece's triangles welded and wound so that their front (counter-clockwise) faces
// the way their records are lit, simplified to about its target, and written
// out as a compact vertex array with normals summed from the faces around each vertex.
void MakePiece(Piece& piece) {
    const SceneContext* context = set.context;
    // A cell of a large object: its triangles first.
    std::vector<int32_t> cellTriangles;
    if (piece.cell >= 0) {
        assert(piece.sourceCount == 1);
        const Source& source = set.sources[size_t(piece.firstSource)];
        const GeometryBlock& g = context->objects[source.object]->geometry;
        const size_t stride = size_t(g.stride);
        for (int32_t t = source.firstTriangle; t < source.endTriangle; ++t)
            if (CellOf(piece.grid, g.vertices + size_t(t) * 3 * stride + g.positionOffset) ==
                piece.cell)
                cellTriangles.push_back(t);
    }
    size_t records = cellTriangles.size() * 3;
    if (piece.cell >= 0) piece.targetTriangles = Target(int64_t(cellTriangles.size()), set.total);
    for (int32_t s = 0; s < piece.sourceCount && piece.cell < 0; ++s) {
        const Source& source = set.sources[size_t(piece.firstSource + s)];
        records += size_t(source.endTriangle - source.firstTriangle) * 3;
    }
    Weld weld(records);
    std::vector<uint32_t> indices;
    indices.reserve(records);
    for (int32_t s = 0; s < piece.sourceCount; ++s) {
        const Source& source = set.sources[size_t(piece.firstSource + s)];
        const GeometryBlock& g = context->objects[source.object]->geometry;
        const size_t stride = size_t(g.stride);
        const int p = g.positionOffset;
        const bool listed = piece.cell >= 0;
        const bool fileNormals =
            !(source.flags & GEOMETRY_NORMALS_GENERATED) && !g.cullBackFaces && p >= -SLOT_NORMAL;
        const size_t count =
            listed ? cellTriangles.size() : size_t(source.endTriangle - source.firstTriangle);
        for (size_t i = 0; i < count; ++i) {
            const int32_t t = listed ? cellTriangles[i] : source.firstTriangle + int32_t(i);
            const float* first = g.vertices + size_t(t) * 3 * stride;
            // The way the triangle faces: its face normal, or where the file gave the
            // normals and nothing is culled, the sum of its records' normals, which
            // light it at rest (the smoothing writes only generated ones).
            float facing[3];
            if (!fileNormals)
                TriangleFaceNormal(first + p, stride, facing);
            else
                for (int k = 0; k < 3; ++k)
                    facing[k] = first[p + SLOT_NORMAL + k] + first[stride + p + SLOT_NORMAL + k] +
                                first[2 * stride + p + SLOT_NORMAL + k];
            uint32_t ids[3];
            for (int k = 0; k < 3; ++k) {
                const float* record = first + size_t(k) * stride;
                ids[k] = weld.Add(record + p, source.object, RecordDiffuse(g, source.flags, record));
            }
            if (ids[0] == ids[1] || ids[1] == ids[2] || ids[0] == ids[2]) continue;
            float n[3];
            Cross(first + p, first + stride + p, first + 2 * stride + p, n);
            if (n[0] * facing[0] + n[1] * facing[1] + n[2] * facing[2] < 0)
                std::swap(ids[1], ids[2]);
            indices.insert(indices.end(), ids, ids + 3);
        }
    }
    const size_t vertexCount = weld.owners.size();
    const float* positions = weld.positions.data();
    const size_t target = size_t(piece.targetTriangles) * 3;
    if (indices.size() > target) {
        std::vector<uint32_t> simplified(indices.size());
        size_t count =
            meshopt_simplify(simplified.data(), indices.data(), indices.size(), positions,
                             vertexCount, sizeof(float) * 3, target, kSimplifyError,
                             piece.lockBorder ? meshopt_SimplifyLockBorder : 0, nullptr);
        // Where topology or the error bound stops it short, cluster what is left.
        if (count > target + target / 2) {
            std::vector<uint32_t> sloppy(count);
            count = meshopt_simplifySloppy(sloppy.data(), simplified.data(), count, positions,
                                           vertexCount, sizeof(float) * 3, target, 1.0f, nullptr);
            simplified.swap(sloppy);
        }
        simplified.resize(count);
        indices.swap(simplified);
    }

    // Only the vertices the triangles use, in the order they are met.
    std::vector<uint32_t> compact(vertexCount, UINT32_MAX);
    uint32_t used = 0;
    for (uint32_t& index : indices) {
        if (compact[index] == UINT32_MAX) compact[index] = used++;
        index = compact[index];
    }
    if (used == 0) return; // nothing left: an empty stand-in
    piece.vertices =
        static_cast<StandInVertex*>(MemAlloc(kTagStandIns, uint32_t(used * sizeof(StandInVertex))));
    piece.indices =
        static_cast<uint32_t*>(MemAlloc(kTagStandIns, uint32_t(indices.size() * sizeof(uint32_t))));
    if (!piece.vertices || !piece.indices) {
        piece.failed = true;
        return;
    }
    for (size_t v = 0; v < vertexCount; ++v) {
        if (compact[v] == UINT32_MAX) continue;
        StandInVertex& out = piece.vertices[compact[v]];
        std::memcpy(out.position, positions + v * 3, sizeof out.position);
        std::memcpy(out.colour, &weld.colours[v * 4], sizeof out.colour);
    }
    for (size_t i = 0; i < indices.size(); i += 3) {
        StandInVertex* corner[3] = {&piece.vertices[indices[i]], &piece.vertices[indices[i + 1]],
                                    &piece.vertices[indices[i + 2]]};
        float n[3];
        Cross(corner[0]->position, corner[1]->position, corner[2]->position, n);
        for (StandInVertex* c : corner)
            for (int k = 0; k < 3; ++k)
                c->normal[k] += n[k];
    }
    for (uint32_t v = 0; v < used; ++v) {
        float* n = piece.vertices[v].normal;
        const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (length > 0) {
            for (int k = 0; k < 3; ++k)
                n[k] /= length;
        } else {
            n[0] = n[1] = 0, n[2] = 1;
        }
    }
    std::memcpy(piece.indices, indices.data(), indices.size() * sizeof(uint32_t));
    piece.vertexCount = int32_t(used);
    piece.indexCount = int32_t(indices.size());
}

// The last piece to end makes the set ready, without the stand-ins a piece of which
// could not be made.
void PieceEnded() {
    if (set.remaining.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (set.cancel.load(std::memory_order_relaxed)) return;
    for (StandIn& standIn : set.standIns)
        for (int32_t i = 0; i < standIn.pieceCount; ++i)
            if (set.pieces[size_t(standIn.firstPiece + i)].failed) standIn.failed = true;
    set.ready.store(true, std::memory_order_release);
}

void RunPiece(size_t index) {
    Piece& piece = set.pieces[index];
    if (!set.cancel.load(std::memory_order_relaxed)) {
        try {
            MakePiece(piece);
        } catch (const std::bad_alloc&) {
            piece.failed = true;
        }
    } else {
        piece.failed = true;
    }
    PieceEnded();
}

void FreePieces() {
    for (Piece& piece : set.pieces) {
        MemFree(piece.vertices);
        MemFree(piece.indices);
    }
    set.sources.clear();
    set.pieces.clear();
    set.standIns.clear();
    set.objectStandIn.clear();
    set.objects = 0;
    set.sourceTriangles = 0;
    set.total = 0;
}

Piece NewPiece(int32_t firstSource) {
    Piece piece{};
    piece.firstSource = firstSource;
    piece.cell = -1;
    return piece;
}

// The grid of about `pieces` cells over the box of a sample of the block's first
// corners (a point outside it falls into the nearest cell).
Grid GridOf(const GeometryBlock& g, int32_t pieces) {
    constexpr int32_t kSampleStep = 61;
    float boxMin[3], boxMax[3];
    const float* first = g.vertices + g.positionOffset;
    std::copy_n(first, 3, boxMin);
    std::copy_n(first, 3, boxMax);
    const int32_t triangles = g.vertexCount / 3;
    for (int32_t t = 0; t < triangles; t += kSampleStep)
        WidenBox(boxMin, boxMax, g.vertices + size_t(t) * 3 * size_t(g.stride) + g.positionOffset);
    int order[3] = {0, 1, 2};
    std::sort(order, order + 3,
              [&](int a, int b) { return boxMax[a] - boxMin[a] > boxMax[b] - boxMin[b]; });
    Grid grid{};
    float extent[2];
    for (int i = 0; i < 2; ++i) {
        grid.axis[i] = order[i];
        grid.origin[i] = boxMin[order[i]];
        extent[i] = std::max(boxMax[order[i]] - boxMin[order[i]], 1e-20f);
    }
    const double across = std::sqrt(double(pieces) * extent[0] / extent[1]);
    grid.cells[0] = std::clamp(int32_t(std::lround(across)), 1, pieces);
    grid.cells[1] = std::max(1, (pieces + grid.cells[0] - 1) / grid.cells[0]);
    for (int i = 0; i < 2; ++i)
        grid.cellSize[i] = extent[i] / float(grid.cells[i]);
    return grid;
}

// A large object's stand-in: its triangles cut into pieces.
void PlanLarge(int32_t object, const RenderObject* o, int64_t total) {
    const int32_t triangles = Triangles(o);
    StandIn standIn{object,      int32_t(set.pieces.size()),     0,
                    o->lightSet, o->geometry.cullBackFaces != 0, false};
    const int32_t wanted = (triangles + kPieceTriangles - 1) / kPieceTriangles;
    const bool cut = wanted > 1;
    const Grid grid = cut ? GridOf(o->geometry, wanted) : Grid{};
    const int32_t cells = cut ? grid.cells[0] * grid.cells[1] : 1;
    set.sources.push_back({object, 0, triangles, o->geometry.flags});
    for (int32_t cell = 0; cell < cells; ++cell) {
        Piece piece = NewPiece(int32_t(set.sources.size()) - 1);
        piece.sourceCount = 1;
        piece.targetTriangles = Target(triangles / cells, total);
        piece.lockBorder = cut;
        piece.cell = cut ? cell : -1;
        piece.grid = grid;
        set.pieces.push_back(piece);
        ++standIn.pieceCount;
    }
    set.objectStandIn[size_t(object)] = int32_t(set.standIns.size());
    set.standIns.push_back(standIn);
}

// Small objects that are lit alike and cull alike are merged, in draw order, into
// groups of about the same size, at most about kGroupTriangles each; when they hold fewer than
// kStandInObjectTriangles in all they get no stand-in, and are drawn as they are.
struct OpenGroup {
    int32_t lightSet;
    bool cull;
    int64_t keyTriangles;    // of all the small objects lit and culled alike
    int64_t closedTriangles; // of the groups closed so far
    int32_t closed;
    std::vector<int32_t> members;
    int64_t triangles;
};

void CloseGroup(OpenGroup& group, int64_t total) {
    if (group.triangles >= kStandInObjectTriangles) {
        StandIn standIn{group.members.front(),
                        int32_t(set.pieces.size()),
                        1,
                        group.lightSet,
                        group.cull,
                        false};
        Piece piece = NewPiece(int32_t(set.sources.size()));
        for (int32_t member : group.members) {
            set.sources.push_back({member, 0, Triangles(set.context->objects[member]),
                                   set.context->objects[member]->geometry.flags});
            set.objectStandIn[size_t(member)] = int32_t(set.standIns.size());
        }
        piece.sourceCount = int32_t(group.members.size());
        piece.targetTriangles = Target(group.triangles, total);
        set.pieces.push_back(piece);
        set.standIns.push_back(standIn);
    }
    group.closedTriangles += group.triangles;
    ++group.closed;
    group.members.clear();
    group.triangles = 0;
}

bool Groupable(const RenderObject* o) {
    return o->lod == 0 && Triangles(o) < kStandInObjectTriangles;
}

void Plan(const SceneContext* context) {
    const int32_t objectCount = context->objects ? context->objectTop + 1 : 0;
    set.objectStandIn.assign(size_t(std::max(objectCount, 0)), -1);
    if (!context->drawOrder || objectCount <= 0) return;
    std::vector<int32_t> eligible;
    int64_t total = 0;
    for (int32_t i = 0; i <= context->drawOrderTop; ++i) {
        const int32_t index = context->drawOrder[i];
        if (index < 0) break;
        const RenderObject* o = context->objects[index];
        if (!o || !Eligible(o) || set.objectStandIn[size_t(index)] != -1) continue;
        if (!Groupable(o) && Triangles(o) < kStandInObjectTriangles) continue;
        set.objectStandIn[size_t(index)] = -2; // met
        eligible.push_back(index);
        total += Triangles(o);
    }
    set.total = total;
    std::fill(set.objectStandIn.begin(), set.objectStandIn.end(), -1);
    std::vector<OpenGroup> groups;
    auto groupOf = [&groups](const RenderObject* o) {
        const bool cull = o->geometry.cullBackFaces != 0;
        auto group = std::find_if(groups.begin(), groups.end(), [&](const OpenGroup& g) {
            return g.lightSet == o->lightSet && g.cull == cull;
        });
        if (group == groups.end())
            group = groups.insert(groups.end(), {o->lightSet, cull, 0, 0, 0, {}, 0});
        return group;
    };
    for (int32_t index : eligible) {
        const RenderObject* o = context->objects[index];
        if (Groupable(o)) groupOf(o)->keyTriangles += Triangles(o);
    }
    for (int32_t index : eligible) {
        const RenderObject* o = context->objects[index];
        if (!Groupable(o)) {
            PlanLarge(index, o, total);
            continue;
        }
        auto group = groupOf(o);
        group->members.push_back(index);
        group->triangles += Triangles(o);
        // Groups of at most about kGroupTriangles, none under kStandInObjectTriangles.
        const int64_t key = group->keyTriangles;
        const int64_t count =
            std::max<int64_t>(1, std::min((key + kGroupTriangles - 1) / kGroupTriangles,
                                          key / kStandInObjectTriangles));
        if (group->closedTriangles + group->triangles >=
            group->keyTriangles * (group->closed + 1) / count)
            CloseGroup(*group, total);
    }
    for (const Source& source : set.sources) {
        set.sourceTriangles += source.endTriangle - source.firstTriangle;
        ++set.objects;
    }
}

void DrawPiece(const Piece& piece) {
    if (piece.indexCount == 0) return;
    const StandInVertex* v = piece.vertices;
    glVertexPointer(3, GL_FLOAT, sizeof(StandInVertex), v->position);
    glNormalPointer(GL_FLOAT, sizeof(StandInVertex), v->normal);
    glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(StandInVertex), v->colour);
    glDrawRangeElements(GL_TRIANGLES, 0, GLuint(piece.vertexCount - 1), piece.indexCount,
                        GL_UNSIGNED_INT, piece.indices);
}

// World-space vertices under the view matrix, their colour the diffuse one (through the
// colour material) beside OpenGL's default ambient, with no specular or emissive part;
// culled by winding where the objects cull back faces.
void DrawStandIn(const StandIn& standIn) {
    static const float kBlack[4] = {0, 0, 0, 1};
    static const float kDefaultAmbient[4] = {0.2f, 0.2f, 0.2f, 1};
    glPushAttrib(GL_LIGHTING_BIT | GL_ENABLE_BIT | GL_POLYGON_BIT | GL_CURRENT_BIT);
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    glLoadMatrixf(ViewMatrix.m);
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, kDefaultAmbient);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, kBlack);
    glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, kBlack);
    glColorMaterial(GL_FRONT_AND_BACK, GL_DIFFUSE);
    glEnable(GL_COLOR_MATERIAL);
    glDisable(GL_BLEND);
    if (standIn.cull) {
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        glFrontFace(GL_CCW);
    } else {
        glDisable(GL_CULL_FACE);
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    for (int32_t i = 0; i < standIn.pieceCount; ++i)
        DrawPiece(set.pieces[size_t(standIn.firstPiece + i)]);
    glPopClientAttrib();
    glPopAttrib();
    glLoadIdentity();
}

} // namespace

void StartStandIns(SceneContext* context) {
    assert(context);
    // The plan reads the objects' flags, which the smoothing pass sets under the frame
    // lock; the frame lock comes first, as where the objects are cleared under it.
    std::lock_guard<std::mutex> frame(FrameLock());
    std::lock_guard<std::mutex> hold(set.lock);
    if (set.planned) return;
    if (context->sceneReady.load(std::memory_order_acquire) != 1) return;
    set.planned = true;
    set.context = context;
    set.cancel.store(false, std::memory_order_relaxed);
    set.ready.store(false, std::memory_order_relaxed);
    Plan(context);
    if (set.pieces.empty()) {
        set.ready.store(true, std::memory_order_release);
        return;
    }
    set.remaining.store(int32_t(set.pieces.size()), std::memory_order_relaxed);
    for (size_t i = 0; i < set.pieces.size(); ++i)
        Submit(&set.jobs, [i] { RunPiece(i); });
}

void WaitForStandIns() {
    std::lock_guard<std::mutex> hold(set.lock);
    WaitForJobs(&set.jobs, true);
}

void DropStandIns() {
    std::lock_guard<std::mutex> hold(set.lock);
    set.cancel.store(true, std::memory_order_relaxed);
    WaitForJobs(&set.jobs);
    set.ready.store(false, std::memory_order_relaxed);
    set.planned = false;
    set.context = nullptr;
    FreePieces();
}

bool ViewMoving(const SceneContext* context) {
    return context->mouseInput.motionActive.load(std::memory_order_relaxed) == 1;
}

bool StandInsReady() {
    return set.ready.load(std::memory_order_acquire);
}

bool DrawStandInFor(const SceneContext* context, int32_t index) {
    if (index < 0 || size_t(index) >= set.objectStandIn.size()) return false;
    const int32_t s = set.objectStandIn[size_t(index)];
    if (s < 0) return false;
    const StandIn& standIn = set.standIns[size_t(s)];
    if (standIn.failed) return false;
    if (standIn.leader == index) {
        UseLightSet(context, standIn.lightSet);
        DrawStandIn(standIn);
    }
    return true;
}

StandInCounts CountStandIns() {
    StandInCounts counts{};
    if (!StandInsReady()) return counts;
    for (const StandIn& standIn : set.standIns) {
        if (standIn.failed) continue;
        ++counts.standIns;
        for (int32_t i = 0; i < standIn.pieceCount; ++i)
            counts.triangles += set.pieces[size_t(standIn.firstPiece + i)].indexCount / 3;
    }
    counts.objects = set.objects;
    counts.sourceTriangles = set.sourceTriangles;
    return counts;
}
