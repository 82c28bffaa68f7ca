// The words and texts of the scene text preparation.
//
// The preparation reads the text as words: runs of characters between blanks, tabs,
// line breaks and commas, where every brace and bracket is a word of its own and "#"
// starts a comment that runs to the end of its line. A double quote where a word would
// begin opens a quoted string, which is one word through its closing quote whatever it
// holds ("\" takes the next character with it); inside a word a quote is an ordinary
// character. The first line, the header, is never read as words; every pass copies it
// verbatim.
//
#pragma once

#include "core/allocator.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace scene_prep {

constexpr uint32_t kWordSize = 256; // 255 characters and the terminating zero
constexpr uint32_t kChunkSize = 4096;
constexpr uint32_t kInitialTextSize = 65536;
// The largest block the allocator hands out, kept a multiple of 8.
constexpr uint32_t kMaxBlockSize = 0xFFFFFFF0u;
// The most characters of a quoted string (between its quotes, as written) that are kept.
constexpr uint32_t kStringLimit = 65536;

constexpr char kHeaderV10[] = "#VRML V1.0 ascii";
constexpr char kHeaderV11[] = "#VRML V1.1 ascii";
constexpr size_t kHeaderLength = sizeof kHeaderV10 - 1;
// Every VRML 2.0 file begins so, whatever its encoding word ("utf8").
constexpr char kHeaderV20[] = "#VRML V2.0";
constexpr size_t kHeaderV20Length = sizeof kHeaderV20 - 1;
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// A quote is a character of a word, and where a word begins it opens a string; the
// characters of words come first and blanks last, so that one compare tells either.
enum CharClass : unsigned char {
    kOrdinary,
    kQuote,
    kEnd,
    kComment,
    kBracket,
    kDelimiter,
    kLineBreak
};

constexpr std::array<unsigned char, 256> kCharClasses = [] {
    std::array<unsigned char, 256> classes{};
    classes[0] = kEnd;
    for (unsigned char c : {' ', '\t', ','})
        classes[c] = kDelimiter;
    classes['\n'] = classes['\r'] = kLineBreak;
    classes['#'] = kComment;
    classes['"'] = kQuote;
    for (unsigned char c : {'{', '}', '[', ']'})
        classes[c] = kBracket;
    return classes;
}();

inline unsigned char ClassOf(char c) {
    return kCharClasses[static_cast<unsigned char>(c)];
}

// A delimiter or a line break.
inline bool IsBlank(unsigned char kind) {
    return kind >= kDelimiter;
}

// A character that a word goes on with.
inline bool InWord(unsigned char kind) {
    return kind <= kQuote;
}

// A quoted string as it stands in a text, from its opening quote.
struct StringSpan {
    const char* end;     // where reading goes on behind it
    uint32_t kept;       // characters kept between the quotes, as written
    uint32_t lineBreaks; // line breaks passed in reading it
    bool closed;         // it ends with its own closing quote
    bool cut;            // it holds more than kStringLimit characters
};

struct PrepWord {
    char text[kWordSize];
    uint32_t length;   // characters kept in text; a longer word is cut to the buffer
    const char* start; // first character of the word in the text being read
    StringSpan string; // for a quoted string, which alone begins with a quote
};

// A text being written. Its block comes zero-filled and is only ever appended to,
// so a zero always stands behind the last character.
struct TextOut {
    char* text;
    uint32_t length;
    uint32_t capacity;
    uint64_t limit;      // the most characters it may hold
    const int32_t* line; // the source line being written, when the text is a pass's output
};

// Set when a text would have grown past its limit, with the source line where it stopped.
inline bool limitReached = false;
inline int limitLine = 0;

// The source line behind the characters in front of to, counted from from (line 1).
// The character at to must be readable (a zero stands behind every text).
int32_t LineAfter(const char* from, const char* to);

void NoteLimitReached(const TextOut* out);

constexpr uint32_t kNone = UINT32_MAX;

template <size_t N> inline bool IsWord(const PrepWord* word, const char (&literal)[N]) {
    return word->length == N - 1 && std::memcmp(word->text, literal, N - 1) == 0;
}

// The end of the line of a comment: its line break or the end of the text.
inline const char* SkipToLineBreak(const char* p) {
    while (*p && *p != '\n' && *p != '\r')
        ++p;
    return p;
}

// A quote at p opens a string when it stands where a word begins (after a blank, a line
// break, a bracket or at from, a place where words begin).
inline bool OpensString(const char* p, const char* from) {
    return *p == '"' && (p == from || !InWord(ClassOf(p[-1])));
}

