#include "sim.h"

#include <QRegularExpression>
#include <QUrlQuery>

#include <cstdio>

namespace panelsim {

namespace {

constexpr int kRecentLimit = 200;
const char kControlPrefix[] = "/__sim/";

QString addressText(const QHostAddress &address)
{
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    return mapped ? QHostAddress(v4).toString() : address.toString();
}

HttpResponse json(int status, const Json &value)
{
    HttpResponse response;
    response.status = status;
    response.body = QByteArray::fromStdString(value.dump());
    return response;
}

HttpResponse controlError(const QString &message, int status = 400)
{
    return json(status, Json{{"error", toStd(message)}});
}

bool pathMatches(const QString &pattern, const QString &path)
{
    if (pattern.isEmpty() || pattern == QLatin1String("*")) {
        return true;
    }
    if (pattern.endsWith(u'*')) {
        return path.startsWith(pattern.chopped(1));
    }
    return pattern == path;
}

// Secrets stay out of the log: only their first characters show.
QString masked(const QString &value)
{
    return value.size() <= 4 ? QStringLiteral("…") : value.left(4) + QStringLiteral("…");
}

QString loggedTarget(const HttpRequest &request)
{
    if (request.rawQuery.isEmpty()) {
        return request.path;
    }
    QStringList parts;
    for (const QByteArray &pair : request.rawQuery.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        const QString key = QString::fromUtf8(eq < 0 ? pair : pair.left(eq));
        if (eq >= 0 && (key == QLatin1String("token") || key == QLatin1String("auth_data")
                        || key.contains(QLatin1String("password")))) {
            parts << key + u'=' + masked(QString::fromUtf8(pair.mid(eq + 1)));
        } else {
            parts << QString::fromUtf8(pair);
        }
    }
    return request.path + u'?' + parts.join(u'&');
}

const QStringList &faultKinds()
{
    static const QStringList kinds = {QStringLiteral("delay"), QStringLiteral("status"), QStringLiteral("drop"),
                                      QStringLiteral("status0"), QStringLiteral("success-false")};
    return kinds;
}

Json parseBody(const HttpRequest &request, QString *error)
{
    if (request.body.trimmed().isEmpty()) {
        return Json::object();
    }
    Json body = Json::parse(request.body.constData(), request.body.constData() + request.body.size(), nullptr, false);
    if (!body.is_object()) {
        *error = QStringLiteral("the body must be a JSON object");
        return Json::object();
    }
    return body;
}

const char kIndexPage[] = "<!doctype html><meta charset=utf-8><title>panel-sim</title>"
                          "<h1>panel-sim</h1><p>A board-panel simulator for VEXIL development. "
                          "See tools/panel-sim/README.md.</p>";

} // namespace

Json Fault::toJson() const
{
    Json out = {{"id", id}, {"kind", toStd(kind)}, {"path", toStd(path.isEmpty() ? QStringLiteral("*") : path)}};
    if (!listen.isEmpty()) {
        out["listen"] = toStd(listen);
    }
    if (kind == QLatin1String("status")) {
        out["status"] = status;
    }
    if (kind == QLatin1String("delay")) {
        out["delay_ms"] = delayMs;
    }
    if (!message.isEmpty()) {
        out["message"] = toStd(message);
    }
    out["times"] = times;
    return out;
}

Fault Fault::fromJson(const Json &json, QString *error)
{
    Fault fault;
    fault.kind = jsonText(json, "kind").trimmed().toLower().replace(u'_', u'-');
    fault.path = jsonText(json, "path").trimmed();
    fault.listen = jsonText(json, "listen").trimmed();
    fault.status = int(jsonInt(json, "status", 500));
    fault.delayMs = int(jsonInt(json, "delay_ms", 0));
    fault.message = jsonText(json, "message");
    fault.times = int(jsonInt(json, "times", -1));
    if (!faultKinds().contains(fault.kind)) {
        *error = QStringLiteral("unknown fault kind \"%1\" (one of %2)").arg(fault.kind, faultKinds().join(u", "));
    } else if (fault.kind == QLatin1String("status") && (fault.status < 100 || fault.status > 599)) {
        *error = QStringLiteral("status must be an HTTP status");
    } else if (fault.kind == QLatin1String("delay") && fault.delayMs <= 0) {
        *error = QStringLiteral("delay_ms must be above 0");
    } else if (fault.times == 0 || fault.times < -1) {
        *error = QStringLiteral("times must be above 0 (or -1 for no limit)");
    } else if (!fault.listen.isEmpty() && QHostAddress(fault.listen).isNull()) {
        *error = QStringLiteral("listen must be an address");
    }
    return fault;
}

Fault Fault::fromOption(const QString &text, QString *error)
{
    Json json = Json::object();
    for (const QString &part : text.split(u',', Qt::SkipEmptyParts)) {
        const qsizetype eq = part.indexOf(u'=');
        if (eq <= 0) {
            *error = QStringLiteral("\"%1\" is not key=value").arg(part);
            return {};
        }
        const std::string key = toStd(part.left(eq).trimmed());
        const QString value = part.mid(eq + 1).trimmed();
        bool isNumber = false;
        const int number = value.toInt(&isNumber);
        if (isNumber && key != "path" && key != "message") {
            json[key] = number;
        } else {
            json[key] = toStd(value);
        }
    }
    return fromJson(json, error);
}

PanelSim::PanelSim(Json dataSet, QObject *parent)
    : QObject(parent)
    , m_state(std::move(dataSet))
    , m_lines(this)
    , m_api(m_state, m_lines)
    , m_server([this](const HttpRequest &request) { return handle(request); }, this)
{
}

void PanelSim::addFault(Fault fault)
{
    fault.id = m_nextFaultId++;
    m_faults << fault;
}

QString PanelSim::start(const QList<QHostAddress> &addresses, quint16 port)
{
    for (const Json &server : m_state.data["servers"]) {
        const int id = int(jsonInt(server, "id"));
        if (const QString error = m_lines.open(id, QHostAddress::LocalHost); !error.isEmpty()) {
            return QStringLiteral("line %1: %2").arg(id).arg(error);
        }
    }
    m_addresses = addresses;
    // A free port on the first address may be taken on another; try again then.
    QString lastError;
    for (int attempt = 0; attempt < 20; ++attempt) {
        quint16 bound = port;
        QString error;
        for (const QHostAddress &address : addresses) {
            quint16 got = 0;
            error = m_server.listen(address, bound, &got);
            if (!error.isEmpty()) {
                error = QStringLiteral("listen on %1:%2: %3").arg(address.toString()).arg(bound).arg(error);
                break;
            }
            bound = got;
        }
        if (error.isEmpty()) {
            m_port = bound;
            return {};
        }
        m_server.closeAll();
        lastError = error;
        if (port != 0) {
            break;
        }
    }
    return lastError;
}

QString PanelSim::baseUrl() const
{
    const QHostAddress first = m_addresses.value(0);
    const QString host = first.protocol() == QAbstractSocket::IPv6Protocol ? u'[' + first.toString() + u']'
                                                                            : first.toString();
    return QStringLiteral("http://%1:%2").arg(host).arg(m_port);
}

HttpResponse PanelSim::handle(const HttpRequest &request)
{
    if (request.path.startsWith(QLatin1String(kControlPrefix))) {
        HttpResponse response = control(request);
        logRequest(request, response);
        return response;
    }
    count(request);
    const QString listen = addressText(request.localAddress);
    int delayMs = m_state.settings.delayMs;
    const Fault *outcome = nullptr;
    for (Fault &fault : m_faults) {
        if (!pathMatches(fault.path, request.path) || (!fault.listen.isEmpty() && fault.listen != listen)) {
            continue;
        }
        // Delays add up; of the other faults the oldest matching one decides.
        if (fault.kind == QLatin1String("delay")) {
            delayMs += fault.delayMs;
        } else if (!outcome) {
            outcome = &fault;
        } else {
            continue;
        }
        if (fault.times > 0) {
            --fault.times;
        }
    }

    HttpResponse response;
    if (outcome) {
        const QString message = outcome->message.isEmpty() ? QStringLiteral("panel-sim fault") : outcome->message;
        if (outcome->kind == QLatin1String("drop")) {
            response.drop = true;
        } else if (outcome->kind == QLatin1String("status")) {
            response = json(outcome->status, Json{{"status", "fail"}, {"message", toStd(message)}, {"data", nullptr}});
        } else if (outcome->kind == QLatin1String("status0")) {
            response = json(200, Json{{"status", 0}, {"msg", toStd(message)}, {"data", nullptr}});
        } else {
            response = json(200, Json{{"success", false}, {"message", toStd(message)}, {"data", nullptr}});
        }
    } else {
        response = route(request);
    }
    // Spent faults go after they have been used, so "times" counts requests.
    m_faults.erase(std::remove_if(m_faults.begin(), m_faults.end(), [](const Fault &f) { return f.times == 0; }),
                   m_faults.end());
    response.delayMs = delayMs;
    if (response.drop) {
        ++m_dropped;
    }
    if (!m_recent.isEmpty()) {
        m_recent.last()["status"] = response.drop ? Json("dropped") : Json(response.status);
    }
    logRequest(request, response);
    return response;
}

HttpResponse PanelSim::route(const HttpRequest &request)
{
    const QString &path = request.path;
    if (request.method == "OPTIONS") {
        HttpResponse response;
        response.status = 204;
        response.headers << qMakePair(QByteArray("Access-Control-Allow-Methods"), QByteArray("GET, POST, OPTIONS"));
        response.headers << qMakePair(QByteArray("Access-Control-Allow-Headers"),
                                      QByteArray("Accept, Authorization, Cache-Control, Content-Type"));
        return response;
    }
    if (path.startsWith(QLatin1String("/api/"))) {
        return m_api.handle(request);
    }
    const bool get = request.method == "GET" || request.method == "HEAD";
    if (path == QLatin1String("/generate_204") && get) {
        HttpResponse response;
        response.status = 204;
        return response;
    }
    static const QRegularExpression ipPath(QStringLiteral(R"(^/ip/([1-4])(/ip)?/?$)"));
    if (const auto match = ipPath.match(path); match.hasMatch() && get) {
        return ipLookup(request, match.captured(1).toInt());
    }
    static const QRegularExpression endpointPath(QStringLiteral(R"(^/endpoints/([A-Za-z0-9_.-]+)\.json$)"));
    if (const auto match = endpointPath.match(path); match.hasMatch() && get) {
        return endpointDocument(match.captured(1));
    }
    if (path.startsWith(QLatin1String("/pay/")) && (get || request.method == "POST")) {
        return m_api.paymentPage(request);
    }
    if (path == QLatin1String("/") && get) {
        HttpResponse response;
        response.contentType = "text/html; charset=utf-8";
        response.body = kIndexPage;
        return response;
    }
    return json(404, Json{{"message", "Not Found"}});
}

HttpResponse PanelSim::endpointDocument(const QString &name)
{
    if (const auto it = m_endpointOverrides.constFind(name); it != m_endpointOverrides.cend()) {
        HttpResponse response;
        response.status = it->status;
        response.body = it->body;
        return response;
    }
    if (name != QLatin1String("primary") && name != QLatin1String("backup") && name != QLatin1String("config")) {
        return json(404, Json{{"message", "NoSuchKey"}});
    }
    Json api = Json::array();
    const QStringList wanted = m_state.settings.endpointIps.isEmpty() ? QStringList{QStringLiteral("listen")}
                                                                      : m_state.settings.endpointIps;
    for (const QString &entry : wanted) {
        if (entry == QLatin1String("listen")) {
            for (const QHostAddress &address : m_addresses) {
                api.push_back(toStd(addressText(address)));
            }
        } else {
            api.push_back(toStd(entry));
        }
    }
    return json(200, Json{{"api", api}, {"updated_at", PanelState::now()}});
}

HttpResponse PanelSim::ipLookup(const HttpRequest &request, int service)
{
    // Services 1 and 2 answer for IPv4, 3 and 4 for IPv6; each answers plain
    // text, or {"ip": ...} when asked with format=json.
    const bool v6 = service >= 3;
    QString address = v6 ? m_state.settings.publicIpv6 : m_state.settings.publicIpv4;
    if (address.isEmpty() && !v6) {
        address = addressText(request.peerAddress);
    }
    if (address.isEmpty()) {
        return json(503, Json{{"message", "no IPv6 address"}});
    }
    const bool asJson = request.queryValue(QStringLiteral("format")) == QLatin1String("json")
                        || (request.header("accept").contains("application/json")
                            && !request.header("accept").contains("text/plain"));
    HttpResponse response;
    if (asJson) {
        response.body = QByteArray::fromStdString(Json{{"ip", toStd(address)}}.dump());
    } else {
        response.contentType = "text/plain; charset=utf-8";
        response.body = address.toUtf8() + '\n';
    }
    return response;
}

void PanelSim::count(const HttpRequest &request)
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
}

