// The supervisor against the real engine stand-in and the fake system tools.

#include "engine/engine_supervisor.h"
#include "engine_fixture.h"
#include "logging/logger.h"

#include <QCoroTask>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

using namespace vexil;
using namespace vexil::engine;
using test::engineConfigJson;
using test::processEnded;

namespace {

// What the supervisor tells the UI by itself, as it crosses the seam.
struct HostEvents {
    // Registers the supervisor's commands on a host of its own, then keeps what that host emits.
    // Tests that use it construct it after the engine and before start(), so an event sent during
    // the start is recorded too, and an empty list means that nothing was sent.
    explicit HostEvents(EngineSupervisor &engine)
    {
        engine.registerCommands(host);
        QObject::connect(&host, &commands::HostCommands::hostEvent, [this](const QString &name, const commands::Json &payload) {
            seen.push_back({name, payload});
        });
    }
    commands::HostCommands host;
    // Event name and payload in order of arrival. Tests check the size as well as the content, so
    // a repeated event fails them.
    std::vector<std::pair<QString, commands::Json>> seen;
};

} // namespace

// Each test builds its own supervisor from environment(), works in the folder behind work(), and
// reads the host's log through m_log. Exits of the engine arrive as signals, so waits use the QTRY
// macros, which keep the event loop turning.
class TestEngineSupervisor : public test::EngineFixture {
    Q_OBJECT

private slots:
    // Starts an engine first, so that the second start has something to stop. That second start
    // must end the old engine before it reports the missing configuration, which leaves no engine
    // running rather than the old one.
    void startWithoutConfigurationFails()
    {
        EngineSupervisor engine(environment());
        QVERIFY(engine.writeConfig(engineConfigJson()));
        QVERIFY(run(engine.start(false)));
        const qint64 earlier = engine.status().pid.value_or(0);
        QVERIFY(QFile::remove(work(QStringLiteral("config.json"))));
        const Status started = run(engine.start(false));
        QVERIFY(!started);
        QCOMPARE(started.error(), QStringLiteral("config.json not found; call write_singbox_config first"));
        QTRY_VERIFY_WITH_TIMEOUT(processEnded(earlier), 5000); // it stopped first
        // The failure goes back through the returned Status alone; lastError stays null.
        COMPARE_JSON(engine.status().toJson(), nlohmann::ordered_json::parse(R"({"running":false,"pid":null,"lastError":null})"));
    }

    // The configuration is written byte for byte, and shipped rule sets are copied beside it where
    // the work folder has none of that name. One file here is absent and gets copied, one is
    // present and is kept, and one was not shipped.
    void writeConfigKeepsTextAndExistingRuleSets()
    {
        QVERIFY(test::writeFile(m_home->filePath(QStringLiteral("resources/rules/geosite-cn.srs")), "shipped geosite"));
        QVERIFY(test::writeFile(m_home->filePath(QStringLiteral("resources/rules/geoip-cn.srs")), "shipped geoip"));
        // the third resource is missing: skipped without a word
        QVERIFY(test::writeFile(work(QStringLiteral("geoip-cn.srs")), "user's own"));
        EngineSupervisor engine(environment());
        // Not valid JSON: it holds a comment and a trailing comma. A strict parse on the way would
        // refuse it, and a reformat would change the bytes compared below.
        const QByteArray text = "{ \"not\": \"checked\", // nor parsed\n}";
        const auto path = engine.writeConfig(text);
        QVERIFY2(path, qPrintable(path.error()));
        QCOMPARE(*path, work(QStringLiteral("config.json")));
        QCOMPARE(test::readAll(*path), text);
        QCOMPARE(test::readAll(work(QStringLiteral("geosite-cn.srs"))), QByteArray("shipped geosite"));
        QCOMPARE(test::readAll(work(QStringLiteral("geoip-cn.srs"))), QByteArray("user's own"));
        // A missing source must not leave an empty file under its name.
        QVERIFY(!QFile::exists(work(QStringLiteral("geosite-geolocation-!cn.srs"))));
        QVERIFY(m_log->text().contains(QStringLiteral("[INFO] copied rule set geosite-cn.srs to ") + work(QStringLiteral("geosite-cn.srs"))));
        QVERIFY(m_log->text().contains(QStringLiteral("[INFO] sing-box config written to ") + *path));
    }

