#include "geometry/render_object.h"
#include "geometry/shape_nodes.h"
#include "support/node_fixture.h"
#include "vrml/scene_context.h"
#include "vrml/traversal_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// The traversal state of a parse, with the handlers called on a node's body as the
// parse loop calls them after the node name.
class Shapes : public ShapeFixture {
  protected:
    void SetUp() override {
        ShapeFixture::SetUp();
        context->settings.coneSegments = 16;
    }

    // The index of the diffuse colour (one of red, green, blue, ...: exactly one channel
    // at 1) that the record carries.
    int ColourOf(int i) const {
        const float* colour = Diffuse(i);
        return colour[0] == 1 ? 0 : colour[1] == 1 ? 1 : colour[2] == 1 ? 2 : -1;
    }
    bool HasPosition(float x, float y, float z) const {
        for (int i = 0; i < Built().vertexCount; ++i) {
            const float* p = Position(i);
            if (std::fabs(p[0] - x) < 1e-5f && std::fabs(p[1] - y) < 1e-5f &&
                std::fabs(p[2] - z) < 1e-5f)
                return true;
        }
        return false;
    }
};

TEST_F(Shapes, CubesSpanTheirSizeWithOutwardFaces) {
    struct Case {
        const char* body;
        float x, y, z; // half sizes
    };
    const Case cases[] = {
        {"{ }", 1, 1, 1},
        {"{ width 4 }", 2, 1, 1},
        {"{ depth 6 width 4 height 1 }", 2, 0.5f, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        Restart();
        ASSERT_EQ(Read(CubeHandler, c.body), 0);
        ASSERT_EQ(context->objectTop, 0);
        EXPECT_EQ(context->drawOrder[0], 0);
        EXPECT_EQ(context->objects[0]->type, OBJECT_TYPE_SHAPE);
        ASSERT_EQ(Triangles(), 12);
        EXPECT_EQ(context->polygonCount, 12);
        for (int i = 0; i < Built().vertexCount; ++i) {
            const float* p = Position(i);
            EXPECT_EQ(std::fabs(p[0]), c.x);
            EXPECT_EQ(std::fabs(p[1]), c.y);
            EXPECT_EQ(std::fabs(p[2]), c.z);
        }
        for (int t = 0; t < 12; ++t) {
            // Counter-clockwise seen from outside: the normal points away from the centre.
            const auto n = FaceNormal(t);
            float centre[3] = {0, 0, 0};
            for (int k = 0; k < 3; ++k)
                for (int a = 0; a < 3; ++a)
                    centre[a] += Position(3 * t + k)[a] / 3;
            EXPECT_GT(n[0] * centre[0] + n[1] * centre[1] + n[2] * centre[2], 0) << t;
            EXPECT_FLOAT_EQ(std::fabs(n[0]) + std::fabs(n[1]) + std::fabs(n[2]), 1);
        }
        const RenderObject* object = context->objects[0];
        EXPECT_EQ(object->bboxMin[0], -c.x);
        EXPECT_EQ(object->bboxMax[2], c.z);
    }
}

// Per-part and per-face bindings, indexed or not, colour front, back, left, right, top
// and bottom with the materials in turn; any other binding colours the whole cube with
// the first material.
TEST_F(Shapes, CubeFacesTakePerFaceColoursInVrmlOrder) {
    const float outward[6][3] = {{0, 0, 1}, {0, 0, -1}, {-1, 0, 0},
                                 {1, 0, 0}, {0, 1, 0},  {0, -1, 0}};
    const struct {
        int32_t binding;
        int materials;
        bool perFace;
    } cases[] = {
        {BINDING_PER_FACE, 6, true},
        {BINDING_PER_PART, 6, true},
        // The index list a face set left is not the cube's.
        {BINDING_PER_FACE_INDEXED, 6, true},
        {BINDING_PER_PART_INDEXED, 6, true},
        {BINDING_PER_FACE, 4, true}, // the materials repeat
        {BINDING_PER_VERTEX, 6, false},
        {BINDING_PER_VERTEX_INDEXED, 6, false},
        {BINDING_OVERALL, 6, false},
        {BINDING_DEFAULT, 6, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "binding " << c.binding << ", " << c.materials);
        Restart();
        std::vector<float> diffuse;
        for (int m = 0; m < c.materials; ++m)
            diffuse.insert(diffuse.end(), {float(m), 0, 0});
        SetFloats(ARRAY_DIFFUSE, diffuse, 3);
        SetInts(ARRAY_MATERIAL_INDEX, {5, 4, 3, 2, 1, 0, 5, 4, 3, 2, 1, 0});
        State()->materialBinding = c.binding;
        ASSERT_EQ(Read(CubeHandler, "{ }"), 0);
        ASSERT_EQ(Triangles(), 12);
        for (int t = 0; t < 12; ++t) {
            int face = -1;
            for (int f = 0; f < 6; ++f)
                if (FaceNormal(t)[0] == outward[f][0] && FaceNormal(t)[1] == outward[f][1] &&
                    FaceNormal(t)[2] == outward[f][2])
                    face = f;
            ASSERT_GE(face, 0) << t;
            const float colour = c.perFace ? float(face % c.materials) : 0;
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(Diffuse(3 * t + k)[0], colour) << t;
        }
        EXPECT_EQ(State()->materialBinding, c.binding);
    }
}

// The shapes of their own making take their own normals, whatever normals and normal
// binding are current; the current normals stay for what follows.
TEST_F(Shapes, ShapesMakeTheirOwnNormals) {
    int (*const handlers[])(SceneContext*) = {CubeHandler, ConeHandler, CylinderHandler,
                                              SphereHandler};
    for (int32_t binding : {BINDING_DEFAULT, BINDING_OVERALL, BINDING_PER_FACE, BINDING_PER_VERTEX,
                            BINDING_PER_VERTEX_INDEXED}) {
        for (auto handler : handlers) {
            SCOPED_TRACE(binding);
            Restart();
            context->settings.cylinderSegments = 16;
            context->settings.sphereSlices = context->settings.sphereStacks = 12;
            SetFloats(ARRAY_NORMALS, std::vector<float>(3 * 1000, 1.0f), 3);
            SetInts(ARRAY_NORMAL_INDEX, std::vector<int32_t>(1000, 0));
            State()->normalBinding = binding;
            ASSERT_EQ(Read(handler, "{ }"), 0);
            EXPECT_TRUE(Built().flags & GEOMETRY_NORMALS_GENERATED);
            EXPECT_NE(Built().creaseCos, -1.0f);
            EXPECT_EQ(context->currentArrays->slots[ARRAY_NORMALS].count, 1000);
            EXPECT_EQ(context->currentArrays->slots[ARRAY_NORMAL_INDEX].count, 1000);
        }
    }
}

TEST_F(Shapes, TexturedCubeShowsTheImageUprightOnEveryFace) {
    SetFloats(ARRAY_COORDINATES, {7, 7, 7}, 3);
    State()->textureOn = 1;
    ASSERT_EQ(Read(CubeHandler, "{ }"), 0);
    ASSERT_TRUE(Built().flags & GEOMETRY_TEXTURED);
    // On every face s runs with the face's right direction seen from outside and t runs
    // up (+y; on top and bottom, up is towards the back and towards the front).
    for (int i = 0; i < Built().vertexCount; ++i) {
        const float* p = Position(i);
        const auto n = FaceNormal(i / 3);
        const float side[3] = {0, 1, 0}, top[3] = {0, 0, -1}, bottom[3] = {0, 0, 1};
        const float* up = n[1] > 0.5f ? top : n[1] < -0.5f ? bottom : side;
        float right[3] = {up[1] * n[2] - up[2] * n[1], up[2] * n[0] - up[0] * n[2],
                          up[0] * n[1] - up[1] * n[0]};
        float s = (right[0] * p[0] + right[1] * p[1] + right[2] * p[2] + 1) / 2;
        float t = (up[0] * p[0] + up[1] * p[1] + up[2] * p[2] + 1) / 2;
        EXPECT_FLOAT_EQ(p[SLOT_TEXCOORD], s) << i;
        EXPECT_FLOAT_EQ(p[SLOT_TEXCOORD + 1], t) << i;
    }
    // The generated lists went with their level: the enclosing coordinates are back.
    EXPECT_EQ(context->currentArrays->slots[ARRAY_COORDINATES].count, 1);
    EXPECT_EQ(ArrayFloats(context->currentArrays, ARRAY_COORDINATES)[0], 7);
    EXPECT_EQ(context->currentArrays->slots[ARRAY_COORD_INDEX].values, nullptr);
}

TEST_F(Shapes, UnknownWordsAndUnopenedNodes) {
    ASSERT_EQ(Read(CubeHandler, "{ size 3 }"), 0);
    // The unknown field is named once; its value is passed over in silence.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Found <size> in a Cube NODE (Line:0).");
    EXPECT_EQ(Triangles(), 12);
    EXPECT_EQ(Position(0)[1] * Position(0)[1], 1);

    messages.clear();
    EXPECT_EQ(Read(ConeHandler, "{ radius 2 }"), 0);
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Found <radius> in a Cone NODE (Line:0).");

    // Closed without being opened: reported, nothing built, the parse goes on.
    messages.clear();
    EXPECT_EQ(Read(CubeHandler, "}"), 0);
    EXPECT_EQ(Read(ConeHandler, "}"), 0);
    EXPECT_EQ(messages, std::vector<std::string>(2, "Unbalance brace (Line:0)."));
    EXPECT_EQ(context->objectTop, 1);
    // The end of the text inside a node stops the parse.
    EXPECT_EQ(Read(CubeHandler, "{ width 3"), 1);
    EXPECT_EQ(Read(ConeHandler, "{ parts"), 1);
    EXPECT_EQ(context->objectTop, 1);
}

TEST_F(Shapes, ConePartsAndTheirEffectOnCulling) {
    struct Case {
        const char* body;
        int sides, bottoms;
        int cullAfter; // the enclosing state's culling, which starts on
    };
    const Case cases[] = {
        {"{ }", 16, 16, 0},
        {"{ parts ALL }", 16, 16, 1},
        {"{ parts SIDES }", 16, 0, 1},
        {"{ parts BOTTOM }", 0, 16, 1},
        {"{ parts (SIDES | BOTTOM) }", 16, 16, 1},
        {"{ parts SIDES parts BOTTOM }", 16, 16, 1},
        {"{ parts TOP }", 16, 16, 1}, // no word of a cone: all parts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        Restart();
        State()->cullBackFaces = 1;
        ASSERT_EQ(Read(ConeHandler, c.body), 0);
        ASSERT_EQ(Triangles(), c.sides + c.bottoms);
        int bottoms = 0;
        for (int t = 0; t < Triangles(); ++t)
            bottoms += FaceNormal(t)[1] == -1;
        EXPECT_EQ(bottoms, c.bottoms);
        EXPECT_EQ(State()->cullBackFaces, c.cullAfter);
        EXPECT_EQ(Built().cullBackFaces, c.cullAfter);
    }
}

TEST_F(Shapes, ConeSegmentsHaveAFloorOfThree) {
    const std::pair<int32_t, int> cases[] = {{-4, 6}, {0, 6}, {2, 6}, {3, 6}, {5, 10}, {16, 32}};
    for (auto [segments, triangles] : cases) {
        SCOPED_TRACE(segments);
        Restart();
        context->settings.coneSegments = segments;
        ASSERT_EQ(Read(ConeHandler, "{ }"), 0);
        EXPECT_EQ(Triangles(), triangles);
    }
}

TEST_F(Shapes, ConeIsTurnedAboutYBeforeTheTransformation) {
    // Three segments show the half turn: the base points at 0, 120 and 240 degrees end
    // up at 180, 300 and 60 degrees, then the translation applies.
    context->settings.coneSegments = 3;
    State()->transform[12] = 10;
    ASSERT_EQ(Read(ConeHandler, "{ bottomRadius 2 height 4 }"), 0);
    EXPECT_TRUE(HasPosition(10, 2, 0));
    EXPECT_TRUE(HasPosition(10, -2, 0));
    EXPECT_TRUE(HasPosition(10, -2, -2));
    EXPECT_TRUE(HasPosition(10 - 2 * std::sqrt(0.75f), -2, 1));
    EXPECT_TRUE(HasPosition(10 + 2 * std::sqrt(0.75f), -2, 1));
    EXPECT_FALSE(HasPosition(10, -2, 2));
    // The enclosing state keeps its own transformation.
    EXPECT_EQ(State()->transform[0], 1);
    EXPECT_EQ(State()->transform[12], 10);
}

TEST_F(Shapes, TexturedConeWrapsTheImageAboutItsAxis) {
    State()->textureOn = 1;
    ASSERT_EQ(Read(ConeHandler, "{ }"), 0);
    ASSERT_TRUE(Built().flags & GEOMETRY_TEXTURED);
    for (int i = 0; i < Built().vertexCount; ++i) {
        const float* p = Position(i);
        float s = p[SLOT_TEXCOORD], t = p[SLOT_TEXCOORD + 1];
        bool bottom = FaceNormal(i / 3)[1] == -1;
        if (bottom) {
            // The disc image, upright seen from below: s with +x, t towards the front.
            EXPECT_NEAR(s, 0.5f + 0.5f * p[0], 1e-5) << i;
            EXPECT_NEAR(t, 0.5f + 0.5f * p[2], 1e-5) << i;
        } else if (p[1] > 0.5f) {
            EXPECT_EQ(t, 1); // apex: the top edge
        } else {
            EXPECT_EQ(t, 0);
            // The image starts at the back (the turned first ring point), going round.
            if (std::fabs(p[0]) < 1e-6f && p[2] < 0) {
                EXPECT_TRUE(s == 0 || s == 1) << s;
            }
        }
    }
}

TEST_F(Shapes, ConePartMaterials) {
    struct Case {
        int32_t binding;
        const char* materialIndex;
        int sides, bottom; // colour indexes
    };
    const Case cases[] = {
        {BINDING_PER_PART, nullptr, 0, 1},
        {BINDING_PER_PART_INDEXED, nullptr, 0, 1},
        // An index list left by a face set is not the cone's: sides first, bottom second.
        {BINDING_PER_PART_INDEXED, "[ 1 0 ]", 0, 1},
        // Any other binding: the first material for the whole cone.
        {BINDING_PER_FACE, nullptr, 0, 0},
        {BINDING_PER_FACE_INDEXED, "[ 1 0 ]", 0, 0},
        {BINDING_PER_VERTEX, nullptr, 0, 0},
        {BINDING_PER_VERTEX_INDEXED, "[ 1 1 ]", 0, 0},
        {BINDING_OVERALL, nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "binding " << c.binding << " "
                                        << (c.materialIndex ? c.materialIndex : "none"));
        Restart();
        SetFloats(ARRAY_DIFFUSE, {1, 0, 0, 0, 1, 0}, 3);
        if (c.materialIndex)
            SetInts(ARRAY_MATERIAL_INDEX, {c.materialIndex[2] - '0', c.materialIndex[4] - '0'});
        State()->materialBinding = c.binding;
        ASSERT_EQ(Read(ConeHandler, "{ }"), 0);
        ASSERT_EQ(Triangles(), 32);
        for (int t = 0; t < 32; ++t) {
            bool bottom = FaceNormal(t)[1] == -1;
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(ColourOf(3 * t + k), bottom ? c.bottom : c.sides) << t;
        }
        // The binding and index list of the enclosing level are untouched.
        EXPECT_EQ(State()->materialBinding, c.binding);
        EXPECT_EQ(context->currentArrays->slots[ARRAY_MATERIAL_INDEX].count,
                  c.materialIndex ? 2 : 0);
    }
}

} // namespace
