/*
 * Keeps the navigation history as a list whose last entry is the current place, and rewrites that
 * entry when the session does not permit it. Navigating, going back and session changes edit the
 * list or the flags first, then run the guards, and only then signal, so listeners read the place
 * after any redirect. The list starts with the main screen and is never emptied, which lets the
 * methods take its last entry without checking.
 */
#include "router.h"

namespace vexil::app {

namespace {

const QStringList kSignedInPaths = {
    QStringLiteral("/"),       QStringLiteral("/lines"),   QStringLiteral("/plan"),
    QStringLiteral("/orders"), QStringLiteral("/tickets"), QStringLiteral("/traffic"),
    QStringLiteral("/invite"), QStringLiteral("/account"), QStringLiteral("/debug/api-endpoint"),
};
const QStringList kGuestPaths = {QStringLiteral("/login"), QStringLiteral("/register")};

} // namespace

Router::Guard Router::guardOf(const QString &path)
{
    if (kGuestPaths.contains(path)) {
        return Guard::GuestsOnly;
    }
    return kSignedInPaths.contains(path) ? Guard::SignedIn : Guard::None;
}

bool Router::isKnown(const QString &path)
{
    return kGuestPaths.contains(path) || kSignedInPaths.contains(path);
}

Router::Router(QObject *parent) : QObject(parent)
{
    m_entries.append({QStringLiteral("/"), {}});
}

QString Router::screen() const
{
    return m_hydrated ? path() : QString();
}

void Router::navigate(const QString &target, const QVariantMap &state, bool replace)
{
    // Unknown places become the main screen.
    const QString path = isKnown(target) ? target : QStringLiteral("/");
    if (replace) {
        m_entries.last() = {path, state};
    } else {
        m_entries.append({path, state});
    }
    applyGuards();
    emit changed();
    emit stateChanged();
}

void Router::replaceState(const QVariantMap &state)
{
    m_entries.last().state = state;
    emit stateChanged();
}

void Router::back()
{
    if (m_entries.size() > 1) {
        m_entries.removeLast();
        applyGuards();
        emit changed();
        emit stateChanged();
    }
}

void Router::backWith(const QVariantMap &state)
{
    if (m_entries.size() > 1) {
        m_entries.removeLast();
    }
    // With a single entry nothing was removed, so the state lands on the screen already showing.
    m_entries.last().state = state;
    applyGuards();
    emit changed();
    emit stateChanged();
}

void Router::setSession(bool hydrated, bool loggedIn)
{
    // SessionStore also signals for changes such as a new line selection; stopping here keeps
    // those from redrawing the screen.
    if (hydrated == m_hydrated && loggedIn == m_loggedIn) {
        return;
    }
    m_hydrated = hydrated;
    m_loggedIn = loggedIn;
    applyGuards();
    emit changed();
    emit stateChanged();
}

void Router::applyGuards()
{
    if (!m_hydrated) {
        return; // nothing is drawn yet, and nobody is sent anywhere
    }
    Entry &current = m_entries.last();
    switch (guardOf(current.path)) {
    case Guard::SignedIn:
        if (!m_loggedIn) {
            // The refused entry is overwritten, not covered: "/orders" while signed out becomes
            // "/login" at the same depth, so back cannot return to it. Deeper entries are checked
            // once they become last.
            current = {QStringLiteral("/login"), {}};
        }
        break;
    case Guard::GuestsOnly:
        if (m_loggedIn) {
            current = {QStringLiteral("/"), {{QStringLiteral("tab"), QStringLiteral("home")}}};
        }
        break;
    case Guard::None:
        break;
    }
}

} // namespace vexil::app
