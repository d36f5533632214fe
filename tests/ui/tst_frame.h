/*
 * Declares the fixture whose members form a chain from the temporary home up to the session, built
 * anew for a test function or data row. QtTest finds the private slots by name and feeds a test
 * from the slot that adds _data to its name.
 */
#pragma once

#include <QObject>
#include <QTemporaryDir>

#include <memory>

#include "app/response_cache.h"
#include "app/session_store.h"
#include "app/settings_access.h"
#include "commands/host_commands.h"
#include "platform/platform.h"
#include "settings/settings_store.h"

// The UI frame: the session's start and its writes, the route guards, the
// shared response cache, the toast and the error-text rules.
class TestFrame : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<vexil::platform::Paths> m_paths;
    std::unique_ptr<vexil::settings::SettingsRegistry> m_registry;
    std::unique_ptr<vexil::commands::HostCommands> m_host;
    std::unique_ptr<vexil::app::SettingsAccess> m_settings;
    std::unique_ptr<vexil::app::ResponseCache> m_cache;
    // Declared last because it refers to the settings and the cache; members are destroyed in
    // reverse order, so it would go first even without cleanup.
    std::unique_ptr<vexil::app::SessionStore> m_session;
    // Null means that the host reports no identifier.
    QString m_installId;

    QString settingsFile() const;
    void makeSession();

private slots:
    void init();
    void cleanup();

    void bootRestoresTheSession_data();
    void bootRestoresTheSession();
    void bootWithAnUnreadableStoreIsSignedOut();
    void bootShowsTheSessionBeforeTheEndpointRefreshEnds();
    void logoutKeepsTheModes();
    void tunConnectPendingIsReadOnce();

    void routeGuards_data();
    void routeGuards();
    void historyAndSignOut();

    void cacheFreshnessAndRetry();
    void cacheDropKeepsOrders();
    void cacheReadOutlivesTheCache();

    void toastTimersNeverCutANewerMessage();

    void errorTexts_data();
    void errorTexts();
};
