#include "core/parallel.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// The background threads: started with the first task, ended with the process.
struct BackgroundPool {
    std::mutex lock;
    std::condition_variable wake;  // a task is waiting, or the pool ends
    std::condition_variable ended; // a task has ended
    std::deque<std::function<void()>> tasks;
    int unfinished = 0; // handed over and not ended
    int idle = 0;       // threads waiting for a task
    bool stopping = false;
    std::vector<std::thread> threads;

    void Work() {
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            while (!stopping && tasks.empty()) {
                ++idle;
                wake.wait(held);
                --idle;
            }
            if (tasks.empty()) return;
            std::function<void()> task = std::move(tasks.front());
            tasks.pop_front();
            held.unlock();
            task();
            held.lock();
            if (--unfinished == 0) ended.notify_all();
        }
    }

    ~BackgroundPool() {
        {
            std::lock_guard<std::mutex> held(lock);
            stopping = true;
        }
        wake.notify_all();
        for (std::thread& thread : threads)
            thread.join();
    }
};

BackgroundPool pool;

} // namespace

int PartCount(int64_t items, int64_t minimumPerPart) {
    static const int threads = [] {
        unsigned count = std::thread::hardware_concurrency();
        return count < 1 ? 1 : count > unsigned(kMaxParts) ? kMaxParts : int(count);
    }();
    if (minimumPerPart < 1) minimumPerPart = 1;
    int64_t parts = items / minimumPerPart;
    return parts < 1 ? 1 : parts > threads ? threads : int(parts);
}

void RunParts(int parts, const std::function<void(int)>& work) {
    std::thread helpers[kMaxParts];
    int started = 0;
    for (int part = 1; part < parts && part < kMaxParts; ++part) {
        try {
            helpers[part] = std::thread(work, part);
            started = part;
        } catch (const std::system_error&) {
            break;
        }
    }
    work(0);
    // Parts whose thread could not be started run here.
    for (int part = started + 1; part < parts; ++part)
        work(part);
    for (int part = 1; part <= started; ++part)
        helpers[part].join();
}

void RunInBackground(std::function<void()> task) {
    bool wakeOne = false;
    {
        std::lock_guard<std::mutex> held(pool.lock);
        if (pool.threads.empty()) {
            const int count =
                PartCount(int64_t(kMaxParts), 1) > 1 ? PartCount(kMaxParts, 1) - 1 : 1;
            for (int i = 0; i < count; ++i) {
                try {
                    pool.threads.emplace_back([] { pool.Work(); });
                } catch (const std::system_error&) {
                    break;
                }
            }
        }
        if (!pool.threads.empty()) {
            pool.tasks.push_back(std::move(task));
            ++pool.unfinished;
            task = nullptr;
            // Waking a thread costs more than a small task: one is woken only when the
            // tasks waiting outnumber the threads at work, each of which takes the next
            // task when it ends its own.
            const int busy = int(pool.threads.size()) - pool.idle;
            wakeOne = pool.idle > 0 && int64_t(pool.tasks.size()) > busy;
        }
    }
    if (task) {
        task(); // no thread could be had
        return;
    }
    if (wakeOne) pool.wake.notify_one();
}

void WaitForBackground() {
    std::unique_lock<std::mutex> held(pool.lock);
    // What is left runs on every thread.
    if (!pool.tasks.empty() && pool.idle > 0) pool.wake.notify_all();
    pool.ended.wait(held, [] { return pool.unfinished == 0; });
}
