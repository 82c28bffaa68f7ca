// The options window under a real display: what its pages show, what moving their
// controls writes into the settings and the light table, and what reaches the main
// client; and the pictures and texts the toolbar and the pages load.
#include "app/options_window.h"
#include "platform/qt_window_system.h"
#include "render/light_nodes.h"
#include "render/settings.h"
#include "resources/string_table.h"
#include "vrml/scene_context.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabWidget>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The three values of an OpenGL hint, as the settings store them. They follow one another, and the
// slider positions 0, 1 and 2 stand for them in this order.
constexpr int32_t kDontCare = 0x1100;
constexpr int32_t kFastest = 0x1101;
constexpr int32_t kNicest = 0x1102;
// One degree in radians, pi / 180. The crease setting is kept in radians while its slider counts
// degrees.
constexpr double kDegree = 0.017453292222222222;

// A copy of what a message carried, since the event itself is deleted once it has been delivered.
struct Posted {
    int message;
    intptr_t param1;
    intptr_t param2;
};

// Stands in for the main client: keeps every message posted to it.
class MainClientStandIn : public QWidget {
  public:
    std::vector<Posted> messages;

    // Delivers what has been posted so far and hands it over.
    std::vector<Posted> Take() {
        // Posted events wait in the queue until the event loop runs. This delivers the ones for
        // this widget at once, so a test sees what its last action caused.
        QCoreApplication::sendPostedEvents(this, WindowMessageEvent::EventType());
        std::vector<Posted> taken;
        // Swapping with an empty vector leaves nothing behind, so each call returns just what has
        // come since the one before.
        taken.swap(messages);
        return taken;
    }

  protected:
    bool event(QEvent* e) override {
        if (e->type() == WindowMessageEvent::EventType()) {
            auto* m = static_cast<WindowMessageEvent*>(e);
            messages.push_back({m->message, m->param1, m->param2});
            // The message is recorded and reported as handled. Other events go to QWidget, without
            // which the widget would not behave as one.
            return true;
        }
        return QWidget::event(e);
    }
};

// Checks that exactly one refresh was posted since the last Take, and takes it. In these tests
// param1 is 1 when a light changed and param2 is 1 when smoothing has to start again. A wrong
// count ends this helper but not the test that called it.
void ExpectOneRefresh(MainClientStandIn& client, intptr_t param1, intptr_t param2) {
    std::vector<Posted> posted = client.Take();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].message, UM_REFRESH);
    EXPECT_EQ(posted[0].param1, param1);
    EXPECT_EQ(posted[0].param2, param2);
}

class OptionsWindowTest : public ::testing::Test {
  protected:
    // The context comes from GetSceneContext and is not made anew for a test, so what the tests
    // change in it is put back to known values here.
    void SetUp() override {
        context = GetSceneContext();
        ASSERT_NE(context, nullptr);
        // Must come before the light slots are filled, because the ambient slot takes its
        // intensity from the default settings.
        SetDefaultSettings();
        for (LightSlot& slot : context->lights)
            slot = LightSlot{};
        context->lights[0].on = 1;
        // Shows as position 50 on the headlight's slider.
        context->lights[0].intensity = 0.5f;
        // Slot 8 holds the ambient light, after the headlight in slot 0 and the scene's lights in
        // slots 1 to 7. The setting and the slot have to agree.
        context->lights[8].intensity = context->settings.ambientIntensity;
        context->lastLightId = kLightZero + 7; // a scene with every light
        // No scene is shown and no smoothing runs unless a test says so. The smooth angle slider
        // acts differently when there is a scene.
        context->sceneReady.store(0);
        context->smoothRunning.store(0);
        context->smoothStop.store(0);
        context->mouseInput.redrawPending.store(0);
    }

    // Runs even when a test has stopped at a failed assertion. The window is closed while client,
    // which it posts to, still exists.
    void TearDown() override { CloseOptionsWindow(window); }

