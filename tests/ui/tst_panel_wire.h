#pragma once

// The cases live in tst_panel_wire.cpp, away from moc, whose tokenizer cannot
// read every raw string literal they use.

#include "app/settings_access.h"
#include "commands/core_commands.h"
#include "http/passport_http.h"
#include "panel/panel_client.h"
#include "panel/panel_parse.h"

#include <QObject>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

class TestPanelWire : public QObject {
    Q_OBJECT

    QProcess m_sim;
    QString m_base;
    QTemporaryDir m_home;
    std::unique_ptr<vexil::platform::Paths> m_paths;
    std::unique_ptr<vexil::settings::SettingsRegistry> m_registry;
    std::unique_ptr<vexil::commands::HostCommands> m_host;
    std::unique_ptr<vexil::http::PassportHttp> m_bridge;
    std::unique_ptr<vexil::app::SettingsAccess> m_settings;
    std::unique_ptr<vexil::panel::EndpointList> m_endpoints;
    std::unique_ptr<vexil::panel::PanelClient> m_panel;

    // What earlier rows learnt and later rows send.
    QString m_auth;
    QString m_tradeNo;

    vexil::panel::Json simCall(const QString &method, const QString &path) const;
    // Runs the typed call of a row; the calls that learn something keep it.
    void run(const QString &name);

private slots:
    void initTestCase();
    void cleanupTestCase();
    void everyCallOnTheWire_data();
    void everyCallOnTheWire();
};
