// The running engine's controller answers the program alone: a local process
// without this build's secret and a web page in the user's browser are turned
// away, while every call of the program's own still goes through.

#include "connection_fixture.h"

#include "lines/line_checks.h"

#include <QWebSocket>

namespace {

struct RawReply {
    int status = 0;
    QByteArray body;
    QHash<QByteArray, QByteArray> headers; // lower-case names
};

// A request from outside the program's own code, as another process would send it.
RawReply rawCall(const QByteArray &method, const QString &path, const QList<std::pair<QByteArray, QByteArray>> &headers)
{
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request{QUrl(QStringLiteral("http://127.0.0.1:9090") + path)};
    request.setTransferTimeout(10000);
    for (const auto &[name, value] : headers) {
        request.setRawHeader(name, value);
    }
    QNetworkReply *reply = network.sendCustomRequest(request, method);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    RawReply out;
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.body = reply->readAll();
    for (const auto &[name, value] : reply->rawHeaderPairs()) {
        out.headers.insert(name.toLower(), value);
    }
    delete reply;
    return out;
}

// Whether a WebSocket to `url` opens and carries a sample within the wait.
bool streamCarriesASample(const QString &url)
{
    QWebSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    bool sample = false;
    QEventLoop loop;
    QObject::connect(&socket, &QWebSocket::textMessageReceived, &loop, [&] {
        sample = true;
        loop.quit();
    });
    QObject::connect(&socket, &QWebSocket::disconnected, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    socket.open(QUrl(url));
    loop.exec();
    return sample;
}

} // namespace

class TestControllerSecret : public ConnectionFixture {
    Q_OBJECT

private slots:
    void strangersGetTheEnginesRefusal_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("authorization"); // "<secret>" stands for the right one
        QTest::newRow("no secret") << QByteArray("GET") << QStringLiteral("/proxies") << QByteArray();
        QTest::newRow("a wrong secret") << QByteArray("GET") << QStringLiteral("/connections") << QByteArray("Bearer 0123abcd");
        QTest::newRow("the right secret, not as a bearer") << QByteArray("GET") << QStringLiteral("/proxies")
                                                            << QByteArray("Basic <secret>");
        QTest::newRow("the right secret with a space too many") << QByteArray("GET") << QStringLiteral("/proxies")
                                                                 << QByteArray("Bearer  <secret>");
        QTest::newRow("the WebSocket token on a plain request") << QByteArray("GET") << QStringLiteral("/proxies?token=<secret>")
                                                                 << QByteArray();
        QTest::newRow("a mode change without a secret") << QByteArray("PATCH") << QStringLiteral("/configs") << QByteArray();
        QTest::newRow("a line switch without a secret") << QByteArray("PUT") << QStringLiteral("/proxies/proxy-selector")
                                                         << QByteArray();
    }
    void strangersGetTheEnginesRefusal()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, authorization);
        ConnectionController &c = *m_controller;
        QVERIFY(connectOrExplain(c));
        const QString secret = writtenSecret();
        QCOMPARE(c.api().secret(), secret);
        QVERIFY(secret.size() >= 32);
        authorization.replace("<secret>", secret.toLatin1());
        path.replace(QStringLiteral("<secret>"), secret);
        QList<std::pair<QByteArray, QByteArray>> headers;
        if (!authorization.isEmpty()) {
            headers.append({"Authorization", authorization});
        }
        const RawReply reply = rawCall(method, path, headers);
        QCOMPARE(reply.status, 401);
        QCOMPARE(reply.body, QByteArray("{\"message\":\"Unauthorized\"}\n"));
        // Nothing changed behind the refusal.
        QCOMPARE(blockingWait(c.api().readMode()).value_or(QString()).toLower(), QStringLiteral("rule"));
        QVERIFY(containedNameMatch(selectorNow(), m_lines.at(0).name));
    }

    // A page in the browser may send its requests, but the engine names no
    // origin it lets read the answers, and a preflight gets no permission:
    // not for the page's methods, headers or the private network.
    void webPagesGetNoPermission_data()
    {
        QTest::addColumn<QByteArray>("origin");
        QTest::newRow("a foreign site") << QByteArray("http://evil.example");
        QTest::newRow("a page on this machine") << QByteArray("http://127.0.0.1:8080");
        QTest::newRow("an opaque origin") << QByteArray("null");
        QTest::newRow("the controller's own address") << QByteArray("http://127.0.0.1:9090");
    }
    void webPagesGetNoPermission()
    {
        QFETCH(QByteArray, origin);
        QVERIFY(connectOrExplain(*m_controller));
        const QByteArray bearer = "Bearer " + writtenSecret().toLatin1();

        const RawReply read = rawCall("GET", QStringLiteral("/version"), {{"Origin", origin}, {"Authorization", bearer}});
        QCOMPARE(read.status, 200);
        QVERIFY2(!read.headers.contains("access-control-allow-origin"), read.headers.value("access-control-allow-origin"));

        const RawReply preflight = rawCall("OPTIONS", QStringLiteral("/configs"),
                                           {{"Origin", origin},
                                            {"Access-Control-Request-Method", "PATCH"},
                                            {"Access-Control-Request-Headers", "authorization, content-type"},
                                            {"Access-Control-Request-Private-Network", "true"}});
        QCOMPARE(preflight.status, 200); // answered before the secret is looked at, as by the engine
        for (const char *name : {"access-control-allow-origin", "access-control-allow-methods",
                                 "access-control-allow-headers", "access-control-allow-private-network"}) {
            QVERIFY2(!preflight.headers.contains(name), name);
        }
        QCOMPARE(blockingWait(m_controller->api().readMode()).value_or(QString()).toLower(), QStringLiteral("rule"));
    }

    // The traffic stream takes the secret as its token: the home screen's
    // stream gets samples, one without the token or with another gets none.
    void theTrafficStreamNeedsTheToken()
    {
        ConnectionController &c = *m_controller;
        QVERIFY(connectOrExplain(c));
        QVERIFY(c.trafficUrl().endsWith(QStringLiteral("?token=") + writtenSecret()));
        QVERIFY(streamCarriesASample(c.trafficUrl()));
        QVERIFY(!streamCarriesASample(QStringLiteral("ws://127.0.0.1:9090/traffic")));
        QVERIFY(!streamCarriesASample(QStringLiteral("ws://127.0.0.1:9090/traffic?token=0123abcd")));
    }

    // Every configuration gets a secret of its own, and the program follows
    // it through a line switch and a mode change on the running engine, TUN
    // rebuilds and a reconnect; the secret never reaches the log.
    void everyBuildHasItsOwnSecretAndTheProgramFollows()
    {
        ConnectionController &c = *m_controller;
        QVERIFY(connectOrExplain(c));
        QStringList secrets{writtenSecret()};
        const auto probe = lines::controllerProbe(c, m_base + QStringLiteral("/generate_204"));
        QVERIFY(blockingWait(probe.proxyNames()).has_value());

        const qint64 pid = enginePid();
        blockingWait(c.switchLine(lineJson(1)));
        QVERIFY(containedNameMatch(selectorNow(), m_lines.at(1).name));
        blockingWait(m_session->setClashGlobal(true));
        blockingWait(c.applyGlobalMode(true));
        QCOMPARE(blockingWait(c.api().readMode()).value_or(QString()).toLower(), QStringLiteral("global"));
        QCOMPARE(enginePid(), pid); // a refused call would have ended in a restart

        blockingWait(m_session->setTunMode(true));
        blockingWait(c.applyTunMode(true)); // a rebuild: a new configuration
        QCOMPARE(c.phase(), QStringLiteral("connected"));
        secrets << writtenSecret();
        blockingWait(m_session->setTunMode(false));
        blockingWait(c.applyTunMode(false));
        QCOMPARE(c.phase(), QStringLiteral("connected"));
        secrets << writtenSecret();
        blockingWait(c.disconnect());
        QVERIFY(connectOrExplain(c));
        secrets << writtenSecret();
        QVERIFY(blockingWait(probe.proxyNames()).has_value());
        QVERIFY(streamCarriesASample(c.trafficUrl()));

        QCOMPARE(QSet<QString>(secrets.begin(), secrets.end()).size(), secrets.size());
        // An earlier engine's secret opens nothing now.
        QCOMPARE(rawCall("GET", QStringLiteral("/proxies"), {{"Authorization", "Bearer " + secrets.first().toLatin1()}}).status, 401);
        for (const QString &secret : std::as_const(secrets)) {
            QVERIFY(!secret.isEmpty());
            QVERIFY2(!m_log->text().contains(secret), "the controller's secret was logged");
        }
    }
};

QTEST_GUILESS_MAIN(TestControllerSecret)
#include "tst_controller_secret.moc"
