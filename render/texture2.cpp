#include "render/texture2.h"

#include "core/allocator.h"
#include "core/error_list.h"
#include "geometry/render_object.h"
#include "geometry/texture_images.h"
#include "platform/image_io.h"
#include "vrml/field_readers.h"
#include "vrml/grouping_nodes.h"
#include "vrml/lexer.h"
#include "vrml/traversal_state.h"

#include <GL/gl.h>
#include <algorithm>
#include <cassert>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool IsWord(const char* word, char c) {
    return word[0] == c && word[1] == 0;
}

bool Is(const char* word, const char* name) {
    return std::strcmp(word, name) == 0;
}

// The decoder's memory, from the tracked allocator. A failed growth leaves the block
// as it was, as realloc does.
void* TrackedAllocate(size_t bytes) {
    return bytes > UINT32_MAX - 16 ? nullptr : MemAllocUncleared(0, uint32_t(bytes));
}

void* TrackedReallocate(void* block, size_t bytes) {
    if (!block) return TrackedAllocate(bytes);
    if (bytes <= MemCapacity(block)) return block;
    void* grown = TrackedAllocate(bytes);
    if (!grown) return nullptr;
    std::memcpy(grown, block, MemCapacity(block));
    MemFree(block);
    return grown;
}

// Set as the program starts, before any picture is decoded, so that every decoded
// picture is freed through the functions that made it.
[[maybe_unused]] const bool kTrackedImageMemory = [] {
    SetImageMemory({TrackedAllocate, TrackedReallocate, MemFree});
    return true;
}();

