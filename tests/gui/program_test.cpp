// The program from start to exit: settings that come back at the next start, the log
// file's place, a start whose Scene Engine cannot set itself up, and the one viewer per
// user (a second start ends at once, handing its file to the running viewer; a crashed
// viewer does not block the next); the file given on the command line, the arguments
// the program refuses, the pictures of the user guide, and the benchmarks' first-frame
// report.
#include "app/scene_engine.h"
#include "app/screenshot_tour.h"
#include "app/termination_signal.h"
#include "app/toolbar.h"
#include "gui_support.h"
#include "platform/qt_gl_surface.h"
#include "platform/qt_window_system.h"

#include <QLocalSocket>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <QToolButton>

#include <csignal>
#include <cstring>

namespace {

using gui::Context;
using gui::WaitFor;

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A scene with one thing in it that the log reports.
QString SceneWithAMistake() {
    const QString path = gui::Home().filePath(QStringLiteral("mistake.wrl"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write("#VRML V1.0 ascii\nSeparator {\n  Cube { }\n  Texture2 { sparkle 1 }\n}\n");
    return path;
}

QString ProfilePath() {
    return gui::ConfigFolder() + QStringLiteral("/lumvane/profile.cfg");
}

TEST(Program, SettingsSavedAtExitComeBackAtTheNextStart) {
    const QString profile = ProfilePath();
    QFile::remove(profile);

    std::unique_ptr<MainWindow> first = gui::StartViewer();
    ASSERT_TRUE(first);
    EXPECT_EQ(Context().settings.texturesEnabled, 1) << "no settings file: the defaults";
    QToolButton* texture = ToolbarButton(first->Toolbar(), CMD_TEXTURE);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(ButtonPicture(texture), PICTURE_TEXTURE_ON);
    QTest::mouseClick(texture, Qt::LeftButton);
    EXPECT_EQ(ButtonPicture(texture), PICTURE_TEXTURE_OFF);
    QTest::mouseClick(ToolbarButton(first->Toolbar(), CMD_EXIT), Qt::LeftButton);
    EXPECT_EQ(gui::RunEventLoop(), 0);
    EXPECT_TRUE(first->QuitRequested());
    gui::EndViewer(first);

    const QByteArray saved = ReadAll(profile);
    ASSERT_EQ(saved.size(), 52);
    int32_t texturesEnabled = -1;
    std::memcpy(&texturesEnabled, saved.constData() + 48, 4);
    EXPECT_EQ(texturesEnabled, 0);

    // What the next start shows comes from the file, not from what is in memory.
    Context().settings.texturesEnabled = 1;
    std::unique_ptr<MainWindow> second = gui::StartViewer();
    ASSERT_TRUE(second);
    EXPECT_EQ(Context().settings.texturesEnabled, 0);
    EXPECT_EQ(ButtonPicture(ToolbarButton(second->Toolbar(), CMD_TEXTURE)), PICTURE_TEXTURE_OFF);
    QTest::mouseClick(ToolbarButton(second->Toolbar(), CMD_TEXTURE), Qt::LeftButton);
    gui::EndViewer(second);
    EXPECT_EQ(ReadAll(profile).at(48), 1);
}

// Ended by SIGTERM, the viewer saves its settings as a quit does; none is written into
// the folder it runs in.
TEST(Program, SettingsAreSavedWhenTheViewerIsTerminated) {
    const QString profile = ProfilePath();
    QFile::remove(profile);
    std::unique_ptr<MainWindow> window = gui::StartViewer();
    ASSERT_TRUE(window);
    ASSERT_TRUE(WatchTerminationSignals(window.get(), [&window] { window->Terminate(); }));
    Context().settings.coneSegments = 77;
    QTimer::singleShot(0, [] { raise(SIGTERM); });
    EXPECT_EQ(gui::RunEventLoop(), 0) << "the signal did not end the event loop";
    EXPECT_TRUE(window->QuitRequested());
    gui::EndViewer(window);
    const QByteArray saved = ReadAll(profile);
    ASSERT_EQ(saved.size(), 52);
    int32_t coneSegments = 0;
    std::memcpy(&coneSegments, saved.constData() + 24, 4);
    EXPECT_EQ(coneSegments, 77);
    EXPECT_FALSE(QFile::exists(QDir(gui::WorkFolder()).filePath(QStringLiteral("profile.cfg"))));
}

TEST(Program, LogIsWrittenAfreshIntoTheStateFolderOrIntoLogBesideTheWorkFolder) {
    const QString stateLog = gui::StateFolder() + QStringLiteral("/lumvane/Lumvane.log");
    QDir().mkpath(gui::StateFolder() + QStringLiteral("/lumvane"));
    Write(stateLog, "left by an earlier run\n");

    std::unique_ptr<MainWindow> window = gui::StartViewer();
    ASSERT_TRUE(window);
    EXPECT_FALSE(ReadAll(stateLog).contains("earlier run")) << "the old log is deleted at start";
    window->OpenScene(SceneWithAMistake());
    EXPECT_TRUE(WaitFor([&] { return ReadAll(stateLog).contains("sparkle"); }));
    EXPECT_TRUE(ReadAll(stateLog).contains("(Line:"));
    gui::EndViewer(window);

    // With a folder "Log" beside the working folder, the log goes there.
    QFile::remove(stateLog);
    const QString besideFolder = gui::Home().filePath(QStringLiteral("Log"));
    ASSERT_TRUE(QDir().mkpath(besideFolder));
    window = gui::StartViewer();
    ASSERT_TRUE(window);
    window->OpenScene(SceneWithAMistake());
    EXPECT_TRUE(WaitFor([&] {
        return ReadAll(besideFolder + QStringLiteral("/Lumvane.log")).contains("sparkle");
    }));
    gui::EndViewer(window);
    EXPECT_FALSE(QFile::exists(stateLog));
    QDir(besideFolder).removeRecursively();
}

TEST(Program, ASecondStartEndsAtOnceWithStatusZeroAndOpensNoWindow) {
    SingleInstance running;
    ASSERT_FALSE(running.AnotherRuns());
    ASSERT_TRUE(running.Owner());
    ASSERT_EQ(running.Listen(), 0);

    // Given a display that does not exist, a viewer that went as far as its window
    // would fail; the second one never gets there.
    QProcess second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":7731"));
    second.setProcessEnvironment(environment);
    second.setWorkingDirectory(gui::WorkFolder());
    second.start(QStringLiteral(LUMVANE_VIEWER), {});
    ASSERT_TRUE(second.waitForFinished(gui::kPatience));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(second.readAllStandardError(), QByteArray());
    EXPECT_EQ(second.readAllStandardOutput(), QByteArray());
}

TEST(Program, AViewerThatCrashedDoesNotKeepTheNextOneFromStarting) {
    const QString socket = SingleInstance().SocketPath();
    QProcess viewer;
    viewer.setWorkingDirectory(gui::WorkFolder());
    viewer.start(QStringLiteral(LUMVANE_VIEWER), {});
    ASSERT_TRUE(viewer.waitForStarted(gui::kPatience));
    EXPECT_TRUE(WaitFor([&] {
        QLocalSocket probe;
        probe.connectToServer(socket);
        return probe.waitForConnected(100);
    })) << "the viewer never answered";

    SingleInstance meanwhile;
    EXPECT_TRUE(meanwhile.AnotherRuns());
    EXPECT_FALSE(meanwhile.Owner());

    viewer.kill(); // no chance to give its marks up
    ASSERT_TRUE(viewer.waitForFinished(gui::kPatience));
    EXPECT_TRUE(QFile::exists(socket)) << "a crash leaves the socket file behind";

    SingleInstance next;
    EXPECT_FALSE(next.AnotherRuns());
    EXPECT_TRUE(next.Owner());
    EXPECT_EQ(next.Listen(), 0);
}

// A viewer started as a person starts it, from folder, and the running one's log.
QString LogFile() {
    return gui::StateFolder() + QStringLiteral("/lumvane/Lumvane.log");
}

bool Answers(const QString& socket) {
    QLocalSocket probe;
    probe.connectToServer(socket);
    return probe.waitForConnected(100);
}

// A start that must end at once, on a display that does not exist (one that went as far
// as its window would fail).
void StartSecond(QProcess& second, const QString& folder, const QStringList& arguments) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":7731"));
    second.setProcessEnvironment(environment);
    second.setWorkingDirectory(folder);
    second.start(QStringLiteral(LUMVANE_VIEWER), arguments);
    ASSERT_TRUE(second.waitForFinished(gui::kPatience));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(second.readAllStandardError(), QByteArray());
    EXPECT_EQ(second.readAllStandardOutput(), QByteArray());
}

