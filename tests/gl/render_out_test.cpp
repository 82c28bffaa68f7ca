// Small scenes drawn headless the way lumvane-render --out draws them (RenderScene),
// judged by their pixels; and the program itself: its options, the PNG it writes, and
// every sample scene.
#include "vrml/scene_file.h"
#include "render/settings.h"
#include "platform/headless_gl.h"
#include "platform/png_writer.h"
#include "render/camera.h"
#include "render/frame.h"
#include "render/frame_lock.h"
#include "render/node_table.h"
#include "render/normal_smoothing.h"
#include "render/render_scene.h"
#include "core/allocator.h"
#include "core/error_list.h"
#include "vrml/parse_loop.h"
#include "vrml/scene_context.h"
#include "vrml/scene_view.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include "support/run_program.h"
#include "support/headless_suite.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kFixtures = fs::path(LUMVANE_FIXTURES) / "render";
const fs::path kCorpus = LUMVANE_CORPUS;

constexpr int kWidth = 300;
constexpr int kHeight = 200;

using Colour = std::array<int, 3>;
const Colour kBlack = {0, 0, 0};
constexpr float kRad = 3.1415926f / 180; // a degree

Colour At(const RGBImage& image, int x, int y) {
    const size_t i = (size_t(y) * size_t(image.width) + size_t(x)) * 3;
    return {image.pixels[i], image.pixels[i + 1], image.pixels[i + 2]};
}

std::string Show(const Colour& c) {
    char text[48];
    std::snprintf(text, sizeof text, "(%d,%d,%d)", c[0], c[1], c[2]);
    return text;
}

::testing::AssertionResult Near(const Colour& actual, const Colour& expected, int tolerance = 2) {
    for (int c = 0; c < 3; ++c)
        if (std::abs(actual[c] - expected[c]) > tolerance)
            return ::testing::AssertionFailure()
                   << Show(actual) << " instead of " << Show(expected);
    return ::testing::AssertionSuccess();
}

int Brightness(const Colour& c) {
    return c[0] + c[1] + c[2];
}

// Where a world point appears for a view looking down -z from cameraPosition with the
// frame's field of view (the framed first view of a scene without a camera; pictures
// here are wider than high, so the angle is the vertical one).
struct Projector {
    float cameraX, cameraY, cameraZ;
    float tanHalf; // of the vertical field of view
    int width, height;

    std::array<float, 2> operator()(float x, float y, float z) const {
        const float depth = cameraZ - z;
        const float aspect = float(width) / float(height);
        return {width / 2.0f * (1 + (x - cameraX) / (depth * tanHalf * aspect)),
                height / 2.0f * (1 - (y - cameraY) / (depth * tanHalf))};
    }
    // Pixels per world unit at depth z.
    float Scale(float z) const { return height / 2.0f / ((cameraZ - z) * tanHalf); }
};

Projector CameraProjector(int width = kWidth, int height = kHeight) {
    const SceneContext* context = GetSceneContext();
    const double halfAngle = double(context->fieldOfView) / 2 * 3.1415926 / 180;
    return {context->cameraPosition[0],
            context->cameraPosition[1],
            context->cameraPosition[2],
            float(std::tan(halfAngle)),
            width,
            height};
}

// One context for the suite, as one window has one for its life.
class SceneRender : public HeadlessSuite<kWidth, kHeight> {
  protected:
    // Reads and parses a fixture as the Scene Engine does on a load request.
    static void Load(const char* name) {
        SceneContext* context = GetSceneContext();
        StopSmoothing();
        {
            std::lock_guard<std::mutex> frame(FrameLock());
            context->sceneReady = 0;
        }
        const std::string path = (kFixtures / name).string();
        ASSERT_LT(path.size(), sizeof context->scenePath);
        std::strcpy(context->scenePath, path.c_str());
        ASSERT_EQ(LoadSceneText(), FileTypeV10) << path;
        SceneBuilder builder = SceneNodeTable();
        builder.loadSceneText = LoadSceneText;
        ParseScene(builder);
        ASSERT_EQ(context->sceneReady, 1) << path;
    }

    static RGBImage Render(const char* name) {
        RGBImage image;
        Load(name);
        EXPECT_EQ(RenderScene(gl.get(), 1, image), 0);
        return image;
    }

    // Parses a text as it stands, as the prepared text of a scene.
    static void ParseText(const std::string& text) {
        SceneContext* context = GetSceneContext();
        StopSmoothing();
        {
            std::lock_guard<std::mutex> frame(FrameLock());
            context->sceneReady = 0;
        }
        char* block = static_cast<char*>(MemAlloc(0, uint32_t(text.size() + 1)));
        std::memcpy(block, text.c_str(), text.size() + 1);
        context->sceneText = context->textCursor = block;
        context->inlineActive = 0;
        ParseScene(SceneNodeTable());
        ASSERT_EQ(context->sceneReady, 1);
    }

    // The scene as it stands, drawn again with the eye moved to z on its line of sight
    // and the clipping planes moved with it, as a walk moves them.
    static RGBImage RenderFrom(float z) {
        SceneContext* context = GetSceneContext();
        context->cameraPosition[2] = z;
        float position[3] = {context->cameraPosition[0], context->cameraPosition[1], z};
        float nearPlane, farPlane;
        ClippingPlanes(context, position, &nearPlane, &farPlane);
        context->nearPlane = nearPlane;
        context->farPlane = farPlane;
        RGBImage image;
        EXPECT_EQ(RenderScene(gl.get(), 1, image), 0);
        return image;
    }

    static SettingsRecord& Settings() { return GetSceneContext()->settings; }
};

