#pragma once

// The Clash-compatible controller API on `experimental.clash_api`: the calls
// the client makes (version, modes, proxies and selection, delay tests,
// connections, the traffic stream), in the engine's answers and error bodies.

#include <QObject>

class QTcpServer;
class QTcpSocket;
class QWebSocketServer;
class QWebSocket;

namespace standin {

class EngineState;

class Controller : public QObject {
    Q_OBJECT
public:
    Controller(EngineState *state, QObject *parent);

    // Empty on success; otherwise the error chain of the failed listen.
    QString start(const QString &address);

    EngineState *state() const { return m_state; }
    // Takes a socket whose upgrade request is still unread.
    void upgrade(QTcpSocket *socket);

private:
    void onWebSocket();
    void streamTraffic(QWebSocket *socket);
    void streamConnections(QWebSocket *socket, int intervalMs);

    EngineState *m_state;
    QTcpServer *m_server;
    QWebSocketServer *m_webSockets;
};

} // namespace standin
