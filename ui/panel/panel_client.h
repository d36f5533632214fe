#pragma once

#include "commands/host_commands.h"
#include "panel/endpoints.h"

#include <QList>
#include <QString>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <optional>

namespace vexil::panel {

using Headers = QList<std::pair<QString, QString>>;

enum class Envelope { Standard, None };

struct RequestOptions {
    QString method = QStringLiteral("GET");
    std::optional<Headers> headers; // replaces the standard set as a whole
    std::optional<QString> body;    // already JSON-encoded
    Envelope envelope = Envelope::Standard;
};

struct PanelResponse {
    QString body;
    int status = 0;
};

// Request options of the typed calls: a GET, and a POST of a compact JSON body.
RequestOptions getRequest(const Headers &headers, Envelope envelope = Envelope::Standard);
RequestOptions postRequest(const Headers &headers, const nlohmann::ordered_json &body,
                           Envelope envelope = Envelope::Standard);

// Raises what the "standard" envelope refuses in a 2xx body.
void checkEnvelope(const QString &body);
// The message of a non-2xx body, or empty. A validation answer (422) names
// what was wrong in `errors` ({"field": ["message", ...]}): the first of those
// says more than its general "The given data was invalid.".
QString bodyMessage(const QString &body);
bool isNetworkError(const std::exception_ptr &error);

QString panelUserAgent(bool isMac);

// The only road to the panel: pinned to the endpoint list through the host's
// bridge, rotating on network failures, one refresh at most, then the envelope.
class PanelClient {
public:
    struct Config {
        QString baseUrl;  // one trailing "/" is dropped
        bool isMac = false;
        bool isWindows = false;
    };

    PanelClient(commands::HostCommands &host, EndpointList &endpoints, Config config);

    QString panelBaseUrl() const { return m_baseUrl; }
    bool isMac() const { return m_config.isMac; }
    bool isWindows() const { return m_config.isWindows; }
    QString userAgent() const { return panelUserAgent(m_config.isMac); }
    Headers standardHeaders() const;
    Headers authHeaders(const QString &authData) const;
    EndpointList &endpoints() { return m_endpoints; }

    // Where the panel keeps its passport and account calls: newer panels under
    // /api/v2/, the V2Board family only under /api/v1/. Unknown until a call
    // under /api/v2/ has been answered either way.
    enum class ApiFamily { Unknown, Newer, V2Board };
    ApiFamily apiFamily() const { return m_family; }
    // What an earlier run found (from the settings store).
    void setApiFamily(ApiFamily family) { m_family = family; }
    // Told once per change, so that the owner can keep it for the next run.
    std::function<void(ApiFamily)> onApiFamilyFound;
    // Told the client token every subscription record carries: the user may
    // have reset it on the website since signing in.
    // Given with the `authData` the record was read for.
    std::function<void(const QString &authData, const QString &token)> onClientToken;

    // Raises PassportApiError or PlainError. A call under /api/v2/ that the
    // panel does not know (404) is tried once under /api/v1/.
    QCoro::Task<PanelResponse> request(QString path, RequestOptions options = {});

private:
    QCoro::Task<PanelResponse> requestOnce(QString path, RequestOptions options);
    void found(ApiFamily family);

    QCoro::Task<PanelResponse> attempt(const QString &url, const RequestOptions &options,
                                       std::optional<QString> address);

    commands::HostCommands &m_host;
    EndpointList &m_endpoints;
    Config m_config;
    QString m_baseUrl;
    ApiFamily m_family = ApiFamily::Unknown;
};

} // namespace vexil::panel
