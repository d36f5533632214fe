#include "controller_api.h"
#include "json/json_limits.h"

#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QUrl>
#include <QUrlQuery>

#include <array>

#include <QCoroNetworkReply>

namespace vexil::connection {

using Json = nlohmann::ordered_json;

ControllerApi::ControllerApi(quint16 port, int requestTimeoutMs) : m_port(port), m_requestTimeoutMs(requestTimeoutMs)
{
    // The system proxy may point at the very engine we are talking to, or at a
    // dead port after a crash: loopback calls must never go through it.
    m_network.setProxy(QNetworkProxy::NoProxy);
}

QString newControllerSecret()
{
    std::array<quint32, 8> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    const QByteArray raw(reinterpret_cast<const char *>(words.data()), qsizetype(sizeof(words)));
    return QString::fromLatin1(raw.toHex());
}

QString ControllerApi::base() const
{
    // Built from the current port on each call, so a request made after a port change goes to the
    // new one.
    return QStringLiteral("http://127.0.0.1:") + QString::number(m_port);
}

QString ControllerApi::trafficUrl() const
{
    QUrl url(QStringLiteral("ws://127.0.0.1:") + QString::number(m_port) + QStringLiteral("/traffic"));
    if (!m_secret.isEmpty()) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("token"), m_secret);
        url.setQuery(query);
    }
    return url.toString(QUrl::FullyEncoded);
}

QNetworkRequest ControllerApi::request(const QUrl &url) const
{
    QNetworkRequest request(url);
    if (!m_secret.isEmpty()) {
        request.setRawHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + m_secret.toLatin1());
    }
    return request;
}

QCoro::Task<ControllerReply> ControllerApi::send(QByteArray method, QString path, std::optional<Json> body)
{
    QNetworkRequest request = this->request(QUrl(base() + path));
    request.setTransferTimeout(m_requestTimeoutMs);
    QByteArray payload;
    if (body) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        payload = QByteArray::fromStdString(body->dump());
    }
    QNetworkReply *reply = body ? m_network.sendCustomRequest(request, method, payload)
                                : m_network.sendCustomRequest(request, method);
    auto finished = qCoro(reply).waitForFinished();
    co_await finished;
    ControllerReply result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.ok = reply->error() == QNetworkReply::NoError && result.status >= 200 && result.status < 300;
    const QByteArray text = reply->readAll();
    reply->deleteLater();
    result.body = json::parseLimitedOrDiscarded(std::string_view(text.constData(), std::size_t(text.size())));
    if (result.body.is_discarded()) {
        result.body = nullptr;
    }
    co_return result;
}

namespace {

QString selectorPath()
{
    // Encoded so that a space or slash in the tag stays within one path segment.
    return QStringLiteral("/proxies/") + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(kSelectorTag)));
}

QString textMember(const Json &object, const char *name)
{
    if (!object.is_object()) {
        return {};
    }
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

} // namespace

QCoro::Task<std::optional<QString>> ControllerApi::readMode()
{
    auto task = send("GET", QStringLiteral("/configs"));
    const ControllerReply reply = co_await task;
    // The key is checked before it is indexed: on a const object, indexing a missing key is
    // undefined behaviour.
    if (!reply.ok || !reply.body.is_object() || !reply.body.contains("mode") || !reply.body["mode"].is_string()) {
        co_return std::nullopt;
    }
    co_return QString::fromStdString(reply.body["mode"].get<std::string>());
}

QCoro::Task<bool> ControllerApi::setMode(QString mode)
{
    Json body = Json::object();
    body["mode"] = mode.toStdString();
    auto task = send("PATCH", QStringLiteral("/configs"), std::move(body));
    const ControllerReply reply = co_await task;
    co_return reply.ok;
}

QCoro::Task<std::optional<SelectorState>> ControllerApi::readSelector()
{
    auto task = send("GET", QStringLiteral("/proxies"));
    const ControllerReply reply = co_await task;
    if (!reply.ok || !reply.body.is_object()) {
        co_return std::nullopt;
    }
    const auto proxies = reply.body.find("proxies");
    if (proxies == reply.body.end() || !proxies->is_object()) {
        co_return std::nullopt;
    }
    const auto selector = proxies->find(kSelectorTag);
    if (selector == proxies->end() || !selector->is_object()) {
        co_return std::nullopt;
    }
    SelectorState state;
    // Without a list the state still goes back, with no members; chooseLine then tries the tag
    // itself.
    const auto all = selector->find("all");
    if (all != selector->end() && all->is_array()) {
        for (const Json &member : *all) {
            if (member.is_string()) {
                state.all.append(QString::fromStdString(member.get<std::string>()));
            }
        }
    }
    state.now = textMember(*selector, "now");
    co_return state;
}

QCoro::Task<bool> ControllerApi::chooseMember(QString name)
{
    Json body = Json::object();
    body["name"] = name.toStdString();
    auto task = send("PUT", selectorPath(), std::move(body));
    const ControllerReply reply = co_await task;
    co_return reply.ok;
}

// Hands back the whole reply, so that a hot switch can tell an unreachable controller from a wrong
// choice.
QCoro::Task<ControllerReply> ControllerApi::readChoice()
{
    auto task = send("GET", selectorPath());
    co_return co_await task;
}

} // namespace vexil::connection
