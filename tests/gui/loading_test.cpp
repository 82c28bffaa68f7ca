// Loading as a person sees it in the window: the title tells how far a large file has
// come while the window goes on answering, stop loading ends a load, the problems of a
// load are counted in the title and listed on the options window's Messages page, a
// file dropped on the window opens, and save picture writes the frame shown.
#include "app/options_window.h"
#include "app/scene_engine.h"
#include "app/status_bar.h"
#include "app/timer_thread.h"
#include "app/toolbar.h"
#include "core/error_list.h"
#include "gui_support.h"
#include "platform/qt_window_system.h"
#include "core/error_list.h"
#include "render/settings.h"
#include "support/run_program.h"

#include <QAction>
#include <QColorSpace>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QMimeData>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using gui::Context;
using gui::WaitFor;

constexpr int kTiles = 1000;           // in the large scene: 10 x 10 quads each
constexpr int kTilesBeforeStall = 750; // its one problem stands behind this many tiles

class LoadingTest : public gui::ViewerSuite {
  protected:
    void SetUp() override {
        ViewerSuite::SetUp();
        if (HasFatalFailure()) return;
        // Frames keep coming, as while the camera moves, so that there is a frame rate.
        QObject::connect(&repaint_, &QTimer::timeout, [] { window->Client()->update(); });
        repaint_.start(20);
    }
    void TearDown() override { repaint_.stop(); }

    // Opens the file and waits until the window has heard that its load ended and, when
    // it showed a scene, has run the refresh that relights it.
    static bool LoadAndWait(const QString& path) {
        struct Heard final : QObject {
            bool done = false;
            bool refreshed = false;
            bool eventFilter(QObject*, QEvent* e) override {
                if (e->type() != WindowMessageEvent::EventType()) return false;
                const int message = static_cast<WindowMessageEvent*>(e)->message;
                done = done || message == UM_LOADDONE;
                refreshed = refreshed || (done && message == UM_REFRESH);
                return false;
            }
        } heard;
        window->Client()->installEventFilter(&heard);
        window->OpenScene(path);
        const bool ended = WaitFor([&] {
            return heard.done && !CurrentLoad().loading &&
                   (Context().sceneReady.load() == 0 || heard.refreshed);
        });
        window->Client()->removeEventFilter(&heard);
        return ended;
    }

    static void Click(int id) {
        QToolButton* button = ToolbarButton(window->Toolbar(), id);
        ASSERT_NE(button, nullptr) << id;
        QTest::mouseClick(button, Qt::LeftButton);
    }

    static QString Write(const char* name, const QByteArray& text) {
        const QString path = gui::Home().filePath(QString::fromUtf8(name));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(text);
        return path;
    }

    // About 4 MB: tiles of 10 x 10 quads, each its own Separator, and behind three
    // quarters of them an inline that is not there, the load's one problem. A test that
    // holds the error list's lock stops the Scene Engine right there, as long as it likes.
    static QString LargeScene() {
        static const QString path = [] {
            QByteArray text = "#VRML V1.0 ascii\nSeparator {\n";
            for (int tile = 0; tile < kTiles; ++tile) {
                if (tile == kTilesBeforeStall) text += " WWWInline { name \"missing.wrl\" }\n";
                text += " Separator {\n  Translation { translation " +
                        QByteArray::number(tile % 40) + " 0 " + QByteArray::number(tile / 40) +
                        " }\n  Coordinate3 { point [\n";
                for (int y = 0; y <= 10; ++y)
                    for (int x = 0; x <= 10; ++x)
                        text += "   " + QByteArray::number(x * 0.1) + " " +
                                QByteArray::number((x * y) % 7 * 0.05) + " " +
                                QByteArray::number(y * 0.1) + ",\n";
                text += "  ] }\n  IndexedFaceSet { coordIndex [\n";
                for (int y = 0; y < 10; ++y)
                    for (int x = 0; x < 10; ++x) {
                        const int a = y * 11 + x;
                        text += "   " + QByteArray::number(a) + ", " + QByteArray::number(a + 1) +
                                ", " + QByteArray::number(a + 12) + ", " +
                                QByteArray::number(a + 11) + ", -1,\n";
                    }
                text += "  ] }\n }\n";
            }
            text += "}\n";
            return Write("large.wrl", text);
        }();
        return path;
    }
    static int64_t LargeScenePolygons() { return int64_t(kTiles) * 10 * 10 * 2; }

