#include "app/scene_engine.h"

#include "vrml/scene_file.h"
#include "render/settings.h"
#include "platform/qt_gl_surface.h"
#include "platform/qt_window_system.h"
#include "render/frame_lock.h"
#include "render/light_markers.h"
#include "render/lighting.h"
#include "render/node_table.h"
#include "render/normal_smoothing.h"
#include "core/error_list.h"
#include "vrml/parse_loop.h"
#include "vrml/scene_context.h"

#include <QOffscreenSurface>
#include <QString>
#include <QWidget>

#include <GL/gl.h>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

constexpr std::memory_order kRelaxed = std::memory_order_relaxed;

// One engine at a time; SetUpSceneEngine makes it anew after EndSceneEngine.
struct Engine {
    std::thread thread;
    MessageQueue queue;
    std::unique_ptr<QOffscreenSurface> surface; // made and destroyed on the GUI thread
    QWidget* client = nullptr;
    std::atomic<bool> running{false};
    std::atomic<bool> failed{false};
    QString failure; // written by the engine thread before failed is set
};

std::unique_ptr<Engine> engine;
std::atomic<EngineContextMaker> contextMaker{nullptr};

// The loads, told to the GUI and timer threads. It outlives every engine, since the
// error list's listener may be called from any thread at any time.
struct Loads {
    // Loads are numbered as they are asked for; those up to stoppedThrough are stopped.
    std::atomic<uint64_t> requested{0};
    std::atomic<uint64_t> stoppedThrough{0};
    std::atomic<int> pending{0}; // asked for and not ended
    std::atomic<uint64_t> begun{0};
    std::atomic<int64_t> polygons{0};
    std::atomic<uint64_t> shown{0}; // scenes shown so far

    std::mutex lock; // for the fields below
    std::string path;
    std::vector<LoadMessage> messages;
};

Loads loads;

// True on the engine thread while it reads and parses: only that thread's messages
// belong to the load.
thread_local bool loadRunsHere = false;

// The line a scene message names, "(Line:%d)"; -1 for none.
int MessageLine(const char* message) {
    const char* mark = std::strstr(message, "(Line:");
    if (!mark) return -1;
    char* end = nullptr;
    const long line = std::strtol(mark + 6, &end, 10);
    return end != mark + 6 && *end == ')' && line >= 0 && line <= INT32_MAX ? int(line) : -1;
}

// file empty: the file the load was asked for.
void AddLoadMessage(int line, std::string text, std::string file = {}) {
    std::lock_guard<std::mutex> hold(loads.lock);
    if (file.empty()) file = loads.path;
    loads.messages.push_back(LoadMessage{line, std::move(text), std::move(file)});
}

// The error list's listener: called under the list's lock, by whichever thread reports.
// While an inlined file is read, the loading thread (the one that reports here) keeps
// scenePath naming it; otherwise the message is the scene file's (scenePath already names
// an inline that is being refused).
void RecordMessage(const char* message, uint16_t) {
    if (!loadRunsHere) return;
    const SceneContext* context = GetSceneContext();
    AddLoadMessage(MessageLine(message), message,
                   context && context->inlineActive ? context->scenePath : std::string());
}

void SetErrorListener(void (*listener)(const char*, uint16_t)) {
    ErrorList& list = DefaultErrorList();
    std::lock_guard<std::mutex> hold(list.lock);
    list.listener = listener;
}

std::unique_ptr<WorkerGLContext> MakeWorkerContext(QOffscreenSurface* surface) {
    return WorkerGLContext::Create(surface);
}

// The end of a parse: the display lists compiled here must be complete before the
// window's context calls them, the scene is shown, and the main client hears of it.
void SceneReadyNotify(SceneContext* context) {
    glFinish();
    loads.shown.fetch_add(1);
    context->sceneReady.store(1, std::memory_order_release);
    PostToWindow(engine->client, UM_SCENEREADY);
}

