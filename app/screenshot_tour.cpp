#include "app/screenshot_tour.h"

#include "app/menu_bar.h"

#include "app/main_window.h"
#include "app/options_window.h"
#include "app/scene_engine.h"
#include "app/timer_thread.h"
#include "app/toolbar.h"
#include "platform/qt_window_system.h"
#include "render/camera.h"
#include "vrml/scene_context.h"

#include <QDir>
#include <QEvent>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>

#include <functional>
#include <vector>

namespace {

constexpr int kTickMs = 20;
constexpr int kPatienceTicks = 60 * 1000 / kTickMs; // a minute for any one stop
constexpr int kStepsHeld = 8;                       // navigation steps a drag is held for

const char* const kNames[] = {
    "viewer.png",
    "walk.png",
    "spin.png",
    "lines.png",
    "options-quality.png",
    "options-lighting.png",
    "options-messages.png",
    "view-menu.png",
};

class Tour final : public QObject {
  public:
    Tour(MainWindow* window, const QString& folder) : window_(window), folder_(folder) {
        window_->Client()->installEventFilter(this);
        BuildStops();
        connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
        timer_.start(kTickMs);
    }

  protected:
    // Notes the refresh that starts the smoothing of a new scene.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == WindowMessageEvent::EventType()) {
            auto* m = static_cast<WindowMessageEvent*>(event);
            if (m->message == UM_REFRESH && m->param2 != 0) smoothingStarted_ = true;
        }
        return false;
    }

  private:
    using Stop = std::function<bool()>; // true once the stop is done

    void Tick() {
        if (!window_) return;
        if (next_ >= stops_.size()) return Finish(0);
        if (++ticks_ > kPatienceTicks) return Finish(1);
        if (!stops_[next_]()) return;
        ++next_;
        ticks_ = 0;
    }

    void Finish(int status) {
        timer_.stop();
        if (window_) PostToWindow(window_->Client(), WM_QUIT, status);
        deleteLater();
    }

    // The scene has been shown and smoothed, and nothing is loading.
    bool SceneSettled() {
        const SceneContext* context = GetSceneContext();
        return window_->Shown() && context && !CurrentLoad().loading &&
               context->sceneReady.load() == 1 && smoothingStarted_ &&
               context->smoothRunning.load() == 0;
    }

    bool Reopen() {
        smoothingStarted_ = false;
        window_->OpenScene(window_->ScenePath());
        return true;
    }

    // The window as the screen shows it: its widgets, with a frame drawn now in the
    // client's place.
    bool SaveWindow(const char* name) {
        QPixmap shot = window_->grab();
        {
            QPainter painter(&shot);
            painter.drawImage(window_->Client()->geometry().topLeft(), window_->FramePicture());
        }
        return Save(shot.toImage(), name);
    }

    // The View menu dropped from the menu bar, as a click on it drops it.
    bool OpenViewMenu() {
        QMenuBar* bar = window_->menuBar();
        QMenu* view = window_->Menus().view;
        view->popup(bar->mapToGlobal(bar->actionGeometry(view->menuAction()).bottomLeft()));
        return true;
    }

    // The screen where the window is, the open menu over it.
    bool SaveViewMenu(const char* name) {
        QMenu* view = window_->Menus().view;
        if (!view->isVisible()) return false;
        const QRect area = window_->frameGeometry();
        QPixmap shot = window_->screen()->grabWindow(0, area.x(), area.y(), area.width(),
                                                     area.height());
        view->hide();
        return Save(shot.toImage(), name);
    }

    bool SaveOptionsPage(int index, const char* name) {
        QWidget* frame = OptionsWindowWidget(window_->Options());
        if (!frame) return Failed();
        auto* notebook = frame->findChild<QTabWidget*>(QStringLiteral("notebook"));
        if (!notebook || index >= notebook->count()) return Failed();
        if (!frame->isVisible()) ShowOptionsWindow(window_->Options());
        notebook->setCurrentIndex(index);
        return Save(frame->grab().toImage(), name);
    }

    bool Save(const QImage& image, const char* name) {
        const QImage opaque = image.convertToFormat(QImage::Format_RGB888);
        // The smallest files: the pictures are committed with the guide.
        if (!opaque.save(QDir(folder_).filePath(QString::fromUtf8(name)), "PNG", 0))
            return Failed();
        return true;
    }

    bool Failed() {
        Finish(1);
        return false;
    }

    // Holds a drag for kStepsHeld navigation steps: start sets it up, the stop ends
    // once the steps have been taken and the drag is let go.
    Stop HoldDrag(std::function<void(MouseInput&)> start) {
        auto target = std::make_shared<uint64_t>(0);
        return [start, target] {
            MouseInput& mouse = GetSceneContext()->mouseInput;
            if (*target == 0) {
                start(mouse);
                mouse.motionActive.store(1);
                WakeTimer();
                *target = TimerStepCount() + kStepsHeld;
                return false;
            }
            if (TimerStepCount() < *target) return false;
            mouse.motionActive.store(0);
            mouse.button1Down.store(0);
            mouse.button2Down.store(0);
            return true;
        };
    }

    void BuildStops() {
        auto settled = [this] { return SceneSettled(); };
        stops_ = {
            settled,
            [this] { return SaveWindow("viewer.png"); },
            // Button 1 held 60 pixels above where it went down: forward, no turn.
            HoldDrag([](MouseInput& mouse) {
                mouse.turnInput.store(0);
                mouse.forwardInput.store(60);
                mouse.navigationMode.store(1);
                mouse.button1Down.store(1);
            }),
            [this] { return SaveWindow("walk.png"); },
            [this] { return Reopen(); },
            settled,
            // Button 2 dragged a little to the right and down, and held.
            HoldDrag([](MouseInput& mouse) {
                UpdateTrackball(0.0f, 0.0f, 0.05f, -0.012f);
                mouse.navigationMode.store(4);
                mouse.button2Down.store(1);
            }),
            [this] { return SaveWindow("spin.png"); },
            [this] {
                window_->Command(CMD_POLYGON_MODE);
                return true;
            },
            [this] { return SaveWindow("lines.png"); },
            [this] {
                window_->Command(CMD_POLYGON_MODE);
                window_->Command(CMD_POLYGON_MODE);
                return true;
            },
            [this] { return SaveOptionsPage(0, "options-quality.png"); },
            [this] { return SaveOptionsPage(1, "options-lighting.png"); },
            [this] { return SaveOptionsPage(2, "options-messages.png"); },
            [this] {
                OptionsWindowWidget(window_->Options())->hide();
                return OpenViewMenu();
            },
            [this] { return SaveViewMenu("view-menu.png"); },
        };
    }

    QPointer<MainWindow> window_;
    QString folder_;
    QTimer timer_;
    std::vector<Stop> stops_;
    size_t next_ = 0;
    int ticks_ = 0;
    bool smoothingStarted_ = false;
};

} // namespace

void StartScreenshotTour(MainWindow* window, const QString& folder) {
    QDir().mkpath(folder);
    new Tour(window, folder); // deletes itself when it ends
}

const char* const* ScreenshotNames(int* count) {
    *count = int(std::size(kNames));
    return kNames;
}
