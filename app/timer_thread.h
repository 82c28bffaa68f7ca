// The viewer's clock: a thread with three deadlines.
//
// - step, about 30 times a second: one navigation step (render/camera.h). A step walks
//   or spins by a fixed amount whatever the time since the last one, so this rate is
//   the speed of walking and spinning; 30 a second is a speed a person can steer.
// - repaint, every 2 ms: when a repaint is pending (MouseInput::redrawPending) the
//   client is asked to repaint; the request is cleared in any case. Requests made
//   between two ticks give one repaint.
// - rate, every second: the frames drawn since the last sample give the frame rate;
//   a rate of at least 1 is the one the title shows.
//
// The main frame's title is the status text "Polygon count - %d    fps - %d", followed
// by "    %d problems" when the last load reported any and by "    camera - <name>"
// while one of the scene's cameras is the view (StatusTitle), from the first rate of at
// least 1 on; until then it stays "Lumvane" ("Lumvane - <name>" with a camera). While a
// load runs it is "Lumvane - <file> - loading %d%%" instead (LoadingTitle), followed at
// every repaint tick, and when the load ends the status text (or "Lumvane") comes back
// at once. The title is set only when its text changes.
#pragma once

#include "vrml/scene_context.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <string>

class QWidget;

constexpr std::chrono::microseconds kStepPeriod{33333}; // 30 steps a second
constexpr std::chrono::milliseconds kRepaintPeriod{2};
constexpr std::chrono::milliseconds kRatePeriod{1000};

// Starts the thread for the scene context, the main client (repainted) and the main
// frame (titled). Returns 0, or 1 when the thread could not be started.
int StartTimerThread(SceneContext* context, QWidget* client, QWidget* frame);

// Asks the thread to end and returns once it has. Nothing happens when none runs.
void StopTimerThread();

// True while the thread's loop runs.
bool TimerThreadRunning();

// Navigation steps taken since the thread started.
uint64_t TimerStepCount();

// The title that shows the status; problems are the last load's messages, camera the
// name of the camera that is the view (empty for none).
QString StatusTitle(int64_t polygonCount, int framesPerSecond, int problems = 0,
                    const QString& camera = QString());

// The name the title gives the view from now on: a camera's DEF name, or its number
// when it has none; empty for the framed scene. Any thread.
void SetTitleCamera(const QString& camera);

// The title while the file at path loads, permille of it done.
QString LoadingTitle(const std::string& path, int permille);
