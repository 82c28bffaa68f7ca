// USE copies: finding the definition a USE names and copying its words, the USEs inside
// it copied in turn and a definition copied before repeated from the output.
#include "vrml/use_copies.h"

#include "core/allocator.h"

#include <algorithm>
#include <cassert>
#include <string_view>

namespace scene_prep {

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

// Whether a later copy beginning at the end of the output stands where the parse reads a
// node name: behind the header, behind a closing brace (the end of a node), or behind the
// opening brace of a group that reads no fields of its own. Elsewhere (a field's value,
// the fields of an LOD or a WWWAnchor, the first word of a copy being written) its words
// are written out, so that whoever reads there reads them.
static bool StandsWhereNodesBegin(const ReferencePass* pass, uint32_t depth) {
    const TextOut* out = pass->output;
    const uint32_t at = out->length;
    for (uint32_t i = 0; i < depth; ++i)
        if (pass->index.entries[pass->frames[i].entry].copyStart == at) return false;
    if (at == pass->wordsBegin) return true;
    if (at < pass->wordsBegin + 3) return false;
    const char* t = out->text;
    // Only a closing brace is followed by a line feed.
    if (t[at - 1] == '\n') return t[at - 2] == '}';
    if (t[at - 1] != ' ' || t[at - 2] != '{' || t[at - 3] != ' ') return false;
    const uint32_t end = at - 3;
    uint32_t start = end;
    while (start > pass->wordsBegin && t[start - 1] != ' ' && t[start - 1] != '\n')
        --start;
    const std::string_view type(t + start, end - start);
    return type == "Separator" || type == "TransformSeparator" || type == "Group";
}

// Enters a later copy of a definition copied before, at the end of the output: the DEF
// name written just in front of the USE names its first node and goes with it, since no
// words of its own stand where it is entered. Its expanded bytes count against the limit
// of the text as if they were written.
static int EnterLaterCopy(ReferencePass* pass, uint32_t found) {
    const DefEntry* entry = &pass->index.entries[found];
    PassTables* tables = pass->tables;
    TextOut* out = pass->output;
    const uint32_t at = out->length;
    uint32_t preName = kNone;
    while (tables->defCount > 0 && tables->defs[tables->defCount - 1].offset == at)
        preName = tables->defs[--tables->defCount].name;
    const uint32_t length = entry->expandedLength;
    if (uint64_t(at) + length > out->limit) {
        NoteLimitReached(out);
        return 1;
    }
    out->limit -= length;
    out->capacity = uint32_t(std::min<uint64_t>(out->capacity, out->limit + 1));
    // The first copy's own first name is the one it was used by, the name of this USE too.
    const uint32_t useName = tables->defs[entry->namesBegin].name;
    return AddLaterPlace(
        tables, LaterPlace{LaterCopy{at, entry->copyStart, entry->copyStart + entry->copyLength,
                                     found, entry->laterBegin, entry->laterEnd, length,
                                     1 + int32_t(tables->markCount), nullptr},
                           preName, useName});
}

// Writes a definition's first copy again at the end of the output, the later copies among
// its words written out too, with the DEF names of all of them where their nodes begin.
static int WriteCopyAgain(ReferencePass* pass, uint32_t found) {
    PassTables* tables = pass->tables;
    TextOut* out = pass->output;
    const DefEntry* entry = &pass->index.entries[found];
    if (AddCopyPlace(tables, CopyPlace{out->length, entry->expandedLength, found})) return 1;
    uint32_t depth = 0;
    auto push = [&](const DefEntry* e) {
        if (GrowFor(reinterpret_cast<void**>(&pass->parts), &pass->partCapacity, depth,
                    sizeof(CopyPart), 16))
            return 1;
        pass->parts[depth++] = CopyPart{e->copyStart,  e->copyStart + e->copyLength,
                                        e->laterBegin, e->laterEnd,
                                        e->namesBegin, e->namesEnd};
        return 0;
    };
    if (push(entry)) return 1;
    while (depth > 0) {
        CopyPart* part = &pass->parts[depth - 1];
        const bool copyNext = part->next < part->last;
        const uint32_t stop = copyNext ? tables->later[part->next].copy.offset : part->end;
        // The names of the words in front of the next later copy; those where it stands
        // name the words behind it.
        for (; part->nextName < part->lastName; ++part->nextName) {
            const NamePlace place = tables->defs[part->nextName];
            if (copyNext && place.offset >= stop) break;
            if (AddNamePlace(tables, place.offset - part->from + out->length, place.name)) return 1;
        }
        if (AppendOwnText(out, part->from, stop - part->from)) return 1;
        part->from = stop;
        if (!copyNext) {
            --depth;
            continue;
        }
        const LaterPlace place = tables->later[part->next++];
        if (place.preName != kNone && AddNamePlace(tables, out->length, place.preName)) return 1;
        if (push(&pass->index.entries[place.copy.definition])) return 1;
    }
    return 0;
}

// Starts the copy for a USE; a USE that leads back into a definition being copied
// fails. A definition copied before is entered as a later copy, or written again from
// the output: its copy is the same wherever it is used, since the USEs inside it stand at
// fixed places (and one that could lead back into an enclosing copy would have failed the
// first copy already), and so are the DEF names it recorded. Otherwise its words are read
// on a new frame. Every copy records the name it was used by at its first word, so that
// each instance is named.
static int BeginCopy(ReferencePass* pass, uint32_t* depth, const PrepWord* name, const char* use) {
    uint32_t found;
    if (FindDefinition(pass, name, use, &found) || found == kNone) return 1;
    DefEntry* entry = &pass->index.entries[found];
    if (entry->copyState == kCopying) return 1;
    PassTables* tables = pass->tables;
    const uint32_t at = pass->output->length;
    if (entry->copyState == kCopied) {
        if (pass->writeLaterCopies == kLaterCopiesUnknown)
            pass->writeLaterCopies = std::strstr(pass->source, "Switch") ? 1 : 0;
        if (!pass->writeLaterCopies && StandsWhereNodesBegin(pass, *depth))
            return EnterLaterCopy(pass, found);
        return WriteCopyAgain(pass, found);
    }
    if (GrowFor(reinterpret_cast<void**>(&pass->frames), &pass->frameCapacity, *depth,
                sizeof(CopyFrame), 64))
        return 1;
    entry->copyState = kCopying;
    entry->copyStart = at;
    entry->namesBegin = tables->defCount;
    entry->laterBegin = tables->laterCount;
    // Its length is known when the copy ends.
    if (AddCopyPlace(tables, CopyPlace{at, 0, found})) return 1;
    if (RecordDefName(tables, pass->pool, at, name)) return 1;
    pass->frames[(*depth)++] = CopyFrame{pass->source + entry->body, -1, found, tables->laterBytes};
    return 0;
}

static void EndCopy(ReferencePass* pass, uint32_t* depth) {
    assert(*depth > 0);
    const CopyFrame frame = pass->frames[--*depth];
    const uint32_t found = frame.entry;
    DefEntry* entry = &pass->index.entries[found];
    entry->copyState = kCopied;
    entry->copyLength = pass->output->length - entry->copyStart;
    entry->namesEnd = pass->tables->defCount;
    entry->laterEnd = pass->tables->laterCount;
    entry->expandedLength =
        entry->copyLength + uint32_t(pass->tables->laterBytes - frame.laterBytes);
    // Its place: the latest one begun for the entry (the copies it holds came after it).
    PassTables* tables = pass->tables;
    for (uint32_t i = tables->copyCount; i-- > 0;) {
        if (tables->copies[i].definition == found && tables->copies[i].offset == entry->copyStart) {
            tables->copies[i].length = entry->copyLength;
            break;
        }
    }
}

// Appends a copy of the node defined under the name: its words up to the closing
// brace that brings the level back to 0, DEF names dropped (and recorded where their
// nodes begin in the copy) and USEs copied in turn.
int ExpandUse(ReferencePass* pass, const PrepWord* name, const char* use) {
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

} // namespace scene_prep
