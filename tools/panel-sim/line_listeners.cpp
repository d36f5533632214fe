#include "line_listeners.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace panelsim {

namespace {

constexpr int kHoldMs = 30000;

} // namespace

LineListeners::LineListeners(QObject *parent)
    : QObject(parent)
{
}

QString LineListeners::open(int lineId, const QHostAddress &address)
{
    Line line;
    line.address = address;
    const QString error = bind(lineId, line);
    if (error.isEmpty()) {
        m_lines.insert(lineId, line);
    }
    return error;
}

quint16 LineListeners::port(int lineId) const
{
    return m_lines.value(lineId).port;
}

QHostAddress LineListeners::address(int lineId) const
{
    return m_lines.value(lineId).address;
}

bool LineListeners::listening(int lineId) const
{
    return m_lines.value(lineId).server != nullptr;
}

QString LineListeners::setListening(int lineId, bool on)
{
    auto it = m_lines.find(lineId);
    if (it == m_lines.end()) {
        return QStringLiteral("no line %1").arg(lineId);
    }
    if (!on) {
        delete it->server;
        it->server = nullptr;
        return {};
    }
    if (it->server) {
        return {};
    }
    return bind(lineId, *it);
}

QString LineListeners::bind(int lineId, Line &line)
{
    auto *server = new QTcpServer(this);
    if (!server->listen(line.address, line.port)) {
        const QString error = server->errorString();
        delete server;
        return error;
    }
    line.server = server;
    line.port = server->serverPort();
    connect(server, &QTcpServer::newConnection, this, [this, server, lineId] {
        while (QTcpSocket *socket = server->nextPendingConnection()) {
            auto it = m_lines.find(lineId);
            if (it != m_lines.end()) {
                ++it->accepted;
            }
            // Owned by the listener's parent, so closing the listener keeps
            // connections already made, as a server going down keeps them briefly.
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QTimer::singleShot(kHoldMs, socket, [socket] { socket->disconnectFromHost(); });
        }
    });
    return {};
}

} // namespace panelsim
