/*
 * Moves the eye and turns the scene, and builds the view matrix from both. Walking and moving the
 * eye start from a CameraView snapshot of the context, then store the new position with clipping
 * planes to match and ask for a repaint. The trackball is separate state under its own lock: a
 * spinning drag sets an increment, spin steps compose it into the scene's rotation, and
 * BuildViewMatrix joins that rotation to the camera. The lock is not recursive, so code that holds
 * it calls Compose directly and not a function that locks again.
 */
#include "render/camera.h"

#include "core/matrix.h"
#include "vrml/scene_view.h"
#include "core/vector_math.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <mutex>

namespace {

constexpr float kTrackballRadius = 0.5f;
// Times the radius, the distance from the centre at which SphereHeight passes from the ball to the
// hyperbola.
constexpr double kSphereLimit = 0.7071067811865476;      // 1 / sqrt 2
constexpr double kHyperbolaDivisor = 1.4142135623730951; // sqrt 2
constexpr int kRenormalizeAfter = 97;

// Of the scene's size, per pixel of vertical drag and step: a drag of 30 pixels held for a
// second crosses about the scene once.
constexpr float kStepFactor = -0.001f;
constexpr float kTurnFactor = 0.5f;
constexpr float kZoomStep = 2.0f;

// Keeps each load or store whole but puts no order between different fields. The four floats of a
// quaternion must belong together, which is why the trackball uses a mutex instead.
constexpr std::memory_order kRelaxed = std::memory_order_relaxed;

// The timer thread composes into sceneRotation while the main thread sets dragRotation
// and reads sceneRotation for its frames; every access takes the lock.
struct Trackball {
    std::mutex lock;
    float sceneRotation[4] = {0, 0, 0, 1};
    // The turn of one step. SpinStep applies it again on every step, so it stays in force until
    // the next drag replaces it.
    float dragRotation[4] = {0, 0, 0, 1};
    // Counts compositions into any destination, those of ComposeRotations included, not just those
    // into sceneRotation.
    int composeCount = 0;
};

Trackball trackball;

void SetIdentityRotation(float q[4]) {
    q[0] = q[1] = q[2] = 0;
    q[3] = 1;
}

// The composition itself; the trackball's lock is held.
void Compose(const float q1[4], const float q2[4], float dest[4]) {
    float t1[3], t2[3], t3[3];
    VecCopy(q1, t1);
    VecScale(t1, q2[3]);
    VecCopy(q2, t2);
    VecScale(t2, q1[3]);
    VecCross(q2, q1, t3);

    // The result is gathered here first because dest may be q1 or q2, which are still read for the
    // w component below.
    float r[4];
    VecAdd(t1, t2, r);
    VecAdd(t3, r, r);
    r[3] = q1[3] * q2[3] - VecDot(q1, q2);
    std::memcpy(dest, r, sizeof r);

    // The increment comes before the comparison, so counts 1 to 97 pass and the 98th composition
    // resets the count and renormalizes.
    if (++trackball.composeCount > kRenormalizeAfter) {
        trackball.composeCount = 0;
        NormalizeRotation(dest);
    }
}

// The rotation q (a unit quaternion) with its angle times `times`, about the same axis.
void ScaleRotation(const float q[4], float times, float scaled[4]) {
    const float sine = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
    // Without a turn there is no axis to divide by. Written as a negation, the test also sends NaN
    // to the identity.
    if (!(sine > 0)) {
        SetIdentityRotation(scaled);
        return;
    }
    const float half = std::atan2(sine, q[3]) * times;
    const float s = std::sin(half) / sine;
    scaled[0] = q[0] * s;
    scaled[1] = q[1] * s;
    scaled[2] = q[2] * s;
    scaled[3] = std::cos(half);
}

} // namespace

void NavigationStep(SceneContext* context, float steps) {
    assert(context);
    const MouseInput& mouse = context->mouseInput;
    // Flag and mode are read afresh on every call, so a drag that ends takes effect at the next
    // tick.
    if (mouse.motionActive.load(kRelaxed) != 1) return;
    switch (mouse.navigationMode.load(kRelaxed)) {
    case 1:
        WalkStep(context, steps);
        break;
    case 4:
        SpinStep(context, steps);
        break;
    default: // 2, a Ctrl-drag with button 1, moves nothing
        break;
    }
}

