#pragma once

// One TCP listener per line, so that the servers named in the subscription
// exist: line tests and the engine's delay tests connect to them. They speak
// no proxy protocol; a connection is held open, its bytes thrown away, and
// closed after a while.

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>

class QTcpServer;

namespace panelsim {

class LineListeners : public QObject {
    Q_OBJECT
public:
    explicit LineListeners(QObject *parent = nullptr);

    // Opens a listener for a line (port 0: any free port) and keeps its port
    // for the lifetime of the process, also while the listener is closed.
    QString open(int lineId, const QHostAddress &address);
    quint16 port(int lineId) const;
    QHostAddress address(int lineId) const;
    bool listening(int lineId) const;
    // Closing leaves the port unserved, so connects are refused: a dead line.
    QString setListening(int lineId, bool on);
    int acceptedCount(int lineId) const { return m_lines.value(lineId).accepted; }

private:
    struct Line {
        QTcpServer *server = nullptr;
        QHostAddress address;
        quint16 port = 0;
        int accepted = 0;
    };
    QString bind(int lineId, Line &line);

    QHash<int, Line> m_lines;
};

} // namespace panelsim
