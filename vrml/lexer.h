// Lexer: cuts the prepared scene text into words, braces, strings, string lists and
// bit-mask texts. Every reader works on the shared read position (the address of
// SceneContext::textCursor), advances it, and keeps currentLine. Scene Engine thread only.
#pragma once

struct TextTables;

// Size of the token and mask buffers: a word keeps at most 47 characters; the rest of
// a longer word is consumed with it but not kept.
constexpr int kTokenBufferSize = 48;

// The line of the source file of what was read last, quoted by scene messages as
// "(Line:%d)". For a text with the preparation's tables it follows their marks (one
// compare per word); for a text without them the readers count the line feeds they
// pass from the line SetTextLines gave, each line feed once, whichever reader passes it.
extern int currentLine;

// Where currentLine comes from from here on: the marks of tables for text, the cursor
// being at cursor in it, or, without marks (no tables, no text, or tables made for
// another text), the line feeds counted from line. currentLine becomes line. A parse calls it when it begins a text
// (line 1, the header) and when it comes back to one; SetTextLines(nullptr, nullptr,
// nullptr, line) forgets the tables of a text that is released.
void SetTextLines(const char* text, const TextTables* tables, const char* cursor, int line);

// Inside a later copy of a definition (TextTables::LaterCopy), whose words are read from
// its first copy's: every word stands in line, whatever marks its place has, until the
// next SetTextLines (which holds the line again while its tables say a later copy is
// being read).
void HoldTextLine(int line);

// For readers that move the cursor themselves, before or behind where it stood (to put
// a word back, or to resume behind a node): it stood at from and stands at to now.
void MovedCursor(const char* from, const char* to);

// For readers that move the cursor over a stretch of text themselves (list readers,
// node skipping): the cursor now stands at cursor, and lineFeeds line feeds were passed.
void PassedText(const char* cursor, int lineFeeds);

// The next word (node or field name, number, keyword) or a single "{", "}" or "[", in
// the token buffer, which the next call overwrites; null at the end of the text.
// A word ends on a blank (space, line feed, carriage return; the cursor stays on it),
// on "{", "}" or "[" (the cursor stays on the brace), or on a comment, which is
// skipped with it. A double quote where a word begins opens a quoted string, which is
// one word through its closing quote ("\" takes the next character with it), blanks,
// braces and "#" inside included; one that is never closed runs to the end of the text.
const char* ReadToken(char** cursor);

// The next word exactly as ReadToken cuts it, left where it stands in the text instead
// of being copied to the token buffer: *word gets its first character and the result is
// its full length (a word longer than the token buffer is not cut here), or -1 at the
// end of the text. The cursor and currentLine move as with ReadToken.
int ReadWord(char** cursor, const char** word);

// Moves the cursor to the end of the comment's line, a line feed or a carriage return,
// and counts a line feed: result 0. The cursor is left on that character, which is
// already counted, so callers step past it rather than reading it again (behind a
// carriage return, a line feed of the same line break is then read as a blank). At the
// end of the text the cursor stays on the terminating zero and the result is 1.
int SkipComment(char** cursor);

// An SFString value in a new block from the tracked allocator (the caller frees it),
// or null. A quoted string ("\" takes the next character literally; the string ends
// where ReadToken's word ends) or, without a quote, one word; see lexer.cpp for where
// such a word ends.
char* ReadString(char** cursor);

// An MFString value in a new block: one string as ReadString gives it, or the strings
// of a bracketed list (each quoted string one element, an empty one too), each
// followed by a line feed; null at the end of the text.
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
