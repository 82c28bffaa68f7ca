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
#include "bench/scene_generator.h"
#include "core/allocator.h"
#include "core/error_list.h"
#include "geometry/draw_routines.h"
#include "geometry/instances.h"
#include "geometry/render_object.h"
#include "render/node_table.h"
#include "vrml/parse_loop.h"
#include "vrml/scene_context.h"
#include "vrml/scene_file.h"
#include "vrml/scene_records.h"
#include "vrml/text_release.h"
#include "vrml/text_tables.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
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
        // The text with every copy written out, as --prepared prints it.
        uint32_t prepared = 0;
        ExpandText(
            context->sceneText, context->textTables,
            [](const char* piece, size_t length, void* crc) {
                *static_cast<uint32_t*>(crc) = Crc(*static_cast<uint32_t*>(crc), piece, length);
            },
            &prepared);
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
    bool plainOnly;     // the large ones are loaded plain only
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

// The text the parse has passed is handed back while the scene is built: a face set
// whose records do not fit after that still gives way to the nodes behind it, which are
// read from where it ended, with their lines.
TEST_F(LoadResults, PassedTextGoesBackAndTheNodesBehindAFailedBuildAreRead) {
    std::string scene = GenerateGridScene(600, 400, 600, 400, false);
    const size_t close = scene.rfind('}');
    ASSERT_NE(close, std::string::npos);
    scene.insert(close, "Cube { width 3 }\nBogus { }\n");
    const int bogusLine =
        1 + int(std::count(scene.begin(), scene.begin() + long(scene.find("Bogus")), '\n'));
    const fs::path file = folder / "large.wrl";
    std::ofstream(file, std::ios::binary) << scene;

    messages.clear();
    std::snprintf(context->scenePath, sizeof context->scenePath, "%s", file.c_str());
    context->fileType = LoadSceneText();
    ASSERT_EQ(context->fileType, FileTypeV10);
    // Room for the lists beside the text, not for the records of 480,000 triangles.
    MemSetLimit(MemInUse() + (uint64_t(24) << 20));
    ParseScene(SceneNodeTable());
    MemSetLimit(0);

    EXPECT_GT(TextReleasedBytes(), size_t(4) << 20);
    ASSERT_EQ(context->drawOrderTop, 0) << "the cube alone";
    EXPECT_EQ(context->polygonCount, 12);
    EXPECT_EQ(context->objects[context->drawOrder[0]]->bboxMax[0], 1.5f);
    bool outOfMemory = false, bogus = false;
    for (const std::string& message : messages) {
        outOfMemory |= message.rfind("Out of memory", 0) == 0;
        bogus |=
            message == "Unknown node <Bogus> skipped (Line:" + std::to_string(bogusLine) + ").";
    }
    std::string said;
    for (const std::string& message : messages)
        said += message + "\n";
    EXPECT_TRUE(outOfMemory) << said;
    EXPECT_TRUE(bogus) << said;
}

class LaterCopies : public LoadResults {
  protected:
    // The file prepared with its later copies in the tables, or with every copy written
    // out, and parsed: the text as --prepared prints it, and what came out of the parse
    // (the objects with their names, the cameras and the messages with their lines).
    std::pair<std::string, std::string> Read(const fs::path& file, bool writeLaterCopies) {
        messages.clear();
        char* text = nullptr;
        EXPECT_EQ(ReadSceneFile(file.c_str(), &text), 0);
        TextTables* tables = nullptr;
        if (PrepareSceneText(&text, &tables, writeLaterCopies)) {
            MemFree(text);
            return {"<not prepared>", ""};
        }
        std::string prepared;
        ExpandText(
            text, tables,
            [](const char* piece, size_t length, void* out) {
                static_cast<std::string*>(out)->append(piece, length);
            },
            &prepared);
        if (!writeLaterCopies) {
            EXPECT_EQ(tables->laterCount > 0, std::strlen(text) < prepared.size());
            laterCopies += tables->laterCount;
        }
        std::snprintf(context->scenePath, sizeof context->scenePath, "%s", file.c_str());
        context->fileType = FileTypeV10;
        context->sceneText = context->textCursor = text;
        context->textTables = tables;
        context->inlineActive = 0;
        ParseScene(SceneNodeTable());
        char checksum[16];
        std::snprintf(checksum, sizeof checksum, "%08x", ObjectsChecksum(context));
        std::string outcome = std::string(checksum) + "\n";
        for (int32_t i = 0; i <= context->drawOrderTop; ++i) {
            const RenderObject* object = context->objects[context->drawOrder[i]];
            outcome += std::string(object->defName ? object->defName : "-") +
                       (object->instanceOf ? "*" : "") + " ";
        }
        for (int32_t i = 0; i < context->cameraCount; ++i) {
            const CameraRecord& camera = context->cameras[i];
            outcome += "\ncamera " + std::string(camera.defName ? camera.defName : "-") + "@" +
                       std::to_string(camera.line) + " " + std::to_string(camera.position[2]);
        }
        for (const std::string& message : messages)
            outcome += "\n" + message;
        return {prepared, outcome};
    }
    int laterCopies = 0;
};

