#include "render/texture2.h"

#include "geometry/render_object.h"
#include "platform/image_io.h"
#include "core/allocator.h"
#include "core/error_list.h"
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

// An image written in the node (its image field), ready for the upload: red first,
// rows bottom-up and padded to four bytes. No pixels for none.
struct InlineImage {
    int32_t width, height;
    uint8_t* pixels; // tracked block
};

// Sides beyond these are not read: a texture of 16 megapixels is already far more
// than a scene file writes out pixel by pixel.
constexpr uint32_t kMaxImageSide = 16384;
constexpr uint64_t kMaxImagePixels = uint64_t(1) << 24;

// A number of an SFImage value: decimal, or hexadecimal after "0x". False for any
// other word and for numbers beyond 32 bits.
bool ImageNumber(const char* word, uint32_t* value) {
    uint64_t number = 0;
    int base = 10;
    if (word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        base = 16;
        word += 2;
    }
    if (!*word) return false;
    for (; *word; ++word) {
        const char c = *word;
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : 99;
        if (digit >= base) return false;
        number = number * base + digit;
        if (number > UINT32_MAX) return false;
    }
    *value = uint32_t(number);
    return true;
}

// Pixel k of an image of the given components, its bytes packed high to low (grey;
// grey and alpha; red, green, blue; red, green, blue and alpha), into the upload's
// form. The alpha is not kept: the texture is uploaded as red, green and blue.
void PutPixel(const InlineImage& image, uint32_t components, uint64_t k, uint32_t value) {
    const uint64_t row = k / uint64_t(image.width), column = k % uint64_t(image.width);
    uint8_t* p = image.pixels + row * Bitmap24RowBytes(image.width) + column * 3;
    switch (components) {
    case 1:
        p[0] = p[1] = p[2] = uint8_t(value);
        break;
    case 2:
        p[0] = p[1] = p[2] = uint8_t(value >> 8);
        break;
    case 3:
        p[0] = uint8_t(value >> 16), p[1] = uint8_t(value >> 8), p[2] = uint8_t(value);
        break;
    default:
        p[0] = uint8_t(value >> 24), p[1] = uint8_t(value >> 16), p[2] = uint8_t(value >> 8);
        break;
    }
}

// The next word, or null at the end of the text; a "}" is left under the cursor (the
// node's end) and comes back as null with *ended set.
const char* ImageWord(char** cursor, bool* ended) {
    char* before = *cursor;
    const char* word = ReadToken(cursor);
    if (word && IsWord(word, '}')) {
        MovedCursor(*cursor, before);
        *cursor = before;
        *ended = true;
        return nullptr;
    }
    return word;
}

// Reads an SFImage value: width, height and components, then width x height pixel
// numbers, bottom row first. A value that cannot be a texture is reported and its
// words are passed; a value cut short by the node's "}" is reported and dropped.
// 1 at the end of the text.
int ReadImage(char** cursor, InlineImage* image) {
    MemFree(image->pixels);
    *image = {};
    bool ended = false;
    uint32_t size[3];
    for (uint32_t& number : size) {
        const char* word = ImageWord(cursor, &ended);
        if (ended) {
            ReportFormatted(ERR_SCENE, "Incomplete image in a Texture2 NODE (Line:%d).",
                            currentLine);
            return 0;
        }
        if (!word) return 1;
        if (!ImageNumber(word, &number)) {
            ReportFormatted(ERR_SCENE, "Found <%s> in the image of a Texture2 NODE (Line:%d).",
                            word, currentLine);
            return 0;
        }
    }
    const uint32_t width = size[0], height = size[1], components = size[2];
    const uint64_t pixels = uint64_t(width) * height;
    if (pixels == 0) return 0; // VRML's "0 0 0": no image
    bool keep = components >= 1 && components <= 4 && width <= kMaxImageSide &&
                height <= kMaxImageSide && pixels <= kMaxImagePixels;
    if (!keep)
        ReportFormatted(ERR_SCENE,
                        "Image of %u x %u pixels of %u components not read in a Texture2 NODE "
                        "(Line:%d).",
                        width, height, components, currentLine);
    if (keep) {
        image->width = int32_t(width);
        image->height = int32_t(height);
        image->pixels =
            static_cast<uint8_t*>(MemAlloc(0, uint32_t(Bitmap24RowBytes(image->width) * height)));
        if (!image->pixels) {
            ReportFormatted(ERR_MEMORY, "Memory allocation error for 'SFImage' (Line:%d).",
                            currentLine);
            keep = false;
        }
    }
    for (uint64_t k = 0; k < pixels; ++k) {
        const char* word = ImageWord(cursor, &ended);
        uint32_t value = 0;
        if (word && ImageNumber(word, &value)) {
            if (keep) PutPixel(*image, components, k, value);
            continue;
        }
        if (keep && !ended && word)
            ReportFormatted(ERR_SCENE, "Found <%s> in the image of a Texture2 NODE (Line:%d).",
                            word, currentLine);
        if (keep && ended)
            ReportFormatted(ERR_SCENE, "Incomplete image in a Texture2 NODE (Line:%d).",
                            currentLine);
        if (keep || !word) {
            MemFree(image->pixels);
            *image = {};
            keep = false;
        }
        if (ended) return 0;
        if (!word) return 1;
    }
    return 0;
}

