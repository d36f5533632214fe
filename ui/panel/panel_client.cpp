/*
 * Sends requests to the panel through the host's "passport_http" command and decides what a
 * failure means. request() chooses between the /api/v2 and /api/v1 paths, requestOnce() walks the
 * pinned addresses and refreshes their list at most once, and attempt() performs a single send and
 * sorts its reply. An AddressAnswerError carries a gateway's answer from attempt() to
 * requestOnce(), which either tries the next address or turns it into the error the caller sees.
 * The path family found is remembered for later requests, and the current address lives in the
 * shared EndpointList.
 */
#include "panel_client.h"

#include "app/off_thread.h"
#include "json/json_limits.h"

#include "panel_errors.h"
#include "panel_parse.h"

#include <QRegularExpression>

namespace vexil::panel {

namespace {

// The specific types are caught before std::exception so that their own text is used rather than
// what(). An unknown type gives empty text, which isNetworkError() then does not match.
QString errorText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const BridgeError &e) {
        return e.text();
    } catch (const PlainError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return {};
    }
}

// Both panel families refuse with a JSON object that carries "message".
bool panelShaped(const QString &body)
{
    const Json parsed = json::parseLimitedOrDiscarded(body.toStdString());
    const Json *message = parsed.is_object() ? member(parsed, "message") : nullptr;
    return message && message->is_string();
}

// Falls back to "HTTP 500" and the like when the body holds no message. The last argument records
// whether the body looked like the panel's own refusal, which an HTML error page does not.
PassportApiError answerError(int status, const QString &body)
{
    const QString message = bodyMessage(body);
    return PassportApiError(message.isEmpty() ? QStringLiteral("HTTP %1").arg(status) : message, status,
                            panelShaped(body));
}

// An answer from a pinned address that moves the request on to the next one.
// When every address answers so, the last one is shown as it would have been.
class AddressAnswerError : public std::exception {
public:
    AddressAnswerError(int status, QString body, Envelope envelope)
        : m_status(status), m_body(std::move(body)), m_envelope(envelope) {}
    const char *what() const noexcept override { return "the address answered for a gateway"; }
    [[noreturn]] void raiseAsAnswer() const
    {
        // Repeats the checks attempt() would have made without a pinned address, so the caller
        // cannot tell that other addresses were tried.
        if (m_status < 200 || m_status > 299) {
            throw answerError(m_status, m_body);
        }
        if (m_envelope == Envelope::Standard) {
            checkEnvelope(m_body);
        }
        // Reached if checkEnvelope() finds nothing to refuse. A [[noreturn]] function must not run
        // off its end, so this path has to throw as well.
        throw PlainError(QStringLiteral("the panel's answer is not JSON"));
    }

private:
    int m_status;
    QString m_body;
    Envelope m_envelope;
};

// Gives bridge failures the type callers expect and unwraps a gateway's answer. Other exceptions
// match no handler and leave unchanged, among them a PassportApiError with its status.
[[noreturn]] void raiseAsPassportError(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const BridgeError &e) {
        throw PassportApiError(e.text().isEmpty() ? QStringLiteral("request failed") : e.text());
    } catch (const AddressAnswerError &e) {
        e.raiseAsAnswer();
    }
}

// A panel answers with an object or an array; anything else that is not blank
// (an HTML page, a line of text) came from something in front of it. Only the
// first character is looked at: the body may be megabytes.
bool looksLikeAPage(const QString &body)
{
    // Stops at the first character that is not a space: "<html>" and "error" count as a page, " {"
    // does not, and a blank body falls through to false.
    for (const QChar c : body) {
        if (!c.isSpace()) {
            return c != u'{' && c != u'[';
        }
    }
    return false;
}

// Methods that only read may be sent again even if the server may have seen them. Others must also
// pass surelyNotSent().
bool isRepeatable(const QString &method)
{
    static const QStringList safe = {QStringLiteral("GET"), QStringLiteral("HEAD"), QStringLiteral("OPTIONS")};
    return safe.contains(method.toUpper());
}

bool isAddressAnswer(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AddressAnswerError &) {
        return true;
    } catch (...) {
        return false;
    }
}

// Whether the request goes on to the next address.
bool movesOn(const std::exception_ptr &error)
{
    // The type test is needed because the text of AddressAnswerError contains none of the words
    // isNetworkError() looks for.
    return isAddressAnswer(error) || isNetworkError(error);
}