// An image written in the node (its image field), in the form of a decoded file:
// components bytes a pixel, bottom row first, rows unpadded. No pixels for none.
struct InlineImage {
    int32_t width, height, components;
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

// Pixel k of the image, its bytes packed high to low (grey; grey and alpha; red,
// green, blue; red, green, blue and alpha).
void PutPixel(const InlineImage& image, uint64_t k, uint32_t value) {
    const int n = image.components;
    uint8_t* p = image.pixels + k * uint64_t(n);
    for (int c = 0; c < n; ++c)
        p[c] = uint8_t(value >> (8 * (n - 1 - c)));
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
        image->components = int32_t(components);
        image->pixels = static_cast<uint8_t*>(MemAlloc(0, uint32_t(pixels * components)));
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
            if (keep) PutPixel(*image, k, value);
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
                wrap = GL_CLAMP_TO_EDGE;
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

// The absolute path of the file the node names, resolved against the scene's folder
// (Blender writes names relative to it as "//name"), or false when there is none to
// read.
bool NamedImagePath(const SceneContext* context, const Texture2Fields& fields,
                    char (&absolute)[PATH_MAX]) {
    // A name cut to the buffer could open some other file: it is not looked for.
    if (fields.nameTooLong) return false;
    const char* name = fields.fileName;
    if (name[0] == '/' && name[1] == '/') name += 2;
    char path[kScenePathSize];
    ResolveSceneName(context->scenePath, name, path, sizeof path);
    return realpath(path, absolute) != nullptr;
}

// The record of the file the node names: the one made for an earlier node that named
// the same file, else a new one with the decoded image. Null when there is no such
// file, or with *outOfMemory set when memory runs out before a record is made.
TextureImage* NamedImage(const SceneContext* context, const Texture2Fields& fields,
                         bool* outOfMemory) {
    char path[PATH_MAX];
    if (!NamedImagePath(context, fields, path)) return nullptr;
    if (TextureImage* known = FindTextureImage(path)) return known;
    TextureImage* record = AddTextureImage(path);
    *outOfMemory = record == nullptr;
    if (!record) return nullptr;
    DecodedImage image;
    bool decoderOutOfMemory = false;
    if (LoadTextureImage(path, image, &decoderOutOfMemory)) {
        record->failure = decoderOutOfMemory ? TEXTURE_OUT_OF_MEMORY : TEXTURE_UNREADABLE;
        return record;
    }
    record->pixels = image.pixels;
    record->width = image.width;
    record->height = image.height;
    record->components = image.components;
    return record;
}

// A record of its own for the image written in the node, which it takes over.
TextureImage* InlineRecord(InlineImage* image) {
    TextureImage* record = AddTextureImage(nullptr);
    if (!record) return nullptr;
    record->pixels = image->pixels;
    record->width = image->width;
    record->height = image->height;
    record->components = image->components;
    *image = {};
    return record;
}

int AppendTextureObject(SceneContext* context, TextureImage* image, GLenum wrapS, GLenum wrapT) {
    if (AllocateObject(context)) return 1;
    RenderObject* object = context->objects[context->objectTop];
    object->type = OBJECT_TYPE_TEXTURE;
    object->textureImage = image;
    object->wrapS = wrapS;
    object->wrapT = wrapT;
    return AppendToDrawOrder(context);
}

bool HasPixels(const TextureImage* image) {
    return image && image->failure == TEXTURE_DECODED;
}

// Bytes a texel of OpenGL's copy takes (three components are stored in four), with
// the mipmaps a third more.
uint64_t TextureBytes(const TextureImage* image) {
    const uint64_t texel = image->components == 3 ? 4 : uint64_t(image->components);
    const uint64_t base = uint64_t(image->width) * uint64_t(image->height) * texel;
    return base + base / 3;
}

GLenum PixelFormat(int32_t components) {
    switch (components) {
    case 1:
        return GL_LUMINANCE;
    case 2:
        return GL_LUMINANCE_ALPHA;
    case 3:
        return GL_RGB;
    default:
        return GL_RGBA;
    }
}

// Halves the image (each side, down to one pixel) by averaging the pixels it
// joins, in a new tracked block; false when memory runs out.
bool HalveImage(TextureImage* image) {
    const int32_t w = image->width, h = image->height, n = image->components;
    const int32_t halfW = w > 1 ? w / 2 : 1, halfH = h > 1 ? h / 2 : 1;
    auto* half = static_cast<uint8_t*>(MemAllocUncleared(0, uint32_t(uint64_t(halfW) * halfH * n)));
    if (!half) return false;
    for (int32_t y = 0; y < halfH; ++y)
        for (int32_t x = 0; x < halfW; ++x)
            for (int32_t c = 0; c < n; ++c) {
                const int32_t x0 = std::min(2 * x, w - 1), x1 = std::min(2 * x + 1, w - 1);
                const int32_t y0 = std::min(2 * y, h - 1), y1 = std::min(2 * y + 1, h - 1);
                const auto at = [&](int32_t px, int32_t py) {
                    return unsigned(image->pixels[(size_t(py) * w + px) * n + c]);
                };
                half[(size_t(y) * halfW + x) * n + c] =
                    uint8_t((at(x0, y0) + at(x1, y0) + at(x0, y1) + at(x1, y1) + 2) / 4);
            }
    MemFree(image->pixels);
    image->pixels = half;
    image->width = halfW;
    image->height = halfH;
    return true;
}

// Makes the image's texture object, its mipmaps made by OpenGL from the base level
// (any size: rows of every width are read whole). An image larger than OpenGL takes
// is halved until it fits. 0, or 1 with no texture made.
int UploadImage(TextureImage* image) {
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    while (largest > 0 && (image->width > largest || image->height > largest))
        if (!HalveImage(image)) return 1;
    const uint64_t bytes = TextureBytes(image);
    if (MemReserve(bytes)) return 1;
    GLuint texture = 0;
    glGenTextures(1, &texture);
    if (!texture) {
        MemUnreserve(bytes);
        return 1;
    }
    while (glGetError() != GL_NO_ERROR) {
    }
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1); // rows of any width, unpadded
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_TRUE);
    const GLenum format = PixelFormat(image->components);
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(format), image->width, image->height, 0, format,
                 GL_UNSIGNED_BYTE, image->pixels);
    glPopClientAttrib();
    glBindTexture(GL_TEXTURE_2D, GLuint(bound));
    if (glGetError() != GL_NO_ERROR) {
        glDeleteTextures(1, &texture);
        MemUnreserve(bytes);
        return 1;
    }
    image->texture = texture;
    image->textureBytes = bytes;
    return 0;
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
    TextureImage* image = nullptr;
    if (fields.fileName[0]) {
        bool outOfMemory = false;
        image = NamedImage(context, fields, &outOfMemory);
        if (outOfMemory || (image && image->failure == TEXTURE_OUT_OF_MEMORY))
            ReportFormatted(ERR_MEMORY, "Out of memory for the texture <%s> (Line:%d).",
                            fields.fileName, currentLine);
        else if (!HasPixels(image))
            ReportFormatted(ERR_SCENE, "<%s> texture not found. (Line:%d).", fields.fileName,
                            currentLine);
    }
    if (!HasPixels(image) && fields.image.pixels) {
        image = InlineRecord(&fields.image);
        if (!image)
            ReportFormatted(ERR_MEMORY, "Memory allocation error for 'SFImage' (Line:%d).",
                            currentLine);
    }
    MemFree(fields.image.pixels);
    VRMLState* state = context->currentState;
    if (!HasPixels(image)) {
        state->textureOn = 0;
        state->textureObject = 0;
        return 0;
    }
    if (AppendTextureObject(context, image, fields.wrapS, fields.wrapT)) return 1;
    state->textureOn = 1;
    state->textureObject = context->objectTop + 1;
    return 0;
}

int LoadTextureImage(const char* path, DecodedImage& image, bool* outOfMemory) {
    assert(path);
    std::string reason;
    const int failed = ReadImageFile(path, image, &reason);
    if (outOfMemory) *outOfMemory = failed && OutOfImageMemory(reason);
    return failed;
}

void UploadSceneTextures() {
    for (TextureImage* image : SceneTextureImages()) {
        if (image->texture || !image->pixels) continue;
        if (UploadImage(image)) {
            image->failure = TEXTURE_UPLOAD_FAILED;
            ReportFormatted(ERR_MEMORY, "No texture could be made of the %d x %d image <%s>.",
                            int(image->width), int(image->height),
                            image->path ? image->path : "written in the scene");
        }
        MemFree(image->pixels);
        image->pixels = nullptr;
    }
}

void BindSceneTexture(const RenderObject* object) {
    const TextureImage* image = object->textureImage;
    glBindTexture(GL_TEXTURE_2D, image ? image->texture : 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GLint(object->wrapS));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GLint(object->wrapT));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
}

void DeleteReleasedTextures() {
    for (const ReleasedTexture& released : TakeReleasedTextures()) {
        GLuint texture = released.texture;
        glDeleteTextures(1, &texture);
        MemUnreserve(released.bytes);
    }
}
