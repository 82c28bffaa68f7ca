// Copies of a definition drawn as instances give the pictures and counts of the same
// copies built one by one, are shared only where every attribute in force and the kind of
// transform allow it, and keep the memory of one build however often it is used.
#include "core/allocator.h"
#include "core/error_list.h"
#include "geometry/instances.h"
#include "geometry/render_object.h"
#include "platform/headless_gl.h"
#include "render/frame_lock.h"
#include "render/node_table.h"
#include "render/normal_smoothing.h"
#include "render/render_scene.h"
#include "render/settings.h"
#include "support/headless_suite.h"
#include "vrml/parse_loop.h"
#include "vrml/scene_context.h"
#include "vrml/scene_file.h"
#include "vrml/text_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// A shape of several parts: a cube, and a bent strip of faces with a colour per face
// whose normals are smoothed across its gentle creases.
const char* const kParts = R"(
DEF Part Separator {
  Material { diffuseColor 0.9 0.3 0.2 }
  Cube { width 1 height 0.5 depth 0.8 }
  Translation { translation 0 1 0 }
  ShapeHints { vertexOrdering COUNTERCLOCKWISE shapeType SOLID creaseAngle 0.8 }
  Material { diffuseColor [0.2 0.8 0.3, 0.3 0.3 0.9, 0.9 0.9 0.2] }
  MaterialBinding { value PER_FACE }
  Coordinate3 { point [0 0 0, 1 0 0, 1 0.2 1, 0 0.2 1, 1 0.6 2, 0 0.6 2] }
  IndexedFaceSet { coordIndex [0, 1, 2, 3, -1, 3, 2, 4, -1, 3, 4, 5, -1] }
}
)";

struct Case {
    const char* name;
    std::string scene; // behind the header
    int instances;     // the objects drawn as instances
};

std::string Scene(const std::string& body) {
    return "#VRML V1.0 ascii\nSeparator {\n" + body + "\n}\n";
}

class Instances : public HeadlessSuite<kWidth, kHeight> {
  protected:
    static void TearDownTestSuite() {
        HeadlessSuite::TearDownTestSuite();
        SetInstancing(true);
    }

    void SetUp() override {
        HeadlessSuite::SetUp();
        if (HasFatalFailure()) return;
        context = GetSceneContext();
    }

    // Prepares and parses the scene, with instances or with every copy built.
    void Load(const std::string& scene, bool instancing) {
        StopSmoothing();
        {
            std::lock_guard<std::mutex> frame(FrameLock());
            context->sceneReady = 0;
        }
        SetInstancing(instancing);
        char* text = static_cast<char*>(MemAlloc(0, uint32_t(scene.size() + 1)));
        std::memcpy(text, scene.c_str(), scene.size() + 1);
        TextTables* tables = nullptr;
        ASSERT_EQ(PrepareSceneText(&text, &tables), 0);
        context->sceneText = context->textCursor = text;
        context->inlineActive = 0;
        context->textTables = tables;
        ParseScene(SceneNodeTable());
        ASSERT_EQ(context->sceneReady, 1);
    }

    int InstanceCount() const {
        int count = 0;
        for (int32_t i = 0; i <= context->objectTop; ++i)
            count += context->objects[i] && context->objects[i]->instanceOf != 0;
        return count;
    }

    RGBImage Draw() {
        RGBImage image;
        EXPECT_EQ(RenderScene(gl.get(), 1, image), 0);
        return image;
    }

    SceneContext* context = nullptr;
};

