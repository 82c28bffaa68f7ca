// The frame on a real headless context with small object tables made by hand: the view
// it builds, the projection and viewport it keeps, what it draws in which way, the frame
// without a scene, and the shading switch over the same tables.
#include "geometry/draw_routines.h"
#include "geometry/texture_images.h"
#include "platform/headless_gl.h"
#include "render/camera.h"
#include "render/frame.h"
#include "render/shading_mode.h"
#include "render/text_nodes.h"
#include "render/texture_font.h"
#include "core/matrix.h"
#include "vrml/scene_context.h"
#include "core/vector_math.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;

using Colour = std::array<int, 3>;
const Colour kBlack = {0, 0, 0};
const Colour kWhite = {255, 255, 255};

Colour At(const RGBImage& image, int x, int y) {
    const size_t i = (size_t(y) * size_t(image.width) + size_t(x)) * 3;
    return {image.pixels[i], image.pixels[i + 1], image.pixels[i + 2]};
}

Matrix4 GetMatrix(GLenum pname) {
    Matrix4 m;
    glGetFloatv(pname, m.m);
    return m;
}

GLint Integer(GLenum pname) {
    GLint v = -1;
    glGetIntegerv(pname, &v);
    return v;
}

bool IsIdentity(const Matrix4& m) {
    for (int i = 0; i < 16; ++i)
        if (m[i] != kIdentityMatrix[i]) return false;
    return true;
}

// gluPerspective's matrix, written out.
::testing::AssertionResult IsPerspective(const Matrix4& m, double fov, double aspect, double zNear,
                                         double zFar) {
    const double f = 1 / std::tan(fov / 2 * 3.14159265358979 / 180);
    Matrix4 expected = {};
    expected[0] = float(f / aspect);
    expected[5] = float(f);
    expected[10] = float((zFar + zNear) / (zNear - zFar));
    expected[11] = -1;
    expected[14] = float(2 * zFar * zNear / (zNear - zFar));
    for (int i = 0; i < 16; ++i)
        if (std::abs(m[i] - expected[i]) > 1e-4f * std::max(1.0f, std::abs(expected[i])))
            return ::testing::AssertionFailure()
                   << "element " << i << ": " << m[i] << " instead of " << expected[i];
    return ::testing::AssertionSuccess();
}

// Draw routines that note that they ran, in order, with the modelview matrix they found.
std::vector<char> ran;
std::vector<Matrix4> modelviews;
template <char name> void Note(GeometryBlock*) {
    ran.push_back(name);
    modelviews.push_back(GetMatrix(GL_MODELVIEW_MATRIX));
}

class Frame : public ::testing::Test {
  protected:
    static inline std::unique_ptr<HeadlessGLContext> gl;
    static inline std::string reason;

    static void SetUpTestSuite() { gl = HeadlessGLContext::Create(kWidth, kHeight, &reason); }
    static void TearDownTestSuite() { gl.reset(); }

    void SetUp() override {
        ASSERT_TRUE(gl) << "no headless OpenGL context: " << reason;
        ASSERT_EQ(gl->Resize(kWidth, kHeight), 0);
        context = GetSceneContext();
        ASSERT_TRUE(context);
        SetFrameSurface(gl.get());
        ran.clear();
        modelviews.clear();
        std::memset(context->lights, 0, sizeof context->lights);
        context->settings.showLightBalls = 0;
        context->settings.texturesEnabled = 1;
        context->settings.smoothShading = 1;
        SetCamera(0, 0, 0, 0, 0, 10);
        context->fieldOfView = 30;
        context->nearPlane = 1;
        context->farPlane = 101;
        context->mouseInput.navigationMode = 4; // the projection stays as the test sets it
        context->frameCount = 0;
        ResetTrackball();
        glDisable(GL_LIGHTING);
        glDisable(GL_DEPTH_TEST);
        ASSERT_EQ(UpdateViewport(), 0);
        context->sceneReady = 1;
    }

    void TearDown() override {
        context->sceneReady = 0;
        context->objects = nullptr;
        context->drawOrder = nullptr;
        context->objectTop = context->drawOrderTop = -1;
        SetFrameSurface(nullptr);
    }

