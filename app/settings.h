// The settings file: the 52 bytes of the context's settings record, read at start-up
// and written back at exit. No header, no version: the file is the record.
#pragma once

constexpr const char* kSettingsFileName = "profile.cfg";

// Reads the record from the file; a missing or short file gives the defaults. 0, or 1
// when there is no scene context.
int LoadSettings(const char* path = kSettingsFileName);
// Writes the record to the file. 0, or 1 when it cannot be created or written whole.
int SaveSettings(const char* path = kSettingsFileName);
// Stores the built-in defaults in every field. 0, or 1 when there is no scene context.
int SetDefaultSettings();
