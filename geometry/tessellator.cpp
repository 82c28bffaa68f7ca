#include "geometry/tessellator.h"

#include "core/allocator.h"
#include "core/vector_math.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

namespace {

// The plane coordinates (u, w) of each projection.
constexpr int kPlaneAxes[4][2] = {{0, 1}, {0, 1}, {2, 0}, {1, 2}};

struct Plane {
    int u, w;
};

const float* PositionOf(const Tessellator* t, const RingNode* node) {
    return node->record + t->positionOffset;
}

// The corner at v is (Before, v, After): the ring order, reversed for clockwise faces.
RingNode* Before(const Tessellator* t, RingNode* v) {
    return t->orientation ? v->prev : v->next;
}
RingNode* After(const Tessellator* t, RingNode* v) {
    return t->orientation ? v->next : v->prev;
}

int Sign(double x) {
    return (x > 0) - (x < 0);
}

// The 2D cross product of the edge into v and the edge out of it.
double CornerTurn(const Tessellator* t, RingNode* v, Plane plane) {
    const float* a = PositionOf(t, Before(t, v));
    const float* p = PositionOf(t, v);
    const float* c = PositionOf(t, After(t, v));
    float inU = p[plane.u] - a[plane.u], inW = p[plane.w] - a[plane.w];
    float outU = c[plane.u] - p[plane.u], outW = c[plane.w] - p[plane.w];
    return double(inU) * outW - double(inW) * outU;
}

// Which side of the line p -> q the point r lies on. Differences and products of float
// coordinates are exact in double (short of extreme exponent spreads), so the sign is
// reliable even for points on the line.
double Side(const float* p, const float* q, const float* r, Plane plane) {
    int u = plane.u, w = plane.w;
    return (double(q[u]) - p[u]) * (double(r[w]) - p[w]) -
           (double(q[w]) - p[w]) * (double(r[u]) - p[u]);
}

// Counts the sign changes of one coordinate of the edges around the ring: two for a
// ring that winds round once without turning back.
struct SignChanges {
    int first = 0, last = 0, count = 0;

