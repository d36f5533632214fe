// Runs of the system tools end in time: at their limit, or when the program
// quits (a password dialog nobody answers must not hold the exit).

#include "platform/process_runner.h"

#include <QTest>

#include <optional>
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
        QTest::addColumn<int>("capMs"); // a start-up repair's cap on runs with no limit; 0: none
        QTest::newRow("time limit") << 300 << false << true << false << 0;
        QTest::newRow("quit, no limit") << kNoLimit << true << false << true << 0;
        QTest::newRow("no limit, capped") << kNoLimit << false << true << false << 300;
        QTest::newRow("a cap leaves a limit alone") << 300 << false << true << false << 60000;
    }
    void limitsAndQuitting()
    {
        QFETCH(int, limitMs);
        QFETCH(bool, quit);
        QFETCH(bool, timedOut);
        QFETCH(bool, aborted);
        QFETCH(int, capMs);
        ProcessResult run;
        std::thread worker([&] {
            std::optional<ScopedNoLimitCap> cap;
            if (capMs > 0) {
                cap.emplace(capMs);
            }
            run = runProcess(QStringLiteral("/bin/sleep"), {QStringLiteral("30")}, limitMs);
        });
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

    // What a run is given is added to the environment it inherits.
    void environmentIsAdded()
    {
        qputenv("VEXIL_INHERITED", "kept");
        const ProcessResult run = runProcess(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo $VEXIL_INHERITED $VEXIL_GIVEN")},
                                             kToolLimitMs, {QStringLiteral("VEXIL_GIVEN=a=b")});
        QVERIFY(run.succeeded());
        QCOMPARE(run.out, QByteArray("kept a=b\n"));
        qunsetenv("VEXIL_INHERITED");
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
