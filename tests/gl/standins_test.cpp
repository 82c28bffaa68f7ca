// The stand-ins drawn while the view moves, on a real headless context: the picture at
// rest does not change when they are made (or after moving frames were drawn), a moving
// frame sends fewer triangles and keeps the colours and the outline of the scene, small,
// transparent and textured objects get none, and they go with the scene.
#define GL_GLEXT_PROTOTYPES
#include "core/allocator.h"
#include "core/error_list.h"
#include "geometry/render_object.h"
#include "platform/headless_gl.h"
#include "render/frame.h"
#include "render/frame_lock.h"
#include "render/node_table.h"
#include "render/normal_smoothing.h"
#include "render/render_scene.h"
#include "render/settings.h"
#include "render/standins.h"
#include "support/headless_suite.h"
#include "vrml/parse_loop.h"
#include "vrml/scene_context.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 200;
constexpr int kHeight = 150;

// A wavy grid of columns x rows quads in the xy plane from (left, bottom), facing +z;
// with colours > 0, a material index per face from that many colours.
std::string Grid(int left, int bottom, int columns, int rows, const std::string& material,
                 int colours = 0) {
    std::string text = "Separator {\n" + material + "Coordinate3 { point [\n";
    char number[96];
    for (int j = 0; j <= rows; ++j)
        for (int i = 0; i <= columns; ++i) {
            const int x = left + i, y = bottom + j;
            std::snprintf(number, sizeof number, "%d %d %.3f,\n", x, y,
                          0.4 * std::sin(x * 0.37) * std::cos(y * 0.23));
            text += number;
        }
    text += "] }\nIndexedFaceSet { coordIndex [\n";
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < columns; ++i) {
            const int a = j * (columns + 1) + i, b = a + columns + 1;
            std::snprintf(number, sizeof number, "%d, %d, %d, %d, -1,\n", a, a + 1, b + 1, b);
            text += number;
        }
    text += "]\n";
    if (colours > 0) {
        text += "materialIndex [";
        for (int face = 0; face < columns * rows; ++face)
            text += std::to_string(face / 97 % colours) + ",";
        text += "]\n";
    }
    return text + "} }\n";
}

std::string Diffuse(const char* colour) {
    return std::string("Material { diffuseColor ") + colour + " }\n";
}

// One mesh of 120,000 triangles, red.
std::string LargeMesh() {
    return Grid(0, 0, 300, 200, Diffuse("0.9 0.2 0.1"));
}

// One mesh of 300,000 triangles, too many for one piece: simplified in cells.
std::string HugeMesh() {
    return Grid(0, 0, 600, 250, Diffuse("0.2 0.5 0.9"));
}

// 40 meshes of 3,000 triangles, each in a colour of its own.
std::string Tiles() {
    std::string text;
    for (int t = 0; t < 40; ++t) {
        char colour[64];
        std::snprintf(colour, sizeof colour, "%.2f %.2f 0.3", 0.2 + 0.02 * t, 0.9 - 0.02 * t);
        text += Grid(t % 8 * 30, t / 8 * 50, 30, 50, Diffuse(colour));
    }
    return text;
}

// The large mesh with four colours, a run of faces each.
std::string PerFaceColours() {
    return Grid(0, 0, 300, 200,
                "Material { diffuseColor [ 0.9 0.1 0.1, 0.1 0.9 0.1, 0.1 0.1 0.9, 0.9 0.9 0.1 ] }\n"
                "MaterialBinding { value PER_FACE_INDEXED }\n",
                4);
}

struct Mean {
    double colour[3] = {0, 0, 0};
    int lit = 0; // pixels brighter than the black background
};

Mean MeanOfLit(const RGBImage& image) {
    Mean mean;
    for (size_t i = 0; i + 2 < image.pixels.size(); i += 3) {
        const uint8_t* p = &image.pixels[i];
        if (p[0] + p[1] + p[2] < 15) continue;
        ++mean.lit;
        for (int k = 0; k < 3; ++k)
            mean.colour[k] += p[k];
    }
    for (double& c : mean.colour)
        c = mean.lit ? c / mean.lit : 0;
    return mean;
}

class StandIns : public HeadlessSuite<kWidth, kHeight> {
  protected:
    void SetUp() override {
        HeadlessSuite::SetUp();
        if (HasFatalFailure()) return;
        context = GetSceneContext();
        context->mouseInput.motionActive = 0;
    }

    void TearDown() override {
        context->mouseInput.motionActive = 0;
        ClearObjects(context);
    }

    void Parse(const std::string& text) {
        StopSmoothing();
        {
            std::lock_guard<std::mutex> frame(FrameLock());
            context->sceneReady = 0;
        }
        const std::string scene = "#VRML V1.0 ascii\n" + text;
        char* block = static_cast<char*>(MemAlloc(0, uint32_t(scene.size() + 1)));
        std::memcpy(block, scene.c_str(), scene.size() + 1);
        context->sceneText = context->textCursor = block;
        context->inlineActive = 0;
        context->textTables = nullptr;
        ParseScene(SceneNodeTable());
        ASSERT_EQ(context->sceneReady, 1);
    }

    // The scene shown as lumvane-render shows it.
    RGBImage AtRest() {
        RGBImage image;
        EXPECT_EQ(RenderScene(gl.get(), 1, image), 0);
        return image;
    }

