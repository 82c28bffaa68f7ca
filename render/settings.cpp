#include "render/settings.h"

#include "core/error_list.h"
#include "vrml/scene_context.h"

#include <bit>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

static_assert(std::endian::native == std::endian::little,
              "the settings file holds the record's bytes in little-endian order");

int SetDefaultSettings() {
    SceneContext* context = GetSceneContext();
    if (!context) return 1;
    SettingsRecord& s = context->settings;
    s.creaseAdjust = 0.0f;
    s.ambientIntensity = 0.2f;
    s.shininessAdjust = 0.8f;
    s.shadingQuality = 0x1102; // GL_NICEST
    s.pointQuality = 0x1100;   // GL_DONT_CARE
    s.polygonQuality = 0x1102; // GL_NICEST
    SetSegmentCounts(s);
    s.showLightBalls = 1;
    s.smoothShading = 1;
    s.texturesEnabled = 1;
    return 0;
}

int32_t PolygonQualitySegments(int32_t polygonQuality) {
    switch (polygonQuality) {
    case 0x1101: // GL_FASTEST
        return 16;
    case 0x1100: // GL_DONT_CARE
        return 24;
    default: // GL_NICEST, the default
        return 32;
    }
}

void RaiseSegmentCounts(SettingsRecord& settings) {
    const int32_t least = PolygonQualitySegments(settings.polygonQuality);
    for (int32_t* count : {&settings.coneSegments, &settings.cylinderSegments,
                           &settings.sphereSlices, &settings.sphereStacks})
        if (*count < least) *count = least;
}

void SetSegmentCounts(SettingsRecord& settings) {
    settings.coneSegments = settings.cylinderSegments = settings.sphereSlices =
        settings.sphereStacks = PolygonQualitySegments(settings.polygonQuality);
}

int LoadSettings(const char* path) {
    SceneContext* context = GetSceneContext();
    if (!context) {
        ReportError("Failled to load scene info!", ERR_GENERAL);
        return 1;
    }
    FILE* file = std::fopen(path, "rb");
    if (!file) return SetDefaultSettings();
    // Whatever the file holds is used, except that round shapes are cut at least as finely
    // as its polygon quality asks (a file written before the quality chose the counts holds
    // coarser ones); only a short file falls back to the defaults.
    if (std::fread(&context->settings, sizeof context->settings, 1, file) != 1)
        SetDefaultSettings();
    else
        RaiseSegmentCounts(context->settings);
    std::fclose(file);
    return 0;
}

int SaveSettings(const char* path) {
    SceneContext* context = GetSceneContext();
    if (!context) {
        ReportError("Failled to load scene info!", ERR_GENERAL);
        return 1;
    }
    // The record goes to a new file beside the old one, which it replaces only once it
    // is on the disk whole: a crash or a full disk during the write leaves the old file
    // as it was, never a truncated one. A link is followed, so that the file it names is
    // replaced and the link stays; a name that is no regular file (a device) is written
    // in place.
    std::string target = path;
    struct stat status;
    if (lstat(path, &status) == 0 && S_ISLNK(status.st_mode)) {
        char resolved[PATH_MAX];
        if (!realpath(path, resolved)) return 1;
        target = resolved;
    }
    const bool inPlace = stat(target.c_str(), &status) == 0 && !S_ISREG(status.st_mode);
    const std::string fresh = inPlace ? target : target + ".new";
    FILE* file = std::fopen(fresh.c_str(), "wb");
    if (!file) return 1;
    size_t written = std::fwrite(&context->settings, sizeof context->settings, 1, file);
    if (std::fflush(file) != 0 || (!inPlace && fsync(fileno(file)) != 0)) written = 0;
    // A failed flush on close is an incomplete write too.
    if (std::fclose(file) != 0) written = 0;
    if (written != 1) {
        if (!inPlace) std::remove(fresh.c_str());
        ReportError("User profile settings failed to save!", ERR_PROFILE);
        return 1;
    }
    // A name that cannot be replaced (a folder of that name) is one that cannot be
    // created: the old one stays, without a message.
    if (!inPlace && std::rename(fresh.c_str(), target.c_str()) != 0) {
        std::remove(fresh.c_str());
        return 1;
    }
    return 0;
}
