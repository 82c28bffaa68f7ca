// The whole load (read, prepare, parse, build) of generated scenes gives exactly the
// checksums below: of the prepared text, and of every object the parse builds (its
// records bit for bit, its box, material and routines), the counters and the messages.
// They hold for every way the load may go: lists read and face sets built in parts on
// several threads or in the background, the file read in parts, coordinates transformed
// once for all their references. The mixed scene takes in what a scene means where that
// is easy to get wrong: the shapes of their own making take their own normals and colour
// their parts as VRML 1.0 binds materials to them; a face set takes the file's normals
// by default and overall, and per vertex in the order of its vertices; the index lists
// of a face set are its own, not left to the next one. Each scene is loaded plain and
// (the smaller ones) gzip-compressed. Set LUMVANE_PRINT_CHECKSUMS=1 to print the values a
// build computes.
#include "vrml/scene_file.h"
#include "bench/scene_generator.h"
#include "geometry/draw_routines.h"
#include "geometry/instances.h"
#include "geometry/render_object.h"
#include "render/node_table.h"
#include "core/allocator.h"
#include "core/error_list.h"
#include "vrml/parse_loop.h"
#include "vrml/scene_context.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Checksums {
    uint32_t prepared; // crc32 of the prepared text
    uint32_t objects;  // crc32 of every object, the counters, the box and the messages
};

uint32_t Crc(uint32_t crc, const void* bytes, size_t count) {
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    while (count > 0) {
        uInt piece = uInt(count > (1u << 30) ? (1u << 30) : count);
        crc = uint32_t(crc32(crc, p, piece));
        p += piece;
        count -= piece;
    }
    return crc;
}

template <typename T> uint32_t CrcOf(uint32_t crc, const T& value) {
    return Crc(crc, &value, sizeof value);
}

int RoutineNumber(DrawRoutine routine) {
    const DrawRoutine known[] = {DrawFlatOverall,   DrawSmoothOverall, DrawFlatPerFace,
                                 DrawSmoothPerFace, DrawFlatPerVertex, DrawSmoothPerVertex,
                                 DrawTextured,      DrawPoints,        nullptr};
    for (int i = 0; i < int(std::size(known)); ++i)
        if (routine == known[i]) return i;
    return -1;
}

std::vector<std::string> messages;
void Collect(const char* message, uint16_t) {
    messages.emplace_back(message);
}

uint32_t ObjectsChecksum(const SceneContext* context) {
    uint32_t crc = 0;
    crc = CrcOf(crc, context->drawOrderTop);
    crc = CrcOf(crc, context->objectTop);
    crc = CrcOf(crc, context->polygonCount);
    crc = CrcOf(crc, context->vertexTotal);
    crc = Crc(crc, context->sceneBoxMin, sizeof context->sceneBoxMin);
    crc = Crc(crc, context->sceneBoxMax, sizeof context->sceneBoxMax);
    for (int32_t i = 0; i <= context->drawOrderTop; ++i) {
        const RenderObject* object = context->objects[context->drawOrder[i]];
        const GeometryBlock& g = object->geometry;
        crc = CrcOf(crc, object->type);
        crc = Crc(crc, object->bboxMin, sizeof object->bboxMin);
        crc = Crc(crc, object->bboxMax, sizeof object->bboxMax);
        const int32_t fields[] = {int32_t(g.flags),
                                  g.vertexCount,
                                  g.positionOffset,
                                  g.stride,
                                  g.blend,
                                  g.cullBackFaces,
                                  int32_t(g.materialFlags),
                                  RoutineNumber(g.draw),
                                  RoutineNumber(g.drawFlat),
                                  RoutineNumber(g.drawSmooth)};
        crc = Crc(crc, fields, sizeof fields);
        crc = Crc(crc, g.ambient, sizeof g.ambient);
        crc = Crc(crc, g.diffuse, sizeof g.diffuse);
        crc = Crc(crc, g.specular, sizeof g.specular);
        crc = Crc(crc, g.emissive, sizeof g.emissive);
        crc = CrcOf(crc, g.shininess);
        crc = CrcOf(crc, g.creaseCos);
        if (g.vertices) crc = Crc(crc, g.vertices, size_t(g.vertexCount) * g.stride * 4);
        if (object->instanceOf) {
            crc = CrcOf(crc, object->instanceOf);
            crc = Crc(crc, object->instanceMatrix, sizeof object->instanceMatrix);
        }
        if (g.materialRows) {
            const int32_t window[] = {g.materialRowFirst, g.materialRowFloats};
            crc = Crc(crc, window, sizeof window);
            crc = Crc(crc, g.materialRows, MaterialRowsFloats(g) * 4);
        }
    }
    for (const std::string& message : messages)
        crc = Crc(crc, message.c_str(), message.size() + 1);
    return crc;
}