    // What the window says of the scene: "<title> | <triangles> | <problems>".
    static QString StatusText() {
        const QStatusBar* bar = window->statusBar();
        const auto* problems = bar->findChild<QToolButton*>(QStringLiteral("problemCount"));
        return window->windowTitle() + QStringLiteral(" | ") +
               bar->findChild<QLabel*>(QStringLiteral("triangleCount"))->text() +
               QStringLiteral(" | ") + (problems->isVisible() ? problems->text() : QString());
    }
    static QString Status(int64_t polygons, const char* problems = "") {
        return QStringLiteral("^[^|]+ - Lumvane \\| %1 triangles \\| %2$")
            .arg(QLocale().toString(qlonglong(polygons)))
            .arg(QString::fromUtf8(problems));
    }
    static bool TitleComesTo(const QString& pattern) {
        const QRegularExpression status(pattern);
        return WaitFor([&] { return status.match(StatusText()).hasMatch(); });
    }

    static QWidget* Options() { return OptionsWindowWidget(window->Options()); }
    static QTreeWidget* MessageList() {
        return Options()->findChild<QTreeWidget*>(QStringLiteral("messageList"));
    }
    static QString MessageSummary() {
        return Options()->findChild<QLabel*>(QStringLiteral("messageSummary"))->text();
    }

    QTimer repaint_;
};

// The titles the window was given, and whether a load ran when the window took each.
struct TitleLog {
    struct Entry {
        QString title;
        bool duringLoad;
    };
    std::vector<Entry> entries;
    QMetaObject::Connection connection;

    explicit TitleLog(MainWindow* window) {
        connection =
            QObject::connect(window, &QWidget::windowTitleChanged, [this](const QString& t) {
                entries.push_back({t, CurrentLoad().loading});
            });
    }
    ~TitleLog() { QObject::disconnect(connection); }
};

