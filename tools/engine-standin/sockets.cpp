/*
 * Runs TCP listening, accepting, dialling and relaying on non-blocking descriptors driven by the
 * Qt event loop. listenTcp makes the descriptor an Acceptor takes over, and Acceptor and Dialer
 * pass connected descriptors on through signals, ready to be wrapped in a Stream. Stream queues
 * output and ends its two directions separately. A descriptor has one owner at a time, and m_fd at
 * -1 marks a Stream or Dialer that holds none. Notifiers are switched off before their descriptor
 * is closed, since the system may soon reuse the number.
 */
#include "sockets.h"

#include <QHostInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace standin {

namespace {

// Reads the current flags first so that the others survive. Close-on-exec keeps child processes
// from inheriting the socket and holding a connection or port open.
void makeNonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

// Fills the structure for the address family and returns the length that bind and connect need.
// Zeroing comes first so that unset fields such as the IPv6 flow label are 0. toIPv4Address gives
// host order and needs htonl, while the IPv6 bytes are already in network order and are copied as
// they are.
socklen_t toSockaddr(const QHostAddress &address, quint16 port, sockaddr_storage *out)
{
    std::memset(out, 0, sizeof *out);
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(out);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, bytes.c, 16);
        return sizeof(sockaddr_in6);
    }
    auto *in4 = reinterpret_cast<sockaddr_in *>(out);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(port);
    in4->sin_addr.s_addr = htonl(address.toIPv4Address());
    return sizeof(sockaddr_in);
}

quint16 portOf(const sockaddr_storage &storage)
{
    if (storage.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(storage).sin6_port);
    }
    return ntohs(reinterpret_cast<const sockaddr_in &>(storage).sin_port);
}

} // namespace

// Lower-cased to match Go's wording: "Connection refused" becomes "connection refused".
QString systemErrorText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code)).toLower();
}

// A colon in the host marks an IPv6 literal, which needs brackets to keep the port apart: "::1"
// with 80 gives "[::1]:80", while "example.com" gives "example.com:80".
QString hostPort(const QString &host, quint16 port)
{
    const QString shown = host.contains(u':') ? u'[' + host + u']' : host;
    return shown + u':' + QString::number(port);
}

QString hostPort(const QHostAddress &address, quint16 port)
{
    // Works on a copy, because dropping the scope changes the address: fe80::1%eth0 is shown as
    // fe80::1.
    QHostAddress plain = address;
    plain.setScopeId({});
    // A v4 peer on a dual-stack socket is still a v4 peer.
    bool isV4 = false;
    const quint32 v4 = plain.toIPv4Address(&isV4);
    return hostPort(isV4 ? QHostAddress(v4).toString() : plain.toString(), port);
}

// On failure fd stays -1 and error is set; on success error is empty and the caller owns fd.
ListenOutcome listenTcp(const QHostAddress &address, quint16 port)
{
    ListenOutcome outcome;
    const QString where = QStringLiteral("listen tcp ") + hostPort(address, port) + QStringLiteral(": ");
    const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        outcome.error = where + QStringLiteral("socket: ") + systemErrorText(errno);
        return outcome;
    }
    makeNonBlocking(fd);
    // SO_REUSEADDR lets a restarted process bind while old connections on the port are still in
    // TIME_WAIT. It has to be set before bind.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (v6) {
        // Switched off explicitly because the default is a system setting. Listening on "::" then
        // takes IPv4 peers as well.
        const int off = 0;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    sockaddr_storage storage;
    const socklen_t length = toSockaddr(address, port, &storage);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&storage), length) != 0) {
        // The text is built before close, which may overwrite errno.
        outcome.error = where + QStringLiteral("bind: ") + systemErrorText(errno);
        ::close(fd);
        return outcome;
    }
    if (::listen(fd, SOMAXCONN) != 0) {
        outcome.error = where + QStringLiteral("listen: ") + systemErrorText(errno);
        ::close(fd);
        return outcome;
    }
    // Asks the kernel for the port in use, which differs from the requested one when that was 0.
    sockaddr_storage bound;
    socklen_t boundLength = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &boundLength);
    outcome.fd = fd;
    outcome.address = address;
    outcome.port = portOf(bound);
    return outcome;
}

// ---------------------------------------------------------------------------

