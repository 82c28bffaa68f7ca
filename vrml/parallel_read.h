// Reading in parts on several threads: a large plain file read into its text, and the
// references pass over a large text without DEF and USE.
#pragma once

#include "core/parallel.h"
#include "vrml/pass_tables.h"

namespace scene_prep {

// A text cut into parts for the references pass, each from behind a line feed to behind
// a later one, with the line breaks of each.
struct PartCut {
    int parts;
    const char* begin[kMaxParts + 1]; // begin[parts]: the end of the text
    uint32_t lineBreaks[kMaxParts];
    bool plain; // with findPlain: no quote and no DEF or USE stands anywhere in the parts
};

// Cuts [from, end) (end: the text's zero) into parts; false when it is too short to be
// worth them. With findPlain the parts also tell whether the text is plain (no quote and
// no "DEF" or "USE", even inside a longer word): only such a text can be written over as
// it is read, since nothing in it sends the reading back to the one reader.
bool CutIntoParts(const char* from, const char* end, bool findPlain, PartCut* cut);

// The words of the parts appended to output, and their lines to the marks of lines. 1
// when it was done; otherwise the output and the marks are as they were: 0 when a part
// met a DEF or a USE (or a string it leaves to the one reading) or the parts do not fit
// the output, -1 when a part could not have memory.
int CopyPlainWordsInParts(const PartCut& cut, TextOut* output, bool* switchMet, LineTrack* lines);

// The references pass over a plain text (its cut made with findPlain), in parts, each
// written over the stretch it reads: input stands in block, at its beginning or behind
// a byte-order mark, and the cut begins behind its header. Its header and words become
// the output, which is the block itself when what was written fits it (a block of its
// own otherwise), with its lines in the marks of lines. 1 when it was done; -1 when
// memory ran out, the text then gone.
int PrepareWordsInPlace(char* block, const char* input, const PartCut& cut, TextOut* output,
                        bool* switchMet, LineTrack* lines);

// The length of the text at text, which stands in block, a block of the allocator that
// is zero-filled behind the text: its parts look for the text's zero on several threads.
size_t TextLengthInParts(const char* block, const char* text);

// Reads a plain file of at least kReadInParts bytes whole into a new text in parts: 1 when
// done, 0 when the file is not one of them or changed while it was read (nothing is left
// open), -1 when memory ran out.
int ReadPlainFileInParts(const char* path, TextOut* buffer);

} // namespace scene_prep
