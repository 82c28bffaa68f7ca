// The lighting page as a person uses it: with a scene shown, moving a light's slider
// relights the picture in the main window; while a load is pending the page leaves the
// light table alone and, once the load has ended, shows the new scene's lights.
#include "app/options_window.h"
#include "app/scene_engine.h"
#include "gui_support.h"
#include "platform/qt_window_system.h"
#include "core/error_list.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QSlider>
#include <QTabWidget>
#include <QThread>
#include <QToolButton>

#include <atomic>
#include <memory>
#include <mutex>

namespace {

using gui::Context;
using gui::WaitFor;

// The sum of every pixel's channels: how bright the picture is.
int64_t Brightness(const QImage& image) {
    int64_t sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            QRgb p = image.pixel(x, y);
            sum += qRed(p) + qGreen(p) + qBlue(p);
        }
    return sum;
}

QWidget* OptionsFrame() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowTitle() == QStringLiteral("Lumvane - options")) return w;
    return nullptr;
}

// Counts the messages that reach the main client: the ends of loads, and the refreshes
// that only relight (those the light sliders ask for; a new scene's also smooths).
struct MessagesSeen final : QObject {
    int loadsDone = 0;
    int relights = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() != WindowMessageEvent::EventType()) return false;
        const auto* m = static_cast<WindowMessageEvent*>(e);
        loadsDone += m->message == UM_LOADDONE;
        relights += m->message == UM_REFRESH && m->param1 == 1 && m->param2 == 0;
        return false;
    }
};

// Holds the Scene Engine at the first message that a load reports once armed: the
// error list's listener, which the engine calls as it reports, waits there until the
// test opens the gate. Its arrival is published with release order, so that the test
// may read what the engine wrote before it; while it waits, the engine writes nothing.
struct LoadHold {
    static inline std::mutex gate;
    static inline std::atomic<bool> armed{false};
    static inline std::atomic<bool> arrived{false};
    static inline void (*forward)(const char*, uint16_t) = nullptr;

    static void Listener(const char* message, uint16_t code) {
        if (forward) forward(message, code);
        if (QThread::currentThread() == qApp->thread() || !armed.exchange(false)) return;
        arrived.store(true, std::memory_order_release);
        const std::lock_guard<std::mutex> wait(gate);
    }

    // Installed in front of the engine's own listener (which keeps the load's messages).
    LoadHold() {
        ErrorList& list = DefaultErrorList();
        const std::lock_guard<std::mutex> hold(list.lock);
        forward = list.listener;
        list.listener = Listener;
    }
    ~LoadHold() {
        ErrorList& list = DefaultErrorList();
        const std::lock_guard<std::mutex> hold(list.lock);
        list.listener = forward;
    }
};

} // namespace

TEST(LightingPage, MovingALightSliderChangesThePicture) {
    std::unique_ptr<MainWindow> window = gui::StartViewer();
    ASSERT_NE(window, nullptr);
    // The house has one directional light, in slot 1; the headlight is off.
    // Shown: ready, relit by the refresh that follows (and starts the smoothing), and
    // smoothed. A scene that is ready is drawn before that refresh with the lighting
    // of what was shown before.
    struct RefreshSeen final : QObject {
        bool seen = false;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == WindowMessageEvent::EventType() &&
                static_cast<WindowMessageEvent*>(e)->message == UM_REFRESH)
                seen = true;
            return false;
        }
    } refresh;
    window->Client()->installEventFilter(&refresh);
    window->OpenScene(gui::SourcePath("samples/house.wrl"));
    ASSERT_TRUE(WaitFor([&] {
        return refresh.seen && Context().sceneReady.load() == 1 &&
               Context().smoothRunning.load() == 0;
    }));
    window->Client()->removeEventFilter(&refresh);
    ASSERT_GT(Context().lights[1].intensity, 0.0f);
    const int64_t lit = Brightness(gui::DrawnFrame(*window));
    ASSERT_GT(lit, 0);

    QToolButton* options = window->findChild<QToolButton*>(QStringLiteral("button3020"));
    ASSERT_NE(options, nullptr);
    options->click();
    QWidget* frame = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (frame = OptionsFrame()) && frame->isVisible(); }));
    QTabWidget* notebook = frame->findChild<QTabWidget*>(QStringLiteral("notebook"));
    ASSERT_NE(notebook, nullptr);
    notebook->setCurrentIndex(1); // "Lighting", which shows the intensities in force
    QSlider* light = frame->findChild<QSlider*>(QStringLiteral("5102"));
    ASSERT_NE(light, nullptr);
    ASSERT_EQ(light->value(), 90);

    light->setValue(0);
    EXPECT_EQ(Context().lights[1].intensity, 0.0f);
    // Only the ambient light is left: the picture gets darker, but not black.
    int64_t dark = lit;
    EXPECT_TRUE(WaitFor([&] {
        return (dark = Brightness(gui::DrawnFrame(*window))) < lit * 3 / 4;
    })) << "lit "
        << lit << ", after " << dark;
    EXPECT_GT(dark, 0);

    light->setValue(100);
    EXPECT_TRUE(WaitFor([&] { return Brightness(gui::DrawnFrame(*window)) > dark; }));
    gui::EndViewer(window);
}

