// The nodes that are kept with the scene rather than drawn as objects of their own:
// WWWAnchor, LOD and the two cameras, parsed with the engine's node table from text to
// the scene's records and the objects that name them.
#include "render/settings.h"
#include "geometry/render_object.h"
#include "render/node_table.h"
#include "support/node_fixture.h"
#include "core/allocator.h"
#include "core/matrix.h"
#include "vrml/parse_loop.h"
#include "vrml/scene_context.h"
#include "vrml/scene_records.h"
#include "vrml/text_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

class SceneNodes : public ::testing::Test {
  protected:
    SceneContext* context = GetSceneContext();

    void SetUp() override {
        ASSERT_NE(context, nullptr);
        ASSERT_EQ(SetDefaultSettings(), 0);
        ErrorListOpen(nullptr, 0);
    }
    void TearDown() override {
        ClearObjects(context);
        ErrorListClose();
    }

    // Parses the text as the prepared text of a scene file.
    void Parse(const std::string& text) {
        char* block = static_cast<char*>(MemAlloc(0, uint32_t(text.size() + 1)));
        std::memcpy(block, text.c_str(), text.size() + 1);
        context->sceneText = context->textCursor = block;
        context->inlineActive = 0;
        ASSERT_EQ(ParseScene(SceneNodeTable()), 0);
    }
    std::vector<const RenderObject*> Objects() const {
        std::vector<const RenderObject*> objects;
        for (int32_t i = 0; i <= context->drawOrderTop; ++i)
            objects.push_back(context->objects[context->drawOrder[i]]);
        return objects;
    }
    // Which objects a frame with the eye at (0, 0, z), looking down -z, draws.
    std::vector<bool> ShownFrom(float z) const {
        Matrix4 view = kIdentityMatrix;
        MatrixTranslate(view, 0, 0, -z);
        ChooseLODChildren(context, view);
        std::vector<bool> shown;
        for (const RenderObject* object : Objects())
            shown.push_back(LODChildShown(context, object->lod, object->lodChild));
        return shown;
    }
};

// v turned by the rotation (axis x, y, z, angle in radians).
std::vector<float> Turned(const float* rotation, std::vector<float> v) {
    Matrix4 m;
    RotationMatrix(m, float(rotation[3] * kRadiansToDegrees), rotation[0], rotation[1],
                   rotation[2]);
    return {m[0] * v[0] + m[4] * v[1] + m[8] * v[2], m[1] * v[0] + m[5] * v[1] + m[9] * v[2],
            m[2] * v[0] + m[6] * v[1] + m[10] * v[2]};
}

void ExpectNear(const std::vector<float>& found, const std::vector<float>& expected,
                const char* what) {
    ASSERT_EQ(found.size(), expected.size()) << what;
    for (size_t i = 0; i < found.size(); ++i)
        EXPECT_NEAR(found[i], expected[i], 1e-5f) << what << " [" << i << "]";
}

std::vector<float> Vec(const float* v, int n = 3) {
    return std::vector<float>(v, v + n);
}

} // namespace

TEST_F(SceneNodes, AnAnchorHoldsItsChildrenLikeASeparatorAndKeepsItsLink) {
    Parse("WWWAnchor { name \"#Entry\" description \"The entry\" map POINT\n"
          "  Material { diffuseColor 1 0 0 } Cube { }\n"
          "  WWWAnchor { name \"http://example.org/a.wrl\" Sphere { } } }\n"
          "Cone { }\nWWWAnchor { map NEAR Cube { } }\n");
    const auto objects = Objects();
    ASSERT_EQ(objects.size(), 4u);
    EXPECT_EQ(objects[0]->anchor, 1);
    EXPECT_EQ(objects[1]->anchor, 2);
    EXPECT_EQ(objects[2]->anchor, 0);
    EXPECT_EQ(objects[3]->anchor, 3);
    // The inner anchor's child is red too; the Cone behind the anchor is not.
    EXPECT_EQ(objects[1]->geometry.diffuse[0], 1.0f);
    EXPECT_EQ(objects[2]->geometry.materialFlags & MATERIAL_DIFFUSE, 0u);

    ASSERT_EQ(context->anchorCount, 3);
    const AnchorRecord* a = context->anchors;
    EXPECT_STREQ(a[0].name, "#Entry");
    EXPECT_STREQ(a[0].description, "The entry");
    EXPECT_EQ(a[0].map, ANCHOR_MAP_POINT);
    EXPECT_EQ(a[0].parent, 0);
    EXPECT_STREQ(a[1].name, "http://example.org/a.wrl");
    EXPECT_STREQ(a[1].description, "");
    EXPECT_EQ(a[1].map, ANCHOR_MAP_NONE);
    EXPECT_EQ(a[1].parent, 1);
    EXPECT_STREQ(a[2].name, "");
    EXPECT_EQ(Messages(), Strings{"Found <NEAR> in a WWWAnchor NODE (Line:5)."});

    // The records go with the scene.
    Parse("Cube { }");
    EXPECT_EQ(context->anchorCount, 0);
    EXPECT_EQ(context->anchors, nullptr);
}

