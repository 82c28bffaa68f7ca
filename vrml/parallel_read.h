// Reading in parts on several threads: a large plain file read into its text, and the
// references pass over a large text without DEF and USE.
#pragma once

#include "vrml/pass_tables.h"

namespace scene_prep {

// The words of [from, end of the text) in parts, appended to output, and their lines to
// the marks of lines. 1 when it was done; otherwise the output and the marks are as they
// were: 0 when a part met a DEF or a USE (or a string it leaves to the one reading), the
// text is too short to be worth parts or the parts do not fit the output, -1 when a part
// could not have memory.
int CopyPlainWordsInParts(const char* from, const char* end, TextOut* output, bool* switchMet,
                          LineTrack* lines);

// The references pass over a large text that holds no DEF, no USE and no quoted string,
// in parts, each written over the stretch it reads: input (end its end) stands in block,
// at its beginning or behind a byte-order mark; its header and words become the output,
// which is the block itself when what was written fits it (a block of its own
// otherwise), with its lines in the marks of lines. 1 when it was done; 0 when the text
// is not one of them (nothing was written); -1 when memory ran out, the text then gone.
int PrepareWordsInPlace(char* block, const char* input, const char* end, TextOut* output,
                        bool* switchMet, LineTrack* lines);

// The length of the text at text, which stands in block, a block of the allocator that
// is zero-filled behind the text: its parts look for the text's zero on several threads.
size_t TextLengthInParts(const char* block, const char* text);

// Reads a plain file of at least kReadInParts bytes whole into a new text in parts: 1 when
// done, 0 when the file is not one of them or changed while it was read (nothing is left
// open), -1 when memory ran out.
int ReadPlainFileInParts(const char* path, TextOut* buffer);

} // namespace scene_prep