// The camera fields are shared with the main and Scene Engine threads: each is read once
// and written once.
// Turns v from the eye's axes into the camera's frame (where position lives), for an eye
// whose heading is heading.
static void EyeToCamera(const CameraView& camera, float heading, float v[4]) {
    // QuaternionToMatrix turns by the inverse of what it is given, so the conjugate yields the
    // orientation's own rotation. The negated angles then follow in the reverse order of
    // BuildViewMatrix, which makes the whole the inverse of the view's turn.
    const float toWorld[4] = {-camera.orientation[0], -camera.orientation[1],
                              -camera.orientation[2], camera.orientation[3]};
    Matrix4 motion;
    QuaternionToMatrix(&motion, toWorld);
    MatrixRotate(motion, -camera.roll, 0, 0, 1);
    MatrixRotate(motion, -heading, 0, 1, 0);
    MatrixRotate(motion, -camera.pitch, 1, 0, 0);
    TransformVector4(motion, v);
}

// The eye at position, with the clipping planes that go with it.
static void PlaceEye(SceneContext* context, const float position[3]) {
    float nearPlane, farPlane;
    // The planes depend on the eye's position, so they are worked out for the new one before
    // anything is stored.
    ClippingPlanes(context, position, &nearPlane, &farPlane);
    context->cameraPosition[0] = position[0];
    context->cameraPosition[1] = position[1];
    context->cameraPosition[2] = position[2];
    context->nearPlane = nearPlane;
    context->farPlane = farPlane;
}

void WalkStep(SceneContext* context, float steps) {
    assert(context);
    MouseInput& mouse = context->mouseInput;
    const float stepSize = kStepFactor * context->sceneSize.load(kRelaxed);
    mouse.stepSize.store(stepSize, kRelaxed);

    Matrix4 motion = kIdentityMatrix;
    // The eye looks along negative z and stepSize is negative, so a positive forwardInput moves
    // forward. With a scene size of 10, an input of 30 and one step, z is 30 * -0.01 = -0.3.
    MatrixTranslate(motion, 0, 0, mouse.forwardInput.load(kRelaxed) * stepSize * steps);
    float v[4] = {0, 0, 0, 1};
    TransformVector4(motion, v);

    // An empty client counts as one pixel wide, as it does for the viewport.
    const float width = float(std::max(mouse.clientWidth.load(kRelaxed), 1));
    const CameraView camera = ReadCameraView(context);
    // Half the angle that the dragged pixels span: at 45 degrees in a client 900 wide, an input of
    // 100 turns 45 / 900 * 100 * 0.5 = 2.5 degrees per step.
    const float turn =
        camera.fieldOfView / width * mouse.turnInput.load(kRelaxed) * kTurnFactor * steps;
    const float heading = camera.heading + turn;

    // Into world space along the new line of sight: the inverse of the view's turn.
    const float toWorld[4] = {-camera.orientation[0], -camera.orientation[1],
                              -camera.orientation[2], camera.orientation[3]};
    QuaternionToMatrix(&motion, toWorld);
    MatrixRotate(motion, -camera.roll, 0, 0, 1);
    MatrixRotate(motion, -heading, 0, 1, 0);
    MatrixRotate(motion, -camera.pitch, 1, 0, 0);
    TransformVector4(motion, v);

    float position[3];
    VecAdd(camera.position, v, position);
    float nearPlane, farPlane;
    ClippingPlanes(context, position, &nearPlane, &farPlane);

    context->cameraHeading = heading;
    context->cameraPosition[0] = position[0];
    context->cameraPosition[1] = position[1];
    context->cameraPosition[2] = position[2];
    context->nearPlane = nearPlane;
    context->farPlane = farPlane;
    mouse.redrawPending.store(1, kRelaxed);
}

void SpinStep(SceneContext* context, float steps) {
    assert(context);
    {
        std::lock_guard<std::mutex> hold(trackball.lock);
        // A whole step needs no scaling, which spares the trigonometry; a tick covering 1.5 steps
        // composes once with one and a half times the angle.
        if (steps == 1.0f) {
            Compose(trackball.dragRotation, trackball.sceneRotation, trackball.sceneRotation);
        } else {
            float turn[4];
            ScaleRotation(trackball.dragRotation, steps, turn);
            Compose(turn, trackball.sceneRotation, trackball.sceneRotation);
        }
    }
    context->mouseInput.redrawPending.store(1, kRelaxed);
}

