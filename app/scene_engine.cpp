#include "app/scene_engine.h"

#include "app/scene_file.h"
#include "app/settings.h"
#include "platform/qt_gl_surface.h"
#include "platform/qt_window_system.h"
#include "render/frame_lock.h"
#include "render/light_markers.h"
#include "render/lighting.h"
#include "render/node_table.h"
#include "render/normal_smoothing.h"
#include "vrml/parse_loop.h"
#include "vrml/scene_context.h"

#include <QOffscreenSurface>
#include <QString>
#include <QWidget>

#include <GL/gl.h>
#include <algorithm>
#include <atomic>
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

std::unique_ptr<WorkerGLContext> MakeWorkerContext(QOffscreenSurface* surface) {
    return WorkerGLContext::Create(surface);
}

// The end of a parse: the display lists compiled here must be complete before the
// window's context calls them, the scene is shown, and the main client hears of it.
void SceneReadyNotify(SceneContext* context) {
    glFinish();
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

void LoadScene(SceneContext* context, const std::string& path) {
    // A load queued behind a parse finds the scene of that parse shown: it is hidden
    // under the frame lock, so no frame is half way through it, before it is replaced.
    {
        std::lock_guard<std::mutex> frame(FrameLock());
        context->sceneReady.store(0, std::memory_order_release);
    }
    // The smoothing of the scene just shown may have been started in between.
    StopSmoothing();

    const size_t length = std::min(path.size(), sizeof context->scenePath - 1);
    std::memcpy(context->scenePath, path.data(), length);
    context->scenePath[length] = 0;

    context->fileType = LoadSceneText();
    if (context->fileType == FileTypeV10 || context->fileType == FileTypeV11)
        ParseScene(EngineBuilder());
    // Any other code (unreadable, unknown header, V2.0) leaves no scene shown.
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

    CreateLightMarkerQuadric(); // without it the lights shine unmarked
    if (LoadSettings()) return 1;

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
        if (message.message == UM_LOADSCENE) LoadScene(context, message.text);
    }
    gl.reset();
    e.running.store(false, std::memory_order_release);
}

int RequestLoad(const std::string& path) {
    SceneContext* context = GetSceneContext();
    if (!context || !engine) return 1;
    StopSmoothing();
    context->sceneReady.store(0, std::memory_order_release);
    Message message;
    message.message = UM_LOADSCENE;
    message.text = path; // the engine writes scenePath when it takes the load
    return engine->queue.Post(std::move(message));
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
        engine->queue.Post(WM_QUIT);
        if (engine->thread.joinable()) engine->thread.join();
        engine.reset();
    }
    DeleteLightMarkerQuadric();
}

void SetEngineContextMaker(EngineContextMaker maker) {
    contextMaker.store(maker);
}
