// The bounds that keep a scene file, whatever it holds, from exhausting memory, disk or
// time: the size limit of a scene text, the allocator's limit, the refusal of binary
// files, the error list's and the log file's bounds, the segment counts of the round
// shapes, and a settings file that a failed write never truncates.
#include "vrml/scene_file.h"
#include "render/settings.h"
#include "geometry/render_object.h"
#include "render/node_table.h"
#include "core/allocator.h"
#include "core/error_list.h"
#include "vrml/parse_loop.h"
#include "core/resource_limits.h"
#include "vrml/scene_context.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kHeader = "#VRML V1.0 ascii\n";

std::string Contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Messages() {
    std::vector<std::string> messages;
    for (ErrorRecord* r = DefaultErrorList().head; r; r = r->next)
        messages.insert(messages.begin(), r->message);
    return messages;
}

class Limits : public ::testing::Test {
  protected:
    void SetUp() override {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ = fs::temp_directory_path() /
                  ("lumvane_limits_" + std::to_string(getpid()) + "_" + info->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        context_ = GetSceneContext();
        ASSERT_NE(context_, nullptr);
        ErrorListOpen(nullptr, 0);
        SetDefaultSettings();
    }
    void TearDown() override {
        SetSceneTextLimit(0);
        MemSetLimit(0);
        ErrorListClose();
        fs::remove_all(folder_);
    }

    std::string Write(const std::string& name, const std::string& bytes, bool gzip = false) {
        std::string path = (folder_ / name).string();
        if (!gzip) {
            std::ofstream(path, std::ios::binary) << bytes;
            return path;
        }
        gzFile file = gzopen(path.c_str(), "wb");
        EXPECT_EQ(gzwrite(file, bytes.data(), unsigned(bytes.size())), int(bytes.size()));
        EXPECT_EQ(gzclose(file), Z_OK);
        return path;
    }

    // LoadSceneText of a file: its type code; the prepared text stays in the context.
    int16_t Load(const std::string& path) {
        std::snprintf(context_->scenePath, sizeof context_->scenePath, "%s", path.c_str());
        return LoadSceneText();
    }

    fs::path folder_;
    SceneContext* context_ = nullptr;
};

TEST(ByteSizes, DigitsWithAnOptionalBinaryUnit) {
    struct Case {
        const char* text;
        bool valid;
        uint64_t bytes;
    } cases[] = {
        {"1", true, 1},
        {"4096", true, 4096},
        {"4K", true, 4096},
        {"4k", true, 4096},
        {"16M", true, 16u << 20},
        {"2G", true, uint64_t(2) << 30},
        {"0", false, 0},
        {"", false, 0},
        {"M", false, 0},
        {"12MB", false, 0},
        {"-5", false, 0},
        {" 5", false, 0},
        {"99999999999999999999", false, 0},
        {"17179869184G", false, 0},
    };
    for (const Case& c : cases) {
        uint64_t bytes = 0;
        EXPECT_EQ(ParseByteSize(c.text, &bytes), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(bytes, c.bytes) << c.text;
        }
    }
}

TEST(AllocatorLimit, ARequestBeyondTheLimitGetsNullAndFreedBlocksCountNoMore) {
    const uint64_t before = MemInUse();
    MemSetLimit(before + 4096);
    void* big = MemAlloc(0, 8192);
    EXPECT_EQ(big, nullptr);
    EXPECT_EQ(MemInUse(), before); // a refused request takes nothing
    void* small = MemAlloc(0, 1000);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(MemInUse(), before + 1008); // the request rounded up, and the header
    // Growing past the limit loses the block, as from an exhausted heap.
    EXPECT_EQ(MemRealloc(0, small, 8192), nullptr);
    EXPECT_EQ(MemInUse(), before);
    void* again = MemAlloc(0, 3000);
    EXPECT_NE(again, nullptr);
    MemFree(again);
    EXPECT_EQ(MemInUse(), before);
    MemSetLimit(0);
    EXPECT_EQ(MemLimit(), DefaultMemoryLimit());
}

TEST_F(Limits, AFileAtTheLimitIsReadAndOneByteMoreIsRefusedWithItsLine) {
    const std::string body = "Cube { }\n";
    std::string scene = kHeader;
    while (scene.size() + body.size() <= 20000)
        scene += body;
    SetSceneTextLimit(scene.size());
    for (bool gzip : {false, true}) {
        ErrorListOpen(nullptr, 0);
        EXPECT_EQ(Load(Write("at.wrl", scene, gzip)), FileTypeV10) << gzip;
        EXPECT_TRUE(Messages().empty());
        const int16_t code = Load(Write("over.wrl", scene + " ", gzip));
        EXPECT_EQ(code, FileTypeNone) << gzip;
        EXPECT_EQ(context_->sceneText, nullptr);
        // The line of the byte beyond the limit.
        const int line = 1 + int(std::count(scene.begin(), scene.end(), '\n'));
        EXPECT_EQ(Messages(),
                  std::vector<std::string>{"Scene file larger than the limit of " +
                                           std::to_string(scene.size()) +
                                           " bytes (Line:" + std::to_string(line) + ")."})
            << gzip;
    }
}

TEST_F(Limits, AStreamThatInflatesFarBeyondTheLimitStopsThere) {
    SetSceneTextLimit(1 << 20);
    // 64 MiB of words in a gzip stream of some hundreds of KiB.
    std::string scene = kHeader + "Group {";
    while (scene.size() < (64u << 20))
        scene += " Info { }";
    const std::string path = Write("bomb.wrl.gz", scene + "\n}\n", true);
    scene.clear();
    scene.shrink_to_fit();
    const uint64_t before = MemInUse();
    EXPECT_EQ(Load(path), FileTypeNone);
    EXPECT_EQ(Messages(), std::vector<std::string>{
                              "Scene file larger than the limit of 1048576 bytes (Line:2)."});
    ErrorListOpen(nullptr, 0); // the message's own blocks go
    EXPECT_EQ(MemInUse(), before);
}

// Blanks are not kept beyond a run far longer than any word or string may be: 64 MiB of
// them between two nodes make a text within the limit of 1 MiB.
TEST_F(Limits, EndlessBlanksAreReadWithinTheLimit) {
    SetSceneTextLimit(1 << 20);
    const std::string path = Write(
        "blanks.wrl.gz", kHeader + "Cube { }" + std::string(64 << 20, ' ') + "Sphere { }\n", true);
    EXPECT_EQ(Load(path), FileTypeV10);
    EXPECT_TRUE(Messages().empty());
    ASSERT_NE(context_->sceneText, nullptr);
    EXPECT_LT(std::strlen(context_->sceneText), size_t(1) << 20);
    EXPECT_NE(std::strstr(context_->sceneText, "Sphere"), nullptr);
}

TEST_F(Limits, UseCopiesBeyondTheLimitFailThePreparation) {
    // Every definition uses the one before twice: 2^24 cubes.
    std::string scene = kHeader + "DEF a0 Cube { }\n";
    for (int i = 1; i <= 24; ++i)
        scene += "DEF a" + std::to_string(i) + " Group { USE a" + std::to_string(i - 1) + " USE a" +
                 std::to_string(i - 1) + " }\n";
    SetSceneTextLimit(1 << 20);
    EXPECT_EQ(Load(Write("copies.wrl", scene)), FileTypeNone);
    EXPECT_EQ(context_->sceneText, nullptr);
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].rfind("USE copies make the scene larger than the limit of 1048576 "
                                  "bytes (Line:",
                                  0),
              0u)
        << Messages()[0];
    // Within the limit the same kind of file is prepared.
    ErrorListOpen(nullptr, 0);
    scene = kHeader + "DEF a0 Cube { }\nDEF a1 Group { USE a0 USE a0 }\nUSE a1\n";
    EXPECT_EQ(Load(Write("few.wrl", scene)), FileTypeV10);
    EXPECT_TRUE(Messages().empty());
}

