#include "vrml/text_release.h"

#include "vrml/list_read_ahead.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cassert>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define LUMVANE_POISON(at, size) ASAN_POISON_MEMORY_REGION(at, size)
#define LUMVANE_UNPOISON(at, size) ASAN_UNPOISON_MEMORY_REGION(at, size)
#else
#define LUMVANE_POISON(at, size) ((void)(at), (void)(size))
#define LUMVANE_UNPOISON(at, size) ((void)(at), (void)(size))
#endif

namespace {

// Pages are handed back in steps of at least this many bytes (one call each), and never
// the last ones in front of the place: the lexer puts a word back now and then.
constexpr size_t kReleaseStep = size_t(4) << 20;
constexpr size_t kMargin = size_t(64) << 10;

// Scene Engine thread only.
const char* activeText = nullptr;
size_t activeLength = 0;
uintptr_t releasedTo = 0; // page boundary: the pages from the text's second one to here are back
size_t releasedBytes = 0;

uintptr_t PageSize() {
    static const uintptr_t size = uintptr_t(sysconf(_SC_PAGESIZE));
    return size;
}

} // namespace

void BeginTextRelease(const char* text, size_t length) {
    EndTextRelease();
    releasedBytes = 0;
    if (!text) return;
    activeText = text;
    activeLength = length;
    // The block's first page holds the allocator's header in front of the text: it stays.
    releasedTo = (reinterpret_cast<uintptr_t>(text) + PageSize()) & ~(PageSize() - 1);
}

void EndTextRelease() {
    if (!activeText) return;
    const uintptr_t first =
        (reinterpret_cast<uintptr_t>(activeText) + PageSize()) & ~(PageSize() - 1);
    if (releasedTo > first) LUMVANE_UNPOISON(reinterpret_cast<void*>(first), releasedTo - first);
    activeText = nullptr;
    activeLength = 0;
    releasedTo = 0;
}

void ReleaseTextBefore(const char* text, const char* upTo) {
    if (!activeText || text != activeText || !upTo) return;
    assert(upTo >= text && upTo <= text + activeLength);
    if (size_t(upTo - text) < kMargin) return;
    uintptr_t end = reinterpret_cast<uintptr_t>(upTo) - kMargin;
    if (end < releasedTo + kReleaseStep) return;
    // The readers ahead may still be converting a stretch the parse has passed.
    const char* settled = SettleListReadAhead(upTo - kMargin);
    end = reinterpret_cast<uintptr_t>(settled) & ~(PageSize() - 1);
    if (end <= releasedTo) return;
    void* from = reinterpret_cast<void*>(releasedTo);
    const size_t size = end - releasedTo;
    // Advice only: pages that stay are merely held longer.
    madvise(from, size, MADV_DONTNEED);
    LUMVANE_POISON(from, size);
    releasedTo = end;
    releasedBytes += size;
}

size_t TextReleasedBytes() {
    return releasedBytes;
}