void PanelSim::logRequest(const HttpRequest &request, const HttpResponse &response) const
{
    const QString outcome = response.drop ? QStringLiteral("dropped") : QString::number(response.status);
    const QString delay = response.delayMs > 0 ? QStringLiteral(" after %1 ms").arg(response.delayMs) : QString();
    std::fprintf(stderr, "panel-sim: %s:%u %s %s -> %s%s\n", qPrintable(addressText(request.localAddress)),
                 unsigned(request.localPort), request.method.constData(), qPrintable(loggedTarget(request)),
                 qPrintable(outcome), qPrintable(delay));
    std::fflush(stderr);
}

Json PanelSim::settingsJson() const
{
    const Settings &s = m_state.settings;
    Json endpointIps = Json::array();
    for (const QString &ip : s.endpointIps) {
        endpointIps.push_back(toStd(ip));
    }
    return Json{{"subscribe_form", toStd(s.subscribeForm)},
                {"subscribe_body", toStd(s.subscribeBody)},
                {"pay_after_checks", s.payAfterChecks},
                {"auth_status", s.authFailureStatus},
                {"delay_ms", s.delayMs},
                {"email_code", toStd(s.fixedEmailCode)},
                {"email_code_interval_s", s.emailCodeIntervalS},
                {"public_ipv4", toStd(s.publicIpv4)},
                {"public_ipv6", toStd(s.publicIpv6)},
                {"endpoint_ips", endpointIps}};
}