    void Add(float delta) {
        int sign = Sign(delta);
        if (!sign) return;
        if (!first)
            first = sign;
        else if (sign != last)
            ++count;
        last = sign;
    }
    int Total() const { return count + (last != first); }
};

// Chooses the projection from the summed corner normals, then finds which way the face
// winds in that plane (the sign of its area), records it in turnCodes and returns it.
// convex is set when no corner turns against the winding and the edges wind round once
// without turning back: no vertex of such a face lies in any corner's triangle.
int AnalyseFace(Tessellator* t, bool* convex) {
    double normal[3] = {0, 0, 0};
    RingNode* v = t->head;
    for (int i = 0; i < t->ringCount; ++i, v = v->next) {
        float in[3], out[3], cross[3];
        VecSub(PositionOf(t, v), PositionOf(t, Before(t, v)), in);
        VecSub(PositionOf(t, After(t, v)), PositionOf(t, v), out);
        VecCross(in, out, cross);
        for (int k = 0; k < 3; ++k)
            normal[k] += cross[k];
    }
    double nx = std::fabs(normal[0]), ny = std::fabs(normal[1]), nz = std::fabs(normal[2]);
    if (ny < nx)
        t->projection = nx > nz ? PROJECTION_YZ : PROJECTION_XY;
    else
        t->projection = ny > nz ? PROJECTION_ZX : PROJECTION_XY;
    Plane plane = {kPlaneAxes[t->projection][0], kPlaneAxes[t->projection][1]};

    double twiceArea = 0;
    int positive = 0, negative = 0;
    SignChanges changesU, changesW;
    v = t->head;
    for (int i = 0; i < t->ringCount; ++i, v = v->next) {
        const float* a = PositionOf(t, Before(t, v));
        const float* p = PositionOf(t, v);
        twiceArea += double(a[plane.u]) * p[plane.w] - double(p[plane.u]) * a[plane.w];
        double turn = CornerTurn(t, v, plane);
        positive += turn > 0;
        negative += turn < 0;
        changesU.Add(p[plane.u] - a[plane.u]);
        changesW.Add(p[plane.w] - a[plane.w]);
    }
    int sign = Sign(twiceArea);
    *convex = sign != 0 && (sign > 0 ? negative : positive) == 0 && changesU.Total() <= 2 &&
              changesW.Total() <= 2;

    int shift = 3 * (PROJECTION_YZ - t->projection);
    unsigned signBit = sign > 0 ? TURN_YZ_POSITIVE : sign < 0 ? TURN_YZ_NEGATIVE : TURN_YZ_ZERO;
    unsigned otherZeros = (TURN_YZ_ZERO | TURN_ZX_ZERO | TURN_XY_ZERO) & ~(TURN_YZ_ZERO << shift);
    t->turnCodes = uint16_t(otherZeros | (signBit << shift));
    return sign;
}

// Whether q keeps the corner a-p-c (wound as sign says) from being cut: it lies inside
// the triangle, or on one of its sides without being one of its corners.
bool BlocksCorner(const float* a, const float* p, const float* c, const float* q, int sign,
                  Plane plane) {
    const int s1 = Sign(Side(a, p, q, plane)) * sign;
    const int s2 = Sign(Side(p, c, q, plane)) * sign;
    const int s3 = Sign(Side(c, a, q, plane)) * sign;
    if (s1 < 0 || s2 < 0 || s3 < 0) return false;
    return (s1 == 0) + (s2 == 0) + (s3 == 0) < 2;
}

// Whether another vertex of the ring lies in the triangle of the corner at v, which turns
// with sign: inside it or on one of its sides. A vertex on a side would leave a ring that
// touches itself or lies flat along the new edge. Vertices that repeat a corner's
// position do not count.
bool CornerBlocked(const Tessellator* t, RingNode* v, int sign, Plane plane) {
    const float* a = PositionOf(t, Before(t, v));
    const float* p = PositionOf(t, v);
    const float* c = PositionOf(t, After(t, v));
    RingNode* other = v->next->next;
    for (int i = 3; i < t->ringCount; ++i, other = other->next) {
        if (BlocksCorner(a, p, c, PositionOf(t, other), sign, plane)) return true;
    }
    return false;
}

// Grows output geometrically before it would be full.
int MakeRoom(Tessellator* t) {
    uint32_t needed = uint32_t(t->outputCount) + 3;
    if (needed < t->outputCapacity) return 0;
    uint64_t capacity = uint64_t(needed * 1.2);
    uint64_t bytes = capacity * uint64_t(t->recordFloats) * sizeof(float);
    float* grown = nullptr;
    if (bytes <= UINT32_MAX)
        grown = static_cast<float*>(MemRealloc(0, t->output, uint32_t(bytes)));
    else
        MemFree(t->output);
    if (!grown) {
        // A failed MemRealloc has released the old block too.
        t->output = nullptr;
        t->outputCount = 0;
        t->outputCapacity = 0;
        return 1;
    }
    t->output = grown;
    t->outputCapacity = uint32_t(capacity);
    return 0;
}

// Emits the triangle of the corner at v and takes v out of the ring.
int CutCorner(Tessellator* t, RingNode* v) {
    assert(t->ringCount >= 3);
    RingNode* corner[3] = {Before(t, v), v, After(t, v)};
    if (MakeRoom(t)) return 1;
    size_t floats = size_t(t->recordFloats);
    float* record = t->output + size_t(t->outputCount) * floats;
    for (RingNode* node : corner) {
        std::memcpy(record, node->record, floats * sizeof(float));
        record += floats;
    }
    t->outputCount += 3;

    t->ringCount -= 1;
    v->prev->next = v->next;
    v->next->prev = v->prev;
    t->head = v->next;
    v->prev = t->freeNodes;
    t->freeNodes = v;
    return 0;
}

// The reflex corners of a large face: those that do not turn the way it winds (flat
// ones included). Only they can lie in the triangle of a corner that does, when the
// face does not cross itself.
int AddReflex(Tessellator* t, RingNode* v) {
    if (v->reflexSlot >= 0) return 0;
    if (t->reflexCount == t->reflexCapacity) {
        const int64_t capacity = std::max<int64_t>(256, int64_t(t->reflexCapacity) * 2);
        const uint64_t bytes = uint64_t(capacity) * sizeof(RingNode*);
        RingNode** grown = bytes <= UINT32_MAX && capacity <= INT32_MAX
                               ? static_cast<RingNode**>(MemRealloc(0, t->reflex, uint32_t(bytes)))
                               : nullptr;
        if (!grown) {
            // A failed MemRealloc has released the old block too.
            if (bytes > UINT32_MAX || capacity > INT32_MAX) MemFree(t->reflex);
            t->reflex = nullptr;
            t->reflexCount = t->reflexCapacity = 0;
            return 1;
        }
        t->reflex = grown;
        t->reflexCapacity = int32_t(capacity);
    }
    v->reflexSlot = t->reflexCount;
    t->reflex[t->reflexCount++] = v;
    return 0;
}

void DropReflex(Tessellator* t, RingNode* v) {
    if (v->reflexSlot < 0) return;
    RingNode* last = t->reflex[--t->reflexCount];
    t->reflex[v->reflexSlot] = last;
    last->reflexSlot = v->reflexSlot;
    v->reflexSlot = -1;
}

// A corner whose neighbours changed joins or leaves the reflex corners.
int UpdateReflex(Tessellator* t, RingNode* v, int sign, Plane plane) {
    if (Sign(CornerTurn(t, v, plane)) == sign) {
        DropReflex(t, v);
        return 0;
    }
    return AddReflex(t, v);
}

// The reflex corners of a large face by place: a grid of cells over the face's box in
// the plane of the turn tests, each with the corners that were reflex in it (a corner
// that is reflex no more, or cut, stays in its cell and is passed over).
struct GridEntry {
    RingNode* node;
    int32_t next; // the next entry of the cell, -1 at the end
};

struct ReflexGrid {
    Plane plane;
    double minU = 0, minW = 0, scaleU = 0, scaleW = 0;
    int32_t side = 1; // cells along each axis
    int32_t* heads = nullptr;
    GridEntry* entries = nullptr;
    int32_t count = 0, capacity = 0;

