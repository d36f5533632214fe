// `vexil-tool connect` as a user on Linux runs it: the panel simulator, the
// engine stand-in beside the tool, a temporary HOME, and a signal to end it.

#include <QDir>
#include <QFile>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include "support/headless_client.h"

#include <csignal>

namespace {

QString bin(const QString &name)
{
    return vexil::test::binPath(name);
}


using vexil::test::portOpen;

QByteArray readProc(const QString &pid, const char *what)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid, QLatin1StringView(what)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every process on the machine with its parent, command line (what `ps`
// shows any user) and, where this user may read it, its environment.
struct Process {
    qint64 parent = 0;
    QByteArray commandLine;
    QByteArray environment;
};

QHash<qint64, Process> processes()
{
    QHash<qint64, Process> all;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs);
    for (const QString &pid : pids) {
        const QByteArray stat = readProc(pid, "stat");
        const qsizetype nameEnd = stat.lastIndexOf(')');
        if (nameEnd < 0) {
            continue; // ended meanwhile
        }
        // After the name: the state, then the parent's id.
        const QList<QByteArray> fields = stat.mid(nameEnd + 2).split(' ');
        all.insert(pid.toLongLong(), {fields.value(1).toLongLong(), readProc(pid, "cmdline"), readProc(pid, "environ")});
    }
    return all;
}

// The processes started by root, and theirs, and so on.
QList<qint64> descendants(const QHash<qint64, Process> &all, qint64 root)
{
    QList<qint64> found;
    for (qsizetype i = -1; i < found.size(); ++i) {
        const qint64 parent = i < 0 ? root : found.at(i);
        for (auto it = all.cbegin(); it != all.cend(); ++it) {
            if (it->parent == parent) {
                found.append(it.key());
            }
        }
    }
    return found;
}

// Reads the tool's output until it says it is connected, or ends.
bool untilConnected(QProcess &tool, QByteArray &out)
{
    return QTest::qWaitFor([&] {
        out += tool.readAllStandardOutput();
        return out.contains("connected to") || tool.state() == QProcess::NotRunning;
    }, 40000);
}

} // namespace

class TestHeadlessConnect : public QObject {
    Q_OBJECT

    vexil::test::PanelSim m_sim;
    // Set once by initTestCase and passed to every client as its base URL; empty means the
    // simulator did not start, which ends the run there.
    QString m_base;
    QTemporaryDir m_home;

    QProcessEnvironment environment() const { return vexil::test::clientEnvironment(m_home.path()); }

    QString signIn() const { return vexil::test::signInDemo(environment(), m_base); }

private slots:
    void initTestCase()
    {
        QDir().mkpath(m_home.filePath(QStringLiteral("fake-tools")));
        m_base = m_sim.start();
        QVERIFY(!m_base.isEmpty());
    }
    void cleanupTestCase() { m_sim.stop(); }

    // The two ways the account comes: its variables, or standard input.
    void connectProxyAndDisconnect_data()
    {
        QTest::addColumn<bool>("onStandardInput");
        QTest::newRow("environment") << false;
        QTest::newRow("standard input") << true;
    }

