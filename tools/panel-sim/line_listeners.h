#pragma once

// One TCP listener per line, so that the servers named in the subscription
// exist: line tests and the engine's delay tests connect to them. They speak
// no proxy protocol; a connection is held open, its bytes thrown away, and
// closed after a while.

#include "demo_data.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>

class QTcpServer;

namespace panelsim {

// V2Board-family panels keep one table per protocol, so a line id alone is
// ambiguous: vmess line 1 and trojan line 1 are two lines.
struct LineKey {
    QString type;
    int id = 0;

    friend bool operator==(const LineKey &, const LineKey &) = default;
    QString text() const { return QStringLiteral("%1 %2").arg(type).arg(id); }
};

inline size_t qHash(const LineKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.type, key.id);
}

LineKey lineKeyOf(const Json &server);

class LineListeners : public QObject {
    Q_OBJECT
public:
    explicit LineListeners(QObject *parent = nullptr);

    // Opens a listener for a line (port 0: any free port) and keeps its port
    // for the lifetime of the process, also while the listener is closed.
    QString open(const LineKey &line, const QHostAddress &address);
    bool contains(const LineKey &line) const { return m_lines.contains(line); }
    quint16 port(const LineKey &line) const;
    QHostAddress address(const LineKey &line) const;
    bool listening(const LineKey &line) const;
    // Closing leaves the port unserved, so connects are refused: a dead line.
    QString setListening(const LineKey &line, bool on);
    int acceptedCount(const LineKey &line) const { return m_lines.value(line).accepted; }

private:
    struct Line {
        QTcpServer *server = nullptr;
        QHostAddress address;
        quint16 port = 0;
        int accepted = 0;
    };
    QString bind(const LineKey &key, Line &line);

    QHash<LineKey, Line> m_lines;
};

} // namespace panelsim
