// The first view of a scene and the other views it offers, drawn headless the way
// lumvane-render draws them: a file's cameras (looking down, orthographic, set aside in
// a Switch), the scene framed when it has none, and lumvane-render's --camera.
#include "render/settings.h"
#include "platform/headless_gl.h"
#include "platform/png_writer.h"
#include "render/camera.h"
#include "render/frame_lock.h"
#include "render/node_table.h"
#include "render/normal_smoothing.h"
#include "render/render_scene.h"
#include "core/allocator.h"
#include "core/error_list.h"
#include "vrml/parse_loop.h"
#include "vrml/scene_context.h"
#include "vrml/scene_records.h"
#include "vrml/text_tables.h"

#include <gtest/gtest.h>

#include "support/run_program.h"
#include "support/headless_suite.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 300;
constexpr int kHeight = 200;

using Colour = std::array<int, 3>;

Colour At(const RGBImage& image, int x, int y) {
    const size_t i = (size_t(y) * size_t(image.width) + size_t(x)) * 3;
    return {image.pixels[i], image.pixels[i + 1], image.pixels[i + 2]};
}

// Whether the pixel is the pure colour of one channel (an emissive material unlit).
::testing::AssertionResult Is(const RGBImage& image, int x, int y, int channel) {
    const Colour c = At(image, x, y);
    for (int k = 0; k < 3; ++k)
        if ((k == channel) != (c[k] > 200) || (k != channel && c[k] > 30))
            return ::testing::AssertionFailure() << "(" << x << ", " << y << ") is (" << c[0]
                                                 << ", " << c[1] << ", " << c[2] << ")";
    return ::testing::AssertionSuccess();
}
constexpr int kRed = 0, kGreen = 1, kBlue = 2;

// Materials that show their colour whatever the light.
std::string Glowing(const char* colour) {
    return std::string("Material { ambientColor 0 0 0 diffuseColor 0 0 0 specularColor 0 0 0 "
                       "emissiveColor ") +
           colour + " }\n";
}

// A blue box 2 wide, 1 high and 2 deep on the origin, its top covered by a red square,
// with a green mark on the top towards -z.
std::string Table() {
    return "Separator { " + Glowing("0 0 1") + "Cube { width 2 height 1 depth 2 } }\n" +
           "Separator { " + Glowing("1 0 0") +
           "Coordinate3 { point [ -1 0.51 -1, -1 0.51 1, 1 0.51 1, 1 0.51 -1 ] }\n"
           "IndexedFaceSet { coordIndex [ 0, 1, 2, 3, -1 ] } }\n"
           "Separator { " +
           Glowing("0 1 0") +
           "Coordinate3 { point [ -0.2 0.52 -0.9, -0.2 0.52 -0.7, 0.2 0.52 -0.7, 0.2 0.52 -0.9 ] "
           "}\n"
           "IndexedFaceSet { coordIndex [ 0, 1, 2, 3, -1 ] } }\n";
}

// Five above the table, looking down (-z of the camera turned onto -y of the world, so
// that -z of the world is up in the picture).
const char* const kLookingDown =
    "PerspectiveCamera { position 0 5 0 orientation 1 0 0 -1.5707963 }\n";

// The box of the lit pixels: left, top, right, bottom; left > right when none is lit.
struct LitBox {
    int left, top, right, bottom;
};
LitBox Lit(const RGBImage& image) {
    LitBox box = {image.width, image.height, -1, -1};
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const Colour c = At(image, x, y);
            if (c[0] + c[1] + c[2] < 30) continue;
            box.left = std::min(box.left, x);
            box.right = std::max(box.right, x);
            box.top = std::min(box.top, y);
            box.bottom = std::max(box.bottom, y);
        }
    return box;
}

class Views : public HeadlessSuite<kWidth, kHeight> {
  protected:
    void SetUp() override {
        HeadlessSuite::SetUp();
        if (HasFatalFailure()) return;
        context = GetSceneContext();
    }