// The copy lets a caller compute from one set of numbers while other threads go on writing the
// context.
CameraView ReadCameraView(const SceneContext* context) {
    CameraView c;
    c.fieldOfView = context->fieldOfView.load(kRelaxed);
    c.nearPlane = context->nearPlane.load(kRelaxed);
    c.farPlane = context->farPlane.load(kRelaxed);
    c.pitch = context->cameraPitch.load(kRelaxed);
    c.heading = context->cameraHeading.load(kRelaxed);
    c.roll = context->cameraRoll.load(kRelaxed);
    for (int i = 0; i < 3; ++i) {
        c.position[i] = context->cameraPosition[i].load(kRelaxed);
        c.spinCentre[i] = context->spinCentre[i].load(kRelaxed);
    }
    for (int i = 0; i < 4; ++i)
        c.orientation[i] = context->cameraOrientation[i].load(kRelaxed);
    // A context that no view has been placed in yet holds no rotation: none.
    const float length =
        std::sqrt(c.orientation[0] * c.orientation[0] + c.orientation[1] * c.orientation[1] +
                  c.orientation[2] * c.orientation[2] + c.orientation[3] * c.orientation[3]);
    // Dividing by a zero length would fill the orientation with NaN, and from there the view
    // matrix.
    if (length > 0) {
        for (float& e : c.orientation)
            e /= length;
    } else {
        SetIdentityRotation(c.orientation);
    }
    c.orthographic = context->orthographic.load(kRelaxed);
    c.orthoHeight = context->orthoHeight.load(kRelaxed);
    return c;
}

// Points pass through the product from right to left: to the spin centre, into the orientation's
// axes, through the trackball, back out, then through the camera. With an identity trackball the
// two orientation matrices in the middle cancel and the translations add up to minus the position,
// leaving the plain camera.
void BuildViewMatrix(const CameraView& camera, Matrix4& view) {
    const float* q = camera.orientation;
    const float toWorld[4] = {-q[0], -q[1], -q[2], q[3]};
    const float* c = camera.spinCentre;
    Matrix4 m;
    view = kIdentityMatrix;
    MatrixRotate(view, camera.pitch, 1, 0, 0);
    MatrixRotate(view, camera.heading, 0, 1, 0);
    MatrixRotate(view, camera.roll, 0, 0, 1);
    QuaternionToMatrix(&m, q); // R(q)^-1: QuaternionToMatrix turns by the inverse
    MatrixMultiply(view, m);
    MatrixTranslate(view, c[0] - camera.position[0], c[1] - camera.position[1],
                    c[2] - camera.position[2]);
    QuaternionToMatrix(&m, toWorld);
    MatrixMultiply(view, m);
    CurrentTrackballMatrix(&m);
    MatrixMultiply(view, m);
    QuaternionToMatrix(&m, q);
    MatrixMultiply(view, m);
    MatrixTranslate(view, -c[0], -c[1], -c[2]);
}

int ShowView(SceneContext* context, int32_t view) {
    assert(context);
    // The view is placed first, so that a view the scene lacks leaves the trackball's turn as it
    // was.
    if (PlaceView(context, view)) return 1;
    ResetTrackball();
    context->mouseInput.redrawPending.store(1, kRelaxed);
    return 0;
}

int32_t NextView(const SceneContext* context) {
    const int32_t shown = context->viewNumber.load(kRelaxed);
    // With three cameras the order runs 1, 2, 3, framed, 1. With none, the framed scene follows
    // itself.
    return shown >= context->cameraCount || shown < 0 ? kFramedView : shown + 1;
}

void ViewAll(SceneContext* context) {
    assert(context);
    const CameraView camera = ReadCameraView(context);
    // The eye's turn is Rx(pitch) Ry(heading) Rz(roll) M(trackball) R(orientation)^-1 (the
    // trackball turns about the orientation's axes); the view's axes in world space are
    // its inverse.
    float axes[4], turn[4], spin[4];
    // Must come before ResetTrackball, or the turn the user sees would be lost. The spin goes in
    // unconjugated because its matrix is already the inverse of its rotation.
    GetSceneRotation(spin);
    MultiplyRotations(camera.orientation, spin, axes);
    RotationQuaternion(0, 0, 1, float(-camera.roll * kDegreesToRadians), turn);
    MultiplyRotations(axes, turn, axes);
    RotationQuaternion(0, 1, 0, float(-camera.heading * kDegreesToRadians), turn);
    MultiplyRotations(axes, turn, axes);
    RotationQuaternion(1, 0, 0, float(-camera.pitch * kDegreesToRadians), turn);
    MultiplyRotations(axes, turn, axes);
    // The spin may have drifted from unit length between renormalizations, and the product carries
    // that drift along.
    const float length =
        std::sqrt(axes[0] * axes[0] + axes[1] * axes[1] + axes[2] * axes[2] + axes[3] * axes[3]);
    for (float& e : axes)
        e /= length;
    ResetTrackball();
    FrameScene(context, axes);
    context->mouseInput.redrawPending.store(1, kRelaxed);
}