TEST_F(Instances, DrawAsTheCopiesBuiltOneByOneAndAreSharedOnlyWhereNothingElseDiffers) {
    // The definition itself is read where it stands; its first USE is the first copy, built,
    // and the later ones may be its instances.
    const std::string part =
        std::string(kParts) + "Separator { Translation { translation 0 0 -4 } USE Part }\n";
    const std::string ball = "DEF Ball Separator { Sphere { radius 0.7 } }\n"
                             "Separator { Translation { translation 0 -2 0 } USE Ball }\n";
    const Case cases[] = {
        {"moved", part + "Translation { translation 3 0 0 } USE Part", 2},
        {"turned and scaled",
         part + "Transform { translation 2 -1 1 rotation 0.3 1 0.2 0.9 scaleFactor 1.7 1.7 1.7 }"
                " USE Part",
         2},
        {"rotated, under a Scale of one factor",
         part + "Rotation { rotation 1 0 0 0.6 } Scale { scaleFactor 0.5 0.5 0.5 } "
                "Translation { translation 0 0 -3 } USE Part",
         2},
        // Normals and creases would change: built again.
        {"scaled unevenly", part + "Scale { scaleFactor 1 2.5 0.5 } USE Part", 0},
        {"mirrored",
         part + "Translation { translation 3 0 0 } Scale { scaleFactor -1 1 1 } USE Part", 0},
        // A USE takes the attributes in force where it stands.
        {"another material in force",
         ball + "Material { diffuseColor 0.1 0.9 0.1 } Translation { translation 2 0 0 } USE Ball",
         0},
        {"other coordinates in force",
         "Coordinate3 { point [0 0 0, 1 0 0, 0 1 0] }\n"
         "DEF Face Separator { IndexedFaceSet { coordIndex [0, 1, 2, -1] } }\n"
         "Separator { Translation { translation -1 0 0 } USE Face }\n"
         "Coordinate3 { point [0 0 0, 2 0 0, 0 1 1] } Translation { translation 1 1 0 } USE Face",
         0},
        {"the same material in force again",
         "Material { diffuseColor 0.1 0.2 0.9 }\n" + ball +
             "Translation { translation 2 0 0 } Material { diffuseColor 0.1 0.2 0.9 } USE Ball",
         1},
        {"a shape used alone",
         "DEF Box Cube { width 0.5 }\nTranslation { translation 1 0 0 } USE Box\n"
         "Translation { translation 1 1 0 } USE Box",
         1},
        {"in an LOD and a Switch",
         part + "LOD { range [100] Separator { Translation { translation 3 0 0 } USE Part } Cube "
                "{} }\n"
                "Switch { whichChild 0 Separator { Translation { translation -3 0 0 } USE Part } }",
         4},
        {"a definition that uses another",
         part + "DEF Pair Separator { USE Part Translation { translation 0 0 2 } USE Part }\n"
                "Translation { translation 4 0 0 } USE Pair",
         8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string scene = Scene(c.scene);
        Load(scene, false);
        const RGBImage built = Draw();
        const int32_t objects = context->drawOrderTop;
        const int64_t polygons = context->polygonCount;
        const int64_t vertices = context->vertexTotal;
        EXPECT_EQ(InstanceCount(), 0);
        Load(scene, true);
        const RGBImage shared = Draw();
        EXPECT_EQ(InstanceCount(), c.instances);
        EXPECT_EQ(context->drawOrderTop, objects);
        EXPECT_EQ(context->polygonCount, polygons);
        EXPECT_EQ(context->vertexTotal, vertices);
        ASSERT_EQ(shared.pixels.size(), built.pixels.size());
        size_t differing = 0, lit = 0, apart = 0;
        for (size_t p = 0; p + 2 < built.pixels.size(); p += 3) {
            int most = 0;
            for (int k = 0; k < 3; ++k)
                most =
                    std::max(most, std::abs(int(built.pixels[p + k]) - int(shared.pixels[p + k])));
            differing += most > 0;
            apart += most > 1;
            lit += built.pixels[p] + built.pixels[p + 1] + built.pixels[p + 2] > 0;
        }
        EXPECT_GT(lit, size_t(500)); // the scene is in view
        EXPECT_EQ(apart, size_t(0));
        EXPECT_LE(differing, built.pixels.size() / 3 / 1000);
    }
}

// The objects of 1,000 uses hold little more than those of 10: the records are built once.
TEST_F(Instances, MemoryGrowsWithTheShapeNotWithTheUses) {
    std::string grid = "DEF Tile Separator {\n Coordinate3 { point [";
    constexpr int kSide = 30;
    for (int y = 0; y <= kSide; ++y)
        for (int x = 0; x <= kSide; ++x)
            grid += std::to_string(x * 0.1) + " " + std::to_string((x * y) % 7 * 0.01) + " " +
                    std::to_string(y * 0.1) + ",\n";
    grid += "] }\n IndexedFaceSet { coordIndex [";
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const int a = y * (kSide + 1) + x;
            grid += std::to_string(a) + "," + std::to_string(a + 1) + "," +
                    std::to_string(a + kSide + 2) + "," + std::to_string(a + kSide + 1) + ",-1,\n";
        }
    grid += "] }\n}\n";
    auto held = [&](int uses) {
        std::string body = grid;
        for (int i = 0; i < uses; ++i)
            body += "Separator { Translation { translation " + std::to_string(i % 40 * 4) + " 0 " +
                    std::to_string(i / 40 * 4) + " } USE Tile }\n";
        Load(Scene(body), true);
        return MemInUse();
    };
    const uint64_t few = held(10);
    const uint64_t many = held(1000);
    // One build of the tile holds 1,800 triangles' records (over 100 KB); 990 more copies
    // built would hold over 100 MB. Their instances take a small record each.
    EXPECT_LT(many - std::min(many, few), uint64_t(2) << 20);
    EXPECT_EQ(InstanceCount(), 999); // the first use is built
}

} // namespace
