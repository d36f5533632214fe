#include "stall_watchdog.h"

#include "logging/logger.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QMetaEnum>
#include <QThread>

namespace vexil::app {

namespace {

QString describe(QObject *receiver, QEvent *event)
{
    const QString type = QString::fromLatin1(QMetaEnum::fromType<QEvent::Type>().valueToKey(event->type()));
    QString who = QString::fromLatin1(receiver->metaObject()->className());
    if (!receiver->objectName().isEmpty()) {
        who += u'"' + receiver->objectName() + u'"';
    }
    return (type.isEmpty() ? QString::number(int(event->type())) : type) + QStringLiteral(" to ") + who;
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
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(QCoreApplication::instance()->thread())) {
        connect(dispatcher, &QAbstractEventDispatcher::awake, this, &StallWatchdog::turnStarts);
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &StallWatchdog::turnEnds);
    }
}

StallWatchdog::~StallWatchdog()
{
    if (QCoreApplication *app = QCoreApplication::instance()) {
        app->removeEventFilter(this);
    }
    logging::info(logging::kTargetLib, QStringLiteral("longest event loop turn: %1 ms%2")
                                           .arg(m_longestMs)
                                           .arg(m_longestWhat.isEmpty() ? QString() : QStringLiteral(" (") + m_longestWhat + u')'));
}

void StallWatchdog::turnStarts()
{
    m_inTurn = true;
    m_turnStart = m_clock.elapsed();
    m_eventStart = -1;
    m_worstEventMs = 0;
    m_worstEvent.clear();
}

void StallWatchdog::closeEvent(qint64 now)
{
    if (m_eventStart >= 0 && now - m_eventStart >= m_worstEventMs) {
        m_worstEventMs = now - m_eventStart;
        m_worstEvent = m_event;
    }
    m_eventStart = -1;
}

void StallWatchdog::turnEnds()
{
    if (!m_inTurn) {
        return;
    }
    m_inTurn = false;
    const qint64 now = m_clock.elapsed();
    closeEvent(now);
    const qint64 turn = now - m_turnStart;
    if (turn > m_longestMs) {
        m_longestMs = turn;
        m_longestWhat = m_worstEvent;
    }
    if (turn > kLimitMs) {
        logging::warn(logging::kTargetLib, QStringLiteral("event loop stalled %1 ms; longest event: %2 (%3 ms)")
                                               .arg(turn)
                                               .arg(m_worstEvent.isEmpty() ? QStringLiteral("none seen") : m_worstEvent)
                                               .arg(m_worstEventMs));
        emit stalled(turn, m_worstEvent);
    }
}

bool StallWatchdog::eventFilter(QObject *watched, QEvent *event)
{
    // Only what the main thread delivers: the events of this loop's turn.
    if (m_inTurn && QThread::currentThread() == thread()) {
        const qint64 now = m_clock.elapsed();
        closeEvent(now);
        m_eventStart = now;
        m_event = describe(watched, event);
    }
    return QObject::eventFilter(watched, event);
}

} // namespace vexil::app
