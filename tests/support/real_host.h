#pragma once

// The real parts the client runs on, set up in one place for every suite that
// needs them: panel-sim as a child process on loopback, a HOME of the suite's
// own, the host modules the program registers (settings, the passport bridge,
// and on request the engine supervisor on the program's fixed ports, the
// system proxy and tcp_ping) with the fake system tools, and the UI's road to
// the panel (settings access, the endpoint list refreshed from panel-sim's own
// document, the panel client).

#include "app/blocking_wait.h"
#include "app/settings_access.h"
#include "app/ui_root.h"
#include "commands/core_commands.h"
#include "engine/engine_supervisor.h"
#include "http/passport_http.h"
#include "latency/tcp_ping.h"
#include "panel/endpoints.h"
#include "panel/panel_client.h"
#include "sysproxy/system_proxy.h"
#include "support/fake_tools.h"
#include "support/headless_client.h"
#include "support/log_capture.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>
#include <optional>

namespace vexil::test {

// A Qt HTTP request outside the program's own code, for the simulator's control API.
inline QByteArray httpCall(const QByteArray &method, const QString &url, const QByteArray &body = {},
                           const QNetworkProxy &proxy = QNetworkProxy::NoProxy, int *status = nullptr)
{
    QNetworkAccessManager network;
    network.setProxy(proxy);
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setTransferTimeout(10000);
    QNetworkReply *reply = network.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    if (status) {
        *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }
    const QByteArray answer = reply->readAll();
    delete reply;
    return answer;
}

struct RealHostOptions {
    // The engine supervisor on 9090/15490 (the ports the configuration
    // builder writes), root's TUN folders under the HOME, the macOS system
    // proxy on the fake tools with one network service, Wi-Fi, and the host's
    // log captured.
    bool engine = false;
    // The host's own latency probe, for the line checks.
    bool tcpPing = false;
    // The client as it runs on macOS: the panel client says so, and the UI's
    // configuration from uiConfig() too.
    bool mac = false;
};

class RealHost {
public:
    explicit RealHost(RealHostOptions options = {}) : options(options) {}
    RealHost(const RealHost &) = delete;
    RealHost &operator=(const RealHost &) = delete;

    RealHostOptions options;
    PanelSim sim;
    QString base;
    QTemporaryDir home;
    QString fakeState;
    std::unique_ptr<LogCapture> log;
    std::unique_ptr<platform::Paths> paths;
    std::unique_ptr<settings::SettingsRegistry> registry;
    std::unique_ptr<commands::HostCommands> host;
    std::unique_ptr<http::PassportHttp> bridge;
    std::unique_ptr<engine::EngineSupervisor> engine;
    std::unique_ptr<sysproxy::SystemProxy> proxy;
    std::unique_ptr<app::SettingsAccess> settings;
    std::unique_ptr<panel::EndpointList> endpoints;
    std::unique_ptr<panel::PanelClient> panel;
    // What the program asked the system browser to open.
    QStringList opened;

    // panel-sim (its flavour, seed and switches in `simArguments`), the host
    // and the road to the panel. False when a part did not come up.
    bool start(const QStringList &simArguments = {})
    {
        if (!startSim(simArguments)) {
            return false;
        }
        buildHost();
        return openPanelRoad(*host);
    }

    bool startSim(const QStringList &simArguments = {})
    {
        base = sim.start(simArguments);
        return !base.isEmpty();
    }
    void stopSim() { sim.stop(); }

    // The host modules, made anew each call: the ones before go with their state.
    void buildHost()
    {
        if (options.engine && !log) {
            fakeState = useFakeTools(home.path());
            log = std::make_unique<LogCapture>();
        }
        const platform::SystemTools tools = fakeSystemTools();
        paths = std::make_unique<platform::Paths>(platform::Os::Other, envWithHome(home.path()));
        registry = std::make_unique<settings::SettingsRegistry>([this] { return paths->appDataDir(); });
        host = std::make_unique<commands::HostCommands>();
        commands::registerCoreCommands(*host, {*paths, registry.get(), [this](const QUrl &url) {
                                                   opened << url.toString();
                                                   return true;
                                               }});
        bridge = std::make_unique<http::PassportHttp>();
        bridge->registerCommand(*host);
        if (options.tcpPing) {
            latency::registerCommand(*host);
        }
        if (!options.engine) {
            return;
        }
        const QString bin = binPath(QString());
        engine::EngineEnvironment env{*paths, tools, bin, bin, 9090, 15490,
                                      [] { return 501u; }, [] { return QCoreApplication::applicationPid(); }};
        env.tunRunBase = runBase();
        QDir().mkpath(env.tunRunBase);
        engine = std::make_unique<engine::EngineSupervisor>(env);
        engine->registerCommands(*host);
        proxy = std::make_unique<sysproxy::SystemProxy>(platform::Os::MacOS, tools);
        proxy->registerCommands(*host);
    }

    // The UI's own parts to the panel, through `front` (the host, or a hop
    // before it). False when the endpoint document was not taken.
    bool openPanelRoad(commands::HostCommands &front)
    {
        settings = std::make_unique<app::SettingsAccess>(front);
        endpoints = std::make_unique<panel::EndpointList>(
            front, *settings,
            panel::EndpointList::Config{QStringLiteral("127.0.0.1"), {endpointDoc()}, nullptr});
        if (!app::blockingWait(endpoints->refreshEndpoints())) {
            return false;
        }
        panel = std::make_unique<panel::PanelClient>(front, *endpoints, panel::PanelClient::Config{base, options.mac});
        return true;
    }

    QString endpointDoc() const { return base + QStringLiteral("/endpoints/primary.json"); }
    app::UiConfig uiConfig() const
    {
        app::UiConfig config;
        config.panelBaseUrl = base;
        config.endpointDocUrls = {endpointDoc()};
        config.isMac = options.mac;
        return config;
    }
    // Every switch that makes a fake tool or the engine stand-in fail, and what
    // the fakes recorded: each case starts from a clean Wi-Fi service.
    void resetFakes() const
    {
        clearStandinSwitches();
        for (const char *name : {"calls.log", "proxy/Wi-Fi", "fail", "osascript-cancel", "slow", "kill-parent-before",
                                 "kill-parent-after"}) {
            QFile::remove(fakeState + u'/' + QLatin1StringView(name));
        }
    }
    QString proxyState() const { return QString::fromUtf8(readAll(fakeState + QStringLiteral("/proxy/Wi-Fi"))); }
    // Stands for /var/run: root's TUN folders are made below it.
    QString runBase() const { return home.filePath(QStringLiteral("run")); }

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
};

} // namespace vexil::test