TEST_F(SceneRender, DefaultCubeIsLitInTheMiddleWithBlackAround) {
    const RGBImage image = Render("cube.wrl");
    ASSERT_EQ(image.width, kWidth);
    ASSERT_EQ(image.height, kHeight);
    // Headlight (white, 1) and the ambient light (0.2) on the default material (no
    // specular colour): 0.04 ambient and 0.8 diffuse, a little less where the corners'
    // colours are blended, which the light meets at a slant.
    const Colour centre = At(image, kWidth / 2, kHeight / 2);
    EXPECT_TRUE(Near(centre, {205, 205, 205}, 6));

    // The front face hides the rest of the cube; its edges are where the camera puts them.
    const Projector project = CameraProjector();
    const auto corner = project(1, 1, 1);
    const int right = int(corner[0]), top = int(corner[1]);
    const int left = kWidth - right, bottom = kHeight - top;
    for (int inset : {3, -3}) {
        const bool inside = inset > 0;
        for (auto [x, y] : {std::pair{left + inset, kHeight / 2},
                            {right - inset, kHeight / 2},
                            {kWidth / 2, top + inset},
                            {kWidth / 2, bottom - inset}}) {
            if (inside)
                EXPECT_TRUE(Near(At(image, x, y), centre, 6)) << x << "," << y;
            else
                EXPECT_EQ(At(image, x, y), kBlack) << x << "," << y;
        }
    }
    for (auto [x, y] :
         {std::pair{0, 0}, {kWidth - 1, 0}, {0, kHeight - 1}, {kWidth - 1, kHeight - 1}})
        EXPECT_EQ(At(image, x, y), kBlack);
}

// A scene with a light node is lit by that light alone: the end of the parse turns the
// headlight down, and the light is placed in eye space with the camera's view.
TEST_F(SceneRender, SceneLightReplacesTheHeadlight) {
    struct Case {
        const char* scene;
        std::function<::testing::AssertionResult(const Colour&)> check;
    } cases[] = {
        // Behind the cube: the global ambient light alone (0.2 x 0.2); the light adds
        // no ambient term of its own.
        {"light_behind.wrl",
         [](const Colour& c) {
             return Near(c, {10, 10, 10});
         }},
        // In front of it: its diffuse light on top.
        {"light_in_front.wrl",
         [](const Colour& c) {
             if (c[0] > 150 && c[0] == c[1] && c[1] == c[2]) return ::testing::AssertionSuccess();
             return ::testing::AssertionFailure() << Show(c);
         }},
        // A red light shining into the picture: red diffuse light; green and blue get
        // the global ambient light alone.
        {"red_light.wrl",
         [](const Colour& c) {
             if (c[0] > c[1] + 150 && std::abs(c[1] - c[2]) <= 1 && c[1] < 20)
                 return ::testing::AssertionSuccess();
             return ::testing::AssertionFailure() << Show(c);
         }},
    };
    for (const Case& c : cases) {
        const RGBImage image = Render(c.scene);
        EXPECT_TRUE(c.check(At(image, kWidth / 2, kHeight / 2))) << c.scene;
        EXPECT_EQ(At(image, 5, 5), kBlack) << c.scene;
    }
}

// A light lights what follows it in its scope: inside a Separator, up to the Separator's
// end; outside every Separator (a TransformSeparator isolates the transform alone), to
// the end of the file. Two cubes, at x -2 and 2, under a red point light in front; a
// cube that no light reaches shows the global ambient light alone (the scene's light has
// turned the headlight down).
TEST_F(SceneRender, LightsLightWhatFollowsThemInTheirSeparator) {
    const std::string light = "PointLight { color 1 0 0 location 0 0 5 }\n";
    const std::string left = "Separator { Translation { translation -2 0 0 } Cube { } }\n";
    const std::string right = "Separator { Translation { translation 2 0 0 } Cube { } }\n";
    struct Case {
        std::string scene;
        bool leftLit, rightLit;
    } cases[] = {
        {"Separator { " + light + "Translation { translation -2 0 0 } Cube { } }\n" + right,
         true, false},
        {"Separator { Group { " + light + "} Translation { translation -2 0 0 } Cube { } }\n" +
             right,
         true, false},
        {light + left + right, true, true},
        {left + light + right, false, true},
        {"TransformSeparator { Translation { translation 0 0 2 } " + light + "}\n" + left +
             right,
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scene);
        ParseText(c.scene);
        RGBImage image;
        ASSERT_EQ(RenderScene(gl.get(), 1, image), 0);
        const Projector project = CameraProjector();
        for (auto [x, lit] : {std::pair{-2.0f, c.leftLit}, {2.0f, c.rightLit}}) {
            const auto at = project(x, 0, 1);
            const Colour colour = At(image, int(at[0]), int(at[1]));
            if (lit)
                EXPECT_GT(colour[0], colour[1] + 100) << x << " " << Show(colour);
            else
                EXPECT_TRUE(Near(colour, {10, 10, 10})) << x;
        }
    }
    // The light table's first scene light is the one the objects use: turned down on the
    // lighting page, it leaves both cubes dark.
    ParseText(light + left + right);
    GetSceneContext()->lights[1].intensity = 0;
    RGBImage image;
    ASSERT_EQ(RenderScene(gl.get(), 1, image), 0);
    const Projector project = CameraProjector();
    for (float x : {-2.0f, 2.0f}) {
        const auto at = project(x, 0, 1);
        EXPECT_TRUE(Near(At(image, int(at[0]), int(at[1])), {10, 10, 10})) << x;
    }
}

std::vector<std::string> heardMessages;
void HearMessage(const char* message, uint16_t) {
    heardMessages.push_back(message);
}

// An object with more than seven lights in scope is lit by the last seven met, and the
// load says so once. Two red lights outside, seven dim blue ones in a Separator with two
// cubes (the second behind the first), then a cube outside: the left cube is lit by blue
// alone, the right one by the two red lights again, whose slots the blue ones after the
// seventh borrowed.
TEST_F(SceneRender, AnObjectIsLitByTheLastSevenLightsInItsScope) {
    std::string scene = "DirectionalLight { color 1 0 0 direction 0 0 -1 }\n"
                        "DirectionalLight { color 1 0 0 direction 0 0 -1 }\n"
                        "Separator {\n";
    for (int i = 0; i < 7; ++i)
        scene += "DirectionalLight { color 0 0 1 intensity 0.1 direction 0 0 -1 }\n";
    scene += "Translation { translation -2 0 0 } Cube { }\n"
             "Translation { translation 0 0 -3 } Cube { } }\n"
             "Translation { translation 2 0 0 } Cube { }\n";
    DefaultErrorList().listener = HearMessage;
    for (int load = 0; load < 2; ++load) {
        heardMessages.clear();
        ParseText(scene);
        EXPECT_EQ(heardMessages, std::vector<std::string>{"Too many lights (Line:11)."});
        RGBImage image;
        ASSERT_EQ(RenderScene(gl.get(), 1, image), 0);
        const Projector project = CameraProjector();
        const auto left = project(-2, 0, 1), right = project(2, 0, 1);
        const Colour blue = At(image, int(left[0]), int(left[1]));
        EXPECT_TRUE(Near(blue, {10, 10, 10 + 143}, 4)) << Show(blue);
        const Colour red = At(image, int(right[0]), int(right[1]));
        EXPECT_TRUE(Near(red, {255, 10, 10})) << Show(red);
    }
    DefaultErrorList().listener = nullptr;
}

