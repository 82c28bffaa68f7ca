#include "vrml/list_read_ahead.h"

#include "core/allocator.h"
#include "vrml/field_readers.h"
#include "core/parallel.h"
#include "vrml/scene_context.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The text is cut into stretches of this many bytes; a list belongs to the stretch that
// holds its "[". Stretches are taken in text order, so the readers rarely wait.
constexpr size_t kStretchBytes = size_t(256) << 10;
// Lists shorter than this are not worth a block ahead of time; lists this long and
// longer are read in parts by the reader itself (on all threads at once).
constexpr size_t kShortestList = 128;
constexpr size_t kLongestList = size_t(1) << 18;
// Texts shorter than this are read by the readers alone.
constexpr size_t kShortestText = size_t(1) << 20;

struct ListAhead {
    const char* from; // just behind the "["
    const char* close;
    int32_t words;
    int lines;
    bool integers;
    void* values; // null once taken
};

enum StretchState : int {
    STRETCH_WAITING, // nobody has it yet
    STRETCH_READING, // a thread converts its lists
    STRETCH_READY,   // its lists are there to take
    STRETCH_SKIPPED, // the parse reached it first and reads it itself
};

struct Stretch {
    std::atomic<int> state{STRETCH_WAITING};
    std::vector<ListAhead> lists; // in text order
};

struct ReadAhead {
    const char* text = nullptr;
    size_t length = 0;
    std::unique_ptr<Stretch[]> stretches;
    size_t stretchCount = 0;
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    const SceneContext* context = nullptr; // whose load's stop request ends the reading too
    // Bytes of blocks converted and not yet taken, and the most there may be: the
    // threads never run so far ahead that the parse's own blocks would not fit.
    std::atomic<uint64_t> held{0};
    uint64_t mostHeld = 0;
    std::vector<uint32_t> skips; // pairs of offsets: stretches whose lists are not read
    size_t settled = 0;          // the stretches in front of this one are given up
    PoolJobs readers; // the pool's jobs that read the stretches
};

ReadAhead* active = nullptr;

bool Stopped(const ReadAhead& ahead) {
    return ahead.stop.load(std::memory_order_relaxed) ||
           (ahead.context && LoadCancelled(ahead.context));
}

bool IsBlank(char c) {
    return c == ' ' || c == '\n' || c == '\r';
}

// Index fields hold integers; every other list of numbers holds floats. Only a guess of
// which block the reader will ask for: a list taken is checked against the reader.
bool NamedLikeIndex(const char* text, const char* bracket) {
    const char* end = bracket;
    while (end > text && IsBlank(end[-1]))
        --end;
    static const char kSuffix[] = "Index";
    const size_t suffix = sizeof kSuffix - 1;
    return size_t(end - text) >= suffix && std::memcmp(end - suffix, kSuffix, suffix) == 0;
}

// Converts the words of [from, close) into a block of the reader's kind.
template <typename T> void* ConvertWords(const char* from, const char* close, int32_t words) {
    T* block = static_cast<T*>(MemAllocUncleared(0, uint32_t(words) * sizeof(T)));
    if (!block) return nullptr;
    // The bytes behind the values, as a zero-filled block has them.
    const uint32_t capacity = MemCapacity(block);
    std::memset(reinterpret_cast<char*>(block) + size_t(words) * sizeof(T), 0,
                capacity - size_t(words) * sizeof(T));
    [[maybe_unused]] const int64_t converted = ConvertPlainWords(from, close, block, words);
    assert(converted == words);
    return block;
}

