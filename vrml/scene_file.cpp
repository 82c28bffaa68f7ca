// Reading a scene file and preparing its text for the lexer.
//
// The preparation reads the text as words: runs of characters between blanks, tabs,
// line breaks and commas, where every brace and bracket is a word of its own and "#"
// starts a comment that runs to the end of its line. A double quote where a word would
// begin opens a quoted string, which is one word through its closing quote whatever it
// holds ("\" takes the next character with it); inside a word a quote is an ordinary
// character. The first line, the header, is never read as words; every pass copies it
// verbatim.
//
// Beside the text, the passes keep its tables (vrml/text_tables.h): the source line of
// every place, the DEF names they took out, and the cameras of Switch children that were
// not chosen. Lines are counted as an editor shows them: a line feed, a carriage return
// and line feed, or a carriage return alone ends a line.
#include "vrml/scene_file.h"

#include "core/allocator.h"
#include "core/error_list.h"
#include "core/parallel.h"
#include "core/resource_limits.h"
#include "vrml/scene_context.h"
#include "vrml/text_tables.h"
#include "platform/file_access.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cinttypes>
#include <cstring>

namespace {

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

unsigned char ClassOf(char c) {
    return kCharClasses[static_cast<unsigned char>(c)];
}

// A delimiter or a line break.
bool IsBlank(unsigned char kind) {
    return kind >= kDelimiter;
}

// A character that a word goes on with.
bool InWord(unsigned char kind) {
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
bool limitReached = false;
int limitLine = 0;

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

enum : uint32_t { kNotCopied, kCopying, kCopied };

constexpr uint32_t kNone = UINT32_MAX;

// One DEF of the source, in the order of the source.
struct DefEntry {
    uint32_t position;   // offset of the word DEF
    uint32_t name;       // offset of the name; its first nameLength characters are the word
    uint32_t nameLength; // as the word reader keeps it
    uint32_t body;       // offset right behind the name: a copy reads its words from here
    uint32_t copyState;  // kNotCopied, kCopying (a frame is reading it) or kCopied
    uint32_t copyStart;  // where its first copy stands in the output
    uint32_t copyLength;
    uint32_t namesBegin; // the DEF names its first copy recorded, [namesBegin, namesEnd)
    uint32_t namesEnd;
    // The DEFs of one name form a chain back to the first one, with a jump pointer in
    // every entry (the skew-binary scheme: following jumps and previous links reaches
    // any earlier entry in a logarithmic number of steps).
    uint32_t previous; // the DEF of the same name before this one, kNone for the first
    uint32_t jump;     // an earlier DEF of the name (the first one points to itself)
    uint32_t depth;    // how many DEFs of the name stand before this one
};

// All DEFs of one name met so far: the first and the latest.
struct DefName {
    uint32_t first;
    uint32_t last;
    uint32_t hash;
};

// The DEF positions of a source. It is filled while the references pass reads the
// text, so that the text is read once; a USE that needs a DEF further on reads ahead
// (with the same word rules, from where the index stopped) and the pass, coming to
// those words later, does not enter them again. Names are found through an
// open-addressing table of name numbers (plus one, 0 for an empty slot).
struct DefIndex {
    DefEntry* entries;
    uint32_t entryCount;
    uint32_t entryCapacity;
    DefName* names;
    uint32_t nameCount;
    uint32_t nameCapacity;
    uint32_t* slots;
    uint32_t slotMask;
    const char* scanned; // every DEF in front of this place is entered; a word boundary
    bool complete;       // the whole source has been read for DEFs
};

struct CopyFrame {
    const char* cursor;
    int64_t level;
    uint32_t entry;
};

// The zero-terminated names and texts of the tables, one block for all passes.
struct StringPool {
    char* text;
    uint32_t length;
    uint32_t capacity;
};

// The tables of one pass's output while it is written; names and texts are offsets
// into the pool, kNone for none.
struct NamePlace {
    uint32_t offset;
    uint32_t name;
};

struct AsidePlace {
    uint32_t offset;
    int32_t line;
    uint32_t defName;
    uint32_t text;
};

// The line marks: marks[k] is where the words of the source's line k + 2 begin in the
// pass's output (line 1 begins at 0); see TextTables.
struct PassTables {
    uint32_t* marks;
    uint32_t markCount;
    uint32_t markCapacity;
    bool marksBorrowed; // marks is a stretch of another table's block, which it fills
    NamePlace* defs;
    uint32_t defCount;
    uint32_t defCapacity;
    AsidePlace* asides;
    uint32_t asideCount;
    uint32_t asideCapacity;
};

// The source line of the reading place of a pass that reads the source; each line break
// it passes marks where the next line begins.
struct LineTrack {
    int32_t line;
    PassTables* tables;
};

struct ReferencePass {
    const char* source;
    DefIndex index;
    CopyFrame* frames; // one per DEF at most: a definition being copied is never entered again
    uint32_t frameCapacity;
    TextOut* output;
    PassTables* tables;
    StringPool* pool;
};

// A Switch pass carries the tables of its input over to its output as it copies.
struct SwitchPass {
    const char* input;
    TextOut* output;
    const PassTables* from;
    PassTables* to;
    StringPool* pool;
    uint32_t nextMark; // the first mark, DEF name and set-aside node of from not yet passed
    uint32_t nextDef;
    uint32_t nextAside;
    int32_t line; // the source line of the output's end
};

enum class SwitchOutcome { Replaced, NoneReplaced, Failed };

} // namespace

static void* AllocArray(uint64_t count, uint64_t size) {
    uint64_t bytes = count * size;
    if (count && bytes / count != size) return nullptr;
    if (bytes > kMaxBlockSize) return nullptr;
    return MemAlloc(0, static_cast<uint32_t>(bytes));
}

template <size_t N> static bool IsWord(const PrepWord* word, const char (&literal)[N]) {
    return word->length == N - 1 && std::memcmp(word->text, literal, N - 1) == 0;
}

// The end of the line of a comment: its line break or the end of the text.
static inline const char* SkipToLineBreak(const char* p) {
    while (*p && *p != '\n' && *p != '\r')
        ++p;
    return p;
}

// Steps over one line break: a carriage return and line feed are one.
static const char* PassLineBreak(const char* p) {
    return p + (p[0] == '\r' && p[1] == '\n' ? 2 : 1);
}

// A quote at p opens a string when it stands where a word begins (after a blank, a line
// break, a bracket or at from, a place where words begin).
static bool OpensString(const char* p, const char* from) {
    return *p == '"' && (p == from || !InWord(ClassOf(p[-1])));
}

// Reads the quoted string whose opening quote is at p. A string that is never closed
// ends at the end of its line (where reading goes on), so that an unpaired quote does not
// take the rest of the file with it; one longer than kStringLimit keeps its first
// characters. A cut never splits a "\" from the character it takes.
static void ScanString(const char* p, StringSpan* span) {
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
[[gnu::noinline]] static int NextQuotedWord(PrepWord* word, const char** cursor, const char* p) {
    ScanString(p, &word->string);
    word->start = p;
    const size_t length = std::min<size_t>(word->string.end - p, kWordSize - 1);
    std::memcpy(word->text, p, length);
    word->text[length] = 0;
    word->length = static_cast<uint32_t>(length);
    *cursor = word->string.end;
    return 1;
}

// Reads the next word from the cursor; 0 at the end of the text. A word longer than
// the buffer is cut, and the rest of it is consumed as part of it; a quoted string is
// one word (its first characters in the buffer).
static int NextPrepWord(PrepWord* word, const char** cursor) {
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
static int OpenText(TextOut* out, size_t expected) {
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

static void CloseText(TextOut* out) {
    MemFree(out->text);
    out->text = nullptr;
    out->length = out->capacity = 0;
}

// Makes room for extra characters and the zero behind them. The block at least
// doubles, so that growing a text to n bytes copies O(n) bytes in all. When it cannot
// grow, the text is gone (the allocator has released it) and 1 comes back.
static int ReserveText(TextOut* out, uint64_t extra) {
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

static int AppendText(TextOut* out, const char* bytes, uint32_t count) {
    if (ReserveText(out, count)) return 1;
    std::memcpy(out->text + out->length, bytes, count);
    out->length += count;
    return 0;
}

static int AppendChar(TextOut* out, char c) {
    if (out->length + 1 >= out->capacity && ReserveText(out, 1)) return 1;
    out->text[out->length++] = c;
    return 0;
}

// Appends count characters that the output already holds at start.
static int AppendOwnText(TextOut* out, uint32_t start, uint32_t count) {
    assert(static_cast<uint64_t>(start) + count <= out->length);
    if (ReserveText(out, count)) return 1;
    std::memcpy(out->text + out->length, out->text + start, count);
    out->length += count;
    return 0;
}

// A quoted string and one space: as written, or, cut or never closed, its kept
// characters between two quotes.
[[gnu::noinline]] static int WriteString(TextOut* out, const char* quote, const StringSpan* span) {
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

// A word and one space; a closing brace and a line feed.
static inline int WriteWord(TextOut* out, const PrepWord* word) {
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
static int CopyFirstLine(const char* input, TextOut* out, const char** cursor) {
    size_t length = std::strcspn(input, "\r\n");
    *cursor = input + length;
    if (AppendText(out, input, static_cast<uint32_t>(length))) return 1;
    return AppendChar(out, '\n');
}

// What the preparation says of a string it could not keep whole.
static void ReportStringFaults(const StringSpan* span, int32_t line) {
    if (!span->closed)
        ReportFormatted(ERR_SCENE,
                        "Quoted string without its closing quote ends at the end of its line "
                        "(Line:%d).",
                        line);
    if (span->cut)
        ReportFormatted(ERR_SCENE, "Quoted string longer than %u characters cut (Line:%d).",
                        kStringLimit, line);
}

// ------------------------------------------------------------------ tables

// Grows a tracked array of count elements to hold one more, doubling it.
static int GrowFor(void** block, uint32_t* capacity, uint32_t count, uint32_t size,
                   uint32_t initial) {
    if (count < *capacity) return 0;
    uint64_t grown = *capacity ? static_cast<uint64_t>(*capacity) * 2 : initial;
    if (grown * size > kMaxBlockSize) return 1;
    *block = MemRealloc(0, *block, static_cast<uint32_t>(grown * size));
    if (!*block) {
        *capacity = 0;
        return 1;
    }
    *capacity = static_cast<uint32_t>(grown);
    return 0;
}

// Room for one element more in a table of count: the table doubles, and the new block is
// not cleared (no element is read before it is written).
template <typename T> static int GrowArray(T** array, uint32_t* capacity, uint32_t count) {
    if (count < *capacity) return 0;
    const uint64_t grown = *capacity ? uint64_t(*capacity) * 2 : 1024;
    if (grown * sizeof(T) > kMaxBlockSize) return 1;
    T* block = static_cast<T*>(MemAllocUncleared(0, static_cast<uint32_t>(grown * sizeof(T))));
    if (!block) return 1;
    if (count) std::memcpy(block, *array, size_t(count) * sizeof(T));
    MemFree(*array);
    *array = block;
    *capacity = static_cast<uint32_t>(grown);
    return 0;
}

static void FreePassTables(PassTables* tables) {
    if (!tables->marksBorrowed) MemFree(tables->marks);
    MemFree(tables->defs);
    MemFree(tables->asides);
    *tables = PassTables{};
}

// The source line at offset: 1 and the marks at or in front of it.
static int32_t LineAtOffset(const PassTables* tables, uint32_t offset) {
    const uint32_t* marks = tables->marks;
    return 1 +
           static_cast<int32_t>(std::upper_bound(marks, marks + tables->markCount, offset) - marks);
}

// A line begins at offset.
static inline int AddMark(PassTables* tables, uint32_t offset) {
    if (tables->markCount == tables->markCapacity &&
        (tables->marksBorrowed ||
         GrowArray(&tables->marks, &tables->markCapacity, tables->markCount)))
        return 1;
    tables->marks[tables->markCount++] = offset;
    return 0;
}

// Room for extra more marks.
static int ReserveMarks(PassTables* tables, uint64_t extra) {
    const uint64_t needed = tables->markCount + extra;
    if (needed * sizeof(uint32_t) > kMaxBlockSize) return 1;
    if (needed <= tables->markCapacity) return 0;
    void* block = MemAllocUncleared(0, static_cast<uint32_t>(needed * sizeof(uint32_t)));
    if (!block) return 1;
    if (tables->markCount)
        std::memcpy(block, tables->marks, size_t(tables->markCount) * sizeof(uint32_t));
    MemFree(tables->marks);
    tables->marks = static_cast<uint32_t*>(block);
    tables->markCapacity = static_cast<uint32_t>(needed);
    return 0;
}

// count lines begin at offset (the lines that a reading passed where nothing was written).
static int AddMarks(LineTrack* track, uint32_t offset, int32_t count) {
    for (; count > 0; --count, ++track->line)
        if (AddMark(track->tables, offset)) return 1;
    return 0;
}

static int AddString(StringPool* pool, const char* text, uint32_t length, uint32_t* at) {
    uint64_t needed = static_cast<uint64_t>(pool->length) + length + 1;
    if (needed > pool->capacity) {
        uint64_t grown =
            std::max<uint64_t>(needed, std::max<uint64_t>(4096, 2 * uint64_t(pool->capacity)));
        if (grown > kMaxBlockSize) return 1;
        char* block = static_cast<char*>(MemAllocUncleared(0, static_cast<uint32_t>(grown)));
        if (!block) return 1;
        if (pool->length) std::memcpy(block, pool->text, pool->length);
        MemFree(pool->text);
        pool->text = block;
        pool->capacity = static_cast<uint32_t>(grown);
    }
    *at = pool->length;
    std::memcpy(pool->text + pool->length, text, length);
    pool->text[pool->length + length] = 0;
    pool->length += length + 1;
    return 0;
}

static int AddNamePlace(PassTables* tables, uint32_t offset, uint32_t name) {
    if (GrowArray(&tables->defs, &tables->defCapacity, tables->defCount)) return 1;
    tables->defs[tables->defCount++] = NamePlace{offset, name};
    return 0;
}

// Records the DEF name just read for the node that will begin at offset.
static int RecordDefName(PassTables* tables, StringPool* pool, uint32_t offset,
                         const PrepWord* name) {
    uint32_t at;
    return AddString(pool, name->text, name->length, &at) || AddNamePlace(tables, offset, at);
}

static int AddAside(PassTables* tables, const AsidePlace& aside) {
    if (GrowArray(&tables->asides, &tables->asideCapacity, tables->asideCount)) return 1;
    tables->asides[tables->asideCount++] = aside;
    return 0;
}

// The tables as the context keeps them; the pool's block goes with them. Null when
// memory runs out (nothing is left to release then but what the caller holds).
static TextTables* FinishTables(PassTables* tables, StringPool* pool) {
    TextTables* out = static_cast<TextTables*>(MemAlloc(0, sizeof(TextTables)));
    if (!out) return nullptr;
    // Every element is written below: the blocks need no clearing.
    auto array = [](uint32_t count, size_t size) -> void* {
        return count ? MemAllocUncleared(0, static_cast<uint32_t>(count * size)) : nullptr;
    };
    if (uint64_t(tables->defCount) * sizeof(DefPlace) > kMaxBlockSize ||
        uint64_t(tables->asideCount) * sizeof(AsideNode) > kMaxBlockSize) {
        MemFree(out);
        return nullptr;
    }
    out->defs = static_cast<DefPlace*>(array(tables->defCount, sizeof(DefPlace)));
    out->asides = static_cast<AsideNode*>(array(tables->asideCount, sizeof(AsideNode)));
    if ((tables->defCount && !out->defs) || (tables->asideCount && !out->asides)) {
        FreeTextTables(out);
        return nullptr;
    }
    auto text = [pool](uint32_t at) -> const char* {
        return at == kNone ? nullptr : pool->text + at;
    };
    for (uint32_t i = 0; i < tables->defCount; ++i)
        out->defs[i] = DefPlace{tables->defs[i].offset, text(tables->defs[i].name)};
    for (uint32_t i = 0; i < tables->asideCount; ++i) {
        const AsidePlace& aside = tables->asides[i];
        out->asides[i] = AsideNode{aside.offset, aside.line, text(aside.defName), text(aside.text)};
    }
    out->defCount = static_cast<int32_t>(tables->defCount);
    out->asideCount = static_cast<int32_t>(tables->asideCount);
    out->lineMarks = tables->marks;
    out->lineMarkCount = static_cast<int32_t>(tables->markCount);
    tables->marks = nullptr;
    out->strings = pool->text;
    pool->text = nullptr;
    FreePassTables(tables);
    return out;
}

// ------------------------------------------------------------------ the DEF index

static uint32_t HashName(const char* name, uint32_t length) {
    uint32_t hash = 2166136261u;
    for (uint32_t i = 0; i < length; ++i) {
        hash ^= static_cast<unsigned char>(name[i]);
        hash *= 16777619u;
    }
    return hash;
}

static void FreeDefIndex(DefIndex* index) {
    MemFree(index->entries);
    MemFree(index->names);
    MemFree(index->slots);
    *index = DefIndex{};
}

static bool SameName(const char* source, const DefEntry* entry, const char* name, uint32_t length) {
    return entry->nameLength == length && std::memcmp(source + entry->name, name, length) == 0;
}

// Slot of the name: the one holding it, or the empty one where it belongs.
static uint32_t* FindSlot(const DefIndex* index, const char* source, const char* name,
                          uint32_t length, uint32_t hash) {
    for (uint32_t i = hash & index->slotMask;; i = (i + 1) & index->slotMask) {
        uint32_t* slot = &index->slots[i];
        if (!*slot) return slot;
        const DefName* known = &index->names[*slot - 1];
        if (known->hash == hash && SameName(source, &index->entries[known->first], name, length))
            return slot;
    }
}

// Doubles the slot table and enters every name again.
static int GrowSlots(DefIndex* index, const char* source) {
    uint64_t slotCount = index->slots ? (static_cast<uint64_t>(index->slotMask) + 1) * 2 : 1024;
    uint32_t* slots = static_cast<uint32_t*>(AllocArray(slotCount, sizeof(uint32_t)));
    if (!slots) return 1;
    MemFree(index->slots);
    index->slots = slots;
    index->slotMask = static_cast<uint32_t>(slotCount - 1);
    for (uint32_t n = 0; n < index->nameCount; ++n) {
        const DefName* known = &index->names[n];
        const DefEntry* entry = &index->entries[known->first];
        *FindSlot(index, source, source + entry->name, entry->nameLength, known->hash) = n + 1;
    }
    return 0;
}

// Enters the DEF whose keyword and name were just read; DEFs come in source order.
static int AddDef(DefIndex* index, const char* source, const PrepWord* def, const PrepWord* name,
                  const char* body) {
    if (GrowFor(reinterpret_cast<void**>(&index->entries), &index->entryCapacity, index->entryCount,
                sizeof(DefEntry), 1024))
        return 1;
    if (2 * (static_cast<uint64_t>(index->nameCount) + 1) >
            (index->slots ? static_cast<uint64_t>(index->slotMask) + 1 : 0) &&
        GrowSlots(index, source))
        return 1;
    const uint32_t number = index->entryCount++;
    DefEntry* entry = &index->entries[number];
    *entry = DefEntry{};
    entry->position = static_cast<uint32_t>(def->start - source);
    entry->name = static_cast<uint32_t>(name->start - source);
    entry->nameLength = name->length;
    entry->body = static_cast<uint32_t>(body - source);

    const uint32_t hash = HashName(name->start, name->length);
    uint32_t* slot = FindSlot(index, source, name->start, name->length, hash);
    if (!*slot) {
        if (GrowFor(reinterpret_cast<void**>(&index->names), &index->nameCapacity, index->nameCount,
                    sizeof(DefName), 1024))
            return 1;
        index->names[index->nameCount] = DefName{number, number, hash};
        *slot = ++index->nameCount;
        entry->previous = kNone;
        entry->jump = number;
        entry->depth = 0;
        return 0;
    }
    DefName* known = &index->names[*slot - 1];
    const DefEntry* parent = &index->entries[known->last];
    const DefEntry* parentJump = &index->entries[parent->jump];
    entry->previous = known->last;
    entry->depth = parent->depth + 1;
    entry->jump = parent->depth - parentJump->depth ==
                          parentJump->depth - index->entries[parentJump->jump].depth
                      ? parentJump->jump
                      : known->last;
    known->last = number;
    return 0;
}

// Reads on from where the index stopped, with the words as the references pass reads
// them (a DEF or a USE takes the word behind it as its name), entering every DEF in
// front of until (all of them with until null). A DEF or USE without a name fails the
// pass when it comes to them, so reading stops there.
static int ScanDefs(DefIndex* index, const char* source, const char* until) {
    PrepWord word, name;
    const char* cursor = index->scanned;
    while (!index->complete && (!until || cursor < until)) {
        if (!NextPrepWord(&word, &cursor)) {
            index->complete = true;
            break;
        }
        bool isDef = IsWord(&word, "DEF");
        if (!isDef && !IsWord(&word, "USE")) continue;
        if (!NextPrepWord(&name, &cursor)) {
            index->complete = true;
            break;
        }
        if (isDef && AddDef(index, source, &word, &name, cursor)) return 1;
    }
    index->scanned = cursor;
    return 0;
}

// The latest DEF of the chain that ends at entry and stands in front of position, or
// kNone.
static uint32_t LatestBefore(const DefIndex* index, uint32_t entry, uint32_t position) {
    const DefEntry* entries = index->entries;
    while (entries[entry].position >= position) {
        if (entries[entry].depth == 0) return kNone;
        uint32_t jump = entries[entry].jump;
        entry = entries[jump].position >= position ? jump : entries[entry].previous;
    }
    return entry;
}

// The definition a USE at the given place copies: the last DEF of its name in front
// of it, or, with none in front, the first one behind it. kNone when the name has none.
// Fails (1) only when memory runs out.
static int FindDefinition(ReferencePass* pass, const PrepWord* name, const char* use,
                          uint32_t* found) {
    DefIndex* index = &pass->index;
    *found = kNone;
    if (index->scanned < use && ScanDefs(index, pass->source, use)) return 1;
    uint32_t hash = HashName(name->text, name->length);
    for (;;) {
        if (index->nameCount) {
            uint32_t* slot = FindSlot(index, pass->source, name->text, name->length, hash);
            if (*slot) {
                const DefName* defs = &index->names[*slot - 1];
                uint32_t latest =
                    LatestBefore(index, defs->last, static_cast<uint32_t>(use - pass->source));
                *found = latest == kNone ? defs->first : latest;
                return 0;
            }
        }
        // None yet: the first one may stand further on.
        if (index->complete) return 0;
        if (ScanDefs(index, pass->source, nullptr)) return 1;
    }
}

// Starts the copy for a USE; a USE that leads back into a definition being copied
// fails. A definition copied before is repeated from the output: its copy is the same
// wherever it is used, since the USEs inside it stand at fixed places (and one that
// could lead back into an enclosing copy would have failed the first copy already), and
// so are the DEF names it recorded. Otherwise its words are read on a new frame. Every
// copy records the name it was used by at its first word, so that each instance is named.
static int BeginCopy(ReferencePass* pass, uint32_t* depth, const PrepWord* name, const char* use) {
    uint32_t found;
    if (FindDefinition(pass, name, use, &found) || found == kNone) return 1;
    DefEntry* entry = &pass->index.entries[found];
    if (entry->copyState == kCopying) return 1;
    PassTables* tables = pass->tables;
    const uint32_t at = pass->output->length;
    if (entry->copyState == kCopied) {
        for (uint32_t i = entry->namesBegin; i < entry->namesEnd; ++i) {
            const NamePlace place = tables->defs[i];
            if (AddNamePlace(tables, place.offset - entry->copyStart + at, place.name)) return 1;
        }
        return AppendOwnText(pass->output, entry->copyStart, entry->copyLength);
    }
    if (GrowFor(reinterpret_cast<void**>(&pass->frames), &pass->frameCapacity, *depth,
                sizeof(CopyFrame), 64))
        return 1;
    entry->copyState = kCopying;
    entry->copyStart = at;
    entry->namesBegin = tables->defCount;
    if (RecordDefName(tables, pass->pool, at, name)) return 1;
    pass->frames[(*depth)++] = CopyFrame{pass->source + entry->body, -1, found};
    return 0;
}

static void EndCopy(ReferencePass* pass, uint32_t* depth) {
    assert(*depth > 0);
    DefEntry* entry = &pass->index.entries[pass->frames[--*depth].entry];
    entry->copyState = kCopied;
    entry->copyLength = pass->output->length - entry->copyStart;
    entry->namesEnd = pass->tables->defCount;
}

// Appends a copy of the node defined under the name: its words up to the closing
// brace that brings the level back to 0, DEF names dropped (and recorded where their
// nodes begin in the copy) and USEs copied in turn.
static int ExpandUse(ReferencePass* pass, const PrepWord* name, const char* use) {
    uint32_t depth = 0;
    if (BeginCopy(pass, &depth, name, use)) return 1;
    PrepWord word, inner;
    while (depth > 0) {
        CopyFrame* frame = &pass->frames[depth - 1];
        if (!NextPrepWord(&word, &frame->cursor)) {
            EndCopy(pass, &depth);
            continue;
        }
        if (IsWord(&word, "DEF")) {
            if (!NextPrepWord(&inner, &frame->cursor)) return 1;
            if (RecordDefName(pass->tables, pass->pool, pass->output->length, &inner)) return 1;
            continue;
        }
        if (IsWord(&word, "USE")) {
            if (!NextPrepWord(&inner, &frame->cursor)) return 1;
            if (BeginCopy(pass, &depth, &inner, word.start)) return 1;
            continue;
        }
        if (IsWord(&word, "{")) {
            if (frame->level == -1) frame->level = 0;
            ++frame->level;
        } else if (IsWord(&word, "}")) {
            --frame->level;
        }
        if (WriteWord(pass->output, &word)) return 1;
        if (frame->level == 0) EndCopy(pass, &depth);
    }
    return 0;
}

// The references pass's reading of plain words, straight from the input into the
// output: each word and one space, "}" and a line feed, exactly as NextPrepWord reads
// the words and WriteWord writes them, until a DEF or a USE or the end of the text.
// That word comes back as NextPrepWord reads it (1, the cursor behind it), or 0 at the
// end; -1 when the output cannot grow. Short words are moved 16 bytes at a time, so up
// to 15 bytes behind the output's length may hold leftovers until the pass clears them.
// The lines passed are counted in lines, each marked where it begins in the output.
// With a stop (behind a line feed), the reading also ends there (0); such a reading
// leaves a quoted string that runs past the stop, or that it cannot copy as it stands
// (cut, or never closed, which the one reading reports), to the one reading (2).
static int CopyPlainWords(const char** cursor, const char* end, TextOut* out, PrepWord* word,
                          bool* switchMet, LineTrack* lines, const char* stop = nullptr) {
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
            if (length == 3 && ((start[0] == 'D' && start[1] == 'E' && start[2] == 'F') ||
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
            if (out->length + kept + kMove + 1 >= out->capacity &&
                ReserveText(out, kept + kMove + 1)) {
                result = -1;
                break;
            }
            char* to = out->text + out->length;
            if (kept <= kMove && end - start >= static_cast<ptrdiff_t>(kMove))
                std::memcpy(to, start, kMove);
            else
                std::memcpy(to, start, kept);
            to[kept] = ' ';
            out->length += kept + 1;
            // The blanks and commas behind a word, at once (no stop stands among them: one
            // stands behind a line feed).
            while (ClassOf(*p) == kDelimiter)
                ++p;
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
            if (out->length + 2 >= out->capacity && ReserveText(out, 2)) {
                result = -1;
                break;
            }
            out->text[out->length] = *p;
            out->text[out->length + 1] = *p == '}' ? '\n' : ' ';
            out->length += 2;
            ++p;
        } else if (kind == kQuote) {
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
static int CopyPlainWordsInParts(const char* from, const char* end, TextOut* output,
                                 bool* switchMet, LineTrack* lines) {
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
    RunParts(parts, [&](int n) {
        Part& mine = part[n];
        if (OpenText(&mine.text, 2 * static_cast<uint64_t>(begin[n + 1] - begin[n]) + 64)) {
            mine.found = -1;
            return;
        }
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

// Drops DEF names and replaces each USE by a copy of its definition, in one reading of
// the text, and writes the tables of the output: the source lines (a USE's copy stands
// for the line of the USE) and the DEF names. A byte-order mark in front of the header
// is dropped. Tells whether the word Switch stands in the text (copies aside).
static int RunReferencesPass(const char* input, TextOut* output, PassTables* tables,
                             StringPool* pool, bool* switchMet) {
    *switchMet = false;
    if (std::strncmp(input, kByteOrderMark, 3) == 0) input += 3;
    const size_t length = std::strlen(input);
    const char* end = input + length;
    // A pass drops blanks and comments and gives every word one blank; nothing but the
    // copies makes it more than twice as long. Room that is never written costs no memory.
    if (OpenText(output, 2 * static_cast<uint64_t>(length) + 64)) return 1;
    LineTrack lines{1, tables};
    output->line = &lines.line;
    const char* cursor;
    if (CopyFirstLine(input, output, &cursor)) return 1;

    if (CopyPlainWordsInParts(cursor, end, output, switchMet, &lines) > 0) return 0;

    ReferencePass pass{input, {}, nullptr, 0, output, tables, pool};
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
    FreeDefIndex(&pass.index);
    if (!failed && output->text) {
        // Clear what the moves of short words left behind the text.
        uint32_t behind = std::min<uint32_t>(16, output->capacity - output->length);
        std::memset(output->text + output->length, 0, behind);
    }
    return failed ? 1 : 0;
}

// ------------------------------------------------------------------ Switch

// The child index of a Switch: a decimal integer by atoi's rules, held to the range
// of an int instead of overflowing.
static int64_t SwitchIndex(const char* value) {
    while (*value == ' ' || (*value >= '\t' && *value <= '\r'))
        ++value;
    bool negative = *value == '-';
    if (*value == '-' || *value == '+') ++value;
    int64_t number = 0;
    for (; *value >= '0' && *value <= '9'; ++value) {
        number = number * 10 + (*value - '0');
        if (number > INT32_MAX) number = static_cast<int64_t>(INT32_MAX) + 1;
    }
    number = negative ? -number : number;
    return std::clamp<int64_t>(number, INT32_MIN, INT32_MAX);
}

// Carries the tables of the input's characters [from, to) over to the output, where
// they are about to be written at its length: the marks and DEF names inside, and the
// marks and set-aside nodes in front of to that stood in characters left out, which go
// where the copy begins. What lies between two carried ranges is left out.
static int CarryTables(SwitchPass* pass, const char* from, const char* to) {
    const PassTables* in = pass->from;
    PassTables* out = pass->to;
    const uint32_t a = static_cast<uint32_t>(from - pass->input);
    const uint32_t b = static_cast<uint32_t>(to - pass->input);
    const uint32_t at = pass->output->length;
    for (; pass->nextMark < in->markCount && in->marks[pass->nextMark] < b; ++pass->nextMark) {
        const uint32_t mark = in->marks[pass->nextMark];
        if (AddMark(out, mark >= a ? at + (mark - a) : at)) return 1;
        ++pass->line;
    }
    for (; pass->nextDef < in->defCount && in->defs[pass->nextDef].offset < b; ++pass->nextDef) {
        const NamePlace& def = in->defs[pass->nextDef];
        if (def.offset >= a && AddNamePlace(out, at + (def.offset - a), def.name)) return 1;
    }
    for (; pass->nextAside < in->asideCount && in->asides[pass->nextAside].offset < b;
         ++pass->nextAside) {
        AsidePlace aside = in->asides[pass->nextAside];
        aside.offset = aside.offset >= a ? at + (aside.offset - a) : at;
        if (AddAside(out, aside)) return 1;
    }
    return 0;
}

// Appends the input's characters [from, to) with their tables.
static int CopyInput(SwitchPass* pass, const char* from, const char* to) {
    return CarryTables(pass, from, to) ||
           AppendText(pass->output, from, static_cast<uint32_t>(to - from));
}

// Behind the quoted string whose opening quote is at p, in a prepared text (where every
// string is closed).
static const char* StringEnd(const char* p) {
    for (++p; *p && *p != '"'; ++p)
        if (*p == '\\' && p[1]) ++p;
    return *p ? p + 1 : p;
}

// The closing brace of the node whose "{" is at p, braces in quoted strings aside; null
// when the text ends first.
static const char* MatchingBrace(const char* p) {
    int64_t level = 0;
    for (const char* q = p; *q;) {
        if (OpensString(q, p)) {
            q = StringEnd(q);
            continue;
        }
        if (*q == '{') ++level;
        if (*q == '}' && --level == 0) return q;
        ++q;
    }
    return nullptr;
}

// The camera word that begins at p, where a word begins, or 0 for none: its length.
static size_t CameraWord(const char* p) {
    static constexpr const char* kCameras[] = {"PerspectiveCamera", "OrthographicCamera"};
    for (const char* name : kCameras) {
        const size_t length = std::strlen(name);
        if (std::strncmp(p, name, length) == 0 && !InWord(ClassOf(p[length]))) return length;
    }
    return 0;
}

// Sets aside the camera whose word begins at p, in a Switch child that is not chosen: its
// words through its closing brace and a line feed, read as if they stood at the output's
// length, where the Switch stood. A camera without a body is left out.
static int SetCameraAside(SwitchPass* pass, const char* p, size_t wordLength) {
    const char* brace = p + wordLength;
    while (IsBlank(ClassOf(*brace)))
        ++brace;
    const char* close = *brace == '{' ? MatchingBrace(brace) : nullptr;
    if (!close) return 0;
    const uint32_t offset = static_cast<uint32_t>(p - pass->input);
    AsidePlace aside{pass->output->length, LineAtOffset(pass->from, offset), kNone, kNone};
    const PassTables* in = pass->from;
    const NamePlace* defsBegin = in->defs;
    const NamePlace* defsEnd = defsBegin + in->defCount;
    const NamePlace* def = std::lower_bound(
        defsBegin, defsEnd, offset, [](const NamePlace& d, uint32_t at) { return d.offset < at; });
    if (def != defsEnd && def->offset == offset) aside.defName = def->name;
    // The text and its line feed, zero-terminated, in the pool.
    const uint32_t length = static_cast<uint32_t>(close + 1 - p);
    uint32_t at;
    if (AddString(pass->pool, p, length + 1, &at)) return 1;
    pass->pool->text[at + length] = '\n';
    aside.text = at;
    return AddAside(pass->to, aside);
}

// Consumes the characters of a Switch body from the cursor through its own closing
// brace and writes those of the selected child: all of them for -3, none for -1.
// Braces inside quoted strings are no braces. Cameras in the children that are not
// written are set aside.
static int CopySwitchChild(SwitchPass* pass, const char** cursor, int64_t index) {
    const char* p = *cursor;
    const char* keptFrom = nullptr; // the selected characters, [keptFrom, keptTo)
    const char* keptTo = nullptr;
    int64_t level = 1;
    int64_t child = 0;
    while (*p) {
        const char* at = p;
        const bool selected = index == -3 || child == index;
        if (OpensString(p, *cursor)) {
            p = StringEnd(p);
        } else {
            const char c = *p++;
            if (c == '{') {
                ++level;
            } else if (c == '}' && --level == 0) {
                p = at + 1;
                break;
            }
            if (!selected && (c == 'P' || c == 'O') && !InWord(ClassOf(at[-1]))) {
                if (size_t length = CameraWord(at); length && SetCameraAside(pass, at, length))
                    return 1;
            }
            if (c == '}' && level == 1) ++child;
        }
        if (selected) {
            if (!keptFrom) keptFrom = at;
            keptTo = p;
        }
    }
    *cursor = p;
    return keptFrom ? CopyInput(pass, keptFrom, keptTo) : 0;
}

// Replaces the Switch whose word stands right in front of the cursor by its selected
// child, consuming the Switch through its own closing brace.
static int ReplaceSwitch(SwitchPass* pass, const char** cursor, const char* word) {
    // Nodes set aside in front of the Switch keep their places in front of its own.
    const uint32_t switchAt = static_cast<uint32_t>(word - pass->input);
    for (const PassTables* in = pass->from;
         pass->nextAside < in->asideCount && in->asides[pass->nextAside].offset <= switchAt;
         ++pass->nextAside) {
        AsidePlace aside = in->asides[pass->nextAside];
        aside.offset = pass->output->length;
        if (AddAside(pass->to, aside)) return 1;
    }
    PrepWord brace, field, value;
    if (!NextPrepWord(&brace, cursor) || !IsWord(&brace, "{")) return 1;
    const char* body = *cursor;
    if (!NextPrepWord(&field, cursor)) return 1;
    // A Switch that does not begin with whichChild and a value selects no child (the
    // field's default); its whole body is dropped.
    int64_t index = -1;
    if (IsWord(&field, "whichChild")) {
        if (!NextPrepWord(&value, cursor)) return 1;
        if (IsWord(&value, "{") || IsWord(&value, "}"))
            *cursor = body;
        else
            index = SwitchIndex(value.text);
    } else {
        *cursor = body;
    }
    return CopySwitchChild(pass, cursor, index);
}

// The next word Switch at or behind p, which stands at the start of a word, in a text
// as a pass writes it (every word followed by one blank or line feed, no comments),
// quoted strings passed over.
static const char* FindSwitchWord(const char* p) {
    for (const char* from = p;;) {
        const char* hit = std::strstr(from, "Switch");
        if (!hit) return nullptr;
        const char* quote = static_cast<const char*>(std::memchr(from, '"', hit - from));
        while (quote && !OpensString(quote, p))
            quote = static_cast<const char*>(std::memchr(quote + 1, '"', hit - quote - 1));
        if (quote) {
            from = StringEnd(quote);
            continue;
        }
        bool startsWord = hit == p || hit[-1] == ' ' || hit[-1] == '\n';
        if (startsWord && !InWord(ClassOf(hit[6]))) return hit;
        from = hit + 1;
    }
}

// One Switch pass: every Switch of the text is replaced by its selected child, copied
// as raw characters (so a Switch inside that child is left for the next pass), and the
// input's tables are carried over to the output's.
// A text as the references pass writes it comes out of a pass unchanged between its
// Switches, so for such a text (asWritten) those stretches are copied whole instead
// of word by word.
static SwitchOutcome ResolveSwitches(const char* input, const PassTables* inputTables,
                                     TextOut* output, PassTables* outputTables, StringPool* pool,
                                     bool asWritten) {
    // A pass writes every character of its input at most once (a brace that stood
    // right against a word gains a line feed), so the input's length mostly suffices.
    if (OpenText(output, std::strlen(input))) return SwitchOutcome::Failed;
    SwitchPass pass{input, output, inputTables, outputTables, pool, 0, 0, 0, 1};
    output->line = &pass.line;
    const char* cursor;
    if (CarryTables(&pass, input, input + std::strcspn(input, "\r\n")) ||
        CopyFirstLine(input, output, &cursor))
        return SwitchOutcome::Failed;
    bool replaced = false;
    PrepWord word;
    for (;;) {
        const char* switchWord;
        if (asWritten) {
            while (IsBlank(ClassOf(*cursor)))
                ++cursor;
            const char* hit = FindSwitchWord(cursor);
            const char* stretchEnd = hit ? hit : cursor + std::strlen(cursor);
            if (CopyInput(&pass, cursor, stretchEnd)) return SwitchOutcome::Failed;
            if (!hit) break;
            switchWord = hit;
            cursor = hit + 6;
        } else {
            if (!NextPrepWord(&word, &cursor)) break;
            if (!IsWord(&word, "Switch")) {
                // A prepared text holds no comments: the word ends at the cursor.
                if (CarryTables(&pass, word.start, cursor) || WriteWord(output, &word))
                    return SwitchOutcome::Failed;
                continue;
            }
            switchWord = word.start;
        }
        if (ReplaceSwitch(&pass, &cursor, switchWord)) return SwitchOutcome::Failed;
        replaced = true;
    }
    // Lines and nodes set aside behind the last word stay behind it.
    for (; pass.nextMark < inputTables->markCount; ++pass.nextMark)
        if (AddMark(outputTables, output->length)) return SwitchOutcome::Failed;
    for (; pass.nextAside < inputTables->asideCount; ++pass.nextAside) {
        AsidePlace aside = inputTables->asides[pass.nextAside];
        aside.offset = output->length;
        if (AddAside(outputTables, aside)) return SwitchOutcome::Failed;
    }
    return replaced ? SwitchOutcome::Replaced : SwitchOutcome::NoneReplaced;
}

// ------------------------------------------------------------------ reading

// Takes out the 4,096-byte chunks of the stream (as a reader of 4,096 bytes at a time
// gets them) whose first byte is zero; the bytes behind the text are cleared.
static void DropChunksThatBeginWithZero(TextOut* text) {
    uint32_t kept = 0;
    for (uint32_t chunk = 0; chunk < text->length; chunk += kChunkSize) {
        uint32_t count = std::min(kChunkSize, text->length - chunk);
        if (!text->text[chunk]) continue;
        if (kept != chunk) std::memmove(text->text + kept, text->text + chunk, count);
        kept += count;
    }
    std::memset(text->text + kept, 0, text->length - kept);
    text->length = kept;
}

// A plain file this large (one that does not begin with gzip's two magic bytes, which
// zlib reads as it stands) is read in parts on several threads, straight into the text.
constexpr uint64_t kReadInParts = uint64_t(8) << 20;

// Reads such a file whole into a new text: 1 when done, 0 when the file is not one of
// them or changed while it was read (nothing is left open), -1 when memory ran out.
static int ReadPlainFileInParts(const char* path, TextOut* buffer) {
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
    RunParts(parts, [&](int n) {
        uint64_t at = static_cast<uint64_t>(PartBegin(static_cast<int64_t>(size), n, parts));
        const uint64_t end =
            static_cast<uint64_t>(PartBegin(static_cast<int64_t>(size), n + 1, parts));
        while (at < end) {
            ssize_t got =
                pread(fd, buffer->text + at, static_cast<size_t>(end - at), static_cast<off_t>(at));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            at += static_cast<uint64_t>(got);
        }
        complete[n] = at == end;
    });
    char more;
    bool done = pread(fd, &more, 1, static_cast<off_t>(size)) == 0;
    for (int n = 0; n < parts; ++n)
        done = done && complete[n];
    close(fd);
    if (!done) {
        CloseText(buffer);
        return 0;
    }
    buffer->length = static_cast<uint32_t>(size);
    return 1;
}

// A run of spaces and tabs this long is kept; whole chunks of them behind it are dropped
// as the file is read, so that a small compressed file of endless blanks does not fill
// memory. The prepared text stays the same: a run of blanks is one separator however
// long it is, a comment ends at its line break (which is never dropped), and a quoted
// string keeps only its first kStringLimit characters.
constexpr uint64_t kKeptBlankRun = 2 * uint64_t(kStringLimit);

static bool IsSpaceOrTab(char c) {
    return c == ' ' || c == '\t';
}

// Whether the chunk of kChunkSize bytes is nothing but spaces and tabs.
static bool BlankChunk(const char* chunk) {
    if (!IsSpaceOrTab(chunk[0]) || !IsSpaceOrTab(chunk[kChunkSize - 1])) return false;
    static const std::array<char, kChunkSize> spaces = [] {
        std::array<char, kChunkSize> all;
        all.fill(' ');
        return all;
    }();
    if (std::memcmp(chunk, spaces.data(), kChunkSize) == 0) return true;
    for (uint32_t i = 1; i + 1 < kChunkSize; ++i)
        if (!IsSpaceOrTab(chunk[i])) return false;
    return true;
}

// Drops the whole chunks of blanks, in the text read since *checked (a chunk boundary),
// that follow a run of kKeptBlankRun blanks (*run: the blanks that end the text before
// *checked). Whole chunks go, so the text's chunk boundaries stay the stream's.
static void DropBlankChunks(TextOut* buffer, uint32_t* checked, uint64_t* run) {
    char* text = buffer->text;
    uint32_t write = *checked, read = *checked;
    for (; read + kChunkSize <= buffer->length; read += kChunkSize) {
        const char* chunk = text + read;
        if (BlankChunk(chunk)) {
            if (*run >= kKeptBlankRun) continue;
            *run += kChunkSize;
        } else {
            uint32_t trailing = 0;
            while (trailing < kChunkSize && IsSpaceOrTab(chunk[kChunkSize - 1 - trailing]))
                ++trailing;
            *run = trailing;
        }
        if (write != read) std::memmove(text + write, chunk, kChunkSize);
        write += kChunkSize;
    }
    if (write != read) {
        std::memmove(text + write, text + read, buffer->length - read);
        buffer->length -= read - write;
        std::memset(text + buffer->length, 0, read - write);
    }
    *checked = write;
}

// Takes out the chunks that begin with a zero byte and hands the text over.
static int FinishFileText(TextOut* buffer, char** text) {
    bool zeroChunk = false;
    for (uint32_t chunk = 0; chunk < buffer->length && !zeroChunk; chunk += kChunkSize)
        zeroChunk = !buffer->text[chunk];
    if (zeroChunk) DropChunksThatBeginWithZero(buffer);
    *text = buffer->text;
    return 0;
}

// A gzip stream (or the plain file) of path, opened only when it is a regular file: a
// FIFO or a device is refused, never waited on. Null when it cannot be opened.
static gzFile OpenSceneStream(const char* path) {
    const int fd = OpenRegularFile(path);
    if (fd < 0) return nullptr;
    gzFile file = gzdopen(fd, "rb");
    if (!file) close(fd);
    return file;
}

int ReadSceneFile(const char* path, char** text) {
    assert(path && text);
    {
        TextOut whole;
        int inParts = ReadPlainFileInParts(path, &whole);
        if (inParts < 0) return 1;
        if (inParts > 0) return FinishFileText(&whole, text);
    }
    gzFile file = OpenSceneStream(path);
    if (!file) return 1;
    // Read straight into the text in large pieces: the text is the stream's bytes, less
    // the chunks of 4,096 bytes that begin with a zero byte.
    gzbuffer(file, 1 << 18);
    struct stat status;
    uint64_t fileSize = stat(path, &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
    TextOut buffer;
    // A plain file fills its size exactly; a compressed one mostly takes a few times more.
    int failed = OpenText(&buffer, 4 * fileSize);
    // One character more than the limit may be read, which tells a text at the limit
    // from one beyond it.
    ++buffer.limit;
    bool sized = false;
    int count = 0;
    uint32_t checked = 0;
    uint64_t blankRun = 0;
    while (!failed) {
        if (buffer.length + kChunkSize + 1 >= buffer.capacity) {
            failed = ReserveText(&buffer,
                                 std::min<uint64_t>(buffer.capacity, buffer.limit - buffer.length));
            if (failed) break;
        }
        uint32_t room = std::min<uint32_t>(buffer.capacity - buffer.length - 1, 1u << 30);
        count = gzread(file, buffer.text + buffer.length, room);
        if (count <= 0) break;
        buffer.length += static_cast<uint32_t>(count);
        DropBlankChunks(&buffer, &checked, &blankRun);
        if (buffer.length > buffer.limit - 1) {
            NoteLimitReached(&buffer);
            failed = 1;
            break;
        }
        if (!sized && gzdirect(file)) {
            // An uncompressed file: it is as long as the file, so no room is missing.
            sized = true;
            if (fileSize + 1 > buffer.capacity)
                failed = ReserveText(&buffer, fileSize - buffer.length);
        }
    }
    if (count < 0) failed = 1;
    // gzclose reports a compressed file that ends before its stream does.
    if (gzclose(file) != Z_OK) failed = 1;
    if (failed) {
        CloseText(&buffer);
        return 1;
    }
    return FinishFileText(&buffer, text);
}

// The Switch passes over the text of the references pass, with its tables.
static int ResolveAllSwitches(char** text, PassTables* tables, StringPool* pool) {
    for (int pass = 0;; ++pass) {
        const bool asWritten = pass == 0;
        // Each pass takes one level of nested Switches; a file that nests them deeper
        // than a scene would keeps its deeper Switches, which the parser skips as nodes
        // it does not know, instead of one more reading of the whole text per level.
        if (pass == kMaxSwitchPasses) {
            const char* left = FindSwitchWord(*text + std::strcspn(*text, "\r\n"));
            const int line = left ? LineAtOffset(tables, static_cast<uint32_t>(left - *text)) : 1;
            ReportFormatted(ERR_SCENE, "Switch nodes nested deeper than %d levels (Line:%d).",
                            kMaxSwitchPasses, line);
            return 0;
        }
        TextOut next;
        PassTables nextTables{};
        SwitchOutcome outcome = ResolveSwitches(*text, tables, &next, &nextTables, pool, asWritten);
        if (outcome != SwitchOutcome::Replaced) {
            CloseText(&next);
            FreePassTables(&nextTables);
        }
        if (outcome == SwitchOutcome::Failed) return 1;
        if (outcome == SwitchOutcome::NoneReplaced) return 0;
        MemFree(*text);
        *text = next.text;
        FreePassTables(tables);
        *tables = nextTables;
        // A text without the letters of "Switch" has no Switch word: the next pass
        // would replace none, and this text is the prepared one.
        if (!std::strstr(*text, "Switch")) return 0;
    }
}

int PrepareSceneText(char** text, TextTables** tables) {
    assert(text && *text);
    if (tables) *tables = nullptr;
    StringPool pool{};
    PassTables current{};
    TextOut output;
    bool switchMet;
    int failed = RunReferencesPass(*text, &output, &current, &pool, &switchMet);
    if (failed) {
        CloseText(&output);
    } else {
        MemFree(*text);
        *text = output.text;
        if (switchMet) failed = ResolveAllSwitches(text, &current, &pool);
    }
    if (!failed && tables) {
        *tables = FinishTables(&current, &pool);
        failed = *tables ? 0 : 1;
        if (*tables) (*tables)->text = *text;
    }
    FreePassTables(&current);
    MemFree(pool.text);
    return failed;
}

static const char* SkipByteOrderMark(const char* text) {
    return text + (std::strncmp(text, kByteOrderMark, 3) == 0 ? 3 : 0);
}

static int16_t HeaderType(const char* text) {
    if (std::strncmp(text, kHeaderV10, kHeaderLength) == 0) return FileTypeV10;
    if (std::strncmp(text, kHeaderV11, kHeaderLength) == 0) return FileTypeV11;
    if (std::strncmp(text, kHeaderV20, kHeaderV20Length) == 0) return FileTypeV20;
    return FileTypeNone;
}

// Bytes that no text holds: the control characters other than tab, line feed, form
// feed, carriage return and escape (AsciiText strings may hold escape sequences).
static bool IsBinaryByte(unsigned char c) {
    return c < 0x20 && c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != 0x1B;
}

// A file whose first bytes (decompressed) hold no known header and a byte that no text
// holds is an image or some other binary: refused before it is read whole. Returns
// the line of that byte, or 0 for a file that may be text.
static int BinaryLine(const char* path) {
    gzFile file = OpenSceneStream(path);
    if (!file) return 0;
    char head[kChunkSize + 1];
    int count = gzread(file, head, kChunkSize);
    gzclose(file);
    if (count <= 0) return 0;
    const size_t length = static_cast<size_t>(count);
    head[length] = 0;
    const char* start = SkipByteOrderMark(head);
    const size_t rest = length - static_cast<size_t>(start - head);
    for (const char* header : {kHeaderV10, kHeaderV11, kHeaderV20})
        if (std::strncmp(start, header, std::min(rest, std::strlen(header))) == 0) return 0;
    for (size_t i = 0; i < length; ++i)
        if (IsBinaryByte(static_cast<unsigned char>(head[i]))) return LineAfter(head, head + i);
    return 0;
}

int16_t LoadSceneText() {
    SceneContext* context = GetSceneContext();
    if (!context) return FileTypeNone;
    // Whoever finishes with a text releases it and clears the field, so a text still
    // here is one that was never parsed (an unknown header).
    MemFree(context->sceneText);
    FreeTextTables(context->textTables);
    context->sceneText = nullptr;
    context->textTables = nullptr;
    context->textCursor = nullptr;

    if (int line = BinaryLine(context->scenePath); line > 0) {
        ReportFormatted(ERR_SCENE, "Scene file is not a VRML text file (Line:%d).", line);
        return FileTypeNone;
    }
    const uint64_t limit = SceneTextLimit();
    limitReached = false;
    char* text = nullptr;
    if (ReadSceneFile(context->scenePath, &text)) {
        if (limitReached)
            ReportFormatted(ERR_SCENE,
                            "Scene file larger than the limit of %" PRIu64 " bytes (Line:%d).",
                            limit, limitLine);
        return FileTypeNone;
    }
    // A load that was asked to end stops after each stage; an inline's stages never
    // lower the progress of the parse that reads it.
    RaiseLoadProgress(context, kLoadProgressRead);
    // A VRML 2.0 file is never parsed, so its text is not prepared either.
    if (HeaderType(SkipByteOrderMark(text)) == FileTypeV20) {
        MemFree(text);
        return FileTypeV20;
    }
    TextTables* tables = nullptr;
    if (LoadCancelled(context) || PrepareSceneText(&text, &tables)) {
        MemFree(text);
        if (limitReached)
            ReportFormatted(ERR_SCENE,
                            "USE copies make the scene larger than the limit of %" PRIu64
                            " bytes (Line:%d).",
                            limit, limitLine);
        return FileTypeNone;
    }
    RaiseLoadProgress(context, kLoadProgressPrepared);
    context->sceneText = text;
    context->textTables = tables;
    context->textCursor = text;
    return HeaderType(text);
}

std::string SceneFailureText(const char* path, const char* shownName, int16_t code) {
    assert(path && shownName);
    if (code == FileTypeV10 || code == FileTypeV11) return "";
    if (code == FileTypeV20) return "VRML 2.0 files are not supported.";
    const std::string quoted = std::string("\"") + shownName + "\"";
    int error = 0;
    const int fd = OpenRegularFile(path, &error);
    if (fd < 0)
        return error == EISDIR ? quoted + " is a folder."
                               : "Cannot open " + quoted + ": " + OpenErrorText(error) + ".";
    close(fd);
    // What the file begins with, decompressed.
    char head[kChunkSize + 1] = {};
    int count = -1;
    if (gzFile file = OpenSceneStream(path)) {
        count = gzread(file, head, kChunkSize);
        gzclose(file);
    }
    if (count == 0) return quoted + " is empty.";
    if (count > 0) {
        const int16_t type = HeaderType(SkipByteOrderMark(head));
        // A VRML 1.0 file that could not be read whole: too large, cut short in its
        // compression, or with copies that cannot be made; the messages before say which.
        if (type == FileTypeV10 || type == FileTypeV11) return quoted + " could not be read whole.";
    }
    return quoted + " is not a VRML file.";
}
