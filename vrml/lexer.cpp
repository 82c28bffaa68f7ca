#include "vrml/lexer.h"

#include "core/allocator.h"
#include "vrml/text_tables.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>

int currentLine = 0;

namespace {

// Line feeds are counted when the cursor steps past them, never when a reader merely
// stops on one; SkipComment is the one exception and its callers step past silently.
// A line feed adds lineFeedStep: 1 for a text without marks, 0 for one with them.

// The line marks of the text being read (see TextTables), and the first mark the
// reading has not reached, with its place (never reached without marks).
struct TextLines {
    const char* text = nullptr;
    const uint32_t* marks = nullptr;
    int32_t count = 0;
    int32_t next = 0;
    uintptr_t nextAt = UINTPTR_MAX;
    bool held = false; // the line is held (HoldTextLine)
};

TextLines textLines;
int lineFeedStep = 1;

enum CharClass : uint8_t {
    CharWord,    // part of a word (tab, comma and "]" included)
    CharQuote,   // part of a word, and where a word begins, the start of a quoted string
    CharEnd,     // the terminating zero
    CharBlank,   // space, carriage return
    CharNewline, // line feed: a blank that is counted
    CharSingle,  // "{", "}", "[": a word of its own
    CharComment, // "#"
};

struct CharTable {
    uint8_t classes[256];
    constexpr CharTable() : classes() {
        for (uint8_t& c : classes)
            c = CharWord;
        classes[0] = CharEnd;
        classes[uint8_t(' ')] = CharBlank;
        classes[uint8_t('\r')] = CharBlank;
        classes[uint8_t('\n')] = CharNewline;
        classes[uint8_t('"')] = CharQuote;
        classes[uint8_t('{')] = CharSingle;
        classes[uint8_t('}')] = CharSingle;
        classes[uint8_t('[')] = CharSingle;
        classes[uint8_t('#')] = CharComment;
    }
};

constexpr CharTable kChars;

char tokenBuffer[kTokenBufferSize];
char maskBuffer[kTokenBufferSize];

CharClass ClassOf(char c) {
    return CharClass(kChars.classes[uint8_t(c)]);
}

// The reading has come to p at or behind the next mark: currentLine becomes the line
// that begins at the last mark at or in front of p.
[[gnu::noinline]] void ReachMark(const char* p) {
    TextLines& lines = textLines;
    const uint32_t offset = uint32_t(p - lines.text);
    const uint32_t* end = lines.marks + lines.count;
    const uint32_t* after = lines.marks + lines.next + 1;
    // Mostly the mark reached is the next one; a stretch passed at once is searched.
    if (after < end && *after <= offset) after = std::upper_bound(after, end, offset);
    lines.next = int32_t(after - lines.marks);
    currentLine = 1 + lines.next;
    lines.nextAt = after < end ? uintptr_t(lines.text + *after) : UINTPTR_MAX;
}

// A word begins at p.
inline void NoteWordAt(const char* p) {
    if (uintptr_t(p) >= textLines.nextAt) ReachMark(p);
}

bool IsBlank(char c) {
    return c == ' ' || c == '\n' || c == '\r';
}

// Outside quotes the string readers also take tab and comma as separators, as VRML
// does, so that a list written with commas reads the same before and after the text
// has been prepared.
bool IsSeparator(char c) {
    return IsBlank(c) || c == '\t' || c == ',';
}

// Skips the comment under the cursor and the line feed that ends it. Returns false
// when the comment ran to the end of the text (the cursor is then on the zero).
bool PassComment(char*& p) {
    assert(*p == '#');
    if (SkipComment(&p)) return false;
    ++p;
    return true;
}

// Steps past one character, counting it if it is a line feed.
void Pass(char*& p) {
    assert(*p);
    if (*p == '\n') currentLine += lineFeedStep;
    ++p;
}

// Passes the separators and comments in front of a string value or list element.
// Returns false when the text ends first (the cursor is then on the zero).
bool PassSeparators(char*& p) {
    for (;;) {
        if (*p == 0) return false;
        if (IsSeparator(*p)) {
            Pass(p);
        } else if (*p == '#') {
            if (!PassComment(p)) return false;
        } else {
            NoteWordAt(p);
            return true;
        }
    }
}

// A string value under construction in a tracked block that grows by doubling.
struct TextBlock {
    char* data;
    uint32_t length;
    uint32_t capacity;
};

constexpr uint32_t kTextStep = 48;

bool BeginText(TextBlock& text) {
    text.data = static_cast<char*>(MemAlloc(0, kTextStep));
    text.length = 0;
    text.capacity = text.data ? MemCapacity(text.data) : 0;
    return text.data != nullptr;
}

// Appends c, keeping room for the terminator. On a failed growth the block is gone
// (MemRealloc has released it) and the result is false.
bool AppendText(TextBlock& text, char c) {
    if (text.length + 1 >= text.capacity) {
        if (text.capacity > UINT32_MAX / 2 - 16) {
            MemFree(text.data);
            text.data = nullptr;
            return false;
        }
        text.data = static_cast<char*>(MemRealloc(0, text.data, text.capacity * 2));
        if (!text.data) return false;
        text.capacity = MemCapacity(text.data);
    }
    text.data[text.length++] = c;
    return true;
}

char* FinishText(TextBlock& text) {
    text.data[text.length] = 0;
    return text.data;
}

char* DropText(TextBlock& text) {
    MemFree(text.data);
    return nullptr;
}

enum QuotedEnd { QuoteClosed, TextEnded, OutOfMemory };

// Collects a quoted string's contents after its opening quote, up to and past the
// closing one. At the end of the text it keeps what it collected and leaves the
// cursor on the zero. On OutOfMemory the block is gone.
QuotedEnd CollectQuoted(char*& p, TextBlock& text) {
    for (;;) {
        char c = *p;
        if (c == 0) return TextEnded;
        if (c == '"') {
            ++p;
            return QuoteClosed;
        }
        if (c == '\\') {
            ++p;
            c = *p;
            if (c == 0) return TextEnded;
        }
        if (!AppendText(text, c)) return OutOfMemory;
        Pass(p);
    }
}

// An unquoted string is one word. It ends at a separator, at "#" (the comment stays for
// the next reader), at "{" or "}" (left for the node handler, so that a value written
// right against the node's closing brace still ends the node), and inside a bracketed
// list also at "]", which then closes the list. Elsewhere "[" and "]" are ordinary
// characters of the word, as file names may hold them. The cursor stays on the
// character that ends the word.
bool EndsUnquoted(char c, bool inList) {
    switch (c) {
    case 0:
    case ' ':
    case '\n':
    case '\r':
    case '\t':
    case ',':
    case '#':
    case '{':
    case '}':
        return true;
    case ']':
        return inList;
    default:
        return false;
    }
}

bool CollectUnquoted(char*& p, TextBlock& text, bool inList) {
    for (; !EndsUnquoted(*p, inList); ++p)
        if (!AppendText(text, *p)) return false;
    return true;
}

} // namespace

