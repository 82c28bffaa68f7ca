// The main window as a person uses it, on a real X display: its frame and toolbar,
// loading a scene, the status title, the shading key and the toolbar's switches, and
// walking and spinning with the mouse through the timer thread, and the views: cycling
// through the cameras and the whole scene in view.
#include "app/scene_engine.h"
#include "app/status_bar.h"
#include "app/timer_thread.h"
#include "app/toolbar.h"
#include "core/allocator.h"
#include "gui_support.h"
#include "platform/qt_window_system.h"
#include "render/camera.h"
#include "render/frame_lock.h"
#include "render/normal_smoothing.h"
#include "core/allocator.h"
#include "vrml/scene_records.h"

#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QMenuBar>
#include <QOpenGLContext>
#include <QRegularExpression>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <GL/gl.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using gui::Context;
using gui::WaitFor;

struct Posted {
    int message;
    intptr_t param1;
    intptr_t param2;
};

// Notes the messages the client takes, in order.
class MessageLog final : public QObject {
  public:
    std::vector<Posted> posted;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == WindowMessageEvent::EventType()) {
            auto* m = static_cast<WindowMessageEvent*>(event);
            posted.push_back({m->message, m->param1, m->param2});
        }
        return false;
    }
};

// Counts the paints of a widget while it lives, and with requests its update requests
// too (a repaint asked for counts before Qt paints).
struct PaintCounter final : QObject {
    QWidget* widget;
    int* paints;
    bool requests;
    PaintCounter(QWidget* w, int* p, bool withRequests = false)
        : widget(w), paints(p), requests(withRequests) {
        widget->installEventFilter(this);
    }
    ~PaintCounter() override { widget->removeEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint || (requests && e->type() == QEvent::UpdateRequest))
            ++*paints;
        return false;
    }
};

class MainWindowTest : public gui::ViewerSuite {
  protected:
    void SetUp() override {
        ViewerSuite::SetUp();
        if (HasFatalFailure()) return;
        Context().mouseInput.redrawPending.store(0);
    }

    // True when the client has taken at least `scenes` UM_SCENEREADY messages and the
    // refresh that the last of them posts. A refresh taken before that is an earlier
    // scene's, still queued when the log began.
    static bool RefreshedAfterScenes(const std::vector<Posted>& posted, std::ptrdiff_t scenes) {
        auto isReady = [](const Posted& p) { return p.message == UM_SCENEREADY; };
        if (std::count_if(posted.begin(), posted.end(), isReady) < scenes) return false;
        auto last = std::find_if(posted.rbegin(), posted.rend(), isReady).base();
        return std::any_of(last, posted.end(),
                           [](const Posted& p) { return p.message == UM_REFRESH; });
    }

    // Opens the scene through the open command's path and waits until it is shown:
    // the scene is ready and the refresh that follows it has run.
    static ::testing::AssertionResult Load(const QString& path,
                                           std::vector<Posted>* posted = nullptr) {
        MessageLog log;
        window->Client()->installEventFilter(&log);
        window->OpenScene(path);
        const bool shown = WaitFor([&] {
            return Context().sceneReady.load() == 1 && RefreshedAfterScenes(log.posted, 1);
        });
        window->Client()->removeEventFilter(&log);
        if (posted) *posted = log.posted;
        if (!shown) return ::testing::AssertionFailure() << path.toStdString() << " was not shown";
        return ::testing::AssertionSuccess();
    }

    static QString House() { return gui::SourcePath("samples/house.wrl"); }

    static QToolButton* Button(int id) { return ToolbarButton(window->Toolbar(), id); }

    static void Click(int id) {
        QToolButton* button = Button(id);
        ASSERT_NE(button, nullptr) << id;
        QTest::mouseClick(button, Qt::LeftButton);
    }

    static QPoint Centre() { return window->Client()->rect().center(); }

    static void ReadPosition(float p[3]) {
        for (int i = 0; i < 3; ++i)
            p[i] = Context().cameraPosition[i].load();
    }

    // Waits until the timer thread has taken count more steps.
    static bool WaitForSteps(uint64_t count) {
        const uint64_t target = TimerStepCount() + count;
        return WaitFor([&] { return TimerStepCount() >= target; });
    }
};

