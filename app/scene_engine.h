// The Scene Engine: the thread that reads, prepares and parses scene files, so that the
// main window keeps drawing and answering while a large file loads.
//
// The road of a scene: a command of the main window calls RequestLoad with the file's
// path; the normal smoothing is stopped, the scene is hidden (sceneReady 0) and
// UM_LOADSCENE goes to the engine's queue. The engine takes the loads one after the
// other, in the order posted. For each it hides the scene under the frame lock (an
// earlier load may have shown one in between), reads the file and, for VRML 1.0 and
// 1.1, parses it. The end of a parse shows the scene (sceneReady 1) and posts
// UM_SCENEREADY to the main client.
//
// Every load ends with UM_LOADDONE to the main client (after UM_SCENEREADY when it
// showed a scene); its first parameter is 1 when the load was stopped. While a load
// runs, CurrentLoad tells how far it has come; the messages that the reading and the
// parse reported are kept for the load, with their lines.
//
// The engine makes no OpenGL call: a parse leaves plain records (geometry, texture
// images, glyph quads), and the drawing thread uploads what OpenGL needs of them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QWidget;

// Prepares the engine and starts its thread, on the GUI thread: the context's load and
// hand-over fields and its MouseInput are reset, the light-marker quadric is made, the
// settings are loaded from the configuration folder's profile.cfg (ViewerSettingsPath)
// and the thread is started. clientWindow is the
// main client, to which the engine posts UM_SCENEREADY. Returns 0, or 1 when there is no
// scene context, the settings cannot be loaded or the thread cannot be started.
int SetUpSceneEngine(QWidget* clientWindow);

// The thread procedure: makes the engine's GL context, then takes messages until
// WM_QUIT.
void SceneEngineThread();

// Asks for the file at path to be loaded, on the GUI thread. Returns 0 when the load was
// posted, 1 when there is no scene context or no engine to post to.
int RequestLoad(const std::string& path);

// Stops every load asked for so far, on the GUI thread: the one under way ends at its
// reader's next stage or its parse's next node and shows no scene (the objects it made
// are released), and those still waiting are not started. Loads asked for afterwards
// run as usual. Nothing happens when no load is asked for.
void StopLoading();

// A load asked for and not yet ended, as the title shows it.
struct LoadStatus {
    bool loading = false;
    uint64_t number = 0; // counts the loads begun, so that a new one is told apart
    std::string path;    // the file of the load under way (or of the last one)
    int permille = 0;    // how far it has come (vrml/scene_context.h)
};
LoadStatus CurrentLoad();

// A message that the last load reported: the line it names (-1 for none), its text as
// it was reported (and logged) and the file being read when it was (the scene's, or an
// inlined one's).
struct LoadMessage {
    int line = -1;
    std::string text;
    std::string file;
};

// The viewer's settings file, read when the engine was set up (render/settings.h's
// SettingsFilePath); empty when no folder for it is known.
std::string ViewerSettingsPath();

// The last load begun (or the one under way): its file, empty before the first, and
// its messages in the order reported. A load that was not parsed (the file could not
// be read, or it is no VRML 1.0 file) and reported nothing has one message of its own,
// which is not logged.
std::string LastLoadPath();
// Why the last load that ended shows nothing ("Cannot open "house.wrl": No such file or
// directory.", and the other sentences of vrml/scene_file.h's SceneFailureText), or not
// all of its file ("The file ends inside a node (Line:12)."); empty when it shows its file
// or was stopped, and while a load runs.
std::string LastLoadFailure();
std::vector<LoadMessage> LastLoadMessages();
int LastLoadProblemCount();

// The polygon count of what the last load left, taken when it ended (for the title,
// which is set on another thread than the one that builds the scene).
int64_t LoadedPolygonCount();

// Counts the scenes shown (sceneReady set to 1) so far; raised before sceneReady is set,
// so a thread that finds sceneReady 1 reads the number of that scene or a later one.
uint64_t ShownSceneNumber();

// 1 once the engine's loop runs, 0 before and after.
bool SceneEngineRunning();

// At the program's end, on the GUI thread: stops the loads (StopLoading), tells the
// engine to quit, waits until it has and releases the quadric.
void EndSceneEngine();
