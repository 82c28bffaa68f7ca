/*
 * Builds the window's menu bar and later refreshes the entries that depend on the scene and the
 * settings. CreateMenuBar runs first and returns a ViewerMenus of plain pointers; UpdateMenus then
 * takes that struct with a MenuState and rewrites the lists, check marks and enabled states. The
 * actions hold no logic of their own: triggering one calls the MainWindow, either through Command
 * with a toolbar id or through a method for that entry. Qt's parent objects own the menus and
 * actions, so the pointers are good only while the window's menu bar lives.
 */
#include "app/menu_bar.h"

#include "app/main_window.h"
#include "app/toolbar.h"

#include <QAction>
#include <QActionGroup>
#include <QFileInfo>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

namespace {

// The menu owns the new action, so a caller may drop the returned pointer. An empty key sequence
// leaves the action without a shortcut. The text is read as UTF-8 because some labels contain "…".
QAction* AddAction(QMenu* menu, const char* text, const QKeySequence& keys,
                   std::function<void()> run) {
    QAction* action = menu->addAction(QString::fromUtf8(text));
    if (!keys.isEmpty()) {
        action->setShortcut(keys);
        // The picture has the focus most of the time; the keys work wherever it is in
        // the window.
        action->setShortcutContext(Qt::WindowShortcut);
    }
    // Passing the menu as context ends the connection when the menu is destroyed. The checked flag
    // that triggered carries is dropped, so a handler must find the current state itself.
    QObject::connect(action, &QAction::triggered, menu, [run] { run(); });
    return action;
}

} // namespace

// Call it once per window: menuBar() returns the same bar each time, so a second call would add
// every menu again. Walk, Examine, Headlight and Fullscreen all start unchecked until the first
// UpdateMenus.
ViewerMenus CreateMenuBar(MainWindow* window) {
    ViewerMenus m;
    QMenuBar* bar = window->menuBar();
    bar->setObjectName(QStringLiteral("menuBar"));

    m.file = bar->addMenu(QStringLiteral("&File"));
    m.file->setObjectName(QStringLiteral("fileMenu"));
    AddAction(m.file, "&Open…", QKeySequence::Open, [window] {
        window->Command(CMD_OPEN);
    })->setObjectName(QStringLiteral("openAction"));
    m.recent = m.file->addMenu(QStringLiteral("&Recent files"));
    m.recent->setObjectName(QStringLiteral("recentMenu"));
    m.reload =
        AddAction(m.file, "&Reload", QKeySequence(Qt::Key_F5), [window] { window->Reload(); });
    m.reload->setObjectName(QStringLiteral("reloadAction"));
    m.savePicture = AddAction(m.file, "&Save picture…", QKeySequence(),
                              [window] { window->Command(CMD_SAVE_PICTURE); });
    m.exportScene =
        AddAction(m.file, "&Export…", QKeySequence(), [window] { window->ExportCommand(); });
    m.exportScene->setObjectName(QStringLiteral("exportAction"));
    m.exportScene->setToolTip(
        QStringLiteral("Write the scene as glTF, OBJ, STL or PLY for today's 3D programs"));
    m.file->addSeparator();
    AddAction(m.file, "&Quit", QKeySequence(Qt::CTRL | Qt::Key_Q), [window] {
        window->Command(CMD_EXIT);
    })->setObjectName(QStringLiteral("quitAction"));

    m.view = bar->addMenu(QStringLiteral("&View"));
    m.view->setObjectName(QStringLiteral("viewMenu"));
    m.viewAll = AddAction(m.view, "View &all", QKeySequence(Qt::Key_Home),
                          [window] { window->ViewWholeScene(); });
    m.cameras = m.view->addMenu(QStringLiteral("&Cameras"));
    m.cameras->setObjectName(QStringLiteral("camerasMenu"));
    m.view->addSeparator();
    // An action group is exclusive by default, so checking Walk unchecks Examine and the reverse.
    // Choosing the mode already checked still triggers its handler.
    auto* modes = new QActionGroup(m.view);
    m.walk =
        AddAction(m.view, "&Walk", QKeySequence(), [window] { window->SetExamineMode(false); });
    m.examine =
        AddAction(m.view, "&Examine", QKeySequence(), [window] { window->SetExamineMode(true); });
    m.walk->setObjectName(QStringLiteral("walkAction"));
    m.examine->setObjectName(QStringLiteral("examineAction"));
    m.walk->setToolTip(QStringLiteral("Left drag walks through the scene"));
    m.examine->setToolTip(QStringLiteral("Left drag turns the scene about the view's centre"));
    for (QAction* mode : {m.walk, m.examine}) {
        mode->setCheckable(true);
        modes->addAction(mode);
    }
    m.view->addSeparator();
    m.headlight = AddAction(m.view, "&Headlight", QKeySequence(Qt::Key_H),
                            [window] { window->ToggleHeadlight(); });
    m.headlight->setObjectName(QStringLiteral("headlightAction"));
    m.headlight->setCheckable(true);
    m.fullscreen = AddAction(m.view, "&Fullscreen", QKeySequence(Qt::Key_F11),
                             [window] { window->ToggleFullscreen(); });
    m.fullscreen->setObjectName(QStringLiteral("fullscreenAction"));
    m.fullscreen->setCheckable(true);
    AddAction(m.view, "&Background colour…", QKeySequence(), [window] {
        window->ChooseBackgroundColour();
    })->setObjectName(QStringLiteral("backgroundAction"));

    m.help = bar->addMenu(QStringLiteral("&Help"));
    m.help->setObjectName(QStringLiteral("helpMenu"));
    AddAction(m.help, "&Keys and mouse", QKeySequence(), [window] { window->ShowKeysAndMouse(); });
    AddAction(m.help, "&About Lumvane", QKeySequence(), [window] { window->ShowAbout(); });
    return m;
}