void MoveEye(SceneContext* context, float right, float up, float forward) {
    assert(context);
    const CameraView camera = ReadCameraView(context);
    // Forward is negated because the eye looks along negative z. EyeToCamera only rotates, so v
    // stays a displacement to add to the position.
    float v[4] = {right, up, -forward, 0};
    EyeToCamera(camera, camera.heading, v);
    float position[3];
    VecAdd(camera.position, v, position);
    PlaceEye(context, position);
    context->mouseInput.redrawPending.store(1, kRelaxed);
}

void TurnEye(SceneContext* context, float heading, float pitch) {
    assert(context);
    context->cameraHeading = context->cameraHeading + heading;
    // Only the pitch is limited: 80 plus 20 gives 89, while the heading may grow past a full turn.
    context->cameraPitch = std::clamp(context->cameraPitch + pitch, -89.0f, 89.0f);
    context->mouseInput.redrawPending.store(1, kRelaxed);
}

// The trackball is left out because turning the scene about the centre does not change the
// distance. The result is above zero even for a scene of size zero, since the size counts as at
// least 1e-6.
float CentreDistance(const SceneContext* context) {
    const CameraView camera = ReadCameraView(context);
    float way[3];
    VecSub(camera.spinCentre, camera.position, way);
    const float distance = std::sqrt(VecDot(way, way));
    // An eye at the centre still moves: by a hundredth of the scene's size.
    const float least = 0.01f * std::max(context->sceneSize.load(kRelaxed), 1e-6f);
    return std::max(distance, least);
}

// Steps shrink with the distance: from 10, a fraction of 0.1 moves 1, and the next moves 0.9 when
// the centre lies straight ahead. A fraction below 1 also keeps an orthographic height from
// reaching zero.
void MoveTowardsCentre(SceneContext* context, float fraction) {
    assert(context && fraction < 1);
    // Moving along the line of sight does not change the size of things in an orthographic view,
    // so the height changes instead.
    if (context->orthographic.load(kRelaxed)) {
        context->orthoHeight = context->orthoHeight * (1 - fraction);
        context->mouseInput.redrawPending.store(1, kRelaxed);
        return;
    }
    MoveEye(context, 0, 0, fraction * CentreDistance(context));
}

float PanUnitsPerPixel(const SceneContext* context, int height) {
    assert(context);
    const CameraView camera = ReadCameraView(context);
    const float pixels = float(std::max(height, 1));
    // The view's height at the centre's depth (an orthographic height is that of 45
    // degrees, scaled as the field of view scales it).
    if (camera.orthographic)
        return camera.orthoHeight * std::tan(float(camera.fieldOfView * kDegreesToRadians) / 2) /
               std::tan(float(22.5 * kDegreesToRadians)) / pixels;
    // At distance 10 and 90 degrees, a client 500 high shows 2 * 10 * 1 = 20 units, or 0.04 per
    // pixel.
    return 2 * CentreDistance(context) *
           std::tan(float(camera.fieldOfView * kDegreesToRadians) / 2) / pixels;
}

void TurnSceneOnce(float p1x, float p1y, float p2x, float p2y) {
    float q[4];
    // Works on its arguments alone, so it runs before the lock is taken. The increment of the spin
    // is not touched.
    TrackballDrag(q, p1x, p1y, p2x, p2y);
    std::lock_guard<std::mutex> hold(trackball.lock);
    Compose(q, trackball.sceneRotation, trackball.sceneRotation);
}

void ZoomIn(SceneContext* context) {
    assert(context);
    float fieldOfView = context->fieldOfView - kZoomStep;
    if (fieldOfView < kMinFieldOfView) fieldOfView = kMinFieldOfView;
    context->fieldOfView = fieldOfView;
    context->mouseInput.redrawPending.store(1, kRelaxed);
}

void ZoomOut(SceneContext* context) {
    assert(context);
    float fieldOfView = context->fieldOfView + kZoomStep;
    // The limit stays below 180 degrees, where the tangent of half the angle, used by the
    // projection, has no finite value.
    if (fieldOfView > kMaxFieldOfView) fieldOfView = kMaxFieldOfView;
    context->fieldOfView = fieldOfView;
    context->mouseInput.redrawPending.store(1, kRelaxed);
}

// In a client of 800 by 600, the pointer at (600, 150) gives (0.5, 0.5). A pointer dragged outside
// gives values beyond 1, which SphereHeight accepts.
void TrackballPoint(float point[2], float x, float yFromTop, float width, float height) {
    assert(width > 0 && height > 0);
    point[0] = (2 * x - width) / width;
    point[1] = (height - 2 * yFromTop) / height;
}

