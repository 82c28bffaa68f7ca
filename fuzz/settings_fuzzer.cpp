// The settings file reader: any file as "profile.cfg". What it reads is used as it is,
// except that segment counts below the polygon quality's are raised to it: a file of at
// least 52 bytes is written back so, byte for byte, and the round
// shapes built with its counts and the smoothing with its angle come to an end within
// their bounds.
#include "render/settings.h"
#include "fuzz/fuzz_support.h"
#include "geometry/render_object.h"
#include "render/node_table.h"
#include "render/normal_smoothing.h"
#include "core/allocator.h"
#include "core/error_list.h"
#include "vrml/parse_loop.h"
#include "vrml/scene_context.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace {

std::unique_ptr<FuzzFile> profile;
std::unique_ptr<FuzzFile> saved;

constexpr char kScene[] = "#VRML V1.0 ascii\n"
                          "Separator { ShapeHints { creaseAngle 0.5 } Cone { } }\n"
                          "Separator { Translation { translation 3 0 0 } Cylinder { } }\n"
                          "Separator { Translation { translation -3 0 0 } Sphere { } }\n";

std::string Contents(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (SetUpFuzzEngine()) std::abort();
    profile = std::make_unique<FuzzFile>(".cfg");
    saved = std::make_unique<FuzzFile>("-saved.cfg");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!profile->Write(data, size)) return 0;
    SceneContext* context = GetSceneContext();
    if (LoadSettings(profile->Path())) std::abort();
    if (SaveSettings(saved->Path())) std::abort();
    const std::string back = Contents(saved->Path());
    if (back.size() != sizeof(SettingsRecord)) std::abort();
    if (size >= sizeof(SettingsRecord)) {
        SettingsRecord expected;
        std::memcpy(&expected, data, sizeof expected);
        RaiseSegmentCounts(expected);
        if (std::memcmp(back.data(), &expected, back.size()) != 0) std::abort();
    }

    char* text = static_cast<char*>(MemAlloc(0, sizeof kScene));
    if (!text) std::abort();
    std::memcpy(text, kScene, sizeof kScene);
    context->sceneText = context->textCursor = text;
    context->fileType = FileTypeV10;
    context->inlineActive = 0;
    ParseScene(SceneNodeTable());
    context->smoothStop = 0;
    context->smoothRunning = 1;
    SmoothNormals(context);
    ClearObjects(context);
    ErrorListOpen(nullptr, 0);
    return 0;
}
