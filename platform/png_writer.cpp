/*
 * Moves pictures between memory and PNG files through libpng's simplified interface. Both
 * directions start from a zeroed png_image set to plain RGB and pass libpng's message on as the
 * reason for a failure. Reading decodes into a local buffer, which image takes over only after
 * success.
 */
#include "platform/png_writer.h"

#include "platform/file_access.h"

#include <png.h>

#include <cstring>

namespace {

int Fail(std::string* reason, const std::string& text) {
    if (reason) *reason = text;
    return 1;
}

// libpng needs the version filled in and the opaque pointer null before its first call, hence the
// zeroing.
png_image EmptyImage() {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    return image;
}

} // namespace

int WritePNG(const char* path, const RGBImage& image, std::string* reason, const char* keep) {
    if (image.width < 1 || image.height < 1) return Fail(reason, "the picture has no pixels");
    // Widening the first factor makes the product a size_t: 3 x 2 pixels need 18 bytes.
    if (image.pixels.size() != static_cast<size_t>(image.width) * image.height * 3)
        return Fail(reason, "the picture's pixels do not match its size");
    png_image png = EmptyImage();
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGB;
    // The picture goes to a new file that replaces path once it is whole; a failed write
    // leaves path as it was.
    std::string failure;
    auto write = [&](FILE* file) {
        if (png_image_write_to_stdio(&png, file, 0, image.pixels.data(), image.width * 3, nullptr))
            return true;
        failure = std::string(path) + ": " + png.message;
        return false;
    };
    if (ReplaceFile(path, write, reason, keep)) {
        // failure is filled only when libpng's write failed; any other failure keeps the reason
        // from ReplaceFile.
        if (reason && !failure.empty()) *reason = failure;
        return 1;
    }
    return 0;
}

int ReadPNG(const char* path, RGBImage& image, std::string* reason) {
    image = RGBImage();
    png_image png = EmptyImage();
    if (!png_image_begin_read_from_file(&png, path))
        return Fail(reason, std::string(path) + ": " + png.message);
    png.format = PNG_FORMAT_RGB;
    // PNG_IMAGE_SIZE depends on the format, so that is set first.
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(png), 0);
    const png_color black = {0, 0, 0};
    if (!png_image_finish_read(&png, &black, pixels.data(), 0, nullptr)) {
        png_image_free(&png);
        return Fail(reason, std::string(path) + ": " + png.message);
    }
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.pixels = std::move(pixels);
    return 0;
}