TEST_F(MainWindowTest, StartsAsAFrameTitledLumvaneCentredWithItsToolbarAboveTheClient) {
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Lumvane"));
    EXPECT_EQ(window->size(), QSize(600, 400));
    const QRect desktop = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(window->pos(), QPoint((desktop.width() - 600) / 2, (desktop.height() - 400) / 2));

    // The menu bar under the title bar, the strip under it across the whole width, the
    // client below it and the status bar at the bottom.
    QToolBar* toolbar = window->Toolbar();
    ASSERT_NE(toolbar, nullptr);
    const QRect menus = window->menuBar()->geometry();
    EXPECT_EQ(menus.topLeft(), QPoint(0, 0));
    EXPECT_EQ(menus.width(), 600);
    EXPECT_GT(menus.height(), 10);
    const int top = menus.bottom() + 1;
    const QRect status = window->statusBar()->geometry();
    EXPECT_EQ(status.bottom(), 399);
    EXPECT_EQ(toolbar->geometry(), QRect(0, top, 600, 48));
    EXPECT_EQ(window->Client()->geometry(), QRect(0, top + 48, 600, status.top() - top - 48));
    QWidget* strip = toolbar->findChild<QWidget*>(QStringLiteral("toolbarStrip"));
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->mapTo(window, QPoint(0, 0)), QPoint(0, top));
    EXPECT_EQ(strip->size(), QSize(600, 48));

    // Thirteen buttons, 32 x 32, 10 from the strip's left and bottom edges, left to
    // right in five groups with a button's room between the groups.
    std::vector<QToolButton*> buttons;
    for (const ToolbarButtonEntry& entry : ToolbarButtons())
        buttons.push_back(Button(entry.id));
    ASSERT_EQ(buttons.size(), 13u);
    std::sort(buttons.begin(), buttons.end(),
              [](QToolButton* a, QToolButton* b) { return a->x() < b->x(); });
    const std::vector<int> leftToRight = {3010, 3015, 3020, 3025, 3125, 3130, 3110,
                                          3155, 3135, 3170, 3040, 3045, 3035};
    const std::vector<int> lefts = {10, 44, 78, 112, 180, 214, 282, 316, 350, 418, 452, 486, 520};
    for (size_t i = 0; i < buttons.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(buttons[i]->property("commandId").toInt(), leftToRight[i]);
        EXPECT_EQ(buttons[i]->geometry(), QRect(lefts[i], 48 - 10 - 32, 32, 32));
        EXPECT_FALSE(buttons[i]->toolTip().isEmpty());
        EXPECT_EQ(buttons[i]->focusPolicy(), Qt::NoFocus);
    }
    EXPECT_TRUE(Button(CMD_OPEN)->toolTip().contains(QStringLiteral("Open")));
    EXPECT_TRUE(Button(CMD_ZOOM_IN)->toolTip().contains(QStringLiteral("Zoom in")));
    EXPECT_TRUE(Button(CMD_ZOOM_OUT)->toolTip().contains(QStringLiteral("Zoom out")));

    // It cannot be made narrower than 514 or lower than its bars.
    const QSize client = window->Client()->size();
    window->resize(100, 10);
    EXPECT_EQ(window->size(), QSize(514, top + 48 + status.height()));
    window->resize(600, 400);
    EXPECT_TRUE(WaitFor([&] { return window->Client()->size() == client; }));
    EXPECT_EQ(Context().mouseInput.clientWidth.load(), 600);
}

TEST_F(MainWindowTest, OpenDialogFiltersSceneFilesAndStartsInTheLastScenesFolder) {
    ASSERT_TRUE(Load(House()));
    std::unique_ptr<QFileDialog> dialog = window->MakeOpenDialog();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Open local VRML File"));
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QStringLiteral("Open"));
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
    const QStringList filters = dialog->nameFilters();
    ASSERT_EQ(filters.size(), 3);
    // The first filter, the one chosen, shows every scene file the viewer opens.
    EXPECT_EQ(dialog->selectedNameFilter(), filters[0]);
    for (const char* file : {"house.wrl", "house.wrl.gz", "house.wrz", "house.gz"}) {
        const QString pattern = filters[0].section(QLatin1Char('('), 1).chopped(1);
        bool matched = false;
        for (const QString& glob : pattern.split(QLatin1Char(' ')))
            matched |=
                QRegularExpression::fromWildcard(glob).match(QString::fromUtf8(file)).hasMatch();
        EXPECT_TRUE(matched) << file << " in " << filters[0].toStdString();
    }
    EXPECT_TRUE(filters[1].contains(QStringLiteral("*.wrl.gz")));
    EXPECT_TRUE(filters[1].contains(QStringLiteral("*.wrz")));
    EXPECT_TRUE(filters[1].contains(QStringLiteral("*.gz")));
    EXPECT_TRUE(filters[2].contains(QStringLiteral("(*)")));
    EXPECT_EQ(QDir(dialog->directory()).canonicalPath(),
              QDir(gui::SourcePath("samples")).canonicalPath());
}

