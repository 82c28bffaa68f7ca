// Building a million triangles: a generated height field, once as one IndexedFaceSet and
// once cut into 2,000 Separators, prepared and parsed through the engine into render
// objects; and the face builder alone on the big mesh's arrays. Reports triangles per
// second.
#include "core/allocator.h"
#include "geometry/render_object.h"
#include "geometry/shape_nodes.h"
#include "render/node_table.h"
#include "scene_generator.h"
#include "vrml/field_readers.h"
#include "vrml/lexer.h"
#include "vrml/parse_loop.h"
#include "vrml/scene_context.h"
#include "vrml/scene_file.h"
#include "vrml/traversal_state.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Grid {
    int32_t columns, rows, tileColumns, tileRows;
    int64_t Triangles() const { return 2 * int64_t(columns) * rows; }
};

bool smoke = false;

// 1000 x 500 quads, whole or in 40 x 50 tiles; a few hundred triangles for the smoke run.
Grid GridFor(bool tiled) {
    Grid grid = smoke ? Grid{20, 10, 20, 10} : Grid{1000, 500, 1000, 500};
    if (tiled) {
        grid.tileColumns = grid.columns / (smoke ? 4 : 40);
        grid.tileRows = grid.rows / (smoke ? 2 : 50);
    }
    return grid;
}

void ReportTriangles(benchmark::State& state, int64_t triangles) {
    double built = double(triangles) * double(state.iterations());
    state.counters["triangles"] = double(triangles);
    state.counters["triangles/s"] = benchmark::Counter(built, benchmark::Counter::kIsRate);
}

// The grid as a scene: triangles without a Material node (the engine's fast path), or
// quads as exporters write them, with a Material node (and its index per face).
std::string GridScene(const Grid& grid, bool perFace, bool exported) {
    if (!exported)
        return GenerateGridScene(grid.columns, grid.rows, grid.tileColumns, grid.tileRows, perFace);
    ExporterScene o;
    o.columns = grid.columns;
    o.rows = grid.rows;
    o.tileColumns = grid.tileColumns;
    o.tileRows = grid.tileRows;
    o.material = perFace ? MaterialMode::PerFaceIndexed : MaterialMode::One;
    return GenerateExporterScene(o);
}

// Prepare and parse, as the Scene Engine does after reading the file.
void PrepareAndParse(benchmark::State& state) {
    const bool tiled = state.range(0), perFace = state.range(1), exported = state.range(2);
    const Grid grid = GridFor(tiled);
    const std::string scene = GridScene(grid, perFace, exported);
    SceneContext* context = GetSceneContext();
    for (auto _ : state) {
        state.PauseTiming();
        char* text = static_cast<char*>(MemAlloc(0, uint32_t(scene.size() + 1)));
        std::memcpy(text, scene.c_str(), scene.size() + 1);
        state.ResumeTiming();
        if (PrepareSceneText(&text)) {
            MemFree(text);
            state.SkipWithError("the generated scene did not prepare");
            break;
        }
        context->sceneText = context->textCursor = text;
        context->inlineActive = 0;
        ParseScene(SceneNodeTable());
        if (context->polygonCount != grid.Triangles()) {
            state.SkipWithError("the scene did not build all its triangles");
            break;
        }
    }
    state.counters["objects"] = double(context->objectTop + 1);
    ClearObjects(context);
    ReportTriangles(state, grid.Triangles());
}
BENCHMARK(PrepareAndParse)
    ->ArgNames({"tiled", "perFaceMaterials", "quadsWithMaterial"})
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The face builder alone, on the arrays that the big mesh's nodes leave.
void BuildFaceSetOnly(benchmark::State& state) {
    const bool perFace = state.range(0);
    const Grid grid = GridFor(false);
    const std::string scene =
        GenerateGridScene(grid.columns, grid.rows, grid.tileColumns, grid.tileRows, perFace);
    char* text = static_cast<char*>(MemAlloc(0, uint32_t(scene.size() + 1)));
    std::memcpy(text, scene.c_str(), scene.size() + 1);
    if (PrepareSceneText(&text)) {
        MemFree(text);
        state.SkipWithError("the generated scene did not prepare");
        return;
    }
    SceneContext* context = GetSceneContext();
    ClearObjects(context);
    context->objectTop = context->drawOrderTop = -1;
    InitTraversalState(context);
    SetDefaultState(context->currentState);
    if (perFace) context->currentState->materialBinding = BINDING_PER_FACE_INDEXED;
    // The Material and Coordinate3 nodes through the engine's handlers, all at the
    // bottom level; the IndexedFaceSet's index lists are read into the arrays and left
    // there (its handler would build it and drop them); every other word is passed over.
    const SceneBuilder& table = SceneNodeTable();
    context->textCursor = text;
    for (const char* word; (word = ReadToken(&context->textCursor));) {
        if (!std::strcmp(word, "coordIndex") || !std::strcmp(word, "materialIndex")) {
            const int slot = word[0] == 'c' ? ARRAY_COORD_INDEX : ARRAY_MATERIAL_INDEX;
            const MFValue list = ReadMFLong(&context->textCursor);
            if (list.count > 0) ReplaceArray(context->currentArrays, slot, list.count, list.values);
            continue;
        }
        if (std::strcmp(word, "Material") && std::strcmp(word, "Coordinate3")) continue;
        for (int i = 0; i < table.nodeCount; ++i)
            if (!std::strcmp(word, table.nodes[i].name)) table.nodes[i].handler(context);
    }
    MemFree(text);
    context->textCursor = nullptr;

    for (auto _ : state) {
        state.PauseTiming();
        while (context->objectTop >= 0)
            DropLastObject(context);
        context->polygonCount = context->vertexTotal = 0;
        state.ResumeTiming();
        if (AllocateObject(context) || BuildFaceSet(context)) {
            state.SkipWithError("the face set did not build");
            break;
        }
        if (context->polygonCount != grid.Triangles()) {
            state.SkipWithError("the face set did not build all its triangles");
            break;
        }
    }
    while (context->objectTop >= 0)
        DropLastObject(context);
    ReleaseTraversalState(context);
    ClearObjects(context);
    ReportTriangles(state, grid.Triangles());
}
BENCHMARK(BuildFaceSetOnly)
    ->ArgName("perFaceMaterials")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    smoke = std::getenv("LUMVANE_BENCH_SMOKE") != nullptr;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
