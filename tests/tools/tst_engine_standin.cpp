// The engine stand-in, run as the supervisor runs it: a child process with a
// configuration file and a work directory, talked to over loopback sockets.
// Here: where its records go, its start-up order, the controller API and the
// fault switches; the proxy port has its own file.
// Every listener here and in the configurations uses port 0; the engine's
// real ports come from its own "started at" / "listening at" lines.

#include "standin_process.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <csignal>
#include <unistd.h>

using namespace standin_test;

namespace {

// Holds a space and characters outside ASCII on purpose: in a path it has to be percent-encoded,
// in JSON it travels as UTF-8. As a char array it goes into Json directly, but needs fromUtf8() to
// become a QString.
const char kTokyo[] = "🇯🇵 Tokyo 02";

} // namespace

// Each test starts an engine of its own, so a switched selector or mode cannot leak into the next
// row. Shared are only the listening socket and the closed port, both set in initTestCase() and
// left alone afterwards. The slots ending in _data supply the rows for the slot of the same name.
class TestEngineStandin : public QObject {
    Q_OBJECT

    QTcpServer m_live; // accepts: a line that answers
    quint16 m_closedPort = 0; // nothing listens: a line that is down

    // Usable only once initTestCase() has run; before that both ports are 0. Tests change the
    // returned copy freely.
    Json baseConfig() const { return clientShapedConfig(m_live.serverPort(), m_closedPort); }

private slots:
    void initTestCase()
    {
        // Keeps Qt's sockets in this process from being sent through a proxy set on the machine,
        // which could not reach these loopback ports.
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        // A failure in initTestCase() stops the remaining tests, so a wrong directory is reported
        // once, with the path that was tried, and not as a failed start in each test.
        QVERIFY2(QFileInfo(engineBinary()).isExecutable(), qPrintable(engineBinary()));
        // Stays open for the whole run. Nothing here ever writes to a connection it gets, so a
        // test that expects success through this port relies on the connection being accepted and
        // on nothing more.
        QVERIFY(m_live.listen(QHostAddress::LocalHost, 0));
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        // Listening on port 0 lets the system pick a free port; after close() a connection to that
        // number is refused at once, so a line that is down fails quickly instead of timing out.
        m_closedPort = probe.serverPort();
        probe.close();
    }

