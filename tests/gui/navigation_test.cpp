// The viewer as a user drives it beyond the toolbar, on a real X display: the empty
// window's invitation, the menus and their keys, the navigation keys, the wheel and the
// middle and examine drags, the history of Previous URL and Next URL, the links of
// WWWAnchors, the options window beside the main one, the status bar's problem count,
// the toolbar's overflow in a narrow window, and a new scene's first frame lit.
#include "app/menu_bar.h"
#include "app/navigation.h"
#include "app/options_window.h"
#include "app/scene_engine.h"
#include "app/status_bar.h"
#include "app/toolbar.h"
#include "app/viewer_preferences.h"
#include "gui_support.h"
#include "platform/qt_window_system.h"
#include "render/camera.h"
#include "vrml/scene_view.h"

#include <QAction>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QWheelEvent>

#include <cmath>
#include <vector>

namespace {

using gui::Context;
using gui::WaitFor;

// The message log of the client: which messages it took, in order.
struct ReadyLog final : QObject {
    // Counts of the messages seen so far. The client gets a fresh log for each load, so a scene
    // shown earlier cannot satisfy the wait in Load.
    int ready = 0;
    int refreshes = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == WindowMessageEvent::EventType()) {
            const int m = static_cast<WindowMessageEvent*>(e)->message;
            ready += m == UM_SCENEREADY;
            // A refresh counts only once UM_SCENEREADY has been seen. A refresh still queued from
            // the scene before would otherwise look like the new scene's.
            refreshes += m == UM_REFRESH && ready > 0;
        }
        // Returning false lets the message go on to the client. The log only watches, and the
        // viewer works as it would without it.
        return false;
    }
};

// The viewer window belongs to the suite and is shared by the tests, so scenes, history and
// preferences carry over from one test to the next. The first test needs a viewer that has opened
// nothing, so it must stay first. A test that changes a lasting setting puts it back at its end.
class NavigationTest : public gui::ViewerSuite {
  protected:
    // Writes a scene into the work folder and returns its path.
    static QString Write(const char* name, const QByteArray& text) {
        const QString path = QDir(gui::WorkFolder()).filePath(QString::fromUtf8(name));
        QFile file(path);
        // The path comes back empty when the file cannot be opened or not all of the text is
        // written. Otherwise the file is flushed and closed as it goes out of scope, before the
        // caller opens the path.
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) return {};
        return path;
    }

    // Opens the scene and waits until it is shown and refreshed.
    static ::testing::AssertionResult Load(const QString& path) {
        ReadyLog log;
        // The filter goes on before OpenScene, so that no message of a quick load is missed.
        window->Client()->installEventFilter(&log);
        window->OpenScene(path);
        // Each of the three conditions is needed. sceneReady may still be 1 from the scene before,
        // the refresh after UM_SCENEREADY ties the wait to this load, and loading must have ended
        // so that the next step meets a settled viewer.
        const bool shown = WaitFor([&] {
            return Context().sceneReady.load() == 1 && log.refreshes > 0 && !CurrentLoad().loading;
        });
        // Taken off whether or not the scene was shown, because log lives on this function's
        // stack.
        window->Client()->removeEventFilter(&log);
        if (!shown) return ::testing::AssertionFailure() << path.toStdString() << " was not shown";
        return ::testing::AssertionSuccess();
    }

    // The plain scene most tests start from. A test that needs a particular camera, anchor or
    // mistake writes its own with Write.
    static QString Cube() { return gui::SourcePath("tests/fixtures/render/cube.wrl"); }
    static QToolButton* Button(int id) { return ToolbarButton(window->Toolbar(), id); }

    // The straight-line distance from the eye to the point the scene spins about. An eye 3 to the
    // side of it and 4 above gives 9 + 16 = 25 and so 5. The camera is read afresh on each call,
    // so tests call this before and after an input and compare.
    static float Distance() {
        float d = 0;
        for (int i = 0; i < 3; ++i) {
            const float e = Context().cameraPosition[i].load() - Context().spinCentre[i].load();
            d += e * e;
        }
        return std::sqrt(d);
    }

    // Finds a menu action by its object name, at any depth below the menu bar. The result is null
    // when there is none, so the tests of the menus check it before using it.
    static QAction* Action(const char* name) {
        return window->menuBar()->findChild<QAction*>(QString::fromUtf8(name));
    }
    // The text in the status bar's note, which shows an anchor's description or address. It is
    // empty when there is nothing to say.
    static QString Note() {
        return window->statusBar()->findChild<QLabel*>(QStringLiteral("statusNote"))->text();
    }
};

