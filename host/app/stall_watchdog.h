#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

namespace vexil::app {

// Logs every stretch longer than the limit in which the main event loop could
// not get to its heartbeat timer, naming the event that took longest in it.
// On in debug builds, and wherever VEXIL_STALL_WATCHDOG=1 (the tour, the
// headless client and the end-to-end tests set it). At the end it logs the
// longest stall it saw.
class StallWatchdog : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kLimitMs = 50;
    static constexpr int kBeatMs = 10;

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
    void beat();
    void closeEvent(qint64 now);

    QElapsedTimer m_clock;
    QTimer m_beat;
    qint64 m_lastBeat = 0;
    qint64 m_eventStart = -1;
    QString m_event;      // the event under way (type and receiver)
    qint64 m_worstEventMs = 0;
    QString m_worstEvent; // the longest event since the last beat
    qint64 m_longestMs = 0;
    QString m_longestWhat;
};

} // namespace vexil::app
