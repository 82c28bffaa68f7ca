// FontStyle and AsciiText: scenes parsed with the engine's node table, without a GL
// context for the quads and boxes they lay out, and on a real headless context for the
// pixels their text objects draw, the way the frame draws them. The fonts are small
// files of solid glyphs written into the current directory, where the text nodes look
// first, so that inked columns show exactly where the pen went. Last, small scenes in
// the fonts the build makes, rendered as lumvane-render renders them.
#include "geometry/draw_routines.h"
#include "geometry/render_object.h"
#include "platform/headless_gl.h"
#include "render/frame.h"
#include "render/frame_lock.h"
#include "render/node_table.h"
#include "render/render_scene.h"
#include "render/settings.h"
#include "render/text_nodes.h"
#include "render/texture_font.h"
#include "support/node_fixture.h"
#include "core/allocator.h"
#include "core/error_list.h"
#include "vrml/lexer.h"
#include "core/matrix.h"
#include "vrml/parse_loop.h"
#include "vrml/traversal_state.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr float kPixelsPerTexel = 2; // with a FontStyle size of twice the font's line

struct SolidGlyph {
    char c;
    int width; // also the advance
    int x;     // in the texture; every glyph is 8 texels high at y = 2
};

// A font of solid glyphs, each as wide as its advance, in a 32 x 16 texture.
std::vector<uint8_t> SolidFont(int32_t format, int ascent, int descent,
                               const std::vector<SolidGlyph>& glyphs) {
    constexpr int w = 32, h = 16;
    std::vector<uint8_t> texels(w * h, 0);
    for (const SolidGlyph& g : glyphs)
        for (int y = 2; y < 10; ++y)
            std::memset(&texels[size_t(y * w + g.x)], 255, size_t(g.width));

    std::vector<uint8_t> out = {0xFF, 't', 'x', 'f'};
    auto put = [&out](const void* p, size_t n) {
        out.insert(out.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    };
    const int32_t header[7] = {0x12345678, format, w, h, ascent, descent, int32_t(glyphs.size())};
    put(header, sizeof header);
    for (const SolidGlyph& g : glyphs) {
        const GlyphInfo info = {
            uint16_t(g.c), uint8_t(g.width), 8, 0, 0, int8_t(g.width), 0, int16_t(g.x), 2};
        put(&info, sizeof info);
    }
    if (format == TXF_FORMAT_BYTE) {
        put(texels.data(), texels.size());
    } else {
        for (int y = 0; y < h; ++y)
            for (int j = 0; j < w / 8; ++j) {
                uint8_t byte = 0;
                for (int k = 0; k < 8; ++k)
                    byte |= texels[size_t(y * w + 8 * j + k)] ? 1 << k : 0;
                out.push_back(byte);
            }
    }
    return out;
}

void WriteFile(const char* name, const std::vector<uint8_t>& bytes) {
    FILE* file = std::fopen(name, "wb");
    ASSERT_NE(file, nullptr) << name;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

using Strings = std::vector<std::string>;

class TextNodes : public ::testing::Test {
  protected:
    SceneContext* context = GetSceneContext();
    std::unique_ptr<HeadlessGLContext> gl;
    std::string home, folder;

    void SetUp() override {
        ASSERT_NE(context, nullptr);
        std::string reason;
        gl = HeadlessGLContext::Create(kWidth, kHeight, &reason);
        ASSERT_NE(gl, nullptr) << reason;
        SetFrameSurface(gl.get());
        ErrorListOpen(nullptr, 0);

        // serif.txf in bytes, sans.txf as a bitmap; no typewriter.txf here.
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        home = cwd;
        std::string pattern = ::testing::TempDir() + "text_nodes_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        ASSERT_EQ(chdir(folder.c_str()), 0);
        WriteFile("serif.txf", SolidFont(TXF_FORMAT_BYTE, 10, 2, {{'A', 8, 2}, {'B', 12, 14}}));
        WriteFile("sans.txf", SolidFont(TXF_FORMAT_BITMAP, 20, 4, {{'A', 16, 2}, {'B', 8, 20}}));
    }

    void TearDown() override {
        ClearObjects(context);
        SetFrameSurface(nullptr);
        context->objectTop = context->drawOrderTop = -1;
        ErrorListClose();
        for (const char* name : {"serif.txf", "sans.txf", "typewriter.txf"})
            std::remove(name);
        if (!home.empty()) {
            EXPECT_EQ(chdir(home.c_str()), 0);
        }
        if (!folder.empty()) rmdir(folder.c_str());
    }

    // Parses the text as the prepared text of a scene file.
    void Parse(const std::string& text) {
        char* block = static_cast<char*>(MemAlloc(0, uint32_t(text.size() + 1)));
        std::memcpy(block, text.c_str(), text.size() + 1);
        context->sceneText = context->textCursor = block;
        context->inlineActive = 0;
        ASSERT_EQ(ParseScene(SceneNodeTable()), 0);
    }

    std::vector<RenderObject*> Drawn() const {
        std::vector<RenderObject*> objects;
        for (int32_t i = 0; i <= context->drawOrderTop; ++i)
            objects.push_back(context->objects[context->drawOrder[i]]);
        return objects;
    }

    // One pixel a scene unit, the origin at the centre of the picture.
    void Project() {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-kWidth / 2, kWidth / 2, -kHeight / 2, kHeight / 2, -10, 10);
        glMatrixMode(GL_MODELVIEW);
        ViewMatrix = kIdentityMatrix;
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    // Draws the object as the frame does, checks that it leaves the state as it found
    // it, and reads the picture.
    RGBImage Draw(const RenderObject* object) {
        EXPECT_EQ(object->type, uint32_t(OBJECT_TYPE_TEXT));
        glLoadMatrixf(ViewMatrix.m);
        DrawTextObject(object);
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
        EXPECT_FALSE(glIsEnabled(GL_ALPHA_TEST));
        EXPECT_FALSE(glIsEnabled(GL_BLEND));
        GLint bound = -1;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ(bound, 0);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        glLoadIdentity();
        RGBImage image;
        EXPECT_EQ(gl->Present(), 0);
        EXPECT_EQ(gl->ReadPixels(image), 0);
        return image;
    }
};

bool Inked(const RGBImage& image, int column, int row) {
    const uint8_t* p = &image.pixels[(size_t(row) * size_t(image.width) + size_t(column)) * 3];
    return p[0] > 16 || p[1] > 16 || p[2] > 16;
}

// Picture row of height y above the centre (pixel centres at half units).
int RowAt(float y) {
    return int(kHeight / 2 - 0.5f - y);
}

// The first and last inked column of the rows whose heights lie in [y0, y1].
std::pair<int, int> InkedColumns(const RGBImage& image, float y0, float y1) {
    int first = kWidth, last = -1;
    for (int row = RowAt(y1); row <= RowAt(y0); ++row)
        for (int x = 0; x < kWidth; ++x)
            if (Inked(image, x, row)) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
    return {first, last};
}

} // namespace

TEST_F(TextNodes, EachJustificationAndWidthPutsTheInkWhereTheLayoutSays) {
    const struct {
        const char* font;
        const char* fields;
        int justification;
        float spacing;
        float widths[2]; // pixels; 0: the natural width, two pixels a texel
    } cases[] = {
        {"serif.txf", "", JUSTIFY_LEFT, 1, {}},
        {"serif.txf", "justification LEFT", JUSTIFY_LEFT, 1, {}},
        {"serif.txf", "justification CENTER spacing 2", JUSTIFY_CENTER, 2, {}},
        {"serif.txf", "justification RIGHT", JUSTIFY_RIGHT, 1, {}},
        {"sans.txf", "justification CENTER", JUSTIFY_CENTER, 1, {}},
        // Each string is stretched or squeezed to its own width; 0 keeps it.
        {"serif.txf", "justification RIGHT width [ 80, 0 ]", JUSTIFY_RIGHT, 1, {80, 0}},
        {"serif.txf", "width [ 30 10 ] spacing 1.5", JUSTIFY_LEFT, 1.5f, {30, 10}},
        {"sans.txf", "width 0 justification CENTER", JUSTIFY_CENTER, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.font) + " " + c.fields);
        TextureFont* font = LoadTextureFont(c.font);
        ASSERT_NE(font, nullptr) << TextureFontError();
        const int line = font->maxAscent + font->maxDescent;
        // Two pixels a texel: the line is twice as many pixels high as the font's.
        const std::string style = std::string("FontStyle { size ") + std::to_string(2 * line) +
                                  (std::strcmp(c.font, "sans.txf") == 0 ? " family SANS }" : " }");
        // Three lines: "AAB", "B" and an empty one after the list's end.
        Parse(style + " AsciiText { string [ \"AAB\", \"B\" ] " + c.fields + " }");
        ASSERT_EQ(Drawn().size(), 1u);
        Project();
        const RGBImage image = Draw(Drawn()[0]);

        const char* lines[] = {"AAB", "B"};
        std::vector<std::pair<float, float>> bands; // heights of each line's ink
        for (int i = 0; i < 2; ++i) {
            const int natural =
                MeasureText(font, lines[i], int(std::strlen(lines[i])), nullptr, nullptr);
            const float w = c.widths[i] > 0 ? c.widths[i] : kPixelsPerTexel * float(natural);
            const float start = c.justification == JUSTIFY_CENTER  ? -0.5f * w
                                : c.justification == JUSTIFY_RIGHT ? -w
                                                                   : 0;
            const int first = int(kWidth / 2 + start);
            const int last = first + int(w) - 1;
            const float base = -float(i) * c.spacing * float(line) * kPixelsPerTexel;
            bands.push_back({base, base + 8 * kPixelsPerTexel});
            const auto [inkFirst, inkLast] = InkedColumns(image, base + 1, base + 15);
            EXPECT_NEAR(inkFirst, first, 1) << "line " << i;
            EXPECT_NEAR(inkLast, last, 1) << "line " << i;
        }
        FreeTextureFont(font);

        // Nothing outside the two lines.
        int stray = 0;
        for (int row = 0; row < kHeight; ++row) {
            const float y = kHeight / 2 - 0.5f - float(row);
            bool inBand = false;
            for (const auto& [y0, y1] : bands)
                inBand = inBand || (y > y0 - 1 && y < y1 + 1);
            for (int x = 0; x < kWidth && !inBand; ++x)
                stray += Inked(image, x, row);
        }
        EXPECT_EQ(stray, 0);
        TearDown();
        SetUp();
    }
}

