/*
 * Runs the viewer's main window and the OpenGL client inside it. The client's constructor posts
 * UM_STARTUP, and the messages posted to the client reach the frame's HandleMessage, which takes
 * the window through start-up, showing, new scenes, refreshes and quitting. OpenScene only asks
 * for a load; UM_SCENEREADY, UM_REFRESH and UM_LOADDONE bring its outcome back. Mouse events write
 * atomic fields of the shared scene context and wake the timer. GL work outside Qt's own paint and
 * resize calls needs the client's context made current first, and camera data is used under the
 * frame lock.
 */
#include "app/main_window.h"

#include "app/navigation.h"
#include "app/options_window.h"
#include "app/scene_engine.h"
#include "app/status_bar.h"
#include "render/settings.h"
#include "app/timer_thread.h"
#include "app/toolbar.h"
#include "platform/png_writer.h"
#include "platform/qt_window_system.h"
#include "render/camera.h"
#include "render/frame.h"
#include "render/frame_lock.h"
#include "render/lighting.h"
#include "render/normal_smoothing.h"
#include "render/shading_mode.h"
#include "render/show_scene.h"
#include "render/standins.h"
#include "core/error_list.h"
#include "vrml/scene_context.h"
#include "vrml/scene_records.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QScreen>
#include <QSessionManager>
#include <QSettings>
#include <QStandardPaths>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QWheelEvent>

#include <GL/gl.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

namespace {

// Relaxed order is enough for input values that stand alone. It publishes no other memory, which
// is why sceneReady, which tells that a whole scene can be read, is loaded with acquire instead.
constexpr std::memory_order kRelaxed = std::memory_order_relaxed;

constexpr int kFrameWidth = 600;
constexpr int kFrameHeight = 400;

// Navigation modes of MouseInput.
constexpr int16_t kWalk = 1;
constexpr int16_t kWalkWithCtrl = 2;
constexpr int16_t kTrackball = 4;

// The polygon-mode cycle: what each state draws and the button picture that shows it.
struct PolygonModeStep {
    GLenum mode;
    int picture;
};
// polygonMode_ indexes this table, so one number picks the GL mode and the button's picture
// together. CyclePolygonMode wraps at 3 and must change if a row is added.
constexpr PolygonModeStep kPolygonModes[3] = {
    {GL_FILL, PICTURE_FILLED},
    {GL_LINE, PICTURE_LINES},
    {GL_POINT, PICTURE_POINTS},
};

const char* const kTitle = "Lumvane";
const char* const kOpenTitle = "Open local VRML File";
const char* const kSaveTitle = "Save picture";

// The normal smoothing asks for a repaint after each object it has finished.
void AskForRepaint() {
    // Qt lets widgets be touched only from the GUI thread, so a caller on a smoothing thread could
    // not update the client here. The request is left as an atomic flag and the timer is woken.
    // Without a context there is nowhere to leave the flag.
    if (SceneContext* context = GetSceneContext())
        context->mouseInput.redrawPending.store(1, kRelaxed);
    WakeTimer();
}

// The first frame of a new scene, on the screen at once.
int RepaintClient(void* client) {
    // The pointer is the one ShowPolicy puts in policy.data, so that must stay a SceneView.
    // repaint() paints before it returns, where update() would only queue a paint and let the
    // smoothing start ahead of the first frame.
    static_cast<SceneView*>(client)->repaint();
    return 0;
}

// 1 becomes 0, anything else 1.
void ToggleSetting(int32_t& value) {
    value = value == 1 ? 0 : 1;
}

// What the title calls the view shown: the DEF name of the camera, or its number when
// it has none; nothing for the framed scene. The cameras belong to the scene shown: the
// caller holds the frame lock while a scene is ready.
QString CameraName(const SceneContext* context) {
    // View numbers count from 1: view 1 reads cameras[0], and view 3 of 3 without a DEF name gives
    // "3". Zero or a number past the count gives an empty name.
    const int32_t view = context->viewNumber.load(kRelaxed);
    if (view < 1 || view > context->cameraCount) return {};
    const char* name = context->cameras[view - 1].defName;
    return name ? QString::fromUtf8(name) : QString::number(view);
}

// The first local file a drag carries, or an empty string.
QString DraggedFile(const QMimeData* data) {
    if (!data || !data->hasUrls()) return {};
    // Folders, remote URLs and files that do not exist are passed over, so a drag of a folder and
    // two scenes yields the first scene.
    for (const QUrl& url : data->urls())
        if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile()) return url.toLocalFile();
    return {};
}

} // namespace

