// Image files into the 24-bit bitmap form: every format decodes to the right pixels
// in the right rows, rows of any width are padded, the JPEG round trip keeps the
// picture, and the texture loader hands a tracked block over without writing a file.
#include "platform/image_io.h"
#include "platform/png_writer.h"
#include "render/texture2.h"
#include "core/allocator.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Colour = std::array<int, 3>;                   // red, green, blue
using Pattern = std::function<Colour(int x, int y)>; // y = 0 is the top row

// Every pixel differs from its neighbours in every channel, so that a flipped row
// order, a swapped channel or a shifted row shows.
Colour Gradient(int x, int y) {
    return {(x * 37 + 11) % 256, (y * 53 + 7) % 256, ((x + y) * 19 + 100) % 256};
}

// Four colours, as a GIF holds them.
const Colour kPalette[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};
int PaletteIndex(int x, int y) {
    return (x + 2 * y + (x > y ? 1 : 0)) % 4;
}

void Put16(std::string& out, int value) {
    out += char(value & 0xFF);
    out += char((value >> 8) & 0xFF);
}
void Put32(std::string& out, int value) {
    Put16(out, value & 0xFFFF);
    Put16(out, (value >> 16) & 0xFFFF);
}

std::string MakePNG(int width, int height, const Pattern& pattern, const fs::path& path) {
    RGBImage image;
    image.width = width;
    image.height = height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c : pattern(x, y))
                image.pixels.push_back(uint8_t(c));
    std::string reason;
    EXPECT_EQ(WritePNG(path.c_str(), image, &reason), 0) << reason;
    return path.string();
}

// A 24-bit BMP: a file header, an info header, rows bottom-up in blue-green-red,
// each padded to four bytes.
std::string MakeBMP(int width, int height, const Pattern& pattern, const fs::path& path) {
    const int rowBytes = (width * 3 + 3) & ~3;
    std::string out = "BM";
    Put32(out, 54 + rowBytes * height);
    Put32(out, 0);
    Put32(out, 54);
    Put32(out, 40);
    Put32(out, width);
    Put32(out, height);
    Put16(out, 1);
    Put16(out, 24);
    Put32(out, 0);
    Put32(out, rowBytes * height);
    Put32(out, 2835);
    Put32(out, 2835);
    Put32(out, 0);
    Put32(out, 0);
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            Colour c = pattern(x, y);
            out += char(c[2]);
            out += char(c[1]);
            out += char(c[0]);
        }
        out.append(size_t(rowBytes - width * 3), '\0');
    }
    std::ofstream(path, std::ios::binary) << out;
    return path.string();
}

// A GIF of PaletteIndex over kPalette. Its LZW data sends a clear code before every
// two pixels, so the code table never outgrows three-bit codes and no compression is
// needed to write it.
std::string MakeGIF(int width, int height, const fs::path& path) {
    std::string out = "GIF89a";
    Put16(out, width);
    Put16(out, height);
    out += char(0x91); // a global table of four colours
    out += '\0';
    out += '\0';
    for (const Colour& c : kPalette)
        for (int v : c)
            out += char(v);
    out += ',';
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, width);
    Put16(out, height);
    out += '\0';
    out += char(2); // minimum code size: clear is 4, end is 5

    std::string codes;
    uint32_t bits = 0;
    int count = 0;
    auto emit = [&](int code) {
        bits |= uint32_t(code) << count;
        count += 3;
        while (count >= 8) {
            codes += char(bits & 0xFF);
            bits >>= 8;
            count -= 8;
        }
    };
    for (int i = 0; i < width * height; ++i) {
        if (i % 2 == 0) emit(4);
        emit(PaletteIndex(i % width, i / width));
    }
    emit(5);
    if (count > 0) codes += char(bits & 0xFF);
    for (size_t at = 0; at < codes.size(); at += 255) {
        std::string block = codes.substr(at, 255);
        out += char(block.size());
        out += block;
    }
    out += '\0';
    out += ';';
    std::ofstream(path, std::ios::binary) << out;
    return path.string();
}

// The colour at (x, y), y = 0 being the top row, of a bitmap whose first row is the
// bottom one.
Colour At(const Bitmap24& image, int x, int y) {
    const uint8_t* p =
        image.pixels.data() + size_t(image.height - 1 - y) * Bitmap24RowBytes(image.width) + 3 * x;
    return {p[2], p[1], p[0]};
}

bool PaddingIsZero(const Bitmap24& image) {
    const size_t rowBytes = Bitmap24RowBytes(image.width);
    for (int row = 0; row < image.height; ++row)
        for (size_t i = size_t(image.width) * 3; i < rowBytes; ++i)
            if (image.pixels[row * rowBytes + i] != 0) return false;
    return true;
}