TEST_F(NavigationTest, AnEmptyWindowInvitesTheUserToOpenOrDropAFile) {
    // The suite's viewer has opened nothing yet.
    ASSERT_TRUE(window->ScenePath().isEmpty());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Lumvane"));
    QLabel* invitation = window->Invitation();
    EXPECT_TRUE(invitation->isVisible());
    EXPECT_TRUE(invitation->text().contains(QStringLiteral("Open")));
    EXPECT_TRUE(invitation->text().contains(QStringLiteral("drop")));
    // Nothing to stop, nowhere to go back or forward, no camera to cycle through.
    for (int id : {CMD_STOP_LOADING, CMD_PREVIOUS_URL, CMD_NEXT_URL, CMD_CYCLE_CAMERAS})
        EXPECT_FALSE(Button(id)->isEnabled()) << id;
    // The same label is looked at again after a load: the invitation must go as soon as there is a
    // scene to show.
    ASSERT_TRUE(Load(Cube()));
    EXPECT_FALSE(invitation->isVisible());
}

TEST_F(NavigationTest, TheMenusHoldTheCommandsAndTheirKeys) {
    // The titles are gathered without the ampersand that marks a mnemonic, so "&File" compares as
    // "File". text() returns a copy, so removing the mark leaves the menu itself unchanged.
    QStringList menus;
    for (QAction* menu : window->menuBar()->actions())
        menus.append(menu->text().remove(QLatin1Char('&')));
    EXPECT_EQ(menus, QStringList({"File", "View", "Help"}));
    // Pairs of an action's object name and the key it must carry. A renamed action fails the null
    // check below with its name in the message, before its shortcut is read.
    const struct {
        const char* action;
        QKeySequence keys;
    } shortcuts[] = {{"openAction", QKeySequence(Qt::CTRL | Qt::Key_O)},
                     {"reloadAction", QKeySequence(Qt::Key_F5)},
                     {"quitAction", QKeySequence(Qt::CTRL | Qt::Key_Q)},
                     {"headlightAction", QKeySequence(Qt::Key_H)},
                     {"fullscreenAction", QKeySequence(Qt::Key_F11)}};
    for (const auto& s : shortcuts) {
        ASSERT_NE(Action(s.action), nullptr) << s.action;
        EXPECT_EQ(Action(s.action)->shortcut(), s.keys) << s.action;
    }
    // The File menu holds the export, which does something only while a scene is shown.
    QStringList file;
    // File is the first menu, as the comparison above expects. Separators are skipped because they
    // carry no command.
    for (QAction* action : window->menuBar()->actions().first()->menu()->actions())
        if (!action->isSeparator()) file.append(action->text().remove(QLatin1Char('&')));
    EXPECT_TRUE(file.contains(QStringLiteral("Export…"))) << file.join(", ").toStdString();
    ASSERT_NE(Action("exportAction"), nullptr);
    // Compared with the viewer's state rather than with a fixed answer, since whether a scene is
    // shown here depends on the tests that ran before.
    EXPECT_EQ(Action("exportAction")->isEnabled(),
              Context().sceneReady.load() == 1 && !CurrentLoad().loading);
}

TEST_F(NavigationTest, KeysReloadSwitchTheHeadlightAndGoFullscreenAndBack) {
    ASSERT_TRUE(Load(Cube()));
    // The load number before the key. F5 opens the same path again, so the path could not tell a
    // reload from no reload; a higher number can.
    const uint64_t loads = CurrentLoad().number;
    QTest::keyClick(window->Client(), Qt::Key_F5);
    EXPECT_TRUE(WaitFor([&] { return CurrentLoad().number > loads && !CurrentLoad().loading; }));
    EXPECT_TRUE(WaitFor([] { return Context().sceneReady.load() == 1; }));

    // Slot 0 of the light table is the headlight. The test needs it on at the start, because H
    // switches it over rather than setting it.
    ASSERT_EQ(Context().lights[0].on, 1);
    // The key is delivered before keyClick returns, so the slot and the menu's check mark are read
    // without waiting. Both must change together, as the menu shows the state the slot holds.
    QTest::keyClick(window->Client(), Qt::Key_H);
    EXPECT_EQ(Context().lights[0].on, 0);
    EXPECT_FALSE(Action("headlightAction")->isChecked());
    QTest::keyClick(window->Client(), Qt::Key_H);
    EXPECT_EQ(Context().lights[0].on, 1);
    EXPECT_TRUE(Action("headlightAction")->isChecked());

    QTest::keyClick(window->Client(), Qt::Key_F11);
    // Going fullscreen is up to the window system and may take a moment, hence the waits here and
    // after Escape.
    EXPECT_TRUE(WaitFor([] { return window->isFullScreen(); }));
    QTest::keyClick(window->Client(), Qt::Key_Escape);
    EXPECT_TRUE(WaitFor([] { return !window->isFullScreen(); }));
}

TEST_F(NavigationTest, TheBackgroundColourIsDrawnAndRemembered) {
    ASSERT_TRUE(Load(Cube()));
    // The mask drops the alpha byte of the pixel, so opaque black, 0xFF000000, compares as 0. The
    // corner pixel is taken because the framed cube leaves it to the background.
    EXPECT_EQ(gui::DrawnFrame(*window).pixel(0, 0) & 0xFFFFFF, 0u) << "black by default";
    window->SetBackgroundColour(QColor(0, 0, 255));
    EXPECT_EQ(gui::DrawnFrame(*window).pixel(0, 0) & 0xFFFFFF, 0x0000FFu);
    // The preference is read back from where it is stored, which shows that the colour was saved
    // and not just drawn.
    EXPECT_EQ(LoadViewerPreferences().background, QColor(0, 0, 255));
    // Black again, both as a second change to check and because the stored colour would otherwise
    // stay blue for the tests after this one.
    window->SetBackgroundColour(Qt::black);
    EXPECT_EQ(gui::DrawnFrame(*window).pixel(0, 0) & 0xFFFFFF, 0u);
    EXPECT_EQ(LoadViewerPreferences().background, QColor(Qt::black));
}

