#include "render/normal_smoothing.h"
#include "render/shading_mode.h"

#include "geometry/render_object.h"
#include "render/frame_lock.h"
#include "core/allocator.h"
#include "core/parallel.h"
#include "core/vector_math.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

// The context's handle on the last pass started, a job of the pool.
struct SmoothingThread {
    PoolJobs pass;
};

namespace {

constexpr int32_t kMaxBuckets = 10000;
constexpr int32_t kMinBuckets = 3;
constexpr int32_t kRecordsPerBucket = 100;
constexpr float kPositionTolerance = 0.001f;
constexpr float kNormalTolerance = 0.002f;
constexpr int32_t kStopCheckInterval = 1 << 14; // records between looks at smoothStop
// Objects of at least this many records are shared out among the threads of a pass;
// smaller ones are smoothed by the pass's own thread alone, one after the other.
constexpr int32_t kSharedObjectRecords = 16384;
constexpr int kMaxMembers = 4; // threads of a pass, the one that runs the pass included
constexpr int32_t kBucketsPerClaim = 16;

std::atomic<void (*)()> doneSignal{nullptr};
std::atomic<void (*)()> repaintRequest{nullptr};

// Guards the job behind SceneContext::smoothThread: starting and waiting for it.
std::mutex threadLock;

float Quantize(float c) {
    return std::trunc(c * 1000.0f) / 1000.0f;
}

void QuantizeVector(const float v[3], float q[3]) {
    q[0] = Quantize(v[0]);
    q[1] = Quantize(v[1]);
    q[2] = Quantize(v[2]);
}

// SamePoint on coordinates already quantized.
bool SameQuantized(const float qa[3], const float qb[3], float tolerance) {
    return std::fabs(qa[0] - qb[0]) < tolerance && std::fabs(qa[1] - qb[1]) < tolerance &&
           std::fabs(qa[2] - qb[2]) < tolerance;
}

// The hash of a quantized position. |q(c)| is bit for bit q(|c|): multiplication and
// truncation are symmetric about zero.
int32_t BucketOfQuantized(const float q[3], int32_t bucketCount) {
    float key = 3.0f * std::fabs(q[0]) + 5.0f * std::fabs(q[1]) + 7.0f * std::fabs(q[2]);
    float product = key * float(bucketCount);
    if (product < 2147483648.0f) return int32_t(product) % bucketCount; // key >= 0 or NaN
    // A float this large is a whole number, and fmod is exact: the same trunc(product)
    // modulo bucketCount, without the 32-bit overflow.
    if (std::isfinite(product)) return int32_t(std::fmod(product, float(bucketCount)));
    return 0;
}

bool StopRequested(const SceneContext* context) {
    return context->smoothStop.load(std::memory_order_relaxed) != 0;
}

// One record of the object being smoothed, in bucket order: its quantized position, its
// index in the object and its face normal (kept here, so that the work on a bucket stays
// within the bucket's entries).
struct Entry {
    float q[3];
    int32_t record;
    float faceNormal[3];
};

// A record whose face normal may be added to the vertices of a cell.
struct Neighbour {
    int32_t record;
    float faceNormal[3];
    float quantized[3];
};

// A direction class of face normals, for the vertices where more than kExactNeighbours
// records meet: the normals of the class summed in record order, and the first one's
// normal, which stands for the class in the tests.
struct NormalClass {
    uint64_t key;
    float sum[3];
    float first[3];
    float quantized[3]; // of first
    float shared[3];    // the sum a member's own normal is added to (SmoothCrowd)
    bool sharedDone;
};

// A sort key of an entry of a bucket: its quantized position as integers in the order of
// the floats, then its place in the bucket (which is record order).
struct SortKey {
    uint64_t xy;
    uint64_t zPlace;
};

// Working arrays of a pass; they grow geometrically and serve every object in turn.
struct Scratch {
    int32_t* bucketStart; // kMaxBuckets + 1 entries
    int32_t* bucketFill;  // kMaxBuckets entries
    Entry* entries;
    Neighbour* neighbours;
    float* normals; // 3 per record
    SortKey* keys;  // one bucket's
    Entry* sorted;  // one bucket's
    SortKey* classKeys;   // a crowd's neighbours: class key, then place
    NormalClass* classes; // a crowd's
    int64_t entryCapacity;
    int64_t classKeyCapacity;
    int64_t classCapacity;
    int64_t neighbourCapacity;
    int64_t normalCapacity;
    int64_t keyCapacity;
    int64_t sortedCapacity;
};

// Room for needed elements, keeping the first `keep` of them.
template <typename T> bool Reserve(T** block, int64_t* capacity, int64_t needed, int64_t keep = 0) {
    if (needed <= *capacity) return true;
    constexpr int64_t kLargest = (int64_t(UINT32_MAX) - 16) / int64_t(sizeof(T));
    int64_t grown = std::min(std::max({needed, *capacity * 2, int64_t(256)}), kLargest);
    T* larger =
        needed <= grown ? static_cast<T*>(MemAlloc(0, uint32_t(grown * sizeof(T)))) : nullptr;
    if (larger && keep) std::memcpy(larger, *block, size_t(keep) * sizeof(T));
    MemFree(*block);
    *block = larger;
    *capacity = larger ? grown : 0;
    return larger != nullptr;
}

void ReleaseScratch(Scratch* s) {
    MemFree(s->bucketStart);
    MemFree(s->bucketFill);
    MemFree(s->entries);
    MemFree(s->neighbours);
    MemFree(s->normals);
    MemFree(s->keys);
    MemFree(s->sorted);
    MemFree(s->classKeys);
    MemFree(s->classes);
    *s = Scratch{};
}

// A finite float as an unsigned integer of the same order, both zeros alike.
uint32_t OrderedBits(float f) {
    if (f == 0.0f) f = 0.0f;
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u & 0x80000000u ? ~u : u | 0x80000000u;
}

// Sorts the entries [first, last) by quantized x, y, z and then record; they are in
// record order on entry.
bool SortEntries(Entry* first, Entry* last, Scratch* s) {
    const int64_t count = last - first;
    if (count == 0) return true; // no blocks to copy from (they are never made for none)
    if (!Reserve(&s->keys, &s->keyCapacity, count) ||
        !Reserve(&s->sorted, &s->sortedCapacity, count))
        return false;
    for (int64_t k = 0; k < count; ++k) {
        const float* q = first[k].q;
        s->keys[k].xy = uint64_t(OrderedBits(q[0])) << 32 | OrderedBits(q[1]);
        s->keys[k].zPlace = uint64_t(OrderedBits(q[2])) << 32 | uint64_t(k);
    }
    std::sort(s->keys, s->keys + count, [](const SortKey& a, const SortKey& b) {
        return a.xy != b.xy ? a.xy < b.xy : a.zPlace < b.zPlace;
    });
    for (int64_t k = 0; k < count; ++k)
        s->sorted[k] = first[uint32_t(s->keys[k].zPlace)];
    std::memcpy(first, s->sorted, size_t(count) * sizeof(Entry));
    return true;
}

bool Finite(const Entry& e) {
    return std::isfinite(e.q[0]) && std::isfinite(e.q[1]) && std::isfinite(e.q[2]);
}

// The first element of [first, last) for which pred is false, pred being true for a
// prefix; it looks next to first before it looks further, doubling its steps.
template <typename It, typename Pred> It Gallop(It first, It last, Pred pred) {
    for (std::ptrdiff_t step = 1; first != last && pred(*first); step *= 2) {
        It probe = last - first > step ? first + step : last;
        if (probe == last || !pred(*probe)) return std::partition_point(first + 1, probe, pred);
        first = probe;
    }
    return first;
}

// Within [first, last), sorted on axis, the run of entries within the position tolerance
// of value on that axis (float subtraction is monotonic, so they are one run). When the
// range holds the cell, whose value that is, the run is searched outwards from it.
void NearRun(Entry* first, Entry* last, int axis, float value, Entry* cell, Entry** runFirst,
             Entry** runLast) {
    auto near = [=](const Entry& e) { return std::fabs(e.q[axis] - value) < kPositionTolerance; };
    if (first <= cell && cell < last) {
        using Back = std::reverse_iterator<Entry*>;
        *runFirst = Gallop(Back(cell), Back(first), near).base();
        *runLast = Gallop(cell, last, near);
        return;
    }
    *runFirst = std::partition_point(first, last,
                                     [=](const Entry& e) { return e.q[axis] < value && !near(e); });
    *runLast = std::partition_point(
        *runFirst, last, [=](const Entry& e) { return !(e.q[axis] > value) || near(e); });
}

// The end of the run that starts at first and shares its coordinate on axis.
Entry* RunEnd(Entry* first, Entry* last, int axis) {
    float value = first->q[axis];
    return Gallop(first, last, [=](const Entry& e) { return e.q[axis] == value; });
}

// Gathers every record of the bucket [first, last) (finite positions, sorted) at the same
// point as the cell that starts at cell, in record order. Returns their count, or -1
// when there is no room.
int64_t GatherNeighbours(Entry* first, Entry* last, Entry* cell, Scratch* s) {
    const float* q = cell->q;
    int64_t count = 0;
    bool merge = false;
    Entry *xFirst, *xLast;
    NearRun(first, last, 0, q[0], cell, &xFirst, &xLast);
    for (Entry* xBlock = xFirst; xBlock < xLast;) {
        Entry* xEnd = RunEnd(xBlock, xLast, 0);
        Entry *yFirst, *yLast;
        NearRun(xBlock, xEnd, 1, q[1], cell, &yFirst, &yLast);
        for (Entry* yBlock = yFirst; yBlock < yLast;) {
            Entry* yEnd = RunEnd(yBlock, yLast, 1);
            Entry *zFirst, *zLast;
            NearRun(yBlock, yEnd, 2, q[2], cell, &zFirst, &zLast);
            if (!Reserve(&s->neighbours, &s->neighbourCapacity, count + (zLast - zFirst), count))
                return -1;
            for (Entry* e = zFirst; e < zLast; ++e) {
                Neighbour* n = &s->neighbours[count];
                merge |= count++ && e->record < n[-1].record;
                n->record = e->record;
                std::memcpy(n->faceNormal, e->faceNormal, sizeof n->faceNormal);
                QuantizeVector(n->faceNormal, n->quantized);
            }
            yBlock = yEnd;
        }
        xBlock = xEnd;
    }
    // Each cell is in record order already; several must be merged into one order.
    if (merge)
        std::sort(s->neighbours, s->neighbours + count,
                  [](const Neighbour& a, const Neighbour& b) { return a.record < b.record; });
    return count;
}

// Whether VecDot(a, b) is at least 0 and above limit. VecDot sums the products in long
// double and rounds the sum to float; that float and the same sum in double both lie
// within 1e-6 of the sum of the products' magnitudes of the exact sum, far more than
// their roundings. So where the double sum is further than that (with a share of limit)
// from 0 and from limit, both comparisons come out as they would with VecDot. Near the
// edges, and for anything not finite, VecDot itself decides.
bool WithinCrease(const float a[3], const float b[3], float limit) {
    double p0 = double(a[0]) * b[0], p1 = double(a[1]) * b[1], p2 = double(a[2]) * b[2];
    double d = p0 + p1 + p2;
    double margin =
        1e-6 * (std::fabs(p0) + std::fabs(p1) + std::fabs(p2) + std::fabs(limit)) + 1e-37;
    if (std::fabs(d) > margin && std::fabs(d - limit) > margin) return d > 0 && d > limit;
    float exact = VecDot(a, b);
    return exact >= 0.0f && exact > limit;
}

// The vertex normal of one record: its own face normal plus, in record order, every
// neighbour's face normal that is not the same as its own, faces less than 90 degrees
// away and lies within the crease.
void VertexNormal(const float* faceNormal, const Neighbour* neighbours, int64_t count,
                  float creaseLimit, float* normal) {
    float quantized[3], sum[3] = {faceNormal[0], faceNormal[1], faceNormal[2]};
    QuantizeVector(faceNormal, quantized);
    for (int64_t k = 0; k < count; ++k) {
        const Neighbour& n = neighbours[k];
        if (SameQuantized(quantized, n.quantized, kNormalTolerance)) continue;
        if (WithinCrease(faceNormal, n.faceNormal, creaseLimit)) {
            sum[0] += n.faceNormal[0];
            sum[1] += n.faceNormal[1];
            sum[2] += n.faceNormal[2];
        }
    }
    std::memcpy(normal, NormalizeVector(sum), sizeof sum);
}

// Up to this many records at one point (within the position tolerance) are smoothed
// record by record against each other; a crowd of more is smoothed by classes of
// directions, which takes time in proportion to its records, not their square.
constexpr int64_t kExactNeighbours = 64;
// Steps of a direction class along each axis of the unit normal.
constexpr float kClassSteps = 16.0f;

// The direction class of a face normal: its direction rounded to a grid of 1/16 on each
// axis; zero and non-finite normals have a class of their own each.
uint64_t ClassKey(const float normal[3]) {
    const double length = std::sqrt(double(normal[0]) * normal[0] + double(normal[1]) * normal[1] +
                                    double(normal[2]) * normal[2]);
    if (!std::isfinite(length)) return ~uint64_t(0);
    if (length == 0) return ~uint64_t(0) - 1;
    uint64_t key = 0;
    for (int k = 0; k < 3; ++k)
        key = key << 8 | uint64_t(std::lround(normal[k] / length * kClassSteps) + 64);
    return key;
}

// The index in classes (sorted by key, count of them) of the class of key.
int64_t FindClass(const NormalClass* classes, int64_t count, uint64_t key) {
    const NormalClass* at = std::partition_point(classes, classes + count,
                                                 [=](const NormalClass& c) { return c.key < key; });
    assert(at < classes + count && at->key == key);
    return at - classes;
}

// The vertex normals of the records of the cell [cell, cellEnd) among count neighbours
// (a crowd, more than kExactNeighbours): as VertexNormal, with the neighbours taken by
// direction class. A record's normal is its own face normal plus the summed normals of
// every other class whose first normal is not the same as its class's first and lies
// within the crease of it. Time: the neighbours' sort and classes times the cell's
// classes, which are at most some thousands.
bool SmoothCrowd(const Entry* cell, const Entry* cellEnd, int64_t count, float creaseLimit,
                 float* normals, Scratch* s) {
    if (!Reserve(&s->classKeys, &s->classKeyCapacity, count) ||
        !Reserve(&s->classes, &s->classCapacity, count))
        return false;
    for (int64_t k = 0; k < count; ++k) {
        s->classKeys[k].xy = ClassKey(s->neighbours[k].faceNormal);
        s->classKeys[k].zPlace = uint64_t(k); // the neighbours are in record order
    }
    std::sort(s->classKeys, s->classKeys + count, [](const SortKey& a, const SortKey& b) {
        return a.xy != b.xy ? a.xy < b.xy : a.zPlace < b.zPlace;
    });
    int64_t classCount = 0;
    for (int64_t k = 0; k < count; ++k) {
        const Neighbour& n = s->neighbours[s->classKeys[k].zPlace];
        if (classCount == 0 || s->classes[classCount - 1].key != s->classKeys[k].xy) {
            NormalClass& c = s->classes[classCount++];
            c = NormalClass{};
            c.key = s->classKeys[k].xy;
            std::memcpy(c.first, n.faceNormal, sizeof c.first);
            std::memcpy(c.quantized, n.quantized, sizeof c.quantized);
        }
        NormalClass& c = s->classes[classCount - 1];
        c.sum[0] += n.faceNormal[0];
        c.sum[1] += n.faceNormal[1];
        c.sum[2] += n.faceNormal[2];
    }
    for (const Entry* e = cell; e < cellEnd; ++e) {
        NormalClass& own = s->classes[FindClass(s->classes, classCount, ClassKey(e->faceNormal))];
        if (!own.sharedDone) {
            own.sharedDone = true;
            for (int64_t k = 0; k < classCount; ++k) {
                const NormalClass& other = s->classes[k];
                if (&other == &own ||
                    SameQuantized(own.quantized, other.quantized, kNormalTolerance) ||
                    !WithinCrease(own.first, other.first, creaseLimit))
                    continue;
                own.shared[0] += other.sum[0];
                own.shared[1] += other.sum[1];
                own.shared[2] += other.sum[2];
            }
        }
        float sum[3] = {e->faceNormal[0] + own.shared[0], e->faceNormal[1] + own.shared[1],
                        e->faceNormal[2] + own.shared[2]};
        std::memcpy(normals + int64_t(e->record) * 3, NormalizeVector(sum), sizeof sum);
    }
    return true;
}

// Smooths one bucket, [first, last) of the entries, into normals (3 per record of the
// object). Returns false on a stop request or when there is no room.
bool SmoothBucket(const SceneContext* context, Entry* first, Entry* last, float creaseLimit,
                  float* normals, Scratch* s) {
    // An infinite or NaN coordinate is the same point as nothing, not even itself. The
    // others move up in order.
    Entry* finiteEnd = first;
    for (Entry* e = first; e < last; ++e) {
        if (Finite(*e))
            *finiteEnd++ = *e;
        else
            VertexNormal(e->faceNormal, nullptr, 0, creaseLimit, normals + int64_t(e->record) * 3);
    }
    if (!SortEntries(first, finiteEnd, s)) return false;
    for (Entry* cell = first; cell < finiteEnd;) {
        if (StopRequested(context)) return false;
        Entry* cellEnd = cell + 1;
        while (cellEnd < finiteEnd && cellEnd->q[0] == cell->q[0] && cellEnd->q[1] == cell->q[1] &&
               cellEnd->q[2] == cell->q[2])
            ++cellEnd;
        int64_t count = GatherNeighbours(first, finiteEnd, cell, s);
        if (count < 0) return false;
        if (count > kExactNeighbours) {
            if (!SmoothCrowd(cell, cellEnd, count, creaseLimit, normals, s)) return false;
            cell = cellEnd;
            continue;
        }
        for (Entry* e = cell; e < cellEnd; ++e)
            VertexNormal(e->faceNormal, s->neighbours, count, creaseLimit,
                         normals + int64_t(e->record) * 3);
        cell = cellEnd;
    }
    return true;
}

// The members of a pass: the thread that runs the pass and up to kMaxMembers - 1 of the
// pool's threads, which run a task together when the pass asks. A task's members are
// parts of one RunParts: each runs once, on whichever thread is free.
struct Team {
    int members;
};

// Runs task for every member of the team; returns when all are done.
void RunTogether(Team* team, void (*task)(void* work, int member), void* work) {
    RunParts(team->members, [task, work](int member) { task(work, member); });
}

// Copies an object's computed normals into its records under the frame lock, unless the
// pass is to end or the scene has been taken away; then repaints. Returns false when the
// pass is to end.
bool CopyIn(SceneContext* context, GeometryBlock* block, const float* computed) {
    const int32_t n = block->vertexCount, p = block->positionOffset, stride = block->stride;
    {
        std::lock_guard<std::mutex> frame(FrameLock());
        if (StopRequested(context) || context->sceneReady.load(std::memory_order_acquire) != 1)
            return false;
        // Element by element rather than memcpy, so that ThreadSanitizer sees the stores.
        for (int32_t r = 0; r < n; ++r) {
            float* normal = block->vertices + int64_t(r) * stride + p + SLOT_NORMAL;
            const float* c = computed + int64_t(r) * 3;
            normal[0] = c[0];
            normal[1] = c[1];
            normal[2] = c[2];
        }
        // Until now the object drew flat (its vertex normals were not set).
        block->flags |= GEOMETRY_NORMALS_SMOOTHED;
        if (SmoothShadingApplied()) block->draw = block->drawSmooth;
    }
    if (void (*request)() = repaintRequest.load()) request();
    return true;
}

// Smooths one object alone and copies its normals in. Returns false when the pass is to
// end: a stop request, a scene taken away, or no memory.
bool SmoothObject(SceneContext* context, GeometryBlock* block, float creaseAdjust, Scratch* s) {
    const int32_t n = block->vertexCount, p = block->positionOffset, stride = block->stride;
    assert(n >= 0 && n % 3 == 0 && p >= -SLOT_NORMAL && stride >= p + 3);
    assert(n == 0 || block->vertices);
    const int32_t g = SmoothingBucketCount(n);
    const float creaseLimit = block->creaseCos - creaseAdjust;
    if (!Reserve(&s->entries, &s->entryCapacity, n) ||
        !Reserve(&s->normals, &s->normalCapacity, int64_t(n) * 3))
        return false;

    // Buckets by counting: one pass counts, one places. Each bucket holds its records in
    // record order, as if they had been appended one by one.
    std::memset(s->bucketStart, 0, sizeof(int32_t) * (g + 1));
    for (int32_t r = 0; r < n; ++r) {
        if (r % kStopCheckInterval == 0 && StopRequested(context)) return false;
        float q[3];
        QuantizeVector(block->vertices + int64_t(r) * stride + p, q);
        ++s->bucketStart[BucketOfQuantized(q, g) + 1];
    }
    for (int32_t b = 0; b < g; ++b)
        s->bucketStart[b + 1] += s->bucketStart[b];
    std::memcpy(s->bucketFill, s->bucketStart, sizeof(int32_t) * g);
    float faceNormal[3];
    for (int32_t r = 0; r < n; ++r) {
        if (r % kStopCheckInterval == 0 && StopRequested(context)) return false;
        const float* record = block->vertices + int64_t(r) * stride + p;
        if (r % 3 == 0) TriangleFaceNormal(record, stride, faceNormal);
        Entry e;
        QuantizeVector(record + SLOT_POSITION, e.q);
        e.record = r;
        std::memcpy(e.faceNormal, faceNormal, sizeof e.faceNormal);
        s->entries[s->bucketFill[BucketOfQuantized(e.q, g)]++] = e;
    }

    for (int32_t b = 0; b < g; ++b) {
        if (StopRequested(context)) return false;
        if (!SmoothBucket(context, s->entries + s->bucketStart[b],
                          s->entries + s->bucketStart[b + 1], creaseLimit, s->normals, s))
            return false;
    }
    return CopyIn(context, block, s->normals);
}

// One object shared out among the team. The records are cut into one range per member
// for counting and placing: member m's records of a bucket come after those of the
// members before it, so each bucket still holds its records in record order. Then the
// members take the buckets in blocks. The result is that of SmoothObject, bit for bit.
struct SharedObject {
    const SceneContext* context;
    const GeometryBlock* block;
    int32_t buckets;
    int members;
    float creaseLimit;
    Scratch* scratch;     // one per member
    Entry* entries;       // the object's records in bucket order
    float* normals;       // 3 per record
    int32_t* bucketStart; // buckets + 1
    int32_t* places;      // members x buckets: counts, then where the next record goes
    std::atomic<int32_t> nextBucket{0};
    std::atomic<bool> failed{false};

