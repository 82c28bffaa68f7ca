/*
 * Runs the cylinder and sphere handlers, and the cone handler for grouped parts, on short node
 * bodies and checks what they build. A test first puts settings, arrays and bindings in place,
 * then calls Read, which runs the handler, and then looks at the built records through Built,
 * Position, FaceNormal and Diffuse. The loops over cases call Restart before they set state, so
 * that counts, messages and object indexes begin afresh. The enclosing state is checked after a
 * build as well, since a handler must not leave its own turn, binding or index list there.
 */
#include "geometry/render_object.h"
#include "geometry/shape_nodes.h"
#include "support/node_fixture.h"
#include "vrml/scene_context.h"
#include "vrml/traversal_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Half of this, pi, is the range of the polar angle in the sphere's texture test.
constexpr float kTurn = 6.28318531f; // a full turn in radians

class RoundShapes : public ShapeFixture {
  protected:
    // The triangle counts expected below rest on these numbers: 16 segments give a full cylinder
    // 32 + 16 + 16 = 64 triangles, and 12 slices by 12 stacks give a sphere 264. Tests that loop
    // with Restart rely on them too without setting them again.
    void SetUp() override {
        ShapeFixture::SetUp();
        context->settings.cylinderSegments = 16;
        context->settings.sphereSlices = 12;
        context->settings.sphereStacks = 12;
    }

    // Sides, top or bottom (0, 1, 2) of a cylinder's triangle, by its face normal.
    int PartOf(int triangle) const {
        // Cap normals have y at 1 or -1 and side normals have y at 0, so the limit of 0.99 only
        // has to absorb rounding. A triangle with a zero normal would be counted as a side.
        float y = FaceNormal(triangle)[1];
        return y > 0.99f ? 1 : y < -0.99f ? 2 : 0;
    }
};

TEST_F(RoundShapes, CylinderParts) {
    struct Case {
        const char* body;
        int sides, top, bottom; // triangles of each part
        int cullAfter;          // of the enclosing state, which starts with culling on
    };
    // The first two cases build the same triangles but differ in culling: a body without a parts
    // field turns the enclosing culling off, while a parts field leaves it on, even with ALL or an
    // unknown word. Repeated parts fields add up, so BOTTOM followed by TOP gives both caps.
    const Case cases[] = {
        {"{ }", 32, 16, 16, 0},
        {"{ parts ALL }", 32, 16, 16, 1},
        {"{ parts SIDES }", 32, 0, 0, 1},
        {"{ parts (TOP | BOTTOM) }", 0, 16, 16, 1},
        {"{ parts (TOP | SIDES) }", 32, 16, 0, 1},
        {"{ parts BOTTOM parts TOP }", 0, 16, 16, 1},
        {"{ parts CAPS }", 32, 16, 16, 1},          // no known word: all parts
        {"{ parts (TOPS | SIDE) }", 32, 16, 16, 1}, // words match whole, not in part
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        Restart();
        State()->cullBackFaces = 1;
        ASSERT_EQ(Read(CylinderHandler, c.body), 0);
        int counts[3] = {0, 0, 0};
        for (int t = 0; t < Triangles(); ++t)
            ++counts[PartOf(t)];
        EXPECT_EQ(counts[0], c.sides);
        EXPECT_EQ(counts[1], c.top);
        EXPECT_EQ(counts[2], c.bottom);
        EXPECT_EQ(context->polygonCount, c.sides + c.top + c.bottom);
        EXPECT_EQ(State()->cullBackFaces, c.cullAfter);
    }
}