// A face turned to a light of intensity 1 shows its diffuse colour at full strength,
// without a white sheen: a red cube facing the headlight, with the default settings,
// and facing a directional light; a light of half the intensity gives half the diffuse
// light; the global ambient light alone on the parts no light reaches.
TEST_F(SceneRender, LightsShineAtTheirOwnIntensityOnTheDiffuseColour) {
    ParseText("Material { diffuseColor 1 0 0 } Cube { }\n");
    RGBImage image;
    ASSERT_EQ(RenderScene(gl.get(), 1, image), 0);
    const Colour red = At(image, kWidth / 2, kHeight / 2);
    EXPECT_GE(red[0], 190) << Show(red);
    EXPECT_LT(red[1], 45) << Show(red);
    EXPECT_LT(red[2], 45) << Show(red);

    // A directional light meets every corner of the front face head on, so its colour
    // is even: 0.8 x intensity + 0.04 ambient, of 255.
    struct Case {
        const char* intensity;
        int grey;
    };
    const Case cases[] = {{"1", 214}, {"0.5", 112}, {"0", 10}};
    for (const Case& c : cases) {
        ParseText(std::string("DirectionalLight { direction 0 0 -1 intensity ") + c.intensity +
                  " }\nCube { }\n");
        ASSERT_EQ(RenderScene(gl.get(), 1, image), 0);
        EXPECT_TRUE(Near(At(image, kWidth / 2, kHeight / 2), {c.grey, c.grey, c.grey}, 3))
            << "intensity " << c.intensity;
    }
    // The ambient setting is the light of the faces turned away.
    Settings().ambientIntensity = 0.5f;
    ParseText("DirectionalLight { direction 0 0 1 }\nCube { }\n");
    ASSERT_EQ(RenderScene(gl.get(), 1, image), 0);
    EXPECT_TRUE(Near(At(image, kWidth / 2, kHeight / 2), {26, 26, 26}));
}

// A material's shininess is OpenGL's exponent 0..128: a specular white cube under a
// directional light has a highlight as tight as the shininess says. The front face's
// corners see the light's reflection at a slant; with shininess 1 (exponent 128) they
// get almost none of it, with shininess 0.05 (exponent 6.4) most of it.
TEST_F(SceneRender, ShininessSetsTheHighlightsSpread) {
    auto corner = [&](const char* shininess) {
        ParseText(std::string("DirectionalLight { direction 0 0 -1 }\n"
                              "Material { diffuseColor 0 0 0 ambientColor 0 0 0 "
                              "specularColor 1 1 1 shininess ") +
                  shininess + " }\nCube { }\n");
        RGBImage image;
        EXPECT_EQ(RenderScene(gl.get(), 1, image), 0);
        const auto at = CameraProjector()(0.9f, 0.9f, 1);
        return At(image, int(at[0]), int(at[1]));
    };
    const Colour tight = corner("1"), wide = corner("0.05");
    EXPECT_LT(tight[0], 60) << Show(tight);
    EXPECT_GT(wide[0], 150) << Show(wide);
}

// A spot light's cone is the full cutOffAngle from its axis; dropOffRate makes its
// light fall off towards the edge. The light stands 5 above the middle of a finely cut
// square (OpenGL lights corners, so the square needs many), aimed straight at it.
TEST_F(SceneRender, SpotLightConeIsTheFullAngleWithASoftEdge) {
    constexpr int kCells = 80;
    constexpr float kHalf = 5;
    std::string grid = "Coordinate3 { point [\n";
    for (int j = 0; j <= kCells; ++j)
        for (int i = 0; i <= kCells; ++i)
            grid += std::to_string(-kHalf + 2 * kHalf * float(i) / kCells) + " " +
                    std::to_string(-kHalf + 2 * kHalf * float(j) / kCells) + " 0,\n";
    grid += "] }\nIndexedFaceSet { coordIndex [\n";
    for (int j = 0; j < kCells; ++j)
        for (int i = 0; i < kCells; ++i) {
            const int a = j * (kCells + 1) + i;
            grid += std::to_string(a) + ", " + std::to_string(a + 1) + ", " +
                    std::to_string(a + kCells + 2) + ", " + std::to_string(a + kCells + 1) +
                    ", -1,\n";
        }
    grid += "] }\n";
    Settings().showLightBalls = 0;
    // The brightness at a distance of the square's middle, as the tangent of the angle
    // from the light's axis.
    auto brightnessAt = [&](const char* dropOffRate, std::initializer_list<float> tangents) {
        ParseText(std::string("SpotLight { location 0 0 5 direction 0 0 -1 cutOffAngle 0.5 "
                              "dropOffRate ") +
                  dropOffRate + " }\n" + grid);
        RGBImage image;
        EXPECT_EQ(RenderScene(gl.get(), 1, image), 0);
        const Projector project = CameraProjector();
        std::vector<int> values;
        for (float t : tangents) {
            const auto at = project(5 * t, 0, 0);
            values.push_back(At(image, int(at[0]), int(at[1]))[0]);
        }
        return values;
    };
    // cutOffAngle 0.5 is 28.6 degrees (tangent 0.546): lit at 24 degrees, dark at 33.
    const float middle = 0, at10 = 0.176f, at24 = 0.445f, at33 = 0.649f;
    const std::vector<int> even = brightnessAt("0", {middle, at10, at24, at33});
    EXPECT_GT(even[0], 190);
    EXPECT_GT(even[2], 150); // n.l and the distance only: no fall-off inside the cone
    EXPECT_LT(even[3], 15);  // the ambient light alone
    EXPECT_GT(even[1], even[0] * 9 / 10);
    // dropOffRate 0.5: exponent 64, cos(10 degrees)^64 = 0.38 of the middle's light.
    const std::vector<int> soft = brightnessAt("0.5", {middle, at10, at24});
    EXPECT_GT(soft[0], 190);
    EXPECT_LT(soft[1], soft[0] * 6 / 10);
    EXPECT_GT(soft[1], soft[2]);
    EXPECT_LT(soft[2], 20);
}

