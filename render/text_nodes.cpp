#include "render/text_nodes.h"

#include "geometry/render_object.h"
#include "platform/gl_context.h"
#include "render/frame.h"
#include "render/texture_font.h"
#include "core/allocator.h"
#include "core/error_list.h"
#include "vrml/field_readers.h"
#include "vrml/lexer.h"
#include "vrml/traversal_state.h"
#include "core/vector_math.h"

#include <GL/gl.h>
#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef LUMVANE_BUILD_DATA_DIR
#define LUMVANE_BUILD_DATA_DIR ""
#endif
#ifndef LUMVANE_INSTALL_DATA_DIR
#define LUMVANE_INSTALL_DATA_DIR ""
#endif

const char* const kFontDataFolders[2] = {LUMVANE_BUILD_DATA_DIR, LUMVANE_INSTALL_DATA_DIR};

namespace {

std::string fontDataFolder; // set by SetFontDataFolder; empty: kFontDataFolders

bool Is(const char* word, const char* name) {
    return std::strcmp(word, name) == 0;
}

bool IsWord(const char* word, char c) {
    return word[0] == c && word[1] == 0;
}

struct NamedValue {
    const char* name;
    int32_t value;
};

const NamedValue kFamilies[] = {
    {"SERIF", FONT_FAMILY_SERIF},
    {"SANS", FONT_FAMILY_SANS},
    {"TYPEWRITER", FONT_FAMILY_TYPEWRITER},
};
const NamedValue kStyles[] = {
    {"NONE", FONT_STYLE_NONE},
    {"BOLD", FONT_STYLE_BOLD},
    {"ITALIC", FONT_STYLE_ITALIC},
};
const NamedValue kJustifications[] = {
    {"LEFT", JUSTIFY_LEFT},
    {"CENTER", JUSTIFY_CENTER},
    {"RIGHT", JUSTIFY_RIGHT},
};

// Sets value from the table entry that names word; any other word changes nothing.
template <size_t N> void Lookup(const NamedValue (&table)[N], const char* word, int32_t& value) {
    for (const NamedValue& entry : table)
        if (Is(word, entry.name)) value = entry.value;
}

int UnbalancedBrace() {
    ReportFormatted(ERR_SCENE, "Unbalance brace (Line:%d).", currentLine);
    return 0;
}

// The loaded fonts, one per font file (by device, inode, size and time of change, so
// that another file of the same name is another font). Entries are added by the parse
// and never move or go while the program runs: text objects point at them. The table
// is never destroyed, so that they stay reachable to the program's end.
struct LoadedFont {
    dev_t device;
    ino_t inode;
    off_t size;
    timespec changed;
    TextFont font;
};

std::mutex fontsLock;
std::vector<std::unique_ptr<LoadedFont>>& loadedFonts =
    *new std::vector<std::unique_ptr<LoadedFont>>;

// The font at path, loaded once; null when it cannot be read or its line has no height.
TextFont* FindTextFont(const char* path) {
    struct stat file;
    if (stat(path, &file) != 0 || !S_ISREG(file.st_mode)) return nullptr;
    std::lock_guard<std::mutex> hold(fontsLock);
    for (const std::unique_ptr<LoadedFont>& f : loadedFonts)
        if (f->device == file.st_dev && f->inode == file.st_ino && f->size == file.st_size &&
            f->changed.tv_sec == file.st_mtim.tv_sec && f->changed.tv_nsec == file.st_mtim.tv_nsec)
            return &f->font;
    TextureFont* data = LoadTextureFont(path);
    // The header's ascent and descent may be any 32-bit numbers: summed without overflow.
    if (!data || int64_t(data->maxAscent) + int64_t(data->maxDescent) <= 0) {
        FreeTextureFont(data);
        return nullptr;
    }
    auto entry = std::make_unique<LoadedFont>(
        LoadedFont{file.st_dev, file.st_ino, file.st_size, file.st_mtim, {data, 0, 0}});
    loadedFonts.push_back(std::move(entry));
    return &loadedFonts.back()->font;
}

// The font of the family and style; a style whose file is missing falls back to the
// family's upright face. Null, reported, when neither can be loaded.
TextFont* FontOfState(const VRMLState* state) {
    const char* names[2] = {FontFileName(state->fontFamily, state->fontStyle),
                            FontFileName(state->fontFamily, FONT_STYLE_NONE)};
    char path[4096];
    for (const char* name : names)
        if (LocateFontFile(name, path, sizeof path) == 0)
            if (TextFont* font = FindTextFont(path)) return font;
    ReportFormatted(ERR_SCENE, "Font file \"%s\" cannot be loaded for 'AsciiText' (Line:%d).",
                    names[1], currentLine);
    return nullptr;
}

// Where a line that starts at text ends: its line feed or the terminating zero.
const char* LineEnd(const char* text) {
    return text + std::strcspn(text, "\n");
}

bool HasInk(const GlyphQuad* quad) {
    return quad->corners[0].x != quad->corners[2].x && quad->corners[0].y != quad->corners[2].y;
}

void WidenTextBox(TextBlock* block, const float* p, bool first) {
    for (int i = 0; i < 3; ++i) {
        if (first || p[i] < block->boxMin[i]) block->boxMin[i] = p[i];
        if (first || p[i] > block->boxMax[i]) block->boxMax[i] = p[i];
    }
}

// The normal of the text's plane (its +z) under the transform: the cross product of
// where its x and y axes go, so that a scale of one axis does not tilt it.
void PlaneNormal(const Matrix4& transform, float normal[3]) {
    float x[3] = {1, 0, 0}, y[3] = {0, 1, 0};
    TransformDirection(transform, x);
    TransformDirection(transform, y);
    VecCross(x, y, normal);
    if (VectorLength(normal) > 0)
        NormalizeVector(normal);
    else
        VecSet(normal, 0, 0, 1);
}

// The text's colour: the current material's first diffuse colour, else the default
// diffuse grey.
void TextColour(const VRMLArrays* arrays, float colour[4]) {
    const float grey[3] = {0.8f, 0.8f, 0.8f};
    const bool given = arrays && arrays->slots[ARRAY_DIFFUSE].count > 0;
    std::memcpy(colour, given ? ArrayFloats(arrays, ARRAY_DIFFUSE) : grey, 3 * sizeof(float));
    colour[3] = 1;
}

// Makes the text object from the laid-out quads; a text without ink makes none.
int BuildText(SceneContext* context, const char* text, const TextLayout& layout) {
    const VRMLState* state = context->currentState;
    TextFont* font = FontOfState(state);
    if (!font) return 1;
    TextBlock* block = LayOutText(font->data, text, layout, state->transform);
    if (!block) {
        ReportFormatted(ERR_MEMORY, "Memory allocation error in 'AsciiText' (Line:%d).",
                        currentLine);
        return 1;
    }
    const bool empty = block->quadCount == 0;
    if (empty || AllocateObject(context)) {
        MemFree(block);
        return empty ? 0 : 1;
    }
    block->font = font;
    TextColour(context->currentArrays, block->colour);
    RenderObject* object = context->objects[context->objectTop];
    object->type = OBJECT_TYPE_TEXT;
    object->text = block;
    std::memcpy(object->bboxMin, block->boxMin, sizeof block->boxMin);
    std::memcpy(object->bboxMax, block->boxMax, sizeof block->boxMax);
    object->drawnBoxSet = 1;
    std::memcpy(object->drawnBoxMin, block->boxMin, sizeof block->boxMin);
    std::memcpy(object->drawnBoxMax, block->boxMax, sizeof block->boxMax);
    return AppendToDrawOrder(context);
}

// Makes the font's texture in the current context: coverage as alpha, mipmapped.
void MakeFontTexture(TextFont* font, uint64_t context) {
    GLuint name = 0;
    glGenTextures(1, &name);
    if (!name) return;
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    CreateFontTexture(font->data, int32_t(name), 1);
    font->texture = name;
    font->context = context;
}

} // namespace

