// Reading and preparing a large generated scene file: DEF/USE copies, comments, a few
// Switches. Reports the file bytes read and prepared per second.
#include "vrml/scene_file.h"
#include "scene_generator.h"
#include "core/allocator.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

std::string scenePath;
size_t sceneBytes = 0;

// Each iteration starts again from the file, so the read, the preparation and the free are all
// timed. PrepareSceneText gets the address of text, so the pointer freed is whichever one it left
// there.
void ReadAndPrepare(benchmark::State& state) {
    for (auto _ : state) {
        char* text = nullptr;
        if (ReadSceneFile(scenePath.c_str(), &text) || PrepareSceneText(&text)) {
            MemFree(text);
            state.SkipWithError("the generated scene did not prepare");
            break;
        }
        benchmark::DoNotOptimize(text);
        MemFree(text);
    }
    // Counts the bytes of the file, not of the prepared text: ten iterations over 50,000,000 bytes
    // give 5e8.
    double bytes = static_cast<double>(sceneBytes) * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
    state.counters["file_MB"] = static_cast<double>(sceneBytes) / 1e6;
}
BENCHMARK(ReadAndPrepare)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bool smoke = std::getenv("LUMVANE_BENCH_SMOKE") != nullptr;
    std::string scene = GenerateDefUseScene(smoke ? 64 * 1024 : 50 * 1000 * 1000);
    sceneBytes = scene.size();
    // The process id keeps benchmarks running at the same time from overwriting each other's file.
    scenePath = (std::filesystem::temp_directory_path() /
                 ("lumvane_prepare_bench_" + std::to_string(getpid()) + ".wrl"))
                    .string();
    // The stream is a temporary, so the file is closed before the benchmark opens it. Binary mode
    // keeps its length equal to sceneBytes.
    if (!(std::ofstream(scenePath, std::ios::binary) << scene)) {
        std::fprintf(stderr, "cannot write %s\n", scenePath.c_str());
        return 1;
    }
    // clear alone would keep the capacity; shrink_to_fit asks for the memory back before timing
    // starts.
    scene.clear();
    scene.shrink_to_fit();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove(scenePath);
    return 0;
}
