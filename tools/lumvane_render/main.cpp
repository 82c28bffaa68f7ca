// lumvane-render: the headless sibling of the viewer. It loads a scene with the same
// engine, without any window, reports what it holds and draws it into a picture.
#include "vrml/scene_file.h"
#include "vrml/text_tables.h"
#include "render/settings.h"
#include "export/scene_export.h"
#include "export/thumbnail.h"
#include "platform/file_access.h"
#include "platform/headless_gl.h"
#include "platform/png_writer.h"
#include "platform/program_folder.h"
#include "render/camera.h"
#include "render/light_nodes.h"
#include "render/node_table.h"
#include "render/render_scene.h"
#include "render/standins.h"
#include "render/text_nodes.h"
#include "core/allocator.h"
#include "core/error_list.h"
#include "vrml/parse_loop.h"
#include "vrml/scene_context.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <memory>
#include <string>
#include <vector>

namespace {

enum class Mode { None, Prepared, Stats };

struct Options {
    Mode mode = Mode::None;
    const char* scene = nullptr;
    const char* settings = nullptr; // --settings; without it the defaults
    const char* log = nullptr;
    bool quiet = false;
    const char* out = nullptr; // PNG of the last frame
    int width = 600;
    int height = 400;
    int frames = 0;  // 0: one frame, and no frame time reported
    bool moving = false; // --moving: the frames as during navigation, with stand-ins
    int camera = -1; // the view drawn: -1 the scene's first, 0 the framed scene, n a camera
    bool lightMarkers = false; // balls at the scene's point and spot lights
    bool help = false;         // --help: the usage, and nothing else
    // --export OUT, and the picture of --thumbnail SIZE SCENE OUT.png.
    const char* exportOut = nullptr;
    const char* thumbnailOut = nullptr;
    bool thumbnail = false;

    bool Renders() const { return out || frames > 0 || thumbnailOut; }
    // --camera goes with a picture: statistics alone are drawn from no view.
    bool Valid() const { return (camera < 0 || Renders()) && (!moving || frames > 0); }
};

constexpr int kMaxSide = 16384;

// A whole number from least to limit, the full text.
bool ParseCount(const char* text, int limit, int& out, int least = 1) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end == text || *end != 0 || value < least || value > limit) return false;
    out = int(value);
    return true;
}

// "WxH".
bool ParseSize(const char* text, int& width, int& height) {
    const char* x = std::strchr(text, 'x');
    if (!x) return false;
    std::string w(text, x);
    return ParseCount(w.c_str(), kMaxSide, width) && ParseCount(x + 1, kMaxSide, height);
}

void PrintUsage(std::FILE* to) {
    std::fprintf(to,
                 "usage: lumvane-render --prepared SCENE\n"
                 "       lumvane-render --stats [--quiet] [--settings FILE] [--log FILE] "
                 "SCENE\n"
                 "       lumvane-render [--stats] [--quiet] [--settings FILE] [--log FILE]\n"
                 "                      [--out FILE.png] [--size WxH] [--frames N] [--camera N]\n"
                 "                      [--moving] [--light-markers] SCENE\n"
                 "       lumvane-render --export OUT.glb|.gltf|.obj|.stl|.ply SCENE\n"
                 "       lumvane-render --thumbnail SIZE SCENE OUT.png\n"
                 "       lumvane-render --help\n"
                 "--camera N draws the scene from its N-th camera (1 the first, in file order),\n"
                 "or the whole scene framed for 0; without it, from the first camera, or framed\n"
                 "when the scene has none.\n"
                 "--moving (with --frames N) draws N frames as during navigation, the view\n"
                 "spinning and simplified stand-ins in place of large objects.\n"
                 "--light-markers draws a ball at each point and spot light, as the viewer does\n"
                 "when its light-ball setting is on.\n");
}

int Usage() {
    PrintUsage(stderr);
    return 2;
}

