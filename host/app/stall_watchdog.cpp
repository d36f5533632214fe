/*
 * Measures how late a short repeating timer fires on the event loop and remembers the longest
 * delay, together with the event that ran longest before it. An application-wide event filter
 * stamps the start of each event the loop dispatches. Nothing marks an event's end, so the start
 * of the next one closes it. The heartbeat's own Timer event passes the filter before beat() runs,
 * so the event that held the loop up is already closed and counted when beat() reads it.
 */
#include "stall_watchdog.h"

#include "logging/logger.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaEnum>
#include <QThread>

namespace vexil::app {

namespace {

QString describe(QObject *receiver, QEvent *event)
{
    // valueToKey() gives null for values without a name, such as application-defined types; the
    // number stands in for them below. A finished text reads like: Timer to QTimer.
    const char *type = QMetaEnum::fromType<QEvent::Type>().valueToKey(event->type());
    QString who = QString::fromLatin1(receiver->metaObject()->className());
    if (!receiver->objectName().isEmpty()) {
        who += u'"' + receiver->objectName() + u'"';
    }
    return (type ? QString::fromLatin1(type) : QString::number(int(event->type()))) + QStringLiteral(" to ") + who;
}

// Events the loop itself dispatches. Others (ChildAdded, Polish, Resize...)
// are sent from inside one of these while it runs; naming them would blame
// the last small step instead of the work that took the time.
bool dispatchedByTheLoop(QEvent::Type type)
{
    switch (type) {
    case QEvent::Timer:
    case QEvent::MetaCall:
    case QEvent::UpdateRequest:
    case QEvent::Expose:
    case QEvent::SockAct:
    case QEvent::SockClose:
    case QEvent::DeferredDelete:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::PolishRequest:
    case QEvent::LayoutRequest:
    case QEvent::Quit:
        return true;
    default:
        // From User upwards the types are application-defined.
        return type >= QEvent::User;
    }
}

} // namespace

bool StallWatchdog::wanted()
{
#ifndef NDEBUG
    return true;
#else
    return qEnvironmentVariable("VEXIL_STALL_WATCHDOG") == QLatin1StringView("1");
#endif
}

StallWatchdog::StallWatchdog(QObject *parent) : QObject(parent)
{
    m_clock.start();
    QCoreApplication::instance()->installEventFilter(this);
    m_beat.setTimerType(Qt::PreciseTimer);
    m_beat.setInterval(kBeatMs);
    connect(&m_beat, &QTimer::timeout, this, &StallWatchdog::beat);
    m_beat.start();
}

StallWatchdog::~StallWatchdog()
{
    if (QCoreApplication *app = QCoreApplication::instance()) {
        app->removeEventFilter(this);
    }
    logging::info(logging::kTargetLib, QStringLiteral("longest event loop stall: %1 ms%2")
                                           .arg(m_longestMs)
                                           .arg(m_longestWhat.isEmpty() ? QString() : QStringLiteral(" (") + m_longestWhat + u')'));
}

void StallWatchdog::closeEvent(qint64 now)
{
    // A start of -1 means no event is open. With >= an event of 0 ms still gets named when nothing
    // longer was seen, and the later of two equal events wins.
    if (m_eventStart >= 0 && now - m_eventStart >= m_worstEventMs) {
        m_worstEventMs = now - m_eventStart;
        m_worstEvent = m_event;
    }
    m_eventStart = -1;
}

void StallWatchdog::beat()
{
    const qint64 now = m_clock.elapsed();
    // With the last beat at 1000 and now at 1075 the stall is 1075 - 1000 - 10 = 65 ms, which is
    // logged. A beat at 1060 gives exactly 50 and is not.
    const qint64 stall = now - m_lastBeat - kBeatMs;
    m_lastBeat = now;
    if (stall > m_longestMs) {
        m_longestMs = stall;
        m_longestWhat = m_worstEvent;
    }
    if (stall > kLimitMs) {
        logging::warn(logging::kTargetLib, QStringLiteral("event loop stalled %1 ms; longest event: %2 (%3 ms)")
                                               .arg(stall)
                                               .arg(m_worstEvent.isEmpty() ? QStringLiteral("none seen") : m_worstEvent)
                                               .arg(m_worstEventMs));
        emit stalled(stall, m_worstEvent);
    }
    // Each beat judges only its own interval, so the worst event starts afresh.
    m_worstEventMs = 0;
    m_worstEvent.clear();
}

bool StallWatchdog::eventFilter(QObject *watched, QEvent *event)
{
    // Only what this loop delivers; other threads' events are theirs.
    if (QThread::currentThread() == thread() && dispatchedByTheLoop(event->type())) {
        const qint64 now = m_clock.elapsed();
        closeEvent(now);
        m_eventStart = now;
        // The text is made before delivery because the receiver or the event may be gone when the
        // event is closed, as after a DeferredDelete.
        m_event = describe(watched, event);
    }
    return QObject::eventFilter(watched, event);
}

} // namespace vexil::app