TEST_F(SceneNodes, EachObjectOfAnLODKnowsItsChildAndIsShownWhileThatChildIsChosen) {
    Parse("Translation { translation 0 0 -5 }\n"
          "LOD { range [ 10 ] center 0 0 1\n"
          "  Separator { Material { diffuseColor 1 0 0 } Cube { } }\n"
          "  LOD { range [ 20 ] Sphere { } Cone { } }\n"
          "  Material { diffuseColor 0 1 0 } }\n"
          "Cylinder { }\n");
    const auto objects = Objects();
    ASSERT_EQ(objects.size(), 4u);
    const int32_t lods[] = {1, 2, 2, 0}, children[] = {0, 0, 1, 0};
    for (size_t i = 0; i < objects.size(); ++i) {
        EXPECT_EQ(objects[i]->lod, lods[i]) << i;
        if (lods[i]) {
            EXPECT_EQ(objects[i]->lodChild, children[i]) << i;
        }
    }
    // The last child's material stays in it.
    EXPECT_EQ(objects[3]->geometry.materialFlags & MATERIAL_DIFFUSE, 0u);

    ASSERT_EQ(context->lodCount, 2);
    ExpectNear(Vec(context->lods[0].center), {0, 0, -4}, "outer center");
    ExpectNear(Vec(context->lods[1].center), {0, 0, -5}, "inner center");
    EXPECT_EQ(context->lods[0].childCount, 3);
    EXPECT_EQ(context->lods[1].parent, 1);
    EXPECT_EQ(context->lods[1].parentChild, 1);

    // Near: the outer LOD's first child; further: its second, the inner LOD, which
    // chooses by its own distance. Objects outside any LOD are always shown.
    EXPECT_EQ(ShownFrom(0), (std::vector<bool>{true, false, false, true}));
    EXPECT_EQ(ShownFrom(10), (std::vector<bool>{false, true, false, true}));
    EXPECT_EQ(ShownFrom(20), (std::vector<bool>{false, false, true, true}));
    EXPECT_TRUE(Messages().empty());
}

TEST_F(SceneNodes, TheRangeChoosesTheChild) {
    float ranges[] = {2, 4};
    struct Case {
        int32_t rangeCount, childCount;
        float distance;
        int32_t child;
    } cases[] = {
        {2, 3, 0, 0},    {2, 3, 1.99f, 0}, {2, 3, 2, 1}, {2, 3, 3.5f, 1},
        {2, 3, 4, 2},    {2, 3, 1e6f, 2},  {2, 2, 5, 1}, // too few children: the last one
        {2, 5, 5, 2},                                    // too many: the others never
        {0, 3, 1e6f, 0},                                 // no range: the first child
        {2, 0, 1, -1},                                   // no child: nothing
    };
    for (const Case& c : cases) {
        LODRecord lod = {};
        lod.ranges = ranges;
        lod.rangeCount = c.rangeCount;
        lod.childCount = c.childCount;
        EXPECT_EQ(LODChildAt(lod, c.distance), c.child)
            << c.rangeCount << " ranges, " << c.childCount << " children at " << c.distance;
    }
}

