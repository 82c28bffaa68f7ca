#include "render/light_nodes.h"
#include "support/node_fixture.h"
#include "core/error_list.h"
#include "core/matrix.h"
#include "vrml/parse_loop.h"
#include "vrml/scene_context.h"
#include "vrml/scene_records.h"
#include "vrml/traversal_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Light nodes read with the light table as a parse begins.
class LightNodes : public NodeFixture {
  protected:
    void SetUp() override {
        ASSERT_NE(context, nullptr);
        ErrorListOpen(nullptr, 0);
        context->settings.ambientIntensity = 0.2f;
        ASSERT_EQ(BeginParse(context), 0);
    }

    const LightSlot& Slot(int i) const { return context->lights[i]; }
};

void ExpectFloats(const float* actual, std::initializer_list<float> expected) {
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(actual[i], expected.begin()[i], 1e-5f) << "component " << i;
}

} // namespace

TEST_F(LightNodes, TheTableStartsWithTheHeadlightAndTheAmbientLight) {
    EXPECT_EQ(context->lastLightId, 0x4000);
    EXPECT_EQ(context->twoSidedLighting, 1);
    EXPECT_EQ(Slot(0).on, 1);
    EXPECT_EQ(Slot(0).kind, 1);
    EXPECT_FLOAT_EQ(Slot(0).intensity, 1.0f);
    ExpectFloats(Slot(0).color, {1, 1, 1, 1});
    ExpectFloats(Slot(0).position, {0, 0, 1, 1});
    for (int i = 1; i < 8; ++i) {
        LightSlot zero = {};
        EXPECT_EQ(std::memcmp(&Slot(i), &zero, sizeof zero), 0) << "slot " << i;
    }
    EXPECT_FLOAT_EQ(Slot(8).intensity, 0.2f);
    ExpectFloats(Slot(8).color, {1, 1, 1, 1});
    EXPECT_EQ(SceneLightCount(context), 0);
}

// VRML's defaults are a white light of full intensity, on: a node that sets no field
// is a light all the same.
TEST_F(LightNodes, ANodeWithAllItsDefaultsAddsALight) {
    EXPECT_EQ(Read(DirectionalLightHandler, "{ }"), 0);
    EXPECT_EQ(Read(PointLightHandler, "{ }"), 0);
    EXPECT_EQ(Read(SpotLightHandler, "{\n}"), 0);
    ASSERT_EQ(SceneLightCount(context), 3);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(Slot(i).on, 1);
        EXPECT_FLOAT_EQ(Slot(i).intensity, 1.0f);
        ExpectFloats(Slot(i).color, {1, 1, 1, 1});
    }
    EXPECT_EQ(Slot(1).kind, 0);
    ExpectFloats(Slot(1).position, {0, 0, -1, 0});
    EXPECT_EQ(Slot(2).kind, 1);
    ExpectFloats(Slot(2).position, {0, 0, 1, 1});
    EXPECT_EQ(Slot(3).kind, 2);
    ExpectFloats(Slot(3).position, {0, 0, 1, 1});
    ExpectFloats(Slot(3).spotDirection, {0, 0, -1});
    EXPECT_NEAR(Slot(3).spotCutoff, 45.0f, 1e-4f); // the angle from the axis
    EXPECT_EQ(Slot(3).spotExponent, 0.0f);         // dropOffRate 0: an even cone
    EXPECT_TRUE(Messages().empty());
    // A brace that was never opened ends the node before it is a light.
    EXPECT_EQ(Read(PointLightHandler, "} { on TRUE }"), 0);
    EXPECT_EQ(SceneLightCount(context), 3);
    EXPECT_EQ(Messages(), (std::vector<std::string>{"Unbalance brace (Line:0)."}));
}

TEST_F(LightNodes, EachLightTakesTheNextSlotInWorldSpace) {
    MatrixTranslate(context->currentState->transform, 5, 0, 0);
    EXPECT_EQ(Read(PointLightHandler, "{ location 0 0 0 color 1 0 0 intensity 1 }"), 0);
    EXPECT_EQ(Read(DirectionalLightHandler, "{ direction 0 0 -2 }"), 0);
    MatrixRotate(context->currentState->transform, 90, 0, 1, 0);
    EXPECT_EQ(Read(SpotLightHandler, "{ cutOffAngle 1.0 dropOffRate 0.5 direction 1 0 0 }"), 0);
    EXPECT_EQ(Read(PointLightHandler, "{ on FALSE }"), 0);
    EXPECT_EQ(Read(SpotLightHandler, "{ intensity 0.5 }"), 0);
    ASSERT_EQ(SceneLightCount(context), 5);
    EXPECT_TRUE(Messages().empty());

    const LightSlot& point = Slot(1);
    EXPECT_EQ(point.on, 1);
    EXPECT_EQ(point.kind, 1);
    EXPECT_FLOAT_EQ(point.intensity, 1.0f);
    ExpectFloats(point.color, {1, 0, 0, 1});
    ExpectFloats(point.position, {5, 0, 0, 1});

    // Directions are not moved by the translation, and are made unit length.
    const LightSlot& directional = Slot(2);
    EXPECT_EQ(directional.kind, 0);
    ExpectFloats(directional.position, {0, 0, -1, 0});
    ExpectFloats(directional.color, {1, 1, 1, 1});

    const LightSlot& spot = Slot(3);
    EXPECT_EQ(spot.kind, 2);
    EXPECT_NEAR(spot.spotCutoff, 57.2958f, 1e-4f);
    EXPECT_FLOAT_EQ(spot.spotExponent, 64.0f);
    ExpectFloats(spot.position, {6, 0, 0, 1}); // default location (0, 0, 1) turned onto +x
    ExpectFloats(spot.spotDirection, {0, 0, -1});

    EXPECT_EQ(Slot(4).on, 0);
    EXPECT_FLOAT_EQ(Slot(4).intensity, 1.0f);
    EXPECT_NEAR(Slot(5).spotCutoff, 45.0f, 1e-4f);
    EXPECT_FLOAT_EQ(Slot(5).intensity, 0.5f);
}

