#include "render/texture2.h"

#include "geometry/render_object.h"
#include "platform/image_io.h"
#include "vrml/allocator.h"
#include "vrml/error_list.h"
#include "vrml/field_readers.h"
#include "vrml/grouping_nodes.h"
#include "vrml/lexer.h"
#include "vrml/traversal_state.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

bool IsWord(const char* word, char c) {
    return word[0] == c && word[1] == 0;
}

bool Is(const char* word, const char* name) {
    return std::strcmp(word, name) == 0;
}

// The upload reads the bitmap's rows at its own padding, so only the pixels of each
// row are exchanged, never the padding bytes.
void BlueGreenRedToRGB(uint8_t* pixels, int32_t width, int32_t height) {
    const size_t rowBytes = Bitmap24RowBytes(width);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* p = pixels + size_t(y) * rowBytes;
        for (int32_t x = 0; x < width; ++x, p += 3)
            std::swap(p[0], p[2]);
    }
}

// A new texture object holding the image and its mipmaps, or 0. The binding and the
// pixel-store state of the caller are left as they were.
GLuint UploadTexture(const uint8_t* pixels, int32_t width, int32_t height) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    if (!texture) return 0;
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4); // the bitmap's rows are padded to four bytes
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    // GLU scales the image to power-of-two sizes and builds every level; with the
    // nearest-texel filters of the list only the base level is sampled.
    gluBuild2DMipmaps(GL_TEXTURE_2D, 3, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels);
    glPopClientAttrib();
    glBindTexture(GL_TEXTURE_2D, GLuint(bound));
    return texture;
}

void CompileTextureList(GLuint list, GLuint texture, GLenum wrapS, GLenum wrapT) {
    glNewList(list, GL_COMPILE);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GLfloat(wrapS));
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GLfloat(wrapT));
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GLfloat(GL_NEAREST));
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GLfloat(GL_NEAREST));
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GLfloat(GL_MODULATE));
    glEndList();
}

// Builds the texture object of the node from its (red-first) pixels. 0, or 1 with
// nothing left behind.
int BuildTextureObject(SceneContext* context, const uint8_t* pixels, int32_t width, int32_t height,
                       GLenum wrapS, GLenum wrapT) {
    if (AllocateObject(context)) return 1;
    RenderObject* object = context->objects[context->objectTop];
    object->type = OBJECT_TYPE_TEXTURE;
    // Without a current context the list name is 0, and so is the texture name.
    object->displayList = glGenLists(1);
    if (object->displayList) {
        object->texture = UploadTexture(pixels, width, height);
        if (!object->texture) {
            glDeleteLists(object->displayList, 1);
            object->displayList = 0;
        }
    }
    if (!object->displayList) {
        DropLastObject(context);
        ReportFormatted(ERR_SCENE, "glGenLists() failled in 'Texture2' (Line:%d).", currentLine);
        return 1;
    }
    CompileTextureList(object->displayList, object->texture, wrapS, wrapT);
    // An object that is not in the draw order stays in the table, which deletes its
    // list and texture at the next clearing.
    return AppendToDrawOrder(context);
}

} // namespace

int Texture2Handler(SceneContext* context) {
    char** cursor = &context->textCursor;
    char fileName[kTextureNameSize] = {};
    bool nameTooLong = false;
    GLenum wrapS = GL_REPEAT, wrapT = GL_REPEAT;
    bool opened = false;
    for (;;) {
        const char* word = ReadToken(cursor);
        if (!word) return 1;
        if (Is(word, "filename")) {
            char* text = ReadString(cursor);
            if (!text) return 1;
            nameTooLong = std::strlen(text) >= sizeof fileName;
            std::snprintf(fileName, sizeof fileName, "%s", text);
            MemFree(text);
        } else if (Is(word, "wrapS") || Is(word, "wrapT")) {
            GLenum& wrap = Is(word, "wrapS") ? wrapS : wrapT;
            const char* value = ReadEnum(cursor);
            if (!value) return 1;
            if (Is(value, "CLAMP"))
                wrap = GL_CLAMP;
            else if (Is(value, "REPEAT"))
                wrap = GL_REPEAT;
        } else if (IsWord(word, '{')) {
            opened = true;
        } else if (IsWord(word, '}')) {
            break;
        } else {
            ReportUnknownField("Texture2", word);
        }
    }
    if (!opened) {
        ReportFormatted(ERR_SCENE, "Unbalance brace (Line:%d).", currentLine);
        return 0;
    }

    // A name cut to the buffer could open some other file: it is not looked for.
    int32_t width = 0, height = 0;
    uint8_t* pixels = nullptr;
    if (!nameTooLong) {
        char path[kScenePathSize];
        ResolveSceneName(context->scenePath, fileName, path, sizeof path);
        pixels = LoadTextureImage(path, &height, &width);
    }
    if (!pixels) {
        ReportFormatted(ERR_SCENE, "<%s> texture not found. (Line:%d).", fileName, currentLine);
        return 0;
    }
    BlueGreenRedToRGB(pixels, width, height);
    int failed = BuildTextureObject(context, pixels, width, height, wrapS, wrapT);
    MemFree(pixels);
    if (failed) return 1;
    context->currentState->textureOn = 1;
    return 0;
}

uint8_t* LoadTextureImage(const char* fileName, int32_t* height, int32_t* width) {
    assert(fileName && height && width);
    Bitmap24 image;
    if (ReadImageFile(fileName, image) || JPEGRoundTrip(image)) return nullptr;
    if (image.pixels.size() > UINT32_MAX - 16) return nullptr;
    uint8_t* block = static_cast<uint8_t*>(MemAlloc(0, uint32_t(image.pixels.size())));
    if (!block) return nullptr;
    std::memcpy(block, image.pixels.data(), image.pixels.size());
    *height = image.height;
    *width = image.width;
    return block;
}