TEST_F(LoadingTest, TheTitleTellsHowFarALargeFileHasComeWhileTheWindowAnswers) {
    static const QString large = LargeScene();
    TitleLog log(window);
    std::unique_lock<std::mutex> stall(DefaultErrorList().lock);
    const uint64_t begun = CurrentLoad().number;
    window->OpenScene(large);

    // The engine reads and prepares the file and parses three quarters of it, then waits
    // at the problem; the title follows it there.
    ASSERT_TRUE(WaitFor([&] {
        const LoadStatus load = CurrentLoad();
        return load.number > begun && load.permille >= 700;
    })) << CurrentLoad().permille;
    EXPECT_TRUE(WaitFor([] {
        TitleState loading;
        loading.file = QStringLiteral("large.wrl");
        loading.loading = true;
        loading.percent = CurrentLoad().permille / 10;
        return window->windowTitle() == WindowTitle(loading);
    })) << window->windowTitle().toStdString();
    EXPECT_TRUE(window->windowTitle().startsWith(QStringLiteral("large.wrl (loading 7")))
        << window->windowTitle().toStdString();
    const auto* progress =
        window->statusBar()->findChild<QProgressBar*>(QStringLiteral("loadProgress"));
    EXPECT_TRUE(progress->isVisible());
    EXPECT_EQ(progress->value(), CurrentLoad().permille / 10);

    // Meanwhile the window answers: a command, a key and a repaint.
    Context().fieldOfView = 30.0f;
    Click(CMD_ZOOM_IN);
    EXPECT_FLOAT_EQ(Context().fieldOfView, 28.0f);
    const int32_t smooth = Context().settings.smoothShading;
    QTest::keyClick(window->Client(), 's');
    EXPECT_NE(Context().settings.smoothShading, smooth);
    QTest::keyClick(window->Client(), 's');
    int paints = 0;
    struct PaintCounter final : QObject {
        int* paints;
        explicit PaintCounter(int* p) : paints(p) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) ++*paints;
            return false;
        }
    } counter(&paints);
    window->Client()->installEventFilter(&counter);
    window->Client()->update();
    EXPECT_TRUE(WaitFor([&] { return paints > 0; }));
    window->Client()->removeEventFilter(&counter);
    EXPECT_TRUE(CurrentLoad().loading);

    stall.unlock();
    EXPECT_TRUE(TitleComesTo(Status(LargeScenePolygons(), "1 problem")))
        << StatusText().toStdString();
    EXPECT_FALSE(progress->isVisible());
    EXPECT_EQ(Context().sceneReady.load(), 1);

    // The progress the window was shown, while the load ran, only ever grew.
    const QRegularExpression loading(
        QStringLiteral("^large\\.wrl \\(loading ([0-9]+)%\\) - Lumvane$"));
    int last = -1;
    int shownWhileLoading = 0;
    for (const TitleLog::Entry& entry : log.entries) {
        const QRegularExpressionMatch match = loading.match(entry.title);
        if (!match.hasMatch()) continue;
        const int shown = match.captured(1).toInt();
        EXPECT_GE(shown, last) << entry.title.toStdString();
        last = shown;
        shownWhileLoading += entry.duringLoad && shown > 0 && shown < 100;
    }
    EXPECT_GE(shownWhileLoading, 1) << "the window took no title while the file loaded";
}

TEST_F(LoadingTest, StopLoadingEndsTheLoadUnderWayAndThoseWaitingAndShowsNoScene) {
    const QString cube = gui::SourcePath("tests/fixtures/render/cube.wrl");
    ASSERT_TRUE(LoadAndWait(cube));
    ASSERT_EQ(Context().sceneReady.load(), 1);

    {
        std::unique_lock<std::mutex> stall(DefaultErrorList().lock);
        const uint64_t begun = CurrentLoad().number;
        window->OpenScene(LargeScene());
        window->OpenScene(cube); // waits behind the large one
        ASSERT_TRUE(WaitFor([&] {
            const LoadStatus load = CurrentLoad();
            return load.number > begun && load.permille >= 700;
        }));
        Click(CMD_STOP_LOADING);
    }
    EXPECT_TRUE(WaitFor([] { return !CurrentLoad().loading; }));
    // Neither the large scene, parsed three quarters of the way, nor the cube is shown,
    // and the objects made are gone.
    EXPECT_EQ(Context().sceneReady.load(), 0);
    EXPECT_EQ(Context().polygonCount, 0);
    EXPECT_TRUE(gui::GeometryObjects().empty());
    EXPECT_TRUE(TitleComesTo(QStringLiteral("^large\\.wrl \\(stopped\\) - Lumvane \\|  \\| .*$")))
        << StatusText().toStdString();
    const QImage frame = gui::DrawnFrame(*window);
    EXPECT_EQ(gui::LitPixels(frame), 0) << "the window shows no scene";

    // Stopping with nothing to stop changes nothing; the next load is shown.
    Click(CMD_STOP_LOADING);
    ASSERT_TRUE(LoadAndWait(cube));
    EXPECT_EQ(Context().sceneReady.load(), 1);
    EXPECT_GT(Context().polygonCount, 0);
    EXPECT_TRUE(TitleComesTo(Status(Context().polygonCount)));
}

