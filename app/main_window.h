// The main window: a frame titled "Lumvane" with the toolbar under its title bar and the
// client below it, where the scene is drawn with OpenGL.
//
// The client takes the program's messages (qt_window_system.h): on its creation it posts
// UM_STARTUP to itself, whose start-up opens the log, sets up the Scene Engine, makes the
// toolbar, starts the timer thread and makes the options window; UM_SHOWMAIN shows the
// frame, 600 x 400 and centred on the screen, once the engine and the timer run (or ends
// the program after an error box when the engine failed its set-up). UM_SCENEREADY and
// UM_REFRESH set up OpenGL for a new scene and repaint it (a new scene's first frame is
// drawn before its normal smoothing starts); WM_QUIT ends the event loop.
//
// The mouse fills the scene context's MouseInput (a button-1 drag walks, a button-2 drag
// spins the scene, both through the timer thread's steps); in examine mode a button-1
// drag turns the scene about the view's centre instead, a middle drag pans, the wheel
// moves towards the view's centre, and a click on an anchored object follows its link
// (app/navigation.h, app/picking.h). The menu bar (app/menu_bar.h) holds the commands
// and their keys; the key "s" switches between smooth and flat shading. The toolbar's
// buttons are the commands (cycle cameras steps through the scene's cameras and then the
// whole scene framed); Previous URL and Next URL go through the scenes opened in this
// window (app/history.h). The title and the status bar say what is shown
// (app/status_bar.h). A file dropped on the window is opened, as a file given on the
// command line or handed over by a second start is (OpenWhenShown). UM_LOADDONE, at the
// end of every load, brings the options window's Messages and Lighting pages up to date.
#pragma once

#include "app/history.h"
#include "app/menu_bar.h"
#include "app/viewer_preferences.h"
#include "platform/qt_gl_surface.h"
#include "render/show_scene.h"

#include <QStringList>

#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QOpenGLWidget>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class MainWindow;
class QLabel;
class QTimer;
class ViewerStatusBar;
struct OptionsWindow;
class QFileDialog;
class QToolBar;
struct SceneContext;

// The client: the scene's OpenGL view. Its frames are drawn by DrawFrame.
class SceneView final : public QOpenGLWidget {
  public:
    explicit SceneView(MainWindow* frame);
    ~SceneView() override;

    GLContext* Surface() { return &surface_; }
    // Samples a pixel of the frames drawn so far (0: single-sampled).
    int FrameSamples() const { return surface_.FrameSamples(); }
    // Makes the view's context current for GL work outside a paint; false before the
    // view has been shown.
    bool MakeCurrent();

  protected:
    bool event(QEvent* event) override;
    void initializeGL() override;
    void resizeGL(int width, int height) override;
    void paintGL() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    MainWindow* frame_;
    WidgetGLContext surface_;
    // Where the left button went down (a click follows a link) and the last position of
    // a middle (pan) or examine drag, in the widget's own coordinates.
    QPointF pressAt_;
    QPointF lastDrag_;
    bool panning_ = false;
    bool examining_ = false;
    // The last button-2 position: x, and the distance from the client's top edge.
    float lastSpinX_ = 0;
    float lastSpinYFromTop_ = 0;
};

class MainWindow final : public QMainWindow {
  public:
    MainWindow();
    ~MainWindow() override;

    SceneView* Client() { return client_; }
    QToolBar* Toolbar() { return toolbar_; }

    // A toolbar command by its id (app/toolbar.h); other ids are ignored.
    void Command(int id);
    // Frames the whole scene shown, looking the way the view looks now (the key Home).
    void ViewWholeScene();
    // The open command once a file has been chosen: the load of path is requested.
    void OpenScene(const QString& path);
    // The open command's dialog, set up but not run: the filters of scene files and the
    // folder of the last scene opened.
    std::unique_ptr<QFileDialog> MakeOpenDialog();
    // The path the reload commands load again.
    QString ScenePath() const { return scenePath_; }
    // Opens path as the open command does once the frame is shown: at once when it is,
    // else when UM_SHOWMAIN shows it (the last path asked for wins). A frame already
    // shown comes to the front.
    void OpenWhenShown(const QString& path);

    // The save-picture command's dialog, set up but not run: PNG files, a name after the
    // scene, the folder of the last picture saved.
    std::unique_ptr<QFileDialog> MakeSaveDialog();
    // A frame drawn now, with the colours the screen shows: the client's framebuffer
    // with its alpha left out (the screen shows the window's framebuffer opaque).
    QImage FramePicture();
    // Saves FramePicture as a PNG file. False when it cannot be drawn or written.
    // Writes the picture shown as a PNG file; false with *reason (when not null) saying why.
    bool SavePicture(const QString& path, QString* reason = nullptr);
    // Writes the scene shown to path in the format its extension names (.glb, .gltf,
    // .obj, .stl, .ply). False with *reason when nothing is written; *leftOut lists what
    // the format cannot hold.
    bool ExportScene(const QString& path, QString* reason = nullptr,
                     QStringList* leftOut = nullptr);
    // File > Export…: asks for the file and the format, writes it and says how it went.
    void ExportCommand();
    // The text of the banner over the picture that tells why the last load shows nothing
    // or not all of its file; empty while none is shown.
    QString LoadFailureShown() const;

    // The options window (null before the start-up has made it).
    OptionsWindow* Options() { return options_; }

