// The parse loop with a small node table of its own, so that what is tested is the
// loop: dispatch, the recovery of unknown nodes, group ends and the end of a parse;
// then with the engine's table, from text to render objects.
#include "render/settings.h"
#include "geometry/render_object.h"
#include "render/node_table.h"
#include "support/node_fixture.h"
#include "core/allocator.h"
#include "core/error_list.h"
#include "vrml/grouping_nodes.h"
#include "vrml/lexer.h"
#include "vrml/parse_loop.h"
#include "vrml/scene_context.h"
#include "vrml/traversal_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

// What a Probe node saw when the loop reached it.
struct Probe {
    int line;
    int32_t groupKind;
    std::string rest; // the text behind it, up to the end of its line
};

std::vector<Probe> probes;
int clearCalls, notifyCalls, clearResult;
int readyWhenNotified;
float presetMin[3], presetMax[3];

int ProbeHandler(SceneContext* context) {
    const char* rest = context->textCursor;
    probes.push_back({currentLine, context->currentState->groupKind,
                      std::string(rest, std::strcspn(rest, "\n"))});
    return 0;
}
int ShadowHandler(SceneContext*) {
    ADD_FAILURE() << "the second entry of a name was called";
    return 0;
}
int StopHandler(SceneContext*) {
    return 1;
}
int LightHandler(SceneContext* context) {
    ++context->lastLightId;
    return 0;
}
int Clear(SceneContext*) {
    ++clearCalls;
    return clearResult;
}
void Bounds(SceneContext*, float* boxMin, float* boxMax) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(boxMin[i], 0.0f);
        EXPECT_EQ(boxMax[i], 0.0f);
        boxMin[i] = std::min(boxMin[i], presetMin[i]);
        boxMax[i] = std::max(boxMax[i], presetMax[i]);
    }
}
float drawnMin[3], drawnMax[3];
void DrawnBounds(SceneContext*, float* boxMin, float* boxMax) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_GT(boxMin[i], boxMax[i]); // it starts with nothing in it
        boxMin[i] = drawnMin[i];
        boxMax[i] = drawnMax[i];
    }
}
// How far the framed view stands from the centre, in radii of the sphere: 1 / sin 22.5.
const float kFramingDistance = float(1 / std::sin(22.5 * 3.1415926 / 180));
void Notify(SceneContext* context) {
    ++notifyCalls;
    readyWhenNotified = context->sceneReady.load();
}

const NodeEntry kNodes[] = {
    {"Probe", ProbeHandler}, {"Probe", ShadowHandler},        {"Stop", StopHandler},
    {"Light", LightHandler}, {"Separator", SeparatorHandler, kGroupNode},
    {"Group", GroupHandler, kGroupNode},
};
const SceneBuilder kBuilder = {kNodes, int(std::size(kNodes)), Clear, Bounds, Notify, nullptr};

class ParseLoop : public ::testing::Test {
  protected:
    SceneContext* context = GetSceneContext();

    void SetUp() override {
        ASSERT_NE(context, nullptr);
        ErrorListOpen(nullptr, 0);
        probes.clear();
        clearCalls = notifyCalls = clearResult = 0;
        readyWhenNotified = -1;
        std::memset(presetMin, 0, sizeof presetMin);
        std::memset(presetMax, 0, sizeof presetMax);
        context->sceneReady = 0;
        context->settings.ambientIntensity = 0.3f;
    }
    void TearDown() override { ErrorListClose(); }

    // Parses the text as the prepared text of a scene file.
    int Parse(const std::string& text, const SceneBuilder& builder = kBuilder) {
        char* block = static_cast<char*>(MemAlloc(0, uint32_t(text.size() + 1)));
        std::memcpy(block, text.c_str(), text.size() + 1);
        context->sceneText = context->textCursor = block;
        context->inlineActive = 0;
        return ParseScene(builder);
    }
};

using Strings = std::vector<std::string>;

} // namespace

