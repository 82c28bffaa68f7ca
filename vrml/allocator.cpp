#include "vrml/allocator.h"

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <malloc.h>

namespace {

constexpr uint32_t kHeaderSize = 8;

// Written only at start and at end (MemReset, MemRelease).
uint32_t defaultTag = 0;

struct BlockHeader {
    uint32_t total;
    uint32_t tag;
};

BlockHeader* HeaderOf(const void* pointer) {
    return reinterpret_cast<BlockHeader*>(static_cast<char*>(const_cast<void*>(pointer)) -
                                          kHeaderSize);
}

} // namespace

void* MemAlloc(uint32_t tag, uint32_t size) {
    // (size + 15) with the low three bits cleared; a request so large that the
    // total does not fit the header's 32 bits is refused like an exhausted heap.
    if (size > UINT32_MAX - 15) return nullptr;
    uint32_t total = (size + 15) & ~7u;
    // calloc hands out zeroed memory, which for large blocks comes straight
    // from fresh pages instead of a second pass of memset.
    void* block = std::calloc(1, total);
    if (!block) return nullptr;
    BlockHeader* header = static_cast<BlockHeader*>(block);
    header->total = total;
    header->tag = tag ? tag : defaultTag;
    return static_cast<char*>(block) + kHeaderSize;
}

void MemFree(void* pointer) {
    if (!pointer) return;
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

void MemReset() { defaultTag = 0; }

void MemRelease(int keepTag) {
    malloc_trim(0);
    if (!keepTag) defaultTag = 0;
}
