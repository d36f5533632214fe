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

// The record written before the system proxy is changed, and replayed to put
// every service back: by a clear, at exit, and at the next start after a crash.
struct ProxyJournal {
    QString setting; // the address the program set
    QList<ServiceRecord> services;

    const ServiceRecord *find(const QString &service) const;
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
