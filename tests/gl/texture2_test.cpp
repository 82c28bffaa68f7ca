// Texture2 on a real headless context: scenes parsed with the engine's node table and
// drawn the way the frame draws them (the images uploaded at the first frame, the
// texture object's bind, then DrawTextured for the textured geometry), read back as
// pixels; and the bind's state, the images shared between nodes, the texture objects'
// lifetime, the memory they are counted for and the messages where a picture cannot
// tell.
#include "render/settings.h"
#include "geometry/draw_routines.h"
#include "geometry/render_object.h"
#include "geometry/texture_images.h"
#include "platform/headless_gl.h"
#include "platform/png_writer.h"
#include "render/node_table.h"
#include "render/texture2.h"
#include "core/allocator.h"
#include "core/error_list.h"
#include "vrml/parse_loop.h"
#include "vrml/scene_context.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Colour = std::array<int, 3>;

const Colour kRed = {255, 0, 0};
const Colour kGreen = {0, 255, 0};
const Colour kBlue = {0, 0, 255};
const Colour kWhite = {255, 255, 255};
const Colour kBlack = {0, 0, 0};

// The view spans -2.5..2.5 in x and y over 100 pixels: world v is pixel (v + 2.5) * 20.
constexpr int kSize = 100;
constexpr float kHalfView = 2.5f;

std::vector<std::string> messages;

void Collect(const char* message, uint16_t) {
    messages.emplace_back(message);
}

std::string Text(const Colour& c) {
    return std::to_string(c[0]) + " " + std::to_string(c[1]) + " " + std::to_string(c[2]);
}

// The pixels go to OpenGL as they are: a texel's centre, or a flat area, reads as the
// image holds it but for OpenGL's rounding.
bool Near(const Colour& a, const Colour& b, int tolerance) {
    for (int c = 0; c < 3; ++c)
        if (std::abs(a[c] - b[c]) > tolerance) return false;
    return true;
}

// Red top left, green top right, blue bottom left, white bottom right.
Colour Quadrant(int x, int y, int width, int height) {
    const bool right = x >= width / 2, bottom = y >= height / 2;
    if (!bottom) return right ? kGreen : kRed;
    return right ? kWhite : kBlue;
}

void WriteImage(const fs::path& path, int width, int height,
                const std::function<Colour(int, int)>& colour) {
    RGBImage image;
    image.width = width;
    image.height = height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c : colour(x, y))
                image.pixels.push_back(uint8_t(c));
    std::string reason;
    ASSERT_EQ(WritePNG(path.c_str(), image, &reason), 0) << reason;
}

class Texture2Node : public ::testing::Test {
  protected:
    static std::unique_ptr<HeadlessGLContext> gl;
    SceneContext* context = GetSceneContext();
    fs::path folder;

    static void SetUpTestSuite() {
        std::string reason;
        gl = HeadlessGLContext::Create(kSize, kSize, &reason);
        ASSERT_NE(gl, nullptr) << reason;
    }
    static void TearDownTestSuite() { gl.reset(); }

    void SetUp() override {
        ASSERT_NE(gl, nullptr);
        ASSERT_NE(context, nullptr);
        char name[] = "/tmp/lumvane-texture2-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        folder = name;
        ASSERT_EQ(SetDefaultSettings(), 0);
        messages.clear();
        ErrorListOpen(nullptr, 0);
        DefaultErrorList().listener = Collect;
    }
    void TearDown() override {
        ClearObjects(context);
        DeleteReleasedTextures();
        DefaultErrorList().listener = nullptr;
        ErrorListClose();
        fs::remove_all(folder);
    }

    // Parses text as the scene file sceneFile (in the test's folder unless absolute).
    int Parse(const std::string& text, const std::string& sceneFile = "scene.wrl") {
        const std::string path = (folder / sceneFile).string();
        EXPECT_LT(path.size(), sizeof context->scenePath);
        std::snprintf(context->scenePath, sizeof context->scenePath, "%s", path.c_str());
        char* block = static_cast<char*>(MemAlloc(0, uint32_t(text.size() + 1)));
        std::memcpy(block, text.c_str(), text.size() + 1);
        context->sceneText = context->textCursor = block;
        context->inlineActive = 0;
        return ParseScene(SceneNodeTable());
    }

