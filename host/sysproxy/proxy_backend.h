#pragma once

#include "platform/result.h"
#include "sysproxy/proxy_journal.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>

namespace vexil::sysproxy {

// The address the program sets, split at its last colon (an IPv6 host keeps its own).
struct ProxyAddress {
    QString setting;
    QString host;
    QString port;
};
std::optional<ProxyAddress> splitAddress(const QString &setting);

// The bypass list every platform gets: the loopback and private ranges stay direct.
const QStringList &bypassList();

// "设置系统代理失败（<target>）: <error>", the reply of a change that failed on a target.
QString targetFailure(const QString &target, const QString &error);

// The failures of one change across its targets: each is logged as it happens,
// the first is kept for the reply, and the others are still tried.
class FailureLog {
public:
    void add(const QString &tool, const QString &target, const QString &error);
    // Logged only: a target that is not there any more cannot fail the change.
    void warn(const QString &tool, const QString &target, const QString &error) const;
    bool any() const { return m_first.has_value(); }
    Status status() const;

private:
    std::optional<QString> m_first;
};

// A target that no longer carries the program's setting, and what it lost.
struct Drift {
    QString target;
    QString why;
};

// One platform's way of pointing the system proxy at the engine and back; the
// SystemProxy around it keeps the journal, the locks and the flag.
class ProxyBackend {
public:
    virtual ~ProxyBackend() = default;

    // Empty while there is something to change; otherwise why not.
    virtual QString unavailableReason() const { return {}; }
    // What the settings live on: network services, desktops. Blocking.
    virtual Result<QStringList> targets(int limitMs) const = 0;
    // The answer when there are no targets at all.
    virtual Status nothingToChange() const = 0;
    // Adds to the journal what the user has on every target it holds nothing
    // for yet. Answers whether it added any.
    virtual Result<bool> record(const QStringList &targets, const ProxyAddress &ours, ProxyJournal &journal,
                                int limitMs) const = 0;
    // Points every target at the address. False when the program began to quit
    // meanwhile: the change stopped at its next step.
    virtual bool apply(const QStringList &targets, const ProxyAddress &ours, const std::atomic<bool> &closing,
                       FailureLog &failures) const = 0;
    // The targets that lost the address behind the program's back, and those
    // the journal holds nothing for yet (they came after the proxy was set).
    // Reads only; a target that cannot be read is a failure, the rest are still read.
    virtual QList<Drift> drifted(const QStringList &targets, const ProxyAddress &ours, const ProxyJournal &journal,
                                 int limitMs, FailureLog &failures) const = 0;
    // Told of a target once every step of its way back has succeeded, and
    // whether anything had to change on it.
    using Finished = std::function<void(const QString &target, bool changed)>;
    // Puts back the journal's values wherever the setting still points at the
    // journal's address, and finishes a way back that an end cut short.
    virtual void restore(const QStringList &targets, const ProxyJournal &journal, const Finished &finished,
                         int limitMs, FailureLog &failures) const = 0;
};

} // namespace vexil::sysproxy
