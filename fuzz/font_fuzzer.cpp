// The texture font reader and the text layout: any file, read as a ".txf" font. A font
// that loads is looked up and measured for every character code, and lines of every
// code are laid out as AsciiText lays them out, in each justification, with widths and
// without. No OpenGL is needed.
#include "core/allocator.h"
#include "core/matrix.h"
#include "fuzz/fuzz_support.h"
#include "render/text_nodes.h"
#include "render/texture_font.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {
std::unique_ptr<FuzzFile> fontFile;

bool Inside(const TextBlock* block, const TextVertex& v) {
    const float p[3] = {v.x, v.y, v.z};
    for (int i = 0; i < 3; ++i)
        if (std::isfinite(p[i]) && (p[i] < block->boxMin[i] || p[i] > block->boxMax[i]))
            return false;
    return true;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fontFile = std::make_unique<FuzzFile>(".txf");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fontFile->Write(data, size)) return 0;
    TextureFont* font = LoadTextureFont(fontFile->Path());
    if (!font) {
        if (!*TextureFontError()) std::abort(); // a failure always has its reason
        return 0;
    }
    char text[257];
    for (int c = 0; c < 256; ++c) {
        FindGlyph(font, c);
        text[c] = char(c == 0 ? 1 : c);
    }
    text[256] = 0;
    int ascent = 0, descent = 0;
    MeasureText(font, text, 256, &ascent, &descent);

    text[10] = '\n';
    const float widths[2] = {0, 7.5f};
    const TextLayout layouts[] = {
        {10, 1, JUSTIFY_LEFT, nullptr, 0},
        {2, 1.5f, JUSTIFY_CENTER, widths, 2},
        {0.5f, -1, JUSTIFY_RIGHT, widths + 1, 1},
    };
    Matrix4 transform = kIdentityMatrix;
    MatrixScale(transform, 2, 1, 3);
    for (const TextLayout& layout : layouts) {
        TextBlock* block = LayOutText(font, text + 1, layout, transform);
        if (!block) continue; // a font whose line has no height
        for (int32_t i = 0; i < 4 * block->quadCount; ++i)
            if (!Inside(block, block->vertices[i])) std::abort();
        MemFree(block);
    }
    FreeTextureFont(font);
    return 0;
}
