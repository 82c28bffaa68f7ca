// PNG images encoded in memory and byte blocks written to files, for the writers of the
// export (which the writers' module compiles in as well) and the thumbnails.
#include "export/scene_export.h"

#include <cstdio>
#include <png.h>

namespace {

// libpng hands over the encoded bytes in pieces; its io pointer is the output vector that
// EncodePNG registered.
void AppendBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Passed because, given null, libpng would fall back to a flush that takes the io pointer for a
// FILE.
void NoFlush(png_structp) {}

} // namespace

// Expects tightly packed RGBA rows, top first: an image of 2 by 3 must have exactly 24 bytes.
// Returns 0, or 1 with nothing usable in the output.
int EncodePNG(const ExportImage& image, std::vector<uint8_t>& out) {
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() != size_t(image.width) * size_t(image.height) * 4)
        return 1;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return 1;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return 1;
    }
    out.clear();
    // An error inside any later libpng call jumps back here, where both structures are freed and
    // the partial output dropped.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        out.clear();
        return 1;
    }
    png_set_write_fn(png, &out, AppendBytes, NoFlush);
    png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), 8,
                 PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y)
        png_write_row(png, image.rgba.data() + size_t(y) * size_t(image.width) * 4);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return 0;
}

int WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 1;
    // The file is closed even after a short write, and a failed close counts as a failure, since
    // buffered bytes may reach the disk only then.
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written ? 0 : 1;
}