// A USE where a node begins reads the first copy's words in the state in force where it
// stands; everything comes out as from the text with every copy written out, with and
// without instances: the objects, their names, the cameras, the messages with their lines
// (a copy's stand in the line of its USE) and the prepared text.
TEST_F(LaterCopies, ReadAsIfTheirWordsStoodWhereTheyAreUsed) {
    const std::string header = "#VRML V1.0 ascii\n";
    const char* scenes[] = {
        // Coordinates, a material and a transform used where they change what follows.
        "DEF C Coordinate3 { point [0 0 0, 1 0 0, 0 1 0, 1 1 0] }\n"
        "IndexedFaceSet { coordIndex [0, 1, 2, -1] }\n"
        "Coordinate3 { point [0 0 0, 2 0 0, 0 2 0, 2 2 0] }\nUSE C\n"
        "IndexedFaceSet { coordIndex [1, 3, 2, -1] }\n"
        "Coordinate3 { point [5 5 5, 6 5 5, 5 6 5, 6 6 5] }\n"
        "Separator { USE C IndexedFaceSet { coordIndex [0, 1, 3, -1] } }\n"
        "IndexedFaceSet { coordIndex [0, 2, 3, -1] }\nUSE C\n"
        "IndexedFaceSet { coordIndex [0, 2, 3, -1] }\n",
        "DEF M Material { diffuseColor 1 0 0 }\n"
        "DEF T Transform { translation 1 0 0 rotation 0 0 1 0.5 }\nCube { }\nUSE T\n"
        "Material { diffuseColor 0 1 0 }\nSphere { }\nUSE M\nUSE T\nCone { }\n"
        "Separator { USE T USE M Cylinder { } }\nUSE M\nCube { }\n",
        // Copies inside copies, with messages from inside them, over several lines.
        "DEF A Separator {\n  Cube { bogus 1 }\n  Separator Sphere { radius 0.5 }\n}\n"
        "DEF B Separator {\n  USE A\n  Translation { translation 2 0 0 }\n  USE A\n}\n\n"
        "USE B\nTranslation { translation 0 3 0 }\nUSE B\n"
        "Separator { Translation { translation 0 0 4 }\n USE B }\nDEF D Group { USE B }\n"
        "USE D\nUSE\nD\n",
        // USE before its DEF, of a name defined again, under a DEF name of its own;
        // cameras named by their USE.
        "USE R\nDEF R Separator { Cube { } }\nUSE R\nDEF R Separator { Sphere { } }\n"
        "USE R\nDEF named USE R\nDEF other USE R\nUSE R\n"
        "DEF View PerspectiveCamera { position 0 0 9 }\nTranslation { translation 0 0 1 }\n"
        "USE View\nTranslation { translation 0 0 1 }\nUSE View\nDEF Far USE View\n",
        // Where no node may begin the copies are written out: group fields, a field's
        // value; inside a node that is skipped nothing is read.
        "DEF A Separator { Cube { } }\nUSE A\nLOD { range [1] USE A USE A }\n"
        "LOD { USE A range [1] USE A }\nWWWAnchor { USE A name \"x\" }\n"
        "WWWAnchor { name \"x\" USE A }\nSeparator { renderCulling ON USE A }\n"
        "DEF M Material { diffuseColor 0 0 1 }\nUSE M\n"
        "Material { diffuseColor USE M }\nFoo { USE A }\nUSE A\nSeparator { USE A }\n",
        // A Switch: every copy is written out.
        "DEF A Separator { Cube { } }\nSwitch { whichChild 0 USE A }\nUSE A\nUSE A\n",
    };
    int n = 0;
    for (const char* scene : scenes) {
        const fs::path file = folder / ("scene" + std::to_string(n++) + ".wrl");
        std::ofstream(file, std::ios::binary) << header + scene;
        for (bool instancing : {false, true}) {
            SetInstancing(instancing);
            const auto written = Read(file, true);
            const auto later = Read(file, false);
            EXPECT_EQ(later.first, written.first) << scene;
            EXPECT_EQ(later.second, written.second) << scene << (instancing ? " (instances)" : "");
        }
    }
    // Most scenes have later copies.
    EXPECT_GE(laterCopies, 2 * 20);
}

// The pages the parse has passed go back while the words of later copies still to come
// stay: copies of a large definition (and of one holding it) read megabytes behind the
// place give what the text with every copy written out gives.
TEST_F(LaterCopies, StayWhileThePassedTextGoesBack) {
    auto body = [](const std::string& scene) { return scene.substr(scene.find('\n') + 1); };
    const std::string scene =
        "#VRML V1.0 ascii\nDEF Big Separator {\n" +
        body(GenerateGridScene(300, 200, 300, 200, false)) +
        "}\nDEF Outer Separator { Translation { translation 0 0 -50 } USE Big }\n" +
        body(GenerateGridScene(600, 400, 600, 400, false)) +
        "Material { diffuseColor 1 0 0 }\nUSE Big\nTranslation { translation 0 9 0 }\nUSE Outer\n"
        "Separator { Transform { scaleFactor 1 2 1 } USE Outer }\nBogus { }\n";
    const fs::path file = folder / "large.wrl";
    std::ofstream(file, std::ios::binary) << scene;
    for (bool instancing : {false, true}) {
        SetInstancing(instancing);
        const auto written = Read(file, true);
        const auto later = Read(file, false);
        EXPECT_GT(TextReleasedBytes(), size_t(4) << 20);
        EXPECT_EQ(later.first, written.first);
        EXPECT_EQ(later.second, written.second) << (instancing ? " (instances)" : "");
    }
    EXPECT_GE(laterCopies, 2 * 3);
}

} // namespace
