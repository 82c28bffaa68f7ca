// The process's one thread pool. Every job that runs beside the thread that asks for it
// goes through here: the parts of a step that handles millions of items at once (the
// numbers of a long list, the triangles of a large face set), the background builds of
// a load, the reading ahead of lists, the drawing of large objects and the normal
// smoothing. The pool's threads are started one at a time, as jobs come that no idle
// thread can take, and end with the process; there are at most as many as the
// processors this process may run on (its affinity mask), less the one the asking
// thread runs on, and at least one.
//
// Parts: every part is a contiguous range of the items, and the callers combine the
// parts' results in part order, so that no result depends on how the work was cut or
// which thread ran first.
//
// Jobs: a job handed to Submit runs once, on a pool thread or on the thread that waits
// for it when no pool thread has begun it by then; so a thread that waits for jobs
// never waits for a job that nobody runs, even when every pool thread is busy.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

// How many parts items are cut into: one per minimumPerPart items, at most the number of
// processors (and never more than kMaxParts); 1 for small jobs.
constexpr int kMaxParts = 16;
int PartCount(int64_t items, int64_t minimumPerPart);

// Where part `part` of `parts` begins in items (part == parts gives items).
inline int64_t PartBegin(int64_t items, int part, int parts) {
    return items * part / parts;
}

// Runs work(part) for every part from 0 to parts - 1, on the calling thread and on the
// pool threads that are free, and returns when all have ended. Parts are taken in
// order; each runs once.
void RunParts(int parts, const std::function<void(int)>& work);

// The processors this process may run on (its affinity mask), at least 1.
int ProcessorCount();
// The most threads the pool has (started or not).
int PoolThreadCount();
// Starts the pool's first thread unless one runs already. False when none could be
// started: jobs then run on the thread that submits them, as they are submitted.
bool StartPool();

// A set of jobs handed to the pool, waited for together. It must outlive its jobs:
// whoever submits to it waits for it (WaitForJobs) before it goes.
struct PoolJobs {
    std::atomic<int> unfinished{0}; // handed over and not ended
};

// Hands job to the pool as one of jobs. An urgent job (the parts of a step someone
// waits for) goes before the jobs already waiting.
void Submit(PoolJobs* jobs, std::function<void()> job, bool urgent = false);
// True when every job of the set handed over so far has ended.
bool JobsFinished(const PoolJobs* jobs);
// Runs the set's jobs that no pool thread has begun on this thread, then returns once
// every job of the set has ended. A waiter with nothing else to do (help) meanwhile
// also runs the urgent jobs of others, such as the parts of a step its own jobs wait
// for; a waiter that must return soon (a frame, a step's parts) does not.
void WaitForJobs(PoolJobs* jobs, bool help = false);

// Background tasks of a load (one set for the process), in no particular order. A task
// must touch nothing that the caller uses before WaitForBackground returns.
void RunInBackground(std::function<void()> task);
// Returns when every task handed over so far has ended.
void WaitForBackground();