bool Near(const Colour& a, const Colour& b, int tolerance) {
    for (int c = 0; c < 3; ++c)
        if (std::abs(a[c] - b[c]) > tolerance) return false;
    return true;
}

std::string Text(const Colour& c) {
    return std::to_string(c[0]) + " " + std::to_string(c[1]) + " " + std::to_string(c[2]);
}

// Four flat quadrants: red top left, green top right, blue bottom left, white bottom
// right. The dividing lines sit at x = width / 2 and y = height / 2.
Colour Quadrants(int x, int y, int width, int height) {
    const bool right = x >= width / 2, bottom = y >= height / 2;
    if (!bottom) return right ? Colour{0, 255, 0} : Colour{255, 0, 0};
    return right ? Colour{255, 255, 255} : Colour{0, 0, 255};
}

// Centres of the four quadrants, away from the dividing lines that JPEG blurs. Each
// channel is 0 or 255, so a tolerance well below half of that tells them apart.
void ExpectQuadrants(const Bitmap24& image, int tolerance) {
    const int w = image.width, h = image.height;
    for (int qy = 0; qy < 2; ++qy)
        for (int qx = 0; qx < 2; ++qx) {
            const int x = qx ? w * 3 / 4 : w / 4, y = qy ? h * 3 / 4 : h / 4;
            const Colour expected = Quadrants(x, y, w, h);
            EXPECT_TRUE(Near(At(image, x, y), expected, tolerance))
                << "at " << x << "," << y << ": " << Text(At(image, x, y)) << " instead of "
                << Text(expected);
        }
}

Bitmap24 QuadrantBitmap(int width, int height) {
    Bitmap24 image;
    image.width = width;
    image.height = height;
    image.pixels.assign(Bitmap24RowBytes(width) * size_t(height), 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p =
                image.pixels.data() + size_t(height - 1 - y) * Bitmap24RowBytes(width) + 3 * x;
            const Colour c = Quadrants(x, y, width, height);
            p[0] = uint8_t(c[2]);
            p[1] = uint8_t(c[1]);
            p[2] = uint8_t(c[0]);
        }
    return image;
}

class ImageFiles : public ::testing::Test {
  protected:
    fs::path folder;
    void SetUp() override {
        char name[] = "/tmp/lumvane-image-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        folder = name;
    }
    void TearDown() override { fs::remove_all(folder); }
};

} // namespace

TEST_F(ImageFiles, LosslessFormatsDecodeToEveryPixelBottomRowFirst) {
    struct Format {
        const char* name;
        std::function<std::string(int, int, const fs::path&)> make;
        Pattern expected;
    };
    const Pattern palette = [](int x, int y) { return kPalette[PaletteIndex(x, y)]; };
    const Format formats[] = {
        {"png", [](int w, int h, const fs::path& p) { return MakePNG(w, h, Gradient, p); },
         Gradient},
        {"bmp", [](int w, int h, const fs::path& p) { return MakeBMP(w, h, Gradient, p); },
         Gradient},
        {"gif", [](int w, int h, const fs::path& p) { return MakeGIF(w, h, p); }, palette},
    };
    // Rows of 15, 18, 12 and 3 bytes: three of them need padding.
    const std::array<int, 2> sizes[] = {{5, 3}, {6, 4}, {4, 2}, {1, 7}};
    for (const Format& format : formats) {
        for (const auto& [width, height] : sizes) {
            SCOPED_TRACE(std::string(format.name) + " " + std::to_string(width) + "x" +
                         std::to_string(height));
            const std::string path = format.make(
                width, height, folder / ("picture_" + std::to_string(width) + "." + format.name));
            Bitmap24 image;
            std::string reason;
            ASSERT_EQ(ReadImageFile(path.c_str(), image, &reason), 0) << reason;
            ASSERT_EQ(image.width, width);
            ASSERT_EQ(image.height, height);
            ASSERT_EQ(image.pixels.size(), Bitmap24RowBytes(width) * size_t(height));
            EXPECT_TRUE(PaddingIsZero(image));
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    ASSERT_EQ(At(image, x, y), format.expected(x, y)) << "at " << x << "," << y;
        }
    }
}

TEST_F(ImageFiles, TheFormatIsToldByTheContentsWhenTheSuffixIsWrong) {
    const std::string path = MakeBMP(3, 2, Gradient, folder / "really_a_bmp.png");
    Bitmap24 image;
    std::string reason;
    ASSERT_EQ(ReadImageFile(path.c_str(), image, &reason), 0) << reason;
    EXPECT_EQ(At(image, 2, 1), Gradient(2, 1));
}

