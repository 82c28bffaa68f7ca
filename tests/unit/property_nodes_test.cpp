#include "support/node_fixture.h"
#include "core/allocator.h"
#include "core/error_list.h"
#include "core/matrix.h"
#include "vrml/property_nodes.h"
#include "vrml/scene_context.h"
#include "vrml/traversal_state.h"
#include "core/vector_math.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A node body under the cursor, read with a fresh traversal state as at the start of
// a parse; the error list starts empty.
class PropertyNodes : public NodeFixture {
  protected:
    void SetUp() override {
        NodeFixture::SetUp();
        context->twoSidedLighting = 0;
    }
    void TearDown() override {
        NodeFixture::TearDown();
        MemFree(context->infoString);
        context->infoString = nullptr;
    }

    VRMLState& State() { return *context->currentState; }
    const ArraySlot& Slot(int slot) { return context->currentArrays->slots[slot]; }
};

using Strings = std::vector<std::string>;

} // namespace

TEST_F(PropertyNodes, ShapeHintsDecideBackFaceCulling) {
    struct Case {
        const char* body;
        int32_t ordering, shapeType, cull, twoSided;
    } cases[] = {
        {"{ vertexOrdering COUNTERCLOCKWISE shapeType SOLID_SHAPE_TYPE }", 0x901, 1, 1, 0},
        {"{ shapeType SOLID_SHAPE_TYPE vertexOrdering CLOCKWISE }", 0x900, 1, 1, 0},
        {"{ vertexOrdering COUNTERCLOCKWISE }", 0x901, 0, 0, 1},
        {"{ shapeType SOLID_SHAPE_TYPE }", -1, 1, 0, 1},
        {"{ vertexOrdering CLOCKWISE vertexOrdering UNKNOWN_ORDERING shapeType SOLID_SHAPE_TYPE }",
         -1, 1, 0, 1},
        // VRML 1.0's own word SOLID is the same as SOLID_SHAPE_TYPE.
        {"{ vertexOrdering COUNTERCLOCKWISE shapeType SOLID }", 0x901, 1, 1, 0},
        // Unknown enumeration words change nothing and say nothing.
        {"{ vertexOrdering counterclockwise shapeType solid faceType CONVEX }", -1, 0, 0, 1},
    };
    for (const Case& c : cases) {
        TearDown(); // each case from a fresh state
        SetUp();
        EXPECT_EQ(Read(ShapeHintsHandler, c.body), 0) << c.body;
        EXPECT_EQ(State().vertexOrdering, c.ordering) << c.body;
        EXPECT_EQ(State().shapeType, c.shapeType) << c.body;
        EXPECT_EQ(State().cullBackFaces, c.cull) << c.body;
        EXPECT_EQ(context->twoSidedLighting, c.twoSided) << c.body;
        EXPECT_TRUE(Messages().empty()) << c.body;
    }
}

TEST_F(PropertyNodes, CreaseAngleIsLimitedToARightAngle) {
    EXPECT_EQ(Read(ShapeHintsHandler, "{ creaseAngle 3.0 }"), 0);
    EXPECT_FLOAT_EQ(State().creaseAngle, 1.5707963f);
    EXPECT_EQ(Read(ShapeHintsHandler, "{ creaseAngle 0.25 }"), 0);
    EXPECT_FLOAT_EQ(State().creaseAngle, 0.25f);
    // A value that cannot be read keeps the angle; the parse goes on behind the node.
    EXPECT_EQ(Read(ShapeHintsHandler, "{ creaseAngle 1e999 } Cube"), 0);
    EXPECT_FLOAT_EQ(State().creaseAngle, 0.25f);
    EXPECT_EQ(Rest(), " Cube");
}

TEST_F(PropertyNodes, LoopStyleNodesReportStrayWordsAndBraces) {
    EXPECT_EQ(Read(ShapeHintsHandler, "{ hints 2 }"), 0);
    EXPECT_EQ(Read(InfoHandler, "}"), 0);
    EXPECT_EQ(Read(Texture2TransformHandler, "\n\n{ scale 2 }"), 0);
    EXPECT_EQ(Messages(), (Strings{
                              "Found <hints> in a ShapeHints NODE (Line:0).",
                              "Unbalance brace (Line:0).",
                              "Found <scale> in a Texture2Transform NODE (Line:2).",
                          }));
    // The end of the text inside a node stops the parse.
    EXPECT_EQ(Read(ShapeHintsHandler, "{ creaseAngle 1"), 1);
    EXPECT_EQ(Read(ShapeHintsHandler, "{ vertexOrdering"), 1);
    EXPECT_EQ(Read(InfoHandler, "{ string"), 1);
    EXPECT_EQ(Read(Texture2TransformHandler, "{ center 1 }"), 1); // "}" is a number
}

