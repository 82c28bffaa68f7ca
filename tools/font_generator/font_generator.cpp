// font_generator: renders the printable ASCII and Latin-1 characters of a font with
// FreeType and writes them as a texture font (".txf") in this machine's byte order.
//
//   font_generator [--size PIXELS] [--bitmap] [--slant] FONT_FILE OUTPUT.txf
//
// --size is the pixel size of the em (default 32); --bitmap writes one bit per texel
// from FreeType's monochrome rendering instead of grey levels; --slant leans the
// glyphs to the right, an oblique face made from an upright one.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kTextureWidth = 256;
constexpr int kPadding = 2; // texels between glyphs, so that mipmaps keep them apart

struct Glyph {
    uint16_t code;
    int width, height;    // of the bitmap, texels
    int xoffset, yoffset; // lower-left corner from the pen on the baseline
    int advance;
    std::vector<uint8_t> rows; // intensities, top row first
    int x = 0, y = 0;          // lower-left corner in the texture
};

struct Options {
    int size = 32;
    bool bitmap = false;
    bool slant = false;
    const char* input = nullptr;
    const char* output = nullptr;
};

int Fail(const char* what, const char* detail = "") {
    std::fprintf(stderr, "font_generator: %s%s\n", what, detail);
    return 1;
}

// 26.6 fixed point to whole pixels, rounded.
int Pixels(FT_Pos value) {
    return int((value + 32) >> 6);
}

bool FitsByte(int v, int low, int high) {
    return v >= low && v <= high;
}

int RenderGlyph(FT_Face face, uint16_t code, bool bitmap, Glyph& glyph) {
    FT_Int32 flags = FT_LOAD_RENDER | (bitmap ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL);
    if (FT_Load_Char(face, code, flags)) return 1;
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& b = slot->bitmap;
    glyph.code = code;
    glyph.width = int(b.width);
    glyph.height = int(b.rows);
    glyph.xoffset = slot->bitmap_left;
    glyph.yoffset = slot->bitmap_top - int(b.rows);
    glyph.advance = Pixels(slot->advance.x);
    glyph.rows.assign(size_t(glyph.width) * size_t(glyph.height), 0);
    for (int r = 0; r < glyph.height; ++r) {
        const uint8_t* src = b.buffer + ptrdiff_t(r) * b.pitch;
        uint8_t* dst = &glyph.rows[size_t(r) * size_t(glyph.width)];
        for (int c = 0; c < glyph.width; ++c) {
            if (b.pixel_mode == FT_PIXEL_MODE_MONO)
                dst[c] = (src[c / 8] & (0x80 >> (c % 8))) ? 255 : 0;
            else
                dst[c] = src[c];
        }
    }
    return 0;
}

// Shelf packing, tallest glyphs first, into rows of kTextureWidth texels from the
// bottom of the texture up. Returns the height used.
int PackGlyphs(std::vector<Glyph>& glyphs) {
    std::vector<Glyph*> order;
    for (Glyph& g : glyphs)
        order.push_back(&g);
    std::stable_sort(order.begin(), order.end(),
                     [](const Glyph* a, const Glyph* b) { return a->height > b->height; });
    int x = kPadding, y = kPadding, shelf = 0;
    for (Glyph* g : order) {
        if (x + g->width + kPadding > kTextureWidth) {
            x = kPadding;
            y += shelf + kPadding;
            shelf = 0;
        }
        g->x = x;
        g->y = y;
        x += g->width + kPadding;
        shelf = std::max(shelf, g->height);
    }
    return y + shelf + kPadding;
}

template <typename T> void Put(std::vector<uint8_t>& out, T value) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof value);
}

