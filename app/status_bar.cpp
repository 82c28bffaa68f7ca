/*
 * Turns the load's state, the scene's figures and the times of recent frames into the window title
 * and the widgets of the status bar. LoadBegun, LoadEnded and FrameDrawn only change a few flags
 * and the queue of frame times; Refresh then works out the title, progress, problems, triangles
 * and rate afresh from those and from the engine. While a load runs or frames are recent, a timer
 * repeats Refresh, and Refresh itself starts and stops that timer. The camera's name lies outside
 * the widget under its own lock, so it can be set without a status bar at hand.
 */
#include "app/status_bar.h"

#include "app/scene_engine.h"
#include "vrml/scene_context.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QToolButton>

#include <algorithm>
#include <mutex>
#include <utility>

namespace {

constexpr int kTickMs = 100;           // while a load runs or frames are counted
constexpr qint64 kRateWindowMs = 1000; // the frames the rate is measured over

// The name is read and written only under the lock beside it. TitleCamera returns a copy, so its
// caller keeps a valid string after the lock is released.
struct TitleCameraName {
    std::mutex lock;
    QString name;
};
TitleCameraName titleCamera;

// Drops the folders: "/scenes/house.wrl" gives "house.wrl". An empty path gives an empty name,
// which WindowTitle shows as the program's name alone.
QString FileName(const std::string& path) {
    return QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))).fileName();
}

} // namespace

QString WindowTitle(const TitleState& state) {
    const QString program = QStringLiteral("Lumvane");
    if (state.file.isEmpty()) return program;
    QString title = state.file;
    // At most one addition is made: loading goes before stopped, and stopped before the camera.
    if (state.loading)
        title += QStringLiteral(" (loading %1%)").arg(std::clamp(state.percent, 0, 100));
    else if (state.stopped)
        title += QStringLiteral(" (stopped)");
    else if (!state.camera.isEmpty())
        title += QStringLiteral(": ") + state.camera;
    return title + QStringLiteral(" - ") + program;
}

int FramesPerSecond(const std::deque<qint64>& frameTimes, qint64 now) {
    // The times are oldest first, so every frame from the first match on lies in the window. A
    // frame exactly 1000 ms old still counts.
    auto first = std::find_if(frameTimes.begin(), frameTimes.end(),
                              [now](qint64 t) { return now - t <= kRateWindowMs; });
    const auto frames = std::distance(first, frameTimes.end());
    if (frames < 2) return -1;
    const qint64 span = frameTimes.back() - *first;
    // Frames drawn within the same millisecond span 0 ms, which cannot be divided by.
    if (span <= 0) return -1;
    // n frames bound n - 1 intervals: frames at 0, 20 and 40 ms give 2 * 1000 / 40 = 50. The
    // division rounds down.
    return int((frames - 1) * 1000 / span);
}

void SetTitleCamera(const QString& camera) {
    std::lock_guard<std::mutex> hold(titleCamera.lock);
    titleCamera.name = camera;
}

QString TitleCamera() {
    std::lock_guard<std::mutex> hold(titleCamera.lock);
    return titleCamera.name;
}

ViewerStatusBar::ViewerStatusBar(QWidget* frame, std::function<void()> problemsClicked)
    : QStatusBar(frame), frame_(frame) {
    setObjectName(QStringLiteral("statusBar"));
    setSizeGripEnabled(false);

    note_ = new QLabel(this);
    note_->setObjectName(QStringLiteral("statusNote"));
    // The stretch of 1 gives the note the free width; the permanent widgets stay at the right in
    // the order they are added.
    addWidget(note_, 1);

    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("loadProgress"));
    progress_->setRange(0, 100);
    progress_->setMaximumWidth(140);
    progress_->setToolTip(QStringLiteral("How far the scene has loaded"));
    progress_->hide();
    addPermanentWidget(progress_);

    problems_ = new QToolButton(this);
    problems_->setObjectName(QStringLiteral("problemCount"));
    problems_->setAutoRaise(true);
    problems_->setToolTip(QStringLiteral("What the last load reported: show the messages"));
    problems_->hide();
    connect(problems_, &QToolButton::clicked, this, [problemsClicked] { problemsClicked(); });
    addPermanentWidget(problems_);

    triangles_ = new QLabel(this);
    triangles_->setObjectName(QStringLiteral("triangleCount"));
    triangles_->setToolTip(QStringLiteral("Triangles in the scene shown"));
    addPermanentWidget(triangles_);

    rate_ = new QLabel(this);
    rate_->setObjectName(QStringLiteral("frameRate"));
    rate_->setToolTip(QStringLiteral("Frames drawn per second while the picture changes"));
    addPermanentWidget(rate_);

    // The clock must run before the first Refresh, which reads its elapsed time.
    clock_.start();
    ticks_.setInterval(kTickMs);
    connect(&ticks_, &QTimer::timeout, this, [this] { Refresh(); });
    Refresh();
}