    // Parses a text as the prepared text of a scene, with side tables when given.
    void Parse(const std::string& text, TextTables* tables = nullptr) {
        StopSmoothing();
        {
            std::lock_guard<std::mutex> frame(FrameLock());
            context->sceneReady = 0;
        }
        char* block = static_cast<char*>(MemAlloc(0, uint32_t(text.size() + 1)));
        std::memcpy(block, text.c_str(), text.size() + 1);
        context->sceneText = context->textCursor = block;
        context->inlineActive = 0;
        context->textTables = tables;
        ParseScene(SceneNodeTable());
        FreeTextTables(context->textTables);
        context->textTables = nullptr;
        ASSERT_EQ(context->sceneReady, 1);
    }

    // The scene as it stands, drawn as lumvane-render draws it, from view `view` (-1: the
    // first view the parse placed).
    RGBImage Draw(int view = -1) {
        if (view >= 0) {
            EXPECT_EQ(ShowView(context, view), 0);
        }
        RGBImage image;
        EXPECT_EQ(RenderScene(gl.get(), 1, image), 0);
        return image;
    }

    SceneContext* context = nullptr;
};

TEST_F(Views, ACameraLookingDownShowsTheTopOfWhatItLooksAt) {
    Parse(Table() + kLookingDown);
    ASSERT_EQ(context->cameraCount, 1);
    EXPECT_EQ(context->viewNumber, 1);
    RGBImage image = Draw();
    EXPECT_TRUE(Is(image, kWidth / 2, kHeight / 2, kRed));
    // The mark 0.8 towards -z at a depth of 4.48, with 45 degrees for the picture's
    // height: 43 pixels above the middle; the top's other side is red.
    EXPECT_TRUE(Is(image, kWidth / 2, kHeight / 2 - 43, kGreen));
    EXPECT_TRUE(Is(image, kWidth / 2, kHeight / 2 + 43, kRed));

    // The scene framed looks along -z, at the box's blue front; the top is edge-on.
    image = Draw(0);
    EXPECT_TRUE(Is(image, kWidth / 2, kHeight / 2, kBlue));
    EXPECT_EQ(context->viewNumber, 0);
}

// An orthographic view shows its height across the picture's smaller side, from any
// distance.
TEST_F(Views, AnOrthographicCamerasHeightSetsTheScale) {
    struct Case {
        int width, height;
        float distance, viewHeight;
        int lit; // pixels across the cube's face along the smaller side
    } cases[] = {
        {kWidth, kHeight, 10, 4, 100},
        {kWidth, kHeight, 40, 4, 100},
        {kWidth, kHeight, 10, 8, 50},
        {kHeight, kWidth, 10, 4, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " from " << c.distance
                                        << ", height " << c.viewHeight);
        ASSERT_EQ(gl->Resize(c.width, c.height), 0);
        char camera[96];
        std::snprintf(camera, sizeof camera, "OrthographicCamera { position 0 0 %g height %g }\n",
                      double(c.distance), double(c.viewHeight));
        Parse(Glowing("1 1 1") + "Cube { }\n" + camera);
        const LitBox box = Lit(Draw());
        const int across = c.width < c.height ? box.right - box.left + 1 : box.bottom - box.top + 1;
        EXPECT_NEAR(across, c.lit, 2);
        // The cube's face is square.
        EXPECT_NEAR(box.right - box.left, box.bottom - box.top, 1);
    }
}

