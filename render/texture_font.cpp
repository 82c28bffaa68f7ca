/*
 * Loads a texture font from a file, turns its glyph records into textured quads, and serves glyph
 * lookup, text measuring and texture upload from the result. LoadTextureFont opens the stream and
 * ReadFont takes it in file order: magic, byte-order word, header, glyph records, image, with the
 * quads and lookup table built before the image is read. Failures travel up as pointers to
 * constant strings, null meaning success, and end in lastFailure for TextureFontError. FindGlyph
 * and MeasureText make no OpenGL call, while CreateFontTexture needs a current context with the
 * target texture already bound.
 */
#include "render/texture_font.h"

#include "platform/file_access.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Sets the layout of font->image: one byte a texel when false, a luminance and alpha pair when
// true. Loading reads it to build the image and CreateFontTexture reads it again to choose the
// upload format, so both must see the same value for a given font.
bool useLuminanceAlpha = false;

namespace {

const char kOpenFailed[] = "file open failed.";
const char kOutOfMemory[] = "out of memory.";
const char kNotAFont[] = "not a texture font file.";
const char kPrematureEnd[] = "premature end of file.";

// Points at one of the constants above, so nobody frees it. A later successful load does not clear
// it.
const char* lastFailure = "";

// Bytes left in the file from its read position, or -1 when it cannot tell.
long BytesLeft(FILE* file) {
    long here = std::ftell(file);
    if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) return -1;
    long end = std::ftell(file);
    // The read position has to be put back, because the caller goes on reading from where it was.
    if (std::fseek(file, here, SEEK_SET) != 0) return -1;
    return end - here;
}

// Reads size bytes into a new block, or fails without allocating when the file is
// shorter than that.
const char* ReadBlock(FILE* file, size_t size, uint8_t** out) {
    long left = BytesLeft(file);
    // A header claiming a huge count is refused here, before memory is asked for. When the length
    // is unknown (-1) the read goes ahead and the fread count catches a short file.
    if (left >= 0 && size_t(left) < size) return kPrematureEnd;
    *out = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (!*out) return kOutOfMemory;
    // The block stays in *out after a short read, so the caller frees it on failure too.
    if (std::fread(*out, 1, size, file) != size) return kPrematureEnd;
    return nullptr;
}

// Every byte of a one-byte image twice: luminance and alpha.
uint8_t* DoubledImage(const uint8_t* image, size_t texels) {
    uint8_t* doubled = static_cast<uint8_t*>(std::calloc(texels ? 2 * texels : 1, 1));
    if (!doubled) return nullptr;
    for (size_t i = 0; i < texels; ++i)
        doubled[2 * i] = doubled[2 * i + 1] = image[i];
    return doubled;
}

// Fills font->image from the rest of the file, expanding a bitmap to full bytes. A format that is
// neither bytes nor bitmap leaves the image null and still counts as success: the font can be
// measured but has nothing to upload.
const char* ReadImage(FILE* file, TextureFont* font, int32_t format) {
    const size_t width = size_t(font->width);
    const size_t height = size_t(font->height);
    const size_t texels = width * height;
    const char* failure = nullptr;
    uint8_t* scratch = nullptr;
    if (format == TXF_FORMAT_BYTE) {
        if (!useLuminanceAlpha) return ReadBlock(file, texels, &font->image);
        failure = ReadBlock(file, texels, &scratch);
        if (!failure && !(font->image = DoubledImage(scratch, texels))) failure = kOutOfMemory;
    } else if (format == TXF_FORMAT_BITMAP) {
        // Bitmap rows are padded to whole bytes: a width of 10 takes (10 + 7) / 8 = 2 bytes a row.
        const size_t rowBytes = (width + 7) / 8;
        const size_t texelBytes = useLuminanceAlpha ? 2 : 1;
        failure = ReadBlock(file, rowBytes * height, &scratch);
        if (!failure && !(font->image = static_cast<uint8_t*>(
                              std::calloc(texels ? texels * texelBytes : 1, 1))))
            failure = kOutOfMemory;
        // An image of no texels has nothing to fill, however many rows it claims.
        for (size_t y = 0; !failure && texels && y < height; ++y) {
            const uint8_t* row = scratch + y * rowBytes;
            uint8_t* texel = font->image + y * width * texelBytes;
            // The lowest bit of a byte is the leftmost texel: x = 10 tests byte 1 with mask 4.
            // Clear bits need no write, since the image came zeroed from calloc.
            for (size_t x = 0; x < width; ++x, texel += texelBytes)
                if (row[x / 8] & (1u << (x % 8))) std::memset(texel, 255, texelBytes);
        }
    }
    std::free(scratch);
    return failure;
}

