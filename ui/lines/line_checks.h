#pragma once

// The two reachability checks of the lines: a delay test of each line's
// outbound through the running engine (URL check), and a timed TCP connect
// straight to each line's server through the host (TCP check). Both go
// through a small worker pool and report every line as soon as it is done.

#include "commands/host_commands.h"
#include "connection/line.h"
#include "connection/subscription.h"
#include "display/display_rules.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace vexil::connection {
class ConnectionController;
}

namespace vexil::lines {

using display::CheckResult;
using CheckResults = QHash<connection::LineKey, CheckResult>;

struct CheckRun {
    QList<connection::Line> lines;
    QString clientToken;
    int concurrency = 8;
    int timeoutMs = 5000;
    // The subscription body for the token.
    std::function<QCoro::Task<QString>(QString clientToken)> fetchSubscribe;
    // Called once per line, when its result is in.
    std::function<void(connection::LineKey line, CheckResult result)> onProgress;
};

// What the URL check needs from the engine's controller.
struct EngineProbe {
    // The engine's proxy names in the controller's order; none when the
    // controller could not be reached or did not answer with success.
    std::function<QCoro::Task<std::optional<QStringList>>()> proxyNames;
    // One delay test of a proxy by its engine name; never raises.
    std::function<QCoro::Task<CheckResult>(QString proxyName, int timeoutMs)> delay;
};

// The engine's own controller, at the port it has at the time of each call
// (it moves with TUN mode), testing against `probeUrl`.
EngineProbe controllerProbe(connection::ConnectionController &controller, QString probeUrl);

// A timed TCP connect to a line's server; never raises.
using ServerProbe = std::function<QCoro::Task<CheckResult>(connection::Endpoint endpoint, int timeoutMs)>;
// The host's `tcp_ping`.
ServerProbe hostTcpProbe(commands::HostCommands &host);

// Both raise a PlainError with the text users see when the check cannot start
// at all; once the probes run, a line only ever gets its own result.
QCoro::Task<CheckResults> runUrlCheck(CheckRun run, EngineProbe probe);
QCoro::Task<CheckResults> runTcpCheck(CheckRun run, ServerProbe probe);

// `job` for every index 0..count-1, taken in order by min(concurrency, count)
// workers. Returns when all are done; the first failure of a job is raised then.
QCoro::Task<> runPool(int count, int concurrency, std::function<QCoro::Task<>(int index)> job);

} // namespace vexil::lines