TEST_F(MainWindowTest, LoadingASceneHidesTheOldOneThenShowsTheNewOneLit) {
    const QString cube = gui::SourcePath("tests/fixtures/render/cube.wrl");
    ASSERT_TRUE(Load(cube));
    const int64_t cubePolygons = Context().polygonCount;
    ASSERT_TRUE(WaitFor([] { return Context().smoothRunning.load() == 0; }));

    MessageLog log;
    window->Client()->installEventFilter(&log);
    {
        // As if a frame were being drawn: the request hides the scene at once, and the
        // engine, once it has taken the load, does not touch the shown one until the
        // frame is over. The engine clears a stop as it takes a load (StopLoading), so a
        // stop set here goes when it has. The wait spins without the event loop, which
        // would draw a frame under the lock held here.
        std::lock_guard<std::mutex> frame(FrameLock());
        Context().loadCancel.store(1);
        window->OpenScene(House());
        EXPECT_EQ(Context().sceneReady.load(), 0);
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (Context().loadCancel.load() != 0 && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::yield();
        EXPECT_EQ(Context().loadCancel.load(), 0) << "the engine did not take the load";
        EXPECT_EQ(Context().sceneReady.load(), 0);
        EXPECT_EQ(Context().polygonCount, cubePolygons);
    }
    EXPECT_TRUE(WaitFor([&] {
        return std::any_of(log.posted.begin(), log.posted.end(),
                           [](const Posted& p) { return p.message == UM_REFRESH; });
    }));
    window->Client()->removeEventFilter(&log);

    // The end of the parse tells the client, which sets up the new scene and asks
    // itself to re-apply the shading, start the smoothing and relight.
    std::vector<Posted> scene;
    for (const Posted& p : log.posted)
        if (p.message == UM_SCENEREADY || p.message == UM_REFRESH) scene.push_back(p);
    ASSERT_EQ(scene.size(), 2u);
    EXPECT_EQ(scene[0].message, UM_SCENEREADY);
    EXPECT_EQ(scene[1].message, UM_REFRESH);
    EXPECT_EQ(scene[1].param1, 1);
    EXPECT_EQ(scene[1].param2, 1);
    EXPECT_EQ(Context().sceneReady.load(), 1);

    EXPECT_NE(Context().polygonCount, cubePolygons);
    EXPECT_FALSE(gui::GeometryObjects().empty());
    const QImage frame = gui::DrawnFrame(*window);
    EXPECT_GT(gui::LitPixels(frame), frame.width() * frame.height() / 50);
}

// The client draws with 4 samples a pixel: the slanted edges of a white triangle that
// lights itself give pixels in between white and black.
TEST_F(MainWindowTest, TheClientsEdgesAreSmooth) {
    ASSERT_TRUE(Load(gui::SourcePath("tests/fixtures/render/slanted_triangle.wrl")));
    QImage frame = gui::DrawnFrame(*window);
    EXPECT_EQ(window->Client()->FrameSamples(), 4);
    // The colours as drawn: the covered part of an edge pixel has the triangle's alpha,
    // which a conversion of the premultiplied picture would divide out again.
    if (frame.format() == QImage::Format_ARGB32_Premultiplied)
        frame.reinterpretAsFormat(QImage::Format_RGB32);
    else if (frame.format() == QImage::Format_RGBA8888_Premultiplied)
        frame.reinterpretAsFormat(QImage::Format_RGBX8888);
    int white = 0, between = 0;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) {
            const QRgb c = frame.pixel(x, y);
            const int b = qRed(c) + qGreen(c) + qBlue(c);
            white += b >= 3 * 250;
            between += b > 3 * 20 && b < 3 * 235;
        }
    EXPECT_GT(white, frame.width() * frame.height() / 20);
    EXPECT_GT(between, 200);
}

TEST_F(MainWindowTest, TwoLoadsInQuickSuccessionAreBothParsedAndTheSecondRemains) {
    const QString cube = gui::SourcePath("tests/fixtures/render/cube.wrl");
    ASSERT_TRUE(Load(cube));
    const int64_t cubePolygons = Context().polygonCount;
    ASSERT_TRUE(Load(House()));
    ASSERT_NE(Context().polygonCount, cubePolygons);

    MessageLog log;
    window->Client()->installEventFilter(&log);
    window->OpenScene(House());
    window->OpenScene(cube);
    EXPECT_TRUE(WaitFor(
        [&] { return RefreshedAfterScenes(log.posted, 2) && Context().sceneReady.load() == 1; }));
    window->Client()->removeEventFilter(&log);
    EXPECT_EQ(Context().polygonCount, cubePolygons);
    EXPECT_EQ(QDir(window->ScenePath()).canonicalPath(), QDir(cube).canonicalPath());
}

TEST_F(MainWindowTest, TheStatusBarCountsTrianglesAndFramesWhileTheyAreDrawnThenSaysIdle) {
    ASSERT_TRUE(Load(House()));
    auto label = [](const char* name) {
        return window->statusBar()->findChild<QLabel*>(QString::fromUtf8(name))->text();
    };
    EXPECT_EQ(window->windowTitle(), QStringLiteral("house.wrl - Lumvane"));
    EXPECT_TRUE(WaitFor([&] {
        return label("triangleCount") ==
               QStringLiteral("%1 triangles")
                   .arg(QLocale().toString(qlonglong(Context().polygonCount)));
    })) << label("triangleCount").toStdString();
    // Frames are drawn only when asked for; keep asking, as a moving camera does.
    QTimer repaint;
    QObject::connect(&repaint, &QTimer::timeout, [] { window->Client()->update(); });
    repaint.start(5);
    const QRegularExpression rate(QStringLiteral("^[1-9][0-9]* fps$"));
    EXPECT_TRUE(WaitFor([&] { return rate.match(label("frameRate")).hasMatch(); }))
        << label("frameRate").toStdString();
    repaint.stop();
    // A second without frames: the rate of long ago is not shown.
    EXPECT_TRUE(WaitFor([&] { return label("frameRate") == QStringLiteral("idle"); }, 5000))
        << label("frameRate").toStdString();
}

TEST(FrameRate, IsMeasuredOverTheFramesOfTheLastSecond) {
    struct Case {
        std::deque<qint64> times;
        qint64 now;
        int rate;
    } cases[] = {
        {{}, 1000, -1},
        {{500}, 1000, -1},                   // one frame spans no time
        {{0, 100, 200, 300, 400}, 400, 10},  // four intervals in 400 ms
        {{0, 100, 200, 300, 400}, 1350, -1}, // the last a second ago: idle
        {{0, 900, 950, 1000}, 1001, 20},     // the frame at 0 is out of the window
        {{0, 16, 33, 50, 66}, 70, 60},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FramesPerSecond(c.times, c.now), c.rate) << c.now << " " << c.times.size();
}