class LoadResults : public ::testing::Test {
  protected:
    SceneContext* context = GetSceneContext();
    fs::path folder;

    void SetUp() override {
        ASSERT_NE(context, nullptr);
        char name[] = "/tmp/lumvane-load-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        folder = name;
        ErrorListOpen(nullptr, 0);
        DefaultErrorList().listener = Collect;
    }
    void TearDown() override {
        SetInstancing(true);
        DefaultErrorList().listener = nullptr;
        ErrorListClose();
        ClearObjects(context);
        fs::remove_all(folder);
    }

    // Loads the file as lumvane-render does and checksums what came out.
    Checksums Load(const fs::path& file) {
        messages.clear();
        std::snprintf(context->scenePath, sizeof context->scenePath, "%s", file.c_str());
        context->fileType = LoadSceneText();
        EXPECT_EQ(context->fileType, FileTypeV10) << file;
        if (context->fileType != FileTypeV10) return {};
        uint32_t prepared = Crc(0, context->sceneText, std::strlen(context->sceneText));
        ParseScene(SceneNodeTable());
        return {prepared, ObjectsChecksum(context)};
    }

    // The scene plain and (unless plainOnly) gzip-compressed: each must give the
    // expected checksums, with every USE's copy built; and shared with later copies drawn
    // as instances (the same as expected when shared is not given).
    void Check(const char* name, const std::string& scene, Checksums expected,
               bool plainOnly = false, Checksums shared = {}) {
        const fs::path plain = folder / (std::string(name) + ".wrl");
        const fs::path packed = folder / (std::string(name) + ".wrl.gz");
        std::ofstream(plain, std::ios::binary) << scene;
        std::vector<fs::path> paths = {plain};
        if (!plainOnly) {
            gzFile file = gzopen(packed.c_str(), "wb1");
            ASSERT_NE(file, nullptr);
            ASSERT_EQ(gzwrite(file, scene.data(), unsigned(scene.size())), int(scene.size()));
            ASSERT_EQ(gzclose(file), Z_OK);
            paths.push_back(packed);
        }

        std::vector<std::pair<fs::path, bool>> loads;
        for (const fs::path& path : paths) {
            loads.emplace_back(path, false);
            if (shared.objects) loads.emplace_back(path, true);
        }
        for (const auto& [path, instancing] : loads) {
            SetInstancing(instancing || !shared.objects);
            Checksums got = Load(path);
            if (std::getenv("LUMVANE_PRINT_CHECKSUMS")) {
                std::printf("%s%s: {0x%08x, 0x%08x}, %d objects, %lld triangles\n",
                            path.filename().c_str(), instancing ? " (instances)" : "", got.prepared,
                            got.objects, context->drawOrderTop + 1,
                            (long long)context->polygonCount);
                for (const std::string& message : messages)
                    std::printf("  %s\n", message.c_str());
            }
            if (instancing) {
                EXPECT_EQ(got.prepared, expected.prepared) << path.filename();
                EXPECT_EQ(got.objects, shared.objects) << path.filename() << " with instances";
                continue;
            }
            EXPECT_EQ(got.prepared, expected.prepared) << path.filename();
            EXPECT_EQ(got.objects, expected.objects) << path.filename();
        }
    }
};

