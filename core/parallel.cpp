#include "core/parallel.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

struct QueuedJob {
    PoolJobs* jobs;
    std::function<void()> job;
    bool urgent;
};

// The pool: its threads are started one at a time as jobs come that no idle thread can
// take, and all at once for the first step cut into parts, up to PoolThreadCount(); so
// a small load that hands over a job or two does not pay for starting (and ending) a
// thread for every processor. Jobs ended are counted under the lock, so that a waiter
// that sees its set finished can let the set go at once.
struct Pool {
    std::mutex lock;
    std::condition_variable wake;  // a job is waiting, or the pool ends
    std::condition_variable ended; // a set's last job has ended, or an urgent job came
    std::deque<QueuedJob> queue;
    int idle = 0;        // threads waiting for a job
    int helpers = 0;     // waiters that take urgent jobs meanwhile
    bool failed = false; // a thread could not be started: no more are tried
    bool stopping = false;
    // Every thread that can be is started (read without the lock by RunParts).
    std::atomic<bool> full{false};
    std::vector<std::thread> threads;
};

// Never destroyed: at the process's end, threads that wait for work end with it. Only
// when a job is still queued or running are the threads stopped and joined first, so
// that no job runs on while the program's own objects are destroyed.
Pool& pool = *new Pool;

struct PoolEnd {
    ~PoolEnd() {
        {
            std::lock_guard<std::mutex> held(pool.lock);
            if (pool.queue.empty() && pool.idle == int(pool.threads.size())) {
                for (std::thread& thread : pool.threads)
                    thread.detach();
                return;
            }
            pool.stopping = true;
        }
        pool.wake.notify_all();
        for (std::thread& thread : pool.threads)
            thread.join();
    }
} poolEnd;
PoolJobs background;

// Runs a job taken from the queue (the lock released meanwhile) and counts it ended.
// What the job holds goes before the end is told: the set's owner may free what it
// refers to as soon as the set is finished.
void RunTaken(std::unique_lock<std::mutex>& held, QueuedJob& taken) {
    held.unlock();
    taken.job();
    taken.job = nullptr;
    held.lock();
    if (taken.jobs->unfinished.fetch_sub(1, std::memory_order_acq_rel) == 1)
        pool.ended.notify_all();
}

void Work() {
    std::unique_lock<std::mutex> held(pool.lock);
    for (;;) {
        while (!pool.stopping && pool.queue.empty()) {
            ++pool.idle;
            pool.wake.wait(held);
            --pool.idle;
        }
        if (pool.queue.empty()) return;
        QueuedJob taken = std::move(pool.queue.front());
        pool.queue.pop_front();
        RunTaken(held, taken);
    }
}

// Under the pool's lock: one more thread, unless the pool has all of its own or one
// could not be started. False when none was started.
bool StartThread() {
    if (pool.failed || int(pool.threads.size()) >= PoolThreadCount()) {
        pool.full.store(true, std::memory_order_relaxed);
        return false;
    }
    try {
        pool.threads.emplace_back(Work);
    } catch (const std::system_error&) {
        pool.failed = true;
        pool.full.store(true, std::memory_order_relaxed);
        return false;
    }
    return true;
}

// The parts of one RunParts call, taken in order by whoever comes.
struct PartsShared {
    std::atomic<int> next{0};
    int parts;
    const std::function<void(int)>* work;

    void Take() {
        for (int part; (part = next.fetch_add(1, std::memory_order_relaxed)) < parts;)
            (*work)(part);
    }
};

} // namespace

int ProcessorCount() {
    static const int processors = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) == 0) {
            const int count = CPU_COUNT(&set);
            if (count > 0) return count;
        }
        const unsigned count = std::thread::hardware_concurrency();
        return count > 0 ? int(count) : 1;
    }();
    return processors;
}

int PoolThreadCount() {
    return std::max(1, std::min(ProcessorCount(), kMaxParts) - 1);
}

