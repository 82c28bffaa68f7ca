#include "render/render_scene.h"

#include "render/frame.h"
#include "render/light_markers.h"
#include "render/lighting.h"
#include "render/normal_smoothing.h"
#include "render/shading_mode.h"
#include "vrml/scene_context.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <new>
#include <vector>

int SetUpHeadlessFrames(GLContext* surface) {
    assert(surface);
    SceneContext* context = GetSceneContext();
    if (!context) return 1;
    SetFrameSurface(surface);
    CreateLightMarkerQuadric(); // without it the lights shine unmarked
    context->mouseInput.navigationMode.store(1, std::memory_order_relaxed);
    return 0;
}

void EndHeadlessFrames() {
    DeleteLightMarkerQuadric();
    SetFrameSurface(nullptr);
}

int ShowNewScene() {
    if (!GetSceneContext()) return 1;
    ResetRenderState();
    ApplyShadingMode();
    if (StartSmoothing() == 0) WaitForSmoothing();
    ApplyLighting();
    UpdateViewport();
    return 0;
}

int DrawFrames(int count, double* medianMs) {
    assert(count >= 1);
    std::vector<double> times;
    times.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (DrawFrame()) return 1;
        const auto end = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    if (medianMs) {
        std::sort(times.begin(), times.end());
        const size_t mid = times.size() / 2;
        *medianMs = times.size() % 2 ? times[mid] : (times[mid - 1] + times[mid]) / 2;
    }
    return 0;
}

int RenderScene(GLContext* surface, int frames, RGBImage& image, double* medianMs) {
    if (SetUpHeadlessFrames(surface)) return 1;
    // The frame times and the picture's pixels are the standard library's: a picture
    // too large for the memory left fails as a frame that could not be drawn.
    int failed = 1;
    try {
        failed = ShowNewScene() || DrawFrames(frames, medianMs) || surface->ReadPixels(image);
    } catch (const std::bad_alloc&) {
        image = RGBImage();
    }
    EndHeadlessFrames();
    return failed ? 1 : 0;
}
