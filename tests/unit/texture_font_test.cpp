// The texture font reader on small font files written here in both byte orders and
// both image formats, its failure texts, glyph lookup and measuring; and the fonts
// that the build makes from the DejaVu fonts.
#include "render/text_nodes.h"
#include "render/texture_font.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// FontBytes writes these members in this order and adds a zero byte after the advance, so a record
// takes 2 + 6 + 2 * 2 = 12 bytes in the file.
struct TestGlyph {
    uint16_t c;
    uint8_t width, height;
    int8_t xoffset, yoffset, advance;
    int16_t x, y;
};

// The texels are held one per byte whatever the format, and FontBytes packs them into bits for a
// bitmap, so one pattern serves both formats.
struct TestFont {
    int32_t format = TXF_FORMAT_BYTE;
    int32_t width = 0, height = 0;
    int32_t ascent = 0, descent = 0;
    std::vector<TestGlyph> glyphs;
    std::vector<uint8_t> texels; // width * height intensities, row 0 first
};

// Writes numbers as a machine of this order (swapped) or of the other order does.
struct Writer {
    bool swapped;
    std::vector<uint8_t> bytes;

    void Put(uint64_t value, int size) {
        for (int i = 0; i < size; ++i) {
            // The lowest byte goes first unless swapped is set: Put(0x1234, 2) appends 34 12, or
            // 12 34 when swapped.
            const int shift = swapped ? 8 * (size - 1 - i) : 8 * i; // little-endian host
            bytes.push_back(uint8_t(value >> shift));
        }
    }
};

// Lays out a 32-byte header (four magic bytes, the byte-order word and six numbers), the glyph
// records and then the image. The broken-file cases patch and cut the result at fixed offsets, so
// a change of layout here must be carried over to them.
std::vector<uint8_t> FontBytes(const TestFont& font, bool swapped) {
    Writer w{swapped, {0xFF, 't', 'x', 'f'}};
    // The byte order shows in how this word is stored: 78 56 34 12, or 12 34 56 78 when swapped.
    w.Put(0x12345678, 4);
    for (int32_t v : {font.format, font.width, font.height, font.ascent, font.descent,
                      int32_t(font.glyphs.size())})
        w.Put(uint32_t(v), 4);
    for (const TestGlyph& g : font.glyphs) {
        w.Put(g.c, 2);
        // The cast to one byte keeps the two's complement of a negative value: an advance of -3 is
        // stored as FD.
        for (int v :
             {int(g.width), int(g.height), int(g.xoffset), int(g.yoffset), int(g.advance), 0})
            w.Put(uint8_t(v), 1);
        w.Put(uint16_t(g.x), 2);
        w.Put(uint16_t(g.y), 2);
    }
    // A format that is neither of the two gets no image bytes at all; the test of an unknown
    // format relies on this.
    if (font.format == TXF_FORMAT_BYTE) {
        w.bytes.insert(w.bytes.end(), font.texels.begin(), font.texels.end());
    } else if (font.format == TXF_FORMAT_BITMAP) {
        // Each row starts on a new byte: 10 texels need (10 + 7) / 8 = 2 bytes, and the last six
        // bits stay 0.
        const int rowBytes = (font.width + 7) / 8;
        for (int y = 0; y < font.height; ++y) {
            // The lowest bit is the leftmost texel, and any intensity above 0 counts as ink. Texel
            // 9 goes to byte 9 / 8 = 1, bit 9 % 8 = 1, which is the value 2.
            std::vector<uint8_t> row(size_t(rowBytes), 0);
            for (int x = 0; x < font.width; ++x)
                if (font.texels[size_t(y * font.width + x)]) row[size_t(x / 8)] |= 1 << (x % 8);
            w.bytes.insert(w.bytes.end(), row.begin(), row.end());
        }
    }
    return w.bytes;
}

// Returns the path even when the file could not be opened; the failed expectation is then recorded
// and the caller's load fails as well. EXPECT is used because ASSERT needs a function that returns
// void.
std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = ::testing::TempDir() + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr) << path;
    if (file) {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    return path;
}