int PartCount(int64_t items, int64_t minimumPerPart) {
    const int most = std::min(ProcessorCount(), kMaxParts);
    if (minimumPerPart < 1) minimumPerPart = 1;
    const int64_t parts = items / minimumPerPart;
    return parts < 1 ? 1 : parts > most ? most : int(parts);
}

void RunParts(int parts, const std::function<void(int)>& work) {
    if (parts <= 1) {
        if (parts == 1) work(0);
        return;
    }
    PartsShared shared;
    shared.parts = parts;
    shared.work = &work;
    PoolJobs helpers;
    const int helperCount = std::min(parts - 1, PoolThreadCount());
    PartsShared* s = &shared;
    if (!pool.full.load(std::memory_order_relaxed)) {
        // A step cut into parts is the work of a large load, which will want every
        // thread: they are all started at once, before the step needs them, rather than
        // one by one among its parts.
        std::lock_guard<std::mutex> held(pool.lock);
        while (StartThread()) {
        }
    }
    for (int i = 0; i < helperCount; ++i)
        Submit(
            &helpers, [s] { s->Take(); }, true);
    shared.Take();
    WaitForJobs(&helpers);
}

bool StartPool() {
    std::lock_guard<std::mutex> held(pool.lock);
    if (pool.threads.empty()) StartThread();
    return !pool.threads.empty();
}

void Submit(PoolJobs* jobs, std::function<void()> job, bool urgent) {
    bool wakeOne = false;
    {
        std::lock_guard<std::mutex> held(pool.lock);
        const bool first = pool.threads.empty() && StartThread();
        if (!pool.threads.empty()) {
            jobs->unfinished.fetch_add(1, std::memory_order_relaxed);
            if (urgent)
                pool.queue.push_front(QueuedJob{jobs, std::move(job), true});
            else
                pool.queue.push_back(QueuedJob{jobs, std::move(job), false});
            job = nullptr;
            if (urgent && pool.helpers > 0) pool.ended.notify_all();
            // Waking a thread costs more than a small job: one is woken when the jobs
            // waiting outnumber the threads at work (each of which takes the next job
            // when it ends its own), and for an urgent job, which someone waits for.
            // Without an idle thread, one more is started on the same terms.
            const int busy = int(pool.threads.size()) - pool.idle;
            const bool wanted = urgent || int64_t(pool.queue.size()) > busy;
            wakeOne = pool.idle > 0 && wanted;
            if (!first && pool.idle == 0 && wanted) StartThread();
        }
    }
    if (job) {
        job(); // no thread could be had
        return;
    }
    if (wakeOne) pool.wake.notify_one();
}

bool JobsFinished(const PoolJobs* jobs) {
    return jobs->unfinished.load(std::memory_order_acquire) == 0;
}

void WaitForJobs(PoolJobs* jobs, bool help) {
    std::unique_lock<std::mutex> held(pool.lock);
    // What is left runs here and on every thread that is free.
    if (pool.idle > 0 && !pool.queue.empty()) pool.wake.notify_all();
    auto mine = [jobs](const QueuedJob& q) { return q.jobs == jobs; };
    auto urgent = [](const QueuedJob& q) { return q.urgent; };
    for (;;) {
        auto next = std::find_if(pool.queue.begin(), pool.queue.end(), mine);
        if (next == pool.queue.end() && help)
            next = std::find_if(pool.queue.begin(), pool.queue.end(), urgent);
        if (next != pool.queue.end()) {
            QueuedJob taken = std::move(*next);
            pool.queue.erase(next);
            RunTaken(held, taken);
            continue;
        }
        if (jobs->unfinished.load(std::memory_order_acquire) == 0) return;
        pool.helpers += help;
        pool.ended.wait(held);
        pool.helpers -= help;
    }
}

void RunInBackground(std::function<void()> task) {
    Submit(&background, std::move(task));
}

void WaitForBackground() {
    WaitForJobs(&background);
}
