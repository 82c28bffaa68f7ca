/*
 * Runs polygon faces through BeginPolygon, AddVertex and EndPolygon and checks the triangles that
 * collect in the tessellator's output. RunFace writes each vertex's number into its record, and
 * Triangles reads the numbers back, which ties every output record to the corner it came from.
 * Simple faces are compared with exact triangle lists; concave ones are judged by triangle count,
 * area and probe points, since their cutting order is not fixed here. The output grows from face
 * to face on the same tessellator, so a test that runs several has to know at which record the
 * latest begins.
 */
#include "geometry/tessellator.h"
#include "core/allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

// Untextured records: vertex normal, position, key. Slot 0 carries the vertex's number
// in its face and the key slot a per-face tag, so that every emitted record can be traced
// back.
constexpr int kStride = 7;
// The index of x in the record, passed to CreateTessellator with the stride; y and z follow, which
// leaves slot 6 for the tag.
constexpr int kOffset = 3;
constexpr int kTagSlot = 6;

struct Point {
    float x, y, z;
};
using Triangle = std::array<int, 3>;

// Returns what EndPolygon returns: 0 when the face was handled, 1 when it had too few vertices or
// was stopped. The record lives for one pass of the loop, so the tests would see wrong data if the
// tessellator kept a pointer to it. The number in slot 0 is exact, since a float holds every
// integer up to 2^24.
int RunFace(Tessellator* t, const std::vector<Point>& face, float tag = 0) {
    BeginPolygon(t);
    for (size_t i = 0; i < face.size(); ++i) {
        float record[kStride] = {};
        record[0] = float(i);
        record[kOffset] = face[i].x;
        record[kOffset + 1] = face[i].y;
        record[kOffset + 2] = face[i].z;
        record[kTagSlot] = tag;
        EXPECT_EQ(AddVertex(t, record), 0);
    }
    return EndPolygon(t);
}

// Points into the output array, which may move when it grows, so the pointer must be fetched again
// after another face has run.
const float* Record(const Tessellator* t, int i) {
    return t->output + i * kStride;
}

// The argument first counts records, not triangles, and should be a multiple of 3: 6 skips the
// first two triangles.
std::vector<Triangle> Triangles(const Tessellator* t, int first = 0) {
    std::vector<Triangle> triangles;
    for (int i = first; i + 2 < t->outputCount; i += 3)
        triangles.push_back(
            {int(Record(t, i)[0]), int(Record(t, i + 1)[0]), int(Record(t, i + 2)[0])});
    return triangles;
}

Point PositionAt(const float* record) {
    return {record[kOffset], record[kOffset + 1], record[kOffset + 2]};
}

// The unit right-hand normal of a triangle, (0, 0, 0) when it has no area.
Point FaceNormal(const Point& a, const Point& b, const Point& c);

// The face normal of the triangle of output record i, from its records in their order.
Point EmittedNormal(const Tessellator* t, int i) {
    // Rounds down to the first record of the triangle: record 7 gives 6, so records 6, 7 and 8 are
    // used.
    const int first = i - i % 3;
    return FaceNormal(PositionAt(Record(t, first)), PositionAt(Record(t, first + 1)),
                      PositionAt(Record(t, first + 2)));
}

// Every record of the output holds the position of its vertex, and every triangle turns
// with the given normal.
void ExpectRecordsOf(const Tessellator* t, const std::vector<Point>& face, Point normal) {
    // Walks the output from its first record, so it suits a tessellator that has run just this
    // face: the number in slot 0 of an earlier face's record would be looked up in the wrong ring.
    for (int i = 0; i < t->outputCount; ++i) {
        const float* r = Record(t, i);
        const Point& p = face[int(r[0])];
        EXPECT_EQ(r[kOffset], p.x);
        EXPECT_EQ(r[kOffset + 1], p.y);
        EXPECT_EQ(r[kOffset + 2], p.z);
        // Computed from the emitted order, so a triangle wound the wrong way gives the opposite
        // normal and fails.
        const Point emitted = EmittedNormal(t, i);
        EXPECT_NEAR(emitted.x, normal.x, 1e-6) << "record " << i;
        EXPECT_NEAR(emitted.y, normal.y, 1e-6) << "record " << i;
        EXPECT_NEAR(emitted.z, normal.z, 1e-6) << "record " << i;
    }
}