TEST(Program, AFileGivenOnTheCommandLineOpensOnceTheWindowShows) {
    QFile::remove(LogFile());
    QProcess viewer;
    viewer.setWorkingDirectory(gui::WorkFolder());
    // Relative to the folder the viewer starts in.
    SceneWithAMistake();
    viewer.start(QStringLiteral(LUMVANE_VIEWER), {QStringLiteral("../mistake.wrl")});
    ASSERT_TRUE(viewer.waitForStarted(gui::kPatience));
    EXPECT_TRUE(WaitFor([&] { return ReadAll(LogFile()).contains("sparkle"); }))
        << "the viewer did not load its file";
    viewer.kill();
    ASSERT_TRUE(viewer.waitForFinished(gui::kPatience));
}

TEST(Program, TheFirstFrameReportTellsTheTimeToTheSceneOnScreenAndEndsTheProgram) {
    // What bench/first_frame reads: one line, and an end of the viewer's own.
    QProcess viewer;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LUMVANE_FIRST_FRAME_REPORT"), QStringLiteral("quit"));
    viewer.setProcessEnvironment(environment);
    viewer.setWorkingDirectory(gui::WorkFolder());
    viewer.start(QStringLiteral(LUMVANE_VIEWER), {gui::SourcePath("samples/house.wrl")});
    ASSERT_TRUE(viewer.waitForFinished(gui::kPatience)) << "the viewer did not end by itself";
    EXPECT_EQ(viewer.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(viewer.exitCode(), 0);
    const QString said = QString::fromUtf8(viewer.readAllStandardError());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^firstFrameMs: [0-9]+\\.[0-9]\n$"))
                    .match(said)
                    .hasMatch())
        << said.toStdString();
}

