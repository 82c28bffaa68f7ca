// The base GL state of a new scene, the lighting model handed to OpenGL, the lights
// placed in eye space every frame, and the masked floating-point exceptions, read back
// from a real headless context.
#include "geometry/draw_routines.h"
#include "platform/headless_gl.h"
#include "render/camera.h"
#include "render/frame.h"
#include "render/light_markers.h"
#include "render/lighting.h"
#include "core/matrix.h"
#include "vrml/scene_context.h"

#include <GL/gl.h>
#include <fenv.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace {

using Vec4 = std::array<float, 4>;

::testing::AssertionResult Near(const Vec4& actual, const Vec4& expected) {
    for (int i = 0; i < 4; ++i)
        if (std::abs(actual[i] - expected[i]) > 1e-5f)
            return ::testing::AssertionFailure()
                   << "(" << actual[0] << ", " << actual[1] << ", " << actual[2] << ", "
                   << actual[3] << ") instead of (" << expected[0] << ", " << expected[1] << ", "
                   << expected[2] << ", " << expected[3] << ")";
    return ::testing::AssertionSuccess();
}

Vec4 LightVector(GLenum light, GLenum pname) {
    Vec4 v = {-9, -9, -9, -9};
    glGetLightfv(light, pname, v.data());
    return v;
}

Vec4 MaterialVector(GLenum pname) {
    Vec4 v = {-9, -9, -9, -9};
    glGetMaterialfv(GL_FRONT, pname, v.data());
    return v;
}

Vec4 Floats(GLenum pname) {
    Vec4 v = {-9, -9, -9, -9};
    glGetFloatv(pname, v.data());
    return v;
}

GLint Integer(GLenum pname) {
    GLint v = -1;
    glGetIntegerv(pname, &v);
    return v;
}

LightSlot Slot(int on, int kind, float intensity, Vec4 colour, Vec4 position = {0, 0, 0, 1}) {
    LightSlot s = {};
    s.on = on;
    s.kind = kind;
    s.intensity = intensity;
    std::memcpy(s.color, colour.data(), sizeof s.color);
    std::memcpy(s.position, position.data(), sizeof s.position);
    return s;
}

class Lighting : public ::testing::Test {
  protected:
    static inline std::unique_ptr<HeadlessGLContext> gl;
    static inline std::string reason;

    static void SetUpTestSuite() { gl = HeadlessGLContext::Create(16, 16, &reason); }
    static void TearDownTestSuite() { gl.reset(); }

    void SetUp() override {
        ASSERT_TRUE(gl) << "no headless OpenGL context: " << reason;
        ASSERT_EQ(gl->MakeCurrent(), 0);
        context = GetSceneContext();
        ASSERT_TRUE(context);
        // The table as a parse of a scene without light nodes leaves it, shown.
        std::memset(context->lights, 0, sizeof context->lights);
        context->lights[0] = Slot(1, 1, 0.5f, {1, 1, 1, 1}, {0, 0, 1, 1});
        context->lights[8] = Slot(0, 0, 0.3f, {1, 1, 1, 1});
        context->twoSidedLighting = 1;
        context->settings.shadingQuality = GL_NICEST;
        context->sceneReady = 1;
        for (int i = 0; i < 8; ++i)
            glDisable(GLenum(GL_LIGHT0 + i));
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
    }
    void TearDown() override {
        if (context) context->sceneReady = 0;
    }

    SceneContext* context = nullptr;
};

