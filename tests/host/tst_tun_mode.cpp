// TUN mode on the fake system tools: the fake osascript stands in for the
// password dialog and runs the wrapper at once (as root here), a folder of the
// test's HOME stands for /var/run, and every networksetup and route call is
// recorded.

#include "engine/engine_supervisor.h"
#include "engine_fixture.h"

#include <QCoroTask>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace vexil;
using namespace vexil::engine;
using test::engineConfigJson;
using test::processEnded;

namespace {

// The user-side paths an older design wrote as root.
const char *const kOldRootPaths[] = {"tun.pid", "tun.stop", "singbox-tun.log", "dns-backup.txt", "box.log", "tun-up.sh"};

// Recorded calls are a tool name and its arguments joined by tabs, so a prefix match picks out the
// calls that change the network: adding or deleting a route, or setting DNS servers. Other uses of
// the same tools do not match, so a test can demand that no such change was made while reads still
// go on.
bool rootCall(const QString &call)
{
    return call.startsWith(QStringLiteral("route\tadd")) || call.startsWith(QStringLiteral("route\tdelete"))
        || call.startsWith(QStringLiteral("networksetup\t-setdnsservers"));
}

} // namespace

// Each test lays out a fake network with networkOf, drives one or two EngineSupervisor objects
// through start and stop, then judges the result by three traces: the recorded tool calls, the
// files in the user's and root's folders, and the log. The calls pile up during a test, so a check
// over calls() covers everything since the test began.
class TestTunMode : public test::EngineFixture {
    Q_OBJECT

    QStringList setDnsCalls() const
    {
        QStringList found;
        for (const QString &call : calls()) {
            if (call.startsWith(QStringLiteral("networksetup\t-setdnsservers"))) {
                found << call.mid(int(qstrlen("networksetup\t-setdnsservers\t")));
            }
        }
        return found;
    }
    QString wrapperText() const
    {
        // Returns the first dialog call with the whole wrapper text in it. An empty result means
        // the dialog was never requested, which configurationRootMustNotRun relies on.
        for (const QString &call : calls()) {
            if (call.startsWith(QStringLiteral("osascript\t-e\t"))) {
                return call;
            }
        }
        return {};
    }
    static QByteArray dnsOf(const QString &fakeState, const char *service)
    {
        // The fake keeps one file per service with one server on each line. A service set to
        // automatic DNS has no file, so tests check that case with QFile::exists instead.
        return test::readAll(fakeState + QStringLiteral("/dns/") + QString::fromUtf8(service));
    }
    void networkOf(const QByteArray &services, const QByteArray &wifiDns)
    {
        // A failing QVERIFY in this helper returns only from the helper: the failure is recorded,
        // but the calling test goes on.
        QVERIFY(test::writeFile(m_fakeState + QStringLiteral("/services"), services));
        // With an empty wifiDns no file is written, so Wi-Fi starts without servers of its own.
        if (!wifiDns.isEmpty()) {
            QVERIFY(test::writeFile(m_fakeState + QStringLiteral("/dns/Wi-Fi"), wifiDns));
        }
        // This default route is where the expected scoped route comes from: interface en0 and
        // gateway 192.168.1.1. A test that wants another route must overwrite the file after
        // calling networkOf.
        QVERIFY(test::writeFile(m_fakeState + QStringLiteral("/route-default"),
                                "   route to: default\n    gateway: 192.168.1.1\n  interface: en0\n"));
    }

private slots:
    // Refusing the password dialog must end the start with a readable error and leave no trace: no
    // engine pid, no session folder, no network change and no file in the user's folder.
    void cancelledDialogRunsNothing()
    {
        // The file is empty because its presence alone makes the fake dialog cancel.
        QVERIFY(test::writeFile(m_fakeState + QStringLiteral("/osascript-cancel"), ""));
        networkOf("Wi-Fi\n", "10.0.0.1\n");
        EngineSupervisor engine(environment());
        QVERIFY(engine.writeConfig(engineConfigJson(true)));
        const Status started = run(engine.start(true));
        // The caller gets a message fit for the user, while the raw osascript output with its code
        // -128 goes only to the log.
        QCOMPARE(started.error(), QStringLiteral("未获得管理员授权，无法开启 TUN 模式"));
        QVERIFY(!engine.state().tunPid());
        QVERIFY(m_log->text().contains(QStringLiteral("[WARN] tun wrapper failed: 0:")));
        QVERIFY(m_log->text().contains(QStringLiteral("User canceled. (-128)")));
        // The dialog's command is the wrapper itself: no script file for anyone to swap.
        for (const char *name : {"tun-up.sh", "tun.pid", "dns-backup.txt"}) {
            // The DNS backup is written to the user's folder before the dialog appears, so a
            // cancelled start has to take it away again.
            QVERIFY2(!QFile::exists(work(QString::fromLatin1(name))), name);
        }
        // The script travels inside an AppleScript string, so its line breaks are recorded as a
        // backslash and an n. That is why the expected text has a doubled backslash.
        QVERIFY(wrapperText().startsWith(QStringLiteral("osascript\t-e\tdo shell script \"#!/bin/sh\\n# VEXIL TUN wrapper")));
        QVERIFY(sessionDirs().isEmpty());
        for (const QString &call : calls()) {
            QVERIFY2(!rootCall(call), qPrintable(call));
        }
    }