// The struct must come from CreateMenuBar, as its pointers are used without a null check.
void UpdateMenus(ViewerMenus& m, MainWindow* window, const MenuState& state) {
    // Clearing deletes the actions this menu owns, so repeated updates don't pile up entries; keep
    // no pointer to one of them across an update.
    m.recent->clear();
    for (const QString& path : state.recentFiles) {
        // The lambda copies the path because the state may be gone when the entry is chosen. Files
        // named alike in different folders get the same label, so the action carries the full path
        // in its tips.
        QAction* action = m.recent->addAction(QFileInfo(path).fileName(), window,
                                              [window, path] { window->OpenScene(path); });
        action->setToolTip(path);
        action->setStatusTip(path);
    }
    m.recent->setEnabled(!state.recentFiles.isEmpty());

    m.cameras->clear();
    for (int k = 0; k < state.cameras.size(); ++k) {
        // View numbers start at 1 here: cameras[0] calls ShowCamera(1), cameras[2] calls
        // ShowCamera(3).
        const int view = k + 1;
        m.cameras->addAction(state.cameras[k], window,
                             [window, view] { window->ShowCamera(view); });
    }
    m.cameras->setEnabled(state.sceneShown && !state.cameras.isEmpty());

    // Reload depends on the window's path, not on a scene being shown, so it stays available with
    // an empty view as long as there is a path.
    m.reload->setEnabled(!window->ScenePath().isEmpty());
    m.viewAll->setEnabled(state.sceneShown);
    m.exportScene->setEnabled(state.sceneShown && !state.loading);
    // setChecked emits toggled but not triggered, and the handlers listen to triggered, so setting
    // the marks here runs no command.
    m.walk->setChecked(!state.examine);
    m.examine->setChecked(state.examine);
    m.headlight->setChecked(state.headlight);
    m.fullscreen->setChecked(state.fullscreen);
}

// The table is fixed rich text, not derived from the actions or from app/navigation.h. A changed
// shortcut or step, such as the tenth in kWheelFraction, has to be changed here too.
QString KeysAndMouseText() {
    return QStringLiteral(
        "<table cellspacing='4'>"
        "<tr><td><b>Left drag</b></td><td>walk: up and down go forward and back, left and "
        "right turn (examine mode: turns the scene about the view's centre)</td></tr>"
        "<tr><td><b>Right drag</b></td><td>spins the scene, and it keeps spinning while the "
        "button is held</td></tr>"
        "<tr><td><b>Middle drag</b></td><td>pans: the scene follows the pointer</td></tr>"
        "<tr><td><b>Wheel, + and -</b></td><td>move a tenth of the way towards the view's "
        "centre and back</td></tr>"
        "<tr><td><b>Arrow keys</b></td><td>walk forward and back, turn left and right</td></tr>"
        "<tr><td><b>Page Up, Page Down</b></td><td>move up and down</td></tr>"
        "<tr><td><b>Home</b></td><td>view all</td></tr>"
        "<tr><td><b>S</b></td><td>smooth or flat shading</td></tr>"
        "<tr><td><b>H</b></td><td>headlight on or off</td></tr>"
        "<tr><td><b>F5</b></td><td>reload the scene</td></tr>"
        "<tr><td><b>F11, Escape</b></td><td>fullscreen, and back</td></tr>"
        "<tr><td><b>Ctrl+O, Ctrl+Q</b></td><td>open a scene, quit</td></tr>"
        "<tr><td><b>Click</b></td><td>on an object of a link (the pointer is a hand): "
        "follows the link</td></tr>"
        "</table>");
}
