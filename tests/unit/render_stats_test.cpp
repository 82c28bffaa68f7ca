// lumvane-render --stats: the program as scripts run it, on small scenes whose counts
// are known by hand and on every sample scene.
#include <gtest/gtest.h>

#include "support/run_program.h"

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kScenes = fs::path(LUMVANE_FIXTURES) / "scenes" / "stats";
const fs::path kCorpus = LUMVANE_CORPUS;

const char* const kKeys[] = {"fileType",    "objects",     "polygonCount", "vertexTotal",
                             "sceneBoxMin", "sceneBoxMax", "sceneExtent",  "lights",
                             "messages",    "loadMs",      "cameras"};

using Result = support::ProgramResult;

std::string Read(const fs::path& file) {
    return support::ReadWholeFile(file);
}

using RenderStats = support::RenderProgramTest;

// The "name: value" lines, in order.
std::vector<std::pair<std::string, std::string>> Lines(const std::string& out) {
    std::vector<std::pair<std::string, std::string>> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        size_t colon = line.find(": ");
        lines.emplace_back(line.substr(0, colon),
                           colon == std::string::npos ? "" : line.substr(colon + 2));
    }
    return lines;
}

std::map<std::string, std::string> Stats(const std::string& out) {
    auto lines = Lines(out);
    return std::map<std::string, std::string>(lines.begin(), lines.end());
}

void ExpectStatsShape(const Result& r, const std::string& scene) {
    EXPECT_EQ(r.code, 0) << scene << "\n" << r.err;
    auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), std::size(kKeys)) << scene << "\n" << r.out;
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].first, kKeys[i]) << scene;
}

constexpr int32_t kFastest = 0x1101, kDontCare = 0x1100, kNicest = 0x1102;

// The settings file with another polygon quality and segment count for cones, and the
// other counts those of a file written before the quality chose them.
std::string SettingsImage(int32_t coneSegments, int32_t polygonQuality = kFastest) {
    struct {
        float creaseAdjust = 0, ambientIntensity = 0.3f, shininessAdjust = 0.8f;
        int32_t shading = 0x1102, points = 0x1100, polygons = 0x1102;
        int32_t cone, cylinder = 16, slices = 12, stacks = 12, balls = 1, smooth = 1, textures = 1;
    } record;
    static_assert(sizeof record == 52);
    record.cone = coneSegments;
    record.polygons = polygonQuality;
    return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

} // namespace

TEST_F(RenderStats, CountsOfSmallScenes) {
    struct Case {
        fs::path scene;
        std::map<std::string, std::string> expected;
    } cases[] = {
        {kScenes / "cube.wrl",
         {{"fileType", "1"},
          {"objects", "1"},
          {"polygonCount", "12"},
          {"vertexTotal", "36"},
          {"sceneBoxMin", "-1 -1 -1"},
          {"sceneBoxMax", "1 1 1"},
          {"sceneExtent", "2"},
          {"lights", "0"},
          {"messages", "0"},
          {"cameras", "0"}}},
        {kScenes / "cameras.wrl", {{"objects", "1"}, {"messages", "0"}, {"cameras", "2"}}},
        {kScenes / "cone.wrl", {{"objects", "1"}, {"polygonCount", "64"}, {"vertexTotal", "192"}}},
        {kScenes / "faces.wrl",
         {{"objects", "2"},
          {"polygonCount", "3"},
          {"vertexTotal", "14"},
          {"sceneBoxMin", "0 0 0"},
          {"sceneBoxMax", "3 1 3"},
          {"sceneExtent", "3"},
          {"messages", "0"}}},
        {kScenes / "many_lights.wrl",
         {{"objects", "4"}, {"lights", "10"}, {"messages", "1"}, {"sceneExtent", "2"}}},
        {kScenes / "parts_and_defaults.wrl",
         {{"objects", "2"},
          {"polygonCount", "160"},
          {"sceneBoxMin", "-3 -5 -3"},
          {"sceneBoxMax", "3 5 3"},
          {"lights", "2"},
          {"messages", "0"}}},
        {kScenes / "two_cubes.wrl",
         {{"objects", "2"},
          {"polygonCount", "24"},
          {"vertexTotal", "72"},
          {"sceneBoxMin", "-2 -1 -1"},
          {"sceneBoxMax", "6 1 1"},
          {"sceneExtent", "8"},
          {"messages", "0"}}},
    };
    for (const Case& c : cases) {
        Result r = Run({"--stats", c.scene.string()});
        ExpectStatsShape(r, c.scene);
        auto stats = Stats(r.out);
        for (const auto& [key, value] : c.expected)
            EXPECT_EQ(stats[key], value) << c.scene << " " << key;
    }
}

