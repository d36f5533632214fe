#pragma once

#include <QObject>

#include <functional>

namespace vexil::app {

// SIGTERM (logout, shutdown, kill), SIGINT and SIGHUP (the terminal closed)
// handed to the event loop: the handler only writes a byte to a socket pair,
// the one thing it may safely do, and `onSignal` runs on `context`'s thread,
// where ending the engine and putting the system proxy back is allowed.
// False when the pair cannot be made; the signals then keep their default.
bool routeTerminationSignals(QObject *context, std::function<void()> onSignal);

} // namespace vexil::app
