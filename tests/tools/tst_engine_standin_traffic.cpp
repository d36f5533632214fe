// The stand-in's proxy port as the client's traffic meets it: HTTP CONNECT,
// plain HTTP and SOCKS5 relayed to loopback servers, half-closes passed on,
// connections closed from the controller, and the bytes counted for /traffic.

#include "standin_process.h"

#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

using namespace standin_test;

namespace {

// The member the selector row of closingConnectionsFromTheController switches to. The open
// connection there runs through "hk-01", so choosing this name is a real change of member.
const char kTokyo[] = "🇯🇵 Tokyo 02";

class EchoServer : public QTcpServer {
public:
    // Port 0 lets the system pick a free port, read back later through serverPort(). Nothing
    // reports a failed listen here, so a test that wants to know has to ask isListening().
    EchoServer()
    {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            // Takes everything that is pending, because several clients may be queued by the time
            // the slot runs.
            while (QTcpSocket *socket = nextPendingConnection()) {
                // The socket is also the context object, so the lambda is disconnected when the
                // socket is destroyed and cannot run on a dead pointer.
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
    // Binds and listens before the thread starts, so `port` is valid once the constructor returns
    // and a client can connect even if accept() has not been reached yet: the kernel queues it.
    // One client is served, then the thread ends.
    CountingServer()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(m_fd, 4);
        // The address was bound with sin_port 0, so the port the system chose has to be read back.
        // It arrives in network byte order, hence ntohs.
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length);
        port = ntohs(address.sin_port);
        // A thread of its own is needed because the half-close test blocks in read() on the main
        // thread; a server driven by that thread's event loop would get no turn to answer.
        m_thread = std::thread([this] {
            const int client = ::accept(m_fd, nullptr, nullptr);
            // Reached when no client came: on Linux the destructor's shutdown of the listening
            // socket wakes the blocked accept() with an error, and the thread can be joined.
            if (client < 0) {
                return;
            }
            qint64 total = 0;
            char buffer[16384];
            for (;;) {
                const ssize_t n = ::read(client, buffer, sizeof buffer);
                // Zero is the peer's FIN, the normal way out. A read error ends the count as well,
                // and the answer then carries the smaller total.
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
    // Wakes a waiting accept() first and joins last, since destroying a std::thread that is still
    // joinable terminates the program. A client already accepted must have closed its sending side
    // by now, or the join waits for it.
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
    // Returns a connected descriptor the caller has to close, or -1 with nothing left open. Reads
    // on it give up after kWaitMs in whole seconds, so kWaitMs must be at least 1000: a timeout of
    // zero means waiting without limit.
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

// Repeats write() from the first unsent byte, as a socket may take only part of the buffer. Empty
// data succeeds without a call; false means the connection failed part way and an unknown share
// has arrived.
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

// Returns at least `atLeast` bytes, or fewer on FIN, error or timeout, which look the same to the
// caller. It can also return more, as one read takes up to 4096 bytes, so an exact comparison
// holds only while the peer sends nothing beyond the expected reply.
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

// Asks for a size that is not reached, so the loop in receive() ends through FIN, an error or the
// receive timeout.
QByteArray receiveToEnd(int fd)
{
    return receive(fd, std::numeric_limits<qsizetype>::max());
}

} // namespace

class TestEngineStandinTraffic : public QObject {
    Q_OBJECT

    QTcpServer m_live;
    // A port that was free a moment ago and has no listener, the dead counterpart to m_live in the
    // configuration.
    quint16 m_closedPort = 0;

    Json baseConfig() const { return clientShapedConfig(m_live.serverPort(), m_closedPort); }

private slots:
    void initTestCase()
    {
        // Keeps a system proxy setting away from the loopback connections. Sockets with their own
        // setProxy() call are not affected, and those are the ones meant to pass through the
        // engine.
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        QVERIFY2(QFileInfo(engineBinary()).isExecutable(), qPrintable(engineBinary()));
        QVERIFY(m_live.listen(QHostAddress::LocalHost, 0));
        // Binding and releasing a port is how an unused number is found. It is not reserved
        // afterwards; another process could still take it.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        m_closedPort = probe.serverPort();
        probe.close();
    }

    void mixedPortRelaysConcurrentStreams_data()
    {
        QTest::addColumn<int>("proxyType");
        QTest::newRow("HTTP CONNECT") << int(QNetworkProxy::HttpProxy);
        QTest::newRow("SOCKS5") << int(QNetworkProxy::Socks5Proxy);
    }
    // Opens eight streams through one port before waiting for any of them, so their handshakes and
    // data overlap, then compares each echo with what that stream sent. Bytes delivered to the
    // wrong stream show up as a mismatch.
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
        // Sized up front: the readyRead lambdas hold a reference to this vector and index it by
        // stream, so it must not be resized while sockets are live.
        std::vector<QByteArray> received(kStreams);
        for (int i = 0; i < kStreams; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->setProxy(QNetworkProxy(QNetworkProxy::ProxyType(proxyType), QStringLiteral("127.0.0.1"),
                                           engine.mixedPort));
            QTcpSocket *raw = socket.get();
            connect(raw, &QTcpSocket::readyRead, raw, [raw, &received, i] { received[size_t(i)] += raw->readAll(); });
            socket->connectToHost(QStringLiteral("127.0.0.1"), echo.serverPort());
            for (int b = 0; b < kBytes; ++b) {
                // The pattern is shifted by the stream number, so no two streams carry the same
                // data. Byte 0 is 'A' on stream 0 and 'B' on stream 1; byte 1 on stream 0 is 'A' +
                // 7 = 'H'. As 7 and 26 share no factor, the letters repeat only after 26 bytes.
                sent[size_t(i)].append(char('A' + (b * 7 + i) % 26));
            }
            sockets.push_back(std::move(socket));
        }
        for (int i = 0; i < kStreams; ++i) {
            // The QTRY macros run the event loop while they wait, which is what lets the other
            // sockets connect, send and receive in the meantime.
            QTRY_VERIFY_WITH_TIMEOUT(sockets[size_t(i)]->state() == QAbstractSocket::ConnectedState, kWaitMs);
            sockets[size_t(i)]->write(sent[size_t(i)]);
        }
        for (int i = 0; i < kStreams; ++i) {
            // Waits with >= so that surplus bytes do not turn into a timeout; the comparison after
            // it catches them.
            QTRY_VERIFY_WITH_TIMEOUT(received[size_t(i)].size() >= kBytes, kWaitMs);
            QVERIFY2(received[size_t(i)] == sent[size_t(i)], qPrintable(QStringLiteral("stream %1 mixed up").arg(i)));
        }
    }

    // Sends a request through the proxy without a tunnel and inspects what the origin received.
    // The client names the whole URL in its request line; the origin has to see just the path and
    // query.
    void plainHttpReachesTheOriginInOriginForm()
    {
        QTcpServer origin;
        QVERIFY(origin.listen(QHostAddress::LocalHost, 0));
        QByteArray seen;
        connect(&origin, &QTcpServer::newConnection, &origin, [&origin, &seen] {
            QTcpSocket *socket = origin.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [socket, &seen] {
                seen += socket->readAll();
                // The request head may arrive in several pieces, so the answer waits for the blank
                // line that ends it.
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
        // That header is meant for the proxy and must not be passed on. Header names ignore letter
        // case, hence toLower().
        QVERIFY2(!seen.toLower().contains("proxy-connection"), seen.constData());
    }

    void halfCloseReachesTheDestination_data()
    {
        QTest::addColumn<bool>("socks");
        QTest::newRow("SOCKS5") << true;
        QTest::newRow("HTTP CONNECT") << false;
    }
    // Uses raw descriptors because QTcpSocket has no call that closes the sending side alone. The
    // destination is declared first and so destroyed last: the client descriptor is closed and the
    // engine gone before its destructor joins the thread.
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
            // SOCKS5 greeting: version 5, one method offered, method 0 for no authentication. The
            // explicit length is needed because the literal contains zero bytes, where a length
            // taken from the string would stop.
            QVERIFY(sendAll(fd, QByteArray("\x05\x01\x00", 3)));
            QCOMPARE(receive(fd, 2), QByteArray("\x05\x00", 2));
            // Version 5, command 1 (connect), a reserved zero, address type 1 (IPv4), then
            // 127.0.0.1. The port follows high byte first: 8080 is 0x1f90 and goes out as 1f 90.
            QByteArray request("\x05\x01\x00\x01\x7f\x00\x00\x01", 8);
            request.append(char(destination.port >> 8)).append(char(destination.port & 0xff));
            QVERIFY(sendAll(fd, request));
            // The reply is 4 bytes of header, 4 of address and 2 of port. Reading all 10 keeps
            // them out of the later answer; only version and success code are compared, as the
            // bound address may vary.
            QCOMPARE(receive(fd, 10).left(2), QByteArray("\x05\x00", 2));
        } else {
            const QByteArray target = "127.0.0.1:" + QByteArray::number(destination.port);
            QVERIFY(sendAll(fd, "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n"));
            QByteArray head;
            while (!head.contains("\r\n\r\n")) {
                // Waits for at least one more byte. An empty result is a close or a timeout and
                // must fail the test, or the loop would spin. Nothing from the destination can
                // follow the head yet, since it stays silent until the half-close.
                const QByteArray more = receive(fd, 1);
                QVERIFY(!more.isEmpty());
                head += more;
            }
            QVERIFY2(head.startsWith("HTTP/1.1 200"), head.constData());
        }
        const QByteArray payload(100000, 'x');
        QVERIFY(sendAll(fd, payload));
        QCOMPARE(::shutdown(fd, SHUT_WR), 0);
        // The destination writes this after its read has returned zero, so the text shows three
        // things: all 100000 bytes arrived, the FIN was passed on after them, and the way back was
        // still open.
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
    // Both rows follow one path: open a proxied connection, check that the controller lists it,
    // send the request from the row, then see the connection gone on the client's side and in the
    // controller's list.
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
        // The echo proves the relay works end to end before the controller is asked. The four
        // bytes stay unread; the test needs only their count.
        QTRY_COMPARE_WITH_TIMEOUT(socket.bytesAvailable(), qint64(4), kWaitMs);

        Json open = call(engine.controllerPort, "GET", "/connections").json()["connections"];
        QCOMPARE(open.size(), size_t(1));
        // The chain names the member first and then the group that chose it.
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
    // Subscribes to /traffic first and moves a known amount of data second, because samples cover
    // what passes while the stream is open. Both transports fill the same `samples` list, so the
    // check at the end is shared.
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
                // Keeps the whole stream and searches it again on each read, since a read can end
                // in the middle of a sample. The pattern demands the closing newline, so a
                // half-arrived line is not counted yet.
                streamed += stream.readAll();
                static const QRegularExpression line(QStringLiteral(R"(\{"up":\d+,"down":\d+\}\n)"));
                // Without this, the repeated search would add the earlier samples again and
                // inflate the totals.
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
        // With the whole echo back, 65536 bytes have gone up and 65536 have come down.
        QTRY_COMPARE_WITH_TIMEOUT(proxied.bytesAvailable(), qint64(64 * 1024), kWaitMs);

        // Adds up all samples, because a transfer may be spread over several: 40000 in one and
        // 25536 in the next make 65536. Parsing runs with exceptions off, so malformed text gives
        // a non-object and is skipped.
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
            // The samples are picked out of the raw bytes without decoding the chunks, so the
            // framing needs this check of its own.
            QVERIFY2(streamed.contains("Transfer-Encoding: chunked\r\n"), streamed.constData());
        }
    }
};

// Starts a QCoreApplication, which supplies the event loop the sockets need without a display.
QTEST_GUILESS_MAIN(TestEngineStandinTraffic)
#include "tst_engine_standin_traffic.moc"
