#include "app/picking.h"

#include "core/matrix.h"
#include "core/vector_math.h"
#include "geometry/render_object.h"
#include "render/camera.h"
#include "render/frame_lock.h"
#include "vrml/scene_records.h"
#include "vrml/scene_view.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace {

constexpr double kToRadians = 0.017453292519943295;

// Where the ray meets the box first (its distance in units of the direction), or
// infinity when it misses.
float BoxDistance(const PickRay& ray, const float boxMin[3], const float boxMax[3]) {
    float enter = 0, leave = std::numeric_limits<float>::infinity();
    for (int i = 0; i < 3; ++i) {
        const float d = ray.direction[i];
        if (std::fabs(d) < 1e-30f) {
            if (ray.origin[i] < boxMin[i] || ray.origin[i] > boxMax[i])
                return std::numeric_limits<float>::infinity();
            continue;
        }
        float a = (boxMin[i] - ray.origin[i]) / d, b = (boxMax[i] - ray.origin[i]) / d;
        if (a > b) std::swap(a, b);
        enter = std::max(enter, a);
        leave = std::min(leave, b);
        if (enter > leave) return std::numeric_limits<float>::infinity();
    }
    return enter;
}

// Möller and Trumbore's test: the distance to the triangle, or infinity.
float TriangleDistance(const PickRay& ray, const float* a, const float* b, const float* c) {
    const float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const float e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const float* d = ray.direction;
    const float p[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2],
                        d[0] * e2[1] - d[1] * e2[0]};
    const float det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
    const float none = std::numeric_limits<float>::infinity();
    if (std::fabs(det) < 1e-20f) return none;
    const float inv = 1 / det;
    const float s[3] = {ray.origin[0] - a[0], ray.origin[1] - a[1], ray.origin[2] - a[2]};
    const float u = (s[0] * p[0] + s[1] * p[1] + s[2] * p[2]) * inv;
    if (u < 0 || u > 1) return none;
    const float q[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2],
                        s[0] * e1[1] - s[1] * e1[0]};
    const float v = (d[0] * q[0] + d[1] * q[1] + d[2] * q[2]) * inv;
    if (v < 0 || u + v > 1) return none;
    const float t = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) * inv;
    return t > 0 ? t : none;
}

} // namespace

PickRay RayThroughPixel(const SceneContext* context, float x, float y, int width, int height) {
    const CameraView camera = ReadCameraView(context);
    const float w = float(std::max(width, 1)), h = float(std::max(height, 1));
    const float aspect = w / h;
    const float nx = 2 * (x + 0.5f) / w - 1, ny = 1 - 2 * (y + 0.5f) / h;
    // The half extents of the view at distance 1 (perspective) or of the volume
    // (orthographic), of the smaller side as the frame's projection takes them.
    const float tanHalf = std::tan(float(camera.fieldOfView / 2 * kToRadians));
    float halfW, halfH;
    if (camera.orthographic) {
        halfH = camera.orthoHeight / 2 * tanHalf /
                std::tan(float(kDefaultFieldOfView / 2 * kToRadians));
    } else {
        halfH = tanHalf;
    }
    if (aspect < 1) halfH /= aspect;
    halfW = halfH * aspect;
    float eyeOrigin[3] = {0, 0, 0}, eyeWay[3] = {nx * halfW, ny * halfH, -1};
    if (camera.orthographic) {
        eyeOrigin[0] = nx * halfW;
        eyeOrigin[1] = ny * halfH;
        eyeWay[0] = eyeWay[1] = 0;
    }
    // The view is rigid: its inverse turns by the transpose and moves back.
    Matrix4 view;
    BuildViewMatrix(camera, view);
    PickRay ray;
    for (int i = 0; i < 3; ++i) {
        float o = 0, d = 0;
        for (int j = 0; j < 3; ++j) {
            const float r = view[i * 4 + j]; // row j, column i of the view
            o += r * (eyeOrigin[j] - view[12 + j]);
            d += r * eyeWay[j];
        }
        ray.origin[i] = o;
        ray.direction[i] = d;
    }
    return ray;
}

int32_t PickObject(const SceneContext* context, const PickRay& ray, int32_t* anchor) {
    *anchor = 0;
    if (!context->objects || !context->drawOrder) return -1;
    float best = std::numeric_limits<float>::infinity();
    int32_t found = -1;
    const bool levelsOfDetail = context->lodCount > 0;
    for (int32_t i = 0; i <= context->drawOrderTop && context->drawOrder[i] >= 0; ++i) {
        const int32_t number = context->drawOrder[i];
        const RenderObject* object = context->objects[number];
        if (levelsOfDetail && !LODChildShown(context, object->lod, object->lodChild)) continue;
        // Text is picked by the box it is drawn in.
        if (!(object->type & OBJECT_GEOMETRY)) {
            if (object->drawnBoxSet) {
                const float d = BoxDistance(ray, object->drawnBoxMin, object->drawnBoxMax);
                if (d < best) {
                    best = d;
                    found = number;
                }
            }
            continue;
        }
        if (object->type & (OBJECT_POINTS | OBJECT_LINES)) continue;
        // An instance is its source's triangles, moved by its matrix.
        const bool instance = object->instanceOf > 0;
        const RenderObject* source = instance ? context->objects[object->instanceOf - 1] : object;
        const GeometryBlock& g = source->geometry;
        if (!(g.flags & GEOMETRY_DRAWABLE) || !g.vertices || g.vertexCount < 3) continue;
        if (!(BoxDistance(ray, object->bboxMin, object->bboxMax) < best)) continue;
        Matrix4 move;
        std::copy(object->instanceMatrix, object->instanceMatrix + 16, move.m);
        const size_t stride = size_t(g.stride);
        const float* records = g.vertices + g.positionOffset;
        for (int32_t t = 0; t + 2 < g.vertexCount; t += 3) {
            const float* a = records + size_t(t) * stride;
            float corners[3][3];
            for (int k = 0; k < 3; ++k) {
                std::copy(a + size_t(k) * stride, a + size_t(k) * stride + 3, corners[k]);
                if (instance) TransformPoint(move, corners[k]);
            }
            const float d = TriangleDistance(ray, corners[0], corners[1], corners[2]);
            if (d < best) {
                best = d;
                found = number;
            }
        }
    }
    if (found >= 0) *anchor = context->objects[found]->anchor;
    return found;
}

int32_t AnchorAtPixel(const SceneContext* context, float x, float y, int width, int height) {
    std::lock_guard<std::mutex> frame(FrameLock());
    if (!context->sceneReady.load(std::memory_order_acquire) || context->anchorCount == 0) return 0;
    int32_t anchor = 0;
    PickObject(context, RayThroughPixel(context, x, y, width, height), &anchor);
    return anchor;
}
