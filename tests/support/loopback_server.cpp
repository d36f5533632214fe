/*
 * Answers HTTP or TLS connections one at a time on a background thread, and makes the certificates
 * a TLS test needs with the openssl command. The constructor leaves a listening socket and a known
 * port, then starts serve(), which hands each accepted connection to handle() unless the server is
 * silent. The test thread and the server thread share the canned response and the request list
 * under a mutex, and the stop, silent and delay settings as atomics. TestPki::make() yields the
 * PEM files whose paths can be passed to the constructor.
 */
#include "loopback_server.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vexil::test {

LoopbackServer::LoopbackServer(const QString &certFile, const QString &keyFile, const char *address, quint16 port)
{
    if (!certFile.isEmpty()) {
        m_ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(m_ctx, QFile::encodeName(certFile).constData());
        SSL_CTX_use_PrivateKey_file(m_ctx, QFile::encodeName(keyFile).constData(), SSL_FILETYPE_PEM);
    }
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &addr.sin_addr);
    addr.sin_port = htons(port);
    ::bind(m_listenFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    ::listen(m_listenFd, 16);
    // With port 0 the kernel picks the port during bind, so the real number has to be read back
    // here.
    socklen_t len = sizeof addr;
    ::getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    // Started last: serve() uses the listening socket and the TLS context without a lock, so both
    // must be set by now.
    m_thread = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer()
{
    // The join comes before the socket and context are released, because the thread uses them
    // until serve() returns.
    m_stop = true;
    m_thread.join();
    ::close(m_listenFd);
    if (m_ctx) {
        SSL_CTX_free(m_ctx);
    }
}

void LoopbackServer::serve()
{
    std::vector<int> held; // silent connections stay open until the end
    while (!m_stop) {
        pollfd p{m_listenFd, POLLIN, 0};
        // The 50 ms limit lets the loop notice m_stop even when nobody connects.
        if (::poll(&p, 1, 50) <= 0) {
            continue;
        }
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        if (m_silent) {
            held.push_back(fd);
            continue;
        }
        handle(fd);
        ::close(fd);
    }
    for (int fd : held) {
        ::close(fd);
    }
}

void LoopbackServer::handle(int fd)
{
    // Each receive gives up after five seconds, so a stalled client cannot hold this single
    // thread, and the destructor's join, forever.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    SSL *ssl = nullptr;
    SeenRequest seen;
    if (m_ctx) {
        ssl = SSL_new(m_ctx);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) != 1) {
            SSL_free(ssl);
            return;
        }
        if (const char *name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name)) {
            seen.serverName = QString::fromUtf8(name);
        }
    }
    const auto readSome = [&](char *buf, int n) { return ssl ? SSL_read(ssl, buf, n) : int(::recv(fd, buf, size_t(n), 0)); };
    QByteArray data;
    char buf[4096];
    qsizetype headEnd = -1;
    while ((headEnd = data.indexOf("\r\n\r\n")) < 0) {
        const int n = readSome(buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        data.append(buf, n);
    }
    // If the client stops before the blank line, the request is still recorded, with an empty head
    // and body, and still answered.
    if (headEnd >= 0) {
        // Keeps the last header's line end: for "GET / HTTP/1.1\r\nHost: a\r\n\r\n" headEnd is 23,
        // the head is 25 bytes and the body starts at 27.
        seen.head = data.left(headEnd + 2);
        qsizetype length = 0;
        for (const QByteArray &line : seen.head.split('\n')) {
            if (line.toLower().startsWith("content-length:")) {
                length = line.mid(15).trimmed().toLongLong();
            }
        }
        seen.body = data.mid(headEnd + 4);
        while (seen.body.size() < length) {
            const int n = readSome(buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            seen.body.append(buf, n);
        }
    }
    if (m_delayMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(int(m_delayMs)));
    }
    QByteArray response;
    {
        // Recorded before the answer is written, so a client that has its answer finds its request
        // in requests(). The lock is released before the network write.
        QMutexLocker l(&m_mutex);
        m_requests << seen;
        response = m_response;
    }
    if (ssl) {
        SSL_write(ssl, response.constData(), int(response.size()));
        SSL_shutdown(ssl);
        SSL_free(ssl);
    } else {
        ::send(fd, response.constData(), size_t(response.size()), MSG_NOSIGNAL);
    }
}

TestPki TestPki::make(const QString &dir, const QString &name)
{
    TestPki pki;
    pki.caFile = dir + QStringLiteral("/ca.pem");
    pki.certFile = dir + QStringLiteral("/server.pem");
    pki.keyFile = dir + QStringLiteral("/server.key");
    const QString ext = dir + QStringLiteral("/ext.cnf");
    QFile f(ext);
    f.open(QIODevice::WriteOnly);
    f.write("subjectAltName=DNS:" + name.toUtf8() + "\n");
    f.close();
    const QString ecKey = QStringLiteral("ec");
    // The order matters: the CA signs itself first, then the server key and signing request are
    // made, and the last step needs the files of both.
    const QList<QStringList> steps = {
        {"req", "-x509", "-newkey", ecKey, "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", dir + "/ca.key", "-out", pki.caFile, "-days", "2", "-subj", "/CN=VEXIL Test CA"},
        {"req", "-newkey", ecKey, "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", pki.keyFile, "-out", dir + "/server.csr", "-subj", "/CN=" + name},
        {"x509", "-req", "-in", dir + "/server.csr", "-CA", pki.caFile, "-CAkey", dir + "/ca.key",
         "-CAcreateserial", "-out", pki.certFile, "-days", "2", "-extfile", ext},
    };
    for (const QStringList &args : steps) {
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"), args);
        // On failure the paths are already filled in, so callers must check ok, not the paths.
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
            qWarning("openssl %s failed: %s", qPrintable(args.first()), openssl.readAllStandardError().constData());
            return pki;
        }
    }
    pki.ok = true;
    return pki;
}

} // namespace vexil::test
