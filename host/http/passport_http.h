#pragma once

#include "commands/host_commands.h"
#include "platform/result.h"

#include <QMap>
#include <QString>

#include <optional>

namespace vexil::http {

struct HttpRequest {
    QString url;
    QString method;
    QList<std::pair<QString, QString>> headers;
    std::optional<QString> body;
    std::optional<QString> resolveIp;
};

struct HttpResponse {
    int status = 0;
    QString body;

    nlohmann::ordered_json toJson() const
    {
        nlohmann::ordered_json j = nlohmann::ordered_json::object();
        j["status"] = status;
        j["body"] = body.toStdString();
        return j;
    }
};

struct BridgeLimits {
    long connectTimeoutMs = 10000;
    long totalTimeoutMs = 20000;
    // Panel answers are a few KB and subscriptions rarely above one MB; without
    // a cap a broken or hostile server fills the memory.
    qint64 maxBodyBytes = 16 * 1024 * 1024;
};

// Failure texts callers tell apart. A network failure after the request may
// have gone out reads "connect_failed: no answer: ...": the server may have
// acted on it, so it must not be sent again. A body over the limit reads
// "answer_too_large: ...".
inline constexpr const char *kNoAnswer = "no answer: ";
inline constexpr const char *kTooLarge = "answer_too_large: ";

// The panel HTTP bridge: one fresh libcurl handle per call, optionally pinned to
// one address while TLS name, certificate check and Host stay on the URL's name.
class PassportHttp {
public:
    // The roots servers are verified against, as PEM text; empty means the
    // set built into the program (ca_roots.h). No system store is consulted.
    explicit PassportHttp(QByteArray caPem = {}, BridgeLimits limits = {});

    // Blocking: run it on a worker thread.
    Result<HttpResponse> perform(const HttpRequest &request) const;

    void registerCommand(commands::HostCommands &commands);

    // scheme://host:port/path of a URL: what error texts and logs may show of it.
    static QString redactUrl(const QString &url);

private:
    QByteArray m_caPem;
    BridgeLimits m_limits;
};

} // namespace vexil::http