enum OptionCode {
    kPrepared = 1,
    kStats,
    kQuiet,
    kLightMarkers,
    kSettings,
    kLog,
    kOut,
    kSize,
    kFrames,
    kMoving,
    kCamera,
    kExport,
    kThumbnail,
    kHelp
};

constexpr option kLongOptions[] = {
    {"prepared", no_argument, nullptr, kPrepared},
    {"stats", no_argument, nullptr, kStats},
    {"quiet", no_argument, nullptr, kQuiet},
    {"light-markers", no_argument, nullptr, kLightMarkers},
    {"settings", required_argument, nullptr, kSettings},
    {"log", required_argument, nullptr, kLog},
    {"out", required_argument, nullptr, kOut},
    {"size", required_argument, nullptr, kSize},
    {"frames", required_argument, nullptr, kFrames},
    {"moving", no_argument, nullptr, kMoving},
    {"camera", required_argument, nullptr, kCamera},
    {"export", required_argument, nullptr, kExport},
    {"thumbnail", required_argument, nullptr, kThumbnail},
    {"help", no_argument, nullptr, kHelp},
    {nullptr, 0, nullptr, 0},
};

// Takes one option and its value (getopt_long's optarg); false when it makes no command.
bool TakeOption(int code, const char* value, Options& options) {
    switch (code) {
    case kPrepared:
    case kStats:
        if (options.mode != Mode::None) return false;
        options.mode = code == kPrepared ? Mode::Prepared : Mode::Stats;
        return true;
    case kQuiet:
        options.quiet = true;
        return true;
    case kLightMarkers:
        options.lightMarkers = true;
        return true;
    case kSettings:
        options.settings = value;
        return true;
    case kLog:
        options.log = value;
        return true;
    case kOut:
        options.out = value;
        return true;
    case kSize:
        return ParseSize(value, options.width, options.height);
    case kFrames:
        return ParseCount(value, 1000000, options.frames);
    case kMoving:
        options.moving = true;
        return true;
    case kCamera:
        return ParseCount(value, 1000000, options.camera, 0);
    case kExport:
        options.exportOut = value;
        return true;
    case kThumbnail:
        // --thumbnail SIZE SCENE OUT.png: the scene and the picture follow as operands.
        if (!ParseCount(value, kMaxSide, options.width)) return false;
        options.height = options.width;
        options.thumbnail = true;
        return true;
    case kHelp:
        options.help = true;
        return true;
    default: // an option it does not know, or one without its value (getopt_long said which)
        return false;
    }
}

// false on arguments that make no command. With --help the rest is not looked at.
bool ParseArguments(int argc, char** argv, Options& options) {
    // No short options; the scene may stand before, between or behind the options, and
    // "--" ends them.
    for (int code; (code = getopt_long(argc, argv, "", kLongOptions, nullptr)) != -1;) {
        if (!TakeOption(code, optarg, options)) return false;
        if (options.help) return true;
    }
    if (optind < argc) options.scene = argv[optind++];
    if (options.thumbnail) {
        if (optind >= argc) return false;
        options.thumbnailOut = argv[optind++];
    }
    if (optind < argc) return false; // one scene at a time
    if (options.exportOut) {
        if (options.mode == Mode::Prepared || options.Renders()) return false;
        options.mode = Mode::Stats;
    }
    if (options.Renders()) {
        if (options.mode == Mode::Prepared) return false;
        options.mode = Mode::Stats; // the statistics come with every picture
    }
    return options.scene && options.mode != Mode::None && options.Valid();
}

void EchoMessage(const char* message, uint16_t) {
    std::fprintf(stderr, "%s\n", message);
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
    std::printf("cameras: %" PRId32 "\n", context->cameraCount);
}

