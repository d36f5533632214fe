#include "session_store.h"

namespace vexil::app {

SessionStore::SessionStore(SettingsAccess &settings, QObject *parent) : QObject(parent), m_settings(settings) {}

namespace {

QString textOf(const std::optional<Json> &value)
{
    return value && value->is_string() ? QString::fromStdString(value->get<std::string>()) : QString();
}

bool flagOf(const std::optional<Json> &value)
{
    return value && value->is_boolean() && value->get<bool>();
}

} // namespace

QCoro::Task<connection::SessionSnapshot> SessionStore::readStored()
{
    std::optional<Json> stored[6];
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
    if (m_refresher) {
        m_refresher(authData);
    }
}

} // namespace vexil::app
