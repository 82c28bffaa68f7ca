// What the preparation of a scene text keeps beside the prepared text: the DEF names it
// took out, the nodes it set aside from Switch children that were not chosen (cameras,
// which are viewpoints whether chosen or not), and the map from the prepared text's
// places to the lines of the source file. Offsets are bytes into the prepared text.
#pragma once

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

// Where a USE's copy of a definition stands: its words are [offset, end), the same for
// every copy of that definition (each definition has its own number). In the order of
// their offsets; a copy inside a copy comes after the one that holds it.
struct UseCopy {
    uint32_t offset;
    uint32_t end;
    uint32_t definition;
};

struct TextTables {
    const char* text; // the prepared text they were made for
    DefPlace* defs;   // in the order of their offsets
    int32_t defCount;
    AsideNode* asides; // in the order of their offsets
    int32_t asideCount;
    UseCopy* copies;
    int32_t copyCount;
    // The source lines, as an editor counts them: lineMarks[k] is the offset where the
    // words of line k + 2 begin (line 1, the header's, begins at 0), so the line of a place
    // is 1 and the number of marks at or in front of it. Lines whose words were left out
    // (comments, blank lines, Switch children not chosen) begin where the next words do;
    // a USE's copy stands in the line of the USE.
    uint32_t* lineMarks;
    int32_t lineMarkCount;
    // The block that the names and texts above point into.
    char* strings;
};

// The DEF name of the node whose type word begins at offset, or null.
const char* DefNameAt(const TextTables* tables, uint32_t offset);

// The source line of the place at offset in the prepared text; 0 without tables.
int32_t SourceLineAt(const TextTables* tables, uint32_t offset);

// Releases the tables' blocks and the record itself (null is fine).
void FreeTextTables(TextTables* tables);