    std::string Quadrants(const char* name, int width, int height) {
        WriteImage(folder / name, width, height,
                   [=](int x, int y) { return Quadrant(x, y, width, height); });
        return name;
    }
    std::string Flat(const char* name, Colour colour) {
        WriteImage(folder / name, 8, 8, [=](int, int) { return colour; });
        return name;
    }

    std::vector<RenderObject*> Drawn() const {
        std::vector<RenderObject*> objects;
        for (int32_t i = 0; context->drawOrder && context->drawOrder[i] != -1; ++i)
            objects.push_back(context->objects[context->drawOrder[i]]);
        return objects;
    }
    std::vector<RenderObject*> Textures() const {
        std::vector<RenderObject*> textures;
        for (RenderObject* object : Drawn())
            if (object->type == OBJECT_TYPE_TEXTURE) textures.push_back(object);
        return textures;
    }

    // One frame of the scene as the frame walks the draw order, unlit and in white so
    // that the texels show as they are, looking down -z with an orthographic view. The
    // images go up first, as at the first frame that shows the scene.
    RGBImage DrawScene() {
        UploadSceneTextures();
        glViewport(0, 0, kSize, kSize);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-kHalfView, kHalfView, -kHalfView, kHalfView, -10, 10);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        ViewMatrix = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
        glDisable(GL_LIGHTING);
        glEnable(GL_DEPTH_TEST);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glColor3f(1, 1, 1);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        for (RenderObject* object : Drawn()) {
            if (object->type & OBJECT_GEOMETRY) {
                GeometryBlock* block = &object->geometry;
                if (!(block->flags & GEOMETRY_DRAWABLE)) continue;
                if (block->flags & GEOMETRY_TEXTURED)
                    DrawTextured(block);
                else
                    block->draw(block);
            } else if (object->type & OBJECT_TEXTURE) {
                BindSceneTexture(object);
            }
        }
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        EXPECT_EQ(gl->Present(), 0);
        RGBImage frame;
        EXPECT_EQ(gl->ReadPixels(frame), 0);
        return frame;
    }
};

std::unique_ptr<HeadlessGLContext> Texture2Node::gl;

// The colour at world (x, y) of the plane z = 0 in a frame of DrawScene.
Colour At(const RGBImage& frame, float x, float y) {
    const int column = int((x + kHalfView) * kSize / (2 * kHalfView));
    const int row = kSize - 1 - int((y + kHalfView) * kSize / (2 * kHalfView));
    const uint8_t* p = frame.pixels.data() + (size_t(row) * frame.width + column) * 3;
    return {p[0], p[1], p[2]};
}

void ExpectColour(const RGBImage& frame, float x, float y, const Colour& expected,
                  int tolerance = 2) {
    const Colour found = At(frame, x, y);
    EXPECT_TRUE(Near(found, expected, tolerance))
        << "at " << x << "," << y << ": " << Text(found) << " instead of " << Text(expected);
}

} // namespace

