// Stopping a load: how long the parse of a scene of 4,000,000 triangles takes to end once
// it has been asked to (the loadCancel that the stop command sets), asked half way
// through, as one IndexedFaceSet and cut into 2,000 Separators. Reports the time from
// the request to the parse's return ("stopMs"); the viewer's stop waits for no more.
#include "core/allocator.h"
#include "geometry/render_object.h"
#include "render/node_table.h"
#include "scene_generator.h"
#include "vrml/parse_loop.h"
#include "vrml/scene_context.h"
#include "vrml/scene_file.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

bool smoke = false;

// The prepared text of the scene, ready for the parse (taken over by it).
char* PreparedText(const std::string& scene) {
    char* text = static_cast<char*>(MemAlloc(0, uint32_t(scene.size() + 1)));
    if (!text) return nullptr;
    std::memcpy(text, scene.c_str(), scene.size() + 1);
    if (PrepareSceneText(&text)) {
        MemFree(text);
        return nullptr;
    }
    return text;
}

void Parse(SceneContext* context, char* text) {
    context->sceneText = context->textCursor = text;
    context->inlineActive = 0;
    ParseScene(SceneNodeTable());
}

void StopHalfWay(benchmark::State& state) {
    const bool tiled = state.range(0);
    // 2,000 x 1,000 quads: 4,000,000 triangles; a few hundred for the smoke run.
    const int32_t columns = smoke ? 20 : 2000, rows = smoke ? 10 : 1000;
    const std::string scene =
        GenerateGridScene(columns, rows, tiled ? columns / (smoke ? 4 : 50) : columns,
                          tiled ? rows / (smoke ? 2 : 40) : rows, false);
    SceneContext* context = GetSceneContext();

    // The whole parse once, to know where half way is.
    char* text = PreparedText(scene);
    if (!text) {
        state.SkipWithError("the generated scene did not prepare");
        return;
    }
    context->loadCancel.store(0);
    const Clock::time_point begun = Clock::now();
    Parse(context, text);
    const auto whole = Clock::now() - begun;
    ClearObjects(context);

    double stopMs = 0, worstMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        text = PreparedText(scene);
        context->loadCancel.store(0);
        std::thread parse(Parse, context, text);
        std::this_thread::sleep_for(whole / 2);
        state.ResumeTiming();
        const Clock::time_point asked = Clock::now();
        context->loadCancel.store(1);
        parse.join();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
        state.PauseTiming();
        stopMs += ms;
        if (ms > worstMs) worstMs = ms;
        context->loadCancel.store(0);
        ClearObjects(context);
        state.ResumeTiming();
    }
    state.counters["wholeParseMs"] = std::chrono::duration<double, std::milli>(whole).count();
    state.counters["stopMs"] = stopMs / double(state.iterations());
    state.counters["worstStopMs"] = worstMs;
}
BENCHMARK(StopHalfWay)
    ->ArgNames({"tiled"})
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    smoke = std::getenv("LUMVANE_BENCH_SMOKE") != nullptr;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
