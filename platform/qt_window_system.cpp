#include "platform/qt_window_system.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QMessageBox>
#include <QMetaObject>
#include <QStandardPaths>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

int MessageQueue::Post(Message message) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        messages_.push_back(std::move(message));
    }
    posted_.notify_one();
    return 0;
}

int MessageQueue::Post(int message, intptr_t param1, intptr_t param2) {
    Message m;
    m.message = message;
    m.param1 = param1;
    m.param2 = param2;
    return Post(std::move(m));
}

bool MessageQueue::Get(Message& message) {
    std::unique_lock<std::mutex> hold(lock_);
    posted_.wait(hold, [this] { return !messages_.empty(); });
    message = std::move(messages_.front());
    messages_.pop_front();
    return message.message != WM_QUIT;
}

WindowMessageEvent::WindowMessageEvent(int message, intptr_t param1, intptr_t param2)
    : QEvent(EventType()), message(message), param1(param1), param2(param2) {}

QEvent::Type WindowMessageEvent::EventType() {
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
    return type;
}

namespace {

// A message event is made on the posting thread and read on the GUI thread. Qt's event
// queue orders the two, but with locks of its own inside Qt, which is not built with
// ThreadSanitizer, so that the order is hidden from it. This count states the order in
// the language's own terms, in every build: it is raised (release) once an event is
// made and before it is posted, and read (acquire) by the GUI thread's agent below,
// which as a filter of the application's sees every event of the GUI thread before its
// receiver and its receiver's own filters do.
std::atomic<uint64_t> messagesMade{0};

void TakeMessagesMade() {
    (void)messagesMade.load(std::memory_order_acquire);
}

// Posted to the agent alone: ring the bell.
constexpr int kRingBell = WM_USER + 0x100;

class GuiThreadAgent;
std::atomic<GuiThreadAgent*> agent{nullptr};

// The GUI thread's own object, made by the application object's constructor and
// destroyed with it: the filter above, and the receiver of what other threads ask of
// the application itself.
class GuiThreadAgent final : public QObject {
  public:
    using QObject::QObject;
    ~GuiThreadAgent() override { agent.store(nullptr, std::memory_order_release); }

  protected:
    bool eventFilter(QObject*, QEvent*) override {
        TakeMessagesMade();
        return false;
    }

