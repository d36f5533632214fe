/*
 * Finds the user's public address by asking the configured web services one after another over a
 * direct connection. The settings are split by family first; lookUpPublicAddress then walks its
 * share, awaiting one request at a time, and stops at the first answer that passes the family
 * check. A failed request, a timeout or an unusable answer comes back as an empty optional, so the
 * walk goes on to the next service.
 */
#include "public_address.h"
#include "json/json_limits.h"

#include "display/display_rules.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <QCoroNetworkReply>
#include <nlohmann/json.hpp>

namespace vexil::lines {

namespace {

QUrl plainTextUrl(const QString &service)
{
    QUrl url(service.trimmed());
    QString path = url.path();
    // Trailing slashes go first, so a path of "/a//" becomes "/a/ip" and a bare "/" becomes "/ip".
    while (path.endsWith(u'/')) {
        path.chop(1);
    }
    url.setPath(path + QStringLiteral("/ip"));
    return url;
}

QUrl jsonUrl(const QString &service)
{
    QUrl url(service.trimmed());
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    url.setQuery(query);
    return url;
}

bool validFor(AddressFamily family, const QString &text)
{
    return family == AddressFamily::Ipv4 ? display::isPublicIpv4(text) : display::isPublicIpv6(text);
}

std::optional<QString> addressFromJson(const QByteArray &body)
{
    const nlohmann::ordered_json doc = json::parseLimitedOrDiscarded(std::string_view(body.constData(), std::size_t(body.size())));
    if (!doc.is_object()) {
        return std::nullopt;
    }
    const auto ip = doc.find("ip");
    if (ip == doc.end() || !ip->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(ip->get<std::string>());
}

QCoro::Task<std::optional<QString>> askService(QString service, bool asJson, AddressFamily family, int limitMs)
{
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(asJson ? jsonUrl(service) : plainTextUrl(service));
    request.setRawHeader("Accept", asJson ? "application/json" : "text/plain");
    // Every detection asks afresh: an address from before a network change is worthless.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setRawHeader("Cache-Control", "no-store");
    // The reply is a child of the manager and goes with this coroutine's locals; as the timer's
    // context object it then cancels the pending abort. An abort in time finishes the reply with
    // an error, which gives nullopt below.
    QNetworkReply *reply = network.get(request);
    // The limit covers the whole exchange, also a service that trickles its answer.
    QTimer::singleShot(limitMs, reply, [reply] { reply->abort(); });
    auto finished = qCoro(reply).waitForFinished();
    co_await finished;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 300) {
        co_return std::nullopt;
    }
    const QByteArray body = reply->readAll();
    const std::optional<QString> address = asJson ? addressFromJson(body) : std::optional(QString::fromUtf8(body));
    if (!address || !validFor(family, *address)) {
        co_return std::nullopt;
    }
    co_return address->trimmed();
}

} // namespace

QStringList addressServices(const QStringList &settings, AddressFamily family)
{
    // mid() cuts short instead of failing: three settings leave IPv6 one service, two leave it
    // none.
    return family == AddressFamily::Ipv4 ? settings.mid(0, 2) : settings.mid(2, 2);
}

QCoro::Task<std::optional<QString>> lookUpPublicAddress(QStringList services, AddressFamily family, int limitMs)
{
    for (qsizetype i = 0; i < services.size(); ++i) {
        if (services.at(i).trimmed().isEmpty()) {
            continue;
        }
        // The format follows the position, blanks included: with an empty first entry the second
        // is still asked for JSON.
        auto asking = askService(services.at(i), i > 0, family, limitMs);
        const std::optional<QString> address = co_await asking;
        if (address) {
            co_return address;
        }
    }
    co_return std::nullopt;
}

} // namespace vexil::lines
