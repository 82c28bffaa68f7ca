#include "render/normal_smoothing.h"
#include "render/shading_mode.h"

#include "geometry/render_object.h"
#include "render/frame_lock.h"
#include "core/allocator.h"
#include "vrml/scene_context.h"
#include "core/vector_math.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kDefaultCrease = std::cos(0.5f);

std::atomic<int> doneCount{0};
std::atomic<int> repaintCount{0};
// Set by a test to make the first repaint wait for it, on the smoothing thread.
std::atomic<int> holdFirstRepaint{0};
std::atomic<int> firstRepaintEntered{0};

void CountDone() {
    ++doneCount;
}

// Sleeps until the condition holds; a watchdog fails the test instead of hanging it.
template <typename Condition> bool WaitUntil(Condition condition) {
    for (int i = 0; i < 60000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

void CountRepaint() {
    if (++repaintCount == 1 && holdFirstRepaint.load()) {
        firstRepaintEntered = 1;
        WaitUntil([] { return holdFirstRepaint.load() == 0; });
    }
}

// A triangle soup: three positions per triangle, whose winding gives its face normal.
struct Soup {
    std::vector<float> positions; // 9 per triangle

    void Add(const float a[3], const float b[3], const float c[3]) {
        positions.insert(positions.end(), {a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2]});
    }
    int32_t Records() const { return int32_t(positions.size() / 3); }
};

// The far corner of triangle (p1, p0, far) of a hinge on the edge from p0 = (0, 0, 0) to
// p1 = (0, 1, 0) whose face normal is the unit vector n (n[1] = 0): n = (-far z, 0, far x).
void HingeCorner(const float n[3], float far[3]) {
    far[0] = n[2];
    far[1] = 0.5f;
    far[2] = -n[0];
}

// A bumpy height field of columns x rows quads centred on (cx, cy), with a ridge every
// seventh column. With jitter, a third of the records of each grid point are moved by a
// thousandth, so that copies of one point quantize to neighbouring thousandths.
Soup HeightField(int columns, int rows, float cx, float cy, bool jitter, uint32_t seed = 7) {
    std::mt19937 random(seed);
    auto point = [&](int i, int j, float out[3]) {
        out[0] = cx + (i - columns / 2) * 0.0731f;
        out[1] = cy + (j - rows / 2) * 0.0517f;
        out[2] = 0.3f * std::sin(out[0] * 1.3f) * std::cos(out[1] * 0.9f) + (i % 7 == 0) * 0.05f;
        if (jitter && random() % 3 == 0) out[random() % 2] += 0.001f;
    };
    Soup soup;
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < columns; ++i) {
            float a[3], b[3], c[3], d[3], e[3], f[3];
            point(i, j, a), point(i + 1, j, b), point(i + 1, j + 1, c);
            soup.Add(a, b, c);
            point(i, j, d), point(i + 1, j + 1, e), point(i, j + 1, f);
            soup.Add(d, e, f);
        }
    return soup;
}

// The method as first described: a bucket list per hash value, records appended in
// order, every record compared with every record of its bucket. Positions must keep
// the hash product within 32 bits.
std::vector<float> ReferenceNormals(const GeometryBlock& block, float creaseAdjust) {
    const int32_t n = block.vertexCount, p = block.positionOffset;
    const int32_t g = std::max(3, std::min(10000, n / 100));
    auto q = [](float c) { return std::trunc(std::fabs(c) * 1000.0f) / 1000.0f; };
    auto record = [&](int32_t r) { return block.vertices + int64_t(r) * block.stride + p; };
    std::vector<std::vector<int32_t>> buckets(g);
    for (int32_t r = 0; r < n; ++r) {
        const float* pos = record(r);
        float key = 3 * q(pos[0]) + 5 * q(pos[1]) + 7 * q(pos[2]);
        EXPECT_LT(key * g, 2147483648.0f);
        buckets[int32_t(key * g) % g].push_back(r);
    }
    std::vector<float> normals(size_t(n) * 3);
    std::vector<float> faceNormals(size_t(n) * 3);
    for (int32_t r = 0; r < n; r += 3)
        for (int32_t k = 0; k < 3; ++k)
            TriangleFaceNormal(record(r), size_t(block.stride), &faceNormals[size_t(r + k) * 3]);
    for (const std::vector<int32_t>& bucket : buckets)
        for (int32_t i : bucket) {
            const float* fi = &faceNormals[size_t(i) * 3];
            float* normal = &normals[size_t(i) * 3];
            std::memcpy(normal, fi, 3 * sizeof(float));
            for (int32_t j : bucket) {
                const float* fj = &faceNormals[size_t(j) * 3];
                float d = VecDot(fi, fj);
                if (SamePoint(record(i), record(j), 0.001f) && !SamePoint(fi, fj, 0.002f) &&
                    d >= 0 && d > block.creaseCos - creaseAdjust)
                    for (int k = 0; k < 3; ++k)
                        normal[k] += fj[k];
            }
            NormalizeVector(normal);
        }
    return normals;
}