    bool event(QEvent* e) override {
        TakeMessagesMade(); // whether or not Qt filters the filter's own events
        if (e->type() != WindowMessageEvent::EventType()) return QObject::event(e);
        if (static_cast<WindowMessageEvent*>(e)->message == kRingBell) QApplication::beep();
        return true;
    }
};

void MakeGuiThreadAgent() {
    QCoreApplication* app = QCoreApplication::instance();
    auto* made = new GuiThreadAgent(app);
    app->installEventFilter(made);
    agent.store(made, std::memory_order_release);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(MakeGuiThreadAgent)

int PostToWindow(QObject* target, int message, intptr_t param1, intptr_t param2) {
    if (!target || !QCoreApplication::instance()) return 1;
    auto* event = new WindowMessageEvent(message, param1, param2);
    messagesMade.fetch_add(1, std::memory_order_release);
    // Thread-safe; events of one priority reach their receiver in the order posted.
    QCoreApplication::postEvent(target, event);
    return 0;
}

// Repaints and titles are queued as calls of the widget's slots by name: Qt copies the
// arguments and makes the call in its own code. A lambda's captures would be written on
// the asking thread and read on the GUI thread in Lumvane's code, ordered only by Qt's
// hidden locks (see above).
void RequestRepaint(QWidget* widget) {
    if (!widget) return;
    // update() itself belongs to the GUI thread; the queued call lands there, and Qt
    // folds the updates asked for before the next paint into one.
    QMetaObject::invokeMethod(widget, "update", Qt::QueuedConnection);
}

void SetWindowTitle(QWidget* window, const QString& title) {
    if (!window) return;
    QMetaObject::invokeMethod(window, "setWindowTitle", Qt::QueuedConnection,
                              Q_ARG(QString, title));
}

void Beep() {
    // A message, not a queued lambda: the slot object Qt would make for one is made on
    // this thread and freed on the GUI thread in Lumvane's code.
    PostToWindow(agent.load(std::memory_order_acquire), kRingBell);
}

void ShowErrorBox(const QString& text) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error!"), text, QMessageBox::Ok);
    box.setObjectName(QStringLiteral("errorBox"));
    box.exec();
}

QPointF ClientPoint(const QWidget* widget, QPointF position) {
    // Qt counts rows from the top; the bottom row of the client is row 0 here.
    return {position.x(), double(widget->height() - 1) - position.y()};
}

namespace {

// A path handed over is shorter than a scene path (vrml/scene_context.h).
constexpr qsizetype kHandOverLimit = 4096;
// A caller that neither writes nor hangs up is cut off after this long.
constexpr int kCallerPatienceMs = 10000;

// A connection to the Unix socket at path, or -1 when no process listens there. Plain
// sockets: this runs before any application object exists.
int ConnectTo(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    if (size_t(name.size()) >= sizeof address.sun_path) return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True when a process listens there; the call is hung up at once, asking for nothing.
bool SocketAnswers(const QString& path) {
    const int fd = ConnectTo(path);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

} // namespace

SingleInstance::SingleInstance(const QString& runtimeFolder) {
    QString folder = runtimeFolder;
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) folder = QDir::tempPath();
    const QString user = QString::number(::getuid());
    lockPath_ = folder + QStringLiteral("/lumvane-%1.lock").arg(user);
    socketPath_ = folder + QStringLiteral("/lumvane-%1.socket").arg(user);
    lock_ = std::make_unique<QLockFile>(lockPath_);
}

SingleInstance::~SingleInstance() {
    Release();
}

void SingleInstance::Release() {
    if (server_) server_->close(); // removes the socket file
    server_.reset();
    if (lock_->isLocked()) lock_->unlock();
}

bool SingleInstance::AnotherRuns() {
    if (lock_->isLocked()) return false;
    if (lock_->tryLock(0)) return false;
    // The holder is alive (a dead one's lock would have been taken over); it is a
    // viewer when it answers.
    return SocketAnswers(socketPath_);
}

int SingleInstance::Listen(std::function<void(const QString& path)> open) {
    if (!lock_->isLocked()) return 1;
    // Only the lock holder removes a socket file, left behind by a viewer that died.
    QLocalServer::removeServer(socketPath_);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketPath_)) return 1;
    // Each caller's bytes are gathered until it hangs up; a caller that writes more than
    // a path or keeps the line open is cut off.
    QLocalServer* server = server_.get();
    QObject::connect(server, &QLocalServer::newConnection, server, [server, open] {
        while (QLocalSocket* caller = server->nextPendingConnection()) {
            auto received = std::make_shared<QByteArray>();
            QObject::connect(caller, &QLocalSocket::readyRead, caller, [caller, received] {
                received->append(caller->readAll());
                if (received->size() >= kHandOverLimit) {
                    received->clear();
                    caller->abort();
                }
            });
            QObject::connect(caller, &QLocalSocket::disconnected, caller, [caller, received, open] {
                received->append(caller->readAll());
                caller->deleteLater();
                if (received->isEmpty() || received->size() >= kHandOverLimit || !open) return;
                open(QFile::decodeName(*received));
            });
            QTimer::singleShot(kCallerPatienceMs, caller, [caller, received] {
                received->clear();
                caller->abort();
            });
        }
    });
    return 0;
}

int SingleInstance::HandOver(const QString& path) const {
    const QByteArray bytes = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    if (bytes.isEmpty() || bytes.size() >= kHandOverLimit) return 1;
    const int fd = ConnectTo(socketPath_);
    if (fd < 0) return 1;
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n =
            ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += n;
    }
    ::close(fd);
    return sent == bytes.size() ? 0 : 1;
}

bool SingleInstance::Owner() const {
    return lock_->isLocked();
}
