// Reading in parts on several threads, each part into its own place: a large plain file
// straight into its text, and the references pass's plain words of a large text, into
// texts of the parts or over the stretches they read.
#include "vrml/parallel_read.h"

#include "core/parallel.h"
#include "platform/file_access.h"
#include "vrml/references_pass.h"
#include "vrml/scene_context.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace scene_prep {

// A text this long is read in parts on several threads when it holds no DEF and no
// USE: each part runs from behind a line feed to behind a later one (no word and no
// comment goes on past a line feed, and a quoted string that does is left to the one
// reading), and gives what the one reading gives for it, with the lines counted from
// the part's beginning.
constexpr size_t kPassInParts = size_t(4) << 20;

size_t TextLengthInParts(const char* block, const char* text) {
    assert(text >= block && size_t(text - block) < MemCapacity(block));
    const int64_t most = int64_t(MemCapacity(block)) - (text - block);
    const int parts = PartCount(most, int64_t(kPassInParts / 2));
    if (parts < 2) return std::strlen(text);
    // Behind the text the block holds zeros: a part there finds one at its first byte.
    size_t found[kMaxParts];
    RunParts(parts, [&](int n) {
        const int64_t from = PartBegin(most, n, parts);
        const void* zero =
            std::memchr(text + from, 0, size_t(PartBegin(most, n + 1, parts) - from));
        found[n] = zero ? size_t(static_cast<const char*>(zero) - text) : SIZE_MAX;
    });
    for (int n = 0; n < parts; ++n)
        if (found[n] != SIZE_MAX) return found[n];
    return std::strlen(text);
}

// Whether a quote, "DEF" or "USE" begins in [p, end), which two readable characters
// follow. Each test stands alone, so that the loop runs many characters at a time.
static bool OddWords(const char* p, const char* end) {
    unsigned char odd = 0;
    for (; p < end; ++p) {
        const unsigned char c0 = p[0], c1 = p[1], c2 = p[2];
        odd |= static_cast<unsigned char>(c0 == '"') |
               static_cast<unsigned char>((c0 == 'D') & (c1 == 'E') & (c2 == 'F')) |
               static_cast<unsigned char>((c0 == 'U') & (c1 == 'S') & (c2 == 'E'));
    }
    return odd != 0;
}

bool CutIntoParts(const char* from, const char* end, bool findPlain, PartCut* cut) {
    const size_t length = static_cast<size_t>(end - from);
    const int parts = PartCount(static_cast<int64_t>(length), kPassInParts / 2);
    if (length < kPassInParts || parts < 2) return false;
    cut->parts = parts;
    cut->begin[0] = from;
    for (int n = 1; n < parts; ++n) {
        const char* p = from + PartBegin(static_cast<int64_t>(length), n, parts);
        if (p < cut->begin[n - 1]) p = cut->begin[n - 1];
        const void* feed = std::memchr(p, '\n', static_cast<size_t>(end - p));
        cut->begin[n] = feed ? static_cast<const char*>(feed) + 1 : end;
    }
    cut->begin[parts] = end;
    bool plain[kMaxParts];
    RunParts(parts, [&](int n) {
        const char* const partEnd = cut->begin[n + 1];
        uint32_t count = 0;
        for (const char* p = cut->begin[n]; p < partEnd; ++p)
            count += (*p == '\n') | ((*p == '\r') & (p[1] != '\n'));
        cut->lineBreaks[n] = count;
        if (!findPlain) return;
        // The last two characters of the text are looked at alone: nothing may be read
        // behind its zero, and neither begins a DEF or a USE.
        const char* const wideEnd = std::min(partEnd, end - 2);
        bool odd = OddWords(cut->begin[n], wideEnd);
        for (const char* p = std::max(cut->begin[n], wideEnd); p < partEnd; ++p)
            odd = odd || *p == '"';
        plain[n] = !odd;
    });
    cut->plain = findPlain;
    for (int n = 0; n < parts && findPlain; ++n)
        cut->plain = cut->plain && plain[n];
    return true;
}

