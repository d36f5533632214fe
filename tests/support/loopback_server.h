#pragma once

// A small HTTP(S) server on 127.0.0.1 for the bridge tests. It runs on a thread
// of its own because the code under test blocks while it waits for the answer.
// Each connection: read the request head (and a body of Content-Length bytes),
// record it with the TLS server name the client sent, write the canned answer.

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>

#include <atomic>
#include <thread>

using SSL_CTX = struct ssl_ctx_st;

namespace vexil::test {

struct SeenRequest {
    QByteArray head; // request line and headers, as received
    QByteArray body;
    QString serverName; // SNI, empty for plain HTTP or none sent
};

class LoopbackServer {
public:
    // With a certificate and key (PEM files) it speaks TLS.
    // Port 0 picks a free one; a given port lets servers on several loopback
    // addresses stand behind one URL, as a panel's published addresses do.
    explicit LoopbackServer(const QString &certFile = {}, const QString &keyFile = {},
                            const char *address = "127.0.0.1", quint16 port = 0);
    ~LoopbackServer();

    quint16 port() const { return m_port; }
    void setResponse(QByteArray raw) { QMutexLocker l(&m_mutex); m_response = std::move(raw); }
    // Accept and then say nothing at all.
    void setSilent(bool silent) { m_silent = silent; }
    // Wait this long before answering each request.
    void setDelayMs(int ms) { m_delayMs = ms; }
    QList<SeenRequest> requests() const { QMutexLocker l(&m_mutex); return m_requests; }

private:
    void serve();
    void handle(int fd);

    int m_listenFd = -1;
    quint16 m_port = 0;
    SSL_CTX *m_ctx = nullptr;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_silent{false};
    std::atomic<int> m_delayMs{0};
    mutable QMutex m_mutex;
    QByteArray m_response = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    QList<SeenRequest> m_requests;
    std::thread m_thread;
};

// Makes a throw-away CA and a server certificate for `name` with the openssl tool.
struct TestPki {
    bool ok = false;
    QString caFile, certFile, keyFile;
    static TestPki make(const QString &dir, const QString &name);
};

} // namespace vexil::test
