#pragma once

#include "commands/host_commands.h"
#include "connection/connection_session.h"
#include "connection/controller_api.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace vexil::panel {
class PanelClient;
}

namespace vexil::connection {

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
    Q_PROPERTY(int controllerPort READ controllerPort NOTIFY controllerPortChanged)
    Q_PROPERTY(QString trafficUrl READ trafficUrl NOTIFY controllerPortChanged)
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
    std::optional<QString> lastSubscribeBody() const { return m_lastSubscribeBody; }
    int controllerPort() const { return m_api.port(); }
    QString controllerBase() const { return m_api.base(); }
    QString trafficUrl() const { return m_api.trafficUrl(); }
    ControllerApi &api() { return m_api; }

    // Each raises its failure after the state shows it; a stale operation
    // neither writes the state nor raises.
    QCoro::Task<> refreshStatus();
    QCoro::Task<> connect();
    QCoro::Task<> disconnect();
    QCoro::Task<> switchLine(QString lineJson);
    QCoro::Task<> applyGlobalMode(bool global);
    QCoro::Task<> applyTunMode(bool tun);

    // Back to the initial state without touching the engine (a new install).
    void resetRuntimeState();
    // Clears the system proxy and stops the engine; failures are swallowed.
    QCoro::Task<> stopEngineQuietly();

signals:
    void stateChanged();
    void controllerPortChanged();
    // Every phase the state passes through, also those that go by at once.
    void phaseReported(const QString &phase);

private:
    using Reporter = std::function<void(const QString &)>;
    using StaleCheck = std::function<bool()>;

    struct StateUpdate {
        std::optional<bool> running = std::nullopt;
        std::optional<bool> connecting = std::nullopt;
        std::optional<QString> phase = std::nullopt;
        std::optional<std::optional<QString>> errorMessage = std::nullopt;
        std::optional<std::optional<QString>> lastSubscribeBody = std::nullopt;
    };
    void update(const StateUpdate &u);
    void setPhase(const QString &phase);
    QString failureText(std::exception_ptr error, const QString &fallback) const;

    QCoro::Task<commands::Json> host(QString command, commands::Json args = commands::Json::object());
    QCoro::Task<bool> engineRunning();
    QCoro::Task<> pause(int ms);

    QCoro::Task<> systemProxyForEngine(bool tun);
    QCoro::Task<> clearSystemProxy();
    QCoro::Task<> stopEngine();
    struct Readiness {
        bool up = false;
        QString engineError; // the engine's own reason when it ended before it was up
    };
    QCoro::Task<Readiness> waitUntilRunning(qint64 deadlineMs, StaleCheck stale);
    QCoro::Task<> setMode(bool global);
    QCoro::Task<> chooseLine(QString tag);
    QCoro::Task<> modeAndLine(QString tag, bool global);
    QCoro::Task<QString> buildWriteStart(QString body, QString lineJson, bool global, bool tun, Reporter report,
                                  StaleCheck stale);
    QCoro::Task<> rebuildAndRestart(QString body, QString lineJson, bool global, bool tun);
    QCoro::Task<> switchWithoutRestart(QString body, QString lineJson);
    QCoro::Task<QString> connectFlow(SessionSnapshot session, Reporter report, StaleCheck stale);
    QCoro::Task<QString> fetchBody(QString clientToken);
    // A mode change by rebuild: the running body (or a fresh one), then restart.
    QCoro::Task<> rebuildForMode(SessionSnapshot s, bool global, bool tun, QString noTokenText);

    qint64 nowMs() const { return m_clock.elapsed(); }

    commands::HostCommands &m_host;
    panel::PanelClient &m_panel;
    ConnectionSession &m_session;
    ControllerConfig m_config;
    ControllerApi m_api;
    QElapsedTimer m_clock;

    bool m_running = false;
    bool m_connecting = false;
    QString m_phase = QStringLiteral("idle");
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_lastSubscribeBody;
    quint64 m_operation = 0;
    bool m_stopWanted = false; // the newest counted operation is a disconnect
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace vexil::connection
