/*
 * Accepts local clients speaking SOCKS5, SOCKS4/4a or HTTP and joins each to its destination over
 * a direct TCP connection. ProxyInbound binds the port and makes one ProxySession per accepted
 * socket; the session collects handshake bytes in a buffer until it knows host and port, dials,
 * answers in the client's protocol, then copies bytes both ways. Signals from the two streams and
 * the dialer drive it, and its stage decides what incoming bytes mean. Each direction pauses the
 * opposite reader when its output backs up. A connected session is registered in EngineState for
 * traffic counts and outside closing, and unregistered when it ends.
 */
#include "mixed_inbound.h"

#include "engine_log.h"
#include "engine_state.h"
#include "sockets.h"

#include <QHostAddress>

namespace standin {

namespace {

constexpr int kDialTimeoutMs = 5000;
// Past this much unsent data the other side stops being read until it drains.
constexpr qint64 kHighWater = 1 << 20;
// Limit of 65536 buffered bytes, tested only while a SOCKS4 user id or an HTTP head still lacks
// its terminator. A SOCKS5 message needs no such test: its length bytes bound it.
constexpr qsizetype kMaxHandshake = 64 * 1024;

// Splits host:port or [v6]:port and writes the outputs only on success. A default port of 0 makes
// the port mandatory, because a final value of 0 is refused: with default 80, "host" gives port
// 80, while with default 0 it fails. Port text beyond the 16-bit range, such as 70000, fails in
// toUShort.
bool parseAuthority(const QByteArray &authority, quint16 defaultPort, QString *host, quint16 *port)
{
    QByteArray name;
    QByteArray portText;
    if (authority.startsWith('[')) {
        const qsizetype close = authority.indexOf(']');
        if (close < 0) {
            return false;
        }
        name = authority.mid(1, close - 1);
        const QByteArray after = authority.mid(close + 1);
        if (after.startsWith(':')) {
            portText = after.mid(1);
        } else if (!after.isEmpty()) {
            return false;
        }
    } else {
        // The text after the last colon is taken as the port, so an IPv6 literal has to come in
        // brackets.
        const qsizetype colon = authority.lastIndexOf(':');
        name = colon < 0 ? authority : authority.left(colon);
        if (colon >= 0) {
            portText = authority.mid(colon + 1);
        }
    }
    quint16 value = defaultPort;
    if (!portText.isNull()) {
        bool ok = false;
        value = portText.toUShort(&ok);
        if (!ok) {
            return false;
        }
    }
    if (name.isEmpty() || value == 0) {
        return false;
    }
    *host = QString::fromUtf8(name);
    *port = value;
    return true;
}

// Builds the 10-byte reply: version 5, the code, a reserved zero, address type 1 (IPv4), then four
// address bytes and two port bytes, all zero. The explicit lengths matter, since the literals
// contain NUL bytes that would otherwise end them early.
QByteArray socks5Reply(char code)
{
    return QByteArray("\x05", 1) + code + QByteArray("\x00\x01\x00\x00\x00\x00\x00\x00", 8);
}

// One accepted client, from its first byte to the close of both directions.
class ProxySession : public QObject {
public:
    ProxySession(int fd, const QHostAddress &peer, quint16 peerPort, const InboundSpec &spec, EngineState *state,
                 QObject *parent)
        : QObject(parent)
        , m_client(new Stream(fd, this))
        , m_state(state)
        , m_spec(spec)
        , m_source(hostPort(peer, peerPort))
        , m_peer(peer)
        , m_peerPort(peerPort)
    {
        connect(m_client, &Stream::received, this, &ProxySession::onClientData);
        connect(m_client, &Stream::endOfInput, this, [this] {
            // Before relaying there is nothing to half-close, so a client that stops sending
            // during the handshake, the dial or a refusal ends the session. Later its end of input
            // is only passed on to the remote, which may still be answering.
            if (m_stage != Stage::Relaying) {
                end();
                return;
            }
            m_remote->finishWriting();
            finishIfDone();
        });
        connect(m_client, &Stream::drained, this, [this] {
            // Completes refuse(): the session closes only once the reply has left and the write
            // side is shut.
            if (m_stage == Stage::Refusing && m_client->outputEnded()) {
                end();
                return;
            }
            // The client has caught up, so the remote may be read again after a pause at
            // kHighWater. The stage test also guards m_remote, which is null while handshake
            // replies drain.
            if (m_stage == Stage::Relaying && !m_remote->inputEnded()) {
                m_remote->setReading(true);
            }
            finishIfDone();
        });
        connect(m_client, &Stream::broken, this, &ProxySession::end);
        info(prefix() + QStringLiteral("inbound connection from ") + m_source);
    }

private:
    // Socks5Request is used by SOCKS5 alone; SOCKS4 and HTTP go from Greeting straight to Dialing.
    // Refusing is reached from a bad handshake or a failed dial and leads only to end().
    enum class Stage { Greeting, Socks5Request, Dialing, Relaying, Refusing };
    // Selects the form of the success or failure reply, so it must be set before dial(), whose
    // outcome handlers switch on it.
    enum class Kind { Socks5, Socks4, HttpConnect, HttpPlain };