TEST_F(ParseLoop, AHeaderAloneIsAnEmptySceneThatIsReady) {
    context->objectTop = context->drawOrderTop = 5;
    EXPECT_EQ(Parse("#VRML V1.0 ascii\n"), 0);
    EXPECT_EQ(clearCalls, 1);
    EXPECT_EQ(context->objectTop, -1);
    EXPECT_EQ(context->drawOrderTop, -1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(context->sceneBoxMin[i], 0.0f);
        EXPECT_EQ(context->sceneBoxMax[i], 0.0f);
    }
    EXPECT_EQ(context->sceneExtent, 0.0f);
    // Nothing to frame: the view frames a unit sphere about the origin.
    EXPECT_EQ(context->cameraPosition[0], 0.0f);
    EXPECT_EQ(context->cameraPosition[1], 0.0f);
    EXPECT_FLOAT_EQ(context->cameraPosition[2], kFramingDistance);
    EXPECT_EQ(context->fieldOfView, 45.0f);
    EXPECT_GT(context->nearPlane, 0.0f);
    EXPECT_LT(context->nearPlane, kFramingDistance - 1);
    EXPECT_GT(context->farPlane, kFramingDistance + 1);
    EXPECT_EQ(context->sceneText, nullptr);
    EXPECT_EQ(context->currentState, nullptr);
    EXPECT_EQ(context->currentArrays, nullptr);
    EXPECT_EQ(notifyCalls, 1);
    EXPECT_EQ(readyWhenNotified, 0);
    EXPECT_EQ(context->sceneReady.load(), 1);
    EXPECT_FLOAT_EQ(context->lights[0].intensity, 1.0f); // no light node: the headlight stays
    EXPECT_TRUE(Messages().empty());
}