TEST_F(Lighting, ResetRenderStateGivesTheBaseState) {
    for (bool light0 : {true, false}) {
        // Everything the other way first.
        glDisable(GL_LIGHTING);
        glDisable(GL_DEPTH_TEST);
        for (GLenum cap : {GL_CULL_FACE, GL_TEXTURE_2D, GL_BLEND, GL_DITHER})
            glEnable(cap);
        glBlendFunc(GL_ONE, GL_ONE);
        glDepthFunc(GL_LESS);
        glFrontFace(GL_CW);
        glCullFace(GL_FRONT);
        glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
        const float odd[4] = {0.5f, 0.25f, 0.125f, 0.5f};
        for (GLenum part : {GL_AMBIENT, GL_DIFFUSE, GL_SPECULAR, GL_EMISSION})
            glMaterialfv(GL_FRONT_AND_BACK, part, odd);
        glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 50);
        const GLint maxLights = Integer(GL_MAX_LIGHTS);
        for (GLint i = 0; i < maxLights; ++i)
            glEnable(GLenum(GL_LIGHT0 + i));
        if (!light0) glDisable(GL_LIGHT0);
        UpdateTrackball(0, 0, 0.3f, 0.1f);
        SpinStep(context);

        ASSERT_EQ(ResetRenderState(), 0);

        EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
        EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
        for (GLenum cap : {GL_CULL_FACE, GL_TEXTURE_2D, GL_BLEND, GL_DITHER})
            EXPECT_FALSE(glIsEnabled(cap)) << std::hex << cap;
        EXPECT_EQ(Integer(GL_BLEND_SRC), GL_SRC_ALPHA);
        EXPECT_EQ(Integer(GL_BLEND_DST), GL_ONE_MINUS_SRC_ALPHA);
        EXPECT_EQ(Integer(GL_DEPTH_FUNC), GL_LEQUAL);
        EXPECT_EQ(Integer(GL_FRONT_FACE), GL_CCW);
        EXPECT_EQ(Integer(GL_CULL_FACE_MODE), GL_BACK);
        GLint polygonMode[2] = {};
        glGetIntegerv(GL_POLYGON_MODE, polygonMode);
        EXPECT_EQ(polygonMode[0], GL_FILL);
        EXPECT_EQ(polygonMode[1], GL_FILL);

        EXPECT_TRUE(Near(MaterialVector(GL_AMBIENT), {0.2f, 0.2f, 0.2f, 1}));
        EXPECT_TRUE(Near(MaterialVector(GL_DIFFUSE), {0.8f, 0.8f, 0.8f, 1}));
        EXPECT_TRUE(Near(MaterialVector(GL_SPECULAR), {0, 0, 0, 1}));
        EXPECT_TRUE(Near(MaterialVector(GL_EMISSION), {0, 0, 0, 1}));
        float shininess = -1;
        glGetMaterialfv(GL_BACK, GL_SHININESS, &shininess);
        EXPECT_FLOAT_EQ(shininess, 25.6f); // the default shininess 0.2 on OpenGL's 0..128

        // Every light but the headlight's is switched off; GL_LIGHT0 is left as it was.
        EXPECT_EQ(bool(glIsEnabled(GL_LIGHT0)), light0);
        for (GLint i = 1; i < maxLights; ++i)
            EXPECT_FALSE(glIsEnabled(GLenum(GL_LIGHT0 + i))) << "light " << i;

        float q[4];
        GetSceneRotation(q);
        EXPECT_TRUE(Near({q[0], q[1], q[2], q[3]}, {0, 0, 0, 1}));
    }
}

