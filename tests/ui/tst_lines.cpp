// The line list and the line checks on real parts: the panel simulator, the
// engine stand-in on the program's fixed ports behind the real controller,
// the host's own tcp_ping, and the fake macOS network tools.

#include "app/blocking_wait.h"
#include "app/ui_root.h"
#include "commands/core_commands.h"
#include "connection/subscription.h"
#include "engine/engine_supervisor.h"
#include "home/home_model.h"
#include "http/passport_http.h"
#include "latency/tcp_ping.h"
#include "lines/line_checks.h"
#include "lines/lines_model.h"
#include "connection/parsed_subscription.h"
#include "panel/account_api.h"
#include "panel/panel_errors.h"
#include "sysproxy/system_proxy.h"
#include "support/fake_tools.h"
#include "support/headless_client.h"
#include "support/log_capture.h"
#include "test_support.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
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

namespace {

const QString kDemoToken = QStringLiteral("vx+Demo/7f3a9c1e5b2d4086");

QByteArray httpCall(const QByteArray &method, const QString &url, const QByteArray &body = {})
{
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setTransferTimeout(10000);
    QNetworkReply *reply = network.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const QByteArray answer = reply->readAll();
    delete reply;
    return answer;
}

// What a probe saw: how many ran at once at most, in which order they began.
struct ProbeLog {
    int inFlight = 0;
    int peak = 0;
    QStringList started;
    QList<bool> connectingAtCall; // the controller's state when each probe began
    int finished = 0;
    bool holdFirst = false; // the first probe waits until released
    bool released = false;
    bool heldDone = false;
};

QCoro::Task<CheckResult> fakeDelay(std::shared_ptr<ProbeLog> log, QString name, int holdMs)
{
    log->started.append(name);
    log->peak = std::max(log->peak, ++log->inFlight);
    auto pause = QCoro::sleepFor(std::chrono::milliseconds(holdMs));
    co_await pause;
    --log->inFlight;
    ++log->finished;
    co_return CheckResult::delay(holdMs + 1);
}

QCoro::Task<CheckResult> watchedDelay(std::shared_ptr<ProbeLog> log, lines::EngineProbe real, QString name,
                                      int timeoutMs, bool connecting)
{
    const bool held = log->holdFirst && log->started.isEmpty();
    log->started.append(name);
    log->connectingAtCall.append(connecting);
    if (held) {
        while (!log->released) {
            auto pause = QCoro::sleepFor(std::chrono::milliseconds(10));
            co_await pause;
        }
        ++log->finished;
        log->heldDone = true;
        co_return CheckResult::of(CheckResult::Kind::Error);
    }
    auto probing = real.delay(std::move(name), timeoutMs);
    const CheckResult result = co_await probing;
    ++log->finished;
    co_return result;
}

// The engine's real controller, with every delay test seen by `log`.
lines::EngineProbe watchedProbe(connection::ConnectionController &controller, const QString &probeUrl,
                                std::shared_ptr<ProbeLog> log)
{
    const lines::EngineProbe real = lines::controllerProbe(controller, probeUrl);
    lines::EngineProbe probe;
    probe.proxyNames = real.proxyNames;
    connection::ConnectionController *c = &controller;
    probe.delay = [log, real, c](QString name, int timeoutMs) {
        return watchedDelay(log, real, std::move(name), timeoutMs, c->connecting());
    };
    return probe;
}

// Line names that never contain one another ("L1" would match "L10" by the contained-name rule).
QString fixtureName(int i)
{
    return QStringLiteral("L%1").arg(i, 2, 10, QChar(u'0'));
}

// A JSON-form body of `count` lines named L01, L02, ... on loopback.
QString fixtureBody(int count)
{
    Json outbounds = Json::array();
    for (int i = 1; i <= count; ++i) {
        outbounds.push_back({{"type", "vless"}, {"tag", fixtureName(i).toStdString()}, {"server", "127.0.0.1"},
                             {"server_port", 20000 + i}});
    }
    return QString::fromStdString(Json{{"outbounds", outbounds}}.dump());
}

QList<Line> fixtureLines(int count)
{
    QList<Line> lines;
    for (int i = 1; i <= count; ++i) {
        Line line;
        line.id = i;
        line.name = fixtureName(i);
        line.type = QStringLiteral("vless");
        lines.append(line);
    }
    return lines;
}

// The simulator's subscription with the outbound of `lineName` moved to `server`.
QCoro::Task<QString> movedSubscription(panel::PanelClient *panel, QString token, QString lineName, QString server)
{
    auto fetching = panel::fetchClientSubscribe(*panel, token);
    const QString text = co_await fetching;
    Json document = Json::parse(text.toStdString());
    for (Json &outbound : document["outbounds"]) {
        if (connection::nameMatch(QString::fromStdString(outbound.value("tag", "")), lineName)) {
            outbound["server"] = server.toStdString();
        }
    }
    co_return QString::fromStdString(document.dump());
}

QString slotText(CheckMode mode, const std::optional<CheckResult> &result)
{
    return display::resultSlot(mode, result, false).text;
}

} // namespace

