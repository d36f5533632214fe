/*
 * Serves HTTP/1.x over Qt sockets and can spoil its answers on request. HttpServer::listen() opens
 * a port, accept() wraps a new socket in an HttpConnection, and process() there gathers bytes in
 * m_buffer until a whole request is present, calls the handler and passes the answer to send().
 * Streamed and trickled bodies are continued from the event loop by pump() and trickle(); finish()
 * then closes the socket or lets process() go on. m_busy holds back parsing while an answer is
 * under way, m_closing for good. There are no threads here, so a slow handler delays the other
 * connections too.
 */
#include "http.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace panelsim {

namespace {

// A client that has sent more than this without finishing its head is answered with 431.
constexpr qsizetype kMaxHead = 64 * 1024;
constexpr qsizetype kMaxBody = 8 * 1024 * 1024;
// Two minutes for the next request to arrive in full, counted from the connection's start or the
// end of the last answer; incoming bytes do not restart the clock.
constexpr int kIdleMs = 120000;
// What a streamed body may keep queued in the socket before the next piece is made.
constexpr qint64 kStreamWindow = 1024 * 1024;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 422: return "Unprocessable Content";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

QByteArray stripBlanks(QByteArray value)
{
    qsizetype from = 0;
    qsizetype to = value.size();
    while (from < to && (value[from] == ' ' || value[from] == '\t')) {
        ++from;
    }
    while (to > from && (value[to - 1] == ' ' || value[to - 1] == '\t')) {
        --to;
    }
    return value.mid(from, to - from);
}

// Outcome of reading a chunked body from the start of `data`.
struct Chunked {
    // With neither flag set more bytes are needed. Nothing is kept between attempts: the next one
    // reads the body anew.
    bool complete = false;
    bool broken = false;
    qsizetype consumed = 0;
    QByteArray body;
};

// Takes a size line, then that many bytes and a line break, until a size of 0. For the lines "5",
// "hello", "0" and an empty one, each ended by CR LF, and from = 0, pos goes 0, 3, 10, 13, 15:
// consumed is 15, body is "hello".
Chunked readChunked(const QByteArray &data, qsizetype from)
{
    Chunked out;
    qsizetype pos = from;
    for (;;) {
        const qsizetype lineEnd = data.indexOf("\r\n", pos);
        if (lineEnd < 0) {
            return out;
        }
        QByteArray sizeText = data.mid(pos, lineEnd - pos);
        if (const qsizetype semi = sizeText.indexOf(';'); semi >= 0) {
            sizeText.truncate(semi);
        }
        bool ok = false;
        // Hexadecimal: "1a" announces 26 bytes.
        const qsizetype size = sizeText.trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0 || out.body.size() + size > kMaxBody) {
            out.broken = true;
            return out;
        }
        pos = lineEnd + 2;
        if (size == 0) {
            // Trailers end with an empty line; this API's clients send none.
            const qsizetype end = data.indexOf("\r\n", pos);
            if (end < 0) {
                return out;
            }
            if (end != pos) {
                const qsizetype trailersEnd = data.indexOf("\r\n\r\n", pos);
                if (trailersEnd < 0) {
                    return out;
                }
                pos = trailersEnd + 4;
            } else {
                pos = end + 2;
            }
            out.complete = true;
            out.consumed = pos;
            return out;
        }
        // The 2 is the line break behind the data; waiting for it too keeps pos inside the buffer.
        if (data.size() < pos + size + 2) {
            return out;
        }
        out.body += data.mid(pos, size);
        pos += size + 2;
    }
}

