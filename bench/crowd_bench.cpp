// Legal geometry that used to take quadratic time: one face of n corners through the
// tessellator (a circle, and a circle with a notch at every 100th corner, which is not
// convex), and the normal smoothing of a fan of n triangles that meet at the tip of a low
// cone (n records at one point, however the file names it). The time per item should
// stay about the same as n grows.
#include "core/allocator.h"
#include "geometry/render_object.h"
#include "geometry/tessellator.h"
#include "render/normal_smoothing.h"
#include "smoothing_passes.h"
#include "vrml/scene_context.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kOffset = 3, kStride = kOffset + SLOT_MATERIAL + 1;

bool Smoke() {
    return std::getenv("LUMVANE_BENCH_SMOKE") != nullptr;
}

void CutFace(benchmark::State& state, bool notched) {
    const int corners = int(state.range(0));
    std::vector<float> records(size_t(corners) * kStride, 0.0f);
    for (int i = 0; i < corners; ++i) {
        const double angle = 6.283185307179586 * i / corners;
        const double radius = notched && i % 100 == 0 ? 0.9 : 1.0;
        float* position = &records[size_t(i) * kStride + kOffset];
        position[0] = float(radius * std::cos(angle));
        position[1] = float(radius * std::sin(angle));
    }
    for (auto _ : state) {
        Tessellator* t = CreateTessellator(kStride, kOffset, 0, 1);
        BeginPolygon(t);
        for (int i = 0; i < corners; ++i)
            AddVertex(t, &records[size_t(i) * kStride]);
        if (EndPolygon(t) || t->outputCount != 3 * (corners - 2))
            state.SkipWithError("the face was not cut whole");
        MemFree(t->output);
        DestroyTessellator(t);
    }
    state.SetItemsProcessed(state.iterations() * corners);
}

void CircleFace(benchmark::State& state) {
    CutFace(state, false);
}
void NotchedFace(benchmark::State& state) {
    CutFace(state, true);
}
BENCHMARK(CircleFace)->Arg(1000)->Arg(30000)->Arg(300000)->Unit(benchmark::kMillisecond);
BENCHMARK(NotchedFace)->Arg(1000)->Arg(30000)->Arg(300000)->Unit(benchmark::kMillisecond);

// One object: triangles round the tip of a low cone, as the face builder leaves them.
int BuildFan(SceneContext* context, int triangles) {
    ClearObjects(context);
    context->objectTop = context->drawOrderTop = -1;
    if (AllocateObject(context) || AppendToDrawOrder(context)) return 1;
    RenderObject* object = context->objects[context->objectTop];
    object->type = OBJECT_TYPE_SHAPE;
    GeometryBlock& block = object->geometry;
    block.flags = GEOMETRY_DRAWABLE | GEOMETRY_NORMALS_GENERATED | GEOMETRY_MATERIAL_OVERALL;
    block.positionOffset = kOffset;
    block.stride = kStride;
    block.creaseCos = std::cos(1.0f);
    block.vertexCount = triangles * 3;
    block.vertices = static_cast<float*>(
        MemAlloc(0, uint32_t(size_t(block.vertexCount) * kStride * sizeof(float))));
    if (!block.vertices) return 1;
    for (int k = 0; k < triangles; ++k) {
        const double a0 = 6.283185307179586 * k / triangles;
        const double a1 = 6.283185307179586 * (k + 1) / triangles;
        const float tip[3] = {0, 0, 0.2f};
        const float b[3] = {float(std::cos(a0)), float(std::sin(a0)), 0};
        const float c[3] = {float(std::cos(a1)), float(std::sin(a1)), 0};
        float* record = block.vertices + size_t(k) * 3 * kStride + kOffset;
        for (const float* p : {tip, b, c}) {
            std::memcpy(record + SLOT_POSITION, p, 3 * sizeof(float));
            record += kStride;
        }
    }
    context->polygonCount = triangles;
    context->vertexTotal = block.vertexCount;
    return 0;
}

void SmoothFan(benchmark::State& state) {
    SceneContext* context = GetSceneContext();
    if (!context || BuildFan(context, int(state.range(0)))) {
        state.SkipWithError("cannot build the fan");
        return;
    }
    context->sceneReady = 1;
    smoothing_passes::TimePasses(state);
    context->sceneReady = 0;
    ClearObjects(context);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(SmoothFan)
    ->Arg(1000)
    ->Arg(30000)
    ->Arg(300000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The smoke run takes the smallest size of each.
    if (Smoke()) benchmark::SetBenchmarkFilter("/1000$");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