    // Follows one engine from start to stop and checks that status(), the pid record and the log
    // agree on the same pid.
    void runsReportsAndStops()
    {
        EngineSupervisor engine(environment());
        HostEvents events(engine);
        // Attached before the start, so the count of 0 at the end covers the whole run.
        QSignalSpy exited(&engine, &EngineSupervisor::engineExited);
        QVERIFY(engine.writeConfig(engineConfigJson()));
        QVERIFY(run(engine.start(false)));
        SingboxStatus s = engine.status();
        QVERIFY(s.running);
        QVERIFY(s.pid && *s.pid > 0);
        QVERIFY(pidAlive(*s.pid));
        // The record a later run finds it by: owner-only, the ids and start times
        // of the engine and of the run that started it.
        struct stat st {};
        // lstat() does not follow links, so a symbolic link in place of the record fails the
        // S_ISREG check instead of passing as its target.
        QCOMPARE(::lstat(QFile::encodeName(work(QStringLiteral("engine.pid"))).constData(), &st), 0);
        QVERIFY(S_ISREG(st.st_mode));
        // The mask leaves the permission bits; st_mode also holds the file type.
        QCOMPARE(st.st_mode & 0777, 0600u);
        const qint64 self = ::getpid();
        // One line of four numbers: engine pid, engine start time, own pid, own start time. A pid
        // can be reused by a later process, so the start time is what ties it to this one.
        QCOMPARE(test::readAll(work(QStringLiteral("engine.pid"))),
                 QByteArray::number(*s.pid) + ' ' + QByteArray::number(runningSince(*s.pid).value_or(0)) + ' '
                     + QByteArray::number(self) + ' ' + QByteArray::number(runningSince(self).value_or(0)) + '\n');
        // With log.output set the engine writes its log there and nothing to its
        // standard streams; the log lands in the work directory.
        QTRY_VERIFY_WITH_TIMEOUT(test::readAll(work(QStringLiteral("box.log"))).contains("sing-box started"), 10000);
        QVERIFY(m_log->text().contains(QStringLiteral("sing-box started pid=%1").arg(*s.pid)));

        // Attached after the start and before the stop, so it counts the end that stop() causes.
        QSignalSpy finished(&engine, &EngineSupervisor::childFinished);
        QCoro::waitFor(engine.stop());
        COMPARE_JSON(engine.status().toJson(), nlohmann::ordered_json::parse(R"({"running":false,"pid":null,"lastError":null})"));
        // Waited for rather than read once, so the test does not depend on the exit being handled
        // by the time stop() returns. The log and record checks below rely on this wait.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
        QCOMPARE(finished.first().at(1).value<std::optional<int>>(), std::nullopt); // killed: no exit code
        // The supervisor killed this engine itself, so the missing exit code is not turned into an
        // error.
        QVERIFY(!engine.status().lastError);
        QVERIFY(m_log->text().contains(QStringLiteral("sing-box exited code=None")));
        QVERIFY(m_log->text().contains(QStringLiteral("[INFO] sing-box stopped")));
        QVERIFY(!QFile::exists(work(QStringLiteral("engine.pid"))));
        // Stopped, not lost: nothing tells the UI the engine went away.
        QCOMPARE(exited.count(), 0);
        QVERIFY(events.seen.empty());
    }

