#pragma once

#include "commands/host_commands.h"
#include "connection/connection_session.h"
#include "connection/controller_api.h"
#include "connection/line.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vexil::panel {
class PanelClient;
}

namespace vexil::connection {

Q_DECLARE_LOGGING_CATEGORY(lcConnection)

// A host command that failed: its text is the host's, never shown as it is.
class HostCommandError : public std::exception {
public:
    explicit HostCommandError(QString text) : m_text(std::move(text)), m_what(m_text.toStdString()) {}
    const QString &text() const { return m_text; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_text;
    std::string m_what;
};

struct ControllerTiming {
    int readinessMs = 30000;
    int statusPollMs = 200;
    int apiLimitMs = 10000;
    int modeSettleMs = 150;
    int apiRetryMs = 300;
    int controllerPollMs = 15; // while a started engine's controller is not yet listening
    // The pauses before each new start after the engine ended by itself.
    std::vector<int> restartDelaysMs = {1000, 2000, 4000};
};

struct ControllerConfig {
    bool isMac = false;
    bool isWindows = false;
    QString remoteDnsTlsName = QStringLiteral("dns.google");
    ControllerTiming timing;
};

// The one owner of the connection: screens call its operations and draw its
// runtime state; only it drives the engine, the system proxy and the engine's
// controller API.
class ConnectionController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool running READ running NOTIFY stateChanged)
    Q_PROPERTY(bool connecting READ connecting NOTIFY stateChanged)
    Q_PROPERTY(QString phase READ phase NOTIFY stateChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY stateChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY stateChanged)
    Q_PROPERTY(bool reconnecting READ reconnecting NOTIFY stateChanged)
    Q_PROPERTY(int controllerPort READ controllerPort NOTIFY controllerPortChanged)
    Q_PROPERTY(QString trafficUrl READ trafficUrl NOTIFY controllerChanged)
public:
    ConnectionController(commands::HostCommands &host, panel::PanelClient &panel, ConnectionSession &session,
                         ControllerConfig config, QObject *parent = nullptr);
    ~ConnectionController() override { *m_alive = false; }