namespace vexil::connection {
// How QCOMPARE shows a key that differs.
char *toString(const LineKey &key)
{
    return QTest::toString(key.text());
}
} // namespace vexil::connection

class TestLines : public QObject {
    Q_OBJECT

    QProcess m_sim;
    QString m_base;
    QTemporaryDir m_home;
    QString m_fakeState;
    std::unique_ptr<test::LogCapture> m_log;
    std::unique_ptr<platform::Paths> m_paths;
    std::unique_ptr<settings::SettingsRegistry> m_registry;
    std::unique_ptr<commands::HostCommands> m_host;
    std::unique_ptr<http::PassportHttp> m_bridge;
    std::unique_ptr<engine::EngineSupervisor> m_engine;
    std::unique_ptr<sysproxy::SystemProxy> m_proxy;
    std::unique_ptr<app::UiRoot> m_ui;
    QString m_auth;
    QList<Line> m_lines;
    Json m_seedServers;
    bool m_serversTouched = false;
    bool m_engineTouched = false; // stopping an engine costs seconds: only after tests that start one

    QString probeUrl() const { return m_base + QStringLiteral("/generate_204"); }
    connection::ConnectionController &controller() { return m_ui->connection(); }

    void setSession(std::optional<Line> line, const QString &token = kDemoToken, const QString &auth = {})
    {
        connection::SessionSnapshot s;
        s.loggedIn = true;
        s.authData = auth.isEmpty() ? m_auth : auth;
        s.clientToken = token;
        s.selectedLineJson = line ? line->toLineJson() : QString();
        m_ui->session().adopt(s);
    }
    void setListening(qint64 lineId, bool listening)
    {
        httpCall("POST", m_base + QStringLiteral("/__sim/lines"),
                 QByteArray::fromStdString(Json{{"id", lineId}, {"listening", listening}}.dump()));
    }
    void simSettings(const Json &settings)
    {
        httpCall("POST", m_base + QStringLiteral("/__sim/settings"), QByteArray::fromStdString(settings.dump()));
    }
    // The first line and a trojan line under its id, as a panel with one server
    // table per protocol hands them out.
    std::pair<Line, Line> addNamesake(const QString &name)
    {
        const Line first = m_lines.first();
        Json servers = m_seedServers;
        servers.push_back({{"id", first.id}, {"name", name.toStdString()}, {"type", "trojan"}, {"tags", {"美国"}},
                           {"rate", 1}, {"is_online", 1}, {"country", "US"}, {"host", "la21.vexil.test"},
                           {"group_id", {1}}});
        m_serversTouched = true;
        httpCall("POST", m_base + QStringLiteral("/__sim/data"),
                 QByteArray::fromStdString(Json{{"servers", servers}}.dump()));
        for (const Line &line : blockingWait(panel::fetchUserServers(m_ui->panel(), m_auth))) {
            if (line.id == first.id && line.type != first.type) {
                return {first, line};
            }
        }
        return {first, first};
    }
    bool connectEngine()
    {
        m_engineTouched = true;
        try {
            blockingWait(controller().connect());
            return controller().running();
        } catch (const std::exception &e) {
            qWarning().noquote() << "connect failed:" << e.what() << m_log->text().right(2000);
            return false;
        }
    }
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
        settings.probe = [c, url, log] { return watchedProbe(*c, url, log); };
        return settings;
    }
    int rowOf(const lines::LinesModel &model, const Line &line) const
    {
        const QList<Line> shown = model.shownLines();
        for (qsizetype i = 0; i < shown.size(); ++i) {
            if (shown.at(i).key() == line.key()) {
                return int(i);
            }
        }
        return -1;
    }

