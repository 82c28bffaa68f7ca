// USE copies: finding the definition a USE names and copying its words, the USEs inside
// it copied in turn and a definition copied before repeated from the output.
#include "vrml/use_copies.h"

#include "core/allocator.h"

#include <cassert>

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
        if (AddCopyPlace(tables, CopyPlace{at, entry->copyLength, found})) return 1;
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
    // Its length is known when the copy ends.
    if (AddCopyPlace(tables, CopyPlace{at, 0, found})) return 1;
    if (RecordDefName(tables, pass->pool, at, name)) return 1;
    pass->frames[(*depth)++] = CopyFrame{pass->source + entry->body, -1, found};
    return 0;
}

static void EndCopy(ReferencePass* pass, uint32_t* depth) {
    assert(*depth > 0);
    const uint32_t found = pass->frames[--*depth].entry;
    DefEntry* entry = &pass->index.entries[found];
    entry->copyState = kCopied;
    entry->copyLength = pass->output->length - entry->copyStart;
    entry->namesEnd = pass->tables->defCount;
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