// OpenGL takes cones of 0 to 90 degrees and exponents of 0 to 128: values beyond are
// brought inside, so that the light is still handed over.
TEST_F(LightNodes, SpotConesAndFallOffsStayInOpenGLsRanges) {
    struct Case {
        const char* fields;
        float cutoff, exponent;
    };
    const Case cases[] = {
        {"cutOffAngle 0.5 dropOffRate 1", 28.6479f, 128},
        {"cutOffAngle 1.5707964 dropOffRate 0.25", 90, 32},
        {"cutOffAngle 3.14 dropOffRate 2", 90, 128},
        {"cutOffAngle -1 dropOffRate -0.5", 0, 0},
    };
    for (const Case& c : cases) {
        const std::string text = std::string("{ ") + c.fields + " }";
        ASSERT_EQ(Read(SpotLightHandler, text.c_str()), 0) << c.fields;
        const LightSlot& spot = Slot(SceneLightCount(context));
        EXPECT_NEAR(spot.spotCutoff, c.cutoff, 1e-3f) << c.fields;
        EXPECT_FLOAT_EQ(spot.spotExponent, c.exponent) << c.fields;
    }
    EXPECT_TRUE(Messages().empty());
}

// Stray words are reported; the node is still a light with its defaults.
TEST_F(LightNodes, FieldsOfOtherKindsAreStrayWords) {
    EXPECT_EQ(Read(PointLightHandler, "{ direction 0 1 0 }"), 0);
    EXPECT_EQ(Read(DirectionalLightHandler, "{ location 1 }"), 0);
    EXPECT_EQ(Read(SpotLightHandler, "{ radius 1 }"), 0);
    EXPECT_EQ(SceneLightCount(context), 3);
    ExpectFloats(Slot(1).position, {0, 0, 1, 1});
    ExpectFloats(Slot(2).position, {0, 0, -1, 0});
    EXPECT_EQ(Messages(), (std::vector<std::string>{
                              "Found <direction> in a PointLight NODE (Line:0).",
                              "Found <location> in a DirectionalLight NODE (Line:0).",
                              "Found <radius> in a SpotLight NODE (Line:0).",
                          }));
}

TEST_F(LightNodes, UnreadableValuesStopWithoutTakingASlot) {
    const char* bodies[] = {"{ on yes }", "{ intensity", "{ color 1 0", "{ location 1 1e999 0 }",
                            "{ cutOffAngle"};
    for (const char* body : bodies) {
        int (*handler)(SceneContext*) = body[2] == 'l' ? PointLightHandler : SpotLightHandler;
        EXPECT_EQ(Read(handler, body), 1) << body;
    }
    EXPECT_EQ(SceneLightCount(context), 0);
    // A word without digits is an intensity of 0: a dark light that takes its slot.
    EXPECT_EQ(Read(PointLightHandler, "{ intensity bright }"), 0);
    EXPECT_EQ(SceneLightCount(context), 1);
    EXPECT_EQ(Slot(1).intensity, 0.0f);
}

// Every light node is kept: the first seven in the light table's slots, the others after
// them in file order. The state's light set holds the last seven met and counts them all;
// the message about too many is the objects' to give.
TEST_F(LightNodes, LightsAfterTheSeventhAreKeptInFileOrder) {
    LightSlot ambient = Slot(8);
    for (int i = 0; i < 7; ++i)
        ASSERT_EQ(Read(PointLightHandler, "{ location 1 2 3 }"), 0);
    EXPECT_EQ(SceneLightCount(context), 7);

    EXPECT_EQ(Read(DirectionalLightHandler, "\n{ intensity 0.9 }"), 0);
    EXPECT_EQ(Read(SpotLightHandler, "\n\n{ color 1 0 0 }"), 0);
    EXPECT_EQ(Read(PointLightHandler, "{ }"), 0);
    ASSERT_EQ(SceneLightCount(context), 10);
    EXPECT_EQ(std::memcmp(&Slot(8), &ambient, sizeof ambient), 0);
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(&SceneLight(context, 6), &Slot(7));
    EXPECT_EQ(SceneLight(context, 7).kind, 0);
    EXPECT_FLOAT_EQ(SceneLight(context, 7).intensity, 0.9f);
    EXPECT_EQ(SceneLight(context, 8).kind, 2);
    ExpectFloats(SceneLight(context, 8).color, {1, 0, 0, 1});
    EXPECT_EQ(SceneLight(context, 9).kind, 1);

    ASSERT_GT(context->currentState->lightSet, 0);
    const LightSet& set = context->lightSets[context->currentState->lightSet - 1];
    EXPECT_EQ(set.inScope, 10);
    ASSERT_EQ(set.count, 7);
    for (int k = 0; k < 7; ++k)
        EXPECT_EQ(set.lights[k], 3 + k) << k;
}