// Faces of three to six corners (some of them concave), normals and materials bound in
// every way, clockwise and unknown ordering, transformations that turn, scale and move,
// lists set at one level and replaced, extended or used again at deeper levels, the
// primitive shapes, and DEF/USE in both orders.
std::string MixedScene() {
    std::string s = "#VRML V1.0 ascii\n";
    auto add = [&s](const std::string& text) { s += text + "\n"; };
    add("DEF Late Separator { Cube { width 0.5 } }");
    add("Coordinate3 { point [");
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x)
            add("  " + std::to_string(x * 0.75) + " " + std::to_string(y * 1.25) + " " +
                std::to_string(((x * 7 + y * 3) % 11) * 0.1 - 0.5) + ",");
    add("] }");
    add("Normal { vector [");
    for (int i = 0; i < 40; ++i)
        add("  " + std::to_string((i % 5) * 0.3 - 0.6) + " " + std::to_string((i % 3) * 0.7) +
            " 1,");
    add("] }");
    add("Material { diffuseColor [ 1 0 0, 0 1 0, 0 0 1 ] ambientColor [ 0.1 0.2 0.3 ] "
        "shininess [ 0.5 0.25 ] transparency [ 0 0.5 ] }");
    const char* bindings[] = {"OVERALL",    "PER_PART",           "PER_FACE", "PER_FACE_INDEXED",
                              "PER_VERTEX", "PER_VERTEX_INDEXED", "DEFAULT",  "PER_PART_INDEXED"};
    for (int k = 0; k < 16; ++k) {
        const char* materialBinding = bindings[k % 8];
        const char* normalBinding = bindings[(k + 3) % 8];
        // Indexed per face: one entry a face; indexed per vertex: one a coordIndex entry.
        const bool materialsPerFace = std::strstr(materialBinding, "PART_INDEXED") ||
                                      std::strstr(materialBinding, "FACE_INDEXED");
        const bool normalsPerFace = std::strstr(normalBinding, "PART_INDEXED") ||
                                    std::strstr(normalBinding, "FACE_INDEXED");
        std::string faces, normalIndex, materialIndex;
        for (int f = 0; f < 9; ++f) {
            int corners = 3 + (f + k) % 4;
            int base = (f * 13 + k * 5) % 100;
            const int ring[6][2] = {{0, 0}, {1, 0}, {2, 1}, {1, 2}, {1, 1}, {0, 2}};
            for (int c = 0; c < corners; ++c) {
                faces += std::to_string(base + ring[c][0] + 12 * ring[c][1]) + ", ";
                if (!normalsPerFace) normalIndex += std::to_string((base + c) % 40) + ", ";
                if (!materialsPerFace) materialIndex += std::to_string((f + c + k) % 3) + ", ";
            }
            faces += "-1, ";
            normalIndex += normalsPerFace ? std::to_string((f * 7 + k) % 40) + ", " : "-1, ";
            materialIndex += materialsPerFace ? std::to_string((f + k) % 3) + ", " : "-1, ";
        }
        add("Separator {");
        if (k % 3 == 0)
            add("  ShapeHints { vertexOrdering CLOCKWISE shapeType SOLID creaseAngle 1 }");
        if (k % 4 == 1)
            add("  Transform { rotation 0.3 1 0.2 " + std::to_string(0.4 * k) +
                " scaleFactor 1.5 0.5 2 translation 3 -1 " + std::to_string(k) + " }");
        if (k % 4 == 2) add("  Rotation { rotation 1 0 0 1.2 } Translation { translation 0 0 -3 }");
        if (k % 5 == 3) add("  Material { diffuseColor [ 0.5 0.5 0.5, 0.2 0.9 0.4 ] }");
        add("  MaterialBinding { value " + std::string(materialBinding) + " }");
        add("  NormalBinding { value " + std::string(normalBinding) + " }");
        if (k % 6 == 5) add("  Coordinate3 { point [ 0 0 0, 1 0 0, 1 1 0, 0 1 0, 2 2 2 ] }");
        if (k % 6 == 5)
            add("  IndexedFaceSet { coordIndex [ 0, 1, 2, 3, -1, 1, 4, 2, -1 ] }");
        else
            add("  IndexedFaceSet { coordIndex [ " + faces + "] normalIndex [ " + normalIndex +
                "] materialIndex [ " + materialIndex + "] }");
        if (k % 7 == 2) add("  Separator { Transform { scaleFactor 2 2 2 } USE Part }");
        if (k == 4) add("  DEF Part Separator { IndexedFaceSet { coordIndex [ 0, 1, 13, -1 ] } }");
        if (k % 4 == 3) add("  Cone { parts ALL } Cylinder { } Sphere { radius 0.5 } USE Late");
        add("}");
        // The bottom level keeps the lists; an IndexedFaceSet there extends them in place.
        if (k == 8)
            add("MaterialBinding { value PER_FACE } IndexedFaceSet { coordIndex [ " + faces +
                "] }");
    }
    add("Separator { MaterialBinding { value PER_VERTEX } IndexedFaceSet { coordIndex [ 0, 1, "
        "13, 12, -1, 2, 3, 15, -1 ] } }");
    return s;
}