void UpdateTrackball(float p1x, float p1y, float p2x, float p2y) {
    float q[4];
    TrackballDrag(q, p1x, p1y, p2x, p2y);
    std::lock_guard<std::mutex> hold(trackball.lock);
    // Replaces the increment rather than adding to it; the scene itself turns when SpinStep next
    // runs.
    std::memcpy(trackball.dragRotation, q, sizeof q);
}

// The increment and the count stay, so a spin in progress goes on from the identity.
void ResetTrackball() {
    std::lock_guard<std::mutex> hold(trackball.lock);
    SetIdentityRotation(trackball.sceneRotation);
}

void CurrentTrackballMatrix(Matrix4* out) {
    assert(out);
    float q[4];
    GetSceneRotation(q);
    QuaternionToMatrix(out, q);
}

void GetSceneRotation(float q[4]) {
    std::lock_guard<std::mutex> hold(trackball.lock);
    // The size is taken from the array member because q, as a parameter, is a pointer. The lock
    // makes all four floats come from the same composition.
    std::memcpy(q, trackball.sceneRotation, sizeof trackball.sceneRotation);
}

int TrackballComposeCount() {
    std::lock_guard<std::mutex> hold(trackball.lock);
    return trackball.composeCount;
}

// The chord over the ball's diameter is the sine of half the angle. From (0, 0) to (0.25, 0) the
// heights are 0.5 and 0.433, the chord is 0.2588, and the turn is twice asin(0.2588), 30 degrees.
void TrackballDrag(float q[4], float p1x, float p1y, float p2x, float p2y) {
    if (p1x == p2x && p1y == p2y) {
        SetIdentityRotation(q);
        return;
    }
    float p1[3] = {p1x, p1y, SphereHeight(kTrackballRadius, p1x, p1y)};
    float p2[3] = {p2x, p2y, SphereHeight(kTrackballRadius, p2x, p2y)};
    float axis[3];
    // This order gives the turn from p2 to p1; QuaternionToMatrix inverts it, so the scene follows
    // the pointer.
    VecCross(p2, p1, axis);

    float chord[3];
    VecSub(p1, p2, chord);
    float t = VectorLength(chord) / (2 * kTrackballRadius);
    // Points on the hyperbola can lie further apart than the ball's diameter, outside the domain
    // of asin: (-1, 0) to (1, 0) gives 2, which becomes 1, a half turn.
    t = std::clamp(t, -1.0f, 1.0f);
    AxisToQuaternion(axis, float(2 * std::asin(double(t))), q);
}

float SphereHeight(float r, float x, float y) {
    assert(r > 0);
    const float d = std::sqrt(x * x + y * y);
    // The centre always takes this branch, so the division by d below never meets zero. For radius
    // 0.5 both formulas give 0.3536 at the seam, d = 0.3536.
    if (d < r * kSphereLimit) return std::sqrt(r * r - d * d);
    const float t = float(r / kHyperbolaDivisor);
    return t * t / d;
}

void AxisToQuaternion(float axis[3], float angle, float q[4]) {
    VecNormalize(axis);
    VecCopy(axis, q);
    VecScale(q, std::sin(angle / 2));
    q[3] = std::cos(angle / 2);
}

void ComposeRotations(const float q1[4], const float q2[4], float dest[4]) {
    // Needed although dest is the caller's, because Compose changes the shared count.
    std::lock_guard<std::mutex> hold(trackball.lock);
    Compose(q1, q2, dest);
}

void NormalizeRotation(float q[4]) {
    // Summed before the loop overwrites q. An all-zero q would come out as NaN.
    const float m = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    for (int i = 0; i < 4; ++i)
        q[i] /= m;
}

// Expects a unit q, as the diagonal terms rely on it. A quarter turn about z, (0, 0, 0.7071,
// 0.7071), gives the first column (0, -1, 0): x goes to negative y, the inverse turn.
void QuaternionToMatrix(Matrix4* out, const float q[4]) {
    assert(out);
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    *out = {{
        1 - 2 * (y * y + z * z),
        2 * (x * y - z * w),
        2 * (z * x + y * w),
        0,
        2 * (x * y + z * w),
        1 - 2 * (z * z + x * x),
        2 * (y * z - x * w),
        0,
        2 * (z * x - y * w),
        2 * (y * z + x * w),
        1 - 2 * (y * y + x * x),
        0,
        0,
        0,
        0,
        1,
    }};
}
