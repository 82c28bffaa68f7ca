// The texture font reader: any file, read as a ".txf" font. A font that loads is
// looked up and measured for every character code, uploaded as a texture and drawn
// into a display list, as AsciiText does, with a headless OpenGL context current.
#include "fuzz/fuzz_support.h"
#include "platform/headless_gl.h"
#include "render/texture_font.h"

#include <GL/gl.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {
std::unique_ptr<HeadlessGLContext> gl;
std::unique_ptr<FuzzFile> fontFile;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    gl = HeadlessGLContext::Create(64, 64);
    if (!gl) std::abort();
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

    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    CreateFontTexture(font, int32_t(texture), 0);
    GLuint list = glGenLists(1);
    glNewList(list, GL_COMPILE);
    text[10] = '\n';
    DrawTextLines(font, text + 1, 1.5f, JUSTIFY_CENTER);
    glEndList();
    glDeleteLists(list, 1);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &texture);
    while (glGetError() != GL_NO_ERROR) {
    }
    FreeTextureFont(font);
    return 0;
}
