// Runs of the system tools end in time: at their limit, or when the program
// quits (a password dialog nobody answers must not hold the exit).

#include "platform/process_runner.h"

#include <QTest>

#include <thread>

using namespace vexil::platform;

class TestProcessRunner : public QObject {
    Q_OBJECT

private slots:
    void limitsAndQuitting_data()
    {
        QTest::addColumn<int>("limitMs");
        QTest::addColumn<bool>("quit");
        QTest::addColumn<bool>("timedOut");
        QTest::addColumn<bool>("aborted");
        QTest::newRow("time limit") << 300 << false << true << false;
        QTest::newRow("quit, no limit") << kNoLimit << true << false << true;
    }
    void limitsAndQuitting()
    {
        QFETCH(int, limitMs);
        QFETCH(bool, quit);
        QFETCH(bool, timedOut);
        QFETCH(bool, aborted);
        ProcessResult run;
        std::thread worker([&] { run = runProcess(QStringLiteral("/bin/sleep"), {QStringLiteral("30")}, limitMs); });
        if (quit) {
            QTest::qWait(300);
            abortRunningProcesses();
        }
        worker.join(); // a run that went on would hold this for 30 s and fail the test's own limit
        QVERIFY(run.started);
        QCOMPARE(run.timedOut, timedOut);
        QCOMPARE(run.aborted, aborted);
        QVERIFY(!run.succeeded());
        QVERIFY(!run.failureText().isEmpty());
    }

    // The exit clean-up starts its own runs after the abort: they go ahead.
    void runsAfterTheQuitGoAhead()
    {
        abortRunningProcesses();
        const ProcessResult run = runProcess(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("sleep 0.3; echo done")});
        QVERIFY(run.succeeded());
        QCOMPARE(run.out, QByteArray("done\n"));
    }
};

QTEST_GUILESS_MAIN(TestProcessRunner)
#include "tst_process_runner.moc"
