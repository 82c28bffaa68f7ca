#include "render/settings.h"

#include "core/error_list.h"
#include "platform/file_access.h"
#include "vrml/scene_context.h"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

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
    // A FIFO or a device of that name is not read (nor waited on): the defaults.
    FILE* file = OpenRegularStream(path);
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

int SaveSettings(const char* path, std::string* reason) {
    SceneContext* context = GetSceneContext();
    if (!context) {
        ReportError("Failled to load scene info!", ERR_GENERAL);
        return 1;
    }
    // The record goes to a new file beside the old one, which it replaces only once it
    // is on the disk whole: a crash or a full disk during the write leaves the old file
    // as it was, never a truncated one. A link at the name is replaced by the file, so
    // that no other file is written through it; a folder, a device or a FIFO of that name
    // is refused.
    std::string why;
    auto write = [&](FILE* file) {
        return std::fwrite(&context->settings, sizeof context->settings, 1, file) == 1;
    };
    if (ReplaceFile(path, write, &why, nullptr, LinkAtTarget::Replace)) {
        ReportFormatted(ERR_PROFILE, "User profile settings failed to save: %s.", why.c_str());
        if (reason) *reason = why;
        return 1;
    }
    return 0;
}

std::string SettingsFilePath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is invalid and ignored, as the base directory rules say.
    if (config && config[0] == '/') return std::string(config) + "/lumvane/" + kSettingsFileName;
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return "";
    return std::string(home) + "/.config/lumvane/" + kSettingsFileName;
}

// Copies the regular file from into a new file at to (made whole, then renamed). 0 or 1.
static int CopySettingsFile(const char* from, const char* to) {
    FILE* source = OpenRegularStream(from);
    if (!source) return 1;
    char bytes[4096];
    const size_t count = std::fread(bytes, 1, sizeof bytes, source);
    const bool whole = std::feof(source) && !std::ferror(source);
    std::fclose(source);
    if (!whole) return 1;
    auto write = [&](FILE* file) { return std::fwrite(bytes, 1, count, file) == count; };
    return ReplaceFile(to, write);
}

std::string PrepareSettingsFile() {
    const std::string path = SettingsFilePath();
    if (path.empty()) return path;
    // The folders on the way: ~/.config may not be there yet either.
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0700);
    struct stat status;
    if (lstat(path.c_str(), &status) != 0 && errno == ENOENT &&
        stat(kSettingsFileName, &status) == 0 && S_ISREG(status.st_mode))
        CopySettingsFile(kSettingsFileName, path.c_str());
    return path;
}
