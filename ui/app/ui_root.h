#pragma once

#include "app/response_cache.h"
#include "app/router.h"
#include "app/session_store.h"
#include "app/settings_access.h"
#include "app/toast.h"
#include "commands/host_commands.h"
#include "connection/connection_controller.h"
#include "panel/endpoints.h"
#include "panel/panel_client.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace vexil::app {

struct UiConfig {
    QString panelBaseUrl;
    QStringList endpointDocUrls;
    bool isMac = false;
    bool isWindows = false;
    QString version = QStringLiteral("6.1.2");
    QString latestDomainLabel;
    QString latestDomainUrl;
    QString remoteDnsTlsName = QStringLiteral("dns.google");
    connection::ControllerTiming controllerTiming;
};

// The UI's one of everything: session, panel client, response cache,
// connection, navigation and the app-wide toast, wired to the host through the
// command seam. The screens reach all of it from here.
class UiRoot : public QObject {
    Q_OBJECT
    Q_PROPERTY(vexil::app::SessionStore *session READ sessionObject CONSTANT)
    Q_PROPERTY(vexil::connection::ConnectionController *connection READ connectionObject CONSTANT)
    Q_PROPERTY(vexil::app::Router *router READ routerObject CONSTANT)
    Q_PROPERTY(vexil::app::Toast *toast READ toastObject CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(bool isMac READ isMac CONSTANT)
    Q_PROPERTY(bool isWindows READ isWindows CONSTANT)
    Q_PROPERTY(QString engineNotice READ engineNotice NOTIFY engineNoticeChanged)
public:
    UiRoot(commands::HostCommands &host, UiConfig config, QObject *parent = nullptr);
    ~UiRoot() override;

    commands::HostCommands &host() { return m_host; }
    SettingsAccess &settings() { return m_settings; }
    panel::EndpointList &endpoints() { return *m_endpoints; }
    panel::PanelClient &panel() { return *m_panel; }
    ResponseCache &cache() { return m_cache; }
    SessionStore &session() { return m_session; }
    connection::ConnectionController &connection() { return *m_controller; }
    Router &router() { return m_router; }
    Toast &toast() { return m_toast; }
    const UiConfig &config() const { return m_config; }

    SessionStore *sessionObject() { return &m_session; }
    connection::ConnectionController *connectionObject() { return m_controller.get(); }
    Router *routerObject() { return &m_router; }
    Toast *toastObject() { return &m_toast; }
    QString version() const { return m_config.version; }
    bool isMac() const { return m_config.isMac; }
    bool isWindows() const { return m_config.isWindows; }
    // A warning about the engine the host runs (the demo stand-in's), shown on
    // the home screen; empty when there is none.
    QString engineNotice() const { return m_engineNotice; }
    void setEngineNotice(const QString &notice)
    {
        if (notice != m_engineNotice) {
            m_engineNotice = notice;
            emit engineNoticeChanged();
        }
    }

    // The boot sequence: session restored, then the reconnect with the last line.
    QCoro::Task<> boot();
    // Which paths the panel answered on in an earlier run; from now on kept
    // whenever the panel client finds out again.
    QCoro::Task<> rememberApiFamily();
    Q_INVOKABLE void start();
    bool booted() const { return m_booted; }

    // Disconnect when connected, then sign out and land on sign-in. It uses
    // only the root: the screen that asked may be gone by any of these steps.
    QCoro::Task<> endSession();

    // Trimmed; blank does nothing; the system browser opens it.
    Q_INVOKABLE void openExternal(const QString &url);

    // The tab the main screen comes back to within this run.
    QString bottomTab() const { return m_bottomTab; }
    void setBottomTab(const QString &value) { m_bottomTab = value; }

signals:
    void bootFinished();
    void engineNoticeChanged();

private:
    commands::HostCommands &m_host;
    UiConfig m_config;
    SettingsAccess m_settings;
    std::unique_ptr<panel::EndpointList> m_endpoints;
    std::unique_ptr<panel::PanelClient> m_panel;
    ResponseCache m_cache;
    SessionStore m_session;
    std::unique_ptr<connection::ConnectionController> m_controller;
    Router m_router;
    Toast m_toast;
    QString m_bottomTab;
    QString m_engineNotice;
    bool m_booted = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace vexil::app