// One client connection: requests strictly one after another, so a held-back
// answer also holds back everything the client pipelined behind it.
class HttpConnection : public QObject {
public:
    // The socket is the parent and owns this object: deleting the socket ends the connection along
    // with its timers.
    HttpConnection(QTcpSocket *socket, const HttpServer::Handler &handler)
        : QObject(socket)
        , m_socket(socket)
        , m_handler(handler)
    {
        m_idle.setSingleShot(true);
        m_idle.setInterval(kIdleMs);
        connect(&m_idle, &QTimer::timeout, socket, [socket] { socket->disconnectFromHost(); });
        connect(socket, &QTcpSocket::readyRead, this, &HttpConnection::process);
        connect(socket, &QTcpSocket::bytesWritten, this, &HttpConnection::pump);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        m_idle.start();
        // Bytes may have arrived before readyRead was connected; without this call they would wait
        // for more to come.
        process();
    }

private:
    // Handles as many complete requests as have arrived. When one is incomplete it returns with
    // m_buffer untouched, and the next readyRead parses it from the beginning again.
    void process()
    {
        while (!m_busy && !m_closing) {
            m_buffer += m_socket->readAll();
            const qsizetype headEnd = m_buffer.indexOf("\r\n\r\n");
            if (headEnd < 0) {
                if (m_buffer.size() > kMaxHead) {
                    fail(431);
                }
                return;
            }
            HttpRequest request;
            const QList<QByteArray> lines = m_buffer.left(headEnd).split('\n');
            const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
            // Single blanks part method, target and version; a doubled one would give a fourth,
            // empty part and so a 400.
            if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) {
                fail(400);
                return;
            }
            request.method = requestLine[0];
            request.target = requestLine[1];
            const bool http11 = requestLine[2] == "HTTP/1.1";
            for (qsizetype i = 1; i < lines.size(); ++i) {
                QByteArray line = lines[i];
                if (line.endsWith('\r')) {
                    line.chop(1);
                }
                const qsizetype colon = line.indexOf(':');
                // A line without a colon, or starting with one, is passed over, not refused.
                if (colon > 0) {
                    const QByteArray name = line.left(colon);
                    const QByteArray value = stripBlanks(line.mid(colon + 1));
                    // rawHeaders keeps order and spelling as sent; `headers` has lower-case names,
                    // so lookups must use those.
                    request.rawHeaders.append({name, value});
                    request.headers.insert(name.trimmed().toLower(), value);
                }
            }

            qsizetype consumed = headEnd + 4;
            // Chunked is tested first: with both headers present, Content-Length is not looked at.
            if (request.header("transfer-encoding").toLower().contains("chunked")) {
                const Chunked chunked = readChunked(m_buffer, consumed);
                if (chunked.broken) {
                    fail(400);
                    return;
                }
                if (!chunked.complete) {
                    return;
                }
                request.body = chunked.body;
                // Assigned, not added: readChunked() counts from the start of the buffer, so the
                // head is already included.
                consumed = chunked.consumed;
            } else if (request.headers.contains("content-length")) {
                bool ok = false;
                const qint64 length = request.header("content-length").toLongLong(&ok);
                if (!ok || length < 0) {
                    fail(400);
                    return;
                }
                if (length > kMaxBody) {
                    fail(413);
                    return;
                }
                if (m_buffer.size() < consumed + length) {
                    return;
                }
                request.body = m_buffer.mid(consumed, length);
                consumed += length;
            }
            // What remains is the beginning of a pipelined request, if there is one.
            m_buffer.remove(0, consumed);

            // The query is cut off before decoding, so an encoded question mark (%3F) stays part
            // of the path.
            const qsizetype queryAt = request.target.indexOf('?');
            const QByteArray rawPath = queryAt < 0 ? request.target : request.target.left(queryAt);
            request.rawQuery = queryAt < 0 ? QByteArray() : request.target.mid(queryAt + 1);
            request.path = QUrl::fromPercentEncoding(rawPath);
            request.query = parseFormQuery(request.rawQuery);
            request.localAddress = m_socket->localAddress();
            request.localPort = m_socket->localPort();
            request.peerAddress = m_socket->peerAddress();
            request.peerPort = m_socket->peerPort();

            const QByteArray connection = request.header("connection").toLower();
            // HTTP/1.1 stays open unless the client says close; 1.0 closes unless it asks for
            // keep-alive.
            m_keepAlive = http11 ? !connection.contains("close") : connection.contains("keep-alive");
            m_head = request.method == "HEAD";

            const HttpResponse response = m_handler(request);
            // Must come before send(): an answer written in one go clears the flag through
            // finish(), and setting it afterwards would stop the loop for good.
            m_busy = true;
            m_idle.stop();
            if (response.delayMs > 0) {
                QPointer<HttpConnection> self(this);
                QTimer::singleShot(response.delayMs, this, [self, response] {
                    if (self) {
                        self->send(response);
                    }
                });
                return;
            }
            send(response);
        }
    }

    // The order of the cases matters. A drop comes before the first byte is written, and a HEAD
    // request is finished before the stream is touched, so it learns the length without a piece
    // being made.
    void send(const HttpResponse &response)
    {
        if (m_socket->state() != QAbstractSocket::ConnectedState) {
            return;
        }
        if (response.drop) {
            m_closing = true;
            // Whatever else the client sent is thrown away with the connection.
            m_socket->readAll();
            m_socket->close();
            return;
        }
        const bool noBody = response.status == 204 || response.status == 304 || response.status < 200;
        // A streamed body announces its length beforehand, so the generator has to deliver exactly
        // that many bytes.
        const qint64 length = response.stream ? response.streamLength : response.body.size();
        QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status)
                         + "\r\n";
        out += "Server: panel-sim\r\n";
        // The UI may also run in a plain browser during development.
        out += "Access-Control-Allow-Origin: *\r\n";
        if (!noBody) {
            if (!response.contentType.isEmpty()) {
                out += "Content-Type: " + response.contentType + "\r\n";
            }
            out += "Content-Length: " + QByteArray::number(length) + "\r\n";
        }
        for (const auto &[name, value] : response.headers) {
            out += name + ": " + value + "\r\n";
        }
        // A cut answer ends the connection, whatever was agreed.
        if (response.cutHalf) {
            m_keepAlive = false;
        }
        out += m_keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
        out += "\r\n";
        if (noBody || m_head) {
            m_socket->write(out);
            finish();
            return;
        }
        if (response.stream) {
            m_socket->write(out);
            m_stream = response.stream;
            pump();
            return;
        }
        if (response.cutHalf) {
            // Content-Length still names the full size: of 101 bytes the client gets 50, then the
            // end of the connection.
            out += response.body.left(response.body.size() / 2);
            m_socket->write(out);
            m_closing = true;
            m_socket->disconnectFromHost();
            return;
        }
        out += response.body;
        // `out` includes the head, so the headers drip too: 200 bytes at 4 per step and 50 ms take
        // 50 writes and 49 waits, about 2.5 seconds.
        if (response.trickleBytes > 0) {
            m_trickle = out;
            m_trickleBytes = response.trickleBytes;
            m_trickleDelayMs = std::max(0, response.trickleDelayMs);
            trickle();
            return;
        }
        m_socket->write(out);
        finish();
    }

    // The next piece of a streamed body, once the socket has room for it.
    void pump()
    {
        // bytesWritten also fires for ordinary answers, which have no stream.
        if (!m_stream || m_socket->state() != QAbstractSocket::ConnectedState) {
            return;
        }
        // Pieces of 64 KiB fill the window after about 16, and bytesWritten resumes the loop once
        // some have left. Memory use thus stays near the window, however long the body.
        while (m_socket->bytesToWrite() < kStreamWindow) {
            const QByteArray piece = m_stream();
            // An empty piece is the end mark, so a generator must not return one earlier.
            if (piece.isEmpty()) {
                m_stream = nullptr;
                finish();
                return;
            }
            m_socket->write(piece);
        }
    }

    void trickle()
    {
        if (m_socket->state() != QAbstractSocket::ConnectedState) {
            return;
        }
        m_socket->write(m_trickle.left(m_trickleBytes));
        m_trickle.remove(0, std::min<qsizetype>(m_trickleBytes, m_trickle.size()));
        if (m_trickle.isEmpty()) {
            finish();
            return;
        }
        QTimer::singleShot(m_trickleDelayMs, this, &HttpConnection::trickle);
    }

    // The answer is on its way: the connection ends or takes the next request.
    void finish()
    {
        m_busy = false;
        if (!m_keepAlive) {
            m_closing = true;
            // Qt still sends what is queued before it closes the socket.
            m_socket->disconnectFromHost();
            return;
        }
        m_idle.start();
        // For answers that ended outside process(): bytes that came in meanwhile may bring no
        // further readyRead. The timer keeps process() from being entered from within itself.
        if (!m_buffer.isEmpty() || m_socket->bytesAvailable() > 0) {
            QTimer::singleShot(0, this, &HttpConnection::process);
        }
    }

    // After a request that cannot be read, the start of the next one is unknown, so the connection
    // closes behind the answer.
    void fail(int status)
    {
        m_keepAlive = false;
        m_busy = true;
        HttpResponse response;
        response.status = status;
        response.body = "{\"message\":\"" + reasonPhrase(status) + "\"}";
        send(response);
    }

    QTcpSocket *m_socket;
    HttpServer::Handler m_handler;
    QByteArray m_buffer;
    QTimer m_idle;
    bool m_busy = false;
    bool m_closing = false;
    bool m_keepAlive = true;
    bool m_head = false;
    std::function<QByteArray()> m_stream;
    QByteArray m_trickle;
    int m_trickleBytes = 0;
    int m_trickleDelayMs = 0;
};

} // namespace