// The bridge marks a failure after the request may have been written; a
// failure text of any other shape proves nothing and counts as sent.
bool surelyNotSent(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const BridgeError &e) {
        // "connect_failed: refused" counts as not sent, whereas "connect_failed: no answer: ..."
        // may follow a request the server has acted on. A gateway's answer is no BridgeError and
        // so counts as sent, which keeps a POST answered with 502 from going out twice.
        return e.text().startsWith(QLatin1StringView("connect_failed: "))
            && !e.text().startsWith(QLatin1StringView("connect_failed: no answer: "))
            && !e.text().startsWith(QLatin1StringView("connect_failed: read body: "));
    } catch (...) {
        return false;
    }
}

} // namespace

RequestOptions getRequest(const Headers &headers, Envelope envelope)
{
    RequestOptions options;
    options.headers = headers;
    options.envelope = envelope;
    return options;
}

RequestOptions postRequest(const Headers &headers, const Json &body, Envelope envelope)
{
    RequestOptions options;
    options.method = QStringLiteral("POST");
    options.headers = headers;
    options.body = QString::fromStdString(body.dump());
    options.envelope = envelope;
    return options;
}

QString panelUserAgent(bool isMac)
{
    return isMac ? QStringLiteral("mac-app/1.0.0 (Board; sing-box sidecar; language zh_CN)")
                 : QStringLiteral("norvane/1.0.0 (Board; sing-box sidecar; language zh_CN)");
}

// A refusal can arrive with HTTP 200, so the body itself is examined. A blank body passes, as does
// an object with neither field. Only a numeric status of 0 or a boolean success of false refuses.
void checkEnvelope(const QString &body)
{
    if (body.trimmed().isEmpty()) {
        return;
    }
    const Json parsed = parseBody(body);
    if (!parsed.is_object() && !parsed.is_array()) {
        throw PlainError(QStringLiteral("the panel's answer is neither an object nor an array"));
    }
    const Json *status = member(parsed, "status");
    const Json *success = member(parsed, "success");
    // The type is tested before each get(), which would throw on a value of another type.
    const bool refused = (status && status->is_number() && status->get<double>() == 0)
        || (success && success->is_boolean() && !success->get<bool>());
    if (refused) {
        const QString message = messageOf(parsed);
        throw PassportApiError(message.isEmpty() ? QStringLiteral("error") : message);
    }
}


// Prefers the first usable text under "errors" to the general message:
// {"message":"Invalid","errors":{"email":["Bad address"]}} gives "Bad address". A field may hold a
// list or a bare string; an empty list is passed over. Never throws for an unreadable body, but
// returns empty text.
QString bodyMessage(const QString &body)
{
    const Json parsed = json::parseLimitedOrDiscarded(body.toStdString());
    if (parsed.is_discarded() || !parsed.is_object()) {
        return {};
    }
    if (const Json *errors = member(parsed, "errors"); errors && errors->is_object()) {
        for (const auto &field : errors->items()) {
            const Json &messages = field.value();
            const Json *first = messages.is_array() && !messages.empty() ? &messages.front() : &messages;
            const QString text = first->is_string() ? asText(first).trimmed() : QString();
            if (!text.isEmpty()) {
                return text;
            }
        }
    }
    return messageOf(parsed);
}