// The red channel along the row through the middle of the grey sphere, from one rim to
// the other, inset a little.
std::vector<int> SphereRow(const RGBImage& image) {
    const Projector project = CameraProjector();
    const int radius = int(project.Scale(0) * 0.8f);
    std::vector<int> row;
    for (int x = kWidth / 2 - radius; x <= kWidth / 2 + radius; ++x)
        row.push_back(At(image, x, kHeight / 2)[0]);
    return row;
}

// Steps between neighbouring pixels bigger than limit.
int StepsAbove(const std::vector<int>& row, int limit) {
    int steps = 0;
    for (size_t i = 1; i < row.size(); ++i)
        steps += std::abs(row[i] - row[i - 1]) > limit;
    return steps;
}

// Jumps bigger than limit: runs of neighbours that differ by more than 1 in one direction,
// taken together (a smoothed edge spreads a jump over the pixels it crosses).
int JumpsAbove(const std::vector<int>& row, int limit) {
    int jumps = 0, run = 0;
    for (size_t i = 1; i <= row.size(); ++i) {
        const int step = i < row.size() ? row[i] - row[i - 1] : 0;
        if (std::abs(step) > 1 && (run == 0 || (step > 0) == (run > 0))) {
            run += step;
            continue;
        }
        jumps += std::abs(run) > limit;
        run = std::abs(step) > 1 ? step : 0;
    }
    return jumps;
}

TEST_F(SceneRender, FlatAndSmoothShadingOfASphere) {
    // 24 slices and stacks: neighbouring facets meet at 15 degrees, inside the default
    // crease angle (0.5 radians), so smoothing spans the whole sphere.
    Settings().sphereSlices = Settings().sphereStacks = 24;
    Settings().smoothShading = 1;
    const std::vector<int> smooth = SphereRow(Render("sphere.wrl"));
    Settings().smoothShading = 0;
    const std::vector<int> flat = SphereRow(Render("sphere.wrl"));
    ASSERT_EQ(smooth.size(), flat.size());

    // Smooth: a gradient without edges, bright in the middle and darker towards the rim.
    // Without the normal smoothing the vertex normals would be empty and the sphere dark.
    const int middle = smooth[smooth.size() / 2];
    EXPECT_EQ(StepsAbove(smooth, 6), 0) << ::testing::PrintToString(smooth);
    EXPECT_GT(middle, smooth.front() + 50);
    EXPECT_GT(middle, smooth.back() + 50);
    EXPECT_GT(middle, 150);

    // Flat: facets of one colour each, with a jump where the row crosses into the next.
    EXPECT_GE(JumpsAbove(flat, 10), 4) << ::testing::PrintToString(flat);
    int constant = 0;
    for (size_t i = 1; i < flat.size(); ++i)
        constant += std::abs(flat[i] - flat[i - 1]) <= 1;
    EXPECT_GT(constant, int(flat.size()) * 3 / 4);
    // ... and the same light: the facet in the middle is as bright as the smooth middle.
    EXPECT_NEAR(flat[flat.size() / 2], middle, 3);
}

TEST_F(SceneRender, BackFacesOfASolidShapeAreCulled) {
    const RGBImage image = Render("solid_faces.wrl");
    const Projector project = CameraProjector();
    const auto front = project(-1.25f, 0, 0);
    const auto back = project(1.25f, 0, 0);
    EXPECT_GT(Brightness(At(image, int(front[0]), int(front[1]))), 3 * 100);
    EXPECT_EQ(At(image, int(back[0]), int(back[1])), kBlack);
}

// Culling keeps what faces the eye where it stands, though turned from the view axis.
TEST_F(SceneRender, OffAxisFacesTurnedTowardTheEyeAreDrawn) {
    const RGBImage image = Render("off_axis_faces.wrl");
    const Projector project = CameraProjector();
    for (const float x : {-3.2f, 3.2f}) {
        SCOPED_TRACE(x);
        const auto at = project(x, 0, -2);
        ASSERT_GE(at[0], 0);
        ASSERT_LT(at[0], kWidth);
        const Colour c = At(image, int(at[0]), int(at[1]));
        EXPECT_GT(c[1], 200) << Show(c);
    }
}

TEST_F(SceneRender, TransparentMaterialShowsWhatIsBehind) {
    const RGBImage image = Render("transparent.wrl");
    const Projector project = CameraProjector();
    const Colour wall = At(image, int(project(-2.5f, 0, -2)[0]), kHeight / 2);
    const Colour both = At(image, kWidth / 2, kHeight / 2);
    EXPECT_GT(wall[1], wall[0] + 100) << Show(wall);
    // Half the red cube, half the green wall behind it.
    EXPECT_GT(both[0], wall[0] + 50) << Show(both);
    EXPECT_GT(both[1], 50) << Show(both);
    EXPECT_LT(both[1], wall[1] - 50) << Show(both);
}

// A blended cube written before the opaque one behind it does not hide it.
TEST_F(SceneRender, TransparentObjectWrittenFirstShowsTheOpaqueOneBehind) {
    const RGBImage image = Render("transparent_first.wrl");
    const Colour middle = At(image, kWidth / 2, kHeight / 2);
    EXPECT_GT(middle[0], 60) << Show(middle);
    EXPECT_GT(middle[2], 60) << Show(middle);
}

// Over black, the nearer of two half transparent squares gives the larger share
// (3/4 near, 1/4 far) only when the far one is drawn first.
TEST_F(SceneRender, TransparentObjectsBlendFromFarToNear) {
    const RGBImage image = Render("transparent_pair.wrl");
    const Colour both = At(image, kWidth / 2, kHeight / 2);
    EXPECT_GT(both[0], both[1] + 40) << Show(both);
    EXPECT_GT(both[1], 20) << Show(both);
}

