#pragma once

// What the connection controller tests share: the controller on real parts
// (the panel simulator, the engine stand-in on the program's fixed ports, the
// real supervisor and system-proxy modules, the fake macOS network tools), and
// a host seam that lets a test step in at one exact command.

#include "app/blocking_wait.h"
#include "app/session_store.h"
#include "app/settings_access.h"
#include "commands/core_commands.h"
#include "connection/connection_controller.h"
#include "connection/subscription.h"
#include "engine/engine_supervisor.h"
#include "panel/account_api.h"
#include "panel/panel_errors.h"
#include "sysproxy/system_proxy.h"
#include "support/real_host.h"
#include "test_support.h"

#include <QNetworkProxy>
#include <QSignalSpy>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimer>
#include <QDir>

#include <QCoroTimer>

using namespace vexil;
using namespace vexil::connection;
using app::blockingWait;


namespace vexil::test {

// Every command the UI sends, in order, before it reaches the real handler.
// A test can step in at one exact moment: when the last of `steps` is sent (or
// answered), after the ones before it were sent in that order.
class RecordingHost {
public:
    explicit RecordingHost(commands::HostCommands &real) : inner(real)
    {
        // What the host says by itself reaches the UI as in the program.
        QObject::connect(&inner, &commands::HostCommands::hostEvent, &outer, &commands::HostCommands::post);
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
    commands::HostCommands &inner;
    commands::HostCommands outer;
    QStringList calls;
    std::optional<Trigger> trigger;

private:
    // With steps {a, b} and answered true: sending a removes it, the answer to a no longer
    // matches, sending b changes nothing because the flags differ, and the answer to b runs the
    // action.
    void step(const QString &name, bool answered)
    {
        if (!trigger || trigger->steps.first() != name) {
            return;
        }
        if (trigger->steps.size() > 1) {
            // An answer can arrive here for a command sent before the trigger was armed. It does
            // not count as a sending, so the sequence stays where it is.
            if (!answered) {
                trigger->steps.removeFirst();
            }
            return;
        }
        if (trigger->answered == answered) {
            // The action is moved out and the trigger cleared before the call. The action may
            // therefore arm a new trigger, and commands it sends itself cannot fire this one a
            // second time.
            const std::function<void()> action = std::move(trigger->action);
            trigger.reset();
            action();
        }
    }
};

// An operation left running while the test goes on; its end and what it raised.
struct Outcome {
    // Set last, for success and failure alike; failure is final once this is true and stays empty
    // on success.
    bool ended = false;
    QString failure;
};

// Rethrows the stored exception to reach its type. The pointer must hold one, as rethrowing a null
// pointer is undefined. The specific handlers stand before std::exception because the first match
// wins.
inline QString describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const panel::PlainError &e) {
        return e.message();
    } catch (const panel::PassportApiError &e) {
        return e.message();
    } catch (const HostCommandError &e) {
        // The prefix tells a failed host command from a panel error with the same text.
        return QStringLiteral("host: ") + e.text();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("<unknown failure>");
}

} // namespace vexil::test

using vexil::test::describe;
using vexil::test::httpCall;


// Test classes derive from this; its slots prepare the parts for every test.
class ConnectionFixture : public QObject {
    Q_OBJECT

protected:
    using RecordingHost = vexil::test::RecordingHost;
    using Outcome = vexil::test::Outcome;


    QStringList m_simArguments; // set by a suite's constructor
    // Declared before the parts it wraps, so it outlives the panel road built on it.
    std::unique_ptr<RecordingHost> m_host;
    vexil::test::RealHost m_real{{.engine = true, .mac = true}};
    // The parts the cases reach by name.
    const QString &m_base = m_real.base;
    const QTemporaryDir &m_home = m_real.home;
    const QString &m_fakeState = m_real.fakeState;
    const std::unique_ptr<test::LogCapture> &m_log = m_real.log;
    const std::unique_ptr<platform::Paths> &m_paths = m_real.paths;
    const std::unique_ptr<engine::EngineSupervisor> &m_engine = m_real.engine;
    const std::unique_ptr<sysproxy::SystemProxy> &m_proxy = m_real.proxy;
    const std::unique_ptr<app::SettingsAccess> &m_settings = m_real.settings;
    const std::unique_ptr<panel::PanelClient> &m_panel = m_real.panel;
    std::unique_ptr<app::ResponseCache> m_cache;
    std::unique_ptr<app::SessionStore> m_session;
    std::unique_ptr<ConnectionController> m_controller;
    QString m_auth;
    QList<Line> m_lines;
    // Tokens from the cache's "subscribe" invalidations since init(), in order and with repeats.
    QStringList m_refreshed;
    // Keeps the tasks from launch() until cleanup() has seen their outcomes end.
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
    QString proxyState() const { return m_real.proxyState(); }
    qint64 enginePid()
    {
        return m_engine->status().pid.value_or(0);
    }
    // The controller's secret as the configuration on disk hands it to the engine.
    QString writtenSecret() const
    {
        const QByteArray text = test::readAll(QDir(*m_paths->appDataDir()).filePath(QStringLiteral("config.json")));
        const QJsonObject api = QJsonDocument::fromJson(text)
                                    .object()
                                    .value(QStringLiteral("experimental"))
                                    .toObject()
                                    .value(QStringLiteral("clash_api"))
                                    .toObject();
        return api.value(QStringLiteral("secret")).toString();
    }
    QString selectorNow()
    {
        auto reading = m_controller->api().readSelector();
        const std::optional<SelectorState> s = blockingWait(std::move(reading));
        return s ? s->now : QString();
    }
    // The form the panel renders the subscription in, or a body it sends as it is.
    void useSubscription(const QString &form, const QString &verbatimBody = {})
    {
        const QJsonObject settings{{QStringLiteral("subscribe_form"), form}, {QStringLiteral("subscribe_body"), verbatimBody}};
        httpCall("POST", m_base + QStringLiteral("/__sim/settings"), QJsonDocument(settings).toJson());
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
    // This suite's engines that are alive: the stand-in beside the program, and
    // in TUN mode root's own checked copy.
    static QList<qint64> engineProcesses()
    {
        return vexil::test::enginesStartedWith(QString::fromLocal8Bit(qgetenv("FAKE_TOOLS_DIR")),
                                               vexil::test::binPath(QStringLiteral("sing-box")), true);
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
        QTRY_VERIFY_WITH_TIMEOUT(vexil::test::enginePortsFree(), 5000);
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
        } catch (...) {
            return describe(std::current_exception());
        }
        return QStringLiteral("<no failure>");
    }


private slots:
    void initTestCase()
    {
        QVERIFY(m_real.startSim(m_simArguments));
        m_real.buildHost();
        QVERIFY(!m_fakeState.isEmpty());
        m_host = std::make_unique<RecordingHost>(*m_real.host);
        QVERIFY(m_real.openPanelRoad(m_host->outer));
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
    void cleanupTestCase() { m_real.stopSim(); }
    void init()
    {
        m_real.resetFakes();
        httpCall("DELETE", m_base + QStringLiteral("/__sim/faults"));
        useSubscription(QStringLiteral("json"));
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
        // Whatever engine a failed test left, by the supervisor's own handles.
        m_engine->endEnginesAtExit();
    }

};