TEST_F(TextNodes, TheTextCarriesTheDiffuseColourAndTheTransform) {
    Parse("FontStyle { size 24 } Translation { translation 8 0 0 }"
          " Material { ambientColor 0 0 1 diffuseColor 1 0 0 } AsciiText { string \"A\" }");
    ASSERT_EQ(Drawn().size(), 1u);
    Project();
    // Lit by a white light from the viewer alone: the text shows its diffuse colour,
    // not the ambient one.
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    const float none[4] = {0, 0, 0, 1};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, none);
    const RGBImage image = Draw(Drawn()[0]);
    glDisable(GL_LIGHT0);

    // The 8 texels of 'A', two pixels each, begin 8 pixels right.
    const auto [first, last] = InkedColumns(image, 1, 15);
    EXPECT_NEAR(first, kWidth / 2 + 8, 1);
    EXPECT_NEAR(last, kWidth / 2 + 8 + 15, 1);
    const uint8_t* p = &image.pixels[(size_t(RowAt(8)) * kWidth + size_t(first + 4)) * 3];
    EXPECT_GT(p[0], 200);
    EXPECT_LT(p[1], 30);
    EXPECT_LT(p[2], 30);
    // The material went back with the attributes.
    float after[4];
    glGetMaterialfv(GL_FRONT, GL_DIFFUSE, after);
    EXPECT_FLOAT_EQ(after[0], 0.8f);
    EXPECT_FLOAT_EQ(after[1], 0.8f);
    glDisable(GL_LIGHTING);
}