    // Creates the window with the values in force, shows it and waits until it is on
    // the screen.
    void Open() {
        // The controls take the values in force when the window is made and when it is shown, so a
        // test that wants other values sets them before calling Open.
        window = CreateOptionsWindow(&client);
        ASSERT_NE(window, nullptr);
        ShowOptionsWindow(window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Frame()));
    }

    QWidget* Frame() { return OptionsWindowWidget(window); }
    QTabWidget* Notebook() { return Frame()->findChild<QTabWidget*>("notebook"); }
    // The controls carry their number as object name, so slider 5013 is found under "5013". An
    // unknown number gives null.
    QSlider* Slider(int id) { return Frame()->findChild<QSlider*>(QString::number(id)); }
    QLabel* Text(int id) { return Frame()->findChild<QLabel*>(QString::number(id)); }
    QCheckBox* LightBalls() { return Frame()->findChild<QCheckBox*>("5120"); }

    void SelectPage(int index) {
        // Bringing a page to the front makes it read its values again. Tests use a change of page
        // and back to compare the controls with the stored settings.
        Notebook()->setCurrentIndex(index);
        QApplication::processEvents();
    }

    SceneContext* context = nullptr;
    MainClientStandIn client;
    OptionsWindow* window = nullptr;
};

TEST_F(OptionsWindowTest, PagesShowTheValuesInForce) {
    SettingsRecord& s = context->settings;
    // The values differ from the defaults and from one control to the next, so a slider wired to
    // the wrong setting shows up.
    s.shadingQuality = kFastest;
    s.creaseAdjust = static_cast<float>(20 * kDegree);
    s.shininessAdjust = -0.3f;
    s.pointQuality = kNicest;
    s.polygonQuality = kDontCare;
    s.ambientIntensity = 0.25f;
    s.showLightBalls = 0;
    const float intensities[8] = {0.0f, 0.7f, 0.35f, 1.0f, 0.56f, 0.05f, 0.0f, 0.9f};
    for (int k = 0; k < 8; ++k)
        context->lights[k].intensity = intensities[k];

    // Made without Open, because the window has to be looked at while it is still hidden.
    window = CreateOptionsWindow(&client);
    ASSERT_NE(window, nullptr);
    QWidget* frame = Frame();
    EXPECT_FALSE(frame->isVisible()); // made hidden; the options command shows it
    EXPECT_EQ(frame->windowTitle(), "Lumvane - options");
    EXPECT_EQ(frame->size(), QSize(480, 450));
    // Equal minimum and maximum sizes mean that the user cannot resize the window.
    EXPECT_EQ(frame->minimumSize(), frame->maximumSize());
    EXPECT_TRUE(frame->isWindow());

    ShowOptionsWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    ASSERT_EQ(Notebook()->count(), 3);
    EXPECT_EQ(Notebook()->tabText(0), "Quality");
    EXPECT_EQ(Notebook()->tabText(1), "Lighting");
    EXPECT_EQ(Notebook()->tabText(2), "Messages");
    EXPECT_EQ(Notebook()->widget(0)->findChild<QLabel*>("statusLine")->text(),
              "How the scene is drawn");
    EXPECT_EQ(Notebook()->widget(1)->findChild<QLabel*>("statusLine")->text(),
              "How bright each light shines");
    // Each slider is named in plain words beside it and explained by its tooltip.
    const struct {
        const char* label;
        int slider;
    } rows[] = {{"Shading", 5003},
                {"Smoothing angle", 5013},
                {"Shininess", 5023},
                {"Points", 5033},
                {"Round shapes", 5043}};
    for (const auto& row : rows) {
        QLabel* found = nullptr;
        // The label is found by its words, then its buddy is compared, which ties the text a user
        // reads to the slider it belongs to.
        for (QLabel* l : Notebook()->widget(0)->findChildren<QLabel*>())
            if (l->text() == row.label) found = l;
        ASSERT_NE(found, nullptr) << row.label;
        EXPECT_EQ(found->buddy(), Slider(row.slider)) << row.label;
        EXPECT_FALSE(Slider(row.slider)->toolTip().isEmpty()) << row.label;
    }

    EXPECT_EQ(Slider(5003)->value(), 1);
    // The middle, 45, means no change and each step is one degree, so 20 degrees more is 65.
    // Shininess counts down from 100 in hundredths: -0.3 gives 70.
    EXPECT_EQ(Slider(5013)->value(), 65);
    EXPECT_EQ(Slider(5023)->value(), 70);
    EXPECT_EQ(Slider(5033)->value(), 2);
    EXPECT_EQ(Slider(5043)->value(), 0);
    // The text items say what the positions mean from the start.
    const struct {
        int id;
        const char* text;
    } texts[] = {{5002, "Fastest"},
                 {5012, "20% more"},
                 {5022, "30% less"},
                 {5032, "Nicest"},
                 {5042, "\"Don't care\""}};
    for (const auto& t : texts)
        EXPECT_EQ(Text(t.id)->text(), t.text) << t.id;

    // Lights the scene does not have (it has three) cannot be moved, and show no value.
    context->lastLightId = kLightZero + 3;
    SelectPage(1);
    // The intensities times 100, so 0.35 stands at 35. The slider of a missing light still takes
    // its position; it is just disabled and its value label left empty.
    const int positions[8] = {0, 70, 35, 100, 56, 5, 0, 90};
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(Slider(5101 + k)->orientation(), Qt::Vertical);
        EXPECT_EQ(Slider(5101 + k)->maximum(), 100);
        EXPECT_EQ(Slider(5101 + k)->value(), positions[k]);
        EXPECT_EQ(Slider(5101 + k)->isEnabled(), k <= 3);
        QLabel* value = Frame()->findChild<QLabel*>(QStringLiteral("lightValue%1").arg(k));
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->text(), k <= 3 ? QStringLiteral("%1%").arg(positions[k]) : QString());
    }
    EXPECT_EQ(Frame()->findChild<QLabel*>(QStringLiteral("ambientValue"))->text(), "25%");
    EXPECT_EQ(Slider(5109)->orientation(), Qt::Horizontal);
    EXPECT_EQ(Slider(5109)->value(), 25);
    EXPECT_EQ(LightBalls()->text(), "Show lights as balls");
    EXPECT_FALSE(LightBalls()->isChecked());

    // Showing them wrote nothing and told the main client nothing.
    EXPECT_TRUE(client.Take().empty());
    EXPECT_EQ(s.shininessAdjust, -0.3f);
    EXPECT_EQ(context->mouseInput.redrawPending.load(), 0);
}