TEST(WindowTitle, NamesTheSceneItsLoadAndItsCamera) {
    struct Case {
        const char* file;
        bool loading;
        int percent;
        bool stopped;
        const char* camera;
        const char* title;
    } cases[] = {
        {"", false, 0, false, "", "Lumvane"},
        {"house.wrl", false, 0, false, "", "house.wrl - Lumvane"},
        {"house.wrl", true, 45, false, "", "house.wrl (loading 45%) - Lumvane"},
        {"house.wrl", false, 0, true, "", "house.wrl (stopped) - Lumvane"},
        {"house.wrl", false, 0, false, "Entrance", "house.wrl: Entrance - Lumvane"},
        // A camera does not show while a load runs.
        {"house.wrl", true, 100, false, "Entrance", "house.wrl (loading 100%) - Lumvane"},
    };
    for (const Case& c : cases) {
        TitleState state;
        state.file = QString::fromUtf8(c.file);
        state.loading = c.loading;
        state.percent = c.percent;
        state.stopped = c.stopped;
        state.camera = QString::fromUtf8(c.camera);
        EXPECT_EQ(WindowTitle(state), QString::fromUtf8(c.title));
    }
}

TEST_F(MainWindowTest, KeySAndTheShadingButtonSwitchEveryGeometryObjectsRoutine) {
    ASSERT_TRUE(Load(House()));
    const std::vector<GeometryBlock*> blocks = gui::GeometryObjects();
    ASSERT_FALSE(blocks.empty());
    ASSERT_TRUE(std::any_of(blocks.begin(), blocks.end(),
                            [](GeometryBlock* g) { return g->drawFlat != g->drawSmooth; }));
    // Smooth shading draws an object smooth once its normals have been smoothed.
    auto allDrawnBy = [&](bool smooth) {
        // Under the frame lock, as the smoothing pass marks the objects it has smoothed.
        std::lock_guard<std::mutex> frame(FrameLock());
        return std::all_of(blocks.begin(), blocks.end(), [&](GeometryBlock* g) {
            return g->draw == (smooth && VertexNormalsReady(*g) ? g->drawSmooth : g->drawFlat);
        });
    };
    int32_t& smooth = Context().settings.smoothShading;
    const int32_t before = smooth;
    ASSERT_TRUE(allDrawnBy(before != 0));

    // The key shows at once: the picture is drawn again and the button follows.
    int paints = 0;
    PaintCounter counter(window->Client(), &paints);
    QTest::keyClick(window->Client(), 's');
    EXPECT_EQ(smooth, before ? 0 : 1);
    EXPECT_TRUE(allDrawnBy(smooth != 0));
    EXPECT_EQ(ButtonPicture(Button(CMD_SHADING)), smooth ? PICTURE_SMOOTH : PICTURE_FLAT);
    EXPECT_TRUE(WaitFor([&] { return paints > 0; }, 2000)) << "the key drew nothing";

    // Upper case and other keys do nothing; at the frame the key works as well.
    QTest::keyClick(window->Client(), 'S', Qt::ShiftModifier);
    QTest::keyClick(window->Client(), 'a');
    QTest::keyRelease(window->Client(), 's');
    EXPECT_EQ(smooth, before ? 0 : 1);
    QTest::keyClick(window, 's');
    EXPECT_EQ(smooth, before);
    EXPECT_TRUE(allDrawnBy(before != 0));

    Click(CMD_SHADING);
    EXPECT_EQ(smooth, before ? 0 : 1);
    EXPECT_TRUE(allDrawnBy(smooth != 0));
    EXPECT_EQ(ButtonPicture(Button(CMD_SHADING)), smooth ? PICTURE_SMOOTH : PICTURE_FLAT);
    Click(CMD_SHADING);
    EXPECT_EQ(smooth, before);
    EXPECT_TRUE(allDrawnBy(before != 0));
    EXPECT_EQ(ButtonPicture(Button(CMD_SHADING)), before ? PICTURE_SMOOTH : PICTURE_FLAT);
}

TEST_F(MainWindowTest, ZoomStopsAtTenAndAtOneHundredSeventyNineDegrees) {
    ASSERT_TRUE(Load(House()));
    // The projection follows: its y scale is the cotangent of half the field of view.
    auto projectedFieldOfView = [] {
        EXPECT_TRUE(window->Client()->MakeCurrent());
        GLfloat m[16];
        glGetFloatv(GL_PROJECTION_MATRIX, m);
        return 2.0 * std::atan(1.0 / m[5]) * 180.0 / M_PI;
    };
    Context().fieldOfView = 11.0f;
    Click(CMD_ZOOM_IN);
    EXPECT_FLOAT_EQ(Context().fieldOfView, 10.0f);
    EXPECT_NEAR(projectedFieldOfView(), 10.0, 1e-3);
    Click(CMD_ZOOM_IN);
    EXPECT_FLOAT_EQ(Context().fieldOfView, 10.0f);

    Context().fieldOfView = 178.0f;
    Click(CMD_ZOOM_OUT);
    EXPECT_FLOAT_EQ(Context().fieldOfView, 179.0f);
    EXPECT_NEAR(projectedFieldOfView(), 179.0, 1e-2);
    Click(CMD_ZOOM_OUT);
    EXPECT_FLOAT_EQ(Context().fieldOfView, 179.0f);

    Context().fieldOfView = 20.0f;
    Click(CMD_ZOOM_OUT);
    Click(CMD_ZOOM_IN);
    EXPECT_FLOAT_EQ(Context().fieldOfView, 20.0f);
}

