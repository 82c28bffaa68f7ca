// lumvane: the VRML viewer. One instance per user. `lumvane FILE` opens FILE once the
// window shows; without it the viewer starts with an empty scene. A second start ends
// at once with status 0, handing its file (if it was given one) to the running viewer.
#include "app/main_window.h"
#include "app/screenshot_tour.h"
#include "app/termination_signal.h"
#include "platform/program_folder.h"
#include "platform/qt_gl_surface.h"
#include "platform/qt_window_system.h"
#include "render/lighting.h"
#include "render/text_nodes.h"
#include "core/allocator.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QPointer>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

struct Arguments {
    QString file;
    QString screenshots; // the folder of the user guide's pictures (app/screenshot_tour.h)
};

int Usage(FILE* to, int status) {
    std::fputs("usage: lumvane [FILE]\n"
               "Opens the VRML 1.0 scene FILE (plain or gzip-compressed), or starts with an\n"
               "empty scene. See lumvane(1).\n",
               to);
    return status;
}

// False when the arguments make no start; status is then the program's exit status.
// Before the application object: the arguments are read as the file names they hold.
bool ParseArguments(int argc, char** argv, Arguments& arguments, int& status) {
    QStringList words;
    for (int i = 0; i < argc; ++i)
        words.append(QFile::decodeName(argv[i]));
    QCommandLineParser parser;
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption screenshots(QStringLiteral("screenshots"), QString(),
                                         QStringLiteral("folder"));
    parser.addOption(help);
    parser.addOption(screenshots);
    parser.addPositionalArgument(QStringLiteral("file"), QString(), QStringLiteral("[FILE]"));
    // "-abc" is three short options, none of which but -h is known; "--" ends the options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    if (!parser.parse(words)) {
        std::fprintf(stderr, "lumvane: %s\n", qPrintable(parser.errorText()));
        status = Usage(stderr, 2);
        return false;
    }
    if (parser.isSet(help)) {
        status = Usage(stdout, 0);
        return false;
    }
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1) {
        std::fputs("lumvane: one file at a time\n", stderr);
        status = Usage(stderr, 2);
        return false;
    }
    if (!files.isEmpty()) arguments.file = files.front();
    arguments.screenshots = parser.value(screenshots);
    if (!arguments.screenshots.isEmpty() && arguments.file.isEmpty()) {
        std::fputs("lumvane: --screenshots needs a file\n", stderr);
        status = Usage(stderr, 2);
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    MaskFloatingPointExceptions();
    MemReset();

    Arguments arguments;
    int status = 0;
    if (!ParseArguments(argc, argv, arguments, status)) return status;

    // A second viewer ends here, before it opens the display: nothing shows, and its
    // file goes to the running one.
    SingleInstance instance;
    if (instance.AnotherRuns()) {
        if (!arguments.file.isEmpty()) instance.HandOver(arguments.file);
        return 0;
    }

    // Installed, the fonts are in the data folder beside the program's own.
    const std::string dataFolder = InstalledDataFolder();
    if (!dataFolder.empty()) SetFontDataFolder(dataFolder.c_str());

    PrepareOpenGLDefaults(); // before the application object
    int qtArgc = 1;          // the arguments are the viewer's, none is Qt's
    QApplication app(qtArgc, argv);
    QApplication::setApplicationName(QStringLiteral("lumvane"));
    QApplication::setQuitOnLastWindowClosed(false); // WM_QUIT ends the loop

    QPointer<MainWindow> shown;
    instance.Listen([&shown](const QString& path) {
        if (shown) shown->OpenWhenShown(path);
    });

    if (!OpenGLAvailable()) return 0;

    std::unique_ptr<MainWindow> window;
    try {
        window = std::make_unique<MainWindow>();
    } catch (const std::bad_alloc&) {
        ShowErrorBox(QStringLiteral("Couldn't create main Lumvane window!"));
        return 1;
    }
    shown = window.get();
    // Ended by a signal, the viewer saves its settings as a quit does.
    WatchTerminationSignals(window.get(), [&shown] {
        if (shown) shown->Terminate();
    });
    if (!arguments.file.isEmpty()) window->OpenWhenShown(arguments.file);
    if (!arguments.screenshots.isEmpty()) StartScreenshotTour(window.get(), arguments.screenshots);

    status = app.exec();
    window->ShutDown();
    window.reset();
    instance.Release();
    MemRelease(0);
    return status;
}
