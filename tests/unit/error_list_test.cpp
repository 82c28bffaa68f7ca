/*
 * Exercises the error list from opening to closing: records go into a linked list in memory,
 * newest first, and those the mask selects are also appended to a log file. The fixture tests each
 * use their own list and log path, then compare the return codes, the records and the log's text.
 * The last two tests use the process-wide list, opened without a log path, so they look at the
 * records alone. In both groups a list has to be opened before anything is added, and closing it
 * drops its records.
 */
#include "core/error_list.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct ErrorListTest : ::testing::Test {
    fs::path dir;
    std::string log;
    ErrorList list;
    void SetUp() override {
        // The process id and the test name keep runs going on at the same time out of each other's
        // directories.
        dir = fs::temp_directory_path() / ("lumvane-errors-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        log = (dir / "test.log").string();
    }
    void TearDown() override {
        // The result is ignored: a test may have closed the list already, and a second close just
        // returns 1.
        ErrorListClose(&list);
        fs::remove_all(dir);
    }
    std::string ReadLog() {
        std::ifstream in(log);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// "Time stamp: " and asctime's text (weekday, month, day, hh:mm:ss, year, line end),
// then the empty line that the format adds.
const char* kStamp = R"(Time stamp: [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4}\n\n)";

} // namespace

TEST_F(ErrorListTest, AddBeforeOpenIsRefused) {
    EXPECT_EQ(ErrorListAdd("lost", ERR_SCENE, &list), 1);
    EXPECT_EQ(ErrorListCount(&list), 0);
    EXPECT_FALSE(fs::exists(log));
    EXPECT_EQ(ErrorListClose(&list), 1);
}

TEST_F(ErrorListTest, EntriesAreLoggedInOrderWithTimeStampAndEmptyLine) {
    ASSERT_EQ(ErrorListOpen(log.c_str(), ERR_ALL, &list), 0);
    EXPECT_FALSE(fs::exists(log)); // created by the first append
    EXPECT_EQ(ErrorListAdd("Unbalance brace (Line:12).", ERR_SCENE, &list), 0);
    EXPECT_EQ(ErrorListAdd("Memory allocation error.", ERR_MEMORY, &list), 0);
    // regex_match has to cover the whole text, so a stray character before, between or after the
    // two entries fails the test.
    std::regex entry(std::string("Unbalance brace \\(Line:12\\)\\.") + kStamp +
                     "Memory allocation error\\." + kStamp);
    EXPECT_TRUE(std::regex_match(ReadLog(), entry)) << ReadLog();
    EXPECT_EQ(ErrorListCount(&list), 2);
    EXPECT_STREQ(list.head->message, "Memory allocation error."); // newest first
    EXPECT_STREQ(list.head->next->message, "Unbalance brace (Line:12).");
}

TEST_F(ErrorListTest, MaskSelectsWhatIsWrittenAndCodeZeroIsGeneral) {
    ASSERT_EQ(ErrorListOpen(log.c_str(), ERR_SCENE, &list), 0);
    // The mask filters the file and not the list: the add succeeds and the record is there, yet no
    // log appears.
    EXPECT_EQ(ErrorListAdd("memory", ERR_MEMORY, &list), 0);
    EXPECT_EQ(list.head->code, ERR_MEMORY);
    EXPECT_FALSE(fs::exists(log)); // recorded, not written
    EXPECT_EQ(ErrorListAdd("general", 0, &list), 0);
    EXPECT_EQ(list.head->code, ERR_GENERAL);
    EXPECT_FALSE(fs::exists(log));
    ErrorListClose(&list);

    ASSERT_EQ(ErrorListOpen(log.c_str(), ERR_GENERAL, &list), 0);
    EXPECT_EQ(ErrorListCount(&list), 0); // opening again starts empty
    // The same call as under ERR_SCENE now reaches the file, because code 0 is stored as
    // ERR_GENERAL and the mask has that code.
    EXPECT_EQ(ErrorListAdd("general", 0, &list), 0);
    EXPECT_TRUE(std::regex_match(ReadLog(), std::regex(std::string("general") + kStamp)));
}

TEST_F(ErrorListTest, MessageWithLineEndGetsStampOnNextLine) {
    ASSERT_EQ(ErrorListOpen(log.c_str(), ERR_ALL, &list), 0);
    // The list adds no line end of its own before the stamp: "general" above has it on the same
    // line, "two\n" on the next.
    ErrorListAdd("two\n", ERR_SCENE, &list);
    EXPECT_TRUE(std::regex_match(ReadLog(), std::regex(std::string("two\n") + kStamp)));
}

TEST_F(ErrorListTest, UnopenableLogKeepsRecordAndTriesAgain) {
    std::string missing = (dir / "no-such-dir" / "x.log").string();
    ASSERT_EQ(ErrorListOpen(missing.c_str(), ERR_ALL, &list), 0);
    // Here 1 means not written, though the record is kept; on a list that is not open, 1 comes
    // with no record at all.
    EXPECT_EQ(ErrorListAdd("kept", ERR_SCENE, &list), 1);
    EXPECT_EQ(ErrorListCount(&list), 1);
    fs::create_directories(dir / "no-such-dir");
    // The path is tried again on this add. "kept" is not written later, so the log begins with
    // "written".
    EXPECT_EQ(ErrorListAdd("written", ERR_SCENE, &list), 0);
    std::ifstream in(missing);
    std::string first;
    std::getline(in, first);
    // rfind with position 0 tests for a prefix, as it can match nowhere else.
    EXPECT_EQ(first.rfind("writtenTime stamp: ", 0), 0u) << first;
}

TEST_F(ErrorListTest, CloseReleasesAndSecondCloseFails) {
    ASSERT_EQ(ErrorListOpen(log.c_str(), 0, &list), 0);
    ErrorListAdd("a", ERR_SCENE, &list);
    EXPECT_EQ(ErrorListClose(&list), 0);
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(ErrorListClose(&list), 1);
    EXPECT_EQ(ErrorListAdd("after", ERR_SCENE, &list), 1);
}

TEST_F(ErrorListTest, ConcurrentReportsAreAllRecordedAndNeverInterleave) {
    ASSERT_EQ(ErrorListOpen(log.c_str(), ERR_ALL, &list), 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            std::string message = "thread " + std::to_string(t) + " message.";
            for (int i = 0; i < 50; ++i) ErrorListAdd(message.c_str(), ERR_SCENE, &list);
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(ErrorListCount(&list), 200);
    std::string entry = std::string("thread \\d message\\.") + kStamp;
    std::string text = ReadLog();
    // 4 threads with 50 messages each make 200 entries; one torn or missing entry breaks the
    // match.
    EXPECT_TRUE(std::regex_match(text, std::regex("(" + entry + "){200}")));
}

TEST(ReportFormatted, CutsLongMessagesToTheBuffer) {
    ErrorList& list = DefaultErrorList();
    ErrorListOpen(nullptr, 0);
    std::string token(2000, 'x');
    ReportFormatted(ERR_SCENE, "Found <%s> in a Cube NODE (Line:%d).", token.c_str(), 7);
    ASSERT_NE(list.head, nullptr);
    // The 2000 x's overrun the buffer, whose last place is taken by the terminating null.
    EXPECT_EQ(std::strlen(list.head->message), size_t(kMessageBufferSize - 1));
    EXPECT_EQ(std::string(list.head->message).rfind("Found <xxx", 0), 0u);
    ErrorListClose();
}

// Threads that format their reports at the same time each get their own message
// recorded whole, and a key reported from every thread at once is reported once.
TEST(ReportFormatted, ThreadsReportingAtOnceKeepTheirOwnMessages) {
    ErrorList& list = DefaultErrorList();
    ErrorListOpen(nullptr, 0);
    constexpr int kThreads = 4, kEach = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) {
                ReportFormatted(ERR_SCENE, "thread %d message %d (Line:%d).", t, i, i);
                ReportOnce("shared", ERR_SCENE, "once from thread %d.", t);
            }
        });
    for (std::thread& t : threads)
        t.join();
    // A multiset keeps duplicates, so a message recorded twice shows up as a count of 2.
    std::multiset<std::string> seen;
    int once = 0;
    for (const ErrorRecord* r = list.head; r; r = r->next) {
        // 17 is the length of "once from thread ", which leaves the number of the thread that came
        // first open.
        once += std::strncmp(r->message, "once from thread ", 17) == 0;
        seen.insert(r->message);
    }
    EXPECT_EQ(once, 1);
    // 4 * 300 messages of the threads' own and the shared one: 1201.
    EXPECT_EQ(seen.size(), size_t(kThreads * kEach + 1));
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kEach; ++i) {
            // The number i stands in the text twice, so a message mixed from two reports would
            // match none of the expected ones.
            const std::string m = "thread " + std::to_string(t) + " message " +
                                  std::to_string(i) + " (Line:" + std::to_string(i) + ").";
            ASSERT_EQ(seen.count(m), 1u) << m;
        }
    ErrorListClose();
}
