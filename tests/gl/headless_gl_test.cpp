// The headless OpenGL context: made without any display, drawing with the
// fixed-function pipeline and GLU, read back top-down, resized, and two at once.
#include "platform/headless_gl.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using Colour = std::array<int, 3>;

const Colour kBlue = {0, 0, 255};
const Colour kRed = {255, 0, 0};
const Colour kGreen = {0, 255, 0};
const Colour kBlack = {0, 0, 0};

// The pixel in column x of row y, row 0 being the top of the picture.
Colour At(const RGBImage& image, int x, int y) {
    const size_t i = (static_cast<size_t>(y) * image.width + x) * 3;
    return {image.pixels[i], image.pixels[i + 1], image.pixels[i + 2]};
}

::testing::AssertionResult Near(const Colour& actual, const Colour& expected) {
    for (int c = 0; c < 3; ++c)
        if (std::abs(actual[c] - expected[c]) > 1)
            return ::testing::AssertionFailure()
                   << "(" << actual[0] << "," << actual[1] << "," << actual[2] << ") instead of ("
                   << expected[0] << "," << expected[1] << "," << expected[2] << ")";
    return ::testing::AssertionSuccess();
}

void IdentityMatrices() {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

void ClearTo(const Colour& c) {
    glClearColor(c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// An axis-aligned rectangle in the plane z, as two triangles.
void Rectangle(float x0, float y0, float x1, float y1, float z = 0.0f) {
    glBegin(GL_TRIANGLES);
    glVertex3f(x0, y0, z);
    glVertex3f(x1, y0, z);
    glVertex3f(x1, y1, z);
    glVertex3f(x0, y0, z);
    glVertex3f(x1, y1, z);
    glVertex3f(x0, y1, z);
    glEnd();
}

RGBImage Read(GLContext& context) {
    RGBImage image;
    EXPECT_EQ(context.Present(), 0);
    EXPECT_EQ(context.ReadPixels(image), 0);
    EXPECT_EQ(image.width, context.Width());
    EXPECT_EQ(image.height, context.Height());
    EXPECT_EQ(image.pixels.size(), static_cast<size_t>(image.width) * image.height * 3);
    return image;
}

class HeadlessGL : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string reason;
        context = HeadlessGLContext::Create(64, 48, &reason);
        ASSERT_NE(context, nullptr) << reason;
        IdentityMatrices();
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_LIGHTING);
    }

    std::unique_ptr<HeadlessGLContext> context;
};

