// A thumbnail of a million triangles as a file manager makes it: lumvane-render
// --thumbnail 256 run as a program on a generated height field of 1000 x 500 quads in 50
// tiles, from the start of the process to its end (context, load, drawing and the
// PNG). Beside it, the same scene drawn by --out at the same size with the full detail
// (the normal smoothing pass included), which the thumbnail's choice of detail leaves
// out for scenes this big.
#include "scene_generator.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

std::string folder;
std::string scenePath;

// Runs lumvane-render with the arguments, its output thrown away; its exit status.
int RunRenderer(std::vector<std::string> args) {
    args.insert(args.begin(), LUMVANE_RENDER);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Time(benchmark::State& state, const std::vector<std::string>& args) {
    for (auto _ : state)
        if (RunRenderer(args) != 0) {
            state.SkipWithError("lumvane-render failed");
            break;
        }
}

void ThumbnailOfAMillionTriangles(benchmark::State& state) {
    Time(state, {"--quiet", "--thumbnail", "256", scenePath, folder + "/thumbnail.png"});
}
BENCHMARK(ThumbnailOfAMillionTriangles)->Unit(benchmark::kMillisecond)->UseRealTime();

void FullDetailPictureOfTheSameSize(benchmark::State& state) {
    Time(state, {"--quiet", "--out", folder + "/picture.png", "--size", "256x256", scenePath});
}
BENCHMARK(FullDetailPictureOfTheSameSize)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const bool smoke = std::getenv("LUMVANE_BENCH_SMOKE") != nullptr;
    char name[] = "/tmp/lumvane-thumbnail-bench-XXXXXX";
    if (!mkdtemp(name)) return 1;
    folder = name;
    scenePath = folder + "/grid.wrl";
    {
        std::ofstream scene(scenePath);
        scene << (smoke ? GenerateGridScene(20, 10, 10, 5, false)
                        : GenerateGridScene(1000, 500, 100, 100, false));
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const char* file : {"/grid.wrl", "/thumbnail.png", "/picture.png"})
        std::remove((folder + file).c_str());
    rmdir(folder.c_str());
    return 0;
}
