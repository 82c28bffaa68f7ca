// Image files decoded as they are: every format gives the right pixels in the right
// rows at any width, with the components the file holds; JPEG keeps the picture; the
// texture loader takes its memory from the tracked allocator, within its limit, and
// writes no file.
#include "platform/image_io.h"
#include "platform/png_writer.h"
#include "render/texture2.h"
#include "core/allocator.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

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

// A plain-text PPM ("P3"), with a comment in its header and samples of at most 15,
// which the reader scales to 255: the pattern is taken in steps of 17.
std::string MakePlainPPM(int width, int height, const Pattern& pattern, const fs::path& path) {
    std::string out = "P3\n# made by the test\n" + std::to_string(width) + " " +
                      std::to_string(height) + "\n15\n";
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c : pattern(x, y))
                out += std::to_string(c / 17) + " ";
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

// The colour at (x, y), y = 0 being the top row, of an image whose first row is the
// bottom one; a grey image's colour has its grey in every channel.
Colour At(const DecodedImage& image, int x, int y) {
    const int n = image.components;
    const uint8_t* p =
        image.pixels + (size_t(image.height - 1 - y) * size_t(image.width) + size_t(x)) * n;
    return n >= 3 ? Colour{p[0], p[1], p[2]} : Colour{p[0], p[0], p[0]};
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
void ExpectQuadrants(const DecodedImage& image, int tolerance) {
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

// A JPEG of the quadrants at quality 90, rows top-down as a file holds them.
std::vector<uint8_t> QuadrantJPEG(int width, int height) {
    std::vector<uint8_t> rgb;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c : Quadrants(x, y, width, height))
                rgb.push_back(uint8_t(c));
    std::vector<uint8_t> jpeg;
    const auto append = [](void* out, void* data, int size) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        for (int i = 0; i < size; ++i)
            static_cast<std::vector<uint8_t>*>(out)->push_back(bytes[i]);
    };
    EXPECT_NE(stbi_write_jpg_to_func(append, &jpeg, width, height, 3, rgb.data(), 90), 0);
    return jpeg;
}

// A PNG with the given components (1 to 4), pixel (x, y) of component c being
// value(x, y, c).
std::string MakeComponentPNG(int width, int height, int components,
                             const std::function<int(int, int, int)>& value, const fs::path& path) {
    std::vector<uint8_t> pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c)
                pixels.push_back(uint8_t(value(x, y, c)));
    EXPECT_NE(
        stbi_write_png(path.c_str(), width, height, components, pixels.data(), width * components),
        0);
    return path.string();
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
        {"ppm", [](int w, int h, const fs::path& p) { return MakePlainPPM(w, h, Gradient, p); },
         [](int x, int y) {
             Colour c = Gradient(x, y);
             for (int& v : c)
                 v = v / 17 * 17;
             return c;
         }},
        // Decoded with an alpha channel that is opaque everywhere, which is dropped.
        {"gif", [](int w, int h, const fs::path& p) { return MakeGIF(w, h, p); }, palette},
    };
    // Rows of 15, 18, 12 and 3 bytes: none a multiple of four but one.
    const std::array<int, 2> sizes[] = {{5, 3}, {6, 4}, {4, 2}, {1, 7}};
    for (const Format& format : formats) {
        for (const auto& [width, height] : sizes) {
            SCOPED_TRACE(std::string(format.name) + " " + std::to_string(width) + "x" +
                         std::to_string(height));
            const std::string path = format.make(
                width, height, folder / ("picture_" + std::to_string(width) + "." + format.name));
            DecodedImage image;
            std::string reason;
            ASSERT_EQ(ReadImageFile(path.c_str(), image, &reason), 0) << reason;
            ASSERT_EQ(image.width, width);
            ASSERT_EQ(image.height, height);
            ASSERT_EQ(image.components, 3);
            ASSERT_NE(image.pixels, nullptr);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    EXPECT_EQ(At(image, x, y), format.expected(x, y)) << "at " << x << "," << y;
            FreeDecodedImage(image);
            EXPECT_EQ(image.pixels, nullptr);
        }
    }
}

// Grey, grey and alpha, RGB and RGBA come with the components the file holds, byte
// for byte; an alpha channel that is 255 everywhere is dropped.
TEST_F(ImageFiles, ImagesKeepTheirComponents) {
    struct Case {
        int components;
        bool opaque;
        int expected;
    };
    const Case cases[] = {{1, true, 1}, {2, false, 2}, {2, true, 1},
                          {3, true, 3}, {4, false, 4}, {4, true, 3}};
    const int width = 3, height = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.components) + (c.opaque ? " opaque" : ""));
        const auto value = [&](int x, int y, int k) {
            const bool alpha = k == c.components - 1 && (c.components == 2 || c.components == 4);
            if (alpha) return c.opaque ? 255 : 40 * x + 100 * y;
            return (x * 70 + y * 30 + k * 50 + 5) % 256;
        };
        const std::string path =
            MakeComponentPNG(width, height, c.components, value, folder / "components.png");
        DecodedImage image;
        std::string reason;
        ASSERT_EQ(ReadImageFile(path.c_str(), image, &reason), 0) << reason;
        ASSERT_EQ(image.components, c.expected);
        ASSERT_EQ(DecodedImageBytes(image), size_t(width * height * c.expected));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int k = 0; k < c.expected; ++k)
                    EXPECT_EQ(image.pixels[((height - 1 - y) * width + x) * c.expected + k],
                              value(x, y, k))
                        << "at " << x << "," << y << " component " << k;
        FreeDecodedImage(image);
    }
}