// Without a camera the view frames the scene's box, wherever it lies and whatever its
// size and shape, so that it fills the picture without leaving it; the picture's
// smaller side holds it.
TEST_F(Views, AScenesBoxFillsTheViewWithoutLeavingIt) {
    struct Case {
        const char* name;
        std::string scene;
        int width, height;
    } cases[] = {
        {"a cube far off the origin",
         "Separator { Translation { translation 100 50 0 } Cube { width 10 height 10 depth 10 } }",
         kWidth, kHeight},
        {"a tiny sphere beside the origin",
         "Separator { Translation { translation 0.3 0.2 0 } Sphere { radius 0.004 } }", kWidth,
         kHeight},
        {"a long thin bar", "Cube { width 60 height 3 depth 3 }", kWidth, kHeight},
        {"a long thin bar in a high picture", "Cube { width 60 height 3 depth 3 }", kHeight,
         kWidth},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(gl->Resize(c.width, c.height), 0);
        Parse(Glowing("1 1 1") + c.scene);
        ASSERT_EQ(context->cameraCount, 0);
        const LitBox box = Lit(Draw());
        ASSERT_LE(box.left, box.right) << "nothing in view";
        EXPECT_GE(box.left, 1);
        EXPECT_GE(box.top, 1);
        EXPECT_LE(box.right, c.width - 2);
        EXPECT_LE(box.bottom, c.height - 2);
        const double fills = std::max(double(box.right - box.left + 1) / c.width,
                                      double(box.bottom - box.top + 1) / c.height);
        EXPECT_GT(fills, 0.5);
        EXPECT_NEAR(box.left + box.right, c.width - 1, 3) << "in the middle across";
        EXPECT_NEAR(box.top + box.bottom, c.height - 1, 3) << "in the middle down";
    }
}

// A camera that the preparation set aside from a Switch child it did not choose is a
// viewpoint all the same, in file order: standing before the text's own camera, it is
// the first view. The tables are made by hand as the preparation makes them.
TEST_F(Views, ACameraInAnUnchosenSwitchChildIsTheFirstView) {
    TextTables* tables = static_cast<TextTables*>(MemAlloc(0, sizeof(TextTables)));
    tables->asides = static_cast<AsideNode*>(MemAlloc(0, sizeof(AsideNode)));
    tables->asides[0] = {0, 2, "Above", kLookingDown};
    tables->asideCount = 1;
    Parse(Table() + "PerspectiveCamera { position 0 0 10 }\n", tables);
    ASSERT_EQ(context->cameraCount, 2);
    EXPECT_EQ(context->cameras[0].setAside, 1);
    EXPECT_TRUE(Is(Draw(), kWidth / 2, kHeight / 2, kRed));
    EXPECT_TRUE(Is(Draw(2), kWidth / 2, kHeight / 2, kBlue));
}

// lumvane-render draws the first view, and --camera N another one.
class CameraOption : public support::RenderProgramTest {};

TEST_F(CameraOption, PicksTheCameraOrTheFramedScene) {
    const fs::path scene = folder / "table.wrl";
    std::ofstream(scene) << "#VRML V1.0 ascii\n"
                         << Table() << "DEF Above " << kLookingDown
                         << "DEF Front PerspectiveCamera { position 0 0 5 }\n";
    const std::string png = (folder / "view.png").string();
    struct Case {
        std::vector<std::string> camera;
        int channel; // of the picture's middle
    } cases[] = {{{}, kRed},
                 {{"--camera", "1"}, kRed},
                 {{"--camera", "2"}, kBlue},
                 {{"--camera", "0"}, kBlue}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.camera.empty() ? "no --camera" : c.camera[1]);
        std::vector<std::string> args = {"--out", png, "--size", "90x60"};
        args.insert(args.end(), c.camera.begin(), c.camera.end());
        args.push_back(scene.string());
        fs::remove(png);
        const support::ProgramResult r = Run(args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find("cameras: 2\n"), std::string::npos) << r.out;
        RGBImage image;
        ASSERT_EQ(ReadPNG(png.c_str(), image), 0);
        EXPECT_TRUE(Is(image, 45, 30, c.channel));
    }

    fs::remove(png);
    support::ProgramResult r = Run({"--out", png, "--camera", "3", scene.string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("no camera 3 (the scene has 2)"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(png));
    // Not a number of a view, or no picture to draw it in.
    for (std::vector<std::string> args :
         std::vector<std::vector<std::string>>{{"--out", png, "--camera", "-1"},
                                               {"--out", png, "--camera", "one"},
                                               {"--out", png, "--camera"},
                                               {"--stats", "--camera", "1"}}) {
        args.push_back(scene.string());
        r = Run(args);
        EXPECT_EQ(r.code, 2) << args[args.size() - 2];
        EXPECT_NE(r.err.find("--camera N"), std::string::npos) << "the usage names it";
    }
    EXPECT_FALSE(fs::exists(png));
}

} // namespace
