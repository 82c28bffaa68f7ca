// Drawing a frame of many small objects, each lit by the lights in its scope: a grid of
// cubes, each in a Separator of its own, headless at 600 x 400 with DrawFrame. The
// variants: one light outside every Separator (every object has the same lights, so the
// frame sets them once), a light in each Separator (the lights change from one object to
// the next), and nine lights outside (the two after the seventh are lent scene slots).
// Reports milliseconds per frame.
#include "core/allocator.h"
#include "platform/headless_gl.h"
#include "render/frame.h"
#include "render/node_table.h"
#include "render/render_scene.h"
#include "render/settings.h"
#include "render/show_scene.h"
#include "vrml/parse_loop.h"
#include "vrml/scene_context.h"
#include "vrml/scene_file.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

enum Lights { kOneOutside, kOnePerSeparator, kNineOutside };

int side = 0; // cubes along each side of the grid
HeadlessGLContext* gl = nullptr;

std::string LightScene(Lights lights) {
    std::string scene = "#VRML V1.0 ascii\n";
    const int outside = lights == kOneOutside ? 1 : lights == kNineOutside ? 9 : 0;
    for (int i = 0; i < outside; ++i)
        scene += "DirectionalLight { direction 0 0 -1 intensity 0.1 }\n";
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            scene += "Separator { Translation { translation " + std::to_string(3 * x) + " " +
                     std::to_string(3 * y) + " 0 }\n";
            if (lights == kOnePerSeparator) scene += "  PointLight { location 0 0 3 }\n";
            scene += "  Cube { } }\n";
        }
    return scene;
}

// Parses the scene and shows it as lumvane-render does. 0 or 1.
int ShowLightScene(Lights lights) {
    SceneContext* context = GetSceneContext();
    const std::string scene = LightScene(lights);
    char* text = static_cast<char*>(MemAlloc(0, uint32_t(scene.size() + 1)));
    if (!text) return 1;
    std::memcpy(text, scene.c_str(), scene.size() + 1);
    if (PrepareSceneText(&text)) return 1;
    context->sceneText = context->textCursor = text;
    ParseScene(SceneNodeTable());
    if (context->drawOrderTop + 1 != side * side || context->sceneReady != 1) return 1;
    return SetUpHeadlessFrames(gl) || ShowNewScene(ShowScenePolicy{});
}

void DrawScopedLightsFrame(benchmark::State& state) {
    if (ShowLightScene(Lights(state.range(0)))) {
        state.SkipWithError("the scene could not be shown");
        return;
    }
    for (auto _ : state)
        if (DrawFrame()) {
            state.SkipWithError("the frame could not be drawn");
            break;
        }
    state.counters["objects"] = double(side) * side;
    EndHeadlessFrames();
}
BENCHMARK(DrawScopedLightsFrame)
    ->ArgName("lights")
    ->Arg(kOneOutside)
    ->Arg(kOnePerSeparator)
    ->Arg(kNineOutside)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    side = std::getenv("LUMVANE_BENCH_SMOKE") ? 4 : 100;
    std::string reason;
    std::unique_ptr<HeadlessGLContext> context = HeadlessGLContext::Create(600, 400, &reason);
    if (!context) {
        std::fprintf(stderr, "no headless OpenGL context: %s\n", reason.c_str());
        return 1;
    }
    gl = context.get();
    if (SetDefaultSettings()) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