QString LogFilePath() {
    // The path is relative to the working directory, not to the program. This folder is used only
    // if it is already there; it is not created.
    const QString beside = QStringLiteral("../Log");
    if (QFileInfo(beside).isDir()) return beside + QStringLiteral("/Lumvane.log");
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is treated like an unset one, since it would put the log in a
    // different place for each working directory.
    if (state.isEmpty() || QDir::isRelativePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    const QString folder = state + QStringLiteral("/lumvane");
    QDir().mkpath(folder);
    return folder + QStringLiteral("/Lumvane.log");
}

// ---------------------------------------------------------------------------------------
// The client.

SceneView::SceneView(MainWindow* frame) : QOpenGLWidget(frame), frame_(frame), surface_(this) {
    setObjectName(QStringLiteral("client"));
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(0, 0);
    // Start-up is posted, not called: the frame is still inside its constructor here and has not
    // yet stored client_ or made the status bar, both of which StartUp uses.
    PostToWindow(this, UM_STARTUP);
}

bool SceneView::MakeCurrent() {
    // The surface reports success as 0, turned here into true so that callers can write if
    // (MakeCurrent()).
    return surface_.MakeCurrent() == 0;
}

bool SceneView::event(QEvent* event) {
    if (event->type() == WindowMessageEvent::EventType()) {
        // The event type is the check for the cast. These messages belong to the frame and end
        // here, so the base class does not see them.
        auto* message = static_cast<WindowMessageEvent*>(event);
        frame_->HandleMessage(message->message, message->param1, message->param2);
        return true;
    }
    return QOpenGLWidget::event(event);
}

void SceneView::initializeGL() {
    SetFrameSurface(&surface_);
}

SceneView::~SceneView() {
    // The frames' multisampled framebuffer goes before the widget's context.
    if (context()) {
        makeCurrent();
        surface_.ReleaseFrameBuffer();
        doneCurrent();
    }
}

void SceneView::resizeGL(int, int) {
    if (SceneContext* context = GetSceneContext())
        context->mouseInput.clientWidth.store(width(), kRelaxed);
    // Qt has made the context current before it calls resizeGL, so the viewport can be set
    // directly. The event handlers have no such promise and call MakeCurrent first.
    UpdateViewport();
}

void SceneView::paintGL() {
    // Read before the frame: a scene shown while it is drawn is not in it.
    const SceneContext* context = GetSceneContext();
    const bool sceneShown = context && context->sceneReady.load(std::memory_order_acquire);
    // The order matters: a scene that became ready since the last frame is prepared while the
    // context is current and before anything of it is drawn.
    frame_->BeforeFrame();
    surface_.BeginFrame(); // drawn multisampled, resolved by the frame's Present
    DrawFrame();
    frame_->FrameDrawn(sceneShown);
}

void SceneView::mousePressEvent(QMouseEvent* event) {
    SceneContext* context = GetSceneContext();
    if (!context || !frame_->MouseActive()) return;
    MouseInput& mouse = context->mouseInput;
    const QPointF p = ClientPoint(this, event->position());
    if (event->button() == Qt::LeftButton) pressAt_ = event->position();
    // The middle button is tested first, so it pans in both walk and examine mode. The pan and
    // examine drags return before any walking field of the shared input is touched.
    if (event->button() == Qt::MiddleButton) {
        panning_ = true;
        lastDrag_ = event->position();
        return;
    }
    if (event->button() == Qt::LeftButton && frame_->ExamineMode()) {
        examining_ = true;
        lastDrag_ = event->position();
        return;
    }
    if (event->button() == Qt::LeftButton) {
        // Only the first press sets the anchor and clears the sums. A press that arrives while the
        // button counts as down leaves the running drag alone.
        if (mouse.button1Down.load(kRelaxed) == 0) {
            mouse.dragLastX.store(float(p.x()), kRelaxed);
            mouse.dragLastY.store(float(p.y()), kRelaxed);
            mouse.turnInput.store(0, kRelaxed);
            mouse.forwardInput.store(0, kRelaxed);
            mouse.motionActive.store(0, kRelaxed);
            mouse.button1Down.store(1, kRelaxed);
            const bool ctrl = event->modifiers() & Qt::ControlModifier;
            mouse.navigationMode.store(ctrl ? kWalkWithCtrl : kWalk, kRelaxed);
        }
    } else if (event->button() == Qt::RightButton) {
        mouse.button2Down.store(1, kRelaxed);
        lastSpinX_ = float(p.x());
        lastSpinYFromTop_ = float(height() - p.y());
    }
    // Tested after either button's press, so the order in which the two go down does not matter.
    if ((event->buttons() & Qt::LeftButton) && (event->buttons() & Qt::RightButton))
        mouse.chordDown.store(1, kRelaxed);
    WakeTimer();
    // Qt keeps the pointer with this widget while a button is held.
}

void SceneView::mouseReleaseEvent(QMouseEvent* event) {
    SceneContext* context = GetSceneContext();
    if (!context || !frame_->MouseActive()) return;
    MouseInput& mouse = context->mouseInput;
    if (event->button() == Qt::LeftButton) {
        // Pressed and let go within 3 pixels: a click, which follows a link.
        const QPointF moved = event->position() - pressAt_;
        // The limit holds for each axis and includes 3: a move of (3, -3) is still a click, one of
        // (4, 0) is not. The test comes before the examine branch returns, so links can be
        // followed in both modes.
        if (std::abs(moved.x()) <= 3 && std::abs(moved.y()) <= 3)
            frame_->ClickAt(event->position());
    }
    if (event->button() == Qt::MiddleButton) panning_ = false;
    if (event->button() == Qt::LeftButton && examining_) {
        examining_ = false;
        return;
    }
    if (event->button() == Qt::LeftButton) {
        // Letting go of either button stops the motion and ends the chord, even if the other
        // button is still held. The next move with that other button sets motionActive again.
        mouse.motionActive.store(0, kRelaxed);
        mouse.button1Down.store(0, kRelaxed);
        mouse.chordDown.store(0, kRelaxed);
    } else if (event->button() == Qt::RightButton) {
        mouse.motionActive.store(0, kRelaxed);
        mouse.button2Down.store(0, kRelaxed);
        mouse.chordDown.store(0, kRelaxed);
    }
}

void SceneView::mouseMoveEvent(QMouseEvent* event) {
    SceneContext* context = GetSceneContext();
    if (!context || !frame_->MouseActive()) return;
    MouseInput& mouse = context->mouseInput;
    // These drags move the view at once by the step since the last event, so lastDrag_ must
    // advance each time; measured from the press, the earlier steps would be applied again.
    // Panning wins if both are active.
    if (panning_ || examining_) {
        const QPointF at = event->position();
        if (panning_)
            PanDrag(context, float(at.x() - lastDrag_.x()), float(at.y() - lastDrag_.y()),
                    height());
        else
            ExamineDrag(float(lastDrag_.x()), float(lastDrag_.y()), float(at.x()), float(at.y()),
                        width(), height());
        lastDrag_ = at;
        mouse.redrawPending.store(1, kRelaxed);
        return;
    }
    if (event->buttons() == Qt::NoButton) frame_->PointerAt(event->position());
    const QPointF p = ClientPoint(this, event->position());
    const float x = float(p.x());
    const float y = float(p.y());
    const float w = float(width());
    const float h = float(height());
    // A client without width or height has no trackball to map the pointer onto, so such a move is
    // skipped. Each step turns from the last point to the new one, and the new one then becomes
    // the start of the next.
    if (mouse.button2Down.load(kRelaxed) && w > 0 && h > 0) {
        float from[2], to[2];
        TrackballPoint(from, lastSpinX_, lastSpinYFromTop_, w, h);
        TrackballPoint(to, x, h - y, w, h);
        UpdateTrackball(from[0], from[1], to[0], to[1]);
        lastSpinX_ = x;
        lastSpinYFromTop_ = h - y;
        mouse.navigationMode.store(kTrackball, kRelaxed);
        mouse.motionActive.store(1, kRelaxed);
    }
    if (mouse.button1Down.load(kRelaxed)) {
        // Steps are added, not stored over, so moves that come faster than the input is used are
        // not lost. From a press at x = 100, moves to 110 and 125 add 10 and 15, which makes 25 if
        // nothing has reset the sum in between.
        mouse.turnInput.store(mouse.turnInput.load(kRelaxed) + x - mouse.dragLastX.load(kRelaxed),
                              kRelaxed);
        mouse.dragLastX.store(x, kRelaxed);
        mouse.forwardInput.store(
            mouse.forwardInput.load(kRelaxed) + y - mouse.dragLastY.load(kRelaxed), kRelaxed);
        mouse.dragLastY.store(y, kRelaxed);
        mouse.motionActive.store(1, kRelaxed);
    }
    if (mouse.motionActive.load(kRelaxed)) WakeTimer();
}

void SceneView::keyPressEvent(QKeyEvent* event) {
    frame_->HandleKey(event);
}

void SceneView::keyReleaseEvent(QKeyEvent* event) {
    event->accept(); // every key is consumed; releases do nothing
}

void SceneView::wheelEvent(QWheelEvent* event) {
    // Accepted before the checks, so a wheel turn that does nothing here is not passed on to the
    // parent widget.
    event->accept();
    SceneContext* context = GetSceneContext();
    if (!context || !frame_->MouseActive()) return;
    WheelZoom(context, event->angleDelta().y());
    if (MakeCurrent()) UpdateViewport();
}

void SceneView::leaveEvent(QEvent* event) {
    // A point outside the client stands for no pointer, so nothing in the scene can lie under it.
    frame_->PointerAt(QPointF(-1, -1));
    QOpenGLWidget::leaveEvent(event);
}

// ---------------------------------------------------------------------------------------
// The frame.

MainWindow::MainWindow() {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QString::fromUtf8(kTitle));
    setWindowIcon(QIcon(QStringLiteral(":/icons/1010.svg")));
    setMinimumSize(kMinFrameWidth, kMinFrameHeight);
    setAcceptDrops(true); // the client and the toolbar pass drops on to the frame
    client_ = new SceneView(this);
    client_->setMouseTracking(true); // the pointer over a link turns into a hand
    setCentralWidget(client_);
    status_ = new ViewerStatusBar(this, [this] { ShowMessagesPage(); });
    setStatusBar(status_);
    invitation_ = new QLabel(
        QStringLiteral("Open a scene with File \u2192 Open (Ctrl+O),\nor drop a VRML file here."),
        client_);
    invitation_->setObjectName(QStringLiteral("invitation"));
    invitation_->setAlignment(Qt::AlignCenter);
    // The label lies over the client. Without this attribute it would take the presses and moves
    // meant for the scene.
    invitation_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Held as a callable member, so the question can be replaced without changing the code that
    // asks it. Only Yes gives true; closing the box counts as a refusal.
    confirmExternalLink = [this](const QString& url) {
        return QMessageBox::question(
                   this, QStringLiteral("Open link"),
                   QStringLiteral("Open %1 with the desktop's program for it?").arg(url)) ==
               QMessageBox::Yes;
    };
    connect(qApp, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager&) { SaveWindowPosition(); });

    // For benchmarks (bench/first_frame): with LUMVANE_FIRST_FRAME_REPORT=1 every open
    // prints "firstFrameMs: <ms>" to stderr when the first frame of its scene is on the
    // screen, the time from the start of the open (OpenScene) to the swap of that frame;
    // with LUMVANE_FIRST_FRAME_REPORT=quit the program ends after the first such line.
    const QByteArray report = qgetenv("LUMVANE_FIRST_FRAME_REPORT");
    if (!report.isEmpty() && report != "0") {
        // Unset, empty and "0" leave the report off; "quit" gives 2 and any other text 1. The swap
        // signal is connected only when a report is wanted.
        firstFrameReport_ = report == "quit" ? 2 : 1;
        connect(client_, &QOpenGLWidget::frameSwapped, this, [this] { FrameSwapped(); });
    }
}

