// panelRequest over the real host bridge and real loopback sockets: endpoint
// rotation, the refresh and its cooldown, the envelope and HTTP errors.

#include "app/blocking_wait.h"
#include "app/settings_access.h"
#include "commands/core_commands.h"
#include "http/passport_http.h"
#include "panel/account_api.h"
#include "panel/endpoints.h"
#include "panel/panel_client.h"
#include "panel/panel_errors.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "test_support.h"

#include <QCoroTask>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

#include <optional>

using namespace vexil;
using namespace vexil::panel;

namespace {

// Shared by the message handler and the tests. It is global because qInstallMessageHandler takes a
// plain function pointer, which cannot carry a capture.
QStringList g_uiLog;

// While installed it replaces Qt's own output, so messages of other categories are dropped, not
// printed. The category may be null, hence the first test; the QByteArray compares the characters,
// not the pointers.
void collectUiLog(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    if (context.category && QByteArray(context.category) == "vexil.panel") {
        g_uiLog << message;
    }
}

// Listening on port 0 lets the system pick a free port. The server closes when it goes out of
// scope on return, so a connection to the returned port is refused at once instead of timing out.
quint16 deadPort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// Content-Length counts bytes, not characters, which matters for the Chinese bodies below. With an
// empty body it reads "Content-Length: 0", so the client knows that the answer is complete.
QByteArray answer(const QByteArray &status, const QByteArray &body)
{
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The UI's view of the host: the real bridge and the real settings store in a
// temporary HOME.
struct Host {
    // Member order matters: paths is built from home.path(), and settings from commands.
    // Destruction runs in reverse, so the directory is removed after everything that uses it.
    QTemporaryDir home;
    platform::Paths paths{platform::Os::Other, test::envWithHome(home.path())};
    settings::SettingsRegistry registry{[this] { return paths.appDataDir(); }};
    commands::HostCommands commands;
    http::PassportHttp bridge;
    app::SettingsAccess settings{commands};
    // A fixed clock that the endpoint list reads through a callback, so the cooldown does not
    // depend on how fast a test runs. A stamp of now - 1000 falls inside the cooldown, one of now
    // - 60'000 is past it.
    qint64 now = 1'800'000'000'000;

    explicit Host(http::BridgeLimits limits = {}) : bridge({}, limits)
    {
        // The settings, the endpoint list and the panel client all work through this one command
        // table, so both registrations must be done before the first seed or request. The URL
        // callback just reports success and opens nothing.
        commands::registerCoreCommands(commands, {paths, &registry, [](const QUrl &) { return true; }});
        bridge.registerCommand(commands);
    }
    // The clock callback captures this Host, so the Host must outlive the returned list; the tests
    // get that by declaring it first. An empty docs list leaves a refresh with no document to ask.
    std::unique_ptr<EndpointList> endpoints(QStringList docs, QString panelHost = QStringLiteral("localhost"))
    {
        return std::make_unique<EndpointList>(commands, settings, EndpointList::Config{panelHost, docs, [this] { return now; }});
    }
    // Must run before loadCachedEndpoints, which reads these keys. The old source URL lets a test
    // tell whether a refresh rewrote it. A failing QVERIFY here returns from seed alone: the test
    // is marked failed but its body goes on.
    void seed(const QString &ips, qint64 updatedAt)
    {
        QVERIFY(app::blockingWait(settings.writeText("apiEndpointIps", ips)));
        QVERIFY(app::blockingWait(settings.writeText("apiEndpointUpdatedAt", QString::number(updatedAt))));
        QVERIFY(app::blockingWait(settings.writeText("apiEndpointOssSource", QStringLiteral("https://old/config.json"))));
    }
    // Reads back through the settings store, so it shows what was persisted, not what the endpoint
    // list holds in memory.
    QString stored(const char *key) { return app::blockingWait(settings.readText(key)); }
};

// Runs one request and gives its error (empty message when it succeeded).
struct Outcome {
    bool ok = false;
    QString message;
    // Empty when no HTTP status belongs to the failure: a refused connection, or a 200 answer
    // whose envelope reports an error.
    std::optional<int> httpCode;
    // Set when the failure was a PlainError, the type thrown for a 200 answer that is not JSON,
    // for instance.
    bool plain = false;
    QString body;
};

// Turns the two panel exception types into fields, so that a test can check the failure and the
// logs together. Another exception type passes through and fails the test.
Outcome run(PanelClient &client, const QString &path, RequestOptions options = {})
{
    Outcome o;
    try {
        const PanelResponse r = app::blockingWait(client.request(path, options));
        // Throws on failure, so ok and body are set only when a response was really returned.
        o.ok = true;
        o.body = r.body;
    } catch (const PassportApiError &e) {
        o.message = e.message();
        o.httpCode = e.httpCode();
    } catch (const PlainError &e) {
        o.plain = true;
        o.message = e.message();
    }
    return o;
}

QStringList pinnedAttempts(const QString &log)
{
    QStringList ips;
    static const QRegularExpression line(QStringLiteral("passport_http resolve [^ ]+ -> (\\S+)"));
    for (auto it = line.globalMatch(log); it.hasNext();) {
        ips << it.next().captured(1);
    }
    return ips;
}

} // namespace

class TestPanelTransport : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test function and each data row, so the collected lines belong to one case.
    void init()
    {
        g_uiLog.clear();
        qInstallMessageHandler(collectUiLog);
    }
    // A null handler puts Qt's default one back.
    void cleanup() { qInstallMessageHandler(nullptr); }

