// The headless client's waits: the program's controller and UI-side parts on
// the program's host modules (the macOS branches, every system tool from
// tests/fakes), the engine stand-in and the demo panel, in a HOME of its own.

#include "connect_bench.h"

#include "app/blocking_wait.h"
#include "app/error_text.h"
#include "app/host_app.h"
#include "app/response_cache.h"
#include "app/session_store.h"
#include "app/settings_access.h"
#include "connection/connection_controller.h"
#include "connection/line.h"
#include "panel/account_api.h"
#include "panel/endpoints.h"
#include "panel/panel_client.h"
#include "panel/panel_errors.h"
#include "support/fake_tools.h"
#include "support/headless_client.h"
#include "support/log_capture.h"
#include "test_support.h"

#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <csignal>
#include <memory>

namespace bench {

namespace {

using namespace vexil;
using app::blockingWait;

// Turns a caught exception into text that is never empty, so a recorded failure has something to
// show even when errorMessage gives nothing.
QString failureText(std::exception_ptr error)
{
    const QString text = app::errorMessage(error);
    return text.isEmpty() ? QStringLiteral("a failure without a message") : text;
}

// Starts from the default environment for these paths and replaces what would touch the real
// machine: the system tools, the user id and the TUN run folder, which is created here inside the
// temporary home.
engine::EngineEnvironment engineEnvironment(const platform::Paths &paths, const QString &home)
{
    engine::EngineEnvironment env = engine::defaultEngineEnvironment(paths);
    env.tools = test::fakeSystemTools();
    // A user, not root: the TUN start goes through the (fake) administrator dialog.
    env.effectiveUid = [] { return 501u; };
    // Stands for /var/run, where root makes each session's folder.
    env.tunRunBase = QDir(home).filePath(QStringLiteral("run"));
    QDir().mkpath(env.tunRunBase);
    return env;
}

// The program's parts as `vexil-tool connect --platform macos --system-tools
// tests/fakes` puts them together.
struct Client {
    // The port list and the panel client both start from the same base URL, that of the panel the
    // caller has already started, so it has to be listening before the first request goes through
    // this object.
    Client(const QString &home, const QString &base)
        : paths(platform::Os::MacOS, test::envWithHome(home)), host(paths, engineEnvironment(paths, home)),
          settings(host.commands()),
          endpoints(host.commands(), settings,
                    {QStringLiteral("127.0.0.1"), {base + QStringLiteral("/endpoints/primary.json")}, nullptr}),
          panel(host.commands(), endpoints, {base, true, false}), session(settings),
          controller(host.commands(), panel, session, config())
    {
        // Attached in the body because the store takes it by pointer; the cache is declared before
        // the session and so is destroyed after it.
        session.setCache(&cache);
    }
    // Static because the constructor calls it while the members are still being initialised.
    static connection::ControllerConfig config()
    {
        connection::ControllerConfig c;
        c.isMac = true;
        return c;
    }
    // 0 stands for no engine, which is why the recovery check in oneRun asks for a pid above 0 as
    // well as a different one.
    qint64 enginePid() { return host.engine().status().pid.value_or(0); }
    QString workDir()
    {
        const Result<QString> dir = host.engine().workDir();
        return dir ? *dir : QString();
    }

    // The declaration order is the construction order, whatever the initialiser list says: each
    // part below takes references to parts above it, so moving one up would hand it an object that
    // does not exist yet.
    platform::Paths paths;
    app::HostApp host;
    app::SettingsAccess settings;
    panel::EndpointList endpoints;
    panel::PanelClient panel;
    app::ResponseCache cache;
    app::SessionStore session;
    connection::ConnectionController controller;
};

// A step that did not complete: what it said, and the end of the host's log.
struct StepFailed {
    // The same text is already in the results when this is thrown; the catch in runClientSteps
    // uses only the type, to end the runs.
    QString text;
};

// Runs the steps against one client and files their samples or failure under the step's key. It
// keeps references to the client, the results and the log, so all three must outlive it. The check
// functions here share one convention: an empty string means the state is right, and any other
// text is the reason it is not.
class ClientRun {
public:
    ClientRun(Client &client, Results &results, const QString &fakeState, test::LogCapture &log)
        : m_c(client), m_results(results), m_fakeState(fakeState), m_log(log)
    {
    }

