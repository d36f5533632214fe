// The control endpoints under /__sim/: state, counters and the request
// record, faults, settings, and the nudges a test gives the panel's records.

#include "sim.h"

#include "demo_data.h"

#include <algorithm>

namespace panelsim {

namespace {

// control() cuts this many characters off the path, so the call names it compares, such as
// "orders/pay", carry no leading slash.
constexpr QLatin1StringView kControlPrefix("/__sim/");

HttpResponse json(int status, const Json &value)
{
    HttpResponse response;
    response.status = status;
    response.body = QByteArray::fromStdString(value.dump());
    return response;
}

// The refusal form shared by the control calls: an object whose one member, error, holds the
// message. The default 400 is for input that cannot be used; callers pass 404 for records that do
// not exist and 500 when a listener cannot be opened or switched.
HttpResponse controlError(const QString &message, int status = 400)
{
    return json(status, Json{{"error", toStd(message)}});
}

// Gives back an object in every case, so callers may look up members without checking the kind
// first. A blank body is an empty object and no error, which lets GET calls and bare POSTs
// through; failure shows only in `error`, which stays untouched otherwise.
Json parseBody(const HttpRequest &request, QString *error)
{
    if (request.body.trimmed().isEmpty()) {
        return Json::object();
    }
    // With exceptions switched off, malformed text yields a discarded value instead of a throw.
    // That value is not an object, so the one check below refuses broken JSON as well as lists,
    // numbers and strings.
    Json body = Json::parse(request.body.constData(), request.body.constData() + request.body.size(), nullptr, false);
    if (!body.is_object()) {
        *error = QStringLiteral("the body must be a JSON object");
        return Json::object();
    }
    return body;
}

} // namespace

// The member names are the ones applySettings() reads, so the two functions have to change
// together: a setting added to only one could be set but not seen, or seen but not set.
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
                {"endpoint_ips", endpointIps},
                {"invite_stat", toStd(s.inviteStatForm)},
                {"flavour", toStd(s.flavour)}};
}

// Applies the members present in `body` and leaves the other settings as they are. Checks run on a
// copy, so a refused value returns its message before anything is stored, even when earlier
// members of the same body were fine. An empty string means success.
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
        // The fallback of -1 fails the check below, so a value for which jsonInt() falls back is
        // refused and not quietly taken as 0, which is a valid setting here. delay_ms works the
        // same way.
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
        // A negative interval is raised to 0 instead of being refused: -5 is stored as 0.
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
        // The list given replaces the old one as a whole, so an empty list clears the setting.
        next.endpointIps.clear();
        for (const Json &ip : body["endpoint_ips"]) {
            // Items that are not strings are kept as their JSON text, so the number 5 becomes "5".
            next.endpointIps << (ip.is_string() ? QString::fromStdString(ip.get<std::string>())
                                                : QString::fromStdString(ip.dump()));
        }
    }
    if (body.contains("invite_stat")) {
        next.inviteStatForm = jsonText(body, "invite_stat").trimmed();
        if (next.inviteStatForm != QLatin1String("list") && next.inviteStatForm != QLatin1String("object")) {
            return QStringLiteral("invite_stat must be list or object");
        }
    }
    if (body.contains("flavour")) {
        next.flavour = jsonText(body, "flavour").trimmed();
        if (!knownFlavour(next.flavour)) {
            return QStringLiteral("flavour must be newer, xboard-2025 or v2board");
        }
    }
    // Must be read before the store on the next line: the comparison below needs the flavour the
    // present lines were built for.
    const QString previousFlavour = m_state.settings.flavour;
    m_state.settings = next;
    // The built-in lines follow the flavour; lines a seed gave stay as they are.
    if (next.flavour != previousFlavour
        && m_state.data["servers"] == demoServers(previousFlavour == QLatin1String("v2board"))) {
        // The condition compares the whole list with the built-in one for the old flavour. A
        // single line that differs, for example because the lines call changed its is_online,
        // makes the list count as given, and a change of flavour then leaves it alone.
        m_state.data["servers"] = demoServers(next.flavour == QLatin1String("v2board"));
        // The settings and the new lines are already stored here, so a message returned from this
        // point is about the listeners and does not mean that the settings were turned down.
        return openLineListeners();
    }
    return {};
}

