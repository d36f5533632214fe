#pragma once

// What the running engine knows beyond its configuration: the member each
// selector uses, the controller mode, the latest delay results, and the open
// proxied connections with their byte counts.

#include "engine_config.h"

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QUrl>

#include <functional>

namespace standin {

struct TrackedConnection {
    QString id;
    QString inboundType;
    QString inboundTag;
    QString sourceAddress;
    quint16 sourcePort = 0;
    QString host;
    quint16 port = 0;
    QDateTime start;
    qint64 upload = 0;
    qint64 download = 0;
    QStringList chains; // leaf first, as the controller reports them
    std::function<void()> close;
};

class EngineState : public QObject {
    Q_OBJECT
public:
    explicit EngineState(EngineConfig config, QObject *parent = nullptr);

    const EngineConfig &config() const { return m_config; }

    // Selector and urltest groups.
    QString now(const QString &groupTag) const;
    enum class Selection { Changed, NoSuchProxy, NotSelector, NotMember };
    Selection select(const QString &selectorTag, const QString &member);

    // Controller mode.
    QString mode() const { return m_mode; }
    void requestMode(const QString &requested);

    // Outbounds a new connection passes through when routed to `tag`.
    QStringList chainFor(const QString &tag) const;

    // Where a connection through `tag` to `target` is first dialed: groups
    // use their current member, a detour dials the server it carries to.
    struct Hop {
        QString host;
        quint16 port = 0;
        QString error;
    };
    Hop firstHop(const QString &tag, const QUrl &target) const;

    void recordDelay(const QString &tag, int delayMs);
    void forgetDelay(const QString &tag);

    Json proxy(const QString &tag) const;
    Json proxies() const;
    Json connections() const;

    QString addConnection(TrackedConnection connection);
    void removeConnection(const QString &id);
    void countUpload(const QString &id, qint64 bytes);
    void countDownload(const QString &id, qint64 bytes);
    qint64 uploadTotal() const { return m_uploadTotal; }
    qint64 downloadTotal() const { return m_downloadTotal; }
    void closeAllConnections();
    bool closeConnection(const QString &id);

private:
    struct DelayRecord {
        QDateTime time;
        int delay = 0;
    };

    EngineConfig m_config;
    QHash<QString, QString> m_selected;
    QString m_mode;
    QHash<QString, DelayRecord> m_delays;
    QMap<QString, TrackedConnection> m_connections;
    QStringList m_connectionOrder;
    qint64 m_uploadTotal = 0;
    qint64 m_downloadTotal = 0;
};

} // namespace standin