    // A camera with the view's own axes those of the world, turning about the origin.
    void SetCamera(float pitch, float heading, float roll, float x, float y, float z) {
        context->cameraPitch = pitch;
        context->cameraHeading = heading;
        context->cameraRoll = roll;
        context->cameraPosition[0] = x;
        context->cameraPosition[1] = y;
        context->cameraPosition[2] = z;
        const float none[4] = {0, 0, 0, 1};
        for (int i = 0; i < 4; ++i)
            context->cameraOrientation[i] = none[i];
        for (int i = 0; i < 3; ++i)
            context->spinCentre[i] = 0;
        context->orthographic = 0;
    }

    RenderObject& AddObject(uint32_t type) {
        objects.push_back({});
        objects.back().type = type;
        return objects.back();
    }
    RenderObject& AddGeometry(uint32_t flags, DrawRoutine draw) {
        RenderObject& o = AddObject(OBJECT_GEOMETRY);
        o.geometry.flags = flags;
        o.geometry.draw = draw;
        // A textured record carries its texture coordinate in front of the normal.
        const bool textured = flags & GEOMETRY_TEXTURED;
        o.geometry.positionOffset = textured ? 5 : 3;
        o.geometry.stride = textured ? 25 : 23;
        return o;
    }
    // A text object of one white square of side 2 about (x, y) at depth z, in a font
    // of one inked texel.
    RenderObject& AddText(float x, float y, float z) {
        RenderObject& o = AddObject(OBJECT_TYPE_TEXT);
        texts.push_back({});
        TextQuad& q = texts.back();
        q.block.font = &inkFont;
        for (float& c : q.block.colour)
            c = 1;
        VecSet(q.block.normal, 0, 0, 1);
        q.block.quadCount = 1;
        q.block.vertices = q.corners;
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (int i = 0; i < 4; ++i)
            q.corners[i] = {0.5f, 0.5f, x + corners[i][0], y + corners[i][1], z};
        o.text = &q.block;
        return o;
    }

    // Hands the objects to the context, drawn in the given order.
    void Show(std::vector<int32_t> order) {
        table.clear();
        for (RenderObject& o : objects)
            table.push_back(&o);
        drawOrder = order;
        drawOrder.push_back(-1);
        context->objects = table.data();
        context->drawOrder = drawOrder.data();
        context->objectTop = int32_t(table.size()) - 1;
        context->drawOrderTop = int32_t(order.size()) - 1;
    }

    RGBImage Picture() {
        RGBImage image;
        EXPECT_EQ(gl->ReadPixels(image), 0);
        return image;
    }

    struct TextQuad {
        TextBlock block;
        TextVertex corners[4];
    };
    SceneContext* context = nullptr;
    std::deque<RenderObject> objects; // stays where it is as it grows
    std::deque<TextQuad> texts;
    uint8_t ink = 255;
    TextureFont inkData = {0, 1, 1, 1, 0, 0, 0, 0, &ink, nullptr, nullptr, nullptr};
    TextFont inkFont = {&inkData, 0, 0};
    std::vector<RenderObject*> table;
    std::vector<int32_t> drawOrder;
};