// Needs width, height and the byte-swapped glyph records in place. Corners run counter-clockwise
// from the lower left, with positions in texels relative to the pen.
void MakeQuads(TextureFont* font) {
    const float w = float(font->width);
    const float h = float(font->height);
    const float xstep = 0.5f / w;
    const float ystep = 0.5f / h;
    for (int32_t i = 0; i < font->glyphCount; ++i) {
        const GlyphInfo& g = font->glyphs[i];
        // Both edges are shifted by half a texel, which keeps the glyph's width: in an image 256
        // wide, x = 10 and width 8 give s from 10.5/256 to 18.5/256.
        const float s0 = g.x / w + xstep, s1 = (g.x + g.width) / w + xstep;
        const float t0 = g.y / h + ystep, t1 = (g.y + g.height) / h + ystep;
        const int16_t x0 = g.xoffset, x1 = int16_t(g.xoffset + g.width);
        const int16_t y0 = g.yoffset, y1 = int16_t(g.yoffset + g.height);
        GlyphQuad& q = font->quads[i];
        q.corners[0] = {s0, t0, x0, y0};
        q.corners[1] = {s1, t0, x1, y0};
        q.corners[2] = {s1, t1, x1, y1};
        q.corners[3] = {s0, t1, x0, y1};
        q.advance = g.advance;
    }
}

// Builds a table indexed by character code minus the smallest code, so a lookup takes one step.
// Codes 32 to 126 give minGlyph 32 and glyphRange 95, with 'A' (65) at entry 33. Gaps stay null
// from calloc, and of two glyphs with the same code the later one wins.
const char* MakeLookup(TextureFont* font) {
    if (font->glyphCount == 0) return nullptr; // glyphRange 0: no code has a glyph
    int32_t smallest = font->glyphs[0].c, largest = smallest;
    for (int32_t i = 1; i < font->glyphCount; ++i) {
        if (font->glyphs[i].c < smallest) smallest = font->glyphs[i].c;
        if (font->glyphs[i].c > largest) largest = font->glyphs[i].c;
    }
    font->minGlyph = smallest;
    font->glyphRange = largest - smallest + 1;
    font->lookup =
        static_cast<GlyphQuad**>(std::calloc(size_t(font->glyphRange), sizeof(GlyphQuad*)));
    if (!font->lookup) return kOutOfMemory;
    // The entries point into font->quads, so that array must not be moved or freed while the table
    // is in use.
    for (int32_t i = 0; i < font->glyphCount; ++i)
        font->lookup[font->glyphs[i].c - smallest] = &font->quads[i];
    return nullptr;
}