TEST_F(OptionsWindowTest, ValuesBeyondTheSlidersShowAtTheirEnds) {
    // The default shininess, 0.8, lies beyond the slider's top; crease angles beyond
    // 45 degrees either way sit at the ends.
    context->settings.creaseAdjust = 1.0f; // about 57 degrees
    Open();
    // 100 is the scene's own shininess, and 0.8 above it would be 180. The crease of 57 degrees
    // would be 102 and stops at 90.
    EXPECT_EQ(Slider(5023)->value(), 100);
    EXPECT_EQ(Slider(5013)->value(), 90);
    EXPECT_EQ(Slider(5033)->value(), 0); // GL_DONT_CARE
    EXPECT_TRUE(LightBalls()->isChecked());
    EXPECT_FLOAT_EQ(context->settings.shininessAdjust, 0.8f); // nothing was written back

    context->settings.creaseAdjust = -1.0f;
    SelectPage(1);
    SelectPage(0); // a page that comes to the front shows the values in force
    // 45 - 57 lies below 0, so the slider stops at its lower end.
    EXPECT_EQ(Slider(5013)->value(), 0);
}

TEST_F(OptionsWindowTest, EveryPositionReadsBackAsItself) {
    // A position written by a slider and read back when its page comes to the front
    // again stays where the user left it.
    Open();
    for (int p = 0; p <= 90; ++p) {
        Slider(5013)->setValue(p);
        // Going to the other page and back makes the slider load the stored value. Without that
        // the check would just read the position set a moment ago.
        SelectPage(1);
        SelectPage(0);
        ASSERT_EQ(Slider(5013)->value(), p) << "smooth angles";
    }
    for (int p = 0; p <= 100; ++p) {
        Slider(5023)->setValue(p);
        SelectPage(1);
        SelectPage(0);
        ASSERT_EQ(Slider(5023)->value(), p) << "shininess";
    }
    SelectPage(1);
    // Rounding matters here: 0.29 as a float is slightly less than 0.29, and cutting off the
    // fraction after multiplying by 100 could bring 29 back as 28.
    for (int p = 0; p <= 100; ++p) {
        Slider(5104)->setValue(p);
        Slider(5109)->setValue(p);
        SelectPage(0);
        SelectPage(1);
        ASSERT_EQ(Slider(5104)->value(), p) << "light 3";
        ASSERT_EQ(Slider(5109)->value(), p) << "ambient";
    }
}

