#include "platform/image_io.h"

#include <cctype>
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

// The plain (text) forms of PGM and PPM, "P2" and "P3", which stb_image does not read:
// the header's width, height and largest value, then one number a sample, top row
// first; "#" starts a comment up to the end of its line. Null with *why set when the
// text is no such picture.
uint8_t* ReadPlainPNM(const char* text, size_t size, int* width, int* height, int* components,
                      const char** why) {
    const char* at = text + 2;
    const char* const end = text + size;
    const auto number = [&](uint64_t* value) {
        for (;;) {
            while (at < end && std::isspace(static_cast<unsigned char>(*at)))
                ++at;
            if (at < end && *at == '#') {
                while (at < end && *at != '\n')
                    ++at;
                continue;
            }
            break;
        }
        if (at == end || *at < '0' || *at > '9') return false;
        *value = 0;
        for (; at < end && *at >= '0' && *at <= '9'; ++at)
            if ((*value = *value * 10 + uint64_t(*at - '0')) > UINT32_MAX) return false;
        return true;
    };
    uint64_t w = 0, h = 0, largest = 0;
    *why = "not a plain PNM picture";
    if (!number(&w) || !number(&h) || !number(&largest) || w == 0 || h == 0 || largest == 0 ||
        largest > 65535 || w > (1u << 24) || h > (1u << 24) || w * h > (uint64_t(1) << 28))
        return nullptr;
    const int n = text[1] == '2' ? 1 : 3;
    auto* pixels = static_cast<uint8_t*>(Allocate(size_t(w * h * n)));
    if (!pixels) {
        *why = "out of memory";
        return nullptr;
    }
    for (uint64_t i = 0; i < w * h * n; ++i) {
        uint64_t sample = 0;
        if (!number(&sample) || sample > largest) {
            Release(pixels);
            *why = "a plain PNM picture cut short or with a sample out of range";
            return nullptr;
        }
        pixels[i] = uint8_t((sample * 255 + largest / 2) / largest);
    }
    *width = int(w);
    *height = int(h);
    *components = n;
    return pixels;
}

// A file that starts "P2" or "P3", read whole: 0, or 1 for any other file (left where
// it was), or -1 for a plain PNM that cannot be read, with *why set.
int ReadPlainPNMFile(std::FILE* file, DecodedImage& image, const char** why) {
    char magic[2] = {};
    if (std::fread(magic, 1, 2, file) != 2 || magic[0] != 'P' ||
        (magic[1] != '2' && magic[1] != '3')) {
        std::rewind(file);
        return 1;
    }
    std::string text(magic, 2);
    char buffer[65536];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, got);
    int width = 0, height = 0, components = 0;
    uint8_t* pixels = ReadPlainPNM(text.data(), text.size(), &width, &height, &components, why);
    if (!pixels) return -1;
    image.width = width;
    image.height = height;
    image.components = components;
    image.pixels = pixels;
    FlipRows(pixels, size_t(width) * size_t(components), height);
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
    const char* why = nullptr;
    const int plain = ReadPlainPNMFile(file, image, &why);
    if (plain <= 0) {
        std::fclose(file);
        return plain == 0 ? 0 : Fail(reason, std::string(path) + ": " + why);
    }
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
