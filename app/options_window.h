// The options window "Lumvane - options": a tab widget with the pages "Quality"
// (shading, points and round-shape hints, smoothing angle, shininess), "Lighting" (the
// intensity of each light and of the ambient light, and whether lights are drawn as
// balls) and "Messages" (what the last load reported: each text once for each file, with
// its first line and how many times it came; the Copy button and Ctrl+C copy it as
// text), over a Close button. Every slider shows what its position means beside it; the
// sliders of lights the scene does not have are disabled. Every control
// takes effect at once: it writes the settings record or the light table of the scene
// context and posts UM_REFRESH to the main client, which relights and repaints. While a
// load is pending the Scene Engine fills the light table anew: a light slider moved
// then changes nothing (it shows the new scene's light once the load has ended), and
// the ambient slider's position is applied when the load ends.
//
// Build: the pictures of the toolbar and of the "Lighting" page come from the library
// `lumvane_resources` (resources/CMakeLists.txt, added by the top-level CMakeLists.txt);
// link it into the viewer, directly or through another library. Picture <id> is
// ":/icons/<id>.svg"; at run time Qt's SVG plugins (libqt6svg6) must be installed.
//
// Threads: everything here runs on the GUI thread, the thread of the main window.
//
// The controls carry their window ids as object names: the sliders "5003", "5013",
// "5023", "5033", "5043" with their text items "5002" ... "5042"; the light sliders
// "5101" ... "5108", the ambient slider "5109", the check box "5120"; the pictures
// "picture5130" ... "picture5132". Each page has its status line "statusLine". The
// Messages page "messagesPage" holds the summary "messageSummary" and the list
// "messageList" (columns Line, Message, Times and File, one row for each text of a file,
// in the order first reported) and the button "copyMessages".
#pragma once

class QWidget;

struct OptionsWindow;

// Builds the window, hidden, at (0, 0) with size 480 x 450, its pages set from the
// values in force. `mainClient` receives the UM_REFRESH messages. Null when there is
// no scene context.
OptionsWindow* CreateOptionsWindow(QWidget* mainClient);

// Refreshes the current page from the values in force, then shows the window and brings
// it to the front; a hidden window shown beside a window is placed next to it, where
// the screen has room, not over it. Its close buttons and Escape only hide it again.
void ShowOptionsWindow(OptionsWindow* window, QWidget* beside = nullptr);
// The options command: shows the window (as above) or hides it when it is shown.
void ToggleOptionsWindow(OptionsWindow* window, QWidget* beside);
// Shows the window with the Messages page in front.
void ShowOptionsMessages(OptionsWindow* window, QWidget* beside);

// Shows the messages of the last load on the Messages page (the main window calls it
// when a load ends). Null is allowed.
void RefreshMessagesPage(OptionsWindow* window);

// Sets the Lighting page from the light table once a load has ended (the main window
// calls it on UM_LOADDONE), whether the window is shown or not: during a load the page
// leaves the table and the ambient setting alone, and its sliders as they are. An
// ambient position chosen during the load is applied first. Nothing happens while
// another load is still pending. Null is allowed.
void RefreshLightingAfterLoad(OptionsWindow* window);

// Shutdown: destroys the window and everything in it. Null is allowed.
void CloseOptionsWindow(OptionsWindow* window);

// The top-level window itself, or null.
QWidget* OptionsWindowWidget(OptionsWindow* window);