TEST_F(NavigationTest, ArrowsPageKeysPlusAndMinusMoveTheEye) {
    ASSERT_TRUE(Load(Cube()));
    // One key press walks a fixed fraction of the scene's diameter, twice the framed radius. The
    // expected step is worked out the same way, so the test holds for a scene of any size.
    const float walk = kKeyWalkFraction * 2 * FramedRadius(&Context());
    // What one key changes, measured from the framed view. Up shortens the distance by walk and
    // Down lengthens it; the turning keys change the heading alone. Plus multiplies the distance
    // by 0.9 and Minus divides by it, so one undoes the other.
    struct Case {
        int key;
        float forward; // the change of the distance to the centre (framed: on the axis)
        float up;      // of the eye's height
        float heading;
        float distanceFactor; // 0: not checked
    } cases[] = {
        {Qt::Key_Up, -walk, 0, 0, 0},           {Qt::Key_Down, walk, 0, 0, 0},
        {Qt::Key_PageUp, 0, walk, 0, 0},        {Qt::Key_PageDown, 0, -walk, 0, 0},
        {Qt::Key_Left, 0, 0, -kTurnDegrees, 0}, {Qt::Key_Right, 0, 0, kTurnDegrees, 0},
        {Qt::Key_Plus, 0, 0, 0, 0.9f},          {Qt::Key_Minus, 0, 0, 0, 1 / 0.9f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Every case starts from the framed view, so the steps do not add up. The distance check
        // relies on it too: only with the eye on the axis does a step forward change the distance
        // by exactly that step.
        QTest::keyClick(window->Client(), Qt::Key_Home); // framed, looking along -z
        const float distance = Distance();
        const float height = Context().cameraPosition[1].load();
        const float heading = Context().cameraHeading.load();
        QTest::keyClick(window->Client(), Qt::Key(c.key));
        if (c.distanceFactor != 0) {
            EXPECT_NEAR(Distance(), distance * c.distanceFactor, distance * 1e-4f);
        } else if (c.up == 0) {
            EXPECT_NEAR(Distance(), distance + c.forward, walk * 1e-3f);
        }
        // Height and heading are checked in every case, so a key that also moves or turns the eye
        // in a way it should not is caught.
        EXPECT_NEAR(Context().cameraPosition[1].load(), height + c.up, walk * 1e-3f);
        EXPECT_NEAR(Context().cameraHeading.load(), heading + c.heading, 1e-4f);
    }
    QTest::keyClick(window->Client(), Qt::Key_Home);
}

TEST_F(NavigationTest, TheWheelMovesATenthTowardsTheCentreAndTheZoomButtonsTheAngle) {
    ASSERT_TRUE(Load(Cube()));
    QTest::keyClick(window->Client(), Qt::Key_Home);
    const float distance = Distance();
    const float angle = Context().fieldOfView.load();
    // Sends the client a wheel event with the given vertical angle. One notch of an ordinary mouse
    // wheel is 120, positive when turned away from the user. sendEvent returns after the event is
    // handled, so the camera can be read straight away.
    auto wheel = [](int delta) {
        QWheelEvent event(QPointF(10, 10), window->Client()->mapToGlobal(QPointF(10, 10)), QPoint(),
                          QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(window->Client(), &event);
    };
    wheel(120);
    EXPECT_NEAR(Distance(), distance * 0.9f, distance * 1e-4f);
    // A notch back divides by 0.9 and so undoes the one before: from 10 the distance goes to 9 and
    // back to 10.
    wheel(-120);
    EXPECT_NEAR(Distance(), distance, distance * 1e-4f);
    // Small steps of a touchpad add up to one notch.
    wheel(60);
    EXPECT_NEAR(Distance(), distance, distance * 1e-4f);
    wheel(60);
    EXPECT_NEAR(Distance(), distance * 0.9f, distance * 1e-4f);
    // The wheel has moved the eye and left the angle of view as it was. The zoom button below does
    // the opposite: it takes 2 from the angle and leaves the distance.
    EXPECT_EQ(Context().fieldOfView.load(), angle);
    QTest::mouseClick(Button(CMD_ZOOM_IN), Qt::LeftButton);
    EXPECT_FLOAT_EQ(Context().fieldOfView.load(), angle - 2);
    EXPECT_NEAR(Distance(), distance * 0.9f, distance * 1e-4f);
    QTest::mouseClick(Button(CMD_ZOOM_OUT), Qt::LeftButton);

    // An orthographic camera's view grows and shrinks instead.
    ASSERT_TRUE(Load(Write("ortho.wrl", "#VRML V1.0 ascii\n"
                                        "OrthographicCamera { position 0 0 10 height 4 }\n"
                                        "Cube {}\n")));
    ASSERT_EQ(Context().orthographic.load(), 1);
    // In an orthographic view the size of things does not depend on how far the eye is, so the
    // wheel has to scale the height of the view. It uses the same factor of 0.9 a notch.
    const float high = Context().orthoHeight.load();
    wheel(120);
    EXPECT_NEAR(Context().orthoHeight.load(), high * 0.9f, high * 1e-4f);
    wheel(-120);
    EXPECT_NEAR(Context().orthoHeight.load(), high, high * 1e-4f);
}

TEST_F(NavigationTest, AMiddleDragPansAndTheExamineModeTurnsTheSceneAndIsRemembered) {
    ASSERT_TRUE(Load(Cube()));
    QTest::keyClick(window->Client(), Qt::Key_Home);
    QWidget* client = window->Client();
    const QPoint middle = client->rect().center();
    // How far the eye moves for one pixel of pointer travel, taken at the framed distance and for
    // this client height before the drag begins.
    const float units = PanUnitsPerPixel(&Context(), client->height());
    const float x = Context().cameraPosition[0].load(), y = Context().cameraPosition[1].load();
    QTest::mousePress(client, Qt::MiddleButton, Qt::NoModifier, middle);
    // Two moves, 40 pixels to the right and then 20 down. The pan has to add up what lies between
    // one move and the next, not just the last of them.
    QTest::mouseMove(client, middle + QPoint(40, 0));
    QTest::mouseMove(client, middle + QPoint(40, 20));
    QTest::mouseRelease(client, Qt::MiddleButton, Qt::NoModifier, middle + QPoint(40, 20));
    // The scene follows the pointer, right and down: the eye goes left and up (each
    // move's units are taken at the eye's distance then, which the first move changed a
    // little).
    EXPECT_NEAR(Context().cameraPosition[0].load(), x - 40 * units, units * 0.4f);
    // Screen y grows downwards, so a drag 20 pixels down raises the eye by 20 units. The tolerance
    // of both checks is less than half a pixel's worth.
    EXPECT_NEAR(Context().cameraPosition[1].load(), y + 20 * units, units * 0.4f);

    // Frames the scene again, so that the turn starts from the view before the pan.
    QTest::keyClick(client, Qt::Key_Home);
    Action("examineAction")->trigger();
    EXPECT_TRUE(window->ExamineMode());
    EXPECT_TRUE(LoadViewerPreferences().examine);
    // The eye's place before the examine drag. It is compared exactly afterwards, since this mode
    // turns the scene and must not touch the camera position at all.
    float before[3];
    for (int i = 0; i < 3; ++i)
        before[i] = Context().cameraPosition[i].load();
    QTest::mousePress(client, Qt::LeftButton, Qt::NoModifier, middle);
    QTest::mouseMove(client, middle + QPoint(60, 0));
    QTest::mouseRelease(client, Qt::LeftButton, Qt::NoModifier, middle + QPoint(60, 0));
    float q[4];
    GetSceneRotation(q);
    // The last number of the rotation is the cosine of half the angle, 1 when nothing has turned.
    // Below 0.9999 means a turn of more than about 1.6 degrees, well beyond rounding.
    EXPECT_LT(q[3], 0.9999f) << "the scene did not turn";
    EXPECT_GT(std::fabs(q[1]), std::fabs(q[0])) << "a drag to the right turns about the up axis";
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Context().cameraPosition[i].load(), before[i]) << "the eye stays";
    // Let go, the scene stays as it was turned.
    QTest::qWait(100);
    float after[4];
    GetSceneRotation(after);
    EXPECT_EQ(after[3], q[3]);

    // Back to walking. The mode is remembered in the preferences and would otherwise change what a
    // left drag does in later tests.
    Action("walkAction")->trigger();
    EXPECT_FALSE(window->ExamineMode());
    EXPECT_FALSE(LoadViewerPreferences().examine);
}

TEST_F(NavigationTest, PreviousAndNextGoThroughTheScenesOpenedAndStopAtTheEnds) {
    const QString a = Write("a.wrl", "#VRML V1.0 ascii\nCube {}\n");
    const QString b = Write("b.wrl", "#VRML V1.0 ascii\nSphere {}\n");
    const QString c = Write("c.wrl", "#VRML V1.0 ascii\nCone {}\n");
    const QString d = Write("d.wrl", "#VRML V1.0 ascii\nCylinder {}\n");
    for (const QString& path : {a, b, c})
        ASSERT_TRUE(Load(path));
    // Compares absolute paths, because that is the form in which the window keeps the scene it
    // shows.
    auto at = [](const QString& path) {
        return window->ScenePath() == QFileInfo(path).absoluteFilePath();
    };
    // Presses a history button and waits until the scene is loaded, so that the next press does
    // not land in the middle of a load.
    auto go = [](int id) {
        QTest::mouseClick(Button(id), Qt::LeftButton);
        return WaitFor([] { return !CurrentLoad().loading && Context().sceneReady.load() == 1; });
    };
    // c was opened last, so there is something to go back to and nothing ahead. The presses below
    // then go from c to b, to c, to b and to a.
    EXPECT_TRUE(Button(CMD_PREVIOUS_URL)->isEnabled());
    EXPECT_FALSE(Button(CMD_NEXT_URL)->isEnabled());
    ASSERT_TRUE(go(CMD_PREVIOUS_URL));
    EXPECT_TRUE(at(b));
    EXPECT_TRUE(Button(CMD_NEXT_URL)->isEnabled());
    ASSERT_TRUE(go(CMD_NEXT_URL));
    EXPECT_TRUE(at(c));
    ASSERT_TRUE(go(CMD_PREVIOUS_URL));
    ASSERT_TRUE(go(CMD_PREVIOUS_URL));
    EXPECT_TRUE(at(a));
    // Earlier tests opened more before a; go back to the first of them.
    while (Button(CMD_PREVIOUS_URL)->isEnabled())
        ASSERT_TRUE(go(CMD_PREVIOUS_URL));
    // The oldest scene of the whole run. The button is now disabled, so one more press must leave
    // this path in place.
    const QString first = window->ScenePath();
    QTest::mouseClick(Button(CMD_PREVIOUS_URL), Qt::LeftButton); // disabled: nothing happens
    EXPECT_EQ(window->ScenePath(), first);

    // Opening a scene drops the ones ahead.
    ASSERT_TRUE(Load(d));
    // The history was at its first entry when d was opened, so everything after that entry is
    // dropped and d is the second. One step back therefore leads to first again.
    EXPECT_FALSE(Button(CMD_NEXT_URL)->isEnabled());
    ASSERT_TRUE(go(CMD_PREVIOUS_URL));
    EXPECT_EQ(window->ScenePath(), first);
    // The files opened are the recent files, newest first.
    EXPECT_EQ(window->RecentFiles().first(), QFileInfo(first).absoluteFilePath());
    EXPECT_TRUE(window->RecentFiles().contains(QFileInfo(d).absoluteFilePath()));
    EXPECT_LE(window->RecentFiles().size(), 10);
}

// A scene whose only object, a cube in the middle of the view, is inside an anchor of
// link; a camera named Far stands well back.
QByteArray AnchorScene(const char* link) {
    // The link is put between the quotes as it stands, so it must not hold a double quote itself.
    return QByteArray("#VRML V1.0 ascii\nSeparator {\n"
                      " DEF Far PerspectiveCamera { position 0 0 30 }\n"
                      " WWWAnchor { name \"") +
           link + "\" description \"Where it goes\"\n  Cube {}\n }\n}\n";
}

TEST_F(NavigationTest, ClickingAnAnchoredObjectFollowsItsLink) {
    const QString target = Write("target.wrl", "#VRML V1.0 ascii\nSphere {}\n");
    // The link is a bare file name, which has to be looked up in the folder of the scene that
    // holds it. Both files therefore go into the work folder.
    const QString scene = Write("anchor.wrl", AnchorScene("target.wrl"));
    ASSERT_TRUE(Load(scene));
    QWidget* client = window->Client();
    // The framed view puts the cube in the middle of the client, which is where the hover, the
    // drag and the click below aim.
    QTest::keyClick(client, Qt::Key_Home);
    const QPoint middle = client->rect().center();

    // Over the cube the pointer is a hand and the description shows; off it, neither.
    QTest::mouseMove(client, middle);
    // The wait leaves room for the cursor to be set after the move has been handled. The note is
    // read only once the hand has appeared.
    EXPECT_TRUE(WaitFor([&] { return client->cursor().shape() == Qt::PointingHandCursor; }));
    EXPECT_EQ(Note(), QStringLiteral("Where it goes"));
    QTest::mouseMove(client, QPoint(2, 2));
    EXPECT_TRUE(WaitFor([&] { return client->cursor().shape() != Qt::PointingHandCursor; }));
    EXPECT_EQ(Note(), QString());

    // A drag of more than 3 pixels is no click; a click within 3 follows the link, a
    // file beside the scene.
    QTest::mousePress(client, Qt::LeftButton, Qt::NoModifier, middle);
    // 5 pixels are beyond the limit, so the release ends a drag and the scene stays the same.
    QTest::mouseMove(client, middle + QPoint(5, 0));
    QTest::mouseRelease(client, Qt::LeftButton, Qt::NoModifier, middle + QPoint(5, 0));
    EXPECT_EQ(window->ScenePath(), QFileInfo(scene).absoluteFilePath());
    QTest::mousePress(client, Qt::LeftButton, Qt::NoModifier, middle);
    // The release lies 2 pixels across and 3 down from the press, about 3.6 in a straight line. It
    // still counts as a click, so the limit of 3 holds for each direction on its own.
    QTest::mouseRelease(client, Qt::LeftButton, Qt::NoModifier, middle + QPoint(2, 3));
    EXPECT_EQ(window->ScenePath(), QFileInfo(target).absoluteFilePath());
    // The path changes at once but the scene loads after it. Waiting here keeps that load from
    // running into the next one.
    EXPECT_TRUE(WaitFor([] { return !CurrentLoad().loading; }));

    // "#Far" shows the scene's camera of that name.
    ASSERT_TRUE(Load(Write("camera_link.wrl", AnchorScene("#Far"))));
    QTest::keyClick(client, Qt::Key_Home);
    // 0 is the framed view that Home sets, not a camera of the scene. Far is the scene's one
    // camera and so becomes number 1 after the click.
    ASSERT_EQ(Context().viewNumber.load(), 0);
    QTest::mouseClick(client, Qt::LeftButton, Qt::NoModifier, middle);
    EXPECT_EQ(Context().viewNumber.load(), 1);
    EXPECT_TRUE(window->windowTitle().startsWith(QStringLiteral("camera_link.wrl: Far")));

    // Anything else is shown, and opened by the desktop only when the user agrees.
    ASSERT_TRUE(Load(Write("web_link.wrl", AnchorScene("http://example.com/"))));
    QTest::keyClick(client, Qt::Key_Home);
    QStringList asked;
    // Takes the place of the question to the user and notes what was asked. The answer is no, so
    // nothing leaves the viewer and the address is left standing in the status note.
    window->confirmExternalLink = [&](const QString& url) {
        asked.append(url);
        return false;
    };
    QTest::mouseClick(client, Qt::LeftButton, Qt::NoModifier, middle);
    // Asked exactly once, and with the address as the anchor gives it.
    EXPECT_EQ(asked, QStringList({"http://example.com/"}));
    EXPECT_TRUE(Note().contains(QStringLiteral("http://example.com/")));
    EXPECT_TRUE(window->ScenePath().endsWith(QStringLiteral("web_link.wrl")));
}

TEST(Links, ResolveToScenesCamerasOrTheDesktop) {
    // Relative links are taken from the folder of /scenes/house.wrl, so "../up/other.wrl.gz"
    // becomes /up/other.wrl.gz. A camera name after a file is left out of the target, while a link
    // that is just "#Entrance" names a camera of the present scene. A web address stays with the
    // desktop even when it ends in .wrl.
    struct Case {
        const char* link;
        LinkKind kind;
        const char* target;
    } cases[] = {
        {"other.wrl", LinkKind::Scene, "/scenes/other.wrl"},
        {"../up/other.wrl.gz", LinkKind::Scene, "/up/other.wrl.gz"},
        {"/abs/x.wrl", LinkKind::Scene, "/abs/x.wrl"},
        {"file:///abs/y.wrl", LinkKind::Scene, "/abs/y.wrl"},
        {"other.wrl#Entrance", LinkKind::Scene, "/scenes/other.wrl"},
        {"#Entrance", LinkKind::Camera, "Entrance"},
        {"http://example.com/a.wrl", LinkKind::Other, "http://example.com/a.wrl"},
        {"mailto:someone@example.com", LinkKind::Other, "mailto:someone@example.com"},
        {"", LinkKind::None, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        const LinkTarget t =
            ResolveLink(QString::fromUtf8(c.link), QStringLiteral("/scenes/house.wrl"));
        EXPECT_EQ(t.kind, c.kind);
        EXPECT_EQ(t.target, QString::fromUtf8(c.target));
    }
}

TEST(History, GoesBackAndForwardAndForgetsWhatWasAheadOnANewVisit) {
    SceneHistory h;
    // An empty history is valid input: it cannot go back, and asking it to yields an empty path.
    EXPECT_FALSE(HistoryCanGoBack(h));
    EXPECT_TRUE(HistoryBack(h).isEmpty());
    for (const char* path : {"a", "b", "b", "c"})
        HistoryVisit(h, QString::fromUtf8(path));
    EXPECT_EQ(h.paths, QStringList({"a", "b", "c"})) << "a reload adds nothing";
    EXPECT_EQ(HistoryBack(h), "b");
    EXPECT_EQ(HistoryBack(h), "a");
    EXPECT_FALSE(HistoryCanGoBack(h));
    EXPECT_EQ(HistoryForward(h), "b");
    // The position is at b when d is visited, so c, which was ahead, is dropped and d takes its
    // place. There is then nothing to go forward to.
    HistoryVisit(h, QStringLiteral("d"));
    EXPECT_EQ(h.paths, QStringList({"a", "b", "d"}));
    EXPECT_FALSE(HistoryCanGoForward(h));

    QStringList recent;
    // i % 11 runs from 0 to 10 and then gives 0 again, eleven different names in twelve calls. The
    // last call must put "0" at the front and leave it in the list once, and the list must stay at
    // its limit.
    for (int i = 0; i < 12; ++i)
        AddRecentFile(recent, QString::number(i % 11));
    EXPECT_EQ(recent.size(), kRecentFiles);
    EXPECT_EQ(recent.first(), "0");
    EXPECT_EQ(recent.count("0"), 1);
}

TEST_F(NavigationTest, TheOptionsWindowOpensBesideTheMainOneAndTheButtonHidesItAgain) {
    QWidget* options = OptionsWindowWidget(window->Options());
    ASSERT_NE(options, nullptr);
    // The button switches between shown and hidden, so the first click below opens the window only
    // if it starts hidden.
    ASSERT_FALSE(options->isVisible());
    // Where the screen has room beside it: the main window at the screen's left.
    const QPoint place = window->pos();
    window->move(options->screen()->availableGeometry().topLeft());
    // The window system may carry out the move later. The place for the options window depends on
    // where the main one stands, so the click has to wait for it.
    ASSERT_TRUE(
        WaitFor([&] { return window->pos() == options->screen()->availableGeometry().topLeft(); }));
    QTest::mouseClick(Button(CMD_OPTIONS), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return options->isVisible(); }));
    // The frame geometry includes the title bar and borders, so even overlapping decorations count
    // as being over the main window.
    EXPECT_FALSE(options->frameGeometry().intersects(window->frameGeometry()))
        << "over the main window";
    EXPECT_TRUE(options->screen()->availableGeometry().contains(options->frameGeometry()));
    QTest::mouseClick(Button(CMD_OPTIONS), Qt::LeftButton);
    EXPECT_TRUE(WaitFor([&] { return !options->isVisible(); }));
    window->move(place);
}

