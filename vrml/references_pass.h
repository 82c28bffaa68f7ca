// The references pass: the first pass of the preparation, which drops comments and DEF
// names and replaces each USE by a copy of its definition.
#pragma once

#include "vrml/pass_tables.h"

namespace scene_prep {

// The references pass's reading of plain words, straight from the input into the
// output: each word and one space, "}" and a line feed, exactly as NextPrepWord reads
// the words and WriteWord writes them, until a DEF or a USE or the end of the text.
// That word comes back as NextPrepWord reads it (1, the cursor behind it), or 0 at the
// end; -1 when the output cannot grow. Short words are moved 16 bytes at a time, so up
// to 15 bytes behind the output's length may hold leftovers until the pass clears them.
// The lines passed are counted in lines, each marked where it begins in the output.
// With a stop (behind a line feed), the reading also ends there (0); such a reading
// leaves a quoted string that runs past the stop, or that it cannot copy as it stands
// (cut, or never closed, which the one reading reports), to the one reading (2).
int CopyPlainWords(const char** cursor, const char* end, TextOut* out, PrepWord* word,
                   bool* switchMet, LineTrack* lines, const char* stop = nullptr);

// CopyPlainWords over a stretch of a text that holds no DEF, no USE and no quoted string,
// writing out's text over the stretch being read, from out->text (at most one character
// behind the cursor), up to the stop. 0 at the stop; 3 when a word or bracket would be
// written over characters not yet read (the cursor is then at it, nothing of it
// written); -1 when the marks cannot grow.
int CopyPlainWordsInPlace(const char** cursor, TextOut* out, bool* switchMet, LineTrack* lines,
                          const char* stop);

// Drops DEF names and replaces each USE by a copy of its definition, in one reading of
// the text, and writes the tables of the output: the source lines (a USE's copy stands
// for the line of the USE) and the DEF names. A byte-order mark in front of the header
// is dropped. Tells whether the word Switch stands in the text (copies aside). A later
// copy of a definition where a node begins is entered in the tables instead of written,
// unless writeLaterCopies. With writable (the block of the allocator that input stands at
// the beginning of, or behind a byte-order mark), a large text without DEF, USE and
// quoted strings may be prepared over itself: the output is then that block, and the
// input is gone whether the pass succeeds or not.
int RunReferencesPass(const char* input, TextOut* output, PassTables* tables, StringPool* pool,
                      bool* switchMet, bool writeLaterCopies = false, char* writable = nullptr);

} // namespace scene_prep
