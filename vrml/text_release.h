// Handing back the pages of the scene text that the parse has read. The prepared text of
// a large file is read once from front to back and nothing behind the parse's place is
// read again, so its pages go back to the system while the scene is built from it: the
// text and the records it makes are not held at once.
#pragma once

#include <cstddef>

// The parse of text (the scene's prepared text, length bytes, a block of the tracked
// allocator) begins; ends with EndTextRelease, before the block is freed.
void BeginTextRelease(const char* text, size_t length);
void EndTextRelease();

// Hands back the whole pages of the text in front of upTo (less a margin for words put
// back) that no reader ahead of the parse is still converting. Nothing for another text
// than the one begun (an inline's), and nothing until a few megabytes have been passed
// since the last time. The bytes handed back read as zeros from then on.
void ReleaseTextBefore(const char* text, const char* upTo);

// Bytes of text handed back by the latest parse (kept after it ended).
size_t TextReleasedBytes();
