// The words and texts of the scene text preparation: quoted strings, texts that grow,
// the first line and what is said of strings that are not kept whole.
#include "vrml/prep_text.h"

#include "core/error_list.h"
#include "core/resource_limits.h"

#include <cassert>

namespace scene_prep {

// The source line behind the characters in front of to, counted from from (line 1).
// The character at to must be readable (a zero stands behind every text).
int32_t LineAfter(const char* from, const char* to) {
    int32_t line = 1;
    for (const char* p = from; p < to; ++p)
        line += *p == '\n' || (*p == '\r' && p[1] != '\n');
    return line;
}

void NoteLimitReached(const TextOut* out) {
    limitReached = true;
    limitLine = out->line ? *out->line : LineAfter(out->text, out->text + out->length);
}

// Reads the quoted string whose opening quote is at p. A string that is never closed
// ends at the end of its line (where reading goes on), so that an unpaired quote does not
// take the rest of the file with it; one longer than kStringLimit keeps its first
// characters. A cut never splits a "\" from the character it takes.
void ScanString(const char* p, StringSpan* span) {
    const char* const begin = p + 1;
    const char* q = begin;
    const char* keepEnd = begin;      // the last place within the limit between characters
    const char* firstBreak = nullptr; // the place in front of the first line break
    uint32_t lineBreaks = 0;
    for (;;) {
        if (static_cast<size_t>(q - begin) <= kStringLimit) keepEnd = q;
        char c = *q;
        if (c == 0 || c == '"') break;
        const char* at = q;
        if (c == '\\') {
            if (!q[1]) break; // a "\" that ends the text takes nothing
            c = *++q;
        }
        if (c == '\n' || c == '\r') {
            lineBreaks += c == '\n' || q[1] != '\n';
            if (!firstBreak) firstBreak = at;
        }
        ++q;
    }
    const char* contentEnd = q;
    span->closed = *q == '"';
    if (span->closed) {
        span->end = q + 1;
        span->lineBreaks = lineBreaks;
    } else {
        // Up to the first line break, or the end of the text; a "\" in front of either
        // is dropped.
        contentEnd = firstBreak ? firstBreak : q;
        span->end = contentEnd + (*contentEnd == '\\' ? 1 : 0);
        span->lineBreaks = 0;
    }
    const size_t length = static_cast<size_t>(contentEnd - begin);
    span->cut = length > kStringLimit;
    span->kept = static_cast<uint32_t>(span->cut ? keepEnd - begin : length);
}

// NextPrepWord's reading of the quoted string at p: 1.
[[gnu::noinline]] int NextQuotedWord(PrepWord* word, const char** cursor, const char* p) {
    ScanString(p, &word->string);
    word->start = p;
    const size_t length = std::min<size_t>(word->string.end - p, kWordSize - 1);
    std::memcpy(word->text, p, length);
    word->text[length] = 0;
    word->length = static_cast<uint32_t>(length);
    *cursor = word->string.end;
    return 1;
}

// A new empty text with room for about the expected number of characters.
int OpenText(TextOut* out, size_t expected) {
    out->limit = SceneTextLimit();
    out->line = nullptr;
    const uint64_t most =
        std::max<uint64_t>(kInitialTextSize, std::min<uint64_t>(kMaxBlockSize, out->limit + 1));
    uint32_t capacity = static_cast<uint32_t>(
        std::clamp<uint64_t>(static_cast<uint64_t>(expected) + 1, kInitialTextSize, most));
    out->text = static_cast<char*>(MemAlloc(0, capacity));
    out->length = 0;
    out->capacity = out->text ? capacity : 0;
    return out->text ? 0 : 1;
}

void CloseText(TextOut* out) {
    MemFree(out->text);
    out->text = nullptr;
    out->length = out->capacity = 0;
}

// Appends count characters that the output already holds at start.
int AppendOwnText(TextOut* out, uint32_t start, uint32_t count) {
    assert(static_cast<uint64_t>(start) + count <= out->length);
    // Copies repeated many times grow the text in large steps: the grown block is not
    // cleared, since the pass writes every byte up to its end and clears behind it.
    const uint64_t needed = static_cast<uint64_t>(out->length) + count + 1;
    if (needed > out->capacity && out->text && needed <= kMaxBlockSize &&
        needed <= out->limit + 1) {
        const uint64_t grown = std::min<uint64_t>(
            std::max<uint64_t>(needed, static_cast<uint64_t>(out->capacity) * 2),
            std::min<uint64_t>(kMaxBlockSize, out->limit + 1));
        char* text = static_cast<char*>(MemAllocUncleared(0, static_cast<uint32_t>(grown)));
        if (!text) {
            CloseText(out);
            return 1;
        }
        std::memcpy(text, out->text, out->length);
        MemFree(out->text);
        out->text = text;
        out->capacity = static_cast<uint32_t>(grown);
    }
    if (ReserveText(out, count)) return 1;
    std::memcpy(out->text + out->length, out->text + start, count);
    out->length += count;
    return 0;
}

// A quoted string and one space: as written, or, cut or never closed, its kept
// characters between two quotes.
[[gnu::noinline]] int WriteString(TextOut* out, const char* quote, const StringSpan* span) {
    if (span->closed && !span->cut) {
        const uint32_t count = static_cast<uint32_t>(span->end - quote);
        if (ReserveText(out, count + 1)) return 1;
        std::memcpy(out->text + out->length, quote, count);
        out->length += count;
    } else {
        if (ReserveText(out, span->kept + 3)) return 1;
        out->text[out->length++] = '"';
        std::memcpy(out->text + out->length, quote + 1, span->kept);
        out->length += span->kept;
        out->text[out->length++] = '"';
    }
    out->text[out->length++] = ' ';
    return 0;
}

// Writes the first line of the input and a line feed; the words begin at the line break.
int CopyFirstLine(const char* input, TextOut* out, const char** cursor) {
    size_t length = std::strcspn(input, "\r\n");
    *cursor = input + length;
    if (AppendText(out, input, static_cast<uint32_t>(length))) return 1;
    return AppendChar(out, '\n');
}

// What the preparation says of a string it could not keep whole.
void ReportStringFaults(const StringSpan* span, int32_t line) {
    if (!span->closed)
        ReportFormatted(ERR_SCENE,
                        "Quoted string without its closing quote ends at the end of its line "
                        "(Line:%d).",
                        line);
    if (span->cut)
        ReportFormatted(ERR_SCENE, "Quoted string longer than %u characters cut (Line:%d).",
                        kStringLimit, line);
}

} // namespace scene_prep
