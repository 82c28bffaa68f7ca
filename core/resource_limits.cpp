/*
 * Derives the byte limits from the environment or, failing that, from physical memory. The text
 * limit is worked out on first use and kept in an atomic, where 0 means not yet known; the memory
 * limit is computed afresh on each call.
 */
#include "core/resource_limits.h"

#include <atomic>
#include <cstdlib>
#include <unistd.h>

namespace {

// The largest block of the tracked allocator, less room for the terminating zero.
constexpr uint64_t kLargestText = 0xFFFFFFF0u - 16;
constexpr uint64_t kSmallestDefault = 16u << 20;

std::atomic<uint64_t> textLimit{0};

uint64_t PhysicalMemory() {
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGE_SIZE);
    // sysconf gives -1 for a value it cannot tell; 4 GiB is then assumed.
    if (pages <= 0 || pageSize <= 0) return uint64_t(4) << 30;
    return uint64_t(pages) * uint64_t(pageSize);
}

uint64_t FromEnvironment(const char* name, uint64_t fallback) {
    uint64_t bytes;
    const char* text = std::getenv(name);
    return text && ParseByteSize(text, &bytes) ? bytes : fallback;
}

} // namespace

bool ParseByteSize(const char* text, uint64_t* bytes) {
    uint64_t value = 0;
    const char* p = text;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Leaves room for a digit of 9, so the next step cannot wrap around.
        if (value > (UINT64_MAX - 9) / 10) return false;
        value = value * 10 + uint64_t(*p - '0');
    }
    if (p == text) return false;
    int shift = 0;
    if (*p == 'K' || *p == 'k') shift = 10;
    if (*p == 'M' || *p == 'm') shift = 20;
    if (*p == 'G' || *p == 'g') shift = 30;
    if (shift) ++p;
    // "64K" gives 64 << 10 = 65536, while "64KB" is refused for the text left after its letter. On
    // refusal *bytes stays unset, so callers must test the result first.
    if (*p != 0 || value == 0 || value > (UINT64_MAX >> shift)) return false;
    *bytes = value << shift;
    return true;
}

uint64_t SceneTextLimit() {
    uint64_t limit = textLimit.load(std::memory_order_relaxed);
    if (limit == 0) {
        uint64_t quarter = PhysicalMemory() / 4;
        limit = FromEnvironment("LUMVANE_TEXT_LIMIT",
                                quarter < kSmallestDefault ? kSmallestDefault : quarter);
        // The ceiling also binds a value from the environment, the 16 MiB floor only the default:
        // 32 GiB of memory gives a quarter of 8 GiB, cut here to just under 4 GiB.
        if (limit > kLargestText) limit = kLargestText;
        textLimit.store(limit, std::memory_order_relaxed);
    }
    return limit;
}

void SetSceneTextLimit(uint64_t bytes) {
    textLimit.store(bytes > kLargestText ? kLargestText : bytes, std::memory_order_relaxed);
}

uint64_t DefaultMemoryLimit() {
    // Dividing before multiplying keeps the product within 64 bits.
    return FromEnvironment("LUMVANE_MEMORY_LIMIT", PhysicalMemory() / 4 * 3);
}
