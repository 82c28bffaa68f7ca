// Reading in parts on several threads, each part into its own place: a large plain file
// straight into its text, and the references pass's plain words of a large text.
#include "vrml/parallel_read.h"

#include "core/parallel.h"
#include "vrml/references_pass.h"
#include "vrml/scene_context.h"
#include "platform/file_access.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace scene_prep {

// A text this long is read in parts on several threads when it holds no DEF and no
// USE: each part runs from behind a line feed to behind a later one (no word and no
// comment goes on past a line feed, and a quoted string that does is left to the one
// reading), and gives what the one reading gives for it, with the lines counted from
// the part's beginning.
constexpr size_t kPassInParts = size_t(4) << 20;

// The words of [from, end of the text) in parts, appended to output, and their lines to
// the marks of lines. 1 when it was done; otherwise the output and the marks are as they
// were: 0 when a
// part met a DEF or a USE (or a string it leaves to the one reading) or the parts do not
// fit the output, -1 when a part could not have memory.
int CopyPlainWordsInParts(const char* from, const char* end, TextOut* output, bool* switchMet,
                          LineTrack* lines) {
    const size_t length = static_cast<size_t>(end - from);
    const int parts = PartCount(static_cast<int64_t>(length), kPassInParts / 2);
    if (length < kPassInParts || parts < 2) return 0;
    const char* begin[kMaxParts + 1];
    begin[0] = from;
    for (int n = 1; n < parts; ++n) {
        const char* p = from + PartBegin(static_cast<int64_t>(length), n, parts);
        if (p < begin[n - 1]) p = begin[n - 1];
        const void* feed = std::memchr(p, '\n', static_cast<size_t>(end - p));
        begin[n] = feed ? static_cast<const char*>(feed) + 1 : end;
    }
    begin[parts] = end;

    // The line breaks of the parts come first, so that each part writes the marks of its
    // lines straight into their place among the output's.
    uint32_t lineBreaks[kMaxParts];
    RunParts(parts, [&](int n) {
        uint32_t count = 0;
        for (const char* p = begin[n]; p < begin[n + 1]; ++p)
            count += (*p == '\n') | ((*p == '\r') & (p[1] != '\n'));
        lineBreaks[n] = count;
    });
    uint64_t marks = 0;
    for (int n = 0; n < parts; ++n)
        marks += lineBreaks[n];
    PassTables* tables = lines->tables;
    if (ReserveMarks(tables, marks)) return -1;

    struct Part {
        TextOut text;
        PassTables tables;
        bool switchMet;
        int found; // what CopyPlainWords gave at the part's end
    } part[kMaxParts] = {};
    for (int n = 0, first = 0; n < parts; first += static_cast<int>(lineBreaks[n]), ++n) {
        part[n].tables.marks = tables->marks + tables->markCount + first;
        part[n].tables.markCapacity = lineBreaks[n];
        part[n].tables.marksBorrowed = true;
    }
    // The parts' texts come from this thread's heap, which gives their pages back when
    // the load trims it; the other threads' heaps would keep them.
    for (int n = 0; n < parts; ++n)
        if (OpenText(&part[n].text, 2 * static_cast<uint64_t>(begin[n + 1] - begin[n]) + 64))
            part[n].found = -1;
    RunParts(parts, [&](int n) {
        Part& mine = part[n];
        if (mine.found < 0) return;
        const char* cursor = begin[n];
        PrepWord word;
        LineTrack track{0, &mine.tables};
        mine.found =
            CopyPlainWords(&cursor, end, &mine.text, &word, &mine.switchMet, &track, begin[n + 1]);
        assert(mine.found != 0 || mine.tables.markCount == lineBreaks[n]);
    });
    int result = 1;
    uint64_t total = 0;
    for (int n = 0; n < parts; ++n) {
        if (part[n].found != 0) result = part[n].found < 0 ? -1 : std::min(result, 0);
        total += part[n].text.length;
    }
    if (result == 1 && output->length + total + 1 > output->capacity) result = 0;
    uint32_t at[kMaxParts];
    if (result == 1) {
        for (int n = 0, place = static_cast<int>(0); n < parts; ++n) {
            at[n] = output->length + static_cast<uint32_t>(place);
            place += static_cast<int>(part[n].text.length);
        }
    }
    if (result == 1) {
        // The texts and their marks (offsets into the part's text until now) go to their
        // places in the output.
        RunParts(parts, [&](int n) {
            std::memcpy(output->text + at[n], part[n].text.text, part[n].text.length);
            for (uint32_t i = 0; i < part[n].tables.markCount; ++i)
                part[n].tables.marks[i] += at[n];
        });
        output->length += static_cast<uint32_t>(total);
        for (int n = 0; n < parts; ++n)
            *switchMet = *switchMet || part[n].switchMet;
        tables->markCount += static_cast<uint32_t>(marks);
        lines->line += static_cast<int32_t>(marks);
    }
    for (int n = 0; n < parts; ++n) {
        CloseText(&part[n].text);
        FreePassTables(&part[n].tables);
    }
    return result;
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