    bool running() const { return m_running; }
    bool connecting() const { return m_connecting; }
    QString phase() const { return m_phase; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    QString errorMessageText() const { return m_errorMessage.value_or(QString()); }
    bool hasError() const { return m_errorMessage.has_value(); }
    // The engine ended by itself and new starts are under way; `connecting`
    // is true meanwhile, and a disconnect ends them.
    bool reconnecting() const { return m_reconnecting; }
    std::optional<QString> lastSubscribeBody() const { return m_lastSubscribeBody; }
    int controllerPort() const { return m_api.port(); }
    QString controllerBase() const { return m_api.base(); }
    QString trafficUrl() const { return m_api.trafficUrl(); }
    ControllerApi &api() { return m_api; }

    // Each raises its failure after the state shows it; a stale operation
    // neither writes the state nor raises. A disconnect overtakes whatever is
    // under way, mode changes included.
    QCoro::Task<> refreshStatus();
    QCoro::Task<> connect();
    QCoro::Task<> disconnect();
    QCoro::Task<> switchLine(QString lineJson);
    QCoro::Task<> applyGlobalMode(bool global);
    QCoro::Task<> applyTunMode(bool tun);

    // Back to the initial state without touching the engine (a new install).
    void resetRuntimeState();
    // Clears the system proxy and stops the engine, overtaking whatever is
    // under way as a disconnect does; failures are swallowed.
    QCoro::Task<> stopEngineQuietly();

signals:
    void stateChanged();
    void controllerPortChanged();
    // A new configuration: the controller's port or secret may differ.
    void controllerChanged();
    // Every phase the state passes through, also those that go by at once.
    void phaseReported(const QString &phase);

private:
    using Reporter = std::function<void(const QString &)>;

    static constexpr quint16 kControllerPort = 9090;
    static constexpr quint16 kTunControllerPort = 9091;

    // Thrown inside an operation that a newer one has overtaken: it ends there
    // and leaves the engine to whoever owns it now (see abandon()).
    struct StaleOperation {};

    // Engine starts and stops take turns, in the order they asked, so that a
    // stop meant for one engine never lands on the next one. A disconnect's
    // stop goes in at once (it must not wait behind a start that hangs on the
    // administrator dialog), and whoever asks after it waits for it to end.
    class EngineGate {
    public:
        explicit EngineGate(QObject *context) : m_context(context) {}
        struct Turn {
            EngineGate *gate;
            bool await_ready() const noexcept;
            void await_suspend(std::coroutine_handle<> waiting) { gate->m_waiting.push_back(waiting); }
            void await_resume() const noexcept {}
        };
        // Held until the Hold made after it goes out of scope.
        Turn turn() { return Turn{this}; }
        void enterAtOnce() { ++m_holders; }
        void leave();
        class Hold {
        public:
            explicit Hold(EngineGate &gate) : m_gate(gate) {}
            ~Hold() { m_gate.leave(); }
            Hold(const Hold &) = delete;
            Hold &operator=(const Hold &) = delete;

        private:
            EngineGate &m_gate;
        };

    private:
        QObject *m_context;
        int m_holders = 0;
        std::deque<std::coroutine_handle<>> m_waiting;
    };

    // How far a rebuild got: what a failed one has left behind.
    enum class RebuildStage {
        Untouched, // the engine that ran before is still there
        Restarting, // the start was asked for: the old engine is gone
        Up, // the new engine runs and the system proxy follows it
    };

    struct StateUpdate {
        std::optional<bool> running = std::nullopt;
        std::optional<bool> connecting = std::nullopt;
        std::optional<bool> reconnecting = std::nullopt;
        std::optional<QString> phase = std::nullopt;
        std::optional<std::optional<QString>> errorMessage = std::nullopt;
        std::optional<std::optional<QString>> lastSubscribeBody = std::nullopt;
    };
    void update(const StateUpdate &u);
    void setPhase(const QString &phase);
    QString failureText(std::exception_ptr error, const QString &fallback) const;
    static Line requireLine(const QString &lineJson);

    bool stale(quint64 op) const { return op != m_operation; }
    void throwIfStale(quint64 op) const
    {
        if (stale(op)) {
            throw StaleOperation{};
        }
    }

    QCoro::Task<commands::Json> host(QString command, commands::Json args = commands::Json::object());
    QCoro::Task<bool> engineRunning();
    // The minor release of the engine the host will start, 12 when it cannot tell.
    QCoro::Task<int> engineMinor();
    QCoro::Task<> pause(int ms);

    QCoro::Task<> systemProxyForEngine(bool tun);
    QCoro::Task<> clearSystemProxy();
    // Without the gate: only for callers that hold it or go in at once.
    QCoro::Task<> stopEngine();
    // Waits for its turn at the gate; failures are swallowed.
    QCoro::Task<> stopEngineInTurn();
    // A stale operation's last step: the engine it started goes only when a
    // disconnect came after it and no newer start has replaced it.
    QCoro::Task<> abandon(quint64 op);
    QCoro::Task<> stopIfDisconnectedAfter(quint64 op);
    struct Readiness {
        bool up = false;
        QString engineError; // the engine's own reason when it ended before it was up
    };
    QCoro::Task<Readiness> waitUntilRunning(qint64 deadlineMs, quint64 op);
    QCoro::Task<> setMode(bool global, quint64 op);
    // Fails with the line's name when the selector never takes the tag.
    QCoro::Task<> chooseLine(QString tag, QString lineName, quint64 op);
    QCoro::Task<> modeAndLine(QString tag, QString lineName, bool global, quint64 op);
    QCoro::Task<QString> buildWriteStart(QString body, QString lineJson, bool global, bool tun, Reporter report,
                                         quint64 op, RebuildStage *stage = nullptr);
    QCoro::Task<> rebuildAndRestart(QString body, QString lineJson, bool global, bool tun, quint64 op,
                                    RebuildStage *stage);
    QCoro::Task<> switchWithoutRestart(QString body, QString lineJson, quint64 op);
    QCoro::Task<QString> connectFlow(SessionSnapshot session, Reporter report, quint64 op);
    QCoro::Task<QString> fetchBody(QString clientToken);
    // The body the running engine was built from, or a fresh one from the
    // panel; without a token to fetch with, `noToken` is the failure.
    QCoro::Task<QString> bodyOrFetched(QString body, QString clientToken, QString noToken, quint64 op);
    // How a restart with a new line or mode ends when it did not fail: an
    // overtaken one lets go of the engine (abandon()), a finished one is
    // connected on `body`. False hands the failure back, whose repair differs.
    QCoro::Task<bool> settleUnlessFailed(quint64 op, bool overtaken, bool failed, QString body);
    enum class ModeSwitch { Global, Tun };
    // A mode change by rebuild: the running body (or a fresh one), then restart;
    // a failed one is repaired so that the state says what runs.
    QCoro::Task<> rebuildForMode(quint64 op, SessionSnapshot s, bool global, bool tun, ModeSwitch changed);

    // What the host reports by itself: the engine's own end, a network change.
    void onHostEvent(const QString &event, const commands::Json &payload);
    // Clears the system proxy at once, then starts the engine again after each
    // of the restart delays until one start holds.
    QCoro::Task<> recoverEngine(QString reason);
    // After sleep or a network change: the engine still runs and the system
    // proxy still points at it, or what is missing is put back.
    QCoro::Task<> checkAfterNetworkChange();

    qint64 nowMs() const { return m_clock.elapsed(); }

    commands::HostCommands &m_host;
    panel::PanelClient &m_panel;
    ConnectionSession &m_session;
    ControllerConfig m_config;
    ControllerApi m_api;
    QElapsedTimer m_clock;

    bool m_running = false;
    bool m_connecting = false;
    bool m_reconnecting = false;
    bool m_engineTun = false; // the mode of the engine the newest start ran
    QString m_phase = QStringLiteral("idle");
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_lastSubscribeBody;
    // Every operation takes the next number; one whose number is no longer the
    // newest is stale and writes no state.
    quint64 m_operation = 0;
    quint64 m_lastDisconnect = 0; // the number of the newest disconnect
    quint64 m_engineOwner = 0; // the number of the operation that asked for the newest start
    EngineGate m_gate{this};
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace vexil::connection
