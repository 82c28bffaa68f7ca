#include "render/render_scene.h"

#include "render/camera.h"
#include "render/frame.h"
#include "render/light_markers.h"
#include "render/show_scene.h"
#include "render/standins.h"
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

namespace {

// Draws one frame and notes its time in milliseconds, the wait for the drawing included.
int DrawTimedFrame(std::vector<double>& times) {
    const auto start = std::chrono::steady_clock::now();
    if (DrawFrame()) return 1;
    const auto end = std::chrono::steady_clock::now();
    times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    return 0;
}

int DrawTimedFirstFrame(void* times) {
    return DrawTimedFrame(*static_cast<std::vector<double>*>(times));
}

int DrawTimedFrames(int count, std::vector<double>& times) {
    for (int i = 0; i < count; ++i)
        if (DrawTimedFrame(times)) return 1;
    return 0;
}

constexpr int16_t kTrackballMode = 4;

// Frames as a spin of the trackball draws them: the drag in progress, the camera stepped
// before each frame; the times at rest drawn before are dropped.
int DrawMovingFrames(int count, std::vector<double>& times) {
    SceneContext* context = GetSceneContext();
    StartStandIns(context);
    WaitForStandIns();
    MouseInput& mouse = context->mouseInput;
    const int16_t mode = mouse.navigationMode.load(std::memory_order_relaxed);
    mouse.navigationMode.store(kTrackballMode, std::memory_order_relaxed);
    // A diagonal drag: the scene turns about an axis across the view, so that a flat
    // scene seen edge-on comes into view as it would under the user's hand.
    UpdateTrackball(0.0f, 0.0f, 0.015f, 0.015f);
    mouse.motionActive.store(1, std::memory_order_relaxed);
    times.clear();
    int failed = 0;
    for (int i = 0; i < count && !failed; ++i) {
        NavigationStep(context);
        failed = DrawTimedFrame(times);
    }
    mouse.motionActive.store(0, std::memory_order_relaxed);
    mouse.navigationMode.store(mode, std::memory_order_relaxed);
    return failed;
}

double Median(std::vector<double>& times) {
    assert(!times.empty());
    std::sort(times.begin(), times.end());
    const size_t mid = times.size() / 2;
    return times.size() % 2 ? times[mid] : (times[mid - 1] + times[mid]) / 2;
}

} // namespace

int DrawFrames(int count, double* medianMs) {
    assert(count >= 1);
    std::vector<double> times;
    times.reserve(size_t(count));
    if (DrawTimedFrames(count, times)) return 1;
    if (medianMs) *medianMs = Median(times);
    return 0;
}

int RenderScene(GLContext* surface, int frames, RGBImage& image, double* medianMs, int lightMarkers,
                bool moving) {
    assert(frames >= 1);
    if (SetUpHeadlessFrames(surface)) return 1;
    std::vector<double> times;
    ShowScenePolicy policy;
    policy.lightMarkers = lightMarkers;
    policy.drawFirstFrame = DrawTimedFirstFrame;
    policy.data = &times;
    // The frame times and the picture's pixels are the standard library's: a picture
    // too large for the memory left fails as a frame that could not be drawn.
    int failed = 1;
    try {
        times.reserve(size_t(frames));
        failed = ShowNewScene(policy) ||
                 (moving ? DrawMovingFrames(frames, times) : DrawTimedFrames(frames - 1, times)) ||
                 surface->ReadPixels(image);
    } catch (const std::bad_alloc&) {
        image = RGBImage();
    }
    EndHeadlessFrames();
    if (failed) return 1;
    if (medianMs) *medianMs = Median(times);
    return 0;
}