// What one part writes: its text (its own, or in place the stretch of the text it
// writes over, and then its own for what did not fit there) and the tables whose marks
// are borrowed from the output's.
struct Part {
    TextOut text;
    TextOut rest; // in place: what was written behind the stretch, when it did not fit
    PassTables tables;
    bool switchMet;
    int found; // what the reading gave at the part's end
};

// Lends each part the place of its marks among the output's, after the marks it has.
static int LendMarks(const PartCut& cut, PassTables* tables, Part* part) {
    uint64_t marks = 0;
    for (int n = 0; n < cut.parts; ++n)
        marks += cut.lineBreaks[n];
    if (ReserveMarks(tables, marks)) return 1;
    for (int n = 0, first = 0; n < cut.parts; first += static_cast<int>(cut.lineBreaks[n]), ++n) {
        part[n].tables.marks = tables->marks + tables->markCount + first;
        part[n].tables.markCapacity = cut.lineBreaks[n];
        part[n].tables.marksBorrowed = true;
    }
    return 0;
}

// Takes the parts' marks (offsets into each part's text until now, at[n] its place in the
// output) and their lines into the output's tables.
static void TakeMarks(const PartCut& cut, Part* part, const uint32_t* at, bool* switchMet,
                      LineTrack* lines) {
    uint64_t marks = 0;
    for (int n = 0; n < cut.parts; ++n) {
        marks += cut.lineBreaks[n];
        *switchMet = *switchMet || part[n].switchMet;
    }
    RunParts(cut.parts, [&](int n) {
        for (uint32_t i = 0; i < part[n].tables.markCount; ++i)
            part[n].tables.marks[i] += at[n];
    });
    lines->tables->markCount += static_cast<uint32_t>(marks);
    lines->line += static_cast<int32_t>(marks);
}

static void FreeParts(int parts, Part* part, bool inPlace) {
    for (int n = 0; n < parts; ++n) {
        if (!inPlace) CloseText(&part[n].text);
        CloseText(&part[n].rest);
        FreePassTables(&part[n].tables);
    }
}

int CopyPlainWordsInParts(const PartCut& cut, TextOut* output, bool* switchMet, LineTrack* lines) {
    const int parts = cut.parts;
    const char* const end = cut.begin[parts];
    Part part[kMaxParts] = {};
    if (LendMarks(cut, lines->tables, part)) return -1;
    // The parts' texts come from this thread's heap, which gives their pages back when
    // the load trims it; the other threads' heaps would keep them.
    for (int n = 0; n < parts; ++n)
        if (OpenText(&part[n].text,
                     2 * static_cast<uint64_t>(cut.begin[n + 1] - cut.begin[n]) + 64))
            part[n].found = -1;
    RunParts(parts, [&](int n) {
        Part& mine = part[n];
        if (mine.found < 0) return;
        const char* cursor = cut.begin[n];
        PrepWord word;
        LineTrack track{0, &mine.tables};
        mine.found = CopyPlainWords(&cursor, end, &mine.text, &word, &mine.switchMet, &track,
                                    cut.begin[n + 1]);
        assert(mine.found != 0 || mine.tables.markCount == cut.lineBreaks[n]);
    });
    int result = 1;
    uint64_t total = 0;
    for (int n = 0; n < parts; ++n) {
        if (part[n].found != 0) result = part[n].found < 0 ? -1 : std::min(result, 0);
        total += part[n].text.length;
    }
    if (result == 1 && output->length + total + 1 > output->capacity) result = 0;
    if (result == 1) {
        uint32_t at[kMaxParts];
        for (int n = 0, place = 0; n < parts; ++n) {
            at[n] = output->length + static_cast<uint32_t>(place);
            place += static_cast<int>(part[n].text.length);
        }
        // The texts go to their places in the output.
        RunParts(parts, [&](int n) {
            std::memcpy(output->text + at[n], part[n].text.text, part[n].text.length);
        });
        output->length += static_cast<uint32_t>(total);
        TakeMarks(cut, part, at, switchMet, lines);
    }
    FreeParts(parts, part, false);
    return result;
}

