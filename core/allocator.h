// Tracked allocator: every block of the program's own comes from here, zero-filled,
// with an 8-byte header (total size, tag) in front of the user area so that a block
// can be grown or duplicated without the caller knowing its size.
#pragma once

#include <cstdint>

void* MemAlloc(uint32_t tag, uint32_t size);
void MemFree(void* pointer);
void* MemRealloc(uint32_t tag, void* pointer, uint32_t size);
void* MemDuplicate(uint32_t tag, const void* pointer);
void MemReset();
void MemRelease(int keepTag);

// A block like MemAlloc's whose bytes are left as they are, for a caller that clears or
// fills all of them itself (on another thread, say).
void* MemAllocUncleared(uint32_t tag, uint32_t size);

// Capacity of a block from MemAlloc (its total size less the header).
uint32_t MemCapacity(const void* pointer);

// Memory that the program holds outside its own blocks (texture objects that OpenGL
// keeps) counted as if it were a block: 0 with the bytes added to those in use, or 1
// with nothing counted when the limit leaves no room for them. MemUnreserve takes
// them off again.
int MemReserve(uint64_t bytes);
void MemUnreserve(uint64_t bytes);

// Bytes of the blocks alive now, headers included.
uint64_t MemInUse();
// The most bytes that may be alive at once; a request beyond it gets null, as from an
// exhausted heap. Default: DefaultMemoryLimit() (core/resource_limits.h). Setting 0
// goes back to the default.
uint64_t MemLimit();
// Requests refused so far (beyond the limit, or by the heap), on every thread: a caller
// that compares the count before and after its work knows whether memory ran out.
uint64_t MemRefusals();
void MemSetLimit(uint64_t bytes);
