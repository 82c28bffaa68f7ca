// The tables of a preparation pass's output while it is written: the line marks, the
// DEF names and the set-aside nodes, with the pool of their names and texts.
//
// Beside the text, the passes keep its tables (vrml/text_tables.h): the source line of
// every place, the DEF names they took out, and the cameras of Switch children that were
// not chosen. Lines are counted as an editor shows them: a line feed, a carriage return
// and line feed, or a carriage return alone ends a line.
#pragma once

#include "vrml/prep_text.h"
#include "vrml/text_tables.h"

namespace scene_prep {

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

// A USE's copy of a definition: [offset, offset + length) of the output, the DEF entry
// it copies (equal for every copy of one definition, whose words are the same).
struct CopyPlace {
    uint32_t offset;
    uint32_t length;
    uint32_t definition;
};

// A later copy of a definition while the pass is written: the copy as the tables will
// hold it, but for its DEF name (null until the tables are finished), which is preName,
// the DEF name written in front of the USE (kNone for none), or else name, the USE's.
struct LaterPlace {
    LaterCopy copy;
    uint32_t preName;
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
    CopyPlace* copies; // in the order of their offsets
    uint32_t copyCount;
    uint32_t copyCapacity;
    LaterPlace* later; // in the order of their offsets
    uint32_t laterCount;
    uint32_t laterCapacity;
    uint64_t laterBytes; // the expanded lengths of all of them
};

// The source line of the reading place of a pass that reads the source; each line break
// it passes marks where the next line begins.
struct LineTrack {
    int32_t line;
    PassTables* tables;
};

// Grows a tracked array of count elements to hold one more, doubling it.
int GrowFor(void** block, uint32_t* capacity, uint32_t count, uint32_t size, uint32_t initial);

// Room for one element more in a table of count: the table doubles, and the new block is
// not cleared (no element is read before it is written).
template <typename T> inline int GrowArray(T** array, uint32_t* capacity, uint32_t count) {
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

void FreePassTables(PassTables* tables);

// The source line at offset: 1 and the marks at or in front of it.
int32_t LineAtOffset(const PassTables* tables, uint32_t offset);

// A line begins at offset.
inline int AddMark(PassTables* tables, uint32_t offset) {
    if (tables->markCount == tables->markCapacity &&
        (tables->marksBorrowed ||
         GrowArray(&tables->marks, &tables->markCapacity, tables->markCount)))
        return 1;
    tables->marks[tables->markCount++] = offset;
    return 0;
}

// Room for extra more marks.
int ReserveMarks(PassTables* tables, uint64_t extra);

// count lines begin at offset (the lines that a reading passed where nothing was written).
int AddMarks(LineTrack* track, uint32_t offset, int32_t count);

int AddString(StringPool* pool, const char* text, uint32_t length, uint32_t* at);

int AddNamePlace(PassTables* tables, uint32_t offset, uint32_t name);

// Records the DEF name just read for the node that will begin at offset.
int RecordDefName(PassTables* tables, StringPool* pool, uint32_t offset, const PrepWord* name);

int AddAside(PassTables* tables, const AsidePlace& aside);

int AddCopyPlace(PassTables* tables, const CopyPlace& copy);

int AddLaterPlace(PassTables* tables, const LaterPlace& copy);

// The tables as the context keeps them, for a text of length bytes; the pool's block goes
// with them. Null when memory runs out (nothing is left to release then but what the
// caller holds).
TextTables* FinishTables(PassTables* tables, StringPool* pool, uint32_t length);

} // namespace scene_prep
