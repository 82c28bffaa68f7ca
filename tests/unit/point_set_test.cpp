#include "geometry/draw_routines.h"
#include "geometry/render_object.h"
#include "geometry/shape_nodes.h"
#include "support/node_fixture.h"
#include "vrml/scene_context.h"
#include "vrml/traversal_state.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Ten coordinates, point k at (k, 2k, 0).
class PointSet : public ShapeFixture {
  protected:
    void SetUp() override {
        ShapeFixture::SetUp();
        std::vector<float> points;
        for (int k = 0; k < 10; ++k)
            points.insert(points.end(), {float(k), float(2 * k), 0});
        SetFloats(ARRAY_COORDINATES, points, 3);
    }

    int Run(std::string body) { return Read(PointSetHandler, std::move(body)); }
};

TEST_F(PointSet, RunsOfCoordinates) {
    struct Case {
        const char* body;
        int first, count; // count 0: refused
    };
    const Case cases[] = {
        {"{ }", 0, 10},
        {"{ startIndex 4 numPoints 3 }", 4, 3},
        {"{ startIndex 4 }", 4, 6},
        {"{ startIndex 4 numPoints -1 }", 4, 6},
        {"{ numPoints 10 }", 0, 10},
        {"{ startIndex 4 numPoints 7 }", 0, 0},
        {"{ numPoints -1 startIndex 4 }", 0, 0}, // all ten counted before the start moved
        {"{ startIndex -1 }", 0, 0},
        {"{ startIndex -1 numPoints 2 }", 0, 0},
        {"{ startIndex 10 }", 0, 0},
        {"{ startIndex 12 numPoints -2 }", 0, 0},
        {"{ numPoints 0 }", 0, 0},
        {"{ numPoints -3 }", 0, 0},
        {"{ startIndex 2147483647 numPoints 2147483647 }", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        TearDown();
        SetUp();
        EXPECT_EQ(Run(c.body), 0);
        if (!c.count) {
            EXPECT_EQ(context->objectTop, -1);
            EXPECT_EQ(messages,
                      std::vector<std::string>{"Not enough points to build 'PointSet' (Line:0)."});
            continue;
        }
        ASSERT_EQ(context->objectTop, 0);
        EXPECT_EQ(context->drawOrder[0], 0);
        EXPECT_TRUE(messages.empty());
        ASSERT_EQ(Built().vertexCount, c.count);
        for (int j = 0; j < c.count; ++j) {
            EXPECT_EQ(Record(j)[0], float(c.first + j));
            EXPECT_EQ(Record(j)[1], float(2 * (c.first + j)));
        }
    }
}

TEST_F(PointSet, ObjectIsAPointSetInWorldSpace) {
    context->currentState->transform[12] = -20; // moved by -20 in x
    ASSERT_EQ(Run("{ startIndex 5 numPoints 5 }"), 0);
    const RenderObject* object = context->objects[0];
    EXPECT_EQ(object->type, OBJECT_TYPE_POINT_SET);
    const GeometryBlock& g = Built();
    EXPECT_EQ(g.flags, GEOMETRY_DRAWABLE);
    EXPECT_EQ(g.positionOffset, 0);
    EXPECT_EQ(g.stride, 3);
    EXPECT_EQ(g.draw, &DrawPoints);
    EXPECT_EQ(g.drawFlat, &DrawPoints);
    EXPECT_EQ(g.drawSmooth, &DrawPoints);
    EXPECT_EQ(g.materialFlags, 0u);
    EXPECT_EQ(Record(0)[0], -15);
    EXPECT_EQ(Record(4)[0], -11);
    // The box widens from the origin.
    EXPECT_EQ(object->bboxMin[0], -15);
    EXPECT_EQ(object->bboxMax[0], 0);
    EXPECT_EQ(object->bboxMin[1], 0);
    EXPECT_EQ(object->bboxMax[1], 18);
    EXPECT_EQ(context->vertexTotal, 5);
    EXPECT_EQ(context->polygonCount, 0);
}

TEST_F(PointSet, ColoursComeFromTheMaterialLists) {
    struct Case {
        const char* name;
        std::vector<float> ambient, diffuse;
        std::vector<float> expected; // first value of each point's colour; empty: one colour
        uint32_t materialFlags;
    };
    const Case cases[] = {
        {"one diffuse colour", {}, {0.5f, 0, 0}, {}, MATERIAL_DIFFUSE},
        {"three diffuse colours",
         {},
         {1, 0, 0, 2, 0, 0, 3, 0, 0},
         {1, 2, 3, 1, 2},
         MATERIAL_DIFFUSE},
        {"diffuse list first",
         {7, 0, 0, 8, 0, 0},
         {1, 0, 0, 2, 0, 0, 3, 0, 0},
         {1, 2, 3, 1, 2},
         MATERIAL_AMBIENT | MATERIAL_DIFFUSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (!c.ambient.empty()) SetFloats(ARRAY_AMBIENT, c.ambient, 3);
        SetFloats(ARRAY_DIFFUSE, c.diffuse, 3);
        // The colours count from the first point of the set, not from coordinate 0.
        ASSERT_EQ(Run("{ startIndex 3 numPoints 5 }"), 0);
        const GeometryBlock& g = Built();
        EXPECT_EQ(g.materialFlags, c.materialFlags);
        EXPECT_EQ(g.diffuse[0], c.diffuse[0]);
        if (c.expected.empty()) {
            EXPECT_EQ(g.stride, 3);
            continue;
        }
        ASSERT_EQ(g.stride, 6);
        for (int j = 0; j < 5; ++j) {
            EXPECT_EQ(Record(j)[0], float(3 + j));
            EXPECT_EQ(Record(j)[3], c.expected[j]) << j;
        }
        // The lists stay extended in the current arrays.
        EXPECT_EQ(context->currentArrays->slots[ARRAY_DIFFUSE].count, 5);
    }
}

TEST_F(PointSet, NodesThatBuildNothing) {
    EXPECT_EQ(Run("}"), 0);
    EXPECT_EQ(Run("{ size 2 }"), 0);
    ReplaceArray(context->currentArrays, ARRAY_COORDINATES, 0, nullptr);
    EXPECT_EQ(Run("{ }"), 0);
    const std::vector<std::string> expected = {
        "Unbalance brace (Line:0).", "Found <size> in a PointSet NODE (Line:0).", "No points to build 'PointSet' (Line:0)."};
    EXPECT_EQ(messages, expected);
    EXPECT_EQ(context->objectTop, 0); // only the node with the unknown words built
    EXPECT_EQ(Run("{ startIndex"), 1);
    EXPECT_EQ(context->objectTop, 0);
}

} // namespace
