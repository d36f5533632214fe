/*
 * Sends one HTTP request per call through libcurl and answers with a status and body, or with a
 * failure text whose prefix tells callers what went wrong. perform() checks the URL, sets up the
 * handle, pin, headers and body, and lets onHeader and onBody fill an Exchange during the
 * transfer. It then reads that Exchange together with libcurl's result code to sort the outcome.
 * The command handler builds the request from JSON and runs perform() on the network pool, as the
 * call blocks.
 */
#include "passport_http.h"

#include "ca_roots.h"
#include "platform/blocking_pools.h"

#include "logging/logger.h"

#include <QtConcurrent>

#include <QCoroFuture>

#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>

namespace vexil::http {

using logging::kTargetPassportHttp;

namespace {

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// A function-local static is initialised once even when several threads arrive together, so
// curl_global_init runs a single time.
void ensureCurlGlobal()
{
    static CurlGlobal once;
}

bool isTokenChar(QChar c)
{
    // Checked before the narrowing below, which keeps only the low byte: U+0141 would turn into
    // 0x41, the letter A, and pass.
    if (c.unicode() > 127) {
        return false;
    }
    const char ch = char(c.unicode());
    return std::isalnum(static_cast<unsigned char>(ch)) || std::strchr("!#$%&'*+-.^_`|~", ch) != nullptr;
}

bool isToken(const QString &text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

// A CR or LF would end the header line and start another, and a NUL would cut it short, because
// the line reaches libcurl as a C string. An empty value passes.
bool isValidHeaderValue(const QString &value)
{
    return std::none_of(value.begin(), value.end(), [](QChar c) { return c == u'\r' || c == u'\n' || c == u'\0'; });
}

struct UrlParts {
    QString host;        // as written in the URL (IPv6 with brackets)
    QString bareHost;    // without brackets, as the resolve override wants it
    int port = 0;
};

Result<UrlParts> parseUrl(const QString &text)
{
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    const QByteArray bytes = text.toUtf8();
    // The flag lets ws or ftp parse here even if this libcurl cannot transfer them;
    // CURLOPT_PROTOCOLS_STR in perform() is what limits calls to http and https.
    const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, bytes.constData(), CURLU_NON_SUPPORT_SCHEME);
    if (rc == CURLUE_NO_HOST) {
        return Result<UrlParts>::failure(QStringLiteral("invalid_url: missing host"));
    }
    if (rc != CURLUE_OK) {
        return Result<UrlParts>::failure(QStringLiteral("invalid_url: ") + QString::fromUtf8(curl_url_strerror(rc)));
    }
    char *part = nullptr;
    if (curl_url_get(url.get(), CURLUPART_HOST, &part, 0) != CURLUE_OK || !part || !*part) {
        curl_free(part);
        return Result<UrlParts>::failure(QStringLiteral("invalid_url: missing host"));
    }
    UrlParts parts;
    parts.host = QString::fromUtf8(part);
    curl_free(part);
    parts.bareHost = parts.host;
    if (parts.bareHost.startsWith(u'[') && parts.bareHost.endsWith(u']')) {
        parts.bareHost = parts.bareHost.mid(1, parts.bareHost.size() - 2);
    }
    part = nullptr;
    // Without flags libcurl reports only a port written in the URL; if there is none, the scheme
    // decides below.
    if (curl_url_get(url.get(), CURLUPART_PORT, &part, 0) == CURLUE_OK && part) {
        parts.port = QString::fromUtf8(part).toInt();
        curl_free(part);
        return parts;
    }
    curl_free(part);
    part = nullptr;
    curl_url_get(url.get(), CURLUPART_SCHEME, &part, 0);
    const QString scheme = QString::fromUtf8(part ? part : "").toLower();
    curl_free(part);
    static const QHash<QString, int> defaults = {{QStringLiteral("http"), 80}, {QStringLiteral("https"), 443},
                                                 {QStringLiteral("ws"), 80},   {QStringLiteral("wss"), 443},
                                                 {QStringLiteral("ftp"), 21}};
    if (!defaults.contains(scheme)) {
        return Result<UrlParts>::failure(QStringLiteral("invalid_url: missing port"));
    }
    parts.port = defaults.value(scheme);
    return parts;
}

// inet_pton accepts a bare address and nothing around it, so a host name, a bracketed address or
// one with a port is refused.
bool isIpAddress(const QString &text)
{
    const QByteArray bytes = text.toLatin1();
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, bytes.constData(), buffer) == 1 || inet_pton(AF_INET6, bytes.constData(), buffer) == 1;
}

struct Exchange {
    QByteArray body;
    qint64 limit = 0;
    bool headComplete = false;
    bool tooLarge = false;
};

// libcurl calls this once for each complete header line; returning a number other than n would
// abort the transfer.
size_t onHeader(char *data, size_t size, size_t count, void *user)
{
    auto *exchange = static_cast<Exchange *>(user);
    const size_t n = size * count;
    // The blank line after the final (non-1xx) status ends the head.
    if (n <= 2 && (n == 0 || data[0] == '\r' || data[0] == '\n')) {
        exchange->headComplete = true;
    } else if (n >= 5 && std::strncmp(data, "HTTP/", 5) == 0) {
        // A new status line opens another head: after 100 Continue the blank line sets the flag,
        // then HTTP/1.1 200 clears it until its own blank line arrives.
        exchange->headComplete = false;
    }
    return n;
}

size_t onBody(char *data, size_t size, size_t count, void *user)
{
    auto *exchange = static_cast<Exchange *>(user);
    const qsizetype n = qsizetype(size * count);
    // Catches answers that announce no length. With a limit of 10 and 8 bytes held, a chunk of 2
    // is kept and one of 3 stops the transfer. The flag is needed because libcurl's write error
    // does not say why.
    if (exchange->body.size() + n > exchange->limit) {
        exchange->tooLarge = true;
        return 0; // libcurl ends the transfer with a write error
    }
    exchange->body.append(data, n);
    return size * count;
}

QString tooLargeText(qint64 limit)
{
    return QString::fromLatin1(kTooLarge) + QStringLiteral("the answer is larger than %1 MB").arg(limit / (1024 * 1024));
}

// Each failure to reach the panel leaves one line in the log, in the words the caller gets.
Result<HttpResponse> connectFailed(const QString &error)
{
    logging::warn(kTargetPassportHttp, QStringLiteral("passport_http connect failed: ") + error);
    return Result<HttpResponse>::failure(QStringLiteral("connect_failed: ") + error);
}

} // namespace

