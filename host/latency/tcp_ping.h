#pragma once

#include "commands/host_commands.h"
#include "platform/result.h"

#include <QString>

namespace vexil::latency {

// Milliseconds to open one TCP connection to host:port (name resolution not
// counted), or the failure text. Blocking: run it on a worker thread.
Result<qint64> tcpPingBlocking(const QString &host, quint16 port, quint64 timeoutMs);

void registerCommand(commands::HostCommands &commands);

} // namespace vexil::latency
