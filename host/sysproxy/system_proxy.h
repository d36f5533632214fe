#pragma once

#include "commands/host_commands.h"
#include "platform/result.h"
#include "platform/system_tools.h"

#include <QMutex>
#include <QString>
#include <QStringList>

#include <optional>

namespace vexil::sysproxy {

// Services as `networksetup -listallnetworkservices` lists them, less the header
// line, blank lines and disabled ("*") services.
QStringList parseServiceListing(const QByteArray &output);

// Points the web, secure-web and SOCKS proxies of every enabled network service
// at the engine, switches them off again, and remembers whether this process
// switched them on, so the exit switches them off only then.
class SystemProxy {
public:
    explicit SystemProxy(platform::SystemTools tools = {});

    // Blocking: each runs the network tool several times.
    Status set(const QString &server);
    Status clear();
    void clearOnExit();

    bool enabledByUs() const;

    void registerCommands(commands::HostCommands &commands);

private:
    Status setEnabled(bool enabled, const std::optional<QString> &server);
    Status runTool(const QStringList &args) const;
    Result<QStringList> listServices() const;

    platform::SystemTools m_tools;
    mutable QMutex m_mutex;
    bool m_enabled = false;
};

} // namespace vexil::sysproxy