std::vector<uint8_t> FontFile(const std::vector<Glyph>& glyphs, int height, int ascent, int descent,
                              bool bitmap) {
    // Texture row 0 is t = 0, the bottom; a glyph's top bitmap row is its highest row.
    std::vector<uint8_t> texels(size_t(kTextureWidth) * size_t(height), 0);
    for (const Glyph& g : glyphs)
        for (int r = 0; r < g.height; ++r)
            std::memcpy(&texels[size_t(g.y + g.height - 1 - r) * kTextureWidth + size_t(g.x)],
                        &g.rows[size_t(r) * size_t(g.width)], size_t(g.width));

    std::vector<uint8_t> out = {0xFF, 't', 'x', 'f'};
    Put<uint32_t>(out, 0x12345678);
    Put<int32_t>(out, bitmap ? 1 : 0);
    Put<int32_t>(out, kTextureWidth);
    Put<int32_t>(out, height);
    Put<int32_t>(out, ascent);
    Put<int32_t>(out, descent);
    Put<int32_t>(out, int32_t(glyphs.size()));
    for (const Glyph& g : glyphs) {
        Put<uint16_t>(out, g.code);
        Put<uint8_t>(out, uint8_t(g.width));
        Put<uint8_t>(out, uint8_t(g.height));
        Put<int8_t>(out, int8_t(g.xoffset));
        Put<int8_t>(out, int8_t(g.yoffset));
        Put<int8_t>(out, int8_t(g.advance));
        Put<uint8_t>(out, 0);
        Put<int16_t>(out, int16_t(g.x));
        Put<int16_t>(out, int16_t(g.y));
    }
    if (!bitmap) {
        out.insert(out.end(), texels.begin(), texels.end());
        return out;
    }
    const size_t rowBytes = (kTextureWidth + 7) / 8;
    for (int y = 0; y < height; ++y) {
        std::vector<uint8_t> row(rowBytes, 0);
        for (int x = 0; x < kTextureWidth; ++x)
            if (texels[size_t(y) * kTextureWidth + size_t(x)] >= 128)
                row[size_t(x / 8)] |= uint8_t(1u << (x % 8));
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

int ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
            options.size = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--bitmap") == 0) {
            options.bitmap = true;
        } else if (std::strcmp(argv[i], "--slant") == 0) {
            options.slant = true;
        } else if (argv[i][0] == '-' && argv[i][1] == '-') {
            return 1;
        } else if (!options.input) {
            options.input = argv[i];
        } else if (!options.output) {
            options.output = argv[i];
        } else {
            return 1;
        }
    }
    return !options.input || !options.output || options.size < 4 || options.size > 96;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (ParseOptions(argc, argv, options))
        return Fail(
            "usage: font_generator [--size 4..96] [--bitmap] [--slant] FONT_FILE OUTPUT.txf");

    FT_Library library;
    if (FT_Init_FreeType(&library)) return Fail("FreeType cannot start");
    FT_Face face;
    if (FT_New_Face(library, options.input, 0, &face)) return Fail("cannot read ", options.input);
    if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(options.size)))
        return Fail("the font has no such size: ", options.input);
    if (options.slant) {
        // x += 0.2 y (16.16 fixed point): about the 11 degrees of DejaVu's oblique faces.
        FT_Matrix shear = {0x10000, 0x3333, 0, 0x10000};
        FT_Set_Transform(face, &shear, nullptr);
    }

    std::vector<Glyph> glyphs;
    for (int code = 32; code <= 255; ++code) {
        if (code >= 127 && code < 160) continue; // DEL and the C1 controls
        if (FT_Get_Char_Index(face, FT_ULong(code)) == 0) continue;
        Glyph g;
        if (RenderGlyph(face, uint16_t(code), options.bitmap, g))
            return Fail("FreeType cannot render a character of ", options.input);
        // The record holds sizes in unsigned and offsets in signed bytes.
        if (!FitsByte(g.width, 0, 255) || !FitsByte(g.height, 0, 255) ||
            !FitsByte(g.xoffset, -128, 127) || !FitsByte(g.yoffset, -128, 127) ||
            !FitsByte(g.advance, -128, 127))
            return Fail("glyphs too large for a texture font; choose a smaller --size");
        glyphs.push_back(std::move(g));
    }
    if (glyphs.empty()) return Fail("no Latin-1 characters in ", options.input);

    int height = PackGlyphs(glyphs);
    int texture = 1;
    while (texture < height)
        texture *= 2;
    if (texture > 32767)
        return Fail("glyphs too large for a texture font; choose a smaller --size");

    const int ascent = Pixels(face->size->metrics.ascender);
    const int descent = -Pixels(face->size->metrics.descender);
    std::vector<uint8_t> file = FontFile(glyphs, texture, ascent, descent, options.bitmap);
    FT_Done_Face(face);
    FT_Done_FreeType(library);

    FILE* out = std::fopen(options.output, "wb");
    if (!out) return Fail("cannot write ", options.output);
    const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    if (std::fclose(out) != 0 || !written) {
        std::remove(options.output);
        return Fail("cannot write ", options.output);
    }
    return 0;
}
