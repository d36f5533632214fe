#pragma once

#include "commands/host_commands.h"
#include "engine/engine_record.h"
#include "engine/singbox_state.h"
#include "engine/tun_mode.h"
#include "platform/platform.h"
#include "platform/process_runner.h"
#include "platform/system_tools.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace vexil::engine {

struct EngineEnvironment {
    platform::Paths paths;
    platform::SystemTools tools;
    QString engineDir;    // holds the "sing-box" executable
    QString resourceDir;  // holds "rules/"
    quint16 controllerPort = 9090;
    quint16 mixedPort = 15490;
    std::function<uint()> effectiveUid;  // geteuid() unless a test says otherwise
    std::function<qint64()> hostPid;     // the pid the TUN guardian watches
    int logCheckMs = 5000;               // how often the running engine's log is capped
    // Root makes the folder of each TUN session below this root-owned one.
    QString tunRunBase = QStringLiteral("/var/run");
};

// Default environment of the program: the engine and rules where its layout
// (build tree, installed prefix or macOS bundle) keeps them.
EngineEnvironment defaultEngineEnvironment(const platform::Paths &paths);

// Signal-0 probe: alive also when the process belongs to someone else (root).
bool pidAlive(qint64 pid);

QString exitCodeText(std::optional<int> code);

// Owner of the sing-box process: work files, start and stop in both modes, the
// output monitor and the status the UI polls.
class EngineSupervisor : public QObject {
    Q_OBJECT
public:
    explicit EngineSupervisor(EngineEnvironment env, QObject *parent = nullptr);
    ~EngineSupervisor() override;

    SingboxState &state() { return m_state; }
    const EngineEnvironment &environment() const { return m_env; }

    Result<QString> workDir() const;
    Result<QString> writeConfig(const QByteArray &configJson);
    Status ensureCnRuleSets();
    QCoro::Task<Status> start(bool tunMode);
    QCoro::Task<> stop();
    SingboxStatus status();

    // True when it ended an engine, which then still has to free its ports.
    QCoro::Task<bool> stopInternal();
    QCoro::Task<Status> waitForLocalPortsReleased();
    void resetLogFiles();
    // The ordinary engine's log: owner-only, and emptied once it is longer than
    // the host's own may grow. Created (when missing) before each start, as the
    // engine would make it readable by everyone.
    Status keepEngineLog(bool create);

    // Blocking, for the start-up repair and `repair-network`: ends the engine
    // that the record names when a crashed run of ours left it running. Any
    // other process, of that name or not, is left alone.
    EngineEndReport endLeftoverEngine();
    // Blocking and short, for the exit: ends every engine this supervisor
    // started and the one the record names. TUN's engine ends with its guardian.
    void endEnginesAtExit();

    void recordStderrHint(const QString &line);
    void recordExitHint(std::optional<int> code);

    // Start-up repairs of a TUN session that did not end cleanly. The DNS
    // restore names the services it put back; it fails when the backup stays.
    Result<QStringList> restoreLeftoverDns();
    void cleanupRootOwnedRuntimeFiles();
    // Files of an earlier root engine that the user's engine could not open
    // (its log, its cache), removed without asking; the DNS backup stays.
    QStringList removeForeignRuntimeFiles(const QString &workDir);

    void registerCommands(commands::HostCommands &commands);

signals:
    // After the output monitor has handled a child's end.
    void childFinished(qint64 pid, std::optional<int> exitCode);
    // The running ordinary engine ended without being stopped; the reason is
    // its own last failure line when it printed one.
    void engineExited(qint64 pid, const QString &reason);

private:
    QCoro::Task<Status> startOrdinary(QString workDir);
    QCoro::Task<Status> startTun(QString workDir);
    QCoro::Task<> stopTun(quint32 pid);
    QCoro::Task<Result<QList<DnsEntry>>> readDnsForTakeover(QString workDir);
    // True once the guardian has ended (within the limit).
    QCoro::Task<bool> waitForGuardian(quint32 pid, int limitMs);
    void monitor(QProcess *process, qint64 pid);
    EngineIdentity identity(const QString &workDir) const;
    void recordEngine(const QString &workDir, qint64 pid);
    void forgetEngine(qint64 pid);
    bool endReplacedChildren();
    QCoro::Task<> waitForKilledChildren();
    void watchEngineLog();
    void checkEngineLog();

    EngineEnvironment m_env;
    SingboxState m_state;
    // The last FATAL line of the running engine, for the error its exit leaves.
    QString m_fatalLine;
    // Engines that an overlapping start pushed out of the slot: the next stop ends them.
    QList<QPointer<QProcess>> m_replaced;
    // Children the last stop killed, for the start after it to see gone.
    QList<QPointer<QProcess>> m_killed;
    // The running TUN session's id and guardian: the stop flag names the one,
    // the other's end says the network is back.
    struct TunSession {
        QString id;
        quint32 enginePid = 0;
        quint32 guardianPid = 0;
    };
    std::optional<TunSession> m_tunSession;
    // Caps the log while an ordinary engine runs.
    QTimer m_logCheck;
};

} // namespace vexil::engine