    ~ReflexGrid() {
        MemFree(heads);
        MemFree(entries);
    }

    int32_t Cell(double value, double min, double scale) const {
        const double c = (value - min) * scale;
        if (!(c >= 0)) return 0; // below, or not a number
        return c >= side ? side - 1 : int32_t(c);
    }
    int32_t CellU(const float* p) const { return Cell(p[plane.u], minU, scaleU); }
    int32_t CellW(const float* p) const { return Cell(p[plane.w], minW, scaleW); }
};

// Sets the grid up over the ring, about one cell per reflex corner. 0, or 1 when memory
// runs out.
int MakeGrid(const Tessellator* t, ReflexGrid* grid) {
    double lowU = INFINITY, lowW = INFINITY, highU = -INFINITY, highW = -INFINITY;
    RingNode* v = t->head;
    for (int32_t i = 0; i < t->ringCount; ++i, v = v->next) {
        const float* p = PositionOf(t, v);
        if (!std::isfinite(p[grid->plane.u]) || !std::isfinite(p[grid->plane.w])) continue;
        lowU = std::min(lowU, double(p[grid->plane.u])), highU = std::max(highU, double(p[grid->plane.u]));
        lowW = std::min(lowW, double(p[grid->plane.w])), highW = std::max(highW, double(p[grid->plane.w]));
    }
    grid->side = std::clamp(int32_t(std::sqrt(double(t->reflexCount))), 1, 1024);
    if (lowU < highU) grid->minU = lowU, grid->scaleU = grid->side / (highU - lowU);
    if (lowW < highW) grid->minW = lowW, grid->scaleW = grid->side / (highW - lowW);
    const uint64_t cells = uint64_t(grid->side) * uint64_t(grid->side);
    grid->heads = static_cast<int32_t*>(MemAlloc(0, uint32_t(cells * sizeof(int32_t))));
    if (!grid->heads) return 1;
    std::fill(grid->heads, grid->heads + cells, -1);
    return 0;
}

int GridInsert(const Tessellator* t, ReflexGrid* grid, RingNode* node) {
    if (grid->count == grid->capacity) {
        const int64_t capacity = std::max<int64_t>(256, int64_t(grid->capacity) * 2);
        const uint64_t bytes = uint64_t(capacity) * sizeof(GridEntry);
        if (bytes > UINT32_MAX || capacity > INT32_MAX) return 1;
        GridEntry* grown = static_cast<GridEntry*>(MemRealloc(0, grid->entries, uint32_t(bytes)));
        grid->entries = grown;
        if (!grown) {
            grid->count = grid->capacity = 0;
            return 1;
        }
        grid->capacity = int32_t(capacity);
    }
    const float* p = PositionOf(t, node);
    int32_t& head = grid->heads[int64_t(grid->CellW(p)) * grid->side + grid->CellU(p)];
    grid->entries[grid->count] = {node, head};
    head = grid->count++;
    return 0;
}

// CornerBlocked, testing only the reflex corners in the cells of the triangle's box;
// *work grows by the cells and corners looked at.
bool ReflexBlocked(const Tessellator* t, const ReflexGrid& grid, RingNode* v, int sign,
                   Plane plane, int64_t* work) {
    RingNode *before = Before(t, v), *after = After(t, v);
    const float* a = PositionOf(t, before);
    const float* p = PositionOf(t, v);
    const float* c = PositionOf(t, after);
    const int32_t u0 = std::min({grid.CellU(a), grid.CellU(p), grid.CellU(c)});
    const int32_t u1 = std::max({grid.CellU(a), grid.CellU(p), grid.CellU(c)});
    const int32_t w0 = std::min({grid.CellW(a), grid.CellW(p), grid.CellW(c)});
    const int32_t w1 = std::max({grid.CellW(a), grid.CellW(p), grid.CellW(c)});
    for (int32_t w = w0; w <= w1; ++w)
        for (int32_t u = u0; u <= u1; ++u) {
            ++*work;
            for (int32_t e = grid.heads[int64_t(w) * grid.side + u]; e >= 0;
                 e = grid.entries[e].next) {
                ++*work;
                const RingNode* other = grid.entries[e].node;
                if (other->reflexSlot < 0 || other == v || other == before || other == after)
                    continue;
                if (BlocksCorner(a, p, c, PositionOf(t, other), sign, plane)) return true;
            }
        }
    return false;
}

bool Stopped(const Tessellator* t) {
    return t->stop && t->stop->load(std::memory_order_relaxed) != 0;
}

// Node visits between looks at the stop request.
constexpr uint32_t kStopCheckSteps = 4096;

// Ear cutting of a face of more than kPlainEarCorners vertices, as EndPolygon cuts smaller
// ones, with the inside test over the reflex corners near the corner alone (ReflexGrid). A face with very many reflex
// corners (which crosses itself or zigzags) would still take quadratic time: once the
// tests have cost about a second (or some tens of times n log n, if that is more), the
// rest of it is cut without them.
int CutLargeFace(Tessellator* t, int sign, Plane plane, bool testInside) {
    t->reflexCount = 0;
    RingNode* v = t->head;
    for (int32_t i = 0; i < t->ringCount; ++i, v = v->next)
        v->reflexSlot = -1;
    ReflexGrid grid;
    grid.plane = plane;
    if (testInside) {
        v = t->head;
        for (int32_t i = 0; i < t->ringCount; ++i, v = v->next)
            if (Sign(CornerTurn(t, v, plane)) != sign && AddReflex(t, v)) return 1;
        if (MakeGrid(t, &grid)) return 1;
        for (int32_t i = 0; i < t->reflexCount; ++i)
            if (GridInsert(t, &grid, t->reflex[i])) return 1;
    }
    // About a second of tests, or n log n of them if that is more.
    const int64_t budget =
        std::max<int64_t>(int64_t(1) << 28, 32 * int64_t(t->ringCount) *
                                                int64_t(std::log2(double(t->ringCount)) + 1));
    int64_t work = 0;
    uint32_t steps = 0;
    while (t->ringCount > 3) {
        v = t->head;
        int32_t visits = t->ringCount;
        for (;; v = v->next, --visits) {
            if (visits == 0) return 0;
            if (++steps % kStopCheckSteps == 0 && Stopped(t)) return 1;
            if (Sign(CornerTurn(t, v, plane)) != sign) continue;
            if (!testInside || !ReflexBlocked(t, grid, v, sign, plane, &work)) break;
        }
        RingNode *before = Before(t, v), *after = After(t, v);
        DropReflex(t, v);
        if (CutCorner(t, v)) return 1;
        // The search goes on behind the corner after the cut one: the cuts go round the
        // ring, and the triangles stay small, rather than fanning out from one corner.
        t->head = t->head->next;
        if (testInside && work > budget) testInside = false;
        if (!testInside) continue;
        for (RingNode* changed : {before, after}) {
            const bool wasReflex = changed->reflexSlot >= 0;
            if (UpdateReflex(t, changed, sign, plane)) return 1;
            if (!wasReflex && changed->reflexSlot >= 0 && GridInsert(t, &grid, changed)) return 1;
        }
    }
    return CutCorner(t, t->head);
}

} // namespace