const char* FontFileName(int32_t family, int32_t style) {
    static const char* const kNames[3][4] = {
        {"serif.txf", "serif-bold.txf", "serif-italic.txf", "serif-bolditalic.txf"},
        {"sans.txf", "sans-bold.txf", "sans-italic.txf", "sans-bolditalic.txf"},
        {"typewriter.txf", "typewriter-bold.txf", "typewriter-italic.txf",
         "typewriter-bolditalic.txf"},
    };
    const int row = family == FONT_FAMILY_SANS ? 1 : family == FONT_FAMILY_TYPEWRITER ? 2 : 0;
    const int column = (style & FONT_STYLE_BOLD ? 1 : 0) + (style & FONT_STYLE_ITALIC ? 2 : 0);
    return kNames[row][column];
}

TextBlock* LayOutText(const TextureFont* font, const char* text, const TextLayout& layout,
                      const Matrix4& transform) {
    assert(font && text);
    const double lineHeight = double(font->maxAscent) + double(font->maxDescent);
    if (!(lineHeight > 0)) return nullptr;
    int64_t quads = 0;
    // Line feeds end lines and are never drawn, whatever glyph the font has for them.
    for (const char* p = text; *p; ++p) {
        if (*p == '\n') continue;
        const GlyphQuad* quad = FindGlyph(font, static_cast<unsigned char>(*p));
        quads += quad && HasInk(quad);
    }
    const uint64_t bytes = sizeof(TextBlock) + uint64_t(quads) * 4 * sizeof(TextVertex);
    if (bytes > UINT32_MAX - 64) return nullptr;
    TextBlock* block = static_cast<TextBlock*>(MemAlloc(0, uint32_t(bytes)));
    if (!block) return nullptr;
    block->vertices = reinterpret_cast<TextVertex*>(block + 1);
    block->quadCount = int32_t(quads);
    for (float& c : block->colour)
        c = 1;
    PlaneNormal(transform, block->normal);

    const double scale = double(layout.size) / lineHeight; // scene units a texel
    TextVertex* out = block->vertices;
    int64_t line = 0;
    for (const char* begin = text;; ++line) {
        const char* end = LineEnd(begin);
        double natural = 0; // texels
        for (const char* p = begin; p < end; ++p)
            if (const GlyphQuad* quad = FindGlyph(font, static_cast<unsigned char>(*p)))
                natural += double(quad->advance);
        double xScale = scale;
        if (line < layout.widthCount && layout.widths[line] > 0 && natural != 0)
            xScale = double(layout.widths[line]) / natural;
        const double width = natural * xScale;
        const double left = layout.justification == JUSTIFY_CENTER  ? -0.5 * width
                            : layout.justification == JUSTIFY_RIGHT ? -width
                                                                    : 0;
        const double baseline = -double(line) * double(layout.spacing) * double(layout.size);
        double pen = 0;
        for (const char* p = begin; p < end; ++p) {
            const GlyphQuad* quad = FindGlyph(font, static_cast<unsigned char>(*p));
            if (!quad) continue;
            if (HasInk(quad))
                for (const GlyphCorner& corner : quad->corners) {
                    float position[3] = {float(left + (pen + corner.x) * xScale),
                                         float(baseline + corner.y * scale), 0};
                    TransformPoint(transform, position);
                    WidenTextBox(block, position, out == block->vertices);
                    *out++ = {corner.s, corner.t, position[0], position[1], position[2]};
                }
            pen += double(quad->advance);
        }
        if (!*end) break;
        begin = end + 1;
    }
    return block;
}