TEST_F(OptionsWindowTest, LightSlidersWriteTheLightTableAndRelight) {
    Open();
    SelectPage(1);
    // Throws away anything posted while the window opened, so that the counts below begin at zero.
    client.Take();

    // The sliders of the light slots are numbered from 5101, so slot 3 has 5104.
    QSlider* light3 = Slider(5104);
    light3->setFocus();
    // One arrow step is one hundredth of full intensity, and each step that changes the value
    // posts a refresh of its own.
    QTest::keyClick(light3, Qt::Key_Up);
    EXPECT_EQ(light3->value(), 1);
    EXPECT_FLOAT_EQ(context->lights[3].intensity, 0.01f);
    ExpectOneRefresh(client, 1, 0);
    EXPECT_EQ(context->mouseInput.redrawPending.load(), 1);

    QTest::keyClick(light3, Qt::Key_End);
    EXPECT_EQ(context->lights[3].intensity, 1.0f);
    ExpectOneRefresh(client, 1, 0);
    QTest::keyClick(light3, Qt::Key_Home);
    EXPECT_EQ(context->lights[3].intensity, 0.0f);
    ExpectOneRefresh(client, 1, 0);

    // The headlight is slot 0; raising it brings it back from the dark.
    context->lights[0].intensity = 0.0f;
    SelectPage(0);
    SelectPage(1);
    client.Take();
    QTest::keyClick(Slider(5101), Qt::Key_PageUp);
    EXPECT_FLOAT_EQ(context->lights[0].intensity, 0.1f);
    ExpectOneRefresh(client, 1, 0);

    // A drag counts once, when the arm is let go.
    QSlider* light7 = Slider(5108);
    // Points just inside the ends of the slider. It is vertical with its lowest value at the
    // bottom, so the press at the bottom takes hold of the arm at 0.
    const QPoint top(light7->width() / 2, 2);
    const QPoint bottom(light7->width() / 2, light7->height() - 3);
    QTest::mousePress(light7, Qt::LeftButton, {}, bottom);
    QTest::mouseMove(light7, QPoint(light7->width() / 2, light7->height() / 2));
    QTest::mouseMove(light7, top);
    // The drag has passed the middle and reached the top, yet nothing has been posted. Relighting
    // the scene at each pixel of the way would be costly.
    EXPECT_TRUE(client.Take().empty());
    QTest::mouseRelease(light7, Qt::LeftButton, {}, top);
    EXPECT_EQ(light7->value(), 100);
    EXPECT_EQ(context->lights[7].intensity, 1.0f);
    ExpectOneRefresh(client, 1, 0);

    // The ambient slider sets both the setting and the ambient slot.
    QSlider* ambient = Slider(5109);
    QTest::keyClick(ambient, Qt::Key_Right);
    // One step up from the default of 0.2. If the two places differed, the page and the lighting
    // would disagree about the ambient light.
    EXPECT_FLOAT_EQ(context->settings.ambientIntensity, 0.21f);
    EXPECT_FLOAT_EQ(context->lights[8].intensity, 0.21f);
    ExpectOneRefresh(client, 1, 0);

    // Only the slots that were moved changed.
    EXPECT_EQ(context->lights[1].intensity, 0.0f);
    EXPECT_EQ(context->lights[2].intensity, 0.0f);
}

TEST_F(OptionsWindowTest, LightBallsClickTwiceRestores) {
    Open();
    SelectPage(1);
    client.Take();
    ASSERT_EQ(context->settings.showLightBalls, 1);
    // Works out where the style draws the box itself. The widget may be wider than its box and
    // text, and a click on the empty part would not switch it.
    QStyleOptionButton option;
    option.initFrom(LightBalls());
    const QPoint box =
        LightBalls()->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option).center();
    QTest::mouseClick(LightBalls(), Qt::LeftButton, {}, box);
    EXPECT_EQ(context->settings.showLightBalls, 0);
    EXPECT_FALSE(LightBalls()->isChecked());
    // param1 is 0 here, unlike for the light sliders: the balls are drawn or left out, and no
    // light changes.
    ExpectOneRefresh(client, 0, 0);
    QTest::keyClick(LightBalls(), Qt::Key_Space);
    EXPECT_EQ(context->settings.showLightBalls, 1);
    EXPECT_TRUE(LightBalls()->isChecked());
    ExpectOneRefresh(client, 0, 0);
}