    int32_t RangeStart(int member) const {
        return int32_t(int64_t(block->vertexCount) * member / members);
    }
};

void CountShared(void* work, int member) {
    SharedObject* o = static_cast<SharedObject*>(work);
    const GeometryBlock* block = o->block;
    const int32_t p = block->positionOffset, stride = block->stride, g = o->buckets;
    int32_t* counts = o->places + int64_t(member) * g;
    std::memset(counts, 0, sizeof(int32_t) * g);
    for (int32_t r = o->RangeStart(member), end = o->RangeStart(member + 1); r < end; ++r) {
        if (r % kStopCheckInterval == 0 && StopRequested(o->context)) {
            o->failed = true;
            return;
        }
        float q[3];
        QuantizeVector(block->vertices + int64_t(r) * stride + p, q);
        ++counts[BucketOfQuantized(q, g)];
    }
}

void PlaceShared(void* work, int member) {
    SharedObject* o = static_cast<SharedObject*>(work);
    const GeometryBlock* block = o->block;
    const int32_t p = block->positionOffset, stride = block->stride, g = o->buckets;
    int32_t* places = o->places + int64_t(member) * g;
    float faceNormal[3];
    const int32_t begin = o->RangeStart(member);
    for (int32_t r = begin, end = o->RangeStart(member + 1); r < end; ++r) {
        if (r % kStopCheckInterval == 0 && StopRequested(o->context)) {
            o->failed = true;
            return;
        }
        const float* record = block->vertices + int64_t(r) * stride + p;
        if (r % 3 == 0 || r == begin)
            TriangleFaceNormal(record - int64_t(r % 3) * stride, stride, faceNormal);
        Entry e;
        QuantizeVector(record + SLOT_POSITION, e.q);
        e.record = r;
        std::memcpy(e.faceNormal, faceNormal, sizeof e.faceNormal);
        o->entries[places[BucketOfQuantized(e.q, g)]++] = e;
    }
}

void SmoothShared(void* work, int member) {
    SharedObject* o = static_cast<SharedObject*>(work);
    for (;;) {
        const int32_t first = o->nextBucket.fetch_add(kBucketsPerClaim, std::memory_order_relaxed);
        if (first >= o->buckets || o->failed.load(std::memory_order_relaxed)) return;
        for (int32_t b = first; b < std::min(o->buckets, first + kBucketsPerClaim); ++b) {
            if (StopRequested(o->context) ||
                !SmoothBucket(o->context, o->entries + o->bucketStart[b],
                              o->entries + o->bucketStart[b + 1], o->creaseLimit, o->normals,
                              &o->scratch[member])) {
                o->failed = true;
                return;
            }
        }
    }
}

bool SmoothObjectTogether(SceneContext* context, GeometryBlock* block, float creaseAdjust,
                          Team* team, Scratch* scratch, int32_t* places) {
    const int32_t n = block->vertexCount;
    assert(n >= 0 && block->positionOffset >= -SLOT_NORMAL &&
           block->stride >= block->positionOffset + 3);
    assert(n == 0 || block->vertices);
    Scratch* s = &scratch[0];
    if (!Reserve(&s->entries, &s->entryCapacity, n) ||
        !Reserve(&s->normals, &s->normalCapacity, int64_t(n) * 3))
        return false;
    SharedObject o;
    o.context = context;
    o.block = block;
    o.buckets = SmoothingBucketCount(n);
    o.members = team->members;
    o.creaseLimit = block->creaseCos - creaseAdjust;
    o.scratch = scratch;
    o.entries = s->entries;
    o.normals = s->normals;
    o.bucketStart = s->bucketStart;
    o.places = places;

    RunTogether(team, CountShared, &o);
    if (o.failed) return false;
    const int32_t g = o.buckets;
    int32_t next = 0;
    for (int32_t b = 0; b < g; ++b) {
        o.bucketStart[b] = next;
        for (int m = 0; m < o.members; ++m) {
            int32_t* place = &places[int64_t(m) * g + b];
            const int32_t count = *place;
            *place = next;
            next += count;
        }
    }
    o.bucketStart[g] = next;
    RunTogether(team, PlaceShared, &o);
    if (o.failed) return false;
    RunTogether(team, SmoothShared, &o);
    if (o.failed) return false;
    return CopyIn(context, block, o.normals);
}

} // namespace