MainWindow::~MainWindow() {
    ShutDown();
}

void MainWindow::HandleMessage(int message, intptr_t param1, intptr_t param2) {
    switch (message) {
    case UM_STARTUP:
        StartUp();
        break;
    case UM_SHOWMAIN:
        ShowMain();
        break;
    case UM_SCENEREADY:
        SceneReady();
        break;
    case UM_REFRESH:
        Refresh(param1 != 0, param2 != 0);
        break;
    case UM_LOADDONE:
        status_->LoadEnded(param1 != 0);
        LoadDone();
        break;
    case WM_QUIT:
        Quit(int(param1));
        break;
    default:
        break;
    }
}

void MainWindow::StartUp() {
    // A repeated UM_STARTUP must not open the log or build the menus and the toolbar a second
    // time.
    if (startedUp_) return;
    startedUp_ = true;

    const QString log = LogFilePath();
    QFile::remove(log);
    ErrorListOpen(QFile::encodeName(log).constData(), ERR_ALL);

    // A result other than 0 means failure. context_ then stays null, which makes Command,
    // HandleKey and OpenScene return at once until the posted quit is handled.
    if (SetUpSceneEngine(client_)) {
        PostToWindow(client_, WM_QUIT);
        return;
    }
    // The toolbar is built from the context's settings, so the context must be fetched before the
    // bars are made.
    context_ = GetSceneContext();
    preferences_ = LoadViewerPreferences();
    menus_ = CreateMenuBar(this);
    toolbar_ = CreateToolbar(this, context_->settings, [this](int id) { Command(id); });
    // No lower than the bars, which keep their heights.
    setMinimumHeight(std::max(kMinFrameHeight, menuBar()->sizeHint().height() + kToolbarHeight +
                                                   status_->sizeHint().height()));
    SetBackgroundColour(preferences_.background);
    // The timer thread is given the context and the client, so it starts only after both exist.
    // Its failure also ends the program through the message queue.
    if (StartTimerThread(context_, client_)) {
        PostToWindow(client_, WM_QUIT);
        return;
    }
    options_ = CreateOptionsWindow(client_);
    SetSmoothingDoneSignal(Beep);
    SetSmoothingRepaintRequest(AskForRepaint);
    PostToWindow(client_, UM_SHOWMAIN);
}