void SetTextLines(const char* text, const TextTables* tables, const char* cursor, int line) {
    textLines = TextLines{};
    lineFeedStep = 1;
    currentLine = line;
    // Tables made for another text (one put in place without its own) are no guide.
    if (!text || !tables || tables->text != text) return;
    assert(cursor >= text);
    textLines.text = text;
    textLines.marks = tables->lineMarks;
    textLines.count = std::max(tables->lineMarkCount, 0);
    const uint32_t* end = textLines.marks + textLines.count;
    const uint32_t* after = std::upper_bound(textLines.marks, end, uint32_t(cursor - text));
    textLines.next = int32_t(after - textLines.marks);
    textLines.nextAt = after < end ? uintptr_t(text + *after) : UINTPTR_MAX;
    lineFeedStep = 0;
    if (tables->laterDepth > 0) HoldTextLine(tables->later[tables->laterFrames[0]].line);
}

void HoldTextLine(int line) {
    textLines.held = true;
    textLines.nextAt = UINTPTR_MAX;
    currentLine = line;
}

void MovedCursor(const char* from, const char* to) {
    if (textLines.held) return;
    if (!textLines.text) {
        if (to >= from)
            currentLine += int(std::count(from, to, '\n'));
        else
            currentLine -= int(std::count(to, from, '\n'));
        return;
    }
    TextLines& lines = textLines;
    const uint32_t* end = lines.marks + lines.count;
    const uint32_t* after = std::upper_bound(lines.marks, end, uint32_t(to - lines.text));
    lines.next = int32_t(after - lines.marks);
    currentLine = 1 + lines.next;
    lines.nextAt = after < end ? uintptr_t(lines.text + *after) : UINTPTR_MAX;
}

