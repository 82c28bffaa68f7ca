// What the GUI tests share: the application object made as the viewer makes it, a
// working folder of their own (settings, log and runtime folder inside it), waiting for
// the viewer's threads, and looking at what the window shows.
#pragma once

#include "app/main_window.h"
#include "geometry/render_object.h"
#include "platform/qt_gl_surface.h"
#include "render/frame_lock.h"
#include "vrml/scene_context.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace gui {

// Generous: the viewer's threads answer in milliseconds, a slow machine in seconds.
constexpr int kPatience = 30000;

// Processes events until done() holds or the patience runs out; true when it held.
inline bool WaitFor(const std::function<bool()>& done, int patienceMs = kPatience) {
    return QTest::qWaitFor(done, patienceMs);
}

// The folder every test of the program works in: the configuration folder of the
// settings file and of the viewer's preferences, the log's state folder and the runtime
// folder of the single-instance marks.
inline QTemporaryDir& Home() {
    static QTemporaryDir home;
    return home;
}
inline QString WorkFolder() {
    return Home().filePath(QStringLiteral("work"));
}
inline QString StateFolder() {
    return Home().filePath(QStringLiteral("state"));
}
inline QString RuntimeFolder() {
    return Home().filePath(QStringLiteral("runtime"));
}
inline QString ConfigFolder() {
    return Home().filePath(QStringLiteral("config"));
}

inline QString SourcePath(const char* relative) {
    return QStringLiteral(LUMVANE_SOURCE_DIR "/") + QString::fromUtf8(relative);
}

// Runs the tests with an application object like the viewer's.
inline int RunTests(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (!Home().isValid()) return 2;
    QDir().mkpath(WorkFolder());
    QDir().mkpath(StateFolder());
    QDir().mkpath(RuntimeFolder());
    QDir().mkpath(ConfigFolder());
    QFile::setPermissions(RuntimeFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    setenv("XDG_STATE_HOME", QFile::encodeName(StateFolder()).constData(), 1);
    setenv("XDG_RUNTIME_DIR", QFile::encodeName(RuntimeFolder()).constData(), 1);
    setenv("XDG_CONFIG_HOME", QFile::encodeName(ConfigFolder()).constData(), 1);
    if (chdir(QFile::encodeName(WorkFolder()).constData()) != 0) return 2;

    PrepareOpenGLDefaults();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}

// A viewer started as the program starts it: created, then shown once its start-up
// and threads have run.
inline std::unique_ptr<MainWindow> StartViewer() {
    auto window = std::make_unique<MainWindow>();
    if (!WaitFor([&] { return window->Shown() && window->isVisible(); })) return nullptr;
    if (!QTest::qWaitForWindowExposed(window.get())) return nullptr;
    return window;
}

// Runs the application's event loop as the program's entry does, until WM_QUIT ends it
// with the program's status (or, should nothing end it, with 99 once the patience runs
// out).
inline int RunEventLoop() {
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    safety.start(kPatience);
    return QCoreApplication::exec();
}

// The exit button's way out: WM_QUIT, then the shutdown that follows the event loop.
inline void EndViewer(std::unique_ptr<MainWindow>& window) {
    if (!window) return;
    window->ShutDown();
    window.reset();
}

// A suite whose tests share one viewer, started before the first test and ended after
// the last.
class ViewerSuite : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { window = StartViewer().release(); }
    static void TearDownTestSuite() {
        std::unique_ptr<MainWindow> owned(window);
        EndViewer(owned);
        window = nullptr;
    }
    void SetUp() override { ASSERT_NE(window, nullptr) << "the viewer did not show its window"; }

    static inline MainWindow* window = nullptr;
};

inline SceneContext& Context() {
    return *GetSceneContext();
}

// Every drawable geometry object of the shown scene, in drawing order. Under the frame
// lock, which the smoothing pass holds while it marks an object smoothed.
inline std::vector<GeometryBlock*> GeometryObjects() {
    std::vector<GeometryBlock*> blocks;
    std::lock_guard<std::mutex> frame(FrameLock());
    SceneContext& c = Context();
    if (!c.objects || !c.drawOrder) return blocks;
    for (int32_t i = 0; i <= c.drawOrderTop && c.drawOrder[i] >= 0; ++i) {
        RenderObject* object = c.objects[c.drawOrder[i]];
        if ((object->type & OBJECT_GEOMETRY) && (object->geometry.flags & GEOMETRY_DRAWABLE))
            blocks.push_back(&object->geometry);
    }
    return blocks;
}

// Pixels brighter than black in a picture.
inline int LitPixels(const QImage& image) {
    int lit = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) != 0) ++lit;
    return lit;
}

// A frame drawn now, as the client shows it.
inline QImage DrawnFrame(MainWindow& window) {
    return window.Client()->grabFramebuffer();
}

} // namespace gui