// Draws the parsed scene as the main window shows a new one, then writes the last
// frame. A picture shows the scene itself: the light balls only when asked for, whatever
// the settings file says. 0 or 1.
int Render(const Options& options, HeadlessGLContext* gl) {
    RGBImage image;
    double frameMs = 0;
    if (RenderScene(gl, options.frames > 0 ? options.frames : 1, image, &frameMs,
                    options.lightMarkers ? 1 : 0, options.moving)) {
        std::fprintf(stderr, "lumvane-render: %s: the frame could not be drawn\n", options.scene);
        return 1;
    }
    std::string reason;
    if (options.out && WritePNG(options.out, image, &reason, options.scene)) {
        std::fprintf(stderr, "lumvane-render: --out %s\n", reason.c_str());
        return 1;
    }
    if (options.frames > 0) std::printf("frameMs: %.3f\n", frameMs);
    if (options.moving) {
        const StandInCounts counts = CountStandIns();
        std::printf("standIns: %d for %d objects, %lld triangles for %lld\n", counts.standIns,
                    counts.objects, static_cast<long long>(counts.triangles),
                    static_cast<long long>(counts.sourceTriangles));
    }
    return 0;
}

// Empties the log file named by --log, which must be a regular file or absent and not the
// scene; a folder, a FIFO, a device, a link or the scene is left as it is. false when refused.
bool StartLog(const Options& options) {
    std::string reason;
    if (!StartLogFile(options.log, options.scene, &reason)) return true;
    std::fprintf(stderr, "lumvane-render: --log %s\n", reason.c_str());
    return false;
}

} // namespace

int main(int argc, char** argv) {
    MemReset();
    Options options;
    if (!ParseArguments(argc, argv, options)) return Usage();
    if (options.help) {
        PrintUsage(stdout);
        return 0;
    }
    // Installed, the fonts are in the data folder beside the program's own.
    const std::string dataFolder = InstalledDataFolder();
    if (!dataFolder.empty()) SetFontDataFolder(dataFolder.c_str());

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
    if (options.log && !StartLog(options)) return 1;
    ErrorListOpen(options.log, options.log ? ERR_ALL : 0);
    if (!options.quiet) DefaultErrorList().listener = EchoMessage;
    // The pictures never depend on the folder the program runs in.
    if (options.settings)
        LoadSettings(options.settings);
    else
        SetDefaultSettings();

    // The parse makes no OpenGL call; a run that draws makes its context first, so that a
    // machine without a driver is told so before a long load.
    std::unique_ptr<HeadlessGLContext> gl;
    if (options.mode == Mode::Stats && options.Renders()) {
        std::string reason;
        gl = HeadlessGLContext::Create(options.width, options.height, &reason);
        if (!gl) {
            std::fprintf(stderr, "lumvane-render: no OpenGL context: %s\n", reason.c_str());
            return 1;
        }
    }

    int before = ErrorListCount();
    auto start = std::chrono::steady_clock::now();
    std::strcpy(context->scenePath, options.scene);
    int16_t code = LoadSceneText();
    context->fileType = code;
    if (code != FileTypeV10 && code != FileTypeV11) {
        // The same sentence as the viewer's.
        std::fprintf(stderr, "lumvane-render: %s\n",
                     SceneFailureText(options.scene, options.scene, code).c_str());
        return 1;
    }
    if (options.mode == Mode::Prepared) {
        // Every copy written out, later ones too.
        ExpandText(
            context->sceneText, context->textTables,
            [](const char* piece, size_t length, void*) { std::fwrite(piece, 1, length, stdout); },
            nullptr);
        return 0;
    }

    SceneBuilder builder = SceneNodeTable();
    builder.loadSceneText = LoadSceneText;
    ParseScene(builder);
    double loadMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    PrintStats(context, ErrorListCount() - before, loadMs);
    if (options.exportOut) return ExportSceneFile(context, options.exportOut);
    if (!options.Renders()) {
        std::fflush(stdout);
        return 0;
    }
    std::fflush(stdout);
    if (options.camera >= 0 && ShowView(context, options.camera)) {
        std::fprintf(stderr, "lumvane-render: %s: no camera %d (the scene has %d)\n", options.scene,
                     options.camera, int(context->cameraCount));
        return 1;
    }
    if (options.thumbnailOut) return WriteThumbnail(gl.get(), context, options.thumbnailOut);
    return Render(options, gl.get());
}