void PassedText(const char* cursor, int lineFeeds) {
    if (textLines.text)
        NoteWordAt(cursor);
    else
        currentLine += lineFeeds;
}

int SkipComment(char** cursor) {
    assert(cursor && *cursor);
    char* p = *cursor;
    while (*p != '\n' && *p != '\r' && *p != 0)
        ++p;
    *cursor = p;
    if (*p == 0) return 1;
    if (*p == '\n') currentLine += lineFeedStep;
    return 0;
}

// ReadWord's reading of the quoted string that begins at p, through its closing quote.
[[gnu::noinline]] static int ReadQuotedWord(char** cursor, const char** word, char* p) {
    const char* start = p;
    for (++p; *p && *p != '"'; Pass(p))
        if (*p == '\\' && p[1]) ++p;
    if (*p) ++p;
    *word = start;
    // A comment right behind the string goes with it, up to and past its line feed.
    if (*p == '#') PassComment(p);
    *cursor = p;
    return p - start > INT32_MAX ? INT32_MAX : int(p - start);
}

int ReadWord(char** cursor, const char** word) {
    assert(cursor && *cursor);
    char* p = *cursor;
    for (;;) {
        switch (ClassOf(*p)) {
        case CharEnd:
            *cursor = p;
            return -1;
        case CharNewline:
            currentLine += lineFeedStep;
            [[fallthrough]];
        case CharBlank:
            ++p;
            continue;
        case CharComment:
            if (!PassComment(p)) {
                *cursor = p;
                return -1;
            }
            continue;
        case CharSingle:
            NoteWordAt(p);
            *word = p;
            *cursor = p + 1;
            return 1;
        case CharQuote:
            NoteWordAt(p);
            return ReadQuotedWord(cursor, word, p);
        case CharWord:
            break;
        }
        break;
    }

    NoteWordAt(p);
    const char* start = p;
    do
        ++p;
    while (ClassOf(*p) <= CharQuote);
    *word = start;
    int length = p - start > INT32_MAX ? INT32_MAX : int(p - start);
    // A comment right behind the word goes with it, up to and past its line feed.
    if (*p == '#') PassComment(p);
    *cursor = p;
    return length;
}

const char* ReadToken(char** cursor) {
    const char* word;
    int length = ReadWord(cursor, &word);
    if (length < 0) return nullptr;
    if (length > kTokenBufferSize - 1) length = kTokenBufferSize - 1;
    std::memcpy(tokenBuffer, word, size_t(length));
    tokenBuffer[length] = 0;
    return tokenBuffer;
}

char* ReadString(char** cursor) {
    assert(cursor && *cursor);
    TextBlock text;
    if (!BeginText(text)) return nullptr;
    char* p = *cursor;
    if (!PassSeparators(p)) {
        *cursor = p;
        return DropText(text);
    }
    bool collected;
    if (*p == '"') {
        ++p;
        collected = CollectQuoted(p, text) != OutOfMemory;
    } else {
        collected = CollectUnquoted(p, text, false);
    }
    *cursor = p;
    return collected ? FinishText(text) : nullptr;
}