TEST_F(ImageFiles, JPEGKeepsThePictureInPlaceAtAnyWidth) {
    for (const auto& [width, height] : {std::array<int, 2>{64, 48}, {47, 33}, {9, 9}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const Bitmap24 original = QuadrantBitmap(width, height);
        std::vector<uint8_t> jpeg;
        std::string reason;
        ASSERT_EQ(EncodeJPEG(original, jpeg, &reason), 0) << reason;
        ASSERT_GT(jpeg.size(), 2u);
        EXPECT_EQ(jpeg[0], 0xFF);
        EXPECT_EQ(jpeg[1], 0xD8); // a JPEG's start of image

        // The encoded bytes read back from memory and from a file alike.
        Bitmap24 fromMemory, fromFile;
        ASSERT_EQ(ReadImageData(jpeg.data(), jpeg.size(), fromMemory, &reason), 0) << reason;
        const fs::path path = folder / "picture.jpg";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
        ASSERT_EQ(ReadImageFile(path.c_str(), fromFile, &reason), 0) << reason;
        EXPECT_EQ(fromFile.pixels, fromMemory.pixels);

        Bitmap24 trip = original;
        ASSERT_EQ(JPEGRoundTrip(trip, &reason), 0) << reason;
        EXPECT_EQ(trip.pixels, fromMemory.pixels); // the round trip is this same encoding
        ASSERT_EQ(trip.width, width);
        ASSERT_EQ(trip.height, height);
        EXPECT_TRUE(PaddingIsZero(trip));
        ExpectQuadrants(trip, 40);
    }
}

TEST_F(ImageFiles, FailuresLeaveNoPicture) {
    std::ofstream(folder / "noise.png", std::ios::binary) << "these bytes are no picture at all";
    std::ofstream(folder / "empty.jpg", std::ios::binary);
    const std::string cases[] = {(folder / "missing.png").string(), (folder / "noise.png").string(),
                                 (folder / "empty.jpg").string(), folder.string(), ""};
    for (const std::string& path : cases) {
        SCOPED_TRACE(path);
        Bitmap24 image = QuadrantBitmap(2, 2);
        std::string reason;
        EXPECT_EQ(ReadImageFile(path.c_str(), image, &reason), 1);
        EXPECT_FALSE(reason.empty());
        EXPECT_EQ(image.width, 0);
        EXPECT_TRUE(image.pixels.empty());
    }
    Bitmap24 image;
    EXPECT_EQ(ReadImageData("GIF89a", 6, image), 1);
    EXPECT_TRUE(image.pixels.empty());

    // A bitmap whose pixels do not match its size is refused, and left as it was.
    Bitmap24 broken = QuadrantBitmap(5, 3);
    broken.pixels.resize(broken.pixels.size() - 1);
    std::vector<uint8_t> jpeg;
    EXPECT_EQ(EncodeJPEG(broken, jpeg), 1);
    EXPECT_EQ(JPEGRoundTrip(broken), 1);
    EXPECT_EQ(broken.width, 5);
}

// The loader works in the current directory, where a file of the user's must survive
// whatever its name (here the name a temporary file of the loader's might take), and
// nothing new may appear.
TEST_F(ImageFiles, TheTextureLoaderWritesNoFile) {
    const int width = 13, height = 10;
    const std::string picture = MakePNG(
        width, height, [](int x, int y) { return Quadrants(x, y, width, height); },
        folder / "crown.png");
    std::ofstream(folder / "~texture.jpg", std::ios::binary) << "the user's own file";
    auto listing = [&] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        return names;
    };
    const std::set<std::string> before = listing();
    const fs::path previous = fs::current_path();
    fs::current_path(folder);

    int32_t h = -1, w = -1;
    uint8_t* pixels = LoadTextureImage("crown.png", &h, &w);
    uint8_t* missing = LoadTextureImage("missing.png", &h, &w);
    fs::current_path(previous);

    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(missing, nullptr);
    ASSERT_EQ(w, width);
    ASSERT_EQ(h, height);
    // A tracked block in the bitmap form: blue first, bottom row first, padded rows.
    const size_t bytes = Bitmap24RowBytes(width) * size_t(height);
    EXPECT_GE(MemCapacity(pixels), bytes);
    Bitmap24 loaded;
    loaded.width = w;
    loaded.height = h;
    loaded.pixels.assign(pixels, pixels + bytes);
    MemFree(pixels);
    EXPECT_TRUE(PaddingIsZero(loaded));
    ExpectQuadrants(loaded, 40);

    EXPECT_EQ(listing(), before);
    std::ifstream kept(folder / "~texture.jpg", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "the user's own file");
}