Json PanelSim::stateJson() const
{
    Json listen = Json::array();
    for (const QHostAddress &address : m_addresses) {
        listen.push_back(toStd(addressText(address)));
    }
    Json faults = Json::array();
    for (const Fault &fault : m_faults) {
        faults.push_back(fault.toJson());
    }
    Json lines = Json::array();
    for (const Json &server : m_state.data["servers"]) {
        // The key ties a record of the data set to its listener. Name, type and is_online come
        // from the record, while address, port, listening and accepted come from m_lines, so a
        // line can be marked online while its listener is closed, and the other way round.
        const LineKey key = lineKeyOf(server);
        lines.push_back(Json{{"id", key.id},
                             {"name", server.value("name", Json(""))},
                             {"tag", toStd(outboundTag(server))},
                             {"type", server.value("type", Json(""))},
                             {"server", toStd(m_lines.address(key).toString())},
                             {"port", m_lines.port(key)},
                             {"listening", m_lines.listening(key)},
                             {"accepted", m_lines.acceptedCount(key)},
                             {"is_online", server.value("is_online", Json(0))}});
    }
    return Json{{"base_url", toStd(baseUrl())},
                {"listen", listen},
                {"port", m_port},
                {"requests", m_log.countersJson()},
                {"faults", faults},
                {"settings", settingsJson()},
                {"sessions", m_state.sessionCount()},
                {"lines", lines}};
}