// A texture modulates the lit material: each case's textured scene reads, at the
// middle of the picture, as its untextured twin drawn as the texture should change it.
// A white image leaves the red material (or the colours of the corners) as it is; a
// grey one (one component) halves it; an image whose alpha is 0 shows what is behind
// the shape as a fully transparent material does, one of alpha 0.5 blends half of the
// shape over it.
TEST_F(SceneRender, TexturesModulateTheLitMaterial) {
    const std::string wall = "Separator { Material { diffuseColor 0 1 0 } "
                             "Coordinate3 { point [ -3 -2 -2, 3 -2 -2, 3 2 -2, -3 2 -2 ] } "
                             "IndexedFaceSet { coordIndex [ 0, 1, 2, 3, -1 ] } } ";
    const std::string red = "Material { diffuseColor 1 0 0 } ";
    const std::string corners = "MaterialBinding { value PER_VERTEX } "
                                "Material { diffuseColor [ 1 0 0, 0 1 0, 0 0 1, 1 1 0 ] } "
                                "Coordinate3 { point [ -1 -1 0, 1 -1 0, 1 1 0, -1 1 0 ] } ";
    const std::string quad = "IndexedFaceSet { coordIndex [ 0, 1, 2, 3, -1 ] }";
    // The same scene box, and nothing drawn over the wall.
    const std::string invisible = wall + "Material { transparency 1 } Cube { }";
    struct Case {
        const char* name;
        std::string textured, plain;
        float plainShare; // of the plain scene's colour
    };
    const Case cases[] = {
        {"white RGB", red + "Texture2 { image 1 1 3 0xFFFFFF } Cube { }", red + "Cube { }", 1},
        {"white grey", red + "Texture2 { image 2 1 1 0xFF 0xFF } Cube { }", red + "Cube { }", 1},
        {"grey", red + "Texture2 { image 1 1 1 0x80 } Cube { }", red + "Cube { }", 128 / 255.0f},
        // Each corner keeps its own colour.
        {"white over colours per vertex", corners + "Texture2 { image 1 1 3 0xFFFFFF } " + quad,
         corners + quad, 1},
        {"transparent RGBA", wall + red + "Texture2 { image 1 1 4 0xFFFFFF00 } Cube { }", invisible,
         1},
        {"transparent grey", wall + red + "Texture2 { image 1 1 2 0xFF00 } Cube { }", invisible, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParseText(c.plain);
        RGBImage plain;
        ASSERT_EQ(RenderScene(gl.get(), 1, plain), 0);
        ParseText(c.textured);
        RGBImage textured;
        ASSERT_EQ(RenderScene(gl.get(), 1, textured), 0);
        const Colour p = At(plain, kWidth / 2, kHeight / 2);
        ASSERT_GT(Brightness(p), 150) << Show(p); // lit: the test means something
        Colour expected;
        for (int k = 0; k < 3; ++k)
            expected[k] = int(std::lround(p[k] * c.plainShare));
        EXPECT_TRUE(Near(At(textured, kWidth / 2, kHeight / 2), expected, 3));
    }

    // Half transparent red over the green wall: about half of each.
    ParseText(wall + red + "Texture2 { image 1 1 4 0xFFFFFF80 } Cube { }");
    RGBImage half;
    ASSERT_EQ(RenderScene(gl.get(), 1, half), 0);
    const Colour both = At(half, kWidth / 2, kHeight / 2);
    EXPECT_GT(both[0], 60) << Show(both);
    EXPECT_GT(both[1], 40) << Show(both);
    EXPECT_LT(both[2], 30) << Show(both);
}

TEST_F(SceneRender, PointSetDrawsEachPointInItsColour) {
    // The point quality sets the size: one pixel for fastest, two by two for don't care,
    // three across for nicest (round where smoothing applies, square when multisampled).
    // The light of a point, in pixels of its full colour, is its area however the
    // multisampling spreads it over the pixels about it.
    struct Case {
        int32_t quality;
        float least, most; // area of each point
    } cases[] = {{GL_FASTEST, 0.8f, 1.2f}, {GL_DONT_CARE, 3.5f, 4.5f}, {GL_NICEST, 6.0f, 9.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quality);
        Settings().pointQuality = c.quality;
        const RGBImage image = Render("points.wrl");
        const Projector project = CameraProjector();
        struct Point {
            float x, y;
            int channel;
        } points[] = {{-1, 0, 0}, {0, 1, 1}, {1, -1, 2}};
        int total = 0;
        for (const Point& p : points) {
            const auto at = project(p.x, p.y, 0);
            int own = 0, others = 0;
            for (int y = int(at[1]) - 4; y <= int(at[1]) + 4; ++y)
                for (int x = int(at[0]) - 4; x <= int(at[0]) + 4; ++x) {
                    const Colour pixel = At(image, x, y);
                    own += pixel[p.channel];
                    others += Brightness(pixel) - pixel[p.channel];
                }
            SCOPED_TRACE(p.channel);
            EXPECT_GE(own / 255.0f, c.least);
            EXPECT_LE(own / 255.0f, c.most);
            EXPECT_LE(others, 3 * 2); // in the point's own colour
            total += own + others;
        }
        int all = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                all += Brightness(At(image, x, y));
        EXPECT_EQ(all, total); // nothing but the points
    }
}

// Whether one channel of a lit colour stands out: the others get only the ambient and
// the white specular terms.
::testing::AssertionResult Shows(const Colour& c, int channel) {
    for (int other = 0; other < 3; ++other)
        if (other != channel && c[channel] < c[other] + 80)
            return ::testing::AssertionFailure() << Show(c) << " shows no channel " << channel;
    return ::testing::AssertionSuccess();
}

// The brightest pixel of column x in the rows about y (a line one pixel wide falls on
// either side of a pixel edge).
Colour BrightestNear(const RGBImage& image, int x, int y) {
    Colour best = kBlack;
    for (int row = y - 1; row <= y + 1; ++row)
        if (Brightness(At(image, x, row)) > Brightness(best)) best = At(image, x, row);
    return best;
}

// Each frame chooses the LOD's child for the eye where it is: the first view shows the
// child for its distance, and moving the eye changes the child without a new parse.
TEST_F(SceneRender, LevelOfDetailFollowsTheEye) {
    const RGBImage first = Render("lod.wrl");
    ASSERT_NEAR(GetSceneContext()->cameraPosition[2], std::sqrt(3.0f) / std::sin(22.5f * kRad),
                1e-4f);
    EXPECT_TRUE(Shows(At(first, kWidth / 2, kHeight / 2), 0));
    struct Case {
        float z;
        int channel;
    } cases[] = {{10, 1}, {30, 2}, {12, 1}, {7.5f, 0}};
    for (const Case& c : cases)
        EXPECT_TRUE(Shows(At(RenderFrom(c.z), kWidth / 2, kHeight / 2), c.channel)) << c.z;
}

// A line set without normals is drawn unlit in its emissive colour; one with a normal is
// lit. Both shading modes draw both.
TEST_F(SceneRender, LineSetsAreDrawnAsLines) {
    for (int smooth : {1, 0}) {
        SCOPED_TRACE(smooth ? "smooth" : "flat");
        Settings().smoothShading = smooth;
        const RGBImage image = Render("line_sets.wrl");
        ASSERT_EQ(GetSceneContext()->drawOrderTop, 1);
        const Projector project = CameraProjector();
        const int x = kWidth / 2;
        const int unlit = int(project(0, 0, 0)[1]), lit = int(project(0, -0.5f, 0)[1]);
        EXPECT_EQ(BrightestNear(image, x, unlit), (Colour{255, 255, 0}));
        EXPECT_TRUE(Shows(BrightestNear(image, x, lit), 1));
        // Thin lines that end where their points are.
        EXPECT_EQ(At(image, x, (unlit + lit) / 2), kBlack);
        EXPECT_EQ(At(image, x, unlit - 4), kBlack);
        const int beyond = int(project(1.2f, 0, 0)[0]);
        EXPECT_EQ(BrightestNear(image, beyond, unlit), kBlack);
        EXPECT_NE(BrightestNear(image, int(project(0.9f, 0, 0)[0]), unlit), kBlack);
    }
}

// The children of a WWWAnchor are drawn, and so is what follows its link.
TEST_F(SceneRender, AnAnchorsChildrenAndTheNodesBehindItAreDrawn) {
    ParseText("WWWAnchor { name \"#Entry\" description \"the entry\"\n"
              "  Separator { Translation { translation -2 0 0 } Cube { } } }\n"
              "Separator { Translation { translation 2 0 0 } Cube { } }\n");
    RGBImage image;
    ASSERT_EQ(RenderScene(gl.get(), 1, image), 0);
    const Projector project = CameraProjector();
    for (float x : {-2.0f, 2.0f}) {
        const auto at = project(x, 0, 1);
        EXPECT_GT(Brightness(At(image, int(at[0]), int(at[1]))), 300) << x;
    }
    EXPECT_EQ(At(image, kWidth / 2, kHeight / 2), kBlack);
}

TEST_F(SceneRender, PointLightIsMarkedByABallInItsColour) {
    for (int balls : {1, 0}) {
        Settings().showLightBalls = balls;
        const RGBImage image = Render("light_ball.wrl");
        const SceneContext* context = GetSceneContext();
        ASSERT_EQ(context->sceneExtent, 2);
        const Projector project = CameraProjector();
        const auto centre = project(2, 0, 0);
        const float radius = project.Scale(0) * 2 / 60; // a sixtieth of the extent
        const int x = int(centre[0]), y = int(centre[1]);
        const int inside = int(radius * 0.7f), outside = int(radius * 1.4f) + 1;
        ASSERT_GE(inside, 1);
        if (balls) {
            // Unlit, in the light's colour times its intensity (1).
            EXPECT_TRUE(Near(At(image, x, y), {255, 0, 0}));
            EXPECT_TRUE(Near(At(image, x + inside, y), {255, 0, 0}));
            EXPECT_TRUE(Near(At(image, x, y - inside), {255, 0, 0}));
            EXPECT_EQ(At(image, x + outside, y), kBlack);
            EXPECT_EQ(At(image, x, y + outside), kBlack);
        } else {
            EXPECT_EQ(At(image, x, y), kBlack);
        }
        // The cube at the left is lit by the red light on its right face, which the
        // camera sees at a slant; its front face gets no light of the red one's.
        const auto cube = project(-1.5f, 0, 0);
        const Colour lit = At(image, int(cube[0]), int(cube[1]));
        EXPECT_GT(lit[0], lit[1] + 20) << Show(lit);
    }
}

// Width of the lit run of pixels on the middle row.
int LitWidth(const RGBImage& image) {
    int lit = 0;
    for (int x = 0; x < image.width; ++x)
        lit += At(image, x, image.height / 2) != kBlack;
    return lit;
}

TEST_F(SceneRender, ZoomChangesTheScaleOfThePicture) {
    RGBImage wide = Render("cube.wrl");
    ASSERT_EQ(GetSceneContext()->fieldOfView, 45);
    ASSERT_EQ(SetUpHeadlessFrames(gl.get()), 0);
    for (int i = 0; i < 5; ++i)
        ZoomIn(GetSceneContext());
    ASSERT_EQ(GetSceneContext()->fieldOfView, 35);
    ASSERT_EQ(UpdateViewport(), 0);
    ASSERT_EQ(DrawFrames(1), 0);
    RGBImage narrow;
    ASSERT_EQ(gl->ReadPixels(narrow), 0);
    EndHeadlessFrames();

    const double expected = std::tan(22.5 * 3.1415926 / 180) / std::tan(17.5 * 3.1415926 / 180);
    const double ratio = double(LitWidth(narrow)) / double(LitWidth(wide));
    EXPECT_NEAR(ratio, expected, 0.04) << LitWidth(wide) << " -> " << LitWidth(narrow);
}

// The program as scripts run it.
using Result = support::ProgramResult;

class RenderOut : public support::RenderProgramTest {
  protected:
    std::string Fixture(const char* name) const { return (kFixtures / name).string(); }
};

std::vector<std::string> Keys(const std::string& out) {
    std::vector<std::string> keys;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        keys.push_back(line.substr(0, line.find(':')));
    return keys;
}

const std::vector<std::string> kStatsKeys = {
    "fileType",    "objects", "polygonCount", "vertexTotal", "sceneBoxMin", "sceneBoxMax",
    "sceneExtent", "lights",  "messages",     "loadMs",      "cameras"};

TEST_F(RenderOut, WritesThePictureWithTheStatistics) {
    const std::string png = (folder / "cube.png").string();
    Result r = Run({"--out", png, "--size", "90x60", Fixture("cube.wrl")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Keys(r.out), kStatsKeys);
    RGBImage image;
    std::string reason;
    ASSERT_EQ(ReadPNG(png.c_str(), image, &reason), 0) << reason;
    ASSERT_EQ(image.width, 90);
    ASSERT_EQ(image.height, 60);
    EXPECT_TRUE(Near(At(image, 45, 30), {205, 205, 205}, 6));
    EXPECT_EQ(At(image, 0, 0), kBlack);
    EXPECT_EQ(At(image, 89, 59), kBlack);

    // --frames adds the median frame time after the statistics, with or without a file.
    for (bool withFile : {true, false}) {
        fs::remove(png);
        std::vector<std::string> args = {"--frames", "3", Fixture("cube.wrl")};
        if (withFile) args.insert(args.begin(), {"--out", png});
        r = Run(args);
        ASSERT_EQ(r.code, 0) << r.err;
        std::vector<std::string> keys = kStatsKeys;
        keys.push_back("frameMs");
        EXPECT_EQ(Keys(r.out), keys);
        EXPECT_EQ(fs::exists(png), withFile);
        const double frameMs = std::stod(r.out.substr(r.out.rfind(": ") + 2));
        EXPECT_GT(frameMs, 0);
    }
    // The default size.
    r = Run({"--out", png, Fixture("cube.wrl")});
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(ReadPNG(png.c_str(), image), 0);
    EXPECT_EQ(image.width, 600);
    EXPECT_EQ(image.height, 400);
}

// Twenty uses of one large image, through USE and through the file's name, under a
// memory limit that has room for a few copies of its texture only: it is decoded and
// uploaded once, so the scene loads and draws textured without a message, and the
// program's peak memory is that of the scene with one use.
TEST_F(RenderOut, ManyUsesOfOneLargeTextureStayWithinTheMemoryLimit) {
    constexpr int kSide = 2048; // 16 MB as a texture, 21 MB with its mipmaps
    RGBImage image;
    image.width = image.height = kSide;
    image.pixels.assign(size_t(kSide) * kSide * 3, 0);
    for (size_t i = 0; i < image.pixels.size(); i += 3)
        image.pixels[i] = 200; // red
    std::string reason;
    ASSERT_EQ(WritePNG((folder / "large.png").c_str(), image, &reason), 0) << reason;
    const auto scene = [](int uses) {
        std::string text = "#VRML V1.0 ascii\nDEF T Texture2 { filename large.png }\n";
        for (int i = 0; i < uses; ++i)
            text += std::string("Separator { Translation { translation ") + std::to_string(i % 5) +
                    " " + std::to_string(i / 5) + " 0 } " +
                    (i % 2 ? "USE T" : "Texture2 { filename ./large.png }") + " Cube { } }\n";
        return text;
    };
    long peak[2] = {};
    const int uses[2] = {1, 20};
    setenv("LUMVANE_MEMORY_LIMIT", "100M", 1);
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(uses[k]);
        std::ofstream(folder / "uses.wrl") << scene(uses[k]);
        const std::string png = (folder / "uses.png").string();
        Result r = Run({"--out", png, "--size", "200x200", "uses.wrl"});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find("messages: 0\n"), std::string::npos) << r.out << r.err;
        peak[k] = r.peakKilobytes;
        ASSERT_EQ(ReadPNG(png.c_str(), image, &reason), 0) << reason;
        int textured = 0;
        for (size_t i = 0; i < image.pixels.size(); i += 3)
            textured += image.pixels[i] > 60 && image.pixels[i + 1] < 20;
        EXPECT_GT(textured, 200 * 200 / 50);
    }
    unsetenv("LUMVANE_MEMORY_LIMIT");
    // Less than one more texture.
    EXPECT_LT(peak[1], peak[0] + 16 * 1024) << peak[0] << " KB for one use";
}

