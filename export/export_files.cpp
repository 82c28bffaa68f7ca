// The files of an export: a temporary folder beside the output, whose files are renamed
// into place once all of them are complete, and the pixels of the scene's textures.
#include "export/scene_export.h"

#include "geometry/render_object.h"
#include "geometry/texture_images.h"

#include <GL/gl.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

ExportFolder::~ExportFolder() {
    if (folder.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

bool MakeExportFolder(const std::string& path, ExportFolder& out, std::string* reason) {
    const std::filesystem::path target(path);
    out.baseName = target.filename().string();
    out.finalDir = target.has_parent_path() ? target.parent_path().string() : ".";
    if (out.baseName.empty()) {
        if (reason) *reason = "no file name";
        return false;
    }
    std::string pattern = out.finalDir + "/.lumvane-export-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        if (reason) *reason = std::string("cannot write in its folder: ") + std::strerror(errno);
        return false;
    }
    out.folder = pattern;
    return true;
}

int CommitExportFolder(const ExportFolder& folder, const std::vector<std::string>& names,
                       std::string* reason) {
    std::vector<std::string> moved;
    for (const std::string& name : names) {
        const std::string to = folder.finalDir + "/" + name;
        if (std::rename(folder.Path(name).c_str(), to.c_str()) != 0) {
            if (reason) *reason = name + ": " + std::strerror(errno);
            for (const std::string& done : moved)
                std::remove(done.c_str());
            return 1;
        }
        moved.push_back(to);
    }
    return 0;
}

// The texture's pixels, from the scene's image record while it still holds them (a
// parse that was not drawn), else read back from its texture object (the base level)
// with the drawing thread's context current. The wrap modes are the node's own.
int ReadTextureImage(const RenderObject* texture, ExportImage& image) {
    const TextureImage* source = texture ? texture->textureImage : nullptr;
    if (!source || source->width <= 0 || source->height <= 0) return 1;
    const int width = source->width, height = source->height;
    std::vector<uint8_t> rows; // RGBA, bottom row first
    if (source->pixels) {
        const int n = source->components;
        rows.resize(size_t(width) * size_t(height) * 4);
        for (size_t i = 0, count = size_t(width) * size_t(height); i < count; ++i) {
            const uint8_t* from = source->pixels + i * size_t(n);
            uint8_t* to = rows.data() + i * 4;
            const bool grey = n < 3;
            to[0] = from[0];
            to[1] = grey ? from[0] : from[1];
            to[2] = grey ? from[0] : from[2];
            to[3] = n == 2 ? from[1] : n == 4 ? from[3] : 255;
        }
    } else if (source->texture && glIsTexture(source->texture)) {
        GLint bound = 0, levelWidth = 0, levelHeight = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        glBindTexture(GL_TEXTURE_2D, source->texture);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &levelWidth);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &levelHeight);
        if (levelWidth != width || levelHeight != height) {
            glBindTexture(GL_TEXTURE_2D, GLuint(bound));
            return 1;
        }
        rows.resize(size_t(width) * size_t(height) * 4);
        glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
        glPopClientAttrib();
        glBindTexture(GL_TEXTURE_2D, GLuint(bound));
        if (glGetError() != GL_NO_ERROR) return 1;
    } else {
        return 1;
    }
    // The records' rows go bottom-up, as OpenGL's; a picture file's top-down.
    image.width = width;
    image.height = height;
    image.rgba.resize(rows.size());
    const size_t rowBytes = size_t(width) * 4;
    for (int y = 0; y < height; ++y)
        std::memcpy(image.rgba.data() + size_t(y) * rowBytes,
                    rows.data() + size_t(height - 1 - y) * rowBytes, rowBytes);
    image.repeatS = texture->wrapS != GL_CLAMP && texture->wrapS != GL_CLAMP_TO_EDGE;
    image.repeatT = texture->wrapT != GL_CLAMP && texture->wrapT != GL_CLAMP_TO_EDGE;
    return 0;
}
