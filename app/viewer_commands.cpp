// The main window's commands of the menus, the links of the picture and the state of the
// toolbar's buttons (app/main_window.h).
#include "app/main_window.h"

#include "app/menu_bar.h"
#include "app/options_window.h"
#include "app/picking.h"
#include "app/scene_engine.h"
#include "app/status_bar.h"
#include "app/toolbar.h"
#include "export/scene_export.h"
#include "platform/qt_window_system.h"
#include "render/camera.h"
#include "render/frame.h"
#include "render/frame_lock.h"
#include "render/lighting.h"
#include "vrml/scene_context.h"
#include "vrml/scene_records.h"

#include <QColorDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QDesktopServices>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace {

// How long the pointer is followed before what lies under it is looked up again.
constexpr int kHoverRestMs = 30;

// The cameras of the scene shown, as the title names them. No scene, no lock: the
// commands that hide a scene may run while the caller holds the frame lock.
QStringList CameraNames(const SceneContext* context) {
    QStringList names;
    // The flag is read twice. The first look returns before the mutex is touched, since a caller
    // that already holds it would lock itself out; the second, under the lock, covers a scene
    // hidden in between.
    if (!context->sceneReady.load(std::memory_order_acquire)) return names;
    std::lock_guard<std::mutex> frame(FrameLock());
    if (!context->sceneReady.load(std::memory_order_acquire)) return names;
    for (int32_t k = 0; k < context->cameraCount; ++k) {
        const char* name = context->cameras[k].defName;
        // A camera without a DEF name goes by its place counted from 1, as ShowCamera counts: the
        // third is "3".
        names.append(name ? QString::fromUtf8(name) : QString::number(k + 1));
    }
    return names;
}

// The number of the camera (1 the first) whose DEF name is name, 0 for none.
int32_t CameraNamed(const SceneContext* context, const QString& name) {
    // The frame lock must be held by the caller, as FollowLink does. Names are compared as UTF-8
    // bytes, with case; of several cameras with the same name the first is taken, and cameras
    // without a name are passed over.
    const QByteArray wanted = name.toUtf8();
    for (int32_t k = 0; k < context->cameraCount; ++k) {
        const char* own = context->cameras[k].defName;
        if (own && wanted == own) return k + 1;
    }
    return 0;
}

// The anchor's link and description, empty for none; the frame lock is held.
QString AnchorText(const SceneContext* context, int32_t anchor, bool description) {
    // Anchors are numbered from 1, and 0 means none. The upper limit also turns away a number
    // looked up in a scene that has since given way to one with fewer anchors.
    if (anchor < 1 || anchor > context->anchorCount) return {};
    const AnchorRecord& record = context->anchors[anchor - 1];
    return QString::fromUtf8(description ? record.description : record.name);
}

void EnableButton(QToolBar* toolbar, int id, bool enabled) {
    if (QToolButton* button = ToolbarButton(toolbar, id)) button->setEnabled(enabled);
}

} // namespace

// Derives the state of the buttons, the invitation and the menus from the current state instead of
// changing it step by step. Commands here that alter such a state call it afterwards, once the new
// value is stored.
void MainWindow::SyncCommands() {
    if (!context_) return;
    const bool shown = context_->sceneReady.load(std::memory_order_acquire) == 1;
    // CameraNames returns copies and has released the frame lock by the time the widgets are
    // changed.
    const QStringList cameras = CameraNames(context_);
    EnableButton(toolbar_, CMD_PREVIOUS_URL, HistoryCanGoBack(history_));
    EnableButton(toolbar_, CMD_NEXT_URL, HistoryCanGoForward(history_));
    EnableButton(toolbar_, CMD_STOP_LOADING, CurrentLoad().loading);
    EnableButton(toolbar_, CMD_CYCLE_CAMERAS, shown && !cameras.isEmpty());
    // The invitation covers the whole client area until there is a scene path.
    invitation_->setVisible(scenePath_.isEmpty());
    invitation_->setGeometry(client_->rect());
    // The invitation reads on whatever background was chosen.
    const QColor ink = preferences_.background.lightnessF() > 0.5 ? Qt::black : Qt::white;
    invitation_->setStyleSheet(QStringLiteral("color: %1; font-size: 15px;").arg(ink.name()));

    MenuState state;
    state.recentFiles = preferences_.recentFiles;
    state.cameras = cameras;
    state.sceneShown = shown;
    state.loading = CurrentLoad().loading;
    state.examine = preferences_.examine;
    // While a load runs the engine fills the lights: the menu keeps what it showed.
    state.headlight =
        state.loading ? menus_.headlight->isChecked() : context_->lights[0].on != 0;
    state.fullscreen = isFullScreen();
    UpdateMenus(menus_, this, state);
}

