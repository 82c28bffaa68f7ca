// USE copies: the references pass replaces each USE by a copy of its definition. A
// definition's first copy is written out; a later one that stands where a node begins is
// only entered in the tables (LaterCopy), unless every copy is to be written out.
#pragma once

#include "vrml/def_index.h"
#include "vrml/pass_tables.h"

namespace scene_prep {

struct CopyFrame {
    const char* cursor;
    int64_t level;
    uint32_t entry;
    uint64_t laterBytes; // the tables' laterBytes when the copy began
};

// A first copy written again: [from, end) of the output with its later copies [next, last)
// of the tables and its DEF names [nextName, lastName).
struct CopyPart {
    uint32_t from, end, next, last, nextName, lastName;
};

constexpr int8_t kLaterCopiesUnknown = -1;

struct ReferencePass {
    const char* source;
    DefIndex index;
    CopyFrame* frames; // one per DEF at most: a definition being copied is never entered again
    uint32_t frameCapacity;
    TextOut* output;
    PassTables* tables;
    StringPool* pool;
    // Every copy written out, none entered as a later copy: asked for, or the word Switch
    // stands in the source (the Switch passes copy the words that stand in the text).
    // kLaterCopiesUnknown until a later copy is met, since finding the word takes a
    // reading of the whole source.
    int8_t writeLaterCopies;
    uint32_t wordsBegin; // where the words behind the header begin in the output
    CopyPart* parts;
    uint32_t partCapacity;
};

// Appends a copy of the node defined under the name: its words up to the closing
// brace that brings the level back to 0, DEF names dropped (and recorded where their
// nodes begin in the copy) and USEs copied in turn.
int ExpandUse(ReferencePass* pass, const PrepWord* name, const char* use);

} // namespace scene_prep
