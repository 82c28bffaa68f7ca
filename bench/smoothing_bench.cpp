// The background normal smoothing on a generated million-triangle height field, built
// straight into world-space vertex records as the face builder leaves them (generated
// normals, vertex normals 0, the default crease of 0.5 radians). Reports milliseconds
// per pass, and how long a stop request waits for a pass in the middle of the mesh.
#include "geometry/render_object.h"
#include "render/normal_smoothing.h"
#include "core/allocator.h"
#include "vrml/scene_context.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

std::atomic<int> passesDone{0};

void CountPass() {
    ++passesDone;
}

// Rolling hills with a sharp ridge every 16th column: most edges lie within the crease,
// the ridges do not.
void HeightPoint(int i, int j, float out[3]) {
    out[0] = -25.0f + float(i) * 0.05f;
    out[1] = -12.5f + float(j) * 0.05f;
    out[2] = 0.8f * std::sin(out[0] * 0.7f) * std::cos(out[1] * 0.9f) + (i % 16 == 0) * 0.1f;
}

void PutTriangle(float* records, int32_t stride, const float a[3], const float b[3],
                 const float c[3]) {
    std::memcpy(records + SLOT_POSITION, a, 3 * sizeof(float));
    std::memcpy(records + stride + SLOT_POSITION, b, 3 * sizeof(float));
    std::memcpy(records + 2 * stride + SLOT_POSITION, c, 3 * sizeof(float));
}

// One object of columns x rows quads, two triangles each, untextured.
int BuildHeightField(SceneContext* context, int columns, int rows) {
    if (AllocateObject(context) || AppendToDrawOrder(context)) return 1;
    RenderObject* object = context->objects[context->objectTop];
    object->type = OBJECT_TYPE_SHAPE;
    GeometryBlock& block = object->geometry;
    block.flags = GEOMETRY_DRAWABLE | GEOMETRY_NORMALS_GENERATED | GEOMETRY_MATERIAL_OVERALL;
    block.positionOffset = 3;
    block.stride = block.positionOffset + SLOT_MATERIAL + 1;
    block.creaseCos = std::cos(0.5f);
    block.vertexCount = columns * rows * 6;
    size_t floats = size_t(block.vertexCount) * block.stride;
    block.vertices = static_cast<float*>(MemAlloc(0, uint32_t(floats * sizeof(float))));
    if (!block.vertices) return 1;
    float* record = block.vertices + block.positionOffset;
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < columns; ++i) {
            float a[3], b[3], c[3], d[3];
            HeightPoint(i, j, a), HeightPoint(i + 1, j, b), HeightPoint(i + 1, j + 1, c),
                HeightPoint(i, j + 1, d);
            PutTriangle(record, block.stride, a, b, c);
            PutTriangle(record + 3 * block.stride, block.stride, a, c, d);
            record += 6 * block.stride;
        }
    context->polygonCount += block.vertexCount / 3;
    context->vertexTotal += block.vertexCount;
    return 0;
}

void SmoothingPass(benchmark::State& state) {
    SceneContext* context = GetSceneContext();
    for (auto _ : state) {
        int before = passesDone.load();
        StartSmoothing();
        WaitForSmoothing();
        if (passesDone.load() != before + 1) {
            state.SkipWithError("the pass did not finish");
            break;
        }
    }
    state.counters["triangles"] = double(context->polygonCount);
    state.counters["records/s"] = benchmark::Counter(
        double(context->vertexTotal) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(SmoothingPass)->Unit(benchmark::kMillisecond)->UseRealTime();

// From the stop request to the end of the pass, with the pass well into the mesh.
void StopLatency(benchmark::State& state) {
    SceneContext* context = GetSceneContext();
    for (auto _ : state) {
        StartSmoothing();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        auto start = std::chrono::steady_clock::now();
        StopSmoothing();
        std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
        WaitForSmoothing();
        state.SetIterationTime(waited.count());
        if (context->smoothRunning.load() != 0) state.SkipWithError("still running");
    }
}
BENCHMARK(StopLatency)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bool smoke = std::getenv("LUMVANE_BENCH_SMOKE") != nullptr;
    SceneContext* context = GetSceneContext();
    if (!context) return 1;
    ClearObjects(context);
    context->objectTop = context->drawOrderTop = -1;
    // 1000 x 500 quads: 1,000,000 triangles, 3,000,000 records.
    if (BuildHeightField(context, smoke ? 20 : 1000, smoke ? 10 : 500)) {
        std::fprintf(stderr, "cannot build the mesh\n");
        return 1;
    }
    context->sceneReady = 1;
    SetSmoothingDoneSignal(CountPass);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    context->sceneReady = 0;
    ClearObjects(context);
    return 0;
}