TEST_F(Frame, ViewIsTheCameraAfterTheTrackball) {
    struct Case {
        float pitch, heading, roll;
        std::array<float, 3> position;
        std::array<float, 3> world, eye;
    } cases[] = {
        {0, 0, 0, {1, 2, 3}, {1, 2, -7}, {0, 0, -10}},
        {0, 90, 0, {0, 0, 0}, {1, 0, 0}, {0, 0, -1}},
        {90, 0, 0, {0, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {0, 0, 90, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
        // Heading first, then pitch: Rx(pitch) Ry(heading).
        {90, 90, 0, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
        // The camera moves before it turns.
        {0, 90, 0, {5, 0, 0}, {5, 0, -1}, {-1, 0, 0}},
    };
    Show({});
    for (const Case& c : cases) {
        SetCamera(c.pitch, c.heading, c.roll, c.position[0], c.position[1], c.position[2]);
        ASSERT_EQ(DrawFrame(), 0);
        float p[3] = {c.world[0], c.world[1], c.world[2]};
        TransformPoint(ViewMatrix, p);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(p[i], c.eye[i], 1e-5f) << "case " << (&c - cases) << " axis " << i;
    }

    // The trackball turns the world about its origin before the camera looks at it.
    UpdateTrackball(0, 0, 0.4f, 0.2f);
    SpinStep(context);
    SetCamera(0, 0, 0, 0, 0, 10);
    ASSERT_EQ(DrawFrame(), 0);
    Matrix4 turn;
    CurrentTrackballMatrix(&turn);
    float expected[3] = {0, 0, 1};
    TransformPoint(turn, expected);
    ASSERT_GT(std::abs(expected[0]), 0.1f); // a real turn
    expected[2] -= 10;
    float p[3] = {0, 0, 1};
    TransformPoint(ViewMatrix, p);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(p[i], expected[i], 1e-5f) << "axis " << i;

    // A view of axes of its own, turning about a centre of its own: the trackball turns
    // the scene about the spin centre along the view's axes, so the centre stays where it
    // is seen and what lies beside it turns as the same drag turns it above.
    struct Turned {
        const char* name;
        std::array<float, 4> orientation;
        std::array<float, 3> position, centre;
        std::array<float, 3> offset; // in world space, from the centre
        std::array<float, 3> seen;   // in eye space, from the centre, before the turn
    } turned[] = {
        // Looking down from 10 above the origin: -z of the world is up in the picture.
        {"looking down",
         {-float(std::sin(3.14159265358979 / 4)), 0, 0, float(std::cos(3.14159265358979 / 4))},
         {0, 10, 0},
         {0, 0, 0},
         {0, 0, -1},
         {0, 1, 0}},
        {"looking down, east",
         {-float(std::sin(3.14159265358979 / 4)), 0, 0, float(std::cos(3.14159265358979 / 4))},
         {0, 10, 0},
         {0, 0, 0},
         {1, 0, 0},
         {1, 0, 0}},
        {"a centre off the origin", {0, 0, 0, 1}, {3, 0, 10}, {3, 0, 0}, {0, 0, 1}, {0, 0, 1}},
    };
    for (const Turned& t : turned) {
        SCOPED_TRACE(t.name);
        SetCamera(0, 0, 0, t.position[0], t.position[1], t.position[2]);
        for (int i = 0; i < 4; ++i)
            context->cameraOrientation[i] = t.orientation[i];
        for (int i = 0; i < 3; ++i)
            context->spinCentre[i] = t.centre[i];
        float seen[3] = {t.seen[0], t.seen[1], t.seen[2]};
        TransformPoint(turn, seen);
        ASSERT_EQ(DrawFrame(), 0);
        float centre[3] = {t.centre[0], t.centre[1], t.centre[2]};
        TransformPoint(ViewMatrix, centre);
        float beside[3] = {t.centre[0] + t.offset[0], t.centre[1] + t.offset[1],
                           t.centre[2] + t.offset[2]};
        TransformPoint(ViewMatrix, beside);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(centre[i], i == 2 ? -10 : 0, 1e-5f) << "axis " << i;
            EXPECT_NEAR(beside[i] - centre[i], seen[i], 1e-5f) << "axis " << i;
        }
    }
}

// The field of view is the angle of the smaller side: vertical in a surface wider than
// high, horizontal in one higher than wide.
TEST_F(Frame, ViewportAndProjectionFollowTheSurface) {
    const double tan15 = std::tan(15 * 3.14159265358979 / 180);
    const std::pair<int, int> sizes[] = {{64, 48}, {48, 64}, {1, 1}, {200, 10}, {10, 200}};
    for (auto [w, h] : sizes) {
        ASSERT_EQ(gl->Resize(w, h), 0);
        glViewport(0, 0, 1, 1);
        ASSERT_EQ(UpdateViewport(), 0);
        const double aspect = double(w) / h;
        EXPECT_FLOAT_EQ(context->aspectRatio, float(aspect));
        GLint viewport[4] = {};
        glGetIntegerv(GL_VIEWPORT, viewport);
        EXPECT_EQ(viewport[2], w);
        EXPECT_EQ(viewport[3], h);
        const double vertical =
            aspect >= 1 ? 30 : 2 * std::atan(tan15 / aspect) * 180 / 3.14159265358979;
        EXPECT_TRUE(IsPerspective(GetMatrix(GL_PROJECTION_MATRIX), vertical, aspect, 1, 101))
            << w << "x" << h;
        EXPECT_EQ(Integer(GL_MATRIX_MODE), GL_MODELVIEW);
    }
}

// An orthographic view is orthoHeight high on the smaller side at 45 degrees, and as
// much higher or lower as a zoom has widened or narrowed the angle.
TEST_F(Frame, AnOrthographicViewIsAsHighAsItsHeight) {
    struct Case {
        int w, h;
        float fieldOfView, height;
        double halfWidth, halfHeight;
    } cases[] = {
        {64, 32, 45, 4, 4, 2},
        {32, 64, 45, 4, 2, 4},
        {64, 64,
         2 * float(std::atan(2 * std::tan(22.5 * 3.14159265358979 / 180)) * 180 / 3.14159265358979),
         3, 3, 3},
    };
    context->orthographic = 1;
    for (const Case& c : cases) {
        ASSERT_EQ(gl->Resize(c.w, c.h), 0);
        context->fieldOfView = c.fieldOfView;
        context->orthoHeight = c.height;
        ASSERT_EQ(UpdateViewport(), 0);
        const Matrix4 m = GetMatrix(GL_PROJECTION_MATRIX);
        EXPECT_NEAR(m[0], 1 / c.halfWidth, 1e-4) << c.w << "x" << c.h;
        EXPECT_NEAR(m[5], 1 / c.halfHeight, 1e-4) << c.w << "x" << c.h;
        EXPECT_NEAR(m[10], -2.0 / 100, 1e-5); // near 1, far 101
        EXPECT_EQ(m[11], 0);                  // no perspective divide
        EXPECT_EQ(m[15], 1);
    }
    context->orthographic = 0;
}

// Walking moves the clipping planes and a new view brings its own projection: a frame
// loads the projection again when the camera's differs from the one loaded last, in
// every navigation mode, and leaves it alone otherwise.
TEST_F(Frame, TheProjectionIsLoadedAgainWhenTheCameraChangesIt) {
    struct Case {
        const char* name;
        int16_t mode;
        std::function<void(SceneContext*)> change;
        bool reloaded;
    } cases[] = {
        {"nothing changed", 1, [](SceneContext*) {}, false},
        {"trackball, nothing changed", 4, [](SceneContext*) {}, false},
        {"the camera moved", 1, [](SceneContext* c) { c->cameraPosition[2] = 9; }, false},
        {"near plane", 1, [](SceneContext* c) { c->nearPlane = 1.01f; }, true},
        {"far plane", 4, [](SceneContext* c) { c->farPlane = 100; }, true},
        {"field of view", 2, [](SceneContext* c) { c->fieldOfView = 31; }, true},
        {"orthographic", 4, [](SceneContext* c) { c->orthographic = 1; }, true},
    };
    Show({});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        context->fieldOfView = 30;
        context->nearPlane = 1;
        context->farPlane = 101;
        context->orthographic = 0;
        context->orthoHeight = 2;
        context->mouseInput.navigationMode = c.mode;
        ASSERT_EQ(DrawFrame(), 0); // loads the projection of this camera
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        c.change(context);
        ASSERT_EQ(DrawFrame(), 0);
        EXPECT_EQ(!IsIdentity(GetMatrix(GL_PROJECTION_MATRIX)), c.reloaded);
        EXPECT_EQ(Integer(GL_MATRIX_MODE), GL_MODELVIEW);
    }
    context->orthographic = 0;
    // A frame loads what the camera asks for.
    context->nearPlane = 2;
    context->farPlane = 50;
    ASSERT_EQ(DrawFrame(), 0);
    EXPECT_TRUE(
        IsPerspective(GetMatrix(GL_PROJECTION_MATRIX), 30, double(kWidth) / kHeight, 2, 50));
}

TEST_F(Frame, EachObjectIsDrawnTheWayItsKindAsks) {
    AddGeometry(0, Note<'a'>);                                     // 0: not drawable
    AddGeometry(GEOMETRY_DRAWABLE | GEOMETRY_TEXTURED, Note<'b'>); // 1: textured
    AddText(-2, 0, 0);                                             // 2: drawn in the view
    AddGeometry(GEOMETRY_DRAWABLE, Note<'c'>);                     // 3
    AddObject(0);                                                  // 4: nothing
    AddObject(0);                                                  // 5: nothing
    AddGeometry(GEOMETRY_DRAWABLE, Note<'d'>);                     // 6: not in the order
    RenderObject& texture = AddObject(OBJECT_TYPE_TEXTURE);        // 7: binds its image
    TextureImage record = {};
    glGenTextures(1, &record.texture);
    texture.textureImage = &record;
    texture.wrapS = GL_CLAMP_TO_EDGE;
    texture.wrapT = GL_REPEAT;
    Show({0, 1, 2, 3, 4, 5, 7});

    ASSERT_EQ(DrawFrame(), 0);
    EXPECT_EQ(std::string(ran.begin(), ran.end()), "c");
    GLint bound = 0, wrapS = 0, wrapT = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrapS);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrapT);
    EXPECT_EQ(GLuint(bound), record.texture);
    EXPECT_EQ(wrapS, GL_CLAMP_TO_EDGE);
    EXPECT_EQ(wrapT, GL_REPEAT);
    glBindTexture(GL_TEXTURE_2D, 0);
    ASSERT_EQ(modelviews.size(), 1u);
    EXPECT_TRUE(IsIdentity(modelviews[0])); // the text left the identity behind it
    EXPECT_EQ(context->frameCount, 1);

    // The camera sits at z = 10: the text square at world (-2, 0, 0) shows 10 units in
    // front of it, left of the middle; text drawn without the view would put its square
    // behind the camera.
    const RGBImage image = Picture();
    const double pixelsPerUnit = kHeight / 2 / (10 * std::tan(15 * 3.14159265358979 / 180));
    const int left = int(kWidth / 2 - 2 * pixelsPerUnit);
    EXPECT_EQ(At(image, left, kHeight / 2), kWhite);
    EXPECT_EQ(At(image, kWidth / 2, kHeight / 2), kBlack);

    // Without textures a textured object is drawn by its own routine.
    context->settings.texturesEnabled = 0;
    ran.clear();
    ASSERT_EQ(DrawFrame(), 0);
    EXPECT_EQ(std::string(ran.begin(), ran.end()), "bc");
    EXPECT_EQ(context->frameCount, 2);
    glDeleteTextures(1, &record.texture);
}