void MainWindow::ShowMain() {
    if (shown_) return;
    // The message posts itself again until both threads run. Other events are handled between the
    // tries, which a loop waiting here would prevent; the short sleep keeps the retries from using
    // a whole processor.
    if (!SceneEngineRunning() || !TimerThreadRunning()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        PostToWindow(client_, UM_SHOWMAIN);
        return;
    }
    resize(kFrameWidth, kFrameHeight);
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect desktop = screen->geometry();
        // Centres the frame on the primary screen, whose origin need not be 0. On a 1920 by 1080
        // screen at (0, 0) the corner is (660, 340).
        move(desktop.x() + (desktop.width() - kFrameWidth) / 2,
             desktop.y() + (desktop.height() - kFrameHeight) / 2);
    }
    show();
    raise();
    activateWindow();
    client_->setFocus();
    shown_ = true;
    SyncCommands();
    // The exchange empties the stored path as it is taken, so it is opened once. shown_ is already
    // true here, so a later request goes straight to OpenScene.
    if (!openWhenShown_.isEmpty()) OpenScene(std::exchange(openWhenShown_, QString()));
}

void MainWindow::OpenWhenShown(const QString& path) {
    if (!shown_) {
        // Until the window shows, one path is kept: a later request replaces an earlier one, so a
        // file handed over by a second start wins over the one on the command line.
        openWhenShown_ = path;
        return;
    }
    OpenScene(path);
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
}

