// The threads of a load: parts cover the items once each, and background tasks all run,
// on several threads when there are many, without anyone waiting for them to start.
#include "core/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

TEST(Parallel, PartsCoverTheItemsOnceEach) {
    for (int64_t items : {int64_t(0), int64_t(1), int64_t(999), int64_t(1) << 20}) {
        const int parts = PartCount(items, 1000);
        ASSERT_GE(parts, 1);
        ASSERT_LE(parts, kMaxParts);
        std::vector<std::atomic<int>> seen(size_t(items > 0 ? items : 0));
        RunParts(parts, [&](int part) {
            for (int64_t i = PartBegin(items, part, parts); i < PartBegin(items, part + 1, parts);
                 ++i)
                seen[size_t(i)].fetch_add(1);
        });
        for (int64_t i = 0; i < items; ++i)
            ASSERT_EQ(seen[size_t(i)].load(), 1) << items << " items, item " << i;
    }
}

// A task handed over while every thread sleeps is started without a wait for it: the
// hand-over wakes a thread when none is at work.
TEST(Parallel, ATaskRunsWithoutAWaitForIt) {
    for (int round = 0; round < 50; ++round) {
        std::atomic<bool> ran{false};
        RunInBackground([&ran] { ran.store(true); });
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!ran.load() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::yield();
        ASSERT_TRUE(ran.load()) << "round " << round;
        WaitForBackground();
    }
}

// The threads of this process, as the system lists them.
size_t ThreadsOfProcess() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

// Tasks handed over one at a time, each waited for before the next, never find every
// thread busy: the pool starts one thread for them, not one per processor, so a small
// load does not pay for starting and ending a dozen threads.
TEST(Parallel, TasksOneAtATimeStartOneThread) {
    const size_t before = ThreadsOfProcess();
    for (int round = 0; round < 20; ++round) {
        std::atomic<bool> ran{false};
        RunInBackground([&ran] { ran.store(true); });
        WaitForBackground();
        ASSERT_TRUE(ran.load()) << "round " << round;
    }
    EXPECT_LE(ThreadsOfProcess(), before + 1);
}

// Many slow tasks handed over at once outnumber the threads at work, so more threads are
// woken for them as they come, before anyone waits for them; the wait returns once all
// have ended.
TEST(Parallel, ManyTasksShareThreadsAndAllEnd) {
    constexpr int kTasks = 64;
    std::atomic<int> ended{0};
    std::mutex lock;
    std::set<std::thread::id> threads;
    for (int i = 0; i < kTasks; ++i) {
        RunInBackground([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            {
                std::lock_guard<std::mutex> held(lock);
                threads.insert(std::this_thread::get_id());
            }
            ended.fetch_add(1);
        });
    }
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ended.load() < kTasks && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(ended.load(), kTasks);
    if (PartCount(kMaxParts, 1) > 2) {
        std::lock_guard<std::mutex> held(lock);
        EXPECT_GE(threads.size(), 2u);
    }
    WaitForBackground();
    EXPECT_EQ(ended.load(), kTasks);
}

} // namespace
