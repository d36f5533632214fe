/*
 * Funnels wakes and two QNetworkInformation signals into notice(), which keeps one pending reason
 * and starts a single-shot timer; when that fires, post() logs the reason, sends the event through
 * the host commands and clears the record. The pending reason and the timer have no lock, so
 * notice() belongs on this object's thread.
 */
#include "network_watch.h"

#include "logging/logger.h"

#include <QNetworkInformation>
#include <QPointer>

namespace vexil::app {

using logging::kTargetLib;

#ifndef Q_OS_DARWIN
void *observeSystemWake(std::function<void()>)
{
    return nullptr;
}

void stopObservingSystemWake(void *) {}
#endif

const QString NetworkWatch::kEvent = QStringLiteral("network_changed");

QString NetworkWatch::reasonName(Reason reason)
{
    switch (reason) {
    case Reason::Reachability: return QStringLiteral("reachability");
    case Reason::Transport: return QStringLiteral("transport");
    case Reason::Wake: return QStringLiteral("wake");
    }
    return {};
}

NetworkWatch::NetworkWatch(commands::HostCommands &commands, int burstMs, QObject *parent)
    : QObject(parent), m_commands(commands)
{
    m_burst.setSingleShot(true);
    m_burst.setInterval(burstMs);
    connect(&m_burst, &QTimer::timeout, this, &NetworkWatch::post);
}

NetworkWatch::~NetworkWatch()
{
    stopObservingSystemWake(m_wakeObserver);
}

void NetworkWatch::start()
{
    if (m_started) {
        return;
    }
    m_started = true;
    // Set up before the backend check below, so wakes are reported even where the network is not
    // watched.
    m_wakeObserver = observeSystemWake([watch = QPointer<NetworkWatch>(this)] {
        if (watch) {
            watch->notice(Reason::Wake);
        }
    });
    if (!QNetworkInformation::loadDefaultBackend() || !QNetworkInformation::instance()) {
        logging::info(kTargetLib, QStringLiteral("network changes are not watched: no network information backend could be loaded"));
        return;
    }
    QNetworkInformation *info = QNetworkInformation::instance();
    connect(info, &QNetworkInformation::reachabilityChanged, this, [this] { notice(Reason::Reachability); });
    connect(info, &QNetworkInformation::transportMediumChanged, this, [this] { notice(Reason::Transport); });
    logging::info(kTargetLib, QStringLiteral("watching network changes through ") + info->backendName());
}

void NetworkWatch::notice(Reason reason)
{
    // Reason's enumerators are declared in rising weight and max relies on that order:
    // Reachability, Wake, Transport in one burst leaves Wake.
    m_pending = m_pending ? std::max(*m_pending, reason) : reason;
    // A running timer is not restarted, as each notice would then push the event back: with 500
    // ms, notices at 0, 200 and 400 go out together at about 500.
    if (!m_burst.isActive()) {
        m_burst.start();
    }
}

void NetworkWatch::post()
{
    if (!m_pending) {
        return;
    }
    const QString reason = reasonName(*m_pending);
    m_pending.reset();
    logging::info(kTargetLib, QStringLiteral("network changed: ") + reason);
    m_commands.post(kEvent, commands::Json{{"reason", reason.toStdString()}});
}

} // namespace vexil::app