TEST_F(OptionsWindowTest, HintSlidersWriteHintValuesAndShowTheStringTable) {
    Open();
    client.Take();
    // A slider, the text item beside it and the setting it writes. The pointer to member lets one
    // loop check three different fields.
    struct Hint {
        int slider;
        int text;
        int32_t SettingsRecord::*setting;
    };
    for (Hint h : {Hint{5003, 5002, &SettingsRecord::shadingQuality},
                   Hint{5033, 5032, &SettingsRecord::pointQuality},
                   Hint{5043, 5042, &SettingsRecord::polygonQuality}}) {
        QSlider* slider = Slider(h.slider);
        EXPECT_EQ(slider->maximum(), 2);
        // Home follows End so that the slider really moves to 0, wherever it stood. A slider
        // already at 0 would write nothing on Home.
        QTest::keyClick(slider, Qt::Key_End);
        QTest::keyClick(slider, Qt::Key_Home);
        EXPECT_EQ(context->settings.*h.setting, kDontCare) << h.slider;
        EXPECT_EQ(Text(h.text)->text(), "\"Don't care\"");
        QTest::keyClick(slider, Qt::Key_Right);
        EXPECT_EQ(context->settings.*h.setting, kFastest) << h.slider;
        EXPECT_EQ(Text(h.text)->text(), "Fastest");
        QTest::keyClick(slider, Qt::Key_Right);
        EXPECT_EQ(context->settings.*h.setting, kNicest) << h.slider;
        EXPECT_EQ(Text(h.text)->text(), "Nicest");
        std::vector<Posted> posted = client.Take();
        // An End from the end position moves nothing: shading and polygons start there.
        const size_t moves = h.slider == 5033 ? 4 : 3;
        ASSERT_EQ(posted.size(), moves) << h.slider;
        for (const Posted& p : posted) {
            EXPECT_EQ(p.message, UM_REFRESH);
            EXPECT_EQ(p.param1, 0);
            EXPECT_EQ(p.param2, 0);
        }
    }
}

// The next load cuts round shapes into the chosen quality's segments, coarser ones too.
TEST_F(OptionsWindowTest, PolygonQualitySetsTheSegmentCounts) {
    Open();
    QSlider* slider = Slider(5043);
    // A reference to the live settings, so the counts read in the loop are those after each key.
    const SettingsRecord& s = context->settings;
    // The keys build on each other: Home goes to "Don't care" with 24 segments, one step right to
    // Fastest with 16 and the next to Nicest with 32. The coarsest choice is thus in the middle,
    // not at the start.
    for (auto [key, segments] : {std::pair{Qt::Key_Home, 24}, std::pair{Qt::Key_Right, 16},
                                 std::pair{Qt::Key_Right, 32}}) {
        QTest::keyClick(slider, key);
        for (int32_t count : {s.coneSegments, s.cylinderSegments, s.sphereSlices, s.sphereStacks})
            EXPECT_EQ(count, segments) << s.polygonQuality;
    }
}

TEST_F(OptionsWindowTest, ShininessShowsItsChangeFromTheScene) {
    Open();
    client.Take();
    QSlider* slider = Slider(5023);
    // The default of 0.8 is shown as 100 because the slider ends there.
    ASSERT_EQ(slider->value(), 100);
    QTest::keyClick(slider, Qt::Key_PageDown);
    QTest::keyClick(slider, Qt::Key_PageDown);
    QTest::keyClick(slider, Qt::Key_PageDown);
    // Three page steps of 10 from 100, and (70 - 100) / 100 = -0.3 is stored. Each step posts one
    // refresh.
    EXPECT_EQ(slider->value(), 70);
    EXPECT_EQ(Text(5022)->text(), "30% less");
    EXPECT_FLOAT_EQ(context->settings.shininessAdjust, -0.3f);
    EXPECT_EQ(client.Take().size(), 3u);
    QTest::keyClick(slider, Qt::Key_End);
    EXPECT_EQ(Text(5022)->text(), "Scene Default");
    // The top means no change, so 0 is stored and not the 0.8 that was there at the start. A value
    // beyond the slider is lost once the user moves it.
    EXPECT_EQ(context->settings.shininessAdjust, 0.0f);
    ExpectOneRefresh(client, 0, 0);
}

