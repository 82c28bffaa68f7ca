// How far a load has come and the request that it end, as the reader and the parse loop
// keep them in the scene context: the progress grows with the place in the scene's own
// text and never goes back, and a load asked to end reads no further stage or node and
// shows no scene, also from inside an inlined file.
#include "vrml/scene_file.h"
#include "core/allocator.h"
#include "core/error_list.h"
#include "vrml/grouping_nodes.h"
#include "vrml/lexer.h"
#include "vrml/parse_loop.h"
#include "vrml/scene_context.h"
#include "vrml/text_tables.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// What a Mark node saw: the progress when the loop reached it and its place in the
// scene's own text (or -1 inside an inline).
struct Seen {
    int32_t permille;
    long place;
};

std::vector<Seen> seen;
const char* ownText = nullptr;
int cancelAtMark = -1; // the mark (counted from 0) that asks the load to end
int notifyCalls = 0;

int MarkHandler(SceneContext* context) {
    const long place = context->sceneText == ownText ? long(context->textCursor - ownText) : -1;
    seen.push_back({context->loadProgress.load(), place});
    if (int(seen.size()) - 1 == cancelAtMark) context->loadCancel.store(1);
    // The body, "{" to "}".
    for (const char* word; (word = ReadToken(&context->textCursor));)
        if (std::strcmp(word, "}") == 0) return 0;
    return 1;
}
int Clear(SceneContext*) {
    return 0;
}
void Bounds(SceneContext*, float*, float*) {}
void Notify(SceneContext*) {
    ++notifyCalls;
}

const NodeEntry kNodes[] = {{"Mark", MarkHandler}, {"WWWInline", WWWInlineHandler}};
const SceneBuilder kBuilder = {kNodes, int(std::size(kNodes)), Clear, Bounds,
                               Notify, LoadSceneText};

class LoadProgress : public ::testing::Test {
  protected:
    SceneContext* context = GetSceneContext();
    std::filesystem::path folder;

