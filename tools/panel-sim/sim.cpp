/*
 * Answers the simulator's HTTP requests and decides what a client sees. start() opens the line
 * listeners and then binds the panel to its addresses on one port; from then on the server passes
 * requests to handle(). Calls under /__sim/ go to control() and touch neither the request log nor
 * the faults. Other requests are logged, matched against the fault list, answered by route() or by
 * the fault itself, given their delay and settled in the log. Settings, faults and endpoint
 * overrides are read anew for each request, so a control call takes effect on the next one.
 */
#include "sim.h"

#include "assets.h"

#include <QRegularExpression>
#include <QUrlQuery>

#include <cstdio>
#include <optional>

namespace panelsim {

namespace {

HttpResponse json(int status, const Json &value)
{
    HttpResponse response;
    response.status = status;
    response.body = QByteArray::fromStdString(value.dump());
    return response;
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

// Serves the stderr line only; RequestLog keeps the target as sent. "token=abcdef&x=1" comes out
// as "token=abcd…&x=1".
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

const char kIndexPage[] = "<!doctype html><meta charset=utf-8><title>panel-sim</title>"
                          "<h1>panel-sim</h1><p>A board-panel simulator for VEXIL development. "
                          "See tools/panel-sim/README.md.</p>";

} // namespace

// m_api is built from m_state and m_lines, so those two must stay declared before it. The request
// handler uses members declared after m_server, such as m_log; listening begins only in start(),
// when they exist.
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
    // Replaces any id the caller set. Ids start at 1, which leaves 0 free to mean every fault when
    // they are deleted. Appending keeps the list in order of age, which handle() relies on.
    fault.id = m_nextFaultId++;
    m_faults << fault;
}

QString PanelSim::start(const QList<QHostAddress> &addresses, quint16 port)
{
    if (const QString error = openLineListeners(); !error.isEmpty()) {
        return error;
    }
    m_addresses = addresses;
    // A free port on the first address may be taken on another; try again then.
    QString lastError;
    for (int attempt = 0; attempt < 20; ++attempt) {
        // With port 0 the first listen() picks a number and the other addresses must take the same
        // one: if the first gets 50000, the second is asked for 50000 too.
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
        // Releases the addresses this attempt did bind, so the next one starts afresh. A fixed
        // port gets a single attempt.
        m_server.closeAll();
        lastError = error;
        if (port != 0) {
            break;
        }
    }
    return lastError;
}

QString PanelSim::openLineListeners()
{
    // Lines added later (a seed posted while running, the other flavour's
    // demo lines) get theirs here too; a line keeps its port once it has one.
    for (const Json &server : m_state.data["servers"]) {
        const LineKey key = lineKeyOf(server);
        if (m_lines.contains(key)) {
            continue;
        }
        if (const QString error = m_lines.open(key, QHostAddress::LocalHost); !error.isEmpty()) {
            return QStringLiteral("line %1: %2").arg(key.text(), error);
        }
    }
    return {};
}

QString PanelSim::baseUrl() const
{
    const QHostAddress first = m_addresses.value(0);
    // An IPv6 host needs brackets, or its colons would run into the one before the port.
    const QString host = first.protocol() == QAbstractSocket::IPv6Protocol ? u'[' + first.toString() + u']'
                                                                            : first.toString();
    return QStringLiteral("http://%1:%2").arg(host).arg(m_port);
}

HttpResponse PanelSim::handle(const HttpRequest &request)
{
    // Control calls return before the fault loop, so a fault on "*" cannot lock a test out of
    // removing it.
    if (request.path.startsWith(QLatin1String("/__sim/"))) {
        HttpResponse response = control(request);
        logRequest(request, response);
        return response;
    }
    m_log.add(request);
    const QString listen = addressText(request.localAddress);
    int delayMs = m_state.settings.delayMs;
    std::optional<Fault> outcome;
    for (Fault &fault : m_faults) {
        if (!pathMatches(fault.path, request.path) || (!fault.listen.isEmpty() && fault.listen != listen)) {
            continue;
        }
        // Delays add up; of the other faults the oldest matching one decides.
        if (fault.kind == QLatin1String("delay")) {
            delayMs += fault.delayMs;
        } else if (!outcome) {
            // This is a copy, taken before times is counted down and before the erase below, which
            // may remove the original.
            outcome = fault;
        } else {
            continue;
        }
        // A negative times is neither counted down nor erased, so such a fault lasts until it is
        // deleted. With two non-delay faults of times 1 on one path, the first request spends only
        // the older and the second request gets the other.
        if (fault.times > 0) {
            --fault.times;
        }
    }
    // Spent faults go after they have been used, so "times" counts requests.
    m_faults.erase(std::remove_if(m_faults.begin(), m_faults.end(), [](const Fault &f) { return f.times == 0; }),
                   m_faults.end());

    HttpResponse response;
    if (!outcome) {
        response = route(request);
    } else if (outcome->altersNormalAnswer()) {
        // The normal answer is made first, so what the request changed in the panel stays changed
        // even though the client sees an altered answer. In the branch below route() is not called
        // and the panel does not act on the request.
        response = route(request);
        outcome->alter(response);
    } else {
        response = outcome->answer();
    }
    // Overwrites any delay already in the answer. A delay_ms of 100 with matching delay faults of
    // 50 and 25 gives 175.
    response.delayMs = delayMs;
    m_log.settle(response, outcome ? outcome->kind : QString());
    logRequest(request, response);
    return response;
}

HttpResponse PanelSim::route(const HttpRequest &request)
{
    const QString &path = request.path;
    // Preflights are answered for any path before routing, but handle() has already logged them,
    // and they can use up a fault's times.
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
    // Takes /ip/1, /ip/1/, /ip/1/ip and /ip/1/ip/. The digit class keeps the service number within
    // 1 to 4, so toInt() cannot fail.
    static const QRegularExpression ipPath(QStringLiteral(R"(^/ip/([1-4])(/ip)?/?$)"));
    if (const auto match = ipPath.match(path); match.hasMatch() && get) {
        return ipLookup(request, match.captured(1).toInt());
    }
    static const QRegularExpression endpointPath(QStringLiteral(R"(^/endpoints/([A-Za-z0-9_.-]+)\.json$)"));
    if (const auto match = endpointPath.match(path); match.hasMatch() && get) {
        return endpointDocument(match.captured(1));
    }
    if (path.startsWith(QLatin1String("/assets/")) && get) {
        return asset(path.mid(QStringLiteral("/assets/").size()));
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
    // Also reached by a known path with the wrong method, such as POST /generate_204.
    return json(404, Json{{"message", "Not Found"}});
}

HttpResponse PanelSim::endpointDocument(const QString &name)
{
    // An override wins over the three built-in names and can also add a name that would otherwise
    // answer 404.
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
    // An entry "listen" expands in place to the current listen addresses: with two of them,
    // ["listen", "x"] gives three entries.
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
    // format=json wins over the header. Without it, an Accept that names both types gets plain
    // text.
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

void PanelSim::logRequest(const HttpRequest &request, const HttpResponse &response) const
{
    const QString outcome = response.drop ? QStringLiteral("dropped") : QString::number(response.status);
    const QString delay = response.delayMs > 0 ? QStringLiteral(" after %1 ms").arg(response.delayMs) : QString();
    std::fprintf(stderr, "panel-sim: %s:%u %s %s -> %s%s\n", qPrintable(addressText(request.localAddress)),
                 unsigned(request.localPort), request.method.constData(), qPrintable(loggedTarget(request)),
                 qPrintable(outcome), qPrintable(delay));
    std::fflush(stderr);
}


} // namespace panelsim
