// Lexer: cuts the prepared scene text into words, braces, strings, string lists and
// bit-mask texts. Every reader works on the shared read position (the address of
// SceneContext::textCursor), advances it, and counts the line feeds it passes in
// currentLine. Scene Engine thread only.
#pragma once

// Size of the token and mask buffers: a word keeps at most 47 characters; the rest of
// a longer word is consumed with it but not kept.
constexpr int kTokenBufferSize = 48;

// Line feeds passed since the parse began; quoted by scene messages as "(Line:%d)".
// Each line feed is counted once, whichever reader passes it.
extern int currentLine;

// The next word (node or field name, number, keyword) or a single "{", "}" or "[", in
// the token buffer, which the next call overwrites; null at the end of the text.
// A word ends on a blank (space, line feed, carriage return; the cursor stays on it),
// on "{", "}" or "[" (the cursor stays on the brace), or on a comment, which is
// skipped with it.
const char* ReadToken(char** cursor);

// The next word exactly as ReadToken cuts it, left where it stands in the text instead
// of being copied to the token buffer: *word gets its first character and the result is
// its full length (a word longer than the token buffer is not cut here), or -1 at the
// end of the text. The cursor and currentLine move as with ReadToken.
int ReadWord(char** cursor, const char** word);

// Moves the cursor to the next line feed and counts it: result 0. The cursor is left
// on that line feed, which is already counted, so callers step past it rather than
// reading it again. At the end of the text the cursor stays on the terminating zero
// and the result is 1.
int SkipComment(char** cursor);

// An SFString value in a new block from the tracked allocator (the caller frees it),
// or null. A quoted string ("\" takes the next character literally) or, without a
// quote, one word; see lexer.cpp for where such a word ends.
char* ReadString(char** cursor);

// An MFString value in a new block: one string as ReadString gives it, or the strings
// of a bracketed list, each followed by a line feed; null at the end of the text.
char* ReadStringList(char** cursor);

// The words of an SFBitMask value in the mask buffer, joined by "|" ("SIDES|TOP"): one
// word (the cursor stays on the blank behind it), or the words of a group in
// parentheses, separated by "|" and blanks (the cursor goes behind the ")", so the
// fields after the value are read as fields). A group without its ")" ends at the
// node's "}", which stays under the cursor, as it does for a value that meets "}"
// first (then the text is empty). A word too long for the buffer is left out. Null at
// the end of the text before any value.
const char* ReadMaskText(char** cursor);

// Whether word is one of the words of a text from ReadMaskText, matched whole.
int MaskHasWord(const char* mask, const char* word);