TEST_F(SceneNodes, CamerasTakeTheirDefaultsAndTheTransformInForce) {
    Parse("PerspectiveCamera { }\nOrthographicCamera { heightAngle }\n"
          "Separator { Translation { translation 1 2 3 } Rotation { rotation 0 1 0 1.5707963 }\n"
          "  Scale { scaleFactor 2 2 2 }\n"
          "  PerspectiveCamera { position 0 0 1 orientation 1 0 0 0.5 focalDistance 3\n"
          "    heightAngle 0.5 }\n"
          "  OrthographicCamera { height 1.5 focalDistance 1 } }\n"
          "PerspectiveCamera { position 4 5 6 orientation 0 1 0 3.1415927 }\n");
    ASSERT_EQ(context->cameraCount, 5);
    const CameraRecord* c = context->cameras;

    EXPECT_EQ(c[0].kind, CAMERA_PERSPECTIVE);
    ExpectNear(Vec(c[0].position), {0, 0, 1}, "default position");
    ExpectNear(Vec(c[0].orientation, 4), {0, 0, 1, 0}, "default orientation");
    EXPECT_FLOAT_EQ(c[0].focalDistance, 5);
    EXPECT_FLOAT_EQ(c[0].heightAngle, 0.785398f);
    EXPECT_EQ(c[0].defName, nullptr);
    EXPECT_EQ(c[0].line, 1);
    EXPECT_EQ(c[0].setAside, 0);
    EXPECT_EQ(c[1].kind, CAMERA_ORTHOGRAPHIC);
    EXPECT_FLOAT_EQ(c[1].height, 2);
    EXPECT_EQ(c[1].line, 2);

    // Under the translation, the quarter turn about y and the scale by 2: the camera
    // looks along its own orientation turned by the quarter turn, and its distances
    // double; the view's angle stays.
    ExpectNear(Vec(c[2].position), {3, 2, 3}, "moved position");
    const float s = std::sin(0.5f), k = std::cos(0.5f);
    ExpectNear(Turned(c[2].orientation, {0, 0, -1}), {-k, s, 0}, "moved direction");
    ExpectNear(Turned(c[2].orientation, {0, 1, 0}), {s, k, 0}, "moved up");
    EXPECT_FLOAT_EQ(c[2].focalDistance, 6);
    EXPECT_FLOAT_EQ(c[2].heightAngle, 0.5f);
    EXPECT_EQ(c[2].line, 5);
    ExpectNear(Vec(c[3].orientation, 4), {0, 1, 0, 1.5707963f}, "quarter turn");
    EXPECT_FLOAT_EQ(c[3].height, 3);
    EXPECT_FLOAT_EQ(c[3].focalDistance, 2);

    // Behind the Separator the transform is the file's again; a half turn keeps its axis.
    ExpectNear(Vec(c[4].position), {4, 5, 6}, "position after the Separator");
    ExpectNear(Turned(c[4].orientation, {0, 0, -1}), {0, 0, 1}, "half turn");
    EXPECT_NEAR(c[4].orientation[3], 3.1415927f, 1e-5f);

    EXPECT_EQ(Messages(), Strings{"Found <heightAngle> in a OrthographicCamera NODE (Line:2)."});
    Parse("Cube { }");
    EXPECT_EQ(context->cameraCount, 0);
}

// The preparation's side tables, made by hand: a DEF name for the camera of the text, and
// two cameras from Switch children that were not chosen, one where the Switch stood
// inside a Separator and one at the end of the text.
TEST_F(SceneNodes, CamerasGetTheirDefNamesAndSetAsideCamerasAreReadWhereTheyStood) {
    const std::string text = "Translation { translation 1 0 0 }\n"
                             "Separator { Translation { translation 0 2 0 }\n"
                             "Cube { } }\n"
                             "PerspectiveCamera { position 0 0 9 bogus }\n";
    const uint32_t cube = uint32_t(text.find("Cube")), camera = uint32_t(text.find("Perspective"));
    TextTables* tables = static_cast<TextTables*>(MemAlloc(0, sizeof(TextTables)));
    tables->defs = static_cast<DefPlace*>(MemAlloc(0, 2 * sizeof(DefPlace)));
    tables->defs[0] = {cube, "Box"};
    tables->defs[1] = {camera, "Main"};
    tables->defCount = 2;
    tables->asides = static_cast<AsideNode*>(MemAlloc(0, 2 * sizeof(AsideNode)));
    tables->asides[0] = {cube, 7, "Inside", "PerspectiveCamera { focalDistance 2 oops }\n"};
    tables->asides[1] = {uint32_t(text.size()), 12, nullptr, "OrthographicCamera { height 3 }\n"};
    tables->asideCount = 2;
    context->textTables = tables;
    Parse(text);
    FreeTextTables(context->textTables);
    context->textTables = nullptr;

    ASSERT_EQ(context->cameraCount, 3);
    const CameraRecord* c = context->cameras;
    ExpectNear(Vec(c[0].position), {1, 2, 1}, "set aside in the Separator");
    EXPECT_STREQ(c[0].defName, "Inside");
    EXPECT_EQ(c[0].setAside, 1);
    EXPECT_EQ(c[0].line, 7);
    EXPECT_EQ(c[0].offset, cube);
    EXPECT_FLOAT_EQ(c[0].focalDistance, 2);
    ExpectNear(Vec(c[1].position), {1, 0, 9}, "the text's camera");
    EXPECT_STREQ(c[1].defName, "Main");
    EXPECT_EQ(c[1].setAside, 0);
    EXPECT_EQ(c[1].line, 4);
    EXPECT_EQ(c[1].offset, camera);
    EXPECT_EQ(c[2].kind, CAMERA_ORTHOGRAPHIC);
    ExpectNear(Vec(c[2].position), {1, 0, 1}, "set aside at the end");
    EXPECT_EQ(c[2].defName, nullptr);
    EXPECT_FLOAT_EQ(c[2].height, 3);

    // The text around them is read as it was: the cube, and the lines of its messages.
    ASSERT_EQ(context->drawOrderTop, 0);
    ExpectNear(Vec(context->sceneBoxMax), {2, 3, 1}, "the cube");
    EXPECT_EQ(Messages(), (Strings{"Found <oops> in a PerspectiveCamera NODE (Line:7).",
                                   "Found <bogus> in a PerspectiveCamera NODE (Line:4)."}));
}
