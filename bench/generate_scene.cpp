// generate_scene: writes one of the benchmark scenes to a file, plain or gzip-compressed,
// for bench/compare and for trying the programs by hand.
#include "scene_generator.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// One choice of KIND. The generators in the table capture nothing, so their lambdas convert to
// this plain function pointer.
struct SceneKind {
    const char* name;
    const char* description;
    std::string (*generate)(uint32_t seed);
};

// In the grid calls the first pair of numbers is the size in quads and the second the size of a
// tile. A tile as large as the grid leaves one mesh; 25 x 10 tiles cut 1000 x 500 quads into 40 x
// 50 = 2,000 Separators.
const SceneKind kKinds[] = {
    {"mesh", "one IndexedFaceSet of 1,000,000 triangles",
     [](uint32_t seed) { return GenerateGridScene(1000, 500, 1000, 500, false, seed); }},
    {"mesh4m", "one IndexedFaceSet of 4,000,000 triangles",
     [](uint32_t seed) { return GenerateGridScene(2000, 1000, 2000, 1000, false, seed); }},
    {"tiles", "1,000,000 triangles in 2,000 Separators",
     [](uint32_t seed) { return GenerateGridScene(1000, 500, 25, 10, false, seed); }},
    {"tiles4m", "4,000,000 triangles in 2,000 Separators",
     [](uint32_t seed) { return GenerateGridScene(2000, 1000, 50, 20, false, seed); }},
    {"materials", "1,000,000 triangles, a material index per face (PER_FACE_INDEXED)",
     [](uint32_t seed) { return GenerateGridScene(1000, 500, 1000, 500, true, seed); }},
    {"colours", "1,000,000 triangles, a diffuse colour per face (PER_FACE)",
     [](uint32_t seed) { return GenerateFaceColourScene(1000, 500, seed); }},
    {"uses", "1,000 USEs of one 1,000-triangle shape",
     [](uint32_t seed) { return GenerateSharedShapeScene(25, 20, 1000, seed); }},
    {"defuse", "about 50 MB of parts defined and reused, with comments and Switches",
     [](uint32_t seed) { return GenerateDefUseScene(50 * 1000 * 1000, seed); }},
    // Shaped like exported files: quads (or polygons), a Material node, bindings, normals,
    // textures and USE, as users' files are.
    {"quads", "500,000 quads (1,000,000 triangles) in one IndexedFaceSet, one Material",
     [](uint32_t seed) { return GenerateExporterScene(ExporterScene{}, seed); }},
    {"quads4m", "2,000,000 quads in one IndexedFaceSet, one Material",
     [](uint32_t seed) {
         // Fields left out of the braces keep their ExporterScene defaults, and those named must
         // follow the struct's declaration order. The tile grows with the grid here, so that the
         // 2,000,000 quads stay in one set.
         return GenerateExporterScene(
             {.columns = 1000, .rows = 2000, .tileColumns = 1000, .tileRows = 2000}, seed);
     }},
    {"quadtiles", "500,000 quads in 2,000 Separators, a Material in each",
     [](uint32_t seed) {
         return GenerateExporterScene({.tileColumns = 25, .tileRows = 10}, seed);
     }},
    {"quadmaterials", "500,000 quads, eight materials, an index per face",
     [](uint32_t seed) {
         return GenerateExporterScene({.material = MaterialMode::PerFaceIndexed}, seed);
     }},
    {"quadcolours", "500,000 quads, a diffuse colour per face",
     [](uint32_t seed) {
         return GenerateExporterScene({.material = MaterialMode::PerFace}, seed);
     }},
    {"polygons", "hexagons among quads (1,000,000 triangles), one Material",
     [](uint32_t seed) { return GenerateExporterScene({.faces = FaceShape::Polygons}, seed); }},
    {"normals", "500,000 quads with a normal per point (PER_VERTEX_INDEXED)",
     [](uint32_t seed) { return GenerateExporterScene({.vertexNormals = true}, seed); }},
    {"textured", "500,000 quads in 200 textured Separators with texture coordinates",
     [](uint32_t seed) {
         // A tile holds 50 x 50 = 2,500 quads, so 500,000 quads make 200 Separators.
         return GenerateExporterScene({.tileColumns = 50, .tileRows = 50, .texture = true}, seed);
     }},
    {"quaduses", "1,000 USEs of one 500-quad shape with a Material, each under a Transform",
     [](uint32_t seed) {
         // The shape has 25 x 20 = 500 quads, and 1,000 uses of it show 500,000.
         return GenerateExporterScene(
             {.columns = 25, .rows = 20, .tileColumns = 25, .tileRows = 20, .uses = 1000}, seed);
     }},
    {"small", "a height field of 800 triangles in 4 Separators",
     [](uint32_t seed) { return GenerateGridScene(20, 20, 10, 10, false, seed); }},
};

