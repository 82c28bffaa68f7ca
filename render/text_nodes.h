// FontStyle and AsciiText. FontStyle sets the font family, style and size in the
// traversal state; AsciiText makes one text object: its strings laid out as textured
// glyph quads in world space with the texture font of the current family and style,
// in the current material's diffuse colour. Parsing makes no OpenGL call: the frame
// draws the quads, and the font's texture is made on the drawing thread at the first
// draw of a text in that font.
#pragma once

#include "core/math_types.h"
#include "vrml/scene_context.h"

#include <cstddef>
#include <cstdint>

// VRMLState::fontFamily values.
enum : int32_t {
    FONT_FAMILY_SERIF = 1,
    FONT_FAMILY_SANS = 2,
    FONT_FAMILY_TYPEWRITER = 4,
};

// VRMLState::fontStyle values.
enum : int32_t {
    FONT_STYLE_NONE = 1,
    FONT_STYLE_BOLD = 2,
    FONT_STYLE_ITALIC = 4,
};

struct RenderObject;
struct TextureFont;

// The font file of a family and style: "serif.txf", "sans.txf" or "typewriter.txf"
// (serif for a value that is no family), with "-bold", "-italic" or "-bolditalic"
// before the ".txf" for those styles.
const char* FontFileName(int32_t family, int32_t style);

// Where font files are looked up after the current directory: the build's data
// folder, then the installed one.
extern const char* const kFontDataFolders[2];

// The path of the first font file of that name, looking in the current directory
// first, then in the folder set by SetFontDataFolder or, when none is set, in
// kFontDataFolders. 0 with the path in path; 1 when no folder holds it (or the path
// does not fit).
int LocateFontFile(const char* name, char* path, size_t size);

// Sets the one folder that font files are looked up in after the current directory,
// in place of kFontDataFolders: an installed program names the data folder beside
// its own, wherever it was installed. Null or empty goes back to kFontDataFolders.
// Called at start-up, before any thread looks for a font.
void SetFontDataFolder(const char* folder);

// A font of the text objects, loaded once per font file and kept while the program
// runs; text objects point at it. data is read-only once loaded. texture and context
// belong to the drawing thread: the texture object made from data at the first draw in
// the frame's context, and that context's serial (GLContext::Serial); 0 before.
struct TextFont {
    TextureFont* data;
    uint32_t texture;
    uint64_t context;
};

// One corner of a glyph quad: texture coordinates, then the world-space position
// (GL_T2F_V3F).
struct TextVertex {
    float s, t;
    float x, y, z;
};

// What a text object draws: quadCount quads of four corners, counter-clockwise seen
// from the text's front, in one tracked block with the record (vertices points behind
// it); the box of the corners; the normal of the text's plane in world space.
struct TextBlock {
    TextFont* font;
    float colour[4];
    float normal[3];
    float boxMin[3];
    float boxMax[3];
    int32_t quadCount;
    TextVertex* vertices;
};

// How the lines of a text are placed, in the text's own units: the line height, the
// step from one baseline to the next as a factor of it, the justification (JUSTIFY_*
// of render/texture_font.h) and the width of each line (widthCount values; a line
// without one, or of width 0 or less, keeps its natural width).
struct TextLayout {
    float size;
    float spacing;
    int32_t justification;
    const float* widths;
    int32_t widthCount;
};

// Lays out text, lines separated by line feeds, in font: glyphs are scaled so that the
// font's line (ascent + descent) is layout.size high, the first line's baseline lies
// on y = 0 and each further one spacing * size lower; each line begins at x = 0
// (LEFT), is centred on it (CENTER) or ends there (RIGHT) after being stretched to its
// width. Glyphs without ink (spaces) make no quad. The corners are carried into world
// space by transform. A tracked block with font null and a white colour, or null when
// the font's line has no height or there is no memory for the block.
TextBlock* LayOutText(const TextureFont* font, const char* text, const TextLayout& layout,
                      const Matrix4& transform);

// Draws a text object with the modelview matrix as the view: its quads with its font's
// texture as coverage, blended, in its colour, lit with its normal. The font's texture
// is made first when the frame's context (FrameSurface, render/frame.h) has none of it
// yet: once per font and context. A texture stays with the context that made it and
// goes when that context is destroyed. Leaves the GL state as it was. On the drawing
// thread, with the frame's context current.
void DrawTextObject(const RenderObject* object);

int FontStyleHandler(SceneContext* context);
int AsciiTextHandler(SceneContext* context);
