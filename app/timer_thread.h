// The viewer's clock: a thread with two deadlines.
//
// - step, about 30 times a second: one navigation step (render/camera.h). A step walks
//   or spins by a fixed amount whatever the time since the last one, so this rate is
//   the speed of walking and spinning; 30 a second is a speed a person can steer.
// - repaint, every 2 ms: when a repaint is pending (MouseInput::redrawPending) the
//   client is asked to repaint; the request is cleared in any case. Requests made
//   between two ticks give one repaint.
//
// The title and the frame rate are the status bar's (app/status_bar.h).
#pragma once

#include "vrml/scene_context.h"

#include <chrono>
#include <cstdint>

class QWidget;

constexpr std::chrono::microseconds kStepPeriod{33333}; // 30 steps a second
constexpr std::chrono::milliseconds kRepaintPeriod{2};

// Starts the thread for the scene context and the main client (repainted). Returns 0, or
// 1 when the thread could not be started.
int StartTimerThread(SceneContext* context, QWidget* client);

// Asks the thread to end and returns once it has. Nothing happens when none runs.
void StopTimerThread();

// True while the thread's loop runs.
bool TimerThreadRunning();

// Navigation steps taken since the thread started.
uint64_t TimerStepCount();
