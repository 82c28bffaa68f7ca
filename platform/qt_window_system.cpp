#include "platform/qt_window_system.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QMessageBox>
#include <QMetaObject>
#include <QStandardPaths>
#include <QString>
#include <QWidget>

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

// True when a process listens on the Unix socket at path. Plain sockets: this runs
// before any application object exists.
bool SocketAnswers(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    if (size_t(name.size()) >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool answered =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answered;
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

int SingleInstance::Listen() {
    if (!lock_->isLocked()) return 1;
    // Only the lock holder removes a socket file, left behind by a viewer that died.
    QLocalServer::removeServer(socketPath_);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketPath_)) return 1;
    // A viewer that starts only asks whether someone answers; its call is hung up.
    QLocalServer* server = server_.get();
    QObject::connect(server, &QLocalServer::newConnection, server, [server] {
        while (QLocalSocket* caller = server->nextPendingConnection()) {
            caller->abort();
            caller->deleteLater();
        }
    });
    return 0;
}

bool SingleInstance::Owner() const {
    return lock_->isLocked();
}
