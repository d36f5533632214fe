#pragma once

#include "commands/host_commands.h"
#include "platform/result.h"
#include "platform/system_tools.h"
#include "sysproxy/proxy_journal.h"

#include <QMutex>
#include <QWaitCondition>
#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>

namespace vexil::sysproxy {

// Services as `networksetup -listallnetworkservices` lists them, less the header
// line, blank lines and disabled ("*") services.
QStringList parseServiceListing(const QByteArray &output);

// Points the web, secure-web and SOCKS proxies of every enabled network service
// at the engine and puts them back as they were. Before the first change it
// records every service's own settings in the journal, so a clear, the exit,
// or the next start after a crash restores exactly those (a user's own proxy
// comes back, not "off").
class SystemProxy {
public:
    explicit SystemProxy(platform::SystemTools tools = {}, JournalFile journal = JournalFile());
    ~SystemProxy();

    // Blocking: each runs the network tool several times.
    Status set(const QString &server);
    Status clear();
    // At exit: stops whatever change is under way, then puts back what was recorded.
    void clearOnExit();
    // At start: a journal left behind by a crash is replayed. Reports what it restored.
    Result<QStringList> replayLeftoverJournal();

    bool enabledByUs() const;
    bool hasJournal() const;

    void registerCommands(commands::HostCommands &commands);

private:
    Status setLocked(const QString &server);
    Status restoreLocked(QStringList *restored, int toolLimitMs);
    Result<ServiceRecord> readService(const QString &service, const QString &ours, int limitMs) const;
    Status runTool(const QStringList &args, int limitMs) const;
    QCoro::Task<Status> onToolThread(std::function<Status()> work);
    Result<QByteArray> readTool(const QStringList &args, int limitMs) const;
    Result<QStringList> listServices(int limitMs) const;

    platform::SystemTools m_tools;
    JournalFile m_journal;
    // One change of the system settings at a time: a clear must never run
    // between a set's journal write and its tool runs.
    QMutex m_operation;
    mutable QMutex m_mutex; // the flag only
    bool m_enabled = false;
    std::atomic<bool> m_closing{false};
    // Tool jobs still queued or running; the destructor waits for them.
    QMutex m_jobsMutex;
    QWaitCondition m_jobsDone;
    int m_jobs = 0;
};

} // namespace vexil::sysproxy
