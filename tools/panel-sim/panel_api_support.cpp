// Tickets, traffic and invitations of the simulated panel.

#include "panel_api_replies.h"
#include "v2board_flavour.h"

#include <algorithm>

namespace panelsim {

// ---- tickets

namespace {

// The records keep today's Xboard meaning (1: support has replied). V2Board
// and Xboard before its migration 2026_04_21_000001_fix_ticket_reply_status
// read the flag the other way round (0: support has replied, 1: waiting).
void showReplyStatus(Json &view, bool oldMeaning)
{
    // Works on the copy that is sent out, so the stored flag keeps one meaning for all flavours.
    // Under the old meaning 1 goes out as 0 and anything else as 1; a ticket without the flag
    // stays without it.
    if (oldMeaning && view.contains("reply_status")) {
        view["reply_status"] = jsonInt(view, "reply_status") == 1 ? 0 : 1;
    }
}

} // namespace

// One route with two answers: a non-empty "id" gives that ticket with its messages, and without
// one the user's tickets are listed without them.
HttpResponse PanelApi::tickets(Call &call)
{
    if (call.input.contains("id") && !jsonText(call.input, "id").isEmpty()) {
        const Json *ticket = m_state.ticket(int(jsonInt(call.input, "id")));
        // Another user's ticket gets the same refusal as one that does not exist.
        if (!ticket || !ownedBy(*ticket, *call.user)) {
            return refuse(QStringLiteral("工单不存在"));
        }
        Json view = publicView(*ticket);
        Json messages = Json::array();
        for (const Json &message : ticket->value("message", Json::array())) {
            Json item = publicView(message);
            // Worked out for the user who asks by comparing the message's own user_id; it is not
            // stored. Messages written by support come out as false.
            item["is_me"] = ownedBy(message, *call.user);
            messages.push_back(std::move(item));
        }
        view["message"] = messages;
        showReplyStatus(view, oldTicketMeaning());
        return ok(view);
    }
    QList<const Json *> mine;
    for (const Json &ticket : m_state.data["tickets"]) {
        if (ownedBy(ticket, *call.user)) {
            mine << &ticket;
        }
    }
    // Newest first, with tickets of the same second left in data set order. The list holds
    // pointers into the tickets array, which does not change during this call.
    std::stable_sort(mine.begin(), mine.end(), [](const Json *a, const Json *b) {
        return jsonInt(*a, "created_at") > jsonInt(*b, "created_at");
    });
    Json list = Json::array();
    for (const Json *ticket : mine) {
        Json view = publicView(*ticket);
        // The thread is left out of the list; a client gets it by asking for the single ticket.
        view.erase("message");
        showReplyStatus(view, oldTicketMeaning());
        list.push_back(std::move(view));
    }
    return ok(list);
}

// Opens a ticket with its first message inside it. A user can have one open ticket at a time, so
// the next has to wait until closeTicket or a change in the data sets the status to something
// other than 0.
HttpResponse PanelApi::saveTicket(Call &call)
{
    const QString subject = jsonText(call.input, "subject");
    const QString message = jsonText(call.input, "message");
    const qint64 level = jsonInt(call.input, "level", 1);
    for (const Json &ticket : m_state.data["tickets"]) {
        if (ownedBy(ticket, *call.user) && jsonInt(ticket, "status") == 0) {
            return refuse(QStringLiteral("存在未关闭的工单"));
        }
    }
    const qint64 now = PanelState::now();
    const int id = m_state.nextId("tickets");
    // The whole record is built before push_back runs, so messageTop still sees the tickets
    // without the new one. Message ids are counted over all tickets and not per ticket, which is
    // why the complete list is passed. The ticket's id is fetched beforehand because the message
    // repeats it as ticket_id.
    m_state.data["tickets"].push_back(
        Json{{"id", id},
             {"user_id", (*call.user)["id"]},
             {"subject", toStd(subject)},
             {"level", level},
             {"status", 0},
             {"reply_status", 0},
             {"created_at", now},
             {"updated_at", now},
             {"message", Json::array({Json{{"id", messageTop(m_state.data["tickets"]) + 1},
                                           {"user_id", (*call.user)["id"]},
                                           {"ticket_id", id},
                                           {"message", toStd(message)},
                                           {"created_at", now},
                                           {"updated_at", now}}})}});
    return ok(true);
}

// Adds a message to an open ticket when it is the user's turn. The checks go from the input to the
// ticket, its owner, its status and the last message, and the first one that fails decides the
// refusal; nothing is written before all have passed.
HttpResponse PanelApi::replyTicket(Call &call)
{
    // The panels check these two by hand, with a plain refusal rather than a 422.
    const QString message = jsonText(call.input, "message");
    if (jsonText(call.input, "id").isEmpty() || jsonText(call.input, "id") == QLatin1String("0")) {
        return refuse(QStringLiteral("参数错误"));
    }
    if (message.isEmpty()) {
        return refuse(QStringLiteral("消息不能为空"));
    }
    Json *ticket = m_state.ticket(int(jsonInt(call.input, "id")));
    if (!ticket || !ownedBy(*ticket, *call.user)) {
        return refuse(QStringLiteral("工单不存在"));
    }
    if (jsonInt(*ticket, "status") != 0) {
        return refuse(QStringLiteral("工单已关闭，无法回复"));
    }
    // On a ticket without a thread the brackets add a null "message". It passes the check below as
    // not being an array, and push_back later turns that null into one.
    const Json &thread = (*ticket)["message"];
    // Only the last message matters. Right after saveTicket it is the user's own opening message,
    // so a reply is refused until someone else's message has been added to the thread.
    if (thread.is_array() && !thread.empty() && ownedBy(thread.back(), *call.user)) {
        return refuse(QStringLiteral("请等待技术支持回复"));
    }
    const qint64 now = PanelState::now();
    // The next id over all tickets, as in saveTicket. It is taken before the message is added.
    const int messageId = messageTop(m_state.data["tickets"]) + 1;
    (*ticket)["message"].push_back(Json{{"id", messageId},
                                        {"user_id", (*call.user)["id"]},
                                        {"ticket_id", (*ticket)["id"]},
                                        {"message", toStd(message)},
                                        {"created_at", now},
                                        {"updated_at", now}});
    (*ticket)["reply_status"] = 0;
    (*ticket)["updated_at"] = now;
    return ok(true);
}

HttpResponse PanelApi::closeTicket(Call &call)
{
    // Unlike in replyTicket, a missing or zero id is answered with 422 here.
    if (jsonText(call.input, "id").isEmpty() || jsonText(call.input, "id") == QLatin1String("0")) {
        return refuse(QStringLiteral("参数错误"), 422);
    }
    // The present status is not looked at: closing a closed ticket succeeds as well and only
    // renews updated_at.
    Json *ticket = m_state.ticket(int(jsonInt(call.input, "id")));
    if (!ticket || !ownedBy(*ticket, *call.user)) {
        return refuse(QStringLiteral("工单不存在"));
    }
    (*ticket)["status"] = 1;
    (*ticket)["updated_at"] = PanelState::now();
    return ok(true);
}

// ---- traffic and invitations

// Both panels hand out the rows from the start of the current month only
// (StatController: startOfMonth(), date('Y-m-1')). The simulator's rows hold
// the bytes moved; Xboard since 2025-01 stores them multiplied by the line's
// rate (StatUserJob) and sums them per rate and day, V2Board stores them as
// they came.
HttpResponse PanelApi::trafficLog(Call &call)
{
    // The month begins at midnight in the panel's time zone, not in that of the machine the
    // simulator runs on.
    const qint64 monthStart = panelMonthStart(PanelState::now());
    QList<Json> rows;
    for (const Json &row : m_state.data["traffic_log"]) {
        // A row without record_at reads as 0 and falls before the start of the month, so it is
        // left out.
        if (!ownedBy(row, *call.user) || jsonInt(row, "record_at") < monthStart) {
            continue;
        }
        Json view = publicView(row);
        if (v2board()) {
            // A decimal(10,2) column on V2Board: "1.00".
            if (view.contains("server_rate")) {
                view["server_rate"] = decimalText(view["server_rate"], 2);
            }
            rows << std::move(view);
            continue;
        }
        // A row without a rate is billed at 1.
        const double rate = jsonReal(view, "server_rate", 1);
        // The fraction of a byte is cut off for each row before rows are added up. Two rows of 1
        // byte at rate 1.5 therefore give 1 + 1 = 2, while billing their sum would give 3.
        const auto billed = [rate](const Json &v) { return qint64(double(jsonIntOf(v)) * rate); };
        // Rows are merged when record_at is exactly equal and the rates are the same number, so 1
        // and "1.00" fall together. Two rows of one day with different times in record_at stay
        // apart.
        const auto same = std::find_if(rows.begin(), rows.end(), [&](const Json &r) {
            return jsonInt(r, "record_at") == jsonInt(view, "record_at") && jsonReal(r, "server_rate", 1) == rate;
        });
        if (same != rows.end()) {
            (*same)["u"] = jsonInt(*same, "u") + billed(view.value("u", Json(0)));
            (*same)["d"] = jsonInt(*same, "d") + billed(view.value("d", Json(0)));
            continue;
        }
        // From here on "u" and "d" hold billed bytes, which is why the merge above multiplies only
        // the newcomer's figures. server_rate keeps the form it has in the data set.
        rows << Json{{"d", billed(view.value("d", Json(0)))},
                     {"u", billed(view.value("u", Json(0)))},
                     {"record_at", view.value("record_at", Json(0))},
                     {"server_rate", view.value("server_rate", Json(1))},
                     {"user_id", view.value("user_id", Json())}};
    }
    // Sorting comes after the merge, so each day and rate is placed once. Rows with an equal
    // record_at keep the order in which they were first met.
    std::stable_sort(rows.begin(), rows.end(), [](const Json &a, const Json &b) {
        return jsonInt(a, "record_at") > jsonInt(b, "record_at");
    });
    Json list = Json::array();
    for (Json &row : rows) {
        list.push_back(std::move(row));
    }
    return ok(list);
}

// Puts together the user's unused codes and the commission figures. The sums are made afresh from
// commission_log on each call, while the number of registrations and the available commission are
// read from the user's record.
HttpResponse PanelApi::invite(Call &call)
{
    const Json &user = *call.user;
    Json codes = Json::array();
    for (const Json &code : m_state.data["invite_codes"]) {
        if (ownedBy(code, user) && jsonInt(code, "status") == 0) {
            codes.push_back(publicView(code));
        }
    }
    qint64 total = 0;
    qint64 pending = 0;
    for (const Json &entry : m_state.data["commission_log"]) {
        // An entry belongs to the one who invited, so the owner is looked up in invite_user_id and
        // not in the default field.
        if (!ownedBy(entry, user, "invite_user_id")) {
            continue;
        }
        const qint64 status = jsonInt(entry, "status");
        const qint64 share = jsonInt(entry, "get_amount");
        // get_amount is what counts when it is above 0; otherwise the entry is valued at its
        // commission_amount. An entry with 150 and 300 adds 150, one with 0 and 300 adds 300.
        const qint64 amount = share > 0 ? share : jsonInt(entry, "commission_amount");
        // Status 1 is paid out and 0 still waits. Entries with another status are in neither sum.
        if (status == 1) {
            total += amount;
        } else if (status == 0) {
            pending += amount;
        }
    }
    // The user's own rate wins, even when it is 0; a missing or null one falls back to the site's
    // rate and then to 0. The contains test must stay first, because reading a missing key of a
    // const object is undefined.
    const Json rate = user.contains("commission_rate") && !user["commission_rate"].is_null()
                          ? user["commission_rate"]
                          : m_state.data["site"].value("commission_rate", Json(0));
    const qint64 registered = jsonInt(user, "invite_register_count");
    const qint64 available = jsonInt(user, "commission_balance");
    // V2Board-family panels send the numbers by position, the rate as a whole number.
    if (m_state.settings.inviteStatForm == QLatin1String("list")) {
        return ok(Json{{"codes", codes},
                       {"stat", Json::array({registered, total, pending, jsonInt(Json{{"r", rate}}, "r"), available})}});
    }
    return ok(Json{{"codes", codes},
                   {"stat",
                    {{"register_count", registered},
                     {"total_commission", total},
                     {"pending_commission", pending},
                     {"commission_rate", rate},
                     {"available_commission", available}}}});
}

HttpResponse PanelApi::saveInvite(Call &call)
{
    int open = 0;
    for (const Json &code : m_state.data["invite_codes"]) {
        if (ownedBy(code, *call.user) && jsonInt(code, "status") == 0) {
            ++open;
        }
    }
    // Only unused codes count towards the limit, so a used one makes room again. With the default
    // of 5 the sixth open code is refused, and a limit of 0 refuses every request.
    if (open >= jsonInt(m_state.data["site"], "invite_gen_limit", 5)) {
        return refuse(QStringLiteral("已达到创建数量上限"));
    }
    const qint64 now = PanelState::now();
    m_state.data["invite_codes"].push_back(Json{{"id", m_state.nextId("invite_codes")},
                                                {"user_id", (*call.user)["id"]},
                                                {"code", toStd(randomCode(8))},
                                                {"status", 0},
                                                {"pv", 0},
                                                {"created_at", now},
                                                {"updated_at", now}});
    return ok(true);
}

// InviteController::details of both panels: the commission log, which holds a
// row only once the commission was paid out (entries still waiting, status 0
// here, are the orders the panel counts as pending), with get_amount above 0,
// newest first, five columns, pages of at least ten.
HttpResponse PanelApi::inviteDetails(Call &call)
{
    // Page numbers below 1 are read as page 1, which keeps the start index below from going
    // negative.
    const qint64 page = std::max<qint64>(1, jsonInt(call.input, "current", 1));
    // The size is held between 10 and 100: a request for 5 gets 10 and one for 500 gets 100.
    const qint64 size = std::min<qint64>(std::max<qint64>(10, jsonInt(call.input, "page_size", 10)), 100);
    QList<const Json *> mine;
    for (const Json &entry : m_state.data["commission_log"]) {
        if (ownedBy(entry, *call.user, "invite_user_id") && jsonInt(entry, "status", 1) == 1
            && jsonInt(entry, "get_amount") > 0) {
            mine << &entry;
        }
    }
    std::stable_sort(mine.begin(), mine.end(), [](const Json *a, const Json *b) {
        return jsonInt(*a, "created_at") > jsonInt(*b, "created_at");
    });
    Json items = Json::array();
    // Page 2 with size 10 covers the indexes 10 to 19. A page past the end runs no turn and
    // answers with an empty list.
    for (qint64 i = (page - 1) * size; i < mine.size() && i < page * size; ++i) {
        const Json &entry = *mine[i];
        items.push_back(Json{{"id", entry.value("id", Json())},
                             {"trade_no", entry.value("trade_no", Json())},
                             {"order_amount", entry.value("order_amount", Json())},
                             {"get_amount", entry.value("get_amount", Json())},
                             {"created_at", entry.value("created_at", Json())}});
    }
    // Built by hand because "total" stands beside "data" at the top level. It counts all matching
    // entries and not just those on this page, so a client can work out the number of pages.
    return jsonResponse(200, Json{{"status", "success"}, {"message", "操作成功"}, {"data", items},
                                  {"total", mine.size()}});
}

// Moves commission to the balance that saveOrder spends. Both fields change by the same amount, so
// their sum stays the same, and a request above the available commission is refused before either
// is touched.
HttpResponse PanelApi::transfer(Call &call)
{
    const qint64 amount = jsonInt(call.input, "transfer_amount");
    Json &user = *call.user;
    if (amount > jsonInt(user, "commission_balance")) {
        return refuse(QStringLiteral("推广佣金余额不足"));
    }
    user["commission_balance"] = jsonInt(user, "commission_balance") - amount;
    user["balance"] = jsonInt(user, "balance") + amount;
    return ok(true);
}

} // namespace panelsim