    // A restart on the engine's own fixed ports: the old engine is killed, and
    // the new one starts once it has let go of them.
    void restartOnFixedPorts()
    {
        const EngineEnvironment env = environment();
        QByteArray config = engineConfigJson();
        // Puts the fixed ports in place of 0: with port 20001, "listen_port":0 becomes
        // "listen_port":20001. replace() does nothing when the text is not found, so the spelling
        // must match engineConfigJson() exactly; the box.log check below, which names the port,
        // would then time out.
        config.replace(R"("listen_port":0)", "\"listen_port\":" + QByteArray::number(env.mixedPort));
        config.replace("127.0.0.1:0", "127.0.0.1:" + QByteArray::number(env.controllerPort));
        EngineSupervisor engine(env);
        HostEvents events(engine);
        QVERIFY(engine.writeConfig(config));
        // Round 0 starts from nothing, with before as 0. Rounds 1 and 2 replace a running engine,
        // with no stop() in between.
        for (int round = 0; round < 3; ++round) {
            const qint64 before = engine.status().pid.value_or(0);
            const Status started = run(engine.start(false));
            QVERIFY2(started, qPrintable(started.error()));
            // In round 0 this says that there is a pid; later it says that the pid is a new one,
            // so the old engine did not just keep running.
            QVERIFY(engine.status().pid.value_or(0) != before);
            QTRY_VERIFY_WITH_TIMEOUT(test::readAll(work(QStringLiteral("box.log"))).contains(
                                         "inbound/mixed[mixed-in]: tcp server started at 127.0.0.1:" + QByteArray::number(env.mixedPort)),
                                     10000);
            // Removed so that the next round's wait cannot be met by the line the previous engine
            // wrote.
            QFile::remove(work(QStringLiteral("box.log")));
        }
        QVERIFY(engine.status().running);
        QVERIFY2(!m_log->text().contains(QStringLiteral("address already in use")), qPrintable(m_log->text()));
        // The engines replaced along the way were ended on purpose, so they are not reported as
        // lost.
        QVERIFY(events.seen.empty());
        QCoro::waitFor(engine.stop());
    }

    // Killed from outside while it ran: the UI hears of it once, with a reason.
    void killedEngineIsReported()
    {
        EngineSupervisor engine(environment());
        HostEvents events(engine);
        QSignalSpy exited(&engine, &EngineSupervisor::engineExited);
        QVERIFY(engine.writeConfig(engineConfigJson()));
        QVERIFY(run(engine.start(false)));
        const qint64 pid = engine.status().pid.value_or(0);
        // A missing pid reads as 0, and kill() with 0 would signal the test's own process group,
        // so the test has to end here first.
        QVERIFY(pid > 0);
        ::kill(pid_t(pid), SIGKILL);
        QTRY_COMPARE_WITH_TIMEOUT(exited.count(), 1, 10000);
        QCOMPARE(exited.first().at(0).toLongLong(), pid);
        // Ended by a signal, so there is no exit code and the text says None; an engine that exits
        // by itself gives Some(n).
        QCOMPARE(exited.first().at(1).toString(), QStringLiteral("sing-box 异常退出 code=None"));
        QCOMPARE(events.seen.size(), size_t(1));
        QCOMPARE(events.seen.front().first, QStringLiteral("singbox_exited"));
        COMPARE_JSON(events.seen.front().second,
                     (commands::Json{{"pid", pid}, {"reason", "sing-box 异常退出 code=None"}}));
        QVERIFY(!engine.status().running);
        QVERIFY(!QFile::exists(work(QStringLiteral("engine.pid"))));
        // A stop() after the engine is gone must still return, and must not report the loss a
        // second time.
        QCoro::waitFor(engine.stop());
        QCOMPARE(exited.count(), 1);
    }