const SceneBuilder& EngineBuilder() {
    static const SceneBuilder builder = [] {
        SceneBuilder b = SceneNodeTable();
        b.loadSceneText = LoadSceneText;
        b.sceneReadyNotify = SceneReadyNotify;
        return b;
    }();
    return builder;
}

// Whatever way a load ends: the waiting count drops and the main client hears of it.
void EndLoad(bool stopped) {
    loads.pending.fetch_sub(1);
    PostToWindow(engine->client, UM_LOADDONE, stopped ? 1 : 0);
}

void LoadScene(SceneContext* context, const std::string& path, uint64_t number) {
    // Cleared before the stop is looked at: a stop that comes later sets it again.
    context->loadCancel.store(0);
    if (number <= loads.stoppedThrough.load()) {
        EndLoad(true); // stopped before it began: nothing is read, no scene is shown
        return;
    }
    // A load queued behind a parse finds the scene of that parse shown: it is hidden
    // under the frame lock, so no frame is half way through it, before it is replaced.
    {
        std::lock_guard<std::mutex> frame(FrameLock());
        context->sceneReady.store(0, std::memory_order_release);
    }
    // The smoothing of the scene just shown may have been started in between.
    StopSmoothing();

    context->loadProgress.store(0, kRelaxed);
    {
        std::lock_guard<std::mutex> hold(loads.lock);
        loads.path = path;
        loads.messages.clear();
    }
    loads.begun.fetch_add(1);

    const size_t length = std::min(path.size(), sizeof context->scenePath - 1);
    std::memcpy(context->scenePath, path.data(), length);
    context->scenePath[length] = 0;

    loadRunsHere = true;
    context->fileType = LoadSceneText();
    const bool parsed = context->fileType == FileTypeV10 || context->fileType == FileTypeV11;
    if (parsed) ParseScene(EngineBuilder());
    loadRunsHere = false;

    // Any other code (unreadable, unknown header, V2.0) leaves no scene shown, and so
    // does a stop; a stopped parse's objects are of no use.
    const bool stopped = LoadCancelled(context);
    if (stopped && parsed) EngineBuilder().clearObjects(context);
    // A load that shows nothing and said nothing about it gets a message of its own.
    if (!stopped && !parsed && LastLoadProblemCount() == 0)
        AddLoadMessage(-1, context->fileType == FileTypeV20
                               ? "VRML 2.0 files are not supported."
                               : "The file could not be read, or it is not a VRML 1.0 file.");
    loads.polygons.store(context->polygonCount);
    EndLoad(stopped);
}

} // namespace

int SetUpSceneEngine(QWidget* clientWindow) {
    SceneContext* context = GetSceneContext();
    if (!context) return 1;

    context->sceneReady.store(0, std::memory_order_release);
    context->clientWindow = clientWindow;
    context->fileType = FileTypeNone;
    context->sceneText = nullptr;
    context->textCursor = nullptr;
    context->textTables = nullptr;
    context->inlineActive = 0;
    context->savedLine = 0;
    MouseInput& mouse = context->mouseInput;
    mouse.button1Down.store(0, kRelaxed);
    mouse.button2Down.store(0, kRelaxed);
    mouse.chordDown.store(0, kRelaxed);
    mouse.motionActive.store(0, kRelaxed);
    mouse.redrawPending.store(0, kRelaxed);
    mouse.dragLastX.store(0, kRelaxed);
    mouse.dragLastY.store(0, kRelaxed);
    mouse.turnInput.store(0, kRelaxed);
    mouse.forwardInput.store(0, kRelaxed);
    mouse.navigationMode.store(1, kRelaxed);

    context->loadProgress.store(0, kRelaxed);
    context->loadCancel.store(0, kRelaxed);
    loads.requested.store(0);
    loads.stoppedThrough.store(0);
    loads.pending.store(0);
    loads.begun.store(0);
    loads.polygons.store(context->polygonCount);
    {
        std::lock_guard<std::mutex> hold(loads.lock);
        loads.path.clear();
        loads.messages.clear();
    }

    CreateLightMarkerQuadric(); // without it the lights shine unmarked
    if (LoadSettings()) return 1;
    SetErrorListener(RecordMessage);

    auto next = std::make_unique<Engine>();
    next->client = clientWindow;
    next->surface = WorkerGLContext::CreateSurface(); // null: the thread fails its set-up
    engine = std::move(next);
    try {
        engine->thread = std::thread(SceneEngineThread);
    } catch (const std::system_error&) {
        engine.reset();
        return 1;
    }
    return 0;
}