bool MainWindow::ExportScene(const QString& path, QString* reason, QStringList* leftOut) {
    // The scene changes only through a load, which this thread asks for: none runs now.
    std::string why = "no scene is shown";
    std::vector<std::string> missing;
    bool written = false;
    if (context_ && context_->sceneReady.load(std::memory_order_acquire) == 1 &&
        !CurrentLoad().loading) {
        // Textures already uploaded are read back from this window's context.
        client_->MakeCurrent();
        written = ExportSceneTo(context_, QFile::encodeName(path).constData(), &missing, &why) == 0;
    }
    if (reason) *reason = QString::fromStdString(why);
    // Either pointer may be null. The list is cleared first, so entries from an earlier export do
    // not stay in it.
    if (leftOut) {
        leftOut->clear();
        for (const std::string& item : missing)
            leftOut->append(QString::fromStdString(item));
    }
    return written;
}

void MainWindow::ExportCommand() {
    const QString folder = scenePath_.isEmpty() ? QDir::homePath() : QFileInfo(scenePath_).path();
    const QString name =
        scenePath_.isEmpty() ? QStringLiteral("scene") : QFileInfo(scenePath_).completeBaseName();
    QFileDialog dialog(this, QStringLiteral("Export"), folder);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Export"));
    const QStringList filters = {QStringLiteral("glTF binary (*.glb)"),
                                 QStringLiteral("glTF with its files beside it (*.gltf)"),
                                 QStringLiteral("Wavefront OBJ (*.obj)"),
                                 QStringLiteral("STL, triangles only (*.stl)"),
                                 QStringLiteral("PLY (*.ply)")};
    // In the same order as the filters: the index of the chosen filter picks its suffix, so a new
    // format needs an entry at the same place in both lists.
    const QStringList suffixes = {QStringLiteral("glb"), QStringLiteral("gltf"),
                                  QStringLiteral("obj"), QStringLiteral("stl"),
                                  QStringLiteral("ply")};
    dialog.setNameFilters(filters);
    dialog.setDefaultSuffix(suffixes[0]);
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&](const QString& filter) {
        // indexOf gives -1 for a filter not in the list, and max turns that into 0, the glb
        // suffix.
        dialog.setDefaultSuffix(suffixes[std::max(0, int(filters.indexOf(filter)))]);
    });
    dialog.selectFile(QDir(folder).filePath(name + QStringLiteral(".glb")));
    // Cancelling the dialog writes nothing and shows no message.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const QString path = dialog.selectedFiles().first();
    QString reason;
    QStringList leftOut;
    if (!ExportScene(path, &reason, &leftOut)) {
        QMessageBox::warning(this, QStringLiteral("Export"),
                             QStringLiteral("The scene could not be exported as %1: %2.")
                                 .arg(QFileInfo(path).fileName(), reason));
        return;
    }
    // The file has been written in this case; the message only names what was left out.
    if (!leftOut.isEmpty())
        QMessageBox::information(this, QStringLiteral("Export"),
                                 QStringLiteral("%1 was written without what its format cannot "
                                                "hold: %2.")
                                     .arg(QFileInfo(path).fileName(), leftOut.join(", ")));
}

// Takes the same path as opening the file anew; before any scene there is nothing to reload.
void MainWindow::Reload() {
    if (!scenePath_.isEmpty()) OpenScene(scenePath_);
}

// view counts cameras from 1. The inner block ends the hold on the frame lock before the viewport,
// the status bar and the repaint are dealt with.
void MainWindow::ShowCamera(int view) {
    {
        std::lock_guard<std::mutex> frame(FrameLock());
        if (!context_->sceneReady.load(std::memory_order_acquire)) return;
        // A result other than 0 leaves the title as it was, and the camera array is read only
        // after a 0.
        if (ShowView(context_, view)) return;
        const char* name = context_->cameras[view - 1].defName;
        SetTitleCamera(name ? QString::fromUtf8(name) : QString::number(view));
    }
    if (client_->MakeCurrent()) UpdateViewport();
    // Refresh reads the name that SetTitleCamera has just stored, so it must come after it.
    status_->Refresh();
    client_->update();
}

void MainWindow::SetExamineMode(bool examine) {
    // Stored before SyncCommands, which takes the menu's check mark from this field.
    preferences_.examine = examine;
    SaveViewerPreferences(preferences_);
    SyncCommands();
}

void MainWindow::ToggleHeadlight() {
    if (!context_ || CurrentLoad().loading) return; // the engine fills the lights then
    // The first light is the headlight; SyncCommands reads the same field for the menu.
    int32_t& on = context_->lights[0].on;
    on = on ? 0 : 1;
    // Lighting is applied to the current GL context, so it is done only when the client's could be
    // made current. The flag stays changed either way.
    if (client_->MakeCurrent()) ApplyLighting();
    SyncCommands();
    client_->update();
}

void MainWindow::ToggleFullscreen() {
    if (isFullScreen())
        showNormal();
    else
        showFullScreen();
    // Comes after the switch, since the menu's state is read from isFullScreen().
    SyncCommands();
}

void MainWindow::ChooseBackgroundColour() {
    const QColor colour =
        QColorDialog::getColor(preferences_.background, this, QStringLiteral("Background colour"));
    // Cancelling the colour dialog gives an invalid colour, which leaves the background as it is.
    if (colour.isValid()) SetBackgroundColour(colour);
}