TEST_F(NavigationTest, TheProblemCountOpensTheMessagesPage) {
    ASSERT_TRUE(Load(Write("mistakes.wrl", "#VRML V1.0 ascii\nSeparator {\n"
                                           " WWWInline { name \"nowhere.wrl\" }\n"
                                           " WWWInline { name \"nowhere.wrl\" }\n"
                                           " WWWInline { name \"nowhere.wrl\" }\n"
                                           " Cube {}\n}\n")));
    auto* problems = window->statusBar()->findChild<QToolButton*>(QStringLiteral("problemCount"));
    // The count is hidden until there is something to report. The missing inlined files may be
    // noticed after the scene itself is shown, hence the wait.
    ASSERT_TRUE(WaitFor([&] { return problems->isVisible(); }));
    EXPECT_EQ(problems->text(), QStringLiteral("3 problems"));
    QTest::mouseClick(problems, Qt::LeftButton);
    QWidget* options = OptionsWindowWidget(window->Options());
    ASSERT_TRUE(WaitFor([&] { return options->isVisible(); }));
    auto* notebook = options->findChild<QTabWidget*>(QStringLiteral("notebook"));
    EXPECT_EQ(notebook->currentWidget()->objectName(), QStringLiteral("messagesPage"));
    // The three alike are one row, counted, with the file that said them.
    auto* list = options->findChild<QTreeWidget*>(QStringLiteral("messageList"));
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("3"));
    EXPECT_EQ(list->topLevelItem(0)->text(1), QStringLiteral("WWWInline file not found."));
    EXPECT_EQ(list->topLevelItem(0)->text(2), QStringLiteral("3\u00d7"));
    EXPECT_EQ(list->topLevelItem(0)->text(3), QStringLiteral("mistakes.wrl"));
    QTest::mouseClick(options->findChild<QPushButton*>(QStringLiteral("copyMessages")),
                      Qt::LeftButton);
    // The copied text puts a message on one line: the file, the line, the words and, for repeated
    // ones, the number of times.
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(
        copied.contains(QStringLiteral("mistakes.wrl:3: WWWInline file not found. (3 times)")))
        << copied.toStdString();
    // Ctrl+C in the list copies the same.
    QGuiApplication::clipboard()->clear();
    list->setFocus();
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), copied);
    options->hide();
}

