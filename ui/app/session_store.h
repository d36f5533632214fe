#pragma once

#include "app/response_cache.h"
#include "app/settings_access.h"
#include "connection/connection_session.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>

namespace vexil::panel {
class EndpointList;
class PanelClient;
} // namespace vexil::panel

namespace vexil::app {

// Keys of settings.json that carry the session.
namespace keys {
inline constexpr const char *kLoggedIn = "accountLoggedIn";
inline constexpr const char *kAuthData = "accountAuthData";
inline constexpr const char *kClientToken = "accountClientToken";
inline constexpr const char *kSelectedLine = "boardSelectedUserServerJson";
inline constexpr const char *kClashGlobal = "boardClashGlobal";
inline constexpr const char *kTunMode = "boardTunMode";
inline constexpr const char *kTunConnectPending = "tunConnectPending";
inline constexpr const char *kLastInstallId = "appLastInstallId";
} // namespace keys

// The signed-in user as the screens and the connection see it. Every write goes
// to the store and is saved before the field changes, so memory never claims
// what the file does not hold.
class SessionStore : public QObject, public connection::ConnectionSession {
    Q_OBJECT
    Q_PROPERTY(bool hydrated READ hydrated NOTIFY changed)
    Q_PROPERTY(bool loggedIn READ loggedIn NOTIFY changed)
    Q_PROPERTY(QString authData READ authData NOTIFY changed)
    Q_PROPERTY(QString clientToken READ clientToken NOTIFY changed)
    Q_PROPERTY(QString selectedLineJson READ selectedLineJson NOTIFY changed)
    Q_PROPERTY(bool clashGlobal READ clashGlobal NOTIFY changed)
    Q_PROPERTY(bool tunMode READ tunMode NOTIFY changed)
public:
    explicit SessionStore(SettingsAccess &settings, QObject *parent = nullptr);

    bool hydrated() const { return m_hydrated; }
    bool loggedIn() const { return m_session.loggedIn; }
    QString authData() const { return m_session.authData; }
    QString clientToken() const { return m_session.clientToken; }
    QString selectedLineJson() const { return m_session.selectedLineJson; }
    bool clashGlobal() const { return m_session.clashGlobal; }
    bool tunMode() const { return m_session.tunMode; }

    connection::SessionSnapshot snapshot() const override { return m_session; }

    // Reads the stored session; raises a PlainError when the store cannot be read.
    QCoro::Task<connection::SessionSnapshot> readStored();
    // Takes a session as the current one, e.g. what readStored gave or what the
    // boot sequence settled on.
    void adopt(const connection::SessionSnapshot &session, bool hydrated = true);

    QCoro::Task<> setSelectedLineJson(QString lineJson) override;
    QCoro::Task<> setClashGlobal(bool global) override;
    QCoro::Task<> setTunMode(bool tun) override;

    // The response cache whose account entries the session's changes affect.
    void setCache(ResponseCache *cache) { m_cache = cache; }
    void refreshSubscription(const QString &authData) override;
    QCoro::Task<> adoptClientToken(QString authData, QString token) override;

    // What the start of the UI needs besides the store.
    struct BootDeps {
        commands::HostCommands *host = nullptr;
        panel::EndpointList *endpoints = nullptr;
        // Clears the system proxy and stops the engine, ignoring failures.
        std::function<QCoro::Task<>()> stopEngine;
        // Puts the connection's runtime state back to its start values.
        std::function<void()> resetRuntimeState;
        bool isWindows = false;
    };
    // Restores the session before any screen shows; always ends hydrated.
    // Hydration does not wait for the endpoint refresh, the end of this does.
    QCoro::Task<> bootstrap(BootDeps deps);

    // Sign-in and registration raise the panel's failure unchanged and then
    // write nothing.
    QCoro::Task<> login(panel::PanelClient &panel, QString email, QString password);
    QCoro::Task<> registerAccount(panel::PanelClient &panel, QString email, QString password, QString emailCode,
                                  QString inviteCode);
    // Keeps the global and TUN choices; the caller disconnects first.
    QCoro::Task<> logout();
    QCoro::Task<> markTunConnectPending();
    // Reads the flag and clears it when set; answers what it read.
    QCoro::Task<bool> consumeTunConnectPending();

signals:
    void changed();

private:
    QCoro::Task<> write(const char *key, Json value);
    QCoro::Task<> installCheck(const BootDeps &deps);
    QCoro::Task<> signedIn(QString token, QString authData);

    SettingsAccess &m_settings;
    connection::SessionSnapshot m_session;
    bool m_hydrated = false;
    ResponseCache *m_cache = nullptr;
};

} // namespace vexil::app
