/*
 * Answers HTTP requests and WebSocket streams about an EngineState, the object that every handler
 * reads from or changes. Controller::start binds the port, and each accepted socket gets its own
 * HttpExchange, which parses requests one at a time and routes them through handle() to reply(). A
 * WebSocket upgrade for traffic or connections, once authorized, leaves that path: the exchange
 * hands its socket to Controller::upgrade with the request still unread, and onWebSocket starts a
 * timer-driven stream. Delay tests finish asynchronously, so an exchange stops reading until the
 * answer is out.
 */
#include "controller.h"
#include "controller_cors.h"

#include "engine_log.h"
#include "engine_state.h"
#include "engine_version.h"
#include "sockets.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include <unistd.h>

namespace standin {

namespace {

// Applied only while no blank line has ended the head: 65536 bytes still wait for more, 65537 are
// answered with 431.
constexpr qsizetype kMaxHead = 64 * 1024;
const char kDefaultProbeUrl[] = "https://www.gstatic.com/generate_204";

// One parsed request, built by process() and passed read-only through the handlers.
struct Request {
    QByteArray method;
    QStringList segments; // percent-decoded path segments
    QUrlQuery query;
    QHash<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;
    bool keepAlive = true;
};

// A status without an entry still gives a well-formed status line, with "Unknown" as its text.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Unknown";
    }
}

// The dump is compact, so the added newline makes each value exactly one line; readers of the
// traffic stream can split on it.
QByteArray jsonBody(const Json &value)
{
    return QByteArray::fromStdString(value.dump()) + '\n';
}

QByteArray messageBody(const char *text)
{
    return jsonBody(Json{{"message", text}});
}

// Takes the bytes moved since the previous sample, not running totals; both streaming functions
// subtract before calling.
Json trafficSample(qint64 up, qint64 down)
{
    return Json{{"up", up}, {"down", down}};
}

// The engine's check: a WebSocket upgrade that carries a token is judged by
// the token alone (browsers cannot set headers there); everything else by an
// "Authorization: Bearer <secret>" header.
bool isAuthorized(const EngineState *state, const QHash<QByteArray, QByteArray> &headers, const QUrlQuery &query)
{
    // No controller section and an empty secret are the same case: every request is let through.
    const QString secret = state->config().controller ? state->config().controller->secret : QString();
    if (secret.isEmpty()) {
        return true;
    }
    // Fully decoded, so a secret with reserved characters can be sent percent-encoded: "a%2Bb" is
    // compared as "a+b".
    const QString token = query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    if (headers.value("upgrade") == "websocket" && !token.isEmpty()) {
        return token == secret;
    }
    // For "Bearer abc" the space is at 6, so "Bearer" is matched with its case and "abc" is
    // compared with the secret. A missing header has no space, gives -1 and is refused.
    const QByteArray header = headers.value("authorization");
    const qsizetype space = header.indexOf(' ');
    return space >= 0 && header.left(space) == "Bearer" && QString::fromUtf8(header.mid(space + 1)) == secret;
}

// Built anew for each request from the current configuration; without a controller section the
// policy is a default-constructed one.
CorsPolicy corsPolicy(const EngineState *state)
{
    const auto &controller = state->config().controller;
    return controller ? CorsPolicy{controller->allowedOrigins, controller->allowPrivateNetwork} : CorsPolicy{};
}

