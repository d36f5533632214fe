// Runs the real program: a temporary HOME, the offscreen platform, its log on
// standard output as the witness of what the window does.

#include "test_support.h"

#include <QProcess>
#include <QTest>

#include <csignal>
#include <memory>

using namespace vexil;

namespace {

class Program {
public:
    Program(const QString &home, QStringList args = {})
    {
        auto env = test::envWithHome(home);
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
            }
        }
        return state;
    }
    void terminate() { ::kill(pid_t(m_process.processId()), SIGTERM); }

    QProcess m_process;

private:
    QString m_out;
};

} // namespace

class TestProgram : public QObject {
    Q_OBJECT

private slots:
    void firstStartEnablesLaunchAtLoginOnce()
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
            QTRY_COMPARE_WITH_TIMEOUT(p.count(QStringLiteral("default autostart enabled")), 1, 15000);
            QTRY_COMPARE_WITH_TIMEOUT(p.lastWindowState(), QStringLiteral("shown"), 15000);
            QVERIFY(test::readAll(entry).contains("--minimized"));
            QCOMPARE(test::readAll(marker), QByteArray("1"));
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
        // The user turned it off: the marker keeps the next start from turning it on.
        QVERIFY(QFile::remove(entry));
        Program again(home.path());
        QTRY_COMPARE_WITH_TIMEOUT(again.lastWindowState(), QStringLiteral("shown"), 15000);
        QTest::qWait(300);
        QCOMPARE(again.count(QStringLiteral("default autostart enabled")), 0);
        QVERIFY(!QFile::exists(entry));
    }

    void minimizedStartHidesTheWindow()
    {
        QTemporaryDir home;
        Program p(home.path(), {QStringLiteral("--minimized")});
        QTRY_COMPARE_WITH_TIMEOUT(p.lastWindowState(), QStringLiteral("hidden"), 15000);
        QTest::qWait(300);
        QCOMPARE(p.lastWindowState(), QStringLiteral("hidden"));
        QVERIFY(p.m_process.state() == QProcess::Running);
    }

    void secondStartBringsTheFirstForward()
    {
        QTemporaryDir home;
        Program first(home.path(), {QStringLiteral("--minimized")});
        QTRY_COMPARE_WITH_TIMEOUT(first.lastWindowState(), QStringLiteral("hidden"), 15000);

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
