#pragma once

// The local proxy port: HTTP CONNECT, plain HTTP proxying and SOCKS (4, 4a, 5)
// on one listener, as the engine's mixed inbound serves them. The stand-in
// never speaks the configured proxy protocols; it connects straight to the
// destination, and counts the bytes for the controller's traffic figures.

#include "engine_config.h"

#include <QHostAddress>
#include <QObject>

namespace standin {

class Acceptor;
class EngineState;

class ProxyInbound : public QObject {
    Q_OBJECT
public:
    ProxyInbound(const InboundSpec &spec, EngineState *state, QObject *parent);

    // Empty on success; otherwise the error chain of the failed listen.
    QString start();

private:
    void onAccepted(int fd, const QHostAddress &peer, quint16 peerPort);

    InboundSpec m_spec;
    EngineState *m_state;
    Acceptor *m_acceptor = nullptr;
};

} // namespace standin
