// The Scene Engine: the thread that reads, prepares and parses scene files, so that the
// main window keeps drawing and answering while a large file loads.
//
// The road of a scene: a command of the main window calls RequestLoad with the file's
// path; the normal smoothing is stopped, the scene is hidden (sceneReady 0) and
// UM_LOADSCENE goes to the engine's queue. The engine takes the loads one after the
// other, in the order posted. For each it hides the scene under the frame lock (an
// earlier load may have shown one in between), reads the file and, for VRML 1.0 and
// 1.1, parses it. The end of a parse finishes the engine's GL work, shows the scene
// (sceneReady 1) and posts UM_SCENEREADY to the main client.
//
// The engine has a GL context of its own in the window's share group, since Texture2
// and AsciiText compile display lists while they are parsed.
#pragma once

#include <memory>
#include <string>

class QOffscreenSurface;
class QString;
class QWidget;
class WorkerGLContext;

// Prepares the engine and starts its thread, on the GUI thread: the context's load and
// hand-over fields and its MouseInput are reset, the light-marker quadric is made, the
// settings are loaded from "profile.cfg" and the thread is started. clientWindow is the
// main client, to which the engine posts UM_SCENEREADY. Returns 0, or 1 when there is no
// scene context, the settings cannot be loaded or the thread cannot be started.
int SetUpSceneEngine(QWidget* clientWindow);

// The thread procedure: makes the engine's GL context, then takes messages until
// WM_QUIT.
void SceneEngineThread();

// Asks for the file at path to be loaded, on the GUI thread. Returns 0 when the load was
// posted, 1 when there is no scene context or no engine to post to.
int RequestLoad(const std::string& path);

// 1 once the engine's loop runs, 0 before and after.
bool SceneEngineRunning();
// True when the engine's thread could not set itself up; SceneEngineFailure() then
// holds the text for the error box, which the GUI thread shows.
bool SceneEngineFailed();
QString SceneEngineFailure();

// At the program's end, on the GUI thread: tells the engine to quit, waits until it has
// (a parse under way is finished first) and releases its surface and the quadric.
void EndSceneEngine();

// How the engine thread makes its GL context (WorkerGLContext::Create unless replaced).
// A maker that returns null makes the engine fail its set-up.
using EngineContextMaker = std::unique_ptr<WorkerGLContext> (*)(QOffscreenSurface* surface);
void SetEngineContextMaker(EngineContextMaker maker);
