#pragma once

// What the line-list and line-check suites share: the panel simulator, the
// engine stand-in on the program's fixed ports behind the real controller,
// the host's own tcp_ping and the fake macOS network tools, set up once per
// suite, and the probes and bodies the cases build on.

#include "app/blocking_wait.h"
#include "app/ui_root.h"
#include "commands/core_commands.h"
#include "connection/subscription.h"
#include "engine/engine_supervisor.h"
#include "home/home_model.h"
#include "lines/line_checks.h"
#include "lines/lines_model.h"
#include "connection/parsed_subscription.h"
#include "panel/account_api.h"
#include "panel/panel_errors.h"
#include "support/real_host.h"
#include "test_support.h"

#include <QScopeGuard>
#include <QTest>

#include <QCoroTimer>

#include <algorithm>
#include <memory>
#include <utility>

using namespace vexil;
using app::blockingWait;
using connection::Line;
using connection::LineKey;
using display::CheckMode;
using display::CheckResult;
using Json = nlohmann::ordered_json;

namespace vexil::test {


// Contains '+' and '/', characters that can change their meaning in a URL when they are not
// escaped.
inline const QString kDemoToken = QStringLiteral("vx+Demo/7f3a9c1e5b2d4086");

// What a probe saw: how many ran at once at most, in which order they began.
struct ProbeLog {
    int inFlight = 0;
    int peak = 0;
    // Names in the order the probes began; watchedDelay() also uses an empty list to recognise the
    // first probe.
    QStringList started;
    QList<bool> connectingAtCall; // the controller's state when each probe began
    int finished = 0;
    // Has to be set before the first probe starts, as later probes are never held.
    bool holdFirst = false; // the first probe waits until released
    // Set by the test. The held probe looks at it every 10 ms and has no time limit of its own.
    bool released = false;
    bool heldDone = false;
};

// A coroutine, so it takes its arguments by value: they must live in its frame past the first
// suspension.
inline QCoro::Task<CheckResult> watchedDelay(std::shared_ptr<ProbeLog> log, lines::EngineProbe real, QString name,
                                      int timeoutMs, bool connecting)
{
    // Decided before the name is appended; afterwards the list is no longer empty and no probe
    // would count as the first.
    const bool held = log->holdFirst && log->started.isEmpty();
    log->started.append(name);
    log->connectingAtCall.append(connecting);
    if (held) {
        while (!log->released) {
            auto pause = QCoro::sleepFor(std::chrono::milliseconds(10));
            co_await pause;
        }
        // A held probe ends with an error and never reaches the engine.
        ++log->finished;
        log->heldDone = true;
        co_return CheckResult::of(CheckResult::Kind::Error);
    }
    // real is this coroutine's own copy, so its callback stays alive while the delay test is
    // awaited.
    auto probing = real.delay(std::move(name), timeoutMs);
    const CheckResult result = co_await probing;
    ++log->finished;
    co_return result;
}

// The engine's real controller, with every delay test seen by `log`.
inline lines::EngineProbe watchedProbe(connection::ConnectionController &controller, const QString &probeUrl,
                                std::shared_ptr<ProbeLog> log)
{
    // Built once and copied into the callback. The controller is kept as a pointer and must
    // outlive the returned probe.
    const lines::EngineProbe real = lines::controllerProbe(controller, probeUrl);
    lines::EngineProbe probe;
    // Passed through as it is: only delay tests are logged.
    probe.proxyNames = real.proxyNames;
    connection::ConnectionController *c = &controller;
    probe.delay = [log, real, c](QString name, int timeoutMs) {
        // The connecting state is read at each call, which shows whether a probe was started while
        // a connection was being made.
        return watchedDelay(log, real, std::move(name), timeoutMs, c->connecting());
    };
    return probe;
}

} // namespace vexil::test

using namespace vexil::test;


namespace vexil::connection {
// How QCOMPARE shows a key that differs.
inline char *toString(const LineKey &key)
{
    // Lives in LineKey's own namespace so that QCOMPARE finds it by argument-dependent lookup.
    // QTest::toString() allocates the text, and the test framework frees it.
    return QTest::toString(key.text());
}
} // namespace vexil::connection