TEST_F(NavigationTest, ANarrowWindowKeepsEveryButtonReachable) {
    const QSize size = window->size();
    window->resize(window->minimumWidth(), size.height());
    // Which buttons fit is decided by the width the window really has, so the test waits for the
    // resize to take effect.
    ASSERT_TRUE(WaitFor([&] { return window->width() == window->minimumWidth(); }));
    auto* overflow = window->Toolbar()->findChild<QToolButton*>(QStringLiteral("toolbarOverflow"));
    ASSERT_NE(overflow, nullptr);
    EXPECT_TRUE(WaitFor([&] { return overflow->isVisible(); }));
    // Every button is shown whole, or held by the overflow menu.
    QMenu* menu = overflow->menu();
    // Sends the signal a menu gives just before it opens, so that its entries are brought up to
    // date without popping it up, which would catch the mouse and keys.
    QMetaObject::invokeMethod(menu, "aboutToShow");
    QStringList held;
    for (QAction* action : menu->actions())
        held.append(action->text());
    for (const ToolbarButtonEntry& entry : ToolbarButtons()) {
        QToolButton* button = Button(entry.id);
        // A button is whole when its right edge lies inside the window: one 32 wide at x = 300
        // ends at 332 and does not fit into 320.
        const bool whole = button->isVisible() &&
                           button->mapTo(window, QPoint(button->width(), 0)).x() <= window->width();
        // Exactly one of the two must hold. A button that is both cut off and missing from the
        // menu cannot be reached, and one that is shown and also in the menu is there twice. The
        // menu's entries are matched by the buttons' tooltips.
        EXPECT_TRUE(whole != held.contains(button->toolTip())) << entry.tip;
    }
    EXPECT_FALSE(held.isEmpty());
    window->resize(size);
    EXPECT_TRUE(WaitFor([&] { return !overflow->isVisible(); }));
}

