// Every scene of the corpus exported to each format: the glTF files pass the Khronos
// validator, and the readers of all formats find the same triangles in the same box.
// Only a scene with nothing a format holds is refused by it. Skipped without the corpus.
#include "export/export_support.h"

#include <algorithm>
#include <cmath>

namespace {

namespace fs = std::filesystem;

std::vector<std::string> CorpusScenes() {
    std::vector<std::string> scenes;
    std::error_code error;
    for (fs::recursive_directory_iterator it(LUMVANE_CORPUS, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().string();
        if (it->is_regular_file() &&
            (exporting::EndsWith(name, ".wrl") || exporting::EndsWith(name, ".wrl.gz")))
            scenes.push_back(name);
    }
    std::sort(scenes.begin(), scenes.end());
    if (scenes.empty()) scenes.push_back(""); // one test, which says why it skips
    return scenes;
}

class CorpusExportTest : public support::RenderProgramTest,
                         public ::testing::WithParamInterface<std::string> {};

TEST_P(CorpusExportTest, EveryFormatHoldsTheSameTriangles) {
    const std::string scene = GetParam();
    if (scene.empty()) GTEST_SKIP() << "no corpus at " << LUMVANE_CORPUS;
    const support::ProgramResult glb = Run({"--quiet", "--export", "scene.glb", scene});
    const bool drawsNothing = glb.code != 0;
    if (drawsNothing) {
        EXPECT_NE(glb.err.find("nothing to write"), std::string::npos) << glb.err;
    }
    exporting::Triangles expected;
    if (!drawsNothing) expected = exporting::ReadTriangles(folder / "scene.glb");
    // Every format holds triangles: only a scene without any may be refused.
    for (const char* file : {"scene.obj", "scene.stl", "scene.ply"}) {
        SCOPED_TRACE(file);
        const support::ProgramResult result = Run({"--quiet", "--export", file, scene});
        if (result.code != 0 && expected.count == 0) {
            EXPECT_NE(result.err.find("nothing to write"), std::string::npos) << result.err;
            EXPECT_FALSE(fs::exists(folder / file));
            continue;
        }
        ASSERT_EQ(result.code, 0) << result.err;
        ASSERT_FALSE(drawsNothing);
        const exporting::Triangles read = exporting::ReadTriangles(folder / file);
        EXPECT_EQ(read.count, expected.count);
        for (int i = 0; i < 3 && read.count > 0; ++i) {
            const float tolerance =
                1e-5f * std::max(1.0f, std::fabs(expected.boxMax[i] - expected.boxMin[i]));
            EXPECT_NEAR(read.boxMin[i], expected.boxMin[i], tolerance);
            EXPECT_NEAR(read.boxMax[i], expected.boxMax[i], tolerance);
        }
    }
    if (!drawsNothing) {
        EXPECT_VALID_GLTF({folder / "scene.glb"}, folder);
    }
}

std::string TestName(const ::testing::TestParamInfo<std::string>& info) {
    std::string name = info.param.empty() ? std::string("none")
                                          : fs::relative(info.param, LUMVANE_CORPUS).string();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusExportTest, ::testing::ValuesIn(CorpusScenes()), TestName);

} // namespace