Tessellator* CreateTessellator(int32_t recordFloats, int32_t positionOffset, int32_t initialRecords,
                               int32_t orientation) {
    assert(positionOffset >= 0 && recordFloats >= positionOffset + 3);
    assert(initialRecords >= 0);
    assert(orientation == 0 || orientation == 1);
    uint64_t bytes = uint64_t(initialRecords) * uint64_t(recordFloats) * sizeof(float);
    if (bytes > UINT32_MAX) return nullptr;
    Tessellator* t = static_cast<Tessellator*>(MemAlloc(0, sizeof(Tessellator)));
    if (!t) return nullptr;
    t->output = static_cast<float*>(MemAlloc(0, uint32_t(bytes)));
    if (!t->output) {
        MemFree(t);
        return nullptr;
    }
    t->orientation = orientation;
    t->recordFloats = recordFloats;
    t->positionOffset = positionOffset;
    t->outputCapacity = uint32_t(initialRecords);
    return t;
}

float* TriangleRoom(Tessellator* t) {
    assert(t);
    if (MakeRoom(t)) return nullptr;
    return t->output + size_t(t->outputCount) * size_t(t->recordFloats);
}

void BeginPolygon(Tessellator* t) {
    assert(t);
    RingNode* node = t->head;
    for (int i = 0; i < t->ringCount; ++i) {
        RingNode* next = node->next;
        node->prev = t->freeNodes;
        t->freeNodes = node;
        node = next;
    }
    t->head = nullptr;
    t->ringCount = 0;
    t->projection = PROJECTION_NONE;
    t->turnCodes = 0;
}