// A texture 10 texels wide (bitmap rows of two bytes), 3 high, with two glyphs and an
// ink pattern that sets texel 9 of a row and grey levels.
TestFont SmallFont(int32_t format) {
    TestFont font;
    font.format = format;
    font.width = 10;
    font.height = 3;
    font.ascent = 9;
    font.descent = 3;
    // The second glyph has a code of two different non-zero bytes and negative values, so that a
    // missed byte swap or a lost sign shows. Its columns 7 to 9 reach the right edge of the
    // texture.
    font.glyphs = {{'A', 4, 2, 1, -1, 6, 2, 1}, {0x1234, 3, 3, -2, 0, -3, 7, 0}};
    font.texels = {
        0,   255, 0, 0,  0, 0, 0, 0, 0,   255, //
        255, 0,   0, 77, 0, 0, 0, 0, 255, 0,   //
        0,   0,   0, 0,  0, 0, 0, 0, 0,   255,
    };
    return font;
}

// Lets a FontPointer release the font on every way out of a test, a failed ASSERT included.
// unique_ptr does not call the deleter for a null pointer.
struct FontDeleter {
    void operator()(TextureFont* font) const { FreeTextureFont(font); }
};
using FontPointer = std::unique_ptr<TextureFont, FontDeleter>;

// A failed load gives an empty pointer; the reason is then read from TextureFontError.
FontPointer Load(const std::string& path) {
    return FontPointer(LoadTextureFont(path.c_str()));
}

class TextureFontFiles : public ::testing::Test {
  protected:
    // useLuminanceAlpha is a global that the first test leaves set to true. TearDown also runs
    // after a failed ASSERT, so the tests that follow still get images with one byte per texel.
    void TearDown() override { useLuminanceAlpha = false; }
};

} // namespace

TEST_F(TextureFontFiles, BothByteOrdersAndBothFormatsGiveTheSameFont) {
    for (bool luminanceAlpha : {false, true})
        for (int32_t format : {TXF_FORMAT_BYTE, TXF_FORMAT_BITMAP})
            for (bool swapped : {false, true}) {
                SCOPED_TRACE(::testing::Message()
                             << "format " << format << (swapped ? " swapped" : "")
                             << (luminanceAlpha ? " luminance-alpha" : ""));
                // Must be set before the load, since the layout of the loaded image depends on it.
                useLuminanceAlpha = luminanceAlpha;
                const TestFont expected = SmallFont(format);
                FontPointer font = Load(WriteFile("small.txf", FontBytes(expected, swapped)));
                ASSERT_NE(font, nullptr) << TextureFontError();
                EXPECT_EQ(font->textureId, 0);
                EXPECT_EQ(font->width, 10);
                EXPECT_EQ(font->height, 3);
                EXPECT_EQ(font->maxAscent, 9);
                EXPECT_EQ(font->maxDescent, 3);
                ASSERT_EQ(font->glyphCount, 2);
                EXPECT_EQ(font->minGlyph, 'A');
                // The range spans the codes from the lowest to the highest, gaps included: 4660 -
                // 65 + 1 = 4596 for just two glyphs.
                EXPECT_EQ(font->glyphRange, 0x1234 - 'A' + 1);

                const GlyphInfo& g = font->glyphs[1];
                EXPECT_EQ(g.c, 0x1234);
                EXPECT_EQ(g.width, 3);
                EXPECT_EQ(g.height, 3);
                EXPECT_EQ(g.xoffset, -2);
                EXPECT_EQ(g.yoffset, 0);
                EXPECT_EQ(g.advance, -3);
                EXPECT_EQ(g.x, 7);
                EXPECT_EQ(g.y, 0);

                // 'A': texels 2..6 by 1..3 of a 10 x 3 texture, half a texel in.
                const GlyphQuad* a = FindGlyph(font.get(), 'A');
                // Quad i belongs to glyph record i; other tests use this to get from a quad back
                // to its record.
                ASSERT_EQ(a, &font->quads[0]);
                // s0 = (2 + 0.5) / 10, s1 = (2 + 4 + 0.5) / 10, t0 = (1 + 0.5) / 3 and t1 = (1 + 2
                // + 0.5) / 3. The half texel takes t1 past 1 here, because the glyph touches the
                // last row.
                const float s0 = 0.25f, s1 = 0.65f, t0 = 0.5f, t1 = 3.5f / 3;
                // The corners run counter-clockwise from the lower left. Positions come from the
                // offsets and the size: x from 1 to 1 + 4 = 5, y from -1 to -1 + 2 = 1.
                const GlyphCorner corners[4] = {
                    {s0, t0, 1, -1}, {s1, t0, 5, -1}, {s1, t1, 5, 1}, {s0, t1, 1, 1}};
                for (int i = 0; i < 4; ++i) {
                    EXPECT_FLOAT_EQ(a->corners[i].s, corners[i].s) << "corner " << i;
                    EXPECT_FLOAT_EQ(a->corners[i].t, corners[i].t) << "corner " << i;
                    EXPECT_EQ(a->corners[i].x, corners[i].x) << "corner " << i;
                    EXPECT_EQ(a->corners[i].y, corners[i].y) << "corner " << i;
                }
                EXPECT_EQ(a->advance, 6.0f);
                EXPECT_EQ(FindGlyph(font.get(), 0x1234)->advance, -3.0f);

                // A bitmap keeps only ink or none; a luminance-alpha image has every
                // texel twice.
                std::vector<uint8_t> image;
                for (uint8_t v : expected.texels) {
                    // The grey level 77 tells the formats apart: it stays 77 in a byte image and
                    // becomes 255 from a bitmap.
                    const uint8_t texel = format == TXF_FORMAT_BITMAP && v ? 255 : v;
                    image.insert(image.end(), luminanceAlpha ? 2 : 1, texel);
                }
                ASSERT_NE(font->image, nullptr);
                EXPECT_EQ(std::vector<uint8_t>(font->image, font->image + image.size()), image);
            }
}