QString PanelSim::applySettings(const Json &body)
{
    Settings next = m_state.settings;
    if (body.contains("subscribe_form")) {
        next.subscribeForm = jsonText(body, "subscribe_form");
        if (!subscriptionForms().contains(next.subscribeForm)) {
            return QStringLiteral("subscribe_form must be one of %1").arg(subscriptionForms().join(u", "));
        }
    }
    if (body.contains("subscribe_body")) {
        next.subscribeBody = jsonText(body, "subscribe_body");
    }
    if (body.contains("pay_after_checks")) {
        next.payAfterChecks = int(jsonInt(body, "pay_after_checks", -1));
        if (next.payAfterChecks < 0) {
            return QStringLiteral("pay_after_checks must be 0 or more");
        }
    }
    if (body.contains("auth_status")) {
        next.authFailureStatus = int(jsonInt(body, "auth_status"));
        if (next.authFailureStatus != 401 && next.authFailureStatus != 403) {
            return QStringLiteral("auth_status must be 401 or 403");
        }
    }
    if (body.contains("delay_ms")) {
        next.delayMs = int(jsonInt(body, "delay_ms", -1));
        if (next.delayMs < 0) {
            return QStringLiteral("delay_ms must be 0 or more");
        }
    }
    if (body.contains("email_code")) {
        next.fixedEmailCode = jsonText(body, "email_code").trimmed();
    }
    if (body.contains("email_code_interval_s")) {
        next.emailCodeIntervalS = int(std::max<qint64>(0, jsonInt(body, "email_code_interval_s")));
    }
    if (body.contains("public_ipv4")) {
        next.publicIpv4 = jsonText(body, "public_ipv4").trimmed();
    }
    if (body.contains("public_ipv6")) {
        next.publicIpv6 = jsonText(body, "public_ipv6").trimmed();
    }
    if (body.contains("endpoint_ips")) {
        if (!body["endpoint_ips"].is_array()) {
            return QStringLiteral("endpoint_ips must be a list");
        }
        next.endpointIps.clear();
        for (const Json &ip : body["endpoint_ips"]) {
            next.endpointIps << (ip.is_string() ? QString::fromStdString(ip.get<std::string>())
                                                : QString::fromStdString(ip.dump()));
        }
    }
    m_state.settings = next;
    return {};
}