void DrawTextObject(const RenderObject* object) {
    assert(object->text && object->text->font);
    const TextBlock* block = object->text;
    TextFont* font = block->font;
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    const GLContext* surface = FrameSurface();
    const uint64_t context = surface ? surface->Serial() : 0;
    // A context made again behind the same surface has lost the texture as well.
    if (!font->texture || font->context != context || !glIsTexture(font->texture))
        MakeFontTexture(font, context);
    if (!font->texture) return; // no texture name to be had: no glyphs either
    glPushAttrib(GL_ENABLE_BIT | GL_LIGHTING_BIT | GL_COLOR_BUFFER_BIT | GL_CURRENT_BIT |
                 GL_TEXTURE_BIT);
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    // The material's diffuse colour, as ambient too, without highlights: lit like a
    // face of that colour, and in that colour where lighting is off.
    const float none[4] = {0, 0, 0, 1};
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, block->colour);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, none);
    glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, none);
    glColor4fv(block->colour);
    glNormal3fv(block->normal);
    glDisable(GL_CULL_FACE);
    glBindTexture(GL_TEXTURE_2D, font->texture);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    // The glyph's coverage blends its edges; texels without ink leave what lies behind.
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, 0.0f);
    glInterleavedArrays(GL_T2F_V3F, 0, block->vertices);
    glDrawArrays(GL_QUADS, 0, 4 * block->quadCount);
    glPopClientAttrib();
    glPopAttrib();
    glBindTexture(GL_TEXTURE_2D, GLuint(bound));
}