void MainWindow::SetBackgroundColour(const QColor& colour) {
    // The call with :: reaches the free function of the same name, which takes three floats;
    // without it the name would mean this member. SyncCommands then picks black or white ink for
    // the invitation to suit the new background.
    preferences_.background = colour;
    ::SetBackgroundColour(float(colour.redF()), float(colour.greenF()), float(colour.blueF()));
    SaveViewerPreferences(preferences_);
    SyncCommands();
    client_->update();
}

void MainWindow::ShowKeysAndMouse() {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Keys and mouse"), KeysAndMouseText(),
                    QMessageBox::Close, this);
    box.setObjectName(QStringLiteral("keysBox"));
    box.exec();
}

void MainWindow::ShowAbout() {
    QMessageBox::about(this, QStringLiteral("About Lumvane"),
                       QStringLiteral("<b>Lumvane %1</b><p>A viewer for VRML 1.0 scenes.</p>")
                           .arg(QStringLiteral(LUMVANE_VERSION)));
}

void MainWindow::ShowMessagesPage() {
    ShowOptionsMessages(options_, this);
}

// Finds the anchor under the click and copies its link to a string of its own. FollowLink runs
// after the frame lock is released, because it takes that lock itself to look up a camera, and a
// std::mutex cannot be taken twice by one thread.
void MainWindow::ClickAt(QPointF at) {
    if (!context_) return;
    QString link;
    {
        const int32_t anchor = AnchorAtPixel(context_, float(at.x()), float(at.y()),
                                             client_->width(), client_->height());
        std::lock_guard<std::mutex> frame(FrameLock());
        // The anchor was looked up before the lock was taken, so the scene may have been hidden
        // since.
        if (anchor && context_->sceneReady.load(std::memory_order_acquire))
            link = AnchorText(context_, anchor, false);
    }
    if (!link.isEmpty()) FollowLink(link);
}

// Only notes the position and leaves the look-up to the timer, so that a stream of mouse moves
// does not cost one look-up each.
void MainWindow::PointerAt(QPointF at) {
    if (!context_) return;
    hoverAt_ = at;
    if (!hoverTimer_) {
        hoverTimer_ = new QTimer(this);
        hoverTimer_->setSingleShot(true);
        hoverTimer_->setInterval(kHoverRestMs);
        connect(hoverTimer_, &QTimer::timeout, this, [this] { PointerRests(); });
    }
    // A running timer is not started again, so look-ups go on while the pointer moves: moves at 0,
    // 10 and 20 ms give one look-up at about 30 ms, with the position of the last.
    if (!hoverTimer_->isActive()) hoverTimer_->start();
}

void MainWindow::PointerRests() {
    const QPointF at = hoverAt_;
    int32_t anchor = 0;
    // A negative x skips the look-up and counts as no anchor, which clears the cursor and the
    // note.
    if (at.x() >= 0)
        anchor = AnchorAtPixel(context_, float(at.x()), float(at.y()), client_->width(),
                               client_->height());
    // While the pointer stays on one anchor, the cursor and the note are not set again.
    if (anchor == hoveredAnchor_) return;
    hoveredAnchor_ = anchor;
    // Stays empty when there is no anchor, and ShowNote then clears the message.
    QString note;
    if (anchor) {
        std::lock_guard<std::mutex> frame(FrameLock());
        if (context_->sceneReady.load(std::memory_order_acquire)) {
            note = AnchorText(context_, anchor, true);
            // An anchor without a description shows its link instead.
            if (note.isEmpty()) note = AnchorText(context_, anchor, false);
        }
    }
    if (anchor)
        client_->setCursor(Qt::PointingHandCursor);
    else
        client_->unsetCursor();
    status_->ShowNote(note);
}

// ResolveLink is given the current scene's path beside the link and decides the kind; each kind
// then has its own way of being followed. The frame lock must not be held by the caller.
void MainWindow::FollowLink(const QString& link) {
    const LinkTarget target = ResolveLink(link, scenePath_);
    switch (target.kind) {
    case LinkKind::Scene:
        OpenScene(target.target);
        break;
    case LinkKind::Camera: {
        // The name is turned into a number under the lock, and the block ends before ShowCamera
        // takes the same lock. 0 stands both for no such camera and for no scene shown.
        int32_t view = 0;
        {
            std::lock_guard<std::mutex> frame(FrameLock());
            if (context_->sceneReady.load(std::memory_order_acquire))
                view = CameraNamed(context_, target.target);
        }
        if (view)
            ShowCamera(view);
        else
            status_->ShowNote(
                QStringLiteral("The scene has no camera named %1.").arg(target.target));
        break;
    }
    case LinkKind::Other:
        status_->ShowNote(QStringLiteral("Link: %1").arg(target.target));
        // The link goes to the desktop only when a confirmation function is set and returns true;
        // without one it is merely shown in the status bar.
        if (confirmExternalLink && confirmExternalLink(target.target))
            QDesktopServices::openUrl(QUrl(target.target));
        break;
    case LinkKind::None:
        break;
    }
}