Json PanelSim::stateJson() const
{
    Json listen = Json::array();
    for (const QHostAddress &address : m_addresses) {
        listen.push_back(toStd(addressText(address)));
    }
    Json byPath = Json::object();
    for (auto it = m_byPath.cbegin(); it != m_byPath.cend(); ++it) {
        byPath[toStd(it.key())] = it.value();
    }
    Json byListen = Json::object();
    for (auto it = m_byListen.cbegin(); it != m_byListen.cend(); ++it) {
        byListen[toStd(it.key())] = it.value();
    }
    Json byPathAndListen = Json::object();
    for (auto it = m_byPathAndListen.cbegin(); it != m_byPathAndListen.cend(); ++it) {
        Json inner = Json::object();
        for (auto in = it->cbegin(); in != it->cend(); ++in) {
            inner[toStd(in.key())] = in.value();
        }
        byPathAndListen[toStd(it.key())] = inner;
    }
    Json faults = Json::array();
    for (const Fault &fault : m_faults) {
        faults.push_back(fault.toJson());
    }
    Json lines = Json::array();
    for (const Json &server : m_state.data["servers"]) {
        const int id = int(jsonInt(server, "id"));
        lines.push_back(Json{{"id", id},
                             {"name", server.value("name", Json(""))},
                             {"tag", toStd(outboundTag(server))},
                             {"type", server.value("type", Json(""))},
                             {"server", toStd(m_lines.address(id).toString())},
                             {"port", m_lines.port(id)},
                             {"listening", m_lines.listening(id)},
                             {"accepted", m_lines.acceptedCount(id)},
                             {"is_online", server.value("is_online", Json(0))}});
    }
    Json recent = Json::array();
    for (const Json &entry : m_recent) {
        recent.push_back(entry);
    }
    return Json{{"base_url", toStd(baseUrl())},
                {"listen", listen},
                {"port", m_port},
                {"requests",
                 {{"total", m_total},
                  {"dropped", m_dropped},
                  {"by_path", byPath},
                  {"by_listen", byListen},
                  {"by_path_and_listen", byPathAndListen},
                  {"recent", recent}}},
                {"faults", faults},
                {"settings", settingsJson()},
                {"sessions", m_state.sessionCount()},
                {"lines", lines}};
}