int LocateFontFile(const char* name, char* path, size_t size) {
    assert(name && path && size > 0);
    if (access(name, R_OK) == 0) {
        if (std::strlen(name) >= size) return 1;
        std::strcpy(path, name);
        return 0;
    }
    const char* const chosen[1] = {fontDataFolder.c_str()};
    const bool set = !fontDataFolder.empty();
    for (const char* folder : set ? std::span<const char* const>(chosen)
                                  : std::span<const char* const>(kFontDataFolders)) {
        if (!folder[0]) continue;
        const int n = std::snprintf(path, size, "%s/%s", folder, name);
        if (n < 0 || size_t(n) >= size) continue;
        if (access(path, R_OK) == 0) return 0;
    }
    path[0] = 0;
    return 1;
}

void SetFontDataFolder(const char* folder) {
    fontDataFolder = folder ? folder : "";
}

int FontStyleHandler(SceneContext* context) {
    char** cursor = &context->textCursor;
    float size = 10;
    int32_t family = FONT_FAMILY_SERIF;
    int32_t style = FONT_STYLE_NONE;
    bool opened = false;
    for (;;) {
        const char* word = ReadToken(cursor);
        if (!word) return 1;
        if (Is(word, "size")) {
            const float value = ReadFloat(cursor);
            if (!IsNoValue(value)) size = value;
        } else if (Is(word, "family")) {
            const char* value = ReadEnum(cursor);
            if (!value) return 1;
            Lookup(kFamilies, value, family);
        } else if (Is(word, "style")) {
            const char* value = ReadMaskText(cursor);
            if (!value) return 1;
            int32_t named = 0;
            for (const NamedValue& entry : kStyles)
                if (MaskHasWord(value, entry.name)) named |= entry.value;
            // NONE adds nothing to BOLD or ITALIC; words that name no style change nothing.
            if (named & ~FONT_STYLE_NONE) named &= ~FONT_STYLE_NONE;
            if (named) style = named;
        } else if (IsWord(word, '{')) {
            opened = true;
        } else if (IsWord(word, '}')) {
            if (!opened) return UnbalancedBrace();
            VRMLState* state = context->currentState;
            state->fontSize = size;
            state->fontFamily = family;
            state->fontStyle = style;
            return 0;
        } else {
            ReportUnknownField("FontStyle", word);
        }
    }
}

int AsciiTextHandler(SceneContext* context) {
    char** cursor = &context->textCursor;
    char* text = nullptr;
    float spacing = 1;
    int32_t justification = JUSTIFY_LEFT;
    MFValue widths = {-1, nullptr};
    bool opened = false;
    for (;;) {
        const char* word = ReadToken(cursor);
        if (!word) break;
        if (Is(word, "string")) {
            char* value = ReadStringList(cursor);
            if (!value) break;
            MemFree(text);
            text = value;
        } else if (Is(word, "spacing")) {
            const float value = ReadFloat(cursor);
            if (!IsNoValue(value)) spacing = value;
        } else if (Is(word, "justification")) {
            const char* value = ReadEnum(cursor);
            if (!value) break;
            Lookup(kJustifications, value, justification);
        } else if (Is(word, "width")) {
            const MFValue value = ReadMFFloat(cursor);
            if (value.count >= 0) {
                MemFree(widths.values);
                widths = value;
            }
        } else if (IsWord(word, '{')) {
            opened = true;
        } else if (IsWord(word, '}')) {
            int result = 0;
            if (!opened) {
                result = UnbalancedBrace();
            } else if (text) { // without a string there is nothing to draw and no object
                const TextLayout layout = {context->currentState->fontSize, spacing, justification,
                                           MFFloats(widths), std::max(widths.count, 0)};
                result = BuildText(context, text, layout);
            }
            MemFree(widths.values);
            MemFree(text);
            return result;
        } else {
            ReportUnknownField("AsciiText", word);
        }
    }
    MemFree(widths.values);
    MemFree(text); // the text ended, or a value could not be read
    return 1;
}