TEST_F(NavigationTest, ALoadIsDoneOnlyOnceItsSceneHasBeenDrawn) {
    // Frames held back: the load has ended, but nothing of it is on the screen yet.
    struct HoldFrames final : QObject {
        // While this is set the client draws nothing, yet the messages of the load still reach it.
        bool hold = true;
        int loadsDone = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == WindowMessageEvent::EventType() &&
                static_cast<WindowMessageEvent*>(e)->message == UM_LOADDONE)
                ++loadsDone;
            // Returning true swallows the event. Both kinds are held, because a repaint may arrive
            // as an update request to be turned into painting or as a paint event itself.
            return hold && (e->type() == QEvent::Paint || e->type() == QEvent::UpdateRequest);
        }
    } frames;
    window->Client()->installEventFilter(&frames);
    // Opened directly, since the states on the way matter here: first the end of the load with no
    // frame drawn, then the first frame.
    window->OpenScene(Cube());
    ASSERT_TRUE(WaitFor([&] { return frames.loadsDone > 0 && !CurrentLoad().loading; }));
    // Time enough for the title to lose its loading mark too early, if the end of the load alone
    // could cause that.
    QTest::qWait(200);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("cube.wrl (loading 100%) - Lumvane"));
    frames.hold = false;
    // The paint events held back were discarded, so a new one has to be asked for. The title may
    // lose its mark only after that frame.
    window->Client()->update();
    EXPECT_TRUE(WaitFor([] { return window->windowTitle() == QStringLiteral("cube.wrl - Lumvane"); }))
        << window->windowTitle().toStdString();
    window->Client()->removeEventFilter(&frames);
}