Acceptor::Acceptor(int listeningFd, QObject *parent)
    : QObject(parent)
    , m_fd(listeningFd)
    , m_notifier(new QSocketNotifier(qintptr(listeningFd), QSocketNotifier::Read, this))
{
    connect(m_notifier, &QSocketNotifier::activated, this, &Acceptor::acceptPending);
}

// The Acceptor owns the listening descriptor from construction on, so nobody else may close it.
Acceptor::~Acceptor()
{
    m_notifier->setEnabled(false);
    ::close(m_fd);
}

void Acceptor::acceptPending()
{
    // Drains the queue in one activation. The listening socket must be non-blocking, as listenTcp
    // makes it, or the last accept would stall the event loop.
    for (;;) {
        sockaddr_storage peer;
        socklen_t length = sizeof peer;
        const int fd = ::accept(m_fd, reinterpret_cast<sockaddr *>(&peer), &length);
        if (fd < 0) {
            return; // EAGAIN, or a connection that died in the queue
        }
        // On Linux an accepted socket does not inherit O_NONBLOCK from the listener, so it is set
        // again here.
        makeNonBlocking(fd);
        emit accepted(fd, QHostAddress(reinterpret_cast<const sockaddr *>(&peer)), portOf(peer));
    }
}

// ---------------------------------------------------------------------------

Stream::Stream(int fd, QObject *parent)
    : QObject(parent)
    , m_fd(fd)
    , m_readNotifier(new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this))
    , m_writeNotifier(new QSocketNotifier(qintptr(fd), QSocketNotifier::Write, this))
{
    // An idle socket is nearly always writable, so this notifier would fire without pause. flush
    // enables it while output is stuck.
    m_writeNotifier->setEnabled(false);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &Stream::onReadable);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &Stream::flush);
}

Stream::~Stream()
{
    close();
}

// Can be called repeatedly. Output still queued is dropped, not sent, and no signal is emitted.
void Stream::close()
{
    if (m_fd < 0) {
        return;
    }
    m_readNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
    ::close(m_fd);
    m_fd = -1;
}

// Tries to send at once, so drained or broken may be emitted before this returns. Data given after
// finishWriting or close is ignored.
void Stream::write(const QByteArray &data)
{
    if (m_fd < 0 || m_finishRequested || data.isEmpty()) {
        return;
    }
    m_out.append(data);
    flush();
}

// With an empty queue the flush shuts the sending side down immediately; otherwise that waits
// until the last byte has gone.
void Stream::finishWriting()
{
    if (m_finishRequested) {
        return;
    }
    m_finishRequested = true;
    flush();
}

void Stream::setReading(bool on)
{
    // After end of input the socket stays readable, so turning the notifier back on would make it
    // fire endlessly.
    if (m_fd >= 0 && !m_inputEnded) {
        m_readNotifier->setEnabled(on);
    }
}

void Stream::onReadable()
{
    if (m_fd < 0) {
        return;
    }
    // Reads once per activation, at most 64 KiB, so that one busy peer cannot hold up the loop.
    // The notifier fires again if more is waiting.
    char buffer[64 * 1024];
    const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
    if (n > 0) {
        emit received(QByteArray(buffer, qsizetype(n)));
        return;
    }
    if (n == 0) {
        m_inputEnded = true;
        // Just the receiving direction has ended; the descriptor stays open and queued output
        // still goes out.
        m_readNotifier->setEnabled(false);
        emit endOfInput();
        return;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        breakWith(errno);
    }
}

void Stream::flush()
{
    if (m_fd < 0) {
        return;
    }
    while (m_outPos < m_out.size()) {
        const ssize_t n = ::write(m_fd, m_out.constData() + m_outPos, size_t(m_out.size() - m_outPos));
        if (n > 0) {
            // Moving an offset avoids shifting the buffer after a partial write: with 100 bytes
            // queued and 60 written, m_outPos is 60 and queued() gives 40.
            m_outPos += n;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            m_writeNotifier->setEnabled(true);
            return;
        }
        breakWith(n < 0 ? errno : EPIPE);
        return;
    }
    m_out.clear();
    m_outPos = 0;
    m_writeNotifier->setEnabled(false);
    // Runs once, after the queue is empty, so FIN follows the last byte. Reading goes on.
    if (m_finishRequested && !m_outputEnded) {
        m_outputEnded = true;
        ::shutdown(m_fd, SHUT_WR);
    }
    emit drained();
}