// Clears [from, to) of block, handing its whole pages back to the system (they read as
// zeros again).
static void ClearBehindText(char* block, size_t from, size_t to) {
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    char* const first = reinterpret_cast<char*>(
        (reinterpret_cast<uintptr_t>(block + from) + page - 1) & ~(page - 1));
    char* const last =
        reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(block + to) & ~(page - 1));
    // Advice only: where it is not taken, the pages are cleared instead.
    if (last > first && madvise(first, size_t(last - first), MADV_DONTNEED) == 0) {
        std::memset(block + from, 0, size_t(first - (block + from)));
        std::memset(last, 0, size_t(block + to - last));
    } else {
        std::memset(block + from, 0, to - from);
    }
}

int PrepareWordsInPlace(char* block, const char* input, const PartCut& cut, TextOut* output,
                        bool* switchMet, LineTrack* lines) {
    assert(input >= block && input <= block + 3 && cut.plain);
    const size_t headerLength = size_t(cut.begin[0] - input);
    const int parts = cut.parts;
    const char* const end = cut.begin[parts];
    Part part[kMaxParts] = {};
    if (LendMarks(cut, lines->tables, part)) return -1;
    // Each part writes over its own stretch from where it begins; the first begins at
    // the header's line break, which it reads before it writes behind it.
    for (int n = 0; n < parts; ++n) {
        TextOut& text = part[n].text;
        text.text = const_cast<char*>(cut.begin[n]) + (n == 0 ? 1 : 0);
        text.capacity = static_cast<uint32_t>(cut.begin[n + 1] - text.text) + 1;
        text.limit = output->limit;
    }
    RunParts(parts, [&](int n) {
        Part& mine = part[n];
        const char* cursor = cut.begin[n];
        const char* const stop = cut.begin[n + 1];
        LineTrack track{0, &mine.tables};
        mine.found = CopyPlainWordsInPlace(&cursor, &mine.text, &mine.switchMet, &track, stop);
        if (mine.found != 3) return;
        // What is written outgrew what was read: the rest goes to a text of its own,
        // its marks counted from its place behind the stretch.
        const uint32_t firstMark = mine.tables.markCount;
        // It begins small and grows as it needs, so that a rest takes memory for what it
        // holds, not for twice what is left of the stretch.
        if (OpenText(&mine.rest, 0)) {
            mine.found = -1;
            return;
        }
        PrepWord word;
        mine.found =
            CopyPlainWords(&cursor, stop, &mine.rest, &word, &mine.switchMet, &track, stop);
        for (uint32_t i = firstMark; i < mine.tables.markCount; ++i)
            mine.tables.marks[i] += mine.text.length;
    });
    int result = 1;
    for (int n = 0; n < parts; ++n) {
        assert(part[n].found <= 0);
        if (part[n].found < 0) result = -1;
    }
    if (result < 0) {
        FreeParts(parts, part, true);
        return -1;
    }
    // The places of the parts in the output, behind the header and its line feed.
    uint32_t at[kMaxParts];
    uint64_t total = headerLength + 1;
    bool fits = true;
    for (int n = 0; n < parts; ++n) {
        at[n] = static_cast<uint32_t>(total);
        fits = fits && block + total <= part[n].text.text;
        total += uint64_t(part[n].text.length) + part[n].rest.length;
    }
    // The moves of short words leave up to 15 bytes behind a text, which are cleared.
    const uint32_t capacity = MemCapacity(block);
    fits = fits && total + 16 < capacity;
    if (fits) {
        // Every part moves towards the front, in order, so none is written over before
        // it has moved; a part's rest goes behind it, in front of the next part's stretch.
        std::memmove(block, input, headerLength);
        block[headerLength] = '\n';
        for (int n = 0; n < parts; ++n) {
            std::memmove(block + at[n], part[n].text.text, part[n].text.length);
            if (part[n].rest.length)
                std::memcpy(block + at[n] + part[n].text.length, part[n].rest.text,
                            part[n].rest.length);
        }
        // Behind the text, what it was written over is cleared.
        ClearBehindText(block, total,
                        std::min<size_t>(static_cast<size_t>(end - block) + 1, capacity));
        output->text = block;
        output->length = static_cast<uint32_t>(total);
        output->capacity = capacity;
    } else {
        // Longer than the text it was written over: the output is a block of its own.
        TextOut whole;
        if (OpenText(&whole, total + 64) || AppendText(&whole, input, uint32_t(headerLength)) ||
            AppendChar(&whole, '\n')) {
            CloseText(&whole);
            FreeParts(parts, part, true);
            return -1;
        }
        bool failed = false;
        for (int n = 0; n < parts && !failed; ++n)
            failed =
                AppendText(&whole, part[n].text.text, part[n].text.length) ||
                (part[n].rest.length && AppendText(&whole, part[n].rest.text, part[n].rest.length));
        if (failed) {
            CloseText(&whole);
            FreeParts(parts, part, true);
            return -1;
        }
        whole.line = output->line;
        *output = whole;
    }
    TakeMarks(cut, part, at, switchMet, lines);
    FreeParts(parts, part, true);
    return 1;
}

