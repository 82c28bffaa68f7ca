// lumvane-render: the headless sibling of the viewer. It loads a scene with the same
// engine, without any window, reports what it holds and draws it into a picture.
#include "vrml/scene_file.h"
#include "render/settings.h"
#include "platform/file_access.h"
#include "platform/headless_gl.h"
#include "platform/png_writer.h"
#include "platform/program_folder.h"
#include "render/camera.h"
#include "render/light_nodes.h"
#include "render/node_table.h"
#include "render/render_scene.h"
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
    int camera = -1; // the view drawn: -1 the scene's first, 0 the framed scene, n a camera
    bool lightMarkers = false; // balls at the scene's point and spot lights

    bool Renders() const { return out || frames > 0; }
    // --camera goes with a picture: statistics alone are drawn from no view.
    bool Valid() const { return camera < 0 || Renders(); }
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

int Usage() {
    std::fprintf(stderr,
                 "usage: lumvane-render --prepared SCENE\n"
                 "       lumvane-render --stats [--quiet] [--settings FILE] [--log FILE] "
                 "SCENE\n"
                 "       lumvane-render [--stats] [--quiet] [--settings FILE] [--log FILE]\n"
                 "                      [--out FILE.png] [--size WxH] [--frames N] [--camera N]\n"
                 "                      [--light-markers] SCENE\n"
                 "--camera N draws the scene from its N-th camera (1 the first, in file order),\n"
                 "or the whole scene framed for 0; without it, from the first camera, or framed\n"
                 "when the scene has none.\n"
                 "--light-markers draws a ball at each point and spot light, as the viewer does\n"
                 "when its light-ball setting is on.\n");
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
        } else if (std::strcmp(arg, "--light-markers") == 0) {
            options.lightMarkers = true;
        } else if (std::strcmp(arg, "--settings") == 0) {
            if (!value(options.settings)) return false;
        } else if (std::strcmp(arg, "--log") == 0) {
            if (!value(options.log)) return false;
        } else if (std::strcmp(arg, "--out") == 0) {
            if (!value(options.out)) return false;
        } else if (std::strcmp(arg, "--size") == 0) {
            const char* size = nullptr;
            if (!value(size) || !ParseSize(size, options.width, options.height)) return false;
        } else if (std::strcmp(arg, "--frames") == 0) {
            const char* count = nullptr;
            if (!value(count) || !ParseCount(count, 1000000, options.frames)) return false;
        } else if (std::strcmp(arg, "--camera") == 0) {
            const char* number = nullptr;
            if (!value(number) || !ParseCount(number, 1000000, options.camera, 0)) return false;
        } else if (arg[0] == '-' && arg[1] == '-') {
            return false;
        } else if (!options.scene) {
            options.scene = arg;
        } else {
            return false;
        }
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

// A run that only reports statistics makes its headless context when the first node
// that compiles display lists while it is parsed (a texture, a text) needs one: most
// scenes have none, and making a context (mostly loading the driver) costs about as much
// as reading a large file, which is no part of the load.
struct ContextOnDemand {
    int width = 0, height = 0;
    std::unique_ptr<HeadlessGLContext> gl;
    bool made = false;
};

ContextOnDemand onDemand;

void SetContextSize(int width, int height) {
    onDemand.width = width;
    onDemand.height = height;
}

// Makes the context, current on this thread, the first time (once only, even when it
// cannot be made: the nodes then build what they can without one).
void MakeContextOnce() {
    if (onDemand.made) return;
    onDemand.made = true;
    onDemand.gl = HeadlessGLContext::Create(onDemand.width, onDemand.height);
}

// The engine's node table with the handlers that use OpenGL while parsing behind the
// making of the context.
struct GLNodeHandler {
    const char* name;
    NodeHandler handler;
};
GLNodeHandler glNodes[] = {{"Texture2", nullptr}, {"AsciiText", nullptr}, {"FontStyle", nullptr}};
template <int N> int MakeContextThenHandle(SceneContext* context) {
    MakeContextOnce();
    return glNodes[N].handler(context);
}
constexpr NodeHandler kContextFirstHandlers[] = {MakeContextThenHandle<0>, MakeContextThenHandle<1>,
                                                 MakeContextThenHandle<2>};
static_assert(std::size(kContextFirstHandlers) == std::size(glNodes));

SceneBuilder ContextOnDemandNodeTable(std::vector<NodeEntry>& nodes) {
    SceneBuilder builder = SceneNodeTable();
    nodes.assign(builder.nodes, builder.nodes + builder.nodeCount);
    for (NodeEntry& node : nodes) {
        for (size_t i = 0; i < std::size(glNodes); ++i) {
            if (std::strcmp(node.name, glNodes[i].name) != 0) continue;
            glNodes[i].handler = node.handler;
            node.handler = kContextFirstHandlers[i];
        }
    }
    builder.nodes = nodes.data();
    return builder;
}

// Draws the parsed scene as the main window shows a new one, then writes the last
// frame. 0 or 1.
int Render(const Options& options, HeadlessGLContext* gl) {
    RGBImage image;
    double frameMs = 0;
    if (RenderScene(gl, options.frames > 0 ? options.frames : 1, image, &frameMs)) {
        std::fprintf(stderr, "lumvane-render: %s: the frame could not be drawn\n", options.scene);
        return 1;
    }
    std::string reason;
    if (options.out && WritePNG(options.out, image, &reason, options.scene)) {
        std::fprintf(stderr, "lumvane-render: --out %s\n", reason.c_str());
        return 1;
    }
    if (options.frames > 0) std::printf("frameMs: %.3f\n", frameMs);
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
    // A picture shows the scene itself: the light balls only when asked for, whatever the
    // settings file says.
    context->settings.showLightBalls = options.lightMarkers ? 1 : 0;

    // Texture2 and AsciiText compile their display lists while the scene is parsed, so
    // the scene is parsed with a context current, as in the viewer's Scene Engine.
    // Statistics alone do without one when none can be made.
    std::unique_ptr<HeadlessGLContext> gl;
    if (options.mode == Mode::Stats && options.Renders()) {
        std::string reason;
        gl = HeadlessGLContext::Create(options.width, options.height, &reason);
        if (!gl) {
            std::fprintf(stderr, "lumvane-render: no OpenGL context: %s\n", reason.c_str());
            return 1;
        }
    } else if (options.mode == Mode::Stats) {
        SetContextSize(options.width, options.height);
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
        std::fputs(context->sceneText, stdout);
        return 0;
    }

    std::vector<NodeEntry> nodes;
    SceneBuilder builder = gl ? SceneNodeTable() : ContextOnDemandNodeTable(nodes);
    builder.loadSceneText = LoadSceneText;
    ParseScene(builder);
    double loadMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    PrintStats(context, ErrorListCount() - before, loadMs);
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
    return Render(options, gl.get());
}
