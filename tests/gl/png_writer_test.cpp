// PNG files: a written picture reads back the same, a drawn frame survives the trip,
// and failures are reported instead of leaving a file or a picture behind.
#include "platform/headless_gl.h"
#include "platform/png_writer.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Only builds the path and creates nothing. The same name gives the same path, so each use picks
// its own name, and a slash in the name turns its front part into a folder.
std::string TempPath(const char* name) {
    return (std::filesystem::path(::testing::TempDir()) /
            (std::string("lumvane_png_") + name + ".png"))
        .string();
}

TEST(PNGFiles, WrittenPictureReadsBackUnchanged) {
    // Odd sizes so that a padded or flipped row shows, every byte different.
    RGBImage image;
    image.width = 5;
    image.height = 3;
    // 5 x 3 pixels of three bytes make 45 values, from 1 up to 44 * 5 + 1 = 221, so none wraps
    // past 255 and repeats.
    for (int i = 0; i < 5 * 3 * 3; ++i)
        image.pixels.push_back(static_cast<uint8_t>(i * 5 + 1));
    const std::string path = TempPath("roundtrip");
    std::string reason;
    ASSERT_EQ(WritePNG(path.c_str(), image, &reason), 0) << reason;

    RGBImage back;
    ASSERT_EQ(ReadPNG(path.c_str(), back, &reason), 0) << reason;
    EXPECT_EQ(back.width, 5);
    EXPECT_EQ(back.height, 3);
    EXPECT_EQ(back.pixels, image.pixels);

    // The file is a PNG: its signature comes first.
    std::ifstream file(path, std::ios::binary);
    char signature[8] = {};
    file.read(signature, 8);
    // Byte 0 of the signature is not a letter, so the comparison starts at byte 1.
    EXPECT_EQ(std::string(signature + 1, 3), "PNG");
    std::remove(path.c_str());
}

TEST(PNGFiles, DrawnFrameSurvivesTheTrip) {
    std::string reason;
    // 33 pixels make rows of 99 bytes, not a multiple of 4, OpenGL's default pack alignment, so
    // padding between rows would show.
    auto context = HeadlessGLContext::Create(33, 17, &reason);
    ASSERT_NE(context, nullptr) << reason;
    glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glBegin(GL_TRIANGLES);
    glColor3f(1.0f, 1.0f, 0.0f);
    // With the matrices left at identity these are clip coordinates: the triangle fills the corner
    // at x -1, y 1, the top left of the picture.
    glVertex2f(-1.0f, 1.0f);
    glVertex2f(-1.0f, 0.0f);
    glVertex2f(0.0f, 1.0f);
    glEnd();
    ASSERT_EQ(context->Present(), 0);
    RGBImage frame;
    ASSERT_EQ(context->ReadPixels(frame), 0);

    const std::string path = TempPath("frame");
    ASSERT_EQ(WritePNG(path.c_str(), frame, &reason), 0) << reason;
    RGBImage back;
    ASSERT_EQ(ReadPNG(path.c_str(), back, &reason), 0) << reason;
    EXPECT_EQ(back.width, 33);
    EXPECT_EQ(back.height, 17);
    EXPECT_EQ(back.pixels, frame.pixels);
    // The yellow corner is the file's first pixel; the last is the background.
    ASSERT_FALSE(back.pixels.empty());
    EXPECT_EQ(back.pixels[0], 255);
    EXPECT_EQ(back.pixels[1], 255);
    EXPECT_EQ(back.pixels[2], 0);
    // The last pixel is blue (0, 0, 255): its blue byte is at size - 1 and its red one at size -
    // 3, so swapped channels would fail here.
    EXPECT_EQ(back.pixels[back.pixels.size() - 1], 255);
    EXPECT_EQ(back.pixels[back.pixels.size() - 3], 0);
    std::remove(path.c_str());
}

TEST(PNGFiles, FailuresAreReported) {
    RGBImage image;
    image.width = 2;
    image.height = 2;
    image.pixels.assign(12, 7);
    std::string reason;

    const std::string nowhere = TempPath("no_such_folder/x");
    EXPECT_EQ(WritePNG(nowhere.c_str(), image, &reason), 1);
    EXPECT_FALSE(reason.empty());
    EXPECT_FALSE(std::filesystem::exists(nowhere));

    RGBImage wrong = image;
    // 11 bytes where 2 x 2 x 3 = 12 are needed; the folder exists, so the size is what must be
    // refused.
    wrong.pixels.pop_back();
    const std::string path = TempPath("wrong_size");
    reason.clear();
    EXPECT_EQ(WritePNG(path.c_str(), wrong, &reason), 1);
    EXPECT_FALSE(reason.empty());
    EXPECT_FALSE(std::filesystem::exists(path));

    const std::string text = TempPath("not_a_png");
    std::ofstream(text) << "#VRML V1.0 ascii\n";
    // Starts as a filled 2 x 2 picture, so the checks below prove that a failed read empties it.
    RGBImage read = image;
    reason.clear();
    EXPECT_EQ(ReadPNG(text.c_str(), read, &reason), 1);
    EXPECT_FALSE(reason.empty());
    EXPECT_TRUE(read.pixels.empty());
    EXPECT_EQ(read.width, 0);
    std::remove(text.c_str());

    reason.clear();
    EXPECT_EQ(ReadPNG(TempPath("missing").c_str(), read, &reason), 1);
    EXPECT_FALSE(reason.empty());
}

} // namespace