TEST_F(PropertyNodes, InfoKeepsTheLatestString) {
    EXPECT_EQ(Read(InfoHandler, "{ string \"first\" string \"second one\" }"), 0);
    ASSERT_NE(context->infoString, nullptr);
    EXPECT_STREQ(context->infoString, "second one");
    EXPECT_EQ(Read(InfoHandler, "{ string \"third\" }"), 0);
    EXPECT_STREQ(context->infoString, "third");
}

TEST_F(PropertyNodes, ListNodesReplaceTheirSlot) {
    struct Case {
        int (*handler)(SceneContext*);
        const char* body;
        int slot, count;
        float last;
    } cases[] = {
        {Coordinate3Handler, "{ point [ 0 0 0, 1 2 3 ] }", ARRAY_COORDINATES, 2, 3},
        {Coordinate3Handler, "{ point 4 5 6 }", ARRAY_COORDINATES, 1, 6},
        {NormalHandler, "{ vector [ 0 0 1 0 1 0 1 0 0 ] }", ARRAY_NORMALS, 3, 0},
        {TextureCoordinate2Handler, "{ point [ 0 0 1 0 1 1 0.5 ] }", ARRAY_TEXTURE_COORDINATES, 3,
         1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Read(c.handler, c.body), 0) << c.body;
        EXPECT_EQ(Slot(c.slot).count, c.count) << c.body;
        int width = c.slot == ARRAY_TEXTURE_COORDINATES ? 2 : 3;
        EXPECT_EQ(ArrayFloats(context->currentArrays, c.slot)[c.count * width - 1], c.last);
        EXPECT_EQ(Rest(), "") << c.body;
    }
    EXPECT_TRUE(Messages().empty());
}

TEST_F(PropertyNodes, ListNodesReadTheirWholeBody) {
    struct Case {
        int (*handler)(SceneContext*);
        const char* body;
        const char* rest;
        const char* message; // null: none
        int coordinates;     // -1: the list read first is kept
        int normals, texCoords;
    } cases[] = {
        // Too few numbers: reported, the old list kept, the node read to its brace.
        {Coordinate3Handler, "{ point [ 1 2 ] }", "", "Empty point list 'Coordinate3' (Line:0).",
         -1, 0, 0},
        // An empty list is an empty value; an empty body the field's default.
        {Coordinate3Handler, "{ point [ ] }", "", nullptr, 0, 0, 0},
        {Coordinate3Handler, "{ }", "", nullptr, 1, 0, 0},
        {TextureCoordinate2Handler, "{ }", "", nullptr, -1, 0, 1},
        {NormalHandler, "{ vector [ ] }", "", nullptr, -1, 0, 0},
        {Coordinate3Handler, "point [ 1 2 3 ]", " [ 1 2 3 ]",
         "Found 'Coordinate3 point' instead of 'Coordinate3 {' (Line:0).", -1, 0, 0},
        // A field the node does not have is named, its values passed over, and the
        // node's own field keeps its default.
        {Coordinate3Handler, "{ vector [ 1 2 3 ] }", "",
         "Expecting 'Coordinate3 { point' but found 'Coordinate3 { vector' (Line:0).", 1, 0, 0},
        {NormalHandler, "{ vector [ 1 ] }", "", "Empty vector list 'Normal' (Line:0).", -1, 0, 0},
        {TextureCoordinate2Handler, "{\npoint 1 }", "",
         "Empty point list 'TextureCoordinate2' (Line:1).", -1, 0, 0},
        {TextureCoordinate2Handler, "{ points }", "",
         "Expecting 'TextureCoordinate2 { point' but found 'TextureCoordinate2 { points' "
         "(Line:0).",
         -1, 0, 1},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Read(Coordinate3Handler, "{ point [ 1 2 3 ] }"), 0);
        ReplaceArray(context->currentArrays, ARRAY_NORMALS, 0, nullptr);
        ReplaceArray(context->currentArrays, ARRAY_TEXTURE_COORDINATES, 0, nullptr);
        const void* before = Slot(ARRAY_COORDINATES).values;
        ErrorListOpen(nullptr, 0);
        EXPECT_EQ(Read(c.handler, c.body), 0) << c.body;
        EXPECT_EQ(Rest(), c.rest) << c.body;
        EXPECT_EQ(Messages(), c.message ? Strings{c.message} : Strings{}) << c.body;
        if (c.coordinates < 0)
            EXPECT_EQ(Slot(ARRAY_COORDINATES).values, before) << c.body;
        else
            EXPECT_EQ(Slot(ARRAY_COORDINATES).count, c.coordinates) << c.body;
        EXPECT_EQ(Slot(ARRAY_NORMALS).count, c.normals) << c.body;
        EXPECT_EQ(Slot(ARRAY_TEXTURE_COORDINATES).count, c.texCoords) << c.body;
    }
    // The default point is the origin.
    ASSERT_EQ(Read(Coordinate3Handler, "{ }"), 0);
    EXPECT_EQ(ArrayFloats(context->currentArrays, ARRAY_COORDINATES)[2], 0.0f);
}