TEST_F(ImageFiles, TheFormatIsToldByTheContentsWhenTheSuffixIsWrong) {
    const std::string path = MakeBMP(3, 2, Gradient, folder / "really_a_bmp.png");
    DecodedImage image;
    std::string reason;
    ASSERT_EQ(ReadImageFile(path.c_str(), image, &reason), 0) << reason;
    EXPECT_EQ(At(image, 2, 1), Gradient(2, 1));
    FreeDecodedImage(image);
}

TEST_F(ImageFiles, JPEGKeepsThePictureInPlaceAtAnyWidth) {
    for (const auto& [width, height] : {std::array<int, 2>{64, 48}, {47, 33}, {9, 9}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const std::vector<uint8_t> jpeg = QuadrantJPEG(width, height);
        ASSERT_GT(jpeg.size(), 2u);

        // The encoded bytes read back from memory and from a file alike.
        DecodedImage fromMemory, fromFile;
        std::string reason;
        ASSERT_EQ(ReadImageData(jpeg.data(), jpeg.size(), fromMemory, &reason), 0) << reason;
        const fs::path path = folder / "picture.jpg";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
        ASSERT_EQ(ReadImageFile(path.c_str(), fromFile, &reason), 0) << reason;
        ASSERT_EQ(fromMemory.width, width);
        ASSERT_EQ(fromMemory.height, height);
        ASSERT_EQ(fromMemory.components, 3);
        ASSERT_EQ(DecodedImageBytes(fromFile), DecodedImageBytes(fromMemory));
        EXPECT_EQ(std::memcmp(fromFile.pixels, fromMemory.pixels, DecodedImageBytes(fromFile)), 0);
        ExpectQuadrants(fromMemory, 40);
        FreeDecodedImage(fromMemory);
        FreeDecodedImage(fromFile);
    }
}

TEST_F(ImageFiles, FailuresLeaveNoPicture) {
    std::ofstream(folder / "noise.png", std::ios::binary) << "these bytes are no picture at all";
    std::ofstream(folder / "empty.jpg", std::ios::binary);
    std::ofstream(folder / "short.ppm", std::ios::binary) << "P3\n2 2\n255\n1 2 3\n";
    std::ofstream(folder / "over.ppm", std::ios::binary) << "P2\n1 1\n15\n16\n";
    const std::string cases[] = {(folder / "missing.png").string(),
                                 (folder / "noise.png").string(),
                                 (folder / "empty.jpg").string(),
                                 (folder / "short.ppm").string(),
                                 (folder / "over.ppm").string(),
                                 folder.string(),
                                 ""};
    for (const std::string& path : cases) {
        SCOPED_TRACE(path);
        DecodedImage image;
        image.width = 2;
        std::string reason;
        EXPECT_EQ(ReadImageFile(path.c_str(), image, &reason), 1);
        EXPECT_FALSE(reason.empty());
        EXPECT_FALSE(OutOfImageMemory(reason)) << reason;
        EXPECT_EQ(image.width, 0);
        EXPECT_EQ(image.pixels, nullptr);
    }
    DecodedImage image;
    EXPECT_EQ(ReadImageData("GIF89a", 6, image), 1);
    EXPECT_EQ(image.pixels, nullptr);
}

// The loader works in the current directory, where a file of the user's must survive
// whatever its name (here the name a temporary file of the loader's might take), and
// nothing new may appear. Its pixels are tracked blocks, and a picture that the memory
// limit has no room for is refused as such.
TEST_F(ImageFiles, TheTextureLoaderCountsItsMemoryAndWritesNoFile) {
    const int width = 13, height = 10;
    const std::string picture = MakePNG(
        width, height, [](int x, int y) { return Quadrants(x, y, width, height); },
        folder / "crown.png");
    MakePNG(600, 500, Gradient, folder / "large.png");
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

    const uint64_t inUse = MemInUse();
    DecodedImage image, missing, large;
    bool outOfMemory = true;
    EXPECT_EQ(LoadTextureImage("crown.png", image, &outOfMemory), 0);
    EXPECT_FALSE(outOfMemory);
    EXPECT_EQ(LoadTextureImage("missing.png", missing, &outOfMemory), 1);
    EXPECT_FALSE(outOfMemory);
    const uint64_t holding = MemInUse();
    // Room for a tenth of the large picture's pixels only.
    MemSetLimit(holding + 600 * 500 * 3 / 10);
    EXPECT_EQ(LoadTextureImage("large.png", large, &outOfMemory), 1);
    EXPECT_TRUE(outOfMemory);
    EXPECT_EQ(MemInUse(), holding);
    MemSetLimit(0);
    fs::current_path(previous);

    ASSERT_NE(image.pixels, nullptr);
    EXPECT_EQ(missing.pixels, nullptr);
    EXPECT_EQ(large.pixels, nullptr);
    ASSERT_EQ(image.width, width);
    ASSERT_EQ(image.height, height);
    ASSERT_EQ(image.components, 3);
    EXPECT_GE(MemCapacity(image.pixels), DecodedImageBytes(image));
    EXPECT_GE(holding, inUse + DecodedImageBytes(image));
    ExpectQuadrants(image, 0);
    FreeDecodedImage(image);
    EXPECT_EQ(MemInUse(), inUse);

    EXPECT_EQ(listing(), before);
    std::ifstream kept(folder / "~texture.jpg", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "the user's own file");
}