class NormalSmoothing : public ::testing::Test {
  protected:
    SceneContext* context = GetSceneContext();

    void SetUp() override {
        ASSERT_NE(context, nullptr);
        ClearObjects(context);
        context->objectTop = context->drawOrderTop = -1;
        context->settings.creaseAdjust = 0;
        context->sceneReady = 1;
        doneCount = repaintCount = holdFirstRepaint = firstRepaintEntered = 0;
        SetSmoothingDoneSignal(CountDone);
        SetSmoothingRepaintRequest(CountRepaint);
    }
    void TearDown() override {
        holdFirstRepaint = 0;
        StopSmoothing();
        WaitForSmoothing();
        SetSmoothingDoneSignal(nullptr);
        SetSmoothingRepaintRequest(nullptr);
        context->sceneReady = 0;
        ClearObjects(context);
    }

    // An object as the face builder leaves it: generated normals, vertex normals 0.
    GeometryBlock* AddObject(const Soup& soup, float creaseCos, int32_t stride = 7,
                             int32_t positionOffset = 3, uint32_t type = OBJECT_TYPE_SHAPE) {
        EXPECT_EQ(AllocateObject(context), 0);
        EXPECT_EQ(AppendToDrawOrder(context), 0);
        RenderObject* object = context->objects[context->objectTop];
        object->type = type;
        GeometryBlock& block = object->geometry;
        block.flags = GEOMETRY_DRAWABLE | GEOMETRY_NORMALS_GENERATED;
        block.vertexCount = soup.Records();
        block.positionOffset = positionOffset;
        block.stride = stride;
        block.creaseCos = creaseCos;
        block.vertices =
            static_cast<float*>(MemAlloc(0, uint32_t(size_t(block.vertexCount) * stride * 4)));
        for (int32_t r = 0; r < block.vertexCount; ++r) {
            float* record = block.vertices + int64_t(r) * stride + positionOffset;
            std::memcpy(record + SLOT_POSITION, &soup.positions[size_t(r) * 3], 12);
        }
        return &block;
    }
    const float* Normal(const GeometryBlock* block, int32_t r) const {
        return block->vertices + int64_t(r) * block->stride + block->positionOffset + SLOT_NORMAL;
    }
    // The face normal of record r's triangle.
    std::array<float, 3> FaceNormal(const GeometryBlock* block, int32_t r) const {
        std::array<float, 3> normal;
        TriangleFaceNormal(block->vertices + int64_t(r - r % 3) * block->stride +
                               block->positionOffset,
                           size_t(block->stride), normal.data());
        return normal;
    }
    std::vector<float> Normals(const GeometryBlock* block) const {
        std::vector<float> all;
        for (int32_t r = 0; r < block->vertexCount; ++r)
            for (int k = 0; k < 3; ++k)
                all.push_back(Normal(block, r)[k]);
        return all;
    }
    // A pass on this thread.
    void Smooth() {
        context->smoothRunning = 1;
        context->smoothStop = 0;
        SmoothNormals(context);
        EXPECT_EQ(context->smoothRunning.load(), 0);
    }
};

bool AllZero(const std::vector<float>& values) {
    for (float v : values)
        if (v != 0.0f) return false;
    return true;
}

void ExpectVector(const float* actual, const float* expected, const char* what) {
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(actual[k], expected[k], 1e-6f) << what << " " << k;
}

