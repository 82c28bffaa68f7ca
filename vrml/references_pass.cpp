// The references pass: plain words straight from the input into the output, DEFs
// entered into the index and their names recorded, USEs copied.
#include "vrml/references_pass.h"

#include "core/allocator.h"
#include "core/resource_limits.h"
#include "vrml/parallel_read.h"
#include "vrml/use_copies.h"

#include <cassert>
#include <cstddef>

namespace scene_prep {

// Steps over one line break: a carriage return and line feed are one.
static const char* PassLineBreak(const char* p) {
    return p + (p[0] == '\r' && p[1] == '\n' ? 2 : 1);
}

// Skips the blanks and commas at p (no stop stands among them: one stands behind a line
// feed).
static const char* SkipDelimiters(const char* p) {
    while (ClassOf(*p) == kDelimiter)
        ++p;
    return p;
}

// Passes the blanks, commas, comments and line breaks at p, up to the stop; the line
// breaks passed are counted in *lineBreaks.
static const char* SkipBlanksAndLines(const char* p, const char* stop, int32_t* lineBreaks) {
    while (p != stop) {
        const unsigned char kind = ClassOf(*p);
        if (kind == kDelimiter) {
            ++p;
        } else if (kind == kLineBreak) {
            p = PassLineBreak(p);
            ++*lineBreaks;
        } else if (kind == kComment) {
            p = SkipToLineBreak(p);
        } else {
            break;
        }
    }
    return p;
}

// In place, the output is written over the text being read, from the place where the
// part's text begins: a word or a bracket is written only when what it writes ends
// within what has been read, the blanks, comments and line breaks behind it included, so
// that no character is written over before it is read. Nothing is written for those, so
// the lines they end begin behind the word. A text in place holds no DEF, no USE and no
// quoted string.
template <bool kInPlace>
static int CopyPlainWordsTo(const char** cursor, const char* end, TextOut* out, PrepWord* word,
                            bool* switchMet, LineTrack* lines, const char* stop) {
    constexpr uint32_t kMove = 16;
    const char* p = *cursor;
    int result;
    for (;;) {
        if (p == stop) {
            result = 0;
            break;
        }
        const unsigned char kind = ClassOf(*p);
        if (kind == kOrdinary) {
            const char* start = p;
            do
                ++p;
            while (InWord(ClassOf(*p)));
            const size_t length = static_cast<size_t>(p - start);
            if (!kInPlace && length == 3 &&
                ((start[0] == 'D' && start[1] == 'E' && start[2] == 'F') ||
                 (start[0] == 'U' && start[1] == 'S' && start[2] == 'E'))) {
                std::memcpy(word->text, start, 3);
                word->text[3] = 0;
                word->length = 3;
                word->start = start;
                if (*p == '#') p = SkipToLineBreak(p);
                result = 1;
                break;
            }
            if (length == 6 && std::memcmp(start, "Switch", 6) == 0) *switchMet = true;
            const uint32_t kept = static_cast<uint32_t>(std::min<size_t>(length, kWordSize - 1));
            if constexpr (kInPlace) {
                char* const to = out->text + out->length;
                int32_t lineBreaks = 0;
                p = SkipBlanksAndLines(p, stop, &lineBreaks);
                if (to + kept + 1 > p) {
                    p = start;
                    result = 3;
                    break;
                }
                // Behind the part's stop, another part is writing: the long move reads only
                // what is read already.
                if (kept <= kMove && to + kMove <= start && start + kMove <= stop)
                    std::memcpy(to, start, kMove);
                else
                    std::memmove(to, start, kept);
                to[kept] = ' ';
                out->length += kept + 1;
                if (lineBreaks && AddMarks(lines, out->length, lineBreaks)) {
                    result = -1;
                    break;
                }
                continue;
            } else {
                if (out->length + kept + kMove + 1 >= out->capacity &&
                    ReserveText(out, kept + kMove + 1)) {
                    result = -1;
                    break;
                }
                char* const to = out->text + out->length;
                if (kept <= kMove && end - start >= static_cast<ptrdiff_t>(kMove))
                    std::memcpy(to, start, kMove);
                else
                    std::memcpy(to, start, kept);
                to[kept] = ' ';
                out->length += kept + 1;
                p = SkipDelimiters(p);
            }
            if (*p == '#') p = SkipToLineBreak(p);
        } else if (IsBlank(kind)) {
            if (kind == kDelimiter) {
                ++p;
                continue;
            }
            p = PassLineBreak(p);
            ++lines->line;
            if (AddMark(lines->tables, out->length)) {
                result = -1;
                break;
            }
        } else if (kind == kBracket) {
            const char bracket = *p;
            int32_t lineBreaks = 0;
            if constexpr (kInPlace) {
                const char* behind = SkipBlanksAndLines(p + 1, stop, &lineBreaks);
                if (out->text + out->length + 2 > behind) {
                    result = 3;
                    break;
                }
                p = behind;
            } else {
                if (out->length + 2 >= out->capacity && ReserveText(out, 2)) {
                    result = -1;
                    break;
                }
                ++p;
            }
            out->text[out->length] = bracket;
            out->text[out->length + 1] = bracket == '}' ? '\n' : ' ';
            out->length += 2;
            if (lineBreaks && AddMarks(lines, out->length, lineBreaks)) {
                result = -1;
                break;
            }
        } else if (kind == kQuote) {
            assert(!kInPlace);
            StringSpan span;
            ScanString(p, &span);
            if (stop && (span.end > stop || !span.closed || span.cut)) {
                result = 2;
                break;
            }
            if (!stop) ReportStringFaults(&span, lines->line);
            // The lines inside the string begin behind it.
            if (WriteString(out, p, &span) ||
                AddMarks(lines, out->length, static_cast<int32_t>(span.lineBreaks))) {
                result = -1;
                break;
            }
            p = span.end;
        } else if (kind == kComment) {
            p = SkipToLineBreak(p);
        } else {
            result = 0;
            break;
        }
    }
    *cursor = p;
    return result;
}

int CopyPlainWords(const char** cursor, const char* end, TextOut* out, PrepWord* word,
                   bool* switchMet, LineTrack* lines, const char* stop) {
    return CopyPlainWordsTo<false>(cursor, end, out, word, switchMet, lines, stop);
}

int CopyPlainWordsInPlace(const char** cursor, TextOut* out, bool* switchMet, LineTrack* lines,
                          const char* stop) {
    assert(stop && out->text <= *cursor + 1);
    return CopyPlainWordsTo<true>(cursor, stop, out, nullptr, switchMet, lines, stop);
}

int RunReferencesPass(const char* input, TextOut* output, PassTables* tables, StringPool* pool,
                      bool* switchMet, bool writeLaterCopies, char* writable) {
    *switchMet = false;
    if (std::strncmp(input, kByteOrderMark, 3) == 0) input += 3;
    const size_t length = writable ? TextLengthInParts(writable, input) : std::strlen(input);
    const char* end = input + length;
    *output = TextOut{};
    LineTrack lines{1, tables};
    // A large text is read in parts, cut once for either way of reading them.
    PartCut cut;
    const bool inParts =
        CutIntoParts(input + std::strcspn(input, "\r\n"), end, writable != nullptr, &cut);
    if (writable && inParts && cut.plain) {
        // A large text without references and strings is written over as it is read.
        output->limit = SceneTextLimit();
        output->line = &lines.line;
        return PrepareWordsInPlace(writable, input, cut, output, switchMet, &lines) > 0 ? 0 : 1;
    }
    // A pass drops blanks and comments and gives every word one blank; nothing but the
    // copies makes it more than twice as long. Room that is never written costs no memory.
    if (OpenText(output, 2 * static_cast<uint64_t>(length) + 64)) return 1;
    output->line = &lines.line;
    const char* cursor;
    if (CopyFirstLine(input, output, &cursor)) return 1;
    assert(!inParts || cursor == cut.begin[0]);

    if (inParts && CopyPlainWordsInParts(cut, output, switchMet, &lines) > 0) return 0;

    ReferencePass pass{};
    pass.source = input;
    pass.output = output;
    pass.tables = tables;
    pass.pool = pool;
    pass.writeLaterCopies = writeLaterCopies ? 1 : kLaterCopiesUnknown;
    pass.wordsBegin = output->length;
    pass.index.scanned = cursor;
    int failed = 0;
    PrepWord word, name;
    for (;;) {
        int found = CopyPlainWords(&cursor, end, output, &word, switchMet, &lines);
        if (found <= 0) {
            failed = found < 0;
            break;
        }
        const char* behindKeyword = cursor;
        if (!NextPrepWord(&name, &cursor)) {
            failed = 1;
            break;
        }
        // The lines between the keyword and behind its name; a USE's copy stands in the
        // line of the USE, so they begin behind it.
        const int32_t lineBreaks = LineAfter(behindKeyword, cursor) - 1;
        DefIndex* index = &pass.index;
        if (word.text[0] == 'D') {
            failed = AddMarks(&lines, output->length, lineBreaks) ||
                     RecordDefName(tables, pool, output->length, &name);
            // A DEF that reading ahead for an earlier USE has entered already is passed.
            if (!failed && word.start >= index->scanned) {
                failed = AddDef(index, input, &word, &name, cursor);
                index->scanned = cursor;
            }
        } else {
            if (index->scanned < cursor) index->scanned = cursor;
            failed =
                ExpandUse(&pass, &name, word.start) || AddMarks(&lines, output->length, lineBreaks);
        }
        if (failed) break;
    }
    MemFree(pass.frames);
    MemFree(pass.parts);
    FreeDefIndex(&pass.index);
    if (!failed && output->text) {
        // Clear what the moves of short words left behind the text.
        uint32_t behind = std::min<uint32_t>(16, output->capacity - output->length);
        std::memset(output->text + output->length, 0, behind);
    }
    return failed ? 1 : 0;
}

} // namespace scene_prep
