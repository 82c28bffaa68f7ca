#include "app/settings.h"

#include "vrml/error_list.h"
#include "vrml/scene_context.h"

#include <bit>
#include <cstdio>

static_assert(std::endian::native == std::endian::little,
              "the settings file holds the record's bytes in little-endian order");

int SetDefaultSettings() {
    SceneContext* context = GetSceneContext();
    if (!context) return 1;
    SettingsRecord& s = context->settings;
    s.creaseAdjust = 0.0f;
    s.ambientIntensity = 0.3f;
    s.shininessAdjust = 0.8f;
    s.shadingQuality = 0x1102; // GL_NICEST
    s.pointQuality = 0x1100;   // GL_DONT_CARE
    s.polygonQuality = 0x1102; // GL_NICEST
    s.coneSegments = 16;
    s.cylinderSegments = 16;
    s.sphereSlices = 12;
    s.sphereStacks = 12;
    s.showLightBalls = 1;
    s.smoothShading = 1;
    s.texturesEnabled = 1;
    return 0;
}

int LoadSettings(const char* path) {
    SceneContext* context = GetSceneContext();
    if (!context) {
        ReportError("Failled to load scene info!", ERR_GENERAL);
        return 1;
    }
    FILE* file = std::fopen(path, "rb");
    if (!file) return SetDefaultSettings();
    // Whatever the file holds is used; only a short file falls back to the defaults.
    if (std::fread(&context->settings, sizeof context->settings, 1, file) != 1)
        SetDefaultSettings();
    std::fclose(file);
    return 0;
}

int SaveSettings(const char* path) {
    SceneContext* context = GetSceneContext();
    if (!context) {
        ReportError("Failled to load scene info!", ERR_GENERAL);
        return 1;
    }
    FILE* file = std::fopen(path, "wb");
    if (!file) return 1;
    size_t written = std::fwrite(&context->settings, sizeof context->settings, 1, file);
    // A failed flush on close is an incomplete write too.
    if (std::fclose(file) != 0) written = 0;
    if (written != 1) {
        ReportError("User profile settings failed to save!", ERR_PROFILE);
        return 1;
    }
    return 0;
}