char* ReadStringList(char** cursor) {
    assert(cursor && *cursor);
    TextBlock text;
    if (!BeginText(text)) return nullptr;
    char* p = *cursor;
    bool inList = false;
    for (;;) {
        if (!PassSeparators(p)) {
            *cursor = p;
            return DropText(text);
        }
        char c = *p;
        if (c == '[') {
            inList = true;
            ++p;
        } else if (c == ']') {
            *cursor = p + 1;
            return FinishText(text);
        } else if (c == '{' || c == '}') {
            // A missing value or a list without its "]": the brace stays for the node.
            *cursor = p;
            return FinishText(text);
        } else if (c == '"') {
            ++p;
            QuotedEnd end = CollectQuoted(p, text);
            if (end == OutOfMemory) return nullptr;
            if (end == TextEnded || !inList) {
                *cursor = p;
                return FinishText(text);
            }
            if (!AppendText(text, '\n')) return nullptr;
        } else {
            if (!CollectUnquoted(p, text, inList)) return nullptr;
            if (!inList) {
                *cursor = p;
                return FinishText(text);
            }
            if (!AppendText(text, '\n')) return nullptr;
            if (*p == 0) {
                // The text ended on the word, which was still open.
                *cursor = p;
                return FinishText(text);
            }
        }
    }
}

namespace {

// Collects the words of a bit-mask value, joined by "|", in the mask buffer. A word is
// kept whole or not at all: one that does not fit is dropped, so that it cannot be
// taken for a shorter keyword and the words after it still count.
struct MaskWords {
    int length = 0;
    int mark = -1; // where the word being read begins, its "|" included; -1 between words
    bool cut = false;

    void Add(char c) {
        if (mark < 0) {
            mark = length;
            if (length > 0) Put('|');
        }
        Put(c);
    }
    void Put(char c) {
        if (length < kTokenBufferSize - 1)
            maskBuffer[length++] = c;
        else
            cut = true;
    }
    void EndWord() {
        if (mark >= 0 && cut) length = mark;
        mark = -1;
        cut = false;
    }
    const char* Finish() {
        EndWord();
        maskBuffer[length] = 0;
        return maskBuffer;
    }
};

} // namespace

const char* ReadMaskText(char** cursor) {
    assert(cursor && *cursor);
    char* p = *cursor;
    // Blanks and comments before the value.
    for (;;) {
        const char c = *p;
        if (c == 0) {
            *cursor = p;
            return nullptr;
        }
        if (c == '#') {
            if (!PassComment(p)) {
                *cursor = p;
                return nullptr;
            }
            continue;
        }
        if (!IsBlank(c)) break;
        Pass(p);
    }
    MaskWords words;
    const bool group = *p == '(';
    if (group) ++p;
    for (;;) {
        const char c = *p;
        if (c == 0 || c == '}') break; // the brace stays for the node
        if (c == '#') {
            words.EndWord();
            if (!PassComment(p) || !group) break;
            continue;
        }
        if (IsBlank(c)) {
            if (!group) break; // the cursor stays on the blank
            words.EndWord();
            Pass(p);
            continue;
        }
        ++p;
        if (c == ')' && group) break;
        if (c == '|' || c == '(' || c == ')')
            words.EndWord();
        else
            words.Add(c);
    }
    *cursor = p;
    return words.Finish();
}

int MaskHasWord(const char* mask, const char* word) {
    assert(mask && word && *word);
    const size_t length = std::strlen(word);
    for (const char* w = mask;; ++w) {
        const char* end = std::strchr(w, '|');
        const size_t size = end ? size_t(end - w) : std::strlen(w);
        if (size == length && std::memcmp(w, word, length) == 0) return 1;
        if (!end) return 0;
        w = end;
    }
}