// Test classes derive from this; its slots prepare the parts for every test.
class LinesFixture : public QObject {
    Q_OBJECT

protected:
    vexil::test::RealHost m_real{{.engine = true, .tcpPing = true, .mac = true}};
    // The parts the cases reach by name.
    const QString &m_base = m_real.base;
    const std::unique_ptr<test::LogCapture> &m_log = m_real.log;
    const std::unique_ptr<commands::HostCommands> &m_host = m_real.host;
    const std::unique_ptr<engine::EngineSupervisor> &m_engine = m_real.engine;
    std::unique_ptr<app::UiRoot> m_ui;
    QString m_auth;
    QList<Line> m_lines;
    // The simulator's server table as it was at the start; addNamesake() extends a copy and
    // cleanup() sends the original back.
    Json m_seedServers;
    bool m_serversTouched = false;
    bool m_engineTouched = false; // stopping an engine costs seconds: only after tests that start one

    // A page of the simulator, so delay tests need no outside server.
    QString probeUrl() const { return m_base + QStringLiteral("/generate_204"); }
    connection::ConnectionController &controller() { return m_ui->connection(); }

    // Without a line the session has none selected. An empty auth means the suite's own login, so
    // a test passes a value only to use a different one.
    void setSession(std::optional<Line> line, const QString &token = kDemoToken, const QString &auth = {})
    {
        connection::SessionSnapshot s;
        s.loggedIn = true;
        s.authData = auth.isEmpty() ? m_auth : auth;
        s.clientToken = token;
        s.selectedLineJson = line ? line->toLineJson() : QString();
        m_ui->session().adopt(s);
    }
    // Applies to one line by its id; init() switches all the lines on again.
    void setListening(qint64 lineId, bool listening)
    {
        httpCall("POST", m_base + QStringLiteral("/__sim/lines"),
                 QByteArray::fromStdString(Json{{"id", lineId}, {"listening", listening}}.dump()));
    }
    // Sends just the given keys. init() sets back subscribe_form and public_ipv6, so a test that
    // changes another key has to restore it itself.
    void simSettings(const Json &settings)
    {
        httpCall("POST", m_base + QStringLiteral("/__sim/settings"), QByteArray::fromStdString(settings.dump()));
    }
    // The first line and a trojan line under its id, as a panel with one server
    // table per protocol hands them out.
    std::pair<Line, Line> addNamesake(const QString &name)
    {
        const Line first = m_lines.first();
        // Starts from the original table, so a second call replaces the earlier namesake and does
        // not add another.
        Json servers = m_seedServers;
        servers.push_back({{"id", first.id}, {"name", name.toStdString()}, {"type", "trojan"}, {"tags", {"美国"}},
                           {"rate", 1}, {"is_online", 1}, {"country", "US"}, {"host", "la21.vexil.test"},
                           {"group_id", {1}}});
        // Raised before the request, so cleanup() restores the table even when the fetch below
        // throws.
        m_serversTouched = true;
        httpCall("POST", m_base + QStringLiteral("/__sim/data"),
                 QByteArray::fromStdString(Json{{"servers", servers}}.dump()));
        // Fetched again through the panel client, so the returned line is parsed like any other.
        // The id is the same for both, which leaves the type to tell them apart.
        for (const Line &line : blockingWait(panel::fetchUserServers(m_ui->panel(), m_auth))) {
            if (line.id == first.id && line.type != first.type) {
                return {first, line};
            }
        }
        // Two equal lines mean that the namesake was not found.
        return {first, first};
    }
    bool connectEngine()
    {
        // Set before the attempt, because a connect that fails may already have started an engine.
        m_engineTouched = true;
        try {
            blockingWait(controller().connect());
            return controller().running();
        } catch (const std::exception &e) {
            qWarning().noquote() << "connect failed:" << e.what() << m_log->text().right(2000);
            return false;
        }
    }
    // The run keeps pointers to the panel client and to progress; both must outlive it. Keys are
    // added as results come in, which need not be the order of lines.
    lines::CheckRun runOver(QList<Line> lines, QString token, QList<LineKey> *progress)
    {
        lines::CheckRun run;
        run.lines = std::move(lines);
        run.clientToken = std::move(token);
        run.timeoutMs = 2000;
        panel::PanelClient *panel = &m_ui->panel();
        run.fetchSubscribe = [panel](QString t) { return panel::fetchClientSubscribe(*panel, std::move(t)); };
        run.onProgress = [progress](LineKey line, CheckResult) { progress->append(line); };
        return run;
    }
    lines::LinesConfig linesConfig() const
    {
        lines::LinesConfig config;
        config.probeUrl = probeUrl();
        // Yields four addresses on the simulator, from /ip/1 to /ip/4.
        for (int i = 1; i <= 4; ++i) {
            config.addressServices.append(m_base + QStringLiteral("/ip/%1").arg(i));
        }
        config.timing.checkTimeoutMs = 2000;
        config.timing.connectPollMs = 20;
        return config;
    }
    home::LineCheckSettings checkSettings(std::shared_ptr<ProbeLog> log)
    {
        home::LineCheckSettings settings;
        settings.pauseMs = 30;
        settings.timeoutMs = 1000;
        settings.pollMs = 20;
        connection::ConnectionController *c = &controller();
        const QString url = probeUrl();
        // Each call makes a new probe on the same log, so counts and names add up over several
        // checks. The URL is copied, since the callback outlives this method.
        settings.probe = [c, url, log] { return watchedProbe(*c, url, log); };
        return settings;
    }
    int rowOf(const lines::LinesModel &model, const Line &line) const
    {
        // One copy of the list is searched, so the index refers to a single state of the model.
        const QList<Line> shown = model.shownLines();
        for (qsizetype i = 0; i < shown.size(); ++i) {
            // Compares keys and not ids, because addNamesake() produces two lines with the same
            // id.
            if (shown.at(i).key() == line.key()) {
                return int(i);
            }
        }
        return -1;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_real.startSim());
        m_real.buildHost();
        QVERIFY(!m_real.fakeState.isEmpty());

