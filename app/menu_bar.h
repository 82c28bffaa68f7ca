// The menu bar above the toolbar:
//   File: Open… (Ctrl+O), Recent files, Reload (F5), Save picture…, Export…, Quit (Ctrl+Q)
//   View: View all (Home), Cameras, Walk / Examine, Headlight (H), Fullscreen (F11),
//         Background colour…
//   Help: Keys and mouse, About Lumvane
// Its actions carry the window's keyboard shortcuts. UpdateMenus brings the parts that
// follow the scene and the settings up to date (recent files, cameras, check marks,
// what can be done now).
#pragma once

#include <QStringList>

class MainWindow;
class QAction;
class QMenu;

struct ViewerMenus {
    QMenu* file = nullptr;
    QMenu* recent = nullptr;
    QMenu* view = nullptr;
    QMenu* cameras = nullptr;
    QMenu* help = nullptr;
    QAction* reload = nullptr;
    QAction* savePicture = nullptr;
    QAction* exportScene = nullptr;
    QAction* viewAll = nullptr;
    QAction* walk = nullptr;
    QAction* examine = nullptr;
    QAction* headlight = nullptr;
    QAction* fullscreen = nullptr;
};

// Makes the menu bar of the window and its actions.
ViewerMenus CreateMenuBar(MainWindow* window);

// What the menus show now.
struct MenuState {
    QStringList recentFiles;
    QStringList cameras; // the names of the scene's cameras, in order; empty for none
    bool sceneShown = false;
    bool loading = false; // a load is under way: the scene may change
    bool examine = false;
    bool headlight = true;
    bool fullscreen = false;
};
void UpdateMenus(ViewerMenus& menus, MainWindow* window, const MenuState& state);

// The text of Help > Keys and mouse.
QString KeysAndMouseText();
