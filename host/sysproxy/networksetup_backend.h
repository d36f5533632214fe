#pragma once

#include "platform/system_tools.h"
#include "sysproxy/proxy_backend.h"

namespace vexil::sysproxy {

// Services as `networksetup -listallnetworkservices` lists them, less the header
// line, blank lines and disabled ("*") services.
QStringList parseServiceListing(const QByteArray &output);

// macOS: the web, secure-web and SOCKS proxies and the bypass list of every
// enabled network service, through networksetup.
class NetworksetupBackend : public ProxyBackend {
public:
    explicit NetworksetupBackend(platform::SystemTools tools);

    Result<QStringList> targets(int limitMs) const override;
    Status nothingToChange() const override;
    Result<bool> record(const QStringList &services, const ProxyAddress &ours, ProxyJournal &journal,
                        int limitMs) const override;
    bool apply(const QStringList &services, const ProxyAddress &ours, const std::atomic<bool> &closing,
               FailureLog &failures) const override;
    QList<Drift> drifted(const QStringList &services, const ProxyAddress &ours, const ProxyJournal &journal, int limitMs,
                         FailureLog &failures) const override;
    void restore(const QStringList &services, const ProxyJournal &journal, const Finished &finished, int limitMs,
                 FailureLog &failures) const override;

private:
    Result<ServiceRecord> readService(const QString &service, const QString &ours, int limitMs) const;
    Result<QByteArray> readTool(const QStringList &args, int limitMs) const;
    Status runTool(const QStringList &args, int limitMs) const;

    platform::SystemTools m_tools;
};

} // namespace vexil::sysproxy