TEST_F(OptionsWindowTest, SmoothAnglesChangeCreaseAdjust) {
    Open();
    client.Take();
    QSlider* slider = Slider(5013);
    ASSERT_EQ(slider->value(), 45);
    // Ticks stand at 0, 45 and 90: the two ends and the middle, where the scene's own angles are
    // used.
    EXPECT_EQ(slider->tickInterval(), 45);

    // No scene shown: the value is stored and nothing is posted.
    QTest::keyClick(slider, Qt::Key_End);
    EXPECT_EQ(Text(5012)->text(), "45% more");
    EXPECT_FLOAT_EQ(context->settings.creaseAdjust, static_cast<float>(45 * kDegree));
    QTest::keyClick(slider, Qt::Key_Home);
    EXPECT_EQ(Text(5012)->text(), "45% less");
    EXPECT_FLOAT_EQ(context->settings.creaseAdjust, static_cast<float>(-45 * kDegree));
    EXPECT_TRUE(client.Take().empty());
    EXPECT_EQ(context->mouseInput.redrawPending.load(), 0);

    // A scene is shown and a smoothing pass runs: the pass is ended before the value
    // changes, and the main client is asked to start a new one.
    context->sceneReady.store(1);
    context->smoothStop.store(0);
    // The flags of a running pass, set by hand. The thread below plays the pass: it watches
    // smoothStop and clears smoothRunning when it ends.
    context->smoothRunning.store(1);
    std::atomic<bool> stopped{false};
    std::atomic<bool> clicksDone{false};
    // Starts at 0, which is not the value expected later, so a thread that never recorded anything
    // is noticed.
    std::atomic<float> creaseSeenAtStop{0.0f};
    std::thread pass([&] {
        // clicksDone is a second way out. If the slider never asked for a stop, the loop would
        // otherwise spin for ever and join would hang the test.
        while (context->smoothStop.load() == 0 && !clicksDone.load())
            std::this_thread::yield();
        if (context->smoothStop.load() == 0) return; // nobody asked the pass to end
        stopped.store(true);
        // Read before smoothRunning is cleared, while the pass still counts as running. It must
        // see the old crease value here, because a pass must not have its angle changed under it.
        creaseSeenAtStop.store(context->settings.creaseAdjust);
        // Clearing the flag is the pass's last act. The release order makes what it did before
        // visible to a thread that sees the 0 with an acquire load.
        context->smoothRunning.store(0, std::memory_order_release);
    });
    slider->setFocus();
    // From position 0 up to 45, the middle, one degree at a time. The first step meets the running
    // pass and the later ones find it ended.
    for (int i = 0; i < 45; ++i)
        QTest::keyClick(slider, Qt::Key_Right);
    clicksDone.store(true);
    pass.join();
    EXPECT_TRUE(stopped.load());
    EXPECT_FLOAT_EQ(creaseSeenAtStop.load(), static_cast<float>(-45 * kDegree));
    EXPECT_EQ(Text(5012)->text(), "Scene Default");
    EXPECT_EQ(context->settings.creaseAdjust, 0.0f);
    std::vector<Posted> posted = client.Take();
    // One refresh for each step, with param2 set to 1 to ask for smoothing to begin again with the
    // new angle.
    ASSERT_EQ(posted.size(), 45u);
    EXPECT_EQ(posted.back().message, UM_REFRESH);
    EXPECT_EQ(posted.back().param1, 0);
    EXPECT_EQ(posted.back().param2, 1);
    EXPECT_EQ(context->smoothRunning.load(), 0);
    EXPECT_EQ(context->mouseInput.redrawPending.load(), 1);
}

TEST_F(OptionsWindowTest, EnterLeavesThePageAloneAndEscapeOrCloseHideTheWindow) {
    Open();
    client.Take();
    QSlider* slider = Slider(5023);
    slider->setFocus();
    // A copy taken before any key, compared as a whole at the end, so that a change to any setting
    // is found and not just one to shininess.
    const SettingsRecord before = context->settings;
    for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
        QTest::keyClick(slider, Qt::Key(key));
        // Sent to the window as well as to the slider, because a key the focused control does not
        // want goes on to its parents.
        QTest::keyClick(Frame(), Qt::Key(key));
    }
    QApplication::processEvents();
    EXPECT_TRUE(Frame()->isVisible());
    QTest::keyClick(slider, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Frame()->isVisible(); }));
    EXPECT_EQ(std::memcmp(&before, &context->settings, sizeof before), 0);
    EXPECT_TRUE(client.Take().empty());

    // Escape has hidden the window and not destroyed it, so the same one can be shown again to try
    // the Close button.
    ShowOptionsWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Frame()));
    auto* buttons = Frame()->findChild<QDialogButtonBox*>(QStringLiteral("closeButtons"));
    ASSERT_NE(buttons, nullptr);
    QTest::mouseClick(buttons->button(QDialogButtonBox::Close), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Frame()->isVisible(); }));
}

