#include "app/main_window.h"

#include "app/options_window.h"
#include "app/scene_engine.h"
#include "render/settings.h"
#include "app/timer_thread.h"
#include "app/toolbar.h"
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

#include <GL/gl.h>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>

namespace {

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
    if (SceneContext* context = GetSceneContext())
        context->mouseInput.redrawPending.store(1, kRelaxed);
    WakeTimer();
}

// The first frame of a new scene, on the screen at once.
int RepaintClient(void* client) {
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
    const int32_t view = context->viewNumber.load(kRelaxed);
    if (view < 1 || view > context->cameraCount) return {};
    const char* name = context->cameras[view - 1].defName;
    return name ? QString::fromUtf8(name) : QString::number(view);
}

// The first local file a drag carries, or an empty string.
QString DraggedFile(const QMimeData* data) {
    if (!data || !data->hasUrls()) return {};
    for (const QUrl& url : data->urls())
        if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile()) return url.toLocalFile();
    return {};
}

} // namespace

QString LogFilePath() {
    const QString beside = QStringLiteral("../Log");
    if (QFileInfo(beside).isDir()) return beside + QStringLiteral("/Lumvane.log");
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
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
    PostToWindow(this, UM_STARTUP);
}

bool SceneView::MakeCurrent() {
    return surface_.MakeCurrent() == 0;
}