// A cube of size 2 shows the whole image upright on its front face. Images of any
// size, their rows of any length (none a power of two but the first), come out
// straight, every row in its place.
TEST_F(Texture2Node, ATexturedCubeShowsTheImageWhereItBelongs) {
    for (const auto& [width, height] : {std::array<int, 2>{32, 32}, {45, 27}, {30, 20}, {31, 17}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const std::string name = Quadrants("quadrants.png", width, height);
        ASSERT_EQ(Parse("Texture2 { filename \"" + name + "\" }\nCube { }\n"), 0);
        EXPECT_TRUE(messages.empty()) << messages.front();
        ASSERT_EQ(Drawn().size(), 2u);
        ASSERT_EQ(Drawn()[0]->type, uint32_t(OBJECT_TYPE_TEXTURE));
        ASSERT_TRUE(Drawn()[1]->geometry.flags & GEOMETRY_TEXTURED);

        const RGBImage frame = DrawScene();
        ExpectColour(frame, -0.5f, 0.5f, kRed);
        ExpectColour(frame, 0.5f, 0.5f, kGreen);
        ExpectColour(frame, -0.5f, -0.5f, kBlue);
        ExpectColour(frame, 0.5f, -0.5f, kWhite);
        ExpectColour(frame, 1.5f, 0.0f, kBlack); // beside the cube
        // Texturing is off again after the textured geometry.
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    }
}

// Each shape uses the texture bound last before it; a shape before any Texture2 is not
// textured. Nodes that name the same file share its one image.
TEST_F(Texture2Node, EachShapeTakesTheLatestTexture) {
    const std::string red = Flat("red.png", kRed), green = Flat("green.png", kGreen);
    ASSERT_EQ(Parse("Cube { width 0.5 height 0.5 depth 0.5 }\n"
                    "Texture2 { filename " +
                    red +
                    " }\n"
                    "Translation { translation -1.5 0 0 }\n"
                    "Cube { width 1 height 1 depth 1 }\n"
                    "Texture2 { filename " +
                    green +
                    " }\n"
                    "Texture2 { filename " +
                    red +
                    " }\n"
                    "Texture2 { filename " +
                    green +
                    " }\n"
                    "Translation { translation 3 0 0 }\n"
                    "Cube { width 1 height 1 depth 1 }\n"),
              0);
    EXPECT_TRUE(messages.empty());
    ASSERT_EQ(Drawn().size(), 7u);
    EXPECT_FALSE(Drawn()[0]->geometry.flags & GEOMETRY_TEXTURED);
    const std::vector<RenderObject*> textures = Textures();
    ASSERT_EQ(textures.size(), 4u);
    EXPECT_EQ(SceneTextureImages().size(), 2u);
    EXPECT_NE(textures[0]->textureImage, textures[1]->textureImage);
    EXPECT_EQ(textures[0]->textureImage, textures[2]->textureImage);
    EXPECT_EQ(textures[1]->textureImage, textures[3]->textureImage);

    const RGBImage frame = DrawScene();
    ExpectColour(frame, -1.5f, 0.0f, kRed);
    ExpectColour(frame, 1.5f, 0.0f, kGreen);
    ExpectColour(frame, 0.0f, 0.0f, kWhite); // the untextured cube, unlit in white
}

// The texture a Texture2 puts in force holds until the next Texture2 or the end of
// the Separator that holds it, as every property does; a node with no file and no
// image, or whose file cannot be read, turns texturing off for what follows. A left
// and a right cube show which texture each one takes.
TEST_F(Texture2Node, TheTextureInForceFollowsTheNodesAndSeparators) {
    const std::string red = "Texture2 { filename " + Flat("red.png", kRed) + " } ";
    const std::string green = "Texture2 { filename " + Flat("green.png", kGreen) + " } ";
    const std::string left =
        "Translation { translation -1.5 0 0 } Cube { width 1 height 1 depth 1 } ";
    const std::string right =
        "Translation { translation 3 0 0 } Cube { width 1 height 1 depth 1 } ";
    const std::string rightOfOrigin =
        "Translation { translation 1.5 0 0 } Cube { width 1 height 1 depth 1 } ";
    struct Case {
        const char* name;
        std::string scene;
        Colour left, right;
        std::vector<std::string> messages;
        int textureEntries; // in the draw order
    };
    const Case cases[] = {
        {"an empty node", red + left + "Texture2 { } " + right, kRed, kWhite, {}, 1},
        {"a file that cannot be read",
         green + left + "Texture2 { filename missing.png } " + right,
         kGreen,
         kWhite,
         {"<missing.png> texture not found. (Line:1)."},
         1},
        {"a Separator around the only texture",
         "Separator { " + red + left + "} " + rightOfOrigin,
         kRed,
         kWhite,
         {},
         1},
        // The outer texture is bound again for the cube after the Separator.
        {"a Separator around another texture",
         green + "Separator { " + red + left + "} " + rightOfOrigin,
         kRed,
         kGreen,
         {},
         3},
        {"a Separator around an empty node",
         green + "Separator { Texture2 { } " + left + "} " + rightOfOrigin,
         kWhite,
         kGreen,
         {},
         1},
        {"a Group around another texture",
         green + "Group { " + red + left + "} " + right,
         kRed,
         kRed,
         {},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        ASSERT_EQ(Parse(c.scene), 0);
        EXPECT_EQ(messages, c.messages);
        EXPECT_EQ(int(Textures().size()), c.textureEntries);
        const RGBImage frame = DrawScene();
        ExpectColour(frame, -1.5f, 0.0f, c.left);
        ExpectColour(frame, 1.5f, 0.0f, c.right);
        ExpectColour(frame, 0.0f, 0.0f, kBlack);
    }
}

// A face set with a texture and no texture coordinates takes VRML's default mapping:
// over a square, the image lies upright from corner to corner.
TEST_F(Texture2Node, AFaceSetWithoutTextureCoordinatesShowsTheWholeImage) {
    const std::string name = Quadrants("quadrants.png", 16, 16);
    ASSERT_EQ(Parse("Texture2 { filename " + name +
                    " }\nCoordinate3 { point [ -1 -1 0, 1 -1 0, 1 1 0, -1 1 0 ] }\n"
                    "IndexedFaceSet { coordIndex [ 0 1 2 3 -1 ] }\n"),
              0);
    EXPECT_TRUE(messages.empty());
    ASSERT_EQ(Drawn().size(), 2u);
    ASSERT_TRUE(Drawn()[1]->geometry.flags & GEOMETRY_TEXTURED);
    const RGBImage frame = DrawScene();
    ExpectColour(frame, -0.5f, 0.5f, kRed);
    ExpectColour(frame, 0.5f, 0.5f, kGreen);
    ExpectColour(frame, -0.5f, -0.5f, kBlue);
    ExpectColour(frame, 0.5f, -0.5f, kWhite);
}

// The image field is a texture: width, height and components, then one number a pixel
// (decimal or hexadecimal), bottom row first, its bytes packed high to low. Alpha is
// kept, and the cube drawn with it blends over the black behind it. The cube's face
// spans the 2 x 2 image, whose texel centres lie at -0.5 and 0.5, on the edges of
// pixels: the linear filter mixes in 5 % of each neighbouring texel there, its colour
// and its alpha.
TEST_F(Texture2Node, AnImageWrittenInTheNodeIsATexture) {
    const Colour kHalfBlue = {0, 0, 128};
    struct Case {
        const char* image;
        int components;
        Colour bottomLeft, bottomRight, topLeft, topRight;
    };
    const Case cases[] = {
        {"2 2 3 0xFF0000 0x00FF00 0x0000FF 0xFFFFFF", 3, kRed, kGreen, kBlue, kWhite},
        {"2 2 3 16711680 65280 255 16777215", 3, kRed, kGreen, kBlue, kWhite},
        {"2 2 1 0 255 0xFF 0x00", 1, kBlack, kWhite, kWhite, kBlack},
        // Grey and alpha: the white of the second pixel is fully transparent.
        {"2 2 2 0x00FF 0xFF00 0xFFFF 0X0000", 2, kBlack, kBlack, kWhite, kBlack},
        {"2 2 4 0xFF0000FF 0x00FF0000 0x0000FF80 0xFFFFFFFF", 4, kRed, kBlack, kHalfBlue, kWhite},
        // One pixel a row.
        {"1 2 3 0xFF0000 0x0000FF", 3, kRed, kRed, kBlue, kBlue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        messages.clear();
        ASSERT_EQ(Parse(std::string("Texture2 {\n image ") + c.image + "\n}\nCube { }\n"), 0);
        EXPECT_TRUE(messages.empty()) << messages.front();
        ASSERT_EQ(Textures().size(), 1u);
        ASSERT_EQ(SceneTextureImages().size(), 1u);
        EXPECT_EQ(SceneTextureImages()[0]->components, c.components);
        const RenderObject* cube = Drawn().back();
        ASSERT_TRUE(cube->geometry.flags & GEOMETRY_TEXTURED);
        // A texture with alpha makes the cube a blended object.
        EXPECT_EQ(cube->geometry.blend, c.components == 2 || c.components == 4 ? 1 : 0);
        const RGBImage frame = DrawScene();
        ExpectColour(frame, -0.5f, -0.5f, c.bottomLeft, 24);
        ExpectColour(frame, 0.5f, -0.5f, c.bottomRight, 24);
        ExpectColour(frame, -0.5f, 0.5f, c.topLeft, 24);
        ExpectColour(frame, 0.5f, 0.5f, c.topRight, 24);
    }
}

// An image that cannot be a texture is reported and makes none; the node ends at its
// own brace and the parse goes on.
TEST_F(Texture2Node, ImagesThatCannotBeTexturesAreReported) {
    struct Case {
        const char* body;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"image 0 0 0", {}}, // VRML's default: no image
        {"image 2 2 3 0xFF0000 0x00FF00", {"Incomplete image in a Texture2 NODE (Line:1)."}},
        {"image 2 2", {"Incomplete image in a Texture2 NODE (Line:1)."}},
        {"image 1 1 5 7",
         {"Image of 1 x 1 pixels of 5 components not read in a Texture2 NODE (Line:1)."}},
        {"image 20000 2 3 1 2 3",
         {"Image of 20000 x 2 pixels of 3 components not read in a Texture2 NODE (Line:1)."}},
        {"image 2 1 3 0xFF0000 red wrapS CLAMP",
         {"Found <red> in the image of a Texture2 NODE (Line:1)."}},
        {"image 2 1 3 0xFF0000 0x1FFFFFFFF",
         {"Found <0x1FFFFFFFF> in the image of a Texture2 NODE (Line:1)."}},
        // The word is reported; the values behind it are passed over in silence.
        {"image 2 x 3", {"Found <x> in the image of a Texture2 NODE (Line:1)."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        messages.clear();
        ASSERT_EQ(Parse(std::string("Texture2 { ") + c.body + " } Cube { }"), 0);
        EXPECT_EQ(messages, c.messages);
        EXPECT_TRUE(Textures().empty());
        ASSERT_EQ(Drawn().size(), 1u);
        EXPECT_EQ(Drawn()[0]->type, uint32_t(OBJECT_TYPE_SHAPE));
        EXPECT_FALSE(Drawn()[0]->geometry.flags & GEOMETRY_TEXTURED);
    }
}

// The bind sets the node's own wrap modes, also when another node with other modes
// shares its image, and linear filtering with mipmaps.
TEST_F(Texture2Node, TheBindSetsTheNodesWrapModesAndLinearFiltering) {
    const std::string name = Flat("flat.png", kBlue);
    struct Case {
        const char* fields;
        GLint wrapS, wrapT;
    };
    const Case cases[] = {
        {"", GL_REPEAT, GL_REPEAT},
        {"wrapS CLAMP", GL_CLAMP_TO_EDGE, GL_REPEAT},
        {"wrapT CLAMP", GL_REPEAT, GL_CLAMP_TO_EDGE},
        {"wrapS CLAMP wrapT CLAMP", GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE},
        {"wrapS clamp", GL_REPEAT, GL_REPEAT}, // names are compared exactly
        {"wrapT CLAMP wrapT REPEAT", GL_REPEAT, GL_REPEAT},
        {"wrapS CLAMP wrapS WRAP", GL_CLAMP_TO_EDGE, GL_REPEAT}, // an unknown word changes nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields);
        // The same file again, with the other modes, before and after the node.
        const std::string other = "Texture2 { filename ./" + name + " wrapS CLAMP wrapT CLAMP } ";
        ASSERT_EQ(Parse(other + "Texture2 { filename " + name + " " + c.fields + " } " + other), 0);
        EXPECT_TRUE(messages.empty());
        ASSERT_EQ(Textures().size(), 3u);
        ASSERT_EQ(SceneTextureImages().size(), 1u);
        const RenderObject* texture = Textures()[1];
        EXPECT_EQ(texture->type, uint32_t(OBJECT_TYPE_TEXTURE));
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(texture->bboxMin[i], 0.0f);
            EXPECT_EQ(texture->bboxMax[i], 0.0f);
        }

        UploadSceneTextures();
        glBindTexture(GL_TEXTURE_2D, 0);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        BindSceneTexture(Textures()[0]);
        BindSceneTexture(texture);
        GLint bound = 0, wrapS = 0, wrapT = 0, magFilter = 0, minFilter = 0, mode = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrapS);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrapT);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
        glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &mode);
        ASSERT_NE(texture->textureImage->texture, 0u);
        EXPECT_EQ(GLuint(bound), texture->textureImage->texture);
        EXPECT_EQ(wrapS, c.wrapS);
        EXPECT_EQ(wrapT, c.wrapT);
        EXPECT_EQ(magFilter, GL_LINEAR);
        EXPECT_EQ(minFilter, GL_LINEAR_MIPMAP_LINEAR);
        EXPECT_EQ(mode, GL_MODULATE);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
}

// The image goes up once, at the first frame, with every mipmap level; the pixels are
// freed then, and binding only binds it. So a texel changed after the upload stays
// changed however often the scene is drawn. Clearing the scene leaves the texture to
// the drawing thread, which deletes it.
TEST_F(Texture2Node, TheImageIsUploadedOnceAtTheFirstFrameAndDeletedAfterTheClearing) {
    const std::string name = Flat("red.png", kRed);
    ASSERT_EQ(Parse("Texture2 { filename " + name + " }\nCube { }\n"), 0);
    ASSERT_EQ(Textures().size(), 1u);
    const TextureImage* image = Textures()[0]->textureImage;
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->texture, 0u);
    EXPECT_NE(image->pixels, nullptr);
    ExpectColour(DrawScene(), 0.0f, 0.0f, kRed);
    const GLuint texture = image->texture;
    ASSERT_TRUE(glIsTexture(texture));
    EXPECT_EQ(image->pixels, nullptr);

    glBindTexture(GL_TEXTURE_2D, texture);
    GLint width = 0, height = 0, smallest = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 3, GL_TEXTURE_WIDTH, &smallest);
    ASSERT_EQ(width, 8);
    ASSERT_EQ(height, 8);
    EXPECT_EQ(smallest, 1);
    std::vector<uint8_t> texels(8 * 8 * 3, 0);
    for (size_t i = 1; i < texels.size(); i += 3)
        texels[i] = 255;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 8, 8, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    ExpectColour(DrawScene(), 0.0f, 0.0f, kGreen);
    ExpectColour(DrawScene(), 0.0f, 0.0f, kGreen);

    ClearObjects(context);
    EXPECT_TRUE(SceneTextureImages().empty());
    EXPECT_TRUE(glIsTexture(texture));
    DeleteReleasedTextures();
    EXPECT_FALSE(glIsTexture(texture));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Images of sizes that are no powers of two reach OpenGL whole: the base level holds
