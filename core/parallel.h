// Work shared among threads for the few steps of a load that handle millions of items
// at once (the numbers of a long list, the triangles of a large face set). Every part is
// a contiguous range of the items, and the callers combine the parts' results in part
// order, so that no result depends on how the work was cut or which thread ran first.
#pragma once

#include <cstdint>
#include <functional>

// How many parts items are cut into: one per minimumPerPart items, at most the number of
// the machine's threads (and never more than kMaxParts); 1 for small jobs.
constexpr int kMaxParts = 16;
int PartCount(int64_t items, int64_t minimumPerPart);

// Where part `part` of `parts` begins in items (part == parts gives items).
inline int64_t PartBegin(int64_t items, int part, int parts) {
    return items * part / parts;
}

// Runs work(part) for every part from 0 to parts - 1: part 0 on the calling thread, the
// others on threads of their own (or on the calling thread when no thread can be had),
// and returns when all have ended.
void RunParts(int parts, const std::function<void(int)>& work);

// Tasks run by a few threads of the process in the background, in no particular order.
// A task must touch nothing that the caller uses before WaitForBackground returns.
void RunInBackground(std::function<void()> task);
// Returns when every task handed over so far has ended.
void WaitForBackground();
