#include "platform/image_io.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

ImageMemory memory = {std::malloc, std::realloc, std::free};

// Set when the image memory refused a request during this thread's decode: the
// decoder does not always say that this was why it failed.
thread_local bool refused = false;

void* Allocate(size_t bytes) {
    void* block = memory.allocate(bytes);
    if (!block) refused = true;
    return block;
}
void* Reallocate(void* block, size_t bytes) {
    void* grown = memory.reallocate(block, bytes);
    if (!grown) refused = true;
    return grown;
}
void Release(void* block) {
    if (block) memory.release(block);
}

} // namespace

#define STBI_MALLOC(bytes) Allocate(bytes)
#define STBI_REALLOC(block, bytes) Reallocate(block, bytes)
#define STBI_FREE(block) Release(block)
#define STBI_NO_LINEAR
#define STBI_FAILURE_USERMSG
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace {

constexpr const char* kOutOfMemory = "out of memory";

int Fail(std::string* reason, const std::string& text) {
    if (reason) *reason = text;
    return 1;
}

// stb_image hands rows top-down; the first row of a decoded image is the bottom one.
void FlipRows(uint8_t* pixels, size_t rowBytes, int height) {
    uint8_t* top = pixels;
    uint8_t* bottom = pixels + rowBytes * size_t(height - 1);
    for (; top < bottom; top += rowBytes, bottom -= rowBytes)
        for (size_t i = 0; i < rowBytes; ++i) {
            const uint8_t t = top[i];
            top[i] = bottom[i];
            bottom[i] = t;
        }
}

// An alpha channel that is 255 everywhere (a GIF without a transparent colour, an RGBA
// PNG saved opaque) is dropped in place, so that the picture is not drawn as a
// transparent one.
void DropOpaqueAlpha(DecodedImage& image) {
    const int n = image.components;
    if (n != 2 && n != 4) return;
    const size_t pixels = size_t(image.width) * size_t(image.height);
    for (size_t i = 0; i < pixels; ++i)
        if (image.pixels[i * n + n - 1] != 255) return;
    for (size_t i = 0; i < pixels; ++i)
        std::memmove(image.pixels + i * (n - 1), image.pixels + i * n, size_t(n - 1));
    image.components = n - 1;
}

int Finish(stbi_uc* pixels, int width, int height, int components, DecodedImage& image,
           const std::string& name, std::string* reason) {
    if (!pixels) {
        const char* why = refused ? kOutOfMemory : stbi_failure_reason();
        return Fail(reason, name + ": " + (why ? why : "cannot be decoded"));
    }
    image.width = width;
    image.height = height;
    image.components = components;
    image.pixels = pixels;
    FlipRows(pixels, size_t(width) * size_t(components), height);
    DropOpaqueAlpha(image);
    return 0;
}

} // namespace

void SetImageMemory(const ImageMemory& functions) {
    memory = functions;
}

int ReadImageFile(const char* path, DecodedImage& image, std::string* reason) {
    image = DecodedImage();
    if (!path[0]) return Fail(reason, "no file name");
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return Fail(reason, std::string(path) + ": " + std::strerror(errno));
    int width = 0, height = 0, components = 0;
    refused = false;
    stbi_uc* pixels = stbi_load_from_file(file, &width, &height, &components, 0);
    std::fclose(file);
    return Finish(pixels, width, height, components, image, path, reason);
}

int ReadImageData(const void* data, size_t size, DecodedImage& image, std::string* reason) {
    image = DecodedImage();
    if (size > size_t(INT32_MAX)) return Fail(reason, "image data: too large");
    int width = 0, height = 0, components = 0;
    refused = false;
    stbi_uc* pixels = stbi_load_from_memory(static_cast<const stbi_uc*>(data), int(size), &width,
                                            &height, &components, 0);
    return Finish(pixels, width, height, components, image, "image data", reason);
}

bool OutOfImageMemory(const std::string& reason) {
    const size_t n = std::strlen(kOutOfMemory);
    return reason.size() >= n && reason.compare(reason.size() - n, n, kOutOfMemory) == 0;
}

void FreeDecodedImage(DecodedImage& image) {
    Release(image.pixels);
    image = DecodedImage();
}