// The cross product of b - a and c - b, in doubles. For (0, 0, 0), (1, 0, 0), (0, 1, 0) these are
// (1, 0, 0) and (-1, 1, 0), and the normal is (0, 0, 1). The exact test for zero avoids a division
// by zero and holds for the collinear whole-number corners used below.
Point FaceNormal(const Point& a, const Point& b, const Point& c) {
    double u[3] = {b.x - a.x, b.y - a.y, b.z - a.z};
    double v[3] = {c.x - b.x, c.y - b.y, c.z - b.z};
    double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (length == 0) return {0, 0, 0};
    return {float(n[0] / length), float(n[1] / length), float(n[2] / length)};
}

struct TessellatorDeleter {
    void operator()(Tessellator* t) const {
        // The output is freed separately and first, while t can still be read.
        MemFree(t->output);
        DestroyTessellator(t);
    }
};
using TessellatorPtr = std::unique_ptr<Tessellator, TessellatorDeleter>;

// The default asks for room for four records, fewer than the six that a quad emits, so even small
// faces exercise the growth of the output.
TessellatorPtr Make(int orientation, int initialRecords = 4) {
    Tessellator* t = CreateTessellator(kStride, kOffset, initialRecords, orientation);
    EXPECT_NE(t, nullptr);
    return TessellatorPtr(t);
}

std::vector<Point> Reversed(std::vector<Point> face) {
    return {face.rbegin(), face.rend()};
}

} // namespace