// A plain file this large (one that does not begin with gzip's two magic bytes, which
// zlib reads as it stands) is read in parts on several threads, straight into the text.
constexpr uint64_t kReadInParts = uint64_t(8) << 20;

// Reads such a file whole into a new text: 1 when done, 0 when the file is not one of
// them or changed while it was read (nothing is left open), -1 when memory ran out.
int ReadPlainFileInParts(const char* path, TextOut* buffer) {
    int fd = OpenRegularFile(path);
    if (fd < 0) return 0;
    struct stat status;
    unsigned char magic[2] = {0, 0};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<uint64_t>(status.st_size) < kReadInParts || pread(fd, magic, 2, 0) != 2 ||
        (magic[0] == 0x1f && magic[1] == 0x8b)) {
        close(fd);
        return 0;
    }
    const uint64_t size = static_cast<uint64_t>(status.st_size);
    if (OpenText(buffer, size)) {
        close(fd);
        return -1;
    }
    if (size + 1 > buffer->capacity) {
        // Larger than a text may be: the reading by pieces tells so.
        CloseText(buffer);
        close(fd);
        return 0;
    }
    const int parts = PartCount(static_cast<int64_t>(size), int64_t(4) << 20);
    bool complete[kMaxParts];
    // Each part is read in pieces, so that the progress follows the bytes read and a stop
    // request ends the reading within a piece.
    constexpr uint64_t kPiece = uint64_t(4) << 20;
    SceneContext* context = GetSceneContext();
    std::atomic<uint64_t> read{0};
    RunParts(parts, [&](int n) {
        uint64_t at = static_cast<uint64_t>(PartBegin(static_cast<int64_t>(size), n, parts));
        const uint64_t end =
            static_cast<uint64_t>(PartBegin(static_cast<int64_t>(size), n + 1, parts));
        while (at < end && !(context && LoadCancelled(context))) {
            const uint64_t piece = std::min(end - at, kPiece);
            ssize_t got =
                pread(fd, buffer->text + at, static_cast<size_t>(piece), static_cast<off_t>(at));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            at += static_cast<uint64_t>(got);
            const uint64_t total = read.fetch_add(uint64_t(got)) + uint64_t(got);
            if (context) RaiseReadProgress(context, total, size);
        }
        complete[n] = at == end;
    });
    char more;
    bool done = pread(fd, &more, 1, static_cast<off_t>(size)) == 0;
    for (int n = 0; n < parts; ++n)
        done = done && complete[n];
    close(fd);
    if (context && LoadCancelled(context)) {
        CloseText(buffer);
        return -1; // stopped: nothing more is read
    }
    if (!done) {
        CloseText(buffer);
        return 0;
    }
    buffer->length = static_cast<uint32_t>(size);
    return 1;
}

} // namespace scene_prep
