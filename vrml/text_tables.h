// What the preparation of a scene text keeps beside the prepared text: the DEF names it
// took out, the nodes it set aside from Switch children that were not chosen (cameras,
// which are viewpoints whether chosen or not), and the map from the prepared text's
// places to the lines of the source file. Offsets are bytes into the prepared text.
#pragma once

#include <cstddef>
#include <cstdint>

// A DEF name taken out of the text; the node it named (its type word) begins at offset.
struct DefPlace {
    uint32_t offset;
    const char* name; // zero-terminated, in the tables' own blocks
};

// A node set aside from a Switch child that was not chosen. Its prepared words (DEF
// names taken out, "PerspectiveCamera { ... }\n") are read as if they stood at offset,
// where the Switch stood in the prepared text.
struct AsideNode {
    uint32_t offset;
    int32_t line;        // the line of the source file where the node begins
    const char* defName; // null when it had none
    const char* text;
};

// Where a USE's copy of a definition stands in the text: its words are [offset, end), the
// same for every copy of that definition (each definition has its own number). In the
// order of their offsets; a copy inside a copy comes after the one that holds it. These
// are the first copies, and the later ones written out where no node may begin.
struct UseCopy {
    uint32_t offset;
    uint32_t end;
    uint32_t definition;
};

// A later copy of a definition: a USE where a node begins, of a definition whose words
// the text holds already (its first copy). None of its words stand at offset: the parse
// reads the first copy's words, [source, sourceEnd), as if they stood there, and then goes
// on at offset. The later copies among the first copy's words are [innerBegin, innerEnd)
// of the table; expandedLength counts the copy's bytes with all of them written out.
struct LaterCopy {
    uint32_t offset;
    uint32_t source;
    uint32_t sourceEnd;
    uint32_t definition;
    uint32_t innerBegin;
    uint32_t innerEnd;
    uint32_t expandedLength;
    int32_t line;        // the line of the USE: every word of the copy stands in it
    const char* defName; // the DEF name of its first node
};

struct TextTables {
    const char* text; // the prepared text they were made for
    uint32_t length;  // of that text
    DefPlace* defs;   // in the order of their offsets
    int32_t defCount;
    AsideNode* asides; // in the order of their offsets
    int32_t asideCount;
    UseCopy* copies;
    int32_t copyCount;
    LaterCopy* later; // in the order of their offsets
    int32_t laterCount;
    uint32_t expandedLength; // of the text with every later copy written out
    // The source lines, as an editor counts them: lineMarks[k] is the offset where the
    // words of line k + 2 begin (line 1, the header's, begins at 0), so the line of a place
    // is 1 and the number of marks at or in front of it. Lines whose words were left out
    // (comments, blank lines, Switch children not chosen) begin where the next words do;
    // a USE's copy stands in the line of the USE.
    uint32_t* lineMarks;
    int32_t lineMarkCount;
    // The block that the names and texts above point into.
    char* strings;
    // Where the parse stands among the later copies (vrml/parse_loop.cpp), kept with the
    // text so that a text put aside for an inline's goes on as it was: the copies being
    // read, outermost first (indexes of later), the next one to come and the expanded
    // bytes of those passed at the outermost level.
    int32_t* laterFrames;
    int32_t laterDepth;
    int32_t laterFrameCapacity;
    int32_t nextLater;
    uint64_t laterPassed;
};

// The DEF name of the node whose type word begins at offset, or null. Inside a later
// copy the first node of the copy is named as the copy.
const char* DefNameAt(const TextTables* tables, uint32_t offset);

// The text with every later copy written out, as it is handed to write in pieces.
void ExpandText(const char* text, const TextTables* tables,
                void (*write)(const char* piece, size_t length, void* user), void* user);

// The source line of the place at offset in the prepared text; 0 without tables.
int32_t SourceLineAt(const TextTables* tables, uint32_t offset);

// Releases the tables' blocks and the record itself (null is fine).
void FreeTextTables(TextTables* tables);
