#pragma once

// The UI's road to the demo panel as the program builds it: panel-sim as a
// child process on loopback, the real host bridge and settings store in a
// temporary HOME, the endpoint list refreshed from panel-sim's own document.

#include "app/blocking_wait.h"
#include "app/settings_access.h"
#include "commands/core_commands.h"
#include "http/passport_http.h"
#include "panel/endpoints.h"
#include "panel/panel_client.h"
#include "support/headless_client.h"
#include "test_support.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

namespace vexil::test {

struct PanelFixture {
    QProcess sim;
    QString base;
    QTemporaryDir home;
    std::unique_ptr<platform::Paths> paths;
    std::unique_ptr<settings::SettingsRegistry> registry;
    std::unique_ptr<commands::HostCommands> host;
    std::unique_ptr<http::PassportHttp> bridge;
    std::unique_ptr<app::SettingsAccess> settings;
    std::unique_ptr<panel::EndpointList> endpoints;
    std::unique_ptr<panel::PanelClient> panel;
    // What the program asked the system browser to open.
    QStringList opened;

    // False when panel-sim did not come up or its document was not taken.
    bool start(const QStringList &simArguments = {})
    {
        base = startPanelSim(sim, simArguments);
        if (base.isEmpty()) {
            return false;
        }
        paths = std::make_unique<platform::Paths>(platform::Os::Other, envWithHome(home.path()));
        registry = std::make_unique<settings::SettingsRegistry>([this] { return paths->appDataDir(); });
        host = std::make_unique<commands::HostCommands>();
        commands::registerCoreCommands(*host, {*paths, registry.get(), [this](const QUrl &url) {
                                                  opened << url.toString();
                                                  return true;
                                              }});
        bridge = std::make_unique<http::PassportHttp>();
        bridge->registerCommand(*host);
        settings = std::make_unique<app::SettingsAccess>(*host);
        endpoints = std::make_unique<panel::EndpointList>(
            *host, *settings,
            panel::EndpointList::Config{QStringLiteral("127.0.0.1"), {base + QStringLiteral("/endpoints/primary.json")}, nullptr});
        if (!app::blockingWait(endpoints->refreshEndpoints())) {
            return false;
        }
        panel = std::make_unique<panel::PanelClient>(*host, *endpoints, panel::PanelClient::Config{base});
        return true;
    }

    // A call to panel-sim (its control endpoints, or a page a browser would
    // open); the answer, or none when nothing answered.
    std::optional<http::HttpResponse> simCall(const QString &method, const QString &pathOrUrl,
                                              const QByteArray &jsonBody = {}) const
    {
        const QString url = pathOrUrl.startsWith(QLatin1StringView("http")) ? pathOrUrl : base + pathOrUrl;
        http::HttpRequest request{url, method, {{QStringLiteral("Content-Type"), QStringLiteral("application/json")}},
                                  jsonBody.isEmpty() ? std::nullopt : std::optional<QString>(QString::fromUtf8(jsonBody)),
                                  std::nullopt};
        const auto response = bridge->perform(request);
        if (!response) {
            return std::nullopt;
        }
        return *response;
    }

    ~PanelFixture()
    {
        sim.terminate();
        sim.waitForFinished(5000);
    }
};

} // namespace vexil::test
