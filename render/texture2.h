// Texture2: loads the image a node names, uploads it once into an OpenGL texture and
// records a display-list object that binds it and sets its wrap, filter and
// environment state. The frame calls the list; the textured geometry drawn after it
// uses that texture. Scene Engine thread, with a GL context current.
#pragma once

#include "vrml/scene_context.h"

#include <cstdint>

// Name buffer of the filename field: longer names are refused as not found.
constexpr int kTextureNameSize = 256;

int Texture2Handler(SceneContext* context);

// Decodes the image file (any format the platform's image readers know), passes it
// once through JPEG compression in memory and returns its pixels in a block from the
// tracked allocator that the caller frees: three bytes a pixel, blue first, rows
// bottom-up and padded to a multiple of four bytes (platform/image_io.h). Null when a
// step fails; *height and *width are set only on success.
uint8_t* LoadTextureImage(const char* fileName, int32_t* height, int32_t* width);