// Fills a zeroed font and returns null or the reason for failure. On failure the blocks read so
// far stay in the font, for the caller to release with FreeTextureFont.
const char* ReadFont(FILE* file, TextureFont* font) {
    uint8_t magic[4];
    if (std::fread(magic, 1, 4, file) != 4 || std::memcmp(magic, kTextureFontMagic, 4) != 0)
        return kNotAFont;
    // The word is read in this machine's byte order, so seeing the swapped constant means the file
    // was written in the other order and its multi-byte values must be reversed.
    uint32_t order;
    if (std::fread(&order, 4, 1, file) != 1 ||
        (order != kTextureFontNativeOrder && order != kTextureFontSwappedOrder))
        return kNotAFont;
    const bool swap = order == kTextureFontSwappedOrder;

    int32_t header[6]; // format, width, height, maxAscent, maxDescent, glyph count
    if (std::fread(header, 4, 6, file) != 6) return kPrematureEnd;
    if (swap)
        for (int32_t& v : header)
            v = int32_t(__builtin_bswap32(uint32_t(v)));
    const int32_t format = header[0];
    font->width = header[1];
    font->height = header[2];
    font->maxAscent = header[3];
    font->maxDescent = header[4];
    font->glyphCount = header[5];
    // No font has a negative size or count; taking them would size blocks from them.
    if (font->width < 0 || font->height < 0 || font->glyphCount < 0) return kNotAFont;

    // The records are read straight into GlyphInfo structs, so the struct's layout must match the
    // file's record exactly.
    const size_t count = size_t(font->glyphCount);
    const char* failure =
        ReadBlock(file, count * sizeof(GlyphInfo), reinterpret_cast<uint8_t**>(&font->glyphs));
    if (failure) return failure;
    if (swap)
        for (size_t i = 0; i < count; ++i) {
            GlyphInfo& g = font->glyphs[i];
            g.c = __builtin_bswap16(g.c);
            g.x = int16_t(__builtin_bswap16(uint16_t(g.x)));
            g.y = int16_t(__builtin_bswap16(uint16_t(g.y)));
        }

    font->quads = static_cast<GlyphQuad*>(std::calloc(count ? count : 1, sizeof(GlyphQuad)));
    if (!font->quads) return kOutOfMemory;
    // The order matters: the lookup table takes addresses of the quads, and the image follows the
    // glyph records in the file.
    MakeQuads(font);
    if ((failure = MakeLookup(font))) return failure;
    return ReadImage(file, font, format);
}

} // namespace

TextureFont* LoadTextureFont(const char* fileName) {
    assert(fileName);
    FILE* file = OpenRegularStream(fileName); // a FIFO is refused, not waited on
    if (!file) {
        lastFailure = kOpenFailed;
        return nullptr;
    }
    // Zeroed memory makes each pointer null, so FreeTextureFont can take a font that failed at any
    // stage.
    TextureFont* font = static_cast<TextureFont*>(std::calloc(1, sizeof(TextureFont)));
    const char* failure = font ? ReadFont(file, font) : kOutOfMemory;
    std::fclose(file);
    if (failure) {
        lastFailure = failure;
        FreeTextureFont(font);
        return nullptr;
    }
    return font;
}

const char* TextureFontError() {
    return lastFailure;
}

// Releases memory only and makes no OpenGL call: the texture named by textureId is left to whoever
// created it. Null is accepted, which LoadTextureFont relies on when the font itself could not be
// allocated.
void FreeTextureFont(TextureFont* font) {
    if (!font) return;
    std::free(font->glyphs);
    std::free(font->quads);
    std::free(font->lookup);
    std::free(font->image);
    std::free(font);
}