// Red pixels in the right half of the middle row, where the ball of light_ball.wrl sits.
int RedRightOfMiddle(const RGBImage& image) {
    int red = 0;
    for (int x = image.width / 2; x < image.width; ++x)
        red += At(image, x, image.height / 2)[0] > 150;
    return red;
}

TEST_F(RenderOut, LightMarkersOnlyWhenAsked) {
    // The settings file asks for the balls (the default); the picture has them only with
    // --light-markers.
    SetDefaultSettings();
    ASSERT_EQ(GetSceneContext()->settings.showLightBalls, 1);
    const std::string settings = (folder / "balls.cfg").string();
    ASSERT_EQ(SaveSettings(settings.c_str()), 0);

    const std::string png = (folder / "ball.png").string();
    for (bool markers : {false, true}) {
        std::vector<std::string> args = {"--settings", settings, "--out", png,
                                         Fixture("light_ball.wrl")};
        if (markers) args.insert(args.begin(), "--light-markers");
        Result r = Run(args);
        ASSERT_EQ(r.code, 0) << r.err;
        RGBImage image;
        ASSERT_EQ(ReadPNG(png.c_str(), image), 0);
        if (markers)
            EXPECT_GT(RedRightOfMiddle(image), 3);
        else
            EXPECT_EQ(RedRightOfMiddle(image), 0);
    }
}