// Reads the quoted string whose opening quote is at p. A string that is never closed
// ends at the end of its line (where reading goes on), so that an unpaired quote does not
// take the rest of the file with it; one longer than kStringLimit keeps its first
// characters. A cut never splits a "\" from the character it takes.
void ScanString(const char* p, StringSpan* span);

// NextPrepWord's reading of the quoted string at p: 1.
int NextQuotedWord(PrepWord* word, const char** cursor, const char* p);

// Reads the next word from the cursor; 0 at the end of the text. A word longer than
// the buffer is cut, and the rest of it is consumed as part of it; a quoted string is
// one word (its first characters in the buffer).
inline int NextPrepWord(PrepWord* word, const char** cursor) {
    const char* p = *cursor;
    // Blanks and comments in front of the word.
    for (;;) {
        unsigned char kind = ClassOf(*p);
        if (IsBlank(kind)) {
            ++p;
        } else if (kind == kComment) {
            p = SkipToLineBreak(p);
        } else {
            break;
        }
    }
    word->start = p;
    unsigned char kind = ClassOf(*p);
    if (kind == kEnd || kind == kBracket) {
        word->length = kind == kBracket ? 1 : 0;
        word->text[0] = *p;
        word->text[word->length] = 0;
        *cursor = p + word->length;
        return static_cast<int>(word->length);
    }
    if (kind == kQuote) return NextQuotedWord(word, cursor, p);
    const char* end = p;
    while (InWord(ClassOf(*end)))
        ++end;
    size_t length = std::min<size_t>(static_cast<size_t>(end - p), kWordSize - 1);
    std::memcpy(word->text, p, length);
    word->text[length] = 0;
    word->length = static_cast<uint32_t>(length);
    // A "#" right behind the word ends it, and the rest of its line is a comment.
    if (*end == '#') end = SkipToLineBreak(end);
    *cursor = end;
    return 1;
}

// A new empty text with room for about the expected number of characters.
int OpenText(TextOut* out, size_t expected);

void CloseText(TextOut* out);

// Makes room for extra characters and the zero behind them. The block at least
// doubles, so that growing a text to n bytes copies O(n) bytes in all. When it cannot
// grow, the text is gone (the allocator has released it) and 1 comes back.
inline int ReserveText(TextOut* out, uint64_t extra) {
    uint64_t needed = static_cast<uint64_t>(out->length) + extra + 1;
    if (needed <= out->capacity) return 0;
    if (!out->text) return 1;
    if (needed > kMaxBlockSize || needed > out->limit + 1) {
        if (needed > out->limit + 1) NoteLimitReached(out);
        CloseText(out);
        return 1;
    }
    uint64_t grown =
        std::min<uint64_t>(std::max<uint64_t>(needed, static_cast<uint64_t>(out->capacity) * 2),
                           std::min<uint64_t>(kMaxBlockSize, out->limit + 1));
    out->text = static_cast<char*>(MemRealloc(0, out->text, static_cast<uint32_t>(grown)));
    if (!out->text) {
        out->length = out->capacity = 0;
        return 1;
    }
    out->capacity = static_cast<uint32_t>(grown);
    return 0;
}

inline int AppendText(TextOut* out, const char* bytes, uint32_t count) {
    if (ReserveText(out, count)) return 1;
    std::memcpy(out->text + out->length, bytes, count);
    out->length += count;
    return 0;
}

inline int AppendChar(TextOut* out, char c) {
    if (out->length + 1 >= out->capacity && ReserveText(out, 1)) return 1;
    out->text[out->length++] = c;
    return 0;
}

// Appends count characters that the output already holds at start.
int AppendOwnText(TextOut* out, uint32_t start, uint32_t count);

// A quoted string and one space: as written, or, cut or never closed, its kept
// characters between two quotes.
int WriteString(TextOut* out, const char* quote, const StringSpan* span);

// A word and one space; a closing brace and a line feed.
inline int WriteWord(TextOut* out, const PrepWord* word) {
    if (word->text[0] == '"') [[unlikely]]
        return WriteString(out, word->start, &word->string);
    if (IsWord(word, "}")) return AppendText(out, "}\n", 2);
    if (ReserveText(out, word->length + 1)) return 1;
    std::memcpy(out->text + out->length, word->text, word->length);
    out->length += word->length;
    out->text[out->length++] = ' ';
    return 0;
}

// Writes the first line of the input and a line feed; the words begin at the line break.
int CopyFirstLine(const char* input, TextOut* out, const char** cursor);

// What the preparation says of a string it could not keep whole.
void ReportStringFaults(const StringSpan* span, int32_t line);

} // namespace scene_prep