// One client connection to the controller: requests one after another, or a
// single streaming answer.
class HttpExchange : public QObject {
public:
    // The controller is the parent, so an open exchange goes away with it. The direct call to
    // process() picks up bytes that arrived before readyRead was connected, for which no further
    // signal may come.
    HttpExchange(QTcpSocket *socket, Controller *controller)
        : QObject(controller)
        , m_socket(socket)
        , m_controller(controller)
        , m_state(controller->state())
    {
        connect(socket, &QTcpSocket::readyRead, this, &HttpExchange::process);
        connect(socket, &QTcpSocket::disconnected, this, &HttpExchange::finish);
        process();
    }

private:
    void process()
    {
        // Loops because one read may hold several requests. It stops while a delay test is
        // pending, for good once a stream has begun or the connection is closing, and when the
        // socket has been handed over.
        while (m_socket && !m_waiting && !m_streaming && !m_finished) {
            // Peeking leaves an incomplete request in the socket, so the next readyRead parses it
            // again from its start and no partial state has to be kept.
            const QByteArray available = m_socket->peek(m_socket->bytesAvailable());
            const qsizetype headEnd = available.indexOf("\r\n\r\n");
            if (headEnd < 0) {
                if (available.size() > kMaxHead) {
                    m_keepAlive = false;
                    // Headers kept from an earlier request on this connection must not leak into
                    // this answer, which belongs to a request that was never parsed.
                    m_cors.clear();
                    reply(431, {}, {});
                }
                return;
            }
            const QList<QByteArray> lines = available.left(headEnd).split('\n');
            const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
            Request request;
            QByteArray target;
            QByteArray version = "HTTP/1.1";
            // A request line without exactly three parts leaves method and target empty. It is
            // then routed as the root path, where an empty method is not GET and ends in 405 if
            // the secret check passes.
            if (requestLine.size() == 3) {
                request.method = requestLine[0];
                target = requestLine[1];
                version = requestLine[2];
            }
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines[i].trimmed();
                const qsizetype colon = line.indexOf(':');
                // Lines with no colon or an empty name are skipped. A repeated header overwrites
                // the earlier one, so the last value counts.
                if (colon > 0) {
                    request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
                }
            }
            const qsizetype queryAt = target.indexOf('?');
            const QByteArray rawPath = queryAt < 0 ? target : target.left(queryAt);
            request.query = QUrlQuery(QString::fromUtf8(queryAt < 0 ? QByteArray() : target.mid(queryAt + 1)));
            // Split before decoding, so an encoded "/" stays inside its name.
            for (const QByteArray &segment : rawPath.split('/')) {
                // Dropping empty pieces makes "/proxies/" equal to "/proxies".
                // "/proxies/a%2Fb/delay" gives three segments: "proxies", "a/b" and "delay".
                if (!segment.isEmpty()) {
                    request.segments << QUrl::fromPercentEncoding(segment);
                }
            }

            // An upgrade that is not authorized falls through to the ordinary path below, so that
            // handle() can answer it with 401.
            if (request.headers.value("upgrade").toLower() == "websocket" && request.segments.size() == 1
                && (request.segments[0] == QLatin1String("traffic")
                    || request.segments[0] == QLatin1String("connections"))) {
                if (isAuthorized(m_state, request.headers, request.query)) {
                    // The upgrade request is still unread in the socket; the WebSocket server reads it.
                    m_socket->disconnect(this);
                    // With its signals disconnected, the socket can no longer trigger finish(),
                    // which would delete it under its new user. Clearing m_socket gives up access
                    // here, and deleteLater() lets the running slot return before this object
                    // goes.
                    QTcpSocket *socket = m_socket;
                    m_socket = nullptr;
                    m_controller->upgrade(socket);
                    deleteLater();
                    return;
                }
            }

            const QByteArray connection = request.headers.value("connection").toLower();
            // HTTP/1.1 stays open unless the client says "close"; any other version closes unless
            // it says "keep-alive".
            request.keepAlive = version == "HTTP/1.1" ? connection != "close" : connection == "keep-alive";
            qint64 bodyLength = 0;
            if (request.headers.contains("content-length")) {
                bool ok = false;
                bodyLength = request.headers.value("content-length").toLongLong(&ok);
                // With an unreadable length the start of the next request is unknown, so the body
                // counts as empty and the connection closes after the answer.
                if (!ok || bodyLength < 0) {
                    bodyLength = 0;
                    request.keepAlive = false;
                }
            }
            if (request.headers.value("transfer-encoding").toLower().contains("chunked")) {
                request.keepAlive = false; // not used by any client of this API
            }
            // Head, the four bytes of the blank line, and body: a head of 120 bytes with
            // Content-Length 15 needs 139 bytes. Until they are all there, nothing is consumed.
            const qint64 total = headEnd + 4 + bodyLength;
            if (available.size() < total) {
                return;
            }
            // Reads exactly this request, leaving the bytes of a following one for the next turn
            // of the loop.
            request.body = m_socket->read(total).mid(headEnd + 4);
            m_keepAlive = request.keepAlive;
            handle(request);
        }
    }

    // Tests read what the client asked of the controller, in order: one line
    // per request, the method, the decoded path and the body on one line.
    static void record(const Request &r)
    {
        // Static, so the variable is read at the first recorded request and later changes to the
        // environment have no effect.
        static const QString path = qEnvironmentVariable("VEXIL_STANDIN_REQUEST_LOG");
        if (path.isEmpty()) {
            return;
        }
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            return;
        }
        // A body spread over several lines would otherwise break the rule of one line per request.
        QByteArray body = r.body;
        body.replace('\n', ' ');
        file.write(r.method + ' ' + ('/' + r.segments.join(u'/')).toUtf8() + ' ' + body + '\n');
    }

    void handle(const Request &r)
    {
        // Recorded before any check, so preflights and refused requests appear in the log too.
        // Upgrades accepted in process() do not come through here.
        record(r);
        // The CORS layer comes before the secret check: a preflight is
        // answered there, and never needs the secret.
        const CorsPolicy policy = corsPolicy(m_state);
        if (isPreflight(r.method, r.headers)) {
            // The preflight answer carries its own headers through reply(); values left from the
            // previous request would be added to them.
            m_cors.clear();
            reply(200, {}, {}, preflightHeaders(policy, r.headers));
            return;
        }
        // Set before the secret check so that the 401 carries these headers as well.
        m_cors = actualRequestHeaders(policy, r.method, r.headers);
        if (!isAuthorized(m_state, r.headers, r.query)) {
            reply(401, messageBody("Unauthorized"));
            return;
        }
        const QStringList &s = r.segments;
        const QString first = s.value(0);
        if (s.isEmpty()) {
            // When only() returns false it has already sent the 405, so the other branch must do
            // nothing. The routes below use the same form.
            return only(r, "GET") ? reply(200, jsonBody(Json{{"hello", "clash"}})) : void();
        }
        if (first == QLatin1String("version") && s.size() == 1) {
            const std::string version = "sing-box " + engineVersion().full.toStdString();
            return only(r, "GET") ? reply(200, jsonBody(Json{{"version", version}, {"premium", true}, {"meta", true}}))
                                  : void();
        }
        if (first == QLatin1String("configs") && s.size() == 1) {
            if (r.method == "GET") {
                return reply(200, jsonBody(configs()));
            }
            if (r.method == "PATCH") {
                return patchConfigs(r);
            }
            if (r.method == "PUT") {
                return reply(204); // reloading from a file is not offered; the engine answers the same way
            }
            return reply(405, {}, {});
        }
        if (first == QLatin1String("proxies")) {
            if (s.size() == 1) {
                return only(r, "GET") ? reply(200, jsonBody(m_state->proxies())) : void();
            }
            const QString name = s[1];
            // GLOBAL is listed with the proxies but is no outbound the engine can look up by name.
            const bool known = m_state->config().outbound(name) != nullptr;
            // Other methods on a named proxy are not caught here and reach the final 404, not a
            // 405.
            if (s.size() == 2 && (r.method == "GET" || r.method == "PUT")) {
                if (!known) {
                    return reply(404, messageBody("Resource not found"));
                }
                return r.method == "GET" ? reply(200, jsonBody(m_state->proxy(name))) : select(r, name);
            }
            if (s.size() == 3 && s[2] == QLatin1String("delay")) {
                if (!only(r, "GET")) {
                    return;
                }
                if (!known) {
                    return reply(404, messageBody("Resource not found"));
                }
                return delay(r, name);
            }
        }
        if (first == QLatin1String("connections")) {
            if (s.size() == 1 && r.method == "GET") {
                return reply(200, jsonBody(m_state->connections()));
            }
            if (s.size() == 1 && r.method == "DELETE") {
                m_state->closeAllConnections();
                return reply(204);
            }
            if (s.size() == 2 && r.method == "DELETE") {
                // The answer is 204 whether or not the id matched a connection.
                m_state->closeConnection(s[1]);
                return reply(204);
            }
        }
        if (first == QLatin1String("traffic") && s.size() == 1) {
            return only(r, "GET") ? streamTraffic() : void();
        }
        reply(404, "404 page not found\n", "text/plain; charset=utf-8");
    }

    // Sends the 405 itself when the method differs; after false the caller must return without
    // replying again.
    bool only(const Request &r, const char *method)
    {
        if (r.method == method) {
            return true;
        }
        reply(405, {}, {});
        return false;
    }

    // Only the mode, the mode lists and the log level come from the engine state; the other values
    // are constants.
    Json configs() const
    {
        const auto &controller = m_state->config().controller;
        // Created as an array so that an empty list is written as [], where a default value would
        // be written as null.
        Json modes = Json::array();
        if (controller) {
            for (const QString &mode : controller->modes) {
                modes.push_back(mode.toStdString());
            }
        }
        return Json{{"port", 0},
                    {"socks-port", 0},
                    {"redir-port", 0},
                    {"tproxy-port", 0},
                    {"mixed-port", 0},
                    {"allow-lan", false},
                    {"bind-address", "*"},
                    {"mode", m_state->mode().toStdString()},
                    {"mode-list", modes},
                    {"modes", modes},
                    {"log-level", m_state->config().log.level.toLower().toStdString()},
                    {"ipv6", false},
                    {"tun", nullptr}};
    }

    // An empty body, broken JSON and JSON that is not an object all give nullopt, so callers need
    // one test for a 400.
    static std::optional<Json> parseBody(const QByteArray &body)
    {
        try {
            Json value = Json::parse(body.constData(), body.constData() + body.size());
            if (value.is_object()) {
                return value;
            }
        } catch (const Json::exception &) {
        }
        return std::nullopt;
    }

    // Only a textual "mode" is acted on. Other keys, or a mode of another type, are ignored and
    // still answered with 204.
    void patchConfigs(const Request &r)
    {
        const std::optional<Json> body = parseBody(r.body);
        if (!body) {
            return reply(400, messageBody("Body invalid"));
        }
        const auto mode = body->find("mode");
        if (mode != body->end() && mode->is_string()) {
            m_state->requestMode(QString::fromStdString(mode->get<std::string>()));
        }
        reply(204);
    }

    void select(const Request &r, const QString &selector)
    {
        const std::optional<Json> body = parseBody(r.body);
        if (!body) {
            return reply(400, messageBody("Body invalid"));
        }
        const auto name = body->find("name");
        // A missing or non-text name becomes an empty member, which is passed on for
        // EngineState::select to judge.
        const QString member = name != body->end() && name->is_string() ? QString::fromStdString(name->get<std::string>())
                                                                        : QString();
        // A selector that refuses every change, as an engine whose selector is
        // stuck would: callers must fall back to a restart.
        if (qEnvironmentVariableIntValue("VEXIL_STANDIN_SELECTOR_LOCKED") == 1) {
            return reply(500, messageBody("selector locked"));
        }
        switch (m_state->select(selector, member)) {
        case EngineState::Selection::Changed:
            return reply(204);
        case EngineState::Selection::NoSuchProxy:
            return reply(404, messageBody("Resource not found"));
        case EngineState::Selection::NotSelector:
            return reply(400, messageBody("Must be a Selector"));
        case EngineState::Selection::NotMember:
            return reply(400, messageBody("Selector update error: not found"));
        }
    }

    // The real engine fetches `url` through the outbound; the stand-in times a
    // TCP connect to the first server on that way, which is what fails when a
    // line is down.
    void delay(const Request &r, const QString &name)
    {
        const QString timeoutText = r.query.queryItemValue(QStringLiteral("timeout"), QUrl::FullyDecoded);
        bool ok = false;
        const qint64 timeout = timeoutText.toLongLong(&ok);
        // The accepted range is that of a signed 16-bit number. "abc" or 40000 gives 400, 0 or -5
        // gives 504 at once without dialling, and 5000 goes on to the test.
        if (!ok || timeout > 32767 || timeout < -32768) {
            return reply(400, messageBody("Body invalid"));
        }
        if (timeout <= 0) {
            return reply(504, messageBody("Timeout"));
        }
        QString probe = r.query.queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded);
        // The engine tests only over TLS: a plain-HTTP URL is dropped for its default one.
        if (probe.isEmpty() || probe.startsWith(QLatin1String("http://"))) {
            probe = QLatin1String(kDefaultProbeUrl);
        }
        // A failure to find the first hop clears the stored delay, so an old measurement does not
        // outlive a test that could not run.
        const EngineState::Hop hop = m_state->firstHop(name, QUrl(probe));
        if (!hop.error.isEmpty()) {
            warn(QStringLiteral("clash-api: delay test of %1: %2").arg(name, hop.error));
            m_state->forgetDelay(name);
            return reply(503, messageBody("An error occurred in the delay test"));
        }
        // Keeps process() from taking the next request while this one is open, since answers on
        // one connection must leave in the order of their requests.
        m_waiting = true;
        // A child of this exchange, so it is destroyed along with it if the client disconnects
        // before the test ends.
        auto *dialer = new Dialer(hop.host, hop.port, int(timeout), this);
        m_clock.start();
        // Only the time to connect matters, so the descriptor is closed at once. Nanoseconds are
        // rounded up to whole milliseconds: 12300000 gives 13.
        connect(dialer, &Dialer::succeeded, this, [this, dialer, name](int fd) {
            ::close(fd);
            // A measured connect is never reported as 0 ms: the client reads 0 as "no answer".
            const qint64 elapsed = qMax<qint64>(1, (m_clock.nsecsElapsed() + 999999) / 1000000);
            dialer->deleteLater();
            m_state->recordDelay(name, int(elapsed));
            // Cleared before process() is called, or its loop would not run. That call serves
            // requests that arrived during the test and may cause no new readyRead.
            m_waiting = false;
            reply(200, jsonBody(Json{{"delay", elapsed}}));
            process();
        });
        // Both kinds of failure drop the stored delay; a timeout gives 504 without a log line,
        // anything else a warning and 503.
        connect(dialer, &Dialer::failed, this, [this, dialer, name](const QString &reason, bool timedOut) {
            dialer->deleteLater();
            m_state->forgetDelay(name);
            m_waiting = false;
            if (timedOut) {
                reply(504, messageBody("Timeout"));
            } else {
                warn(QStringLiteral("clash-api: delay test of %1: %2").arg(name, reason));
                reply(503, messageBody("An error occurred in the delay test"));
            }
            process();
        });
        dialer->start();
    }

    void streamTraffic()
    {
        // Never reset: the answer has no end, so this connection takes no further requests.
        m_streaming = true;
        QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n";
        m_socket->write(head + m_cors + "\r\n");
        auto *timer = new QTimer(this);
        // Starting from the current totals makes the first sample cover only the time since the
        // stream began. The mutable lambda keeps its own copies and moves them forward at each
        // tick.
        qint64 lastUp = m_state->uploadTotal();
        qint64 lastDown = m_state->downloadTotal();
        connect(timer, &QTimer::timeout, this, [this, lastUp, lastDown]() mutable {
            if (!m_socket) {
                return;
            }
            const qint64 up = m_state->uploadTotal();
            const qint64 down = m_state->downloadTotal();
            const QByteArray line = jsonBody(trafficSample(up - lastUp, down - lastDown));
            lastUp = up;
            lastDown = down;
            // A chunk is its size in hexadecimal, then the data. An idle second gives
            // {"up":0,"down":0} and a newline, 18 bytes, so the size is written as 12.
            m_socket->write(QByteArray::number(line.size(), 16) + "\r\n" + line + "\r\n");
        });
        timer->start(1000);
    }

    // Does nothing once the socket is gone. It relies on m_keepAlive and m_cors having been set
    // for the current request.
    void reply(int status, const QByteArray &body = {}, const QByteArray &contentType = "application/json; charset=utf-8",
               const QByteArray &extraHeaders = {})
    {
        if (!m_socket) {
            return;
        }
        QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
        // A 204 has no body, so it gets neither a type nor a length, and any body passed in is
        // dropped below.
        if (status != 204) {
            if (!contentType.isEmpty()) {
                out += "Content-Type: " + contentType + "\r\n";
            }
            out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        }
        // Both are inserted as they are, so they must consist of complete header lines, each
        // ending in CRLF, or be empty.
        out += m_cors;
        out += extraHeaders;
        if (!m_keepAlive) {
            out += "Connection: close\r\n";
        }
        out += "\r\n";
        m_socket->write(out + (status == 204 ? QByteArray() : body));
        if (!m_keepAlive) {
            // Set before closing so that the loop in process() takes no more requests;
            // disconnectFromHost() still sends what has been written.
            m_finished = true;
            m_socket->disconnectFromHost();
        }
    }

    // Runs inside a signal of the socket, so both objects are released with deleteLater() and not
    // deleted directly.
    void finish()
    {
        m_finished = true;
        if (m_socket) {
            m_socket->deleteLater();
            m_socket = nullptr;
        }
        deleteLater();
    }

    // A QPointer turns null by itself if the socket is destroyed elsewhere, which the null checks
    // in this class depend on.
    QPointer<QTcpSocket> m_socket;
    Controller *m_controller;
    EngineState *m_state;
    bool m_waiting = false;
    bool m_streaming = false;
    bool m_finished = false;
    bool m_keepAlive = true;
    QByteArray m_cors; // what the CORS layer adds to the answer under way
    // One clock is enough because m_waiting allows a single delay test at a time.
    QElapsedTimer m_clock;
};

} // namespace

