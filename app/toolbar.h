// The main window's toolbar: a strip 48 pixels high under the title bar, across the
// client's width, with thirteen picture buttons in five groups (file and program, zoom,
// rendering switches, camera, loading). A button's command goes to the main window.
//
// Pictures come from the resources as ":/icons/<bitmap id>.svg"; a missing picture
// leaves its button blank but working.
#pragma once

#include "vrml/scene_context.h"

#include <QIcon>

#include <functional>
#include <span>

class QMainWindow;
class QToolBar;
class QToolButton;

enum : int {
    CMD_OPEN = 3010,
    CMD_SAVE_PICTURE = 3015,
    CMD_OPTIONS = 3020,
    CMD_EXIT = 3025,
    CMD_NEXT_URL = 3035,
    CMD_PREVIOUS_URL = 3040,
    CMD_STOP_LOADING = 3045,
    CMD_SHADING = 3110,
    CMD_ZOOM_IN = 3125,
    CMD_ZOOM_OUT = 3130,
    CMD_POLYGON_MODE = 3135,
    CMD_TEXTURE = 3155,
    CMD_CYCLE_CAMERAS = 3170,
};

// Pictures that change with a button's state.
enum : int {
    PICTURE_FLAT = 3115,
    PICTURE_SMOOTH = 3120,
    PICTURE_FILLED = 3140,
    PICTURE_LINES = 3145,
    PICTURE_POINTS = 3150,
    PICTURE_TEXTURE_ON = 3160,
    PICTURE_TEXTURE_OFF = 3165,
    PICTURE_TOOLBAR_BACKGROUND = 4000,
};

constexpr int kToolbarHeight = 48;
constexpr int kButtonSize = 32;
constexpr int kButtonLeft = 10;   // from the strip's left edge
constexpr int kButtonBottom = 10; // from the strip's bottom edge
constexpr int kMinFrameWidth = 514;
constexpr int kMinFrameHeight = 78;

struct ToolbarButtonEntry {
    int id;          // the command
    int x;           // offset from kButtonLeft
    const char* tip; // what the button does
};

// In the order of creation; the x offsets put them left to right.
std::span<const ToolbarButtonEntry> ToolbarButtons();

// The picture of a bitmap id from the resources (empty when it is missing).
QIcon ToolbarPicture(int bitmap);

// Makes the toolbar, adds it to the frame's top edge and makes its buttons, with their
// first pictures chosen by the settings (smooth shading, texture mapping). Every click
// calls command with the button's id.
QToolBar* CreateToolbar(QMainWindow* frame, const SettingsRecord& settings,
                        std::function<void(int)> command);

// The button of a command, or null.
QToolButton* ToolbarButton(QToolBar* toolbar, int id);

// Shows bitmap on the button of command id; the button remembers which
// (ButtonPicture).
void SetButtonPicture(QToolBar* toolbar, int id, int bitmap);
int ButtonPicture(const QToolButton* button);