    void rotationWithinTheCooldown()
    {
        Host host;
        test::LogCapture log;
        test::LoopbackServer docs; // must not be asked: the cooldown holds
        // A stamp 1000 before now keeps the refresh in its cooldown, so a failed pass must start
        // over with the same four addresses.
        host.seed(QStringLiteral("127.0.0.11,127.0.0.12,127.0.0.13,127.0.0.14"), host.now - 1000);
        auto endpoints = host.endpoints({QStringLiteral("http://127.0.0.1:%1/config.json").arg(docs.port())});
        app::blockingWait(endpoints->loadCachedEndpoints());
        // Two steps move from index 0 to index 2, so the request starts in the middle of the list,
        // at 127.0.0.13.
        endpoints->advanceEndpointIp();
        endpoints->advanceEndpointIp();
        QCOMPARE(endpoints->currentIndex(), 2);

        // Nothing listens on this port at any of the addresses, so each attempt is refused and the
        // whole rotation is played out.
        PanelClient client(host.commands, *endpoints, {QStringLiteral("http://panel.vexil.test:%1/").arg(deadPort())});
        const Outcome o = run(client, QStringLiteral("/api/v1/user/info"));
        QVERIFY(!o.ok);
        QVERIFY2(o.message.startsWith(QStringLiteral("connect_failed: ")), qPrintable(o.message));
        // No server answered, so there is no status to report.
        QVERIFY(!o.httpCode);
        // Each pass makes four attempts, one per listed address. The first starts at .13, moves to
        // .14 and stays on the last entry without wrapping: 13, 14, 14, 14. The skipped refresh
        // then resets to the first entry, and the second pass runs 11, 12, 13, 14.
        QCOMPARE(pinnedAttempts(log.text()),
                 QStringList({"127.0.0.13", "127.0.0.14", "127.0.0.14", "127.0.0.14",
                              "127.0.0.11", "127.0.0.12", "127.0.0.13", "127.0.0.14"}));
        QVERIFY(g_uiLog.contains(QStringLiteral("API OSS refresh skipped (cooldown); retry from first IP")));
        QVERIFY(g_uiLog.contains(QStringLiteral("Passport API OSS skipped; retry from IP 127.0.0.11 for /api/v1/user/info")));
        QVERIFY(g_uiLog.contains(QStringLiteral("Passport API retry via IP 127.0.0.14 for /api/v1/user/info")));
        QVERIFY(docs.requests().isEmpty());
    }