TEST(SamePoint, ComparesTruncatedThousandths) {
    struct Case {
        float a, b, tolerance;
        int same;
    };
    const Case cases[] = {
        {0.0004f, 0.0006f, 0.001f, 1},  // one thousandth after truncation
        {0.0009f, 0.0010f, 0.001f, 0},  // across a thousandth boundary
        {-0.0004f, 0.0004f, 0.001f, 1}, // truncation towards zero, both 0
        {-0.0011f, 0.0011f, 0.001f, 0}, {2.0f, 2.0019f, 0.002f, 1}, {2.0f, 2.0021f, 0.002f, 0},
        {kInf, kInf, 0.001f, 0},        {kNaN, kNaN, 0.001f, 0},    {1e30f, 1e30f, 0.001f, 1},
    };
    for (const Case& c : cases)
        for (int axis = 0; axis < 3; ++axis) {
            float a[3] = {1, 2, 3}, b[3] = {1, 2, 3};
            a[axis] = c.a, b[axis] = c.b;
            EXPECT_EQ(SamePoint(a, b, c.tolerance), c.same) << c.a << " " << c.b << " " << axis;
            EXPECT_EQ(SamePoint(b, a, c.tolerance), c.same) << c.a << " " << c.b << " " << axis;
        }
}

TEST(SmoothingBucket, SameAsTheProductWhereItFitsAndInRangeEverywhere) {
    std::mt19937 random(3);
    std::uniform_real_distribution<float> coordinate(-2000.0f, 2000.0f);
    for (int32_t g : {3, 7, 180, 9999, 10000}) {
        for (int k = 0; k < 20000; ++k) {
            float p[3] = {coordinate(random), coordinate(random), coordinate(random)};
            auto q = [](float c) { return std::trunc(std::fabs(c) * 1000.0f) / 1000.0f; };
            float product = (3 * q(p[0]) + 5 * q(p[1]) + 7 * q(p[2])) * g;
            ASSERT_LT(product, 2147483648.0f);
            ASSERT_EQ(SmoothingBucket(p, g), int32_t(product) % g) << p[0] << " " << p[1];
        }
        // Beyond 32 bits, a finite product still gives trunc(product) mod g.
        for (float x : {2e5f, -3e5f, 1e6f, 123456.789f, 4e7f, 3e8f, -7e8f, 1e12f}) {
            float p[3] = {x, 0, 0};
            float product = 3 * (std::trunc(std::fabs(x) * 1000.0f) / 1000.0f) * g;
            if (product >= 2147483648.0f && product < 9e18f) {
                EXPECT_EQ(SmoothingBucket(p, g), int32_t(int64_t(product) % g)) << x;
            }
        }
        const float wild[][3] = {
            {3.4e38f, 3.4e38f, 3.4e38f},
            {-3.4e38f, 0, 1},
            {kInf, 0, 0},
            {0, -kInf, 0},
            {0, 0, kNaN},
            {1e16f, 0, 0},
            {2e30f, 1e30f, -5e29f},
            {kNaN, kInf, 1},
            {1e-45f, -1e-45f, 0},
            {-0.0f, 0, -0.0f},
        };
        for (const float* p : wild) {
            int32_t bucket = SmoothingBucket(p, g);
            EXPECT_GE(bucket, 0) << p[0] << " " << p[1] << " " << p[2];
            EXPECT_LT(bucket, g) << p[0] << " " << p[1] << " " << p[2];
        }
    }
}

