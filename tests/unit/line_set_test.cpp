// IndexedLineSet: the segments it builds from its polylines, where each takes its
// material and normal under every binding, lit or unlit, and the nodes that build none.
#include "geometry/draw_routines.h"
#include "geometry/render_object.h"
#include "geometry/shape_nodes.h"
#include "support/node_fixture.h"
#include "core/matrix.h"
#include "vrml/scene_context.h"
#include "vrml/traversal_state.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Four coordinates, point k at (k, 0, 0); the polylines 0-1-2 and 2-3 make three
// segments, two polylines, five vertices and six entries.
constexpr const char* kPolylines = "{ coordIndex [ 0, 1, 2, -1, 2, 3 ] ";

// Five normals and four diffuse colours, each telling its number.
const std::vector<float> kNormals = {1, 0, 0, 0, 1, 0, 0, 0, 1, -1, 0, 0, 0, -1, 0};
const std::vector<float> kColours = {0, 0, 0, 0.1f, 0, 0, 0.2f, 0, 0, 0.3f, 0, 0};

class LineSet : public ShapeFixture {
  protected:
    void SetUp() override {
        ShapeFixture::SetUp();
        SetFloats(ARRAY_COORDINATES, {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0}, 3);
    }

    int Run(std::string body) { return Read(IndexedLineSetHandler, std::move(body)); }

    // The material number of each record of an unlit set: its colour's red times 10.
    std::vector<int> RecordColours() const {
        std::vector<int> colours;
        for (int i = 0; i < Built().vertexCount; ++i)
            colours.push_back(int(Record(i)[3] * 10 + 0.5f));
        return colours;
    }
    // The normal number of each record of a lit set.
    std::vector<int> RecordNormals() const {
        std::vector<int> numbers;
        for (int i = 0; i < Built().vertexCount; ++i) {
            const float* n = Position(i) + SLOT_NORMAL;
            int found = -1;
            for (int k = 0; k < 5; ++k)
                if (n[0] == kNormals[3 * k] && n[1] == kNormals[3 * k + 1] &&
                    n[2] == kNormals[3 * k + 2])
                    found = k;
            numbers.push_back(found);
        }
        return numbers;
    }
};

} // namespace

TEST_F(LineSet, SegmentsOfThePolylinesInWorldSpace) {
    MatrixTranslate(State()->transform, 0, 5, 0);
    EXPECT_EQ(Run(std::string(kPolylines) + "}"), 0);
    ASSERT_EQ(context->objectTop, 0);
    const RenderObject& object = *context->objects[0];
    EXPECT_EQ(object.type, OBJECT_TYPE_LINE_SET);
    const GeometryBlock& b = Built();
    EXPECT_EQ(b.flags & GEOMETRY_DRAWABLE, uint32_t(GEOMETRY_DRAWABLE));
    EXPECT_EQ(b.vertexCount, 6);
    EXPECT_EQ(b.draw, b.drawFlat);
    EXPECT_EQ(b.drawFlat, b.drawSmooth);
    EXPECT_EQ(b.creaseCos, -1.0f); // the normal smoothing leaves it alone
    const float xs[] = {0, 1, 1, 2, 2, 3};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(Position(i)[0], xs[i]) << i;
        EXPECT_EQ(Position(i)[1], 5.0f) << i;
    }
    // The box holds the origin, as every object's does.
    EXPECT_EQ(object.bboxMin[0], 0.0f);
    EXPECT_EQ(object.bboxMax[0], 3.0f);
    EXPECT_EQ(object.bboxMax[1], 5.0f);
    EXPECT_EQ(context->vertexTotal, 6);
    EXPECT_EQ(context->polygonCount, 0);
    EXPECT_EQ(context->drawOrderTop, 0);
    // The node's index lists are its own: nothing is left in the traversal arrays.
    EXPECT_EQ(context->currentArrays->slots[ARRAY_COORD_INDEX].count, 0);
    EXPECT_TRUE(messages.empty());
}