// The extent is the stats' whole number; the view frames the box itself, not truncated,
// looking along -z at its centre from where its bounding sphere fits the 45 degrees of
// VRML's default angle. A builder that names the box of what it draws has that framed.
TEST_F(ParseLoop, TheExtentIsTheLargestWholeSideAndTheViewFramesTheBox) {
    struct Case {
        float min[3], max[3];
        float extent;
        bool drawnBox; // the builder gives the box below as the drawn one
        float drawnMin[3], drawnMax[3];
    } cases[] = {
        {{0, 0, 0}, {3, 5, 4}, 5, false, {}, {}},
        {{0, 0, 0}, {2.9f, 1, 0.5f}, 2, false, {}, {}},
        {{-2.5f, -0.7f, 0}, {0, 0.7f, 0.4f}, 2, false, {}, {}},
        {{-1, -1, -1}, {1, 1, 1}, 2, false, {}, {}},
        {{0, 0, -5}, {105, 55, 5}, 105, true, {95, 45, -5}, {105, 55, 5}},
        {{0, 0, 0}, {0.4f, 0.5f, 0.1f}, 0, true, {0.2f, 0.3f, 0}, {0.4f, 0.5f, 0.1f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        SetUp();
        std::memcpy(presetMin, c.min, sizeof presetMin);
        std::memcpy(presetMax, c.max, sizeof presetMax);
        SceneBuilder builder = kBuilder;
        if (c.drawnBox) {
            std::memcpy(drawnMin, c.drawnMin, sizeof drawnMin);
            std::memcpy(drawnMax, c.drawnMax, sizeof drawnMax);
            builder.viewBounds = DrawnBounds;
        }
        EXPECT_EQ(Parse("#VRML V1.0 ascii\n", builder), 0);
        EXPECT_EQ(context->sceneExtent, c.extent);
        const float* low = c.drawnBox ? c.drawnMin : c.min;
        const float* high = c.drawnBox ? c.drawnMax : c.max;
        float halfDiagonal = 0, size = 0;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(context->sceneBoxMin[i], c.min[i]);
            EXPECT_EQ(context->sceneBoxMax[i], c.max[i]);
            halfDiagonal += (high[i] - low[i]) * (high[i] - low[i]) / 4;
            size = std::max(size, high[i] - low[i]);
        }
        const float radius = std::sqrt(halfDiagonal);
        EXPECT_FLOAT_EQ(context->sceneRadius, radius);
        EXPECT_FLOAT_EQ(context->sceneSize, size);
        for (int i = 0; i < 3; ++i) {
            const float centre = (low[i] + high[i]) / 2;
            EXPECT_FLOAT_EQ(context->sceneCentre[i], centre);
            EXPECT_FLOAT_EQ(context->spinCentre[i], centre);
            EXPECT_NEAR(context->cameraPosition[i],
                        centre + (i == 2 ? radius * kFramingDistance : 0), 1e-4f * (1 + radius));
        }
        EXPECT_EQ(context->fieldOfView, 45.0f);
        EXPECT_EQ(context->orthographic, 0);
        EXPECT_EQ(context->viewNumber, 0);
        EXPECT_EQ(context->cameraHeading, 0.0f);
        EXPECT_FLOAT_EQ(context->nearPlane, radius * (kFramingDistance - 1) * 0.99f);
        EXPECT_FLOAT_EQ(context->farPlane, radius * (kFramingDistance + 1) * 1.01f);
    }
}

TEST_F(ParseLoop, UnknownNodesAreSkippedByTheirBracesAndNamedOnce) {
    struct Case {
        const char* text;
        std::vector<std::string> probesSeen; // the rest of the line behind each probe
        Strings messages;
    } cases[] = {
        {"PerspectiveCamera { position 0 0 1 } Probe a { }",
         {" a { }"},
         {"Unknown node <PerspectiveCamera> skipped (Line:1).",
          "Unknown node <a> skipped (Line:1)."}},
        {"LOD { range [ 1 ] Separator { Probe b } } Probe c { }",
         {" c { }"},
         {"Unknown node <LOD> skipped (Line:1).", "Unknown node <c> skipped (Line:1)."}},
        // A word without a body swallows the next block, whatever it is.
        {"Unknown Probe { } Probe d { }",
         {" d { }"},
         {"Unknown node <Unknown> skipped (Line:1).", "Unknown node <d> skipped (Line:1)."}},
        // A closing brace before any opening one: the scan runs on to depth 1 again.
        {"Unknown } Probe { { Probe } } Probe f { }",
         {" f { }"},
         {"Unknown node <Unknown> skipped (Line:1).", "Unknown node <f> skipped (Line:1)."}},
        // Braces inside quoted strings and comments belong to the text, not to the node.
        {"Info2 { string \"a } b\" title \"{\" }\nCone3 { # }\n }\nProbe g { }",
         {" g { }"},
         {"Unknown node <Info2> skipped (Line:1).", "Unknown node <Cone3> skipped (Line:2).",
          "Unknown node <g> skipped (Line:4)."}},
        // An extension node declaring its fields is named like any other, once a load.
        {"Ext { fields [ SFFloat x ] x 1 }\nExt { fields [ SFFloat x ] x 2 } Probe h { }",
         {" h { }"},
         {"Unknown node <Ext> skipped (Line:1).", "Unknown node <h> skipped (Line:2)."}},
    };
    for (const Case& c : cases) {
        SetUp();
        EXPECT_EQ(Parse(c.text), 0) << c.text;
        std::vector<std::string> seen;
        for (const Probe& p : probes)
            seen.push_back(p.rest);
        EXPECT_EQ(seen, c.probesSeen) << c.text;
        EXPECT_EQ(Messages(), c.messages) << c.text;
    }
}

TEST_F(ParseLoop, AnUnknownNodeThatNeverClosesEndsTheTextWithOneMessage) {
    EXPECT_EQ(Parse("#VRML V1.0 ascii\nProbe\nLight\nViewpoint {\n Probe\n"), 0);
    EXPECT_EQ(probes.size(), 1u);
    // Lines are counted from 1, the header's.
    EXPECT_EQ(Messages(), (Strings{"Unknown node <Viewpoint> skipped (Line:4).",
                                   "Failed to recover from unknown node (Line:4)."}));
    EXPECT_EQ(currentLine, 6);
    // The scene read so far is finished as usual.
    EXPECT_EQ(context->sceneReady.load(), 1);
    EXPECT_EQ(context->lights[0].intensity, 0.0f);
}

TEST_F(ParseLoop, LinesAreCountedThroughSkippedNodes) {
    EXPECT_EQ(Parse("#VRML V1.0 ascii\nCamera {\n\n}\nProbe\n"), 0);
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(probes[0].line, 5);
}

TEST_F(ParseLoop, ClosingBracesEndTheirGroups) {
    EXPECT_EQ(Parse("} Probe Separator { renderCulling ON renderCaching OFF Probe } Group {\n"
                    "Probe } } Probe"),
              0);
    ASSERT_EQ(probes.size(), 4u);
    EXPECT_EQ(probes[0].groupKind, GROUP_ROOT); // a stray brace at the root is ignored
    EXPECT_EQ(probes[1].groupKind, GROUP_SEPARATOR);
    EXPECT_EQ(probes[2].groupKind, GROUP_GROUP);
    EXPECT_EQ(probes[3].groupKind, GROUP_ROOT);
    EXPECT_TRUE(Messages().empty());
}

TEST_F(ParseLoop, ANodeThatFailsEndsBehindItsOwnBraceAndTheParseGoesOn) {
    // Stop fails at once, without reading its body: the loop resumes behind the body's
    // closing brace (strings and nested braces passed over), or at the next word when
    // the node has none; the enclosing Separator keeps its own brace.
    EXPECT_EQ(Parse("Probe Light Stop Probe\nSeparator { Stop { a \"}\" { b } c } Probe }\n"
                    "Probe y"),
              0);
    ASSERT_EQ(probes.size(), 4u);
    EXPECT_EQ(probes[1].rest, "");
    EXPECT_EQ(probes[2].rest, " }");
    EXPECT_EQ(probes[2].groupKind, GROUP_SEPARATOR);
    EXPECT_EQ(probes[3].rest, " y");
    EXPECT_EQ(probes[3].groupKind, GROUP_ROOT);
    EXPECT_EQ(probes[3].line, 3);
    EXPECT_EQ(context->sceneReady.load(), 1);
    EXPECT_EQ(notifyCalls, 1);
    // A light node was read: the headlight is dark at the end.
    EXPECT_EQ(context->lights[0].intensity, 0.0f);
    // The end of the text inside a failing node ends the parse as usual.
    SetUp();
    EXPECT_EQ(Parse("Probe Stop { a { b"), 0);
    EXPECT_EQ(probes.size(), 1u);
    EXPECT_EQ(context->sceneReady.load(), 1);
    // So does a Separator field whose value is missing.
    SetUp();
    EXPECT_EQ(Parse("Separator { renderCulling"), 0);
    EXPECT_EQ(context->sceneReady.load(), 1);
}

TEST_F(ParseLoop, NothingIsParsedWhenThePreviousSceneCannotBeReleased) {
    clearResult = 1;
    EXPECT_EQ(Parse("Probe"), 1);
    EXPECT_TRUE(probes.empty());
    EXPECT_EQ(notifyCalls, 0);
    EXPECT_EQ(context->sceneReady.load(), 0);
    MemFree(context->sceneText);
    context->sceneText = context->textCursor = nullptr;
}

TEST_F(ParseLoop, EachParseStartsFromTheDefaults) {
    EXPECT_EQ(Parse("Light Light"), 0);
    EXPECT_EQ(context->lastLightId, 0x4002);
    context->settings.ambientIntensity = 0.6f;
    context->twoSidedLighting = 0;
    EXPECT_EQ(Parse("Probe"), 0);
    EXPECT_EQ(context->lastLightId, 0x4000);
    EXPECT_EQ(context->twoSidedLighting, 1);
    EXPECT_FLOAT_EQ(context->lights[0].intensity, 1.0f);
    EXPECT_FLOAT_EQ(context->lights[8].intensity, 0.6f);
    EXPECT_EQ(probes.back().line, 1);
}

// The same loop with the engine's node table, from text to render objects.
class EngineTable : public ParseLoop {
  protected:
    void SetUp() override {
        ParseLoop::SetUp();
        ASSERT_EQ(SetDefaultSettings(), 0);
    }
    int ParseWithEngine(const std::string& text) {
        char* block = static_cast<char*>(MemAlloc(0, uint32_t(text.size() + 1)));
        std::memcpy(block, text.c_str(), text.size() + 1);
        context->sceneText = context->textCursor = block;
        context->inlineActive = 0;
        return ParseScene(SceneNodeTable());
    }
    const RenderObject& Object(int i) {
        EXPECT_LE(i, context->objectTop);
        return *context->objects[context->drawOrder[i]];
    }
};

TEST_F(EngineTable, AMaterialEndsWithTheSeparatorButNotWithTheGroup) {
    struct Case {
        const char* group;
        bool sphereRed;
    } cases[] = {{"Separator", false}, {"Group", true}, {"TransformSeparator", true}};
    for (const Case& c : cases) {
        ASSERT_EQ(ParseWithEngine(std::string(c.group) +
                                  " { Material { diffuseColor 1 0 0 } Cube { } }\nSphere { }"),
                  0);
        ASSERT_EQ(context->drawOrderTop, 1) << c.group;
        EXPECT_FLOAT_EQ(Object(0).geometry.diffuse[0], 1.0f) << c.group;
        EXPECT_FLOAT_EQ(Object(0).geometry.diffuse[1], 0.0f) << c.group;
        // Without a material in force the sphere carries none.
        const GeometryBlock& sphere = Object(1).geometry;
        EXPECT_EQ((sphere.materialFlags & MATERIAL_DIFFUSE) != 0, c.sphereRed) << c.group;
        EXPECT_EQ(sphere.diffuse[0], c.sphereRed ? 1.0f : 0.0f) << c.group;
        EXPECT_EQ(context->drawOrder[2], -1);
    }
    EXPECT_TRUE(Messages().empty());
}

TEST_F(EngineTable, ATransformSeparatorKeepsItsCoordinatesButNotItsTranslation) {
    ASSERT_EQ(ParseWithEngine("TransformSeparator { Translation { translation 10 0 0 }\n"
                              "Coordinate3 { point [ 1 0 0, 2 0 0, 2 1 0 ] } }\n"
                              "IndexedFaceSet { coordIndex [ 0, 1, 2 ] }\n"),
              0);
    ASSERT_EQ(context->drawOrderTop, 0);
    EXPECT_EQ(context->polygonCount, 1);
    EXPECT_EQ(context->sceneBoxMax[0], 2.0f);
    EXPECT_EQ(context->sceneBoxMax[1], 1.0f);
    EXPECT_EQ(context->sceneExtent, 2.0f);
    EXPECT_TRUE(Messages().empty());
}

TEST_F(EngineTable, TheSceneIsTheUnionOfItsObjectsAndTheLightsItRead) {
    ASSERT_EQ(ParseWithEngine("Separator { Translation { translation 3 0 0 } Cube { } }\n"
                              "PointLight { location 0 5 0 }\nUnknownNode { Cube { } }\n"),
              0);
    ASSERT_EQ(context->drawOrderTop, 0);
    EXPECT_EQ(context->polygonCount, 12);
    EXPECT_EQ(context->vertexTotal, 36);
    const float boxMin[3] = {0, -1, -1}, boxMax[3] = {4, 1, 1};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(context->sceneBoxMin[i], boxMin[i]);
        EXPECT_EQ(context->sceneBoxMax[i], boxMax[i]);
    }
    EXPECT_EQ(context->sceneExtent, 4.0f);
    // The view frames the cube where it is, not the box from the origin.
    EXPECT_FLOAT_EQ(context->sceneCentre[0], 3.0f);
    EXPECT_FLOAT_EQ(context->sceneRadius, std::sqrt(3.0f));
    EXPECT_FLOAT_EQ(context->cameraPosition[0], 3.0f);
    EXPECT_EQ(context->lastLightId, 0x4001);
    EXPECT_EQ(context->lights[0].intensity, 0.0f);
    EXPECT_EQ(context->lights[1].position[1], 5.0f);
    EXPECT_EQ(context->sceneReady.load(), 1);
    // The next parse starts with an empty table.
    ASSERT_EQ(ParseWithEngine("Info { string \"nothing\" }"), 0);
    EXPECT_EQ(context->objectTop, -1);
    EXPECT_EQ(context->drawOrder[0], -1);
    EXPECT_EQ(context->polygonCount, 0);
    EXPECT_STREQ(context->infoString, "nothing");
}