void MainWindow::SceneReady() {
    {
        // The camera names belong to the scene, which must not change while one is read. The block
        // ends the lock before the GL work below.
        std::lock_guard<std::mutex> frame(FrameLock());
        if (context_->sceneReady.load(std::memory_order_acquire))
            SetTitleCamera(CameraName(context_));
    }
    if (client_->MakeCurrent()) PrepareShownScene();
    // Set before the refresh is posted, so the Refresh(true, true) that follows takes the new
    // scene's path and not the ordinary one.
    firstFrameDue_ = true;
    SyncCommands();
    status_->Refresh();
    PostToWindow(client_, UM_REFRESH, 1, 1);
}

void MainWindow::BeforeFrame() {
    if (context_ && context_->sceneReady.load(std::memory_order_acquire)) PrepareShownScene();
}

void MainWindow::PrepareShownScene() {
    // Once for every scene shown, with the client's context current; a frame drawn
    // before UM_SCENEREADY comes gets it from BeforeFrame.
    const uint64_t number = ShownSceneNumber();
    if (number == preparedScene_) return;
    // Noted before the work is done, so a nested call for the same scene returns at once. If a
    // paint got here through BeforeFrame first, the call from SceneReady finds nothing left to do.
    preparedScene_ = number;
    PrepareNewScene(ShowPolicy());
}

ShowScenePolicy MainWindow::ShowPolicy() const {
    // The mode the user chose stays in force; the first frame is the window's own paint,
    // and the smoothing starts once it is drawn.
    ShowScenePolicy policy;
    policy.polygonMode = kPolygonModes[polygonMode_].mode;
    policy.waitForSmoothing = false;
    policy.makeStandIns = true;
    policy.drawFirstFrame = RepaintClient;
    policy.data = client_;
    return policy;
}

void MainWindow::LoadDone() {
    // An empty text means that the load did not fail. The banner is hidden then, so an old reason
    // does not stay over a good scene.
    const QString failure = QString::fromStdString(LastLoadFailure());
    if (failure.isEmpty())
        HideLoadFailure();
    else
        ShowLoadFailure(failure);
    SyncCommands();
    RefreshMessagesPage(options_);
    // The lighting page shows the lights of the scene just loaded.
    RefreshLightingAfterLoad(options_);
    // A load that showed nothing leaves the window empty (a shown scene has been
    // repainted by its refresh already).
    client_->update();
}

void MainWindow::Refresh(bool shading, bool smoothing) {
    // A new scene is shown as lumvane-render shows one, in the polygon mode the user
    // chose, and its first frame is drawn here and now, before its smoothing starts:
    // drawn beside the pass, it would share the processors with the pass's threads (on
    // two cores the first frame of a mesh of a million triangles came 0.1 to 0.2 s
    // later). A hidden client draws nothing, and the pass starts at once.
    if (smoothing && std::exchange(firstFrameDue_, false) && client_->MakeCurrent()) {
        ShowNewScene(ShowPolicy());
        return;
    }
    if (shading) ApplyShadingMode();
    if (client_->MakeCurrent()) {
        ApplyLighting();
        UpdateViewport();
    }
    client_->update();
    if (smoothing) StartSmoothing();
}

void MainWindow::FrameDrawn(bool sceneShown) {
    // Kept for FrameSwapped, whose signal carries no word of what the frame held.
    sceneFrameDrawn_ = sceneShown;
    status_->FrameDrawn(sceneShown);
}

void MainWindow::FrameSwapped() {
    // Frames drawn without a scene do not count. Clearing awaitingFirstFrame_ gives at most one
    // line for each open, though many frames may follow.
    if (!awaitingFirstFrame_ || !sceneFrameDrawn_) return;
    awaitingFirstFrame_ = false;
    const std::chrono::duration<double, std::milli> elapsed =
        std::chrono::steady_clock::now() - openBegan_;
    std::fprintf(stderr, "firstFrameMs: %.1f\n", elapsed.count());
    if (firstFrameReport_ == 2) PostToWindow(client_, WM_QUIT);
}

void MainWindow::Quit(int status) {
    quitRequested_ = true;
    exitStatus_ = status;
    // This only ends the event loop with the given status. main then calls ShutDown, so the
    // threads are stopped after the loop has returned and not from inside a message.
    QCoreApplication::exit(status);
}

