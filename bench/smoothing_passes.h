// Timing whole passes of the normal smoothing, from their start to their done signal.
#pragma once

#include "render/normal_smoothing.h"

#include <benchmark/benchmark.h>

#include <atomic>

namespace smoothing_passes {

inline std::atomic<int> passesDone{0};

inline void CountPass() {
    ++passesDone;
}

// One pass over the scene loaded now for every iteration; a pass that ends without its
// done signal ends the benchmark with an error.
inline void TimePasses(benchmark::State& state) {
    SetSmoothingDoneSignal(CountPass);
    for (auto _ : state) {
        const int before = passesDone.load();
        StartSmoothing();
        WaitForSmoothing();
        if (passesDone.load() != before + 1) {
            state.SkipWithError("the pass did not finish");
            break;
        }
    }
    SetSmoothingDoneSignal(nullptr);
}

} // namespace smoothing_passes