TEST_F(TextureFontFiles, AnUnknownImageFormatLoadsWithoutAnImage) {
    // Format 2 is neither byte nor bitmap, so FontBytes ends after the glyph table.
    TestFont font = SmallFont(2);
    std::vector<uint8_t> bytes = FontBytes(font, false);
    bytes.insert(bytes.end(), 64, 0xAB); // whatever follows is not read
    FontPointer loaded = Load(WriteFile("format2.txf", bytes));
    ASSERT_NE(loaded, nullptr) << TextureFontError();
    EXPECT_EQ(loaded->image, nullptr);
    EXPECT_NE(FindGlyph(loaded.get(), 'A'), nullptr);
}

// Each case damages one spot of a good file. The patched offsets count on the little-endian layout
// of bytes, where the top byte of a number comes last: offset 15 is the top of the width, 31 that
// of the glyph count.
TEST_F(TextureFontFiles, BrokenFilesFailWithTheirReason) {
    const std::vector<uint8_t> bytes = FontBytes(SmallFont(TXF_FORMAT_BYTE), false);
    const std::vector<uint8_t> bitmap = FontBytes(SmallFont(TXF_FORMAT_BITMAP), true);
    auto cut = [](const std::vector<uint8_t>& b, size_t n) {
        return std::vector<uint8_t>(b.begin(), b.begin() + long(n));
    };
    auto with = [](std::vector<uint8_t> b, size_t at, uint8_t value) {
        b[at] = value;
        return b;
    };
    // The header is 4 + 4 + 6 * 4 = 32 bytes and each of the two records 12, so the image starts
    // at 56. The byte image is 30 long and the bitmap 6; the cuts at 29 and 5 each leave out just
    // the last byte.
    const size_t glyphTable = 32, image = 32 + 2 * 12;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* reason;
    } cases[] = {
        {"txf without its first byte",
         {'t', 'x', 'f', 0x78, 0x56, 0x34, 0x12},
         "not a texture font file."},
        {"another first byte", with(bytes, 0, 0xFE), "not a texture font file."},
        {"no byte-order word", cut(bytes, 6), "not a texture font file."},
        {"a byte-order word of neither order", with(bytes, 4, 0x79), "not a texture font file."},
        {"a negative glyph count", with(bytes, 31, 0x80), "not a texture font file."},
        {"a negative width", with(bytes, 15, 0xFF), "not a texture font file."},
        {"the header cut short", cut(bytes, 20), "premature end of file."},
        {"the end inside the glyph table", cut(bytes, glyphTable + 12 + 5),
         "premature end of file."},
        {"the end inside the image", cut(bytes, image + 29), "premature end of file."},
        {"the end inside the bitmap rows", cut(bitmap, image + 5), "premature end of file."},
        {"a huge glyph count", with(bytes, 30, 0x7F), "premature end of file."},
    };
    for (const Case& c : cases) {
        // The same name is used for every case. Opening with "wb" empties the file first, so no
        // bytes of a longer case remain behind a shorter one.
        EXPECT_EQ(Load(WriteFile("broken.txf", c.bytes)), nullptr) << c.what;
        EXPECT_STREQ(TextureFontError(), c.reason) << c.what;
    }
    EXPECT_EQ(Load(::testing::TempDir() + "no such font.txf"), nullptr);
    EXPECT_STREQ(TextureFontError(), "file open failed.");
    // The whole files load.
    EXPECT_NE(Load(WriteFile("whole.txf", bytes)), nullptr);
    EXPECT_NE(Load(WriteFile("whole.txf", bitmap)), nullptr);
}

