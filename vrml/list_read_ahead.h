// Reading ahead the lists of a scene text: while the parse walks the text node by node,
// jobs of the thread pool convert its bracketed lists of plain words (the coordinates and indexes
// that make up nearly all of a large file) into the blocks that the multi-valued readers
// would make of them. A reader that meets such a list takes the block instead of
// reading the words itself. Results are the same either way: a list is only read ahead
// when nothing in it but words and blanks stands before its "]", and its words are
// converted exactly as the readers convert them.
#pragma once

#include <cstddef>
#include <cstdint>

// Starts reading ahead the lists of text, length bytes before its end (the scene's
// prepared text, which must stay unchanged and alive until StopListReadAhead). Short
// texts are left to the readers. The lists inside the stretches [skips[2k], skips[2k+1])
// (offsets of text, in order, not overlapping) are left to the readers too: text that the
// parse may pass over unread.
void StartListReadAhead(const char* text, size_t length, const uint32_t* skips = nullptr,
                        size_t skipCount = 0);
// Ends the reading ahead and releases every block that no reader took.
void StopListReadAhead();
// Returns when every list of the text has been read ahead (or left to the readers, as
// after a stop request), so that no reader finds a part of the text not yet begun.
void WaitForListReadAhead();

// For a parse that has passed upTo and reads nothing in front of it again: the stretches
// wholly in front of it are given up (none is begun from now on, and the blocks of
// their lists that no reader took are released). Returns the place in front of which no
// reader ahead reads the text any longer: upTo, or the beginning of a stretch still
// being converted. Without reading ahead, upTo.
const char* SettleListReadAhead(const char* upTo);

struct ReadAheadList {
    int32_t count;     // elements of width words
    void* values;      // the block, the caller's from now on (MemFree)
    const char* close; // the list's "]"
    int lines;         // line feeds between the "[" and the "]"
};

// The list whose words begin after from (the character just behind its "["), read ahead
// as MFLong (integers) or as floats, width words to an element. False when it was not
// read ahead that way, or holds no whole number of elements; the caller then reads it
// word by word.
bool TakeReadAheadList(const char* from, bool integers, int width, ReadAheadList* list);
