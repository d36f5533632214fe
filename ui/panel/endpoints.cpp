/*
 * Keeps the list of IPv4 addresses at which the panel can be reached, fetched from published
 * documents through the host's "passport_http" command and cached as settings text.
 * loadCachedEndpoints restores the last list, and ensureFreshEndpoints is the guarded way to renew
 * it: it applies the cooldown, then lets refreshEndpoints try the document URLs in order. The list
 * and the current index are shared by the requests, which read the current address and advance it
 * after a failure; a renewal or a cooldown skip puts the index back to 0. An empty list means
 * system DNS.
 */
#include "endpoints.h"
#include "json/json_limits.h"

#include "panel_errors.h"
#include "panel_parse.h"
#include "vexil/build_settings.h"

#include <QDateTime>
#include <QRegularExpression>

#include <cmath>
#include <QUrl>

#include <QCoroSignal>

Q_LOGGING_CATEGORY(lcPanel, "vexil.panel")

namespace vexil::panel {

bool isIpv4(const QString &text)
{
    const QStringList parts = text.split(u'.');
    if (parts.size() != 4) {
        return false;
    }
    for (const QString &part : parts) {
        bool ok = false;
        const double value = part.trimmed().toDouble(&ok);
        if (part.trimmed().isEmpty() || !ok || value != std::floor(value) || value < 0 || value > 255) {
            return false;
        }
    }
    return true;
}

QStringList parseEndpointDocument(const QString &text)
{
    static const QRegularExpression trailingComma(QStringLiteral(",\\s*\\]"));
    QString cleaned = text;
    cleaned.replace(trailingComma, QStringLiteral("]"));
    const Json doc = json::parseLimitedOrDiscarded(cleaned.toStdString());
    // Text that is not JSON throws, while valid JSON without an "api" array gives an empty list.
    // refreshEndpoints goes on to the next URL in both cases, but logs just the first.
    if (doc.is_discarded()) {
        throw PlainError(QStringLiteral("endpoint document is not JSON"));
    }
    QStringList addresses;
    const Json *api = member(doc, "api");
    if (!api || !api->is_array()) {
        return addresses;
    }
    for (const Json &entry : *api) {
        const QString address = asText(&entry).trimmed();
        if (isIpv4(address)) {
            addresses << address;
        }
    }
    return addresses;
}

// Blank entries are dropped, so "a, ,b" gives a and b; the fallback is used when nothing is left.
QStringList endpointDocumentUrls(const QString &setting, const QStringList &fallback)
{
    QStringList urls;
    for (const QString &entry : setting.trimmed().split(u',')) {
        if (!entry.trimmed().isEmpty()) {
            urls << entry.trimmed();
        }
    }
    return urls.isEmpty() ? fallback : urls;
}

QStringList builtEndpointDocumentUrls()
{
    return endpointDocumentUrls(build::kEndpointDocUrlsSetting, build::kEndpointFallbackDocUrls);
}

EndpointList::EndpointList(commands::HostCommands &host, app::SettingsAccess &settings, Config config,
                           QObject *parent)
    : QObject(parent), m_host(host), m_settings(settings), m_config(std::move(config))
{
    // The clock can be supplied by the caller, which lets the cooldown run on a chosen time;
    // without one the system clock is used.
    if (!m_config.nowMs) {
        m_config.nowMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
    }
}

QCoro::Task<> EndpointList::loadCachedEndpoints()
{
    auto readIps = m_settings.readText("apiEndpointIps");
    const QString ips = co_await readIps;
    QStringList cached;
    for (const QString &entry : ips.split(u',')) {
        if (isIpv4(entry.trimmed())) {
            cached << entry.trimmed();
        }
    }
    // A cache with no valid address leaves the present list alone. The index may point past the
    // end of a shorter list, for example 3 when two addresses were cached, and then starts again
    // at 0.
    if (!cached.isEmpty()) {
        m_ipList = cached;
        if (m_currentIndex >= m_ipList.size()) {
            m_currentIndex = 0;
        }
    }
    auto readSource = m_settings.readText("apiEndpointOssSource");
    const QString source = co_await readSource;
    m_ossSource = source.isEmpty() ? std::nullopt : std::optional<QString>(source);
    auto readTime = m_settings.readText("apiEndpointUpdatedAt");
    const QString updated = co_await readTime;
    bool ok = false;
    const qint64 millis = updated.trimmed().toLongLong(&ok);
    // An unreadable time counts as 0, which runFreshness takes as "no known refresh", so no
    // cooldown applies.
    m_updatedAtMillis = ok ? millis : 0;
}

// Throws BridgeError when the command itself fails, and gives an empty optional for a status
// outside 200 to 299. No address is pinned, so documents can be fetched while the list is empty or
// outdated.
QCoro::Task<std::optional<QString>> EndpointList::fetchDocument(QString url)
{
    Json args = {{"url", url.toStdString()},
                 {"method", "GET"},
                 {"headers", {{"Accept", "application/json"}, {"Cache-Control", "no-store"}}},
                 {"body", nullptr},
                 {"resolveIp", nullptr}};
    auto task = m_host.invoke(QStringLiteral("passport_http"), std::move(args));
    const commands::CommandReply reply = co_await task;
    if (!reply.ok) {
        throw BridgeError(reply.error);
    }
    const int status = reply.value.at("status").get<int>();
    if (status < 200 || status > 299) {
        co_return std::nullopt;
    }
    co_return QString::fromStdString(reply.value.at("body").get<std::string>()).trimmed();
}

// The first URL that yields a valid address wins and the rest are not asked. If none does, the old
// list, index and time stay as they were, so requests can go on with the addresses they had.
QCoro::Task<bool> EndpointList::refreshEndpoints()
{
    for (const QString &url : m_config.documentUrls) {
        QStringList addresses;
        try {
            auto fetching = fetchDocument(url);
            const std::optional<QString> text = co_await fetching;
            if (!text) {
                continue;
            }
            addresses = parseEndpointDocument(*text);
        } catch (const std::exception &e) {
            qCWarning(lcPanel).noquote() << "API OSS fetch failed: " + withoutQuery(url) << e.what();
            continue;
        }
        if (addresses.isEmpty()) {
            continue;
        }
        // Memory is updated before the settings are written, so requests running during those
        // awaits already use the new addresses.
        m_ipList = addresses;
        m_currentIndex = 0;
        m_ossSource = url;
        m_updatedAtMillis = m_config.nowMs();
        auto w1 = m_settings.writeText("apiEndpointIps", addresses.join(u','));
        co_await w1;
        auto w2 = m_settings.writeText("apiEndpointUpdatedAt", QString::number(m_updatedAtMillis));
        co_await w2;
        auto w3 = m_settings.writeText("apiEndpointOssSource", url);
        co_await w3;
        qCInfo(lcPanel).noquote() << "API IPs updated from " + withoutQuery(url) + ": " + addresses.join(QStringLiteral(", "));
        co_return true;
    }
    if (m_ipList.isEmpty()) {
        qCWarning(lcPanel).noquote() << "API OSS refresh failed; using system DNS until IPs are available";
    }
    co_return false;
}

QCoro::Task<QString> EndpointList::runFreshness()
{
    // With a last update at 100000 ms, a call at 125000 is skipped and one at 130000 refreshes.
    // The skip still resets the index, so the caller's next pass starts from the first address.
    if (!m_ipList.isEmpty() && m_updatedAtMillis > 0 && m_config.nowMs() - m_updatedAtMillis < kCooldownMs) {
        m_currentIndex = 0;
        qCInfo(lcPanel).noquote() << "API OSS refresh skipped (cooldown); retry from first IP";
        co_return QStringLiteral("skipped");
    }
    auto refreshing = refreshEndpoints();
    const bool refreshed = co_await refreshing;
    co_return refreshed ? QStringLiteral("refreshed") : QStringLiteral("failed");
}

QCoro::Task<QString> EndpointList::ensureFreshEndpoints()
{
    if (m_freshnessInFlight) {
        // Join the run that is already going; its end is announced to everyone.
        const QString outcome = co_await qCoro(this, &EndpointList::freshnessSettled);
        co_return outcome;
    }
    m_freshnessInFlight = true;
    QString outcome;
    try {
        auto run = runFreshness();
        outcome = co_await run;
    } catch (...) {
        // An exception must not escape here: the flag would stay set and the callers waiting on
        // the signal would not be woken.
        outcome = QStringLiteral("failed");
    }
    // Cleared before the signal, because a resumed waiter may ask again at once and must then
    // start a new run, not wait for a signal that has already gone out.
    m_freshnessInFlight = false;
    emit freshnessSettled(outcome);
    co_return outcome;
}

std::optional<QString> EndpointList::currentEndpointIp() const
{
    if (m_ipList.isEmpty()) {
        return std::nullopt;
    }
    return m_ipList.value(m_currentIndex);
}

// Stops at the last address without wrapping: with three addresses the index goes 0, 1, 2, and
// then the result is empty. Going back to the start is left to the freshness run.
std::optional<QString> EndpointList::advanceEndpointIp()
{
    if (m_ipList.isEmpty() || m_currentIndex >= m_ipList.size() - 1) {
        return std::nullopt;
    }
    ++m_currentIndex;
    return m_ipList.at(m_currentIndex);
}

EndpointSnapshot EndpointList::snapshot() const
{
    return {m_config.panelHost, m_ipList, m_currentIndex, currentEndpointIp(), m_ossSource, m_updatedAtMillis,
            m_ipList.isEmpty()};
}

// The panel host comes first, followed by the document hosts, in lower case and without
// duplicates. A URL that strict parsing rejects adds nothing.
QStringList EndpointList::directRouteDomains() const
{
    QStringList domains;
    const QString host = m_config.panelHost.trimmed().toLower();
    if (!host.isEmpty()) {
        domains << host;
    }
    for (const QString &url : m_config.documentUrls) {
        const QUrl parsed(url.trimmed(), QUrl::StrictMode);
        const QString name = parsed.isValid() ? parsed.host().trimmed().toLower() : QString();
        if (!name.isEmpty() && !domains.contains(name)) {
            domains << name;
        }
    }
    return domains;
}

} // namespace vexil::panel