TEST_F(RenderStats, MessagesGoToStandardErrorUnlessQuiet) {
    std::string scene = (kScenes / "many_lights.wrl").string();
    // Lines are those of the file, comment lines counted.
    Result loud = Run({"--stats", scene});
    EXPECT_EQ(loud.err, "Too many lights (Line:14).\n");
    Result quiet = Run({"--quiet", "--stats", scene});
    EXPECT_EQ(quiet.code, 0);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(Stats(quiet.out)["messages"], "1");
    // Nothing is written beside the program: no log, no settings.
    EXPECT_TRUE(fs::is_empty(folder));

    Result logged = Run({"--stats", "--quiet", "--log", "scene.log", scene});
    EXPECT_EQ(logged.code, 0);
    std::string log = Read(folder / "scene.log");
    EXPECT_EQ(log.find("Too many lights (Line:14).Time stamp: "), 0u) << log;
    EXPECT_EQ(log.find("Too many lights", 1), std::string::npos) << log;
}

TEST_F(RenderStats, SettingsComeOnlyFromTheNamedFile) {
    std::string cone = (kScenes / "cone.wrl").string();
    // The fastest quality cuts cones into at least 16 segments: a finer count stays.
    std::ofstream(folder / "twenty.cfg", std::ios::binary) << SettingsImage(20);
    EXPECT_EQ(Stats(Run({"--stats", "--settings", "twenty.cfg", cone}).out)["polygonCount"], "40");
    // A profile.cfg in the current folder is not read: the defaults.
    std::ofstream(folder / "profile.cfg", std::ios::binary) << SettingsImage(5);
    EXPECT_EQ(Stats(Run({"--stats", cone}).out)["polygonCount"], "64");
    EXPECT_EQ(Stats(Run({"--stats", "--settings", "profile.cfg", cone}).out)["polygonCount"], "32");
    // A named file that is missing gives the defaults, as a missing profile.cfg does.
    EXPECT_EQ(Stats(Run({"--stats", "--settings", "none.cfg", cone}).out)["polygonCount"], "64");
    EXPECT_EQ(Read(folder / "profile.cfg"), SettingsImage(5));
}

TEST_F(RenderStats, PolygonQualityChoosesTheSegmentsOfRoundShapes) {
    // A file of a cone and a sphere: each quality cuts them finer than 16 segments for
    // the cone and 12 by 12 for the sphere. A cone of n segments has 2n triangles, a
    // sphere of n by n 2n(n - 1) (264 for 12 by 12, its outline 12 facets round).
    struct Case {
        int32_t quality;
        const char* cone;
        const char* sphere;
    } cases[] = {{kFastest, "32", "480"}, {kDontCare, "48", "1104"}, {kNicest, "64", "1984"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quality);
        std::ofstream(folder / "quality.cfg", std::ios::binary) << SettingsImage(16, c.quality);
        const std::string cone = (kScenes / "cone.wrl").string();
        const std::string sphere = (kScenes / "sphere.wrl").string();
        EXPECT_EQ(Stats(Run({"--stats", "--settings", "quality.cfg", cone}).out)["polygonCount"],
                  c.cone);
        EXPECT_EQ(Stats(Run({"--stats", "--settings", "quality.cfg", sphere}).out)["polygonCount"],
                  c.sphere);
    }
}