// Each branch matches a call name together with a method and returns its own answer. A known name
// with a method it does not serve falls through all later branches to the 404 at the end, so a new
// call has to stand before that return.
HttpResponse PanelSim::control(const HttpRequest &request)
{
    // The path is taken to start with the prefix: mid() cuts by length and does not look at what
    // it removes.
    const QString what = request.path.mid(kControlPrefix.size());
    const QByteArray &method = request.method;
    QString error;
    // Parsed once ahead of the dispatch, so a malformed body gets 400 whatever the call, GET
    // included, and before any state has changed.
    const Json body = parseBody(request, &error);
    if (!error.isEmpty()) {
        return controlError(error);
    }

    if (what == QLatin1String("state") && method == "GET") {
        return json(200, stateJson());
    }
    if (what == QLatin1String("reset-counters") && method == "POST") {
        m_log.resetCounters();
        return json(200, Json{{"ok", true}});
    }
    if (what == QLatin1String("requests")) {
        if (method == "GET") {
            return json(200, m_log.recordsJson(request.queryValue(QStringLiteral("path"))));
        }
        if (method == "DELETE") {
            m_log.clearRecords();
            return json(200, Json{{"ok", true}});
        }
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
            // Answers from the stored list because addFault() takes its argument by value:
            // whatever it sets on its copy would not show in the local `fault`. This relies on the
            // new fault being the last in the list.
            return json(200, m_faults.last().toJson());
        }
        if (method == "DELETE") {
            // Without an id every fault goes.
            const qint64 id = request.queryValue(QStringLiteral("id")).toLongLong();
            // Taken before the erase so that the answer can say how many went: 3 faults with one
            // match give 1, and an id nobody has gives 0, still with status 200. Text that is not
            // a number converts to 0 and so counts as no id.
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
            // Sends back the full settings as stored, not just the members that were posted, so a
            // test sees the result of trimming and clamping.
            return json(200, settingsJson());
        }
    }
    if (what == QLatin1String("orders/pay") && method == "POST") {
        if (!m_api.payOrder(jsonText(body, "trade_no"), &error)) {
            return controlError(error, 404);
        }
        return json(200, Json{{"ok", true}});
    }
    if (what == QLatin1String("orders/status") && method == "POST") {
        Json *order = m_state.order(jsonText(body, "trade_no").trimmed());
        if (!order) {
            return controlError(QStringLiteral("no order %1").arg(jsonText(body, "trade_no")), 404);
        }
        // Stricter than the ids read through jsonInt(): the status has to be a JSON integer, so
        // "3" as text and 3.0 are both refused.
        if (!body.contains("status") || !body["status"].is_number_integer()) {
            return controlError(QStringLiteral("status must be an integer"));
        }
        m_state.setOrderStatus(*order, body["status"].get<qint64>());
        // The status is read back from the order after the change, so the answer shows what the
        // order holds and not what was asked for.
        return json(200, Json{{"ok", true}, {"status", (*order)["status"]}});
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
        // Message ids are unique across all tickets, not just within one, so the highest is sought
        // over the whole collection. With messages 1 and 2 in one ticket and 5 in another the
        // reply gets 6; with no messages at all it gets 1.
        qint64 top = 0;
        for (const Json &t : m_state.data["tickets"]) {
            for (const Json &m : t.value("message", Json::array())) {
                top = std::max(top, jsonInt(m, "id"));
            }
        }
        // One reading of the clock serves the message and the ticket, so their updated_at values
        // are equal.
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
            // Handled before the document is read, so a reset needs only the name. Resetting a
            // name without an override is also answered with ok.
            if (body.value("reset", false)) {
                m_endpointOverrides.remove(name);
                return json(200, Json{{"ok", true}});
            }
            EndpointOverride doc;
            doc.status = int(jsonInt(body, "status", 200));
            // Text in "body" is served as it stands and need not be JSON, which allows broken
            // documents. "api" is wrapped instead: a list ["a"] becomes {"api":["a"]}. When both
            // are given, a string in "body" wins; a "body" of another kind is passed over in
            // favour of "api".
            if (body.contains("body") && body["body"].is_string()) {
                doc.body = QByteArray::fromStdString(body["body"].get<std::string>());
            } else if (body.contains("api")) {
                doc.body = QByteArray::fromStdString(Json{{"api", body["api"]}}.dump());
            } else {
                return controlError(QStringLiteral("give \"body\" (raw text) or \"api\""));
            }
            // Replaces an earlier override of the same name, status included: a second post
            // without a status goes back to 200.
            m_endpointOverrides.insert(name, doc);
            return json(200, Json{{"ok", true}});
        }
    }
    if (what == QLatin1String("lines") && method == "POST") {
        const int id = int(jsonInt(body, "id"));
        // Without a type the id must name one line: on V2Board-family panels
        // several types may share it.
        const QString type = jsonText(body, "type").trimmed();
        // These pointers lead into the servers array itself, so that is_online below changes the
        // stored record. They hold only as long as nothing adds, removes or replaces lines before
        // the end of this branch.
        QList<Json *> matches;
        for (Json &item : m_state.data["servers"]) {
            if (jsonInt(item, "id") == id && (type.isEmpty() || jsonText(item, "type") == type)) {
                matches << &item;
            }
        }
        if (matches.isEmpty()) {
            return controlError(type.isEmpty() ? QStringLiteral("no line %1").arg(id)
                                               : QStringLiteral("no %1 line %2").arg(type).arg(id),
                                404);
        }
        if (matches.size() > 1) {
            // More than one match is refused, not settled by taking the first, and the types found
            // are listed so that the caller can pick one. Lines with ids 1 and 1 of two types need
            // "type"; a line whose id is its own does not.
            QStringList types;
            for (const Json *item : matches) {
                types << jsonText(*item, "type");
            }
            return controlError(QStringLiteral("line %1 is one of several types (%2); give \"type\"")
                                    .arg(id)
                                    .arg(types.join(u", ")));
        }
        Json *server = matches.first();
        // The listener is switched first, because that can fail: the call then ends with 500 and
        // is_online is unchanged. The two members are independent, and either may be left out.
        if (body.contains("listening")) {
            if (const QString problem = m_lines.setListening(lineKeyOf(*server), body.value("listening", true));
                !problem.isEmpty()) {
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
        // Reading does not empty the outbox, so repeated calls show the same mail again. The code
        // stands in its own member, which spares a test from picking it out of the body text.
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
    // Like --seed while running: the members given replace the current ones.
    if (what == QLatin1String("data") && method == "POST") {
        // parseBody() turns a blank body into an empty object, so this is where a POST with
        // nothing to replace is refused.
        if (!body.is_object() || body.empty()) {
            return controlError(QStringLiteral("a JSON object of top-level members to replace"));
        }
        // The merged data set takes the place of the old one before the listeners are opened,
        // since openLineListeners() works from the lines in the data set. If opening fails, the
        // 500 comes with the new data already in place.
        m_state.data = mergeSeed(m_state.data, body);
        // New lines get a listener, as a seed's do at start: a line without
        // one is never handed out.
        if (const QString error = openLineListeners(); !error.isEmpty()) {
            return controlError(error, 500);
        }
        return json(200, Json{{"ok", true}});
    }
    // Also reached by known names with another method, so DELETE on settings gets this 404; the
    // message names both method and path for that reason.
    return controlError(QStringLiteral("unknown control call %1 %2").arg(QString::fromLatin1(method), request.path), 404);
}

} // namespace panelsim
