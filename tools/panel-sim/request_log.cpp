/*
 * Counts incoming requests by path and listen address and keeps two histories of them, one short
 * and one full. add() enters a request with a null status, and settle() later writes the outcome
 * to the newest entry, so the two must be called in pairs with no other add() between them. The
 * short history belongs to the counters and is reset with them, while the full records have their
 * own limit and are cleared separately.
 */
#include "request_log.h"

#include <QDateTime>

namespace panelsim {

namespace {

// Limits the short history only; the full records go by kKept.
constexpr int kRecentLimit = 200;

Json countsJson(const QMap<QString, qint64> &counts)
{
    Json out = Json::object();
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        out[toStd(it.key())] = it.value();
    }
    return out;
}

// Text as it came; bytes that are no UTF-8 cannot go into JSON text, so they
// come as base64 under "<name>_base64" instead.
void putText(Json &record, const char *name, const QByteArray &bytes)
{
    if (bytes.isValidUtf8()) {
        record[name] = bytes.toStdString();
    } else {
        // The plain name stays in the record as null, so readers can rely on the key. Raw bytes
        // here would make dump() throw later, when the record is sent.
        record[name] = nullptr;
        record[std::string(name) + "_base64"] = bytes.toBase64().toStdString();
    }
}

} // namespace

QString addressText(const QHostAddress &address)
{
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    return mapped ? QHostAddress(v4).toString() : address.toString();
}

void RequestLog::add(const HttpRequest &request)
{
    const QString listen = addressText(request.localAddress);
    ++m_total;
    ++m_byPath[request.path];
    ++m_byListen[listen];
    ++m_byPathAndListen[request.path][listen];
    m_recent << Json{{"method", request.method.toStdString()}, {"path", toStd(request.path)},
                     {"listen", toStd(listen)}, {"status", nullptr}};
    while (m_recent.size() > kRecentLimit) {
        m_recent.removeFirst();
    }

    Json headers = Json::array();
    for (const auto &[name, value] : request.rawHeaders) {
        // Header bytes outside ASCII are Latin-1 by the HTTP grammar.
        headers.push_back(Json::array({toStd(QString::fromLatin1(name)), toStd(QString::fromLatin1(value))}));
    }
    // Ids keep rising after clearRecords() and resetCounters(), so a test can tell new records
    // from ones it has read before.
    Json record = {{"id", m_nextId++},
                   {"at_ms", QDateTime::currentMSecsSinceEpoch()},
                   {"method", toStd(QString::fromLatin1(request.method))},
                   {"target", toStd(QString::fromLatin1(request.target))},
                   {"path", toStd(request.path)},
                   {"query", toStd(QString::fromLatin1(request.rawQuery))},
                   {"headers", headers}};
    putText(record, "body", request.body);
    record["listen"] = toStd(listen);
    record["port"] = request.localPort;
    record["status"] = nullptr;
    m_records << record;
    while (m_records.size() > kKept) {
        m_records.removeFirst();
    }
}

void RequestLog::settle(const HttpResponse &response, const QString &faultKind)
{
    // The status is a number or the text "dropped", so readers must expect either type.
    const Json status = response.drop ? Json("dropped") : Json(response.status);
    if (response.drop) {
        ++m_dropped;
    }
    if (!m_recent.isEmpty()) {
        m_recent.last()["status"] = status;
    }
    if (!m_records.isEmpty()) {
        m_records.last()["status"] = status;
        if (!faultKind.isEmpty()) {
            m_records.last()["fault"] = toStd(faultKind);
        }
    }
}

void RequestLog::resetCounters()
{
    m_total = 0;
    m_dropped = 0;
    m_byPath.clear();
    m_byListen.clear();
    m_byPathAndListen.clear();
    m_recent.clear();
}

Json RequestLog::countersJson() const
{
    Json byPathAndListen = Json::object();
    for (auto it = m_byPathAndListen.cbegin(); it != m_byPathAndListen.cend(); ++it) {
        byPathAndListen[toStd(it.key())] = countsJson(*it);
    }
    Json recent = Json::array();
    for (const Json &entry : m_recent) {
        recent.push_back(entry);
    }
    return Json{{"total", m_total},
                {"dropped", m_dropped},
                {"by_path", countsJson(m_byPath)},
                {"by_listen", countsJson(m_byListen)},
                {"by_path_and_listen", byPathAndListen},
                {"recent", recent}};
}

Json RequestLog::recordsJson(const QString &path) const
{
    Json out = Json::array();
    for (const Json &record : m_records) {
        if (path.isEmpty() || record["path"] == toStd(path)) {
            out.push_back(record);
        }
    }
    return out;
}

} // namespace panelsim