    // Times `operation` as step `key`; a failure ends the run there.
    void step(const QString &key, const std::function<QCoro::Task<>()> &operation,
              const std::function<QString()> &check = {})
    {
        // The operation comes as a function, not as a task, because a QCoro task starts running as
        // soon as it is created; this way nothing of it runs before the clock does.
        QElapsedTimer clock;
        clock.start();
        try {
            blockingWait(operation());
        } catch (...) {
            // fail() throws, so a step that failed never reaches the sampling below.
            fail(key, failureText(std::current_exception()));
        }
        // Read before the check runs, so the time the check takes is not part of the sample.
        const double ms = msSince(clock);
        if (const QString wrong = check ? check() : QString(); !wrong.isEmpty()) {
            fail(key, wrong);
        }
        // Reached only when the operation and its check both passed. Samples from earlier runs
        // stay under the key even if a later run fails there.
        m_results[key].ms.push_back(ms);
    }
    // A step between the timed ones; its failure counts against `key`.
    template <typename T>
    T untimed(const QString &key, QCoro::Task<T> operation)
    {
        // The task was already started by the caller when it built the argument. A caller that
        // samples the time itself, as for floor.fetch, must therefore start its clock before the
        // call. No return is needed after the catch, as fail() does not come back.
        try {
            return blockingWait(std::move(operation));
        } catch (...) {
            fail(key, failureText(std::current_exception()));
        }
    }
    void sample(const QString &key, double ms) { m_results[key].ms.push_back(ms); }
    [[noreturn]] void fail(const QString &key, const QString &text)
    {
        const QString shown = m_c.controller.errorMessageText();
        // Joins the error, the message the controller holds for the screen, if any, and the last
        // 1500 characters of the captured log, where the cause of a failed start is most likely to
        // be.
        m_results[key].failure = text + (shown.isEmpty() ? QString() : QStringLiteral("\n  the screen says: ") + shown)
            + QStringLiteral("\n  host log (end):\n") + m_log.text().right(1500);
        throw StepFailed{text};
    }
    QString connectedOn(quint16 port)
    {
        // Both are asked for: the running flag alone would also accept a phase other than
        // "connected".
        if (!m_c.controller.running() || m_c.controller.phase() != QLatin1StringView("connected")) {
            return QStringLiteral("not connected: phase ") + m_c.controller.phase();
        }
        if (m_c.controller.controllerPort() != port) {
            return QStringLiteral("controller on port %1, not %2").arg(m_c.controller.controllerPort()).arg(port);
        }
        return {};
    }
    // Needs both: the process gone from the list and the ports free, since the next start binds
    // the same ones.
    bool engineGone() { return !engineAlive(m_fakeState) && enginePortsFree(); }
    // The disconnect, then the engine's end: what the user waits for.
    QCoro::Task<> disconnectUntilGone()
    {
        auto disconnecting = m_c.controller.disconnect();
        co_await disconnecting;
        // Waits inside the coroutine by turning the event loop, so the step that runs this is
        // timed up to the engine's end and not just to the end of the disconnect call.
        if (!waitUntil([this] { return engineGone(); }, 20000)) {
            throw panel::PlainError(QStringLiteral("the engine still runs 20 s after the disconnect"));
        }
    }
    QString idle() const
    {
        return m_c.controller.phase() == QLatin1StringView("idle") ? QString()
                                                                   : QStringLiteral("phase ") + m_c.controller.phase();
    }
    // What the fake network tool keeps as a service's proxy settings.
    QString proxyFile(const QString &service) const { return m_fakeState + QStringLiteral("/proxy/") + service; }
    // The fakes' record of system tool calls starts again empty.
    void forgetToolCalls() { QFile::remove(m_fakeState + QStringLiteral("/calls.log")); }
    // Connected in TUN mode, started through the (fake) administrator dialog.
    QString elevatedOn9091()
    {
        // The port is checked first, so a connection that failed outright is reported as that and
        // not as a missing dialog. The tool record proves an elevated start only if
        // forgetToolCalls() ran just before the step.
        const QString wrong = connectedOn(9091);
        if (!wrong.isEmpty()) {
            return wrong;
        }
        return test::readAll(m_fakeState + QStringLiteral("/calls.log")).contains("osascript\t-e")
            ? QString()
            : QStringLiteral("the start did not go through the administrator dialog (osascript)");
    }

private:
    Client &m_c;
    Results &m_results;
    QString m_fakeState;
    test::LogCapture &m_log;
};

// The stand-in alone on the configuration the controller built: spawn to a
// controller that answers, and SIGTERM to its end.
bool timeEngineAlone(const QString &config, const QString &workDir, Results &results)
{
    // Gives the two floors, start and stop, with no controller or bridge involved. Returns false
    // when a floor could not be measured or the ports stayed taken, and the caller then stops the
    // runs.
    QProcess engine;
    engine.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    engine.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    engine.start(QCoreApplication::applicationDirPath() + QStringLiteral("/sing-box"),
                 {QStringLiteral("run"), QStringLiteral("-c"), config, QStringLiteral("-D"), workDir});
    const bool up = waitUntil([&engine] {
        if (engine.state() == QProcess::NotRunning) {
            return true;
        }
        QTcpSocket probe;
        // Port 9090 holds because the configuration was copied while connected without TUN; a copy
        // taken in TUN mode would belong to 9091.
        probe.connectToHost(QStringLiteral("127.0.0.1"), 9090);
        return probe.waitForConnected(100);
    }, 15000) && engine.state() != QProcess::NotRunning;
    const double startMs = msSince(clock);
    if (!up) {
        results[QStringLiteral("floor.engineStart")].failure = QStringLiteral("the stand-in's controller never answered");
        engine.kill();
        engine.waitForFinished(5000);
        return false;
    }
    results[QStringLiteral("floor.engineStart")].ms.push_back(startMs);
    clock.restart();
    ::kill(pid_t(engine.processId()), SIGTERM);
    if (!engine.waitForFinished(10000)) {
        results[QStringLiteral("floor.engineStop")].failure = QStringLiteral("the stand-in did not end on SIGTERM");
        engine.kill();
        engine.waitForFinished(5000);
        return false;
    }
    results[QStringLiteral("floor.engineStop")].ms.push_back(msSince(clock));
    // The next run connects on these ports, so it must not begin while they are still held.
    return waitUntil(enginePortsFree, 10000);
}

// One pass through all the timed steps. The order matters: each step starts from the state the one
// before left, and the pass ends disconnected with TUN and global mode off, as the next one
// expects. The first failure leaves through StepFailed and skips the rest.
void oneRun(Client &c, ClientRun &run, const connection::SessionSnapshot &start, const QList<connection::Line> &lines,
            const QString &floorConfig)
{
    const QString connect = QStringLiteral("connect");
    c.session.adopt(start);
    // Back to the first line, so that switchLine further down has a different one to go to in each
    // run.
    run.untimed(connect, c.session.setSelectedLineJson(start.selectedLineJson));
    run.untimed(connect, c.session.setClashGlobal(false));
    run.untimed(connect, c.session.setTunMode(false));

    // One subscribe request through the bridge, as the connect sends it.
    QElapsedTimer clock;
    clock.start();
    if (run.untimed(QStringLiteral("floor.fetch"), panel::fetchClientSubscribe(c.panel, start.clientToken)).isEmpty()) {
        run.fail(QStringLiteral("floor.fetch"), QStringLiteral("the subscribe request came back empty"));
    }
    run.sample(QStringLiteral("floor.fetch"), msSince(clock));

    connection::ConnectionController &ctl = c.controller;
    run.step(QStringLiteral("connect"), [&] { return ctl.connect(); }, [&] { return run.connectedOn(9090); });
    // QFile::copy does not overwrite, so without this the second run would keep the first run's
    // configuration.
    QFile::remove(floorConfig);
    // Copied now, before the TUN steps, while the engine is configured for port 9090, where
    // timeEngineAlone looks for it.
    QFile::copy(QDir(c.workDir()).filePath(QStringLiteral("config.json")), floorConfig);

    clock.restart();
    if (!run.untimed(QStringLiteral("floor.api"), ctl.api().readMode())) {
        run.fail(QStringLiteral("floor.api"), QStringLiteral("the engine's controller did not answer GET /configs"));
    }
    run.sample(QStringLiteral("floor.api"), msSince(clock));

    // The hot switch and the mode switch leave the engine running as it was.
    const qint64 pid = c.enginePid();
    // Builds the check for a step that must not restart the engine. A lost connection is reported
    // first; otherwise a pid that differs from the one read after the connect gives the
    // `otherwise` text.
    const auto sameEngine = [&c, &run, pid](const char *otherwise) {
        return [&c, &run, pid, otherwise] {
            const QString wrong = run.connectedOn(9090);
            return !wrong.isEmpty() ? wrong : c.enginePid() != pid ? QString::fromLatin1(otherwise) : QString();
        };
    };
    // Index 1 exists because runClientSteps refuses an account with fewer than two lines.
    run.step(QStringLiteral("switchLine"), [&] { return ctl.switchLine(lines.at(1).toLineJson()); },
             sameEngine("the engine was restarted: no hot switch"));

    // As the home screen's switches do it: stored first, then applied.
    enum class Switch { Global, Tun };
    // A coroutine lambda reads its captures from the lambda object, not from its own frame. It
    // must stay a named local that outlives the tasks it makes; called as a temporary, its
    // captures would dangle after the first suspension.
    const auto modeSwitch = [&c, &ctl](Switch which, bool on) -> QCoro::Task<> {
        auto storing = which == Switch::Tun ? c.session.setTunMode(on) : c.session.setClashGlobal(on);
        co_await storing;
        auto applying = which == Switch::Tun ? ctl.applyTunMode(on) : ctl.applyGlobalMode(on);
        co_await applying;
    };
    run.step(QStringLiteral("globalMode"), [&] { return modeSwitch(Switch::Global, true); },
             sameEngine("the engine was restarted: the controller API was not used"));
    // Otherwise an osascript call recorded earlier could pass for this step's own.
    run.forgetToolCalls();
    run.step(QStringLiteral("tunOn"), [&] { return modeSwitch(Switch::Tun, true); }, [&] { return run.elevatedOn9091(); });
    // The pid is not compared here; the return from port 9091 to 9090 is what shows that TUN mode
    // has ended.
    run.step(QStringLiteral("tunOff"), [&] { return modeSwitch(Switch::Tun, false); }, [&] { return run.connectedOn(9090); });
    run.untimed(QStringLiteral("tunOff"), modeSwitch(Switch::Global, false));

    // The engine killed under a settled connection: how long every program
    // on the machine keeps pointing at a dead port, and how long until the
    // connection is back by itself.
    {
        // Read afresh, because the pid noted after the connect need not be the current one after
        // the two TUN switches.
        const qint64 victim = c.enginePid();
        const QString proxyFile = run.proxyFile(QStringLiteral("Wi-Fi"));
        QElapsedTimer clock;
        clock.start();
        ::kill(pid_t(victim), SIGKILL);
        // Waiting for "off" has to come before waiting for "on": right after the kill the file
        // still says "on" from the old connection.
        if (!waitUntil([&] { return test::readAll(proxyFile).contains("webproxystate off"); }, 10000)) {
            run.fail(QStringLiteral("engineLostProxy"), QStringLiteral("the system proxy still points at the dead engine after 10 s"));
        }
        // The clock is not restarted between the two samples, so both count from the kill: a proxy
        // cleared after 40 ms and a connection back after 900 ms give 40 and 900, not 40 and 860.
        run.sample(QStringLiteral("engineLostProxy"), msSince(clock));
        const bool back = waitUntil([&] {
            return ctl.running() && !ctl.connecting() && c.enginePid() > 0 && c.enginePid() != victim
                && test::readAll(proxyFile).contains("webproxystate on");
        }, 20000);
        if (!back) {
            run.fail(QStringLiteral("engineLostBack"), QStringLiteral("not connected again 20 s after the engine was killed"));
        }
        run.sample(QStringLiteral("engineLostBack"), msSince(clock));
    }

    run.step(QStringLiteral("disconnect"), [&] { return run.disconnectUntilGone(); }, [&] { return run.idle(); });

    // TUN from the start: the elevated start through the fake osascript.
    run.untimed(QStringLiteral("tunConnect"), c.session.setTunMode(true));
    // The tunOn step left an administrator dialog in the record, which would satisfy this step's
    // check without a new one.
    run.forgetToolCalls();
    run.step(QStringLiteral("tunConnect"), [&] { return ctl.connect(); }, [&] { return run.elevatedOn9091(); });
    run.step(QStringLiteral("tunDisconnect"), [&] { return run.disconnectUntilGone(); }, [&] { return run.idle(); });
    run.untimed(QStringLiteral("tunDisconnect"), c.session.setTunMode(false));
}

} // namespace

void runClientSteps(int runs, Results &results)
{
    // Declared first so that it is destroyed last, after the client and the panel that work inside
    // it.
    QTemporaryDir home;
    const QString fakeState = test::useFakeTools(home.path());
    // In place before the client is built, so the log tail shown with a failure can include the
    // host's start.
    test::LogCapture log;

    test::PanelSim sim;
    const QString base = sim.start();
    if (base.isEmpty()) {
        results[QStringLiteral("connect")].failure = QStringLiteral("panel-sim did not start");
        return;
    }

    Client c(home.path(), base);
    connection::SessionSnapshot start;
    QList<connection::Line> lines;
    try {
        c.host.repairNetworkBlocking();
        // Thrown so that it ends in the catch below with every other set-up error; it is then
        // reported under "connect" as "signing in: rule sets: " and the reason.
        if (const Status rules = c.host.engine().ensureCnRuleSets(); !rules) {
            throw panel::PlainError(QStringLiteral("rule sets: ") + rules.error());
        }
        blockingWait(c.endpoints.loadCachedEndpoints());
        blockingWait(c.endpoints.refreshEndpoints());
        const panel::SignInResult signedIn = blockingWait(
            panel::login(c.panel, QStringLiteral("demo@example.com"), QStringLiteral("demo-password")));
        lines = blockingWait(panel::fetchUserServers(c.panel, signedIn.authData));
        if (lines.size() < 2) {
            throw panel::PlainError(QStringLiteral("the demo account has fewer than two lines"));
        }
        // Signed in once, outside the timing; each run adopts this snapshot instead of logging in
        // again.
        start.loggedIn = true;
        start.authData = signedIn.authData;
        start.clientToken = signedIn.token;
        start.selectedLineJson = lines.at(0).toLineJson();
    } catch (...) {
        results[QStringLiteral("connect")].failure = QStringLiteral("signing in: ") + failureText(std::current_exception());
        sim.stop();
        return;
    }

    // Kept apart from the engine's own config.json, which the later steps may rewrite.
    const QString floorConfig = home.filePath(QStringLiteral("floor-config.json"));
    ClientRun run(c, results, fakeState, log);
    bool failed = false;
    for (int i = 0; i < runs && !failed; ++i) {
        try {
            oneRun(c, run, start, lines, floorConfig);
        } catch (const StepFailed &) {
            failed = true;
            try {
                // Brings the client down after a step that stopped halfway. An error here is
                // dropped, since the failure worth reporting is already recorded.
                blockingWait(c.controller.disconnect());
            } catch (...) {
            }
            waitUntil([&run] { return run.engineGone(); }, 20000);
        }
        // Idle now: the stand-in alone on the same ports, still worth knowing
        // beside a step that failed.
        if (QFile::exists(floorConfig) && !timeEngineAlone(floorConfig, c.workDir(), results)) {
            // The copy is missing when the first run failed before or during its connect; the
            // floor is then skipped rather than counted as failed.
            break;
        }
    }
    // Runs after failed runs too, and before the panel stops, so the host's clean-up still finds
    // it up.
    c.host.runExitCleanup();
    sim.stop();
}

} // namespace bench