HttpResponse PanelSim::control(const HttpRequest &request)
{
    const QString what = request.path.mid(int(sizeof(kControlPrefix)) - 1);
    const QByteArray &method = request.method;
    QString error;
    const Json body = parseBody(request, &error);
    if (!error.isEmpty()) {
        return controlError(error);
    }

    if (what == QLatin1String("state") && method == "GET") {
        return json(200, stateJson());
    }
    if (what == QLatin1String("reset-counters") && method == "POST") {
        m_total = 0;
        m_dropped = 0;
        m_byPath.clear();
        m_byListen.clear();
        m_byPathAndListen.clear();
        m_recent.clear();
        return json(200, Json{{"ok", true}});
    }
    if (what == QLatin1String("faults")) {
        if (method == "GET") {
            Json faults = Json::array();
            for (const Fault &fault : m_faults) {
                faults.push_back(fault.toJson());
            }
            return json(200, faults);
        }
        if (method == "POST") {
            Fault fault = Fault::fromJson(body, &error);
            if (!error.isEmpty()) {
                return controlError(error);
            }
            addFault(fault);
            return json(200, m_faults.last().toJson());
        }
        if (method == "DELETE") {
            // Without an id every fault goes.
            const qint64 id = request.queryValue(QStringLiteral("id")).toLongLong();
            const qsizetype before = m_faults.size();
            m_faults.erase(std::remove_if(m_faults.begin(), m_faults.end(),
                                          [id](const Fault &f) { return id == 0 || f.id == id; }),
                           m_faults.end());
            return json(200, Json{{"removed", before - m_faults.size()}});
        }
    }
    if (what == QLatin1String("settings")) {
        if (method == "GET") {
            return json(200, settingsJson());
        }
        if (method == "POST") {
            if (const QString problem = applySettings(body); !problem.isEmpty()) {
                return controlError(problem);
            }
            return json(200, settingsJson());
        }
    }
    if (what == QLatin1String("orders/pay") && method == "POST") {
        if (!m_api.payOrder(jsonText(body, "trade_no"), &error)) {
            return controlError(error, 404);
        }
        return json(200, Json{{"ok", true}});
    }
    if (what == QLatin1String("tickets/reply") && method == "POST") {
        Json *ticket = m_state.ticket(int(jsonInt(body, "id")));
        const QString message = jsonText(body, "message").trimmed();
        if (!ticket) {
            return controlError(QStringLiteral("no ticket %1").arg(jsonInt(body, "id")), 404);
        }
        if (message.isEmpty()) {
            return controlError(QStringLiteral("message is empty"));
        }
        qint64 top = 0;
        for (const Json &t : m_state.data["tickets"]) {
            for (const Json &m : t.value("message", Json::array())) {
                top = std::max(top, jsonInt(m, "id"));
            }
        }
        const qint64 now = PanelState::now();
        // Support writes as user 0, so the message is nobody's own.
        (*ticket)["message"].push_back(Json{{"id", top + 1},
                                            {"user_id", 0},
                                            {"ticket_id", (*ticket)["id"]},
                                            {"message", toStd(message)},
                                            {"created_at", now},
                                            {"updated_at", now}});
        (*ticket)["reply_status"] = 1;
        (*ticket)["updated_at"] = now;
        return json(200, Json{{"ok", true}});
    }
    if (what == QLatin1String("sessions/revoke") && method == "POST") {
        m_state.closeSessions();
        return json(200, Json{{"ok", true}});
    }
    if (what == QLatin1String("endpoints")) {
        if (method == "DELETE") {
            m_endpointOverrides.clear();
            return json(200, Json{{"ok", true}});
        }
        if (method == "POST") {
            const QString name = jsonText(body, "name").trimmed();
            if (name.isEmpty()) {
                return controlError(QStringLiteral("name is missing"));
            }
            if (body.value("reset", false)) {
                m_endpointOverrides.remove(name);
                return json(200, Json{{"ok", true}});
            }
            EndpointOverride doc;
            doc.status = int(jsonInt(body, "status", 200));
            if (body.contains("body") && body["body"].is_string()) {
                doc.body = QByteArray::fromStdString(body["body"].get<std::string>());
            } else if (body.contains("api")) {
                doc.body = QByteArray::fromStdString(Json{{"api", body["api"]}}.dump());
            } else {
                return controlError(QStringLiteral("give \"body\" (raw text) or \"api\""));
            }
            m_endpointOverrides.insert(name, doc);
            return json(200, Json{{"ok", true}});
        }
    }
    if (what == QLatin1String("lines") && method == "POST") {
        const int id = int(jsonInt(body, "id"));
        Json *server = nullptr;
        for (Json &item : m_state.data["servers"]) {
            if (jsonInt(item, "id") == id) {
                server = &item;
            }
        }
        if (!server) {
            return controlError(QStringLiteral("no line %1").arg(id), 404);
        }
        if (body.contains("listening")) {
            if (const QString problem = m_lines.setListening(id, body.value("listening", true)); !problem.isEmpty()) {
                return controlError(problem, 500);
            }
        }
        if (body.contains("is_online")) {
            (*server)["is_online"] = jsonInt(body, "is_online") != 0 ? 1 : 0;
        }
        return json(200, Json{{"ok", true}});
    }
    if (what == QLatin1String("mail") && method == "GET") {
        Json mail = Json::array();
        for (const Mail &m : m_state.outbox) {
            mail.push_back(Json{{"to", toStd(m.to)},
                                {"subject", toStd(m.subject)},
                                {"body", toStd(m.body)},
                                {"code", toStd(m.code)},
                                {"sent_at", m.sentAt}});
        }
        return json(200, mail);
    }
    if (what == QLatin1String("data") && method == "GET") {
        return json(200, m_state.data);
    }
    return controlError(QStringLiteral("unknown control call %1 %2").arg(QString::fromLatin1(method), request.path), 404);
}

} // namespace panelsim
