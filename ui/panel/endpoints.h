#pragma once

#include "app/settings_access.h"
#include "commands/host_commands.h"

#include <QLoggingCategory>
#include <QObject>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcPanel)

namespace vexil::panel {

// Dotted-quad IPv4 only: four parts, each a whole number from 0 to 255.
bool isIpv4(const QString &text);

// The addresses of an endpoint document, in order and duplicates kept; empty
// when the document is unusable. A trailing comma before "]" is accepted.
QStringList parseEndpointDocument(const QString &text);

// The endpoint document URLs from the build setting, or the fallback list when
// the setting yields none.
QStringList endpointDocumentUrls(const QString &setting, const QStringList &fallback);
// The same for the URLs this build was configured with.
QStringList builtEndpointDocumentUrls();

struct EndpointSnapshot {
    QString apiHost;
    QStringList ipList;
    int currentIndex = 0;
    std::optional<QString> currentIp;
    std::optional<QString> ossSource;
    qint64 updatedAtMillis = 0;
    bool usesSystemDns = true;
};

// The panel's published addresses: which one requests use now, how the list is
// refreshed from the endpoint documents, and the cooldown between refreshes.
class EndpointList : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kCooldownMs = 30000;

    struct Config {
        QString panelHost;
        QStringList documentUrls;
        std::function<qint64()> nowMs;
    };

    EndpointList(commands::HostCommands &host, app::SettingsAccess &settings, Config config,
                 QObject *parent = nullptr);

    QCoro::Task<> loadCachedEndpoints();
    QCoro::Task<bool> refreshEndpoints();
    // "skipped", "refreshed" or "failed"; callers asking during a run share it.
    QCoro::Task<QString> ensureFreshEndpoints();

    std::optional<QString> currentEndpointIp() const;
    std::optional<QString> advanceEndpointIp();
    EndpointSnapshot snapshot() const;
    QStringList directRouteDomains() const;
    QStringList directRouteIps() const { return m_ipList; }

    QStringList ipList() const { return m_ipList; }
    int currentIndex() const { return m_currentIndex; }
    qint64 updatedAtMillis() const { return m_updatedAtMillis; }

signals:
    void freshnessSettled(const QString &outcome);

private:
    QCoro::Task<std::optional<QString>> fetchDocument(QString url);
    QCoro::Task<QString> runFreshness();

    commands::HostCommands &m_host;
    app::SettingsAccess &m_settings;
    Config m_config;
    QStringList m_ipList;
    int m_currentIndex = 0;
    std::optional<QString> m_ossSource;
    qint64 m_updatedAtMillis = 0;
    bool m_freshnessInFlight = false;
};

} // namespace vexil::panel