// Closes before emitting, so a handler of broken sees a closed stream. m_broken keeps the signal
// from being sent twice.
void Stream::breakWith(int code)
{
    if (m_broken) {
        return;
    }
    m_broken = true;
    close();
    emit broken(systemErrorText(code));
}

// ---------------------------------------------------------------------------

Dialer::Dialer(const QString &host, quint16 port, int timeoutMs, QObject *parent)
    : QObject(parent)
    , m_host(host)
    , m_port(port)
    , m_timeoutMs(timeoutMs)
{
}

Dialer::~Dialer()
{
    dropAttempt();
}

// Connect to the signals before calling this: with a literal address the result may be emitted
// before it returns. The timer starts first so that it covers the name lookup too.
void Dialer::start()
{
    m_deadline = new QTimer(this);
    m_deadline->setSingleShot(true);
    connect(m_deadline, &QTimer::timeout, this, [this] {
        finishWithError(QStringLiteral("dial tcp %1: i/o timeout").arg(hostPort(m_host, m_port)), true);
    });
    m_deadline->start(m_timeoutMs);

    const QHostAddress literal(m_host);
    if (!literal.isNull()) {
        m_addresses = {literal};
        tryNext();
        return;
    }
    QHostInfo::lookupHost(m_host, this, [this](const QHostInfo &info) {
        // The deadline may have passed during the lookup, with failed already emitted.
        if (m_done) {
            return;
        }
        m_addresses = info.addresses();
        if (m_addresses.isEmpty()) {
            finishWithError(QStringLiteral("lookup %1: no such host").arg(m_host), false);
            return;
        }
        tryNext();
    });
}

// Takes addresses off the list until one connects or is pending. A pending attempt returns to the
// event loop, and onWritable comes back here if it fails. When the list runs out, the error of the
// last address is reported.
void Dialer::tryNext()
{
    while (!m_done && !m_addresses.isEmpty()) {
        const QHostAddress address = m_addresses.takeFirst();
        const QString where = QStringLiteral("dial tcp ") + hostPort(address, m_port) + QStringLiteral(": ");
        const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
        m_fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        if (m_fd < 0) {
            m_lastError = where + QStringLiteral("socket: ") + systemErrorText(errno);
            continue;
        }
        makeNonBlocking(m_fd);
        sockaddr_storage storage;
        const socklen_t length = toSockaddr(address, m_port, &storage);
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&storage), length) == 0) {
            onWritable();
            return;
        }
        if (errno == EINPROGRESS) {
            m_lastError = where;
            m_notifier = new QSocketNotifier(qintptr(m_fd), QSocketNotifier::Write, this);
            connect(m_notifier, &QSocketNotifier::activated, this, &Dialer::onWritable);
            return;
        }
        m_lastError = where + QStringLiteral("connect: ") + systemErrorText(errno);
        dropAttempt();
    }
    if (!m_done) {
        finishWithError(m_lastError, false);
    }
}

void Dialer::onWritable()
{
    if (m_done || m_fd < 0) {
        return;
    }
    // Writable means that the attempt has ended, not that it worked; SO_ERROR holds the result.
    int code = 0;
    socklen_t length = sizeof code;
    ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &code, &length);
    if (code != 0) {
        m_lastError += QStringLiteral("connect: ") + systemErrorText(code);
        dropAttempt();
        tryNext();
        return;
    }
    if (m_notifier) {
        m_notifier->setEnabled(false);
        // This may be running inside the notifier's own signal, so the object must not be deleted
        // directly.
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    const int fd = m_fd;
    // Gives the descriptor up before emitting, so that the destructor cannot close what the
    // receiver now owns.
    m_fd = -1;
    m_done = true;
    m_deadline->stop();
    emit succeeded(fd);
}

void Dialer::finishWithError(const QString &reason, bool timedOut)
{
    if (m_done) {
        return;
    }
    // Set before the signal so that a late timer, lookup or notifier finds the dial finished and
    // stays silent.
    m_done = true;
    dropAttempt();
    if (m_deadline) {
        m_deadline->stop();
    }
    emit failed(reason, timedOut);
}

void Dialer::dropAttempt()
{
    if (m_notifier) {
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

} // namespace standin
