/*
 * Gives each line key a TCP listener of its own and a port that stays the same once assigned.
 * open() binds a fresh record and stores it only on success; setListening() later deletes the
 * server or binds again on the stored record, so address, port and count outlive the listener.
 * bind() serves both paths and also sets up how accepted connections are drained and ended.
 */
#include "line_listeners.h"

#include "panel_state.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace panelsim {

namespace {

// Milliseconds a connection may stay open before this side closes it.
constexpr int kHoldMs = 30000;

} // namespace

LineKey lineKeyOf(const Json &server)
{
    return LineKey{jsonText(server, "type"), int(jsonInt(server, "id"))};
}

LineListeners::LineListeners(QObject *parent)
    : QObject(parent)
{
}

QString LineListeners::open(const LineKey &key, const QHostAddress &address)
{
    Line line;
    line.address = address;
    const QString error = bind(key, line);
    if (error.isEmpty()) {
        m_lines.insert(key, line);
    }
    return error;
}

quint16 LineListeners::port(const LineKey &key) const
{
    return m_lines.value(key).port;
}

QHostAddress LineListeners::address(const LineKey &key) const
{
    return m_lines.value(key).address;
}

bool LineListeners::listening(const LineKey &key) const
{
    return m_lines.value(key).server != nullptr;
}

QString LineListeners::setListening(const LineKey &key, bool on)
{
    // An iterator rather than a copy: bind() writes the new server and port straight into the
    // stored record.
    auto it = m_lines.find(key);
    if (it == m_lines.end()) {
        return QStringLiteral("no line %1").arg(key.text());
    }
    if (!on) {
        delete it->server;
        it->server = nullptr;
        return {};
    }
    if (it->server) {
        return {};
    }
    return bind(key, *it);
}

QString LineListeners::bind(const LineKey &key, Line &line)
{
    auto *server = new QTcpServer(this);
    if (!server->listen(line.address, line.port)) {
        const QString error = server->errorString();
        delete server;
        return error;
    }
    line.server = server;
    // The first bind asks for port 0, so the number the system picked is written back; reopening
    // then asks for that same number.
    line.port = server->serverPort();
    connect(server, &QTcpServer::newConnection, this, [this, server, key] {
        // One newConnection signal can stand for several waiting connections, hence the loop.
        while (QTcpSocket *socket = server->nextPendingConnection()) {
            // Looked up by key each time: the Line that bind() was given may be open()'s local,
            // and hash entries can move.
            auto it = m_lines.find(key);
            if (it != m_lines.end()) {
                ++it->accepted;
            }
            // Owned by the listener's parent, so closing the listener keeps
            // connections already made, as a server going down keeps them briefly.
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            // With the socket as context, the timer is dropped if the socket is deleted first.
            QTimer::singleShot(kHoldMs, socket, [socket] { socket->disconnectFromHost(); });
        }
    });
    return {};
}

} // namespace panelsim
