#include "app/timer_thread.h"

#include "app/scene_engine.h"
#include "platform/qt_window_system.h"
#include "render/camera.h"

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <condition_variable>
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

// The camera the title names, set by the main thread and read by the timer's.
struct TitleCamera {
    std::mutex lock;
    QString name;
};
TitleCamera titleCamera;

QString TitleCameraName() {
    std::lock_guard<std::mutex> hold(titleCamera.lock);
    return titleCamera.name;
}

// The rate of frames over the time since the last sample, truncated; with no time
// elapsed the last rate stands.
int FrameRate(int32_t frames, double seconds, int lastRate) {
    if (!(seconds > 0)) return lastRate;
    return int(std::trunc(double(frames) / seconds));
}

// What the title is made of; it is made again only when one of them changes.
struct TitleInputs {
    bool loading = false;
    uint64_t load = 0; // the load's number: a new file's name
    int percent = 0;
    int rate = 0;
    int64_t polygons = 0;
    int problems = 0;
    QString camera;
    bool operator==(const TitleInputs&) const = default;
};

TitleInputs ReadTitleInputs(int rate) {
    TitleInputs in;
    const LoadStatus load = CurrentLoad();
    in.loading = load.loading;
    if (in.loading) {
        in.load = load.number;
        in.percent = load.permille / 10;
    } else {
        in.rate = rate;
        in.polygons = LoadedPolygonCount();
        in.problems = LastLoadProblemCount();
        in.camera = TitleCameraName();
    }
    return in;
}

// The title for these inputs; empty when the one shown stays.
QString MakeTitle(const TitleInputs& in, bool wasLoading) {
    if (in.loading) {
        const LoadStatus load = CurrentLoad();
        return LoadingTitle(load.path, load.permille);
    }
    if (in.rate >= 1) return StatusTitle(in.polygons, in.rate, in.problems, in.camera);
    // No rate yet: the plain title that was there before the load comes back.
    if (!in.camera.isEmpty()) return QStringLiteral("Lumvane - ") + in.camera;
    return wasLoading ? QStringLiteral("Lumvane") : QString();
}

// True while the clock has work at its full rate: a drag, a repaint asked for, a load
// under way (whose title follows it).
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

void TimerLoop(Timer* t, SceneContext* context, QWidget* client, QWidget* frame) {
    MouseInput& mouse = context->mouseInput;
    int rate = 0;
    int shownRate = 0; // the last rate of at least 1: the one the status shows
    TitleInputs titleInputs;
    QString title;
    Clock::time_point now = Clock::now();
    Clock::time_point lastSample = now;
    Clock::time_point nextStep = now + kStepPeriod;
    Clock::time_point nextRepaint = now + kRepaintPeriod;
    Clock::time_point nextRate = now + kRatePeriod;
    Clock::time_point lastStep = now;
    bool moving = false;
    context->frameCount.store(0, kRelaxed);
    t->running.store(true, std::memory_order_release);

    while (!t->stop.load(std::memory_order_acquire)) {
        // Idle, the clock only looks at the title now and then; the rate is sampled on
        // the first look after its time.
        if (Busy(mouse))
            SleepUntil(t, moving ? std::min({nextStep, nextRepaint, nextRate})
                                 : std::min(nextRepaint, nextRate));
        else
            SleepUntil(t, Clock::now() + kIdlePeriod);
        t->wakeUps.fetch_add(1, kRelaxed);
        now = Clock::now();

        if (now >= nextRate) {
            // Frames are counted on the GUI thread; taking and zeroing them at once
            // loses none drawn in between.
            const int32_t frames = context->frameCount.exchange(0, kRelaxed);
            const double seconds = std::chrono::duration<double>(now - lastSample).count();
            rate = FrameRate(frames, seconds, rate);
            if (rate >= 1) shownRate = rate;
            lastSample = now;
            nextRate += kRatePeriod;
            if (nextRate < now) nextRate = now + kRatePeriod;
        }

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

            const TitleInputs inputs = ReadTitleInputs(shownRate);
            if (!(inputs == titleInputs)) {
                const QString next = MakeTitle(inputs, titleInputs.loading);
                if (!next.isEmpty() && next != title) {
                    SetWindowTitle(frame, next);
                    title = next;
                }
                titleInputs = inputs;
            }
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

int StartTimerThread(SceneContext* context, QWidget* client, QWidget* frame) {
    if (!context || timer) return 1;
    auto next = std::make_unique<Timer>();
    try {
        next->thread = std::thread(TimerLoop, next.get(), context, client, frame);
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

QString StatusTitle(int64_t polygonCount, int framesPerSecond, int problems,
                    const QString& camera) {
    QString status = QString::asprintf("Polygon count - %lld    fps - %d",
                                       static_cast<long long>(polygonCount), framesPerSecond);
    if (problems == 1) status += QStringLiteral("    1 problem");
    if (problems > 1) status += QStringLiteral("    %1 problems").arg(problems);
    if (!camera.isEmpty()) status += QStringLiteral("    camera - ") + camera;
    return status;
}

void SetTitleCamera(const QString& camera) {
    std::lock_guard<std::mutex> hold(titleCamera.lock);
    titleCamera.name = camera;
}

QString LoadingTitle(const std::string& path, int permille) {
    const QString name = QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))).fileName();
    return QStringLiteral("Lumvane - %1 - loading %2%")
        .arg(name)
        .arg(std::clamp(permille, 0, 1000) / 10);
}
