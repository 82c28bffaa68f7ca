// The images of a scene's textures, as plain data: one record for each image file
// (named by its absolute path), however many Texture2 nodes name it, and one for each
// image written in a node. The parse adds them with no OpenGL call; the drawing thread
// makes their texture objects (render/texture2.h) and the pixels go once they are
// there. Clearing the scene releases the records; the texture objects they had wait in
// a list for the drawing thread to delete them.
//
// The records are read and written by the thread that parses and, once the scene is
// shown, by the drawing thread under the frame lock; the list of released textures has
// a lock of its own.
#pragma once

#include <cstdint>
#include <vector>

struct TextureImage {
    char* path;      // absolute path of the file (tracked block); null for a node's image
    uint8_t* pixels; // tracked block of width * height * components bytes, bottom row
                     // first, rows unpadded; null once uploaded
    int32_t width;
    int32_t height;
    int32_t components; // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
    // Why the file gave no image (TEXTURE_*), kept so that the nodes that name it after
    // the first one do not read it again.
    int32_t failure;
    uint32_t texture;      // OpenGL texture object, 0 until uploaded
    uint64_t textureBytes; // what the texture object is counted for against the limit
};

enum : int32_t {
    TEXTURE_DECODED = 0,
    TEXTURE_UNREADABLE = 1,
    TEXTURE_OUT_OF_MEMORY = 2,
    TEXTURE_UPLOAD_FAILED = 3, // the drawing thread could not make its texture object
};

inline bool TextureHasAlpha(const TextureImage* image) {
    return image && (image->components == 2 || image->components == 4);
}

// The record of the file at the absolute path, or null when no node has named it yet.
TextureImage* FindTextureImage(const char* path);
// A new record, empty but for its path (copied; null for a node's image), or null when
// memory runs out.
TextureImage* AddTextureImage(const char* path);

// The scene's records in the order they were added.
const std::vector<TextureImage*>& SceneTextureImages();

// Frees every record and its pixels; the texture objects go to the released list.
void ReleaseTextureImages();

// A texture object to delete and what it was counted for.
struct ReleasedTexture {
    uint32_t texture;
    uint64_t bytes;
};
// Takes the released list (emptying it).
std::vector<ReleasedTexture> TakeReleasedTextures();