// every row and every pixel of the file as it was written, bottom row first.
TEST_F(Texture2Node, EveryRowOfAnImageOfAnySizeIsUploaded) {
    const auto pattern = [](int x, int y) {
        return Colour{(x * 37 + 11) % 256, (y * 53 + 7) % 256, ((x + y) * 19 + 100) % 256};
    };
    for (const auto& [width, height] :
         {std::array<int, 2>{45, 27}, {31, 17}, {1, 7}, {300, 5}, {129, 130}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        WriteImage(folder / "odd.png", width, height, pattern);
        ASSERT_EQ(Parse("Texture2 { filename odd.png }"), 0);
        ASSERT_EQ(SceneTextureImages().size(), 1u);
        UploadSceneTextures();
        const GLuint texture = SceneTextureImages()[0]->texture;
        ASSERT_NE(texture, 0u);
        std::vector<uint8_t> texels(size_t(width) * height * 3);
        glBindTexture(GL_TEXTURE_2D, texture);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glBindTexture(GL_TEXTURE_2D, 0);
        int wrong = 0;
        for (int row = 0; row < height; ++row)
            for (int x = 0; x < width; ++x) {
                const uint8_t* p = texels.data() + (size_t(row) * width + x) * 3;
                wrong += Colour{p[0], p[1], p[2]} != pattern(x, height - 1 - row);
            }
        EXPECT_EQ(wrong, 0);
    }
}

// Many nodes naming one large image, under spellings of its path that differ, take the
// memory of one decoded image and one texture object, whose size the memory in use
// shows while the scene stands; with a limit that has room for two textures only, all
// of them load and draw. Clearing the scene and deleting the texture give it all back.
// With no room for the image, every node reports it and the file is read once.
TEST_F(Texture2Node, ManyNodesNamingOneImageTakeTheMemoryOfOne) {
    constexpr int kSide = 1024;
    const Colour kColour = {90, 160, 220};
    WriteImage(folder / "large.png", kSide, kSide, [&](int, int) { return kColour; });
    fs::create_directories(folder / "sub");
    const auto scene = [](int uses) {
        std::string text;
        for (int i = 0; i < uses; ++i)
            text += std::string("Separator { Texture2 { filename ") +
                    (i % 2 ? "sub/../large.png" : "large.png") + " } Cube { } }\n";
        return text;
    };
    const uint64_t textureBytes = uint64_t(kSide) * kSide * 4;
    uint64_t taken[2] = {};
    const int uses[2] = {1, 40};
    const uint64_t before = MemInUse();
    MemSetLimit(before + 3 * textureBytes);
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(uses[k]);
        messages.clear();
        ASSERT_EQ(Parse(scene(uses[k])), 0);
        EXPECT_TRUE(messages.empty()) << messages.front();
        ASSERT_EQ(int(Textures().size()), uses[k]);
        ASSERT_EQ(SceneTextureImages().size(), 1u);
        ExpectColour(DrawScene(), 0.0f, 0.0f, kColour);
        EXPECT_TRUE(messages.empty()) << messages.front();
        ASSERT_NE(SceneTextureImages()[0]->texture, 0u);
        taken[k] = MemInUse() - before;
        EXPECT_GE(taken[k], textureBytes);
        ClearObjects(context);
        DeleteReleasedTextures();
    }
    // The forty-times larger scene text and object table take a few kilobytes more.
    EXPECT_LT(taken[1], taken[0] + textureBytes / 16);
    EXPECT_LE(MemInUse(), before + 4096);

    // Without room for the decoded image each node says so; the file is read once.
    MemSetLimit(MemInUse() + textureBytes / 8);
    messages.clear();
    ASSERT_EQ(Parse(scene(3)), 0);
    MemSetLimit(0);
    ASSERT_EQ(messages.size(), 3u);
    for (int line = 1; line <= 3; ++line)
        EXPECT_EQ(messages[size_t(line - 1)],
                  std::string("Out of memory for the texture <") +
                      (line % 2 ? "large.png" : "sub/../large.png") +
                      "> (Line:" + std::to_string(line) + ").");
    EXPECT_TRUE(Textures().empty());
    ASSERT_EQ(SceneTextureImages().size(), 1u);
    EXPECT_EQ(SceneTextureImages()[0]->failure, TEXTURE_OUT_OF_MEMORY);
}