TEST_F(NormalSmoothing, BoxKeepsItsFaceNormalsAtTheDefaultCrease) {
    Soup box;
    const float c[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                           {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    const int faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                             {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}};
    for (const int* f : faces) {
        box.Add(c[f[0]], c[f[1]], c[f[2]]);
        box.Add(c[f[0]], c[f[2]], c[f[3]]);
    }
    GeometryBlock* block = AddObject(box, kDefaultCrease);
    Smooth();
    for (int32_t r = 0; r < block->vertexCount; ++r)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(Normal(block, r)[k], FaceNormal(block, r)[k]) << r;
    EXPECT_EQ(doneCount.load(), 1);
    EXPECT_EQ(repaintCount.load(), 1);
}

// Two triangles hinged on the edge from (0,0,0) to (0,1,0): A faces +z, B is turned by
// the angle about y. The vertices on the hinge are averaged or keep their own normal.
TEST_F(NormalSmoothing, HingeIsAveragedOnlyWithinTheCrease) {
    struct Case {
        float degrees, creaseCos, creaseAdjust;
        bool averaged;
    };
    const float d = 0.017453292f;
    const Case cases[] = {
        {10, kDefaultCrease, 0, true},
        {10, std::cos(5 * d), 0, false},
        {40, kDefaultCrease, 0, false},
        {40, kDefaultCrease, 0.2f, true},   // the adjustment widens the crease
        {10, kDefaultCrease, -0.2f, false}, // and narrows it
        {120, -0.9f, 0, false},             // facing away: never, whatever the crease
        {0.05f, kDefaultCrease, 0, false},  // the same normal within 0.002 is not added
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.degrees << " degrees, crease " << c.creaseCos
                                        << " adjusted by " << c.creaseAdjust);
        ClearObjects(context);
        context->objectTop = context->drawOrderTop = -1;
        context->settings.creaseAdjust = c.creaseAdjust;
        const float p0[3] = {0, 0, 0}, p1[3] = {0, 1, 0}, pa[3] = {-1, 0.5f, 0};
        const float na[3] = {0, 0, 1};
        const float nb[3] = {std::sin(c.degrees * d), 0, std::cos(c.degrees * d)};
        float pb[3];
        HingeCorner(nb, pb);
        Soup hinge;
        hinge.Add(p0, p1, pa);
        hinge.Add(p1, p0, pb);
        GeometryBlock* block = AddObject(hinge, c.creaseCos);
        Smooth();
        const float half[3] = {std::sin(c.degrees * d / 2), 0, std::cos(c.degrees * d / 2)};
        for (int32_t r : {0, 1, 3, 4})
            ExpectVector(Normal(block, r), c.averaged ? half : FaceNormal(block, r).data(),
                         "hinge");
        ExpectVector(Normal(block, 2), na, "A's own corner");
        ExpectVector(Normal(block, 5), nb, "B's own corner");
    }
}

// The crease test is on VecDot's float exactly: equal to the limit is out, a step below
// it is in, 0 faces the vertex and the least bit below 0 does not.
TEST_F(NormalSmoothing, CreaseComparesTheDotProductExactly) {
    struct Case {
        float bent[3], creaseCos;
        bool averaged;
    };
    const Case cases[] = {
        {{0.6f, 0, 0.8f}, 0.8f, false},  {{0.6f, 0, 0.8f}, std::nextafter(0.8f, 0.0f), true},
        {{1, 0, 0}, -0.5f, true},        {{1, 0, -1e-30f}, -0.5f, false},
        {{1, 0, -1e-40f}, -0.5f, false},
    };
    const float up[3] = {0, 0, 1}, p0[3] = {0, 0, 0}, p1[3] = {0, 1, 0}, pa[3] = {-1, 0.5f, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.bent[0] << " " << c.bent[2] << " against " << c.creaseCos);
        ClearObjects(context);
        context->objectTop = context->drawOrderTop = -1;
        float pb[3];
        HingeCorner(c.bent, pb);
        Soup hinge;
        hinge.Add(p0, p1, pa);
        hinge.Add(p1, p0, pb);
        GeometryBlock* block = AddObject(hinge, c.creaseCos);
        ASSERT_EQ(FaceNormal(block, 3), (std::array<float, 3>{c.bent[0], c.bent[1], c.bent[2]}));
        Smooth();
        const float* normal = Normal(block, 0);
        bool averaged = normal[0] != up[0] || normal[1] != up[1] || normal[2] != up[2];
        EXPECT_EQ(averaged, c.averaged);
    }
}

// A fan of two coplanar triangles and a bent one around the origin: a record never adds
// a normal equal to its own, but adds every other face's, repeats included.
TEST_F(NormalSmoothing, EqualFaceNormalsCountOnceForTheirOwnRecordsButEachForOthers) {
    const float o[3] = {0, 0, 0}, a[3] = {1, 0, 0}, b[3] = {0, 1, 0}, c[3] = {-1, 0, 0},
                e[3] = {0, -1, 0.2f};
    const float up[3] = {0, 0, 1}, bent[3] = {0, 0.19611613f, 0.98058068f};
    Soup fan;
    fan.Add(o, a, b);
    fan.Add(o, b, c);
    fan.Add(o, c, e);
    GeometryBlock* block = AddObject(fan, kDefaultCrease);
    Smooth();
    float once[3] = {up[0] + bent[0], up[1] + bent[1], up[2] + bent[2]};
    float twice[3] = {2 * up[0] + bent[0], 2 * up[1] + bent[1], 2 * up[2] + bent[2]};
    NormalizeVector(once);
    NormalizeVector(twice);
    ExpectVector(Normal(block, 0), once, "first flat triangle at the centre");
    ExpectVector(Normal(block, 3), once, "second flat triangle at the centre");
    ExpectVector(Normal(block, 6), twice, "bent triangle at the centre");
    ExpectVector(Normal(block, 1), up, "a corner of one face only");
}

