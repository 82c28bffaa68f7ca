/*
 * Carries a termination signal into the event loop, where ordinary code may run: the handler
 * writes to a pipe, and a notifier on its other end empties the pipe and calls ended. The pipe
 * must exist before the handlers are installed, since they write to it.
 */
#include "app/termination_signal.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

// Async-signal-safe: one write, errno kept.
void OnSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] ssize_t written = write(signalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

bool WatchTerminationSignals(QObject* parent, std::function<void()> ended) {
    if (signalPipe[0] < 0 && pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, parent, [ended = std::move(ended)] {
        char bytes[16];
        // The pipe does not block, so the loop ends once it is empty; signals that came close
        // together give one call.
        while (read(signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        ended();
    });
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    bool installed = true;
    // After a failure the other signals still get their handler, but the result stays false.
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        installed = sigaction(signal, &action, nullptr) == 0 && installed;
    return installed;
}