    void connectProxyAndDisconnect()
    {
        QFETCH(bool, onStandardInput);
        const QString auth = signIn();
        QVERIFY(auth.startsWith(QStringLiteral("Bearer ")));
        const QString token = vexil::test::demoToken();

        QProcess tool;
        QStringList args = {QStringLiteral("connect"), QStringLiteral("--line"), QStringLiteral("日本 02"), QStringLiteral("--base-url"),
                            m_base, QStringLiteral("--endpoint-docs"), m_base + QStringLiteral("/endpoints/primary.json")};
        if (onStandardInput) {
            tool.setProcessEnvironment(environment());
            args << QStringLiteral("--account-stdin");
        } else {
            tool.setProcessEnvironment(vexil::test::withAccount(environment(), auth, token));
        }
        tool.start(bin(QStringLiteral("vexil-tool")), args);
        QVERIFY(tool.waitForStarted());
        if (onStandardInput) {
            tool.write(auth.toUtf8() + '\n' + token.toUtf8() + '\n');
            tool.closeWriteChannel();
        }
        QByteArray out;
        QVERIFY2(untilConnected(tool, out), out.constData());
        QVERIFY2(out.contains("connected to 🇯🇵 日本 02") || out.contains("connected to 日本 02"),
                 (out + tool.readAllStandardError()).constData());
        // Every phase, in order, each with its time.
        const QList<QByteArray> expected = {"phase fetchSubscribe", "phase migrateConfig", "phase writeConfig",
                                            "phase startSidecar",   "phase setClashMode",  "phase urlTest",
                                            "phase connected"};
        qsizetype from = 0;
        for (const QByteArray &phase : expected) {
            const qsizetype at = out.indexOf(phase, from);
            QVERIFY2(at >= 0, phase.constData());
            from = at + 1;
        }

        // Another user, connected: no process's arguments show the account. The
        // sign-in value is this run's own, so it shows nowhere; the demo token
        // is fixed, so only the tool and what it started are searched for it.
        // Nor do the engine and the system tools inherit it in their environment.
        const QHash<qint64, Process> all = processes();
        const QList<qint64> started = descendants(all, tool.processId());
        QVERIFY2(!started.isEmpty(), "the engine is not among the tool's children");
        QVERIFY(all.value(tool.processId()).commandLine.contains("日本 02")); // what `ps` shows is what is searched
        for (auto it = all.cbegin(); it != all.cend(); ++it) {
            QVERIFY2(!it->commandLine.contains(auth.toUtf8()), it->commandLine.constData());
        }
        bool environmentsRead = false;
        for (const qint64 pid : QList<qint64>{tool.processId()} + started) {
            const Process &p = all.value(pid);
            environmentsRead = environmentsRead || (pid != tool.processId() && !p.environment.isEmpty());
            QVERIFY2(!p.commandLine.contains(token.toUtf8()), p.commandLine.constData());
            if (pid != tool.processId()) {
                QVERIFY2(!p.environment.contains(auth.toUtf8()) && !p.environment.contains(token.toUtf8()), p.commandLine.constData());
            }
        }
        QVERIFY(environmentsRead);

        // A request through the engine's proxy port reaches the panel.
        QNetworkAccessManager network;
        network.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 15490));
        QNetworkReply *reply = network.get(QNetworkRequest(QUrl(m_base + QStringLiteral("/generate_204"))));
        QVERIFY(QTest::qWaitFor([reply] { return reply->isFinished(); }, 10000));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 204);
        delete reply;
        // The traffic stream is shown.
        QVERIFY(QTest::qWaitFor([&] {
            out += tool.readAllStandardOutput();
            return out.contains("traffic up ");
        }, 10000));

        ::kill(pid_t(tool.processId()), SIGINT);
        QVERIFY(tool.waitForFinished(20000));
        out += tool.readAllStandardOutput();
        QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
        QCOMPARE(tool.exitCode(), 0);
        QVERIFY2(out.contains("disconnected"), out.constData());
        QVERIFY(!portOpen(15490));
        QVERIFY(!portOpen(9090));
    }

    // "重置订阅" on the website replaces the client token; the sign-in stays
    // good, and the account's record carries the new token, so the connect
    // goes through without signing in again. Last: the demo token is gone after it.
    void connectAfterASubscriptionReset()
    {
        const QString auth = signIn();
        QVERIFY(auth.startsWith(QStringLiteral("Bearer ")));
        QNetworkAccessManager network;
        network.setProxy(QNetworkProxy::NoProxy);
        QNetworkRequest request(QUrl(m_base + QStringLiteral("/api/v1/user/resetSecurity")));
        request.setRawHeader("Authorization", auth.toUtf8());
        QNetworkReply *reply = network.get(request);
        QVERIFY(QTest::qWaitFor([reply] { return reply->isFinished(); }, 10000));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        delete reply;

        QProcess tool;
        tool.setProcessEnvironment(vexil::test::withAccount(environment(), auth, vexil::test::demoToken()));
        tool.start(bin(QStringLiteral("vexil-tool")),
                   {QStringLiteral("connect"), QStringLiteral("--line"), QStringLiteral("日本 02"), QStringLiteral("--base-url"), m_base,
                    QStringLiteral("--endpoint-docs"), m_base + QStringLiteral("/endpoints/primary.json")});
        QVERIFY(tool.waitForStarted());
        QByteArray out;
        QVERIFY2(untilConnected(tool, out), out.constData());
        QVERIFY2(out.contains("connected to"), (out + tool.readAllStandardError()).constData());
        ::kill(pid_t(tool.processId()), SIGINT);
        QVERIFY(tool.waitForFinished(20000));
        QCOMPARE(tool.exitCode(), 0);
        QVERIFY(!portOpen(15490));
    }

    // No --auth is passed, so connect must refuse with exit code 1 and leave the proxy port
    // closed.
    void connectWithoutASession()
    {
        QProcess tool;
        tool.setProcessEnvironment(environment());
        tool.start(bin(QStringLiteral("vexil-tool")), {QStringLiteral("connect"), QStringLiteral("--base-url"), m_base,
                                                       QStringLiteral("--endpoint-docs"), m_base + QStringLiteral("/endpoints/primary.json")});
        QVERIFY(tool.waitForFinished(30000));
        QCOMPARE(tool.exitCode(), 1);
        QVERIFY(tool.readAllStandardError().contains("not signed in"));
        QVERIFY(!portOpen(15490));
    }
};

QTEST_GUILESS_MAIN(TestHeadlessConnect)
#include "tst_headless_connect.moc"
