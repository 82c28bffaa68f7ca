// lumvane-render: the headless sibling of the viewer. It loads a scene with the same
// engine, without any window, and reports what it holds.
#include "app/scene_file.h"
#include "app/settings.h"
#include "render/light_nodes.h"
#include "render/node_table.h"
#include "vrml/allocator.h"
#include "vrml/error_list.h"
#include "vrml/scene_context.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

enum class Mode { None, Prepared, Stats };

struct Options {
    Mode mode = Mode::None;
    const char* scene = nullptr;
    const char* settings = kSettingsFileName;
    const char* log = nullptr;
    bool quiet = false;
};

int Usage() {
    std::fprintf(stderr, "usage: lumvane-render --prepared SCENE\n"
                         "       lumvane-render --stats [--quiet] [--settings FILE] [--log FILE] "
                         "SCENE\n");
    return 2;
}

// false on arguments that make no command.
bool ParseArguments(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        auto value = [&](const char*& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        Mode mode = Mode::None;
        if (std::strcmp(arg, "--prepared") == 0)
            mode = Mode::Prepared;
        else if (std::strcmp(arg, "--stats") == 0)
            mode = Mode::Stats;
        if (mode != Mode::None) {
            if (options.mode != Mode::None) return false;
            options.mode = mode;
        } else if (std::strcmp(arg, "--quiet") == 0) {
            options.quiet = true;
        } else if (std::strcmp(arg, "--settings") == 0) {
            if (!value(options.settings)) return false;
        } else if (std::strcmp(arg, "--log") == 0) {
            if (!value(options.log)) return false;
        } else if (arg[0] == '-' && arg[1] == '-') {
            return false;
        } else if (!options.scene) {
            options.scene = arg;
        } else {
            return false;
        }
    }
    return options.scene && options.mode != Mode::None;
}

void EchoMessage(const char* message, uint16_t) {
    std::fprintf(stderr, "%s\n", message);
}

const char* FileTypeReason(int16_t code) {
    return code == FileTypeV20 ? "VRML V2.0 files are not supported"
                               : "the file could not be read or prepared, or its header is unknown";
}

void PrintStats(const SceneContext* context, int messages, double loadMs) {
    std::printf("fileType: %d\n", context->fileType);
    std::printf("objects: %" PRId32 "\n", context->drawOrderTop + 1);
    std::printf("polygonCount: %" PRId64 "\n", context->polygonCount);
    std::printf("vertexTotal: %" PRId64 "\n", context->vertexTotal);
    const float* lo = context->sceneBoxMin;
    const float* hi = context->sceneBoxMax;
    std::printf("sceneBoxMin: %g %g %g\n", lo[0], lo[1], lo[2]);
    std::printf("sceneBoxMax: %g %g %g\n", hi[0], hi[1], hi[2]);
    std::printf("sceneExtent: %g\n", double(context->sceneExtent));
    std::printf("lights: %d\n", SceneLightCount(context));
    std::printf("messages: %d\n", messages);
    std::printf("loadMs: %.1f\n", loadMs);
}

} // namespace

int main(int argc, char** argv) {
    MemReset();
    Options options;
    if (!ParseArguments(argc, argv, options)) return Usage();

    SceneContext* context = GetSceneContext();
    if (!context) {
        std::fprintf(stderr, "lumvane-render: out of memory\n");
        return 1;
    }
    if (std::strlen(options.scene) >= sizeof context->scenePath) {
        std::fprintf(stderr, "lumvane-render: %s: path too long\n", options.scene);
        return 1;
    }

    // Messages are kept in memory (and counted); a log file only when one is named.
    if (options.log) std::remove(options.log);
    ErrorListOpen(options.log, options.log ? ERR_ALL : 0);
    if (!options.quiet) DefaultErrorList().listener = EchoMessage;
    LoadSettings(options.settings);

    int before = ErrorListCount();
    auto start = std::chrono::steady_clock::now();
    std::strcpy(context->scenePath, options.scene);
    int16_t code = LoadSceneText();
    context->fileType = code;
    if (code != FileTypeV10 && code != FileTypeV11) {
        std::fprintf(stderr, "lumvane-render: %s: %s (type code %d)\n", options.scene,
                     FileTypeReason(code), code);
        return 1;
    }
    if (options.mode == Mode::Prepared) {
        std::fputs(context->sceneText, stdout);
        return 0;
    }

    SceneBuilder builder = SceneNodeTable();
    builder.loadSceneText = LoadSceneText;
    ParseScene(builder);
    double loadMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    PrintStats(context, ErrorListCount() - before, loadMs);
    return 0;
}