// A generated scene and the checksums of its load.
struct SceneCase {
    const char* name;
    std::string (*generate)();
    Checksums expected;
    bool plainOnly; // the large ones are loaded plain only
    Checksums shared{}; // with later copies of definitions drawn as instances
};

// The scenes of bench/compare, small, then (from large_mesh) at their full size, where
// long lists and large face sets are read and built in parts on several threads.
const SceneCase kScenes[] = {
    {"mesh", [] { return GenerateGridScene(60, 40, 60, 40, false); }, {0x351342ce, 0xdec22990},
     false},
    {"tiles", [] { return GenerateGridScene(60, 40, 12, 8, false); }, {0x0f60350f, 0x33196dc0},
     false},
    {"materials", [] { return GenerateGridScene(60, 40, 60, 40, true); },
     {0x784ebab1, 0x2173cbb6}, false},
    {"tiled_materials", [] { return GenerateGridScene(60, 40, 12, 8, true); },
     {0x51538024, 0x86b12781}, false},
    {"colours", [] { return GenerateFaceColourScene(40, 30); }, {0xeb69ce1f, 0x816e344e}, false},
    {"uses", [] { return GenerateSharedShapeScene(10, 8, 30); }, {0x524ca81b, 0x87efcdae}, false,
     {0x524ca81b, 0x72c2b578}},
    {"defuse", [] { return GenerateDefUseScene(300000); }, {0xa7a67ff8, 0xb4304375}, false,
     {0xa7a67ff8, 0x83923a18}},
    {"mixed", MixedScene, {0x3eac943c, 0x9448a56e}, false},
    {"large_mesh", [] { return GenerateGridScene(1000, 500, 1000, 500, false); },
     {0x92c27c26, 0x138ddbc8}, false},
    {"large_tiles", [] { return GenerateGridScene(1000, 500, 25, 10, false); },
     {0x964fbf42, 0x9f96f0fc}, true},
    {"large_materials", [] { return GenerateGridScene(1000, 500, 1000, 500, true); },
     {0x9541d1ea, 0x32f99418}, true},
    {"large_colours", [] { return GenerateFaceColourScene(1000, 500); }, {0x16134068, 0xbef7a1a6},
     true},
    {"large_uses", [] { return GenerateSharedShapeScene(25, 20, 1000); },
     {0xbb129d79, 0x8724ce74}, true, {0xbb129d79, 0xbfbf3e4a}},
    {"large_defuse", [] { return GenerateDefUseScene(12 * 1000 * 1000); },
     {0x79b39b43, 0x96126447}, true, {0x79b39b43, 0xdbf22097}},
};

class SceneLoad : public LoadResults, public ::testing::WithParamInterface<SceneCase> {};

TEST_P(SceneLoad, GivesItsChecksums) {
    const SceneCase& c = GetParam();
    Check(c.name, c.generate(), c.expected, c.plainOnly, c.shared);
}

INSTANTIATE_TEST_SUITE_P(LoadResults, SceneLoad, ::testing::ValuesIn(kScenes),
                         [](const ::testing::TestParamInfo<SceneCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