TEST(Program, ASecondStartHandsItsFileToTheRunningViewerAndWithoutOneTellsItNothing) {
    SingleInstance running;
    ASSERT_FALSE(running.AnotherRuns());
    QStringList handed;
    ASSERT_EQ(running.Listen([&](const QString& path) { handed << path; }), 0);

    // Made absolute against the second start's own folder, which the running viewer
    // knows nothing of.
    const QString elsewhere = gui::Home().filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    QProcess first;
    StartSecond(first, elsewhere, {QStringLiteral("scene.wrl")});
    EXPECT_TRUE(WaitFor([&] { return handed.size() == 1; }));
    QProcess bare;
    StartSecond(bare, elsewhere, {});
    QProcess second;
    StartSecond(second, elsewhere, {QStringLiteral("sub/other.wrl")});
    EXPECT_TRUE(WaitFor([&] { return handed.size() >= 2; }));
    // A call is taken when its caller hangs up, in the order they came: one from the
    // start without a file would stand between the two.
    EXPECT_EQ(handed, QStringList({elsewhere + QStringLiteral("/scene.wrl"),
                                   elsewhere + QStringLiteral("/sub/other.wrl")}));
    running.Release();

    // The real viewer opens what it is handed.
    QFile::remove(LogFile());
    QProcess viewer;
    viewer.setWorkingDirectory(gui::WorkFolder());
    viewer.start(QStringLiteral(LUMVANE_VIEWER), {});
    ASSERT_TRUE(viewer.waitForStarted(gui::kPatience));
    ASSERT_TRUE(WaitFor([&] { return Answers(running.SocketPath()); }));
    SceneWithAMistake();
    QProcess handing;
    StartSecond(handing, gui::Home().path(), {QStringLiteral("mistake.wrl")});
    EXPECT_TRUE(WaitFor([&] { return ReadAll(LogFile()).contains("sparkle"); }))
        << "the running viewer did not open the file handed to it";
    viewer.kill();
    ASSERT_TRUE(viewer.waitForFinished(gui::kPatience));
}

TEST(Program, ArgumentsItDoesNotTakeEndItWithItsUsage) {
    struct Case {
        QStringList arguments;
        int status;
    } cases[] = {
        {{QStringLiteral("--help")}, 0},
        {{QStringLiteral("a.wrl"), QStringLiteral("-h")}, 0},
        {{QStringLiteral("--sparkle")}, 2},
        {{QStringLiteral("--screenshots")}, 2},
        {{QStringLiteral("a.wrl"), QStringLiteral("b.wrl")}, 2},
        {{QStringLiteral("--screenshots"), QStringLiteral("pictures")}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        QProcess viewer;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":7731"));
        viewer.setProcessEnvironment(environment);
        viewer.setWorkingDirectory(gui::WorkFolder());
        viewer.start(QStringLiteral(LUMVANE_VIEWER), c.arguments);
        ASSERT_TRUE(viewer.waitForFinished(gui::kPatience));
        EXPECT_EQ(viewer.exitCode(), c.status);
        const QByteArray said =
            c.status == 0 ? viewer.readAllStandardOutput() : viewer.readAllStandardError();
        EXPECT_TRUE(said.contains("usage: lumvane [FILE]")) << said.toStdString();
    }
}

TEST(Program, TheScreenshotTourSavesThePicturesOfTheUserGuide) {
    const QString folder = gui::Home().filePath(QStringLiteral("guide"));
    QProcess viewer;
    viewer.setWorkingDirectory(gui::WorkFolder());
    viewer.start(QStringLiteral(LUMVANE_VIEWER),
                 {QStringLiteral("--screenshots"), folder, gui::SourcePath("samples/house.wrl")});
    ASSERT_TRUE(viewer.waitForFinished(2 * gui::kPatience));
    EXPECT_EQ(viewer.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(viewer.exitCode(), 0) << viewer.readAllStandardError().toStdString();

    int count = 0;
    const char* const* names = ScreenshotNames(&count);
    ASSERT_EQ(count, 8);
    QImage previous;
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(names[i]);
        const QImage picture(QDir(folder).filePath(QString::fromUtf8(names[i])), "PNG");
        ASSERT_FALSE(picture.isNull());
        const bool options = QByteArray(names[i]).startsWith("options-");
        EXPECT_EQ(picture.size(), options ? QSize(480, 450) : QSize(600, 400));
        EXPECT_NE(picture, previous) << "each stop shows something else";
        previous = picture;
        if (options) continue;
        // The scene under the menus and the toolbar: lit, on a black sky.
        const QImage client = picture.copy(0, 100, 600, 250);
        EXPECT_GT(gui::LitPixels(client), client.width() * client.height() / 100);
        EXPECT_EQ(client.pixel(0, 0) & 0xFFFFFF, 0u);
    }
}

} // namespace

int main(int argc, char** argv) {
    return gui::RunTests(argc, argv);
}