// --out pictures are multisampled: the slanted edges of a white triangle that lights
// itself give pixels in between white and black, a single-sampled picture none.
TEST_F(RenderOut, EdgesOfThePictureAreSmooth) {
    const std::string png = (folder / "triangle.png").string();
    Result r = Run({"--out", png, "--size", "300x200", Fixture("slanted_triangle.wrl")});
    ASSERT_EQ(r.code, 0) << r.err;
    RGBImage image;
    ASSERT_EQ(ReadPNG(png.c_str(), image), 0);
    int white = 0, between = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const int b = Brightness(At(image, x, y));
            white += b >= 3 * 250;
            between += b > 3 * 20 && b < 3 * 235;
        }
    EXPECT_GT(white, 300 * 200 / 10);
    // Along the three edges, some hundreds of pixels long.
    EXPECT_GT(between, 200);
}

TEST_F(RenderOut, NoPictureForSceneThatIsNotParsedOrBadArguments) {
    const std::string png = (folder / "x.png").string();
    const fs::path v2 = fs::path(LUMVANE_FIXTURES) / "scenes" / "stats" / "v2.wrl";
    Result r = Run({"--out", png, v2.string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_FALSE(fs::exists(png));
    r = Run({"--out", png, (folder / "missing.wrl").string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_FALSE(fs::exists(png));

    const std::vector<std::vector<std::string>> bad = {
        {"--size", "0x10"}, {"--size", "10x"},   {"--size", "10"}, {"--size", "ax5"},
        {"--frames", "0"},  {"--frames", "two"}, {"--prepared"},   {"--out"},
    };
    for (std::vector<std::string> args : bad) {
        const std::string shown = args[0] + (args.size() > 1 ? " " + args[1] : "");
        if (args[0] != "--out") args.insert(args.begin(), {"--out", png});
        args.push_back(Fixture("cube.wrl"));
        r = Run(args);
        EXPECT_EQ(r.code, 2) << shown;
        EXPECT_FALSE(fs::exists(png)) << shown;
    }
}

// --help prints the usage on the standard output and ends well, whatever else stands
// beside it; an option the program does not know ends it with the usage on the standard
// error and status 2, before any scene is read.
TEST_F(RenderOut, HelpAndUnknownOptionsGiveTheUsage) {
    struct Case {
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {{"--help"}, 0},
        {{"--stats", "--help", Fixture("cube.wrl")}, 0},
        {{"--stats", "--sparkle", Fixture("cube.wrl")}, 2},
        {{"-s", Fixture("cube.wrl")}, 2},
    };
    for (const Case& c : cases) {
        const std::string shown = c.args[0] + " " + c.args[1 % c.args.size()];
        Result r = Run(c.args);
        EXPECT_EQ(r.code, c.code) << shown;
        const std::string& said = c.code == 0 ? r.out : r.err;
        const std::string& other = c.code == 0 ? r.err : r.out;
        EXPECT_NE(said.find("usage: lumvane-render"), std::string::npos) << shown << ": " << said;
        EXPECT_EQ(other, "") << shown;
    }
}

// What stands at the name --log or --out gives, and whether the program may write there.
enum class AtName { Folder, Fifo, LinkToFile, Scene };

// A name that is not ours to replace: a folder, a FIFO (a device's stand-in), a link to
// another file and the scene being read. Each is refused with a message, and left as it
// was, the file the link names included.
TEST_F(RenderOut, LogAndPictureLeaveWhatIsNotOursUntouched) {
    const fs::path scene = folder / "cube.wrl";
    fs::copy_file(Fixture("cube.wrl"), scene);
    const std::string sceneText = support::ReadWholeFile(scene);
    const fs::path other = folder / "other.txt";
    std::ofstream(other) << "someone else's\n";
    struct Case {
        AtName kind;
        const char* option;
    } cases[] = {{AtName::Folder, "--log"},     {AtName::Folder, "--out"},
                 {AtName::Fifo, "--log"},       {AtName::Fifo, "--out"},
                 {AtName::LinkToFile, "--log"}, {AtName::LinkToFile, "--out"},
                 {AtName::Scene, "--log"},      {AtName::Scene, "--out"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " at kind " + std::to_string(int(c.kind)));
        fs::path name = folder / "target";
        fs::remove_all(name);
        switch (c.kind) {
        case AtName::Folder:
            fs::create_directory(name);
            std::ofstream(name / "inside") << "kept";
            break;
        case AtName::Fifo:
            ASSERT_EQ(mkfifo(name.c_str(), 0644), 0);
            break;
        case AtName::LinkToFile:
            fs::create_symlink(other, name);
            break;
        case AtName::Scene:
            name = scene;
            break;
        }
        Result r = Run({"--stats", c.option, name.string(), "--size", "40x30", scene.string()});
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_NE(r.err.find(name.string()), std::string::npos) << r.err;
        switch (c.kind) {
        case AtName::Folder:
            EXPECT_EQ(support::ReadWholeFile(name / "inside"), "kept");
            break;
        case AtName::Fifo:
            EXPECT_EQ(fs::status(name).type(), fs::file_type::fifo);
            break;
        case AtName::LinkToFile:
            EXPECT_TRUE(fs::is_symlink(name));
            break;
        case AtName::Scene:
            break;
        }
        EXPECT_EQ(support::ReadWholeFile(other), "someone else's\n");
        EXPECT_EQ(support::ReadWholeFile(scene), sceneText);
        // Nothing is left beside them: no half-written picture.
        int entries = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder))
            ++entries;
        EXPECT_EQ(entries, c.kind == AtName::Scene ? 2 : 3);
    }
    // A regular file is ours: the log starts empty and the picture replaces it.
    for (const char* option : {"--log", "--out"}) {
        const fs::path name = folder / "target";
        fs::remove_all(name);
        std::ofstream(name) << std::string(100000, 'x');
        Result r = Run({"--stats", option, name.string(), "--size", "40x30", scene.string()});
        EXPECT_EQ(r.code, 0) << option << r.err;
        EXPECT_LT(fs::file_size(name), 100000u) << option;
    }
}

TEST_F(RenderOut, EverySampleSceneGivesAPicture) {
    if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "no sample scenes at " << kCorpus;
    int scenes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(kCorpus)) {
        const std::string name = entry.path().filename().string();
        const bool scene = name.ends_with(".wrl") || name.ends_with(".wrl.gz");
        if (!entry.is_regular_file() || !scene) continue;
        ++scenes;
        const std::string png = (folder / "scene.png").string();
        fs::remove(png);
        Result r = Run({"--quiet", "--out", png, "--size", "120x80", entry.path().string()});
        EXPECT_EQ(r.code, 0) << entry.path() << "\n" << r.err;
        RGBImage image;
        EXPECT_EQ(ReadPNG(png.c_str(), image), 0) << entry.path();
        EXPECT_EQ(image.width, 120) << entry.path();
    }
    EXPECT_GT(scenes, 0);
}

} // namespace