// The list behind the "[" at bracket, when it is plain and of a size worth reading
// ahead; false otherwise (and when memory is short).
bool ReadList(ReadAhead& ahead, const char* bracket, ListAhead* list) {
    const char* from = bracket + 1;
    const char* close = PlainListEnd(from, kLongestList);
    if (!close) return false;
    const size_t bytes = size_t(close - from);
    if (bytes < kShortestList || bytes >= kLongestList) return false;
    int64_t words = 0;
    int lines = 0;
    for (const char* p = from; p < close; ++p) {
        words += !IsBlank(*p) && (p == from || IsBlank(p[-1]));
        lines += *p == '\n';
    }
    // A list of strings is no list of numbers.
    const char* first = from;
    while (IsBlank(*first))
        ++first;
    if (words < 1 || *first == '"') return false;
    const bool integers = NamedLikeIndex(ahead.text, bracket);
    const uint64_t size = uint64_t(words) * 4;
    if (ahead.held.fetch_add(size, std::memory_order_relaxed) + size > ahead.mostHeld) {
        ahead.held.fetch_sub(size, std::memory_order_relaxed);
        return false;
    }
    void* values = integers ? ConvertWords<int32_t>(from, close, int32_t(words))
                            : ConvertWords<float>(from, close, int32_t(words));
    if (!values) {
        ahead.held.fetch_sub(size, std::memory_order_relaxed);
        return false;
    }
    *list = {from, close, int32_t(words), lines, integers, values};
    return true;
}

void ReadStretch(ReadAhead& ahead, size_t n) {
    Stretch& stretch = ahead.stretches[n];
    const char* p = ahead.text + n * kStretchBytes;
    const char* end = ahead.text + std::min(ahead.length, (n + 1) * kStretchBytes);
    while (p < end && !Stopped(ahead)) {
        const char* bracket = static_cast<const char*>(std::memchr(p, '[', size_t(end - p)));
        if (!bracket) break;
        if (!ahead.skips.empty()) {
            // The first pair that ends behind the bracket.
            const uint32_t at = uint32_t(bracket - ahead.text);
            const auto pair = std::upper_bound(ahead.skips.begin(), ahead.skips.end(), at);
            if ((pair - ahead.skips.begin()) % 2 == 1) {
                p = ahead.text + *pair;
                continue;
            }
        }
        ListAhead list;
        if (ReadList(ahead, bracket, &list)) {
            try {
                stretch.lists.push_back(list);
            } catch (const std::bad_alloc&) {
                ahead.held.fetch_sub(uint64_t(list.words) * 4, std::memory_order_relaxed);
                MemFree(list.values);
                break;
            }
            p = list.close;
        } else {
            p = bracket + 1;
        }
    }
    stretch.state.store(STRETCH_READY, std::memory_order_release);
    stretch.state.notify_all();
}

// One reader: reads the next stretch nobody has taken, then hands itself to the pool
// again while stretches are left. A reader holds a pool thread for one stretch at a
// time, so the parts of a step that the parse waits for get their turn in between.
void ReadNext(ReadAhead* ahead) {
    for (;;) {
        const size_t n = ahead->next.fetch_add(1, std::memory_order_relaxed);
        if (n >= ahead->stretchCount || Stopped(*ahead)) return;
        int waiting = STRETCH_WAITING;
        if (ahead->stretches[n].state.compare_exchange_strong(waiting, STRETCH_READING,
                                                              std::memory_order_acquire)) {
            ReadStretch(*ahead, n);
            break;
        }
    }
    if (ahead->next.load(std::memory_order_relaxed) < ahead->stretchCount && !Stopped(*ahead))
        Submit(&ahead->readers, [ahead] { ReadNext(ahead); });
}

} // namespace

