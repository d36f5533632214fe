// Which processes the supervisor ends: only the engine it recorded, checked
// against what the system says of that process now. Real processes throughout;
// a copy of sleep named sing-box stands for an engine that is not ours.

#include "engine/engine_record.h"
#include "engine/engine_supervisor.h"
#include "engine_fixture.h"

#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <memory>

using namespace vexil;
using namespace vexil::engine;
using test::processEnded;

// Each test pairs real processes with a record file in the work directory, calls the supervisor,
// then asks both the processes and the file what happened. The supervisor runs inside the test
// process, so a record whose owner is this process counts as its own and not as that of another
// live client.
class TestEngineRecord : public test::EngineFixture {
    Q_OBJECT

    QString recordPath() const { return work(QStringLiteral("engine.pid")); }
    // exists() follows links and is false for a dangling one, so the link check is needed to prove
    // that nothing at all is left under the name.
    bool recordGone() const
    {
        const QFileInfo info(recordPath());
        return !info.exists() && !info.isSymLink();
    }

    // Someone else's program that happens to be named sing-box. It carries
    // this test's FAKE_TOOLS_DIR, so even the fake pkill would reach it.
    std::unique_ptr<QProcess> startDecoy()
    {
        const QString path = m_home->filePath(QStringLiteral("decoy/sing-box"));
        QDir().mkpath(QFileInfo(path).absolutePath());
        auto process = std::make_unique<QProcess>();
        // The copy keeps the executable bit of the original. If it fails, the process comes back
        // unstarted and the caller's runs() check fails.
        if (QFile::copy(QStringLiteral("/bin/sleep"), path)) {
            process->start(path, {QStringLiteral("300")});
            process->waitForStarted();
        }
        return process;
    }
    // The engine binary, run by the test itself with `dir` as its work
    // directory, and up: an engine left running has long been so.
    std::unique_ptr<QProcess> startEngineIn(const QString &dir)
    {
        auto process = std::make_unique<QProcess>();
        // The configuration always comes from the fixture's work directory, even when `dir` is
        // another one, so config.json must be written before this call. Only -D differs between
        // the two cases.
        process->start(engineBinary(), {QStringLiteral("run"), QStringLiteral("-c"), work(QStringLiteral("config.json")),
                                        QStringLiteral("-D"), dir});
        process->waitForStarted();
        if (!QTest::qWaitFor([&] { return test::readAll(dir + QStringLiteral("/box.log")).contains("sing-box started"); }, 10000)) {
            qWarning("the engine in %s did not come up", qPrintable(dir));
        }
        return process;
    }
    // QProcess changes its state only once it has handled the exit, so the system is asked about
    // the id as well.
    static bool runs(const QProcess &process)
    {
        return process.state() == QProcess::Running && !processEnded(process.processId());
    }
    // An event loop that ran meanwhile may have seen the end already.
    static bool ends(QProcess &process)
    {
        // waitForFinished() returns false for a process that has already finished, so the state
        // has to be looked at first.
        return process.state() == QProcess::NotRunning || process.waitForFinished(5000);
    }
    // As the supervisor records its engine; the run that started it is this one.
    static EngineRecord recordOf(const QProcess &process)
    {
        const qint64 self = ::getpid();
        // The order is engine id, engine start time, owner id, owner start time. An unknown start
        // time becomes 0, which the data-driven test rules out before it relies on the record.
        return {process.processId(), runningSince(process.processId()).value_or(0), self, runningSince(self).value_or(0)};
    }

private slots:
    void foreignRecordsEndNothing_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("outcome");
        // Outcomes travel as int, so the enum needs no metatype registration for the data table
        // and QCOMPARE can print the values.
        const int dropped = int(EngineEnd::Dropped);
        QTest::newRow("our engine") << "ours" << int(EngineEnd::Ended);
        QTest::newRow("a decoy named sing-box") << "decoy" << dropped;
        QTest::newRow("our engine binary with another work dir") << "other dir" << dropped;
        QTest::newRow("our engine under another start time") << "start time" << dropped;
        QTest::newRow("a link to a true record") << "link" << dropped;
        QTest::newRow("a true record readable by others") << "open" << dropped;
        QTest::newRow("not a record") << "garbage" << dropped;
        QTest::newRow("our engine, its client still running") << "owner runs" << int(EngineEnd::OwnerRuns);
    }
    void foreignRecordsEndNothing()
    {
        QFETCH(QString, kind);
        QFETCH(int, outcome);
        const bool ours = outcome == int(EngineEnd::Ended);
        QVERIFY(test::writeFile(work(QStringLiteral("config.json")), test::engineConfigJson()));
        // Every kind but the decoy and the other directory runs the real engine in the right
        // place. What sets those rows apart from "ours" is then the record or its file alone.
        const std::unique_ptr<QProcess> target = kind == QLatin1StringView("decoy") ? startDecoy()
            : kind == QLatin1StringView("other dir")                              ? startEngineIn(m_home->filePath(QStringLiteral("other")))
                                                                                   : startEngineIn(workDir());
        QVERIFY(runs(*target));
        EngineRecord record = recordOf(*target);
        QVERIFY(record.startTime > 0);
        if (kind == QLatin1StringView("start time")) {
            record.startTime += 1; // the id was handed on since
        }
        // Any live process can play the other client, since the record names its owner only by id
        // and start time; the decoy is simply at hand.
        const std::unique_ptr<QProcess> client = kind == QLatin1StringView("owner runs") ? startDecoy() : nullptr;
        if (client) {
            record.ownerPid = client->processId();
            record.ownerStartTime = runningSince(client->processId()).value_or(0);
        }
        const QString elsewhere = m_home->filePath(QStringLiteral("elsewhere.pid"));
        if (kind == QLatin1StringView("link")) {
            // The record behind the link is written the regular way, so its content is true and
            // the link is the only thing wrong with it.
            QVERIFY(EngineRecordFile(elsewhere).write(record));
            QVERIFY(QFile::link(elsewhere, recordPath()));
        } else if (kind == QLatin1StringView("garbage")) {
            // The id is real and only the start time is unreadable: for process 812 the line is
            // "812 soon 1 1". The owner-only mode set next keeps this row from being dropped for
            // its permissions instead.
            QVERIFY(test::writeFile(recordPath(), QByteArray::number(record.pid) + " soon 1 1\n"));
            QVERIFY(QFile::setPermissions(recordPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        } else {
            QVERIFY(EngineRecordFile(recordPath()).write(record));
        }
        if (kind == QLatin1StringView("open")) {
            // This comes after the write, which puts its own file in place; the mode becomes 0604.
            QVERIFY(QFile::setPermissions(recordPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
        }

        EngineSupervisor engine(environment());
        const EngineEndReport report = engine.endLeftoverEngine();
        QCOMPARE(int(report.outcome), outcome);
        if (ours) {
            QVERIFY(ends(*target));
            // On Unix a process killed by a signal it does not handle reports CrashExit, so a
            // plain kill would fail here.
            QCOMPARE(target->exitStatus(), QProcess::NormalExit); // asked to end, in time to close its files
            QCOMPARE(report.pid, record.pid);
            QVERIFY(m_log->text().contains(QStringLiteral("ended sing-box pid=%1 that an earlier run left running").arg(record.pid)));
        } else {
            QVERIFY(runs(*target));
        }
        if (client) {
            // With the owner alive, both engine and record must stay, so this row returns before
            // the checks that the record is gone.
            QVERIFY(EngineRecordFile(recordPath()).read() == record); // still that client's
            return;
        }
        QVERIFY(recordGone());
        if (kind == QLatin1StringView("link")) {
            QVERIFY(EngineRecordFile(elsewhere).read() == record); // what the link pointed at stays as it was
        }
        // Nothing is left to do the next time.
        QCOMPARE(int(engine.endLeftoverEngine().outcome), int(EngineEnd::NoRecord));
    }

    void decoySurvivesEveryStopAndTheExit()
    {
        const std::unique_ptr<QProcess> decoy = startDecoy();
        QVERIFY(runs(*decoy));
        EngineSupervisor engine(environment());
        QVERIFY(engine.writeConfig(test::engineConfigJson()));
        QVERIFY(run(engine.start(false)));
        // The id is taken now because status() names the new engine after the restart.
        const qint64 first = engine.status().pid.value_or(0);
        QVERIFY(run(engine.start(false))); // a restart
        QVERIFY(processEnded(first) || QTest::qWaitFor([first] { return processEnded(first); }, 5000));
        QVERIFY(runs(*decoy));
        QCoro::waitFor(engine.stop());
        QVERIFY(runs(*decoy));
        QVERIFY(recordGone());

        QVERIFY(run(engine.start(false)));
        const qint64 last = engine.status().pid.value_or(0);
        engine.endEnginesAtExit();
        // Checked at once, without a wait: endEnginesAtExit() must have finished the job when it
        // returns, as no event loop can be counted on during exit.
        QVERIFY(processEnded(last));
        QVERIFY(!engine.status().running);
        QVERIFY(recordGone());
        QVERIFY(runs(*decoy));
        for (const QString &call : calls()) {
            QVERIFY2(!call.startsWith(QStringLiteral("pkill")), qPrintable(call)); // no sweep by name
        }
    }

    void leftEngineEndsAtTheNextStartOrExit_data()
    {
        QTest::addColumn<bool>("atExit");
        QTest::newRow("start") << false;
        QTest::newRow("exit") << true;
    }
    void leftEngineEndsAtTheNextStartOrExit()
    {
        QFETCH(bool, atExit);
        const std::unique_ptr<QProcess> decoy = startDecoy();
        // The supervisor exists before the leftover and its record do, so it has to look for them
        // at the start or exit, not in its constructor.
        EngineSupervisor engine(environment());
        QVERIFY(engine.writeConfig(test::engineConfigJson()));
        // What a crashed run of ours left: its engine, and the record of it.
        const std::unique_ptr<QProcess> left = startEngineIn(workDir());
        QVERIFY(runs(*left));
        QVERIFY(EngineRecordFile(recordPath()).write(recordOf(*left)));

        if (atExit) {
            // This supervisor never started an engine, so the one it ends here is known to it only
            // through the record.
            engine.endEnginesAtExit();
            QVERIFY(recordGone());
        } else {
            QVERIFY(run(engine.start(false)));
            const qint64 now = engine.status().pid.value_or(0);
            QVERIFY(now > 0 && now != left->processId());
            // The old record must be replaced, not just removed: it now names the new engine.
            QCOMPARE(EngineRecordFile(recordPath()).read().value_or(EngineRecord{}).pid, now);
        }
        QVERIFY(ends(*left));
        QVERIFY(runs(*decoy));
    }

    void recordIsNeverWrittenThroughALink()
    {
        const QString precious = m_home->filePath(QStringLiteral("precious"));
        QVERIFY(test::writeFile(precious, "the user's own file"));
        QVERIFY(QDir().mkpath(workDir()));
        QVERIFY(QFile::link(precious, recordPath()));
        // Both the final name and its ".new" sibling lead to the user's file, so a write that
        // followed either link would change it.
        QVERIFY(QFile::link(precious, recordPath() + QStringLiteral(".new")));
        const EngineRecord record{4242, 17, 4343, 18};
        QVERIFY(EngineRecordFile(recordPath()).write(record));
        QCOMPARE(test::readAll(precious), QByteArray("the user's own file"));
        QVERIFY(!QFileInfo(recordPath()).isSymLink());
        QVERIFY(EngineRecordFile(recordPath()).read() == record);
        QVERIFY(!QFileInfo(recordPath() + QStringLiteral(".new")).isSymLink());

        // The supervisor's own start, with a link waiting in the record's place.
        QVERIFY(QFile::remove(recordPath()));
        QVERIFY(QFile::link(precious, recordPath()));
        EngineSupervisor engine(environment());
        QVERIFY(engine.writeConfig(test::engineConfigJson()));
        QVERIFY(run(engine.start(false)));
        QCOMPARE(test::readAll(precious), QByteArray("the user's own file"));
        QVERIFY(!QFileInfo(recordPath()).isSymLink());
        // The fallbacks differ on purpose: with no record and no running engine the comparison is
        // 0 against -1 and fails, instead of passing on two missing values.
        QCOMPARE(EngineRecordFile(recordPath()).read().value_or(EngineRecord{}).pid, engine.status().pid.value_or(-1));
        QCoro::waitFor(engine.stop());
    }
};

// No GUI is needed, but the core application is: QProcess and the timed waits depend on its event
// handling.
QTEST_GUILESS_MAIN(TestEngineRecord)
#include "tst_engine_record.moc"
