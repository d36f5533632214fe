// The panel bridge against real servers on loopback: plain HTTP, and HTTPS with
// a throw-away CA whose server certificate is for a name, reached by pinning
// that name to 127.0.0.1. The roots built into the program do not know that CA.

#include "http/passport_http.h"
#include "logging/logger.h"
#include "support/loopback_server.h"
#include "support/log_capture.h"
#include "test_support.h"

#include <QTest>

#include <cstdio>

using namespace vexil;
using namespace vexil::http;

namespace {
// Names under .test are reserved and resolve nowhere in public DNS, so a request for this host can
// reach the loopback server only through resolveIp.
const QString kName = QStringLiteral("panel.vexil.test");
}

// The certificates are made once and shared by all rows, while each test builds its own server and
// bridge. The log capture is renewed for each row, so a check that some text is absent from the
// log speaks of that row's requests alone.
class TestPassportHttp : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    test::TestPki m_pki;
    QByteArray m_testCaPem;
    std::unique_ptr<test::LogCapture> m_log;

    // A bare GET: no headers, no body and no pinned address. Tests set only the field they are
    // about, so whatever else shows up in the sent head was added by the bridge itself.
    static HttpRequest get(const QString &url)
    {
        return {url, QStringLiteral("GET"), {}, std::nullopt, std::nullopt};
    }

