// The viewer's clock: a thread with two deadlines.
//
// - step, about 30 times a second while a drag moves: one navigation step
//   (render/camera.h), which walks or spins by as many step periods as have passed
//   since the last one, so that the speed of walking and spinning does not follow the
//   scheduler; 30 a second is a speed a person can steer.
// - repaint, every 2 ms: when a repaint is pending (MouseInput::redrawPending) the
//   client is asked to repaint; the request is cleared in any case. Requests made
//   between two ticks give one repaint.
//
// These deadlines hold while the clock is busy: a drag, a repaint pending or a load
// under way. Idle, it wakes every kIdlePeriod (at most 10 times a second), and at once
// when WakeTimer says that something may be pending; whoever sets redrawPending or
// begins a drag on another thread than the clock's calls WakeTimer.
//
// The title and the frame rate are the status bar's (app/status_bar.h).
#pragma once

#include "vrml/scene_context.h"

#include <chrono>
#include <cstdint>

class QWidget;

constexpr std::chrono::microseconds kStepPeriod{33333}; // 30 steps a second
constexpr std::chrono::milliseconds kRepaintPeriod{2};
constexpr std::chrono::milliseconds kIdlePeriod{100};
constexpr double kMostSteps = 4; // step periods one step covers at most

// Starts the thread for the scene context and the main client (repainted). Returns 0, or
// 1 when the thread could not be started.
int StartTimerThread(SceneContext* context, QWidget* client);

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