Controller::Controller(EngineState *state, QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_server(new QTcpServer(this))
    , m_webSockets(new QWebSocketServer(QStringLiteral("sing-box"), QWebSocketServer::NonSecureMode, this))
{
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so the queue is drained. Each
        // exchange is owned by its parent and deletes itself when it is done.
        while (QTcpSocket *socket = m_server->nextPendingConnection()) {
            new HttpExchange(socket, this);
        }
    });
    connect(m_webSockets, &QWebSocketServer::newConnection, this, &Controller::onWebSocket);
}

// Returns an empty text on success and otherwise the full error message; the caller must test for
// that.
QString Controller::start(const QString &address)
{
    const QString prefix = QStringLiteral("start service: finish-start clash server: external controller listen error: ");
    // The last colon separates the port, since an IPv6 host has colons of its own: "[::1]:9090"
    // splits into "[::1]" and 9090, and the brackets are removed next.
    const qsizetype colon = address.lastIndexOf(u':');
    if (colon < 0) {
        return prefix + QStringLiteral("listen tcp: address %1: missing port in address").arg(address);
    }
    QString host = address.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']')) {
        host = host.mid(1, host.size() - 2);
    }
    bool ok = false;
    const uint port = address.mid(colon + 1).toUInt(&ok);
    if (!ok || port > 65535) {
        return prefix + QStringLiteral("listen tcp: address %1: invalid port").arg(address);
    }
    QHostAddress bindAddress;
    // An address such as ":9090" has an empty host and binds to the IPv6 wildcard.
    if (host.isEmpty()) {
        bindAddress = QHostAddress(QStringLiteral("::"));
    } else if (host == QLatin1String("localhost")) {
        bindAddress = QHostAddress(QHostAddress::LocalHost);
    } else {
        // Only IP literals are understood here. Any other name gives a null address and the "no
        // such host" error, with no lookup made.
        bindAddress = QHostAddress(host);
    }
    if (bindAddress.isNull()) {
        return prefix + QStringLiteral("listen tcp: lookup %1: no such host").arg(host);
    }
    const ListenOutcome outcome = listenTcp(bindAddress, quint16(port));
    if (!outcome.error.isEmpty()) {
        return prefix + outcome.error;
    }
    // On success the server takes over the descriptor; on failure it still belongs to this
    // function and has to be closed here.
    if (!m_server->setSocketDescriptor(outcome.fd)) {
        ::close(outcome.fd);
        return prefix + m_server->errorString();
    }
    info(QStringLiteral("clash-api: restful api listening at ") + hostPort(outcome.address, outcome.port));
    return {};
}

