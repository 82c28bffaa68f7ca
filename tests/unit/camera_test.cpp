// The navigation driven through MouseInput without a window: walk steps, clipping
// planes, the trackball's drag, composition and renormalization, zooming, and the views
// of view all and of cycling through the cameras.
#include "render/camera.h"
#include "core/matrix.h"
#include "vrml/scene_context.h"
#include "vrml/scene_records.h"
#include "core/vector_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// A scene of the given size about the origin, the camera on the z axis looking at it
// with a field of view of 20 degrees, a client 400 pixels wide and a walk drag that has
// moved the pointer.
std::unique_ptr<SceneContext> WalkingContext(float extent, float forward, float turn) {
    auto context = std::make_unique<SceneContext>();
    context->sceneSize = extent;
    context->sceneRadius = extent / 2;
    context->fieldOfView = 20;
    context->cameraPosition[2] = 5 * extent;
    MouseInput& mouse = context->mouseInput;
    mouse.clientWidth = 400;
    mouse.navigationMode = 1;
    mouse.motionActive = 1;
    mouse.forwardInput = forward;
    mouse.turnInput = turn;
    return context;
}

// Where the frame's view takes a world direction (with the trackball at rest).
void ToEye(const SceneContext& context, float d[3]) {
    ResetTrackball();
    Matrix4 view;
    BuildViewMatrix(ReadCameraView(&context), view);
    TransformDirection(view, d);
}

void SetOrientation(SceneContext& context, const float q[4]) {
    for (int i = 0; i < 4; ++i)
        context.cameraOrientation[i] = q[i];
}

void ExpectRotation(const float q[4], float x, float y, float z, float w, float tolerance) {
    EXPECT_NEAR(q[0], x, tolerance);
    EXPECT_NEAR(q[1], y, tolerance);
    EXPECT_NEAR(q[2], z, tolerance);
    EXPECT_NEAR(q[3], w, tolerance);
}

// Composes identities until the count of compositions has just started again.
void RestartComposeCount() {
    const float identity[4] = {0, 0, 0, 1};
    float scratch[4];
    for (int i = 0; i < 100 && TrackballComposeCount() != 0; ++i)
        ComposeRotations(identity, identity, scratch);
    ASSERT_EQ(TrackballComposeCount(), 0);
}

bool IsRotation(const Matrix4& m, float tolerance) {
    for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 3; ++b) {
            const float dot = VecDot(&m[4 * a], &m[4 * b]);
            if (std::fabs(dot - (a == b ? 1.0f : 0.0f)) > tolerance) return false;
        }
    }
    return true;
}

} // namespace