TEST_F(Frame, WithoutASceneTheFrameIsBlackAndNothingIsDrawn) {
    AddText(0, 0, 0);
    AddGeometry(GEOMETRY_DRAWABLE, Note<'a'>);
    Show({0, 1});
    context->sceneReady = 0;
    context->mouseInput.navigationMode = 1;
    context->nearPlane = 2; // a frame of a scene would load the projection again
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);

    ASSERT_EQ(DrawFrame(), 0);
    const RGBImage image = Picture();
    for (auto [x, y] : {std::pair{0, 0}, {kWidth / 2, kHeight / 2}, {kWidth - 1, kHeight - 1}})
        EXPECT_EQ(At(image, x, y), kBlack);
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(context->frameCount, 0);
    EXPECT_TRUE(IsIdentity(GetMatrix(GL_PROJECTION_MATRIX)));
    float clear[4] = {};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    EXPECT_EQ(clear[2], 1); // the clear colour is as it was

    // An empty draw order is a cleared frame, presented and counted.
    context->sceneReady = 1;
    Show({});
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_EQ(DrawFrame(), 0);
    EXPECT_EQ(At(Picture(), kWidth / 2, kHeight / 2), kBlack);
    EXPECT_EQ(context->frameCount, 1);
}

TEST_F(Frame, ShadingModeSwitchesTheRoutinesOfDrawableGeometry) {
    RenderObject& shape = AddGeometry(GEOMETRY_DRAWABLE, Note<'f'>);
    shape.geometry.drawFlat = Note<'f'>;
    shape.geometry.drawSmooth = Note<'s'>;
    RenderObject& hidden = AddGeometry(0, Note<'f'>);
    hidden.geometry.drawFlat = Note<'f'>;
    hidden.geometry.drawSmooth = Note<'s'>;
    RenderObject& text = AddObject(OBJECT_TYPE_TEXT);
    text.geometry.drawSmooth = Note<'s'>;
    Show({0, 1, 2});

    context->sceneReady = 0;
    EXPECT_EQ(ApplyShadingMode(), 0);
    EXPECT_EQ(objects[0].geometry.draw, Note<'f'>); // no scene shown: nothing changes

    context->sceneReady = 1;
    for (int smooth : {1, 0, 1}) {
        context->settings.smoothShading = smooth;
        EXPECT_EQ(ApplyShadingMode(), 0);
        EXPECT_EQ(objects[0].geometry.draw, smooth ? Note<'s'> : Note<'f'>);
        EXPECT_EQ(objects[1].geometry.draw, Note<'f'>);
        EXPECT_EQ(objects[2].geometry.draw, nullptr);
    }
}

} // namespace
