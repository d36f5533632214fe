// Runs the real program: a temporary HOME, the offscreen platform, its log on
// standard output as the witness of what the window does.

#include "test_support.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace vexil;

namespace {

class Program {
public:
    Program(const QString &home, QStringList args = {}, const QProcessEnvironment &extra = {})
    {
        auto env = test::envWithHome(home);
        for (const QString &name : extra.keys()) {
            env.insert(name, extra.value(name));
        }
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // osascript and the other tools are found on the search path: the fakes
        // come first, so nothing reaches the system's settings.
        env.insert(QStringLiteral("PATH"), QString::fromLocal8Bit(qgetenv("VEXIL_FAKES_DIR")) + u':' + env.value(QStringLiteral("PATH")));
        env.insert(QStringLiteral("FAKE_TOOLS_DIR"), home + QStringLiteral("/fake-tools"));
        env.insert(QStringLiteral("VEXIL_STALL_WATCHDOG"), QStringLiteral("1"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(QString::fromLocal8Bit(qgetenv("VEXIL_BIN_DIR")) + QStringLiteral("/vexil"), args);
    }
    ~Program()
    {
        // Asked to end like the system would, so it removes its instance lock.
        if (m_process.state() != QProcess::NotRunning) {
            terminate();
            if (!m_process.waitForFinished(10000)) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
    }

    QString output()
    {
        m_out += QString::fromUtf8(m_process.readAllStandardOutput());
        return m_out;
    }
    // Lines of the log that end with `message`, counted since start.
    int count(const QString &message)
    {
        int n = 0;
        for (const QString &line : output().split(u'\n')) {
            if (line.endsWith(QStringLiteral("] ") + message)) {
                ++n;
            }
        }
        return n;
    }
    QString lastWindowState()
    {
        QString state;
        for (const QString &line : output().split(u'\n')) {
            if (line.endsWith(QStringLiteral("] main window shown"))) {
                state = QStringLiteral("shown");
            } else if (line.endsWith(QStringLiteral("] main window hidden"))) {
                state = QStringLiteral("hidden");
            } else if (line.endsWith(QStringLiteral("] main window minimized"))) {
                state = QStringLiteral("minimized");
            }
        }
        return state;
    }
    void terminate() { ::kill(pid_t(m_process.processId()), SIGTERM); }

    QProcess m_process;

private:
    QString m_out;
};

uint modeOf(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? uint(st.st_mode & 07777) : 0;
}

// Nothing under the folder that another user may read: folders 0700, files
// 0600, the instance socket without group or other bits.
void verifyOwnerOnly(const QString &folder)
{
    QCOMPARE(modeOf(folder), 0700u);
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo entry(it.next());
        const uint mode = modeOf(entry.filePath());
        const QString seen = entry.filePath() + QStringLiteral(" %1").arg(mode, 0, 8);
        if (entry.isDir()) {
            QVERIFY2(mode == 0700u, qPrintable(seen));
        } else if (entry.isFile()) {
            QVERIFY2(mode == 0600u, qPrintable(seen));
        } else {
            QVERIFY2((mode & 077) == 0, qPrintable(seen));
        }
    }
}

QProcessEnvironment extraEnv(const QString &name, const QString &value)
{
    QProcessEnvironment env;
    env.insert(name, value);
    return env;
}

// The instance names earlier builds used in the shared temporary folder.
QString oldInstanceName(const QString &home)
{
    const QByteArray seed = QByteArray::number(qulonglong(::getuid())) + '\0' + home.toUtf8();
    return QStringLiteral("VEXIL-") + QString::fromLatin1(QCryptographicHash::hash(seed, QCryptographicHash::Sha256).toHex().left(16));
}

constexpr uid_t kOtherUser = 4242;

} // namespace

class TestProgram : public QObject {
    Q_OBJECT

private slots:
    // Run from its build tree, the program would start at every login from a
    // folder that is rebuilt or deleted: it neither registers itself nor takes
    // over an item another copy wrote, and the default stays for the copy the
    // user installs (tst_deb_package starts one).
    void buildTreeLeavesLaunchAtLoginAlone()
    {
        QTemporaryDir home;
        const QString entry = home.filePath(QStringLiteral(".config/autostart/VEXIL.desktop"));
        const QString marker = home.filePath(QStringLiteral(".local/share/VEXIL/autostart_initialized"));
        // Another program's engine, by name: the exit must leave it running.
        const QString decoyPath = home.filePath(QStringLiteral("decoy/sing-box"));
        QVERIFY(QDir().mkpath(home.filePath(QStringLiteral("decoy"))));
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), decoyPath));
        QProcess decoy;
        auto decoyEnv = test::envWithHome(home.path());
        decoyEnv.insert(QStringLiteral("FAKE_TOOLS_DIR"), home.path() + QStringLiteral("/fake-tools"));
        decoy.setProcessEnvironment(decoyEnv);
        decoy.start(decoyPath, {QStringLiteral("300")});
        QVERIFY(decoy.waitForStarted());
        {
            Program p(home.path());
            QTRY_COMPARE_WITH_TIMEOUT(p.count(QStringLiteral("launch at login left alone: the program runs from its build tree")), 1, 15000);
            QTRY_COMPARE_WITH_TIMEOUT(p.lastWindowState(), QStringLiteral("shown"), 15000);
            QCOMPARE(p.count(QStringLiteral("default autostart enabled")), 0);
            QVERIFY(!QFile::exists(entry));
            QVERIFY(!QFile::exists(marker));
            QVERIFY(QFile::exists(home.filePath(QStringLiteral(".local/state/VEXIL/VEXIL.log"))));

            // The system asking it to end takes the tray's road out: exit code 0.
            p.terminate();
            QVERIFY(p.m_process.waitForFinished(15000));
            QCOMPARE(p.m_process.exitStatus(), QProcess::NormalExit);
            QCOMPARE(p.m_process.exitCode(), 0);
            // and on its way out it ended its own engine only, nobody else's of that name
            QVERIFY(::kill(pid_t(decoy.processId()), 0) == 0);
            QVERIFY(!test::readAll(QStringLiteral("/proc/%1/status").arg(decoy.processId())).contains("\nState:\tZ"));
            QVERIFY(!test::readAll(home.filePath(QStringLiteral("fake-tools/calls.log"))).contains("pkill"));
        }
        // The installed copy's item stays the installed copy's.
        const QByteArray installed = "[Desktop Entry]\nExec=\"/usr/bin/vexil\" --minimized\n";
        QVERIFY(test::writeFile(entry, installed));
        Program again(home.path());
        QTRY_COMPARE_WITH_TIMEOUT(again.count(QStringLiteral("launch at login left alone: the program runs from its build tree")), 1, 15000);
        QVERIFY(!again.output().contains(QStringLiteral("launch at login now starts")));
        QCOMPARE(test::readAll(entry), installed);
        QVERIFY(!QFile::exists(marker));
    }

    // The tests' display has no tray: a hidden window could never be found
    // again, so the start minimizes it, and says why.
    void minimizedStartWithoutATrayMinimizes()
    {
        QTemporaryDir home;
        Program p(home.path(), {QStringLiteral("--minimized")});
        QTRY_COMPARE_WITH_TIMEOUT(p.lastWindowState(), QStringLiteral("minimized"), 15000);
        QTest::qWait(300);
        QCOMPARE(p.lastWindowState(), QStringLiteral("minimized"));
        QVERIFY(p.output().contains(QStringLiteral("no system tray icon is shown")));
        QVERIFY(p.m_process.state() == QProcess::Running);
    }

    void secondStartBringsTheFirstForward()
    {
        QTemporaryDir home;
        Program first(home.path(), {QStringLiteral("--minimized")});
        QTRY_COMPARE_WITH_TIMEOUT(first.lastWindowState(), QStringLiteral("minimized"), 15000);

        // The second start's own "--minimized" has no effect: the first comes forward.
        Program second(home.path(), {QStringLiteral("--minimized")});
        QVERIFY(second.m_process.waitForFinished(15000));
        QCOMPARE(second.m_process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.m_process.exitCode(), 0);
        QVERIFY(!second.output().contains(QStringLiteral("main window shown")));

        QTRY_COMPARE_WITH_TIMEOUT(first.lastWindowState(), QStringLiteral("shown"), 15000);
        QVERIFY(first.m_process.state() == QProcess::Running);
    }

    // The program's start ends the engine a crashed run of it left running,
    // found by the record that run kept; nothing else of that name.
    void startEndsTheEngineACrashLeft()
    {
        QTemporaryDir home;
        const QString work = home.filePath(QStringLiteral(".local/share/VEXIL"));
        QVERIFY(test::writeFile(work + QStringLiteral("/config.json"), R"({
  "log": {"level": "info", "output": "box.log"},
  "inbounds": [{"type": "mixed", "tag": "mixed-in", "listen": "127.0.0.1", "listen_port": 0}],
  "outbounds": [{"type": "direct", "tag": "direct"}]
})"));
        QProcess left;
        left.start(QString::fromLocal8Bit(qgetenv("VEXIL_BIN_DIR")) + QStringLiteral("/sing-box"),
                   {QStringLiteral("run"), QStringLiteral("-c"), work + QStringLiteral("/config.json"), QStringLiteral("-D"), work});
        QVERIFY(left.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(test::readAll(work + QStringLiteral("/box.log")).contains("sing-box started"), 10000);
        // Its id and start time (the 22nd field of its stat line); the run that
        // started it is gone (id 0).
        const qint64 pid = left.processId();
        const QByteArray stat = test::readAll(QStringLiteral("/proc/%1/stat").arg(pid));
        const QByteArray startTime = stat.mid(stat.lastIndexOf(')') + 2).split(' ').value(19);
        QVERIFY(!startTime.isEmpty());
        const QString record = work + QStringLiteral("/engine.pid");
        QVERIFY(test::writeFile(record, QByteArray::number(pid) + ' ' + startTime + " 0 0\n"));
        QVERIFY(QFile::setPermissions(record, QFileDevice::ReadOwner | QFileDevice::WriteOwner));

        Program p(home.path());
        QVERIFY(left.waitForFinished(15000));
        QTRY_COMPARE_WITH_TIMEOUT(p.count(QStringLiteral("ended sing-box pid=%1 that an earlier run left running").arg(pid)), 1, 15000);
        QVERIFY(!QFile::exists(record));
    }

    // A closed terminal (SIGHUP), like SIGTERM and Ctrl-C, takes the clean exit.
    void signalsTakeTheCleanExit_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void signalsTakeTheCleanExit()
    {
        QFETCH(int, signal);
        QTemporaryDir home;
        Program p(home.path());
        QTRY_VERIFY_WITH_TIMEOUT(p.output().contains(QStringLiteral("main window shown")), 15000);
        ::kill(pid_t(p.m_process.processId()), signal);
        QVERIFY(p.m_process.waitForFinished(15000));
        QCOMPARE(p.m_process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.m_process.exitCode(), 0);
        QCOMPARE(p.count(QStringLiteral("termination signal received")), 1);
    }

    // Folders an older build left open are the user's alone after a start, and
    // so is everything the start wrote into them.
    void startLeavesTheFoldersOwnerOnly()
    {
        QTemporaryDir home;
        const QString data = home.filePath(QStringLiteral(".local/share/VEXIL"));
        const QString logs = home.filePath(QStringLiteral(".local/state/VEXIL"));
        // What an older build left readable: nothing of it may wait for its
        // next save to become owner-only.
        for (const QString &file : {data + QStringLiteral("/settings.json"), data + QStringLiteral("/rules/geoip-cn.srs"),
                                    logs + QStringLiteral("/VEXIL.log.1")}) {
            QVERIFY(test::writeFile(file, "{}"));
            QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0644), 0);
        }
        for (const QString &folder : {data, data + QStringLiteral("/rules"), logs}) {
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
        }
        // A link in the folder leads nowhere the tightening may reach.
        const QString victim = home.filePath(QStringLiteral("shared.txt"));
        QVERIFY(test::writeFile(victim, "the user's own"));
        QCOMPARE(::chmod(QFile::encodeName(victim).constData(), 0644), 0);
        QVERIFY(QFile::link(victim, data + QStringLiteral("/linked.txt")));
        Program p(home.path());
        QTRY_COMPARE_WITH_TIMEOUT(p.lastWindowState(), QStringLiteral("shown"), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(logs + QStringLiteral("/VEXIL.log")), 15000);
        QCOMPARE(modeOf(victim), 0644u);
        QVERIFY(QFile::remove(data + QStringLiteral("/linked.txt")));
        verifyOwnerOnly(data);
        verifyOwnerOnly(logs);
    }

    // Another user took the old names in the shared temporary folder first: a
    // folder where the lock file went, and a socket that answers as the running
    // copy would. Neither keeps this start from running, nor its second start
    // from bringing it forward.
    void namesTakenInTheSharedTempFolderStopNothing()
    {
        QTemporaryDir home;
        const QString tmp = home.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(tmp));
        const QString old = tmp + u'/' + oldInstanceName(home.path());
        QVERIFY(QDir().mkpath(old + QStringLiteral(".lock")));
        QLocalServer squatter;
        squatter.setSocketOptions(QLocalServer::WorldAccessOption);
        QVERIFY(squatter.listen(old));
        connect(&squatter, &QLocalServer::newConnection, &squatter, [&squatter] {
            while (QLocalSocket *socket = squatter.nextPendingConnection()) {
                socket->write("ok\n");
                socket->flush();
            }
        });
        for (const QString &path : {old, old + QStringLiteral(".lock")}) {
            QCOMPARE(::lchown(QFile::encodeName(path).constData(), kOtherUser, kOtherUser), 0);
        }

        const QProcessEnvironment extra = extraEnv(QStringLiteral("TMPDIR"), tmp);
        Program first(home.path(), {QStringLiteral("--minimized")}, extra);
        QTRY_COMPARE_WITH_TIMEOUT(first.lastWindowState(), QStringLiteral("minimized"), 15000);
        Program second(home.path(), {}, extra);
        QVERIFY(second.m_process.waitForFinished(15000));
        QCOMPARE(second.m_process.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(first.lastWindowState(), QStringLiteral("shown"), 15000);
        QVERIFY(first.m_process.state() == QProcess::Running);
        QVERIFY(QFileInfo(old + QStringLiteral(".lock")).isDir());
    }

    // The lock goes to the user's runtime folder when it is theirs alone; one
    // that others may enter, or that is someone else's, is passed over for the
    // data folder.
    void instanceLockFolder_data()
    {
        QTest::addColumn<uint>("mode");
        QTest::addColumn<bool>("foreign");
        QTest::addColumn<bool>("usedForTheLock");
        QTest::newRow("the user's, 0700") << 0700u << false << true;
        QTest::newRow("open to others, 0755") << 0755u << false << false;
        QTest::newRow("another user's") << 0700u << true << false;
    }
    void instanceLockFolder()
    {
        QFETCH(uint, mode);
        QFETCH(bool, foreign);
        QFETCH(bool, usedForTheLock);
        QTemporaryDir home;
        const QString runtime = home.filePath(QStringLiteral("run"));
        const QString data = home.filePath(QStringLiteral(".local/share/VEXIL"));
        QVERIFY(QDir().mkpath(runtime));
        QCOMPARE(::chmod(QFile::encodeName(runtime).constData(), mode_t(mode)), 0);
        if (foreign) {
            QCOMPARE(::chown(QFile::encodeName(runtime).constData(), kOtherUser, kOtherUser), 0);
        }
        const QProcessEnvironment extra = extraEnv(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        Program first(home.path(), {QStringLiteral("--minimized")}, extra);
        QTRY_COMPARE_WITH_TIMEOUT(first.lastWindowState(), QStringLiteral("minimized"), 15000);
        const QStringList pattern{QStringLiteral("VEXIL-*.lock")};
        QCOMPARE(QDir(runtime).entryList(pattern, QDir::Files).size(), usedForTheLock ? 1 : 0);
        QCOMPARE(QDir(data).entryList(pattern, QDir::Files).size(), usedForTheLock ? 0 : 1);
        const QString folder = usedForTheLock ? runtime : data;
        for (const QString &name : QDir(folder).entryList({QStringLiteral("VEXIL-*")}, QDir::System | QDir::Files)) {
            QVERIFY2((modeOf(folder + u'/' + name) & 077) == 0, qPrintable(name));
        }

        Program second(home.path(), {}, extra);
        QVERIFY(second.m_process.waitForFinished(15000));
        QCOMPARE(second.m_process.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(first.lastWindowState(), QStringLiteral("shown"), 15000);
    }

    void separateHomesRunSeparately()
    {
        QTemporaryDir homeA;
        QTemporaryDir homeB;
        Program a(homeA.path());
        Program b(homeB.path());
        QTRY_COMPARE_WITH_TIMEOUT(a.lastWindowState(), QStringLiteral("shown"), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(b.lastWindowState(), QStringLiteral("shown"), 15000);
    }
};

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
