// The lighting page as a person uses it: with a scene shown, moving a light's slider
// relights the picture in the main window.
#include "app/options_window.h"
#include "gui_support.h"
#include "platform/qt_window_system.h"

#include <QApplication>
#include <QImage>
#include <QSlider>
#include <QTabWidget>
#include <QToolButton>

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
    ASSERT_EQ(light->value(), 63);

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

int main(int argc, char** argv) {
    return gui::RunTests(argc, argv);
}