int SamePoint(const float a[3], const float b[3], float tolerance) {
    for (int k = 0; k < 3; ++k)
        if (!(std::fabs(Quantize(a[k]) - Quantize(b[k])) < tolerance)) return 0;
    return 1;
}

int32_t SmoothingBucketCount(int32_t vertexCount) {
    return std::max(kMinBuckets, std::min(kMaxBuckets, vertexCount / kRecordsPerBucket));
}

int32_t SmoothingBucket(const float position[3], int32_t bucketCount) {
    assert(bucketCount > 0);
    float q[3];
    QuantizeVector(position, q);
    return BucketOfQuantized(q, bucketCount);
}

void SmoothNormals(SceneContext* context) {
    assert(context);
    Team team{std::min(kMaxMembers, ProcessorCount())};
    std::vector<Scratch> scratch(size_t(team.members), Scratch{});
    Scratch& s = scratch[0];
    bool finished = false;
    // The crease control stops a pass before it changes the setting.
    const float creaseAdjust = context->settings.creaseAdjust;
    s.bucketStart = static_cast<int32_t*>(MemAlloc(0, sizeof(int32_t) * (kMaxBuckets + 1)));
    s.bucketFill = static_cast<int32_t*>(MemAlloc(0, sizeof(int32_t) * kMaxBuckets));
    int32_t* places = static_cast<int32_t*>(
        MemAlloc(0, uint32_t(sizeof(int32_t) * kMaxBuckets * size_t(team.members))));
    if (s.bucketStart && s.bucketFill && places) {
        finished = true;
        for (int32_t k = 0; k <= context->objectTop && finished; ++k) {
            RenderObject* object = context->objects[k];
            if (!object) break;
            GeometryBlock* block = &object->geometry;
            if (!(block->flags & GEOMETRY_DRAWABLE) || (object->type & OBJECT_POINTS) ||
                block->creaseCos == -1.0f)
                continue;
            if (StopRequested(context))
                finished = false;
            else if (block->vertexCount >= kSharedObjectRecords && team.members > 1)
                finished = SmoothObjectTogether(context, block, creaseAdjust, &team, scratch.data(),
                                                places);
            else
                finished = SmoothObject(context, block, creaseAdjust, &s);
        }
    }
    if (finished)
        if (void (*signal)() = doneSignal.load()) signal();
    // The pass touches no object any more; its own blocks can go after the word.
    context->smoothRunning.store(0, std::memory_order_release);
    MemFree(places);
    for (Scratch& each : scratch)
        ReleaseScratch(&each);
}

