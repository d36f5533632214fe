// `vexil-tool connect` as a user on Linux runs it: the panel simulator, the
// engine stand-in beside the tool, a temporary HOME, and a signal to end it.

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

} // namespace

// Qt Test runs initTestCase first, then the tests in the order written, then cleanupTestCase. The
// tests share one simulator and one home folder, and each starts its own client process against
// them.
class TestHeadlessConnect : public QObject {
    Q_OBJECT

    QProcess m_sim;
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
        m_base = vexil::test::startPanelSim(m_sim);
        QVERIFY(!m_base.isEmpty());
    }
    void cleanupTestCase()
    {
        m_sim.terminate();
        m_sim.waitForFinished(5000);
    }

    void connectProxyAndDisconnect()
    {
        const QString auth = signIn();
        QVERIFY(auth.startsWith(QStringLiteral("Bearer ")));

        QProcess tool;
        tool.setProcessEnvironment(environment());
        tool.start(bin(QStringLiteral("vexil-tool")),
                   {QStringLiteral("connect"), QStringLiteral("--line"), QStringLiteral("日本 02"), QStringLiteral("--auth"), auth,
                    QStringLiteral("--token"), QStringLiteral("vx+Demo/7f3a9c1e5b2d4086"), QStringLiteral("--base-url"), m_base,
                    QStringLiteral("--endpoint-docs"), m_base + QStringLiteral("/endpoints/primary.json")});
        QVERIFY(tool.waitForStarted());
        // Each read drains the pipe, so the text is gathered here: the later checks search
        // everything printed since the start.
        QByteArray out;
        // The wait also ends when the tool exits, so an early failure is reported at once and not
        // after 40 seconds.
        QVERIFY2(QTest::qWaitFor([&] {
                     out += tool.readAllStandardOutput();
                     return out.contains("connected to") || tool.state() == QProcess::NotRunning;
                 }, 40000),
                 out.constData());
        // Needed after the wait, which an exit satisfies too. The line's name may come with or
        // without its flag, and stderr is added to the message to show why a connect failed.
        QVERIFY2(out.contains("connected to 🇯🇵 日本 02") || out.contains("connected to 日本 02"),
                 (out + tool.readAllStandardError()).constData());
        // Every phase, in order, each with its time.
        const QList<QByteArray> expected = {"phase fetchSubscribe", "phase migrateConfig", "phase writeConfig",
                                            "phase startSidecar",   "phase setClashMode",  "phase urlTest",
                                            "phase connected"};
        // The search resumes one past the previous match, so a phase printed too early is not
        // found again. If "phase urlTest" came before "phase setClashMode", its search would start
        // behind it and give -1.
        qsizetype from = 0;
        for (const QByteArray &phase : expected) {
            const qsizetype at = out.indexOf(phase, from);
            QVERIFY2(at >= 0, phase.constData());
            from = at + 1;
        }

        // A request through the engine's proxy port reaches the panel.
        QNetworkAccessManager network;
        network.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 15490));
        QNetworkReply *reply = network.get(QNetworkRequest(QUrl(m_base + QStringLiteral("/generate_204"))));
        QVERIFY(QTest::qWaitFor([reply] { return reply->isFinished(); }, 10000));
        // A request that got no HTTP answer has no status attribute, and toInt() then gives 0,
        // which fails here as well.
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
        // A process that SIGINT itself ended would report CrashExit; a normal exit with code 0
        // means the tool caught the signal and finished its own shutdown.
        QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
        QCOMPARE(tool.exitCode(), 0);
        QVERIFY2(out.contains("disconnected"), out.constData());
        // Checked only after the tool has ended: a port still open here would mean that something
        // it started outlived it.
        QVERIFY(!portOpen(15490));
        QVERIFY(!portOpen(9090));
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