TEST_F(RenderStats, ScenesThatAreNotParsedAndBadArguments) {
    struct Case {
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {{"--stats", (kScenes / "v2.wrl").string()}, 1},
        {{"--stats", (kScenes / "missing.wrl").string()}, 1},
        {{}, 2},
        {{"--stats"}, 2},
        {{(kScenes / "cube.wrl").string()}, 2},
        {{"--stats", "--frobnicate", (kScenes / "cube.wrl").string()}, 2},
        {{"--stats", "a.wrl", "b.wrl"}, 2},
        {{"--stats", "--prepared", (kScenes / "cube.wrl").string()}, 2},
        {{"--stats", (kScenes / "cube.wrl").string(), "--settings"}, 2},
    };
    for (const Case& c : cases) {
        Result r = Run(c.args);
        std::string shown = c.args.empty() ? "(none)" : c.args.back();
        EXPECT_EQ(r.code, c.code) << shown;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_NE(r.err, "") << shown;
    }
    // The prepared text is still there.
    Result prepared = Run({"--prepared", (kScenes / "cube.wrl").string()});
    EXPECT_EQ(prepared.code, 0);
    EXPECT_EQ(prepared.out.rfind("#VRML V1.0 ascii\n", 0), 0u) << prepared.out;
}

TEST_F(RenderStats, EverySampleSceneLoads) {
    if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "no sample scenes at " << kCorpus;
    int scenes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(kCorpus)) {
        std::string name = entry.path().filename().string();
        bool scene = name.ends_with(".wrl") || name.ends_with(".wrl.gz");
        if (!entry.is_regular_file() || !scene) continue;
        ++scenes;
        Result r = Run({"--stats", "--quiet", entry.path().string()});
        ExpectStatsShape(r, entry.path().string());
        EXPECT_EQ(Stats(r.out)["fileType"], "1") << entry.path();
    }
    EXPECT_GT(scenes, 0);
}

TEST_F(RenderStats, CountsOfSampleScenes) {
    if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "no sample scenes at " << kCorpus;
    // cones.wrl, counted by hand with the default 32 segments: a Cylinder with all its
    // parts (64 side, 32 + 32 cap triangles), a Cone bottom (32), a Cone with sides and
    // bottom (64) and a Cylinder's two caps (64): 288 triangles; and in each of the four copies of RenderBefore (its
    // DEF and three USEs) a line set of one segment and, twice, a cross of two segments
    // and a point set of four points: 12 line sets of 40 records, 8 point sets of 32.
    struct Case {
        const char* scene;
        std::map<std::string, std::string> expected;
    } cases[] = {
        // 12 shapes, 12 line sets and 4 texts (the AsciiText is used four times).
        {"vrml_1/cones.wrl",
         {{"objects", "28"}, {"polygonCount", "288"}, {"vertexTotal", "936"}, {"cameras", "0"}}},
        {"vrml_1/cones_gzip_compressed.wrl.gz",
         {{"objects", "28"}, {"polygonCount", "288"}, {"vertexTotal", "936"}}},
        // A Cylinder (64 side and 64 cap triangles), a Cone (32 + 32) and a Sphere of
        // 32 by 32 (1920 quad halves and 64 pole triangles), two units apart.
        {"vrml_1/castle_extensions/multi_root.wrl",
         {{"objects", "3"},
          {"polygonCount", "2176"},
          {"vertexTotal", "6528"},
          {"sceneBoxMin", "-1 -1 -1"},
          {"sceneBoxMax", "5 1 1"},
          {"sceneExtent", "6"}}},
        {"vrml_1/empty.wrl",
         {{"objects", "0"}, {"polygonCount", "0"}, {"sceneExtent", "0"}, {"messages", "0"}}},
        // Five inlines of the same file inside a Separator and two outside, one of them
        // through relative_names.wrl and two folders further down.
        {"vrml_1/relative_names.wrl", {{"messages", "0"}}},
        {"lights_materials/vrml_1/lights.wrl", {{"lights", "6"}, {"cameras", "1"}}},
    };
    for (const Case& c : cases) {
        Result r = Run({"--stats", (kCorpus / c.scene).string()});
        ExpectStatsShape(r, c.scene);
        auto stats = Stats(r.out);
        for (const auto& [key, value] : c.expected)
            EXPECT_EQ(stats[key], value) << c.scene << " " << key;
    }
    // The inlines' objects are the scene's: relative_names.wrl reaches texture_test.wrl.
    auto nested = Stats(Run({"--stats", (kCorpus / "vrml_1/relative_names.wrl").string()}).out);
    auto direct =
        Stats(Run({"--stats", (kCorpus / "vrml_1/subdir1/subdir2/texture_test.wrl").string()}).out);
    EXPECT_EQ(nested["objects"], direct["objects"]);
    EXPECT_EQ(nested["polygonCount"], direct["polygonCount"]);
    EXPECT_NE(direct["objects"], "0");
}