TEST_F(NormalSmoothing, LeavesFileNormalsPointSetsAndUndrawableObjectsAlone) {
    Soup hinge; // 10 degrees: would be averaged
    const float p0[3] = {0, 0, 0}, p1[3] = {0, 1, 0}, pa[3] = {-1, 0.5f, 0};
    const float nb[3] = {0.17364818f, 0, 0.98480775f};
    float pb[3];
    HingeCorner(nb, pb);
    hinge.Add(p0, p1, pa);
    hinge.Add(p1, p0, pb);

    GeometryBlock* fileNormals = AddObject(hinge, -1.0f);
    for (int32_t r = 0; r < 6; ++r)
        std::memcpy(const_cast<float*>(Normal(fileNormals, r)), nb, sizeof nb);
    GeometryBlock* points = AddObject(hinge, kDefaultCrease, 3, 0, OBJECT_TYPE_POINT_SET);
    GeometryBlock* undrawable = AddObject(hinge, kDefaultCrease);
    undrawable->flags &= ~GEOMETRY_DRAWABLE;
    ASSERT_EQ(AllocateObject(context), 0); // a display list: no geometry at all
    context->objects[context->objectTop]->type = OBJECT_TYPE_TEXTURE;
    GeometryBlock* smoothed = AddObject(hinge, kDefaultCrease);

    std::vector<std::vector<float>> before;
    for (const GeometryBlock* b : {fileNormals, points, undrawable})
        before.emplace_back(b->vertices, b->vertices + b->vertexCount * b->stride);
    Smooth();
    int k = 0;
    for (const GeometryBlock* b : {fileNormals, points, undrawable})
        EXPECT_EQ(std::vector<float>(b->vertices, b->vertices + b->vertexCount * b->stride),
                  before[k++])
            << "object " << k;
    EXPECT_NE(Normal(smoothed, 0)[0], 0.0f) << "the pass went on past the skipped objects";
    EXPECT_EQ(repaintCount.load(), 1);
    EXPECT_EQ(doneCount.load(), 1);
}

void FlatRoutine(GeometryBlock*) {}
void SmoothRoutine(GeometryBlock*) {}

// Until the pass has filled an object's normals its smooth routine would draw normals
// that are not set: smooth shading draws it flat until then, and smooth from its copy-in
// on. With flat shading in force the pass leaves the routine alone.
TEST_F(NormalSmoothing, AnObjectDrawsSmoothOnlyOnceItsNormalsAreIn) {
    Soup hinge;
    const float p0[3] = {0, 0, 0}, p1[3] = {0, 1, 0}, pa[3] = {-1, 0.5f, 0}, pb[3] = {1, 0.5f, 0};
    hinge.Add(p0, p1, pa);
    hinge.Add(p1, p0, pb);
    for (const int32_t smooth : {1, 0}) {
        SCOPED_TRACE(smooth);
        ClearObjects(context);
        context->objectTop = context->drawOrderTop = -1;
        GeometryBlock* block = AddObject(hinge, kDefaultCrease);
        block->drawFlat = FlatRoutine;
        block->drawSmooth = SmoothRoutine;
        block->draw = FlatRoutine;
        context->settings.smoothShading = smooth;
        ASSERT_EQ(ApplyShadingMode(), 0);
        EXPECT_FALSE(VertexNormalsReady(*block));
        EXPECT_EQ(block->draw, &FlatRoutine);
        Smooth();
        EXPECT_TRUE(VertexNormalsReady(*block));
        EXPECT_EQ(block->draw, smooth ? &SmoothRoutine : &FlatRoutine);
        // Switched afterwards, the object follows at once.
        context->settings.smoothShading = 1 - smooth;
        ASSERT_EQ(ApplyShadingMode(), 0);
        EXPECT_EQ(block->draw, smooth ? &FlatRoutine : &SmoothRoutine);
    }
}