        const app::UiConfig config = m_real.uiConfig();
        m_ui = std::make_unique<app::UiRoot>(*m_host, config);
        QVERIFY(blockingWait(m_ui->endpoints().refreshEndpoints()));
        m_auth = blockingWait(panel::login(m_ui->panel(), QStringLiteral("demo@example.com"),
                                           QStringLiteral("demo-password"))).authData;
        m_lines = blockingWait(panel::fetchUserServers(m_ui->panel(), m_auth));
        QVERIFY(m_lines.size() >= 4);
        m_seedServers = Json::parse(httpCall("GET", m_base + QStringLiteral("/__sim/data")).toStdString())["servers"];
        QVERIFY(m_seedServers.is_array());
    }
    void cleanupTestCase()
    {
        m_ui.reset();
        m_real.stopSim();
    }
    void init()
    {
        simSettings({{"subscribe_form", "json"}, {"subscribe_body", ""}, {"public_ipv6", ""}});
        for (const Line &line : m_lines) {
            setListening(line.id, true);
        }
        setSession(m_lines.first());
        m_ui->router().navigate(QStringLiteral("/"), {}, true);
    }
    void cleanup()
    {
        if (std::exchange(m_serversTouched, false)) {
            httpCall("POST", m_base + QStringLiteral("/__sim/data"),
                     QByteArray::fromStdString(Json{{"servers", m_seedServers}}.dump()));
        }
        if (!std::exchange(m_engineTouched, false)) {
            return;
        }
        try {
            blockingWait(controller().disconnect());
        } catch (...) {
        }
        QTest::qWait(50); // let a stale operation that is still winding down see it
        m_engine->endEnginesAtExit(); // what a failed test left, by the supervisor's own handles
    }
};