TEST_F(TextureFontFiles, GlyphsAreFoundByCodeOrByTheOtherCase) {
    TestFont font;
    font.width = font.height = 4;
    font.texels.assign(16, 0);
    font.ascent = 5;
    font.descent = 2;
    // Codes 32..126; 'A' twice (the later record wins), 'b' without 'B', 'c' and 'C'
    // without any.
    font.glyphs = {{' ', 0, 0, 0, 0, 3, 0, 0},
                   {'A', 1, 1, 0, 0, 6, 0, 0},
                   {'b', 1, 1, 0, 0, 5, 0, 0},
                   {'A', 1, 1, 0, 0, 7, 0, 0},
                   {'~', 1, 1, 0, 0, 4, 0, 0}};
    FontPointer f = Load(WriteFile("lookup.txf", FontBytes(font, false)));
    ASSERT_NE(f, nullptr) << TextureFontError();
    EXPECT_EQ(f->minGlyph, 32);
    // The range runs from the space to the tilde: 126 - 32 + 1 = 95. The codes 31 and 127 below
    // lie just outside it.
    EXPECT_EQ(f->glyphRange, 95);

    const struct {
        int c;
        int glyph; // index of the record whose quad is found, -1 for none
    } cases[] = {{' ', 0},  {'A', 3}, {'a', 3},  {'b', 2}, {'B', 2},  {'c', -1},
                 {'C', -1}, {'~', 4}, {'!', -1}, {31, -1}, {127, -1}, {200, -1}};
    for (const auto& c : cases) {
        // The address is compared, not the contents, so 'A' must lead to record 3 and not to the
        // earlier record 1.
        const GlyphQuad* expected = c.glyph < 0 ? nullptr : &f->quads[c.glyph];
        EXPECT_EQ(FindGlyph(f.get(), c.c), expected) << "code " << c.c;
    }

    // Kept apart and joined at run time, because a hex escape takes in every hex digit after it:
    // "\x1bF" would be read as the single number 1BF.
    const std::string esc = "\x1b";
    const struct {
        std::string text;
        int n;
        int width;
    } texts[] = {
        {"Ab", 2, 12},
        {"Ab", 1, 7},    // only the first character, whatever follows
        {"a b!", 4, 15}, // '!' has no glyph
        {"cC!", 3, 0},   // nothing has a glyph
        {"A\nb", 3, 12}, // a line feed is a character without a glyph
        {esc + "F" + std::string(12, 'A') + "b", 15, 5},
        {esc + "L" + std::string(6, 'A') + "b", 9, 5},
        {esc + "T" + std::string(6, 'A') + "b", 9, 5},
        {esc + "M" + std::string(3, 'A') + "b", 6, 5},
        {esc + "Ab", 3, 12}, // any other letter: only the escape is passed
        {"A" + esc, 2, 7},   // an escape at the end of the measured part
    };
    // Widths are sums of advances: "a b!" gives 7 + 3 + 5 + 0 = 15. In the escape cases the filler
    // is 'A' with advance 7, so passing one byte too few or too many would change the expected 5
    // of the 'b'.
    for (const auto& t : texts) {
        int ascent = 0, descent = 0;
        EXPECT_EQ(MeasureText(f.get(), t.text.c_str(), t.n, &ascent, &descent), t.width) << t.text;
        // Ascent and descent are the font's own, even for a text in which nothing has a glyph.
        EXPECT_EQ(ascent, 5);
        EXPECT_EQ(descent, 2);
    }
}

