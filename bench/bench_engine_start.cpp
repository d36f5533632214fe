// How long `start_singbox` takes until the engine is spawned, as the UI waits
// for it: a first start (nothing ran before) and a restart of a running engine,
// which waits for the old one's ports. The engine is the stand-in beside this
// program, on two free ports of its own as the program's are; a fresh HOME each run.
//
//   bench_engine_start [--runs N]
//
// Prints the median, min and max of each, in milliseconds.

#include "commands/host_commands.h"
#include "engine/engine_supervisor.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTemporaryDir>

#include <QCoroTask>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using namespace vexil;

QByteArray config(quint16 mixedPort, quint16 controllerPort)
{
    return R"({
  "log": {"level": "info", "output": "box.log"},
  "inbounds": [{"type": "mixed", "tag": "mixed-in", "listen": "127.0.0.1", "listen_port": )"
        + QByteArray::number(mixedPort) + R"(}],
  "outbounds": [{"type": "direct", "tag": "direct"}],
  "experimental": {"clash_api": {"external_controller": "127.0.0.1:)"
        + QByteArray::number(controllerPort) + R"("}}
})";
}

quint16 freePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

double timedStart(commands::HostCommands &host)
{
    QElapsedTimer clock;
    clock.start();
    const commands::CommandReply reply =
        QCoro::waitFor(host.invoke(QStringLiteral("start_singbox"), commands::Json{{"tunMode", false}}));
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    if (!reply.ok) {
        std::fprintf(stderr, "start_singbox failed: %s\n", qPrintable(reply.error));
        return -1;
    }
    return ms;
}

struct Run {
    double firstMs = -1;
    double restartMs = -1;
};

Run runOnce()
{
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.remove(QStringLiteral("XDG_DATA_HOME"));
    const platform::Paths paths(platform::Os::Other, env);
    engine::EngineEnvironment engineEnv = engine::defaultEngineEnvironment(paths);
    engineEnv.engineDir = QCoreApplication::applicationDirPath();
    engineEnv.controllerPort = freePort();
    engineEnv.mixedPort = freePort();
    engine::EngineSupervisor supervisor(engineEnv);
    commands::HostCommands host;
    supervisor.registerCommands(host);
    if (!supervisor.writeConfig(config(engineEnv.mixedPort, engineEnv.controllerPort))) {
        return {};
    }
    int ended = 0;
    QObject::connect(&supervisor, &engine::EngineSupervisor::childFinished, [&ended] { ++ended; });
    Run run;
    run.firstMs = timedStart(host);
    // Up and listening, as a running engine is when the user restarts it.
    QDeadlineTimer listening(5000);
    while (!listening.hasExpired() && QTcpServer().listen(QHostAddress::LocalHost, engineEnv.mixedPort)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    run.restartMs = timedStart(host);
    QCoro::waitFor(supervisor.stop());
    const QDeadlineTimer reaped(5000);
    while (ended < 2 && !reaped.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return run;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

void report(const char *what, const std::vector<double> &v)
{
    std::printf("%s: median %.1f ms, min %.1f ms, max %.1f ms\n", what, median(v),
                *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int runs = 9;
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args.at(i) == QLatin1StringView("--runs") && i + 1 < args.size()) {
            runs = std::max(1, args.at(++i).toInt());
        } else {
            std::fputs("usage: bench_engine_start [--runs N]\n", stderr);
            return 2;
        }
    }
    std::vector<double> first;
    std::vector<double> restart;
    for (int i = 0; i < runs; ++i) {
        const Run r = runOnce();
        if (r.firstMs < 0 || r.restartMs < 0) {
            return 1;
        }
        first.push_back(r.firstMs);
        restart.push_back(r.restartMs);
    }
    std::printf("start_singbox until the engine is spawned (%d runs)\n", runs);
    report("first start", first);
    report("restart of a running engine", restart);
    return 0;
}
