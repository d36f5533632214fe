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
        // pkill and osascript are found on the search path: the fakes come first,
        // so an exit never reaches engines that other tests run.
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
            // and on its way out it ended every engine of the user
            QVERIFY(test::readAll(home.filePath(QStringLiteral("fake-tools/calls.log"))).contains("pkill\t-x\tsing-box\n"));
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