    // The log goes to support: the retry lines name the path, never its query.
    void retriesNeverLogTheQuery()
    {
        Host host;
        test::LogCapture log;
        test::LoopbackServer docs;
        host.seed(QStringLiteral("127.0.0.11,127.0.0.12"), host.now - 1000);
        auto endpoints = host.endpoints({QStringLiteral("http://127.0.0.1:%1/config.json?key=doc-secret").arg(docs.port())});
        app::blockingWait(endpoints->loadCachedEndpoints());
        PanelClient client(host.commands, *endpoints, {QStringLiteral("http://panel.vexil.test:%1/").arg(deadPort())});
        // The path carries both a query and a fragment; the retry line expected below ends right
        // before the question mark.
        const Outcome o = run(client, QStringLiteral("/api/v1/client/subscribe?token=vx+Secret/123#frag"));
        QVERIFY(!o.ok);
        QVERIFY2(g_uiLog.contains(QStringLiteral("Passport API retry via IP 127.0.0.12 for /api/v1/client/subscribe")),
                 qPrintable(g_uiLog.join(u'\n')));
        // Looks for the token's value, its parameter name and the key in the document's URL, in
        // the UI's log as well as in the host's.
        for (const QString &secret : {QStringLiteral("vx+Secret"), QStringLiteral("token="), QStringLiteral("doc-secret")}) {
            QVERIFY2(!g_uiLog.join(u'\n').contains(secret), qPrintable(secret));
            QVERIFY2(!log.text().contains(secret), qPrintable(secret));
        }
    }

    void emptyListGoesOutUnpinnedThenRefreshes()
    {
        if (!QTcpServer().listen(QHostAddress(QStringLiteral("127.0.0.2")), 0)) {
            QSKIP("127.0.0.2 is not available here");
        }
        Host host;
        test::LogCapture log;
        // The panel answers only on 127.0.0.2; "localhost" itself leads nowhere.
        test::LoopbackServer panel({}, {}, "127.0.0.2");
        panel.setResponse(answer("200 OK", R"({"data":{"email":"demo@example.com"}})"));
        test::LoopbackServer docs;
        // The trailing comma and the line break are deliberate: strict JSON forbids that comma,
        // yet the document must still be read.
        docs.setResponse(answer("200 OK", "{\"api\": [\"127.0.0.2\",\n]}"));
        auto endpoints = host.endpoints({QStringLiteral("http://127.0.0.1:%1/config.json").arg(docs.port())});
        app::blockingWait(endpoints->loadCachedEndpoints());
        QVERIFY(endpoints->ipList().isEmpty());

        PanelClient client(host.commands, *endpoints, {QStringLiteral("http://localhost:%1").arg(panel.port())});
        const Outcome o = run(client, QStringLiteral("/api/v2/user/info"));
        QVERIFY2(o.ok, qPrintable(o.message));
        QCOMPARE(pinnedAttempts(log.text()), QStringList({"127.0.0.2"})); // the first went out unpinned
        QCOMPARE(docs.requests().size(), 1);
        // Asks caches on the way not to keep or reuse the document, as an old copy would bring
        // back old addresses.
        QVERIFY(docs.requests().first().head.contains("\r\nCache-Control: no-store\r\n"));
        // Pinning changes where the connection goes, not the name in the request: the Host header
        // still says localhost.
        QVERIFY(panel.requests().first().head.contains(QStringLiteral("\r\nHost: localhost:%1\r\n").arg(panel.port()).toUtf8()));
        // A successful refresh writes all three keys together: the addresses, the time taken from
        // the injected clock, and the document they came from.
        QCOMPARE(host.stored("apiEndpointIps"), QStringLiteral("127.0.0.2"));
        QCOMPARE(host.stored("apiEndpointUpdatedAt"), QString::number(host.now));
        QCOMPARE(host.stored("apiEndpointOssSource"), QStringLiteral("http://127.0.0.1:%1/config.json").arg(docs.port()));
        QVERIFY(g_uiLog.contains(QStringLiteral("API IPs updated from http://127.0.0.1:%1/config.json: 127.0.0.2").arg(docs.port())));
    }

    void concurrentFailuresShareOneRefresh()
    {
        Host host;
        test::LoopbackServer docs;
        // The delay keeps the first refresh running while the second request fails, so the two
        // really overlap.
        docs.setDelayMs(300);
        docs.setResponse(answer("200 OK", R"({"api": ["127.0.0.21"]})"));
        auto endpoints = host.endpoints({QStringLiteral("http://127.0.0.1:%1/config.json").arg(docs.port())});
        // The refreshed address fails too, since the port is closed there as well. Both requests
        // therefore end in an error, and only the number of document fetches matters.
        PanelClient client(host.commands, *endpoints, {QStringLiteral("http://localhost:%1").arg(deadPort())});
        int finished = 0;
        // The coroutine uses the locals through the lambda's references, so the lambda must stay
        // alive until both runs have finished. Errors are swallowed because the count has to rise
        // on either outcome.
        auto one = [&]() -> QCoro::Task<> {
            try {
                auto t = client.request(QStringLiteral("/api/v1/user/getSubscribe"));
                co_await t;
            } catch (...) {
            }
            ++finished;
        };
        // A QCoro task starts running when it is called, so both requests are under way before the
        // event loop is entered below.
        auto a = one();
        auto b = one();
        QTRY_COMPARE_WITH_TIMEOUT(finished, 2, 30000);
        QCOMPARE(docs.requests().size(), 1);
    }