// Laid out while parsing with no GL context current: the quads of the inked glyphs and
// their box in world space, from the font of the family, scaled to the size, carried by
// the transform.
TEST_F(TextNodes, TheQuadsAndTheirBoxNeedNoGLContext) {
    struct Box {
        float min[3], max[3];
    };
    const struct {
        const char* scene;
        std::vector<Box> boxes;
        int32_t quads; // of the first object
    } cases[] = {
        // serif.txf: 'A' 8 texels wide, 'B' 12, both 8 high on the baseline, a line of
        // 12; size 12 makes a texel a unit.
        {"FontStyle { size 12 } AsciiText { string \"AAB\" }", {{{0, 0, 0}, {28, 8, 0}}}, 3},
        {"FontStyle { size 6 } AsciiText { string \"AAB\" }", {{{0, 0, 0}, {14, 4, 0}}}, 3},
        // A second line one size lower; the empty one after the list has no quad.
        {"FontStyle { size 12 } AsciiText { string [ \"AAB\", \"B\" ] }",
         {{{0, -12, 0}, {28, 8, 0}}},
         4},
        {"FontStyle { size 12 } AsciiText { string [ \"A\", \"\", \"A\" ] spacing 2 }",
         {{{0, -48, 0}, {8, 8, 0}}},
         2},
        // A code without a glyph makes no quad and moves no pen.
        {"FontStyle { size 12 } AsciiText { string \"A?B\" justification CENTER }",
         {{{-10, 0, 0}, {10, 8, 0}}},
         2},
        {"FontStyle { size 12 } Translation { translation 5 2 -3 }"
         " AsciiText { string \"B\" justification RIGHT }",
         {{{-7, 2, -3}, {5, 10, -3}}},
         1},
        {"FontStyle { size 12 } Scale { scaleFactor 2 1 1 } Rotation { rotation 1 0 0 1.5707964 }"
         " AsciiText { string \"A\" width 4 }",
         {{{0, 0, 0}, {8, 0, 8}}},
         1},
        // sans.txf: 'A' 16 texels wide, a line of 24. After the Separator, serif at
        // the default size, 10.
        {"Separator { FontStyle { family SANS size 24 } AsciiText { string \"A\" } }"
         " AsciiText { string \"A\" }",
         {{{0, 0, 0}, {16, 8, 0}}, {{0, 0, 0}, {80.0f / 12, 80.0f / 12, 0}}},
         1},
        {"FontStyle { family SANS size 24 } FontStyle { family CURSIVE size 12 }"
         " AsciiText { string \"A\" }",
         {{{0, 0, 0}, {8, 8, 0}}},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scene);
        SetFrameSurface(nullptr);
        gl.reset();
        ASSERT_EQ(glGetString(GL_VERSION), nullptr) << "a GL context is current";
        Parse(c.scene);
        const std::vector<RenderObject*> objects = Drawn();
        ASSERT_EQ(objects.size(), c.boxes.size());
        for (size_t i = 0; i < objects.size(); ++i) {
            SCOPED_TRACE("object " + std::to_string(i));
            const RenderObject* o = objects[i];
            ASSERT_NE(o->text, nullptr);
            if (i == 0) {
                EXPECT_EQ(o->text->quadCount, c.quads);
            }
            EXPECT_EQ(o->drawnBoxSet, 1);
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(o->drawnBoxMin[k], c.boxes[i].min[k], 1e-4f) << k;
                EXPECT_NEAR(o->drawnBoxMax[k], c.boxes[i].max[k], 1e-4f) << k;
                EXPECT_EQ(o->bboxMin[k], o->drawnBoxMin[k]);
                EXPECT_EQ(o->bboxMax[k], o->drawnBoxMax[k]);
            }
            for (int v = 0; v < 4 * o->text->quadCount; ++v) {
                const TextVertex& p = o->text->vertices[v];
                EXPECT_TRUE(p.x >= o->drawnBoxMin[0] && p.x <= o->drawnBoxMax[0]) << v;
                EXPECT_TRUE(p.s >= 0 && p.s <= 1 && p.t >= 0 && p.t <= 1) << v;
            }
        }
        EXPECT_EQ(Messages(), Strings{});
        TearDown();
        SetUp();
    }
}