bool isNetworkError(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const PassportApiError &) {
        // The panel's own refusal may contain a word such as "network", so it is ruled out before
        // the text is searched.
        return false;
    } catch (...) {
    }
    // Bridge failures are told apart by their wording alone. "timed?\s*out" covers "timeout",
    // "time out" and "timed out".
    static const QRegularExpression pattern(
        QStringLiteral("connect_failed|timed?\\s*out|connection|network|failed to fetch|dns|resolve"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern.match(errorText(error)).hasMatch();
}

// m_baseUrl is read from m_config, not from the moved parameter, so m_config must stay declared
// before it in the class.
PanelClient::PanelClient(commands::HostCommands &host, EndpointList &endpoints, Config config)
    : m_host(host), m_endpoints(endpoints), m_config(std::move(config)), m_baseUrl(m_config.baseUrl)
{
    // Request paths begin with a slash, and a second one would double it. One trailing slash is
    // removed, not several.
    if (m_baseUrl.endsWith(u'/')) {
        m_baseUrl.chop(1);
    }
}

Headers PanelClient::standardHeaders() const
{
    return {{QStringLiteral("Accept"), QStringLiteral("application/json")},
            {QStringLiteral("Content-Type"), QStringLiteral("application/json")},
            {QStringLiteral("User-Agent"), userAgent()}};
}

Headers PanelClient::authHeaders(const QString &authData) const
{
    Headers headers = standardHeaders();
    // authData goes in as the whole header value; no scheme is put in front of it.
    headers.append({QStringLiteral("Authorization"), authData});
    return headers;
}

QCoro::Task<PanelResponse> PanelClient::attempt(const QString &url, const RequestOptions &options,
                                                std::optional<QString> address)
{
    Json headers = Json::object();
    // Headers given in the options replace the standard set instead of adding to it, which is why
    // authHeaders() starts from that set. A name listed twice keeps its last value.
    for (const auto &[name, value] : options.headers.value_or(standardHeaders())) {
        headers[name.toStdString()] = value.toStdString();
    }
    // A null body differs from an empty one, and a null resolveIp means that no address is pinned.
    Json args = {{"url", url.toStdString()},
                 {"method", options.method.toStdString()},
                 {"headers", std::move(headers)},
                 {"body", options.body ? Json(options.body->toStdString()) : Json(nullptr)},
                 {"resolveIp", address ? Json(address->toStdString()) : Json(nullptr)}};
    auto task = m_host.invoke(QStringLiteral("passport_http"), std::move(args));
    const commands::CommandReply reply = co_await task;
    if (!reply.ok) {
        // Another address would send the same oversized answer. As a PassportApiError it does not
        // count as a network failure, so requestOnce() stops at once.
        if (reply.error.startsWith(QLatin1StringView("answer_too_large:"))) {
            throw PassportApiError(QStringLiteral("服务器的应答过大，已停止接收"));
        }
        throw BridgeError(reply.error);
    }
    const int status = reply.value.at("status").get<int>();
    QString body = QString::fromStdString(reply.value.at("body").get<std::string>());
    const bool success = status >= 200 && status <= 299;
    // A proxy or CDN in front of one address (a gateway error, a captive or
    // error page) says nothing about the panel: another address may answer.
    const bool gatewayAnswer = status == 502 || status == 503 || status == 504;
    // With Envelope::None a 2xx body is left alone whatever it looks like; an error answer is
    // examined in either case.
    const bool page = (!success || options.envelope == Envelope::Standard) && looksLikeAPage(body);
    // Without a pinned address there is no next one to try, so the same answer becomes an ordinary
    // error below.
    if (address && (gatewayAnswer || page)) {
        throw AddressAnswerError(status, body, options.envelope);
    }
    if (!success) {
        throw answerError(status, body);
    }
    if (options.envelope == Envelope::Standard) {
        // The check works on its own copy, as body is moved into the response afterwards.
        auto checking = app::offThreadIfLarge(body, [body] { checkEnvelope(body); });
        co_await checking;
    }
    co_return PanelResponse{std::move(body), status};
}

namespace {

const QString kNewerPrefix = QStringLiteral("/api/v2/");

// Expects a path that starts with kNewerPrefix, as request() ensures: "/api/v2/passport/x" becomes
// "/api/v1/passport/x".
QString olderPath(const QString &path)
{
    return QStringLiteral("/api/v1/") + path.mid(kNewerPrefix.size());
}

// The HTTP status the panel answered with, if it answered at all.
std::optional<int> answeredStatus(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const PassportApiError &e) {
        return e.httpCode();
    } catch (...) {
        return std::nullopt;
    }
}

bool unknownPath(const std::exception_ptr &error)
{
    // An empty optional is not equal to 404, so a failure without an answer never leads to the
    // older path.
    return answeredStatus(error) == 404;
}

} // namespace

// Runs after every conclusive request, but logs and notifies only on a change. The family is
// stored before the callback, which therefore sees the new state.
void PanelClient::found(ApiFamily family)
{
    if (family == m_family) {
        return;
    }
    m_family = family;
    qCInfo(lcPanel).noquote() << (family == ApiFamily::V2Board ? "Passport API paths: /api/v1 (V2Board family)"
                                                               : "Passport API paths: /api/v2");
    if (onApiFamilyFound) {
        onApiFamilyFound(family);
    }
}