TEST_F(NavigationTest, ANewScenesFirstFrameIsLitAsTheFramesAfterIt) {
    // A frame drawn as soon as the scene is shown, before the main window has taken
    // UM_SCENEREADY and the refresh that follows it, and one once everything has
    // settled: a cube's flat faces under the scene's own light look the same in both.
    struct EarlyFrames final : QObject {
        // Null until taken. That makes each picture the first of its kind, and lets the test tell
        // afterwards that both moments really came.
        QImage beforeReady, beforeRefresh;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() != WindowMessageEvent::EventType()) return false;
            const auto* m = static_cast<WindowMessageEvent*>(e);
            // The filter sees the message before the client does, so this frame is drawn while the
            // client has not yet acted on UM_SCENEREADY.
            if (m->message == UM_SCENEREADY && beforeReady.isNull())
                beforeReady = gui::DrawnFrame(*window);
            // Waits for the first refresh with param2 set that follows UM_SCENEREADY. Refreshes
            // left from before the new scene are passed over.
            if (m->message == UM_REFRESH && m->param2 != 0 && !beforeReady.isNull() &&
                beforeRefresh.isNull())
                beforeRefresh = gui::DrawnFrame(*window);
            return false;
        }
    } early;
    ASSERT_TRUE(Load(Cube())); // another scene's lights in force before it
    window->Client()->installEventFilter(&early);
    // Load adds its own filter to the same client. The two do not disturb each other, because both
    // return false and pass the message on.
    ASSERT_TRUE(Load(gui::SourcePath("tests/fixtures/render/light_in_front.wrl")));
    window->Client()->removeEventFilter(&early);
    ASSERT_FALSE(early.beforeReady.isNull());
    ASSERT_FALSE(early.beforeRefresh.isNull());
    // Smoothing may still change how the surfaces are shaded, so the frame to compare with is
    // drawn after it has ended.
    ASSERT_TRUE(WaitFor([] { return Context().smoothRunning.load() == 0; }));
    const QImage settled = gui::DrawnFrame(*window);
    // The mean grey level of the picture, from 0 for black to 255 for white. A mean is enough to
    // tell a lit frame from one drawn with the wrong lights, and small differences at the edges
    // hardly move it.
    auto brightness = [](const QImage& image) {
        double sum = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                sum += qGray(image.pixel(x, y));
        return sum / (image.width() * image.height());
    };
    const double lit = brightness(settled);
    // Guards the two comparisons below, which would also pass if all three frames were black.
    ASSERT_GT(lit, 1.0);
    // Within 5 percent of the settled frame: for a mean of 100, between 95 and 105.
    EXPECT_NEAR(brightness(early.beforeReady), lit, lit * 0.05);
    EXPECT_NEAR(brightness(early.beforeRefresh), lit, lit * 0.05);
}

} // namespace

// Runs through the suite's own runner, which the tests share with the viewer window they drive.
int main(int argc, char** argv) {
    return gui::RunTests(argc, argv);
}