TEST_F(HeadlessGL, IsACompatibilityContextOfTheRequestedSize) {
    EXPECT_EQ(context->Width(), 64);
    EXPECT_EQ(context->Height(), 48);
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    ASSERT_NE(version, nullptr);
    RecordProperty("GL_VERSION", version);
    int major = 0, minor = 0;
    ASSERT_EQ(std::sscanf(version, "%d.%d", &major, &minor), 2) << version;
    if (major > 3 || (major == 3 && minor >= 2)) {
        GLint profile = 0;
        glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
        EXPECT_TRUE(profile & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT) << version;
        EXPECT_NE(std::string(version).find("Compatibility"), std::string::npos) << version;
    }
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 64);
    EXPECT_EQ(viewport[3], 48);
    GLint depthBits = 0, samples = -1;
    glGetIntegerv(GL_DEPTH_BITS, &depthBits);
    glGetIntegerv(GL_SAMPLES, &samples);
    EXPECT_GE(depthBits, 24);
    // Four samples a pixel where the driver offers them.
    GLint largest = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &largest);
    EXPECT_EQ(samples, largest >= 4 ? 4 : largest >= 2 ? largest : 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A slanted edge between white and black: multisampled, the pixels it crosses take the
// part of them it covers, in between; the pixels on either side stay as they were.
TEST_F(HeadlessGL, EdgesAreSmoothedByMultisampling) {
    GLint samples = 0;
    glGetIntegerv(GL_SAMPLES, &samples);
    if (samples < 2) GTEST_SKIP() << "the driver offers no multisampling";
    ClearTo(kBlack);
    glColor3f(1, 1, 1);
    glBegin(GL_TRIANGLES); // the lower right half, under the line from (-1,-1) to (0.8,1)
    glVertex2f(-1, -1);
    glVertex2f(1, -1);
    glVertex2f(0.8f, 1);
    glEnd();
    const RGBImage image = Read(*context);
    int between = 0;
    for (int y = 0; y < 48; ++y) {
        int row = 0;
        for (int x = 0; x < 64; ++x) {
            const Colour c = At(image, x, y);
            EXPECT_EQ(c[0], c[2]) << x << "," << y;
            row += c[0] > 20 && c[0] < 235;
        }
        EXPECT_LE(row, 3) << y; // only where the edge crosses the row (1.2 pixels a row)
        between += row;
    }
    EXPECT_GT(between, 48 / 2);
    EXPECT_TRUE(Near(At(image, 60, 24), {255, 255, 255}));
    EXPECT_TRUE(Near(At(image, 4, 24), kBlack));
}

TEST_F(HeadlessGL, ClearColourIsReadBack) {
    glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    const RGBImage image = Read(*context);
    for (int y : {0, 23, 47})
        for (int x : {0, 31, 63})
            EXPECT_TRUE(Near(At(image, x, y), {51, 102, 153})) << x << "," << y;
}

TEST_F(HeadlessGL, RowsComeTopDownAndColumnsLeftToRight) {
    ClearTo(kBlue);
    glColor3f(1.0f, 0.0f, 0.0f);
    Rectangle(-1.0f, 0.0f, 0.0f, 1.0f); // the upper left quarter only
    const RGBImage image = Read(*context);
    EXPECT_TRUE(Near(At(image, 0, 0), kRed));
    EXPECT_TRUE(Near(At(image, 31, 23), kRed));
    EXPECT_TRUE(Near(At(image, 32, 0), kBlue));
    EXPECT_TRUE(Near(At(image, 0, 24), kBlue));
    EXPECT_TRUE(Near(At(image, 63, 47), kBlue));
}

TEST_F(HeadlessGL, ImmediateModeColoursPerVertex) {
    ClearTo(kBlack);
    // Left: a green rectangle; right: one whose colour comes from its vertices.
    glColor3ub(0, 255, 0);
    Rectangle(-1.0f, -1.0f, 0.0f, 1.0f);
    glShadeModel(GL_FLAT); // the last vertex of each triangle gives its colour
    glBegin(GL_TRIANGLES);
    glColor3ub(0, 0, 0);
    glVertex2f(0.0f, -1.0f);
    glVertex2f(1.0f, -1.0f);
    glColor3ub(255, 0, 0);
    glVertex2f(1.0f, 1.0f);
    glColor3ub(0, 0, 0);
    glVertex2f(0.0f, -1.0f);
    glVertex2f(1.0f, 1.0f);
    glColor3ub(0, 0, 255);
    glVertex2f(0.0f, 1.0f);
    glEnd();
    glShadeModel(GL_SMOOTH);
    const RGBImage image = Read(*context);
    EXPECT_TRUE(Near(At(image, 10, 24), kGreen));
    EXPECT_TRUE(Near(At(image, 60, 40), kRed)); // below the diagonal, lower right
    EXPECT_TRUE(Near(At(image, 36, 4), kBlue)); // above it, upper left of that half
}

TEST_F(HeadlessGL, DisplayListReplaysUnderTheCurrentMatrix) {
    const GLuint list = glGenLists(1);
    ASSERT_NE(list, 0u);
    glNewList(list, GL_COMPILE);
    glColor3f(1.0f, 0.0f, 0.0f);
    Rectangle(-0.25f, -0.25f, 0.25f, 0.25f);
    glEndList();
    EXPECT_TRUE(glIsList(list));

    ClearTo(kBlue);
    const RGBImage before = Read(*context);
    EXPECT_TRUE(Near(At(before, 32, 24), kBlue)) << "compiling drew";

    glPushMatrix();
    glTranslatef(-0.5f, 0.5f, 0.0f);
    glCallList(list);
    glPopMatrix();
    glPushMatrix();
    glTranslatef(0.5f, -0.5f, 0.0f);
    glCallList(list);
    glPopMatrix();
    const RGBImage image = Read(*context);
    EXPECT_TRUE(Near(At(image, 16, 12), kRed));
    EXPECT_TRUE(Near(At(image, 48, 36), kRed));
    EXPECT_TRUE(Near(At(image, 48, 12), kBlue));
    EXPECT_TRUE(Near(At(image, 16, 36), kBlue));
    EXPECT_TRUE(Near(At(image, 32, 24), kBlue));
    glDeleteLists(list, 1);
    EXPECT_FALSE(glIsList(list));
}

TEST_F(HeadlessGL, LightingFollowsTheNormal) {
    ClearTo(kBlue);
    const GLfloat none[] = {0.0f, 0.0f, 0.0f, 1.0f};
    const GLfloat white[] = {1.0f, 1.0f, 1.0f, 1.0f};
    const GLfloat towardViewer[] = {0.0f, 0.0f, 1.0f, 0.0f}; // directional
    const GLfloat green[] = {0.0f, 1.0f, 0.0f, 1.0f};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, none);
    glLightfv(GL_LIGHT0, GL_AMBIENT, none);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
    glLightfv(GL_LIGHT0, GL_SPECULAR, none);
    glLightfv(GL_LIGHT0, GL_POSITION, towardViewer);
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, none);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, green);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, none);
    glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, none);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glColor3f(1.0f, 0.0f, 0.0f); // ignored while lighting is on

    glNormal3f(0.0f, 0.0f, 1.0f); // facing the light: full diffuse
    Rectangle(-1.0f, -1.0f, 0.0f, 1.0f);
    glNormal3f(0.0f, 0.0f, -1.0f); // facing away: unlit
    Rectangle(0.0f, -1.0f, 1.0f, 1.0f);
    glDisable(GL_LIGHTING);

    const RGBImage image = Read(*context);
    EXPECT_TRUE(Near(At(image, 16, 24), kGreen));
    EXPECT_TRUE(Near(At(image, 48, 24), kBlack));
}