    QString prefix() const
    {
        return QStringLiteral("inbound/%1[%2]: ").arg(m_spec.type, m_spec.tag);
    }

    bool speaksSocks() const { return m_spec.type != QLatin1String("http"); }
    bool speaksHttp() const { return m_spec.type != QLatin1String("socks"); }

    void onClientData(const QByteArray &data)
    {
        if (m_stage == Stage::Relaying) {
            // Once relaying, bytes go to the remote unparsed. If more than 1048576 bytes are then
            // queued there, the client is not read until the remote's drained signal resumes it.
            m_remote->write(data);
            m_state->countUpload(m_id, data.size());
            if (m_remote->queued() > kHighWater) {
                m_client->setReading(false);
            }
            return;
        }
        if (m_stage == Stage::Refusing) {
            return;
        }
        m_buffer += data;
        advanceHandshake();
    }

    // Runs again for each chunk received. The parsers leave an incomplete message in m_buffer and
    // return, so a handshake may arrive in pieces of any size. While dialing neither branch
    // applies, and bytes simply stay buffered for onDialed().
    void advanceHandshake()
    {
        if (m_stage == Stage::Socks5Request) {
            parseSocks5Request();
            return;
        }
        if (m_stage != Stage::Greeting || m_buffer.isEmpty()) {
            return;
        }
        // The first byte selects the protocol: 5 or 4 for SOCKS, anything else for HTTP. On an
        // "http" inbound even 5 and 4 go to the HTTP parser; on a "socks" inbound any other byte
        // closes the connection.
        const char first = m_buffer.at(0);
        if (first == 0x05 && speaksSocks()) {
            if (parseSocks5Greeting()) {
                // The request may have come in the same chunk as the greeting, and no further
                // signal would announce it.
                parseSocks5Request();
            }
        } else if (first == 0x04 && speaksSocks()) {
            parseSocks4();
        } else if (speaksHttp()) {
            parseHttp();
        } else {
            end();
        }
    }

    // Returns true only when the whole greeting was consumed and accepted. The bytes 05 02 00 02
    // carry a count of 2, so 4 bytes are needed; the methods are 0 and 2, and 0 (no
    // authentication) is chosen with the answer 05 00. A client that does not offer method 0 gets
    // 05 ff.
    bool parseSocks5Greeting()
    {
        if (m_buffer.size() < 2 || m_buffer.size() < 2 + quint8(m_buffer.at(1))) {
            return false;
        }
        const int count = quint8(m_buffer.at(1));
        const QByteArray methods = m_buffer.mid(2, count);
        m_buffer.remove(0, 2 + count);
        if (!methods.contains('\0')) {
            refuse(QByteArray("\x05\xff", 2));
            return false;
        }
        m_client->write(QByteArray("\x05\x00", 2));
        m_stage = Stage::Socks5Request;
        return true;
    }

    void parseSocks5Request()
    {
        // Five bytes reach the length byte of a domain name at index 4, which must be readable
        // before the full size is known.
        if (m_buffer.size() < 5) {
            return;
        }
        m_kind = Kind::Socks5;
        if (m_buffer.at(0) != 0x05) {
            end();
            return;
        }
        const char command = m_buffer.at(1);
        const char addressType = m_buffer.at(3);
        qsizetype length = 0;
        QString host;
        if (addressType == 0x01) {
            length = 4 + 4 + 2;
            if (m_buffer.size() < length) {
                return;
            }
            host = QHostAddress(quint32(quint8(m_buffer[4])) << 24 | quint32(quint8(m_buffer[5])) << 16
                                | quint32(quint8(m_buffer[6])) << 8 | quint32(quint8(m_buffer[7])))
                       .toString();
        } else if (addressType == 0x03) {
            const int nameLength = quint8(m_buffer.at(4));
            // The header plus the length byte make 5, then the name and the port: an 11-byte name
            // needs 18 bytes in all.
            length = 5 + nameLength + 2;
            if (m_buffer.size() < length) {
                return;
            }
            host = QString::fromUtf8(m_buffer.mid(5, nameLength));
        } else if (addressType == 0x04) {
            length = 4 + 16 + 2;
            if (m_buffer.size() < length) {
                return;
            }
            host = QHostAddress(reinterpret_cast<const quint8 *>(m_buffer.constData() + 4)).toString();
        } else {
            refuse(socks5Reply(0x08));
            return;
        }
        // The port is the last two bytes in network order, so 1f 90 gives 0x1f90, or 8080. The
        // quint8 casts keep bytes above 0x7f from being sign-extended.
        const quint16 port = quint16(quint8(m_buffer.at(length - 2)) << 8 | quint8(m_buffer.at(length - 1)));
        // Only this request is removed; anything the client sent after it remains in m_buffer and
        // is forwarded once the dial succeeds.
        m_buffer.remove(0, length);
        // Only CONNECT (1) is served; other commands get reply code 7, command not supported.
        if (command != 0x01) {
            refuse(socks5Reply(0x07));
            return;
        }
        dial(host, port);
    }