TEST_F(LoadingTest, TheProblemsOfTheLastLoadAreCountedInTheTitleAndListedWithTheirLines) {
    const QString mistakes = Write("mistakes.wrl", "#VRML V1.0 ascii\n"
                                                   "Separator {\n"
                                                   "  Cube { }\n"
                                                   "  WWWInline { name \"nowhere.wrl\" }\n"
                                                   "  Material { glitter 0.5 glitter 0.7 sparkle 1 }\n"
                                                   "}\n");
    ASSERT_TRUE(LoadAndWait(mistakes));
    const int64_t cubePolygons = Context().polygonCount;
    EXPECT_TRUE(TitleComesTo(Status(cubePolygons, "3 problems"))) << StatusText().toStdString();

    ShowOptionsWindow(window->Options());
    auto* notebook = Options()->findChild<QTabWidget*>(QStringLiteral("notebook"));
    ASSERT_EQ(notebook->count(), 3);
    EXPECT_EQ(notebook->tabText(2), QStringLiteral("Messages"));
    notebook->setCurrentIndex(2);
    EXPECT_EQ(MessageSummary(), QStringLiteral("mistakes.wrl: 3 problems"));
    QTreeWidget* list = MessageList();
    ASSERT_EQ(list->topLevelItemCount(), 3);
    // The page follows the loads (at the end of each) while it is open.
    auto summaryComesTo = [](const QString& summary) {
        return WaitFor([&] { return MessageSummary() == summary; });
    };
    // The lines of the file as the log quotes them, beside the messages without them; an unknown
    // field is named once, and its values not at all.
    const std::vector<QString> lines = {"4", "5", "5"};
    const std::vector<QString> texts = {"WWWInline file not found.",
                                        "Found <glitter> in a Material NODE.",
                                        "Found <sparkle> in a Material NODE."};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(list->topLevelItem(i)->text(0), lines[size_t(i)]);
        EXPECT_EQ(list->topLevelItem(i)->text(1), texts[size_t(i)]);
    }

    // The next load's messages replace them; the window shown follows at once.
    ASSERT_TRUE(LoadAndWait(gui::SourcePath("samples/house.wrl")));
    EXPECT_TRUE(TitleComesTo(Status(Context().polygonCount))) << StatusText().toStdString();
    EXPECT_TRUE(summaryComesTo(QStringLiteral("house.wrl: no problems")));
    EXPECT_EQ(list->topLevelItemCount(), 0);

    // A file that is not there, and a VRML 2.0 file, show nothing: each says why.
    ASSERT_TRUE(LoadAndWait(gui::Home().filePath(QStringLiteral("not-there.wrl"))));
    // The house is gone: the title is the plain one and no triangles are counted.
    EXPECT_TRUE(TitleComesTo(QStringLiteral("^Lumvane \\|  \\| 1 problem$")))
        << StatusText().toStdString();
    EXPECT_TRUE(summaryComesTo(QStringLiteral("not-there.wrl: 1 problem")));
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_EQ(list->topLevelItem(0)->text(0), QString());
    EXPECT_EQ(list->topLevelItem(0)->text(1),
              QStringLiteral("Cannot open \"not-there.wrl\": No such file or directory."));
    ASSERT_TRUE(LoadAndWait(Write("new.wrl", "#VRML V2.0 ascii\nShape { }\n")));
    EXPECT_TRUE(summaryComesTo(QStringLiteral("new.wrl: 1 problem")));
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_EQ(list->topLevelItem(0)->text(1), QStringLiteral("VRML 2.0 files are not supported."));
    EXPECT_EQ(Context().sceneReady.load(), 0);
    Options()->hide();
}

