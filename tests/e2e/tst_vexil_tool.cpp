// The support tool as a user runs it: real process, real servers on loopback.

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <nlohmann/json.hpp>

namespace {

struct Run {
    int code = -1;
    QString out;
    QString err;
};

Run tool(const QStringList &args)
{
    QProcess p;
    p.start(QString::fromLocal8Bit(qgetenv("VEXIL_BIN_DIR")) + QStringLiteral("/vexil-tool"), args);
    Run r;
    // The caller's event loop must keep serving the test's own server meanwhile.
    if (!QTest::qWaitFor([&p] { return p.state() == QProcess::NotRunning; }, 30000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.code = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

} // namespace

class TestVexilTool : public QObject {
    Q_OBJECT

private slots:
    void tcpPing()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        Run r = tool({QStringLiteral("tcp-ping"), QStringLiteral("127.0.0.1"), QString::number(server.serverPort())});
        QCOMPARE(r.code, 0);
        bool number = false;
        r.out.trimmed().toInt(&number);
        QVERIFY2(number, qPrintable(r.out));

        const quint16 closed = server.serverPort();
        server.close();
        r = tool({QStringLiteral("tcp-ping"), QStringLiteral("127.0.0.1"), QString::number(closed), QStringLiteral("--timeout-ms"), QStringLiteral("500")});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("refused")), qPrintable(r.err));

        QCOMPARE(tool({QStringLiteral("tcp-ping"), QStringLiteral("127.0.0.1"), QStringLiteral("70000")}).code, 2);
    }

    void httpThroughThePinnedAddress()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QByteArray seen;
        connect(&server, &QTcpServer::newConnection, this, [&] {
            QTcpSocket *s = server.nextPendingConnection();
            connect(s, &QTcpSocket::readyRead, s, [s, &seen] {
                seen += s->readAll();
                if (seen.contains("\r\n\r\n")) {
                    s->write("HTTP/1.1 201 Created\r\nContent-Length: 7\r\nConnection: close\r\n\r\ncreated");
                    s->disconnectFromHost();
                }
            });
        });
        const Run r = tool({QStringLiteral("http"), QStringLiteral("http://panel.vexil.test:%1/api/v1/ping").arg(server.serverPort()),
                            QStringLiteral("--method"), QStringLiteral("POST"), QStringLiteral("--header"), QStringLiteral("X-Trace: 1"),
                            QStringLiteral("--body"), QStringLiteral("a=b"), QStringLiteral("--resolve-ip"), QStringLiteral("127.0.0.1")});
        QCOMPARE(r.code, 0);
        const auto json = nlohmann::ordered_json::parse(r.out.toStdString());
        QCOMPARE(json.at("status").get<int>(), 201);
        QCOMPARE(QString::fromStdString(json.at("body").get<std::string>()), QStringLiteral("created"));
        QVERIFY(seen.startsWith("POST /api/v1/ping HTTP/1.1\r\n"));
        QVERIFY(seen.contains("\r\nX-Trace: 1\r\n"));
        QVERIFY(seen.contains(QStringLiteral("\r\nHost: panel.vexil.test:%1\r\n").arg(server.serverPort()).toUtf8()));

        const Run bad = tool({QStringLiteral("http"), QStringLiteral("http://panel.vexil.test/"), QStringLiteral("--resolve-ip"), QStringLiteral("1.2.3.4:80")});
        QCOMPARE(bad.code, 1);
        QCOMPARE(bad.err.trimmed(), QStringLiteral("connect_failed: invalid resolve_ip 1.2.3.4:80: invalid IP address syntax"));
    }

    void panelCallsAgainstTheSimulator()
    {
        QProcess sim;
        sim.start(QString::fromLocal8Bit(qgetenv("VEXIL_BIN_DIR")) + QStringLiteral("/panel-sim"), {QStringLiteral("--port"), QStringLiteral("0")});
        QVERIFY(sim.waitForReadyRead(15000));
        const QString base = QString::fromUtf8(sim.readLine()).trimmed().section(QStringLiteral(" at "), 1);
        const QStringList where = {QStringLiteral("--base-url"), base, QStringLiteral("--endpoint-docs"), base + QStringLiteral("/endpoints/primary.json")};

        Run r = tool(QStringList{QStringLiteral("panel"), QStringLiteral("login"), QStringLiteral("--email"), QStringLiteral("demo@example.com"),
                                 QStringLiteral("--password"), QStringLiteral("demo-password")} + where);
        QCOMPARE(r.code, 0);
        const auto signedIn = nlohmann::ordered_json::parse(r.out.toStdString());
        const QString token = QString::fromStdString(signedIn.at("token").get<std::string>());
        QVERIFY(!token.isEmpty());

        r = tool(QStringList{QStringLiteral("panel"), QStringLiteral("fetchClientSubscribe"), QStringLiteral("--token"), token} + where);
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.trimmed().startsWith(u'{')); // the body as the panel sent it

        r = tool(QStringList{QStringLiteral("panel"), QStringLiteral("getUserInfo"), QStringLiteral("--auth"), QStringLiteral("Bearer nope")} + where);
        QCOMPARE(r.code, 1);
        const auto error = nlohmann::ordered_json::parse(r.err.section(u'{', 1).prepend(u'{').toStdString());
        QCOMPARE(error.at("httpCode").get<int>(), 403);

        QCOMPARE(tool({QStringLiteral("panel"), QStringLiteral("noSuchCall")}).code, 2);
        sim.terminate();
        sim.waitForFinished(5000);
    }
};

QTEST_GUILESS_MAIN(TestVexilTool)
#include "tst_vexil_tool.moc"