// Expects an authorized socket whose upgrade request is still unread, because the handshake is
// parsed from those bytes. m_webSockets does not listen on a port itself; its connections come
// from here.
void Controller::upgrade(QTcpSocket *socket)
{
    m_webSockets->handleConnection(socket);
}

void Controller::onWebSocket()
{
    while (QWebSocket *socket = m_webSockets->nextPendingConnection()) {
        connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        const QUrl url = socket->requestUrl();
        if (url.path() == QLatin1String("/traffic")) {
            streamTraffic(socket);
        } else {
            // process() upgrades only the two stream paths, so this branch is connections. An
            // interval of 500 is used as given; a missing one, "abc", 0 or -1 becomes 1000 ms.
            bool ok = false;
            const int interval = QUrlQuery(url).queryItemValue(QStringLiteral("interval")).toInt(&ok);
            streamConnections(socket, ok && interval > 0 ? interval : 1000);
        }
    }
}

void Controller::streamTraffic(QWebSocket *socket)
{
    // Owned by the socket, which is deleted on disconnect, so the timer stops with it and the
    // captured pointer is not used afterwards.
    auto *timer = new QTimer(socket);
    qint64 lastUp = m_state->uploadTotal();
    qint64 lastDown = m_state->downloadTotal();
    connect(timer, &QTimer::timeout, socket, [this, socket, lastUp, lastDown]() mutable {
        const qint64 up = m_state->uploadTotal();
        const qint64 down = m_state->downloadTotal();
        socket->sendTextMessage(QString::fromUtf8(jsonBody(trafficSample(up - lastUp, down - lastDown))));
        lastUp = up;
        lastDown = down;
    });
    timer->start(1000);
}

void Controller::streamConnections(QWebSocket *socket, int intervalMs)
{
    auto *timer = new QTimer(socket);
    const auto send = [this, socket] {
        socket->sendTextMessage(QString::fromUtf8(jsonBody(m_state->connections())));
    };
    connect(timer, &QTimer::timeout, socket, send);
    // The first list goes out at once, since it needs no earlier value to compare with; a traffic
    // sample has to wait for its first interval.
    send();
    timer->start(intervalMs);
}

} // namespace standin