void SceneEngineThread() {
    SceneContext* context = GetSceneContext();
    if (!context) return;
    Engine& e = *engine;

    EngineContextMaker maker = contextMaker.load();
    std::unique_ptr<WorkerGLContext> gl = (maker ? maker : MakeWorkerContext)(e.surface.get());
    if (!gl) {
        e.failure = QStringLiteral("Critical error <OpenGL Render Engine>!");
        e.failed.store(true, std::memory_order_release);
        return;
    }
    MaskFloatingPointExceptions();

    e.running.store(true, std::memory_order_release);
    Message message;
    while (e.queue.Get(message)) {
        if (message.message == UM_LOADSCENE)
            LoadScene(context, message.text, uint64_t(message.param1));
    }
    gl.reset();
    e.running.store(false, std::memory_order_release);
}

int RequestLoad(const std::string& path) {
    SceneContext* context = GetSceneContext();
    if (!context || !engine) return 1;
    StopSmoothing();
    context->sceneReady.store(0, std::memory_order_release);
    if (loads.pending.fetch_add(1) == 0) {
        // The title names the file from now on, not only once the engine takes it.
        context->loadProgress.store(0, kRelaxed);
        std::lock_guard<std::mutex> hold(loads.lock);
        loads.path = path;
    }
    Message message;
    message.message = UM_LOADSCENE;
    message.param1 = intptr_t(loads.requested.fetch_add(1) + 1);
    message.text = path; // the engine writes scenePath when it takes the load
    return engine->queue.Post(std::move(message));
}

void StopLoading() {
    SceneContext* context = GetSceneContext();
    if (!context || !engine || loads.pending.load() == 0) return;
    // In this order: the engine clears the request when it takes a load, then looks at
    // the number stopped, so a load it takes meanwhile is stopped either way.
    loads.stoppedThrough.store(loads.requested.load());
    context->loadCancel.store(1);
}

LoadStatus CurrentLoad() {
    LoadStatus status;
    status.loading = loads.pending.load() > 0;
    status.number = loads.begun.load();
    if (const SceneContext* context = GetSceneContext())
        status.permille = context->loadProgress.load(kRelaxed);
    std::lock_guard<std::mutex> hold(loads.lock);
    status.path = loads.path;
    return status;
}

std::string LastLoadPath() {
    std::lock_guard<std::mutex> hold(loads.lock);
    return loads.path;
}

std::vector<LoadMessage> LastLoadMessages() {
    std::lock_guard<std::mutex> hold(loads.lock);
    return loads.messages;
}

int LastLoadProblemCount() {
    std::lock_guard<std::mutex> hold(loads.lock);
    return int(loads.messages.size());
}

uint64_t ShownSceneNumber() {
    return loads.shown.load();
}

int64_t LoadedPolygonCount() {
    return loads.polygons.load(kRelaxed);
}

bool SceneEngineRunning() {
    return engine && engine->running.load(std::memory_order_acquire);
}

bool SceneEngineFailed() {
    return engine && engine->failed.load(std::memory_order_acquire);
}

QString SceneEngineFailure() {
    return SceneEngineFailed() ? engine->failure : QString();
}

void EndSceneEngine() {
    if (engine) {
        StopLoading(); // a large file under way must not hold the exit up
        engine->queue.Post(WM_QUIT);
        if (engine->thread.joinable()) engine->thread.join();
        engine.reset();
        SetErrorListener(nullptr);
    }
    DeleteLightMarkerQuadric();
}

void SetEngineContextMaker(EngineContextMaker maker) {
    contextMaker.store(maker);
}