bool SceneView::event(QEvent* event) {
    if (event->type() == WindowMessageEvent::EventType()) {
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
    UpdateViewport();
}

void SceneView::paintGL() {
    // Read before the frame: a scene shown while it is drawn is not in it.
    const SceneContext* context = GetSceneContext();
    const bool sceneShown = context && context->sceneReady.load(std::memory_order_acquire);
    surface_.BeginFrame(); // drawn multisampled, resolved by the frame's Present
    DrawFrame();
    frame_->FrameDrawn(sceneShown);
}

void SceneView::mousePressEvent(QMouseEvent* event) {
    SceneContext* context = GetSceneContext();
    if (!context || !frame_->MouseActive()) return;
    MouseInput& mouse = context->mouseInput;
    const QPointF p = ClientPoint(this, event->position());
    if (event->button() == Qt::LeftButton) {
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
    const QPointF p = ClientPoint(this, event->position());
    const float x = float(p.x());
    const float y = float(p.y());
    const float w = float(width());
    const float h = float(height());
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

// ---------------------------------------------------------------------------------------
// The frame.

MainWindow::MainWindow() {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QString::fromUtf8(kTitle));
    setWindowIcon(QIcon(QStringLiteral(":/icons/1010.svg")));
    setMinimumSize(kMinFrameWidth, kMinFrameHeight);
    setAcceptDrops(true); // the client and the toolbar pass drops on to the frame
    client_ = new SceneView(this);
    setCentralWidget(client_);
    connect(qApp, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager&) { SaveWindowPosition(); });

    // For benchmarks (bench/first_frame): with LUMVANE_FIRST_FRAME_REPORT=1 every open
    // prints "firstFrameMs: <ms>" to stderr when the first frame of its scene is on the
    // screen, the time from the start of the open (OpenScene) to the swap of that frame;
    // with LUMVANE_FIRST_FRAME_REPORT=quit the program ends after the first such line.
    const QByteArray report = qgetenv("LUMVANE_FIRST_FRAME_REPORT");
    if (!report.isEmpty() && report != "0") {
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
    if (startedUp_) return;
    startedUp_ = true;

    const QString log = LogFilePath();
    QFile::remove(log);
    ErrorListOpen(QFile::encodeName(log).constData(), ERR_ALL);

    if (SetUpSceneEngine(client_)) {
        PostToWindow(client_, WM_QUIT);
        return;
    }
    context_ = GetSceneContext();
    toolbar_ = CreateToolbar(this, context_->settings, [this](int id) { Command(id); });
    if (StartTimerThread(context_, client_, this)) {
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
    if (!SceneEngineRunning() || !TimerThreadRunning()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        PostToWindow(client_, UM_SHOWMAIN);
        return;
    }
    resize(kFrameWidth, kFrameHeight);
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect desktop = screen->geometry();
        move(desktop.x() + (desktop.width() - kFrameWidth) / 2,
             desktop.y() + (desktop.height() - kFrameHeight) / 2);
    }
    show();
    raise();
    activateWindow();
    client_->setFocus();
    shown_ = true;
    if (!openWhenShown_.isEmpty()) OpenScene(std::exchange(openWhenShown_, QString()));
}

void MainWindow::OpenWhenShown(const QString& path) {
    if (!shown_) {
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
        std::lock_guard<std::mutex> frame(FrameLock());
        if (context_->sceneReady.load(std::memory_order_acquire))
            SetTitleCamera(CameraName(context_));
    }
    firstFrameDue_ = true;
    PostToWindow(client_, UM_REFRESH, 1, 1);
}

void MainWindow::LoadDone() {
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
        ShowScenePolicy policy;
        policy.polygonMode = kPolygonModes[polygonMode_].mode;
        policy.waitForSmoothing = false;
        policy.makeStandIns = true;
        policy.drawFirstFrame = RepaintClient;
        policy.data = client_;
        ShowNewScene(policy);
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
    sceneFrameDrawn_ = sceneShown;
}

void MainWindow::FrameSwapped() {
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
    QCoreApplication::exit(status);
}

void MainWindow::ShutDown() {
    if (shutDown_) return;
    shutDown_ = true;
    if (context_) SaveSettings();
    CloseOptionsWindow(options_);
    options_ = nullptr;
    StopTimerThread();
    // The engine is ended, not left running: its GL context belongs to its thread and
    // must be released there while the application still exists.
    StopSmoothing();
    DropStandIns();
    EndSceneEngine();
    SetSmoothingDoneSignal(nullptr);
    SetSmoothingRepaintRequest(nullptr);
    if (FrameSurface() == client_->Surface()) SetFrameSurface(nullptr);
    if (startedUp_) ErrorListClose();
}

void MainWindow::HandleKey(QKeyEvent* event) {
    event->accept(); // every key is consumed
    if (!context_) return;
    if (event->key() == Qt::Key_Home && event->modifiers() == Qt::NoModifier) {
        ViewWholeScene();
        return;
    }
    if (event->text() != QLatin1String("s")) return;
    ToggleSetting(context_->settings.smoothShading);
    ApplyShadingMode(); // shows at the next repaint
}

void MainWindow::ShowNextView() {
    {
        std::lock_guard<std::mutex> frame(FrameLock());
        if (!context_->sceneReady.load(std::memory_order_acquire)) return;
        ShowView(context_, NextView(context_));
        SetTitleCamera(CameraName(context_));
    }
    if (client_->MakeCurrent()) UpdateViewport();
    client_->update();
}

void MainWindow::ViewWholeScene() {
    {
        std::lock_guard<std::mutex> frame(FrameLock());
        if (!context_->sceneReady.load(std::memory_order_acquire)) return;
        ViewAll(context_);
        SetTitleCamera(QString());
    }
    if (client_->MakeCurrent()) UpdateViewport();
    client_->update();
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    HandleKey(event);
}

void MainWindow::keyReleaseEvent(QKeyEvent* event) {
    event->accept();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    PostToWindow(client_, WM_QUIT);
    event->accept();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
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
    dialog->setNameFilters({QStringLiteral("VRML scenes (*.w?"
                                           "?)"),
                            QStringLiteral("Compressed VRML scenes (*.wrl.gz *.wrz *.gz)"),
                            QStringLiteral("All files (*)")});
    dialog->selectNameFilter(dialog->nameFilters().first());
    return dialog;
}

std::unique_ptr<QFileDialog> MainWindow::MakeSaveDialog() {
    QString folder = pictureFolder_;
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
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
    frame.reinterpretAsFormat(QImage::Format_RGB32);
    return frame.convertToFormat(QImage::Format_RGB888);
}

bool MainWindow::SavePicture(const QString& path) {
    const QImage frame = FramePicture();
    if (frame.isNull() || !frame.save(path, "PNG")) return false;
    pictureFolder_ = QFileInfo(path).absolutePath();
    return true;
}

void MainWindow::SavePictureCommand() {
    std::unique_ptr<QFileDialog> dialog = MakeSaveDialog();
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return;
    const QString path = dialog->selectedFiles().first();
    if (!SavePicture(path))
        QMessageBox::warning(this, QString::fromUtf8(kSaveTitle),
                             QStringLiteral("The picture could not be saved as %1.").arg(path));
}

void MainWindow::OpenScene(const QString& path) {
    if (!context_) return;
    if (firstFrameReport_) {
        openBegan_ = std::chrono::steady_clock::now();
        awaitingFirstFrame_ = true;
    }
    context_->mouseInput.motionActive.store(0, kRelaxed);
    SetTitleCamera(QString());
    scenePath_ = QFileInfo(path).absoluteFilePath();
    RequestLoad(QFile::encodeName(scenePath_).toStdString());
    WakeTimer();       // the title follows the load
    client_->update(); // the hidden scene leaves the window while the new one loads
}

void MainWindow::Command(int id) {
    if (!context_) return;
    MouseInput& mouse = context_->mouseInput;
    SettingsRecord& settings = context_->settings;
    switch (id) {
    case CMD_OPEN: {
        std::unique_ptr<QFileDialog> dialog = MakeOpenDialog();
        if (dialog->exec() == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
            OpenScene(dialog->selectedFiles().first());
        break;
    }
    case CMD_OPTIONS:
        if (options_) ShowOptionsWindow(options_);
        break;
    case CMD_EXIT:
        PostToWindow(client_, WM_QUIT);
        break;
    case CMD_SAVE_PICTURE:
        SavePictureCommand();
        break;
    case CMD_NEXT_URL:
    case CMD_PREVIOUS_URL:
        // There is no list of scenes: both load the current one again.
        RequestLoad(QFile::encodeName(scenePath_).toStdString());
        client_->update();
        break;
    case CMD_STOP_LOADING:
        StopLoading();
        break;
    case CMD_SHADING:
        ToggleSetting(settings.smoothShading);
        ApplyShadingMode();
        mouse.redrawPending.store(1, kRelaxed);
        SetButtonPicture(toolbar_, CMD_SHADING,
                         settings.smoothShading ? PICTURE_SMOOTH : PICTURE_FLAT);
        break;
    case CMD_ZOOM_IN:
    case CMD_ZOOM_OUT:
        if (id == CMD_ZOOM_IN)
            ZoomIn(context_);
        else
            ZoomOut(context_);
        if (client_->MakeCurrent()) UpdateViewport();
        mouse.redrawPending.store(1, kRelaxed);
        break;
    case CMD_POLYGON_MODE:
        CyclePolygonMode();
        mouse.redrawPending.store(1, kRelaxed);
        break;
    case CMD_TEXTURE:
        mouse.redrawPending.store(1, kRelaxed);
        ToggleSetting(settings.texturesEnabled);
        SetButtonPicture(toolbar_, CMD_TEXTURE,
                         settings.texturesEnabled ? PICTURE_TEXTURE_ON : PICTURE_TEXTURE_OFF);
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
    polygonMode_ = (polygonMode_ + 1) % 3;
    ApplyPolygonMode();
    SetButtonPicture(toolbar_, CMD_POLYGON_MODE, kPolygonModes[polygonMode_].picture);
}

void MainWindow::ApplyPolygonMode() {
    if (client_->MakeCurrent()) glPolygonMode(GL_FRONT_AND_BACK, kPolygonModes[polygonMode_].mode);
}

void MainWindow::SaveWindowPosition() {
    // Written when the session asks for it, never read back.
    QSettings profile(QStringLiteral("Lumvane"), QStringLiteral("Lumvane"));
    profile.setValue(QStringLiteral("WindowPosition"), saveGeometry());
}
