// The window's title and the status bar under the picture.
//
// The title names the scene: "house.wrl - Lumvane", "house.wrl (loading 45%) - Lumvane"
// while it loads (until the first frame of its scene has been drawn), "house.wrl (stopped) - Lumvane" after a stop, "house.wrl: Entrance -
// Lumvane" while one of its cameras is the view, and "Lumvane" alone before any scene.
//
// The status bar shows, left to right: a message (an anchor's description, a link), the
// load's progress while a load runs, the problems the last load reported (a button that
// opens the Messages page), the triangles of the scene shown and the frames per second.
// The rate is measured over the frames drawn in the last second; when none has been
// drawn for a second the picture stands still and the bar says so ("idle"), not a rate
// of long ago.
//
// Everything here runs on the GUI thread; Refresh reads the load's state from the Scene
// Engine (app/scene_engine.h) and is called at every change the main window sees, and
// by a timer of its own while a load runs or frames are being counted.
#pragma once

#include <QElapsedTimer>
#include <QStatusBar>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>

class QLabel;
class QProgressBar;
class QToolButton;
class QWidget;

// What the title is made of.
struct TitleState {
    QString file; // the scene's file name; empty before any scene
    bool loading = false;
    int percent = 0; // of the load under way
    bool stopped = false;
    QString camera; // the DEF name (or number) of the camera that is the view
};

QString WindowTitle(const TitleState& state);

// The frame rate of frames drawn at the given times (milliseconds, oldest first) as seen
// at now: the frames of the last second, over the time they span; -1 when fewer than two
// were drawn in the last second (the picture stands still).
int FramesPerSecond(const std::deque<qint64>& frameTimes, qint64 now);

// The camera the title names from now on: a camera's DEF name, or its number when it has
// none; empty for the framed scene.
void SetTitleCamera(const QString& camera);
QString TitleCamera();

class ViewerStatusBar final : public QStatusBar {
  public:
    // frame is the main window, whose title this bar keeps; problemsClicked opens the
    // Messages page.
    ViewerStatusBar(QWidget* frame, std::function<void()> problemsClicked);

    // Reads the load's state, the scene's figures and the frame rate and shows them, and
    // sets the frame's title when it has changed.
    void Refresh();
    // A frame has been drawn; sceneShown when the scene was in it.
    void FrameDrawn(bool sceneShown);
    // The last load ended; stopped when the stop command ended it.
    void LoadEnded(bool stopped);
    // A new load has been asked for.
    void LoadBegun();

    // A message for the user (a link, an anchor's description); empty clears it.
    void ShowNote(const QString& text);

  private:
    QWidget* frame_;
    QLabel* note_;
    QProgressBar* progress_;
    QToolButton* problems_;
    QLabel* triangles_;
    QLabel* rate_;
    QTimer ticks_;
    QElapsedTimer clock_;
    std::deque<qint64> frameTimes_;
    bool stopped_ = false;
    bool sceneShown_ = false;
    bool awaitingFrame_ = false; // a load was begun and its scene has not been drawn yet
};