    // One more frame of the same view, drawn as while the view moves.
    RGBImage Moving() {
        context->mouseInput.motionActive = 1;
        RGBImage image;
        SetFrameSurface(gl.get());
        EXPECT_EQ(DrawFrame(), 0);
        EXPECT_EQ(gl->ReadPixels(image), 0);
        SetFrameSurface(nullptr);
        context->mouseInput.motionActive = 0;
        return image;
    }

    // The triangles OpenGL was sent for one frame, moving or at rest.
    GLuint TrianglesOfFrame(bool moving) {
        GLuint query = 0;
        glGenQueries(1, &query);
        context->mouseInput.motionActive = moving ? 1 : 0;
        SetFrameSurface(gl.get());
        glBeginQuery(GL_PRIMITIVES_GENERATED, query);
        EXPECT_EQ(DrawFrame(), 0);
        glEndQuery(GL_PRIMITIVES_GENERATED);
        SetFrameSurface(nullptr);
        context->mouseInput.motionActive = 0;
        GLuint triangles = 0;
        glGetQueryObjectuiv(query, GL_QUERY_RESULT, &triangles);
        glDeleteQueries(1, &query);
        return triangles;
    }

    void MakeStandIns() {
        StartStandIns(context);
        WaitForStandIns();
        ASSERT_TRUE(StandInsReady());
    }

    SceneContext* context = nullptr;
};

struct SceneCase {
    const char* name;
    std::string (*scene)();
    int standIns;
    int objects;
};

const SceneCase kScenes[] = {
    {"one large mesh", LargeMesh, 1, 1},
    {"a mesh cut into cells", HugeMesh, 1, 1},
    {"40 small meshes merged", Tiles, 2, 40},
    {"per-face colours", PerFaceColours, 1, 1},
};

TEST_F(StandIns, TheViewAtRestIsDrawnExactlyAsWithoutThem) {
    for (const SceneCase& c : kScenes) {
        SCOPED_TRACE(c.name);
        Parse(c.scene());
        const RGBImage before = AtRest();
        MakeStandIns();
        const StandInCounts counts = CountStandIns();
        EXPECT_EQ(counts.standIns, c.standIns);
        EXPECT_EQ(counts.objects, c.objects);
        const RGBImage made = AtRest();
        EXPECT_TRUE(made.pixels == before.pixels) << "the stand-ins changed the picture at rest";
        // Moving frames leave no state behind that the next frame at rest would show.
        Moving();
        Moving();
        const RGBImage after = AtRest();
        EXPECT_TRUE(after.pixels == before.pixels) << "a moving frame changed the next one";
    }
}

TEST_F(StandIns, AMovingFrameSendsFewerTrianglesAndKeepsTheLook) {
    for (const SceneCase& c : kScenes) {
        SCOPED_TRACE(c.name);
        Parse(c.scene());
        const RGBImage rest = AtRest();
        const GLuint full = TrianglesOfFrame(false);
        // Not ready yet: the moving frame draws every object as it is.
        EXPECT_EQ(TrianglesOfFrame(true), full);
        MakeStandIns();
        const GLuint moving = TrianglesOfFrame(true);
        EXPECT_GT(moving, 0u);
        EXPECT_LT(moving, full * 2 / 3);
        EXPECT_EQ(int64_t(moving), CountStandIns().triangles);

        const Mean atRest = MeanOfLit(rest);
        const Mean simplified = MeanOfLit(Moving());
        ASSERT_GT(atRest.lit, 1000);
        EXPECT_NEAR(simplified.lit, atRest.lit, atRest.lit / 20);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(simplified.colour[k], atRest.colour[k], 25) << "channel " << k;
    }
}

TEST_F(StandIns, SmallTransparentAndTexturedObjectsGetNone) {
    const struct {
        const char* name;
        std::string scene;
    } cases[] = {
        {"small objects, fewer triangles in all than a stand-in's least",
         Grid(0, 0, 100, 100, Diffuse("0.5 0.5 0.9")) + Grid(0, 110, 100, 100, "")},
        {"a large transparent mesh",
         Grid(0, 0, 300, 200, "Material { diffuseColor 1 0 0 transparency 0.5 }\n")},
        {"a large textured mesh", "Texture2 { image 2 2 3 0xFF0000 0x00FF00 0x0000FF 0xFFFFFF }\n" +
                                      Grid(0, 0, 300, 200, "")},
        {"a small mesh in a LOD's child, not merged",
         "LOD { range [ 1000 ] " + Grid(0, 0, 150, 150, "") + "Separator { } }\n" +
             Grid(0, 160, 150, 100, "")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Parse(c.scene);
        AtRest();
        const GLuint full = TrianglesOfFrame(false);
        MakeStandIns();
        EXPECT_EQ(CountStandIns().standIns, 0);
        EXPECT_EQ(TrianglesOfFrame(true), full);
    }
}

TEST_F(StandIns, TheyGoWithTheScene) {
    Parse(LargeMesh());
    AtRest();
    MakeStandIns();
    ASSERT_EQ(CountStandIns().standIns, 1);
    ClearObjects(context);
    EXPECT_FALSE(StandInsReady());
    EXPECT_EQ(CountStandIns().standIns, 0);
    // The next scene has none until they are made for it, and then its own.
    Parse(Tiles());
    AtRest();
    const GLuint full = TrianglesOfFrame(false);
    EXPECT_EQ(TrianglesOfFrame(true), full);
    MakeStandIns();
    EXPECT_EQ(CountStandIns().objects, 40);
    EXPECT_LT(TrianglesOfFrame(true), full);
}

} // namespace