TEST_F(MainWindowTest, PolygonButtonCyclesFilledLinesPointsWithItsPictures) {
    ASSERT_TRUE(Load(House()));
    auto polygonMode = [] {
        EXPECT_TRUE(window->Client()->MakeCurrent());
        GLint mode[2] = {0, 0};
        glGetIntegerv(GL_POLYGON_MODE, mode);
        return mode[0];
    };
    ASSERT_EQ(ButtonPicture(Button(CMD_POLYGON_MODE)), PICTURE_FILLED);
    ASSERT_EQ(polygonMode(), GL_FILL);
    const int filled = gui::LitPixels(gui::DrawnFrame(*window));

    Click(CMD_POLYGON_MODE);
    EXPECT_EQ(polygonMode(), GL_LINE);
    EXPECT_EQ(ButtonPicture(Button(CMD_POLYGON_MODE)), PICTURE_LINES);
    const int lines = gui::LitPixels(gui::DrawnFrame(*window));

    Click(CMD_POLYGON_MODE);
    EXPECT_EQ(polygonMode(), GL_POINT);
    EXPECT_EQ(ButtonPicture(Button(CMD_POLYGON_MODE)), PICTURE_POINTS);
    const int points = gui::LitPixels(gui::DrawnFrame(*window));

    // A new scene keeps the mode the user chose.
    ASSERT_TRUE(Load(House()));
    EXPECT_EQ(polygonMode(), GL_POINT);

    Click(CMD_POLYGON_MODE);
    EXPECT_EQ(polygonMode(), GL_FILL);
    EXPECT_EQ(ButtonPicture(Button(CMD_POLYGON_MODE)), PICTURE_FILLED);

    EXPECT_GT(points, 0);
    EXPECT_GT(lines, points);
    EXPECT_GT(filled, lines);
    EXPECT_EQ(gui::LitPixels(gui::DrawnFrame(*window)), filled);
}

TEST_F(MainWindowTest, TextureButtonSwitchesTextureMappingAndItsPicture) {
    // A cube wearing a red and blue checkerboard (cells large enough to keep their
    // colours through the JPEG pass of texture loading) on a white material.
    QImage checker(64, 64, QImage::Format_RGB32);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            checker.setPixel(x, y, (x / 16 + y / 16) % 2 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
    const QString folder = gui::Home().filePath(QStringLiteral("textured"));
    QDir().mkpath(folder);
    ASSERT_TRUE(checker.save(folder + QStringLiteral("/checker.png")));
    QFile scene(folder + QStringLiteral("/textured.wrl"));
    ASSERT_TRUE(scene.open(QIODevice::WriteOnly));
    scene.write("#VRML V1.0 ascii\n"
                "Separator {\n"
                "  Material { diffuseColor 1 1 1 emissiveColor 1 1 1 }\n"
                "  Texture2 { filename \"checker.png\" }\n"
                "  Cube {}\n"
                "}\n");
    scene.close();
    ASSERT_TRUE(Load(scene.fileName()));

    // Strongly red or blue pixels come from the texture only.
    auto colouredPixels = [] {
        const QImage frame = gui::DrawnFrame(*window);
        int coloured = 0;
        for (int y = 0; y < frame.height(); ++y)
            for (int x = 0; x < frame.width(); ++x) {
                const QRgb p = frame.pixel(x, y);
                const int r = qRed(p), g = qGreen(p), b = qBlue(p);
                if ((r > 2 * g + 40 && r > 2 * b + 40) || (b > 2 * g + 40 && b > 2 * r + 40))
                    ++coloured;
            }
        return coloured;
    };
    int32_t& textures = Context().settings.texturesEnabled;
    ASSERT_EQ(textures, 1);
    EXPECT_EQ(ButtonPicture(Button(CMD_TEXTURE)), PICTURE_TEXTURE_ON);
    EXPECT_GT(colouredPixels(), 1000);

    Click(CMD_TEXTURE);
    EXPECT_EQ(textures, 0);
    EXPECT_EQ(ButtonPicture(Button(CMD_TEXTURE)), PICTURE_TEXTURE_OFF);
    EXPECT_EQ(colouredPixels(), 0);

    Click(CMD_TEXTURE);
    EXPECT_EQ(textures, 1);
    EXPECT_EQ(ButtonPicture(Button(CMD_TEXTURE)), PICTURE_TEXTURE_ON);
    EXPECT_GT(colouredPixels(), 1000);
}

TEST_F(MainWindowTest, OptionsButtonShowsTheOptionsWindow) {
    auto optionsWindow = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->windowTitle() == QStringLiteral("Lumvane - options")) return w;
        return static_cast<QWidget*>(nullptr);
    };
    QWidget* options = optionsWindow();
    ASSERT_NE(options, nullptr) << "the start-up makes it, hidden";
    EXPECT_FALSE(options->isVisible());
    Click(CMD_OPTIONS);
    EXPECT_TRUE(WaitFor([&] { return options->isVisible(); }));
    options->hide();
}

