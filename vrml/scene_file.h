// Reading a scene file (plain or gzip) and preparing its text for the lexer:
// comments and DEF names dropped, USE replaced by a copy of its definition,
// Switch nodes replaced by the child they select, and the header checked.
#pragma once

#include <cstdint>
#include <string>

struct TextTables;

// Reads the file named by the context's scenePath and prepares it; on success the
// context's sceneText holds the prepared text, textTables what the preparation kept
// beside it, and textCursor its start. Returns the file type code of the header
// (FileTypeV10, FileTypeV11, FileTypeV20, or 0 when the file could not be read or
// prepared, or its header is unknown). A VRML 2.0 file ("#VRML V2.0", whatever follows)
// is not prepared: its code comes back with no text. A UTF-8 byte-order mark in front of
// the header is dropped.
int16_t LoadSceneText();

// Why the scene file at path, shown as shownName, gave the file type code (LoadSceneText's)
// that nothing is parsed for: the sentence both programs show their users, as
// "Cannot open "NAME": REASON.", ""NAME" is empty.", ""NAME" is a folder.", ""NAME" is
// not a VRML file." or "VRML 2.0 files are not supported.". Empty for a code that is
// parsed. Opening a FIFO or a device is refused, never waited on.
std::string SceneFailureText(const char* path, const char* shownName, int16_t code);

// Reads the whole file into a new zero-terminated block (tracked allocator). 0 or 1.
int ReadSceneFile(const char* path, char** text);

// Runs the references pass and the Switch passes; the prepared text replaces *text
// (superseded texts are released). With tables, *tables receives what the passes kept
// beside the text (released with FreeTextTables), and a later copy of a definition
// stands in them rather than in the text (TextTables::LaterCopy) unless writeLaterCopies;
// without tables every copy is written out. 0 or 1.
int PrepareSceneText(char** text, TextTables** tables = nullptr, bool writeLaterCopies = false);