// The last vertex is cut first and then the cutting goes on from vertex 0, so all triangles share
// the vertex before the last. For the pentagon, cutting 4, then 0, then 1 gives (3, 4, 0), (3, 0,
// 1), (3, 1, 2). With orientation 0 each triangle's records come out reversed: (2, 3, 0) becomes
// (0, 3, 2), which turns a clockwise listing into counter-clockwise triangles.
TEST(Tessellator, ConvexFacesAreCutInRingOrderFromTheLastVertex) {
    const std::vector<Point> quad = {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    const std::vector<Point> pentagon = {{2, 0, 1}, {4, 1, 1}, {3, 3, 1}, {1, 3, 1}, {0, 1, 1}};
    struct Case {
        const char* name;
        std::vector<Point> face;
        int orientation;
        std::vector<Triangle> expected;
    } cases[] = {
        {"triangle", {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}}, 1, {{1, 2, 0}}},
        {"clockwise triangle", {{0, 0, 1}, {0, 1, 1}, {1, 0, 1}}, 0, {{0, 2, 1}}},
        {"quad", quad, 1, {{2, 3, 0}, {2, 0, 1}}},
        {"clockwise quad", Reversed(quad), 0, {{0, 3, 2}, {1, 0, 2}}},
        {"pentagon", pentagon, 1, {{3, 4, 0}, {3, 0, 1}, {3, 1, 2}}},
        {"clockwise pentagon", Reversed(pentagon), 0, {{0, 4, 3}, {1, 0, 3}, {2, 1, 3}}},
        {"pentagon with a flat corner",
         {{0, 0, 1}, {1, 0, 1}, {2, 0, 1}, {2, 2, 1}, {0, 2, 1}},
         1,
         {{3, 4, 0}, {3, 0, 1}, {3, 1, 2}}},
        // The first triangle's side from 2 to 0 runs through vertex 1, and what is left
        // after it is flat.
        {"triangle with a vertex on its base",
         {{0, 0, 1}, {1, 0, 1}, {2, 0, 1}, {1, 1, 1}},
         1,
         {{2, 3, 0}, {2, 0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TessellatorPtr t = Make(c.orientation);
        EXPECT_EQ(RunFace(t.get(), c.face, 7), 0);
        ASSERT_EQ(Triangles(t.get()), c.expected);
        for (int i = 0; i < t->outputCount; ++i) {
            const float* r = Record(t.get(), i);
            const Triangle& triangle = c.expected[i / 3];
            // Taken from the expected triangle rather than from the face, because one case ends in
            // a flat triangle: (2, 0, 1) has its corners on one line, and its normal is (0, 0, 0).
            Point normal =
                FaceNormal(c.face[triangle[0]], c.face[triangle[1]], c.face[triangle[2]]);
            const Point& p = c.face[int(r[0])];
            EXPECT_EQ(r[kOffset], p.x);
            EXPECT_EQ(r[kOffset + 1], p.y);
            EXPECT_EQ(r[kOffset + 2], p.z);
            const Point emitted = EmittedNormal(t.get(), i);
            EXPECT_NEAR(emitted.x, normal.x, 1e-6);
            EXPECT_NEAR(emitted.y, normal.y, 1e-6);
            EXPECT_NEAR(emitted.z, normal.z, 1e-6);
            EXPECT_EQ(r[kTagSlot], 7);
        }
    }
}

// The tie cases fix the order of preference: z wins over x and y when all are equal, z wins over
// x, and y wins over x. In the y and x tie, the first edges (-1, 1, 0) and (0, 0, 1) give the
// normal (1, 1, 0), and the ZX plane is chosen.
TEST(Tessellator, TurnsAreTestedInThePlaneOfTheLargestNormalComponent) {
    struct Case {
        const char* name;
        std::vector<Point> face;
        int projection;
        uint16_t turnCodes;
        Point normal;
    } cases[] = {
        {"plane x = 5",
         {{5, 0, 0}, {5, 1, 0}, {5, 1, 1}, {5, 0, 1}},
         PROJECTION_YZ,
         TURN_YZ_POSITIVE | TURN_ZX_ZERO | TURN_XY_ZERO,
         {1, 0, 0}},
        {"plane y = 2",
         {{0, 2, 0}, {0, 2, 1}, {1, 2, 1}, {1, 2, 0}},
         PROJECTION_ZX,
         TURN_YZ_ZERO | TURN_ZX_POSITIVE | TURN_XY_ZERO,
         {0, 1, 0}},
        {"clockwise in plane z = 3",
         {{0, 0, 3}, {0, 1, 3}, {1, 1, 3}, {1, 0, 3}},
         PROJECTION_XY,
         TURN_YZ_ZERO | TURN_ZX_ZERO | TURN_XY_NEGATIVE,
         {0, 0, -1}},
        {"all three equal",
         {{1, 0, 0}, {0, 1, 0}, {-1, 1, 1}, {0, 0, 1}},
         PROJECTION_XY,
         TURN_YZ_ZERO | TURN_ZX_ZERO | TURN_XY_POSITIVE,
         {0.57735027f, 0.57735027f, 0.57735027f}},
        {"y ties with x",
         {{1, 0, 0}, {0, 1, 0}, {0, 1, 1}, {1, 0, 1}},
         PROJECTION_ZX,
         TURN_YZ_ZERO | TURN_ZX_POSITIVE | TURN_XY_ZERO,
         {0.70710678f, 0.70710678f, 0}},
        {"z ties with x",
         {{1, 0, 0}, {1, 1, 0}, {0, 1, 1}, {0, 0, 1}},
         PROJECTION_XY,
         TURN_YZ_ZERO | TURN_ZX_ZERO | TURN_XY_POSITIVE,
         {0.70710678f, 0, 0.70710678f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TessellatorPtr t = Make(1);
        EXPECT_EQ(RunFace(t.get(), c.face), 0);
        EXPECT_EQ(t->projection, c.projection);
        // Just the chosen plane carries a sign. With three equal components the YZ and ZX codes
        // are still zero, although the normal's x and y are not.
        EXPECT_EQ(t->turnCodes, c.turnCodes);
        // The cut is the same in every plane. The clockwise case keeps its listed order too,
        // because orientation 1 does not reverse the records; its normal simply points to -z.
        EXPECT_EQ(Triangles(t.get()), (std::vector<Triangle>{{2, 3, 0}, {2, 0, 1}}));
        ExpectRecordsOf(t.get(), c.face, c.normal);
    }
}

namespace {

// Half the sum of the cross products of neighbouring corners, positive for a counter-clockwise
// ring. It ignores z, so it must be given the ring as drawn in the xy plane.
double SignedArea(const std::vector<Point>& ring) {
    double twice = 0;
    for (size_t i = 0; i < ring.size(); ++i) {
        const Point& a = ring[i];
        const Point& b = ring[(i + 1) % ring.size()];
        twice += double(a.x) * b.y - double(b.x) * a.y;
    }
    return twice / 2;
}

// Counts the edges that a ray from the point towards +x crosses; an odd number means inside. The
// first comparison is false for a horizontal edge, which keeps the division from meeting a zero.
// The two edges of a slit are crossed together and cancel out.
bool InsidePolygon(const std::vector<Point>& ring, double x, double y) {
    bool inside = false;
    for (size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
        const Point& a = ring[i];
        const Point& b = ring[j];
        if ((a.y > y) != (b.y > y) && x < a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y))
            inside = !inside;
    }
    return inside;
}

// Strict comparisons, so a point on an edge is in neither neighbour, and a clockwise or flat
// triangle holds no point at all.
bool InsideTriangle(const Point& a, const Point& b, const Point& c, double x, double y) {
    auto side = [&](const Point& p, const Point& q) {
        return (q.x - p.x) * (y - p.y) - (q.y - p.y) * (x - p.x);
    };
    return side(a, b) > 0 && side(b, c) > 0 && side(c, a) > 0;
}

// Corners alternate between the two radii, starting with an outer one at angle 0. Five points give
// ten corners, 36 degrees apart.
std::vector<Point> Star(int points, float outer, float inner) {
    std::vector<Point> ring;
    for (int i = 0; i < 2 * points; ++i) {
        double angle = 3.14159265358979 * i / points;
        double radius = i % 2 ? inner : outer;
        ring.push_back({float(radius * std::cos(angle)), float(radius * std::sin(angle)), 0});
    }
    return ring;
}

// Starts the ring at another vertex, so that another corner is tried first.
std::vector<Point> Rotated(std::vector<Point> ring, int by) {
    // Corner by of the old ring becomes corner 0: the L rotated by 3 starts at (1, 1), its reflex
    // corner.
    std::vector<Point> rotated;
    for (size_t i = 0; i < ring.size(); ++i)
        rotated.push_back(ring[(i + by) % ring.size()]);
    return rotated;
}

// A comb of teeth teeth along the x axis, counter-clockwise: 2 * teeth + 3 corners.
std::vector<Point> Comb(int teeth) {
    // Two teeth give (0, 0), (2, 0), (2, 2), (1.5, 1), (1, 2), (0.5, 1), (0, 2): seven corners,
    // with the valleys half a unit before each whole x.
    std::vector<Point> ring = {{0, 0, 0}, {float(teeth), 0, 0}};
    for (int k = teeth; k > 0; --k) {
        ring.push_back({float(k), 2, 0});
        ring.push_back({k - 0.5f, 1, 0});
    }
    ring.push_back({0, 2, 0});
    return ring;
}

// Moves a face drawn in the xy plane into the plane x = 5 (xy becomes yz).
std::vector<Point> OntoPlaneX5(const std::vector<Point>& ring) {
    // Mapping x to y and y to z keeps the sense of turning, so a counter-clockwise face gets the
    // normal +x.
    std::vector<Point> moved;
    for (const Point& p : ring)
        moved.push_back({5, p.x, p.y});
    return moved;
}

} // namespace

TEST(Tessellator, ConcaveFacesAreCoveredOnceWithoutOverlap) {
    const std::vector<Point> lShape = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0},
                                       {1, 1, 0}, {1, 2, 0}, {0, 2, 0}};
    const std::vector<Point> uShape = {{0, 0, 0}, {3, 0, 0}, {3, 3, 0}, {2, 3, 0},
                                       {2, 1, 0}, {1, 1, 0}, {1, 3, 0}, {0, 3, 0}};
    const std::vector<Point> comb = {{0, 0, 0}, {5, 0, 0}, {5, 2, 0}, {4, 1, 0},
                                     {3, 2, 0}, {2, 1, 0}, {1, 2, 0}, {0, 1, 0}};
    const std::vector<Point> hook = {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {1, 4, 0},
                                     {1, 3, 0}, {3, 3, 0}, {3, 1, 0}, {-1, 1, 0}};
    struct Case {
        const char* name;
        std::vector<Point> face; // counter-clockwise in the xy plane
    } cases[] = {
        {"L", lShape},
        {"L from its reflex corner", Rotated(lShape, 3)},
        // The first corner tried, at (0, 0), has its third side through the reflex corner.
        {"L from across its reflex corner", Rotated(lShape, 1)},
        {"U", uShape},
        {"U from its notch", Rotated(uShape, 5)},
        {"comb", comb},
        {"hook", hook},
        // No corner turns the wrong way, but the slit doubles back inside the square.
        {"square with a slit",
         {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {2, 4, 0}, {2, 1, 0}, {2, 4, 0}, {0, 4, 0}}},
        {"star", Star(5, 2.0f, 0.8f)},
        {"star from an inner corner", Rotated(Star(5, 2.0f, 0.8f), 1)},
        {"seven-point star", Star(7, 3.0f, 1.0f)},
        // Faces of more than kPlainEarCorners corners, which test only reflex corners.
        {"comb of 40 teeth", Comb(40)},
        {"comb of 40 teeth from a valley", Rotated(Comb(40), 20)},
        {"star of 60 points", Star(60, 6.0f, 5.0f)},
    };
    for (const Case& c : cases) {
        const double area = SignedArea(c.face);
        ASSERT_GT(area, 0) << c.name;
        for (int orientation : {1, 0}) {
            for (bool moved : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + (orientation ? "" : ", listed clockwise") +
                             (moved ? ", in the plane x = 5" : ""));
                // A clockwise face is listed the other way round and emitted reversed.
                std::vector<Point> listed = orientation ? c.face : Reversed(c.face);
                std::vector<Point> inPlane = moved ? OntoPlaneX5(listed) : listed;
                TessellatorPtr t = Make(orientation);
                EXPECT_EQ(RunFace(t.get(), inPlane), 0);
                EXPECT_EQ(t->projection, moved ? PROJECTION_YZ : PROJECTION_XY);
                // A ring of n corners cut completely gives n - 2 triangles, so the L with 6
                // corners must give 4 triangles in 12 records. With fewer, the area and probe
                // checks would just repeat the failure, so the case ends here.
                if (t->outputCount != 3 * int(c.face.size() - 2)) {
                    ADD_FAILURE() << "part of the face was dropped: " << t->outputCount / 3
                                  << " triangles";
                    continue;
                }
                // The normal is the same for both orientations, as a clockwise listing is emitted
                // reversed.
                ExpectRecordsOf(t.get(), inPlane, moved ? Point{1, 0, 0} : Point{0, 0, 1});

                std::vector<std::array<Point, 3>> triangles;
                double sum = 0;
                for (const Triangle& tri : Triangles(t.get())) {
                    // The numbers refer to the listed order, not to c.face. The corners come from
                    // the unmoved ring so that the area and the probes can work in xy for both
                    // planes.
                    std::array<Point, 3> corners = {listed[tri[0]], listed[tri[1]], listed[tri[2]]};
                    double triangleArea = SignedArea({corners.begin(), corners.end()});
                    EXPECT_GT(triangleArea, 0) << "an inverted triangle";
                    // Absolute values, so that an inverted triangle adds to the sum instead of
                    // cancelling an overlap elsewhere.
                    sum += std::fabs(triangleArea);
                    triangles.push_back(corners);
                }
                EXPECT_NEAR(sum, area, 1e-5 * area);

                // Probe points off every edge: inside the face exactly one triangle
                // holds each, outside none does.
                float minX = 1e9f, minY = 1e9f, maxX = -1e9f, maxY = -1e9f;
                for (const Point& p : c.face) {
                    minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
                    minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
                }
                int wrong = 0;
                // The grid starts and ends outside the bounding box, so triangles that spill over
                // the outline are found too. The uneven offsets and steps keep the probes off the
                // edges, where InsideTriangle counts no holder.
                for (double y = minY - 0.2137; y < maxY + 0.25; y += 0.0913) {
                    for (double x = minX - 0.1771; x < maxX + 0.25; x += 0.0871) {
                        int holders = 0;
                        for (const auto& tri : triangles)
                            holders += InsideTriangle(tri[0], tri[1], tri[2], x, y);
                        wrong += holders != (InsidePolygon(c.face, x, y) ? 1 : 0);
                    }
                }
                EXPECT_EQ(wrong, 0) << "probe points covered by no triangle or by several";
            }
        }
    }
}

// The stop request ends the cutting of a large face; small faces are cut whole anyway.
TEST(Tessellator, TheStopRequestEndsALargeFace) {
    // Declared outside the loop because each tessellator holds a pointer to it and must not
    // outlive it.
    std::atomic<int32_t> stop{0};
    const std::vector<Point> comb = Comb(3000);
    for (int32_t request : {0, 1}) {
        SCOPED_TRACE(request);
        TessellatorPtr t = Make(1);
        t->stop = &stop;
        stop = request;
        // The result equals the request: 0 for a face cut to the end, 1 for one that was stopped.
        // How many triangles a stopped face leaves behind is not checked.
        EXPECT_EQ(RunFace(t.get(), comb), request);
        if (!request) {
            EXPECT_EQ(t->outputCount, 3 * int(comb.size() - 2));
        }
        // Seven corners, cut on the same tessellator with the request still set; this also shows
        // that an abandoned face does not spoil the next one.
        EXPECT_EQ(RunFace(t.get(), Comb(2)), 0);
    }
}

TEST(Tessellator, RingsWithoutAreaLoseOnlyFlatCorners) {
    TessellatorPtr t = Make(1);

    // Collinear: the face has no area and every corner is flat, so every corner is cut,
    // into triangles without area and with a zero normal.
    const std::vector<Point> line = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    EXPECT_EQ(RunFace(t.get(), line), 0);
    // All components of the normal are zero, a tie that goes to the XY plane as in the test of
    // equal components.
    EXPECT_EQ(t->projection, PROJECTION_XY);
    EXPECT_EQ(t->turnCodes, TURN_YZ_ZERO | TURN_ZX_ZERO | TURN_XY_ZERO);
    EXPECT_EQ(Triangles(t.get()), (std::vector<Triangle>{{2, 3, 0}, {2, 0, 1}}));
    // Must come before the next face is run, because it looks up every record of the output in
    // this one ring.
    ExpectRecordsOf(t.get(), line, {0, 0, 0});

    // A bow tie winds both ways by the same amount and has no flat corner: nothing can be
    // cut, which drops the face silently; the next face is cut as usual.
    EXPECT_EQ(RunFace(t.get(), {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {2, 2, 0}}), 0);
    // Still the two triangles of the line. The bow tie's cross products are 0, 4, -4 and 0, so its
    // area is zero, and it adds no record although its result is 0.
    EXPECT_EQ(t->outputCount, 6);
    EXPECT_EQ(RunFace(t.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}), 0);
    EXPECT_EQ(Triangles(t.get(), 6), (std::vector<Triangle>{{1, 2, 0}}));
}