// Returns 2 for main to pass on, which tells a wrong command line from a failed write (1).
int Usage() {
    std::fprintf(stderr, "usage: generate_scene [--gzip] [--seed N] KIND FILE\nKIND:\n");
    for (const SceneKind& kind : kKinds)
        std::fprintf(stderr, "  %-10s %s\n", kind.name, kind.description);
    return 2;
}

int WritePlain(const char* path, const std::string& scene) {
    FILE* file = std::fopen(path, "wb");
    if (!file) return 1;
    bool written = std::fwrite(scene.data(), 1, scene.size(), file) == scene.size();
    // The close comes first in the condition so that it happens even after a short write. Its
    // result counts too, since buffered bytes may reach the disk only then.
    return std::fclose(file) == 0 && written ? 0 : 1;
}

int WriteCompressed(const char* path, const std::string& scene) {
    gzFile file = gzopen(path, "wb6");
    if (!file) return 1;
    bool written = true;
    // gzwrite takes an unsigned length and returns an int, so pieces of 1 MiB keep both in range
    // however long the scene is. A scene of 50,000,000 bytes goes out in 48 pieces, the last one
    // shorter.
    constexpr size_t kPiece = 1 << 20;
    for (size_t done = 0; written && done < scene.size(); done += kPiece) {
        unsigned piece = unsigned(std::min(kPiece, scene.size() - done));
        written = gzwrite(file, scene.data() + done, piece) == int(piece);
    }
    // gzclose writes out what is still pending and ends the gzip stream, so a file counts as
    // written only if it succeeds. It runs first here to release the handle after a failed piece
    // as well.
    return gzclose(file) == Z_OK && written ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    bool gzip = false;
    uint32_t seed = 1;
    const char* kindName = nullptr;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gzip") == 0) {
            gzip = true;
        } else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
            // Takes the next argument as the value. A "--seed" at the very end has none, fails the
            // test above and reaches the usage message through the '-' branch.
            seed = uint32_t(std::strtoul(argv[++i], nullptr, 10));
        } else if (argv[i][0] == '-') {
            return Usage();
        } else if (!kindName) {
            kindName = argv[i];
        } else if (!path) {
            path = argv[i];
        } else {
            return Usage();
        }
    }
    if (!kindName || !path) return Usage();
    for (const SceneKind& kind : kKinds) {
        // The whole name must match, so "tiles" does not pick "tiles4m".
        if (std::strcmp(kind.name, kindName) != 0) continue;
        std::string scene = kind.generate(seed);
        // The scene is complete in memory before the file is opened. Both writers share one
        // signature, which lets the condition choose between them.
        if ((gzip ? WriteCompressed : WritePlain)(path, scene)) {
            std::fprintf(stderr, "generate_scene: cannot write %s\n", path);
            return 1;
        }
        return 0;
    }
    // Reached when no row has the given name; no file has been opened by then.
    return Usage();
}
