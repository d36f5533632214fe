// The stall watchdog names a turn of the event loop that ran too long and the
// event that took the time; short turns pass without a word.

#include "app/stall_watchdog.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

using namespace vexil::app;

namespace {

// Blocks the event loop for a set time inside the delivery of one User event, so the stall has a
// known type and receiver. Other events go on to QObject.
class Sleeper : public QObject {
public:
    explicit Sleeper(int ms) : m_ms(ms) { setObjectName(QStringLiteral("sleeper")); }
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::User) {
            QThread::msleep(ulong(m_ms));
            return true;
        }
        return QObject::event(e);
    }

private:
    int m_ms;
};

} // namespace

class TestStallWatchdog : public QObject {
    Q_OBJECT

private slots:
    void namesTheEventThatStalled_data()
    {
        QTest::addColumn<int>("sleepMs");
        QTest::addColumn<bool>("reported");
        QTest::newRow("short turn") << 5 << false;
        QTest::newRow("long turn") << 120 << true;
    }
    void namesTheEventThatStalled()
    {
        QFETCH(int, sleepMs);
        QFETCH(bool, reported);
        StallWatchdog watchdog;
        QSignalSpy stalls(&watchdog, &StallWatchdog::stalled);
        Sleeper sleeper(sleepMs);
        // The timer only posts the event. Sleeping in the callback would blame the timer's
        // delivery instead of the User event.
        QTimer::singleShot(10, &sleeper, [&sleeper] { QCoreApplication::postEvent(&sleeper, new QEvent(QEvent::User)); });
        QEventLoop loop;
        // The long row sleeps from about 10 to 130 ms, which leaves time for the report before the
        // loop ends.
        QTimer::singleShot(300, &loop, &QEventLoop::quit);
        loop.exec();
        if (!reported) {
            QCOMPARE(stalls.count(), 0);
            return;
        }
        QCOMPARE(stalls.count(), 1);
        // The measured time may fall short of the sleep by up to one beat.
        QVERIFY(stalls.at(0).at(0).toLongLong() >= sleepMs - StallWatchdog::kBeatMs);
        // Sleeper has no Q_OBJECT, so its class name reads QObject.
        QCOMPARE(stalls.at(0).at(1).toString(), QStringLiteral("User to QObject\"sleeper\""));
        QVERIFY(watchdog.longestMs() >= sleepMs - StallWatchdog::kBeatMs);
    }
};

QTEST_GUILESS_MAIN(TestStallWatchdog)
#include "tst_stall_watchdog.moc"
