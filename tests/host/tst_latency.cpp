#include "latency/tcp_ping.h"

#include <QTcpServer>
#include <QTest>

using namespace vexil;
using namespace vexil::latency;

class TestLatency : public QObject {
    Q_OBJECT

private slots:
    void reachesALocalListener_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("listenOn");
        QTest::newRow("IPv4") << "127.0.0.1" << "127.0.0.1";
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
        // A listener whose backlog is full leaves further connects hanging,
        // without any traffic leaving the machine.
        QTcpServer server;
        server.setMaxPendingConnections(1);
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        server.pauseAccepting();
        bool timedOut = false;
        for (int i = 0; i < 64 && !timedOut; ++i) {
            const Result<qint64> ms = tcpPingBlocking(QStringLiteral("127.0.0.1"), server.serverPort(), timeoutMs);
            timedOut = !ms && ms.error() == QLatin1StringView("connection timed out");
        }
        if (!timedOut) {
            QSKIP("the loopback stack here accepts every connect at once");
        }
    }

    void unresolvableName()
    {
        const Result<qint64> ms = tcpPingBlocking(QStringLiteral("no-such-host.invalid"), 80, 1000);
        QVERIFY(!ms);
        QVERIFY2(ms.error().startsWith(QStringLiteral("resolve failed: ")), qPrintable(ms.error()));
    }
};

QTEST_GUILESS_MAIN(TestLatency)
#include "tst_latency.moc"
