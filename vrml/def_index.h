// The DEF index of the references pass: every DEF of a source by name, filled as the
// pass reads the text.
#pragma once

#include "vrml/prep_text.h"

namespace scene_prep {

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
    uint32_t namesBegin; // the DEF names its first copy recorded, [namesBegin, namesEnd)
    uint32_t namesEnd;
    // The later copies among its first copy's words, [laterBegin, laterEnd) of the pass's
    // table, and the length of that copy with them written out.
    uint32_t laterBegin;
    uint32_t laterEnd;
    uint32_t expandedLength;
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

uint32_t HashName(const char* name, uint32_t length);

void FreeDefIndex(DefIndex* index);

// Slot of the name: the one holding it, or the empty one where it belongs.
uint32_t* FindSlot(const DefIndex* index, const char* source, const char* name, uint32_t length,
                   uint32_t hash);

// Enters the DEF whose keyword and name were just read; DEFs come in source order.
int AddDef(DefIndex* index, const char* source, const PrepWord* def, const PrepWord* name,
           const char* body);

// Reads on from where the index stopped, with the words as the references pass reads
// them (a DEF or a USE takes the word behind it as its name), entering every DEF in
// front of until (all of them with until null). A DEF or USE without a name fails the
// pass when it comes to them, so reading stops there.
int ScanDefs(DefIndex* index, const char* source, const char* until);

// The latest DEF of the chain that ends at entry and stands in front of position, or
// kNone.
uint32_t LatestBefore(const DefIndex* index, uint32_t entry, uint32_t position);

} // namespace scene_prep
