// USE copies: the references pass replaces each USE by a copy of its definition.
#pragma once

#include "vrml/def_index.h"
#include "vrml/pass_tables.h"

namespace scene_prep {

struct CopyFrame {
    const char* cursor;
    int64_t level;
    uint32_t entry;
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

// Appends a copy of the node defined under the name: its words up to the closing
// brace that brings the level back to 0, DEF names dropped (and recorded where their
// nodes begin in the copy) and USEs copied in turn.
int ExpandUse(ReferencePass* pass, const PrepWord* name, const char* use);

} // namespace scene_prep