TEST(Walk, StepsGrowWithTheDragAndRepeatWhileTheButtonRests) {
    struct Case {
        const char* name;
        float extent, forward, turn;
        int ticks;
        float steps;  // step periods a tick covers
        float moved;  // along the line of sight, positive forward
        float turned; // heading, degrees
    } cases[] = {
        {"5 pixels up, extent 10", 10, 5, 0, 1, 1, 0.05f, 0},
        {"5 pixels down", 10, -5, 0, 1, 1, -0.05f, 0},
        {"100 pixels right in 400", 10, 0, 100, 1, 1, 0, 2.5f},
        {"50 pixels left", 10, 0, -50, 1, 1, 0, -1.25f},
        {"40 up held for 3 ticks", 1, 40, 0, 3, 1, 0.12f, 0},
        {"empty scene turns only", 0, 40, 100, 2, 1, 0, 5},
        // A tick that comes late walks and turns as far as the steps it stands for.
        {"40 up, one tick of 3 steps", 1, 40, 0, 1, 3, 0.12f, 0},
        {"100 right, a tick of half a step", 10, 0, 100, 1, 0.5f, 0, 1.25f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto context = WalkingContext(c.extent, c.forward, c.turn);
        const float start[3] = {context->cameraPosition[0], context->cameraPosition[1],
                                context->cameraPosition[2]};
        for (int i = 0; i < c.ticks; ++i)
            NavigationStep(context.get(), c.steps);

        EXPECT_FLOAT_EQ(context->mouseInput.stepSize.load(), -0.001f * c.extent);
        EXPECT_NEAR(context->cameraHeading, c.turned, 1e-5f);
        float moved[3];
        const float now[3] = {context->cameraPosition[0], context->cameraPosition[1],
                              context->cameraPosition[2]};
        VecSub(now, start, moved);
        EXPECT_NEAR(VectorLength(moved), std::fabs(c.moved), 1e-5f);
        EXPECT_EQ(context->mouseInput.redrawPending.load(), 1);
    }
}

TEST(Walk, MovesAlongTheLineOfSightOfTheTurnedView) {
    // Each tick turns first and then moves along the new heading: in eye space of the
    // view after the tick, the step is straight ahead (-z), whatever the view's own axes.
    const float s = std::sin(0.6f), c6 = std::cos(0.6f);
    struct Case {
        float heading, turn;
        float orientation[4];
    } cases[] = {{0, 0, {0, 0, 0, 1}},
                 {90, 0, {0, 0, 0, 1}},
                 {-30, 40, {0, 0, 0, 1}},
                 {200, -400, {0, 0, 0, 1}},
                 {-135, 80, {0, 0, 0, 1}},
                 {0, 0, {-0.7071068f, 0, 0, 0.7071068f}},
                 {25, 60, {s * 0.6f, s * 0.8f, 0, c6}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "heading " << c.heading << " turn " << c.turn);
        auto context = WalkingContext(10, 30, c.turn);
        context->cameraHeading = c.heading;
        SetOrientation(*context, c.orientation);
        const float start[3] = {context->cameraPosition[0], context->cameraPosition[1],
                                context->cameraPosition[2]};
        WalkStep(context.get());

        EXPECT_NEAR(context->cameraHeading, c.heading + 0.025f * c.turn, 1e-4f);
        float step[3];
        const float now[3] = {context->cameraPosition[0], context->cameraPosition[1],
                              context->cameraPosition[2]};
        VecSub(now, start, step);
        ToEye(*context, step);
        EXPECT_NEAR(step[0], 0, 1e-4f);
        EXPECT_NEAR(step[1], 0, 1e-4f);
        EXPECT_NEAR(step[2], -0.3f, 1e-4f);
    }
}

// The planes lie in front of and behind the sphere about the spin centre that holds the
// scene's sphere in every turn of the trackball, a hundredth beyond it; inside it the
// near plane is a 2000th of the far one. An empty scene counts as a unit sphere.
TEST(Walk, ClippingPlanesFollowTheEyesDistanceToTheScene) {
    struct Case {
        const char* name;
        float centre[3], radius, spin[3];
        float position[3];
        float nearPlane, farPlane;
    } cases[] = {
        {"outside", {0, 0, 0}, 1, {0, 0, 0}, {0, 0, 3}, 2 * 0.99f, 4 * 1.01f},
        {"far away", {0, 0, 0}, 1, {0, 0, 0}, {300, 0, 400}, 499 * 0.99f, 501 * 1.01f},
        {"inside", {0, 0, 0}, 1, {0, 0, 0}, {0, 0, 0.5f}, 1.5f * 1.01f / 2000, 1.5f * 1.01f},
        {"off the origin", {100, 50, 0}, 2, {100, 50, 0}, {100, 50, 10}, 8 * 0.99f, 12 * 1.01f},
        {"turning elsewhere", {10, 0, 0}, 1, {0, 0, 0}, {0, 0, 20}, 9 * 0.99f, 31 * 1.01f},
        {"empty scene", {0, 0, 0}, 0, {0, 0, 0}, {0, 0, 2}, 0.99f, 3 * 1.01f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto context = WalkingContext(2 * c.radius, 0, 0);
        context->sceneRadius = c.radius;
        for (int i = 0; i < 3; ++i) {
            context->sceneCentre[i] = c.centre[i];
            context->spinCentre[i] = c.spin[i];
            context->cameraPosition[i] = c.position[i];
        }
        WalkStep(context.get());
        EXPECT_FLOAT_EQ(context->nearPlane, c.nearPlane);
        EXPECT_FLOAT_EQ(context->farPlane, c.farPlane);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(context->cameraPosition[i], c.position[i]);
    }

    // A walk towards a scene far from the origin: the planes keep the scene between
    // them at every step, the near plane coming closer as the eye does.
    auto context = WalkingContext(10, 40, 0);
    const float centre[3] = {1000, 0, 0};
    for (int i = 0; i < 3; ++i) {
        context->sceneCentre[i] = centre[i];
        context->spinCentre[i] = centre[i];
    }
    context->cameraPosition[0] = 1000;
    context->cameraPosition[2] = 50;
    float lastNear = 1e9f;
    for (int tick = 0; tick < 10; ++tick) {
        WalkStep(context.get());
        const float distance = context->cameraPosition[2];
        EXPECT_LT(context->nearPlane, distance - 5);
        EXPECT_GT(context->farPlane, distance + 5);
        EXPECT_LT(context->nearPlane, lastNear);
        lastNear = context->nearPlane;
    }
}

TEST(Navigation, StepsOnlyAfterTheDragHasMovedAndOnlyInWalkOrTrackballMode) {
    struct Case {
        int32_t motionActive;
        int16_t mode;
        bool walks, spins;
    } cases[] = {
        {0, 1, false, false}, // pressed and released without moving
        {0, 4, false, false}, // button 2 released
        {1, 1, true, false},  {1, 4, false, true},
        {1, 2, false, false}, // a Ctrl-drag with button 1
        {1, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "motion " << c.motionActive << " mode " << c.mode);
        ResetTrackball();
        UpdateTrackball(0, 0, 0.1f, 0);
        auto context = WalkingContext(10, 5, 100);
        context->mouseInput.motionActive = c.motionActive;
        context->mouseInput.navigationMode = c.mode;
        NavigationStep(context.get());

        EXPECT_EQ(context->cameraPosition[2] != 50, c.walks);
        EXPECT_EQ(context->cameraHeading != 0, c.walks);
        float q[4];
        GetSceneRotation(q);
        EXPECT_EQ(q[3] != 1, c.spins);
        EXPECT_EQ(context->mouseInput.redrawPending.load() == 1, c.walks || c.spins);
    }
}

TEST(Trackball, SphereAndHyperbolicSheet) {
    struct Case {
        float x, y, height;
    } cases[] = {
        {0, 0, 0.5f},
        {0.1f, 0, std::sqrt(0.24f)},
        {0, -0.3f, 0.4f},
        {0.5f, 0, 0.25f},        // beyond 0.5 / sqrt 2: the hyperbola
        {3, -4, 0.025f},         // far outside the client while the pointer is captured
        {0.3535f, 0, 0.353607f}, // the two meet at 0.5 / sqrt 2
        {0, 0.3536f, 0.353507f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ")");
        EXPECT_NEAR(SphereHeight(0.5f, c.x, c.y), c.height, 1e-5f);
    }
}

TEST(Trackball, DragGivesTheRotationThatCarriesTheFirstPointOntoTheSecond) {
    float q[4];
    TrackballDrag(q, 0.25f, -0.5f, 0.25f, -0.5f);
    ExpectRotation(q, 0, 0, 0, 1, 0);

    // (0, 0) to (0.1, 0): the axis p2 x p1 is (0, -0.05, 0), the angle 2 asin(0.100509).
    TrackballDrag(q, 0, 0, 0.1f, 0);
    const float half = 0.20136f / 2;
    ExpectRotation(q, 0, -std::sin(half), 0, std::cos(half), 1e-5f);

    // On the sphere the chord gives the exact angle between the points, so the frame's
    // matrix carries the first point onto the second.
    const float drags[][4] = {
        {0, 0, 0.1f, 0}, {0.1f, 0.2f, -0.15f, 0.05f}, {0.3f, -0.1f, 0.2f, 0.25f}, {0, 0, 0, 0.3f}};
    for (const auto& d : drags) {
        SCOPED_TRACE(testing::Message()
                     << "(" << d[0] << ", " << d[1] << ") to (" << d[2] << ", " << d[3] << ")");
        TrackballDrag(q, d[0], d[1], d[2], d[3]);
        Matrix4 m;
        QuaternionToMatrix(&m, q);
        float p[3] = {d[0], d[1], SphereHeight(0.5f, d[0], d[1])};
        TransformPoint(m, p);
        EXPECT_NEAR(p[0], d[2], 1e-5f);
        EXPECT_NEAR(p[1], d[3], 1e-5f);
        EXPECT_NEAR(p[2], SphereHeight(0.5f, d[2], d[3]), 1e-5f);
    }

    // A drag longer than the ball's diameter is held to half a turn.
    TrackballDrag(q, -2, 0, 2, 0);
    ExpectRotation(q, 0, -1, 0, 0, 1e-6f);
}

TEST(Trackball, PointerPositionsMapToTheUnitSquare) {
    struct Case {
        float x, yFromTop, px, py;
    } cases[] = {{200, 150, 0, 0}, {0, 0, -1, 1}, {400, 300, 1, -1}, {100, 225, -0.5f, -0.5f}};
    for (const Case& c : cases) {
        float p[2];
        TrackballPoint(p, c.x, c.yFromTop, 400, 300);
        EXPECT_FLOAT_EQ(p[0], c.px);
        EXPECT_FLOAT_EQ(p[1], c.py);
    }
}

TEST(Trackball, ComposeIsTheHamiltonProductOfTheSecondWithTheFirst) {
    const float i[4] = {1, 0, 0, 0}, j[4] = {0, 1, 0, 0}, k[4] = {0, 0, 1, 0};
    struct Case {
        const float *q1, *q2;
        float product[4];
    } cases[] = {
        {j, i, {0, 0, 1, 0}},  // i j = k
        {i, j, {0, 0, -1, 0}}, // j i = -k
        {k, j, {1, 0, 0, 0}},  // j k = i
        {i, i, {0, 0, 0, -1}}, // i i = -1
    };
    for (const Case& c : cases) {
        float dest[4];
        ComposeRotations(c.q1, c.q2, dest);
        ExpectRotation(dest, c.product[0], c.product[1], c.product[2], c.product[3], 0);
    }

    // In matrices: M(q2 q1) = M(q1) M(q2), so the scene turns by the spin's increment
    // after the rotation it has. Turns about different axes show the order.
    float a[4], b[4];
    TrackballDrag(a, 0, 0, 0.2f, 0);
    TrackballDrag(b, 0, 0, 0, -0.3f);
    float ab[4];
    ComposeRotations(a, b, ab);
    Matrix4 composed, product, second;
    QuaternionToMatrix(&composed, ab);
    QuaternionToMatrix(&product, a);
    QuaternionToMatrix(&second, b);
    MatrixMultiply(product, second);
    for (int e = 0; e < 16; ++e)
        EXPECT_NEAR(composed[e], product[e], 1e-5f) << "element " << e;

    // The result may be written over either input.
    float overFirst[4] = {a[0], a[1], a[2], a[3]};
    float overSecond[4] = {b[0], b[1], b[2], b[3]};
    ComposeRotations(overFirst, b, overFirst);
    ComposeRotations(a, overSecond, overSecond);
    ExpectRotation(overFirst, ab[0], ab[1], ab[2], ab[3], 1e-6f);
    ExpectRotation(overSecond, ab[0], ab[1], ab[2], ab[3], 1e-6f);
}

TEST(Trackball, TheNinetyEighthCompositionRenormalizes) {
    float q[4] = {1, 1, 1, 1};
    NormalizeRotation(q); // by the sum of squares, 4, not by the length, 2
    ExpectRotation(q, 0.25f, 0.25f, 0.25f, 0.25f, 0);

    RestartComposeCount();
    const float unit[4] = {0, 0, 0, 1}, twice[4] = {0, 0, 0, 2};
    for (int n = 1; n <= 97; ++n) {
        ComposeRotations(twice, unit, q);
        ASSERT_EQ(q[3], 2) << "composition " << n;
        ASSERT_EQ(TrackballComposeCount(), n);
    }
    ComposeRotations(twice, unit, q);
    EXPECT_EQ(q[3], 0.5f);
    EXPECT_EQ(TrackballComposeCount(), 0);
    ComposeRotations(twice, unit, q);
    EXPECT_EQ(q[3], 2);
    EXPECT_EQ(TrackballComposeCount(), 1);
}

TEST(Trackball, SpinRepeatsTheLastIncrementUntilReset) {
    auto context = WalkingContext(1, 0, 0);
    context->mouseInput.navigationMode = 4;
    ResetTrackball();
    UpdateTrackball(0, 0, 0.1f, 0);
    for (int i = 0; i < 3; ++i)
        NavigationStep(context.get());

    // Three increments of 0.20136 radians about the vertical, as the frame sees them.
    Matrix4 m;
    CurrentTrackballMatrix(&m);
    float p[3] = {0, 0, 0.5f};
    TransformPoint(m, p);
    const float angle = 3 * 0.20136f;
    EXPECT_NEAR(p[0], 0.5f * std::sin(angle), 1e-5f);
    EXPECT_NEAR(p[1], 0, 1e-6f);
    EXPECT_NEAR(p[2], 0.5f * std::cos(angle), 1e-5f);
    EXPECT_EQ(context->mouseInput.redrawPending.load(), 1);

    // A tick of two and a half steps turns by as much more.
    NavigationStep(context.get(), 2.5f);
    CurrentTrackballMatrix(&m);
    p[0] = p[1] = 0;
    p[2] = 0.5f;
    TransformPoint(m, p);
    EXPECT_NEAR(p[0], 0.5f * std::sin(5.5f * 0.20136f), 1e-5f);
    EXPECT_NEAR(p[2], 0.5f * std::cos(5.5f * 0.20136f), 1e-5f);

    // A movement back to the same point gives no increment: the spin holds still.
    UpdateTrackball(0.4f, 0.1f, 0.4f, 0.1f);
    float before[4], after[4];
    GetSceneRotation(before);
    for (int i = 0; i < 5; ++i)
        SpinStep(context.get());
    GetSceneRotation(after);
    ExpectRotation(after, before[0], before[1], before[2], before[3], 1e-6f);

    ResetTrackball();
    CurrentTrackballMatrix(&m);
    for (int e = 0; e < 16; ++e)
        EXPECT_EQ(m[e], kIdentityMatrix[e]) << "element " << e;
}

TEST(Trackball, FramesReadWholeRotationsWhileTheTimerThreadSpins) {
    auto context = WalkingContext(1, 0, 0);
    context->mouseInput.navigationMode = 4;
    ResetTrackball();
    UpdateTrackball(0, 0, 0.3f, 0.1f);

    std::atomic<bool> done{false};
    std::thread timer([&] {
        for (int i = 0; i < 20000; ++i)
            NavigationStep(context.get());
        done = true;
    });
    int torn = 0;
    for (int i = 0; !done.load(kRelaxed) || i < 100; ++i) {
        if (i % 2)
            UpdateTrackball(0, 0, -0.2f, 0.25f);
        else
            UpdateTrackball(0, 0, 0.3f, 0.1f);
        Matrix4 m;
        CurrentTrackballMatrix(&m);
        if (!IsRotation(m, 1e-3f)) ++torn;
    }
    timer.join();
    EXPECT_EQ(torn, 0);
}

TEST(Zoom, StepsOfTwoDegreesWithinTenAndOneHundredSeventyNine) {
    struct Case {
        float start;
        bool in;
        float after1, after2;
    } cases[] = {
        {20, true, 18, 16},     {20, false, 22, 24}, {11, true, 10, 10},
        {178, false, 179, 179}, {10, false, 12, 14}, {179, true, 177, 175},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << (c.in ? " in" : " out"));
        auto context = std::make_unique<SceneContext>();
        context->fieldOfView = c.start;
        auto zoom = c.in ? ZoomIn : ZoomOut;
        zoom(context.get());
        EXPECT_EQ(context->fieldOfView, c.after1);
        EXPECT_EQ(context->mouseInput.redrawPending.load(), 1);
        zoom(context.get());
        EXPECT_EQ(context->fieldOfView, c.after2);
    }
}

// The view all command keeps the way the view looks, the turns of walking and of the
// trackball included, and frames the scene's sphere from there at the view's angle.
TEST(Views, ViewAllFramesTheSceneFromTheWayTheViewLooks) {
    auto context = WalkingContext(4, 0, 0);
    const float centre[3] = {5, -2, 1};
    context->sceneRadius = 2;
    context->fieldOfView = 30;
    const float half = 0.4f;
    const float orientation[4] = {std::sin(half) * 0.6f, 0, std::sin(half) * 0.8f, std::cos(half)};
    SetOrientation(*context, orientation);
    context->cameraPitch = 10;
    context->cameraHeading = 35;
    context->cameraRoll = -20;
    const float elsewhere[3] = {7, 3, 9};
    for (int i = 0; i < 3; ++i) {
        context->sceneCentre[i] = centre[i];
        context->spinCentre[i] = 1;
        context->cameraPosition[i] = elsewhere[i];
    }
    ResetTrackball();
    UpdateTrackball(0, 0, 0.3f, 0.1f);
    SpinStep(context.get());
    Matrix4 before;
    BuildViewMatrix(ReadCameraView(context.get()), before);
    context->mouseInput.redrawPending = 0;

    ViewAll(context.get());
    Matrix4 after;
    BuildViewMatrix(ReadCameraView(context.get()), after);
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            EXPECT_NEAR(after[4 * c + r], before[4 * c + r], 1e-5f)
                << "row " << r << " column " << c;
    const float distance = 2 / std::sin(15 * 3.1415926f / 180);
    float seen[3] = {centre[0], centre[1], centre[2]};
    TransformPoint(after, seen);
    EXPECT_NEAR(seen[0], 0, 1e-4f);
    EXPECT_NEAR(seen[1], 0, 1e-4f);
    EXPECT_NEAR(seen[2], -distance, 1e-4f);
    EXPECT_EQ(context->cameraHeading, 0);
    EXPECT_EQ(context->cameraPitch, 0);
    EXPECT_EQ(context->cameraRoll, 0);
    float q[4];
    GetSceneRotation(q);
    ExpectRotation(q, 0, 0, 0, 1, 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(context->spinCentre[i], centre[i]);
    EXPECT_EQ(context->fieldOfView, 30);
    EXPECT_EQ(context->viewNumber, 0);
    EXPECT_LT(context->nearPlane, distance - 2);
    EXPECT_GT(context->farPlane, distance + 2);
    EXPECT_EQ(context->mouseInput.redrawPending.load(), 1);
}

// Cycling steps through the cameras in file order, then the framed scene, then the first
// camera again; a new view starts without the trackball's turn.
TEST(Views, CyclingGoesThroughTheCamerasThenTheFramedScene) {
    auto context = std::make_unique<SceneContext>();
    EXPECT_EQ(NextView(context.get()), 0); // no camera: the framed scene again
    for (float z : {4.0f, 8.0f}) {
        CameraRecord camera = {};
        camera.kind = CAMERA_PERSPECTIVE;
        camera.position[2] = z;
        camera.orientation[2] = 1;
        camera.heightAngle = 0.5f;
        camera.focalDistance = 1;
        ASSERT_GT(AddCamera(context.get(), camera), 0);
    }
    const int32_t order[][2] = {{0, 1}, {1, 2}, {2, 0}};
    for (const auto& step : order) {
        context->viewNumber = step[0];
        EXPECT_EQ(NextView(context.get()), step[1]) << "after " << step[0];
    }

    UpdateTrackball(0, 0, 0.2f, 0);
    SpinStep(context.get());
    ASSERT_EQ(ShowView(context.get(), 2), 0);
    EXPECT_EQ(context->viewNumber, 2);
    EXPECT_EQ(context->cameraPosition[2], 8);
    float q[4];
    GetSceneRotation(q);
    ExpectRotation(q, 0, 0, 0, 1, 0);
    EXPECT_EQ(ShowView(context.get(), 3), 1);
    EXPECT_EQ(context->viewNumber, 2);
    EXPECT_EQ(context->cameraPosition[2], 8);
    ReleaseSceneRecords(context.get());
}