// fromRawData does not copy, which works only because the built-in roots have static storage. A
// caller's own PEM text is moved into the member.
PassportHttp::PassportHttp(QByteArray caPem, BridgeLimits limits)
    : m_caPem(caPem.isEmpty() ? QByteArray::fromRawData(builtInCaRoots().data(), builtInCaRoots().size()) : std::move(caPem))
    , m_limits(limits)
{
    ensureCurlGlobal();
}

QString PassportHttp::redactUrl(const QString &url)
{
    qsizetype cut = url.size();
    for (const QChar c : {u'?', u'#'}) {
        const qsizetype at = url.indexOf(c);
        if (at >= 0) {
            cut = std::min(cut, at);
        }
    }
    return url.left(cut);
}

// An HTTP error status is not a failure here: a 404 comes back as a response with status 404, and
// the caller must look at it. Each call has its own handle and Exchange, so calls on several
// threads share only the members, which stay unchanged.
Result<HttpResponse> PassportHttp::perform(const HttpRequest &request) const
{
    using R = Result<HttpResponse>;
    const Result<UrlParts> url = parseUrl(request.url);
    if (!url) {
        return R::failure(url.error());
    }

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        return R::failure(QStringLiteral("connect_failed: cannot create an HTTP client"));
    }
    // Lists handed to libcurl must outlive the transfer.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> resolve(nullptr, curl_slist_free_all);

    const QString pin = request.resolveIp.value_or(QString()).trimmed();
    if (!pin.isEmpty()) {
        if (!isIpAddress(pin)) {
            return R::failure(QStringLiteral("connect_failed: invalid resolve_ip ") + pin + QStringLiteral(": invalid IP address syntax"));
        }
        // The entry reads host:port:address, so the colons of an IPv6 address must sit in
        // brackets: ::1 becomes [::1].
        const QString address = pin.contains(u':') ? u'[' + pin + u']' : pin;
        const QByteArray entry = (url->bareHost + u':' + QString::number(url->port) + u':' + address).toUtf8();
        resolve.reset(curl_slist_append(nullptr, entry.constData()));
        curl_easy_setopt(curl.get(), CURLOPT_RESOLVE, resolve.get());
        logging::info(kTargetPassportHttp, QStringLiteral("passport_http resolve %1:%2 -> %3").arg(url->host).arg(url->port).arg(pin));
    }

    const QByteArray urlBytes = request.url.toUtf8();
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl.get(), CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, m_limits.connectTimeoutMs);
    // Covers the whole transfer, connecting included: with the default 20000 ms, a connect that
    // takes 9000 ms leaves 11000 ms for the rest.
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, m_limits.totalTimeoutMs);
    // A redirect goes back to the caller as its 3xx status; following it could lead away from the
    // pinned host.
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl.get(), CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl.get(), CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYHOST, 2L);
    // Only our roots: libcurl's compiled-in file and folder would bring in
    // whatever the machine trusts, or point at nothing on a user's Mac.
    curl_easy_setopt(curl.get(), CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(curl.get(), CURLOPT_CAPATH, nullptr);
    // NOCOPY makes libcurl read m_caPem in place, so those bytes must stay put until the transfer
    // is over.
    curl_blob roots{const_cast<char *>(m_caPem.constData()), size_t(m_caPem.size()), CURL_BLOB_NOCOPY};
    if (const CURLcode rc = curl_easy_setopt(curl.get(), CURLOPT_CAINFO_BLOB, &roots); rc != CURLE_OK) {
        // A TLS library libcurl cannot hand roots in memory to: better no call than an unchecked one.
        return connectFailed(QStringLiteral("cannot hand the trust roots to libcurl: ") + QString::fromUtf8(curl_easy_strerror(rc)));
    }
    // The system proxy may point at our own engine: the panel is reached directly.
    curl_easy_setopt(curl.get(), CURLOPT_PROXY, "");
    curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl.get(), CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");

    if (!isToken(request.method)) {
        return R::failure(QStringLiteral("invalid_method: invalid HTTP method"));
    }
    const QByteArray method = request.method.toLatin1();
    curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method.constData());
    if (method == "HEAD") {
        curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L); // no body will follow the head
    }

    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
    const auto addHeader = [&headers](const QByteArray &line) {
        // release() has to come first: the append returns the same head for a list that already
        // has entries, and reset() would otherwise free the list it is about to keep.
        headers.reset(curl_slist_append(headers.release(), line.constData()));
    };
    bool hasAccept = false;
    bool hasContentType = false;
    QString invalidHeader;
    for (const auto &[name, value] : request.headers) {
        // The loop goes on after a bad header, so with several the last name is reported. The
        // value stays out of the error, since headers such as Authorization carry credentials.
        if (!isToken(name) || !isValidHeaderValue(value)) {
            invalidHeader = name;
            continue;
        }
        hasAccept |= name.compare(QLatin1StringView("accept"), Qt::CaseInsensitive) == 0;
        hasContentType |= name.compare(QLatin1StringView("content-type"), Qt::CaseInsensitive) == 0;
        // "Name;" is libcurl's way to send a header with an empty value.
        addHeader(value.isEmpty() ? (name + u';').toUtf8() : (name + QStringLiteral(": ") + value).toUtf8());
    }
    if (!invalidHeader.isNull()) {
        return connectFailed(QStringLiteral("invalid header name or value: ") + invalidHeader);
    }
    if (!hasAccept) {
        addHeader("Accept: */*");
    }
    // libcurl adds these on its own for a body; the panel gets only what we say.
    if (!hasContentType) {
        // A name with a colon and nothing after it tells libcurl to leave that header out, unlike
        // the semicolon form above, which sends it empty.
        addHeader("Content-Type:");
    }
    addHeader("Expect:");

    // Declared outside the block because CURLOPT_POSTFIELDS keeps a pointer and does not copy: the
    // bytes must live until the transfer ends.
    QByteArray body;
    if (request.body) {
        body = request.body->toUtf8();
        // Without an explicit size libcurl would measure the body with strlen and stop at a NUL.
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.constData());
    }
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());

    Exchange exchange;
    exchange.limit = m_limits.maxBodyBytes;
    // A Content-Length above the limit is refused before any of it is read.
    curl_easy_setopt(curl.get(), CURLOPT_MAXFILESIZE_LARGE, curl_off_t(m_limits.maxBodyBytes));
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &exchange);

    const CURLcode rc = curl_easy_perform(curl.get());
    // Asked first, since a stop by onBody ends in a plain write error and would otherwise be
    // reported as a failed body read.
    if (exchange.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
        return R::failure(tooLargeText(m_limits.maxBodyBytes));
    }
    if (rc != CURLE_OK) {
        QString error = QString::fromUtf8(errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc));
        // libcurl's texts rarely carry the URL, but when they do its query stays out.
        error.replace(request.url, redactUrl(request.url));
        if (exchange.headComplete) {
            return R::failure(QStringLiteral("connect_failed: read body: ") + error);
        }
        // Once the connection stood (TLS included), libcurl may have written the
        // request: the server may have acted on it even though no answer came.
        // Only a failure before that is safe to send again elsewhere.
        curl_off_t pretransfer = 0;
        long requestBytes = 0;
        curl_easy_getinfo(curl.get(), CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
        curl_easy_getinfo(curl.get(), CURLINFO_REQUEST_SIZE, &requestBytes);
        // A failed name lookup leaves both at zero, so the text follows connect_failed: directly;
        // a timeout while waiting for the answer reads connect_failed: no answer: and then the
        // text.
        if (pretransfer > 0 || requestBytes > 0) {
            error = QString::fromLatin1(kNoAnswer) + error;
        }
        return connectFailed(error);
    }
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    return HttpResponse{int(status), QString::fromUtf8(exchange.body)};
}

