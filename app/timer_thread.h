// The viewer's clock: a thread with three deadlines.
//
// - step, about 30 times a second while a drag moves: one navigation step
//   (render/camera.h), which walks or spins by as many step periods as have passed
//   since the last one, so that the speed of walking and spinning does not follow the
//   scheduler; 30 a second is a speed a person can steer.
// - repaint, every 2 ms: when a repaint is pending (MouseInput::redrawPending) the
//   client is asked to repaint; the request is cleared in any case. Requests made
//   between two ticks give one repaint.
// - rate, every second: the frames drawn since the last sample give the frame rate;
//   a rate of at least 1 is the one the title shows.
//
// These deadlines hold while the clock is busy: a drag, a repaint pending or a load
// under way. Idle, it wakes every kIdlePeriod (at most 10 times a second) to look at
// the title and the rate, and at once when WakeTimer says that something may be
// pending; whoever sets redrawPending or begins a drag on another thread than the
// clock's calls WakeTimer.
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
constexpr std::chrono::milliseconds kIdlePeriod{100};
constexpr double kMostSteps = 4; // step periods one step covers at most

// Starts the thread for the scene context, the main client (repainted) and the main
// frame (titled). Returns 0, or 1 when the thread could not be started.
int StartTimerThread(SceneContext* context, QWidget* client, QWidget* frame);

// Asks the thread to end and returns once it has. Nothing happens when none runs.
void StopTimerThread();

// True while the thread's loop runs.
bool TimerThreadRunning();

// Navigation steps taken since the thread started.
uint64_t TimerStepCount();

// The times the thread has woken since it started.
uint64_t TimerWakeUpCount();

// Tells the thread to look at once (a repaint asked for, a drag begun). Any thread;
// nothing happens when none runs.
void WakeTimer();

// The title that shows the status; problems are the last load's messages, camera the
// name of the camera that is the view (empty for none).
QString StatusTitle(int64_t polygonCount, int framesPerSecond, int problems = 0,
                    const QString& camera = QString());

// The name the title gives the view from now on: a camera's DEF name, or its number
// when it has none; empty for the framed scene. Any thread.
void SetTitleCamera(const QString& camera);

// The title while the file at path loads, permille of it done.
QString LoadingTitle(const std::string& path, int permille);
