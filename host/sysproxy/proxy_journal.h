#pragma once

#include "platform/result.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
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

// The journal file: written atomically and owner-only, so a crash at any
// moment leaves either no record or a whole one.
class JournalFile {
public:
    using DirProvider = std::function<Result<QString>()>;
    static constexpr const char *kFileName = "network-journal.json";

    // No directory: the record lives in memory only (it then survives nothing).
    explicit JournalFile(DirProvider dir = {});

    Result<std::optional<ProxyJournal>> read() const;
    Status write(const ProxyJournal &journal);
    Status remove();
    QString path() const;

private:
    DirProvider m_dir;
    std::optional<ProxyJournal> m_memory;
};

} // namespace vexil::sysproxy
