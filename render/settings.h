// The settings file: the 52 bytes of the context's settings record, read at start-up
// and written back at exit. No header, no version: the file is the record.
#pragma once

#include <cstdint>

constexpr const char* kSettingsFileName = "profile.cfg";

// Reads the record from the file; a missing or short file gives the defaults. 0, or 1
// when there is no scene context.
int LoadSettings(const char* path = kSettingsFileName);
// Writes the record to the file. 0, or 1 when it cannot be created or written whole.
int SaveSettings(const char* path = kSettingsFileName);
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
