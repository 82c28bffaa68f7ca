#include "app/scene_engine.h"

#include "vrml/scene_file.h"
#include "render/settings.h"
#include "platform/qt_window_system.h"
#include "render/frame_lock.h"
#include "render/light_markers.h"
#include "render/lighting.h"
#include "render/node_table.h"
#include "render/normal_smoothing.h"
#include "core/error_list.h"
#include "vrml/parse_loop.h"
#include "vrml/scene_context.h"

#include <QWidget>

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
    QWidget* client = nullptr;
    std::atomic<bool> running{false};
};

std::unique_ptr<Engine> engine;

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
    std::string failure; // why the last load shows nothing or not all (LastLoadFailure)
};

Loads loads;

// True on the engine thread while it reads and parses: only that thread's messages
// belong to the load.
thread_local bool loadRunsHere = false;

// The settings file the engine was set up with (empty: none is known).
std::string settingsPath;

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

// The end of a parse: the scene is shown and the main client hears of it. The parse made
// plain records only; the drawing thread uploads what OpenGL needs of them.
void SceneReadyNotify(SceneContext* context) {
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

// Why the load just ended shows nothing, or not all of its file: the sentence of
// SceneFailureText for a file that was not parsed (which is also the load's message when
// it reported none), or a parse's message that the file ends inside a node.
void NoteLoadFailure(const SceneContext* context, const std::string& path, bool parsed) {
    std::string failure;
    if (!parsed) {
        const size_t slash = path.rfind('/');
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        failure = SceneFailureText(path.c_str(), name.c_str(), context->fileType);
        if (LastLoadProblemCount() == 0) AddLoadMessage(-1, failure);
    }
    std::lock_guard<std::mutex> hold(loads.lock);
    if (parsed)
        for (const LoadMessage& message : loads.messages)
            if (message.text.starts_with("The file ends inside a node")) failure = message.text;
    loads.failure = failure;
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
        loads.failure.clear();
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
    if (!stopped) NoteLoadFailure(context, path, parsed);
    // A scene that is not shown leaves no figures of the one before.
    loads.polygons.store(parsed && !stopped ? context->polygonCount : 0);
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
    settingsPath = PrepareSettingsFile();
    if (LoadSettings(settingsPath.c_str())) return 1;
    SetErrorListener(RecordMessage);

    auto next = std::make_unique<Engine>();
    next->client = clientWindow;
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

    MaskFloatingPointExceptions();

    e.running.store(true, std::memory_order_release);
    Message message;
    while (e.queue.Get(message)) {
        if (message.message == UM_LOADSCENE)
            LoadScene(context, message.text, uint64_t(message.param1));
    }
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

std::string ViewerSettingsPath() {
    return settingsPath;
}

std::string LastLoadFailure() {
    std::lock_guard<std::mutex> hold(loads.lock);
    return loads.failure;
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