TEST_F(OptionsWindowTest, ClosingHidesAndShowingAgainShowsNewLights) {
    Open();
    SelectPage(1);
    // The 0.5 that SetUp gives the headlight.
    ASSERT_EQ(Slider(5101)->value(), 50);
    Frame()->close();
    QApplication::processEvents();
    EXPECT_FALSE(Frame()->isVisible());

    // A scene with lights of its own darkens the headlight while the window is hidden.
    context->lights[0].intensity = 0.0f;
    context->lights[1].intensity = 0.7f;
    // The table changed while no page was in front, so showing the window has to read the lights
    // again. It must not post anything in doing so, as the last check confirms.
    ShowOptionsWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Frame()));
    EXPECT_EQ(Slider(5101)->value(), 0);
    EXPECT_EQ(Slider(5102)->value(), 70);
    EXPECT_TRUE(client.Take().empty());
}

// Every picture the toolbar and the pages ask for, by id.
const int kPictureIds[] = {1010, 3010, 3015, 3020, 3025, 3035, 3040, 3045, 3115, 3120, 3125,
                           3130, 3140, 3145, 3150, 3160, 3165, 3170, 4000, 5130, 5131, 5132};

TEST_F(OptionsWindowTest, EveryPictureIsInTheResources) {
    for (int id : kPictureIds) {
        const QString path = QStringLiteral(":/icons/%1.svg").arg(id);
        ASSERT_TRUE(QFile::exists(path)) << id;
        // Through Qt's SVG plugin, as the toolbar and the pages load them.
        QImageReader reader(path);
        // Fails when the SVG plugin is not available, even though the file is there.
        ASSERT_TRUE(reader.canRead()) << id;
        EXPECT_EQ(reader.format(), "svg") << id;
        // 4000 is a wide strip and the rest are square icons. The size is asked for before the
        // scaled size is set.
        EXPECT_EQ(reader.size(), id == 4000 ? QSize(560, 33) : QSize(32, 32)) << id;
        reader.setScaledSize(QSize(32, 32));
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << id;
        // Counts the pixels that are not fully transparent. A picture can load without error and
        // still show nothing, so more than an eighth of the 1024 pixels, 128, must be covered.
        int covered = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                covered += qAlpha(image.pixel(x, y)) > 0;
        EXPECT_GT(covered, 32 * 32 / 8) << id;
    }

    // The lighting page found its bulbs through the SVG plugins.
    Open();
    for (int id : {5130, 5131, 5132}) {
        QLabel* picture = Frame()->findChild<QLabel*>(QStringLiteral("picture%1").arg(id));
        ASSERT_NE(picture, nullptr) << id;
        EXPECT_FALSE(picture->pixmap().isNull()) << id;
    }
    // One object name is shared by seven labels, so findChildren is needed to count them.
    EXPECT_EQ(Frame()->findChildren<QLabel*>("picture5132").size(), 7);
}

TEST(StringTable, EntriesAreCutToTheBuffer) {
    char buffer[16];
    // The result is the number of characters without the terminating zero: ten for the words and
    // two for the quotes around them.
    EXPECT_EQ(LoadStringEntry(1, buffer, 16), 12);
    EXPECT_STREQ(buffer, "\"Don't care\"");
    EXPECT_EQ(LoadStringEntry(2, buffer, 16), 7);
    EXPECT_STREQ(buffer, "Fastest");
    EXPECT_EQ(LoadStringEntry(3, buffer, 16), 6);
    EXPECT_STREQ(buffer, "Nicest");
    // A buffer of 4 holds three characters and the terminating zero, and the result is the
    // shortened length.
    EXPECT_EQ(LoadStringEntry(3, buffer, 4), 3);
    EXPECT_STREQ(buffer, "Nic");
    // The entries run from 1 to 3. A number on either side gives 0 and an empty string; the buffer
    // still held "Nic" here, so the call must have cleared it.
    EXPECT_EQ(LoadStringEntry(0, buffer, 16), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(LoadStringEntry(4, buffer, 16), 0);
    EXPECT_STREQ(buffer, "");
}

} // namespace

int main(int argc, char** argv) {
    // Has to exist before the first test, since the fixture holds a QWidget and Qt allows no
    // widget without an application object.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