    void failedRefreshKeepsThePersistedKeys()
    {
        Host host;
        test::LoopbackServer docs;
        docs.setResponse(answer("500 Internal Server Error", "down"));
        host.seed(QStringLiteral("127.0.0.31"), host.now - 60'000); // out of cooldown
        auto endpoints = host.endpoints({QStringLiteral("http://127.0.0.1:%1/a.json").arg(docs.port()),
                                         QStringLiteral("http://127.0.0.1:%1/b.json").arg(docs.port())});
        app::blockingWait(endpoints->loadCachedEndpoints());
        PanelClient client(host.commands, *endpoints, {QStringLiteral("http://localhost:%1").arg(deadPort())});
        const Outcome o = run(client, QStringLiteral("/api/v1/user/info"));
        QVERIFY(!o.ok);
        QCOMPARE(docs.requests().size(), 2); // both documents were tried
        QVERIFY(g_uiLog.contains(QStringLiteral("Passport API OSS refresh failed for /api/v1/user/info")));
        // The stored keys still hold the seeded values. The time stamp in particular is not moved
        // to now, so a failed refresh does not pass for a recent one.
        QCOMPARE(host.stored("apiEndpointIps"), QStringLiteral("127.0.0.31"));
        QCOMPARE(host.stored("apiEndpointUpdatedAt"), QString::number(host.now - 60'000));
        QCOMPARE(host.stored("apiEndpointOssSource"), QStringLiteral("https://old/config.json"));
        QCOMPARE(endpoints->ipList(), QStringList{"127.0.0.31"});
    }

    void answersAndEnvelopes_data()
    {
        QTest::addColumn<QByteArray>("raw");
        // Used as a flag: 0 selects Envelope::Standard, any other value Envelope::None.
        QTest::addColumn<int>("envelope");
        QTest::addColumn<QString>("expected"); // "ok", "plain", or the error message
        QTest::addColumn<int>("httpCode");     // 0: none
        // The error text comes from "message" or "msg" in the body; without either it falls back
        // to the status, as in "HTTP 404" in the next row.
        QTest::newRow("404 with message") << answer("404 Not Found", R"({"message":"用户不存在"})") << 0 << "用户不存在" << 404;
        QTest::newRow("404 empty") << answer("404 Not Found", "") << 0 << "HTTP 404" << 404;
        QTest::newRow("403 with msg") << answer("403 Forbidden", R"({"msg":"未登录"})") << 0 << "未登录" << 403;
        // The transport succeeded and the envelope reports the failure, so the error has words but
        // no HTTP code.
        QTest::newRow("200 status 0 msg") << answer("200 OK", R"({"status":0,"msg":"验证码错误"})") << 0 << "验证码错误" << 0;
        // The number 0 in status means failure, but the text "0" does not: this answer passes.
        QTest::newRow("200 status as text") << answer("200 OK", R"({"status":"0","data":[]})") << 0 << "ok" << 0;
        QTest::newRow("200 not JSON") << answer("200 OK", "<html>") << 0 << "plain" << 0;
        QTest::newRow("envelope none passes anything") << answer("200 OK", "<html>") << 1 << "ok" << 0;
        QTest::newRow("envelope none, empty") << answer("200 OK", "") << 1 << "ok" << 0;
        // Without a published address there is nowhere else to go.
        QTest::newRow("502 page, unpinned") << answer("502 Bad Gateway", "<html>bad gateway</html>") << 0 << "HTTP 502" << 502;
    }
    void answersAndEnvelopes()
    {
        QFETCH(QByteArray, raw);
        QFETCH(int, envelope);
        QFETCH(QString, expected);
        QFETCH(int, httpCode);
        Host host;
        test::LoopbackServer panel;
        panel.setResponse(raw);
        // No addresses and no documents, so the single unpinned request is the whole exchange.
        auto endpoints = host.endpoints({});
        PanelClient client(host.commands, *endpoints, {QStringLiteral("http://127.0.0.1:%1").arg(panel.port())});
        RequestOptions options;
        options.envelope = envelope ? Envelope::None : Envelope::Standard;
        const Outcome o = run(client, QStringLiteral("/api/v1/x"), options);
        QCOMPARE(panel.requests().size(), 1); // never retried
        if (expected == QLatin1StringView("ok")) {
            QVERIFY2(o.ok, qPrintable(o.message));
        } else if (expected == QLatin1StringView("plain")) {
            QVERIFY(o.plain);
        } else {
            QCOMPARE(o.message, expected);
            QCOMPARE(o.httpCode.value_or(0), httpCode);
        }
    }

    // The first of two published addresses fails in some way; the second works.
    // What may go on to the second depends on whether the panel can have seen
    // the request: a POST (an order, a reply, a transfer) must never land twice.
    void onlyUnsentPostsGoToTheNextAddress_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("first");      // refused, silent, or a raw answer
        QTest::addColumn<QByteArray>("firstAnswer");
        QTest::addColumn<QByteArray>("secondAnswer");
        // How many requests reach the second address: 0 means that the client stopped at the
        // first.
        QTest::addColumn<int>("secondRequests");
        QTest::addColumn<QString>("expected"); // "ok", "plain", or the start of the error message
        QTest::addColumn<int>("httpCode");

        const QByteArray ok = answer("200 OK", R"({"data":{"ok":1}})");
        const QByteArray gateway = answer("502 Bad Gateway", "<html><body>502 Bad Gateway</body></html>");
        const QByteArray portal = answer("200 OK", "<!DOCTYPE html><html>请先登录网络</html>");
        const QByteArray busy = answer("503 Service Unavailable", "");
        for (const char *method : {"GET", "POST"}) {
            // Compares the characters; comparing the two char pointers would not be reliable.
            const bool get = QByteArrayView(method) == "GET";
            const auto row = [&](const char *name) -> QTestData & { return QTest::addRow("%s %s", method, name); };
            // A refused connection carried no request, so even a POST may go on to the next
            // address.
            row("refused at connect") << method << "refused" << QByteArray() << ok << 1 << "ok" << 0;
            // The connection was made and the request may have been read. A GET can be repeated
            // harmlessly; a POST stops here with no status code.
            row("no answer") << method << "silent" << QByteArray() << ok << (get ? 1 : 0)
                             << (get ? "ok" : "connect_failed: no answer: ") << 0;
            row("gateway page") << method << "answer" << gateway << ok << (get ? 1 : 0) << (get ? "ok" : "HTTP 502")
                                << (get ? 0 : 502);
            row("empty 503") << method << "answer" << busy << ok << (get ? 1 : 0) << (get ? "ok" : "HTTP 503")
                             << (get ? 0 : 503);
            // An HTML page instead of the envelope, with a status of 200. The GET tries the next
            // address, while the POST reports the unreadable answer as a PlainError.
            row("HTML page with 200") << method << "answer" << portal << ok << (get ? 1 : 0) << (get ? "ok" : "plain") << 0;
        }
        // Both pass through every address, ask for the refresh (in cooldown
        // here), and show the last answer as it was.
        QTest::newRow("GET every address 502") << "GET" << "answer" << gateway << gateway << 2 << "HTTP 502" << 502;
        // A 404 with a JSON message is the panel's own answer, so another address would say the
        // same and is not asked.
        QTest::newRow("GET a real 404 stays") << "GET" << "answer" << answer("404 Not Found", R"({"message":"订单不存在"})")
                                              << ok << 0 << "订单不存在" << 404;
    }
    void onlyUnsentPostsGoToTheNextAddress()
    {
        QFETCH(QString, method);
        QFETCH(QString, first);
        QFETCH(QByteArray, firstAnswer);
        QFETCH(QByteArray, secondAnswer);
        QFETCH(int, secondRequests);
        QFETCH(QString, expected);
        QFETCH(int, httpCode);

        Host host(http::BridgeLimits{2000, 1500});
        test::LoopbackServer second({}, {}, "127.0.0.12");
        second.setResponse(secondAnswer);
        std::optional<test::LoopbackServer> firstServer;
        if (first != QLatin1StringView("refused")) {
            // Both servers share one port on different loopback addresses, because the panel URL
            // has a single port and pinning swaps only the address. In the "refused" case no
            // server is created, and nothing listens on 127.0.0.11.
            firstServer.emplace(QString(), QString(), "127.0.0.11", second.port());
            firstServer->setSilent(first == QLatin1StringView("silent"));
            firstServer->setResponse(firstAnswer);
        }
        host.seed(QStringLiteral("127.0.0.11,127.0.0.12"), host.now - 1000);
        auto endpoints = host.endpoints({});
        app::blockingWait(endpoints->loadCachedEndpoints());
        PanelClient client(host.commands, *endpoints, {QStringLiteral("http://panel.vexil.test:%1").arg(second.port())});

        RequestOptions options = method == QLatin1StringView("POST")
            ? postRequest(client.standardHeaders(), Json{{"trade_no", "2026121500001"}})
            : getRequest(client.standardHeaders());
        const Outcome o = run(client, QStringLiteral("/api/v1/user/order/cancel"), options);
        if (expected == QLatin1StringView("ok")) {
            QVERIFY2(o.ok, qPrintable(o.message));
        } else if (expected == QLatin1StringView("plain")) {
            QVERIFY2(o.plain, qPrintable(o.message));
        } else {
            // Only the start is compared, as the connect_failed message goes on with details that
            // vary.
            QVERIFY2(!o.ok && o.message.startsWith(expected), qPrintable(o.message));
            QCOMPARE(o.httpCode.value_or(0), httpCode);
        }
        // For the row where both addresses answer 502 this is 2: the first pass asks .11 and .12,
        // the skipped refresh restarts the list, and the second pass asks both again.
        QCOMPARE(second.requests().size(), secondRequests);
        if (firstServer && first != QLatin1StringView("silent")) {
            // An address that answered is asked once per pass at most.
            QVERIFY(firstServer->requests().size() <= 2);
        }
    }

    void oversizedAnswersStop_data()
    {
        QTest::addColumn<QByteArray>("raw");
        // 1536 KiB of filler against the limit of 1024 KiB set in the test. The JSON around it is
        // well formed, so size is the one reason to fail.
        const QByteArray big(1536 * 1024, 'x');
        // Content-Length gives the size away before the body arrives. The next row has no such
        // header, so the excess shows only by counting the received bytes.
        QTest::newRow("announced length") << answer("200 OK", "{\"data\":\"" + big + "\"}");
        QTest::newRow("until the connection closes")
            << QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n{\"data\":\"" + big + "\"}");
    }
    void oversizedAnswersStop()
    {
        QFETCH(QByteArray, raw);
        Host host(http::BridgeLimits{10000, 20000, 1024 * 1024});
        test::LoopbackServer panel;
        panel.setResponse(raw);
        auto endpoints = host.endpoints({});
        PanelClient client(host.commands, *endpoints, {QStringLiteral("http://127.0.0.1:%1").arg(panel.port())});
        const Outcome o = run(client, QStringLiteral("/api/v1/user/plan/fetch"));
        QCOMPARE(o.message, QStringLiteral("服务器的应答过大，已停止接收"));
        QCOMPARE(panel.requests().size(), 1); // not a network failure: nothing is retried
    }

    // An account that ran out gets a refusal without words, or nothing.
    void unavailableSubscriptionSaysWhy_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("httpCode");
        const QString why = QStringLiteral("订阅不可用：套餐已到期、流量已用尽或账号已停用");
        // A 401 or 403 without words gets the explanation and keeps its code; the panel's own
        // words, when present, take precedence.
        QTest::newRow("403 empty") << answer("403 Forbidden", "") << why << 403;
        QTest::newRow("401 empty") << answer("401 Unauthorized", "") << why << 401;
        QTest::newRow("200 empty") << answer("200 OK", "") << why << 0;
        // A body of nothing but white space counts as empty.
        QTest::newRow("200 blank lines") << answer("200 OK", "\n  \n") << why << 0;
        QTest::newRow("403 with the panel's words") << answer("403 Forbidden", R"({"message":"token is error"})")
                                                    << "token is error" << 403;
        // A server error says nothing about the account, so the explanation would mislead here.
        QTest::newRow("500 empty stays technical") << answer("500 Internal Server Error", "") << "HTTP 500" << 500;
    }
    void unavailableSubscriptionSaysWhy()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QString, message);
        QFETCH(int, httpCode);
        Host host;
        test::LoopbackServer panel;
        panel.setResponse(raw);
        auto endpoints = host.endpoints({});
        PanelClient client(host.commands, *endpoints, {QStringLiteral("http://127.0.0.1:%1").arg(panel.port())});
        try {
            app::blockingWait(fetchClientSubscribe(client, QStringLiteral("tok")));
            QFAIL("an unusable subscription answer was taken");
        } catch (const PassportApiError &e) {
            QCOMPARE(e.message(), message);
            QCOMPARE(e.httpCode().value_or(0), httpCode);
        } catch (const PlainError &e) {
            QCOMPARE(e.message(), message);
            // A PlainError has no status code, so it is acceptable only for the rows that expect
            // none, those answered with 200.
            QCOMPARE(0, httpCode);
        }
    }

    void typedCallsSendWhatThePanelExpects()
    {
        Host host;
        test::LoopbackServer panel;
        panel.setResponse(answer("200 OK", R"({"data":{"token":"t","auth_data":"Bearer z"}})"));
        auto endpoints = host.endpoints({});
        PanelClient client(host.commands, *endpoints, {QStringLiteral("http://127.0.0.1:%1").arg(panel.port()), true});

        // The last argument is blank, and the exact body compared below shows that it is left out,
        // not sent as an empty field.
        app::blockingWait(registerAccount(client, QStringLiteral("a@b.c"), QStringLiteral("pw"), QStringLiteral("123456"), QStringLiteral("   ")));
        test::SeenRequest seen = panel.requests().last();
        QVERIFY(seen.head.startsWith("POST /api/v2/passport/auth/register HTTP/1.1"));
        QCOMPARE(seen.body, QByteArray(R"({"email":"a@b.c","password":"pw","email_code":"123456"})"));
        QVERIFY(seen.head.contains("\r\nUser-Agent: mac-app/1.0.0 (Board; sing-box sidecar; language zh_CN)\r\n"));
        QVERIFY(seen.head.contains("\r\nContent-Type: application/json\r\n"));

        app::blockingWait(fetchClientSubscribe(client, QStringLiteral("ab+c/d=")));
        seen = panel.requests().last();
        // The token "ab+c/d=" must arrive as "ab%2Bc%2Fd%3D": a bare plus sign in a query is often
        // read as a space, which would change the token.
        QVERIFY(seen.head.startsWith("GET /api/v1/client/subscribe?token=ab%2Bc%2Fd%3D&flag=sing-box%201.12.0 HTTP/1.1"));
        QVERIFY(seen.head.contains("\r\nAccept: */*\r\n"));
        // A GET has no body to describe, and the token in the query is the only credential sent.
        QVERIFY(!seen.head.contains("Content-Type"));
        QVERIFY(!seen.head.contains("Authorization"));

        // A 304 has no body; it must give an empty result, not an error.
        panel.setResponse(answer("304 Not Modified", ""));
        QVERIFY(app::blockingWait(fetchUserServers(client, QStringLiteral("Bearer z"))).isEmpty());
        QVERIFY(panel.requests().last().head.contains("\r\nAuthorization: Bearer z\r\n"));
        // The same call must throw on a 401, so that an expired login is not mistaken for an empty
        // server list.
        panel.setResponse(answer("401 Unauthorized", R"({"message":"token expired"})"));
        try {
            app::blockingWait(fetchUserServers(client, QStringLiteral("Bearer z")));
            QFAIL("a 401 was taken as success");
        } catch (const PassportApiError &e) {
            QCOMPARE(e.httpCode().value_or(0), 401);
        }
        QVERIFY(!app::blockingWait(isAdminLoggedIn(client, QStringLiteral("  "))));
    }
};

// Provides a QCoreApplication without a GUI: the sockets and blockingWait need an event loop, but
// nothing here draws.
QTEST_GUILESS_MAIN(TestPanelTransport)
#include "tst_panel_transport.moc"
