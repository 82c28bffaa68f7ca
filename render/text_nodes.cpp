#include "render/text_nodes.h"

#include "geometry/render_object.h"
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
#include <cfenv>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <unistd.h>

#ifndef LUMVANE_BUILD_DATA_DIR
#define LUMVANE_BUILD_DATA_DIR ""
#endif
#ifndef LUMVANE_INSTALL_DATA_DIR
#define LUMVANE_INSTALL_DATA_DIR ""
#endif

const char* const kFontDataFolders[2] = {LUMVANE_BUILD_DATA_DIR, LUMVANE_INSTALL_DATA_DIR};

namespace {

std::string fontDataFolder; // set by SetFontDataFolder; empty: kFontDataFolders

constexpr float kBoxDivisor = 20.0f;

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

// The text's material: the first diffuse colour, else the first ambient colour, else
// white diffuse. (Every Material starts with an ambient entry, so ambient first would
// draw every text in the default dark grey.)
void TextMaterial(const VRMLArrays* arrays) {
    const int slot = arrays->slots[ARRAY_DIFFUSE].count > 0   ? ARRAY_DIFFUSE
                     : arrays->slots[ARRAY_AMBIENT].count > 0 ? ARRAY_AMBIENT
                                                              : -1;
    float colour[4] = {1, 1, 1, 1};
    if (slot >= 0) std::memcpy(colour, ArrayFloats(arrays, slot), 3 * sizeof(float));
    glMaterialfv(GL_FRONT_AND_BACK, slot == ARRAY_AMBIENT ? GL_AMBIENT : GL_DIFFUSE, colour);
}

// Where the text's quads lie in world space, for the view to frame: its lines begin, are
// centred on or end at the pen, the widest as wide as it measures, from the first line's
// ascent to the last line's descent, in scene units and carried by the transform.
void SetDrawnBox(RenderObject* object, const TextureFont* font, const char* text, float spacing,
                 int32_t justification, const Matrix4& transform) {
    int lines = 1, widest = 0, ascent = 0, descent = 0;
    for (const char* line = text;; ++lines) {
        const int length = int(std::strcspn(line, "\n"));
        widest = std::max(widest, MeasureText(font, line, length, &ascent, &descent));
        if (!line[length]) break;
        line += length + 1;
    }
    float left = 0;
    if (justification == JUSTIFY_CENTER)
        left = -0.5f * float(widest);
    else if (justification == JUSTIFY_RIGHT)
        left = -float(widest);
    const float drop = spacing * (float(ascent) + float(descent)) * float(lines - 1);
    const float xs[2] = {left, left + float(widest)};
    const float ys[2] = {std::min({-float(descent), -drop - float(descent), float(ascent)}),
                         std::max({float(ascent), -drop + float(ascent), -float(descent)})};
    object->drawnBoxSet = 1;
    for (int corner = 0; corner < 4; ++corner) {
        float p[3] = {xs[corner & 1] * kGlyphScale, ys[corner >> 1] * kGlyphScale, 0};
        TransformPoint(transform, p);
        for (int i = 0; i < 3; ++i) {
            if (corner == 0 || p[i] < object->drawnBoxMin[i]) object->drawnBoxMin[i] = p[i];
            if (corner == 0 || p[i] > object->drawnBoxMax[i]) object->drawnBoxMax[i] = p[i];
        }
    }
}

// Makes the text object: a texture object with the font's image, and a display list
// that binds it and draws the text in the current material and transform.
int BuildText(SceneContext* context, const char* text, float spacing, int32_t justification) {
    if (AllocateObject(context)) return 1;
    RenderObject* object = context->objects[context->objectTop];
    object->type = OBJECT_TYPE_TEXT;
    object->displayList = glGenLists(1);
    if (object->displayList == 0) {
        ReportFormatted(ERR_SCENE, "glGenLists() failled in 'AsciiText' (Line:%d).", currentLine);
        DropLastObject(context);
        return 1;
    }

    // The font is read before the list begins, so that a missing or broken font file
    // leaves no list open and no object behind.
    const VRMLState* state = context->currentState;
    char path[4096];
    TextureFont* font = nullptr;
    if (LocateFontFile(FontFileName(state->fontFamily), path, sizeof path) == 0)
        font = LoadTextureFont(path);
    if (!font) {
        ReportFormatted(ERR_SCENE, "Font file \"%s\" cannot be loaded for 'AsciiText' (Line:%d).",
                        FontFileName(state->fontFamily), currentLine);
        glDeleteLists(object->displayList, 1);
        object->displayList = 0;
        DropLastObject(context);
        return 1;
    }

    fedisableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW);

    // The image goes into a texture object of the text's own once; the list only binds
    // it. Uploading must happen outside the list, where it takes effect at once.
    GLuint texture = 0;
    glGenTextures(1, &texture);
    object->texture = texture;
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, texture);
    CreateFontTexture(font, int32_t(texture), 1);
    glBindTexture(GL_TEXTURE_2D, GLuint(bound));

    const int length = int(std::strlen(text));
    int lines = 1;
    for (const char* p = text; *p; ++p)
        lines += *p == '\n';
    int ascent, descent;
    const int width = MeasureText(font, text, length, &ascent, &descent);
    const float w = float(width / lines);
    const float h = float((ascent + descent) * lines);
    object->bboxMin[0] = w / -kBoxDivisor;
    object->bboxMin[1] = h / -kBoxDivisor;
    object->bboxMin[2] = 1;
    object->bboxMax[0] = w / kBoxDivisor;
    object->bboxMax[1] = h / kBoxDivisor;
    object->bboxMax[2] = 1;
    SetDrawnBox(object, font, text, spacing, justification, state->transform);

    glNewList(object->displayList, GL_COMPILE);
    glPushMatrix();
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    TextMaterial(context->currentArrays);
    glMultMatrixf(state->transform.m);
    glBindTexture(GL_TEXTURE_2D, texture);
    glEnable(GL_TEXTURE_2D);
    // Texels without ink leave what lies behind the glyph's quad; the text faces +z.
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, 0.0f);
    glNormal3f(0, 0, 1);
    glPushMatrix();
    glScalef(kGlyphScale, kGlyphScale, kGlyphScale);
    DrawTextLines(font, text, spacing, justification);
    glPopMatrix();
    glPopAttrib();
    glPopMatrix();
    glEndList();

    FreeTextureFont(font);
    return AppendToDrawOrder(context);
}

} // namespace

const char* FontFileName(int32_t family) {
    switch (family) {
    case FONT_FAMILY_SANS:
        return "sans.txf";
    case FONT_FAMILY_TYPEWRITER:
        return "typewriter.txf";
    default:
        return "serif.txf";
    }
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
            ReadFloat(cursor); // read and not used
        } else if (IsWord(word, '{')) {
            opened = true;
        } else if (IsWord(word, '}')) {
            int result = 0;
            if (!opened)
                result = UnbalancedBrace();
            else if (text) // without a string there is nothing to draw and no object
                result = BuildText(context, text, spacing, justification);
            MemFree(text);
            return result;
        } else {
            ReportUnknownField("AsciiText", word);
        }
    }
    MemFree(text); // the text ended, or a value could not be read
    return 1;
}
