// The engine stand-in, run as the supervisor runs it: a child process with a
// configuration file and a work directory, talked to over loopback sockets.
// Every listener here and in the configurations uses port 0; the engine's
// real ports come from its own "started at" / "listening at" lines.

#include "standin_process.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

using namespace standin_test;

namespace {

const char kTokyo[] = "🇯🇵 Tokyo 02";

struct Answer {
    int status = 0;
    QByteArray body;
    Json json() const { return Json::parse(body.constData(), body.constData() + body.size(), nullptr, false); }
};

// One controller call; `path` is already percent-encoded where it needs to be.
Answer call(quint16 port, const QByteArray &method, const QByteArray &path, const QByteArray &body = {},
            const QByteArray &authorization = {})
{
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(QUrl::fromEncoded("http://127.0.0.1:" + QByteArray::number(port) + path, QUrl::StrictMode));
    if (!body.isEmpty()) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    }
    if (!authorization.isEmpty()) {
        request.setRawHeader("Authorization", authorization);
    }
    QNetworkReply *reply = manager.sendCustomRequest(request, method, body);
    Answer answer;
    if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, kWaitMs)) {
        reply->abort();
    }
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    delete reply;
    return answer;
}

QByteArray encoded(const QString &name)
{
    return QUrl::toPercentEncoding(name);
}

class EchoServer : public QTcpServer {
public:
    EchoServer()
    {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->write(socket->readAll()); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
};

// Reads until the peer's FIN, then answers with the byte count and closes:
// a reply that only exists if the half-close got through.
class CountingServer {
public:
    CountingServer()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(m_fd, 4);
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length);
        port = ntohs(address.sin_port);
        m_thread = std::thread([this] {
            const int client = ::accept(m_fd, nullptr, nullptr);
            if (client < 0) {
                return;
            }
            qint64 total = 0;
            char buffer[16384];
            for (;;) {
                const ssize_t n = ::read(client, buffer, sizeof buffer);
                if (n <= 0) {
                    break;
                }
                total += n;
            }
            const QByteArray answer = "got " + QByteArray::number(total);
            const ssize_t written = ::write(client, answer.constData(), size_t(answer.size()));
            Q_UNUSED(written);
            ::close(client);
        });
    }
    ~CountingServer()
    {
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        m_thread.join();
    }

    quint16 port = 0;

private:
    int m_fd = -1;
    std::thread m_thread;
};

// Blocking helpers for the raw client of the half-close test.
int connectBlocking(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout = {kWaitMs / 1000, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const QByteArray &data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n <= 0) {
            return false;
        }
        done += n;
    }
    return true;
}

QByteArray receive(int fd, qsizetype atLeast)
{
    QByteArray got;
    char buffer[4096];
    while (got.size() < atLeast) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        got.append(buffer, n);
    }
    return got;
}

QByteArray receiveToEnd(int fd)
{
    return receive(fd, std::numeric_limits<qsizetype>::max());
}

} // namespace

class TestEngineStandin : public QObject {
    Q_OBJECT

    QTcpServer m_live; // accepts: a line that answers
    quint16 m_closedPort = 0; // nothing listens: a line that is down

    // The shape the client writes: a selector over the lines, utility outbounds
    // outside it, `clash_mode` rules, a mixed inbound and the controller.
    Json baseConfig() const
    {
        Json config = Json::parse(R"({
          "log": {"level": "info"},
          "dns": {"servers": [{"type": "local", "tag": "local"}]},
          "inbounds": [{"type": "mixed", "tag": "mixed-in", "listen": "127.0.0.1", "listen_port": 0}],
          "outbounds": [
            {"type": "vless", "tag": "hk-01", "server": "127.0.0.1", "server_port": 1,
             "uuid": "bf000d23-0752-40b4-affe-68f7707a9661"},
            {"type": "trojan", "tag": "🇯🇵 Tokyo 02", "server": "127.0.0.1", "server_port": 1, "password": "pw"},
            {"type": "direct", "tag": "direct"},
            {"type": "selector", "tag": "proxy-selector", "outbounds": ["hk-01", "🇯🇵 Tokyo 02"],
             "default": "hk-01", "interrupt_exist_connections": true}
          ],
          "route": {
            "rules": [
              {"action": "sniff"},
              {"ip_is_private": true, "outbound": "direct"},
              {"clash_mode": "Global", "outbound": "proxy-selector"},
              {"domain_suffix": [".cn"], "outbound": "direct", "clash_mode": "Rule"}
            ],
            "final": "proxy-selector"
          },
          "experimental": {"clash_api": {"external_controller": "127.0.0.1:0", "default_mode": "Rule"}}
        })");
        config["outbounds"][0]["server_port"] = m_live.serverPort();
        config["outbounds"][1]["server_port"] = m_closedPort;
        return config;
    }

    QByteArray textOf(const Json &config) const { return QByteArray::fromStdString(config.dump(2)); }

