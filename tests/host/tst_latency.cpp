/*
 * Measures TCP connects to loopback listeners and checks the ways a ping fails: refused, out of
 * time or unresolvable. Timeouts are produced locally by fillBacklog, and the tests that need one
 * are skipped where the system accepts every connect. One test goes through HostCommands instead
 * of the blocking function: it starts eight hanging pings and expects a proxy command to be
 * answered before any of them ends.
 */
#include "commands/host_commands.h"
#include "latency/tcp_ping.h"
#include "support/fake_tools.h"
#include "sysproxy/system_proxy.h"
#include "test_support.h"

#include <QCoroTask>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace vexil;
using namespace vexil::latency;

namespace {

// A listener whose backlog is full leaves further connects hanging, without
// any traffic leaving the machine. False when this stack accepts every connect.
bool fillBacklog(QTcpServer &server)
{
    server.setMaxPendingConnections(1);
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        return false;
    }
    // Qt stops taking connections off the system's queue here, so the probes below can fill it up.
    server.pauseAccepting();
    for (int i = 0; i < 64; ++i) {
        // A probe that connects returns early. Only one that hangs uses up its 200 ms, and that
        // one shows the queue is full; after any other error the loop just tries again.
        const Result<qint64> ms = tcpPingBlocking(QStringLiteral("127.0.0.1"), server.serverPort(), 200);
        if (!ms && ms.error() == QLatin1StringView("connection timed out")) {
            return true;
        }
    }
    return false;
}

// The pointers are copied into the coroutine frame, but what they point at must live until the
// ping ends, as finished is written after the last suspension.
QCoro::Task<> pingAndCount(commands::HostCommands *commands, quint16 port, int *finished)
{
    commands::Json args = {{"host", "127.0.0.1"}, {"port", port}, {"timeoutMs", 5000}};
    auto pinging = commands->invoke(QStringLiteral("tcp_ping"), std::move(args));
    co_await pinging;
    ++*finished;
}

} // namespace

class TestLatency : public QObject {
    Q_OBJECT

private slots:
    void reachesALocalListener_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("listenOn");
        QTest::newRow("IPv4") << "127.0.0.1" << "127.0.0.1";
        // Nothing listens on ::1 in this row, so where localhost resolves to both families the
        // ping still has to reach the IPv4 address.
        QTest::newRow("name") << "localhost" << "127.0.0.1";
        QTest::newRow("IPv6 bare") << "::1" << "::1";
        QTest::newRow("IPv6 bracketed") << "[::1]" << "::1";
    }
    void reachesALocalListener()
    {
        QFETCH(QString, host);
        QFETCH(QString, listenOn);
        QTcpServer server;
        if (!server.listen(QHostAddress(listenOn), 0)) {
            QSKIP("this address family is not available here");
        }
        const Result<qint64> ms = tcpPingBlocking(host, server.serverPort(), 5000);
        QVERIFY2(ms, qPrintable(ms.error()));
        QVERIFY(*ms >= 0);
    }

    void refusedIsAnErrorNotATimeout()
    {
        quint16 port = 0;
        {
            // The listener yields a port number that is free. Leaving the block closes it again,
            // so the connect below is refused.
            QTcpServer s;
            QVERIFY(s.listen(QHostAddress::LocalHost, 0));
            port = s.serverPort();
        }
        const Result<qint64> ms = tcpPingBlocking(QStringLiteral("127.0.0.1"), port, 5000);
        QVERIFY(!ms);
        QVERIFY2(ms.error().contains(QStringLiteral("refused")), qPrintable(ms.error()));
        QVERIFY(ms.error().contains(QStringLiteral("os error")));
        QVERIFY(!ms.error().contains(QStringLiteral("timed out")));
    }

    void limitRunsOut_data()
    {
        QTest::addColumn<quint64>("timeoutMs");
        QTest::newRow("short limit") << quint64(200);
        QTest::newRow("zero means one millisecond") << quint64(0);
    }
    void limitRunsOut()
    {
        QFETCH(quint64, timeoutMs);
        QTcpServer server;
        if (!fillBacklog(server)) {
            QSKIP("the loopback stack here accepts every connect at once");
        }
        const Result<qint64> ms = tcpPingBlocking(QStringLiteral("127.0.0.1"), server.serverPort(), timeoutMs);
        QCOMPARE(ms.error(), QStringLiteral("connection timed out"));
    }

    // A line check run (eight probes that each wait up to 5 s) is under way
    // when the user disconnects: the system proxy is put back at once, not
    // after the probes have had the machine's worker threads.
    void disconnectDoesNotWaitForLineChecks()
    {
        QTcpServer server;
        if (!fillBacklog(server)) {
            QSKIP("the loopback stack here accepts every connect at once");
        }
        QTemporaryDir state;
        qputenv("FAKE_TOOLS_DIR", state.path().toLocal8Bit());
        QVERIFY(test::writeFile(state.filePath(QStringLiteral("services")), "Wi-Fi\n"));
        commands::HostCommands commands;
        registerCommand(commands);
        sysproxy::SystemProxy proxy(platform::Os::MacOS, test::fakeSystemTools());
        proxy.registerCommands(commands);

        int finished = 0;
        std::vector<QCoro::Task<>> pings;
        // The tasks start as they are made, so the eight pings are under way before the proxy
        // command is invoked.
        for (int i = 0; i < 8; ++i) {
            pings.push_back(pingAndCount(&commands, server.serverPort(), &finished));
        }
        const commands::CommandReply cleared = QCoro::waitFor(commands.invoke(QStringLiteral("clear_system_proxy"), {}));
        QVERIFY2(cleared.ok, qPrintable(cleared.error));
        // Each ping may hang for 5 s, so a proxy command that had to wait behind one would find
        // finished above 0.
        QCOMPARE(finished, 0);
        // The pings still use commands and finished, so they must end before these locals go. One
        // after another they could take 40 s, so the 20 s limit also demands that they overlap.
        QTRY_COMPARE_WITH_TIMEOUT(finished, 8, 20000);
    }

    void unresolvableName()
    {
        // The .invalid domain is reserved for names that never resolve.
        const Result<qint64> ms = tcpPingBlocking(QStringLiteral("no-such-host.invalid"), 80, 1000);
        QVERIFY(!ms);
        QVERIFY2(ms.error().startsWith(QStringLiteral("resolve failed: ")), qPrintable(ms.error()));
    }
};

QTEST_GUILESS_MAIN(TestLatency)
#include "tst_latency.moc"