TEST_F(Lighting, ApplyLightingHandsTheLitSlotsToOpenGL) {
    context->lights[1] = Slot(1, 0, 0.7f, {1, 0.5f, 0, 1});
    context->lights[2] = Slot(1, 1, 0.0f, {1, 1, 1, 1}); // turned down on the lighting page
    context->lights[3] = Slot(0, 1, 0.7f, {1, 1, 1, 1}); // on FALSE
    context->lights[4] = Slot(1, 2, 0.5f, {0, 1, 1, 1});
    context->lights[4].spotCutoff = 30;
    context->lights[4].spotExponent = 64;
    context->lights[8] = Slot(0, 0, 0.25f, {1, 0.5f, 1, 1});
    context->settings.shininessAdjust = -0.5f;
    // A dark slot keeps whatever OpenGL had; a lit one that is no spot light loses the
    // cone and fall-off a spot light of an earlier scene left in it.
    const float mark[4] = {0.125f, 0.25f, 0.5f, 1};
    for (GLenum light : {GL_LIGHT2, GL_LIGHT3}) {
        glLightfv(light, GL_AMBIENT, mark);
        glLightfv(light, GL_DIFFUSE, mark);
        glLightfv(light, GL_SPECULAR, mark);
    }
    glLightf(GL_LIGHT1, GL_SPOT_CUTOFF, 20);
    glLightf(GL_LIGHT1, GL_SPOT_EXPONENT, 10);

    ASSERT_EQ(ApplyLighting(), 0);

    // Lit slots: intensity x colour as diffuse and specular, no ambient of their own.
    // The headlight is enabled; the scene lights wait for the frame, which enables them
    // for the objects in their scope.
    const Vec4 none = {0, 0, 0, 1};
    struct Expected {
        GLenum light;
        bool lit;
        Vec4 ambient, colour; // colour: diffuse and specular alike
        float exponent;
    } expected[] = {
        {GL_LIGHT0, true, none, {0.5f, 0.5f, 0.5f, 1}, 0},
        {GL_LIGHT1, true, none, {0.7f, 0.35f, 0, 1}, 0},
        {GL_LIGHT2, false, {0.125f, 0.25f, 0.5f, 1}, {0.125f, 0.25f, 0.5f, 1}, 0},
        {GL_LIGHT3, false, {0.125f, 0.25f, 0.5f, 1}, {0.125f, 0.25f, 0.5f, 1}, 0},
        {GL_LIGHT4, true, none, {0, 0.5f, 0.5f, 1}, 64},
    };
    for (const Expected& e : expected) {
        const int n = int(e.light - GL_LIGHT0);
        EXPECT_EQ(bool(glIsEnabled(e.light)), e.lit && e.light == GL_LIGHT0) << "light " << n;
        EXPECT_TRUE(Near(LightVector(e.light, GL_AMBIENT), e.ambient)) << "light " << n;
        EXPECT_TRUE(Near(LightVector(e.light, GL_DIFFUSE), e.colour)) << "light " << n;
        EXPECT_TRUE(Near(LightVector(e.light, GL_SPECULAR), e.colour)) << "light " << n;
        if (!e.lit) continue;
        float exponent = -1;
        glGetLightfv(e.light, GL_SPOT_EXPONENT, &exponent);
        EXPECT_FLOAT_EQ(exponent, e.exponent) << "light " << n;
    }
    float cutoff = -1;
    glGetLightfv(GL_LIGHT1, GL_SPOT_CUTOFF, &cutoff);
    EXPECT_FLOAT_EQ(cutoff, 180.0f);
    // The shininess setting reaches the draw routines: half the scene's exponent.
    EXPECT_FLOAT_EQ(ShininessExponent(0.5f), 32.0f);
    context->settings.shininessAdjust = 0.0f;
    ASSERT_EQ(ApplyLighting(), 0);
    EXPECT_FLOAT_EQ(ShininessExponent(0.5f), 64.0f);
    for (GLenum light = GL_LIGHT5; light <= GL_LIGHT7; ++light)
        EXPECT_FALSE(glIsEnabled(light));
    EXPECT_TRUE(Near(Floats(GL_LIGHT_MODEL_AMBIENT), {0.25f, 0.125f, 0.25f, 1}));
    EXPECT_EQ(Integer(GL_LIGHT_MODEL_LOCAL_VIEWER), 1);
    EXPECT_EQ(Integer(GL_LIGHT_MODEL_TWO_SIDE), 1);

    context->twoSidedLighting = 0;
    ASSERT_EQ(ApplyLighting(), 0);
    EXPECT_EQ(Integer(GL_LIGHT_MODEL_TWO_SIDE), 0);
}

TEST_F(Lighting, WithNoSceneShownApplyLightingLeavesOpenGLAlone) {
    // A load has hidden the scene and is filling the table on the Scene Engine's thread.
    context->sceneReady = 0;
    context->lights[1] = Slot(1, 0, 0.7f, {1, 0.5f, 0, 1});
    context->lights[8] = Slot(0, 0, 0.25f, {1, 0.5f, 1, 1});
    context->twoSidedLighting = 0;
    const float mark[4] = {0.125f, 0.25f, 0.5f, 1};
    glLightfv(GL_LIGHT1, GL_DIFFUSE, mark);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, mark);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, 1);

    ASSERT_EQ(ApplyLighting(), 0);

    EXPECT_FALSE(glIsEnabled(GL_LIGHT0));
    EXPECT_FALSE(glIsEnabled(GL_LIGHT1));
    EXPECT_TRUE(Near(LightVector(GL_LIGHT1, GL_DIFFUSE), {0.125f, 0.25f, 0.5f, 1}));
    EXPECT_TRUE(Near(Floats(GL_LIGHT_MODEL_AMBIENT), {0.125f, 0.25f, 0.5f, 1}));
    EXPECT_EQ(Integer(GL_LIGHT_MODEL_TWO_SIDE), 1);

    // Once the scene is shown, the same table is handed over.
    context->sceneReady = 1;
    ASSERT_EQ(ApplyLighting(), 0);
    EXPECT_TRUE(glIsEnabled(GL_LIGHT0));
    EXPECT_TRUE(Near(LightVector(GL_LIGHT1, GL_DIFFUSE), {0.7f, 0.35f, 0, 1}));
    EXPECT_EQ(Integer(GL_LIGHT_MODEL_TWO_SIDE), 0);
}

