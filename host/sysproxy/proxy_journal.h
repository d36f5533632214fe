#pragma once

#include "platform/result.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>
#include <optional>

namespace vexil::sysproxy {

// One of a service's three proxies, as `networksetup -getwebproxy` (and the
// secure-web and SOCKS variants) print it.
struct ProxySetting {
    bool enabled = false;
    QString server;
    QString port;

    bool operator==(const ProxySetting &) const = default;
};

// What a service had before the program pointed it at the engine.
struct ServiceRecord {
    QString service;
    ProxySetting web;
    ProxySetting secureWeb;
    ProxySetting socks;
    std::optional<QStringList> bypass; // none: the service had no bypass list

    bool operator==(const ServiceRecord &) const = default;
};

// One desktop setting as it was: its text as the desktop's own tool prints it
// (and takes back), or none when the key was not set at all.
struct DesktopValue {
    QString key;
    std::optional<QString> value;

    bool operator==(const DesktopValue &) const = default;
};

// What a Linux desktop's proxy settings were before the program changed them.
struct DesktopRecord {
    QString desktop;
    QList<DesktopValue> values;

    const DesktopValue *find(const QString &key) const;
    bool operator==(const DesktopRecord &) const = default;
};

// The record written before the system proxy is changed, and replayed to put
// every service back: by a clear, at exit, and at the next start after a crash.
// macOS fills the services, Linux the desktops; each ignores the other's.
struct ProxyJournal {
    QString setting; // the address the program set
    QList<ServiceRecord> services;
    QList<DesktopRecord> desktops;

    const ServiceRecord *find(const QString &service) const;
    const DesktopRecord *findDesktop(const QString &desktop) const;
};

ProxySetting parseProxySetting(const QByteArray &getOutput);
std::optional<QStringList> parseBypassDomains(const QByteArray &getOutput);

QByteArray serializeJournal(const ProxyJournal &journal);
Result<ProxyJournal> parseJournal(const QByteArray &text);

// The answer while another process holds the journal.
inline constexpr const char *kJournalBusy = "另一个 VEXIL 正在修复网络";

// The journal file: written atomically and owner-only, so a crash at any
// moment leaves either no record or a whole one.
class JournalFile {
public:
    using DirProvider = std::function<Result<QString>()>;
    static constexpr const char *kFileName = "network-journal.json";
    static constexpr const char *kLockName = "network-journal.lock";

    // Held for a whole read-modify-write, tool runs included: the program,
    // vexil-tool and a second copy of either share the one record.
    class Lock {
    public:
        Lock() = default;
        explicit Lock(int fd) : m_fd(fd) {}
        Lock(Lock &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
        Lock &operator=(Lock &&other) noexcept;
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;
        ~Lock();

    private:
        int m_fd = -1;
    };

    // No directory: the record lives in memory only (it then survives nothing).
    explicit JournalFile(DirProvider dir = {});

    // Waits up to `waitMs` for another process to let go, saying once in the
    // log that it waits; then fails with kJournalBusy.
    Result<Lock> lock(int waitMs) const;
    // A record that cannot be parsed is moved aside (kept owner-only for a
    // report) and reads as none; `setAside` then gets where it went.
    Result<std::optional<ProxyJournal>> read(QString *setAside = nullptr) const;
    Status write(const ProxyJournal &journal);
    Status remove();
    // Whether there is a record, readable or not.
    bool exists() const;
    QString path() const;

private:
    DirProvider m_dir;
    std::optional<ProxyJournal> m_memory;
};

} // namespace vexil::sysproxy