    // True once the frame has been shown by UM_SHOWMAIN.
    bool Shown() const { return shown_; }
    // True once WM_QUIT has been taken; ExitStatus() is the program's status then.
    bool QuitRequested() const { return quitRequested_; }
    int ExitStatus() const { return exitStatus_; }

    // After the event loop: saves the settings, ends the options window and the
    // threads, closes the log. Once; the destructor does it when it has not been done.
    void ShutDown();
    // Ends the viewer as a quit does, for a termination signal: the settings are saved
    // without asking anything of the user.
    void Terminate();

    // Messages of the client, and its keys.
    void HandleMessage(int message, intptr_t param1, intptr_t param2);
    void HandleKey(QKeyEvent* event);
    // Whether the mouse drives the navigation yet (from the frame's showing on).
    bool MouseActive() const { return shown_; }
    // The client has drawn a frame; sceneShown when the scene was ready for it.
    void FrameDrawn(bool sceneShown);
    // Before the client draws a frame: a scene shown since the last one is set up first
    // (its render state, shading and lights), so that no frame shows it unlit.
    void BeforeFrame();

    // The menus' commands (app/menu_bar.h).
    void Reload();
    void ShowCamera(int view);
    void SetExamineMode(bool examine);
    bool ExamineMode() const { return preferences_.examine; }
    void ToggleHeadlight();
    void ToggleFullscreen();
    void ChooseBackgroundColour();
    void SetBackgroundColour(const QColor& colour);
    QColor BackgroundColour() const { return preferences_.background; }
    void ShowKeysAndMouse();
    void ShowAbout();
    ViewerMenus& Menus() { return menus_; }
    ViewerStatusBar* Status() { return status_; }
    const SceneHistory& History() const { return history_; }
    const QStringList& RecentFiles() const { return preferences_.recentFiles; }
    // The label that invites the user to open a scene while the window is empty.
    QLabel* Invitation() { return invitation_; }

    // A click at (x, y) of the client (from its top left): the link of the anchored
    // object there is followed. The pointer over (x, y): a hand and the anchor's
    // description over an anchored object.
    void ClickAt(QPointF at);
    void PointerAt(QPointF at);
    void PointerRests();
    // Follows an anchor's link: a scene opens, "#Name" shows that camera, anything else
    // is shown in the status bar and opened by the desktop once the user agrees.
    void FollowLink(const QString& link);
    // Asks whether the desktop may open url (a dialog; tests replace it).
    std::function<bool(const QString& url)> confirmExternalLink;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // The client's resizes, for the banner of a failed load.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void StartUp();
    void ShowMain();
    void SceneReady();
    void LoadDone();
    void SavePictureCommand();
    void Refresh(bool shading, bool smoothing);
    void Quit(int status);
    // Saves the settings file; a save that fails is told on stderr and, in a window that
    // is shown and not ending by a signal, in a message box.
    void SaveViewerSettings();
    // The banner of a failed load: shown with the reason and the file's name at the end of
    // a load that failed, hidden when another load begins or one succeeds.
    void ShowLoadFailure(const QString& reason);
    void HideLoadFailure();
    void PlaceLoadFailure();
    void ToggleShading();
    void ShowNextView();
    void CyclePolygonMode();
    void ApplyPolygonMode();
    void SaveWindowPosition();
    void FrameSwapped();
    void PrepareShownScene();
    // How this window shows a new scene (render/show_scene.h).
    ShowScenePolicy ShowPolicy() const;
    void Redraw();
    void SyncCommands();
    void ShowMessagesPage();

    SceneContext* context_ = nullptr;
    SceneView* client_ = nullptr;
    QToolBar* toolbar_ = nullptr;
    OptionsWindow* options_ = nullptr;
    QString scenePath_;
    bool terminated_ = false;
    QLabel* failureBanner_ = nullptr;
    QString openWhenShown_;
    QString pictureFolder_; // where the last picture was saved
    int polygonMode_ = 0;   // 0 filled, 1 lines, 2 points
    bool startedUp_ = false;
    bool shown_ = false;
    bool quitRequested_ = false;
    bool shutDown_ = false;
    bool firstFrameDue_ = false; // a new scene is ready and has not been drawn
    uint64_t preparedScene_ = 0; // the number of the shown scene set up last

    ViewerStatusBar* status_ = nullptr;
    QLabel* invitation_ = nullptr;
    ViewerMenus menus_;
    ViewerPreferences preferences_;
    SceneHistory history_;
    int32_t hoveredAnchor_ = 0;
    // The pointer's last place over the picture, looked at once the pointer rests a
    // moment (picking goes through every triangle the line of sight may meet).
    QPointF hoverAt_;
    QTimer* hoverTimer_ = nullptr;
    int exitStatus_ = 0;

    // The benchmarks' first-frame report (LUMVANE_FIRST_FRAME_REPORT, read once by the
    // constructor): 0 off, 1 a line for every open, 2 the line and then the end.
    int firstFrameReport_ = 0;
    bool awaitingFirstFrame_ = false; // an open whose scene has not been on screen yet
    bool sceneFrameDrawn_ = false;    // the frame drawn last showed the scene
    std::chrono::steady_clock::time_point openBegan_;
};

// The file the error log goes to: "../Log/Lumvane.log" when that folder exists, else
// Lumvane.log in the program's state folder ($XDG_STATE_HOME/lumvane, by default
// ~/.local/state/lumvane), which is made when it is missing.
QString LogFilePath();