void MainWindow::ShowLoadFailure(const QString& reason) {
    // The banner is made at the first failure and then reused, so the event filter is installed
    // once.
    if (!failureBanner_) {
        failureBanner_ = new QLabel(client_);
        client_->installEventFilter(this);
        failureBanner_->setObjectName(QStringLiteral("loadFailure"));
        failureBanner_->setWordWrap(true);
        failureBanner_->setMargin(10);
        // Reasons can hold file names and text with angle brackets; plain text keeps Qt from
        // reading them as markup.
        failureBanner_->setTextFormat(Qt::PlainText);
        failureBanner_->setStyleSheet(
            QStringLiteral("QLabel { background: rgba(150, 30, 30, 220); color: white; }"));
    }
    // The reason names the file, or the file's name goes in front of it.
    const QString name = QFileInfo(scenePath_).fileName();
    // The quotes are part of the search, so a.wrl is not found inside "ba.wrl". For a.wrl the
    // reason bad header becomes a.wrl: bad header, while a reason that holds "a.wrl" in quotes is
    // shown as it is.
    const bool named = reason.contains(QLatin1Char('"') + name + QLatin1Char('"'));
    failureBanner_->setText(named || name.isEmpty() ? reason
                                                    : name + QStringLiteral(": ") + reason);
    PlaceLoadFailure();
    failureBanner_->show();
    failureBanner_->raise();
}

void MainWindow::HideLoadFailure() {
    if (failureBanner_) failureBanner_->hide();
}

void MainWindow::PlaceLoadFailure() {
    if (!failureBanner_) return;
    const int width = client_->width();
    failureBanner_->setFixedWidth(width);
    // The text wraps, so its height depends on the width and must be worked out again after each
    // change of width.
    failureBanner_->setFixedHeight(failureBanner_->heightForWidth(width));
    failureBanner_->move(0, 0);
}