TEST(LightingPage, SlidersLeaveTheLightsAloneWhileALoadIsPendingAndShowTheNewOnesAfter) {
    std::unique_ptr<MainWindow> window = gui::StartViewer();
    ASSERT_NE(window, nullptr);
    MessagesSeen seen;
    window->Client()->installEventFilter(&seen);
    window->OpenScene(gui::SourcePath("samples/house.wrl"));
    ASSERT_TRUE(WaitFor([&] {
        return seen.loadsDone == 1 && !CurrentLoad().loading && Context().sceneReady.load() == 1;
    }));
    ShowOptionsWindow(window->Options());
    QWidget* frame = OptionsWindowWidget(window->Options());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    QTabWidget* notebook = frame->findChild<QTabWidget*>(QStringLiteral("notebook"));
    notebook->setCurrentIndex(1);
    QSlider* headlight = frame->findChild<QSlider*>(QStringLiteral("5101"));
    QSlider* light1 = frame->findChild<QSlider*>(QStringLiteral("5102"));
    QSlider* light2 = frame->findChild<QSlider*>(QStringLiteral("5103"));
    QSlider* ambient = frame->findChild<QSlider*>(QStringLiteral("5109"));
    ASSERT_EQ(light1->value(), 90);
    ASSERT_LT(ambient->value(), 100);

    // Two lights (at their own intensities), then a problem, where the engine is held.
    const QString path = gui::Home().filePath(QStringLiteral("two_lights.wrl"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("#VRML V1.0 ascii\n"
                   "Separator {\n"
                   "  DirectionalLight { intensity 0.5 direction 0 0 -1 }\n"
                   "  PointLight { location 0 0 5 }\n"
                   "  Cube { }\n"
                   "  WWWInline { name \"missing.wrl\" }\n"
                   "}\n");
    }
    auto hold = std::make_unique<LoadHold>();
    {
        std::unique_lock<std::mutex> closed(LoadHold::gate);
        LoadHold::armed.store(true);
        window->OpenScene(path);
        ASSERT_TRUE(WaitFor([] { return LoadHold::arrived.load(std::memory_order_acquire); }));
        ASSERT_TRUE(CurrentLoad().loading);
        // The engine has filled the table for the new scene (its headlight is put out
        // at the end of the parse).
        float table[9];
        for (int k = 0; k < 9; ++k)
            table[k] = Context().lights[k].intensity;
        const float ambientSetting = Context().settings.ambientIntensity;
        ASSERT_FLOAT_EQ(table[1], 0.5f);
        ASSERT_FLOAT_EQ(table[2], 1.0f);

        // The user moves the headlight, a light and the ambient light, and the page is
        // refreshed by coming to the front again: the sliders stay where they were put,
        // and nothing is written or relit.
        const int relights = seen.relights;
        QTest::keyClick(headlight, Qt::Key_End);
        QTest::keyClick(light1, Qt::Key_Home);
        QTest::keyClick(ambient, Qt::Key_End);
        notebook->setCurrentIndex(0);
        notebook->setCurrentIndex(1);
        QCoreApplication::sendPostedEvents(window->Client(), WindowMessageEvent::EventType());
        EXPECT_EQ(headlight->value(), 100);
        EXPECT_EQ(light1->value(), 0);
        EXPECT_EQ(ambient->value(), 100);
        for (int k = 0; k < 9; ++k)
            EXPECT_EQ(Context().lights[k].intensity, table[k]) << "slot " << k;
        EXPECT_EQ(Context().settings.ambientIntensity, ambientSetting);
        EXPECT_EQ(seen.relights, relights);
    }

    // Once the load has ended the light sliders show the new scene's lights; the
    // ambient light, the viewer's own setting, takes the position chosen meanwhile.
    const int relights = seen.relights;
    ASSERT_TRUE(WaitFor([&] { return seen.loadsDone == 2 && !CurrentLoad().loading; }));
    hold.reset();
    EXPECT_EQ(Context().sceneReady.load(), 1);
    EXPECT_EQ(headlight->value(), 0);
    EXPECT_EQ(light1->value(), 50);
    EXPECT_EQ(light2->value(), 100);
    EXPECT_EQ(ambient->value(), 100);
    EXPECT_FLOAT_EQ(Context().lights[1].intensity, 0.5f);
    EXPECT_EQ(Context().settings.ambientIntensity, 1.0f);
    EXPECT_EQ(Context().lights[8].intensity, 1.0f);
    EXPECT_TRUE(WaitFor([&] { return seen.relights > relights; }));

    // With no load pending the sliders write the table again.
    QTest::keyClick(light2, Qt::Key_Home);
    EXPECT_EQ(Context().lights[2].intensity, 0.0f);
    window->Client()->removeEventFilter(&seen);
    gui::EndViewer(window);
}

int main(int argc, char** argv) {
    return gui::RunTests(argc, argv);
}