// The fields after a parenthesised parts value are read as fields.
TEST_F(RoundShapes, FieldsAfterAPartsGroupAreRead) {
    // Were a field after the group swallowed, its default would show in the bounding box. In the
    // first case, sides and top give 32 + 16 = 48 triangles, and height 10 reaches from -5 to 5
    // about the origin.
    const struct {
        int (*handler)(SceneContext*);
        const char* body;
        int triangles;
        float halfHeight, radius;
    } cases[] = {
        {CylinderHandler, "{ parts (SIDES | TOP) height 10 }", 48, 5, 1},
        {CylinderHandler, "{ parts (SIDES|BOTTOM) radius 3 height 4 }", 48, 2, 3},
        {CylinderHandler, "{ height 6 parts (TOP | BOTTOM) radius 2 }", 32, 3, 2},
        {ConeHandler, "{ parts (SIDES | BOTTOM) height 8 bottomRadius 2 }", 32, 4, 2},
        {ConeHandler, "{ parts ( SIDES ) height 3 }", 16, 1.5f, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        Restart();
        // The fixture's SetUp leaves the cone's segments alone, so they are set here; 16 segments
        // make 16 side triangles and 16 for the bottom.
        context->settings.coneSegments = 16;
        ASSERT_EQ(Read(c.handler, c.body), 0);
        // A word of the group taken for a field name would be reported as unknown, so an empty
        // list shows that the group was read to its closing parenthesis.
        EXPECT_EQ(messages, std::vector<std::string>{});
        EXPECT_EQ(Triangles(), c.triangles);
        const RenderObject* object = context->objects[context->objectTop];
        EXPECT_FLOAT_EQ(object->bboxMax[1], c.halfHeight);
        EXPECT_FLOAT_EQ(object->bboxMin[1], -c.halfHeight);
        EXPECT_NEAR(std::max(object->bboxMax[0], object->bboxMax[2]), c.radius, 1e-5);
    }
}

// Three segments make the half turn visible: a triangular ring with a point at -z has none at +z,
// whereas a ring of 16 has both and would look the same turned or not.
TEST_F(RoundShapes, CylinderGeometryIsTurnedAndFacesOutward) {
    context->settings.cylinderSegments = 3;
    State()->transform[13] = 5; // moved up by 5
    ASSERT_EQ(Read(CylinderHandler, "{ radius 2 height 6 }"), 0);
    ASSERT_EQ(Triangles(), 2 * 3 + 3 + 3);
    for (int t = 0; t < Triangles(); ++t) {
        float centre[3] = {0, 0, 0};
        for (int k = 0; k < 3; ++k) {
            const float* p = Position(3 * t + k);
            // Height 6 moved up by 5 puts the two ends at y 8 and y 2, each 3 away from 5.
            EXPECT_TRUE(std::fabs(p[1] - 5) == 3) << p[1];
            float r = std::hypot(p[0], p[2]);
            // A vertex is either on the ring of radius 2 or on the axis, where the triangles of a
            // cap meet.
            EXPECT_TRUE(std::fabs(r - 2) < 1e-5f || r < 1e-5f) << r;
            for (int a = 0; a < 3; ++a)
                centre[a] += p[a] / 3;
        }
        // The outward test measures from the cylinder's own middle, so the translation is taken
        // off first. Without this, a bottom triangle with its centre at y 2 and normal y -1 would
        // give -2 and seem to face inward.
        centre[1] -= 5;
        const auto n = FaceNormal(t);
        EXPECT_GT(n[0] * centre[0] + n[1] * centre[1] + n[2] * centre[2], 0) << t;
    }
    // The first ring point, at +z in the cylinder's frame, is turned to -z.
    bool back = false, front = false;
    for (int i = 0; i < Built().vertexCount; ++i) {
        const float* p = Position(i);
        back |= std::fabs(p[0]) < 1e-5f && std::fabs(p[2] + 2) < 1e-5f;
        front |= std::fabs(p[0]) < 1e-5f && std::fabs(p[2] - 2) < 1e-5f;
    }
    EXPECT_TRUE(back);
    EXPECT_FALSE(front);
    // A half turn about y makes this element -1, so 1 shows that the turn was not left in the
    // enclosing transformation.
    EXPECT_EQ(State()->transform[0], 1);
}

// Per-part bindings colour sides, top and bottom with the first, second and third
// material; every other binding colours the whole cylinder with the first.
TEST_F(RoundShapes, CylinderPartMaterials) {
    // The last three numbers are the materials expected on each part, counted from 0. With two
    // materials the bottom, third in order, comes round to material 0 again.
    struct Case {
        int32_t binding;
        int materials;
        std::vector<int32_t> materialIndex;
        int sides, top, bottom;
    };
    const Case cases[] = {
        {BINDING_PER_PART, 3, {}, 0, 1, 2},
        // An index list left by a face set is not the cylinder's.
        {BINDING_PER_PART_INDEXED, 3, {2, 0, 1}, 0, 1, 2},
        {BINDING_PER_PART_INDEXED, 3, {}, 0, 1, 2},
        {BINDING_PER_PART, 2, {}, 0, 1, 0}, // the materials repeat
        {BINDING_PER_PART, 1, {}, 0, 0, 0},
        {BINDING_PER_FACE, 3, {}, 0, 0, 0},
        {BINDING_PER_FACE_INDEXED, 3, {2, 1, 0, 2, 1}, 0, 0, 0},
        {BINDING_PER_VERTEX, 3, {}, 0, 0, 0},
        {BINDING_PER_VERTEX_INDEXED, 3, {}, 0, 0, 0},
        {BINDING_OVERALL, 3, {}, 0, 0, 0},
        {BINDING_DEFAULT, 3, {}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "binding " << c.binding << ", " << c.materials << " materials");
        Restart();
        std::vector<float> diffuse;
        // Material m has red equal to m, so the red value read back from a vertex is the number of
        // the material it took.
        for (int m = 0; m < c.materials; ++m)
            diffuse.insert(diffuse.end(), {float(m), 0, 0});
        SetFloats(ARRAY_DIFFUSE, diffuse, 3);
        // Cases with an empty list leave the slot unset, and the count compared at the end is then
        // 0.
        if (!c.materialIndex.empty()) SetInts(ARRAY_MATERIAL_INDEX, c.materialIndex);
        State()->materialBinding = c.binding;
        ASSERT_EQ(Read(CylinderHandler, "{ }"), 0);
        const int expected[3] = {c.sides, c.top, c.bottom};
        for (int t = 0; t < Triangles(); ++t)
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(Diffuse(3 * t + k)[0], float(expected[PartOf(t)])) << t;
        EXPECT_EQ(State()->materialBinding, c.binding);
        EXPECT_EQ(context->currentArrays->slots[ARRAY_MATERIAL_INDEX].count,
                  int32_t(c.materialIndex.size()));
    }
}

// A sphere has no parts: the first material covers it under any binding.
TEST_F(RoundShapes, SphereTakesTheFirstMaterialUnderEveryBinding) {
    // Red again numbers the materials, and the index list names only 1 and 2. A handler that
    // followed the list would therefore give a red other than 0.
    for (int32_t binding : {BINDING_PER_PART, BINDING_PER_FACE, BINDING_PER_FACE_INDEXED,
                            BINDING_PER_VERTEX, BINDING_PER_VERTEX_INDEXED}) {
        SCOPED_TRACE(binding);
        Restart();
        SetFloats(ARRAY_DIFFUSE, {0, 0, 0, 1, 0, 0, 2, 0, 0}, 3);
        SetInts(ARRAY_MATERIAL_INDEX, {1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2});
        State()->materialBinding = binding;
        ASSERT_EQ(Read(SphereHandler, "{ }"), 0);
        ASSERT_GT(Triangles(), 0);
        // Comparing the masked flags with the whole constant requires every bit of it to be set,
        // not just one. The colour is then read from the object itself instead of from its
        // vertices.
        EXPECT_EQ(Built().flags & GEOMETRY_MATERIAL_OVERALL, uint32_t(GEOMETRY_MATERIAL_OVERALL));
        EXPECT_EQ(Built().diffuse[0], 0);
        EXPECT_EQ(Built().stride, 6); // the records carry no material, nor a key
        EXPECT_EQ(State()->materialBinding, binding);
    }
}

TEST_F(RoundShapes, TexturedCylinderWrapsSidesAndShowsDiscsUpright) {
    State()->textureOn = 1;
    ASSERT_EQ(Read(CylinderHandler, "{ }"), 0);
    ASSERT_TRUE(Built().flags & GEOMETRY_TEXTURED);
    for (int t = 0; t < Triangles(); ++t) {
        for (int k = 0; k < 3; ++k) {
            const float* p = Position(3 * t + k);
            float s = p[SLOT_TEXCOORD], tc = p[SLOT_TEXCOORD + 1];
            if (PartOf(t) == 0) {
                EXPECT_EQ(tc, p[1] > 0 ? 1 : 0);
                // s follows the angle about y from the back (-z), where the seam is.
                float angle = std::atan2(-p[0], -p[2]);
                // atan2 gives angles from minus half a turn to half a turn, and this moves the
                // negative ones up to run from 0 to a full turn. A point at -x gives a quarter
                // turn and s 0.25; one at +x gives minus a quarter, which becomes three quarters
                // and s 0.75.
                if (angle < 0) angle += kTurn;
                // At the seam the image both starts and ends, so the same position occurs with s 0
                // and with s 1. Rounding can also put the angle just above 0 or just below a full
                // turn, hence the check at both ends.
                if (angle < 1e-4f || angle > kTurn - 1e-4f) {
                    EXPECT_TRUE(s == 0 || s == 1) << s;
                } else {
                    EXPECT_NEAR(s, angle / kTurn, 1e-5) << t;
                }
            } else {
                // The disc images are upright seen from outside: s with +x, t towards
                // the back on the top and towards the front on the bottom.
                float towardsT = PartOf(t) == 1 ? -p[2] : p[2];
                // With the default radius of 1, x from -1 to 1 maps to s from 0 to 1, and the
                // centre of the disc gets 0.5.
                EXPECT_NEAR(s, 0.5f + 0.5f * p[0], 1e-5) << t;
                EXPECT_NEAR(tc, 0.5f + 0.5f * towardsT, 1e-5) << t;
            }
        }
    }
}

TEST_F(RoundShapes, SphereShape) {
    ASSERT_EQ(Read(SphereHandler, "{ radius 3 }"), 0);
    // A column of 12 stacks has two triangles per stack, less one at each pole where the quad
    // closes to a point: 22 per column, 264 in all.
    ASSERT_EQ(Triangles(), 12 * (12 * 2 - 2));
    int poleTriangles[2] = {0, 0};
    for (int t = 0; t < Triangles(); ++t) {
        float centre[3] = {0, 0, 0};
        for (int k = 0; k < 3; ++k) {
            const float* p = Position(3 * t + k);
            EXPECT_NEAR(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), 3, 1e-5);
            // This counts vertices, but a cap triangle touches its pole with one vertex, so the
            // totals equal the cap triangles. The exact comparison also requires the poles to lie
            // at 3 and -3 without rounding error.
            if (p[1] == 3) ++poleTriangles[0];
            if (p[1] == -3) ++poleTriangles[1];
            for (int a = 0; a < 3; ++a)
                centre[a] += p[a] / 3;
        }
        const auto n = FaceNormal(t);
        EXPECT_GT(n[0] * centre[0] + n[1] * centre[1] + n[2] * centre[2], 0) << t;
    }
    // One cap triangle per column at each pole.
    EXPECT_EQ(poleTriangles[0], 12);
    EXPECT_EQ(poleTriangles[1], 12);
    const RenderObject* object = context->objects[0];
    EXPECT_FLOAT_EQ(object->bboxMax[1], 3);
    EXPECT_FLOAT_EQ(object->bboxMin[1], -3);
    // Vertices are not shared between triangles, so the total is three for each of the 264.
    EXPECT_EQ(context->vertexTotal, 3 * 264);
}