// Bit for bit the sums of the described method, on meshes whose copies of one point
// quantize to neighbouring thousandths (so that which pairs share a bucket matters),
// at small and large coordinates, negative ones, textured layouts and several creases.
TEST_F(NormalSmoothing, SameNormalsBitForBitAsTheDescribedMethod) {
    struct Case {
        int columns, rows;
        float cx, cy, creaseAngle, creaseAdjust;
        int32_t stride, positionOffset;
    };
    const Case cases[] = {
        {60, 50, 5.0f, -3.0f, 0.5f, 0.0f, 10, 3},
        {150, 100, 0.0f, 0.0f, 0.5f, 0.0f, 10, 3}, // shared out among the threads
        {80, 40, -40.0f, 12.5f, 1.2f, 0.3f, 25, 5},
        {30, 30, 900.0f, 700.0f, 0.5f, -0.1f, 12, 5}, // float spacing near a thousandth
        {5, 4, 1.0f, 1.0f, 0.8f, 0.0f, 10, 3},        // 3 buckets
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.columns << "x" << c.rows << " at " << c.cx << "," << c.cy);
        ClearObjects(context);
        context->objectTop = context->drawOrderTop = -1;
        context->settings.creaseAdjust = c.creaseAdjust;
        GeometryBlock* jittered = AddObject(HeightField(c.columns, c.rows, c.cx, c.cy, true),
                                            std::cos(c.creaseAngle), c.stride, c.positionOffset);
        GeometryBlock* plain = AddObject(HeightField(c.columns, c.rows, c.cx, c.cy, false),
                                         std::cos(c.creaseAngle), c.stride, c.positionOffset);
        Smooth();
        for (const GeometryBlock* block : {jittered, plain}) {
            std::vector<float> expected = ReferenceNormals(*block, c.creaseAdjust);
            std::vector<float> actual = Normals(block);
            ASSERT_EQ(actual.size(), expected.size());
            int differing = 0;
            for (size_t k = 0; k < actual.size(); ++k)
                differing += std::memcmp(&actual[k], &expected[k], sizeof(float)) != 0;
            EXPECT_EQ(differing, 0) << "of " << actual.size() << " normal components";
        }
    }
}

// Where more than 64 records meet, they are smoothed by direction: with the faces of each
// direction alike, that gives the described method's normals (up to the order of the
// sums); a fan of two directions at its tip, on either side of the 64.
TEST_F(NormalSmoothing, ACrowdAtOnePointIsSmoothedAsItsRecordsWouldBe) {
    const float d = 0.017453292f;
    struct Case {
        int triangles;
        float degrees;
    } cases[] = {{40, 10}, {40, 40}, {300, 10}, {300, 40}, {3000, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.triangles << " triangles, " << c.degrees << " degrees");
        ClearObjects(context);
        context->objectTop = context->drawOrderTop = -1;
        context->settings.creaseAdjust = 0;
        const float nb[3] = {std::sin(c.degrees * d), 0, std::cos(c.degrees * d)};
        Soup fan;
        const float tip[3] = {0, 0, 0};
        for (int k = 0; k < c.triangles; ++k) {
            const double a0 = 6.283185307 * k / c.triangles,
                         a1 = 6.283185307 * (k + 1) / c.triangles;
            // Every other face lies in the plane through the tip across nb.
            const float lift = k % 2 ? -nb[0] / nb[2] : 0.0f;
            const float b[3] = {float(std::cos(a0)), float(std::sin(a0)), 0};
            const float e[3] = {float(std::cos(a1)), float(std::sin(a1)), 0};
            const float bl[3] = {b[0], b[1], lift * b[0]}, el[3] = {e[0], e[1], lift * e[0]};
            fan.Add(tip, bl, el);
        }
        GeometryBlock* block = AddObject(fan, kDefaultCrease);
        Smooth();
        const std::vector<float> expected = ReferenceNormals(*block, 0);
        const std::vector<float> actual = Normals(block);
        ASSERT_EQ(actual.size(), expected.size());
        int differing = 0;
        for (size_t k = 0; k < actual.size(); ++k)
            differing += std::fabs(actual[k] - expected[k]) > 1e-5f;
        EXPECT_EQ(differing, 0) << "of " << actual.size() << " normal components";
    }
}