void StartListReadAhead(const char* text, size_t length, const uint32_t* skips,
                        size_t skipCount) {
    StopListReadAhead();
    if (!text) return;
    assert(text[length] == 0);
    const int readers = std::min(ProcessorCount(), kMaxParts) - 1;
    // Without the pool's threads the readers would run here, one stretch inside another.
    if (length < kShortestText || readers < 1 || !StartPool()) return;
    ReadAhead* ahead = new (std::nothrow) ReadAhead;
    if (!ahead) return;
    ahead->text = text;
    ahead->length = length;
    ahead->context = GetSceneContext();
    ahead->stretchCount = (length + kStretchBytes - 1) / kStretchBytes;
    ahead->stretches.reset(new (std::nothrow) Stretch[ahead->stretchCount]);
    // At most a quarter of what the allocator may still hand out.
    const uint64_t limit = MemLimit(), inUse = MemInUse();
    ahead->mostHeld = limit > inUse ? (limit - inUse) / 4 : 0;
    if (!ahead->stretches) {
        delete ahead;
        return;
    }
    try {
        ahead->skips.assign(skips, skips + skipCount);
    } catch (const std::bad_alloc&) {
        delete ahead;
        return;
    }
    active = ahead;
    for (int i = 0; i < readers; ++i)
        Submit(&ahead->readers, [ahead] { ReadNext(ahead); });
}

void StopListReadAhead() {
    ReadAhead* ahead = active;
    if (!ahead) return;
    active = nullptr;
    ahead->stop.store(true, std::memory_order_relaxed);
    WaitForJobs(&ahead->readers);
    for (size_t n = 0; n < ahead->stretchCount; ++n)
        for (ListAhead& list : ahead->stretches[n].lists)
            MemFree(list.values);
    delete ahead;
}

void WaitForListReadAhead() {
    ReadAhead* ahead = active;
    // The readers end once every stretch is read or the reading is stopped; a stretch
    // never begun then is left to the readers of the parse.
    if (ahead) WaitForJobs(&ahead->readers);
}

const char* SettleListReadAhead(const char* upTo) {
    ReadAhead* ahead = active;
    if (!ahead || upTo <= ahead->text) return upTo;
    const size_t passed = std::min(size_t(upTo - ahead->text) / kStretchBytes, ahead->stretchCount);
    for (; ahead->settled < passed; ++ahead->settled) {
        Stretch& stretch = ahead->stretches[ahead->settled];
        int state = STRETCH_WAITING;
        if (stretch.state.compare_exchange_strong(state, STRETCH_SKIPPED,
                                                  std::memory_order_acquire))
            continue;
        // A stretch being converted reads the text from its beginning on (its last list
        // beyond its end).
        if (state == STRETCH_READING) return ahead->text + ahead->settled * kStretchBytes;
        for (ListAhead& list : stretch.lists) {
            if (!list.values) continue;
            ahead->held.fetch_sub(uint64_t(list.words) * 4, std::memory_order_relaxed);
            MemFree(list.values);
            list.values = nullptr;
        }
    }
    return upTo;
}

bool TakeReadAheadList(const char* from, bool integers, int width, ReadAheadList* taken) {
    assert(width >= 1 && taken);
    ReadAhead* ahead = active;
    if (!ahead || from <= ahead->text || from > ahead->text + ahead->length) return false;
    const size_t n = size_t(from - 1 - ahead->text) / kStretchBytes;
    Stretch& stretch = ahead->stretches[n];
    int state = STRETCH_WAITING;
    // A stretch nobody has begun is read by the parse itself; one being converted is
    // waited for, since its lists are on their way.
    if (stretch.state.compare_exchange_strong(state, STRETCH_SKIPPED, std::memory_order_acquire))
        return false;
    while (state == STRETCH_READING) {
        stretch.state.wait(STRETCH_READING, std::memory_order_acquire);
        state = stretch.state.load(std::memory_order_acquire);
    }
    if (state != STRETCH_READY) return false;
    auto found = std::lower_bound(
        stretch.lists.begin(), stretch.lists.end(), from,
        [](const ListAhead& list, const char* place) { return list.from < place; });
    if (found == stretch.lists.end() || found->from != from || !found->values) return false;
    if (found->integers != integers || found->words % width != 0) return false;
    *taken = {found->words / width, found->values, found->close, found->lines};
    ahead->held.fetch_sub(uint64_t(found->words) * 4, std::memory_order_relaxed);
    found->values = nullptr;
    return true;
}