TEST_F(RoundShapes, TexturedSphereStartsAtTheBackWithTheTopAtTheNorthPole) {
    State()->textureOn = 1;
    ASSERT_EQ(Read(SphereHandler, "{ }"), 0);
    ASSERT_TRUE(Built().flags & GEOMETRY_TEXTURED);
    for (int i = 0; i < Built().vertexCount; ++i) {
        const float* p = Position(i);
        // At the equator y is 0, its arc cosine is a quarter turn and t is 0.5. The clamp below
        // keeps a y rounded slightly past 1 from making acos return NaN.
        float s = p[SLOT_TEXCOORD], t = p[SLOT_TEXCOORD + 1];
        // t follows the polar angle, from 1 at the north pole to 0 at the south pole.
        EXPECT_NEAR(t, 1 - std::acos(std::clamp(p[1], -1.0f, 1.0f)) / (kTurn / 2), 1e-5);
        // Near a pole x and z are almost 0 and give no usable angle about y, so only t is checked
        // there.
        if (std::fabs(p[1]) > 0.999f) continue;
        // s follows the angle about y, from the back (-z) through -x.
        float angle = std::atan2(-p[0], -p[2]);
        if (angle < 0) angle += kTurn;
        if (angle < 1e-4f || angle > kTurn - 1e-4f) {
            EXPECT_TRUE(s == 0 || s == 1) << s;
        } else {
            EXPECT_NEAR(s, angle / kTurn, 1e-5) << i;
        }
    }
}