TEST_F(PropertyNodes, ListNodesWithoutClosingBraceKeepTheirListToTheEnd) {
    EXPECT_EQ(Read(Coordinate3Handler, "{ point 1 2 3 Cube"), 1);
    EXPECT_EQ(Slot(ARRAY_COORDINATES).count, 1);
    EXPECT_EQ(Read(NormalHandler, "{ vector 0 0 1"), 1);
    EXPECT_EQ(Slot(ARRAY_NORMALS).count, 1);
}

TEST_F(PropertyNodes, BindingsTakeTheirBitValue) {
    struct Case {
        const char* value;
        int32_t binding;
    } cases[] = {
        {"DEFAULT", 0x01},    {"OVERALL", 0x02},
        {"PER_PART", 0x04},   {"PER_PART_INDEXED", 0x08},
        {"PER_FACE", 0x10},   {"PER_FACE_INDEXED", 0x20},
        {"PER_VERTEX", 0x40}, {"PER_VERTEX_INDEXED", 0x80},
    };
    for (const Case& c : cases) {
        SetDefaultState(context->currentState);
        std::string body = std::string("{ value ") + c.value + " }";
        EXPECT_EQ(Read(MaterialBindingHandler, body), 0);
        EXPECT_EQ(State().materialBinding, c.binding) << c.value;
        EXPECT_EQ(State().normalBinding, BINDING_DEFAULT);
        EXPECT_EQ(Read(NormalBindingHandler, body), 0);
        EXPECT_EQ(State().normalBinding, c.binding) << c.value;
    }
    // Names are exact: a lower-case value keeps the binding, silently.
    EXPECT_EQ(Read(MaterialBindingHandler, "{ value per_face }"), 0);
    EXPECT_EQ(State().materialBinding, 0x80);
    EXPECT_TRUE(Messages().empty());
}

TEST_F(PropertyNodes, BindingMessagesNameTheirNode) {
    EXPECT_EQ(Read(MaterialBindingHandler, "value PER_FACE"), 0);
    EXPECT_EQ(Rest(), " PER_FACE");
    EXPECT_EQ(Read(NormalBindingHandler, "{ binding 3 value PER_FACE }"), 0);
    EXPECT_EQ(State().normalBinding, BINDING_PER_FACE);
    EXPECT_EQ(Read(MaterialBindingHandler, "{ value }"), 0);
    EXPECT_EQ(Rest(), "");
    EXPECT_EQ(Read(MaterialBindingHandler, "{ value"), 1);
    EXPECT_EQ(Messages(),
              (Strings{"Found 'MaterialBinding value' instead of 'MaterialBinding {' (Line:0).",
                       "Expecting 'NodeNormalBinding { value' but found 'NodeNormalBinding { "
                       "binding' (Line:0).",
                       "Missing value for 'MaterialBinding' (Line:0).",
                       "Missing value for 'MaterialBinding' (Line:0)."}));
    // An empty body is the default binding.
    EXPECT_EQ(Read(NormalBindingHandler, "{ }"), 0);
    EXPECT_EQ(State().normalBinding, BINDING_DEFAULT);
}

TEST_F(PropertyNodes, TextureTransformPostMultipliesAndAccumulates) {
    EXPECT_EQ(Read(Texture2TransformHandler, "{ rotation 1.5707963 translation 0.5 0 }"), 0);
    Matrix4 expected = kIdentityMatrix;
    MatrixTranslate(expected, 0.5f, 0, 0);
    MatrixRotate(expected, float(1.5707963 * kRadiansToDegrees), 0, 0, 1);
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(State().textureTransform[i], expected[i]) << i;
    // (1, 0) is turned to (0, 1) and then moved by 0.5 along s.
    float st[2] = {1, 0};
    TransformTexCoord(State().textureTransform, st);
    EXPECT_NEAR(st[0], 0.5f, 1e-6f);
    EXPECT_NEAR(st[1], 1.0f, 1e-6f);

    // Scaling about a centre, added to what is in force.
    EXPECT_EQ(Read(Texture2TransformHandler, "{ scaleFactor 2 3 center 1 1 }"), 0);
    MatrixTranslate(expected, 1, 1, 0);
    MatrixScale(expected, 2, 3, 1);
    MatrixTranslate(expected, -1, -1, 0);
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(State().textureTransform[i] + 1, expected[i] + 1) << i;
    EXPECT_EQ(std::memcmp(&State().transform, &kIdentityMatrix, sizeof(Matrix4)), 0);
}