TEST_F(Lighting, OnlyTheFastestQualityShadesFlat) {
    const std::pair<int32_t, GLint> cases[] = {
        {GL_DONT_CARE, GL_SMOOTH}, {GL_FASTEST, GL_FLAT}, {GL_NICEST, GL_SMOOTH}};
    for (auto [quality, model] : cases) {
        context->settings.shadingQuality = quality;
        ASSERT_EQ(ApplyLighting(), 0);
        EXPECT_EQ(Integer(GL_SHADE_MODEL), model) << std::hex << quality;
    }
}

// ViewMatrix turns the world 90 degrees about y and moves it by (8, 4, -5): a point
// (x, y, z) goes to (z + 8, y + 4, -x - 5), a direction (x, y, z) to (z, y, -x).
const Matrix4 kView = {{0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 8, 4, -5, 1}};

TEST_F(Lighting, LightsArePlacedInEyeSpaceEveryFrame) {
    context->lights[1] = Slot(1, 1, 0.7f, {1, 1, 1, 1}, {1, 2, 3, 1});
    // A directional light travelling along world +x, so towards -z of the eye: OpenGL
    // gets the direction the light comes from.
    context->lights[2] = Slot(1, 0, 0.7f, {1, 1, 1, 1}, {1, 0, 0, 0});
    context->lights[3] = Slot(1, 2, 0.7f, {1, 1, 1, 1}, {0, 0, 0, 1});
    context->lights[3].spotDirection[2] = -1;
    context->lights[3].spotCutoff = 22.5f;
    context->lights[4] = Slot(1, 1, 0.0f, {1, 1, 1, 1}); // dark
    context->lights[5] = Slot(0, 1, 0.7f, {1, 1, 1, 1}); // off
    context->settings.showLightBalls = 0;
    ASSERT_EQ(ApplyLighting(), 0);
    glEnable(GL_LIGHT4);
    glEnable(GL_LIGHT5);
    glDisable(GL_LIGHT1); // placing the lights enables nothing

    ViewMatrix = kView;
    PositionLights();
    ViewMatrix = kIdentityMatrix;

    EXPECT_TRUE(Near(LightVector(GL_LIGHT0, GL_POSITION), {0, 0, 1, 1})); // eye space already
    EXPECT_TRUE(Near(LightVector(GL_LIGHT1, GL_POSITION), {11, 6, -6, 1}));
    EXPECT_TRUE(Near(LightVector(GL_LIGHT2, GL_POSITION), {0, 0, 1, 0}));
    EXPECT_TRUE(Near(LightVector(GL_LIGHT3, GL_POSITION), {8, 4, -5, 1}));
    Vec4 spot = LightVector(GL_LIGHT3, GL_SPOT_DIRECTION);
    spot[3] = 0;
    EXPECT_TRUE(Near(spot, {-1, 0, 0, 0}));
    float cutoff = 0;
    glGetLightfv(GL_LIGHT3, GL_SPOT_CUTOFF, &cutoff);
    EXPECT_FLOAT_EQ(cutoff, 22.5f);

    EXPECT_TRUE(glIsEnabled(GL_LIGHT0));
    EXPECT_FALSE(glIsEnabled(GL_LIGHT1));
    EXPECT_FALSE(glIsEnabled(GL_LIGHT4));
    EXPECT_FALSE(glIsEnabled(GL_LIGHT5));
}

TEST_F(Lighting, RenderCodeRunsWithFloatingPointExceptionsMasked) {
    constexpr int kTraps = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW;
    SetFrameSurface(gl.get());
    context->sceneReady = 1; // a scene with nothing to draw
    const std::pair<const char*, std::function<int()>> operations[] = {
        {"ResetRenderState", ResetRenderState},
        {"ApplyLighting", ApplyLighting},
        {"UpdateViewport", UpdateViewport},
        {"DrawFrame", DrawFrame},
        {"MaskFloatingPointExceptions", [] { return MaskFloatingPointExceptions(), 0; }},
    };
    for (const auto& [name, operation] : operations) {
        feenableexcept(kTraps);
        ASSERT_EQ(fegetexcept() & kTraps, kTraps);
        EXPECT_EQ(operation(), 0) << name;
        EXPECT_EQ(fegetexcept() & kTraps, 0) << name;
        fedisableexcept(kTraps);
    }
    context->sceneReady = 0;
    SetFrameSurface(nullptr);
}

} // namespace
