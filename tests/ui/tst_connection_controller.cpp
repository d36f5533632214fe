// The connection controller on real parts: the panel simulator, the engine
// stand-in on the program's fixed ports, the real supervisor and system-proxy
// modules, and the fake macOS network tools.

#include "app/blocking_wait.h"
#include "app/session_store.h"
#include "app/settings_access.h"
#include "commands/core_commands.h"
#include "connection/connection_controller.h"
#include "connection/subscription.h"
#include "engine/engine_supervisor.h"
#include "http/passport_http.h"
#include "panel/account_api.h"
#include "panel/panel_errors.h"
#include "sysproxy/system_proxy.h"
#include "support/log_capture.h"
#include "support/fake_tools.h"
#include "test_support.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimer>
#include <QDir>
#include <QFileInfo>

#include <QCoroTimer>

using namespace vexil;
using namespace vexil::connection;
using app::blockingWait;

namespace {

// Every command the UI sends, in order, before it reaches the real handler.
// A test can step in at one exact moment: when the last of `steps` is sent (or
// answered), after the ones before it were sent in that order.
class RecordingHost {
public:
    RecordingHost()
    {
        for (const commands::CommandSpec &spec : commands::commandTable()) {
            const QString name = spec.name;
            outer.setHandler(name, [this, name](commands::Json args) -> QCoro::Task<commands::CommandReply> {
                calls.append(name);
                step(name, false);
                auto task = inner.invoke(name, std::move(args));
                commands::CommandReply reply = co_await task;
                step(name, true);
                co_return reply;
            });
        }
    }
    struct Trigger {
        QStringList steps;
        bool answered = false;
        std::function<void()> action;
    };
    void at(QStringList steps, bool answered, std::function<void()> action)
    {
        trigger = Trigger{std::move(steps), answered, std::move(action)};
    }
    commands::HostCommands inner;
    commands::HostCommands outer;
    QStringList calls;
    std::optional<Trigger> trigger;

private:
    void step(const QString &name, bool answered)
    {
        if (!trigger || trigger->steps.first() != name) {
            return;
        }
        if (trigger->steps.size() > 1) {
            if (!answered) {
                trigger->steps.removeFirst();
            }
            return;
        }
        if (trigger->answered == answered) {
            const std::function<void()> action = std::move(trigger->action);
            trigger.reset();
            action();
        }
    }
};

// An operation left running while the test goes on; its end and what it raised.
struct Outcome {
    bool ended = false;
    QString failure;
};

QString describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const panel::PlainError &e) {
        return e.message();
    } catch (const panel::PassportApiError &e) {
        return e.message();
    } catch (const HostCommandError &e) {
        return QStringLiteral("host: ") + e.text();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("<unknown failure>");
}

// A Qt HTTP request outside the program's own code, for the simulator's control API.
QByteArray httpCall(const QByteArray &method, const QString &url, const QByteArray &body = {},
                    const QNetworkProxy &proxy = QNetworkProxy::NoProxy, int *status = nullptr)
{
    QNetworkAccessManager network;
    network.setProxy(proxy);
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setTransferTimeout(10000);
    QNetworkReply *reply = network.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    if (status) {
        *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }
    const QByteArray answer = reply->readAll();
    delete reply;
    return answer;
}

} // namespace

class TestConnectionController : public QObject {
    Q_OBJECT

    QProcess m_sim;
    QString m_base;
    QTemporaryDir m_home;
    QString m_fakeState;
    std::unique_ptr<test::LogCapture> m_log;
    std::unique_ptr<platform::Paths> m_paths;
    std::unique_ptr<settings::SettingsRegistry> m_registry;
    std::unique_ptr<RecordingHost> m_host;
    std::unique_ptr<http::PassportHttp> m_bridge;
    std::unique_ptr<engine::EngineSupervisor> m_engine;
    std::unique_ptr<sysproxy::SystemProxy> m_proxy;
    std::unique_ptr<app::SettingsAccess> m_settings;
    std::unique_ptr<panel::EndpointList> m_endpoints;
    std::unique_ptr<panel::PanelClient> m_panel;
    std::unique_ptr<app::ResponseCache> m_cache;
    std::unique_ptr<app::SessionStore> m_session;
    std::unique_ptr<ConnectionController> m_controller;
    QString m_auth;
    QList<Line> m_lines;
    QStringList m_refreshed;
    std::vector<QCoro::Task<>> m_background;
    std::vector<std::shared_ptr<Outcome>> m_outcomes;

