#include "app/timer_thread.h"

#include "app/scene_engine.h"
#include "platform/qt_window_system.h"
#include "render/camera.h"

#include <QWidget>

#include <algorithm>
#include <atomic>
#include <memory>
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
};

std::unique_ptr<Timer> timer;

void TimerLoop(Timer* t, SceneContext* context, QWidget* client) {
    MouseInput& mouse = context->mouseInput;
    Clock::time_point now = Clock::now();
    Clock::time_point nextStep = now + kStepPeriod;
    Clock::time_point nextRepaint = now + kRepaintPeriod;
    t->running.store(true, std::memory_order_release);

    while (!t->stop.load(std::memory_order_acquire)) {
        std::this_thread::sleep_until(std::min(nextStep, nextRepaint));
        now = Clock::now();

        if (now >= nextStep) {
            NavigationStep(context);
            t->steps.fetch_add(1, kRelaxed);
            // A late wake-up takes one step, not a burst that catches up.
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
    if (timer->thread.joinable()) timer->thread.join();
    timer.reset();
}

bool TimerThreadRunning() {
    return timer && timer->running.load(std::memory_order_acquire);
}

uint64_t TimerStepCount() {
    return timer ? timer->steps.load(kRelaxed) : 0;
}
