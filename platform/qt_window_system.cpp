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

int PostToWindow(QObject* target, int message, intptr_t param1, intptr_t param2) {
    if (!target || !QCoreApplication::instance()) return 1;
    // Thread-safe; events of one priority reach their receiver in the order posted.
    QCoreApplication::postEvent(target, new WindowMessageEvent(message, param1, param2));
    return 0;
}

void RequestRepaint(QWidget* widget) {
    if (!widget) return;
    // update() itself belongs to the GUI thread; the queued call lands there, and Qt
    // folds the updates asked for before the next paint into one.
    QMetaObject::invokeMethod(
        widget, [widget] { widget->update(); }, Qt::QueuedConnection);
}

void SetWindowTitle(QWidget* window, const QString& title) {
    if (!window) return;
    QMetaObject::invokeMethod(
        window, [window, title] { window->setWindowTitle(title); }, Qt::QueuedConnection);
}

void Beep() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app, [] { QApplication::beep(); }, Qt::QueuedConnection);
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