// Uploads the font's image into the texture currently bound to GL_TEXTURE_2D and returns the
// font's texture id. The name is only recorded, not bound, and the first non-zero one is kept:
// later calls with another name still return the first.
int32_t CreateFontTexture(TextureFont* font, int32_t name, int mipmaps) {
    assert(font);
    if (font->textureId == 0 && name != 0) font->textureId = name;
    if (!useLuminanceAlpha) {
        // Two of SGI's IMPACT renderers take no one-channel textures.
        const char* vendor = reinterpret_cast<const char*>(glGetString(GL_VENDOR));
        const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        if (vendor && renderer && std::strcmp(vendor, "SGI") == 0 &&
            std::strncmp(renderer, "IMPACT", 6) == 0) {
            const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
            if (version && (std::strcmp(version, "1.0 Irix 6.2") == 0 ||
                            std::strcmp(version, "1.0 Irix 5.3") == 0)) {
                useLuminanceAlpha = true;
                if (font->image) {
                    // The image in memory still has one byte a texel, so it is doubled to match
                    // the format chosen below. If that fails the image becomes null and the upload
                    // is skipped.
                    uint8_t* doubled =
                        DoubledImage(font->image, size_t(font->width) * size_t(font->height));
                    std::free(font->image);
                    font->image = doubled;
                }
            }
        }
    }
    // A font without an image (unknown format, or no memory for the pairs) or of no
    // size has nothing to upload.
    if (!font->image || font->width == 0 || font->height == 0) return font->textureId;

    // Coverage as alpha: modulated, the text keeps the colour it is drawn in.
    const GLint internalFormat = useLuminanceAlpha ? GL_LUMINANCE_ALPHA : GL_ALPHA8;
    const GLenum format = useLuminanceAlpha ? GL_LUMINANCE_ALPHA : GL_ALPHA;
    // The rows are packed without padding.
    GLint alignment = 4;
    // With OpenGL's default alignment of 4, a row 10 bytes wide would be read as 12 and the glyphs
    // would come out slanted. The caller's value is put back after the upload.
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (mipmaps)
        gluBuild2DMipmaps(GL_TEXTURE_2D, internalFormat, font->width, font->height, format,
                          GL_UNSIGNED_BYTE, font->image);
    else
        glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, font->width, font->height, 0, format,
                     GL_UNSIGNED_BYTE, font->image);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    return font->textureId;
}

// Returns the quad for a code, or for the same letter in the other case when the font lacks it, so
// a font with capitals only still shows lower-case text. Null means neither exists. The quad
// belongs to the font.
const GlyphQuad* FindGlyph(const TextureFont* font, int c) {
    assert(font);
    // A font without glyphs has glyphRange 0, so this is false for any code and the null lookup
    // table is never indexed.
    auto inRange = [font](int code) {
        return code >= font->minGlyph && code < font->minGlyph + font->glyphRange;
    };
    if (!inRange(c)) return nullptr;
    if (const GlyphQuad* quad = font->lookup[c - font->minGlyph]) return quad;
    if (c >= 'a' && c <= 'z') {
        const int upper = c - 'a' + 'A';
        if (inRange(upper)) return font->lookup[upper - font->minGlyph];
    } else if (c >= 'A' && c <= 'Z') {
        const int lower = c - 'A' + 'a';
        if (inRange(lower)) return font->lookup[lower - font->minGlyph];
    }
    return nullptr;
}

// Adds up the advances of exactly n characters; a zero byte does not end the text. Characters
// without a glyph add nothing. The ascent and descent are the font's own, whatever the text holds,
// and either pointer may be null.
int MeasureText(const TextureFont* font, const char* text, int n, int* maxAscent, int* maxDescent) {
    assert(font && text && n >= 0);
    int width = 0;
    for (int i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == 27) {
            // The letter after the escape says how long the sequence is.
            if (i + 1 < n) {
                switch (text[i + 1]) {
                case 'F':
                    // The loop's own ++i passes one more character, so this skips 14 in all,
                    // counting the escape and its letter; the cases below skip 8 and 5. A sequence
                    // running past n just ends the loop.
                    i += 13;
                    break;
                case 'L':
                case 'T':
                    i += 7;
                    break;
                case 'M':
                    i += 4;
                    break;
                default:
                    break;
                }
            }
        } else if (const GlyphQuad* quad = FindGlyph(font, c)) {
            // The sum is cut to a whole number after each glyph, so fractions of an advance do not
            // build up across the text.
            width = int(float(width) + quad->advance);
        }
    }
    if (maxAscent) *maxAscent = font->maxAscent;
    if (maxDescent) *maxDescent = font->maxDescent;
    return width;
}