// Paths outside /api/v2 are sent as they stand. For the others the newer path is tried first
// unless the V2Board family is already known, and a 404 is the one failure that leads to the older
// path.
QCoro::Task<PanelResponse> PanelClient::request(QString path, RequestOptions options)
{
    if (!path.startsWith(kNewerPrefix)) {
        auto sending = requestOnce(std::move(path), std::move(options));
        co_return co_await sending;
    }
    if (m_family == ApiFamily::V2Board) {
        auto sending = requestOnce(olderPath(path), std::move(options));
        co_return co_await sending;
    }
    // C++ does not allow co_await inside a catch handler, so the failure is kept here and the
    // second request is made outside it.
    std::exception_ptr failure;
    try {
        // Path and options are copied, because the older path may still need them.
        auto sending = requestOnce(path, options);
        PanelResponse response = co_await sending;
        found(ApiFamily::Newer);
        co_return response;
    } catch (...) {
        failure = std::current_exception();
    }
    // A panel without the path answers 404 before doing anything, so even a
    // sign-in may go out again.
    if (!unknownPath(failure)) {
        std::rethrow_exception(failure);
    }
    try {
        auto sending = requestOnce(olderPath(path), std::move(options));
        PanelResponse response = co_await sending;
        found(ApiFamily::V2Board);
        co_return response;
    } catch (...) {
        failure = std::current_exception();
    }
    // Any other answer there (a wrong password, say) shows that the path exists.
    if (const std::optional<int> status = answeredStatus(failure); status && *status != 404) {
        found(ApiFamily::V2Board);
    }
    // When both paths answer 404 nothing has been learned: the family stays as it was and the
    // second failure is reported.
    std::rethrow_exception(failure);
}

QCoro::Task<PanelResponse> PanelClient::requestOnce(QString path, RequestOptions options)
{
    const QString url = m_baseUrl + path;
    // The log goes to support: a query may carry the subscription token.
    const QString loggedPath = withoutQuery(path);
    // Only a request that surely never reached the server may go out again: an
    // order, a reply or a transfer must not happen twice.
    const bool repeatable = isRepeatable(options.method);
    std::exception_ptr lastError;
    bool refreshed = false;
    // With three addresses the first pass sends up to three times, and a pass after the refresh up
    // to three more, so six sends at most.
    for (int pass = 0; pass < 2; ++pass) {
        // Read again in each pass, since the refresh may have changed the list or filled an empty
        // one.
        const bool pinned = !m_endpoints.ipList().isEmpty();
        const int attempts = pinned ? int(m_endpoints.ipList().size()) : 1;
        bool networkFailure = false;
        for (int i = 0; i < attempts; ++i) {
            // The position belongs to the shared list, so it is asked for at each attempt; other
            // requests may have moved it during the wait.
            const std::optional<QString> address = pinned ? m_endpoints.currentEndpointIp() : std::nullopt;
            try {
                auto sending = attempt(url, options, address);
                PanelResponse response = co_await sending;
                co_return response;
            } catch (...) {
                lastError = std::current_exception();
            }
            if (!movesOn(lastError)) {
                raiseAsPassportError(lastError);
            }
            if (!repeatable && !surelyNotSent(lastError)) {
                raiseAsPassportError(lastError);
            }
            networkFailure = true;
            // The last attempt does not advance; the refresh comes next.
            if (pinned && i < attempts - 1) {
                const std::optional<QString> next = m_endpoints.advanceEndpointIp();
                const QString shown = next ? *next : m_endpoints.currentEndpointIp().value_or(QStringLiteral("system-dns"));
                qCWarning(lcPanel).noquote() << "Passport API retry via IP " + shown + " for " + loggedPath;
            }
        }
        // In the second pass refreshed is already true, so the loop ends instead of refreshing
        // again.
        if (!networkFailure || refreshed) {
            break;
        }
        refreshed = true;
        auto ensuring = m_endpoints.ensureFreshEndpoints();
        const QString outcome = co_await ensuring;
        // "skipped" earns a second pass just as "refreshed" does; only "failed" gives up here.
        if (outcome == QLatin1StringView("failed")) {
            qCWarning(lcPanel).noquote() << "Passport API OSS refresh failed for " + loggedPath;
            break;
        }
        qCWarning(lcPanel).noquote() << "Passport API OSS " + outcome + "; retry from IP "
                + m_endpoints.currentEndpointIp().value_or(QStringLiteral("system-dns")) + " for " + loggedPath;
    }
    // lastError is set by now: a pinned list is not empty and an unpinned pass makes one attempt,
    // so at least one send has failed.
    raiseAsPassportError(lastError);
}

} // namespace vexil::panel