TEST_F(TextureFontFiles, AFontWithoutGlyphsFindsNone) {
    TestFont font;
    font.width = font.height = 2;
    font.texels.assign(4, 0);
    FontPointer f = Load(WriteFile("empty.txf", FontBytes(font, true)));
    ASSERT_NE(f, nullptr) << TextureFontError();
    EXPECT_EQ(f->glyphRange, 0);
    EXPECT_EQ(FindGlyph(f.get(), 'A'), nullptr);
    // Null may be passed for the ascent and the descent when only the width is wanted.
    EXPECT_EQ(MeasureText(f.get(), "Aa", 2, nullptr, nullptr), 0);
}

// The fonts made from DejaVu at build time, found from the tests' folder (which holds
// no font files) in the build's data folder.
TEST(GeneratedFonts, LoadWithEveryPrintableLatin1Character) {
    for (int32_t family : {FONT_FAMILY_SERIF, FONT_FAMILY_SANS, FONT_FAMILY_TYPEWRITER})
        for (int32_t style : {int32_t(FONT_STYLE_NONE), int32_t(FONT_STYLE_BOLD),
                              int32_t(FONT_STYLE_ITALIC), FONT_STYLE_BOLD | FONT_STYLE_ITALIC}) {
            // The casts in the loop above give the braced list one element type, without which the
            // range-for cannot deduce it.
            const char* name = FontFileName(family, style);
            SCOPED_TRACE(name);
            char path[4096];
            ASSERT_EQ(LocateFontFile(name, path, sizeof path), 0);
            // The first data folder must supply the font, so a copy found elsewhere does not pass.
            EXPECT_EQ(std::string(path), std::string(kFontDataFolders[0]) + "/" + name);
            FontPointer font = Load(path);
            ASSERT_NE(font, nullptr) << TextureFontError();
            ASSERT_NE(font->image, nullptr);
            // A power of two shares no bit with the number below it: 256 & 255 is 0, while 384 &
            // 383 is 256.
            EXPECT_EQ(font->width & (font->width - 1), 0) << "a power of two";
            EXPECT_EQ(font->height & (font->height - 1), 0) << "a power of two";
            EXPECT_GT(font->maxAscent, 0);
            EXPECT_GT(font->maxDescent, 0);

            // Counts on one byte per texel, which holds while useLuminanceAlpha is false.
            auto texel = [&](int x, int y) {
                return font->image[size_t(y) * size_t(font->width) + size_t(x)];
            };
            // Turns a quad into its record by its index. The character must have a glyph, because
            // a null quad gives no valid index; the loop below asserts this for each code, and the
            // later calls use codes it has covered.
            auto glyph = [&](int c) -> const GlyphInfo& {
                const GlyphQuad* quad = FindGlyph(font.get(), c);
                return font->glyphs[quad - font->quads];
            };
            std::vector<int> advances;
            for (int c = 32; c < 256; ++c) {
                // 127 to 159 are control codes without a printable shape.
                if (c >= 127 && c < 160) continue;
                const GlyphQuad* quad = FindGlyph(font.get(), c);
                ASSERT_NE(quad, nullptr) << "code " << c;
                const GlyphInfo& g = glyph(c);
                // FindGlyph falls back to the other case, so a missing 'a' would still be found as
                // 'A'; only the code in the record shows the difference.
                ASSERT_EQ(g.c, c) << "its own glyph, not the other case's";
                // The sum may equal the width, since the last column of the cell is x + width - 1.
                EXPECT_LE(g.x + g.width, font->width) << "code " << c;
                EXPECT_LE(g.y + g.height, font->height) << "code " << c;
                EXPECT_GT(g.advance, 0) << "code " << c;
                advances.push_back(g.advance);
                int ink = 0;
                for (int y = g.y; y < g.y + g.height; ++y)
                    for (int x = g.x; x < g.x + g.width; ++x)
                        ink += texel(x, y) > 128;
                // The space and the no-break space are the two characters that may be blank.
                if (c != ' ' && c != 0xA0) {
                    EXPECT_GT(ink, 0) << "code " << c;
                }
            }
            // Only the typewriter font is monospaced.
            const bool monospaced =
                std::count(advances.begin(), advances.end(), advances[0]) == long(advances.size());
            EXPECT_EQ(monospaced, family == FONT_FAMILY_TYPEWRITER);

            // Upright in the texture: the bar of a T puts more ink in its top quarter than
            // the stem and foot put in its bottom one; the underscore hangs below the
            // baseline, the apostrophe sits above it.
            const GlyphInfo& t = glyph('T');
            int top = 0, bottom = 0;
            for (int y = t.y; y < t.y + t.height; ++y)
                for (int x = t.x; x < t.x + t.width; ++x) {
                    // Row 0 of the cell is its bottom. With a height of 20, rows 0 to 4 give
                    // quarter 0 and rows 15 to 19 give quarter 3.
                    const int quarter = 4 * (y - t.y) / t.height;
                    if (quarter == 3) top += texel(x, y) > 128;
                    if (quarter == 0) bottom += texel(x, y) > 128;
                }
            EXPECT_GT(top, 3 * bottom / 2);
            EXPECT_LT(glyph('_').yoffset, 0);
            EXPECT_GT(glyph('\'').yoffset, 0);
        }
}