private slots:
    void initTestCase()
    {
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        QVERIFY2(QFileInfo(engineBinary()).isExecutable(), qPrintable(engineBinary()));
        QVERIFY(m_live.listen(QHostAddress::LocalHost, 0));
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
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
        engine.workDir = engine.dir.filePath(QStringLiteral("not/yet/made"));
        engine.logFile = output;
        Json config = baseConfig();
        if (!output.isEmpty()) {
            config["log"]["output"] = output.toStdString();
        }
        if (withRuleSet) {
            config["route"]["rule_set"] = Json::array(
                {{{"type", "local"}, {"tag", "geosite-cn"}, {"format", "binary"}, {"path", "rules/geosite-cn.srs"}}});
            // Header, rule-set version 3, and the start of a zlib stream.
            QVERIFY(vexil::test::writeFile(engine.workDir + QStringLiteral("/rules/geosite-cn.srs"),
                                           QByteArray("SRS\x03\x78\x9c\x03\x00", 8)));
        }
        QVERIFY2(engine.start(config), engine.describe().constData());

        const QByteArray portLine = "inbound/mixed[mixed-in]: tcp server started at 127.0.0.1:"
                                    + QByteArray::number(engine.mixedPort) + '\n';
        const QByteArray log = engine.log();
        QVERIFY2(engine.mixedPort != 0 && log.contains(portLine), log.constData());
        QVERIFY2(engine.out().isEmpty(), engine.describe().constData());
        if (output.isEmpty()) {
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
        const qsizetype inbound = log.indexOf("inbound/mixed[mixed-in]: tcp server started at");
        const qsizetype controller = log.indexOf("clash-api: restful api listening at");
        QVERIFY2(inbound >= 0 && controller > inbound, log.constData());
    }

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
        QVERIFY2(QRegularExpression(QStringLiteral(R"(^WARN\[\d+\] inbound/tun\[tun-in\]: )"),
                                    QRegularExpression::MultilineOption)
                     .match(QString::fromUtf8(engine.log()))
                     .hasMatch(),
                 engine.describe().constData());
        QVERIFY(!engine.err().contains("FATAL"));
    }

    void proxiesListEveryOutboundInConfigurationOrder()
    {
        Engine engine;
        QVERIFY2(engine.start(baseConfig()), engine.describe().constData());
        const Answer list = call(engine.controllerPort, "GET", "/proxies");
        QCOMPARE(list.status, 200);
        Json proxies = list.json()["proxies"];
        QStringList names;
        for (const auto &[name, value] : proxies.items()) {
            names << QString::fromStdString(name);
        }
        QCOMPARE(names, (QStringList{QStringLiteral("GLOBAL"), QStringLiteral("hk-01"), QString::fromUtf8(kTokyo),
                                     QStringLiteral("direct"), QStringLiteral("proxy-selector")}));
        COMPARE_JSON(proxies["proxy-selector"]["type"], "Selector");
        COMPARE_JSON(proxies["proxy-selector"]["now"], "hk-01");
        COMPARE_JSON(proxies["proxy-selector"]["all"], Json::array({"hk-01", kTokyo}));
        COMPARE_JSON(proxies["hk-01"]["type"], "VLESS");
        COMPARE_JSON(proxies[kTokyo]["type"], "Trojan");
        COMPARE_JSON(proxies["direct"]["type"], "Direct");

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
        QTest::addColumn<QString>("nowAfter");

        const QString tokyo = QString::fromUtf8(kTokyo);
        QTest::newRow("member") << QStringLiteral("proxy-selector")
                                << QByteArray::fromStdString(Json{{"name", kTokyo}}.dump()) << 204 << QByteArray()
                                << tokyo;
        QTest::newRow("not a selector") << QStringLiteral("hk-01") << QByteArray(R"({"name":"direct"})") << 400
                                        << QByteArray("Must be a Selector") << QStringLiteral("hk-01");
        QTest::newRow("not a member") << QStringLiteral("proxy-selector") << QByteArray(R"({"name":"direct"})") << 400
                                      << QByteArray("Selector update error: not found") << QStringLiteral("hk-01");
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
        QTest::newRow("matched without case, stored as configured") << QByteArray("global") << QStringLiteral("Global");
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
        COMPARE_JSON(before.json()["mode-list"], Json::array({"Global", "Rule"}));
        const Answer patch = call(engine.controllerPort, "PATCH", "/configs", R"({"mode":")" + requested + R"("})");
        QCOMPARE(patch.status, 204);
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
        QTest::newRow("line that answers") << QStringLiteral("hk-01") << "?timeout=5000" + url << 200 << QByteArray();
        QTest::newRow("line that is down")
            << QString::fromUtf8(kTokyo) << "?timeout=5000" + url << 503
            << QByteArray("An error occurred in the delay test");
        QTest::newRow("selector tests its current member")
            << QStringLiteral("proxy-selector") << "?timeout=5000" + url << 200 << QByteArray();
        QTest::newRow("detour is dialed first") << QStringLiteral("relay") << "?timeout=5000" + url << 200 << QByteArray();
        QTest::newRow("direct dials the probe host") << QStringLiteral("direct") << "?timeout=5000" + url << 200
                                                     << QByteArray();
        QTest::newRow("GLOBAL is not looked up by name")
            << QStringLiteral("GLOBAL") << "?timeout=5000" + url << 404 << QByteArray("Resource not found");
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
        connect(&probed, &QTcpServer::newConnection, &probed, [&probed, &seen] {
            while (QTcpSocket *socket = probed.nextPendingConnection()) {
                ++seen;
                socket->deleteLater();
            }
        });
        Engine engine;
        QVERIFY2(engine.start(baseConfig()), engine.describe().constData());

        const QString url = QStringLiteral("%1://127.0.0.1:%2/generate_204").arg(scheme).arg(probed.serverPort());
        // Whether the default URL answers depends on this machine's network; only the target matters here.
        const Answer answer =
            call(engine.controllerPort, "GET", "/proxies/direct/delay?timeout=2000&url=" + QUrl::toPercentEncoding(url));
        QVERIFY2(answer.status == 200 || answer.status == 503 || answer.status == 504, answer.body.constData());
        QTest::qWait(100);
        QCOMPARE(seen, connections);
    }

    void secretGuardsTheController_data()
    {
        QTest::addColumn<QByteArray>("authorization");
        QTest::addColumn<int>("status");
        QTest::newRow("no header") << QByteArray() << 401;
        QTest::newRow("wrong secret") << QByteArray("Bearer guess") << 401;
        QTest::newRow("right secret") << QByteArray("Bearer s3cret") << 200;
    }
    void secretGuardsTheController()
    {
        QFETCH(QByteArray, authorization);
        QFETCH(int, status);
        Engine engine;
        Json config = baseConfig();
        config["experimental"]["clash_api"]["secret"] = "s3cret";
        QVERIFY2(engine.start(config), engine.describe().constData());
        const Answer answer = call(engine.controllerPort, "GET", "/proxies", {}, authorization);
        QCOMPARE(answer.status, status);
        if (status == 401) {
            COMPARE_JSON(answer.json(), (Json{{"message", "Unauthorized"}}));
        }
    }

    void mixedPortRelaysConcurrentStreams_data()
    {
        QTest::addColumn<int>("proxyType");
        QTest::newRow("HTTP CONNECT") << int(QNetworkProxy::HttpProxy);
        QTest::newRow("SOCKS5") << int(QNetworkProxy::Socks5Proxy);
    }
    void mixedPortRelaysConcurrentStreams()
    {
        QFETCH(int, proxyType);
        EchoServer echo;
        QVERIFY(echo.isListening());
        Engine engine;
        QVERIFY2(engine.start(baseConfig()), engine.describe().constData());

        constexpr int kStreams = 8;
        constexpr int kBytes = 300 * 1024;
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        std::vector<QByteArray> sent(kStreams);
        std::vector<QByteArray> received(kStreams);
        for (int i = 0; i < kStreams; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->setProxy(QNetworkProxy(QNetworkProxy::ProxyType(proxyType), QStringLiteral("127.0.0.1"),
                                           engine.mixedPort));
            QTcpSocket *raw = socket.get();
            connect(raw, &QTcpSocket::readyRead, raw, [raw, &received, i] { received[size_t(i)] += raw->readAll(); });
            socket->connectToHost(QStringLiteral("127.0.0.1"), echo.serverPort());
            for (int b = 0; b < kBytes; ++b) {
                sent[size_t(i)].append(char('A' + (b * 7 + i) % 26));
            }
            sockets.push_back(std::move(socket));
        }
        for (int i = 0; i < kStreams; ++i) {
            QTRY_VERIFY_WITH_TIMEOUT(sockets[size_t(i)]->state() == QAbstractSocket::ConnectedState, kWaitMs);
            sockets[size_t(i)]->write(sent[size_t(i)]);
        }
        for (int i = 0; i < kStreams; ++i) {
            QTRY_VERIFY_WITH_TIMEOUT(received[size_t(i)].size() >= kBytes, kWaitMs);
            QVERIFY2(received[size_t(i)] == sent[size_t(i)], qPrintable(QStringLiteral("stream %1 mixed up").arg(i)));
        }
    }

    void plainHttpReachesTheOriginInOriginForm()
    {
        QTcpServer origin;
        QVERIFY(origin.listen(QHostAddress::LocalHost, 0));
        QByteArray seen;
        connect(&origin, &QTcpServer::newConnection, &origin, [&origin, &seen] {
            QTcpSocket *socket = origin.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [socket, &seen] {
                seen += socket->readAll();
                if (seen.contains("\r\n\r\n")) {
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
                    socket->disconnectFromHost();
                }
            });
        });
        Engine engine;
        QVERIFY2(engine.start(baseConfig()), engine.describe().constData());

        QNetworkAccessManager manager;
        manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), engine.mixedPort));
        QNetworkReply *reply = manager.get(
            QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/hello?x=1").arg(origin.serverPort()))));
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), kWaitMs);
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll(), QByteArray("hello"));
        delete reply;
        QVERIFY2(seen.startsWith("GET /hello?x=1 HTTP/1.1\r\n"), seen.constData());
        QVERIFY2(!seen.toLower().contains("proxy-connection"), seen.constData());
    }

    void halfCloseReachesTheDestination_data()
    {
        QTest::addColumn<bool>("socks");
        QTest::newRow("SOCKS5") << true;
        QTest::newRow("HTTP CONNECT") << false;
    }
    void halfCloseReachesTheDestination()
    {
        QFETCH(bool, socks);
        CountingServer destination;
        Engine engine;
        QVERIFY2(engine.start(baseConfig()), engine.describe().constData());

        const int fd = connectBlocking(engine.mixedPort);
        QVERIFY(fd >= 0);
        const auto closeFd = qScopeGuard([fd] { ::close(fd); });
        if (socks) {
            QVERIFY(sendAll(fd, QByteArray("\x05\x01\x00", 3)));
            QCOMPARE(receive(fd, 2), QByteArray("\x05\x00", 2));
            QByteArray request("\x05\x01\x00\x01\x7f\x00\x00\x01", 8);
            request.append(char(destination.port >> 8)).append(char(destination.port & 0xff));
            QVERIFY(sendAll(fd, request));
            QCOMPARE(receive(fd, 10).left(2), QByteArray("\x05\x00", 2));
        } else {
            const QByteArray target = "127.0.0.1:" + QByteArray::number(destination.port);
            QVERIFY(sendAll(fd, "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n"));
            QByteArray head;
            while (!head.contains("\r\n\r\n")) {
                const QByteArray more = receive(fd, 1);
                QVERIFY(!more.isEmpty());
                head += more;
            }
            QVERIFY2(head.startsWith("HTTP/1.1 200"), head.constData());
        }
        const QByteArray payload(100000, 'x');
        QVERIFY(sendAll(fd, payload));
        QCOMPARE(::shutdown(fd, SHUT_WR), 0);
        QCOMPARE(receiveToEnd(fd), QByteArray("got 100000"));
    }

    void closingConnectionsFromTheController_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("DELETE /connections") << QByteArray("DELETE") << QByteArray("/connections") << QByteArray();
        QTest::newRow("selector leaves the member in use")
            << QByteArray("PUT") << QByteArray("/proxies/proxy-selector")
            << QByteArray::fromStdString(Json{{"name", kTokyo}}.dump());
    }
    void closingConnectionsFromTheController()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, body);
        EchoServer echo;
        Engine engine;
        QVERIFY2(engine.start(baseConfig()), engine.describe().constData());

        QTcpSocket socket;
        socket.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), engine.mixedPort));
        socket.connectToHost(QStringLiteral("127.0.0.1"), echo.serverPort());
        QTRY_VERIFY_WITH_TIMEOUT(socket.state() == QAbstractSocket::ConnectedState, kWaitMs);
        socket.write("ping");
        QTRY_COMPARE_WITH_TIMEOUT(socket.bytesAvailable(), qint64(4), kWaitMs);

        Json open = call(engine.controllerPort, "GET", "/connections").json()["connections"];
        QCOMPARE(open.size(), size_t(1));
        COMPARE_JSON(open[0]["chains"], Json::array({"hk-01", "proxy-selector"}));

        QCOMPARE(call(engine.controllerPort, method, path, body).status, 204);
        QTRY_VERIFY_WITH_TIMEOUT(socket.state() == QAbstractSocket::UnconnectedState, kWaitMs);
        COMPARE_JSON(call(engine.controllerPort, "GET", "/connections").json()["connections"], Json::array());
    }

    void trafficReportsProxiedBytes_data()
    {
        QTest::addColumn<bool>("webSocket");
        QTest::newRow("WebSocket") << true;
        QTest::newRow("chunked HTTP") << false;
    }
    void trafficReportsProxiedBytes()
    {
        QFETCH(bool, webSocket);
        EchoServer echo;
        Engine engine;
        QVERIFY2(engine.start(baseConfig()), engine.describe().constData());

        QList<QByteArray> samples;
        QWebSocket ws;
        QTcpSocket stream;
        QByteArray streamed;
        if (webSocket) {
            connect(&ws, &QWebSocket::textMessageReceived, &ws,
                    [&samples](const QString &message) { samples << message.toUtf8(); });
            ws.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/traffic").arg(engine.controllerPort)));
            QTRY_VERIFY_WITH_TIMEOUT(ws.state() == QAbstractSocket::ConnectedState, kWaitMs);
        } else {
            connect(&stream, &QTcpSocket::readyRead, &stream, [&] {
                streamed += stream.readAll();
                static const QRegularExpression line(QStringLiteral(R"(\{"up":\d+,"down":\d+\}\n)"));
                samples.clear();
                for (const QRegularExpressionMatch &m : line.globalMatch(QString::fromUtf8(streamed))) {
                    samples << m.captured(0).toUtf8();
                }
            });
            stream.connectToHost(QHostAddress::LocalHost, engine.controllerPort);
            QVERIFY(stream.waitForConnected(kWaitMs));
            stream.write("GET /traffic HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            // Bytes moved before the stream answered belong to no sample.
            QTRY_VERIFY_WITH_TIMEOUT(streamed.contains("\r\n\r\n"), kWaitMs);
        }

        QTcpSocket proxied;
        proxied.setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), engine.mixedPort));
        proxied.connectToHost(QStringLiteral("127.0.0.1"), echo.serverPort());
        QTRY_VERIFY_WITH_TIMEOUT(proxied.state() == QAbstractSocket::ConnectedState, kWaitMs);
        proxied.write(QByteArray(64 * 1024, 'z'));
        QTRY_COMPARE_WITH_TIMEOUT(proxied.bytesAvailable(), qint64(64 * 1024), kWaitMs);

        const auto totals = [&samples] {
            qint64 up = 0;
            qint64 down = 0;
            for (const QByteArray &sample : samples) {
                const Json json = Json::parse(sample.constData(), sample.constData() + sample.size(), nullptr, false);
                if (json.is_object()) {
                    up += json.value("up", qint64(0));
                    down += json.value("down", qint64(0));
                }
            }
            return std::pair{up, down};
        };
        QTRY_VERIFY_WITH_TIMEOUT(totals().first >= 64 * 1024 && totals().second >= 64 * 1024, kWaitMs);
        if (!webSocket) {
            QVERIFY2(streamed.contains("Transfer-Encoding: chunked\r\n"), streamed.constData());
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
            engine.environment.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
        }
        if (exitCode >= 0) {
            engine.start(baseConfig());
            QVERIFY(engine.waitForExit());
            QCOMPARE(engine.process.exitStatus(), QProcess::NormalExit);
            QCOMPARE(engine.process.exitCode(), exitCode);
            return;
        }
        QVERIFY2(engine.start(baseConfig()), engine.describe().constData());
        QVERIFY(engine.err().startsWith(firstStderrLine));
        QCOMPARE(call(engine.controllerPort, "GET", "/version").status, 200);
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
        QCOMPARE(::kill(pid_t(engine.process.processId()), signalNumber), 0);
        QVERIFY(engine.waitForExit());
        QCOMPARE(engine.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(engine.process.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestEngineStandin)
#include "tst_engine_standin.moc"