    void SetUp() override {
        ASSERT_NE(context, nullptr);
        ErrorListOpen(nullptr, 0);
        seen.clear();
        cancelAtMark = -1;
        notifyCalls = 0;
        context->sceneReady = 0;
        context->loadProgress = 0;
        context->loadCancel = 0;
        context->inlineActive = 0;
        folder = std::filesystem::temp_directory_path() /
                 ("lumvane-progress-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
    }
    void TearDown() override {
        context->loadCancel = 0;
        ErrorListClose();
        std::filesystem::remove_all(folder);
    }

    std::string Write(const std::string& name, const std::string& text) {
        const std::filesystem::path path = folder / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    // Reads the file as the engine does: 0 or the file type code.
    int16_t Read(const std::string& path) {
        std::snprintf(context->scenePath, sizeof context->scenePath, "%s", path.c_str());
        context->fileType = LoadSceneText();
        return context->fileType;
    }

    void Parse() {
        ownText = context->sceneText;
        ParseScene(kBuilder);
    }
};

// A scene of count marks, each on a line of its own padded to about 100 bytes.
std::string Marks(int count) {
    std::string text = "#VRML V1.0 ascii\n";
    for (int i = 0; i < count; ++i)
        text += "Mark { " + std::string(90, 'x') + " }\n";
    return text;
}

// The steps the progress took through seen; it never goes back.
int RisingSteps(const std::vector<Seen>& seen) {
    int32_t last = 0;
    int steps = 0;
    for (const Seen& s : seen) {
        EXPECT_GE(s.permille, last) << "the progress went back";
        steps += s.permille > last;
        last = s.permille;
    }
    return steps;
}

} // namespace

TEST_F(LoadProgress, ReadingAndPreparingEndAtTheirShares) {
    ASSERT_EQ(Read(Write("marks.wrl", Marks(10))), FileTypeV10);
    EXPECT_EQ(context->loadProgress.load(), kLoadProgressPrepared);
    MemFree(context->sceneText);
    FreeTextTables(context->textTables);
    context->sceneText = context->textCursor = nullptr;
    context->textTables = nullptr;
}

TEST_F(LoadProgress, TheParseFollowsThePlaceInTheTextUpToTheEnd) {
    // About 3 MB: some fifty steps of progress.
    ASSERT_EQ(Read(Write("marks.wrl", Marks(30000))), FileTypeV10);
    const long length = long(std::strlen(context->sceneText));
    Parse();
    ASSERT_EQ(seen.size(), 30000u);
    const int steps = RisingSteps(seen);
    for (const Seen& s : seen) {
        // Behind the place by one step of text at most.
        const double share = double(s.place) / double(length);
        const double expected =
            kLoadProgressPrepared + (kLoadProgressDone - kLoadProgressPrepared) * share;
        EXPECT_LE(s.permille, expected + 1);
        EXPECT_GE(s.permille, expected - 800.0 * 65536 / double(length) - 1);
    }
    EXPECT_GT(steps, 20);
    EXPECT_LT(seen.back().permille, kLoadProgressDone);
    EXPECT_EQ(context->loadProgress.load(), kLoadProgressDone) << "a finished parse is all done";
    EXPECT_EQ(notifyCalls, 1);
    EXPECT_EQ(context->sceneReady.load(), 1);
}

TEST_F(LoadProgress, LaterCopiesMoveItAsIfTheirWordsWereWrittenOut) {
    // Thirty thousand USEs of a mark: their words stand in the text once (in the first
    // copy), and about 3 MB are read.
    std::string text = Marks(0) + "DEF M Mark { " + std::string(90, 'x') + " }\n";
    for (int i = 0; i < 30000; ++i)
        text += "USE M\n";
    ASSERT_EQ(Read(Write("uses.wrl", text)), FileTypeV10);
    EXPECT_LT(std::strlen(context->sceneText), size_t(1000));
    Parse();
    ASSERT_EQ(seen.size(), 30001u);
    EXPECT_GE(RisingSteps(seen), 40);
    // The last copy's mark: past nine tenths of the way.
    EXPECT_GT(seen.back().permille,
              kLoadProgressPrepared + (kLoadProgressDone - kLoadProgressPrepared) * 9 / 10);
    EXPECT_EQ(context->loadProgress.load(), kLoadProgressDone);
}

TEST_F(LoadProgress, AParseAskedToEndReadsNoFurtherNodeAndShowsNoScene) {
    ASSERT_EQ(Read(Write("marks.wrl", Marks(100))), FileTypeV10);
    cancelAtMark = 9;
    Parse();
    EXPECT_EQ(seen.size(), 10u);
    EXPECT_EQ(notifyCalls, 0);
    EXPECT_EQ(context->sceneReady.load(), 0);
    EXPECT_EQ(context->sceneText, nullptr) << "the text is released as at any end";
    EXPECT_EQ(context->currentState, nullptr);
    EXPECT_LT(context->loadProgress.load(), kLoadProgressDone);
}

TEST_F(LoadProgress, AnInlineNeitherLowersTheProgressNorKeepsAStoppedParseGoing) {
    // The marks in front of the inline take the progress well past what its reading
    // would report; then the load is asked to end inside the inline.
    Write("inner.wrl", Marks(5));
    const std::string outer = Marks(3000) + "WWWInline { name \"inner.wrl\" }\n" + Marks(3000);
    ASSERT_EQ(Read(Write("outer.wrl", outer)), FileTypeV10);
    cancelAtMark = 3001; // the second mark of the inline
    Parse();
    ASSERT_EQ(seen.size(), 3002u);
    EXPECT_EQ(seen[3000].place, -1) << "the inline's marks";
    EXPECT_GE(seen[3000].permille, seen[2999].permille);
    EXPECT_GT(seen[3000].permille, kLoadProgressPrepared + 300);
    EXPECT_EQ(notifyCalls, 0);
    EXPECT_EQ(context->sceneReady.load(), 0);
    EXPECT_EQ(context->inlineActive, 0) << "the parse left the inline";
}

// A read asked to end stops reading, whether the file is small, large enough to be read
// in parts, or compressed: nothing is prepared, and the progress does not claim the read.
TEST_F(LoadProgress, AReadAskedToEndStopsReadingAndPreparesNothing) {
    const std::string large = Marks(100000); // about 10 MB: read in parts
    const std::string packed = folder.string() + "/marks.wrl.gz";
    {
        gzFile file = gzopen(packed.c_str(), "wb1");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(gzwrite(file, large.data(), unsigned(large.size())), int(large.size()));
        ASSERT_EQ(gzclose(file), Z_OK);
    }
    for (const std::string& path :
         {Write("marks.wrl", Marks(10)), Write("large.wrl", large), packed}) {
        SCOPED_TRACE(path);
        context->loadProgress = 0;
        context->loadCancel = 1;
        EXPECT_EQ(Read(path), FileTypeNone);
        EXPECT_EQ(context->sceneText, nullptr);
        EXPECT_LT(context->loadProgress.load(), kLoadProgressRead);
        context->loadCancel = 0;
        EXPECT_EQ(Read(path), FileTypeV10) << "the next load reads as usual";
        EXPECT_EQ(context->loadProgress.load(), kLoadProgressPrepared);
        MemFree(context->sceneText);
        FreeTextTables(context->textTables);
        context->sceneText = context->textCursor = nullptr;
        context->textTables = nullptr;
    }
}

TEST(LoadProgressRaise, NeverLowersTheValue) {
    SceneContext* context = GetSceneContext();
    ASSERT_NE(context, nullptr);
    context->loadProgress = 0;
    RaiseLoadProgress(context, 400);
    RaiseLoadProgress(context, 150);
    EXPECT_EQ(context->loadProgress.load(), 400);
    RaiseLoadProgress(context, 401);
    EXPECT_EQ(context->loadProgress.load(), 401);
    context->loadProgress = 0;
}