void ViewerStatusBar::Refresh() {
    const LoadStatus load = CurrentLoad();
    const SceneContext* context = GetSceneContext();
    const bool shown = context && context->sceneReady.load(std::memory_order_acquire) == 1;

    // A load counts as done once its scene's first frame has been drawn (or once it has
    // ended without a scene to show).
    if (awaitingFrame_ && !load.loading && !shown) awaitingFrame_ = false;
    const bool loading = load.loading || awaitingFrame_;
    TitleState title;
    // A load that showed nothing, and said why, leaves no scene to name: the plain title.
    const bool failed = !loading && !shown && !stopped_ && !LastLoadFailure().empty();
    title.file = failed ? QString() : FileName(load.path);
    title.loading = loading;
    // 456 permille shows as 45%. Between the end of the load and the first frame of its scene the
    // bar stands at 100.
    title.percent = load.loading ? load.permille / 10 : 100;
    title.stopped = stopped_ && !load.loading;
    if (shown && !load.loading) title.camera = TitleCamera();
    const QString text = WindowTitle(title);
    if (frame_->windowTitle() != text) frame_->setWindowTitle(text);

    progress_->setVisible(loading);
    if (loading) progress_->setValue(std::clamp(title.percent, 0, 100));

    const int problems = loading ? 0 : LastLoadProblemCount();
    problems_->setVisible(problems > 0);
    if (problems > 0)
        problems_->setText(problems == 1 ? QStringLiteral("1 problem")
                                         : QStringLiteral("%1 problems").arg(problems));

    const bool figures = shown && !loading;
    triangles_->setText(figures ? QStringLiteral("%1 triangles")
                                      .arg(QLocale().toString(qlonglong(LoadedPolygonCount())))
                                : QString());
    // The same clock stamps the frames in FrameDrawn, so the two times can be subtracted.
    const qint64 now = clock_.elapsed();
    const int rate = FramesPerSecond(frameTimes_, now);
    rate_->setText(!figures   ? QString()
                   : rate < 0 ? QStringLiteral("idle")
                              : QStringLiteral("%1 fps").arg(rate));

    // The timer runs while something may change by itself: a load's progress, or a rate
    // that falls to "idle" once the frames stop.
    const bool counting = !frameTimes_.empty() && now - frameTimes_.back() <= kRateWindowMs;
    if (loading || counting) {
        // Starting an active QTimer begins its interval again, so refreshes closer together than
        // the interval would keep putting off the tick.
        if (!ticks_.isActive()) ticks_.start();
    } else {
        ticks_.stop();
    }
}

void ViewerStatusBar::FrameDrawn(bool sceneShown) {
    const qint64 now = clock_.elapsed();
    if (sceneShown) {
        // A frame drawn while the load still runs does not end the wait.
        if (awaitingFrame_ && !CurrentLoad().loading) {
            awaitingFrame_ = false;
            // Makes the comparison below differ even when the scene before was shown too, so that
            // the title leaves its loading state with this very frame.
            sceneShown_ = false; // refreshed below
        }
        frameTimes_.push_back(now);
        // Keeps the queue to the last second, however long the viewer draws.
        while (!frameTimes_.empty() && now - frameTimes_.front() > kRateWindowMs)
            frameTimes_.pop_front();
    }
    // The first frame of a scene and the first of a burst show at once; the timer takes
    // the rest.
    if (sceneShown != sceneShown_ || !ticks_.isActive()) Refresh();
    sceneShown_ = sceneShown;
}

void ViewerStatusBar::LoadEnded(bool stopped) {
    stopped_ = stopped;
    Refresh();
}

void ViewerStatusBar::LoadBegun() {
    stopped_ = false;
    awaitingFrame_ = true;
    // Frames of the scene before must not count towards the rate of the new one.
    frameTimes_.clear();
    Refresh();
}

void ViewerStatusBar::ShowNote(const QString& text) {
    note_->setText(text);
}