    // Where the records go is the supervisor's only view of the engine: standard
    // error, or the `log.output` file alone (relative to -D, made on the way),
    // never standard output.
    void logLinesGoWhereTheConfigurationSays_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("withRuleSet");
        QTest::newRow("no output: standard error") << QString() << false;
        QTest::newRow("file under a directory made on the way") << QStringLiteral("box.log") << false;
        QTest::newRow("file, and a local rule-set read from the same directory")
            << QStringLiteral("box.log") << true;
    }
    void logLinesGoWhereTheConfigurationSays()
    {
        QFETCH(QString, output);
        QFETCH(bool, withRuleSet);
        Engine engine;
        // None of these three levels exists yet. In the row with a log file and no rule-set
        // nothing in the test makes them, so the engine has to before it can open its log.
        engine.workDir = engine.dir.filePath(QStringLiteral("not/yet/made"));
        // Tells Engine::log() where to look. It must match the `log.output` set below, since
        // start() finds the ready line and the ports through it.
        engine.logFile = output;
        Json config = baseConfig();
        if (!output.isEmpty()) {
            config["log"]["output"] = output.toStdString();
        }
        if (withRuleSet) {
            // The outer braces are the array's list, the next pair is its one object. The path is
            // relative and the file is written under workDir, so the start succeeds only if the
            // engine resolves it against -D and not against its current directory.
            config["route"]["rule_set"] = Json::array(
                {{{"type", "local"}, {"tag", "geosite-cn"}, {"format", "binary"}, {"path", "rules/geosite-cn.srs"}}});
            // Header, rule-set version 3, and the start of a zlib stream.
            QVERIFY(vexil::test::writeFile(engine.workDir + QStringLiteral("/rules/geosite-cn.srs"),
                                           QByteArray("SRS\x03\x78\x9c\x03\x00", 8)));
        }
        QVERIFY2(engine.start(config), engine.describe().constData());

        // The port was read from this same log, so what the comparison adds is the line's end: the
        // newline must follow the number directly. The separate check for 0 catches a line that
        // never matched.
        const QByteArray portLine = "inbound/mixed[mixed-in]: tcp server started at 127.0.0.1:"
                                    + QByteArray::number(engine.mixedPort) + '\n';
        const QByteArray log = engine.log();
        QVERIFY2(engine.mixedPort != 0 && log.contains(portLine), log.constData());
        // Checked in each row, since a record on standard output would be lost to a supervisor
        // that reads the other two places.
        QVERIFY2(engine.out().isEmpty(), engine.describe().constData());
        if (output.isEmpty()) {
            // The counter must still read 0000, so the engine has to be ready within its first
            // second.
            QVERIFY2(log.contains("INFO[0000] sing-box started ("), log.constData());
        } else {
            // In a file the engine writes the level without the seconds counter.
            QVERIFY2(log.contains("\nINFO sing-box started ("), log.constData());
            QVERIFY2(engine.err().isEmpty(), engine.describe().constData());
        }
    }

    // The controller answering is the client's sign that the engine is up, so
    // it must come after the proxy port is open.
    void controllerOpensAfterTheInbounds()
    {
        Engine engine;
        QVERIFY2(engine.start(baseConfig()), engine.describe().constData());
        const QByteArray log = engine.log();
        // The test for >= 0 is needed: a missing inbound line gives -1, and any controller
        // position would count as later. A missing controller line fails by itself, as -1 is never
        // greater.
        const qsizetype inbound = log.indexOf("inbound/mixed[mixed-in]: tcp server started at");
        const qsizetype controller = log.indexOf("clash-api: restful api listening at");
        QVERIFY2(inbound >= 0 && controller > inbound, log.constData());
    }

    // Making a real tun interface takes privileges a test run normally lacks. The engine has to
    // take the inbound, say so in a warning and still get ready.
    void tunInboundIsAcceptedWithoutAnInterface()
    {
        Engine engine;
        Json config = baseConfig();
        config["inbounds"].push_back(Json{{"type", "tun"},
                                          {"tag", "tun-in"},
                                          {"address", {"172.19.0.1/30"}},
                                          {"auto_route", true},
                                          {"strict_route", true},
                                          {"stack", "system"}});
        QVERIFY2(engine.start(config), engine.describe().constData());
        // MultilineOption lets ^ match at the start of each line; without it only the very first
        // record could match.
        QVERIFY2(QRegularExpression(QStringLiteral(R"(^WARN\[\d+\] inbound/tun\[tun-in\]: )"),
                                    QRegularExpression::MultilineOption)
                     .match(QString::fromUtf8(engine.log()))
                     .hasMatch(),
                 engine.describe().constData());
        // No log file is set here, so standard error holds all the records.
        QVERIFY(!engine.err().contains("FATAL"));
    }

    void proxiesListEveryOutboundInConfigurationOrder()
    {
        Engine engine;
        QVERIFY2(engine.start(baseConfig()), engine.describe().constData());
        const Answer list = call(engine.controllerPort, "GET", "/proxies");
        QCOMPARE(list.status, 200);
        // Not const on purpose: looking up a missing name below then gives null and a failed
        // comparison, where a const object would make it undefined.
        Json proxies = list.json()["proxies"];
        QStringList names;
        // Json keeps keys in the order they were parsed, so this walks the names as the engine
        // sent them. With the sorting json type the check of the order would prove nothing.
        for (const auto &[name, value] : proxies.items()) {
            names << QString::fromStdString(name);
        }
        // GLOBAL is in no configuration; the engine adds it ahead of the four configured
        // outbounds. The parentheses keep the commas of the list from splitting the macro's
        // arguments.
        QCOMPARE(names, (QStringList{QStringLiteral("GLOBAL"), QStringLiteral("hk-01"), QString::fromUtf8(kTokyo),
                                     QStringLiteral("direct"), QStringLiteral("proxy-selector")}));
        // The API has its own spelling of types: "selector" in the configuration comes back as
        // "Selector", "vless" as "VLESS".
        COMPARE_JSON(proxies["proxy-selector"]["type"], "Selector");
        COMPARE_JSON(proxies["proxy-selector"]["now"], "hk-01");
        COMPARE_JSON(proxies["proxy-selector"]["all"], Json::array({"hk-01", kTokyo}));
        COMPARE_JSON(proxies["hk-01"]["type"], "VLESS");
        COMPARE_JSON(proxies[kTokyo]["type"], "Trojan");
        COMPARE_JSON(proxies["direct"]["type"], "Direct");

        // A single proxy is returned as the object itself, without the "proxies" wrapper of the
        // list.
        const Answer one = call(engine.controllerPort, "GET", "/proxies/" + encoded(QString::fromUtf8(kTokyo)));
        QCOMPARE(one.status, 200);
        COMPARE_JSON(one.json()["name"], kTokyo);

        // Listed, but not an outbound the engine finds by name.
        const Answer global = call(engine.controllerPort, "GET", "/proxies/GLOBAL");
        QCOMPARE(global.status, 404);
        COMPARE_JSON(global.json(), (Json{{"message", "Resource not found"}}));
    }

    void selectorSwitch_data()
    {
        QTest::addColumn<QString>("proxy");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("message");
        // What proxy-selector points at afterwards, whichever proxy the request named. The rows
        // that fail expect hk-01, the configured default, and so show that a refused switch
        // changes nothing.
        QTest::addColumn<QString>("nowAfter");

        const QString tokyo = QString::fromUtf8(kTokyo);
        // The body is built through Json because the name is not plain ASCII. Success is a 204
        // without a body, so the message is left empty.
        QTest::newRow("member") << QStringLiteral("proxy-selector")
                                << QByteArray::fromStdString(Json{{"name", kTokyo}}.dump()) << 204 << QByteArray()
                                << tokyo;
        QTest::newRow("not a selector") << QStringLiteral("hk-01") << QByteArray(R"({"name":"direct"})") << 400
                                        << QByteArray("Must be a Selector") << QStringLiteral("hk-01");
        // Same status as the row above, so only the message tells a wrong target from a wrong
        // member. `direct` exists as an outbound but is not in the selector's list.
        QTest::newRow("not a member") << QStringLiteral("proxy-selector") << QByteArray(R"({"name":"direct"})") << 400
                                      << QByteArray("Selector update error: not found") << QStringLiteral("hk-01");
        // The body names a real member, so the 404 can come only from the proxy in the path.
        QTest::newRow("no such proxy") << QStringLiteral("hk-99") << QByteArray(R"({"name":"hk-01"})") << 404
                                       << QByteArray("Resource not found") << QStringLiteral("hk-01");
    }
    void selectorSwitch()
    {
        QFETCH(QString, proxy);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QByteArray, message);
        QFETCH(QString, nowAfter);
        Engine engine;
        QVERIFY2(engine.start(baseConfig()), engine.describe().constData());

        const Answer put = call(engine.controllerPort, "PUT", "/proxies/" + encoded(proxy), body);
        QCOMPARE(put.status, status);
        // An empty message means the response body is not looked at.
        if (!message.isEmpty()) {
            COMPARE_JSON(put.json(), (Json{{"message", message.toStdString()}}));
        }
        const Answer selector = call(engine.controllerPort, "GET", "/proxies/proxy-selector");
        COMPARE_JSON(selector.json()["now"], nowAfter.toStdString());
    }

    void modeSwitch_data()
    {
        QTest::addColumn<QByteArray>("requested");
        QTest::addColumn<QString>("modeAfter");
        // The request says "global" and the mode reads back as "Global", the spelling used in the
        // route rules.
        QTest::newRow("matched without case, stored as configured") << QByteArray("global") << QStringLiteral("Global");
        // No rule names a mode "Direct". The request still gets a 204, so a client cannot tell
        // from the status that nothing changed.
        QTest::newRow("unknown mode ignored") << QByteArray("Direct") << QStringLiteral("Rule");
    }
    void modeSwitch()
    {
        QFETCH(QByteArray, requested);
        QFETCH(QString, modeAfter);
        Engine engine;
        QVERIFY2(engine.start(baseConfig()), engine.describe().constData());

        const Answer before = call(engine.controllerPort, "GET", "/configs");
        COMPARE_JSON(before.json()["mode"], "Rule");
        // The two names used by the `clash_mode` rules of the configuration, in the same order.
        COMPARE_JSON(before.json()["mode-list"], Json::array({"Global", "Rule"}));
        // The mode is pasted into the JSON as it is, so a row must not use characters that need
        // escaping.
        const Answer patch = call(engine.controllerPort, "PATCH", "/configs", R"({"mode":")" + requested + R"("})");
        QCOMPARE(patch.status, 204);
        // Read back with a second request, because both rows get the same status from the PATCH.
        COMPARE_JSON(call(engine.controllerPort, "GET", "/configs").json()["mode"], modeAfter.toStdString());
    }

    void delayTest_data()
    {
        QTest::addColumn<QString>("proxy");
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("message");

        const QByteArray url = "&url=" + QUrl::toPercentEncoding(QStringLiteral("https://127.0.0.1:%1/generate_204")
                                                                     .arg(m_live.serverPort()));
        // hk-01 points at m_live, which accepts and stays silent, so the 200 is earned by the
        // connection alone.
        QTest::newRow("line that answers") << QStringLiteral("hk-01") << "?timeout=5000" + url << 200 << QByteArray();
        QTest::newRow("line that is down")
            << QString::fromUtf8(kTokyo) << "?timeout=5000" + url << 503
            << QByteArray("An error occurred in the delay test");
        // The selector starts on hk-01, the line that answers. Had it tested the Tokyo member, the
        // result would be 503.
        QTest::newRow("selector tests its current member")
            << QStringLiteral("proxy-selector") << "?timeout=5000" + url << 200 << QByteArray();
        // The relay's own server port is closed, so a 200 is possible only if the engine dials
        // hk-01 in its place.
        QTest::newRow("detour is dialed first") << QStringLiteral("relay") << "?timeout=5000" + url << 200 << QByteArray();
        // `direct` has no server of its own, so the host and port of the URL are dialed; they are
        // m_live's as well.
        QTest::newRow("direct dials the probe host") << QStringLiteral("direct") << "?timeout=5000" + url << 200
                                                     << QByteArray();
        QTest::newRow("GLOBAL is not looked up by name")
            << QStringLiteral("GLOBAL") << "?timeout=5000" + url << 404 << QByteArray("Resource not found");
        // mid(1) drops the leading "&", leaving the URL as the only parameter. This row and the
        // two after it use the line that answers, so a 400 can only be due to the timeout.
        QTest::newRow("timeout missing") << QStringLiteral("hk-01") << "?" + url.mid(1) << 400 << QByteArray("Body invalid");
        QTest::newRow("timeout not a number") << QStringLiteral("hk-01") << "?timeout=soon" + url << 400
                                              << QByteArray("Body invalid");
        QTest::newRow("timeout above 32767") << QStringLiteral("hk-01") << "?timeout=40000" + url << 400
                                             << QByteArray("Body invalid");
    }
    void delayTest()
    {
        QFETCH(QString, proxy);
        QFETCH(QByteArray, query);
        QFETCH(int, status);
        QFETCH(QByteArray, message);
        Engine engine;
        // Added for each row, though only one asks for it. It comes last and is not a member of
        // the selector, so the other rows see the usual configuration.
        Json config = baseConfig();
        // A line whose own server is down but which is reached through hk-01.
        config["outbounds"].push_back(Json{{"type", "trojan"},
                                           {"tag", "relay"},
                                           {"server", "127.0.0.1"},
                                           {"server_port", m_closedPort},
                                           {"password", "pw"},
                                           {"detour", "hk-01"}});
        QVERIFY2(engine.start(config), engine.describe().constData());

        const Answer answer = call(engine.controllerPort, "GET", "/proxies/" + encoded(proxy) + "/delay" + query);
        QVERIFY2(answer.status == status, answer.body.constData());
        if (status == 200) {
            const Json delay = answer.json()["delay"];
            // The type is checked first, because get<int>() on a missing delay, which reads as
            // null, would throw. A connection over loopback can take less than a millisecond, yet
            // 0 is not accepted.
            QVERIFY2(delay.is_number_integer() && delay.get<int>() > 0, answer.body.constData());
        } else {
            COMPARE_JSON(answer.json(), (Json{{"message", message.toStdString()}}));
        }
    }

    // The engine tests only over TLS and drops a plain-HTTP URL for its default
    // one; for `direct` that changes which server is probed.
    void plainHttpProbeUrlIsReplaced_data()
    {
        QTest::addColumn<QString>("scheme");
        // Connections expected at the URL's own port: 1 when the engine uses the URL, 0 when it
        // puts its default in its place.
        QTest::addColumn<int>("connections");
        QTest::newRow("https URL is probed") << QStringLiteral("https") << 1;
        QTest::newRow("http URL is not") << QStringLiteral("http") << 0;
    }
    void plainHttpProbeUrlIsReplaced()
    {
        QFETCH(QString, scheme);
        QFETCH(int, connections);
        QTcpServer probed;
        QVERIFY(probed.listen(QHostAddress::LocalHost, 0));
        int seen = 0;
        // Runs only while this thread's event loop does, that is inside start(), call() and
        // qWait(). One signal may stand for several waiting connections, hence the loop.
        connect(&probed, &QTcpServer::newConnection, &probed, [&probed, &seen] {
            while (QTcpSocket *socket = probed.nextPendingConnection()) {
                ++seen;
                socket->deleteLater();
            }
        });
        Engine engine;
        QVERIFY2(engine.start(baseConfig()), engine.describe().constData());

        // `direct` is used below because it dials the URL's host itself; another line would
        // connect to its own server whatever the URL said.
        const QString url = QStringLiteral("%1://127.0.0.1:%2/generate_204").arg(scheme).arg(probed.serverPort());
        // Whether the default URL answers depends on this machine's network; only the target matters here.
        const Answer answer =
            call(engine.controllerPort, "GET", "/proxies/direct/delay?timeout=2000&url=" + QUrl::toPercentEncoding(url));
        // Any outcome of a probe will do, but a 400 or 404 would mean the request was turned down
        // before one was made, and the count of 0 would then prove nothing.
        QVERIFY2(answer.status == 200 || answer.status == 503 || answer.status == 504, answer.body.constData());
        // Gives a connection still on its way time to be counted; without it the row that expects
        // 0 could pass too early.
        QTest::qWait(100);
        QCOMPARE(seen, connections);
    }

    void secretGuardsTheController_data()
    {
        QTest::addColumn<QByteArray>("authorization");
        QTest::addColumn<int>("status");
        // call() leaves the header out altogether when the value is empty.
        QTest::newRow("no header") << QByteArray() << 401;
        QTest::newRow("wrong secret") << QByteArray("Bearer guess") << 401;
        QTest::newRow("right secret") << QByteArray("Bearer s3cret") << 200;
        // Shows that the header is compared strictly: extra white space before the secret is not
        // trimmed.
        QTest::newRow("right secret after two spaces") << QByteArray("Bearer  s3cret") << 401;
        QTest::newRow("right secret, another scheme") << QByteArray("Basic s3cret") << 401;
    }
    void secretGuardsTheController()
    {
        QFETCH(QByteArray, authorization);
        QFETCH(int, status);
        Engine engine;
        Json config = baseConfig();
        // The base configuration sets no secret, which is why the other tests get by without a
        // header.
        config["experimental"]["clash_api"]["secret"] = "s3cret";
        QVERIFY2(engine.start(config), engine.describe().constData());
        const Answer answer = call(engine.controllerPort, "GET", "/proxies", {}, authorization);
        QCOMPARE(answer.status, status);
        if (status == 401) {
            COMPARE_JSON(answer.json(), (Json{{"message", "Unauthorized"}}));
        }
    }

    // The engine's CORS layer: the allowed origins (none listed: all of them)
    // and the private-network permission decide what a page may read, and a
    // preflight is answered before the secret is looked at.
    void corsFollowsTheOptions_data()
    {
        QTest::addColumn<QByteArray>("api"); // added to clash_api
        QTest::addColumn<bool>("preflight");
        QTest::addColumn<QByteArray>("origin");
        QTest::addColumn<QByteArray>("allowOrigin"); // empty: none
        QTest::addColumn<QByteArray>("allowPrivateNetwork");
        // Two origins, the second with a wildcard, plus the private-network permission. Rows that
        // use it differ only in the origin sent and in whether it is a preflight.
        const QByteArray listed = QByteArray::fromStdString(
            Json{{"access_control_allow_origin", {"http://a.example", "http*.b.example"}}, {"access_control_allow_private_network", true}}
                .dump());
        QTest::newRow("no list: every origin") << QByteArray("{}") << false << QByteArray("http://evil.example") << QByteArray("*")
                                               << QByteArray();
        // The answer repeats the origin as the request spelled it, not as the list does. The
        // private-network header stays empty although it is permitted, since only a preflight asks
        // for it.
        QTest::newRow("a listed origin, in any case") << listed << false << QByteArray("HTTP://A.example")
                                                      << QByteArray("HTTP://A.example") << QByteArray();
        // The star in "http*.b.example" stands for "://x" here, so it may cover more than a host
        // label.
        QTest::newRow("a wildcard entry") << listed << false << QByteArray("http://x.b.example") << QByteArray("http://x.b.example")
                                          << QByteArray();
        // The request itself still succeeds with 200. Leaving the header out is what makes a
        // browser keep the answer from the page.
        QTest::newRow("an origin not listed") << listed << false << QByteArray("http://evil.example") << QByteArray() << QByteArray();
        QTest::newRow("preflight of a listed origin") << listed << true << QByteArray("http://a.example")
                                                      << QByteArray("http://a.example") << QByteArray("true");
        // Gives the origin as a plain string instead of a list, which the engine takes as well,
        // and leaves the private-network permission at its default.
        QTest::newRow("preflight without the private network")
            << QByteArray::fromStdString(Json{{"access_control_allow_origin", "http://a.example"}}.dump()) << true << QByteArray("http://a.example")
            << QByteArray("http://a.example") << QByteArray();
        QTest::newRow("preflight of an origin not listed") << listed << true << QByteArray("http://evil.example") << QByteArray()
                                                           << QByteArray();
    }
    void corsFollowsTheOptions()
    {
        QFETCH(QByteArray, api);
        QFETCH(bool, preflight);
        QFETCH(QByteArray, origin);
        QFETCH(QByteArray, allowOrigin);
        QFETCH(QByteArray, allowPrivateNetwork);
        Engine engine;
        Json config = baseConfig();
        config["experimental"]["clash_api"]["secret"] = "s3cret";
        const Json options = Json::parse(api.toStdString());
        // Lays the row's options over the `clash_api` object, keeping the controller address,
        // default mode and secret already there.
        for (const auto &item : options.items()) {
            config["experimental"]["clash_api"][item.key()] = item.value();
        }
        QVERIFY2(engine.start(config), engine.describe().constData());
        // The preflight carries no Authorization header although a secret is set, as browsers send
        // none with it; the 200 below shows it is not held back. The plain request has to bring
        // the secret.
        const Answer answer = preflight
            ? call(engine.controllerPort, "OPTIONS", "/configs", {}, {},
                   {{"Origin", origin}, {"Access-Control-Request-Method", "patch"},
                    {"Access-Control-Request-Headers", "authorization,content-type"},
                    {"Access-Control-Request-Private-Network", "true"}})
            : call(engine.controllerPort, "GET", "/version", {}, "Bearer s3cret", {{"Origin", origin}});
        QCOMPARE(answer.status, 200);
        // The key must be in lower case, the way call() stores it. An absent header reads as
        // empty, which is how the rows write "none".
        QCOMPARE(answer.headers.value("access-control-allow-origin"), allowOrigin);
        QCOMPARE(answer.headers.value("access-control-allow-private-network"), allowPrivateNetwork);
        if (preflight) {
            QCOMPARE(answer.body, QByteArray());
            // The request asked for "patch" and the answer says "PATCH"; the header names below
            // are likewise returned capitalised and with a space after the comma. An origin that
            // is not allowed gets neither header.
            QCOMPARE(answer.headers.value("access-control-allow-methods"), allowOrigin.isEmpty() ? QByteArray() : QByteArray("PATCH"));
            QCOMPARE(answer.headers.value("access-control-allow-headers"),
                     allowOrigin.isEmpty() ? QByteArray() : QByteArray("Authorization, Content-Type"));
        }
    }

    void faultSwitches_data()
    {
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<int>("exitCode"); // -1: keeps running
        QTest::addColumn<QByteArray>("firstStderrLine");
        QTest::newRow("exit after N ms with the code given")
            << QStringList{QStringLiteral("VEXIL_STANDIN_EXIT_AFTER_MS=300"), QStringLiteral("VEXIL_STANDIN_EXIT_CODE=3")}
            << 3 << QByteArray();
        QTest::newRow("exit after N ms, code 1 by default")
            << QStringList{QStringLiteral("VEXIL_STANDIN_EXIT_AFTER_MS=300")} << 1 << QByteArray();
        QTest::newRow("standard-error line first")
            << QStringList{QStringLiteral("VEXIL_STANDIN_STDERR_LINE=configure tun interface: operation not permitted")}
            << -1 << QByteArray("configure tun interface: operation not permitted\n");
        // Needs no check of its own: start() waits for the ready line, and the controller must
        // answer afterwards despite the delay.
        QTest::newRow("listeners opened late")
            << QStringList{QStringLiteral("VEXIL_STANDIN_READY_DELAY_MS=300")} << -1 << QByteArray();
    }
    void faultSwitches()
    {
        QFETCH(QStringList, environment);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, firstStderrLine);
        if (!isStandin()) {
            QSKIP("a real engine has no fault switches");
        }
        Engine engine;
        for (const QString &entry : environment) {
            // Splits at the first "=" only: "VEXIL_STANDIN_EXIT_CODE=3" gives the name and "3",
            // and a value that contains "=" itself stays whole.
            engine.environment.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
        }
        if (exitCode >= 0) {
            // The result is ignored because the exit is timed: the ready line may or may not be
            // out before the process ends, and both are fine here.
            engine.start(baseConfig());
            QVERIFY(engine.waitForExit());
            QCOMPARE(engine.process.exitStatus(), QProcess::NormalExit);
            QCOMPARE(engine.process.exitCode(), exitCode);
            return;
        }
        QVERIFY2(engine.start(baseConfig()), engine.describe().constData());
        // The engine logs to standard error in this test, so the line has to come ahead of its
        // first record. In the row without a line the prefix is empty and matches anything.
        QVERIFY(engine.err().startsWith(firstStderrLine));
        QCOMPARE(call(engine.controllerPort, "GET", "/version").status, 200);
        // Asked last, after a full request, to show that the engine outlives its start-up.
        QVERIFY(engine.running());
    }

    void signalsEndItCleanly_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
    }
    void signalsEndItCleanly()
    {
        QFETCH(int, signalNumber);
        Engine engine;
        QVERIFY2(engine.start(baseConfig()), engine.describe().constData());
#ifdef Q_OS_LINUX
        // `pkill -x sing-box` matches on this name.
        QCOMPARE(vexil::test::readAll(QStringLiteral("/proc/%1/comm").arg(engine.process.processId())),
                 QByteArray("sing-box\n"));
#endif
        // The process is known to be running here, and that matters: processId() is 0 once it has
        // ended, and kill() with 0 would signal the whole process group, this test included.
        QCOMPARE(::kill(pid_t(engine.process.processId()), signalNumber), 0);
        QVERIFY(engine.waitForExit());
        // A process that the signal itself ends is reported as CrashExit, so a normal exit with
        // code 0 shows that the engine caught the signal and shut down on its own.
        QCOMPARE(engine.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(engine.process.exitCode(), 0);
    }
};

// Provides the event loop that QProcess and the network classes need without asking for a display.
// The include after it brings in the moc output, needed because the Q_OBJECT class is defined in a
// .cpp file.
QTEST_GUILESS_MAIN(TestEngineStandin)
#include "tst_engine_standin.moc"