int AddVertex(Tessellator* t, const float* record) {
    assert(t);
    if (!record) return 1;
    RingNode* node = t->freeNodes;
    if (node) {
        t->freeNodes = node->prev;
    } else {
        size_t bytes = sizeof(RingNode) + size_t(t->recordFloats) * sizeof(float);
        node = static_cast<RingNode*>(MemAlloc(0, uint32_t(bytes)));
        if (!node) return 1;
        node->record = reinterpret_cast<float*>(node + 1);
    }
    std::memcpy(node->record, record, size_t(t->recordFloats) * sizeof(float));
    node->reflexSlot = -1;
    if (!t->head) {
        node->next = node;
        node->prev = node;
    } else {
        node->prev = t->head;
        node->next = t->head->next;
        t->head->next->prev = node;
        t->head->next = node;
    }
    t->head = node;
    t->ringCount += 1;
    return 0;
}

int EndPolygon(Tessellator* t) {
    assert(t);
    if (t->ringCount < 3) return 1;
    if (t->ringCount == 3) return CutCorner(t, t->head);

    bool convex;
    int sign = AnalyseFace(t, &convex);
    Plane plane = {kPlaneAxes[t->projection][0], kPlaneAxes[t->projection][1]};
    // A face without area can only lose flat corners, whose triangles have no inside.
    bool testInside = !convex && sign != 0;
    if (t->ringCount > kPlainEarCorners) return CutLargeFace(t, sign, plane, testInside);
    while (t->ringCount > 3) {
        RingNode* v = t->head;
        int visits = t->ringCount;
        while (visits > 0 && (Sign(CornerTurn(t, v, plane)) != sign ||
                              (testInside && CornerBlocked(t, v, sign, plane)))) {
            v = v->next;
            --visits;
        }
        if (visits == 0) return 0;
        if (CutCorner(t, v)) return 1;
    }
    return CutCorner(t, t->head);
}

void DestroyTessellator(Tessellator* t) {
    if (!t) return;
    BeginPolygon(t);
    while (RingNode* node = t->freeNodes) {
        t->freeNodes = node->prev;
        MemFree(node);
    }
    MemFree(t->reflex);
    MemFree(t);
}
