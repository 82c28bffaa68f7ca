#include "platform/image_io.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <cstring>
#include <new>

namespace {

int Fail(std::string* reason, const std::string& text) {
    if (reason) *reason = text;
    return 1;
}

// Qt's pictures are top-down; the bitmap's first row is the bottom one.
int ToBitmap(const QImage& decoded, Bitmap24& image, std::string* reason) {
    const QImage picture = decoded.convertToFormat(QImage::Format_BGR888);
    if (picture.isNull()) return Fail(reason, "out of memory converting the picture");
    const int width = picture.width(), height = picture.height();
    const size_t rowBytes = Bitmap24RowBytes(width);
    std::vector<uint8_t> pixels(rowBytes * size_t(height), 0);
    for (int y = 0; y < height; ++y)
        std::memcpy(&pixels[size_t(height - 1 - y) * rowBytes], picture.constScanLine(y),
                    size_t(width) * 3);
    image.width = width;
    image.height = height;
    image.pixels = std::move(pixels);
    return 0;
}

int Decode(QImageReader& reader, Bitmap24& image, const std::string& name, std::string* reason) {
    image = Bitmap24();
    QImage picture;
    if (!reader.read(&picture))
        return Fail(reason, name + ": " + reader.errorString().toStdString());
    if (picture.width() < 1 || picture.height() < 1) return Fail(reason, name + ": no pixels");
    return ToBitmap(picture, image, reason);
}

bool WellFormed(const Bitmap24& image) {
    return image.width > 0 && image.height > 0 &&
           image.pixels.size() == Bitmap24RowBytes(image.width) * size_t(image.height);
}

int Encode(const Bitmap24& image, QByteArray& jpeg, std::string* reason) {
    if (!WellFormed(image)) return Fail(reason, "the bitmap's pixels do not match its size");
    // Rows of a multiple of four bytes meet QImage's alignment, so the bitmap is read
    // in place; the mirrored copy stands the picture upright.
    const QImage stored(image.pixels.data(), image.width, image.height,
                        qsizetype(Bitmap24RowBytes(image.width)), QImage::Format_BGR888);
    const QImage upright = stored.mirrored(false, true);
    if (upright.isNull()) return Fail(reason, "out of memory encoding the picture");
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    if (!writer.write(upright))
        return Fail(reason, "JPEG encoding: " + writer.errorString().toStdString());
    return 0;
}

} // namespace

int ReadImageFile(const char* path, Bitmap24& image, std::string* reason) {
    if (!path[0]) {
        image = Bitmap24();
        return Fail(reason, "no file name");
    }
    try {
        QImageReader reader(QFile::decodeName(path));
        return Decode(reader, image, path, reason);
    } catch (const std::bad_alloc&) {
        image = Bitmap24();
        return Fail(reason, std::string(path) + ": out of memory");
    }
}

int ReadImageData(const void* data, size_t size, Bitmap24& image, std::string* reason) {
    try {
        QByteArray bytes = QByteArray::fromRawData(static_cast<const char*>(data), qsizetype(size));
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        return Decode(reader, image, "image data", reason);
    } catch (const std::bad_alloc&) {
        image = Bitmap24();
        return Fail(reason, "image data: out of memory");
    }
}

int EncodeJPEG(const Bitmap24& image, std::vector<uint8_t>& jpeg, std::string* reason) {
    try {
        QByteArray bytes;
        if (Encode(image, bytes, reason)) return 1;
        jpeg.assign(bytes.begin(), bytes.end());
        return 0;
    } catch (const std::bad_alloc&) {
        return Fail(reason, "out of memory encoding the picture");
    }
}

int JPEGRoundTrip(Bitmap24& image, std::string* reason) {
    try {
        QByteArray bytes;
        if (Encode(image, bytes, reason)) return 1;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "jpeg");
        Bitmap24 decoded;
        if (Decode(reader, decoded, "JPEG round trip", reason)) return 1;
        image = std::move(decoded);
        return 0;
    } catch (const std::bad_alloc&) {
        return Fail(reason, "out of memory in the JPEG round trip");
    }
}
