/*
 * Keeps the signed-in session in memory in step with the settings store. A change is set and saved
 * first, then copied to the session field and announced through changed(), so a write that throws
 * leaves memory as it was. At start, bootstrap runs the install check, loads the cached endpoints,
 * starts their refresh, reads and corrects the stored session, adopts it, and only then waits for
 * the refresh. Sign-in and sign-out write several keys under a single save.
 */
#include "session_store.h"

#include "panel/account_api.h"
#include "panel/endpoints.h"
#include "panel/panel_client.h"
#include "panel/panel_errors.h"

#include <optional>

namespace vexil::app {

SessionStore::SessionStore(SettingsAccess &settings, QObject *parent) : QObject(parent), m_settings(settings) {}

namespace {

// A value that is absent or of another JSON type reads as empty text, so a damaged setting counts
// as unset.
QString textOf(const std::optional<Json> &value)
{
    return value && value->is_string() ? QString::fromStdString(value->get<std::string>()) : QString();
}

// Only a JSON boolean true counts; the number 1 or the text "true" reads as false.
bool flagOf(const std::optional<Json> &value)
{
    return value && value->is_boolean() && value->get<bool>();
}

} // namespace

QCoro::Task<connection::SessionSnapshot> SessionStore::readStored()
{
    std::optional<Json> stored[6];
    // The order here fixes the indexes used below: stored[0] is the signed-in flag, stored[1] the
    // auth data, and so on. Reorder both together.
    const char *names[6] = {keys::kLoggedIn, keys::kAuthData, keys::kClientToken,
                            keys::kSelectedLine, keys::kClashGlobal, keys::kTunMode};
    for (int i = 0; i < 6; ++i) {
        auto reading = m_settings.get(names[i]);
        std::optional<Json> value = co_await reading;
        stored[i] = std::move(value);
    }
    connection::SessionSnapshot s;
    s.authData = textOf(stored[1]);
    s.clientToken = textOf(stored[2]);
    s.selectedLineJson = textOf(stored[3]);
    s.clashGlobal = flagOf(stored[4]);
    s.tunMode = flagOf(stored[5]);
    // A flag without the value it stands for is no session.
    s.loggedIn = flagOf(stored[0]) && !s.authData.trimmed().isEmpty();
    co_return s;
}

// Changes memory only and writes nothing to the store. Hydration never goes back: once true, a
// later call with false leaves it true.
void SessionStore::adopt(const connection::SessionSnapshot &session, bool hydrated)
{
    m_session = session;
    m_hydrated = m_hydrated || hydrated;
    emit changed();
}

QCoro::Task<> SessionStore::write(const char *key, Json value)
{
    auto setting = m_settings.set(key, std::move(value));
    co_await setting;
    auto saving = m_settings.save();
    co_await saving;
}

QCoro::Task<> SessionStore::setSelectedLineJson(QString lineJson)
{
    auto writing = write(keys::kSelectedLine, lineJson.toStdString());
    co_await writing;
    m_session.selectedLineJson = lineJson;
    emit changed();
}

QCoro::Task<> SessionStore::setClashGlobal(bool global)
{
    auto writing = write(keys::kClashGlobal, global);
    co_await writing;
    m_session.clashGlobal = global;
    emit changed();
}

QCoro::Task<> SessionStore::setTunMode(bool tun)
{
    auto writing = write(keys::kTunMode, tun);
    co_await writing;
    m_session.tunMode = tun;
    emit changed();
}

void SessionStore::refreshSubscription(const QString &authData)
{
    if (m_cache) {
        m_cache->refreshSubscription(authData);
    }
}

QCoro::Task<> SessionStore::adoptClientToken(QString authData, QString token)
{
    token = token.trimmed();
    // The auth data must still be the current one, so a token obtained for an account that has
    // since signed out or been replaced is dropped. An unchanged token costs no write and no
    // signal.
    if (token.isEmpty() || token == m_session.clientToken || !m_session.loggedIn || authData != m_session.authData) {
        co_return;
    }
    auto writing = write(keys::kClientToken, token.toStdString());
    co_await writing;
    m_session.clientToken = token;
    emit changed();
}

// The reference must stay valid across every suspension here; it does because bootstrap holds the
// deps in its own coroutine frame and awaits this call.
QCoro::Task<> SessionStore::installCheck(const BootDeps &deps)
{
    if (!deps.host) {
        co_return;
    }
    auto asking = deps.host->invoke(QStringLiteral("read_install_id"), Json::object());
    const commands::CommandReply reply = co_await asking;
    const QString id = reply.ok && reply.value.is_string() ? QString::fromStdString(reply.value.get<std::string>()).trimmed()
                                                           : QString();
    // Without a readable install id nothing can be compared, so the settings are left alone.
    if (id.isEmpty()) {
        co_return;
    }
    auto reading = m_settings.readText(keys::kLastInstallId);
    const QString last = co_await reading;
    // With no id stored yet, the last one is empty and differs from any real id, so the reset
    // below runs on a first start as well.
    if (last.trimmed() == id) {
        co_return;
    }
    // A new install starts signed out with default settings, whatever an older
    // one left in the same folder.
    if (deps.stopEngine) {
        auto stopping = deps.stopEngine();
        co_await stopping;
    }
    if (deps.resetRuntimeState) {
        deps.resetRuntimeState();
    }
    if (m_cache) {
        m_cache->dropAccountCaches();
    }
    auto clearing = m_settings.clear();
    co_await clearing;
    // Written after the clear, which would otherwise take it away too. If an earlier step throws,
    // the new id is not recorded and the next start goes through the reset again.
    auto writing = write(keys::kLastInstallId, id.toStdString());
    co_await writing;
}

// Takes the deps by value so they live in the coroutine frame for the whole boot, whatever the
// caller does with its own copy.
QCoro::Task<> SessionStore::bootstrap(BootDeps deps)
{
    try {
        auto checking = installCheck(deps);
        co_await checking;
    } catch (...) {
        // A failed install check never keeps the UI from starting.
    }
    // The refresh goes on while the stored session is read and its screen
    // drawn: a slow or absent network never holds the first screen back, and
    // what follows the boot (the reconnect) still finds the refresh ended.
    std::optional<QCoro::Task<bool>> refreshing;
    if (deps.endpoints) {
        auto loading = deps.endpoints->loadCachedEndpoints();
        co_await loading;
        // A QCoro task starts running when it is created, so the refresh is already under way
        // here; the optional only keeps its handle until the end.
        refreshing.emplace(deps.endpoints->refreshEndpoints());
    }
    connection::SessionSnapshot s;
    bool readable = true;
    try {
        auto reading = readStored();
        s = co_await reading;
        // The pending flag is only looked at here. It stays set until consumeTunConnectPending
        // reads and clears it.
        auto pendingRead = m_settings.get(keys::kTunConnectPending);
        const std::optional<Json> pending = co_await pendingRead;
        // TUN mode survives a start only when a relaunch asked for it.
        if (s.tunMode && !flagOf(pending)) {
            auto writing = write(keys::kTunMode, false);
            co_await writing;
            s.tunMode = false;
        }
        if (s.tunMode && deps.isWindows && deps.host) {
            auto asking = deps.host->invoke(QStringLiteral("is_elevated"), Json::object());
            const commands::CommandReply elevated = co_await asking;
            // A failed call or a reply that is not a boolean counts as not elevated, and TUN mode
            // is then turned off in the store as well as in the snapshot.
            if (!(elevated.ok && elevated.value.is_boolean() && elevated.value.get<bool>())) {
                auto writing = write(keys::kTunMode, false);
                co_await writing;
                s.tunMode = false;
            }
        }
    } catch (...) {
        // Covers the corrections above too: if turning TUN mode off cannot be saved, the UI starts
        // with an empty session instead of the one read.
        readable = false;
    }
    // Hydration is set on both outcomes, so an unreadable store leads to a signed-out start and
    // not to an endless wait.
    adopt(readable ? s : connection::SessionSnapshot{}, true);
    if (refreshing) {
        try {
            co_await *refreshing;
        } catch (...) {
            // A refresh that could not store the list changes nothing here.
        }
    }
}

QCoro::Task<> SessionStore::signedIn(QString token, QString authData)
{
    auto a = m_settings.set(keys::kAuthData, authData.toStdString());
    co_await a;
    auto t = m_settings.set(keys::kClientToken, token.toStdString());
    co_await t;
    // The flag follows the values it vouches for, so a failure while setting either of them leaves
    // it untouched.
    auto l = m_settings.set(keys::kLoggedIn, true);
    co_await l;
    auto saving = m_settings.save();
    co_await saving;
    m_session.loggedIn = true;
    m_session.authData = authData;
    m_session.clientToken = token;
    emit changed();
}

QCoro::Task<> SessionStore::login(panel::PanelClient &panel, QString email, QString password)
{
    auto calling = panel::login(panel, email, password);
    const panel::SignInResult result = co_await calling;
    auto storing = signedIn(result.token, result.authData);
    co_await storing;
}

QCoro::Task<> SessionStore::registerAccount(panel::PanelClient &panel, QString email, QString password,
                                            QString emailCode, QString inviteCode)
{
    auto calling = panel::registerAccount(panel, email, password, emailCode, inviteCode);
    const panel::SignInResult result = co_await calling;
    auto storing = signedIn(result.token, result.authData);
    co_await storing;
}

QCoro::Task<> SessionStore::logout()
{
    // The flag goes first, the reverse of signedIn: if a later step fails, a stored false already
    // makes readStored report no session, even with auth data still there.
    auto l = m_settings.set(keys::kLoggedIn, false);
    co_await l;
    auto a = m_settings.set(keys::kAuthData, std::string());
    co_await a;
    auto t = m_settings.set(keys::kClientToken, std::string());
    co_await t;
    auto line = m_settings.set(keys::kSelectedLine, std::string());
    co_await line;
    auto saving = m_settings.save();
    co_await saving;
    // Done before changed() is emitted, so a screen reacting to the sign-out does not find the old
    // account's reads in the cache.
    if (m_cache) {
        m_cache->dropAccountCaches();
    }
    m_session.loggedIn = false;
    m_session.authData.clear();
    m_session.clientToken.clear();
    m_session.selectedLineJson.clear();
    emit changed();
}

// The flag is saved by the time this ends, so a relaunched program finds it and bootstrap lets TUN
// mode stand.
QCoro::Task<> SessionStore::markTunConnectPending()
{
    auto writing = write(keys::kTunConnectPending, true);
    co_await writing;
}

// Works once per mark: a second call answers false. If the clearing write fails, the caller gets
// that exception and no answer.
QCoro::Task<bool> SessionStore::consumeTunConnectPending()
{
    auto reading = m_settings.get(keys::kTunConnectPending);
    const std::optional<Json> value = co_await reading;
    const bool pending = flagOf(value);
    if (pending) {
        auto writing = write(keys::kTunConnectPending, false);
        co_await writing;
    }
    co_return pending;
}

} // namespace vexil::app
