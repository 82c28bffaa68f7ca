// FontStyle and AsciiText on a real headless context: scenes parsed with the engine's
// node table, their text lists called the way the frame calls them, and the pixels
// read back. The fonts are small files of solid glyphs written into the current
// directory, where the text nodes look first, so that inked columns show exactly
// where the pen went.
#include "geometry/draw_routines.h"
#include "geometry/render_object.h"
#include "platform/headless_gl.h"
#include "render/node_table.h"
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

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr float kPixelsPerTexel = 2;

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
        ClearObjects(context); // while the lists' context lives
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

    // One pixel a texel on the text's plane: scene units are 2 / 0.15 pixels, and the
    // origin is the centre of the picture.
    void Project() {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-kWidth / 2, kWidth / 2, -kHeight / 2, kHeight / 2, -10, 10);
        glMatrixMode(GL_MODELVIEW);
        ViewMatrix = kIdentityMatrix;
        const float k = kPixelsPerTexel / kGlyphScale;
        MatrixScale(ViewMatrix, k, k, k);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    // Draws the object as the frame does, checks that its list leaves the state as it
    // found it, and reads the picture.
    RGBImage Draw(const RenderObject* object) {
        EXPECT_EQ(object->type, uint32_t(OBJECT_TYPE_TEXT));
        glLoadMatrixf(ViewMatrix.m);
        glCallList(object->displayList);
        float after[16];
        glGetFloatv(GL_MODELVIEW_MATRIX, after);
        for (int i = 0; i < 16; ++i)
            EXPECT_FLOAT_EQ(after[i], ViewMatrix[i]) << "modelview element " << i;
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
        EXPECT_FALSE(glIsEnabled(GL_ALPHA_TEST));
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

TEST_F(TextNodes, EachJustificationPutsTheInkWhereMeasureTextSays) {
    const struct {
        const char* font;
        const char* fields;
        int justification;
        float spacing;
    } cases[] = {
        {"serif.txf", "", JUSTIFY_LEFT, 1},
        {"serif.txf", "justification LEFT", JUSTIFY_LEFT, 1},
        {"serif.txf", "justification CENTER spacing 2", JUSTIFY_CENTER, 2},
        {"serif.txf", "justification RIGHT", JUSTIFY_RIGHT, 1},
        {"sans.txf", "justification CENTER", JUSTIFY_CENTER, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.font) + " " + c.fields);
        const std::string style =
            std::strcmp(c.font, "sans.txf") == 0 ? "FontStyle { family SANS }" : "";
        // Three lines: "AAB", "B" and an empty one after the list's end.
        Parse(style + " AsciiText { string [ \"AAB\", \"B\" ] " + c.fields + " }");
        ASSERT_EQ(Drawn().size(), 1u);
        Project();
        const RGBImage image = Draw(Drawn()[0]);

        TextureFont* font = LoadTextureFont(c.font);
        ASSERT_NE(font, nullptr) << TextureFontError();
        int ascent, descent;
        const char* lines[] = {"AAB", "B"};
        std::vector<std::pair<float, float>> bands; // heights of each line's ink
        for (int i = 0; i < 2; ++i) {
            const int w =
                MeasureText(font, lines[i], int(std::strlen(lines[i])), &ascent, &descent);
            const float start = c.justification == JUSTIFY_CENTER  ? -0.5f * float(w)
                                : c.justification == JUSTIFY_RIGHT ? -float(w)
                                                                   : 0;
            const int first = int(kWidth / 2 + kPixelsPerTexel * start);
            const int last = first + int(kPixelsPerTexel * float(w)) - 1;
            const float base = -float(i) * c.spacing * float(ascent + descent) * kPixelsPerTexel;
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

TEST_F(TextNodes, TheListCarriesTheMaterialAndTheTransform) {
    Parse("Translation { translation 0.6 0 0 } Material { diffuseColor 1 0 0 }"
          " AsciiText { string \"A\" }");
    ASSERT_EQ(Drawn().size(), 1u);
    Project();
    // Lit by a white light from the viewer alone: the text shows its diffuse colour,
    // not the grey ambient entry every Material starts with.
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glEnable(GL_NORMALIZE); // the test's view scales, which would dim the normal
    const float none[4] = {0, 0, 0, 1};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, none);
    const RGBImage image = Draw(Drawn()[0]);
    glDisable(GL_LIGHT0);
    glDisable(GL_NORMALIZE);

    // 0.6 scene units are 4 font texels: the 8 texels of 'A' begin 8 pixels right.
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

TEST_F(TextNodes, TheBoxComesFromTheWidthAndLinesOfTheFontOfTheFamily) {
    std::string typewriter = std::string(kFontDataFolders[0]) + "/typewriter.txf";
    TextureFont* generated = LoadTextureFont(typewriter.c_str());
    ASSERT_NE(generated, nullptr) << typewriter << ": " << TextureFontError();
    const float tw = float(MeasureText(generated, "AAB", 3, nullptr, nullptr)) / 20;
    const float th = float(generated->maxAscent + generated->maxDescent) / 20;
    FreeTextureFont(generated);

    struct Box {
        float x, y; // the box is (-x, -y, 1) .. (x, y, 1)
    };
    const struct {
        const char* scene;
        std::vector<Box> boxes;
    } cases[] = {
        {"AsciiText { string \"AAB\" }", {{1.4f, 0.6f}}},
        // A list's text ends in a line feed: 3 lines, 40 / 3 texels wide, truncated.
        {"AsciiText { string [ \"AAB\", \"B\" ] }", {{0.65f, 1.8f}}},
        {"Separator { FontStyle { family SANS } AsciiText { string \"A\" } }"
         " AsciiText { string \"A\" }",
         {{0.8f, 1.2f}, {0.4f, 0.6f}}},
        {"FontStyle { family SANS } FontStyle { family CURSIVE } AsciiText { string \"A\" }",
         {{0.4f, 0.6f}}},
        // Not in the current directory: the font the build made.
        {"FontStyle { family TYPEWRITER } AsciiText { string \"AAB\" }", {{tw, th}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scene);
        Parse(c.scene);
        const std::vector<RenderObject*> objects = Drawn();
        ASSERT_EQ(objects.size(), c.boxes.size());
        for (size_t i = 0; i < objects.size(); ++i) {
            const RenderObject* o = objects[i];
            EXPECT_NE(o->displayList, 0u);
            EXPECT_NE(o->texture, 0u);
            EXPECT_FLOAT_EQ(o->bboxMin[0], -c.boxes[i].x) << "object " << i;
            EXPECT_FLOAT_EQ(o->bboxMin[1], -c.boxes[i].y) << "object " << i;
            EXPECT_FLOAT_EQ(o->bboxMax[0], c.boxes[i].x) << "object " << i;
            EXPECT_FLOAT_EQ(o->bboxMax[1], c.boxes[i].y) << "object " << i;
            EXPECT_EQ(o->bboxMin[2], 1.0f);
            EXPECT_EQ(o->bboxMax[2], 1.0f);
        }
        EXPECT_EQ(Messages(), Strings{});
        TearDown();
        SetUp();
    }
}

TEST_F(TextNodes, ANodeThatCannotBeDrawnLeavesNothingBehind) {
    const struct {
        const char* scene;
        size_t objects;
        Strings messages;
    } cases[] = {
        // The font cannot be loaded: each node says so and leaves no list open, and the
        // parse goes on.
        {"AsciiText { string \"A\" } FontStyle { family TYPEWRITER }"
         " AsciiText { string \"A\" } AsciiText { string \"A\" }",
         1,
         {"Font file \"typewriter.txf\" cannot be loaded for 'AsciiText' (Line:1).",
          "Font file \"typewriter.txf\" cannot be loaded for 'AsciiText' (Line:1)."}},
        {"FontStyle { family TYPEWRITER } AsciiText { string \"A\" }"
         " FontStyle { family SANS } AsciiText { string \"A\" }",
         1,
         {"Font file \"typewriter.txf\" cannot be loaded for 'AsciiText' (Line:1)."}},
        {"AsciiText { spacing 2 width 3 } AsciiText { string \"A\" }", 1, {}},
        {"AsciiText string \"A\" } AsciiText { string \"A\" }", 1, {"Unbalance brace (Line:1)."}},
        {"AsciiText { string \"A\"\ncolour 1 }",
         1,
         {"Found <colour> in a AsciiText NODE (Line:2)."}},
        {"AsciiText { string \"A\" ", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scene);
        WriteFile("typewriter.txf", {'t', 'x', 'f', 0});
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
