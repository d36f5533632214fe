/*
 * Sends the signed-in user's ticket, traffic and invitation calls and turns the JSON answers into
 * plain records. A reading call awaits the panel's answer, then hands the body to a parser that
 * needs neither the client nor the network, so it can run on another thread. Writing calls drop
 * the answer: callers see the effect only by fetching again. A ticket's reply state is worked out
 * from its messages where possible, else from the panel family, and settleOpenTicket fills in what
 * a list leaves unsure. Errors from the request or the parsing reach the awaiting caller, except
 * in settleOpenTicket.
 */
#include "support_api.h"

#include "app/off_thread.h"
#include "panel_errors.h"

#include <algorithm>
#include <cmath>

namespace vexil::panel {

// Members are tried in the order given, and the first readable one wins even when it says false:
// {"is_me": 0, "is_from_user": 1} gives false, while a null is_me lets is_from_user decide. A text
// such as "yes" decides nothing and passes the turn on. With no readable member the answer is
// false.
bool eitherFlag(const Json &object, std::initializer_list<const char *> members)
{
    for (const char *name : members) {
        const Json *value = member(object, name);
        if (!value || value->is_null()) {
            continue;
        }
        if (value->is_boolean()) {
            return value->get<bool>();
        }
        if (value->is_number()) {
            return value->get<double>() != 0;
        }
        if (value->is_string()) {
            const QString text = asText(value).trimmed().toLower();
            if (text == QLatin1StringView("true") || text == QLatin1StringView("1")) {
                return true;
            }
            if (text == QLatin1StringView("false") || text == QLatin1StringView("0")) {
                return false;
            }
        }
    }
    return false;
}

namespace {

// Reads the nested "message" member, which may be an array or a single object; a plain text there
// gives no messages. The braces fill TicketMessage by position, so its fields must keep their
// declared order.
QList<TicketMessage> messagesOf(const Json &object)
{
    QList<TicketMessage> messages;
    const Json *list = member(object, "message");
    if (list && (list->is_array() || list->is_object())) {
        for (const Json &item : asList(list)) {
            messages << TicketMessage{asInteger(member(item, "id")), asText(member(item, "message")).trimmed(),
                                      eitherFlag(item, {"is_me", "is_from_user"}), panelTimeMs(member(item, "created_at"))};
        }
    }
    // replyStatusOf takes the last element as the newest message, so the order matters beyond
    // display. The stable sort keeps messages with equal times in the order the panel sent them.
    std::stable_sort(messages.begin(), messages.end(),
                     [](const TicketMessage &a, const TicketMessage &b) { return a.createdAtMillis < b.createdAtMillis; });
    return messages;
}

// 1 when support spoke last. V2Board and Xboard before its 2026-04 migration
// count the other way round (0 = replied), and an Xboard answer does not say
// which it is; the newest message, when there is one, settles it for all.
int replyStatusOf(const Json &object, const QList<TicketMessage> &messages, PanelClient::ApiFamily family, bool &known)
{
    known = true;
    if (!messages.isEmpty()) {
        return messages.last().isMe ? 0 : 1;
    }
    // Without messages only the raw flag is left. For V2Board it is turned round, so 0 becomes 1
    // (answered) and anything else becomes 0, and counts as known. For Newer, and for Unknown too,
    // the raw value is passed on with known set to false, which is what settleOpenTicket looks
    // for.
    const int raw = int(asInteger(member(object, "reply_status")));
    if (family == PanelClient::ApiFamily::V2Board) {
        return raw == 0 ? 1 : 0;
    }
    known = false;
    return raw;
}

} // namespace

Ticket Ticket::fromJson(const Json &object, PanelClient::ApiFamily family)
{
    Ticket t;
    t.id = asInteger(member(object, "id"));
    t.subject = asText(member(object, "subject")).trimmed();
    t.status = int(asInteger(member(object, "status")));
    // The messages must be read before the reply state, which is derived from them and also sets
    // replyStatusKnown through its last argument.
    t.messages = messagesOf(object);
    t.replyStatus = replyStatusOf(object, t.messages, family, t.replyStatusKnown);
    t.createdAtMillis = panelTimeMs(member(object, "created_at"));
    t.updatedAtMillis = panelTimeMs(member(object, "updated_at"));
    // A ticket without a usable update time takes its creation time.
    if (t.updatedAtMillis == 0) {
        t.updatedAtMillis = t.createdAtMillis;
    }
    return t;
}

QList<Ticket> ticketsFromBody(const QString &body, PanelClient::ApiFamily family)
{
    const Json parsed = parseBody(body);
    const Json *data = member(parsed, "data");
    QList<Ticket> tickets;
    // A single object under "data" becomes a list of one; a missing, null or scalar "data" gives
    // an empty list, not an error. A body that is not JSON still throws from parseBody.
    if (data && (data->is_array() || data->is_object())) {
        for (const Json &item : asList(data)) {
            Ticket ticket = Ticket::fromJson(item, family);
            ticket.messages.clear(); // a list shows none: they were read only for the reply state
            tickets << std::move(ticket);
        }
    }
    return tickets;
}

Ticket ticketDetailFromBody(const QString &body, PanelClient::ApiFamily family)
{
    const Json parsed = parseBody(body);
    const Json *data = member(parsed, "data");
    // Unlike the list, a detail without an object has nothing to show, so it throws instead of
    // returning an empty ticket with id 0 that would look open.
    if (!data || !data->is_object()) {
        throw PassportApiError(QStringLiteral("missing ticket detail"));
    }
    return Ticket::fromJson(*data, family);
}

QList<TrafficRecord> trafficFromBody(const QString &body)
{
    const Json parsed = parseBody(body);
    const Json *data = member(parsed, "data");
    QList<TrafficRecord> records;
    if (!data || !data->is_array()) {
        return records;
    }
    for (const Json &item : *data) {
        // record_at is kept as the number sent, not passed through panelTimeMs as ticket times
        // are. A missing rate counts as 1, so the traffic keeps its plain weight rather than being
        // multiplied by zero.
        records << TrafficRecord{asInteger(member(item, "u")), asInteger(member(item, "d")),
                                 asInteger(member(item, "record_at")), asNumber(member(item, "server_rate"), 1)};
    }
    return records;
}

InviteData InviteData::fromBody(const QString &body)
{
    const Json parsed = parseBody(body);
    const Json *dataMember = member(parsed, "data");
    // A missing or null "data" or "stat" is replaced by an empty object, so the lookups below find
    // nothing and leave zeros and an empty code list instead of failing.
    const Json data = dataMember && !dataMember->is_null() ? *dataMember : Json::object();
    const Json *statMember = member(data, "stat");
    const Json stat = statMember && !statMember->is_null() ? *statMember : Json::object();
    InviteData invite;
    if (const Json *codes = member(data, "codes"); codes && codes->is_array()) {
        for (const Json &item : *codes) {
            invite.codes << InviteCode{asText(member(item, "code")), int(asInteger(member(item, "status")))};
        }
    }
    if (stat.is_array()) {
        // V2Board-family panels: [registered, total commission, pending
        // commission, rate, available commission].
        const auto at = [&stat](std::size_t i) -> const Json * { return i < stat.size() ? &stat[i] : nullptr; };
        // The lambda gives null past the end, as indexing a const array out of range is undefined;
        // short arrays therefore yield zeros. [3, 5000, 1200, 10, 800] gives 3 registered, 5000
        // total, 1200 pending and a rate of 10; the fifth value is not stored.
        invite.registeredCount = asInteger(at(0));
        invite.totalCommissionCents = asInteger(at(1));
        invite.pendingCommissionCents = asInteger(at(2));
        invite.commissionRatePercent = asNumber(at(3), 0);
        return invite;
    }
    // With an object, the count may stand in "stat" or directly in "data"; the one in "stat" goes
    // first unless it is null.
    const Json *registered = member(stat, "register_count");
    invite.registeredCount = asInteger(registered && !registered->is_null() ? registered : member(data, "register_count"));
    invite.totalCommissionCents = asInteger(member(stat, "total_commission"));
    invite.pendingCommissionCents = asInteger(member(stat, "pending_commission"));
    invite.commissionRatePercent = asNumber(member(stat, "commission_rate"), 0);
    return invite;
}

CommissionPage CommissionPage::fromBody(const QString &body)
{
    const Json parsed = parseBody(body);
    const Json *data = member(parsed, "data");
    CommissionPage page;
    // Counts the rows as received, before any are skipped, to stand in for a missing total.
    qint64 elements = 0;
    if (data && data->is_array()) {
        elements = qint64(data->size());
        for (const Json &item : *data) {
            // get_amount goes first, and commission_amount is used when that is missing or rounds
            // to 0. A row where both come to 0 is left out of the items.
            qint64 amountCents = clampedRound(amount(member(item, "get_amount")));
            if (amountCents == 0) {
                amountCents = clampedRound(amount(member(item, "commission_amount")));
            }
            if (amountCents == 0) {
                continue;
            }
            const Json *user = member(item, "user");
            const Json *email = user && user->is_object() ? member(*user, "email") : nullptr;
            const Json *type = member(item, "order_type");
            const Json *status = member(item, "status");
            page.items << CommissionEntry{asText(email && !email->is_null() ? email : member(item, "email")).trimmed(),
                                          amountCents,
                                          status && !status->is_null() ? int(asInteger(status)) : 1,
                                          panelTimeMs(member(item, "created_at")),
                                          asText(type && !type->is_null() ? type : member(item, "remark")).trimmed(),
                                          asText(member(item, "trade_no")).trimmed(),
                                          clampedRound(amount(member(item, "order_amount")))};
        }
    }
    const Json *total = member(parsed, "total");
    // "total" sits beside "data", not inside it. Without it the row count of this page is used: 10
    // rows of which 2 were skipped give a total of 10 with 8 items, so total need not equal
    // items.size().
    page.total = total && !total->is_null() ? asInteger(total) : elements;
    return page;
}

QCoro::Task<QList<Ticket>> fetchUserTickets(PanelClient &panel, QString authData)
{
    auto task = panel.request(QStringLiteral("/api/v1/user/ticket/fetch"), getRequest(panel.authHeaders(authData)));
    const PanelResponse r = co_await task;
    // The lambda holds its own copy of the body and the family, so the parsing never touches the
    // client. The family is read after the await, so a value found while the request was waiting
    // is used.
    auto reading = app::offThreadIfLarge(r.body, [body = r.body, family = panel.apiFamily()] { return ticketsFromBody(body, family); });
    co_return co_await reading;
}

QCoro::Task<> createTicket(PanelClient &panel, QString authData, QString subject, QString message, int level)
{
    Json body = Json::object();
    // The JSON library expects UTF-8 in its strings, which toStdString provides. The text is sent
    // as given, without trimming.
    body["subject"] = subject.toStdString();
    body["message"] = message.toStdString();
    body["level"] = level;
    auto task = panel.request(QStringLiteral("/api/v1/user/ticket/save"), postRequest(panel.authHeaders(authData), body));
    co_await task;
}

QCoro::Task<Ticket> fetchUserTicketDetail(PanelClient &panel, QString authData, qint64 id)
{
    // The same path as the list; the id in the query makes the panel answer with one ticket, which
    // ticketDetailFromBody requires to be an object.
    auto task = panel.request(QStringLiteral("/api/v1/user/ticket/fetch?id=") + QString::number(id),
                              getRequest(panel.authHeaders(authData)));
    const PanelResponse r = co_await task;
    auto reading = app::offThreadIfLarge(r.body, [body = r.body, family = panel.apiFamily()] {
        return ticketDetailFromBody(body, family);
    });
    co_return co_await reading;
}

QCoro::Task<> replyTicket(PanelClient &panel, QString authData, qint64 id, QString message)
{
    Json body = Json::object();
    body["id"] = id;
    body["message"] = message.toStdString();
    auto task = panel.request(QStringLiteral("/api/v1/user/ticket/reply"), postRequest(panel.authHeaders(authData), body));
    co_await task;
}

QCoro::Task<> closeTicket(PanelClient &panel, QString authData, qint64 id)
{
    Json body = Json::object();
    body["id"] = id;
    auto task = panel.request(QStringLiteral("/api/v1/user/ticket/close"), postRequest(panel.authHeaders(authData), body));
    co_await task;
}

// The list is held by reference across the await, so the caller must keep it alive until the task
// ends. With a V2Board list no ticket is in doubt and no request is made.
QCoro::Task<> settleOpenTicket(PanelClient &panel, QString authData, QList<Ticket> &tickets)
{
    const auto open = std::find_if(tickets.begin(), tickets.end(),
                                   [](const Ticket &t) { return t.status == 0 && !t.replyStatusKnown; });
    if (open == tickets.end()) {
        co_return;
    }
    // The id is copied because the iterator may no longer be valid once the coroutine resumes; the
    // ticket is looked up again by id below.
    const qint64 id = open->id;
    Ticket detail;
    try {
        auto reading = fetchUserTicketDetail(panel, authData, id);
        detail = co_await reading;
    } catch (...) {
        co_return;
    }
    for (Ticket &ticket : tickets) {
        // A detail that carried no messages is as unsure as the list, so it changes nothing. Only
        // the reply state is copied; the other fields keep the list's values.
        if (ticket.id == id && detail.replyStatusKnown) {
            ticket.replyStatus = detail.replyStatus;
            ticket.replyStatusKnown = true;
        }
    }
}

QCoro::Task<QList<TrafficRecord>> fetchTrafficLog(PanelClient &panel, QString authData)
{
    auto task = panel.request(QStringLiteral("/api/v1/user/stat/getTrafficLog"), getRequest(panel.authHeaders(authData)));
    const PanelResponse r = co_await task;
    auto reading = app::offThreadIfLarge(r.body, [body = r.body] { return trafficFromBody(body); });
    co_return co_await reading;
}

QCoro::Task<InviteData> fetchInvite(PanelClient &panel, QString authData)
{
    auto task = panel.request(QStringLiteral("/api/v1/user/invite/fetch"), getRequest(panel.authHeaders(authData)));
    const PanelResponse r = co_await task;
    auto reading = app::offThreadIfLarge(r.body, [body = r.body] { return InviteData::fromBody(body); });
    co_return co_await reading;
}

QCoro::Task<> createInviteCode(PanelClient &panel, QString authData)
{
    // This goes out as a GET without a body although it creates something. The new code is not
    // returned here; fetchInvite shows it.
    auto task = panel.request(QStringLiteral("/api/v1/user/invite/save"), getRequest(panel.authHeaders(authData)));
    co_await task;
}

QCoro::Task<CommissionPage> fetchInviteCommissionLogs(PanelClient &panel, QString authData, int page, int pageSize)
{
    // The paging goes into the query as given. Envelope::None is needed by this call alone among
    // those here; a body without a "data" array then reads as an empty page.
    auto task = panel.request(QStringLiteral("/api/v1/user/invite/details?current=%1&page_size=%2").arg(page).arg(pageSize),
                              getRequest(panel.authHeaders(authData), Envelope::None));
    const PanelResponse r = co_await task;
    auto reading = app::offThreadIfLarge(r.body, [body = r.body] { return CommissionPage::fromBody(body); });
    co_return co_await reading;
}

QCoro::Task<> transferCommission(PanelClient &panel, QString authData, qint64 amountCents)
{
    Json body = Json::object();
    // The amount is sent in cents without conversion: 1250 goes out as 1250, not 12.50.
    body["transfer_amount"] = amountCents;
    auto task = panel.request(QStringLiteral("/api/v1/user/transfer"), postRequest(panel.authHeaders(authData), body));
    co_await task;
}

} // namespace vexil::panel
