#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>

namespace vexil::app {

// Logs every turn of the main event loop that runs longer than the limit,
// naming the event that took longest in it. On in debug builds, and wherever
// VEXIL_STALL_WATCHDOG=1 (the tour and the end-to-end tests set it). At the
// end it logs the longest turn it saw.
class StallWatchdog : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kLimitMs = 50;

    static bool wanted();
    explicit StallWatchdog(QObject *parent = nullptr);
    ~StallWatchdog() override;

    qint64 longestMs() const { return m_longestMs; }
    QString longestWhat() const { return m_longestWhat; }

signals:
    void stalled(qint64 ms, const QString &longestEvent);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void turnStarts();
    void turnEnds();
    void closeEvent(qint64 now);

    QElapsedTimer m_clock;
    bool m_inTurn = false;
    qint64 m_turnStart = 0;
    qint64 m_eventStart = -1;
    QString m_event;       // the event under way (receiver and type)
    qint64 m_worstEventMs = 0;
    QString m_worstEvent;  // the longest event of this turn
    qint64 m_longestMs = 0;
    QString m_longestWhat;
};

} // namespace vexil::app