int StartSmoothing() {
    SceneContext* context = GetSceneContext();
    if (!context) return 1;
    std::lock_guard<std::mutex> guard(threadLock);
    if (context->smoothRunning.load(std::memory_order_acquire)) return 0;
    if (!context->smoothThread) {
        void* block = MemAlloc(0, sizeof(SmoothingThread));
        if (!block) return 1;
        context->smoothThread = new (block) SmoothingThread();
    }
    PoolJobs& pass = context->smoothThread->pass;
    // The last pass has cleared smoothRunning; all that is left of it is to return.
    WaitForJobs(&pass);
    {
        // A load clears sceneReady under the frame lock and then stops the pass, so a
        // pass either starts before that and is stopped, or does not start.
        std::lock_guard<std::mutex> frame(FrameLock());
        if (context->sceneReady.load(std::memory_order_acquire) != 1) return 0;
        context->smoothRunning.store(1, std::memory_order_relaxed);
        context->smoothStop.store(0, std::memory_order_relaxed);
    }
    Submit(&pass, [context] { SmoothNormals(context); });
    return 0;
}

void StopSmoothing() {
    SceneContext* context = GetSceneContext();
    if (!context) return;
    context->smoothStop.store(1, std::memory_order_relaxed);
    {
        // A pass that no pool thread has begun runs here, and ends at once.
        std::lock_guard<std::mutex> guard(threadLock);
        if (context->smoothThread) WaitForJobs(&context->smoothThread->pass);
    }
    // A pass run on a thread of its caller's is waited for by its word.
    while (context->smoothRunning.load(std::memory_order_acquire) == 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void WaitForSmoothing() {
    SceneContext* context = GetSceneContext();
    if (!context) return;
    std::lock_guard<std::mutex> guard(threadLock);
    // The waiter has nothing else to do: it takes a share of the pass's parts.
    if (context->smoothThread) WaitForJobs(&context->smoothThread->pass, true);
}

void SetSmoothingDoneSignal(void (*signal)()) {
    doneSignal.store(signal);
}

void SetSmoothingRepaintRequest(void (*request)()) {
    repaintRequest.store(request);
}