TEST_F(RoundShapes, SegmentCountsHaveFloors) {
    struct Case {
        int32_t cylinderSegments, slices, stacks;
        int cylinderTriangles, sphereTriangles;
    };
    // A cylinder has 4 triangles per segment, so 3 segments give 12. A sphere has slices * (2 *
    // stacks - 2), so 2 by 2 gives 4 and 3 by 2 gives 6. Zero and negative settings are raised to
    // the same floors as small positive ones.
    const Case cases[] = {
        {2, 1, 1, 12, 4}, // raised to 3 segments, 2 slices and 2 stacks
        {-1, 0, -7, 12, 4},
        {4, 3, 2, 16, 6},
        {16, 12, 12, 64, 264},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cylinderSegments);
        Restart();
        context->settings.cylinderSegments = c.cylinderSegments;
        context->settings.sphereSlices = c.slices;
        context->settings.sphereStacks = c.stacks;
        ASSERT_EQ(Read(CylinderHandler, "{ }"), 0);
        EXPECT_EQ(Triangles(), c.cylinderTriangles);
        ASSERT_EQ(Read(SphereHandler, "{ }"), 0);
        // There is no Restart between the two nodes, yet this count is the sphere's alone:
        // Triangles looks at the object built last.
        EXPECT_EQ(Triangles(), c.sphereTriangles);
    }
}