TEST_F(Limits, BinaryFilesAreRefusedAndTextsWithUnknownHeadersAreNot) {
    struct Case {
        std::string bytes;
        bool gzip;
        int16_t code;
        const char* message; // null: none
        bool text;           // a text is left in the context
    } cases[] = {
        {std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(100, '\x01'), false,
         FileTypeNone, "Scene file is not a VRML text file (Line:2).", false},
        {std::string("\xFF\xD8\xFF\xE0\0\x10JFIF", 10), true, FileTypeNone,
         "Scene file is not a VRML text file (Line:1).", false},
        {std::string(5000, '\0') + kHeader, false, FileTypeNone,
         "Scene file is not a VRML text file (Line:1).", false},
        // Text with a header of another kind: no message; a VRML 2.0 text is not prepared,
        // one with an unknown header is.
        {"#VRML V2.0 utf8\nShape { }\n", false, FileTypeV20, nullptr, false},
        {"hello\tworld\f\x1b[1m\r\n", false, FileTypeNone, nullptr, true},
        // A known header with binary bytes behind it is read as a scene.
        {kHeader + std::string("Cube { }\n\x02\x03", 11), false, FileTypeV10, nullptr, true},
    };
    for (const Case& c : cases) {
        ErrorListOpen(nullptr, 0);
        EXPECT_EQ(Load(Write("file.wrl", c.bytes, c.gzip)), c.code) << c.bytes;
        if (c.message)
            EXPECT_EQ(Messages(), std::vector<std::string>{c.message}) << c.bytes;
        else
            EXPECT_TRUE(Messages().empty()) << c.bytes;
        EXPECT_EQ(context_->sceneText != nullptr, c.text) << c.bytes;
    }
}