    // A row gives the line the engine prints to stderr, its exit code, and the two texts made from
    // them. Where lastError uses the line it keeps it whole behind a prefix, while the UI's reason
    // is the bare message after the level.
    void engineEnds_data()
    {
        QTest::addColumn<QByteArray>("stderrLine");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("lastError");
        QTest::addColumn<QString>("reason"); // what the UI is told
        QTest::newRow("code 2") << QByteArray() << 2 << "sing-box 异常退出 code=Some(2)" << "sing-box 异常退出 code=Some(2)";
        // Code 0 is no error, so lastError stays empty, but the engine went away without a stop()
        // and the UI is still told.
        QTest::newRow("clean end") << QByteArray() << 0 << "" << "sing-box 异常退出 code=Some(0)";
        // Code 1 alone would give "code=Some(1)". The permission text takes its place in both
        // columns, and reason also loses the leading "FATAL[0000] ".
        QTest::newRow("permission line outranks the exit code")
            << QByteArray("FATAL[0000] start service: configure tun interface: Permission Denied") << 1
            << "sing-box TUN/权限失败: FATAL[0000] start service: configure tun interface: Permission Denied"
            << "start service: configure tun interface: Permission Denied";
        // No word of permission here: "tun" together with "FAILED" leads to the same prefix. The
        // level has no bracketed number and is still cut off.
        QTest::newRow("tun and failed") << QByteArray("ERROR tun setup FAILED") << 3
                                        << "sing-box TUN/权限失败: ERROR tun setup FAILED" << "tun setup FAILED";
        // A WARN line counts for neither text, so both fall back to the exit code.
        QTest::newRow("other stderr line") << QByteArray("WARN something else") << 4 << "sing-box 异常退出 code=Some(4)"
                                           << "sing-box 异常退出 code=Some(4)";
        // Neither a TUN nor a permission failure, so lastError starts with the exit code and adds
        // the FATAL line after a colon; reason is the message alone.
        QTest::newRow("fatal line")
            << QByteArray("FATAL[0003] start service: initialize rule-set[geoip-cn]: open geoip-cn.srs: no such file or directory") << 1
            << "sing-box 异常退出 code=Some(1): FATAL[0003] start service: initialize rule-set[geoip-cn]: open geoip-cn.srs: no such file or directory"
            << "start service: initialize rule-set[geoip-cn]: open geoip-cn.srs: no such file or directory";
        // Unlike the FATAL line above, this ERROR line is not added to lastError. For reason the
        // timestamp, the colour codes and "ERROR[0000]" are stripped, which leaves "dns: exchange
        // failed".
        QTest::newRow("timestamped, coloured error line")
            << QByteArray("+0800 2025-01-02 03:04:05 \x1b[31mERROR\x1b[0m[0000] dns: exchange failed") << 5
            << "sing-box 异常退出 code=Some(5)" << "dns: exchange failed";
        // The level of this line is INFO, so the ERROR further on is not taken for one and both
        // texts show just the code.
        QTest::newRow("error word inside an info line")
            << QByteArray("INFO[0000] ERROR is only a word here") << 6 << "sing-box 异常退出 code=Some(6)"
            << "sing-box 异常退出 code=Some(6)";
    }
    void engineEnds()
    {
        QFETCH(QByteArray, stderrLine);
        QFETCH(int, exitCode);
        QFETCH(QString, lastError);
        QFETCH(QString, reason);
        // Set before start(), as a child gets its environment when it is launched. The 400 ms
        // leave time for the start to succeed and for status() to be read before the engine ends.
        qputenv("VEXIL_STANDIN_EXIT_AFTER_MS", "400");
        qputenv("VEXIL_STANDIN_EXIT_CODE", QByteArray::number(exitCode));
        if (!stderrLine.isEmpty()) {
            qputenv("VEXIL_STANDIN_STDERR_LINE", stderrLine);
        }
        EngineSupervisor engine(environment());
        HostEvents events(engine);
        QVERIFY(engine.writeConfig(engineConfigJson()));
        QSignalSpy finished(&engine, &EngineSupervisor::childFinished);
        QVERIFY(run(engine.start(false)));
        // Kept now, because status() has no pid once the exit is handled and the event must still
        // name it.
        const qint64 pid = engine.status().pid.value_or(0);
        QVERIFY(engine.status().running); // not yet handled: still counts as running
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
        const SingboxStatus s = engine.status();
        QVERIFY(!s.running);
        QVERIFY(!s.pid);
        // An unset and an empty lastError pass alike, which is what the "clean end" row needs.
        QCOMPARE(s.lastError.value_or(QString()), lastError);
        QVERIFY(m_log->text().contains(QStringLiteral("[WARN] sing-box exited code=Some(%1)").arg(exitCode)));
        QCOMPARE(events.seen.size(), size_t(1));
        QCOMPARE(events.seen.front().first, QStringLiteral("singbox_exited"));
        COMPARE_JSON(events.seen.front().second, (commands::Json{{"pid", pid}, {"reason", reason.toStdString()}}));
    }