TEST_F(MainWindowTest, ButtonOneDragWalksForwardAndTurnsUntilReleased) {
    ASSERT_TRUE(Load(House()));
    SceneView* client = window->Client();
    MouseInput& mouse = Context().mouseInput;
    float start[3];
    ReadPosition(start);
    const float heading = Context().cameraHeading;

    // A press without moving walks nowhere.
    QTest::mousePress(client, Qt::LeftButton, {}, Centre());
    ASSERT_TRUE(WaitForSteps(3));
    EXPECT_EQ(mouse.motionActive.load(), 0);
    float p[3];
    ReadPosition(p);
    EXPECT_FLOAT_EQ(p[2], start[2]);

    // 40 pixels up and 20 to the right: forward along the line of sight (the camera
    // starts on +z looking at the origin) and turning right, on every step while held.
    QTest::mouseMove(client, Centre() + QPoint(20, -40));
    EXPECT_TRUE(WaitFor([&] { return mouse.motionActive.load() == 1; }));
    EXPECT_EQ(mouse.navigationMode.load(), 1);
    EXPECT_FLOAT_EQ(mouse.forwardInput.load(), 40.0f);
    EXPECT_FLOAT_EQ(mouse.turnInput.load(), 20.0f);
    ASSERT_TRUE(WaitForSteps(3));
    float walked[3];
    ReadPosition(walked);
    ASSERT_TRUE(WaitForSteps(3));
    float further[3];
    ReadPosition(further);
    const float turned = Context().cameraHeading;
    EXPECT_GT(turned, heading);
    EXPECT_LT(std::hypot(walked[0], walked[2]), std::hypot(start[0], start[2]));
    EXPECT_LT(std::hypot(further[0], further[2]), std::hypot(walked[0], walked[2]));

    // Released, it stands still.
    QTest::mouseRelease(client, Qt::LeftButton, {}, Centre() + QPoint(20, -40));
    EXPECT_EQ(mouse.motionActive.load(), 0);
    EXPECT_EQ(mouse.button1Down.load(), 0);
    ASSERT_TRUE(WaitForSteps(2));
    float stopped[3];
    ReadPosition(stopped);
    const float stoppedHeading = Context().cameraHeading;
    ASSERT_TRUE(WaitForSteps(3));
    ReadPosition(p);
    for (int i = 0; i < 3; ++i)
        EXPECT_FLOAT_EQ(p[i], stopped[i]);
    EXPECT_FLOAT_EQ(Context().cameraHeading, stoppedHeading);
}

TEST_F(MainWindowTest, ButtonOneDragWithCtrlMovesNothing) {
    ASSERT_TRUE(Load(House()));
    SceneView* client = window->Client();
    float start[3];
    ReadPosition(start);
    QTest::mousePress(client, Qt::LeftButton, Qt::ControlModifier, Centre());
    QTest::mouseMove(client, Centre() + QPoint(30, -30));
    EXPECT_TRUE(WaitFor([] { return Context().mouseInput.motionActive.load() == 1; }));
    EXPECT_EQ(Context().mouseInput.navigationMode.load(), 2);
    ASSERT_TRUE(WaitForSteps(5));
    float p[3];
    ReadPosition(p);
    QTest::mouseRelease(client, Qt::LeftButton, Qt::ControlModifier, Centre() + QPoint(30, -30));
    for (int i = 0; i < 3; ++i)
        EXPECT_FLOAT_EQ(p[i], start[i]);
}

TEST_F(MainWindowTest, ButtonTwoDragSpinsTheSceneWhileHeld) {
    ASSERT_TRUE(Load(House()));
    SceneView* client = window->Client();
    float identity[4];
    GetSceneRotation(identity);
    EXPECT_FLOAT_EQ(identity[3], 1.0f) << "a new scene starts unturned";

    QTest::mousePress(client, Qt::RightButton, {}, Centre());
    QTest::mouseMove(client, Centre() + QPoint(30, 0));
    EXPECT_TRUE(WaitFor([] { return Context().mouseInput.motionActive.load() == 1; }));
    EXPECT_EQ(Context().mouseInput.navigationMode.load(), 4);
    ASSERT_TRUE(WaitForSteps(3));
    float first[4];
    GetSceneRotation(first);
    ASSERT_TRUE(WaitForSteps(3));
    float second[4];
    GetSceneRotation(second);
    // A drag to the right turns the scene about the vertical axis, further each step.
    EXPECT_LT(first[3], 1.0f);
    EXPECT_LT(second[3], first[3]);
    EXPECT_GT(std::fabs(first[1]), 10 * (std::fabs(first[0]) + std::fabs(first[2])));

    // Both buttons down is a chord; releasing one ends it and the spin.
    QTest::mousePress(client, Qt::LeftButton, {}, Centre() + QPoint(30, 0));
    EXPECT_EQ(Context().mouseInput.chordDown.load(), 1);
    QTest::mouseRelease(client, Qt::LeftButton, {}, Centre() + QPoint(30, 0));
    EXPECT_EQ(Context().mouseInput.chordDown.load(), 0);
    QTest::mouseRelease(client, Qt::RightButton, {}, Centre() + QPoint(30, 0));
    EXPECT_EQ(Context().mouseInput.motionActive.load(), 0);
    ASSERT_TRUE(WaitForSteps(2));
    float stopped[4];
    GetSceneRotation(stopped);
    ASSERT_TRUE(WaitForSteps(3));
    float later[4];
    GetSceneRotation(later);
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(later[i], stopped[i]);
}

// The colour channel that makes up the client's frame at (x, y) from the top left, -1
// for black or a mixed colour.
int Channel(const QImage& frame, int x, int y) {
    const QRgb p = frame.pixel(x, y);
    const int c[3] = {qRed(p), qGreen(p), qBlue(p)};
    for (int k = 0; k < 3; ++k)
        if (c[k] > 200 && c[(k + 1) % 3] < 30 && c[(k + 2) % 3] < 30) return k;
    return -1;
}