// The handler keeps this pointer and passes it to the pool, so the object must outlive the
// registered command and each job still running.
void PassportHttp::registerCommand(commands::HostCommands &commands)
{
    using commands::CommandReply;
    using commands::Json;
    commands.setHandler(QStringLiteral("passport_http"), [this](Json args) -> QCoro::Task<CommandReply> {
        HttpRequest request;
        request.url = QString::fromStdString(args.at("url").get<std::string>());
        request.method = QString::fromStdString(args.at("method").get<std::string>());
        for (const auto &item : args.at("headers").items()) {
            request.headers.append({QString::fromStdString(item.key()), QString::fromStdString(item.value().get<std::string>())});
        }
        // at() throws when the key is missing, so body and resolveIp must both be present; null or
        // another non-string leaves them unset.
        if (args.at("body").is_string()) {
            request.body = QString::fromStdString(args.at("body").get<std::string>());
        }
        if (args.at("resolveIp").is_string()) {
            request.resolveIp = QString::fromStdString(args.at("resolveIp").get<std::string>());
        }
        // The request is captured by copy, so the job does not depend on the coroutine's locals.
        const QFuture<Result<HttpResponse>> job = QtConcurrent::run(platform::blockingPool(platform::BlockingPool::Network), [this, request] { return perform(request); });
        const Result<HttpResponse> response = co_await job;
        co_return response ? CommandReply::success(response->toJson()) : CommandReply::failure(response.error());
    });
}

} // namespace vexil::http