private slots:
    void initTestCase()
    {
        m_pki = test::TestPki::make(m_dir.path(), kName);
        QVERIFY(m_pki.ok);
        m_testCaPem = test::readAll(m_pki.caFile);
        QVERIFY(m_testCaPem.contains("-----BEGIN CERTIFICATE-----"));
        // OpenSSL's default CA file and folder are the test CA for the whole
        // run: a bridge that fell back on them would trust it.
        qputenv("SSL_CERT_FILE", QFile::encodeName(m_pki.caFile));
        qputenv("SSL_CERT_DIR", QFile::encodeName(m_dir.path()));
    }
    void init()
    {
        m_log = std::make_unique<test::LogCapture>();
    }
    void cleanup()
    {
        // Dropped here rather than left to init(), where the assignment would build the next
        // capture while the old one still existed.
        m_log.reset();
    }

    void pinnedHttpsKeepsTheName_data()
    {
        QTest::addColumn<QString>("resolveIp");
        QTest::newRow("plain") << "127.0.0.1";
        // The blanks must be trimmed before the address is parsed. Both rows expect the same log
        // line, which ends in the bare 127.0.0.1.
        QTest::newRow("spaces around") << "  127.0.0.1 ";
    }
    void pinnedHttpsKeepsTheName()
    {
        QFETCH(QString, resolveIp);
        test::LoopbackServer server(m_pki.certFile, m_pki.keyFile);
        // Content-Length must match the body exactly: {"data":[]} is 11 bytes. Change both
        // together, or the client sees a cut or an unfinished answer.
        server.setResponse("HTTP/1.1 200 OK\r\nContent-Length: 11\r\nConnection: close\r\n\r\n{\"data\":[]}");
        const PassportHttp bridge(m_testCaPem);
        // The query token and the bearer header below are markers: both have to reach the server,
        // and neither may turn up in the log.
        HttpRequest request = get(QStringLiteral("https://%1:%2/api/v1/user/info?token=secret-token").arg(kName).arg(server.port()));
        request.resolveIp = resolveIp;
        request.headers = {{QStringLiteral("Authorization"), QStringLiteral("Bearer abc")}};
        const Result<HttpResponse> r = bridge.perform(request);
        QVERIFY2(r, qPrintable(r.error()));
        QCOMPARE(r->status, 200);
        QCOMPARE(r->body, QStringLiteral("{\"data\":[]}"));
        QCOMPARE(server.requests().size(), 1);
        const test::SeenRequest seen = server.requests().first();
        // The pin changes only where the connection goes. The TLS server name and the Host header
        // still carry the name from the URL, and Host includes the port because it is not the
        // default one for https.
        QCOMPARE(seen.serverName, kName);
        QVERIFY(seen.head.startsWith("GET /api/v1/user/info?token=secret-token HTTP/1.1\r\n"));
        QVERIFY(seen.head.contains(QStringLiteral("\r\nHost: %1:%2\r\n").arg(kName).arg(server.port()).toUtf8()));
        QVERIFY(seen.head.contains("\r\nAccept: */*\r\n"));
        QVERIFY(!seen.head.toLower().contains("user-agent"));
        QVERIFY(!seen.head.toLower().contains("accept-encoding"));
        QVERIFY(m_log->text().contains(QStringLiteral("[norvane_lib::passport_http][INFO] passport_http resolve %1:%2 -> 127.0.0.1").arg(kName).arg(server.port())));
        QVERIFY(!m_log->text().contains(QStringLiteral("secret-token")));
        QVERIFY(!m_log->text().contains(QStringLiteral("Bearer")));
    }

    void rootsDecideTheHandshake_data()
    {
        QTest::addColumn<bool>("giveTestCa");
        QTest::newRow("test CA given") << true;
        QTest::newRow("built-in roots") << false;
    }
    void rootsDecideTheHandshake()
    {
        QFETCH(bool, giveTestCa);
        test::LoopbackServer server(m_pki.certFile, m_pki.keyFile);
        // An empty CA argument selects the built-in roots. The environment set in initTestCase()
        // names the test CA as the system default, so the second row would connect if the bridge
        // looked there as well.
        const PassportHttp bridge(giveTestCa ? m_testCaPem : QByteArray());
        HttpRequest request = get(QStringLiteral("https://%1:%2/x?k=v").arg(kName).arg(server.port()));
        request.resolveIp = QStringLiteral("127.0.0.1");
        const Result<HttpResponse> r = bridge.perform(request);
        if (giveTestCa) {
            QVERIFY2(r, qPrintable(r.error()));
            QCOMPARE(r->status, 200);
            QCOMPARE(server.requests().size(), 1);
        } else {
            QVERIFY(!r);
            QVERIFY2(r.error().startsWith(QStringLiteral("connect_failed: ")), qPrintable(r.error()));
            QVERIFY2(r.error().contains(QStringLiteral("certificate")), qPrintable(r.error()));
            // The handshake fails before any HTTP is written, so the server must have seen no
            // request at all, not merely one whose answer was dropped.
            QVERIFY(server.requests().isEmpty());
        }
    }

    void answersAreReturnedAsTheyCame_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        // The redirect points at port 1, not at this server. A bridge that followed it would not
        // come back with status 302 and the body "moved".
        QTest::newRow("redirect not followed")
            << QByteArray("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/elsewhere\r\nContent-Length: 5\r\nConnection: close\r\n\r\nmoved")
            << 302 << "moved";
        QTest::newRow("server error is a success")
            << QByteArray("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 4\r\nConnection: close\r\n\r\noops") << 500 << "oops";
        // Each broken byte becomes one U+FFFD and its neighbours stay: FF is replaced, and C3
        // opens a two-byte sequence that "(" cannot finish, so C3 is replaced and "(" kept. The
        // literal is split after \xff because the following b is a hex digit and would be read as
        // part of the escape.
        QTest::newRow("invalid UTF-8")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\na\xff" "b\xc3(") << 200
            << QStringLiteral("a\uFFFDb\uFFFD(");
        QTest::newRow("gzip stays undecoded")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 3\r\nConnection: close\r\n\r\nxyz") << 200 << "xyz";
    }
    void answersAreReturnedAsTheyCame()
    {
        QFETCH(QByteArray, raw);
        QFETCH(int, status);
        QFETCH(QString, body);
        test::LoopbackServer server;
        server.setResponse(raw);
        const Result<HttpResponse> r = PassportHttp().perform(get(QStringLiteral("http://127.0.0.1:%1/").arg(server.port())));
        QVERIFY2(r, qPrintable(r.error()));
        QCOMPARE(r->status, status);
        QCOMPARE(r->body, body);
        QCOMPARE(server.requests().size(), 1);
        COMPARE_JSON(r->toJson(), (nlohmann::ordered_json{{"status", status}, {"body", body.toStdString()}}));
        // In {"status": the brace is at index 0, the quote at 1 and the s at 2, so 2 means that no
        // other key precedes it.
        QCOMPARE(QString::fromStdString(r->toJson().dump()).indexOf(u"status"), 2); // status comes first
    }

    void methodsBodiesAndHeaders()
    {
        test::LoopbackServer server;
        const PassportHttp bridge;
        const QString url = QStringLiteral("http://127.0.0.1:%1/api/v1/passport/auth/login").arg(server.port());

        HttpRequest lower = get(url);
        // HTTP methods are case-sensitive, and the bridge passes the caller's spelling on instead
        // of raising it to GET.
        lower.method = QStringLiteral("get");
        QVERIFY(bridge.perform(lower));
        QVERIFY(server.requests().last().head.startsWith("get /api/v1/passport/auth/login HTTP/1.1"));

        // A caller's Accept takes the place of the default instead of being sent beside it. The
        // body goes out as plain UTF-8: the existing %40 is not encoded again, and the Chinese
        // character is not turned into percent escapes.
        HttpRequest post{url, QStringLiteral("POST"),
                         {{QStringLiteral("Content-Type"), QStringLiteral("application/x-www-form-urlencoded")},
                          {QStringLiteral("Accept"), QStringLiteral("application/json")},
                          {QStringLiteral("User-Agent"), QStringLiteral("VEXIL/6.1.2")}},
                         QStringLiteral("email=a%40b.c&password=中"), std::nullopt};
        QVERIFY(bridge.perform(post));
        test::SeenRequest seen = server.requests().last();
        QCOMPARE(seen.body, QStringLiteral("email=a%40b.c&password=中").toUtf8());
        QVERIFY(seen.head.contains("\r\nAccept: application/json\r\n"));
        QVERIFY(!seen.head.contains("*/*"));
        QVERIFY(seen.head.contains("\r\nUser-Agent: VEXIL/6.1.2\r\n"));
        // An Expect header would make the exchange wait for an interim 100 answer before the body
        // is sent.
        QVERIFY(!seen.head.contains("Expect:"));

        // An empty body and no body are different requests. QString() is a body of zero bytes and
        // sends Content-Length: 0, while std::nullopt further down sends no length header.
        HttpRequest empty{url, QStringLiteral("POST"), {}, QString(), std::nullopt};
        QVERIFY(bridge.perform(empty));
        seen = server.requests().last();
        QVERIFY(seen.head.contains("\r\nContent-Length: 0\r\n"));
        QVERIFY(!seen.head.toLower().contains("content-type"));

        HttpRequest none{url, QStringLiteral("POST"), {}, std::nullopt, std::nullopt};
        QVERIFY(bridge.perform(none));
        QVERIFY(!server.requests().last().head.toLower().contains("content-length"));

        HttpRequest blankPin = get(url);
        // A pin of blanks only is treated as no pin, not as a bad address. The capture covers this
        // whole function, so the log check also shows that none of the earlier requests was logged
        // as pinned.
        blankPin.resolveIp = QStringLiteral("   ");
        QVERIFY(bridge.perform(blankPin));
        QVERIFY(!m_log->text().contains(QStringLiteral("passport_http resolve")));
    }

    void failuresAndTheirTexts_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("resolveIp");
        QTest::addColumn<QString>("expected");
        QTest::newRow("not a URL") << "::nonsense" << "GET" << "" << "invalid_url: ";
        QTest::newRow("no host") << "http://" << "GET" << "" << "invalid_url: ";
        // Nothing supplies a default port for this scheme, so the URL is refused before a
        // connection is tried.
        QTest::newRow("unknown scheme without a port") << "gopher://example.test/x" << "GET" << "" << "invalid_url: missing port";
        // The pin is a bare address and the port comes from the URL. The error repeats the given
        // value, so the caller can see what was refused.
        QTest::newRow("address with a port") << "https://panel.vexil.test/x" << "GET" << "127.0.0.1:443"
                                             << "connect_failed: invalid resolve_ip 127.0.0.1:443: invalid IP address syntax";
        QTest::newRow("bracketed address") << "https://panel.vexil.test/x" << "GET" << "[::1]"
                                           << "connect_failed: invalid resolve_ip [::1]: invalid IP address syntax";
        QTest::newRow("bad method") << "http://127.0.0.1:9/x" << "GE T" << "" << "invalid_method: invalid HTTP method";
        // Both the URL and the address are bad here. The expected text fixes the order of the
        // checks, so moving the address check forward would change what callers see.
        QTest::newRow("url checked before the address") << "gopher://h/x" << "GET" << "nope" << "invalid_url: missing port";
    }
    void failuresAndTheirTexts()
    {
        QFETCH(QString, url);
        QFETCH(QString, method);
        QFETCH(QString, resolveIp);
        QFETCH(QString, expected);
        // An empty resolveIp column stands for no pin at all. No row therefore passes an empty
        // string as the address.
        HttpRequest request{url, method, {}, std::nullopt, resolveIp.isEmpty() ? std::nullopt : std::optional<QString>(resolveIp)};
        const Result<HttpResponse> r = PassportHttp().perform(request);
        QVERIFY(!r);
        QVERIFY2(r.error().startsWith(expected), qPrintable(r.error()));
    }

    void refusedConnectionKeepsTheQueryOut()
    {
        quint16 port = 0;
        {
            // The server lives only long enough to be given a free port. Once it is gone nothing
            // listens there and the connection is refused, with no fixed port number to clash
            // with.
            test::LoopbackServer gone;
            port = gone.port();
        }
        const Result<HttpResponse> r =
            PassportHttp().perform(get(QStringLiteral("http://127.0.0.1:%1/api/v1/client/subscribe?token=s3cr3t").arg(port)));
        QVERIFY(!r);
        QVERIFY2(r.error().startsWith(QStringLiteral("connect_failed: ")), qPrintable(r.error()));
        QVERIFY(!r.error().contains(QStringLiteral("s3cr3t")));
        QVERIFY(m_log->text().contains(QStringLiteral("[WARN] passport_http connect failed: ")));
        QVERIFY(!m_log->text().contains(QStringLiteral("s3cr3t")));
    }

    void invalidHeaderFailsTheSend()
    {
        test::LoopbackServer server;
        HttpRequest request = get(QStringLiteral("http://127.0.0.1:%1/").arg(server.port()));
        // Sent as it is, the CR LF would end this header and start a second one named Injected.
        // The whole request has to fail before anything reaches the server.
        request.headers = {{QStringLiteral("X-Bad"), QStringLiteral("a\r\nInjected: yes")}};
        const Result<HttpResponse> r = PassportHttp().perform(request);
        QVERIFY(!r);
        QVERIFY(r.error().startsWith(QStringLiteral("connect_failed: ")));
        QVERIFY(server.requests().isEmpty());
    }

    void silentServerHitsTheWholeRequestLimit()
    {
        test::LoopbackServer server;
        // The server gives no answer, so only the limit on the whole request can end this call; a
        // limit on connecting alone would not.
        server.setSilent(true);
        // The real 20-second limit, once.
        const Result<HttpResponse> r = PassportHttp().perform(get(QStringLiteral("http://127.0.0.1:%1/slow?q=1").arg(server.port())));
        QVERIFY(!r);
        QVERIFY2(r.error().startsWith(QStringLiteral("connect_failed: ")), qPrintable(r.error()));
        // The missing first letter lets both "Timed out" and "timed out" match.
        QVERIFY(r.error().contains(QStringLiteral("imed out")));
    }
};

QTEST_GUILESS_MAIN(TestPassportHttp)
#include "tst_passport_http.moc"