TEST_F(TextNodes, ANodeThatCannotBeDrawnLeavesNothingBehind) {
    const std::vector<uint8_t> broken = {'t', 'x', 'f', 0};
    auto font = [](int ascent, int descent) {
        return SolidFont(TXF_FORMAT_BYTE, ascent, descent, {{'A', 8, 2}});
    };
    const std::string typewriter = "FontStyle { family TYPEWRITER } AsciiText { string \"A\" }";
    const Strings refused = {
        "Font file \"typewriter.txf\" cannot be loaded for 'AsciiText' (Line:1)."};
    const struct {
        std::string scene;
        size_t objects;
        Strings messages;
        std::vector<uint8_t> typewriter; // the current directory's typewriter.txf
    } cases[] = {
        // The font cannot be loaded: each node says so and leaves no list open, and the
        // parse goes on.
        {"AsciiText { string \"A\" } FontStyle { family TYPEWRITER }"
         " AsciiText { string \"A\" } AsciiText { string \"A\" }",
         1,
         {refused[0], refused[0]},
         broken},
        {typewriter + " FontStyle { family SANS } AsciiText { string \"A\" }", 1, refused, broken},
        // A font whose line has no height, also where its ascent and descent would
        // overflow when added; a line of any height is good.
        {typewriter, 0, refused, font(-5, 2)},
        {typewriter, 0, refused, font(INT_MIN, -1)},
        {typewriter, 1, {}, font(INT_MAX, INT_MAX)},
        {"AsciiText { spacing 2 width 3 } AsciiText { string \"A\" }", 1, {}, broken},
        // Glyphs without ink, or none at all: nothing to draw, no object.
        {"AsciiText { string [ \" \", \"\" ] } AsciiText { string \"?\" }", 0, {}, broken},
        {"AsciiText string \"A\" } AsciiText { string \"A\" }",
         1,
         {"Unbalance brace (Line:1)."},
         broken},
        {"AsciiText { string \"A\"\ncolour 1 }",
         1,
         {"Found <colour> in a AsciiText NODE (Line:2)."},
         broken},
        {"AsciiText { string \"A\" ", 0, {}, broken},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scene);
        WriteFile("typewriter.txf", c.typewriter);
        Parse(c.scene);
        EXPECT_EQ(Drawn().size(), c.objects);
        EXPECT_EQ(context->objectTop, int32_t(c.objects) - 1);
        GLint compiling = -1;
        glGetIntegerv(GL_LIST_INDEX, &compiling);
        EXPECT_EQ(compiling, 0);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        EXPECT_EQ(Messages(), c.messages);
        TearDown();
        SetUp();
    }
}