private slots:
    void initTestCase()
    {
        m_base = vexil::test::startPanelSim(m_sim);
        QVERIFY(!m_base.isEmpty());

        m_fakeState = m_home.filePath(QStringLiteral("fake-tools"));
        QDir().mkpath(m_fakeState);
        QVERIFY(test::writeFile(m_fakeState + QStringLiteral("/services"), "Wi-Fi\n"));
        qputenv("FAKE_TOOLS_DIR", m_fakeState.toLocal8Bit());
        m_log = std::make_unique<test::LogCapture>();

        const platform::SystemTools tools = test::fakeSystemTools();

        m_paths = std::make_unique<platform::Paths>(platform::Os::Other, test::envWithHome(m_home.path()));
        m_registry = std::make_unique<settings::SettingsRegistry>([this] { return m_paths->appDataDir(); });
        m_host = std::make_unique<commands::HostCommands>();
        commands::registerCoreCommands(*m_host, {*m_paths, m_registry.get(), [](const QUrl &) { return true; }});
        m_bridge = std::make_unique<http::PassportHttp>();
        m_bridge->registerCommand(*m_host);
        const QString bin = QString::fromLocal8Bit(qgetenv("VEXIL_BIN_DIR"));
        engine::EngineEnvironment env{*m_paths, tools, bin, bin, 9090, 15490,
                                      [] { return 501u; }, [] { return QCoreApplication::applicationPid(); }};
        m_engine = std::make_unique<engine::EngineSupervisor>(env);
        m_engine->registerCommands(*m_host);
        m_proxy = std::make_unique<sysproxy::SystemProxy>(tools);
        m_proxy->registerCommands(*m_host);
        latency::registerCommand(*m_host);

        app::UiConfig config;
        config.panelBaseUrl = m_base;
        config.endpointDocUrls = {m_base + QStringLiteral("/endpoints/primary.json")};
        config.isMac = true;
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
        m_sim.terminate();
        m_sim.waitForFinished(5000);
    }
    void init()
    {
        simSettings({{"subscribe_form", "json"}, {"public_ipv6", ""}});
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
        QProcess::execute(QString::fromLocal8Bit(qgetenv("VEXIL_FAKES_DIR")) + QStringLiteral("/pkill"),
                          {QStringLiteral("-x"), QStringLiteral("sing-box")});
    }

    // ---- The check engines ------------------------------------------------------

    void checksOnRealParts_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("closedText");
        QTest::newRow("url, through the engine") << QStringLiteral("url") << QStringLiteral("不确定可用");
        QTest::newRow("tcp, straight to the server") << QStringLiteral("tcp") << QStringLiteral("访问受限");
    }
    void checksOnRealParts()
    {
        QFETCH(QString, mode);
        QFETCH(QString, closedText);
        const bool url = mode == QLatin1StringView("url");
        if (url) {
            QVERIFY(connectEngine());
        }
        const qint64 closed = m_lines.at(2).id;
        setListening(closed, false);

        QList<LineKey> progress;
        lines::CheckRun run = runOver(m_lines, kDemoToken, &progress);
        const lines::CheckResults results = url
            ? blockingWait(lines::runUrlCheck(run, lines::controllerProbe(controller(), probeUrl())))
            : blockingWait(lines::runTcpCheck(run, lines::hostTcpProbe(*m_host)));

        // Every line once, each reported as it finished.
        QSet<LineKey> expected;
        for (const Line &line : m_lines) {
            expected.insert(line.key());
        }
        QCOMPARE(progress.size(), m_lines.size());
        QCOMPARE(QSet<LineKey>(progress.cbegin(), progress.cend()), expected);
        QCOMPARE(results.size(), m_lines.size());

        const CheckMode checkMode = url ? CheckMode::Url : CheckMode::Tcp;
        for (const Line &line : m_lines) {
            const QString text = slotText(checkMode, results.value(line.key()));
            if (line.id == closed) {
                QCOMPARE(text, closedText);
            } else if (url) {
                QCOMPARE(text, QStringLiteral("可用"));
            } else {
                QVERIFY2(text.endsWith(QStringLiteral(" ms")), qPrintable(line.name + u' ' + text));
            }
        }
    }

    void checksRefuseBeforeAnyProbe_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("expected");
        QTest::newRow("url, share-link body") << "url" << "uri" << kDemoToken << "当前订阅形态不支持 URL 检测";
        QTest::newRow("tcp, share-link body") << "tcp" << "uri" << kDemoToken << "当前订阅形态不支持 TCP 检测";
        QTest::newRow("url, blank token") << "url" << "json" << " " << "未保存 client token，无法拉取订阅";
        QTest::newRow("tcp, blank token") << "tcp" << "json" << "" << "未保存 client token，无法拉取订阅";
        QTest::newRow("url, engine not running") << "url" << "json" << kDemoToken << "Clash API 不可用，请确认 VPN 已连接";
    }
    void checksRefuseBeforeAnyProbe()
    {
        QFETCH(QString, mode);
        QFETCH(QString, form);
        QFETCH(QString, token);
        QFETCH(QString, expected);
        simSettings({{"subscribe_form", form.toStdString()}});
        QVERIFY(!controller().running());

        auto log = std::make_shared<ProbeLog>();
        int tcpProbes = 0;
        QList<LineKey> progress;
        lines::CheckRun run = runOver(m_lines, token, &progress);
        QString message = QStringLiteral("<no failure>");
        try {
            if (mode == QLatin1StringView("url")) {
                blockingWait(lines::runUrlCheck(run, watchedProbe(controller(), probeUrl(), log)));
            } else {
                const lines::ServerProbe real = lines::hostTcpProbe(*m_host);
                blockingWait(lines::runTcpCheck(run, [&tcpProbes, real](connection::Endpoint e, int ms) {
                    ++tcpProbes;
                    return real(std::move(e), ms);
                }));
            }
        } catch (const panel::PlainError &e) {
            message = e.message();
        }
        QCOMPARE(message, expected);
        QVERIFY(progress.isEmpty());
        QVERIFY(log->started.isEmpty());
        QCOMPARE(tcpProbes, 0);
    }

    void poolRunsAtMostItsConcurrency_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("concurrency");
        QTest::addColumn<int>("peak");
        QTest::newRow("more lines than workers") << 20 << 8 << 8;
        QTest::newRow("fewer lines than workers") << 3 << 8 << 3;
        QTest::newRow("one at a time") << 4 << 1 << 1;
    }
    void poolRunsAtMostItsConcurrency()
    {
        QFETCH(int, count);
        QFETCH(int, concurrency);
        QFETCH(int, peak);
        auto log = std::make_shared<ProbeLog>();
        lines::EngineProbe probe;
        const QString body = fixtureBody(count);
        probe.proxyNames = [count]() -> QCoro::Task<std::optional<QStringList>> {
            QStringList names;
            for (int i = 1; i <= count; ++i) {
                names.append(fixtureName(i));
            }
            co_return names;
        };
        // The first line is by far the slowest: the others must not wait for it.
        probe.delay = [log](QString name, int) { return fakeDelay(log, name, name == fixtureName(1) ? 150 : 10); };
        lines::CheckRun run;
        run.lines = fixtureLines(count);
        run.clientToken = QStringLiteral("t");
        run.concurrency = concurrency;
        run.fetchSubscribe = [body](QString) -> QCoro::Task<QString> { co_return body; };
        QList<LineKey> progress;
        run.onProgress = [&progress](LineKey line, CheckResult) { progress.append(line); };

        const lines::CheckResults results = blockingWait(lines::runUrlCheck(run, probe));
        QCOMPARE(log->peak, peak);
        QCOMPARE(results.size(), count);
        QCOMPARE(progress.size(), count);
        // Taken in list order.
        QStringList order;
        for (int i = 1; i <= count; ++i) {
            order.append(fixtureName(i));
        }
        QCOMPARE(log->started, order);
        if (concurrency > 1) {
            QCOMPARE(progress.last(), run.lines.first().key()); // reported when done, not in list order
        }
    }

    // The per-run reading of a body answers exactly as the line rules on the text do.
    void parsedSubscriptionAgreesWithTheLineRules_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QList<Line>>("lines");

        const QString simBody = blockingWait(panel::fetchClientSubscribe(m_ui->panel(), kDemoToken));
        QTest::newRow("the simulator's subscription") << simBody << m_lines;

        auto line = [](qint64 id, const char *name, const char *type) {
            Line l;
            l.id = id;
            l.name = QString::fromUtf8(name);
            l.type = QString::fromUtf8(type);
            return l;
        };
        const Json chains = {
            {"outbounds",
             Json::array({{{"type", "selector"}, {"tag", "节点选择"}, {"outbounds", Json::array({"A", "B"})}},
                          {{"type", "vless"}, {"tag", "A 香港"}, {"server", " 10.0.0.1 "}, {"detour", "hop"}},
                          {{"type", "trojan"}, {"tag", "hop"}, {"server", "2001:db8::9"}},
                          {{"type", "vmess"}, {"tag", "loop-1"}, {"server", "x"}, {"detour", "loop-2"}},
                          {{"type", "vmess"}, {"tag", "loop-2"}, {"server", "y"}, {"detour", "loop-1"}},
                          {{"type", "shadowsocks"}, {"tag", "SS 日本"}, {"server", "ss.example"}},
                          {{"type", "urltest"}, {"tag", "自动"}, {"outbounds", Json::array({"A"})}},
                          {{"type", "tuic"}, {"server", "untagged.example"}}})},
            {"note", "trojan://secret@h:1#%E6%96%B0%E5%8A%A0%E5%9D%A1%2007"}};
        QTest::newRow("detours, loops, groups, a URI inside")
            << QString::fromStdString(chains.dump())
            << QList<Line>{line(1, "香港", "vless"), line(2, "loop-1", "vmess"), line(3, "日本", "shadowsocks"),
                           line(4, "自动", "urltest"), line(5, "新加坡 07", "trojan"), line(6, "无此线路", "vmess"),
                           line(7, "无此线路", "tuic"), line(8, "无此线路", ""), line(9, "hop", "trojan")};
    }
    void parsedSubscriptionAgreesWithTheLineRules()
    {
        QFETCH(QString, body);
        QFETCH(QList<Line>, lines);
        const auto parsed = connection::ParsedSubscription::jsonForm(body);
        QVERIFY(parsed);
        const std::optional<Json> document = connection::jsonFormDocument(body);
        for (const Line &line : lines) {
            QCOMPARE(parsed->selectorTag(line), connection::selectorTag(line, body));
            QCOMPARE(parsed->host(line), connection::hostOfLine(line, body));
            std::optional<connection::Endpoint> expected;
            try {
                const connection::LineMatch match = connection::matchLine(line, body);
                if (match.method == connection::LineMatch::Method::OutboundTag) {
                    expected = connection::lineEndpoint(match.outbound, *document);
                }
            } catch (const panel::PlainError &) {
            }
            QCOMPARE(parsed->endpoint(line), expected);
        }
    }

    // ---- The current-line check of the main screen ------------------------------------------

    void currentLineCheck_data()
    {
        QTest::addColumn<bool>("picked"); // came back from the line list with the line
        QTest::addColumn<bool>("answers");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<int>("attempts");
        QTest::newRow("picked, the line answers at once") << true << true << QStringLiteral("可用") << 1;
        QTest::newRow("picked, a closed line: three attempts") << true << false << QStringLiteral("不确定可用") << 3;
        QTest::newRow("back while connected: one check") << false << true << QStringLiteral("可用") << 1;
    }
    void currentLineCheck()
    {
        QFETCH(bool, picked);
        QFETCH(bool, answers);
        QFETCH(QString, verdict);
        QFETCH(int, attempts);
        QVERIFY(connectEngine());
        const Line line = m_lines.first();
        setListening(line.id, answers);
        auto log = std::make_shared<ProbeLog>();
        home::HomeModel home(*m_ui);
        home.setLineCheckSettings(checkSettings(log));

        QVariantMap back = {{QStringLiteral("tab"), QStringLiteral("home")}};
        if (picked) {
            back.insert(QStringLiteral("urlTestLineKey"), line.key().text());
        }
        m_ui->router().navigate(QStringLiteral("/"), back, true);
        home.shown(m_ui->router().state());
        QCOMPARE(home.checkText(), QStringLiteral("检测中…"));
        QVERIFY(home.checkTesting());
        // Taken: the entry no longer asks for a check.
        QTRY_COMPARE(m_ui->router().state(), (QVariantMap{{QStringLiteral("tab"), QStringLiteral("home")}}));

        QTRY_COMPARE_WITH_TIMEOUT(home.checkText(), verdict, 15000);
        QCOMPARE(log->started.size(), attempts);
        QVERIFY(home.lineAccessibleLabel().contains(QStringLiteral("，URL 检测") + verdict));
    }

    void newerLineCheckWins()
    {
        QVERIFY(connectEngine());
        auto log = std::make_shared<ProbeLog>();
        log->holdFirst = true;
        home::HomeModel home(*m_ui);
        home::LineCheckSettings settings = checkSettings(log);
        // One attempt each: a stale check that failed would otherwise give its verdict at once.
        settings.attempts = 1;
        settings.periodMs = 200;
        home.setLineCheckSettings(settings);

        home.shown(); // connected: one check, whose probe is held
        QTRY_COMPARE_WITH_TIMEOUT(log->started.size(), 1, 5000);
        // The periodic check asks again while the first still waits.
        QTRY_COMPARE_WITH_TIMEOUT(log->started.size(), 2, 5000);
        settings.periodMs = 300000;
        home.setLineCheckSettings(settings);
        QTRY_COMPARE_WITH_TIMEOUT(home.checkText(), QStringLiteral("可用"), 5000);

        log->released = true; // the older check fails now, too late to count
        QTRY_VERIFY_WITH_TIMEOUT(log->heldDone, 5000);
        QTest::qWait(100);
        QCOMPARE(home.checkText(), QStringLiteral("可用"));
    }

    void lineCheckWaitsForTheEngine_data()
    {
        QTest::addColumn<bool>("connecting");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<int>("probes");
        QTest::newRow("picked while connecting: checked once connected") << true << QStringLiteral("可用") << 1;
        QTest::newRow("picked while disconnected: no status") << false << QString() << 0;
    }
    void lineCheckWaitsForTheEngine()
    {
        QFETCH(bool, connecting);
        QFETCH(QString, verdict);
        QFETCH(int, probes);
        auto log = std::make_shared<ProbeLog>();
        home::HomeModel home(*m_ui);
        home.setLineCheckSettings(checkSettings(log));
        std::optional<QCoro::Task<>> connectingTask;
        m_engineTouched = true;
        if (connecting) {
            connectingTask.emplace(controller().connect());
            QVERIFY(controller().connecting());
        }
        // Every text the line card could draw, from the showing on.
        QStringList seen;
        connect(&home, &home::HomeModel::lineChanged, &home, [&seen, &home] { seen << home.checkText(); });
        m_ui->router().navigate(QStringLiteral("/"), {{QStringLiteral("urlTestLineKey"), m_lines.first().key().text()}},
                                true);
        home.shown(m_ui->router().state());
        seen << home.checkText();
        if (!connecting) {
            // Nothing to check without an engine: not even a moment of "testing".
            QTest::qWait(200);
            QVERIFY2(!seen.contains(QStringLiteral("检测中…")), qPrintable(seen.join(u'|')));
        }
        if (connecting) {
            QCOMPARE(home.checkText(), QStringLiteral("检测中…"));
            QTRY_VERIFY_WITH_TIMEOUT(!controller().connecting(), 30000);
            QVERIFY(controller().running());
        }
        QTRY_COMPARE_WITH_TIMEOUT(home.checkText(), verdict, 10000);
        QTest::qWait(100);
        QCOMPARE(log->started.size(), probes);
        QVERIFY(!log->connectingAtCall.contains(true));
        if (connectingTask) {
            blockingWait(std::move(*connectingTask));
        }
    }

    void homeRefreshReadsEverythingAndReportsAFailure_data()
    {
        QTest::addColumn<QString>("failingPath");
        QTest::addColumn<QString>("toast");
        QTest::newRow("all answer") << QString() << QStringLiteral("已更新");
        QTest::newRow("plan and traffic refused") << QStringLiteral("/api/v1/user/getSubscribe")
                                                  << QStringLiteral("订阅服务维护中");
        QTest::newRow("notices refused") << QStringLiteral("/api/v1/user/notice/fetch")
                                         << QStringLiteral("订阅服务维护中");
        QTest::newRow("version refused") << QStringLiteral("/api/v1/client/app/getVersion")
                                         << QStringLiteral("订阅服务维护中");
    }
    void homeRefreshReadsEverythingAndReportsAFailure()
    {
        QFETCH(QString, failingPath);
        QFETCH(QString, toast);
        home::HomeModel home(*m_ui);
        home.shown();
        QTRY_VERIFY(home.hasTraffic());
        const auto clearFaults = qScopeGuard([this] { httpCall("DELETE", m_base + QStringLiteral("/__sim/faults")); });
        if (!failingPath.isEmpty()) {
            const nlohmann::json fault{{"kind", "status"}, {"path", failingPath.toStdString()},
                                       {"status", 500}, {"message", toast.toStdString()}};
            httpCall("POST", m_base + QStringLiteral("/__sim/faults"), QByteArray::fromStdString(fault.dump()));
        }
        QVERIFY(blockingWait(home.refreshTask()) == failingPath.isEmpty());
        QCOMPARE(home.toastText(), toast);
        QVERIFY(!home.refreshing());
    }

    // ---- The line list -------------------------------------------------------------------------

    void tagBarAndTheChosenTagAcrossReloads()
    {
        lines::LinesModel model(*m_ui, linesConfig());
        blockingWait(model.loadTask());
        QCOMPARE(model.tags(), (QStringList{"全部", "IPLC", "台湾", "新加坡", "日本", "流媒体", "游戏", "美国", "英国",
                                            "韩国", "香港"}));
        QCOMPARE(model.tagIndex(), 0);
        QCOMPARE(model.shownLines(), m_lines); // all: the panel's order

        model.selectTag(int(model.tags().indexOf(QStringLiteral("美国"))));
        QCOMPARE(model.shownLines().size(), 1);
        QVERIFY(model.shownLines().first().tags.contains(QStringLiteral("美国")));

        blockingWait(model.loadTask()); // still carried: kept
        QCOMPARE(model.chosenTag(), std::optional<QString>(QStringLiteral("美国")));
        QCOMPARE(model.tags().at(model.tagIndex()), QStringLiteral("美国"));

        // An account whose plan has run out has no lines, so no line carries the tag.
        const QString expired = blockingWait(panel::login(m_ui->panel(), QStringLiteral("expired@example.com"),
                                                          QStringLiteral("expired-password"))).authData;
        setSession(std::nullopt, QStringLiteral("exp1redDemoToken7a2f40c3"), expired);
        blockingWait(model.loadTask());
        blockingWait(model.readAccountTask(true));
        QVERIFY(!model.chosenTag());
        QCOMPARE(model.tagIndex(), 0);
        QCOMPARE(model.bodyState(), QStringLiteral("expired"));
        QCOMPARE(model.planButtonText(), QStringLiteral("去续费"));
    }

    void ipv6OnlyLinesAreMarked_data()
    {
        QTest::addColumn<QString>("homeIpv6");
        QTest::addColumn<bool>("warned");
        QTest::newRow("no IPv6 at home: dimmed, asked first") << QString() << true;
        QTest::newRow("IPv6 at home: an ordinary line") << QStringLiteral("2001:db8::1") << false;
    }
    void ipv6OnlyLinesAreMarked()
    {
        QFETCH(QString, homeIpv6);
        QFETCH(bool, warned);
        simSettings({{"public_ipv6", homeIpv6.toStdString()}});
        const Line v6Line = m_lines.at(1);

        // The simulator's lines all listen on 127.0.0.1: one of them is moved to an IPv6 server.
        lines::LinesConfig config = linesConfig();
        panel::PanelClient *panel = &m_ui->panel();
        config.fetchSubscribe = [panel, name = v6Line.name](QString token) {
            return movedSubscription(panel, std::move(token), name, QStringLiteral("[2001:db8::2]"));
        };
        lines::LinesModel model(*m_ui, config);
        m_ui->router().navigate(QStringLiteral("/lines"));
        blockingWait(model.loadTask());
        QCOMPARE(model.ipv6OnlyLines(), QSet<LineKey>{v6Line.key()});
        blockingWait(model.detectAddressesTask());
        QCOMPARE(model.ipv4(), QStringLiteral("127.0.0.1"));
        QCOMPARE(model.ipv6(), homeIpv6);

        const int row = rowOf(model, v6Line);
        for (const lines::LineRows::Row &r : model.rowModel().rows()) {
            QCOMPARE(r.ipv6Warning, warned && r.key == v6Line.key());
            QCOMPARE(r.accessibleLabel.contains(QStringLiteral("当前网络没有 IPv6，仍可选择")), r.ipv6Warning);
        }

        blockingWait(model.chooseTask(row));
        QCOMPARE(model.ipv6PromptOpen(), warned);
        if (warned) {
            QCOMPARE(m_ui->router().path(), QStringLiteral("/lines"));
            model.confirmIpv6();
            QVERIFY(!model.ipv6PromptOpen());
        }
        QCOMPARE(m_ui->router().path(), QStringLiteral("/"));
        QCOMPARE(m_ui->router().state().value(QStringLiteral("urlTestLineKey")).toString(), v6Line.key().text());
        QTRY_COMPARE(Line::fromLineJson(m_ui->session().selectedLineJson()).value_or(Line{}).key(), v6Line.key());
    }

    // One row per line of the pair that stands out: a store keyed by the bare
    // id lets the line written last speak for both, so only one order would show it.
    void namesakesKeepTheirOwnState_data()
    {
        QTest::addColumn<QString>("oddType");
        QTest::newRow("the vless line stands out") << QStringLiteral("vless");
        QTest::newRow("the trojan line stands out") << QStringLiteral("trojan");
    }
    void namesakesKeepTheirOwnState()
    {
        QFETCH(QString, oddType);
        const auto [first, namesake] = addNamesake(QStringLiteral("洛杉矶 21"));
        QCOMPARE(namesake.id, first.id);
        QCOMPARE(namesake.type, QStringLiteral("trojan"));
        QCOMPARE(first.type, QStringLiteral("vless"));
        const Line odd = first.type == oddType ? first : namesake;
        const Line plain = first.type == oddType ? namesake : first;

        // The odd one's server moves to the IPv6 loopback, where nothing listens:
        // marked IPv6-only, and refused by the TCP check.
        lines::LinesConfig config = linesConfig();
        panel::PanelClient *panel = &m_ui->panel();
        config.fetchSubscribe = [panel, name = odd.name](QString token) {
            return movedSubscription(panel, std::move(token), name, QStringLiteral("::1"));
        };
        lines::LinesModel model(*m_ui, config);
        m_ui->router().navigate(QStringLiteral("/lines"));
        blockingWait(model.loadTask());
        QCOMPARE(model.ipv6OnlyLines(), QSet<LineKey>{odd.key()});
        blockingWait(model.checkTask(CheckMode::Tcp));
        QVERIFY2(model.toastText().isEmpty(), qPrintable(model.toastText()));
        QCOMPARE(model.results().size(), model.lines().size());
        blockingWait(model.detectAddressesTask()); // no IPv6 at home: the IPv6-only line is dimmed

        for (const Line &line : {odd, plain}) {
            const int row = rowOf(model, line);
            QVERIFY(row >= 0);
            const lines::LineRows::Row &r = model.rowModel().rows().at(row);
            const bool isOdd = line.key() == odd.key();
            QCOMPARE(model.rowModel().data(model.rowModel().index(row), lines::LineRows::LineKeyRole).toString(),
                     line.key().text());
            if (isOdd) {
                QCOMPARE(r.result.text, QStringLiteral("访问受限"));
            } else {
                QVERIFY2(r.result.text.endsWith(QStringLiteral(" ms")), qPrintable(r.result.text));
            }
            QCOMPARE(r.ipv6Warning, isOdd);
        }
    }

    // A pair under one id and one name as well: only the type tells them apart.
    void chosenLineAmongNamesakes_data()
    {
        QTest::addColumn<QString>("chosenType");
        QTest::newRow("the vless line chosen") << QStringLiteral("vless");
        QTest::newRow("the trojan line chosen") << QStringLiteral("trojan");
    }
    void chosenLineAmongNamesakes()
    {
        QFETCH(QString, chosenType);
        const auto [first, namesake] = addNamesake(m_lines.first().name);
        QCOMPARE(namesake.id, first.id);
        QCOMPARE(namesake.name, first.name);
        const Line chosen = first.type == chosenType ? first : namesake;
        const Line other = first.type == chosenType ? namesake : first;
        const auto chosenRows = [](const lines::LinesModel &model) {
            const QList<lines::LineRows::Row> &rows = model.rowModel().rows();
            return std::count_if(rows.cbegin(), rows.cend(), [](const lines::LineRows::Row &r) { return r.chosen; });
        };

        setSession(chosen);
        lines::LinesModel model(*m_ui, linesConfig());
        m_ui->router().navigate(QStringLiteral("/lines"));
        blockingWait(model.loadTask());
        QCOMPARE(model.chosenIndex(), rowOf(model, chosen));
        QCOMPARE(chosenRows(model), 1);

        // Choosing the other one hands exactly that one to the main screen's delay test.
        blockingWait(model.chooseTask(rowOf(model, other)));
        QCOMPARE(m_ui->router().path(), QStringLiteral("/"));
        QCOMPARE(m_ui->router().state().value(QStringLiteral("urlTestLineKey")).toString(), other.key().text());
        QTRY_COMPARE(Line::fromLineJson(m_ui->session().selectedLineJson()).value_or(Line{}).key(), other.key());
        QTRY_COMPARE(model.chosenIndex(), rowOf(model, other));
        QCOMPARE(chosenRows(model), 1);
    }

    // Both halves on one engine start: starting and stopping one costs seconds.
    void pickedCheckFollowsTheKey()
    {
        const auto [first, namesake] = addNamesake(QStringLiteral("洛杉矶 21"));
        QCOMPARE(namesake.id, first.id);
        setSession(namesake);
        QVERIFY(connectEngine());
        const auto backAsking = [this](const Line &asked) {
            m_ui->router().navigate(QStringLiteral("/"),
                                    {{QStringLiteral("tab"), QStringLiteral("home")},
                                     {QStringLiteral("urlTestLineKey"), asked.key().text()}},
                                    true);
        };

        {
            // Asked for the other line of the pair: the chosen line's card shows no check of it.
            auto log = std::make_shared<ProbeLog>();
            home::HomeModel home(*m_ui);
            home.setLineCheckSettings(checkSettings(log));
            backAsking(first);
            home.shown(m_ui->router().state());
            QCOMPARE(home.checkText(), QString());
            QTest::qWait(300);
            QCOMPARE(home.checkText(), QString());
            QVERIFY(log->started.isEmpty());
        }

        auto log = std::make_shared<ProbeLog>();
        home::HomeModel home(*m_ui);
        home.setLineCheckSettings(checkSettings(log));
        backAsking(namesake);
        home.shown(m_ui->router().state());
        QCOMPARE(home.checkText(), QStringLiteral("检测中…"));
        QTRY_COMPARE_WITH_TIMEOUT(home.checkText(), QStringLiteral("可用"), 15000);
        QCOMPARE(log->started.size(), 1);
        QVERIFY2(log->started.first().contains(namesake.name), qPrintable(log->started.first()));
    }

    void urlCheckFromTheList_data()
    {
        QTest::addColumn<bool>("lineChosen");
        QTest::addColumn<QString>("toast");
        QTest::newRow("engine stopped, no line: refused") << false << QStringLiteral("请先选择一条线路后再进行线路检测");
        QTest::newRow("engine stopped, a line: connects, checks, disconnects") << true << QString();
    }
    void urlCheckFromTheList()
    {
        QFETCH(bool, lineChosen);
        QFETCH(QString, toast);
        setSession(lineChosen ? std::optional(m_lines.first()) : std::nullopt);
        m_engineTouched = true;
        lines::LinesModel model(*m_ui, linesConfig());
        blockingWait(model.loadTask());
        bool wasRunning = false;
        QObject::connect(&controller(), &connection::ConnectionController::stateChanged, &model,
                         [this, &wasRunning] { wasRunning = wasRunning || controller().running(); });

        blockingWait(model.checkTask(CheckMode::Url));
        QCOMPARE(model.toastText(), toast);
        QVERIFY(!model.checking());
        QVERIFY(!controller().running());
        QCOMPARE(wasRunning, lineChosen);
        QCOMPARE(model.results().size(), lineChosen ? m_lines.size() : 0);
        for (const lines::LineRows::Row &row : model.rowModel().rows()) {
            QCOMPARE(row.result.text, lineChosen ? QStringLiteral("可用") : QString());
        }
    }

    void openingTheListWhileConnectedReconnects()
    {
        QVERIFY(connectEngine());
        lines::LinesModel model(*m_ui, linesConfig());
        bool stopped = false;
        QObject::connect(&controller(), &connection::ConnectionController::stateChanged, &model, [this, &stopped] {
            stopped = stopped || (!controller().running() && !controller().connecting());
        });
        blockingWait(model.detectAddressesTask());
        QVERIFY(stopped); // looked up without the engine in the way
        QVERIFY(controller().running());
        QCOMPARE(model.ipv4(), QStringLiteral("127.0.0.1"));
        QCOMPARE(model.ipv6(), QString()); // shown as "不可用"
        QVERIFY(!model.addressLoading());
        QVERIFY(model.toastText().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestLines)
#include "tst_lines.moc"
