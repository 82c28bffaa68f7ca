// Drawing a frame of a million triangles: a generated height field of 1000 x 500 quads
// in 50 tiles, parsed through the engine, lit by the headlight, smooth-shaded with the
// normals of a finished smoothing pass, drawn headless at 600 x 400 with DrawFrame
// (which waits for the drawing to finish). Reports milliseconds per frame; then the
// smoothing pass of that scene, and a frame drawn while a pass runs, as the viewer
// draws the first frame of a scene it has just loaded.
#include "vrml/scene_file.h"
#include "render/settings.h"
#include "platform/headless_gl.h"
#include "render/frame.h"
#include "render/node_table.h"
#include "render/normal_smoothing.h"
#include "smoothing_passes.h"
#include "render/render_scene.h"
#include "render/show_scene.h"
#include "scene_generator.h"
#include "core/allocator.h"
#include "vrml/parse_loop.h"
#include "vrml/scene_context.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

struct Grid {
    int32_t columns, rows, tileColumns, tileRows;
    int64_t Triangles() const { return 2 * int64_t(columns) * rows; }
};

Grid grid;

void DrawLitSmoothFrame(benchmark::State& state) {
    SceneContext* context = GetSceneContext();
    for (auto _ : state)
        if (DrawFrame()) {
            state.SkipWithError("the frame could not be drawn");
            break;
        }
    state.counters["triangles"] = double(context->polygonCount);
    state.counters["triangles/s"] = benchmark::Counter(
        double(context->polygonCount) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(DrawLitSmoothFrame)->Unit(benchmark::kMillisecond);

// The normal smoothing of the whole scene, start to done signal.
void SmoothingPassOfTheScene(benchmark::State& state) {
    smoothing_passes::TimePasses(state);
}
BENCHMARK(SmoothingPassOfTheScene)->Unit(benchmark::kMillisecond)->UseRealTime();

// A frame started right after a pass, on the scene whose normals are being recomputed:
// the frame waits on the pass for an object's copy-in at most.
void FrameWhileSmoothing(benchmark::State& state) {
    for (auto _ : state) {
        StartSmoothing();
        const auto start = std::chrono::steady_clock::now();
        if (DrawFrame()) {
            state.SkipWithError("the frame could not be drawn");
            break;
        }
        const std::chrono::duration<double> frame = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(frame.count());
        WaitForSmoothing();
    }
}
BENCHMARK(FrameWhileSmoothing)->Unit(benchmark::kMillisecond)->UseManualTime();

// Parses the generated scene and shows it as the main window shows a new scene. 0 or 1.
int ShowGeneratedScene(HeadlessGLContext* gl) {
    SceneContext* context = GetSceneContext();
    if (!context) return 1;
    const std::string scene =
        GenerateGridScene(grid.columns, grid.rows, grid.tileColumns, grid.tileRows, false);
    char* text = static_cast<char*>(MemAlloc(0, uint32_t(scene.size() + 1)));
    if (!text) return 1;
    std::memcpy(text, scene.c_str(), scene.size() + 1);
    if (PrepareSceneText(&text)) return 1;
    context->sceneText = context->textCursor = text;
    ParseScene(SceneNodeTable());
    if (context->polygonCount != grid.Triangles() || context->sceneReady != 1) return 1;
    context->settings.smoothShading = 1;
    return SetUpHeadlessFrames(gl) || ShowNewScene(ShowScenePolicy{});
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const bool smoke = std::getenv("LUMVANE_BENCH_SMOKE") != nullptr;
    grid = smoke ? Grid{20, 10, 10, 5} : Grid{1000, 500, 100, 100};
    std::string reason;
    std::unique_ptr<HeadlessGLContext> gl = HeadlessGLContext::Create(600, 400, &reason);
    if (!gl) {
        std::fprintf(stderr, "no headless OpenGL context: %s\n", reason.c_str());
        return 1;
    }
    if (SetDefaultSettings() || ShowGeneratedScene(gl.get())) {
        std::fprintf(stderr, "the generated scene could not be shown\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    EndHeadlessFrames();
    return 0;
}
