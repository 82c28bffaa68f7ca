// Image files through Qt's image readers: decoding any format that Qt reads (PNG,
// JPEG, GIF, BMP and the formats of the installed plugins) into the 24-bit bitmap
// form that textures are made from, and the JPEG round trip of texture images, done
// in memory. No Qt type appears here: the engine includes this header without Qt.
//
// Reentrant: any thread may call these, each with its own bitmaps. No application
// object is needed. Results follow the project's rule: 0 for success, 1 for failure,
// with the reason in *reason when reason is not null.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A picture in the 24-bit bitmap form: three bytes a pixel in the order blue, green,
// red; the first row is the bottom of the picture; every row is padded with zero
// bytes to a multiple of four bytes (Bitmap24RowBytes). An alpha channel is dropped,
// the colours of transparent pixels stay as they are.
struct Bitmap24 {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels; // Bitmap24RowBytes(width) * height bytes
};

constexpr size_t Bitmap24RowBytes(int width) {
    return (size_t(width) * 3 + 3) & ~size_t(3);
}

// Decodes the file at path, whatever its format; the format is told by the name's
// suffix or else by the contents. On failure image is left empty.
int ReadImageFile(const char* path, Bitmap24& image, std::string* reason = nullptr);

// Decodes an image file held in memory.
int ReadImageData(const void* data, size_t size, Bitmap24& image, std::string* reason = nullptr);

// Encodes image as a JPEG file in memory (libjpeg's default quality, 75).
int EncodeJPEG(const Bitmap24& image, std::vector<uint8_t>& jpeg, std::string* reason = nullptr);

// Passes image once through JPEG compression: encodes it and replaces it with the
// decoded result. No file is written. On failure image is left as it was.
int JPEGRoundTrip(Bitmap24& image, std::string* reason = nullptr);