    void parseSocks4()
    {
        // The shortest request is 8 fixed bytes plus the NUL that ends an empty user id.
        if (m_buffer.size() < 9) {
            return;
        }
        const qsizetype userEnd = m_buffer.indexOf('\0', 8);
        if (userEnd < 0) {
            if (m_buffer.size() > kMaxHandshake) {
                end();
            }
            return;
        }
        m_kind = Kind::Socks4;
        const char command = m_buffer.at(1);
        const quint16 port = quint16(quint8(m_buffer.at(2)) << 8 | quint8(m_buffer.at(3)));
        const quint32 ip = quint32(quint8(m_buffer[4])) << 24 | quint32(quint8(m_buffer[5])) << 16
                           | quint32(quint8(m_buffer[6])) << 8 | quint32(quint8(m_buffer[7]));
        QString host;
        qsizetype consumed = userEnd + 1;
        if (ip > 0 && ip < 256) { // 0.0.0.x: SOCKS4a, the name follows the user id
            const qsizetype nameEnd = m_buffer.indexOf('\0', userEnd + 1);
            if (nameEnd < 0) {
                return;
            }
            host = QString::fromUtf8(m_buffer.mid(userEnd + 1, nameEnd - userEnd - 1));
            consumed = nameEnd + 1;
        } else {
            host = QHostAddress(ip).toString();
        }
        m_buffer.remove(0, consumed);
        if (command != 0x01) {
            refuse(QByteArray("\x00\x5b\x00\x00\x00\x00\x00\x00", 8));
            return;
        }
        dial(host, port);
    }

    void parseHttp()
    {
        const qsizetype headEnd = m_buffer.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            if (m_buffer.size() > kMaxHandshake) {
                refuse("HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
            }
            return;
        }
        const QList<QByteArray> lines = m_buffer.left(headEnd).split('\n');
        // What follows the blank line is the start of a request body or early tunnel data; it goes
        // into m_buffer and is sent after the connection is made.
        const QByteArray rest = m_buffer.mid(headEnd + 4);
        const QList<QByteArray> request = lines.first().trimmed().split(' ');
        const QByteArray badRequest = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
        if (request.size() != 3) {
            refuse(badRequest);
            return;
        }
        const QByteArray &method = request[0];
        const QByteArray &target = request[1];
        const QByteArray &version = request[2];
        QString host;
        quint16 port = 0;
        if (method == "CONNECT") {
            // The default port 0 makes parseAuthority() refuse a CONNECT target that names no
            // port.
            if (!parseAuthority(target, 0, &host, &port)) {
                refuse(badRequest);
                return;
            }
            m_kind = Kind::HttpConnect;
            m_buffer = rest;
            dial(host, port);
            return;
        }
        // A proxy request names the whole URL; the origin server gets the path alone.
        if (!target.toLower().startsWith("http://")) {
            refuse(badRequest);
            return;
        }
        const QByteArray afterScheme = target.mid(7);
        // The authority ends at the earliest of the three characters, or at the end of the text.
        // From "host:81?q" the cut is at 7, giving authority "host:81" and path "?q", which then
        // becomes "/?q"; an empty path becomes "/".
        qsizetype pathStart = afterScheme.size();
        for (const char stop : {'/', '?', '#'}) {
            const qsizetype at = afterScheme.indexOf(stop);
            if (at >= 0 && at < pathStart) {
                pathStart = at;
            }
        }
        QByteArray authority = afterScheme.left(pathStart);
        // Drops user information up to the last '@'. Cutting off the path first keeps an '@' in
        // the path out of this search.
        authority = authority.mid(authority.lastIndexOf('@') + 1);
        QByteArray path = afterScheme.mid(pathStart);
        if (!path.startsWith('/')) {
            path.prepend('/');
        }
        if (!parseAuthority(authority, 80, &host, &port)) {
            refuse(badRequest);
            return;
        }
        QByteArray head = method + ' ' + path + ' ' + version + "\r\n";
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const QByteArray name = line.left(line.indexOf(':')).trimmed().toLower();
            // Hop-by-hop headers stop here; every forwarded request is the last on its connection.
            if (line.isEmpty() || name == "proxy-connection" || name == "proxy-authorization" || name == "connection"
                || name == "keep-alive") {
                continue;
            }
            head += line + "\r\n";
        }
        // Later client bytes are relayed without parsing to this one destination, so a second
        // request for another host could not be redirected. The header asks the server to close
        // after its response.
        head += "Connection: close\r\n\r\n";
        m_kind = Kind::HttpPlain;
        m_forward = head;
        m_buffer = rest;
        dial(host, port);
    }

