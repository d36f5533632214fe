/*
 * Builds the UI's long-lived objects and runs the coroutines that start and end a session. Startup
 * has a fixed order: the panel's path family is read from settings, the session is restored, then
 * the last line is reconnected if the session allows it. The panel client reports new tokens and
 * path families through callbacks set here, which store them in detached coroutines. boot() and
 * the settings coroutines hold a copy of the shared m_alive flag and check it after a wait, before
 * they touch members again.
 */
#include "ui_root.h"

#include "app/detached.h"

#include <QUrl>

namespace vexil::app {

UiRoot::UiRoot(commands::HostCommands &host, UiConfig config, QObject *parent)
    : QObject(parent), m_host(host), m_config(std::move(config)), m_settings(host), m_session(m_settings)
{
    // Built in dependency order: the panel client takes the endpoint list, and the controller
    // further down takes the panel client and the session.
    m_endpoints = std::make_unique<panel::EndpointList>(
        m_host, m_settings, panel::EndpointList::Config{QUrl(m_config.panelBaseUrl).host(), m_config.endpointDocUrls, nullptr});
    m_panel = std::make_unique<panel::PanelClient>(
        m_host, *m_endpoints, panel::PanelClient::Config{m_config.panelBaseUrl, m_config.isMac, m_config.isWindows});
    m_session.setCache(&m_cache);
    connection::ControllerConfig controllerConfig;
    controllerConfig.isMac = m_config.isMac;
    controllerConfig.isWindows = m_config.isWindows;
    controllerConfig.remoteDnsTlsName = m_config.remoteDnsTlsName;
    controllerConfig.timing = m_config.controllerTiming;
    m_controller = std::make_unique<connection::ConnectionController>(m_host, *m_panel, m_session, controllerConfig);

    // The flag is captured by value, so a call that comes during teardown can still read it and
    // return without using `this`.
    m_panel->onClientToken = [this, alive = m_alive](const QString &authData, const QString &token) {
        if (!*alive) {
            return;
        }
        // The coroutine gets its data as parameters, which are copied into its frame. Captures
        // would live in the temporary lambda, which is gone after this statement while the
        // coroutine may still be suspended.
        detached([](SessionStore *session, QString authData, QString token) -> QCoro::Task<> {
            try {
                auto adopting = session->adoptClientToken(authData, token);
                co_await adopting;
            } catch (...) {
                // Not kept this time: the next record carries it again.
            }
        }(&m_session, authData, token));
    };

    // The guards read the session live: a sign-out anywhere lands on sign-in.
    connect(&m_session, &SessionStore::changed, this,
            [this] { m_router.setSession(m_session.hydrated(), m_session.loggedIn()); });
}

// Coroutines and callbacks own copies of this pointer, so the flag outlives the root. It goes down
// before the members are destroyed.
UiRoot::~UiRoot()
{
    *m_alive = false;
}

QCoro::Task<> UiRoot::boot()
{
    // Kept in the coroutine frame: after a wait `this` may be gone, so the flag must be reachable
    // without it.
    const std::shared_ptr<bool> alive = m_alive;
    SessionStore::BootDeps deps;
    deps.host = &m_host;
    deps.endpoints = m_endpoints.get();
    deps.stopEngine = [this] { return m_controller->stopEngineQuietly(); };
    deps.resetRuntimeState = [this] { m_controller->resetRuntimeState(); };
    deps.isWindows = m_config.isWindows;
    // Awaited first, so the stored path family and the callback that records a new one are in
    // place before the session restore begins.
    auto remembering = rememberApiFamily();
    co_await remembering;
    if (!*alive) {
        co_return;
    }
    auto booting = m_session.bootstrap(deps);
    co_await booting;
    if (!*alive) {
        co_return; // torn down meanwhile: no reconnect
    }
    // Set before the signal, so a slot that asks booted() already gets true.
    m_booted = true;
    emit bootFinished();
    try {
        auto consuming = m_session.consumeTunConnectPending();
        co_await consuming;
    } catch (...) {
        // The flag only matters to this start, and it is past.
    }
    if (!*alive) {
        co_return;
    }
    const connection::SessionSnapshot s = m_session.snapshot();
    // A reconnect needs a signed-in session, a client token and a selected line; text of blanks
    // only counts as missing.
    if (s.loggedIn && !s.clientToken.trimmed().isEmpty() && !s.selectedLineJson.trimmed().isEmpty()) {
        try {
            auto connecting = m_controller->connect();
            co_await connecting;
        } catch (...) {
            // The controller keeps the failure; the home screen shows it.
        }
    }
}

namespace {
// {"base": the panel address, "paths": "v1" or "v2"}: found for one panel only.
const std::string kApiPathsKey = "panelApiPaths";
} // namespace

QCoro::Task<> UiRoot::rememberApiFamily()
{
    const std::shared_ptr<bool> alive = m_alive;
    const QString base = m_config.panelBaseUrl;
    std::optional<Json> stored;
    try {
        auto reading = m_settings.get(kApiPathsKey);
        stored = co_await reading;
    } catch (...) {
        stored.reset(); // found again by the first call
    }
    if (!*alive) {
        co_return;
    }
    // The record counts only for the address it was found on. After a change of panel address it
    // is ignored and the client keeps its own starting value.
    if (stored && stored->is_object() && stored->value("base", std::string()) == base.toStdString()) {
        const std::string paths = stored->value("paths", std::string());
        // A "paths" value other than "v1" or "v2", or none at all, sets Unknown rather than
        // picking a family.
        m_panel->setApiFamily(paths == "v1"   ? panel::PanelClient::ApiFamily::V2Board
                              : paths == "v2" ? panel::PanelClient::ApiFamily::Newer
                                              : panel::PanelClient::ApiFamily::Unknown);
    }
    m_panel->onApiFamilyFound = [this, alive, base](panel::PanelClient::ApiFamily family) {
        const Json value{{"base", base.toStdString()},
                         {"paths", family == panel::PanelClient::ApiFamily::V2Board ? "v1" : "v2"}};
        detached([](SettingsAccess *settings, std::shared_ptr<bool> alive, Json value) -> QCoro::Task<> {
            try {
                auto setting = settings->set(kApiPathsKey, value);
                co_await setting;
                // `settings` points into the root, so the flag is checked between the two steps
                // before the pointer is used again.
                if (!*alive) {
                    co_return;
                }
                auto saving = settings->save();
                co_await saving;
            } catch (...) {
                // Not kept: the next run finds it again with one extra request.
            }
        }(&m_settings, alive, value));
    };
}

void UiRoot::start()
{
    detached(boot());
}

void UiRoot::openExternal(const QString &url)
{
    const QString trimmed = url.trimmed();
    if (trimmed.isEmpty()) {
        return;
    }
    commands::Json args = commands::Json::object();
    args["url"] = trimmed.toStdString();
    detached(m_host.invoke(QStringLiteral("open_url"), std::move(args)));
}

QCoro::Task<> UiRoot::endSession()
{
    // The engine is stopped before the logout, and a failure of either step does not keep the user
    // from reaching the sign-in screen.
    if (connection().running()) {
        try {
            auto disconnecting = connection().disconnect();
            co_await disconnecting;
        } catch (...) {
            // Signing out goes on: the session is over whatever the engine does.
        }
    }
    try {
        auto leaving = session().logout();
        co_await leaving;
    } catch (...) {
        toast().show(QStringLiteral("退出登录失败"), QStringLiteral("error"), 3500);
    }
    router().navigate(QStringLiteral("/login"), {}, true);
}

} // namespace vexil::app