    // The configuration asks for port 0, which would work. The start fails because the supervisor
    // waits for env.mixedPort to become free, and holder keeps that port throughout.
    void busyPortFailsAfterTheDeadline()
    {
        QTcpServer holder;
        // Port 0 lets the system pick a free port, so the test cannot collide with one already in
        // use.
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        EngineEnvironment env = environment();
        env.mixedPort = holder.serverPort();
        EngineSupervisor engine(env);
        QVERIFY(engine.writeConfig(engineConfigJson()));
        const Status started = run(engine.start(false));
        QVERIFY(!started);
        const QString port = QString::number(holder.serverPort());
        QVERIFY2(started.error().startsWith(QStringLiteral("端口 127.0.0.1:") + port + QStringLiteral(" 仍被占用（")), qPrintable(started.error()));
        QVERIFY(started.error().endsWith(QStringLiteral("），请稍后重试")));
        // The text between the brackets comes from the system and can differ between platforms, so
        // just this part of it is checked.
        QVERIFY(started.error().contains(QStringLiteral("os error")));
        QVERIFY(m_log->text().contains(QStringLiteral("[WARN] wait_for_local_ports_released: 127.0.0.1:") + port + QStringLiteral(" still occupied: ")));
        QVERIFY(!engine.status().running);
    }

    void olderChildEndingLeavesTheNewerOne()
    {
        EngineSupervisor engine(environment());
        QVERIFY(engine.writeConfig(engineConfigJson()));
        // Two starts overlap (a caller's mistake): the second replaces the first in
        // the slot without killing it.
        auto a = engine.start(false);
        // Called before a is awaited. A QCoro task begins to run as soon as it is called, so both
        // starts are under way together; awaiting each in turn would make this an ordinary
        // restart.
        auto b = engine.start(false);
        QVERIFY(QCoro::waitFor(std::move(a)));
        QVERIFY(QCoro::waitFor(std::move(b)));
        const qint64 newer = engine.status().pid.value_or(0);
        QVERIFY(newer > 0);
        // status() knows just the engine in the slot, so the older pid has to come from the log,
        // where each start left a line.
        const QRegularExpression started(QStringLiteral("sing-box started pid=(\\d+)"));
        qint64 older = 0;
        for (auto it = started.globalMatch(m_log->text()); it.hasNext();) {
            const qint64 pid = it.next().captured(1).toLongLong();
            if (pid != newer) {
                older = pid;
            }
        }
        // Must hold before the kill below: pid 0 would address the test's own process group.
        QVERIFY(older > 0);
        QSignalSpy finished(&engine, &EngineSupervisor::childFinished);
        QSignalSpy exited(&engine, &EngineSupervisor::engineExited);
        ::kill(pid_t(older), SIGKILL);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
        // childFinished comes for the replaced child too, but handling it must leave the slot,
        // which holds the newer pid, as it is.
        QCOMPARE(finished.first().at(0).toLongLong(), older);
        QCOMPARE(engine.status().pid.value_or(0), newer);
        QVERIFY(engine.status().running);
        QCOMPARE(exited.count(), 0); // not the engine the connection runs on
    }

    // Without a sweep by name, the stop itself must reach an engine that an
    // overlapping start pushed out of the slot.
    void stopEndsEveryEngineItStarted()
    {
        EngineSupervisor engine(environment());
        QSignalSpy exited(&engine, &EngineSupervisor::engineExited);
        QVERIFY(engine.writeConfig(engineConfigJson()));
        auto a = engine.start(false);
        auto b = engine.start(false);
        QVERIFY(QCoro::waitFor(std::move(a)));
        QVERIFY(QCoro::waitFor(std::move(b)));
        QList<qint64> pids;
        const QRegularExpression started(QStringLiteral("sing-box started pid=(\\d+)"));
        for (auto it = started.globalMatch(m_log->text()); it.hasNext();) {
            pids << it.next().captured(1).toLongLong();
        }
        // With fewer than two engines launched, the checks below would say nothing about the one
        // pushed out of the slot.
        QCOMPARE(pids.size(), 2);
        QSignalSpy finished(&engine, &EngineSupervisor::childFinished);
        QCoro::waitFor(engine.stop());
        // status() alone could not show this, since it covers just the slot. Two finished children
        // and two ended pids prove that the older engine was stopped as well.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 10000);
        for (const qint64 pid : pids) {
            QVERIFY(processEnded(pid));
        }
        QCOMPARE(exited.count(), 0);
    }