// Bold faces carry more ink than the upright ones, italic ones lean to the right: the
// ink of an "I" lies further right in its top rows than in its bottom ones.
TEST(GeneratedFonts, BoldIsHeavierAndItalicLeans) {
    struct Shape {
        double ink = 0, lean = 0; // texel sum; top third's ink centre less the bottom's
    };
    auto shapeOf = [](int32_t family, int32_t style) {
        Shape shape;
        char path[4096];
        // EXPECT rather than ASSERT, since the lambda returns a value. If no font loads, the zero
        // Shape is returned before anything is dereferenced.
        EXPECT_EQ(LocateFontFile(FontFileName(family, style), path, sizeof path), 0);
        FontPointer font = Load(path);
        EXPECT_NE(font, nullptr) << path;
        if (!font) return shape;
        const GlyphInfo& g = font->glyphs[FindGlyph(font.get(), 'I') - font->quads];
        double sum[2] = {}, moment[2] = {};
        for (int y = g.y; y < g.y + g.height; ++y)
            for (int x = g.x; x < g.x + g.width; ++x) {
                const double v = font->image[size_t(y) * size_t(font->width) + size_t(x)];
                shape.ink += v;
                const int third = 3 * (y - g.y) / g.height; // 0 the bottom, 2 the top
                if (third == 1) continue;
                // third / 2 maps the bottom third to index 0 and the top third to 1; the middle
                // one has been skipped.
                sum[third / 2] += v;
                moment[third / 2] += v * x;
            }
        // An ink centre is the sum of intensity times column, divided by the sum of intensities.
        // The columns are those of the whole texture, but the glyph's own x drops out of the
        // difference: centres at 112 and 109 give a lean of 3 texels.
        shape.lean = moment[1] / sum[1] - moment[0] / sum[0];
        return shape;
    };
    for (int32_t family : {FONT_FAMILY_SERIF, FONT_FAMILY_SANS, FONT_FAMILY_TYPEWRITER}) {
        const Shape upright = shapeOf(family, FONT_STYLE_NONE);
        EXPECT_LT(std::abs(upright.lean), 0.5) << family;
        for (int32_t style : {int32_t(FONT_STYLE_BOLD), int32_t(FONT_STYLE_ITALIC),
                              FONT_STYLE_BOLD | FONT_STYLE_ITALIC}) {
            SCOPED_TRACE(FontFileName(family, style));
            const Shape shape = shapeOf(family, style);
            // Checked both ways: with an upright ink of 1000, a bold face must exceed 1200 and a
            // plain italic must not.
            EXPECT_EQ(shape.ink > 1.2 * upright.ink, (style & FONT_STYLE_BOLD) != 0);
            EXPECT_EQ(shape.lean > 1.5, (style & FONT_STYLE_ITALIC) != 0);
        }
    }
}