// Texture names are taken against the folder of the file that names them first, then
// the current directory.
TEST_F(Texture2Node, RelativeNamesStartAtTheNamingFile) {
    fs::create_directories(folder / "scenes" / "deeper");
    fs::create_directories(folder / "textures");
    fs::create_directories(folder / "work");
    WriteImage(folder / "textures" / "crown.png", 4, 4, [](int, int) { return kGreen; });
    WriteImage(folder / "work" / "here.png", 4, 4, [](int, int) { return kBlue; });
    // The same name beside the scene and in the current directory: the scene's wins.
    WriteImage(folder / "scenes" / "deeper" / "both.png", 4, 4, [](int, int) { return kRed; });
    WriteImage(folder / "work" / "both.png", 4, 4, [](int, int) { return kBlue; });
    fs::create_directories(folder / "scenes" / "deeper" / "inner");
    WriteImage(folder / "scenes" / "deeper" / "inner" / "mark.png", 4, 4,
               [](int, int) { return kWhite; });
    const fs::path previous = fs::current_path();
    fs::current_path(folder / "work");
    struct Case {
        const char* name;
        Colour colour;
    } cases[] = {
        {"../../textures/crown.png", kGreen},
        {"here.png", kBlue},
        {"both.png", kRed},
        // Blender's form of a name relative to the scene's folder.
        {"//inner/mark.png", kWhite},
        {"//../../textures/crown.png", kGreen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        ASSERT_EQ(Parse(std::string("Texture2 { filename \"") + c.name + "\" }\nCube { }\n",
                        "scenes/deeper/scene.wrl"),
                  0);
        EXPECT_TRUE(messages.empty()) << messages.front();
        ASSERT_EQ(Textures().size(), 1u);
        ExpectColour(DrawScene(), 0.0f, 0.0f, c.colour);
    }
    fs::current_path(previous);
}

// A node that loads nothing makes no object and leaves later shapes untextured; the
// parse goes on.
TEST_F(Texture2Node, NodesThatLoadNothingAreReportedAndTheParseGoesOn) {
    const std::string name = Flat("blue.png", kBlue);
    const std::string tooLong(300, 'n');
    std::string cutName = "<";
    cutName.append(255, 'n').append("> texture not found. (Line:1).");
    struct Case {
        std::string text;
        std::vector<std::string> messages;
        bool textured;
    };
    const Case cases[] = {
        {"Texture2 { filename \"missing.png\" }",
         {"<missing.png> texture not found. (Line:1)."},
         false},
        // No file and no image: texturing is off, which needs no word.
        {"Texture2 { }", {}, false},
        {"Texture2 { filename \"\" }", {}, false},
        {"\nTexture2 {\n  filename missing.jpg\n  wrapS CLAMP\n}",
         {"<missing.jpg> texture not found. (Line:5)."},
         false},
        {"Texture2 { filename " + tooLong + " }", {cutName}, false},
        // A brace that was never opened ends the node before anything is loaded.
        {"Texture2 filename " + name + " }", {"Unbalance brace (Line:1)."}, false},
        // A file that is read wins over an image written in the node.
        {"Texture2 { image 1 1 3 0xFF0000 filename " + name + " }", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        messages.clear();
        ASSERT_EQ(Parse(c.text + "\nCube { }\n"), 0);
        EXPECT_EQ(messages, c.messages);
        ASSERT_EQ(Drawn().size(), c.textured ? 2u : 1u);
        EXPECT_EQ(Textures().size(), c.textured ? 1u : 0u);
        const RenderObject* cube = Drawn().back();
        EXPECT_EQ(cube->type, uint32_t(OBJECT_TYPE_SHAPE));
        EXPECT_EQ(bool(cube->geometry.flags & GEOMETRY_TEXTURED), c.textured);
    }
}

TEST_F(Texture2Node, ATextThatEndsInsideTheNodeStopsTheParse) {
    const std::string name = Flat("blue.png", kBlue);
    const std::string texts[] = {
        "Texture2 { filename " + name, "Texture2 { filename", "Texture2 { wrapS", "Texture2 {",
        "Texture2 { image 2 2 3 0xFF", "Texture2 { image 2"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        ASSERT_EQ(Parse("Cube { }\n" + text), 0);
        EXPECT_EQ(Drawn().size(), 1u);
        EXPECT_TRUE(Textures().empty());
    }
}

// The parse makes no OpenGL call: on a thread where no context is current the node
// reads its image into the scene's record, pixels and size, and the drawing thread
// (this one, with the context) makes the texture at the first frame.
TEST_F(Texture2Node, ParsingWithoutAContextKeepsTheImageForTheFirstFrame) {
    WriteImage(folder / "quadrants.png", 6, 4, [](int x, int y) { return Quadrant(x, y, 6, 4); });
    int result = -1;
    std::thread parser(
        [&] { result = Parse("Cube { }\nTexture2 { filename quadrants.png }\nSphere { }\n"); });
    parser.join();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(messages.empty()) << messages.front();
    ASSERT_EQ(Drawn().size(), 3u);
    EXPECT_TRUE(Drawn()[2]->geometry.flags & GEOMETRY_TEXTURED);
    ASSERT_EQ(SceneTextureImages().size(), 1u);
    const TextureImage* image = SceneTextureImages()[0];
    EXPECT_EQ(image->texture, 0u);
    ASSERT_EQ(image->width, 6);
    ASSERT_EQ(image->height, 4);
    ASSERT_EQ(image->components, 3);
    ASSERT_NE(image->pixels, nullptr);
    // Bottom row first: the bottom left pixel is blue, the top right one green.
    const auto pixel = [&](int x, int row) {
        const uint8_t* p = image->pixels + (size_t(row) * 6 + x) * 3;
        return Colour{p[0], p[1], p[2]};
    };
    EXPECT_EQ(pixel(0, 0), kBlue);
    EXPECT_EQ(pixel(5, 0), kWhite);
    EXPECT_EQ(pixel(0, 3), kRed);
    EXPECT_EQ(pixel(5, 3), kGreen);

    DrawScene();
    EXPECT_NE(image->texture, 0u);
    EXPECT_TRUE(glIsTexture(image->texture));
}
