#include "session_end.h"

#include <QGuiApplication>
#include <QSessionManager>

namespace vexil::app {

#ifndef Q_OS_DARWIN
bool systemIsEndingSession()
{
    return false;
}
#endif

SessionEnd::SessionEnd(QObject *parent) : QObject(parent)
{
    // On macOS Qt asks for the data before every quit, the application menu's
    // too, so there the Apple event alone tells the session's end.
#if !defined(QT_NO_SESSIONMANAGER) && !defined(Q_OS_DARWIN)
    // Not qGuiApp: that casts blindly, and the headless tool runs this under a
    // plain QCoreApplication.
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        // The manager asks before logout or shutdown; the quit that follows must
        // not be refused, or the program would hold up the end of the session.
        const auto asked = [this](QSessionManager &) { m_managerAsked = true; };
        connect(gui, &QGuiApplication::commitDataRequest, this, asked);
        connect(gui, &QGuiApplication::saveStateRequest, this, asked);
    }
#endif
}

} // namespace vexil::app