QString HttpRequest::localBase() const
{
    const QString host = localAddress.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(localAddress.toString())
                             : localAddress.toString();
    return QStringLiteral("http://%1:%2").arg(host).arg(localPort);
}

QMap<QString, QString> parseFormQuery(const QByteArray &raw)
{
    QMap<QString, QString> out;
    for (const QByteArray &pair : raw.split('&')) {
        if (pair.isEmpty()) {
            continue;
        }
        const qsizetype eq = pair.indexOf('=');
        QByteArray key = eq < 0 ? pair : pair.left(eq);
        QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        // Plus signs go before percent-decoding, so an encoded one survives: "a%2Bb+c" becomes
        // "a+b c".
        key.replace('+', ' ');
        value.replace('+', ' ');
        // A repeated key keeps its last value, as PHP does.
        out.insert(QString::fromUtf8(QByteArray::fromPercentEncoding(key)),
                   QString::fromUtf8(QByteArray::fromPercentEncoding(value)));
    }
    return out;
}

HttpServer::HttpServer(Handler handler, QObject *parent)
    : QObject(parent)
    , m_handler(std::move(handler))
{
}

// Returns an empty text on success, otherwise the reason. Port 0 lets the system choose a free
// port, which boundPort reports. Further calls add further listeners.
QString HttpServer::listen(const QHostAddress &address, quint16 port, quint16 *boundPort)
{
    auto *server = new QTcpServer(this);
    if (!server->listen(address, port)) {
        const QString error = server->errorString();
        delete server;
        return error;
    }
    connect(server, &QTcpServer::newConnection, this, [this, server] { accept(server); });
    m_servers << server;
    if (boundPort) {
        *boundPort = server->serverPort();
    }
    return {};
}

void HttpServer::closeAll()
{
    // Accepted sockets are children of their server, so open connections end here too.
    qDeleteAll(m_servers);
    m_servers.clear();
}

void HttpServer::accept(QTcpServer *server)
{
    // Several clients may be waiting, so the queue is emptied. The new object needs no pointer
    // kept, as the socket owns it.
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        new HttpConnection(socket, m_handler);
    }
}

} // namespace panelsim
