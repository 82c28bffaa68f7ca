// Texture2: reads the image a node names, or the one written in it, while the scene is
// parsed, into plain data (geometry/texture_images.h) with no OpenGL call; the image of
// one file is decoded once, however many nodes name it, and counts against the memory
// limit. Each node becomes a texture object of the draw order that binds that image
// with the node's wrap modes for the textured shapes after it.
//
// The drawing thread, with its context current, makes the texture objects of the
// scene's images at the first frame that shows the scene (UploadSceneTextures, which
// DrawFrame calls), binds them as the draw order reaches them (BindSceneTexture) and
// deletes those of a cleared scene (DeleteReleasedTextures, which DrawFrame also calls).
#pragma once

#include "vrml/scene_context.h"

#include <cstdint>

struct RenderObject;
struct DecodedImage;

// Name buffer of the filename field: longer names are refused as not found.
constexpr int kTextureNameSize = 256;

int Texture2Handler(SceneContext* context);

// Decodes the image file into blocks of the tracked allocator (the decoder's working
// memory included), so that it counts against the memory limit: pixels as the file
// holds them, bottom row first (platform/image_io.h). 0, or 1 with image empty and
// *outOfMemory telling whether the memory limit was the reason.
int LoadTextureImage(const char* path, DecodedImage& image, bool* outOfMemory = nullptr);

// Drawing thread, context current. Makes a texture object, with its mipmaps, for every
// image of the scene that has none yet, then frees the image's pixels; each counts
// against the memory limit. An image that cannot be uploaded is reported once and its
// shapes are drawn without it. Cheap when every image has its texture.
void UploadSceneTextures();

// Drawing thread, context current: binds the object's texture (none when its image
// has no texture object) with the object's wrap modes, linear filtering with mipmaps,
// modulating the lit colour of what is drawn.
void BindSceneTexture(const RenderObject* object);

// Drawing thread, context current: deletes the texture objects of the images that
// clearing a scene released, and gives back what they were counted for.
void DeleteReleasedTextures();