TEST_F(MainWindowTest, CycleCamerasStepsThroughTheCamerasThenTheWholeSceneAndHomeViewsAll) {
    // A blue box under a red top with a green mark towards -z; a named camera looking
    // down at it and an unnamed one in front of it.
    const QString glow = QStringLiteral("Material { ambientColor 0 0 0 diffuseColor 0 0 0 "
                                        "specularColor 0 0 0 emissiveColor %1 }\n");
    QFile scene(gui::Home().filePath(QStringLiteral("cameras.wrl")));
    ASSERT_TRUE(scene.open(QIODevice::WriteOnly));
    const QString text =
        QStringLiteral("#VRML V1.0 ascii\nSeparator { ") + glow.arg(QStringLiteral("0 0 1")) +
        QStringLiteral("Cube { width 2 height 1 depth 2 } }\nSeparator { ") +
        glow.arg(QStringLiteral("1 0 0")) +
        QStringLiteral("Coordinate3 { point [ -1 0.51 -1, -1 0.51 1, 1 0.51 1, 1 0.51 -1 ] }\n"
                       "IndexedFaceSet { coordIndex [ 0, 1, 2, 3, -1 ] } }\nSeparator { ") +
        glow.arg(QStringLiteral("0 1 0")) +
        QStringLiteral(
            "Coordinate3 { point [ -0.2 0.52 -0.9, -0.2 0.52 -0.7, 0.2 0.52 -0.7, "
            "0.2 0.52 -0.9 ] }\n"
            "IndexedFaceSet { coordIndex [ 0, 1, 2, 3, -1 ] } }\n"
            "DEF Above PerspectiveCamera { position 0 5 0 orientation 1 0 0 -1.5707963 }\n"
            "PerspectiveCamera { position 0 0 6 }\n");
    scene.write(text.toUtf8());
    scene.close();
    ASSERT_TRUE(Load(scene.fileName()));
    ASSERT_EQ(Context().cameraCount, 2);
    // The first camera's DEF name, as the preparation keeps it beside the text; given
    // here when this preparation has not kept it. The title takes it from the next
    // view on.
    const bool named = Context().cameras[0].defName != nullptr;
    if (!named) {
        char* name = static_cast<char*>(MemAlloc(0, sizeof "Above"));
        std::memcpy(name, "Above", sizeof "Above");
        Context().cameras[0].defName = name;
    }

    const QPoint middle = Centre();
    auto centre = [&] { return Channel(gui::DrawnFrame(*window), middle.x(), middle.y()); };
    auto titleSays = [](const QString& camera) {
        return WaitFor([&] {
            const QString title = window->windowTitle();
            return camera.isEmpty() ? !title.contains(QLatin1Char(':'))
                                    : title.endsWith(QStringLiteral(": ") + camera +
                                                     QStringLiteral(" - Lumvane"));
        });
    };

    // The first camera is the first view: the red top, the mark above the middle.
    EXPECT_EQ(Context().viewNumber.load(), 1);
    EXPECT_EQ(centre(), 0);
    // The mark 0.8 towards -z at a depth of 4.48, with 45 degrees for the client's
    // height: 0.216 of that height above the middle.
    const int above = int(std::lround(window->Client()->height() / 2.0 * (0.8 / 4.48) /
                                      std::tan(22.5 * 3.14159265358979 / 180)));
    EXPECT_EQ(Channel(gui::DrawnFrame(*window), middle.x(), middle.y() - above), 1);
    EXPECT_TRUE(titleSays(named ? QStringLiteral("Above") : QStringLiteral("1")))
        << window->windowTitle().toStdString();

    // The next camera, named by its number; then the whole scene, along -z; then the
    // first camera again. Each starts unturned.
    struct Step {
        int32_t view;
        int channel;
        QString camera;
    } steps[] = {{2, 2, QStringLiteral("2")}, {0, 2, QString()}, {1, 0, QStringLiteral("Above")}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.view);
        UpdateTrackball(0, 0, 0.2f, 0);
        SpinStep(&Context());
        Click(CMD_CYCLE_CAMERAS);
        EXPECT_EQ(Context().viewNumber.load(), step.view);
        float q[4];
        GetSceneRotation(q);
        EXPECT_FLOAT_EQ(q[3], 1.0f);
        EXPECT_EQ(centre(), step.channel);
        if (step.view != 0) {
            EXPECT_TRUE(titleSays(step.camera)) << window->windowTitle().toStdString();
        } else {
            EXPECT_TRUE(titleSays(QString())) << window->windowTitle().toStdString();
        }
    }

    // Home from the camera looking down: still looking down, the mark still above the
    // middle, the whole scene in the window and no camera named.
    Context().cameraHeading = 10; // walking turned it a little
    QTest::keyClick(window->Client(), Qt::Key_Home);
    EXPECT_EQ(Context().viewNumber.load(), 0);
    EXPECT_EQ(Context().cameraHeading.load(), 0.0f);
    const QImage all = gui::DrawnFrame(*window);
    EXPECT_EQ(Channel(all, middle.x(), middle.y()), 0);
    EXPECT_TRUE(titleSays(QString())) << window->windowTitle().toStdString();
    int top = all.height(), bottom = -1, green = all.height();
    for (int y = 0; y < all.height(); ++y)
        for (int x = 0; x < all.width(); ++x) {
            if ((all.pixel(x, y) & 0xFFFFFF) == 0) continue;
            top = std::min(top, y);
            bottom = std::max(bottom, y);
            if (Channel(all, x, y) == 1) green = std::min(green, y);
        }
    EXPECT_GT(top, 0);
    EXPECT_LT(bottom, all.height() - 1);
    EXPECT_LT(green, middle.y());
}