    // status() also answers for an engine known by the TUN pid in state(): it probes that pid and
    // clears one that is no longer alive.
    void tunPidProbe()
    {
        EngineSupervisor engine(environment());
        QProcess gone;
        gone.start(QStringLiteral("/bin/true"));
        QVERIFY(gone.waitForFinished());
        engine.state().setTunPid(quint32(gone.processId()));
        QVERIFY(!engine.status().running);
        QVERIFY(!engine.state().tunPid()); // forgotten

        engine.state().setTunPid(1); // alive, and not ours to signal when we are not root
        const SingboxStatus s = engine.status();
        // A signal to pid 1 from a plain user is refused for lack of permission, not for lack of a
        // process, and that refusal has to count as alive.
        QVERIFY(s.running);
        QCOMPARE(s.pid.value_or(0), 1);
        // Cleared so that the supervisor is not destroyed while its state names pid 1.
        engine.state().setTunPid(std::nullopt);
    }

    void rootOwnedLeftoversAreRemoved()
    {
        if (::geteuid() != 0) {
            QSKIP("needs root to make files of another owner");
        }
        m_uid = 4242; // the host's user, while the files below belong to root
        QVERIFY(test::writeFile(work(QStringLiteral("box.log")), "root's log"));
        // A folder with something in it, so the removal has to go down the tree; removing just the
        // top folder would fail.
        QVERIFY(QDir().mkpath(work(QStringLiteral("cache/sub"))));
        QVERIFY(test::writeFile(work(QStringLiteral("settings.json")), "{}"));
        // Handed to the host's user, so this is the one file here that must survive.
        QVERIFY(::chown(QFile::encodeName(work(QStringLiteral("settings.json"))).constData(), 4242, 4242) == 0);
        EngineSupervisor engine(environment());
        engine.cleanupRootOwnedRuntimeFiles();
        QVERIFY(!QFile::exists(work(QStringLiteral("box.log"))));
        QVERIFY(!QFile::exists(work(QStringLiteral("cache"))));
        QVERIFY(QFile::exists(work(QStringLiteral("settings.json"))));
        QVERIFY(m_log->text().contains(QStringLiteral("[INFO] cleanup root-owned runtime files: removed ") + work(QStringLiteral("box.log"))));
        QVERIFY(calls().isEmpty()); // no dialog was needed

        m_uid = 0; // a host running as root leaves everything alone
        QVERIFY(test::writeFile(work(QStringLiteral("box.log")), "x"));
        // A new supervisor, because environment() has to be called again after m_uid changed.
        EngineSupervisor(environment()).cleanupRootOwnedRuntimeFiles();
        QVERIFY(QFile::exists(work(QStringLiteral("box.log"))));
    }

    // Removes the two logs and leaves the configuration in the same folder alone.
    void resetRemovesBothLogs()
    {
        QVERIFY(test::writeFile(work(QStringLiteral("box.log")), "old"));
        QVERIFY(test::writeFile(work(QStringLiteral("singbox-tun.log")), "old"));
        QVERIFY(test::writeFile(work(QStringLiteral("config.json")), "{}"));
        EngineSupervisor(environment()).resetLogFiles();
        QVERIFY(!QFile::exists(work(QStringLiteral("box.log"))));
        QVERIFY(!QFile::exists(work(QStringLiteral("singbox-tun.log"))));
        QVERIFY(QFile::exists(work(QStringLiteral("config.json"))));
    }
};

// Runs the tests under a QCoreApplication, whose event loop delivers the signals without needing a
// display.
QTEST_GUILESS_MAIN(TestEngineSupervisor)
#include "tst_engine_supervisor.moc"
