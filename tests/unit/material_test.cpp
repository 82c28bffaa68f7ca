#include "geometry/material.h"
#include "support/node_fixture.h"
#include "vrml/scene_context.h"
#include "vrml/traversal_state.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

class MaterialNode : public NodeFixture {
  protected:
    int Read(std::string body) { return NodeFixture::Read(MaterialHandler, std::move(body)); }
    // The floats of a list.
    std::vector<float> List(int slot) {
        const ArraySlot& s = context->currentArrays->slots[slot];
        int width = slot >= ARRAY_SHININESS ? 1 : 3;
        const float* values = static_cast<const float*>(s.values);
        return std::vector<float>(values, values + s.count * width);
    }
    int Count(int slot) { return context->currentArrays->slots[slot].count; }
};

using Floats = std::vector<float>;

} // namespace

TEST_F(MaterialNode, ANodeWithoutFieldsGivesTheDefaults) {
    EXPECT_EQ(Read("{ }"), 0);
    EXPECT_EQ(List(ARRAY_AMBIENT), (Floats{0.2f, 0.2f, 0.2f}));
    EXPECT_EQ(List(ARRAY_DIFFUSE), (Floats{0.8f, 0.8f, 0.8f}));
    EXPECT_EQ(List(ARRAY_SPECULAR), (Floats{0, 0, 0}));
    EXPECT_EQ(List(ARRAY_EMISSIVE), (Floats{0, 0, 0}));
    EXPECT_EQ(List(ARRAY_SHININESS), (Floats{0.2f}));
    EXPECT_EQ(Count(ARRAY_TRANSPARENCY), 0);
    EXPECT_EQ(context->currentArrays->slots[ARRAY_TRANSPARENCY].values, nullptr);
}

TEST_F(MaterialNode, EveryNodeReplacesTheWholeMaterial) {
    EXPECT_EQ(Read("{ ambientColor 0 0 1 diffuseColor [ 1 0 0, 0 1 0 ] specularColor 1 1 1 "
                   "emissiveColor 0.5 0.5 0.5 shininess [ 0.1 0.9 ] transparency 0.5 }"),
              0);
    EXPECT_EQ(List(ARRAY_AMBIENT), (Floats{0, 0, 1}));
    EXPECT_EQ(List(ARRAY_DIFFUSE), (Floats{1, 0, 0, 0, 1, 0}));
    EXPECT_EQ(List(ARRAY_SPECULAR), (Floats{1, 1, 1}));
    EXPECT_EQ(List(ARRAY_EMISSIVE), (Floats{0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(List(ARRAY_SHININESS), (Floats{0.1f, 0.9f}));
    EXPECT_EQ(List(ARRAY_TRANSPARENCY), (Floats{0.5f}));

    // The second node names only the diffuse colour; everything else is back to the
    // defaults, the transparency included.
    EXPECT_EQ(Read("{ diffuseColor 0 0 1 }"), 0);
    EXPECT_EQ(List(ARRAY_AMBIENT), (Floats{0.2f, 0.2f, 0.2f}));
    EXPECT_EQ(List(ARRAY_DIFFUSE), (Floats{0, 0, 1}));
    EXPECT_EQ(List(ARRAY_SPECULAR), (Floats{0, 0, 0}));
    EXPECT_EQ(List(ARRAY_SHININESS), (Floats{0.2f}));
    EXPECT_EQ(Count(ARRAY_TRANSPARENCY), 0);
}

TEST_F(MaterialNode, TransparencyBecomesOpacityOrNothing) {
    struct Case {
        const char* body;
        Floats opacities;
    } cases[] = {
        {"{ transparency 0 }", {}},
        {"{ transparency [ 0, 0, -1 ] }", {}},
        {"{ transparency [ 0.25, 0 ] }", {0.75f, 1.0f}},
        {"{ transparency [ 0, 1 ] }", {1.0f, 0.0f}},
        {"{ transparency 0.5 transparency 0 }", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Read(c.body), 0) << c.body;
        EXPECT_EQ(List(ARRAY_TRANSPARENCY), c.opacities) << c.body;
        if (c.opacities.empty()) {
            EXPECT_EQ(context->currentArrays->slots[ARRAY_TRANSPARENCY].values, nullptr);
        }
    }
}

TEST_F(MaterialNode, BadWordsAreReportedAndUnreadableFieldsStop) {
    EXPECT_EQ(Read("{ diffuse 1 0 0 diffuseColor 0 1 0 }"), 0);
    EXPECT_EQ(List(ARRAY_DIFFUSE), (Floats{0, 1, 0}));
    // A list with fewer numbers than one colour replaces the list with an empty one.
    EXPECT_EQ(Read("{ ambientColor [ 1 0 ] }"), 0);
    EXPECT_EQ(Count(ARRAY_AMBIENT), 0);
    EXPECT_EQ(Messages(), (std::vector<std::string>{
                              "Found <diffuse> in a Material NODE (Line:0).",
                          }));
    EXPECT_EQ(Read("{ diffuseColor"), 1);
    EXPECT_EQ(Read("{ shininess 0.5"), 1);
}

TEST_F(MaterialNode, AnEmptyListKeepsTheFieldsStartingValue) {
    EXPECT_EQ(Read("{ specularColor [ ] shininess [ ] diffuseColor 1 0 0 }"), 0);
    EXPECT_EQ(List(ARRAY_SPECULAR), (Floats{0, 0, 0}));
    EXPECT_EQ(List(ARRAY_SHININESS), (Floats{0.2f}));
    EXPECT_EQ(List(ARRAY_DIFFUSE), (Floats{1, 0, 0}));
    EXPECT_EQ(Read("{ transparency [ ] }"), 0);
    EXPECT_EQ(Count(ARRAY_TRANSPARENCY), 0);
    EXPECT_EQ(Read("{ specularColor [ "), 1); // the text ends inside the list
}

TEST_F(MaterialNode, AnUnopenedBraceEndsThroughTheReport) {
    // The node gives back what reporting gave: 0 once recorded, 1 when the message
    // could not be recorded, which ends the parse.
    EXPECT_EQ(Read("} Cube"), 0);
    EXPECT_EQ(Messages(), (std::vector<std::string>{"Unbalance brace (Line:0)."}));
    ErrorListClose();
    EXPECT_EQ(Read("} Cube"), 1);
    EXPECT_EQ(List(ARRAY_DIFFUSE), (Floats{0.8f, 0.8f, 0.8f}));
}
