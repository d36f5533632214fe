#pragma once

#include "commands/host_commands.h"
#include "platform/platform.h"
#include "platform/result.h"
#include "platform/system_tools.h"
#include "sysproxy/proxy_journal.h"

#include <QFuture>
#include <QMutex>
#include <QWaitCondition>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace vexil::sysproxy {

class FailureLog;
class ProxyBackend;
struct ProxyAddress;

// Points the system proxy at the engine and puts it back as it was: on macOS
// the web, secure-web and SOCKS proxies of every enabled network service, on
// Linux the proxy settings of the GNOME and KDE desktops. Before the first
// change it records what the user had in the journal, so a clear, the exit,
// or the next start after a crash restores exactly that (a user's own proxy
// comes back, not "off").
class SystemProxy {
public:
    explicit SystemProxy(platform::Os os, platform::SystemTools tools = {}, JournalFile journal = JournalFile());
    ~SystemProxy();

    // Blocking: each runs the settings tools several times.
    Status set(const QString &server);
    Status clear();
    // While this run has the proxy switched on: sets it again on every target
    // that lost it behind the program's back (after a wake, on a new network
    // service), recording a target that came after the set first, so every
    // way back puts it back too. Answers the targets set again; none when the
    // proxy is not this run's to keep. Blocking.
    Result<QStringList> check(const QString &server);
    // At exit: stops whatever change is under way, then puts back what was recorded.
    void clearOnExit();
    // At start: a journal left behind by a crash is replayed. Without one (a
    // power cut before it was written, a damaged or deleted file) whatever
    // still points at the engine's address is switched off. Reports what it restored.
    Result<QStringList> replayLeftoverJournal();
    // What the user is to be told about the last replay (once, in the tray),
    // or nothing when it was an ordinary one.
    QString notice() const;

    bool enabledByUs() const;
    bool hasJournal() const;

    // Linux: whether a desktop whose proxy settings the program can change was found.
    bool hasDesktopSettings() const;
    // The user's on/off choice for Linux desktops, asked at every change (from
    // worker threads); none means on. Set it before any command runs.
    void setSwitch(std::function<bool()> isOn);
    // After the choice changed: off puts the user's settings back at once, on
    // sets what the connection asked for meanwhile. Blocking.
    Status followSwitch();
    // The same on a worker; the outcome is logged.
    void switchChanged();

    void registerCommands(commands::HostCommands &commands);

private:
    Status enableLocked(const QString &server);
    Status disableLocked(int toolLimitMs);
    Result<bool> setLocked(const QString &server);
    // Records what the targets had that the journal holds nothing for yet,
    // then points them at the address.
    Status recordAndApply(const QStringList &targets, const ProxyAddress &ours, FailureLog &failures);
    struct Replayed {
        QStringList restored;
        bool recorded = false; // there was a readable journal
        QString setAside;      // where a damaged one went
    };
    Status restoreLocked(int toolLimitMs, int lockWaitMs, Replayed *replayed = nullptr);
    // Empty when the settings may be changed; otherwise why they are left alone.
    QString leftAloneReason() const;
    void setFlag(bool enabled);
    // Runs on the system tools' pool, counted so the destructor waits for it.
    QFuture<Status> startJob(std::function<Status()> work);
    QCoro::Task<Status> onToolThread(std::function<Status()> work);

    platform::Os m_os;
    std::unique_ptr<ProxyBackend> m_backend;
    JournalFile m_journal;
    std::function<bool()> m_switch;
    // One change of the system settings at a time: a clear must never run
    // between a set's journal write and its tool runs.
    QMutex m_operation;
    // What the connection asked for last (under m_operation): the address of
    // a set, none after a clear. Turning the switch on follows it.
    std::optional<QString> m_requested;
    mutable QMutex m_mutex; // the flag and the notice
    bool m_enabled = false;
    QString m_notice;
    std::atomic<bool> m_closing{false};
    // Tool jobs still queued or running; the destructor waits for them.
    QMutex m_jobsMutex;
    QWaitCondition m_jobsDone;
    int m_jobs = 0;
};

} // namespace vexil::sysproxy
