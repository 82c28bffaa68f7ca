// Reading a scene file and preparing its text for the lexer.
//
// The preparation reads the text as words: runs of characters between blanks, tabs,
// line breaks and commas, where every brace and bracket is a word of its own and "#"
// starts a comment that runs to the end of its line. The first line, the header, is
// never read as words; every pass copies it verbatim.
#include "app/scene_file.h"

#include "vrml/allocator.h"
#include "vrml/scene_context.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>

namespace {

constexpr uint32_t kWordSize = 256; // 255 characters and the terminating zero
constexpr uint32_t kChunkSize = 4096;
constexpr uint32_t kInitialTextSize = 65536;
// The largest block the allocator hands out, kept a multiple of 8.
constexpr uint32_t kMaxBlockSize = 0xFFFFFFF0u;

constexpr char kHeaderV10[] = "#VRML V1.0 ascii";
constexpr char kHeaderV11[] = "#VRML V1.1 ascii";
constexpr char kHeaderV20[] = "#VRML V2.0 ascii";
constexpr size_t kHeaderLength = sizeof kHeaderV10 - 1;

enum CharClass : unsigned char { kOrdinary, kEnd, kDelimiter, kComment, kBracket };

constexpr std::array<unsigned char, 256> kCharClasses = [] {
    std::array<unsigned char, 256> classes{};
    classes[0] = kEnd;
    for (unsigned char c : {' ', '\t', '\n', '\r', ','})
        classes[c] = kDelimiter;
    classes['#'] = kComment;
    for (unsigned char c : {'{', '}', '[', ']'})
        classes[c] = kBracket;
    return classes;
}();

struct PrepWord {
    char text[kWordSize];
    uint32_t length;   // characters kept in text; a longer word is cut to the buffer
    const char* start; // first character of the word in the text being read
};

// A text being written. Its block comes zero-filled and is only ever appended to,
// so a zero always stands behind the last character.
struct TextOut {
    char* text;
    uint32_t length;
    uint32_t capacity;
};

enum : uint32_t { kNotCopied, kCopying, kCopied };

// One DEF of the source, in the order of the source.
struct DefEntry {
    uint32_t position;   // offset of the word DEF
    uint32_t name;       // offset of the name; its first nameLength characters are the word
    uint32_t nameLength; // as the word reader keeps it
    uint32_t body;       // offset right behind the name: a copy reads its words from here
    uint32_t copyState;  // kNotCopied, kCopying (a frame is reading it) or kCopied
    uint32_t copyStart;  // where its first copy stands in the output
    uint32_t copyLength;
};

// All DEFs of one name: order[first] to order[first + count - 1], in source order.
struct DefName {
    uint32_t first;
    uint32_t count;
    uint32_t hash;
    uint32_t entry; // any entry of the name, to compare names with
};

// The DEF positions of a source, built once per references pass. Names are found
// through an open-addressing table of name numbers (plus one, 0 for an empty slot).
struct DefIndex {
    DefEntry* entries;
    uint32_t entryCount;
    DefName* names;
    uint32_t nameCount;
    uint32_t* order;
    uint32_t* slots;
    uint32_t slotMask;
};

struct CopyFrame {
    const char* cursor;
    int64_t level;
    uint32_t entry;
};

struct ReferencePass {
    const char* source;
    DefIndex index;
    CopyFrame* frames; // one per DEF at most: a definition being copied is never entered again
    TextOut* output;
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

static const char* SkipToLineFeed(const char* p) {
    while (*p && *p != '\n')
        ++p;
    return p;
}

// Reads the next word from the cursor; 0 at the end of the text. A word longer than
// the buffer is cut, and the rest of it is consumed as part of it.
static int NextPrepWord(PrepWord* word, const char** cursor) {
    const char* p = *cursor;
    // Blanks and comments in front of the word.
    for (;;) {
        unsigned char kind = kCharClasses[static_cast<unsigned char>(*p)];
        if (kind == kDelimiter) {
            ++p;
        } else if (kind == kComment) {
            p = SkipToLineFeed(p);
            if (*p) ++p;
        } else {
            break;
        }
    }
    word->start = p;
    unsigned char kind = kCharClasses[static_cast<unsigned char>(*p)];
    if (kind == kEnd || kind == kBracket) {
        word->length = kind == kBracket ? 1 : 0;
        word->text[0] = *p;
        word->text[word->length] = 0;
        *cursor = p + word->length;
        return static_cast<int>(word->length);
    }
    const char* end = p;
    while (kCharClasses[static_cast<unsigned char>(*end)] == kOrdinary)
        ++end;
    size_t length = std::min<size_t>(static_cast<size_t>(end - p), kWordSize - 1);
    std::memcpy(word->text, p, length);
    word->text[length] = 0;
    word->length = static_cast<uint32_t>(length);
    // A "#" right behind the word ends it, and the rest of its line is a comment.
    if (*end == '#') end = SkipToLineFeed(end);
    *cursor = end;
    return 1;
}

// A new empty text with room for about the expected number of characters.
static int OpenText(TextOut* out, size_t expected) {
    uint32_t capacity = static_cast<uint32_t>(
        std::clamp<uint64_t>(static_cast<uint64_t>(expected) + 1, kInitialTextSize, kMaxBlockSize));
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
    if (needed > kMaxBlockSize) {
        CloseText(out);
        return 1;
    }
    uint64_t grown = std::min<uint64_t>(
        std::max<uint64_t>(needed, static_cast<uint64_t>(out->capacity) * 2), kMaxBlockSize);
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

// A word and one space; a closing brace and a line feed.
static int WriteWord(TextOut* out, const PrepWord* word) {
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
    MemFree(index->order);
    MemFree(index->slots);
    *index = DefIndex{};
}

// Collects the DEFs that the references pass will meet, reading the words exactly as
// it does (a DEF or a USE takes the word behind it as its name), so that a position
// in the index is the place of a DEF keyword and never a DEF inside a comment or a
// longer word. Fails on a DEF without a name, which fails the pass anyway.
static int CollectDefs(const char* source, const char* words, DefIndex* index) {
    uint32_t capacity = 0;
    PrepWord word, name;
    const char* cursor = words;
    while (NextPrepWord(&word, &cursor)) {
        bool isDef = IsWord(&word, "DEF");
        if (!isDef && !IsWord(&word, "USE")) continue;
        if (!NextPrepWord(&name, &cursor)) return 1;
        if (!isDef) continue;
        if (index->entryCount == capacity) {
            uint64_t grown = capacity ? static_cast<uint64_t>(capacity) * 2 : 1024;
            if (grown * sizeof(DefEntry) > kMaxBlockSize) return 1;
            index->entries = static_cast<DefEntry*>(
                MemRealloc(0, index->entries, static_cast<uint32_t>(grown * sizeof(DefEntry))));
            if (!index->entries) return 1;
            capacity = static_cast<uint32_t>(grown);
        }
        DefEntry* entry = &index->entries[index->entryCount++];
        entry->position = static_cast<uint32_t>(word.start - source);
        entry->name = static_cast<uint32_t>(name.start - source);
        entry->nameLength = name.length;
        entry->body = static_cast<uint32_t>(cursor - source);
    }
    return 0;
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
        if (known->hash == hash && SameName(source, &index->entries[known->entry], name, length))
            return slot;
    }
}

static int BuildDefIndex(const char* source, const char* words, DefIndex* index) {
    *index = DefIndex{};
    if (CollectDefs(source, words, index)) return 1;
    uint32_t count = index->entryCount;
    if (!count) return 0;

    uint64_t slotCount = 16;
    while (slotCount < 2 * static_cast<uint64_t>(count))
        slotCount *= 2;
    index->slots = static_cast<uint32_t*>(AllocArray(slotCount, sizeof(uint32_t)));
    index->names = static_cast<DefName*>(AllocArray(count, sizeof(DefName)));
    index->order = static_cast<uint32_t*>(AllocArray(count, sizeof(uint32_t)));
    uint32_t* nameOf = static_cast<uint32_t*>(AllocArray(count, sizeof(uint32_t)));
    if (!index->slots || !index->names || !index->order || !nameOf) {
        MemFree(nameOf);
        return 1;
    }
    index->slotMask = static_cast<uint32_t>(slotCount - 1);

    for (uint32_t i = 0; i < count; ++i) {
        const DefEntry* entry = &index->entries[i];
        const char* name = source + entry->name;
        uint32_t hash = HashName(name, entry->nameLength);
        uint32_t* slot = FindSlot(index, source, name, entry->nameLength, hash);
        if (!*slot) {
            index->names[index->nameCount] = DefName{0, 0, hash, i};
            *slot = ++index->nameCount;
        }
        nameOf[i] = *slot - 1;
        ++index->names[nameOf[i]].count;
    }
    // Counting sort by name, keeping the source order within each name.
    uint32_t next = 0;
    for (uint32_t n = 0; n < index->nameCount; ++n) {
        index->names[n].first = next;
        next += index->names[n].count;
        index->names[n].count = 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
        DefName* name = &index->names[nameOf[i]];
        index->order[name->first + name->count++] = i;
    }
    MemFree(nameOf);
    return 0;
}

// The definition a USE at the given place copies: the last DEF of its name in front
// of it, or, with none in front, the first one behind it. Null when the name has none.
static uint32_t* FindDefinition(const ReferencePass* pass, const PrepWord* name, const char* use) {
    const DefIndex* index = &pass->index;
    if (!index->entryCount) return nullptr;
    uint32_t hash = HashName(name->text, name->length);
    uint32_t* slot = FindSlot(index, pass->source, name->text, name->length, hash);
    if (!*slot) return nullptr;
    const DefName* defs = &index->names[*slot - 1];
    uint32_t* first = index->order + defs->first;
    uint32_t* last = first + defs->count;
    uint32_t usePosition = static_cast<uint32_t>(use - pass->source);
    uint32_t* behind = std::partition_point(
        first, last, [&](uint32_t entry) { return index->entries[entry].position < usePosition; });
    return behind == first ? first : behind - 1;
}

// Starts the copy for a USE; a USE that leads back into a definition being copied
// fails. A definition copied before is repeated from the output: its copy is the same
// wherever it is used, since the USEs inside it stand at fixed places (and one that
// could lead back into an enclosing copy would have failed the first copy already).
// Otherwise its words are read on a new frame.
static int BeginCopy(ReferencePass* pass, uint32_t* depth, const PrepWord* name, const char* use) {
    const uint32_t* found = FindDefinition(pass, name, use);
    if (!found) return 1;
    DefEntry* entry = &pass->index.entries[*found];
    if (entry->copyState == kCopying) return 1;
    if (entry->copyState == kCopied)
        return AppendOwnText(pass->output, entry->copyStart, entry->copyLength);
    assert(*depth < pass->index.entryCount);
    entry->copyState = kCopying;
    entry->copyStart = pass->output->length;
    pass->frames[(*depth)++] = CopyFrame{pass->source + entry->body, -1, *found};
    return 0;
}

static void EndCopy(ReferencePass* pass, uint32_t* depth) {
    assert(*depth > 0);
    DefEntry* entry = &pass->index.entries[pass->frames[--*depth].entry];
    entry->copyState = kCopied;
    entry->copyLength = pass->output->length - entry->copyStart;
}

// Appends a copy of the node defined under the name: its words up to the closing
// brace that brings the level back to 0, DEF names dropped and USEs copied in turn.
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

// Drops DEF names and replaces each USE by a copy of its definition. Tells whether the
// word Switch stands in the text (copies aside).
static int RunReferencesPass(const char* input, TextOut* output, bool* switchMet) {
    *switchMet = false;
    // The output is mostly as long as the input: a pass drops blanks and comments, the
    // copies add to it.
    if (OpenText(output, std::strlen(input))) return 1;
    const char* cursor;
    if (CopyFirstLine(input, output, &cursor)) return 1;

    ReferencePass pass{input, {}, nullptr, output};
    int failed = BuildDefIndex(input, cursor, &pass.index);
    if (!failed && pass.index.entryCount) {
        pass.frames = static_cast<CopyFrame*>(AllocArray(pass.index.entryCount, sizeof(CopyFrame)));
        failed = !pass.frames;
    }
    PrepWord word, name;
    while (!failed && NextPrepWord(&word, &cursor)) {
        if (IsWord(&word, "DEF")) {
            failed = !NextPrepWord(&name, &cursor);
        } else if (IsWord(&word, "USE")) {
            failed = !NextPrepWord(&name, &cursor) || ExpandUse(&pass, &name, word.start);
        } else {
            if (IsWord(&word, "Switch")) *switchMet = true;
            failed = WriteWord(output, &word);
        }
    }
    MemFree(pass.frames);
    FreeDefIndex(&pass.index);
    return failed ? 1 : 0;
}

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

// Consumes the characters of a Switch body from the cursor through its own closing
// brace and writes those of the selected child: all of them for -3, none for -1.
static int CopySwitchChild(const char** cursor, int64_t index, TextOut* out) {
    const char* p = *cursor;
    int64_t level = 1;
    int64_t child = 0;
    while (*p) {
        char c = *p++;
        if (c == '{') {
            ++level;
        } else if (c == '}' && --level == 0) {
            break;
        }
        if ((index == -3 || child == index) && AppendChar(out, c)) return 1;
        if (c == '}' && level == 1) ++child;
    }
    *cursor = p;
    return 0;
}

// Replaces the Switch whose word stands right in front of the cursor by its selected
// child, consuming the Switch through its own closing brace.
static int ReplaceSwitch(const char** cursor, TextOut* output) {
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
    return CopySwitchChild(cursor, index, output);
}

// The next word Switch at or behind p, which stands at the start of a word, in a text
// as a pass writes it (every word followed by one blank or line feed, no comments).
static const char* FindSwitchWord(const char* p) {
    for (const char* from = p;; ++from) {
        const char* hit = std::strstr(from, "Switch");
        if (!hit) return nullptr;
        bool startsWord = hit == p || hit[-1] == ' ' || hit[-1] == '\n';
        if (startsWord && kCharClasses[static_cast<unsigned char>(hit[6])] != kOrdinary) return hit;
        from = hit;
    }
}

// One Switch pass: every Switch of the text is replaced by its selected child, copied
// as raw characters (so a Switch inside that child is left for the next pass).
// A text as the references pass writes it comes out of a pass unchanged between its
// Switches, so for such a text (asWritten) those stretches are copied whole instead
// of word by word.
static SwitchOutcome ResolveSwitches(const char* input, TextOut* output, bool asWritten) {
    // A pass writes every character of its input at most once (a brace that stood
    // right against a word gains a line feed), so the input's length mostly suffices.
    if (OpenText(output, std::strlen(input))) return SwitchOutcome::Failed;
    const char* cursor;
    if (CopyFirstLine(input, output, &cursor)) return SwitchOutcome::Failed;
    bool replaced = false;
    PrepWord word;
    for (;;) {
        if (asWritten) {
            while (kCharClasses[static_cast<unsigned char>(*cursor)] == kDelimiter)
                ++cursor;
            const char* hit = FindSwitchWord(cursor);
            size_t stretch = hit ? static_cast<size_t>(hit - cursor) : std::strlen(cursor);
            if (AppendText(output, cursor, static_cast<uint32_t>(stretch)))
                return SwitchOutcome::Failed;
            if (!hit) break;
            cursor = hit + 6;
        } else {
            if (!NextPrepWord(&word, &cursor)) break;
            if (!IsWord(&word, "Switch")) {
                if (WriteWord(output, &word)) return SwitchOutcome::Failed;
                continue;
            }
        }
        if (ReplaceSwitch(&cursor, output)) return SwitchOutcome::Failed;
        replaced = true;
    }
    return replaced ? SwitchOutcome::Replaced : SwitchOutcome::NoneReplaced;
}

int ReadSceneFile(const char* path, char** text) {
    assert(path && text);
    gzFile file = gzopen(path, "rb");
    if (!file) return 1;
    TextOut buffer;
    int failed = OpenText(&buffer, 0);
    char chunk[kChunkSize];
    int count = 0;
    while (!failed && (count = gzread(file, chunk, kChunkSize)) > 0) {
        // A chunk that begins with a zero byte is left out.
        if (chunk[0]) failed = AppendText(&buffer, chunk, static_cast<uint32_t>(count));
    }
    if (count < 0) failed = 1;
    // gzclose reports a compressed file that ends before its stream does.
    if (gzclose(file) != Z_OK) failed = 1;
    if (failed) {
        CloseText(&buffer);
        return 1;
    }
    *text = buffer.text;
    return 0;
}

int PrepareSceneText(char** text) {
    assert(text && *text);
    TextOut current;
    bool switchMet;
    if (RunReferencesPass(*text, &current, &switchMet)) {
        CloseText(&current);
        return 1;
    }
    MemFree(*text);
    *text = current.text;
    if (!switchMet) return 0;
    for (bool asWritten = true;; asWritten = false) {
        TextOut next;
        SwitchOutcome outcome = ResolveSwitches(*text, &next, asWritten);
        if (outcome != SwitchOutcome::Replaced) CloseText(&next);
        if (outcome == SwitchOutcome::Failed) return 1;
        if (outcome == SwitchOutcome::NoneReplaced) return 0;
        MemFree(*text);
        *text = next.text;
        // A text without the letters of "Switch" has no Switch word: the next pass
        // would replace none, and this text is the prepared one.
        if (!std::strstr(*text, "Switch")) return 0;
    }
}

static int16_t HeaderType(const char* text) {
    if (std::strncmp(text, kHeaderV10, kHeaderLength) == 0) return FileTypeV10;
    if (std::strncmp(text, kHeaderV11, kHeaderLength) == 0) return FileTypeV11;
    if (std::strncmp(text, kHeaderV20, kHeaderLength) == 0) return FileTypeV20;
    return FileTypeNone;
}

int16_t LoadSceneText() {
    SceneContext* context = GetSceneContext();
    if (!context) return FileTypeNone;
    // Whoever finishes with a text releases it and clears the field, so a text still
    // here is one that was never parsed (an unknown header, or V2.0).
    MemFree(context->sceneText);
    context->sceneText = nullptr;
    context->textCursor = nullptr;

    char* text = nullptr;
    if (ReadSceneFile(context->scenePath, &text)) return FileTypeNone;
    if (PrepareSceneText(&text)) {
        MemFree(text);
        return FileTypeNone;
    }
    context->sceneText = text;
    context->textCursor = text;
    return HeaderType(text);
}