TEST_F(Limits, TheLogFileStopsAtItsBoundWithAMessageThatSaysSo) {
    const std::string log = (folder_ / "run.log").string();
    ErrorListOpen(log.c_str(), ERR_ALL);
    const std::string message(200, 'm');
    for (int i = 0; i < 20000; ++i)
        ReportError(message.c_str(), ERR_SCENE);
    const std::string written = Contents(log);
    EXPECT_LE(written.size(), kMaxLogBytes);
    EXPECT_GT(written.size(), kMaxLogBytes / 10 * 9);
    const size_t last = written.rfind("The log file is full: the later messages are not written "
                                      "to it.Time stamp: ");
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(written.find(message, last), std::string::npos); // nothing after it
    EXPECT_EQ(ErrorListCount(), 20000);
}

TEST_F(Limits, TheListKeepsABoundedNumberOfMessagesAndCountsTheRest) {
    std::vector<std::string> told;
    static std::vector<std::string>* sink;
    sink = &told;
    DefaultErrorList().listener = [](const char* message, uint16_t) { sink->push_back(message); };
    const int extra = 25;
    for (int i = 0; i < kMaxErrorRecords + extra; ++i)
        ReportError("Unbalance brace (Line:1).", ERR_SCENE);
    DefaultErrorList().listener = nullptr;
    EXPECT_EQ(ErrorListCount(), kMaxErrorRecords + extra);
    ASSERT_EQ(told.size(), size_t(kMaxErrorRecords) + 1);
    EXPECT_EQ(told.back(), "Too many messages: the later ones are not recorded.");
    EXPECT_STREQ(DefaultErrorList().head->message, told.back().c_str());
    int held = 0;
    for (ErrorRecord* r = DefaultErrorList().head; r; r = r->next)
        ++held;
    EXPECT_EQ(held, kMaxErrorRecords + 1);
}

// Polygons of one round shape built with the given count in every segment setting.
int64_t RoundShapePolygons(const char* node, int32_t count) {
    SceneContext* context = GetSceneContext();
    SettingsRecord& s = context->settings;
    s.coneSegments = s.cylinderSegments = s.sphereSlices = s.sphereStacks = count;
    const std::string scene = kHeader + node + " { }\n";
    char* text = static_cast<char*>(MemAlloc(0, uint32_t(scene.size() + 1)));
    std::memcpy(text, scene.c_str(), scene.size() + 1);
    context->sceneText = context->textCursor = text;
    context->inlineActive = 0;
    EXPECT_EQ(ParseScene(SceneNodeTable()), 0);
    const int64_t polygons = context->polygonCount;
    ClearObjects(context);
    return polygons;
}

TEST_F(Limits, SegmentCountsOfTheSettingsAreHeldWithinTheirBound) {
    for (const char* node : {"Cone", "Cylinder", "Sphere"}) {
        const int64_t most = RoundShapePolygons(node, kMaxRoundSegments);
        EXPECT_GT(most, RoundShapePolygons(node, kMaxRoundSegments - 1)) << node;
        EXPECT_EQ(RoundShapePolygons(node, INT32_MAX), most) << node;
        EXPECT_EQ(RoundShapePolygons(node, kMaxRoundSegments + 1), most) << node;
        EXPECT_EQ(RoundShapePolygons(node, INT32_MIN), RoundShapePolygons(node, 0)) << node;
    }
}

TEST_F(Limits, AWriteThatFailsLeavesTheOldSettingsFileWhole) {
    const fs::path profile = folder_ / "profile.cfg";
    SettingsRecord& s = context_->settings;
    s.coneSegments = 33;
    ASSERT_EQ(SaveSettings(profile.c_str()), 0);
    const std::string old = Contents(profile);
    ASSERT_EQ(old.size(), 52u);

    // A disk that fills up after 20 bytes: the write fails, the old file stays.
    s.coneSegments = 44;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = {20, 20};
        setrlimit(RLIMIT_FSIZE, &limit);
        ErrorListOpen(nullptr, 0);
        int result = SaveSettings(profile.c_str());
        _exit(result == 1 && ErrorListCount() == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write was not reported";
    EXPECT_EQ(Contents(profile), old);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);

    // A write that succeeds replaces it, and only it is left.
    ASSERT_EQ(SaveSettings(profile.c_str()), 0);
    EXPECT_NE(Contents(profile), old);
    ASSERT_EQ(LoadSettings(profile.c_str()), 0);
    EXPECT_EQ(context_->settings.coneSegments, 44);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"profile.cfg"});

    // A link is replaced by the file; the file it named is not written through it.
    const fs::path target = folder_ / "other.cfg";
    fs::rename(profile, target);
    const std::string other = Contents(target);
    fs::create_symlink(target, profile);
    s.coneSegments = 55;
    ASSERT_EQ(SaveSettings(profile.c_str()), 0);
    EXPECT_FALSE(fs::is_symlink(profile));
    EXPECT_EQ(Contents(target), other);
    ASSERT_EQ(LoadSettings(profile.c_str()), 0);
    EXPECT_EQ(context_->settings.coneSegments, 55);
}

} // namespace