    // Common end of all handshakes. Reading from the client stops during the dial so that m_buffer
    // does not keep growing; onDialed() turns it on again.
    void dial(const QString &host, quint16 port)
    {
        m_stage = Stage::Dialing;
        m_host = host;
        m_port = port;
        m_client->setReading(false);
        info(prefix() + QStringLiteral("inbound connection to ") + hostPort(host, port));
        auto *dialer = new Dialer(host, port, kDialTimeoutMs, this);
        connect(dialer, &Dialer::succeeded, this, [this, dialer](int fd) {
            dialer->deleteLater();
            onDialed(fd);
        });
        connect(dialer, &Dialer::failed, this, [this, dialer](const QString &reason, bool timedOut) {
            dialer->deleteLater();
            onDialFailed(reason, timedOut);
        });
        dialer->start();
    }

    // Creates the remote stream, registers the connection, sends the success reply and then the
    // bytes held back so far. Registration comes before any counting, because the counters are
    // keyed by m_id.
    void onDialed(int fd)
    {
        m_remote = new Stream(fd, this);
        connect(m_remote, &Stream::received, this, [this](const QByteArray &data) {
            m_client->write(data);
            m_state->countDownload(m_id, data.size());
            if (m_client->queued() > kHighWater) {
                m_remote->setReading(false);
            }
        });
        connect(m_remote, &Stream::endOfInput, this, [this] {
            m_client->finishWriting();
            finishIfDone();
        });
        connect(m_remote, &Stream::drained, this, [this] {
            // The remote has taken its queued data, so a client paused at kHighWater is read
            // again, unless it has already finished sending.
            if (!m_client->inputEnded()) {
                m_client->setReading(true);
            }
            finishIfDone();
        });
        connect(m_remote, &Stream::broken, this, &ProxySession::end);

        TrackedConnection tracked;
        tracked.inboundType = m_spec.type;
        tracked.inboundTag = m_spec.tag;
        bool isV4 = false;
        const quint32 v4 = m_peer.toIPv4Address(&isV4);
        tracked.sourceAddress = isV4 ? QHostAddress(v4).toString() : m_peer.toString();
        tracked.sourcePort = m_peerPort;
        tracked.host = m_host;
        tracked.port = m_port;
        tracked.chains = m_state->chainFor(m_state->config().defaultOutboundTag());
        // Lets the holder of the entry close this session. It captures this, so end() removes the
        // entry before the object is deleted.
        tracked.close = [this] { end(); };
        m_id = m_state->addConnection(tracked);

        switch (m_kind) {
        case Kind::Socks5:
            m_client->write(socks5Reply(0x00));
            break;
        case Kind::Socks4:
            m_client->write(QByteArray("\x00\x5a\x00\x00\x00\x00\x00\x00", 8));
            break;
        case Kind::HttpConnect:
            m_client->write("HTTP/1.1 200 Connection established\r\n\r\n");
            break;
        // No reply of our own: the server's response is what the client is waiting for.
        case Kind::HttpPlain:
            break;
        }
        m_stage = Stage::Relaying;
        // The rewritten HTTP head, empty for the other kinds, must precede the buffered body. The
        // upload count therefore includes the head as rewritten, not as the client sent it.
        const QByteArray first = m_forward + m_buffer;
        m_forward.clear();
        m_buffer.clear();
        if (!first.isEmpty()) {
            m_remote->write(first);
            m_state->countUpload(m_id, first.size());
        }
        m_client->setReading(true);
    }