TEST_F(LineSet, WithoutNormalsEachRecordTakesItsMaterialsColour) {
    struct Case {
        int32_t binding;
        const char* indices;
        std::vector<int> colours;
    } cases[] = {
        {BINDING_DEFAULT, "", {0, 0, 0, 0, 0, 0}},
        {BINDING_OVERALL, "", {0, 0, 0, 0, 0, 0}},
        {BINDING_PER_PART, "", {0, 0, 1, 1, 2, 2}},
        {BINDING_PER_PART_INDEXED, "materialIndex [ 3, 2, 1 ]", {3, 3, 2, 2, 1, 1}},
        {BINDING_PER_PART_INDEXED, "materialIndex [ 1 ]", {0, 0, 1, 1, 2, 2}}, // too short
        {BINDING_PER_FACE, "", {0, 0, 0, 0, 1, 1}},
        {BINDING_PER_FACE_INDEXED, "materialIndex [ 2, 3 ]", {2, 2, 2, 2, 3, 3}},
        // Per vertex the -1 uses up no colour; the lists repeat themselves.
        {BINDING_PER_VERTEX, "", {0, 1, 1, 2, 3, 0}},
        {BINDING_PER_VERTEX_INDEXED, "materialIndex [ 3, 2, 1, -1, 0, 1 ]", {3, 2, 2, 1, 0, 1}},
        {BINDING_PER_VERTEX_INDEXED, "", {0, 1, 1, 2, 2, 3}}, // through coordIndex
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.binding) + " " + c.indices);
        Restart();
        SetFloats(ARRAY_DIFFUSE, kColours, 3);
        State()->materialBinding = c.binding;
        EXPECT_EQ(Run(std::string(kPolylines) + c.indices + " }"), 0);
        ASSERT_EQ(context->objectTop, 0);
        EXPECT_EQ(Built().draw, DrawUnlitLines);
        EXPECT_EQ(RecordColours(), c.colours);
        EXPECT_TRUE(messages.empty());
    }
}

TEST_F(LineSet, UnlitLinesShowTheEmissiveColourElseTheDiffuse) {
    struct Case {
        std::vector<float> emissive, diffuse;
        std::vector<float> colour;
    } cases[] = {
        {{1, 0, 0}, {0, 1, 0}, {1, 0, 0}}, // a material lit in advance
        {{0, 0, 0}, {0, 1, 0}, {0, 1, 0}},
        {{}, {}, {0.8f, 0.8f, 0.8f}}, // no material: VRML's default diffuse colour
    };
    for (const Case& c : cases) {
        Restart();
        if (!c.emissive.empty()) SetFloats(ARRAY_EMISSIVE, c.emissive, 3);
        if (!c.diffuse.empty()) SetFloats(ARRAY_DIFFUSE, c.diffuse, 3);
        EXPECT_EQ(Run("{ coordIndex [ 0, 3 ] }"), 0);
        ASSERT_EQ(context->objectTop, 0);
        for (int i = 0; i < 2; ++i)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(Record(i)[3 + k], c.colour[k]) << i << " " << k;
    }
}

// Enough normals for the binding light the lines; too few leave them unlit.
TEST_F(LineSet, NormalsLightTheLinesWhenThereAreEnough) {
    struct Case {
        int32_t binding;
        int normalCount;
        const char* indices;
        std::vector<int> normals; // empty: unlit
    } cases[] = {
        {BINDING_DEFAULT, 0, "", {}},
        {BINDING_DEFAULT, 4, "", {0, 1, 1, 2, 2, 3}}, // per vertex, through coordIndex
        {BINDING_DEFAULT, 3, "", {}},
        {BINDING_OVERALL, 1, "", {0, 0, 0, 0, 0, 0}},
        {BINDING_PER_PART, 3, "", {0, 0, 1, 1, 2, 2}},
        {BINDING_PER_PART, 2, "", {}},
        {BINDING_PER_PART_INDEXED, 5, "normalIndex [ 4, 3, 2 ]", {4, 4, 3, 3, 2, 2}},
        {BINDING_PER_FACE, 2, "", {0, 0, 0, 0, 1, 1}},
        {BINDING_PER_FACE_INDEXED, 5, "normalIndex [ 3, 1 ]", {3, 3, 3, 3, 1, 1}},
        {BINDING_PER_VERTEX, 5, "", {0, 1, 1, 2, 3, 4}},
        {BINDING_PER_VERTEX, 4, "", {}},
        {BINDING_PER_VERTEX_INDEXED, 5, "normalIndex [ 3, 2, 1, -1, 0, 4 ]", {3, 2, 2, 1, 0, 4}},
        {BINDING_PER_VERTEX_INDEXED, 5, "normalIndex [ 3, 2 ]", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.binding) + " with " + std::to_string(c.normalCount) +
                     " normals " + c.indices);
        Restart();
        if (c.normalCount)
            SetFloats(ARRAY_NORMALS,
                      std::vector<float>(kNormals.begin(), kNormals.begin() + 3 * c.normalCount),
                      3);
        State()->normalBinding = c.binding;
        EXPECT_EQ(Run(std::string(kPolylines) + c.indices + " }"), 0);
        ASSERT_EQ(context->objectTop, 0);
        if (c.normals.empty()) {
            EXPECT_EQ(Built().draw, DrawUnlitLines);
            continue;
        }
        EXPECT_EQ(Built().draw, DrawLitLines);
        EXPECT_EQ(RecordNormals(), c.normals);
        EXPECT_TRUE(messages.empty());
    }
}