// The fields of a Texture2 node.
struct Texture2Fields {
    char fileName[kTextureNameSize];
    bool nameTooLong;
    InlineImage image;
    GLenum wrapS, wrapT;
};

// Reads the node's body through its "}": 0, or 1 at the end of the text or when a
// value cannot be read; -1 for a "}" that was never opened (reported).
int ReadTexture2Fields(char** cursor, Texture2Fields* fields) {
    bool opened = false;
    for (;;) {
        const char* word = ReadToken(cursor);
        if (!word) return 1;
        if (Is(word, "filename")) {
            char* text = ReadString(cursor);
            if (!text) return 1;
            fields->nameTooLong = std::strlen(text) >= sizeof fields->fileName;
            std::snprintf(fields->fileName, sizeof fields->fileName, "%s", text);
            MemFree(text);
        } else if (Is(word, "image")) {
            if (ReadImage(cursor, &fields->image)) return 1;
        } else if (Is(word, "wrapS") || Is(word, "wrapT")) {
            GLenum& wrap = Is(word, "wrapS") ? fields->wrapS : fields->wrapT;
            const char* value = ReadEnum(cursor);
            if (!value) return 1;
            if (Is(value, "CLAMP"))
                wrap = GL_CLAMP;
            else if (Is(value, "REPEAT"))
                wrap = GL_REPEAT;
        } else if (IsWord(word, '{')) {
            opened = true;
        } else if (IsWord(word, '}')) {
            if (opened) return 0;
            ReportFormatted(ERR_SCENE, "Unbalance brace (Line:%d).", currentLine);
            return -1;
        } else {
            ReportUnknownField("Texture2", word);
        }
    }
}

// The pixels of the file the node names (red first), or null. Blender writes names
// relative to the scene's folder as "//name".
uint8_t* LoadNamedImage(const SceneContext* context, const Texture2Fields& fields, int32_t* width,
                        int32_t* height) {
    // A name cut to the buffer could open some other file: it is not looked for.
    if (fields.nameTooLong) return nullptr;
    const char* name = fields.fileName;
    if (name[0] == '/' && name[1] == '/') name += 2;
    char path[kScenePathSize];
    ResolveSceneName(context->scenePath, name, path, sizeof path);
    uint8_t* pixels = LoadTextureImage(path, height, width);
    if (pixels) BlueGreenRedToRGB(pixels, *width, *height);
    return pixels;
}

} // namespace

int Texture2Handler(SceneContext* context) {
    Texture2Fields fields = {};
    fields.wrapS = fields.wrapT = GL_REPEAT;
    const int read = ReadTexture2Fields(&context->textCursor, &fields);
    if (read != 0) {
        MemFree(fields.image.pixels);
        return read > 0 ? 1 : 0;
    }

    // The file the node names, else the image written in it; a node with neither (or
    // whose file cannot be read) turns texturing off for what follows.
    int32_t width = 0, height = 0;
    uint8_t* pixels = nullptr;
    if (fields.fileName[0]) {
        pixels = LoadNamedImage(context, fields, &width, &height);
        if (!pixels)
            ReportFormatted(ERR_SCENE, "<%s> texture not found. (Line:%d).", fields.fileName,
                            currentLine);
    }
    if (pixels) {
        MemFree(fields.image.pixels);
    } else {
        pixels = fields.image.pixels;
        width = fields.image.width;
        height = fields.image.height;
    }
    VRMLState* state = context->currentState;
    if (!pixels) {
        state->textureOn = 0;
        state->textureObject = 0;
        return 0;
    }
    int failed = BuildTextureObject(context, pixels, width, height, fields.wrapS, fields.wrapT);
    MemFree(pixels);
    if (failed) return 1;
    state->textureOn = 1;
    state->textureObject = context->objectTop + 1;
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
