#include "vrml/scene_view.h"

#include "core/matrix.h"
#include "vrml/scene_records.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace {

constexpr std::memory_order kRelaxed = std::memory_order_relaxed;

// The clipping planes keep a hundredth beyond the sphere on either side, against
// rounding; inside the sphere the near plane stays this fraction of the far one.
constexpr float kNearMargin = 0.99f;
constexpr float kFarMargin = 1.01f;
constexpr float kNearFraction = 1.0f / 2000.0f;
// The narrowest angle a camera may ask for, in degrees.
constexpr float kNarrowestFieldOfView = 0.01f;

void Load(const std::atomic<float>* from, float* to, int n) {
    for (int i = 0; i < n; ++i)
        to[i] = from[i].load(kRelaxed);
}

void Store(const float* from, std::atomic<float>* to, int n) {
    for (int i = 0; i < n; ++i)
        to[i].store(from[i], kRelaxed);
}

float Distance(const float a[3], const float b[3]) {
    const float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// Sets the eye, its turn about spinCentre and the clipping planes it needs.
void PlaceEye(SceneContext* context, const float position[3], const float orientation[4],
              const float spinCentre[3]) {
    Store(position, context->cameraPosition, 3);
    Store(orientation, context->cameraOrientation, 4);
    Store(spinCentre, context->spinCentre, 3);
    context->cameraPitch.store(0, kRelaxed);
    context->cameraHeading.store(0, kRelaxed);
    context->cameraRoll.store(0, kRelaxed);
    float nearPlane, farPlane;
    ClippingPlanes(context, position, &nearPlane, &farPlane);
    context->nearPlane.store(nearPlane, kRelaxed);
    context->farPlane.store(farPlane, kRelaxed);
}

void PlaceCamera(SceneContext* context, const CameraRecord& camera) {
    float orientation[4];
    RotationQuaternion(camera.orientation[0], camera.orientation[1], camera.orientation[2],
                       camera.orientation[3], orientation);
    if (camera.kind == CAMERA_ORTHOGRAPHIC) {
        context->orthographic.store(1, kRelaxed);
        context->fieldOfView.store(kDefaultFieldOfView, kRelaxed);
        context->orthoHeight.store(camera.height > 0 ? camera.height : 2.0f, kRelaxed);
    } else {
        const float angle = float(double(camera.heightAngle) * kRadiansToDegrees);
        context->orthographic.store(0, kRelaxed);
        context->fieldOfView.store(std::clamp(angle, kNarrowestFieldOfView, kWidestFieldOfView),
                                   kRelaxed);
    }
    // A focal point at the eye or behind it turns the view where it stands.
    float focus[3] = {0, 0, -std::max(camera.focalDistance, 0.0f)};
    RotateVector(orientation, focus);
    for (int i = 0; i < 3; ++i)
        focus[i] += camera.position[i];
    PlaceEye(context, camera.position, orientation, focus);
}

} // namespace

void SetSceneSphere(SceneContext* context, const float boxMin[3], const float boxMax[3]) {
    float centre[3] = {0, 0, 0};
    float radius = 0, size = 0;
    if (boxMin[0] <= boxMax[0] && boxMin[1] <= boxMax[1] && boxMin[2] <= boxMax[2]) {
        float sum = 0;
        for (int i = 0; i < 3; ++i) {
            // Halves first: the sum of two huge coordinates would overflow.
            centre[i] = boxMin[i] / 2 + boxMax[i] / 2;
            const float side = boxMax[i] - boxMin[i];
            size = std::max(size, side);
            sum += side / 2 * (side / 2);
        }
        radius = std::sqrt(sum);
    }
    Store(centre, context->sceneCentre, 3);
    context->sceneRadius.store(radius, kRelaxed);
    context->sceneSize.store(size, kRelaxed);
}

float FramedRadius(const SceneContext* context) {
    const float radius = context->sceneRadius.load(kRelaxed);
    return radius > 0 ? radius : 1.0f;
}