    // Walks through one whole session: the state while connected, a DNS change made by hand in the
    // middle, and what stop puts back and what it leaves.
    void startTakesOverDnsAndStopRestoresIt()
    {
        // Three cases in one list: Wi-Fi has two servers, USB LAN has none and is backed up as
        // "Empty", and the asterisk marks Bluetooth PAN as disabled, so it must be left out.
        networkOf("Wi-Fi\n*Bluetooth PAN\nUSB LAN\n", "192.168.1.1\n8.8.8.8\n");
        EngineSupervisor engine(environment());
        QVERIFY(engine.writeConfig(engineConfigJson(true)));
        // An old error is planted so that the check of lastError below proves that a successful
        // start clears it.
        engine.state().setLastError(QStringLiteral("old failure"));
        const Status started = run(engine.start(true));
        QVERIFY2(started, qPrintable(started.error()));
        const SingboxStatus s = engine.status();
        QVERIFY(s.running);
        QCOMPARE(s.pid.value_or(0), qint64(engine.state().tunPid().value_or(0)));
        QVERIFY(!s.lastError);

        // Root's folder: made fresh, owner-only, with its own checked copies and files.
        QCOMPARE(sessionDirs().size(), 1);
        const QString root = sessionDirs().first();
        struct stat st {};
        // lstat does not follow links, so a link to a directory in this place would fail the
        // S_ISDIR check.
        QCOMPARE(::lstat(QFile::encodeName(root).constData(), &st), 0);
        QVERIFY(S_ISDIR(st.st_mode));
        QCOMPARE(st.st_mode & 0777, 0700u);
        QCOMPARE(st.st_uid, ::geteuid());
        for (const char *name : {"sing-box", "config.json", "tun.pid", "tun.log", "dns-backup.txt"}) {
            QVERIFY2(QFile::exists(root + u'/' + QString::fromLatin1(name)), name);
        }
        // Root runs its own copy of the configuration, which must match the user's file byte for
        // byte.
        QCOMPARE(test::readAll(root + QStringLiteral("/config.json")), test::readAll(work(QStringLiteral("config.json"))));
        // The engine writes its log in its own time after start has returned, so the test polls
        // instead of reading once.
        QTRY_VERIFY_WITH_TIMEOUT(test::readAll(root + QStringLiteral("/box.log")).contains("sing-box started"), 5000);
        // tun.pid holds three fields: the end of the session folder's name, the engine's pid and
        // the guardian's pid. simplified() turns any line breaks into single spaces so that the
        // split works.
        const QList<QByteArray> ids = test::readAll(root + QStringLiteral("/tun.pid")).simplified().split(' ');
        QCOMPARE(ids.size(), 3);
        QVERIFY(root.endsWith(QString::fromLatin1(ids.at(0))));
        QCOMPARE(ids.at(1).toLongLong(), s.pid.value_or(0));

        // The user's copy of the backup, written before the dialog.
        QCOMPARE(test::readAll(work(QStringLiteral("dns-backup.txt"))), QByteArray("Wi-Fi\t192.168.1.1 8.8.8.8 \nUSB LAN\tEmpty \n"));
        QCOMPARE(dnsOf(m_fakeState, "Wi-Fi"), QByteArray("172.19.0.1\n"));
        QCOMPARE(dnsOf(m_fakeState, "USB LAN"), QByteArray("172.19.0.1\n"));
        // No file was created for the disabled service, so its DNS was never set.
        QVERIFY(!QFile::exists(m_fakeState + QStringLiteral("/dns/Bluetooth PAN")));
        QVERIFY(calls().contains(QStringLiteral("route\tadd\t-ifscope\ten0\tdefault\t192.168.1.1")));
        QVERIFY(calls().contains(QStringLiteral("dscacheutil\t-flushcache")));
        QVERIFY(calls().contains(QStringLiteral("killall\t-HUP\tmDNSResponder")));
        QVERIFY(m_log->text().contains(QStringLiteral("[INFO] sing-box (TUN, root) started pid=")));

        // The user sets a service's DNS by hand while connected: it stays so.
        QVERIFY(test::writeFile(m_fakeState + QStringLiteral("/services"), "Wi-Fi\n*Bluetooth PAN\nUSB LAN\nEthernet\n"));
        QVERIFY(test::writeFile(m_fakeState + QStringLiteral("/dns/USB LAN"), "9.9.9.9\n"));

        QCoro::waitFor(engine.stop());
        QVERIFY(m_log->text().contains(QStringLiteral("[INFO] sing-box (TUN, root) stopped and network restored")));
        QVERIFY(!engine.status().running);
        QCOMPARE(dnsOf(m_fakeState, "Wi-Fi"), QByteArray("192.168.1.1\n8.8.8.8\n"));
        QCOMPARE(dnsOf(m_fakeState, "USB LAN"), QByteArray("9.9.9.9\n"));
        // Ethernet joined the list after the start, so the backup has no line for it and stop must
        // not set anything there.
        QVERIFY(!QFile::exists(m_fakeState + QStringLiteral("/dns/Ethernet")));
        for (const char *gone : {"dns-backup.txt", "tun.stop"}) {
            QVERIFY2(!QFile::exists(work(QString::fromLatin1(gone))), gone);
        }
        QVERIFY(sessionDirs().isEmpty()); // root removed its own files, by name
        // QDir leaves out hidden and system entries by default. Naming them here makes a leftover
        // dot file or special file fail the check too.
        QVERIFY(QDir(runBase()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
        QVERIFY(calls().contains(QStringLiteral("route\tdelete\t-ifscope\ten0\tdefault\t192.168.1.1")));
        QTRY_VERIFY_WITH_TIMEOUT(processEnded(s.pid.value_or(0)), 5000);
        for (const QString &call : calls()) {
            QVERIFY2(!call.startsWith(QStringLiteral("pkill")), qPrintable(call)); // nobody else's engine was touched
        }
    }

    // Links planted where the old design wrote as root: no victim changes, and
    // the session still starts and stops.
    void plantedLinksReachNoVictim()
    {
        // The links go in after writeConfig and before the first start. config.json is not among
        // the planted names, so the session still has a proper configuration to run.
        networkOf("Wi-Fi\n", "10.0.0.1\n");
        EngineSupervisor engine(environment());
        QVERIFY(engine.writeConfig(engineConfigJson(true)));
        QStringList victims;
        for (const char *name : kOldRootPaths) {
            const QString victim = m_home->filePath(QStringLiteral("victim-") + QString::fromLatin1(name));
            // Each victim holds a known text, so a write, truncation or append through its link
            // would show up in the comparison below.
            QVERIFY(test::writeFile(victim, "victim's own text\n"));
            QVERIFY(QFile::link(victim, work(QString::fromLatin1(name))));
            victims << victim;
        }
        // The second round starts from whatever the first one left of the links, so cleaning up
        // after a session is tested as well as starting over planted links.
        for (int round = 0; round < 2; ++round) {
            const Status started = run(engine.start(true));
            QVERIFY2(started, qPrintable(started.error()));
            QVERIFY(engine.status().running);
            QCOMPARE(dnsOf(m_fakeState, "Wi-Fi"), QByteArray("172.19.0.1\n"));
            QCoro::waitFor(engine.stop());
            QVERIFY(m_log->text().contains(QStringLiteral("[INFO] sing-box (TUN, root) stopped and network restored")));
            QCOMPARE(dnsOf(m_fakeState, "Wi-Fi"), QByteArray("10.0.0.1\n"));
            for (const QString &victim : victims) {
                QCOMPARE(test::readAll(victim), QByteArray("victim's own text\n"));
                QVERIFY(!QFileInfo(victim).isSymLink());
            }
        }
        QVERIFY(sessionDirs().isEmpty());
    }

    // What root is to run is swapped after the program read its digests and
    // before root copies it (while the dialog waits): refused, nothing runs.
    void filesSwappedWhileTheDialogWaits_data()
    {
        // The value is a path below the test's HOME. A trailing @ is no part of the path: it asks
        // for the file to be replaced by a link instead of overwritten.
        QTest::addColumn<QString>("swapped");
        QTest::newRow("engine") << "engine/sing-box";
        QTest::newRow("configuration") << ".local/share/VEXIL/config.json";
        QTest::newRow("engine replaced by a link") << "engine/sing-box@";
    }
    void filesSwappedWhileTheDialogWaits()
    {
        QFETCH(QString, swapped);
        networkOf("Wi-Fi\n", "10.0.0.1\n");
        QVERIFY(QDir().mkpath(m_home->filePath(QStringLiteral("engine"))));
        // The engine is copied into HOME so that the swap damages this copy and not the binary the
        // other tests use.
        QVERIFY(QFile::copy(engineBinary(), m_home->filePath(QStringLiteral("engine/sing-box"))));
        EngineEnvironment env = environment();
        env.engineDir = m_home->filePath(QStringLiteral("engine"));
        EngineSupervisor engine(env);
        QVERIFY(engine.writeConfig(engineConfigJson(true)));
        // The replacement script does nothing but create this file, so its existence would prove
        // that the swapped file was run.
        const QString marker = m_home->filePath(QStringLiteral("ran"));
        const QString evil = m_home->filePath(QStringLiteral("evil"));
        QVERIFY(test::writeFile(evil, "#!/bin/sh\ntouch " + QFile::encodeName(marker) + "\n"));
        QVERIFY(QFile::setPermissions(evil, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        // This must be read before the next line, because remove() changes swapped in place. For
        // "engine/sing-box@" link becomes true and the target is engine/sing-box below HOME.
        const bool link = swapped.endsWith(u'@');
        const QString target = m_home->filePath(swapped.remove(u'@'));
        // The two ways differ on purpose: cp puts new content into the existing file, while rm and
        // ln leave a link at the path that leads to another file.
        const QByteArray swap = link ? "rm -f '" + QFile::encodeName(target) + "' && ln -s '" + QFile::encodeName(evil) + "' '"
                                           + QFile::encodeName(target) + "'\n"
                                     : "cp '" + QFile::encodeName(evil) + "' '" + QFile::encodeName(target) + "'\n";
        QVERIFY(test::writeFile(m_fakeState + QStringLiteral("/osascript-meanwhile"), swap));

        const Status started = run(engine.start(true));
        // The same error stands for each of the three swaps. The wrapper's own line about files
        // that do not match is found in the log.
        QCOMPARE(started.error(), QStringLiteral("TUN 启动失败：文件校验不符"));
        QVERIFY(!engine.state().tunPid());
        QVERIFY(m_log->text().contains(QStringLiteral("vexil-tun: files do not match")));
        QVERIFY(sessionDirs().isEmpty()); // root took back what it had copied
        for (const QString &call : calls()) {
            QVERIFY2(!rootCall(call), qPrintable(call));
        }
        QCOMPARE(dnsOf(m_fakeState, "Wi-Fi"), QByteArray("10.0.0.1\n"));
        // Something that must not happen cannot be polled for, so a wrongly started script gets a
        // moment to create the marker before the check.
        QTest::qWait(300);
        QVERIFY(!QFile::exists(marker));
    }

    // A backup holding shell text, a non-address and a service that does not
    // exist: none of it reaches networksetup, at start-up or through a session.
    void backupValuesAreCheckedBeforeUse()
    {
        // All three services show the takeover address, so none is skipped as changed by the user,
        // and only the checks on the backup's values decide what is restored.
        networkOf("Wi-Fi\nUSB LAN\nEthernet\n", "172.19.0.1\n");
        QVERIFY(test::writeFile(m_fakeState + QStringLiteral("/dns/USB LAN"), "172.19.0.1\n"));
        QVERIFY(test::writeFile(m_fakeState + QStringLiteral("/dns/Ethernet"), "172.19.0.1\n"));
        const QString pwned = m_home->filePath(QStringLiteral("pwned"));
        const QByteArray backup = "Wi-Fi\t1.1.1.1 $(touch " + QFile::encodeName(pwned) + ") \n"
                                  "USB LAN\tdns.example.com \n"
                                  "Ghost\t9.9.9.9 \n"
                                  "Wi-Fi'; touch " + QFile::encodeName(pwned) + "; '\t8.8.8.8 \n"
                                  "Ethernet\t10.0.0.1 fd00::53 \n";
        QVERIFY(test::writeFile(work(QStringLiteral("dns-backup.txt")), backup));
        EngineSupervisor engine(environment());
        const Result<QStringList> restored = engine.restoreLeftoverDns();
        QVERIFY(restored);
        QCOMPARE(*restored, QStringList{QStringLiteral("Ethernet")});
        // Comparing the whole list shows that exactly one set call was made, with each server as
        // an argument of its own.
        QCOMPARE(setDnsCalls(), QStringList{QStringLiteral("Ethernet\t10.0.0.1\tfd00::53")});

        // The same lines as a leftover when a session starts: only what was
        // checked is taken over and put back.
        QVERIFY(test::writeFile(work(QStringLiteral("dns-backup.txt")), backup));
        QVERIFY(engine.writeConfig(engineConfigJson(true)));
        QVERIFY(run(engine.start(true)));
        QCoro::waitFor(engine.stop());
        const QStringList services{QStringLiteral("Wi-Fi"), QStringLiteral("USB LAN"), QStringLiteral("Ethernet")};
        // The recorded calls include those of restoreLeftoverDns above, so this loop checks both
        // ways a backup line can reach networksetup.
        for (const QString &call : setDnsCalls()) {
            const QStringList args = call.split(u'\t');
            QVERIFY2(services.contains(args.first()), qPrintable(call));
            for (const QString &server : args.mid(1)) {
                // "Empty" is the word networksetup takes to clear a service's servers. Everything
                // else must parse as an IP address, since QHostAddress is null for other text.
                QVERIFY2(server == QLatin1StringView("Empty") || !QHostAddress(server).isNull(), qPrintable(call));
            }
        }
        QCOMPARE(dnsOf(m_fakeState, "Ethernet"), QByteArray("10.0.0.1\nfd00::53\n"));
        QVERIFY(!QFile::exists(pwned));
        QVERIFY(!QFile::exists(m_fakeState + QStringLiteral("/dns/Ghost")));
    }

    // The stop of session A gave up while A's guardian lived on; B starts: A's
    // engine ends, and A's guardian leaves B's route, DNS and files alone.
    void sessionsDoNotUndoEachOther()
    {
        networkOf("Wi-Fi\n", "10.0.0.1\n");
        // Both supervisors work on the same user folder, run folder and fake network. The first is
        // never told to stop, so the start of the second has to end its session.
        EngineSupervisor first(environment());
        QVERIFY(first.writeConfig(engineConfigJson(true)));
        QVERIFY(run(first.start(true)));
        const quint32 enginA = first.state().tunPid().value_or(0);
        QCOMPARE(sessionDirs().size(), 1);
        // The folder is noted while only one session exists. Once dirA is gone, the single folder
        // left must belong to B.
        const QString dirA = sessionDirs().first();
        // The third field of tun.pid is the guardian's pid, needed later to tell that A's guardian
        // has ended too.
        const qint64 guardianA = test::readAll(dirA + QStringLiteral("/tun.pid")).simplified().split(' ').value(2).toLongLong();
        QVERIFY(pidAlive(guardianA));

        EngineSupervisor second(environment());
        const Status started = run(second.start(true));
        QVERIFY2(started, qPrintable(started.error()));
        const quint32 engineB = second.state().tunPid().value_or(0);
        QVERIFY(engineB != enginA);
        QTRY_VERIFY_WITH_TIMEOUT(processEnded(enginA), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(processEnded(guardianA), 5000);
        QTest::qWait(500); // what A's guardian would still do, it would have done by now
        QVERIFY(!QFileInfo::exists(dirA));
        QCOMPARE(sessionDirs().size(), 1);
        const QList<QByteArray> idsB = test::readAll(sessionDirs().first() + QStringLiteral("/tun.pid")).simplified().split(' ');
        QCOMPARE(idsB.value(1).toLongLong(), qint64(engineB));
        QVERIFY(pidAlive(engineB));
        QCOMPARE(dnsOf(m_fakeState, "Wi-Fi"), QByteArray("172.19.0.1\n"));
        // Both sessions use the same scoped route through en0, so a delete by A's guardian would
        // take away the route B still needs.
        for (const QString &call : calls()) {
            QVERIFY2(!call.startsWith(QStringLiteral("route\tdelete")), qPrintable(call));
        }
        QVERIFY(!setDnsCalls().contains(QStringLiteral("Wi-Fi\t10.0.0.1")));

        QCoro::waitFor(second.stop());
        QCOMPARE(dnsOf(m_fakeState, "Wi-Fi"), QByteArray("10.0.0.1\n")); // B kept A's original, not A's takeover
        // One delete for two sessions: only the stop of B removes the route they shared.
        QCOMPARE(calls().count(QStringLiteral("route\tdelete\t-ifscope\ten0\tdefault\t192.168.1.1")), 1);
        QVERIFY(sessionDirs().isEmpty());
    }

    // A TUN session's root engine wrote its log and cache in root's folder; a
    // file of root's in the user's folder from an older version is still
    // removed before a proxy-mode start ("open box.log: permission denied").
    // Here the test's own files stand for root's: the host's user is 501.
    void tunThenProxyInOneRunStartsTheOrdinaryEngine()
    {
        networkOf("Wi-Fi\n", QByteArray());
        EngineSupervisor engine(environment());
        QVERIFY(engine.writeConfig(engineConfigJson(true)));
        QVERIFY(run(engine.start(true)));
        QTRY_VERIFY_WITH_TIMEOUT(test::readAll(sessionDirs().value(0) + QStringLiteral("/box.log")).contains("sing-box started"), 5000);
        // During a TUN session the log is in root's folder only, so the box.log written below is
        // known to be the test's own.
        QVERIFY(!QFile::exists(work(QStringLiteral("box.log"))));
        QCoro::waitFor(engine.stop());
        QVERIFY(test::writeFile(work(QStringLiteral("cache.db")), "root's cache"));
        // A DNS backup the guardian could not use yet is the user's DNS: it stays.
        QVERIFY(test::writeFile(work(QStringLiteral("dns-backup.txt")), "Wi-Fi\t192.168.1.1 \n"));
        QVERIFY(test::writeFile(work(QStringLiteral("box.log")), "the root engine's last line\n"));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(work(QStringLiteral("box.log"))).constData(), &st), 0);
        // Makes sure the setup is right: with the same owner, the file would not count as one left
        // by the root engine and the removal below would not be tested.
        QVERIFY(st.st_uid != m_uid);

        QVERIFY(engine.writeConfig(engineConfigJson(false)));
        const Status started = run(engine.start(false));
        QVERIFY2(started, qPrintable(started.error()));
        QVERIFY(engine.status().running);
        // In proxy mode the engine is an ordinary child of this process, so its pid is in childPid
        // and not in tunPid.
        QVERIFY(engine.state().childPid().has_value());
        QVERIFY(m_log->text().contains(QStringLiteral("[INFO] removed a file of the root engine: ") + work(QStringLiteral("box.log"))));
        QVERIFY(!QFile::exists(work(QStringLiteral("cache.db"))));
        for (const char *kept : {"dns-backup.txt", "config.json"}) {
            QVERIFY2(QFile::exists(work(QString::fromLatin1(kept))), kept);
        }
        QTRY_VERIFY_WITH_TIMEOUT(test::readAll(work(QStringLiteral("box.log"))).contains("sing-box started"), 5000);
        // The new engine's log is a fresh file: the old one was removed, not appended to.
        QVERIFY(!test::readAll(work(QStringLiteral("box.log"))).contains("the root engine's last line"));
        QCoro::waitFor(engine.stop());
    }

    // When the host process disappears without calling stop, the guardian alone has to restore the
    // DNS, end the engine and remove the session folder.
    void guardianRestoresWhenTheHostDies()
    {
        networkOf("Wi-Fi\n", "10.0.0.1\n");
        QProcess host; // plays the host process the guardian watches
        host.start(QStringLiteral("/bin/sleep"), {QStringLiteral("300")});
        QVERIFY(host.waitForStarted());
        // Has to be set before environment() is called, so that the session watches the sleep
        // process instead of the test itself.
        m_hostPid = host.processId();
        EngineSupervisor engine(environment());
        QVERIFY(engine.writeConfig(engineConfigJson(true)));
        QVERIFY(run(engine.start(true)));
        const quint32 pid = engine.state().tunPid().value_or(0);
        QCOMPARE(dnsOf(m_fakeState, "Wi-Fi"), QByteArray("172.19.0.1\n"));

        // kill() sends SIGKILL, so the host has no chance to tidy up. Waiting for it afterwards
        // reaps the process, which would otherwise remain as a zombie and still hold its pid.
        host.kill();
        QVERIFY(host.waitForFinished());
        // The DNS is compared right after this without polling, which relies on the guardian
        // removing its folder only after it has restored the DNS.
        QTRY_VERIFY_WITH_TIMEOUT(sessionDirs().isEmpty(), 6000);
        QCOMPARE(dnsOf(m_fakeState, "Wi-Fi"), QByteArray("10.0.0.1\n"));
        QTRY_VERIFY_WITH_TIMEOUT(processEnded(pid), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!engine.status().running || processEnded(pid), 5000);
    }

    // If the default route already goes through another tunnel, here utun3, the session must
    // neither add nor delete a scoped route, yet still take over and restore the DNS.
    void throughATunnelAddsNoScopedRoute()
    {
        networkOf("Wi-Fi\n", "172.19.0.1\n");
        // Overwrites the en0 route that networkOf has just written, so it has to come after that
        // call.
        QVERIFY(test::writeFile(m_fakeState + QStringLiteral("/route-default"), "    gateway: 10.8.0.1\n  interface: utun3\n"));
        // A backup from a crash is kept for a service still taken over, and is what the stop restores.
        QVERIFY(test::writeFile(work(QStringLiteral("dns-backup.txt")), "Wi-Fi\t9.9.9.9 \n"));
        EngineSupervisor engine(environment());
        QVERIFY(engine.writeConfig(engineConfigJson(true)));
        QVERIFY(run(engine.start(true)));
        // Both values reach the wrapper empty, which is how it knows that there is no scoped route
        // to handle.
        QVERIFY(wrapperText().contains(QStringLiteral("\\nIFACE=''\\nGATEWAY=''\\n")));
        QCOMPARE(test::readAll(work(QStringLiteral("dns-backup.txt"))), QByteArray("Wi-Fi\t9.9.9.9 \n"));
        QCoro::waitFor(engine.stop());
        QCOMPARE(dnsOf(m_fakeState, "Wi-Fi"), QByteArray("9.9.9.9\n"));
        for (const QString &call : calls()) {
            QVERIFY2(!call.startsWith(QStringLiteral("route\tadd")) && !call.startsWith(QStringLiteral("route\tdelete")), qPrintable(call));
        }
    }

    // The start succeeds as far as the dialog and the wrapper, but the engine refuses its
    // configuration. The caller must get the engine's own words, and the DNS must come back
    // without a call to stop.
    void engineThatExitsAtOnce()
    {
        networkOf("Wi-Fi\n", "10.0.0.1\n");
        EngineSupervisor engine(environment());
        QByteArray config = engineConfigJson(true);
        // The unknown field gets past the checks made before the dialog but makes sing-box give up
        // while reading its configuration, which is the early exit this test needs.
        config.replace("\"log\":", "\"no_such_field\": 1, \"log\":");
        QVERIFY(engine.writeConfig(config));
        const Status started = run(engine.start(true));
        QVERIFY(!started);
        QVERIFY2(started.error().startsWith(QStringLiteral("sing-box 启动后立即退出:\n")), qPrintable(started.error()));
        // The engine's output follows the heading in the error text, so the user sees the reason
        // and not just the fact that it ended.
        QVERIFY(started.error().contains(QStringLiteral("FATAL")));
        QVERIFY(!engine.state().tunPid());
        // The guardian saw the engine end and put the DNS back by itself.
        QTRY_VERIFY_WITH_TIMEOUT(sessionDirs().isEmpty(), 6000);
        QCOMPARE(dnsOf(m_fakeState, "Wi-Fi"), QByteArray("10.0.0.1\n"));
        QVERIFY(!QFile::exists(work(QStringLiteral("dns-backup.txt"))));
    }

    // Root runs no configuration that reaches outside its folder or listens
    // anywhere but on the tunnel.
    void configurationRootMustNotRun_data()
    {
        // Each row changes one fragment of the sample configuration that the other tests start
        // successfully, so the refusal can only come from that change.
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
        QTest::newRow("log outside") << QByteArray(R"("output": "box.log")") << QByteArray(R"("output": "/etc/sudoers")");
        QTest::newRow("log upwards") << QByteArray(R"("output": "box.log")") << QByteArray(R"("output": "../box.log")");
        QTest::newRow("a mixed inbound too") << QByteArray(R"("inbounds": [)")
                                             << QByteArray(R"("inbounds": [{"type":"mixed","listen":"0.0.0.0","listen_port":1080},)");
        QTest::newRow("a certificate by path") << QByteArray(R"("type": "direct", "tag": "direct")")
                                               << QByteArray(R"("type": "direct", "tag": "direct", "tls": {"certificate_path": "/etc/master.passwd"})");
        QTest::newRow("a web UI to unpack") << QByteArray(R"("default_mode": "Rule")")
                                            << QByteArray(R"("default_mode": "Rule", "external_ui": "/Library/LaunchDaemons")");
        QTest::newRow("a tor outbound") << QByteArray(R"({"type": "direct", "tag": "direct"})")
                                        << QByteArray(R"({"type": "direct", "tag": "direct"}, {"type": "tor", "tag": "tor"})");
        QTest::newRow("not JSON") << QByteArray("{") << QByteArray("{ this is not json");
    }
    void configurationRootMustNotRun()
    {
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        networkOf("Wi-Fi\n", "10.0.0.1\n");
        EngineSupervisor engine(environment());
        QByteArray config = engineConfigJson(true);
        // Without this check, a change to the sample text could turn the replacement into a no-op,
        // and the row would test an allowed configuration.
        QVERIFY(config.contains(from));
        QVERIFY(engine.writeConfig(config.replace(from, to)));
        QCOMPARE(run(engine.start(true)).error(), QStringLiteral("TUN 启动失败：文件校验不符"));
        QVERIFY(wrapperText().isEmpty()); // not even asked
        QVERIFY(sessionDirs().isEmpty());
    }

    // A backup found at program start means a session did not restore the DNS. Its lines are
    // applied only to services that still show the takeover address.
    void leftoverBackupIsRestoredAtStart()
    {
        networkOf("Wi-Fi\nUSB LAN\nEthernet\n", "172.19.0.1\n");
        QVERIFY(test::writeFile(m_fakeState + QStringLiteral("/dns/USB LAN"), "172.19.0.1\n"));
        QVERIFY(test::writeFile(m_fakeState + QStringLiteral("/dns/Ethernet"), "1.1.1.1\n")); // set by the user since
        QVERIFY(test::writeFile(work(QStringLiteral("dns-backup.txt")),
                                "Wi-Fi\t192.168.1.1 \nUSB LAN\tEmpty\nEthernet\t10.0.0.1 \nbroken line\n"));
        EngineSupervisor engine(environment());
        const Result<QStringList> restored = engine.restoreLeftoverDns();
        QVERIFY(restored);
        QCOMPARE(*restored, (QStringList{QStringLiteral("Wi-Fi"), QStringLiteral("USB LAN")}));
        QCOMPARE(dnsOf(m_fakeState, "Wi-Fi"), QByteArray("192.168.1.1\n"));
        // Clearing the servers removes the fake's file, so its absence shows that USB LAN is back
        // on automatic DNS.
        QVERIFY(!QFile::exists(m_fakeState + QStringLiteral("/dns/USB LAN")));
        QCOMPARE(dnsOf(m_fakeState, "Ethernet"), QByteArray("1.1.1.1\n"));
        // The backup is deleted although the Ethernet line was not applied: a service the user has
        // changed needs no further restore.
        QVERIFY(!QFile::exists(work(QStringLiteral("dns-backup.txt"))));
        QVERIFY(calls().contains(QStringLiteral("dscacheutil\t-flushcache")));
        QVERIFY(!calls().join(u'\n').contains(QStringLiteral("osascript"))); // worked as the user
        QVERIFY(m_log->text().contains(QStringLiteral("[INFO] restored leftover system DNS from ") + work(QStringLiteral("dns-backup.txt"))));
    }

    // If the DNS can be set neither as the user nor through the dialog, the backup must stay,
    // since it is the only record of the user's servers and a later try needs it.
    void failedRestoreKeepsTheBackup()
    {
        networkOf("Wi-Fi\n", "172.19.0.1\n");
        // Makes the fake fail each call that starts with this text, so reading the DNS still works
        // and only setting it fails.
        QVERIFY(test::writeFile(m_fakeState + QStringLiteral("/fail"), "networksetup\t-setdnsservers\n"));
        QVERIFY(test::writeFile(work(QStringLiteral("dns-backup.txt")), "Wi-Fi\t192.168.1.1 \n"));
        EngineSupervisor engine(environment());
        QVERIFY(!engine.restoreLeftoverDns());
        QVERIFY(QFile::exists(work(QStringLiteral("dns-backup.txt"))));
        // value(0) gives an empty string when there was no dialog call, so the next check fails
        // cleanly instead of reading past the end of the list.
        const QString elevated = calls().filter(QStringLiteral("osascript")).value(0);
        // In the elevated command the service and the server each stand in single quotes, because
        // there they pass through a shell.
        QVERIFY(elevated.contains(QStringLiteral("-setdnsservers 'Wi-Fi' '192.168.1.1'"))); // tried with the dialog too
        QVERIFY(m_log->text().contains(QStringLiteral("[WARN] restore leftover system DNS failed, backup kept")));
    }
};

// Runs the tests on a QCoreApplication, so no display is needed while the event loop is still
// there for the coroutines and processes.
QTEST_GUILESS_MAIN(TestTunMode)
#include "tst_tun_mode.moc"
