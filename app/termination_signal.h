// SIGTERM (and SIGINT, SIGHUP) for the viewer: the signal handler only writes a byte to
// a pipe, whose reading end a socket notifier watches in the event loop; there the
// viewer ends as a quit ends it, saving its settings.
#pragma once

#include <functional>

class QObject;

// Installs the handlers; ended runs in the event loop of parent's thread once a signal
// came. false when the pipe or the handlers could not be made.
bool WatchTerminationSignals(QObject* parent, std::function<void()> ended);
