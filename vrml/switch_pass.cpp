// The Switch passes: each copies its input, every Switch replaced by its selected child
// and the cameras of the children not chosen set aside, and carries the input's tables
// over to the output's.
#include "vrml/switch_pass.h"

#include "core/error_list.h"
#include "core/resource_limits.h"

namespace scene_prep {

namespace {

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
    uint32_t nextCopy;
    int32_t line; // the source line of the output's end
};

enum class SwitchOutcome { Replaced, NoneReplaced, Failed };

} // namespace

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
    // A copy goes over only when it lies whole inside the carried characters.
    for (; pass->nextCopy < in->copyCount && in->copies[pass->nextCopy].offset < b;
         ++pass->nextCopy) {
        CopyPlace copy = in->copies[pass->nextCopy];
        if (copy.offset < a || copy.offset + copy.length > b) continue;
        copy.offset = at + (copy.offset - a);
        if (AddCopyPlace(out, copy)) return 1;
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
    SwitchPass pass{input, output, inputTables, outputTables, pool, 0, 0, 0, 0, 1};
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

// The Switch passes over the text of the references pass, with its tables.
int ResolveAllSwitches(char** text, PassTables* tables, StringPool* pool) {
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

} // namespace scene_prep