TEST_F(LineSet, LitLinesCarryTheirMaterialsLikeAFaceSet) {
    SetFloats(ARRAY_NORMALS, {0, 0, 1}, 3);
    SetFloats(ARRAY_DIFFUSE, kColours, 3);
    SetFloats(ARRAY_EMISSIVE, {0, 0, 0.5f}, 3);
    State()->normalBinding = BINDING_OVERALL;
    State()->materialBinding = BINDING_PER_PART;
    // A turn of the scene turns the normals, which stay unit length under a scale.
    MatrixRotate(State()->transform, 90, 1, 0, 0);
    MatrixScale(State()->transform, 3, 3, 3);
    EXPECT_EQ(Run(std::string(kPolylines) + "}"), 0);
    ASSERT_EQ(context->objectTop, 0);
    const GeometryBlock& b = Built();
    EXPECT_EQ(b.positionOffset, 3);
    EXPECT_EQ(b.stride, 20);
    EXPECT_EQ(b.materialFlags, uint32_t(MATERIAL_DIFFUSE | MATERIAL_EMISSIVE));
    EXPECT_NE(b.flags & GEOMETRY_MATERIAL_PER_VERTEX, 0u);
    const int keys[] = {0, 0, 1, 1, 2, 2};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(MaterialKey(Record(i), 3), keys[i]) << i;
        EXPECT_FLOAT_EQ(Position(i)[SLOT_DIFFUSE], 0.1f * float(keys[i])) << i;
        EXPECT_FLOAT_EQ(Position(i)[SLOT_EMISSIVE + 2], 0.5f) << i;
        EXPECT_NEAR(Position(i)[SLOT_NORMAL + 1], -1.0f, 1e-6f) << i;
        EXPECT_NEAR(Position(i)[SLOT_NORMAL + 2], 0.0f, 1e-6f) << i;
    }
    EXPECT_FLOAT_EQ(Position(5)[0], 9.0f);
}

TEST_F(LineSet, NodesThatBuildNothing) {
    struct Case {
        const char* body;
        const char* message; // null: none
        bool built;
        int result = 0;
    } cases[] = {
        {"{ }", "No lines to build 'IndexedLineSet' (Line:0).", false}, // coordIndex is [ 0 ]
        {"{ coordIndex [ 0, -1, 1 ] }", "No lines to build 'IndexedLineSet' (Line:0).", false},
        {"{ coordIndex [ 0, 4 ] }", "Index overflow 'IndexedLineSet' (Line:0).", false},
        {"{ coordIndex [ 0, -2, 1 ] }", "Index overflow 'IndexedLineSet' (Line:0).", false},
        {"coordIndex [ 0, 1 ] }", "Unbalance brace (Line:0).", false},
        {"{ coordIndex [ 0, 1 ] width }", "Found <width> in a IndexedLineSet NODE (Line:0).", true},
        {"{ coordIndex [ 0, 1 ] textureCoordIndex [ 0, 1 ] }", nullptr, true},
        {"{ coordIndex [ 0, 1 ]", nullptr, false, 1}, // the text ends in the node
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        Restart();
        EXPECT_EQ(Run(c.body), c.result);
        EXPECT_EQ(context->objectTop, c.built ? 0 : -1);
        EXPECT_EQ(messages,
                  c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
    }
    // Without coordinates there is nothing to index.
    Restart();
    ReplaceArray(context->currentArrays, ARRAY_COORDINATES, 0, nullptr);
    EXPECT_EQ(Run("{ coordIndex [ 0, 1 ] }"), 0);
    EXPECT_EQ(context->objectTop, -1);
    EXPECT_EQ(messages, std::vector<std::string>{"No points to build 'IndexedLineSet' (Line:0)."});
}