TEST(Tessellator, FacesOfFewerThanThreeVerticesFail) {
    // Created with room for no records, so the valid face at the end also has to get the output
    // its first memory.
    TessellatorPtr t = Make(1, 0);
    EXPECT_EQ(RunFace(t.get(), {}), 1);
    EXPECT_EQ(RunFace(t.get(), {{0, 0, 0}, {1, 0, 0}}), 1);
    BeginPolygon(t.get());
    // A null record is refused with 1 and adds nothing to the ring, as the two counts below show.
    EXPECT_EQ(AddVertex(t.get(), nullptr), 1);
    EXPECT_EQ(t->ringCount, 0);
    EXPECT_EQ(t->outputCount, 0);
    // The failed faces before it leave the tessellator usable.
    EXPECT_EQ(RunFace(t.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}), 0);
    EXPECT_EQ(t->outputCount, 3);
}

TEST(Tessellator, ManyFacesGrowOneOutputAndReuseTheRingNodes) {
    TessellatorPtr t = Make(1, 0);
    // Each round of five faces gives 3 + 1 + 2 + 4 + 1 = 11 triangles, or 33 records, so 2000
    // faces end at 13200 records.
    const int sizes[] = {5, 3, 4, 6, 3};
    int expectedRecords = 0;
    for (int face = 0; face < 2000; ++face) {
        int n = sizes[face % 5];
        std::vector<Point> ring;
        for (int i = 0; i < n; ++i) {
            double angle = 6.283185307 * i / n;
            // The face's number is its z as well as its tag, so the walk below can check a
            // position slot and the key slot of each record against it.
            ring.push_back({float(std::cos(angle)), float(std::sin(angle)), float(face)});
        }
        ASSERT_EQ(RunFace(t.get(), ring, float(face)), 0);
        expectedRecords += 3 * (n - 2);
        ASSERT_EQ(t->outputCount, expectedRecords);
        ASSERT_GE(t->outputCapacity, uint32_t(t->outputCount));
    }
    // Every record survived the reallocations and belongs to its face.
    int record = 0;
    for (int face = 0; face < 2000; ++face) {
        for (int i = 0; i < 3 * (sizes[face % 5] - 2); ++i, ++record) {
            ASSERT_EQ(Record(t.get(), record)[kTagSlot], float(face));
            ASSERT_EQ(Record(t.get(), record)[kOffset + 2], float(face));
        }
    }
    // Nodes were allocated for the largest face only.
    BeginPolygon(t.get());
    int nodes = 0;
    // BeginPolygon has put the last ring's nodes back on the free list, which is linked through
    // prev. The 2000 faces add 8400 vertices, yet the list holds 6 nodes, the size of the largest
    // ring.
    for (RingNode* node = t->freeNodes; node; node = node->prev)
        ++nodes;
    EXPECT_EQ(nodes, 6);
}
