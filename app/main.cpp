// lumvane: the VRML viewer. One instance per user; it takes nothing from its command
// line and starts with an empty scene until a file is opened.
#include "app/main_window.h"
#include "platform/qt_gl_surface.h"
#include "platform/qt_window_system.h"
#include "render/lighting.h"
#include "vrml/allocator.h"

#include <QApplication>

#include <memory>
#include <new>

int main(int argc, char** argv) {
    MaskFloatingPointExceptions();
    MemReset();

    // A second viewer ends here, before it opens the display: nothing shows.
    SingleInstance instance;
    if (instance.AnotherRuns()) return 0;

    PrepareOpenGLDefaults(); // before the application object
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("lumvane"));
    QApplication::setQuitOnLastWindowClosed(false); // WM_QUIT ends the loop
    instance.Listen();

    if (!OpenGLAvailable()) return 0;

    std::unique_ptr<MainWindow> window;
    try {
        window = std::make_unique<MainWindow>();
    } catch (const std::bad_alloc&) {
        ShowErrorBox(QStringLiteral("Couldn't create main Lumvane window!"));
        return 1;
    }

    const int status = app.exec();
    window->ShutDown();
    window.reset();
    instance.Release();
    MemRelease(0);
    return status;
}
