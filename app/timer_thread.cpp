#include "app/timer_thread.h"

#include "app/scene_engine.h"
#include "platform/qt_window_system.h"
#include "render/camera.h"

#include <QWidget>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::memory_order kRelaxed = std::memory_order_relaxed;

struct Timer {
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<bool> running{false};
    std::atomic<uint64_t> steps{0};
    std::atomic<uint64_t> wakeUps{0};
};

std::unique_ptr<Timer> timer;

// WakeTimer's word that something may be pending, set and waited for under the lock. It
// outlives every timer, since any thread may give it at any time.
struct Wake {
    std::mutex lock;
    std::condition_variable signal;
    bool woken = false;
};
Wake wake;

// True while the clock has work at its full rate: a drag, a repaint asked for, a load
// under way (whose frames follow it).
bool Busy(const MouseInput& mouse) {
    return mouse.motionActive.load(kRelaxed) == 1 || mouse.redrawPending.load(kRelaxed) == 1 ||
           mouse.button1Down.load(kRelaxed) == 1 || mouse.button2Down.load(kRelaxed) == 1 ||
           CurrentLoad().loading;
}

// Sleeps until the deadline, a WakeTimer or the stop.
void SleepUntil(Timer* t, Clock::time_point deadline) {
    std::unique_lock<std::mutex> held(wake.lock);
    wake.signal.wait_until(held, deadline, [t] { return wake.woken || t->stop.load(); });
    wake.woken = false;
}

void TimerLoop(Timer* t, SceneContext* context, QWidget* client) {
    MouseInput& mouse = context->mouseInput;
    Clock::time_point now = Clock::now();
    Clock::time_point nextStep = now + kStepPeriod;
    Clock::time_point nextRepaint = now + kRepaintPeriod;
    Clock::time_point lastStep = now;
    bool moving = false;
    t->running.store(true, std::memory_order_release);

    while (!t->stop.load(std::memory_order_acquire)) {
        // Idle, the clock wakes only now and then, or when WakeTimer says so.
        if (Busy(mouse))
            SleepUntil(t, moving ? std::min(nextStep, nextRepaint) : nextRepaint);
        else
            SleepUntil(t, Clock::now() + kIdlePeriod);
        t->wakeUps.fetch_add(1, kRelaxed);
        now = Clock::now();

        // A drag that has just begun takes one step; later ones cover the time since the
        // step before, a late wake-up as much more as it is late (at most kMostSteps).
        const bool moved = mouse.motionActive.load(kRelaxed) == 1;
        if (moved && !moving) {
            lastStep = now - kStepPeriod;
            nextStep = now;
        }
        // The frames drawn while the view moved may have shown stand-ins: the view at
        // rest is drawn in full.
        if (moving && !moved) mouse.redrawPending.store(1, kRelaxed);
        moving = moved;
        if (now >= nextStep) {
            const double steps = std::chrono::duration<double>(now - lastStep) / kStepPeriod;
            NavigationStep(context, float(std::min(steps, kMostSteps)));
            t->steps.fetch_add(1, kRelaxed);
            lastStep = now;
            nextStep += kStepPeriod;
            if (nextStep < now) nextStep = now + kStepPeriod;
        }

        // After the step, so that the step's own request is served on this wake-up.
        if (now >= nextRepaint) {
            if (mouse.redrawPending.exchange(0, kRelaxed) == 1) RequestRepaint(client);
            nextRepaint = now + kRepaintPeriod;
        }
    }
    t->running.store(false, std::memory_order_release);
}

} // namespace

void WakeTimer() {
    {
        std::lock_guard<std::mutex> held(wake.lock);
        wake.woken = true;
    }
    wake.signal.notify_one();
}

uint64_t TimerWakeUpCount() {
    return timer ? timer->wakeUps.load(kRelaxed) : 0;
}

int StartTimerThread(SceneContext* context, QWidget* client) {
    if (!context || timer) return 1;
    auto next = std::make_unique<Timer>();
    try {
        next->thread = std::thread(TimerLoop, next.get(), context, client);
    } catch (const std::system_error&) {
        return 1;
    }
    timer = std::move(next);
    return 0;
}

void StopTimerThread() {
    if (!timer) return;
    timer->stop.store(true, std::memory_order_release);
    WakeTimer();
    if (timer->thread.joinable()) timer->thread.join();
    timer.reset();
}

bool TimerThreadRunning() {
    return timer && timer->running.load(std::memory_order_acquire);
}

uint64_t TimerStepCount() {
    return timer ? timer->steps.load(kRelaxed) : 0;
}