TEST_F(HeadlessGL, PerspectiveFromGLUAndDepthTest) {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(90.0, 64.0 / 48.0, 1.0, 10.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    gluLookAt(0.0, 0.0, 0.0, 0.0, 0.0, -1.0, 0.0, 1.0, 0.0);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    ClearTo(kBlue);

    // At a distance of 2 a 90 degree view is 4 units high: a square of side 2 fills
    // the middle half of the rows. A far square drawn after it stays hidden behind it.
    glColor3f(1.0f, 0.0f, 0.0f);
    Rectangle(-1.0f, -1.0f, 1.0f, 1.0f, -2.0f);
    glColor3f(0.0f, 1.0f, 0.0f);
    Rectangle(-0.5f, -4.0f, 0.5f, 0.0f, -4.0f);
    glDisable(GL_DEPTH_TEST);

    const RGBImage image = Read(*context);
    EXPECT_TRUE(Near(At(image, 32, 14), kRed));
    EXPECT_TRUE(Near(At(image, 32, 33), kRed)); // where the far square is behind
    EXPECT_TRUE(Near(At(image, 32, 10), kBlue));
    EXPECT_TRUE(Near(At(image, 32, 40), kGreen)); // the far square below the near one
    EXPECT_TRUE(Near(At(image, 14, 24), kBlue));
}

TEST_F(HeadlessGL, ResizeGivesANewSurfaceAndKeepsTheLists) {
    const GLuint list = glGenLists(1);
    glNewList(list, GL_COMPILE);
    glColor3f(1.0f, 0.0f, 0.0f);
    Rectangle(-1.0f, 0.0f, 1.0f, 1.0f); // the upper half
    glEndList();

    ASSERT_EQ(context->Resize(100, 30), 0);
    EXPECT_EQ(context->Width(), 100);
    EXPECT_EQ(context->Height(), 30);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 100);
    EXPECT_EQ(viewport[3], 30);

    ClearTo(kBlue);
    glCallList(list);
    const RGBImage image = Read(*context);
    ASSERT_EQ(image.width, 100);
    ASSERT_EQ(image.height, 30);
    EXPECT_TRUE(Near(At(image, 0, 0), kRed));
    EXPECT_TRUE(Near(At(image, 99, 14), kRed));
    EXPECT_TRUE(Near(At(image, 99, 15), kBlue));
    EXPECT_TRUE(Near(At(image, 0, 29), kBlue));

    // Smaller again, and impossible sizes that change nothing.
    ASSERT_EQ(context->Resize(7, 5), 0);
    EXPECT_EQ(context->Resize(0, 5), 1);
    EXPECT_EQ(context->Resize(1 << 20, 5), 1);
    EXPECT_EQ(context->Width(), 7);
    EXPECT_EQ(context->Height(), 5);
    // Rows of 21 bytes: each must start where the last one ended, without padding.
    ClearTo(kGreen);
    glColor3f(1.0f, 0.0f, 0.0f);
    Rectangle(0.72f, -1.0f, 1.0f, 1.0f); // the last column
    const RGBImage small = Read(*context);
    ASSERT_EQ(small.width, 7);
    ASSERT_EQ(small.height, 5);
    for (int y = 0; y < 5; ++y) {
        EXPECT_TRUE(Near(At(small, 0, y), kGreen)) << "row " << y;
        EXPECT_TRUE(Near(At(small, 5, y), kGreen)) << "row " << y;
        EXPECT_TRUE(Near(At(small, 6, y), kRed)) << "row " << y;
    }
    glDeleteLists(list, 1);
}

TEST(HeadlessGLCreate, RefusesAnEmptySurface) {
    std::string reason;
    EXPECT_EQ(HeadlessGLContext::Create(0, 10, &reason), nullptr);
    EXPECT_FALSE(reason.empty());
}

TEST(HeadlessGLCreate, ContextsLiveSideBySide) {
    std::string reason;
    auto first = HeadlessGLContext::Create(8, 8, &reason);
    ASSERT_NE(first, nullptr) << reason;
    ClearTo(kRed);
    {
        auto second = HeadlessGLContext::Create(4, 4, &reason);
        ASSERT_NE(second, nullptr) << reason;
        ClearTo(kGreen);
        EXPECT_TRUE(Near(At(Read(*second), 3, 3), kGreen));
        ASSERT_EQ(first->MakeCurrent(), 0);
        EXPECT_TRUE(Near(At(Read(*first), 7, 7), kRed)) << "contexts share a surface";
    } // the second one goes while the first is current, and leaves it current

    ClearTo(kBlue);
    EXPECT_TRUE(Near(At(Read(*first), 0, 0), kBlue));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace
