// The settings file: the 52 bytes of the context's settings record, read at start-up
// and written back at exit. No header, no version: the file is the record.
#pragma once

#include <cstdint>
#include <string>

constexpr const char* kSettingsFileName = "profile.cfg";

// Reads the record from the file; a missing or short file gives the defaults. 0, or 1
// when there is no scene context.
int LoadSettings(const char* path = kSettingsFileName);
// Writes the record to the file through a new file renamed over it (a link at the name
// is replaced, never written through). 0, or 1 when it cannot be made or written whole,
// which is reported and told in *reason (when not null).
int SaveSettings(const char* path = kSettingsFileName, std::string* reason = nullptr);
// The viewer's settings file: $XDG_CONFIG_HOME/lumvane/profile.cfg, or
// ~/.config/lumvane/profile.cfg without that variable; empty when no folder is known.
std::string SettingsFilePath();
// Makes the folder of SettingsFilePath, and when no file is there yet copies the
// profile.cfg of the current folder (when there is one) there; the original is neither
// moved nor removed, and once the file exists it is never copied again. The path.
std::string PrepareSettingsFile();
// Stores the built-in defaults in every field. 0, or 1 when there is no scene context.
int SetDefaultSettings();

struct SettingsRecord;
// The number of segments round shapes (Cone, Cylinder, Sphere) are cut into for a polygon
// quality: 16 for GL_FASTEST, 24 for GL_DONT_CARE, 32 for GL_NICEST and any other value.
int32_t PolygonQualitySegments(int32_t polygonQuality);
// Raises each segment count of the record that is below its polygon quality's; a larger
// count stays.
void RaiseSegmentCounts(SettingsRecord& settings);
// Sets every segment count of the record to its polygon quality's, as a new choice of the
// quality does.
void SetSegmentCounts(SettingsRecord& settings);