// A load that shows nothing, or not all of its file, says why in a banner over the
// picture, with the file's name; the title drops the figures of the scene shown before.
TEST_F(LoadingTest, AFailedLoadSaysWhyInTheWindow) {
    const QString folder = gui::Home().filePath(QStringLiteral("folder.wrl"));
    QDir().mkpath(folder);
    const QString fifo = gui::Home().filePath(QStringLiteral("pipe.wrl"));
    QFile::remove(fifo);
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    QFile png(gui::SourcePath("tests/fixtures/bad_inputs/binary_png.wrl"));
    ASSERT_TRUE(png.open(QIODevice::ReadOnly));
    struct Case {
        QString path;
        QString banner;
        bool shown; // a scene (part of the file) is shown
    } cases[] = {
        {gui::Home().filePath(QStringLiteral("absent.wrl")),
         QStringLiteral("Cannot open \"absent.wrl\": No such file or directory."), false},
        {Write("empty.wrl", ""), QStringLiteral("\"empty.wrl\" is empty."), false},
        {folder, QStringLiteral("\"folder.wrl\" is a folder."), false},
        {fifo, QStringLiteral("Cannot open \"pipe.wrl\": Not a regular file."), false},
        {Write("picture.wrl", png.readAll()), QStringLiteral("\"picture.wrl\" is not a VRML file."),
         false},
        {Write("v2.wrl", "#VRML V2.0 utf8\nShape { }\n"),
         QStringLiteral("v2.wrl: VRML 2.0 files are not supported."), false},
        {Write("cut.wrl", "#VRML V1.0 ascii\nSeparator {\n  Cube { }\n  Separator {\n"),
         QStringLiteral("cut.wrl: The file ends inside a node (Line:4)."), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        ASSERT_TRUE(LoadAndWait(gui::SourcePath("samples/house.wrl")));
        EXPECT_TRUE(TitleComesTo(Status(Context().polygonCount)));
        EXPECT_EQ(window->LoadFailureShown(), QString());
        ASSERT_TRUE(LoadAndWait(c.path));
        EXPECT_EQ(window->LoadFailureShown(), c.banner);
        EXPECT_EQ(Context().sceneReady.load(), c.shown ? 1 : 0);
        if (!c.shown) {
            // The title is the plain one, and the status bar counts no triangles.
            EXPECT_TRUE(TitleComesTo(QStringLiteral("^Lumvane \\|  \\| .*$")))
                << StatusText().toStdString();
        }
        // The banner lies over the top of the picture, across its width.
        auto* banner = window->Client()->findChild<QLabel*>(QStringLiteral("loadFailure"));
        ASSERT_NE(banner, nullptr);
        EXPECT_TRUE(banner->isVisible());
        EXPECT_EQ(banner->geometry().top(), 0);
        EXPECT_EQ(banner->width(), window->Client()->width());
    }
    // The next load that shows its file takes the banner away.
    ASSERT_TRUE(LoadAndWait(gui::SourcePath("samples/house.wrl")));
    EXPECT_EQ(window->LoadFailureShown(), QString());
    QFile::remove(fifo);
}

TEST_F(LoadingTest, AFileDroppedOnTheWindowOpens) {
    const QString cube = gui::SourcePath("tests/fixtures/render/cube.wrl");
    const QPoint centre = window->Client()->geometry().center();

    // What is no file is refused.
    QMimeData text;
    text.setText(QStringLiteral("a few words"));
    QDragEnterEvent refused(centre, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    refused.ignore();
    QApplication::sendEvent(window, &refused);
    EXPECT_FALSE(refused.isAccepted());

    // The window system hands the drop to the frame, the widget that takes drops.
    QMimeData file;
    file.setUrls({QUrl::fromLocalFile(cube)});
    QDragEnterEvent enter(centre, Qt::CopyAction, &file, Qt::LeftButton, Qt::NoModifier);
    enter.ignore();
    QApplication::sendEvent(window, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(centre), Qt::CopyAction, &file, Qt::LeftButton, Qt::NoModifier);
    drop.ignore();
    QApplication::sendEvent(window, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(QDir(window->ScenePath()).canonicalPath(), QDir(cube).canonicalPath());
    ASSERT_TRUE(WaitFor([] { return !CurrentLoad().loading && Context().sceneReady.load() == 1; }));
    EXPECT_EQ(QFileInfo(QString::fromStdString(LastLoadPath())).canonicalFilePath(),
              QFileInfo(cube).canonicalFilePath());
}

// File > Export… writes the scene shown: an STL file holds its triangles (and says the
// materials were left out), a glTF binary file begins as one, and a name of no format
// writes nothing.
TEST_F(LoadingTest, ExportWritesTheSceneShownInTheFormatItsNameSays) {
    ASSERT_TRUE(LoadAndWait(gui::SourcePath("samples/house.wrl")));
    const QAction* action = window->findChild<QAction*>(QStringLiteral("exportAction"));
    ASSERT_NE(action, nullptr);
    EXPECT_TRUE(WaitFor([&] { return action->isEnabled(); }));

    const QDir folder(gui::Home().filePath(QStringLiteral("exports")));
    ASSERT_TRUE(QDir().mkpath(folder.path()));
    QString reason;
    QStringList leftOut;
    const QString stl = folder.filePath(QStringLiteral("house.stl"));
    ASSERT_TRUE(window->ExportScene(stl, &reason, &leftOut)) << reason.toStdString();
    EXPECT_FALSE(leftOut.isEmpty());
    QFile file(stl);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ASSERT_GE(bytes.size(), 84);
    uint32_t triangles = 0;
    std::memcpy(&triangles, bytes.constData() + 80, sizeof triangles);
    EXPECT_EQ(int64_t(triangles), Context().polygonCount);
    EXPECT_EQ(bytes.size(), 84 + 50 * qsizetype(triangles));

    const QString glb = folder.filePath(QStringLiteral("house.glb"));
    ASSERT_TRUE(window->ExportScene(glb, &reason)) << reason.toStdString();
    QFile binary(glb);
    ASSERT_TRUE(binary.open(QIODevice::ReadOnly));
    EXPECT_EQ(binary.read(4), QByteArray("glTF"));

    const QString none = folder.filePath(QStringLiteral("house.xyz"));
    EXPECT_FALSE(window->ExportScene(none, &reason));
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(none));
}

TEST_F(LoadingTest, SavePictureWritesTheFrameShownAsAPng) {
    ASSERT_TRUE(LoadAndWait(gui::SourcePath("samples/house.wrl")));
    ASSERT_TRUE(WaitFor([] { return Context().smoothRunning.load() == 0; }));

    std::unique_ptr<QFileDialog> dialog = window->MakeSaveDialog();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Save picture"));
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog->defaultSuffix(), QStringLiteral("png"));
    EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("PNG pictures (*.png)")});
    ASSERT_EQ(dialog->selectedFiles().size(), 1);
    EXPECT_EQ(QFileInfo(dialog->selectedFiles().first()).fileName(), QStringLiteral("house.png"));

    const QString path = gui::Home().filePath(QStringLiteral("pictures/house.png"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    ASSERT_TRUE(window->SavePicture(path));
    QImage saved(path, "PNG");
    ASSERT_FALSE(saved.isNull());
    EXPECT_FALSE(saved.hasAlphaChannel());
    EXPECT_EQ(saved.size(), window->Client()->size());
    // The frame itself: the house lit on a black sky, as the screen shows it.
    const QImage frame = window->FramePicture();
    // The file is marked as sRGB, the frame as nothing: their pixels are the same.
    QImage pixels = saved.convertToFormat(QImage::Format_RGB888);
    pixels.setColorSpace(frame.colorSpace());
    EXPECT_EQ(pixels, frame);
    EXPECT_EQ(saved.pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_GT(gui::LitPixels(saved), saved.width() * saved.height() / 50);
    // What the X server shows of the client comes to the same lit pixels on black.
    QImage screen;
    EXPECT_TRUE(WaitFor([&] {
        screen = QGuiApplication::primaryScreen()
                     ->grabWindow(window->winId())
                     .toImage()
                     .copy(window->Client()->geometry())
                     .convertToFormat(QImage::Format_RGB888);
        return gui::LitPixels(screen) == gui::LitPixels(saved);
    })) << gui::LitPixels(screen)
        << " lit on the screen, " << gui::LitPixels(saved) << " saved";
    EXPECT_EQ(screen.pixel(0, 0), saved.pixel(0, 0));

    // The next dialog starts where the picture went; a folder that is not there fails.
    EXPECT_EQ(QDir(window->MakeSaveDialog()->directory()).canonicalPath(),
              QDir(QFileInfo(path).absolutePath()).canonicalPath());
    EXPECT_FALSE(window->SavePicture(gui::Home().filePath(QStringLiteral("no/such/folder/x.png"))));
    // A folder of the picture's name, and the scene shown, are refused and left as they are.
    QString reason;
    const QString folder = gui::Home().filePath(QStringLiteral("pictures/folder.png"));
    QDir().mkpath(folder);
    EXPECT_FALSE(window->SavePicture(folder, &reason));
    EXPECT_TRUE(reason.endsWith(QStringLiteral("is a folder"))) << reason.toStdString();
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_FALSE(window->SavePicture(window->ScenePath(), &reason));
    EXPECT_TRUE(reason.endsWith(QStringLiteral("is the scene being read"))) << reason.toStdString();
    EXPECT_TRUE(QFile(window->ScenePath()).open(QIODevice::ReadOnly));
    EXPECT_TRUE(QFile(window->ScenePath()).size() > 100);
}

// Both programs show a new scene the same way: the viewer's picture of a scene, once its
// smoothing has ended, is the picture lumvane-render draws of it at the client's size
// with the viewer's settings.
TEST_F(LoadingTest, TheViewerShowsASceneAsLumvaneRenderDrawsIt) {
    const QString scene =
        Write("shown.wrl", "#VRML V1.0 ascii\n"
                           "DirectionalLight { direction -0.3 -0.2 -1 color 1 1 0.8 }\n"
                           "Separator { PointLight { location -1.5 1 3 color 1 0.3 0.3 }\n"
                           "  Material { diffuseColor 0.2 0.6 1 }\n"
                           "  Translation { translation -1.5 0 0 } Sphere { } }\n"
                           "Translation { translation 1.5 0 0 } Cone { }\n");
    ASSERT_TRUE(LoadAndWait(scene));
    ASSERT_TRUE(WaitFor([] { return Context().smoothRunning.load() == 0; }));
    window->Client()->repaint();
    const QImage shown = window->FramePicture();
    ASSERT_GT(gui::LitPixels(shown), shown.width() * shown.height() / 50);

    const std::string settings = QFile::encodeName(gui::Home().filePath("shown.cfg")).toStdString();
    ASSERT_EQ(SaveSettings(settings.c_str()), 0);
    const std::string out = QFile::encodeName(gui::Home().filePath("shown.png")).toStdString();
    const QSize size = window->Client()->size();
    const std::string sizeText = std::to_string(size.width()) + "x" + std::to_string(size.height());
    std::vector<std::string> args = {LUMVANE_RENDER, "--quiet", "--size", sizeText,
                                     "--settings",   settings,  "--out",  out};
    if (Context().settings.showLightBalls) args.push_back("--light-markers");
    args.push_back(QFile::encodeName(scene).toStdString());
    const support::ProgramResult result =
        support::RunProgram(args, QFile::encodeName(gui::WorkFolder()).toStdString());
    ASSERT_EQ(result.code, 0) << result.err;
    const QImage drawn = QImage(QString::fromStdString(out), "PNG").convertToFormat(shown.format());
    ASSERT_EQ(drawn.size(), shown.size());
    int differ = 0, most = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb a = shown.pixel(x, y), b = drawn.pixel(x, y);
            const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                    std::abs(qBlue(a) - qBlue(b))});
            differ += d > 0;
            most = std::max(most, d);
        }
    EXPECT_EQ(differ, 0) << "most " << most;
}

} // namespace

int main(int argc, char** argv) {
    return gui::RunTests(argc, argv);
}