    void onDialFailed(const QString &reason, bool timedOut)
    {
        error(prefix() + QStringLiteral("process connection from ") + m_source + QStringLiteral(": ") + reason);
        switch (m_kind) {
        case Kind::Socks5:
            // Code 4 is host unreachable, 5 connection refused and 1 general failure. The choice
            // of 5 depends on the word "refused" in the dialer's reason text.
            refuse(socks5Reply(timedOut ? 0x04 : reason.contains(QLatin1String("refused")) ? 0x05 : 0x01));
            break;
        case Kind::Socks4:
            refuse(QByteArray("\x00\x5b\x00\x00\x00\x00\x00\x00", 8));
            break;
        case Kind::HttpConnect:
        case Kind::HttpPlain:
            refuse(timedOut ? "HTTP/1.1 504 Gateway Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"
                            : "HTTP/1.1 502 Bad Gateway\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
            break;
        }
    }

    // Answers, then closes once the answer is out.
    void refuse(const QByteArray &reply)
    {
        // Set before writing, since the drained handler closes the session only in this stage;
        // further client input is then ignored.
        m_stage = Stage::Refusing;
        m_client->write(reply);
        m_client->finishWriting();
    }

    void finishIfDone()
    {
        // Both inputs and both outputs must have ended, so one direction can finish while the
        // other still carries data, as when a client half-closes after its request.
        if (m_remote && m_client->inputEnded() && m_remote->inputEnded() && m_client->outputEnded()
            && m_remote->outputEnded()) {
            end();
        }
    }

    // Single way out, reached from stream signals, failed handshakes and the registered close
    // callback. The flag makes repeated calls harmless, and deleteLater() is used because the call
    // may come from inside a signal of a child stream.
    void end()
    {
        if (m_ended) {
            return;
        }
        m_ended = true;
        m_client->close();
        if (m_remote) {
            m_remote->close();
        }
        if (!m_id.isEmpty()) {
            m_state->removeConnection(m_id);
        }
        deleteLater();
    }

    Stream *m_client;
    // Null until the dial succeeds; code that can run earlier has to test it or the stage.
    Stream *m_remote = nullptr;
    EngineState *m_state;
    InboundSpec m_spec;
    QString m_source;
    QHostAddress m_peer;
    quint16 m_peerPort;
    Stage m_stage = Stage::Greeting;
    Kind m_kind = Kind::HttpPlain;
    // Handshake bytes not yet consumed, and afterwards early payload waiting for the remote.
    QByteArray m_buffer;
    QByteArray m_forward;
    QString m_host;
    quint16 m_port = 0;
    // Empty until the connection is registered, which tells end() whether there is an entry to
    // remove.
    QString m_id;
    bool m_ended = false;
};

} // namespace

ProxyInbound::ProxyInbound(const InboundSpec &spec, EngineState *state, QObject *parent)
    : QObject(parent)
    , m_spec(spec)
    , m_state(state)
{
}

// Returns an empty text on success, otherwise the complete fatal message, which run() logs before
// exiting with code 1.
QString ProxyInbound::start()
{
    // Without `listen` the engine takes every address, v4 and v6.
    const QString name = QStringLiteral("inbound/%1[%2]").arg(m_spec.type, m_spec.tag);
    if (m_spec.proxyProtocol) {
        // common/listener/listener_tcp.go, before anything is bound.
        return QStringLiteral("start service: start ") + name
               + QStringLiteral(": Proxy Protocol is deprecated and removed in sing-box 1.6.0");
    }
    const QHostAddress address(m_spec.listen.isEmpty() ? QStringLiteral("::") : m_spec.listen);
    const ListenOutcome outcome = listenTcp(address, quint16(m_spec.listenPort));
    if (!outcome.error.isEmpty()) {
        return QStringLiteral("start service: start ") + name + QStringLiteral(": ") + outcome.error;
    }
    m_acceptor = new Acceptor(outcome.fd, this);
    connect(m_acceptor, &Acceptor::accepted, this, &ProxyInbound::onAccepted);
    if (m_spec.hasUsers) {
        warn(name + QStringLiteral(": users are not checked by this engine build; every client is let in"));
    }
    info(name + QStringLiteral(": tcp server started at ") + hostPort(outcome.address, outcome.port));
    return {};
}

void ProxyInbound::onAccepted(int fd, const QHostAddress &peer, quint16 peerPort)
{
    // No pointer is kept: the session deletes itself in end(), and as a child of the inbound it
    // goes with it at the latest.
    new ProxySession(fd, peer, peerPort, m_spec, m_state, this);
}

} // namespace standin