void ClippingPlanes(const SceneContext* context, const float position[3], float* nearPlane,
                    float* farPlane) {
    float centre[3], spin[3];
    Load(context->sceneCentre, centre, 3);
    Load(context->spinCentre, spin, 3);
    const float reach = Distance(centre, spin) + FramedRadius(context);
    const float distance = Distance(position, spin);
    const float far = (distance + reach) * kFarMargin;
    *farPlane = far;
    *nearPlane = std::max((distance - reach) * kNearMargin, far * kNearFraction);
}

void FrameScene(SceneContext* context, const float orientation[4]) {
    float centre[3];
    Load(context->sceneCentre, centre, 3);
    const float radius = FramedRadius(context);
    const double half = double(kDefaultFieldOfView) / 2 * kDegreesToRadians;
    float distance;
    if (context->orthographic.load(kRelaxed)) {
        // Shown as high as the diameter at the view's present angle.
        const double angle = double(context->fieldOfView.load(kRelaxed)) / 2 * kDegreesToRadians;
        context->orthoHeight.store(float(2 * radius * std::tan(half) / std::tan(angle)), kRelaxed);
        distance = float(radius / std::sin(half));
    } else {
        const double angle = double(context->fieldOfView.load(kRelaxed)) / 2 * kDegreesToRadians;
        distance = float(radius / std::sin(angle));
    }
    float eye[3] = {0, 0, distance};
    RotateVector(orientation, eye);
    for (int i = 0; i < 3; ++i)
        eye[i] += centre[i];
    PlaceEye(context, eye, orientation, centre);
    context->viewNumber.store(kFramedView, kRelaxed);
}

int PlaceView(SceneContext* context, int32_t view) {
    assert(context);
    if (view < 0 || view > context->cameraCount) return 1;
    if (view == kFramedView) {
        context->orthographic.store(0, kRelaxed);
        context->fieldOfView.store(kDefaultFieldOfView, kRelaxed);
        const float alongMinusZ[4] = {0, 0, 0, 1};
        FrameScene(context, alongMinusZ);
        return 0;
    }
    PlaceCamera(context, context->cameras[view - 1]);
    context->viewNumber.store(view, kRelaxed);
    return 0;
}

void PlaceFirstView(SceneContext* context) {
    PlaceView(context, context->cameraCount > 0 ? 1 : kFramedView);
}

void MultiplyRotations(const float a[4], const float b[4], float out[4]) {
    const float x = a[3] * b[0] + b[3] * a[0] + a[1] * b[2] - a[2] * b[1];
    const float y = a[3] * b[1] + b[3] * a[1] + a[2] * b[0] - a[0] * b[2];
    const float z = a[3] * b[2] + b[3] * a[2] + a[0] * b[1] - a[1] * b[0];
    const float w = a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2];
    out[0] = x;
    out[1] = y;
    out[2] = z;
    out[3] = w;
}

void RotationQuaternion(float x, float y, float z, float angle, float q[4]) {
    const double length = std::sqrt(double(x) * x + double(y) * y + double(z) * z);
    if (length == 0) {
        q[0] = q[1] = q[2] = 0;
        q[3] = 1;
        return;
    }
    const double s = std::sin(double(angle) / 2) / length;
    q[0] = float(x * s);
    q[1] = float(y * s);
    q[2] = float(z * s);
    q[3] = float(std::cos(double(angle) / 2));
}

void RotateVector(const float q[4], float v[3]) {
    const float n = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    if (!(n > 0)) return;
    // v + 2 (w (u x v) + u x (u x v)) / |q|^2, with u the vector part of q.
    const float* u = q;
    const float c[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                        u[0] * v[1] - u[1] * v[0]};
    const float cc[3] = {u[1] * c[2] - u[2] * c[1], u[2] * c[0] - u[0] * c[2],
                         u[0] * c[1] - u[1] * c[0]};
    const float k = 2 / n;
    for (int i = 0; i < 3; ++i)
        v[i] += k * (q[3] * c[i] + cc[i]);
}