TEST_F(TextNodes, FontStyleSetsFamilyStyleAndSize) {
    const struct {
        const char* body;
        float size;
        int32_t family, style;
        Strings messages;
    } cases[] = {
        {"{ family SANS size 3.5 style BOLD }", 3.5f, 2, 2, {}},
        {"{ family TYPEWRITER style ITALIC }", 10, 4, 4, {}},
        // A node that names no field puts the defaults back.
        {"{ }", 10, 1, 1, {}},
        {"{ family CURSIVE }", 10, 1, 1, {}},
        // A group of styles sets them all and ends at its ")": the fields after it count.
        {"{ style (BOLD | ITALIC) size 4 }", 4, 1, 6, {}},
        {"{ style (NONE | ITALIC) }", 10, 1, 4, {}},
        {"{ style BOLDER }", 10, 1, 1, {}}, // words match whole
        {"{ weight 3 }",
         10,
         1,
         1,
         {"Found <weight> in a FontStyle NODE (Line:0).",}},
        // Without "{" the state keeps what it had.
        {"family SANS }", 7, 4, 2, {"Unbalance brace (Line:0)."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        ASSERT_EQ(BeginParse(context), 0);
        VRMLState* state = context->currentState;
        state->fontSize = 7;
        state->fontFamily = 4;
        state->fontStyle = 2;
        std::string text = c.body;
        context->textCursor = text.data();
        currentLine = 0;
        EXPECT_EQ(FontStyleHandler(context), 0);
        EXPECT_EQ(state->fontSize, c.size);
        EXPECT_EQ(state->fontFamily, c.family);
        EXPECT_EQ(state->fontStyle, c.style);
        EXPECT_EQ(Messages(), c.messages);
        ReleaseTraversalState(context);
        TearDown();
        SetUp();
    }
    // The text ends before the node does.
    ASSERT_EQ(BeginParse(context), 0);
    std::string text = "{ family";
    context->textCursor = text.data();
    EXPECT_EQ(FontStyleHandler(context), 1);
    ReleaseTraversalState(context);
}

namespace {

constexpr int kPictureWidth = 300;
constexpr int kPictureHeight = 200;

struct Ink {
    int left = kPictureWidth, right = -1, top = kPictureHeight, bottom = -1;
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
};

bool IsInk(const RGBImage& image, int x, int y) {
    const uint8_t* p = &image.pixels[(size_t(y) * size_t(image.width) + size_t(x)) * 3];
    return p[0] + p[1] + p[2] > 60;
}

// The box of the inked pixels.
Ink InkOf(const RGBImage& image) {
    Ink ink;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (IsInk(image, x, y)) {
                ink.left = std::min(ink.left, x);
                ink.right = std::max(ink.right, x);
                ink.top = std::min(ink.top, y);
                ink.bottom = std::max(ink.bottom, y);
            }
    return ink;
}

// Small scenes in the fonts the build makes, drawn as lumvane-render draws them, on
// one context for the suite, as a window has one for its life.
class TextPictures : public ::testing::Test {
  protected:
    static inline std::unique_ptr<HeadlessGLContext> gl;
    static inline std::string reason;

    static void SetUpTestSuite() {
        gl = HeadlessGLContext::Create(kPictureWidth, kPictureHeight, &reason);
    }
    static void TearDownTestSuite() { gl.reset(); }

    void SetUp() override {
        ASSERT_TRUE(gl) << "no headless OpenGL context: " << reason;
        ASSERT_EQ(gl->MakeCurrent(), 0);
        ASSERT_EQ(SetDefaultSettings(), 0);
        ErrorListOpen(nullptr, 0);
    }
    void TearDown() override { ErrorListClose(); }

    static RGBImage Render(const std::string& scene) {
        SceneContext* context = GetSceneContext();
        {
            std::lock_guard<std::mutex> frame(FrameLock());
            context->sceneReady = 0;
        }
        char* block = static_cast<char*>(MemAlloc(0, uint32_t(scene.size() + 1)));
        std::memcpy(block, scene.c_str(), scene.size() + 1);
        context->sceneText = context->textCursor = block;
        context->inlineActive = 0;
        ParseScene(SceneNodeTable());
        EXPECT_EQ(context->sceneReady, 1);
        RGBImage image;
        EXPECT_EQ(RenderScene(gl.get(), 1, image), 0);
        EXPECT_EQ(Messages(), Strings{});
        return image;
    }
};

// 20 pixels a scene unit, the origin in the middle of the picture.
const std::string kCamera = "OrthographicCamera { position 0 0 10 height 10 } ";

} // namespace

TEST_F(TextPictures, TheSizeIsTheHeightOfALine) {
    const Ink small = InkOf(Render(kCamera + "FontStyle { size 1 } AsciiText { string \"HH\" }"));
    const Ink large = InkOf(Render(kCamera + "FontStyle { size 2 } AsciiText { string \"HH\" }"));
    ASSERT_GT(small.height(), 5);
    EXPECT_NEAR(double(large.height()) / small.height(), 2, 0.2);
    EXPECT_NEAR(double(large.width()) / small.width(), 2, 0.2);
    // A capital stands on the baseline (y = 0, the middle row) and is less than a line
    // of 20 pixels high.
    EXPECT_NEAR(small.bottom, kPictureHeight / 2, 1);
    EXPECT_LT(small.height(), 20);

    // A second line one line lower, twice that with spacing 2.
    for (float spacing : {1.0f, 2.0f}) {
        SCOPED_TRACE(spacing);
        const Ink two = InkOf(Render(kCamera + "FontStyle { size 1 } AsciiText { spacing " +
                                     std::to_string(spacing) + " string [ \"HH\", \"HH\" ] }"));
        EXPECT_NEAR(two.bottom, kPictureHeight / 2 + 20 * spacing, 1);
        EXPECT_EQ(two.top, small.top);
    }
}

TEST_F(TextPictures, JustificationAndWidthPlaceTheStringAboutTheOrigin) {
    // The natural width of the string in pixels at size 2, from the font's advances.
    char path[4096];
    ASSERT_EQ(LocateFontFile(FontFileName(FONT_FAMILY_SERIF, FONT_STYLE_NONE), path, sizeof path),
              0);
    TextureFont* font = LoadTextureFont(path);
    ASSERT_NE(font, nullptr) << TextureFontError();
    const double natural =
        40.0 * MeasureText(font, "HIH", 3, nullptr, nullptr) / (font->maxAscent + font->maxDescent);
    FreeTextureFont(font);

    const int middle = kPictureWidth / 2;
    const struct {
        const char* fields;
        double left, right; // where the ink lies, in pixels from the middle
    } cases[] = {
        {"justification LEFT", 0, natural},
        {"justification RIGHT", -natural, 0},
        {"justification CENTER", -natural / 2, natural / 2},
        {"justification RIGHT width 6", -120, 0},
        {"justification CENTER width [ 3 ]", -30, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        const Ink ink = InkOf(
            Render(kCamera + "FontStyle { size 2 } AsciiText { string \"HIH\" " + c.fields + " }"));
        // The H's sides sit a little inside the pen's steps.
        EXPECT_NEAR(ink.left, middle + c.left, 5);
        EXPECT_NEAR(ink.right, middle + c.right, 5);
    }
}

TEST_F(TextPictures, TheTextIsInTheMaterialsDiffuseColour) {
    const struct {
        const char* material;
        int channel; // the one lit channel
    } cases[] = {
        {"Material { diffuseColor 1 0 0 }", 0},
        {"Material { ambientColor 1 0 0 diffuseColor 0 1 0 }", 1},
        {"Material { diffuseColor [ 0 0 1, 1 0 0 ] }", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.material);
        const RGBImage image =
            Render(kCamera + c.material + " FontStyle { size 3 } AsciiText { string \"HH\" }");
        int brightest = 0, inked = 0;
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                if (!IsInk(image, x, y)) continue;
                ++inked;
                const uint8_t* p = &image.pixels[(size_t(y) * size_t(image.width) + size_t(x)) * 3];
                brightest = std::max(brightest, int(p[c.channel]));
                for (int other = 0; other < 3; ++other) {
                    if (other == c.channel) continue;
                    EXPECT_LT(p[other], p[c.channel] / 3 + 8) << x << "," << y;
                }
            }
        EXPECT_GT(inked, 100);
        EXPECT_GT(brightest, 190); // facing the headlight
    }
}

// Without a camera the first view frames what is drawn: text far from the origin is in
// the middle of the picture, as large as the view allows, and inside the scene's box.
TEST_F(TextPictures, TextAwayFromTheOriginIsFramed) {
    for (const char* transform :
         {"Translation { translation 40 25 0 }",
          "Translation { translation -30 -60 5 } Scale { scaleFactor 3 3 3 }",
          "Rotation { rotation 0 0 1 1.5707964 }"}) {
        SCOPED_TRACE(transform);
        const Ink ink = InkOf(
            Render(std::string(transform) + " AsciiText { string \"Framed\" justification LEFT }"));
        ASSERT_GE(ink.right, 0) << "no ink";
        EXPECT_GT(ink.left, 0);
        EXPECT_LT(ink.right, kPictureWidth - 1);
        EXPECT_GT(ink.top, 0);
        EXPECT_LT(ink.bottom, kPictureHeight - 1);
        EXPECT_NEAR((ink.left + ink.right) / 2.0, kPictureWidth / 2, kPictureWidth / 10);
        EXPECT_NEAR((ink.top + ink.bottom) / 2.0, kPictureHeight / 2, kPictureHeight / 10);
        EXPECT_GT(std::max(ink.width(), ink.height()), kPictureHeight / 2);
        // The scene's box holds what the text draws.
        const SceneContext* context = GetSceneContext();
        const RenderObject* text = context->objects[0];
        for (int i = 0; i < 3; ++i) {
            EXPECT_LE(context->sceneBoxMin[i], text->drawnBoxMin[i]) << i;
            EXPECT_GE(context->sceneBoxMax[i], text->drawnBoxMax[i]) << i;
        }
    }
}
