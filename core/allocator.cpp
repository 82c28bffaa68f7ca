#include "core/allocator.h"

#include "core/resource_limits.h"

#include <atomic>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <sys/mman.h>

namespace {

constexpr uint32_t kHeaderSize = 8;

// Written only at start and at end (MemReset, MemRelease).
uint32_t defaultTag = 0;

// Bytes of the blocks handed out and not yet released, headers included, and the most
// there may be; a request beyond the limit is refused like an exhausted heap, so that a
// scene that would take all of the machine's memory fails with its memory messages.
std::atomic<uint64_t> bytesInUse{0};
std::atomic<uint64_t> byteLimit{0};
// Requests refused since the start, for the messages that say memory ran out.
std::atomic<uint64_t> refusals{0};

uint64_t Limit() {
    uint64_t limit = byteLimit.load(std::memory_order_relaxed);
    if (limit == 0) {
        limit = DefaultMemoryLimit();
        byteLimit.store(limit, std::memory_order_relaxed);
    }
    return limit;
}

// The heap grows in steps of 64 MB instead of a few pages at a time: a large load makes
// millions of blocks, and every growth of the heap holds up each thread that is
// touching fresh pages at that moment. Untouched, the step costs no memory.
const bool kHeapGrowsInLargeSteps = [] { return mallopt(M_TOP_PAD, 64 << 20) == 1; }();

struct BlockHeader {
    uint32_t total;
    uint32_t tag;
};

BlockHeader* HeaderOf(const void* pointer) {
    return reinterpret_cast<BlockHeader*>(static_cast<char*>(const_cast<void*>(pointer)) -
                                          kHeaderSize);
}

// Blocks this large come from fresh pages of their own (calloc maps them); asking for
// large pages there takes the faults of filling them from one per 4 KB to one per 2 MB.
// Only the largest blocks ask: after the machine has taken memory back (a file opened
// after a pause), the kernel compacts memory to find each large page, which costs more
// than it saves for the text and list blocks of a few tens of megabytes.
constexpr uintptr_t kLargePage = uintptr_t(2) << 20;
constexpr uint32_t kLargeBlock = 64u << 20;

void AskForLargePages(void* block, uint32_t total) {
    uintptr_t start = (reinterpret_cast<uintptr_t>(block) + kLargePage - 1) & ~(kLargePage - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(block) + total) & ~(kLargePage - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

// A block of the program's own, zero-filled when cleared.
void* Allocate(uint32_t tag, uint32_t size, bool cleared) {
    // (size + 15) with the low three bits cleared; a request so large that the
    // total does not fit the header's 32 bits is refused like an exhausted heap.
    if (size > UINT32_MAX - 15) return nullptr;
    uint32_t total = (size + 15) & ~7u;
    const uint64_t before = bytesInUse.fetch_add(total, std::memory_order_relaxed);
    if (before + total > Limit()) {
        bytesInUse.fetch_sub(total, std::memory_order_relaxed);
        refusals.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    // calloc hands out zeroed memory, which for large blocks comes straight
    // from fresh pages instead of a second pass of memset.
    void* block = cleared ? std::calloc(1, total) : std::malloc(total);
    if (!block) {
        bytesInUse.fetch_sub(total, std::memory_order_relaxed);
        refusals.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    if (total >= kLargeBlock) AskForLargePages(block, total);
    BlockHeader* header = static_cast<BlockHeader*>(block);
    header->total = total;
    header->tag = tag ? tag : defaultTag;
    return static_cast<char*>(block) + kHeaderSize;
}

} // namespace

void* MemAlloc(uint32_t tag, uint32_t size) {
    return Allocate(tag, size, true);
}

void* MemAllocUncleared(uint32_t tag, uint32_t size) {
    return Allocate(tag, size, false);
}

void MemFree(void* pointer) {
    if (!pointer) return;
    bytesInUse.fetch_sub(HeaderOf(pointer)->total, std::memory_order_relaxed);
    std::free(HeaderOf(pointer));
}

uint32_t MemCapacity(const void* pointer) {
    assert(pointer);
    return HeaderOf(pointer)->total - kHeaderSize;
}

void* MemRealloc(uint32_t tag, void* pointer, uint32_t size) {
    uint32_t capacity = pointer ? MemCapacity(pointer) : 0;
    if (pointer && size <= capacity) return pointer;
    void* grown = MemAlloc(tag ? tag : defaultTag, size);
    if (!grown) {
        MemFree(pointer);
        return nullptr;
    }
    if (pointer && capacity) std::memcpy(grown, pointer, capacity);
    MemFree(pointer);
    return grown;
}

void* MemDuplicate(uint32_t tag, const void* pointer) {
    if (!pointer) return nullptr;
    uint32_t capacity = MemCapacity(pointer);
    void* copy = MemAlloc(tag ? tag : defaultTag, capacity);
    if (!copy) return nullptr;
    std::memcpy(copy, pointer, capacity);
    return copy;
}

void MemReset() {
    defaultTag = 0;
}

void MemRelease(int keepTag) {
    malloc_trim(0);
    if (!keepTag) defaultTag = 0;
}

int MemReserve(uint64_t bytes) {
    const uint64_t before = bytesInUse.fetch_add(bytes, std::memory_order_relaxed);
    if (before + bytes > Limit() || before + bytes < before) {
        bytesInUse.fetch_sub(bytes, std::memory_order_relaxed);
        return 1;
    }
    return 0;
}

void MemUnreserve(uint64_t bytes) {
    bytesInUse.fetch_sub(bytes, std::memory_order_relaxed);
}

uint64_t MemInUse() {
    return bytesInUse.load(std::memory_order_relaxed);
}

uint64_t MemRefusals() {
    return refusals.load(std::memory_order_relaxed);
}

uint64_t MemLimit() {
    return Limit();
}

void MemSetLimit(uint64_t bytes) {
    byteLimit.store(bytes, std::memory_order_relaxed);
}