TEST_F(RoundShapes, DegenerateSphereAndMessages) {
    // Radius 0: degenerate triangles at the origin with zero face normals.
    ASSERT_EQ(Read(SphereHandler, "{ radius 0 }"), 0);
    ASSERT_EQ(Triangles(), 264);
    // A normal divided by its zero length would be NaN, which fails this equality, so the check
    // also rules that out.
    for (int t = 0; t < Triangles(); ++t)
        for (int a = 0; a < 3; ++a)
            EXPECT_EQ(std::fabs(FaceNormal(t)[a]), 0.0f);

    // Without a Restart the messages of these three calls collect in order. An unknown field gives
    // one message, its value gives none, and the node is still built with its defaults.
    EXPECT_EQ(Read(SphereHandler, "{ height 2 }"), 0);
    EXPECT_EQ(Read(CylinderHandler, "{ bottomRadius 1 }"), 0);
    EXPECT_EQ(Read(CylinderHandler, "}"), 0);
    const std::vector<std::string> expected = {
        "Found <height> in a Sphere NODE (Line:0).",
        "Found <bottomRadius> in a Cylinder NODE (Line:0).", "Unbalance brace (Line:0)."};
    EXPECT_EQ(messages, expected);
    // Indexes 0 to 2 are the two spheres and the cylinder; the unopened node added nothing. The
    // text that ends inside a node below returns 1 and adds no object either.
    EXPECT_EQ(context->objectTop, 2);
    EXPECT_EQ(Read(SphereHandler, "{ radius"), 1);
    EXPECT_EQ(context->objectTop, 2);
}

} // namespace
