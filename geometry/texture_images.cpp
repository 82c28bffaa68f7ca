/*
 * Owns the texture records through images, while byPath points at the same records so that a path
 * is found without a scan. AddTextureImage enters a record that has a path in both tables or in
 * neither, and ReleaseTextureImages empties both together. Only the released list is locked here.
 */
#include "geometry/texture_images.h"

#include "core/allocator.h"

#include <cassert>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

namespace {

// The tables are never destroyed: a program may end with its scene still loaded (as
// lumvane-render does), and the records stay theirs to the end.
std::vector<TextureImage*>& images = *new std::vector<TextureImage*>;
std::unordered_map<std::string, TextureImage*>& byPath =
    *new std::unordered_map<std::string, TextureImage*>;

std::mutex releasedLock;
std::vector<ReleasedTexture> released;

} // namespace

TextureImage* FindTextureImage(const char* path) {
    assert(path);
    const auto found = byPath.find(path);
    return found == byPath.end() ? nullptr : found->second;
}

// Look with FindTextureImage first: a second call with the same path adds another record to
// images, while emplace keeps the first one in byPath.
TextureImage* AddTextureImage(const char* path) {
    auto* image = static_cast<TextureImage*>(MemAlloc(0, sizeof(TextureImage)));
    if (!image) return nullptr;
    if (path) {
        const size_t length = std::strlen(path);
        image->path = static_cast<char*>(MemAlloc(0, uint32_t(length + 1)));
        if (!image->path) {
            MemFree(image);
            return nullptr;
        }
        std::memcpy(image->path, path, length + 1);
    }
    try {
        images.push_back(image);
        if (path) byPath.emplace(path, image);
    } catch (const std::bad_alloc&) {
        // Either insertion may have thrown. The record is last in images only if push_back
        // succeeded, and must leave it before being freed.
        if (!images.empty() && images.back() == image) images.pop_back();
        MemFree(image->path);
        MemFree(image);
        return nullptr;
    }
    return image;
}

const std::vector<TextureImage*>& SceneTextureImages() {
    return images;
}

void ReleaseTextureImages() {
    std::lock_guard<std::mutex> hold(releasedLock);
    for (TextureImage* image : images) {
        // 0 means no texture object was made, so there is nothing to delete.
        if (image->texture) released.push_back({image->texture, image->textureBytes});
        MemFree(image->pixels);
        MemFree(image->path);
        MemFree(image);
    }
    images.clear();
    byPath.clear();
}

std::vector<ReleasedTexture> TakeReleasedTextures() {
    std::lock_guard<std::mutex> hold(releasedLock);
    std::vector<ReleasedTexture> taken;
    taken.swap(released);
    return taken;
}