QString MainWindow::LoadFailureShown() const {
    // isVisible() is also false while the window itself is hidden, and the result is then empty
    // although the banner has a text.
    return failureBanner_ && failureBanner_->isVisible() ? failureBanner_->text() : QString();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // The banner is in no layout, so it has to follow the client's size by hand. The event is
    // still passed on, and the client handles its resize as usual.
    if (watched == client_ && event->type() == QEvent::Resize) PlaceLoadFailure();
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::Terminate() {
    // Set before the quit so that ShutDown, which runs later, finds it when it saves the settings.
    terminated_ = true;
    Quit(0);
}

void MainWindow::SaveViewerSettings() {
    const std::string path = ViewerSettingsPath();
    std::string reason;
    if (path.empty())
        reason = "no folder for it is known (neither XDG_CONFIG_HOME nor HOME)";
    else if (!SaveSettings(path.c_str(), &reason))
        return;
    std::fprintf(stderr, "lumvane: the settings could not be saved: %s\n", reason.c_str());
    // A viewer ended by a signal has no one to answer a dialog.
    if (terminated_ || !isVisible()) return;
    QMessageBox::warning(this, QStringLiteral("Settings"),
                         QStringLiteral("The settings could not be saved: %1.")
                             .arg(QString::fromLocal8Bit(reason.c_str())));
}

void MainWindow::ShutDown() {
    // main calls this and the destructor calls it again, so everything below must run only once.
    if (shutDown_) return;
    shutDown_ = true;
    // The settings are saved first, while the engine still runs. A window that never got its
    // context has none to save.
    if (context_) SaveViewerSettings();
    CloseOptionsWindow(options_);
    options_ = nullptr;
    // The timer stops before the engine does, since it was started with the engine's context. The
    // smoothing is stopped before its two callbacks are cleared below.
    StopTimerThread();
    // The engine is ended, not left running: its GL context belongs to its thread and
    // must be released there while the application still exists.
    StopSmoothing();
    DropStandIns();
    EndSceneEngine();
    SetSmoothingDoneSignal(nullptr);
    SetSmoothingRepaintRequest(nullptr);
    // Another surface may have been set since initializeGL; only this client's own is taken away,
    // before the widget that holds it is destroyed.
    if (FrameSurface() == client_->Surface()) SetFrameSurface(nullptr);
    if (startedUp_) {
        SaveViewerPreferences(preferences_);
        ErrorListClose();
    }
}

void MainWindow::HandleKey(QKeyEvent* event) {
    event->accept(); // every key is consumed
    if (!context_) return;
    // Only a plain Home frames the scene. With a modifier, which for Qt includes the keypad flag,
    // the key goes on to the tests below.
    if (event->key() == Qt::Key_Home && event->modifiers() == Qt::NoModifier) {
        ViewWholeScene();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        if (isFullScreen()) ToggleFullscreen();
        return;
    }
    // Compares the typed text, not the key, so Shift+S gives "S" and does not match.
    if (event->text() == QLatin1String("s")) {
        Command(CMD_SHADING);
        return;
    }
    // Until a scene is ready there is no view to move, so the remaining keys are consumed without
    // effect.
    if (context_->sceneReady.load(std::memory_order_acquire) &&
        NavigationKey(context_, event->key(), event->modifiers())) {
        if (client_->MakeCurrent()) UpdateViewport();
        Redraw();
    }
}

void MainWindow::ShowNextView() {
    {
        // Choosing the view, switching to it and reading its name happen under one lock, so all
        // three concern the same scene. The early return releases the lock too.
        std::lock_guard<std::mutex> frame(FrameLock());
        if (!context_->sceneReady.load(std::memory_order_acquire)) return;
        ShowView(context_, NextView(context_));
        SetTitleCamera(CameraName(context_));
    }
    if (client_->MakeCurrent()) UpdateViewport();
    status_->Refresh();
    client_->update();
}

void MainWindow::ViewWholeScene() {
    {
        std::lock_guard<std::mutex> frame(FrameLock());
        if (!context_->sceneReady.load(std::memory_order_acquire)) return;
        ViewAll(context_);
        // The framed view is not one of the scene's cameras, so the title loses its camera name.
        SetTitleCamera(QString());
    }
    if (client_->MakeCurrent()) UpdateViewport();
    status_->Refresh();
    client_->update();
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    HandleKey(event);
}

void MainWindow::keyReleaseEvent(QKeyEvent* event) {
    event->accept();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // main turns off quitting with the last window, so closing the window would leave the program
    // running without this message.
    PostToWindow(client_, WM_QUIT);
    event->accept();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    // Not accepting makes the desktop show that the drop is refused. This covers drags without a
    // local file and the time before the context exists.
    if (context_ && !DraggedFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event) {
    if (context_ && !DraggedFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    const QString file = DraggedFile(event->mimeData());
    if (!context_ || file.isEmpty()) return;
    event->acceptProposedAction();
    OpenScene(file);
}

std::unique_ptr<QFileDialog> MainWindow::MakeOpenDialog() {
    QString folder =
        scenePath_.isEmpty() ? QDir::currentPath() : QFileInfo(scenePath_).absolutePath();
    auto dialog = std::make_unique<QFileDialog>(this, QString::fromUtf8(kOpenTitle), folder);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Open"));
    dialog->setNameFilters({QStringLiteral("VRML scenes (*.wrl *.wrl.gz *.wrz *.gz)"),
                            QStringLiteral("Compressed VRML scenes (*.wrl.gz *.wrz *.gz)"),
                            QStringLiteral("All files (*)")});
    dialog->selectNameFilter(dialog->nameFilters().first());
    return dialog;
}

std::unique_ptr<QFileDialog> MainWindow::MakeSaveDialog() {
    QString folder = pictureFolder_;
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // The last folder used may be gone by now, so it is checked again and the home folder takes
    // its place.
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
    const QString name =
        scenePath_.isEmpty() ? QStringLiteral("lumvane") : QFileInfo(scenePath_).completeBaseName();
    auto dialog = std::make_unique<QFileDialog>(this, QString::fromUtf8(kSaveTitle), folder);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Save"));
    dialog->setNameFilters({QStringLiteral("PNG pictures (*.png)")});
    dialog->setDefaultSuffix(QStringLiteral("png"));
    dialog->selectFile(QDir(folder).filePath(name + QStringLiteral(".png")));
    return dialog;
}

QImage MainWindow::FramePicture() {
    // Qt reads the framebuffer as premultiplied; converting it on as such would divide
    // the colours by the alpha the frame leaves (0 in the sky). Within the premultiplied
    // 32-bit layout the colour bytes are the framebuffer's own, so they are kept and the
    // alpha byte is ignored.
    QImage frame = client_->grabFramebuffer();
    if (frame.isNull()) return frame;
    frame = frame.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Changes the label of the pixels without touching them, which works only between formats of
    // the same depth; that is why the 32-bit conversion comes first.
    frame.reinterpretAsFormat(QImage::Format_RGB32);
    return frame.convertToFormat(QImage::Format_RGB888);
}

bool MainWindow::SavePicture(const QString& path, QString* reason) {
    const QImage frame = FramePicture();
    if (frame.isNull()) {
        if (reason) *reason = QStringLiteral("there is no picture");
        return false;
    }
    // The PNG writer replaces only a regular file, and never the scene shown.
    RGBImage image;
    image.width = frame.width();
    image.height = frame.height();
    image.pixels.resize(size_t(image.width) * size_t(image.height) * 3);
    // Copied row by row because QImage pads its rows to 4 bytes. At a width of 601 a row holds
    // 1803 bytes of colour but takes 1804, and one copy of the whole block would shift each later
    // row.
    for (int y = 0; y < image.height; ++y)
        std::memcpy(image.pixels.data() + size_t(y) * size_t(image.width) * 3,
                    frame.constScanLine(y), size_t(image.width) * 3);
    std::string why;
    const std::string scene = QFile::encodeName(scenePath_).toStdString();
    if (WritePNG(QFile::encodeName(path).constData(), image, &why,
                 scene.empty() ? nullptr : scene.c_str())) {
        if (reason) *reason = QString::fromLocal8Bit(why.c_str());
        return false;
    }
    // Remembered only after a picture was written, so a failed save does not change where the next
    // dialog opens.
    pictureFolder_ = QFileInfo(path).absolutePath();
    return true;
}

void MainWindow::SavePictureCommand() {
    std::unique_ptr<QFileDialog> dialog = MakeSaveDialog();
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return;
    const QString path = dialog->selectedFiles().first();
    QString reason;
    if (!SavePicture(path, &reason))
        QMessageBox::warning(
            this, QString::fromUtf8(kSaveTitle),
            QStringLiteral("The picture could not be saved as %1: %2.").arg(path, reason));
}

void MainWindow::OpenScene(const QString& path) {
    if (!context_) return;
    if (firstFrameReport_) {
        openBegan_ = std::chrono::steady_clock::now();
        awaitingFirstFrame_ = true;
    }
    // Stops a walk or turn in progress, which would otherwise carry on into the new scene.
    context_->mouseInput.motionActive.store(0, kRelaxed);
    SetTitleCamera(QString());
    HideLoadFailure();
    // Made absolute before it is stored, so the history, the recent files and the load share one
    // spelling, and links resolve against the scene's real folder.
    scenePath_ = QFileInfo(path).absoluteFilePath();
    // A path from Previous or Next URL is already the current entry, so this adds nothing then.
    // Both lists are changed before it is known whether the load succeeds.
    HistoryVisit(history_, scenePath_);
    AddRecentFile(preferences_.recentFiles, scenePath_);
    // This only hands over the request; LoadDone runs later, from UM_LOADDONE.
    RequestLoad(QFile::encodeName(scenePath_).toStdString());
    WakeTimer();
    status_->LoadBegun();
    SyncCommands();
    client_->update(); // the hidden scene leaves the window while the new one loads
}

void MainWindow::Command(int id) {
    if (!context_) return;
    SettingsRecord& settings = context_->settings;
    switch (id) {
    case CMD_OPEN: {
        std::unique_ptr<QFileDialog> dialog = MakeOpenDialog();
        if (dialog->exec() == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
            OpenScene(dialog->selectedFiles().first());
        break;
    }
    case CMD_OPTIONS:
        ToggleOptionsWindow(options_, this);
        break;
    case CMD_EXIT:
        PostToWindow(client_, WM_QUIT);
        break;
    case CMD_SAVE_PICTURE:
        SavePictureCommand();
        break;
    case CMD_NEXT_URL:
        // HistoryForward moves the index itself and gives an empty path at the end of the list, in
        // which case nothing is opened.
        if (const QString next = HistoryForward(history_); !next.isEmpty()) OpenScene(next);
        break;
    case CMD_PREVIOUS_URL:
        if (const QString back = HistoryBack(history_); !back.isEmpty()) OpenScene(back);
        break;
    case CMD_STOP_LOADING:
        StopLoading();
        status_->Refresh();
        break;
    case CMD_SHADING:
        ToggleSetting(settings.smoothShading);
        // Shading needs its own step besides the changed setting, whereas the texture switch below
        // only asks for a new frame.
        ApplyShadingMode();
        Redraw();
        break;
    case CMD_ZOOM_IN:
    case CMD_ZOOM_OUT:
        if (id == CMD_ZOOM_IN)
            ZoomIn(context_);
        else
            ZoomOut(context_);
        if (client_->MakeCurrent()) UpdateViewport();
        Redraw();
        break;
    case CMD_POLYGON_MODE:
        CyclePolygonMode();
        Redraw();
        break;
    case CMD_TEXTURE:
        ToggleSetting(settings.texturesEnabled);
        Redraw();
        break;
    case CMD_CYCLE_CAMERAS:
        ShowNextView();
        break;
    default:
        break;
    }
    WakeTimer(); // a repaint asked for, or a load begun
}

void MainWindow::CyclePolygonMode() {
    // Goes from filled (0) to lines (1) to points (2) and back, as (2 + 1) % 3 is 0.
    polygonMode_ = (polygonMode_ + 1) % 3;
    ApplyPolygonMode();
}

void MainWindow::Redraw() {
    // The toolbar's pictures follow the settings they show, whoever changed them.
    const SettingsRecord& settings = context_->settings;
    SetButtonPicture(toolbar_, CMD_SHADING, settings.smoothShading ? PICTURE_SMOOTH : PICTURE_FLAT);
    SetButtonPicture(toolbar_, CMD_TEXTURE,
                     settings.texturesEnabled ? PICTURE_TEXTURE_ON : PICTURE_TEXTURE_OFF);
    SetButtonPicture(toolbar_, CMD_POLYGON_MODE, kPolygonModes[polygonMode_].picture);
    client_->update();
}

void MainWindow::ApplyPolygonMode() {
    // The polygon mode is state of the GL context, so it must be set in the client's own. If that
    // cannot be made current, polygonMode_ still holds the choice and ShowPolicy gives it to the
    // next scene.
    if (client_->MakeCurrent()) glPolygonMode(GL_FRONT_AND_BACK, kPolygonModes[polygonMode_].mode);
}

void MainWindow::SaveWindowPosition() {
    // Written when the session asks for it, never read back.
    QSettings profile(QStringLiteral("Lumvane"), QStringLiteral("Lumvane"));
    profile.setValue(QStringLiteral("WindowPosition"), saveGeometry());
}
