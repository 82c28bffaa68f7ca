// Texture fonts (".txf" files): a grey-scale texture that holds every glyph of a font,
// with a table of where each glyph lies, how large it is and how far the pen moves
// after it. Loading turns the table into ready textured quads with a lookup by
// character code, without OpenGL; only CreateFontTexture needs a current context. The
// font record and its arrays live on the process heap (malloc/free), not in the
// tracked allocator.
#pragma once

#include <cstdint>

// The first four bytes of a font file, and the byte-order word as written.
constexpr uint8_t kTextureFontMagic[4] = {0xFF, 't', 'x', 'f'};
constexpr uint32_t kTextureFontNativeOrder = 0x12345678;
constexpr uint32_t kTextureFontSwappedOrder = 0x78563412;

// Image formats of a font file.
enum : int32_t {
    TXF_FORMAT_BYTE = 0,   // one intensity byte per texel
    TXF_FORMAT_BITMAP = 1, // one bit per texel, rows padded to whole bytes, low bit first
};

// One glyph record exactly as the file holds it (12 bytes). x, y and the offsets are
// texels; (x, y) is the lower-left corner of the glyph in the texture.
struct GlyphInfo {
    uint16_t c;
    uint8_t width;
    uint8_t height;
    int8_t xoffset; // from the pen position to the glyph's left edge
    int8_t yoffset; // from the baseline to the glyph's bottom edge
    int8_t advance;
    char unused;
    int16_t x;
    int16_t y;
};
static_assert(sizeof(GlyphInfo) == 12, "a glyph record is twelve bytes");

struct GlyphCorner {
    float s, t;
    int16_t x, y;
};

// The textured quad of one glyph: corners counter-clockwise from the lower left.
struct GlyphQuad {
    GlyphCorner corners[4];
    float advance;
};

struct TextureFont {
    int32_t textureId; // the texture name given to CreateFontTexture, else 0
    int32_t width;
    int32_t height;
    int32_t maxAscent;
    int32_t maxDescent;
    int32_t glyphCount;
    int32_t minGlyph;
    int32_t glyphRange; // largest code - minGlyph + 1; 0 for a font without glyphs
    uint8_t* image;     // width * height bytes, twice that in the luminance-alpha form
    GlyphInfo* glyphs;  // glyphCount records, in file order
    GlyphQuad* quads;   // one per record, same order
    GlyphQuad** lookup; // glyphRange entries: lookup[c - minGlyph] or null
};

// Once on, images are kept as luminance-alpha pairs (two bytes a texel) and uploaded
// that way; CreateFontTexture turns it on for the renderers that need it. Never off
// again.
extern bool useLuminanceAlpha;

// Reads a font file. Null on failure, with the reason in TextureFontError().
TextureFont* LoadTextureFont(const char* fileName);
// The reason of the last failed LoadTextureFont ("file open failed.", "out of
// memory.", "not a texture font file.", "premature end of file.").
const char* TextureFontError();
// Releases a font from LoadTextureFont (null is allowed). Leaves any texture alone.
void FreeTextureFont(TextureFont* font);

// Uploads the font's image to the texture bound to GL_TEXTURE_2D as alpha (or as
// luminance-alpha pairs), with all mipmap levels when mipmaps is set. A textureId of 0
// takes name. Returns the textureId. Sets no texture parameters.
int32_t CreateFontTexture(TextureFont* font, int32_t name, int mipmaps);
// The quad of character code c (0..255), else the quad of its other-case letter when
// c is in the table's range, else null.
const GlyphQuad* FindGlyph(const TextureFont* font, int c);
// Pen advance of the first n characters of text, truncated to an integer after each
// glyph; escape sequences (27 and a letter) are skipped. The font's ascent and
// descent come out with it.
int MeasureText(const TextureFont* font, const char* text, int n, int* maxAscent, int* maxDescent);
enum : int {
    JUSTIFY_LEFT = 1,
    JUSTIFY_CENTER = 2,
    JUSTIFY_RIGHT = 4,
};
