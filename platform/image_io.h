// Image files decoded with stb_image: PNG, JPEG, GIF (its first picture), BMP, and the
// other formats stb_image reads (TGA, PSD, PNM, HDR). The pixels come as the file holds
// them, one to four bytes a pixel, ready for OpenGL: no conversion to another form, no
// compression on the way. No Qt: the engine and the headless program link this alone.
//
// Reentrant: any thread may decode, each into its own images. Results follow the
// project's rule: 0 for success, 1 for failure, with the reason in *reason when reason
// is not null.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A decoded picture: components bytes a pixel (1 grey, 2 grey and alpha, 3 red, green,
// blue, 4 red, green, blue and alpha), rows of width * components bytes without
// padding, the first row the bottom of the picture (as OpenGL takes texture rows). A
// picture whose alpha is 255 everywhere comes without it (1 or 3 components).
struct DecodedImage {
    int width = 0;
    int height = 0;
    int components = 0;
    uint8_t* pixels = nullptr; // from the image memory functions; FreeDecodedImage
};

inline size_t DecodedImageBytes(const DecodedImage& image) {
    return size_t(image.width) * size_t(image.height) * size_t(image.components);
}

// Where the decoder takes its working memory and the pixels from: functions that behave
// like malloc, realloc (null on failure, the block left as it was) and free. By default
// those three; the engine sets its own as it starts (render/texture2.cpp), which count
// against its memory limit. Set before any decode begins: a picture is freed through
// the functions that made it.
struct ImageMemory {
    void* (*allocate)(size_t bytes);
    void* (*reallocate)(void* block, size_t bytes);
    void (*release)(void* block);
};
void SetImageMemory(const ImageMemory& memory);

// Decodes the file at path, whatever its format (told by its contents). On failure
// image is left empty.
int ReadImageFile(const char* path, DecodedImage& image, std::string* reason = nullptr);

// Decodes an image file held in memory.
int ReadImageData(const void* data, size_t size, DecodedImage& image,
                  std::string* reason = nullptr);

// Whether a failure's reason is that the image memory ran out.
bool OutOfImageMemory(const std::string& reason);

// Gives the pixels back to the image memory and empties image.
void FreeDecodedImage(DecodedImage& image);
