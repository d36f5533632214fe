#pragma once

// What reached the panel: counters by path and listen address, and the last
// requests whole (method, target, every header as sent, body, answer status),
// so tests can check the exact bytes a client put on the wire.

#include "http.h"
#include "panel_state.h"

#include <QList>
#include <QMap>
#include <QString>

namespace panelsim {

// "127.0.0.1" also for an IPv4 address the socket reports in IPv6 form.
QString addressText(const QHostAddress &address);

class RequestLog {
public:
    static constexpr int kKept = 1000;

    // Counts and keeps a request; its outcome comes with settle().
    void add(const HttpRequest &request);
    void settle(const HttpResponse &response, const QString &faultKind);

    void resetCounters();
    void clearRecords() { m_records.clear(); }

    Json countersJson() const;
    // The kept requests, oldest first; `path` (exact, or empty for all) filters them.
    Json recordsJson(const QString &path) const;

private:
    qint64 m_total = 0;
    qint64 m_dropped = 0;
    qint64 m_nextId = 1;
    QMap<QString, qint64> m_byPath;
    QMap<QString, qint64> m_byListen;
    QMap<QString, QMap<QString, qint64>> m_byPathAndListen;
    QList<Json> m_recent;
    QList<Json> m_records;
};

} // namespace panelsim
