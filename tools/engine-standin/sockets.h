#pragma once

// TCP on plain descriptors. Qt's sockets close both directions as soon as the
// peer stops sending, but a proxy has to pass a half-close on and keep the
// other direction open, so the relaying side works on descriptors directly.

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>

class QSocketNotifier;
class QTimer;

namespace standin {

// Addresses as the engine prints them: "127.0.0.1:80", "[::1]:80".
QString hostPort(const QString &host, quint16 port);
QString hostPort(const QHostAddress &address, quint16 port);

// Go's text for an errno value.
QString systemErrorText(int code);

struct ListenOutcome {
    int fd = -1;
    QHostAddress address;
    quint16 port = 0;
    QString error; // "listen tcp 127.0.0.1:9090: bind: address already in use"
};

// A non-blocking listening socket; port 0 picks a free one, reported back.
ListenOutcome listenTcp(const QHostAddress &address, quint16 port);

class Acceptor : public QObject {
    Q_OBJECT
public:
    Acceptor(int listeningFd, QObject *parent);
    ~Acceptor() override;

signals:
    // The receiver owns `fd`.
    void accepted(int fd, const QHostAddress &peer, quint16 peerPort);

private:
    void acceptPending();

    int m_fd;
    QSocketNotifier *m_notifier;
};

// One connected socket with a write queue and separately closed directions.
class Stream : public QObject {
    Q_OBJECT
public:
    Stream(int fd, QObject *parent);
    ~Stream() override;

    void write(const QByteArray &data);
    // Sends FIN once everything queued has gone out.
    void finishWriting();
    void setReading(bool on);
    void close();

    qint64 queued() const { return m_out.size() - m_outPos; }
    bool inputEnded() const { return m_inputEnded; }
    bool outputEnded() const { return m_outputEnded; }

signals:
    void received(const QByteArray &data);
    void endOfInput();
    void drained();
    void broken(const QString &reason);

private:
    void onReadable();
    void flush();
    void breakWith(int code);

    int m_fd;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QByteArray m_out;
    qsizetype m_outPos = 0;
    bool m_finishRequested = false;
    bool m_inputEnded = false;
    bool m_outputEnded = false;
    bool m_broken = false;
};

// Connects to host:port without blocking the loop: a name lookup when the
// host is not an address, then each address in turn, all under one deadline.
class Dialer : public QObject {
    Q_OBJECT
public:
    Dialer(const QString &host, quint16 port, int timeoutMs, QObject *parent);
    ~Dialer() override;

    void start();

signals:
    // The receiver owns `fd`.
    void succeeded(int fd);
    void failed(const QString &reason, bool timedOut);

private:
    void tryNext();
    void onWritable();
    void finishWithError(const QString &reason, bool timedOut);
    void dropAttempt();

    QString m_host;
    quint16 m_port;
    int m_timeoutMs;
    QList<QHostAddress> m_addresses;
    QString m_lastError;
    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    QTimer *m_deadline = nullptr;
    bool m_done = false;
};

} // namespace standin
