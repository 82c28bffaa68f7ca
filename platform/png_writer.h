// PNG files for pictures in memory (RGBImage: 8-bit RGB, rows top-down), through
// libpng: writing what the headless renderer draws, and reading pictures back.
#pragma once

#include "platform/gl_context.h"

#include <string>

// Writes image to path as an 8-bit RGB PNG through a new file renamed over path, which
// must be a regular file or absent, and not the file keep (when not null). 0 or 1; on
// failure path is as it was and *reason (when not null) says why.
int WritePNG(const char* path, const RGBImage& image, std::string* reason = nullptr,
             const char* keep = nullptr);

// Reads any PNG file as 8-bit RGB, rows top-down; an alpha channel is composed over
// black. 0 or 1; on failure image is left empty and *reason (when not null) says why.
int ReadPNG(const char* path, RGBImage& image, std::string* reason = nullptr);
