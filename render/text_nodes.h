// FontStyle and AsciiText. FontStyle sets the font family (and a size and style that
// drawing does not use) in the traversal state; AsciiText makes one display-list
// object that draws its strings with the texture font of the current family, in the
// current material and transform.
#pragma once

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

// Text scale from font texels to scene units.
constexpr float kGlyphScale = 0.15f;

// The font file of a family: "serif.txf", "sans.txf" or "typewriter.txf" (serif for
// a value that is no family).
const char* FontFileName(int32_t family);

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

int FontStyleHandler(SceneContext* context);
int AsciiTextHandler(SceneContext* context);