    QString lineJson(int index) const { return m_lines.at(index).toLineJson(); }
    ControllerConfig config(ControllerTiming timing = {}) const
    {
        ControllerConfig c;
        c.isMac = true;
        c.timing = timing;
        return c;
    }
    ConnectionController &makeController(ControllerTiming timing = {})
    {
        m_controller = std::make_unique<ConnectionController>(m_host->outer, *m_panel, *m_session, config(timing));
        return *m_controller;
    }
    void setSession(bool global = false, bool tun = false, std::optional<QString> line = std::nullopt,
                    QString token = QStringLiteral("vx+Demo/7f3a9c1e5b2d4086"))
    {
        connection::SessionSnapshot s;
        s.loggedIn = true;
        s.authData = m_auth;
        s.clientToken = token;
        s.selectedLineJson = line.value_or(lineJson(0));
        s.clashGlobal = global;
        s.tunMode = tun;
        m_session->adopt(s);
    }
    QString proxyState() const
    {
        return QString::fromUtf8(test::readAll(m_fakeState + QStringLiteral("/proxy/Wi-Fi")));
    }
    qint64 enginePid()
    {
        return m_engine->status().pid.value_or(0);
    }
    QString selectorNow()
    {
        auto reading = m_controller->api().readSelector();
        const std::optional<SelectorState> s = blockingWait(std::move(reading));
        return s ? s->now : QString();
    }
    void addFault(const QByteArray &json)
    {
        httpCall("POST", m_base + QStringLiteral("/__sim/faults"), json);
    }
    static void settle(int ms)
    {
        QTest::qWait(ms);
    }
    std::shared_ptr<Outcome> launch(std::function<QCoro::Task<>()> operation)
    {
        auto outcome = std::make_shared<Outcome>();
        auto run = [](std::function<QCoro::Task<>()> op, std::shared_ptr<Outcome> out) -> QCoro::Task<> {
            try {
                auto task = op();
                co_await task;
            } catch (...) {
                out->failure = describe(std::current_exception());
            }
            out->ended = true;
        };
        m_background.push_back(run(std::move(operation), outcome));
        m_outcomes.push_back(outcome);
        return outcome;
    }
    // The engine processes of this build that are alive, whoever started them.
    static QList<qint64> engineProcesses()
    {
        const QString engine = QFileInfo(QString::fromLocal8Bit(qgetenv("VEXIL_BIN_DIR")) + QStringLiteral("/sing-box"))
                                   .canonicalFilePath();
        QList<qint64> pids;
        const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &entry : entries) {
            bool number = false;
            const qint64 pid = entry.toLongLong(&number);
            // A zombie's exe can no longer be read: it holds no port either.
            if (!number || QFileInfo(QStringLiteral("/proc/") + entry + QStringLiteral("/exe")).symLinkTarget() != engine) {
                continue;
            }
            // Only this test's engines: suites running beside it start the same
            // stand-in on ports of their own.
            const QByteArray environ = test::readAll(QStringLiteral("/proc/") + entry + QStringLiteral("/environ"));
            if (environ.split('\0').contains("FAKE_TOOLS_DIR=" + qgetenv("FAKE_TOOLS_DIR"))) {
                pids << pid;
            }
        }
        return pids;
    }
    // The engine's fixed ports (both controller ports and the proxy port), all free.
    static bool enginePortsFree()
    {
        for (const quint16 port : {quint16(9090), quint16(9091), quint16(15490)}) {
            QTcpServer probe;
            if (!probe.listen(QHostAddress::LocalHost, port)) {
                return false;
            }
        }
        return true;
    }
    int proxiedStatus()
    {
        int status = 0;
        httpCall("GET", m_base + QStringLiteral("/generate_204"), {},
                 QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 15490), &status);
        return status;
    }
    // Nothing left of the connection: no engine, no system proxy, an idle screen.
    void verifyAllStopped(ConnectionController &c)
    {
        QCOMPARE(c.phase(), QStringLiteral("idle"));
        QVERIFY(!c.running());
        QVERIFY(!c.connecting());
        QVERIFY(!c.errorMessage());
        QVERIFY(!m_engine->status().running);
        QTRY_VERIFY2_WITH_TIMEOUT(engineProcesses().isEmpty(), qPrintable(QString::number(engineProcesses().size())), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(enginePortsFree(), 5000);
        QVERIFY2(proxyState().contains(QStringLiteral("webproxystate off")), qPrintable(proxyState()));
    }
    // A connect that must succeed; otherwise says what the engine said.
    bool connectOrExplain(ConnectionController &c)
    {
        try {
            blockingWait(c.connect());
            return true;
        } catch (const std::exception &e) {
            const QString work = m_home.filePath(QStringLiteral(".local/share/VEXIL"));
            qWarning().noquote() << "connect failed:" << e.what() << "| status:"
                                 << QString::fromStdString(m_engine->status().toJson().dump()) << "| log:"
                                 << m_log->text().right(3000);
            return false;
        }
    }
    // An operation expected to fail: its message, or a test failure.
    template <typename Op>
    QString failureOf(Op op)
    {
        try {
            blockingWait(op());
        } catch (const panel::PlainError &e) {
            return e.message();
        } catch (const panel::PassportApiError &e) {
            return e.message();
        } catch (const HostCommandError &e) {
            return QStringLiteral("host: ") + e.text();
        }
        return QStringLiteral("<no failure>");
    }

private slots:
    void initTestCase()
    {
        m_sim.start(QString::fromLocal8Bit(qgetenv("VEXIL_BIN_DIR")) + QStringLiteral("/panel-sim"),
                    {QStringLiteral("--port"), QStringLiteral("0")});
        QVERIFY(m_sim.waitForStarted());
        QVERIFY(m_sim.waitForReadyRead(15000));
        m_base = QString::fromUtf8(m_sim.readLine()).trimmed().section(QStringLiteral(" at "), 1);
        QVERIFY2(m_base.startsWith(QStringLiteral("http://127.0.0.1:")), qPrintable(m_base));

        m_fakeState = m_home.filePath(QStringLiteral("fake-tools"));
        QDir().mkpath(m_fakeState);
        QVERIFY(test::writeFile(m_fakeState + QStringLiteral("/services"), "Wi-Fi\n"));
        qputenv("FAKE_TOOLS_DIR", m_fakeState.toLocal8Bit());
        m_log = std::make_unique<test::LogCapture>();

        const platform::SystemTools tools = test::fakeSystemTools();

        m_paths = std::make_unique<platform::Paths>(platform::Os::Other, test::envWithHome(m_home.path()));
        m_registry = std::make_unique<settings::SettingsRegistry>([this] { return m_paths->appDataDir(); });
        m_host = std::make_unique<RecordingHost>();
        commands::registerCoreCommands(m_host->inner, {*m_paths, m_registry.get(), [](const QUrl &) { return true; }});
        m_bridge = std::make_unique<http::PassportHttp>();
        m_bridge->registerCommand(m_host->inner);
        // The program's own ports: the configuration the builder writes names them.
        const QString bin = QString::fromLocal8Bit(qgetenv("VEXIL_BIN_DIR"));
        engine::EngineEnvironment env{*m_paths, tools, bin, bin, 9090, 15490,
                                      [] { return 501u; }, [] { return QCoreApplication::applicationPid(); }};
        m_engine = std::make_unique<engine::EngineSupervisor>(env);
        m_engine->registerCommands(m_host->inner);
        m_proxy = std::make_unique<sysproxy::SystemProxy>(tools);
        m_proxy->registerCommands(m_host->inner);

        m_settings = std::make_unique<app::SettingsAccess>(m_host->outer);
        m_endpoints = std::make_unique<panel::EndpointList>(
            m_host->outer, *m_settings,
            panel::EndpointList::Config{QStringLiteral("127.0.0.1"), {m_base + QStringLiteral("/endpoints/primary.json")}, nullptr});
        QVERIFY(blockingWait(m_endpoints->refreshEndpoints()));
        m_panel = std::make_unique<panel::PanelClient>(m_host->outer, *m_endpoints, panel::PanelClient::Config{m_base, true});
        m_session = std::make_unique<app::SessionStore>(*m_settings);
        m_cache = std::make_unique<app::ResponseCache>();
        m_session->setCache(m_cache.get());
        QObject::connect(m_cache.get(), &app::ResponseCache::invalidated, [this](const QString &kind, const QString &token) {
            if (kind == QLatin1StringView("subscribe")) {
                m_refreshed.append(token);
            }
        });

        m_auth = blockingWait(panel::login(*m_panel, QStringLiteral("demo@example.com"), QStringLiteral("demo-password"))).authData;
        m_lines = blockingWait(panel::fetchUserServers(*m_panel, m_auth));
        QVERIFY(m_lines.size() >= 4);
    }
    void cleanupTestCase()
    {
        m_sim.terminate();
        m_sim.waitForFinished(5000);
    }
    void init()
    {
        for (const char *v : {"VEXIL_STANDIN_READY_DELAY_MS", "VEXIL_STANDIN_SELECTOR_LOCKED", "VEXIL_STANDIN_EXIT_AFTER_MS"}) {
            qunsetenv(v);
        }
        httpCall("DELETE", m_base + QStringLiteral("/__sim/faults"));
        QFile::remove(m_fakeState + QStringLiteral("/calls.log"));
        QFile::remove(m_fakeState + QStringLiteral("/proxy/Wi-Fi"));
        QFile::remove(m_fakeState + QStringLiteral("/fail"));
        QFile::remove(m_fakeState + QStringLiteral("/osascript-cancel"));
        m_host->trigger.reset();
        m_host->calls.clear();
        m_refreshed.clear();
        setSession();
        makeController();
    }
    void cleanup()
    {
        m_host->trigger.reset();
        // Operations a failed test left running end before their controller goes.
        for (const std::shared_ptr<Outcome> &outcome : m_outcomes) {
            QTRY_VERIFY_WITH_TIMEOUT(outcome->ended, 40000);
        }
        m_outcomes.clear();
        try {
            blockingWait(m_controller->disconnect());
        } catch (...) {
        }
        QTest::qWait(50); // let a stale operation that is still winding down see it
        m_background.clear();
        m_controller.reset();
        QProcess::execute(QString::fromLocal8Bit(qgetenv("VEXIL_FAKES_DIR")) + QStringLiteral("/pkill"),
                          {QStringLiteral("-x"), QStringLiteral("sing-box")});
    }

    void connectRunsThePhasesAndPointsTheSystemProxyAtTheEngine()
    {
        ConnectionController &c = *m_controller;
        QSignalSpy phases(&c, &ConnectionController::phaseReported);
        QVERIFY(connectOrExplain(c));

        QStringList seen;
        for (const QList<QVariant> &args : phases) {
            seen.append(args.at(0).toString());
        }
        QCOMPARE(seen, (QStringList{"fetchSubscribe", "migrateConfig", "writeConfig", "startSidecar", "setClashMode",
                                    "urlTest", "connected"}));
        QVERIFY(c.running());
        QVERIFY(!c.connecting());
        QCOMPARE(c.phase(), QStringLiteral("connected"));
        QVERIFY(!c.errorMessage());
        QVERIFY(c.lastSubscribeBody() && c.lastSubscribeBody()->contains(QStringLiteral("\"outbounds\"")));
        QCOMPARE(m_refreshed, QStringList{m_auth});
        QCOMPARE(c.controllerPort(), 9090);

        // The system proxy is set after the engine started, and points at it.
        const QStringList calls = m_host->calls;
        QVERIFY(calls.indexOf(QStringLiteral("set_system_proxy")) > calls.indexOf(QStringLiteral("start_singbox")));
        QVERIFY(!calls.contains(QStringLiteral("clear_system_proxy")));
        QVERIFY2(proxyState().contains(QStringLiteral("webproxy 127.0.0.1:15490")), qPrintable(proxyState()));
        QVERIFY(!proxyState().contains(QStringLiteral("state off")));

        // The chosen line is what the selector holds, in rule mode.
        QVERIFY(containedNameMatch(selectorNow(), m_lines.at(0).name));
        QCOMPARE(blockingWait(c.api().readMode()).value_or(QString()).toLower(), QStringLiteral("rule"));

        // And traffic really goes through the engine's proxy port.
        int status = 0;
        httpCall("GET", m_base + QStringLiteral("/generate_204"), {},
                 QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 15490), &status);
        QCOMPARE(status, 204);

        blockingWait(c.disconnect());
        QVERIFY(!c.running());
        QCOMPARE(c.phase(), QStringLiteral("idle"));
        QVERIFY(!c.lastSubscribeBody());
        QVERIFY(!blockingWait(m_controller->api().readMode())); // the engine is gone
        QVERIFY(proxyState().contains(QStringLiteral("webproxystate off")));
        QCOMPARE(m_refreshed, (QStringList{m_auth, m_auth}));
    }

    void connectFailuresShowTheirText_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("fetched");
        QTest::newRow("no line") << QString() << QStringLiteral("vx+Demo/7f3a9c1e5b2d4086") << QStringLiteral("json")
                                 << QStringLiteral("请先选择线路") << false;
        QTest::newRow("no token") << QStringLiteral("line") << QStringLiteral("  ") << QStringLiteral("json")
                                  << QStringLiteral("未保存 client token，无法请求 subscribe") << false;
        QTest::newRow("wrong token: the panel's words") << QStringLiteral("line") << QStringLiteral("nope")
                                                        << QStringLiteral("json") << QStringLiteral("token is error") << true;
        QTest::newRow("URI-form body") << QStringLiteral("line") << QStringLiteral("vx+Demo/7f3a9c1e5b2d4086")
                                       << QStringLiteral("uri")
                                       << QStringLiteral("当前订阅为 URI 形态，Windows 版暂需完整 sing-box JSON 订阅") << true;
    }
    void connectFailuresShowTheirText()
    {
        QFETCH(QString, line);
        QFETCH(QString, token);
        QFETCH(QString, form);
        QFETCH(QString, expected);
        QFETCH(bool, fetched);
        httpCall("POST", m_base + QStringLiteral("/__sim/settings"), "{\"subscribe_form\":\"" + form.toUtf8() + "\"}");
        setSession(false, false, line == QLatin1StringView("line") ? lineJson(0) : line, token);

        const QString message = failureOf([&] { return m_controller->connect(); });
        httpCall("POST", m_base + QStringLiteral("/__sim/settings"), "{\"subscribe_form\":\"json\"}");

        QCOMPARE(message, expected);
        QCOMPARE(m_controller->errorMessage().value_or(QString()), message);
        QCOMPARE(m_controller->phase(), QStringLiteral("error"));
        QVERIFY(!m_controller->running());
        QVERIFY(!m_controller->connecting());
        QVERIFY(!m_controller->lastSubscribeBody());
        // Nothing reached the engine: these fail before the build is written.
        QVERIFY(!m_host->calls.contains(QStringLiteral("write_singbox_config")));
        QCOMPARE(m_host->calls.contains(QStringLiteral("passport_http")), fetched);
    }

    void hostFailureShowsTheFallbackText()
    {
        // Something else holds the engine's proxy port: the start fails in the host.
        QTcpServer squatter;
        QVERIFY(squatter.listen(QHostAddress::LocalHost, 15490));
        const QString message = failureOf([&] { return m_controller->connect(); });
        QVERIFY2(message.startsWith(QStringLiteral("host: ")), qPrintable(message));
        QCOMPARE(m_controller->errorMessage().value_or(QString()), QStringLiteral("连接失败"));
        QCOMPARE(m_controller->phase(), QStringLiteral("error"));
        QVERIFY(!m_controller->running());
    }

    void engineRefusalShowsTheEngineReason()
    {
        // A subscription field the engine does not know: it refuses the whole
        // configuration at once, and the user must read why, not a time-out.
        ConnectionController &c = makeController({.readinessMs = 60000});
        const QByteArray body = R"({"outbounds":[{"type":"vless","tag":"香港 01","server":"127.0.0.1","server_port":1,)"
                                R"("uuid":"bf000d23-0752-40b4-affe-68f7707a9661","filter":"x"}]})";
        httpCall("POST", m_base + QStringLiteral("/__sim/settings"),
                 QJsonDocument(QJsonObject{{QStringLiteral("subscribe_body"), QString::fromUtf8(body)}}).toJson());
        const QString message = failureOf([&] { return c.connect(); });
        httpCall("POST", m_base + QStringLiteral("/__sim/settings"), R"({"subscribe_body":""})");
        QVERIFY2(message.contains(QStringLiteral("unknown field \"filter\"")), qPrintable(message));
        QCOMPARE(c.errorMessage().value_or(QString()), message);
        QVERIFY(!m_engine->status().running);
        QVERIFY(proxyState().contains(QStringLiteral("webproxystate off")));
    }

    void slowSubscriptionEatsTheReadinessDeadline()
    {
        // The same rule with a shorter clock: 2.5 s of the 3 s go to the fetch, and
        // the engine needs longer than what is left.
        ConnectionController &c = makeController({.readinessMs = 3000});
        addFault(R"({"kind":"delay","path":"/api/v1/client/subscribe","delay_ms":2500})");
        qputenv("VEXIL_STANDIN_READY_DELAY_MS", "1500");
        // Had the deadline been taken after the fetch, the engine would have
        // made it in time and the connect would succeed.
        QCOMPARE(failureOf([&] { return c.connect(); }), QStringLiteral("连接超时"));
        QCOMPARE(c.phase(), QStringLiteral("error"));
        QCOMPARE(c.errorMessage().value_or(QString()), QStringLiteral("连接超时"));
        QVERIFY(!m_engine->status().running);
        QCOMPARE(m_host->calls.mid(m_host->calls.lastIndexOf(QStringLiteral("set_system_proxy")) + 1).filter(QStringLiteral("system_proxy")),
                 QStringList{"clear_system_proxy"});
        QVERIFY(proxyState().contains(QStringLiteral("webproxystate off")));
    }

    void disconnectDuringConnectWins()
    {
        ConnectionController &c = *m_controller;
        qputenv("VEXIL_STANDIN_READY_DELAY_MS", "1200");
        bool connectEnded = false;
        // Named, so the closure outlives the coroutine that refers to it.
        auto run = [&]() -> QCoro::Task<> {
            try {
                auto task = c.connect();
                co_await task;
            } catch (...) {
            }
            connectEnded = true;
        };
        auto connecting = run();
        QTRY_COMPARE_WITH_TIMEOUT(c.phase(), QStringLiteral("startSidecar"), 10000);
        blockingWait(c.disconnect());
        QCOMPARE(c.phase(), QStringLiteral("idle"));
        QTRY_VERIFY_WITH_TIMEOUT(connectEnded, 15000);
        settle(500);
        QCOMPARE(c.phase(), QStringLiteral("idle"));
        QVERIFY(!c.running());
        QVERIFY(!c.connecting());
        QVERIFY(!c.errorMessage());
        QVERIFY(!m_engine->status().running);
        // The overtaken connect never pointed the system at the stopped engine.
        QVERIFY(!m_host->calls.contains(QStringLiteral("set_system_proxy")));
    }

    void switchLineWhileIdleOnlyRecordsIt()
    {
        blockingWait(m_controller->switchLine(lineJson(2)));
        QCOMPARE(m_session->selectedLineJson(), lineJson(2));
        COMPARE_JSON(blockingWait(m_settings->get(app::keys::kSelectedLine)).value_or(nullptr), commands::Json(lineJson(2).toStdString()));
        QCOMPARE(m_controller->phase(), QStringLiteral("idle"));
        QCOMPARE(m_host->calls.filter(QStringLiteral("singbox")), QStringList{});
    }

    void switchLineUsesTheSelectorWithoutARestart()
    {
        ConnectionController &c = *m_controller;
        QVERIFY(connectOrExplain(c));
        const qint64 pid = enginePid();
        QVERIFY(pid > 0);
        m_host->calls.clear();

        blockingWait(c.switchLine(lineJson(1)));
        QCOMPARE(c.phase(), QStringLiteral("connected"));
        QVERIFY(c.running());
        QCOMPARE(enginePid(), pid);
        QVERIFY(!m_host->calls.contains(QStringLiteral("start_singbox")));
        QVERIFY(!m_host->calls.contains(QStringLiteral("stop_singbox")));
        // The selector's member carries a flag the line's name lacks.
        QVERIFY(containedNameMatch(selectorNow(), m_lines.at(1).name));
        QCOMPARE(m_session->selectedLineJson(), lineJson(1));
    }

    void switchLineFallsBackToARestart()
    {
        ConnectionController &c = makeController({.apiLimitMs = 1200});
        qputenv("VEXIL_STANDIN_SELECTOR_LOCKED", "1");
        QVERIFY(connectOrExplain(c));
        const qint64 pid = enginePid();
        const QString body = c.lastSubscribeBody().value_or(QString());

        blockingWait(c.switchLine(lineJson(3)));
        QCOMPARE(c.phase(), QStringLiteral("connected"));
        QVERIFY(c.running());
        QVERIFY(!c.errorMessage());
        const qint64 newPid = enginePid();
        QVERIFY(newPid > 0 && newPid != pid);
        // No second fetch: the body of the running engine is reused.
        QCOMPARE(c.lastSubscribeBody().value_or(QString()), body);
        QCOMPARE(m_host->calls.count(QStringLiteral("passport_http")), 1);
        // The new engine starts on the new line as its default member.
        QVERIFY(containedNameMatch(selectorNow(), m_lines.at(3).name));
        QCOMPARE(m_session->selectedLineJson(), lineJson(3));
    }

    void globalModeGoesThroughTheControllerApi()
    {
        ConnectionController &c = *m_controller;
        QVERIFY(connectOrExplain(c));
        const qint64 pid = enginePid();
        m_host->calls.clear();
        blockingWait(c.applyGlobalMode(true));
        QCOMPARE(c.phase(), QStringLiteral("connected"));
        QCOMPARE(blockingWait(c.api().readMode()).value_or(QString()).toLower(), QStringLiteral("global"));
        QCOMPARE(enginePid(), pid);
        QVERIFY(!m_host->calls.contains(QStringLiteral("start_singbox")));

        blockingWait(c.applyGlobalMode(false));
        QCOMPARE(blockingWait(c.api().readMode()).value_or(QString()).toLower(), QStringLiteral("rule"));
    }

    void globalModeWhileIdleWaitsForTheNextConnect()
    {
        blockingWait(m_controller->applyGlobalMode(true));
        QCOMPARE(m_controller->phase(), QStringLiteral("idle"));
        QVERIFY(m_host->calls.isEmpty());
    }

    void tunModeRestartsOnTheTunControllerPort()
    {
        ConnectionController &c = *m_controller;
        QVERIFY(connectOrExplain(c));
        QSignalSpy portChanges(&c, &ConnectionController::controllerPortChanged);
        m_host->calls.clear();

        blockingWait(m_session->setTunMode(true));
        blockingWait(c.applyTunMode(true));
        QCOMPARE(c.phase(), QStringLiteral("connected"));
        QVERIFY(c.running());
        QCOMPARE(c.controllerPort(), 9091);
        QCOMPARE(c.trafficUrl(), QStringLiteral("ws://127.0.0.1:9091/traffic"));
        QCOMPARE(portChanges.size(), 1);
        // Started through the elevated run, and the system proxy taken back.
        QVERIFY(test::readAll(m_fakeState + QStringLiteral("/calls.log")).contains("osascript\t-e"));
        QVERIFY(m_host->calls.contains(QStringLiteral("clear_system_proxy")));
        QVERIFY(!m_host->calls.contains(QStringLiteral("set_system_proxy")));
        // The controller answers on 9091, and the line choice went there too.
        QVERIFY(blockingWait(c.api().readMode()).has_value());
        QVERIFY(containedNameMatch(selectorNow(), m_lines.at(0).name));

        // Mode changes now go to 9091 as well.
        blockingWait(c.applyGlobalMode(true));
        QCOMPARE(blockingWait(c.api().readMode()).value_or(QString()).toLower(), QStringLiteral("global"));

        blockingWait(m_session->setTunMode(false));
        blockingWait(c.applyTunMode(false));
        QCOMPARE(c.controllerPort(), 9090);
        QVERIFY(blockingWait(c.api().readMode()).has_value());
    }

    void failedTunModeRestoresTheSwitch_data()
    {
        QTest::addColumn<bool>("proxyModeReturns");
        QTest::newRow("back in proxy mode") << true;
        // The system proxy cannot be set again, so proxy mode cannot come back.
        QTest::newRow("proxy mode cannot come back") << false;
    }
    void failedTunModeRestoresTheSwitch()
    {
        QFETCH(bool, proxyModeReturns);
        ConnectionController &c = *m_controller;
        QVERIFY(connectOrExplain(c));
        // The administrator dialog is cancelled; the start stops the proxy-mode
        // engine before it asks.
        QVERIFY(test::writeFile(m_fakeState + QStringLiteral("/osascript-cancel"), ""));
        if (!proxyModeReturns) {
            QVERIFY(test::writeFile(m_fakeState + QStringLiteral("/fail"), "networksetup\t-setwebproxy\t\n"));
        }
        blockingWait(m_session->setTunMode(true));
        const QString message = failureOf([&] { return c.applyTunMode(true); });
        QFile::remove(m_fakeState + QStringLiteral("/osascript-cancel"));
        QFile::remove(m_fakeState + QStringLiteral("/fail"));
        QVERIFY2(message.startsWith(QStringLiteral("host: ")), qPrintable(message));
        QCOMPARE(c.errorMessage().value_or(QString()), QStringLiteral("切换 TUN 模式失败"));
        QCOMPARE(c.phase(), QStringLiteral("error"));
        QVERIFY(!c.connecting());
        QVERIFY(!m_session->tunMode());
        COMPARE_JSON(blockingWait(m_settings->get(app::keys::kTunMode)).value_or(nullptr), commands::Json(false));

        // Never "connected" over nothing: the screen says what runs.
        QCOMPARE(c.running(), m_engine->status().running);
        if (proxyModeReturns) {
            QVERIFY(c.running());
            QCOMPARE(engineProcesses().size(), 1);
            QCOMPARE(c.controllerPort(), 9090);
            QCOMPARE(blockingWait(c.api().readMode()).value_or(QString()).toLower(), QStringLiteral("rule"));
            QVERIFY2(proxyState().contains(QStringLiteral("webproxy 127.0.0.1:15490")), qPrintable(proxyState()));
            QVERIFY2(proxyState().contains(QStringLiteral("webproxystate on")), qPrintable(proxyState()));
            QCOMPARE(proxiedStatus(), 204);
        } else {
            QVERIFY(!c.running());
            QTRY_VERIFY_WITH_TIMEOUT(engineProcesses().isEmpty(), 5000);
            QVERIFY2(proxyState().contains(QStringLiteral("webproxystate off")), qPrintable(proxyState()));
        }
    }

    void unconfirmedModeAfterARebuildKeepsTheRunningEngine()
    {
        // An engine already up, found by a controller whose API calls get no
        // time at all: the mode cannot be confirmed before or after the rebuild.
        QVERIFY(connectOrExplain(*m_controller));
        ConnectionController &c = makeController({.apiLimitMs = 0});
        blockingWait(c.refreshStatus());
        QVERIFY(c.running());
        // The home screen asks for the status while the rebuild's start has the
        // old engine down.
        m_host->at({QStringLiteral("start_singbox")}, false,
                   [&] { QTimer::singleShot(300, &c, [&c] { auto asking = c.refreshStatus(); Q_UNUSED(asking); }); });
        blockingWait(m_session->setClashGlobal(true));
        const QString message = failureOf([&] { return c.applyGlobalMode(true); });
        QCOMPARE(message, QStringLiteral("切换代理模式为 Global 失败，请断开后重连"));
        QVERIFY(m_host->calls.contains(QStringLiteral("start_singbox")));
        QCOMPARE(c.errorMessage().value_or(QString()), message);
        QCOMPARE(c.phase(), QStringLiteral("error"));

        // The rebuilt engine carries the traffic and the screen offers to disconnect it.
        QVERIFY(c.running());
        QVERIFY(!c.connecting());
        QVERIFY(m_engine->status().running);
        QCOMPARE(engineProcesses().size(), 1);
        QVERIFY2(proxyState().contains(QStringLiteral("webproxy 127.0.0.1:15490")), qPrintable(proxyState()));
        QVERIFY2(proxyState().contains(QStringLiteral("webproxystate on")), qPrintable(proxyState()));
        QCOMPARE(proxiedStatus(), 204);

        blockingWait(c.disconnect());
        verifyAllStopped(c);
    }

    void disconnectOvertakesARestart_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("answered");
        const QStringList starting{QStringLiteral("start_singbox")};
        const QStringList comingUp{QStringLiteral("start_singbox"), QStringLiteral("singbox_status")};
        // Before the engine exists, so the disconnect's own stop misses it.
        QTest::newRow("line switch: engine starting") << QStringLiteral("line switch") << starting << false;
        // Up, with the system proxy still to be set.
        QTest::newRow("line switch: engine started") << QStringLiteral("line switch") << starting << true;
        // Up and proxied; readiness and the controller API still to come.
        QTest::newRow("global mode: engine coming up") << QStringLiteral("global mode") << comingUp << false;
        // The TUN engine is started and stopped through the administrator's wrapper.
        QTest::newRow("TUN mode: engine starting") << QStringLiteral("TUN mode") << starting << false;
    }

    void disconnectOvertakesARestart()
    {
        QFETCH(QString, operation);
        QFETCH(QStringList, steps);
        QFETCH(bool, answered);
        ConnectionController *c = m_controller.get();
        std::function<QCoro::Task<>()> restart;
        if (operation == QLatin1StringView("line switch")) {
            // The selector refuses the hot switch: the new line needs a restart.
            c = &makeController({.apiLimitMs = 500});
            qputenv("VEXIL_STANDIN_SELECTOR_LOCKED", "1");
            QVERIFY(connectOrExplain(*c));
            restart = [c, line = lineJson(3)] { return c->switchLine(line); };
        } else if (operation == QLatin1StringView("global mode")) {
            // The controller API cannot set the mode: a rebuild carries it.
            QVERIFY(connectOrExplain(*c));
            c = &makeController({.apiLimitMs = 0});
            blockingWait(c->refreshStatus());
            QVERIFY(c->running());
            blockingWait(m_session->setClashGlobal(true));
            restart = [c] { return c->applyGlobalMode(true); };
        } else {
            QVERIFY(connectOrExplain(*c));
            blockingWait(m_session->setTunMode(true));
            restart = [c] { return c->applyTunMode(true); };
        }
        QVERIFY2(proxyState().contains(QStringLiteral("webproxystate on")), qPrintable(proxyState()));

        std::shared_ptr<Outcome> disconnecting;
        m_host->at(steps, answered, [&] { disconnecting = launch([c] { return c->disconnect(); }); });
        const std::shared_ptr<Outcome> restarting = launch(restart);
        QTRY_VERIFY_WITH_TIMEOUT(restarting->ended, 30000);
        QVERIFY2(disconnecting, "the restart never reached the moment");
        QTRY_VERIFY_WITH_TIMEOUT(disconnecting->ended, 30000);
        // Overtaken: it ends quietly and leaves the state to the disconnect.
        QCOMPARE(restarting->failure, QString());
        QCOMPARE(disconnecting->failure, QString());
        verifyAllStopped(*c);
    }

    void olderStartNeverOutlivesANewerConnect()
    {
        ConnectionController &c = *m_controller;
        // Connect A, and while its start is under way: disconnect, then connect B
        // on another line. B's start must not run beside A's (A's engine would
        // hold the ports B waits for), and A, overtaken by the disconnect, must
        // take its own engine down without touching B's.
        std::shared_ptr<Outcome> disconnecting;
        std::shared_ptr<Outcome> second;
        m_host->at({QStringLiteral("start_singbox")}, false, [&] {
            disconnecting = launch([&c] { return c.disconnect(); });
            setSession(false, false, lineJson(2));
            second = launch([&c] { return c.connect(); });
        });
        const std::shared_ptr<Outcome> first = launch([&c] { return c.connect(); });
        QTRY_VERIFY_WITH_TIMEOUT(first->ended, 30000);
        QVERIFY(second && disconnecting);
        QTRY_VERIFY_WITH_TIMEOUT(second->ended && disconnecting->ended, 30000);
        QCOMPARE(first->failure, QString());
        QCOMPARE(disconnecting->failure, QString());
        QCOMPARE(second->failure, QString());
        settle(500);

        QCOMPARE(c.phase(), QStringLiteral("connected"));
        QVERIFY(c.running());
        QVERIFY(!c.connecting());
        // One engine, the supervisor's own, running B's configuration.
        const QList<qint64> engines = engineProcesses();
        QCOMPARE(engines.size(), 1);
        QCOMPARE(engines.first(), enginePid());
        QVERIFY2(containedNameMatch(selectorNow(), m_lines.at(2).name), qPrintable(selectorNow()));
        QVERIFY2(proxyState().contains(QStringLiteral("webproxy 127.0.0.1:15490")), qPrintable(proxyState()));
        QVERIFY2(proxyState().contains(QStringLiteral("webproxystate on")), qPrintable(proxyState()));
        QCOMPARE(proxiedStatus(), 204);
    }

    void refreshStatusFollowsTheEngine()
    {
        ConnectionController &c = *m_controller;
        QVERIFY(connectOrExplain(c));
        blockingWait(c.refreshStatus());
        QVERIFY(c.running());
        QProcess::execute(QString::fromLocal8Bit(qgetenv("VEXIL_FAKES_DIR")) + QStringLiteral("/pkill"),
                          {QStringLiteral("-x"), QStringLiteral("sing-box")});
        QTRY_VERIFY_WITH_TIMEOUT(!m_engine->status().running, 5000);
        blockingWait(c.refreshStatus());
        QVERIFY(!c.running());
        QCOMPARE(c.phase(), QStringLiteral("connected")); // nothing else changes
    }
};

QTEST_GUILESS_MAIN(TestConnectionController)
#include "tst_connection_controller.moc"