TEST_F(MainWindowTest, RepaintRequestsAreServedByTheTimerThread) {
    ASSERT_TRUE(Load(House()));
    // Count the client's paints: a pending request becomes one repaint soon after.
    int paints = 0;
    PaintCounter counter(window->Client(), &paints, true);
    QTest::qWait(50);
    paints = 0;
    Context().mouseInput.redrawPending.store(1);
    EXPECT_TRUE(WaitFor([&] { return paints > 0; }));
    EXPECT_EQ(Context().mouseInput.redrawPending.load(), 0);
}

// Frames drawn while the view moves may show stand-ins: once the motion ends, the timer
// asks for one more repaint, at rest, though the last step asked for none.
TEST_F(MainWindowTest, TheViewIsRepaintedOnceTheMotionEnds) {
    ASSERT_TRUE(Load(House()));
    WaitForSmoothing();
    MouseInput& mouse = Context().mouseInput;
    int paints = 0;
    PaintCounter counter(window->Client(), &paints, true);
    // A motion whose steps move nothing (and ask for no repaint): neither walking nor
    // the trackball.
    const int16_t mode = mouse.navigationMode.load();
    mouse.navigationMode.store(0);
    mouse.motionActive.store(1);
    WakeTimer();
    const uint64_t steps = TimerStepCount() + 2;
    ASSERT_TRUE(WaitFor([&] { return TimerStepCount() >= steps; }));
    ASSERT_TRUE(WaitFor([&] { return mouse.redrawPending.load() == 0; }));
    QTest::qWait(50);
    paints = 0;
    mouse.motionActive.store(0);
    EXPECT_TRUE(WaitFor([&] { return paints > 0; }));
    mouse.navigationMode.store(mode);
}

// While nothing moves and nothing loads, the timer wakes every kIdlePeriod and no more
// often; a repaint asked for with WakeTimer is still served.
TEST_F(MainWindowTest, IdleTheTimerWakesAtMostTenTimesASecond) {
    ASSERT_TRUE(Load(House()));
    WaitForSmoothing(); // the pass asks for a repaint after each object
    MouseInput& mouse = Context().mouseInput;
    ASSERT_TRUE(WaitFor([&] { return mouse.redrawPending.load() == 0 && !CurrentLoad().loading; }));
    constexpr int kWakeUps = 5;
    const uint64_t first = TimerWakeUpCount() + 1;
    ASSERT_TRUE(WaitFor([&] { return TimerWakeUpCount() >= first; }));
    const auto begun = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitFor([&] { return TimerWakeUpCount() >= first + kWakeUps; }));
    const auto span = std::chrono::steady_clock::now() - begun;
    // The wake-ups are seen up to a poll of the event loop late, at either end.
    EXPECT_GE(span, kWakeUps * kIdlePeriod - std::chrono::milliseconds(10))
        << std::chrono::duration<double, std::milli>(span).count() << " ms for " << kWakeUps
        << " wake-ups";

    mouse.redrawPending.store(1);
    WakeTimer();
    EXPECT_TRUE(WaitFor([&] { return mouse.redrawPending.load() == 0; }));
}

TEST_F(MainWindowTest, ScreenshotOfTheHouseShowsTheSceneUnderTheToolbar) {
    // Smooth, filled and textured, as the program starts.
    if (Context().settings.smoothShading != 1) Click(CMD_SHADING);
    while (ButtonPicture(Button(CMD_POLYGON_MODE)) != PICTURE_FILLED)
        Click(CMD_POLYGON_MODE);
    ASSERT_TRUE(Load(House()));
    ASSERT_TRUE(WaitFor([] { return Context().smoothRunning.load() == 0; }));
    window->Client()->update();

    // What the X server shows of the window: once the smoothed scene has reached it,
    // a lit house on black in many shades.
    auto shades = [](const QImage& image) {
        std::map<QRgb, int> colours;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                ++colours[image.pixel(x, y) & 0xFFFFFF];
        return colours;
    };
    const QRect area = window->Client()->geometry();
    QImage shot;
    EXPECT_TRUE(WaitFor([&] {
        shot = QGuiApplication::primaryScreen()->grabWindow(window->winId()).toImage();
        return shades(shot.copy(area)).size() > 50;
    })) << "the screen never showed the smooth-shaded scene";
    shot = shot.convertToFormat(QImage::Format_RGB32);
    QDir().mkpath(QStringLiteral(LUMVANE_SCREENSHOT_DIR));
    ASSERT_TRUE(shot.save(QStringLiteral(LUMVANE_SCREENSHOT_DIR "/house.png")));
    ASSERT_EQ(shot.size(), QSize(600, 400));

    const QImage client = shot.copy(area);
    std::map<QRgb, int> colours = shades(client);
    EXPECT_GT(gui::LitPixels(client), client.width() * client.height() / 50);
    EXPECT_GT(colours[0], client.width() * client.height() / 2) << "the sky is black";
    // The toolbar is drawn too: not black and not all one colour.
    const QImage strip = shot.copy(window->Toolbar()->geometry());
    std::map<QRgb, int> stripColours = shades(strip);
    EXPECT_GT(stripColours.size(), 4u);
    EXPECT_LT(stripColours[0], strip.width() * strip.height() / 2);
}

} // namespace

int main(int argc, char** argv) {
    return gui::RunTests(argc, argv);
}