TEST_F(NormalSmoothing, HugeAndNonFinitePositionsStayInRangeAndStillSmooth) {
    // A 10-degree hinge far out, where the hash product needs more than 32 bits, its size
    // a part of its distance so that its faces keep their directions.
    const float nb[3] = {0.17364818f, 0, 0.98480775f};
    float corner[3];
    HingeCorner(nb, corner);
    for (float x : {1e6f, -2.5e7f, 1e15f}) {
        SCOPED_TRACE(x);
        ClearObjects(context);
        context->objectTop = context->drawOrderTop = -1;
        const float size = std::fabs(x) / 8;
        const float p0[3] = {x, 0, 0}, p1[3] = {x, size, 0}, pa[3] = {x - size, size / 2, 0},
                    pb[3] = {x + size * corner[0], size * corner[1], size * corner[2]};
        Soup hinge;
        hinge.Add(p0, p1, pa);
        hinge.Add(p1, p0, pb);
        GeometryBlock* block = AddObject(hinge, kDefaultCrease);
        const std::array<float, 3> a = FaceNormal(block, 0), b = FaceNormal(block, 3);
        ExpectVector(b.data(), nb, "the bent face");
        float half[3] = {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
        NormalizeVector(half);
        Smooth();
        for (int32_t r : {0, 1, 3, 4})
            ExpectVector(Normal(block, r), half, "hinge");
    }
    // Infinite and NaN positions, and coordinates whose thousandths overflow to infinity,
    // are the same point as nothing: each record keeps its own face normal (whatever the
    // positions make of it, NaN included).
    ClearObjects(context);
    context->objectTop = context->drawOrderTop = -1;
    Soup wild;
    const float pi[3] = {kInf, 0, 0}, pn[3] = {0, kNaN, 0}, pm[3] = {-kInf, kNaN, 3.4e38f},
                big[3] = {3.4e38f, 3.4e38f, 3.4e38f};
    wild.Add(pi, pn, pm);
    wild.Add(pi, pn, big);
    wild.Add(big, big, pm);
    GeometryBlock* block = AddObject(wild, kDefaultCrease);
    Smooth();
    for (int32_t r = 0; r < 9; ++r) {
        const std::array<float, 3> own = FaceNormal(block, r);
        for (int k = 0; k < 3; ++k)
            EXPECT_TRUE(std::isnan(own[k]) ? std::isnan(Normal(block, r)[k])
                                           : Normal(block, r)[k] == own[k])
                << "wild record " << r << " " << k;
    }
    EXPECT_EQ(doneCount.load(), 4) << "every pass finished";
}

TEST_F(NormalSmoothing, StopBetweenObjectsEndsThePassWithoutDoneSignal) {
    GeometryBlock* first = AddObject(HeightField(4, 4, 0, 0, false), kDefaultCrease);
    GeometryBlock* second = AddObject(HeightField(200, 200, 0, 0, false), kDefaultCrease);
    holdFirstRepaint = 1;
    ASSERT_EQ(StartSmoothing(), 0);
    ASSERT_TRUE(WaitUntil([] { return firstRepaintEntered.load() == 1; }));
    // The pass waits in its first repaint until the stop request is there.
    std::thread release([] {
        WaitUntil([] { return GetSceneContext()->smoothStop.load() == 1; });
        holdFirstRepaint = 0;
    });
    StopSmoothing();
    EXPECT_EQ(context->smoothRunning.load(), 0);
    release.join();
    WaitForSmoothing();
    EXPECT_FALSE(AllZero(Normals(first)));
    EXPECT_TRUE(AllZero(Normals(second)));
    EXPECT_EQ(repaintCount.load(), 1);
    EXPECT_EQ(doneCount.load(), 0);
}

// A load clears sceneReady under the frame lock; a pass that finds the scene gone when it
// comes to copy an object in writes nothing more and ends without the done signal.
TEST_F(NormalSmoothing, SceneTakenAwayDuringAPassGetsNoNormals) {
    AddObject(HeightField(4, 4, 0, 0, false), kDefaultCrease);
    GeometryBlock* second = AddObject(HeightField(40, 40, 0, 0, false), kDefaultCrease);
    holdFirstRepaint = 1;
    ASSERT_EQ(StartSmoothing(), 0);
    ASSERT_TRUE(WaitUntil([] { return firstRepaintEntered.load() == 1; }));
    {
        std::lock_guard<std::mutex> frame(FrameLock());
        context->sceneReady = 0;
    }
    holdFirstRepaint = 0;
    WaitForSmoothing();
    EXPECT_EQ(context->smoothRunning.load(), 0);
    EXPECT_TRUE(AllZero(Normals(second)));
    EXPECT_EQ(doneCount.load(), 0);
}

TEST_F(NormalSmoothing, StopInsideABigObjectLeavesItWhole) {
    GeometryBlock* block = AddObject(HeightField(700, 500, 0, 0, false), kDefaultCrease);
    ASSERT_EQ(StartSmoothing(), 0);
    StopSmoothing();
    EXPECT_EQ(context->smoothRunning.load(), 0);
    std::vector<float> normals = Normals(block);
    int zero = 0;
    for (size_t r = 0; r < normals.size(); r += 3)
        zero += normals[r] == 0 && normals[r + 1] == 0 && normals[r + 2] == 0;
    // Untouched, or (had the pass outrun the request) complete with the done signal.
    if (doneCount.load() == 0)
        EXPECT_EQ(zero, block->vertexCount);
    else
        EXPECT_EQ(zero, 0);
    WaitForSmoothing();
}

TEST_F(NormalSmoothing, StartWhileRunningDoesNotRestartAndStartAfterRunsAgain) {
    context->sceneReady = 0;
    EXPECT_EQ(StartSmoothing(), 0);
    WaitForSmoothing();
    EXPECT_EQ(repaintCount.load(), 0) << "no pass without a ready scene";
    context->sceneReady = 1;

    AddObject(HeightField(4, 4, 0, 0, false), kDefaultCrease);
    AddObject(HeightField(4, 4, 1, 0, false), kDefaultCrease);
    holdFirstRepaint = 1;
    ASSERT_EQ(StartSmoothing(), 0);
    ASSERT_TRUE(WaitUntil([] { return firstRepaintEntered.load() == 1; }));
    context->smoothStop = 0;
    EXPECT_EQ(StartSmoothing(), 0);
    EXPECT_EQ(context->smoothRunning.load(), 1);
    holdFirstRepaint = 0;
    WaitForSmoothing();
    EXPECT_EQ(context->smoothRunning.load(), 0);
    EXPECT_EQ(repaintCount.load(), 2) << "one pass over two objects";
    EXPECT_EQ(doneCount.load(), 1);

    ASSERT_EQ(StartSmoothing(), 0);
    WaitForSmoothing();
    EXPECT_EQ(repaintCount.load(), 4);
    EXPECT_EQ(doneCount.load(), 2);
}

// Frames under the frame lock see each object either before its pass or after it, while
// passes run one after another on the smoothing thread.
TEST_F(NormalSmoothing, FramesSeeEachObjectWhole) {
    std::vector<GeometryBlock*> blocks;
    for (int k = 0; k < 6; ++k)
        blocks.push_back(AddObject(HeightField(60, 40, float(k), 0, k % 2 == 1), kDefaultCrease));
    Smooth();
    std::vector<std::vector<float>> finished;
    for (GeometryBlock* block : blocks) {
        finished.push_back(Normals(block));
        for (int32_t r = 0; r < block->vertexCount; ++r)
            std::memset(const_cast<float*>(Normal(block, r)), 0, 12);
    }
    for (int pass = 0; pass < 3; ++pass) {
        ASSERT_EQ(StartSmoothing(), 0);
        bool running = true;
        while (running) {
            running = context->smoothRunning.load() == 1;
            {
                std::lock_guard<std::mutex> frame(FrameLock());
                for (size_t k = 0; k < blocks.size(); ++k) {
                    std::vector<float> seen = Normals(blocks[k]);
                    ASSERT_TRUE(seen == finished[k] || (pass == 0 && AllZero(seen)))
                        << "object " << k;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1)); // between frames
        }
        WaitForSmoothing();
    }
    EXPECT_EQ(doneCount.load(), 4);
}

} // namespace
