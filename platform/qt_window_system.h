// The window system as the viewer's threads use it, over Qt 6.
//
// Threads tell one another things only by posting messages. A worker thread that takes
// messages owns a MessageQueue and loops on Get until WM_QUIT. A window of the GUI
// thread is posted to with PostToWindow, from any thread: the message travels as a
// custom QEvent through Qt's event queue, which keeps the order of posting, and is
// handled on the GUI thread by the window's event(). Repaints, titles, beeps and error
// boxes asked for from another thread are carried to the GUI thread the same way.
#pragma once

#include <QEvent>
#include <QPointF>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class QLocalServer;
class QLockFile;
class QObject;
class QWidget;

// Message identifiers. The private ones start at WM_USER; all are posted, none sent.
constexpr int WM_QUIT = 0x0002;
constexpr int WM_USER = 0x1000;
constexpr int UM_STARTUP = WM_USER + 0x01;    // a window runs its start-up
constexpr int UM_SHOWMAIN = WM_USER + 0x03;   // show the main window once its threads run
constexpr int UM_LOADSCENE = WM_USER + 0x05;  // the Scene Engine reads and parses a file
constexpr int UM_SCENEREADY = WM_USER + 0x09; // a parsed scene is ready to be shown
constexpr int UM_REFRESH = WM_USER + 0x0B;    // (reapply shading, start smoothing): relight
constexpr int UM_LOADDONE = WM_USER + 0x0D;   // (stopped): a load has ended, shown or not

struct Message {
    int message = 0;
    intptr_t param1 = 0;
    intptr_t param2 = 0;
    std::string text; // a payload that travels with the message (a file path)
};

// The message queue of a worker thread: first in, first out, safe to post to from any
// thread; posting never blocks on the reader.
class MessageQueue {
  public:
    // Appends the message. Returns 0.
    int Post(Message message);
    int Post(int message, intptr_t param1 = 0, intptr_t param2 = 0);
    // Waits for the next message and takes it out. Returns false for WM_QUIT (which is
    // taken out too), true for any other.
    bool Get(Message& message);

  private:
    std::mutex lock_;
    std::condition_variable posted_;
    std::deque<Message> messages_;
};

// A message posted to a window. Its event type is registered once with Qt.
class WindowMessageEvent final : public QEvent {
  public:
    WindowMessageEvent(int message, intptr_t param1, intptr_t param2);
    static QEvent::Type EventType();

    int message;
    intptr_t param1;
    intptr_t param2;
};

// Posts a message to a window (or any QObject) of the GUI thread, from any thread.
// Messages to the same target arrive in the order in which they were posted. Returns
// 0, or 1 when there is no target or no application object.
int PostToWindow(QObject* target, int message, intptr_t param1 = 0, intptr_t param2 = 0);

// Asks for a repaint of the widget from any thread: the widget is updated on the GUI
// thread, and several requests before it paints give one repaint.
void RequestRepaint(QWidget* widget);

// Sets a window's title from any thread.
void SetWindowTitle(QWidget* window, const QString& title);

// A short sound from any thread (the system bell).
void Beep();

// A modal message box titled "Error!" with the text. On the GUI thread it returns when
// the user has closed it. Must be called on the GUI thread: other threads leave their
// failure for the GUI thread to show.
void ShowErrorBox(const QString& text);

// A pointer position of a widget-relative Qt event in the widget's client coordinates:
// x to the right, y upwards, the origin at the bottom left pixel. Positions outside the
// widget (while a button holds the pointer) are negative or beyond the size.
QPointF ClientPoint(const QWidget* widget, QPointF position);

// The mark of a running viewer, one per user: a lock file in the user's runtime folder
// (a lock whose owner has died is taken over) and a local socket there, whose name holds
// the user id, that the running viewer listens on.
//
// A viewer that starts while another runs hands the file it was given (if any) to the
// running one over that socket: it connects, writes the file's absolute path (the
// bytes of the file name, at most kScenePathSize - 1 of them) and hangs up. A caller
// that hangs up without writing (the check of AnotherRuns) asks for nothing.
class SingleInstance {
  public:
    // runtimeFolder: where the marks live; empty for the user's runtime folder
    // ($XDG_RUNTIME_DIR).
    explicit SingleInstance(const QString& runtimeFolder = QString());
    // Gives the marks up when this is the running viewer.
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the lock when it is free. Returns true when another viewer holds it and
    // answers on its socket: this one must end. With the lock held by a process that
    // does not answer, returns false without being the running viewer. Needs no
    // application object, so a second viewer never opens the display.
    bool AnotherRuns();
    // Once the application object exists, the running viewer listens on its socket;
    // every path handed over reaches open (on the GUI thread) once its caller has hung
    // up. 0, or 1 when this is not the running viewer or the socket cannot be made.
    int Listen(std::function<void(const QString& path)> open = {});
    // From a viewer that found another running: hands path over (made absolute against
    // the current directory first). Needs no application object. 0, or 1 when the
    // running viewer cannot be reached or the path is too long.
    int HandOver(const QString& path) const;
    // True when this holds the lock.
    bool Owner() const;
    // Gives the marks up (the destructor does too): the socket is closed and removed,
    // the lock released.
    void Release();

    QString LockPath() const { return lockPath_; }
    QString SocketPath() const { return socketPath_; }

  private:
    QString lockPath_;
    QString socketPath_;
    std::unique_ptr<QLockFile> lock_;
    std::unique_ptr<QLocalServer> server_;
};
