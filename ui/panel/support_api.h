#pragma once

// Tickets, the traffic log and the invitation programme.

#include "panel/panel_client.h"
#include "panel/panel_parse.h"

#include <QList>
#include <QString>

#include <QCoroTask>

namespace vexil::panel {

struct TicketMessage {
    qint64 id = 0;
    QString message;
    bool isMe = false;
    // 0 when the panel gave no usable time.
    qint64 createdAtMillis = 0;
};

struct Ticket {
    qint64 id = 0;
    QString subject;
    int status = 0;      // 0 open
    int replyStatus = 0; // 1 answered by support
    // Whether replyStatus is sure: Xboard turned the flag's meaning round in
    // 2026-04, and its answers do not say which side of that they are from,
    // so on the newer family only the messages tell.
    bool replyStatusKnown = false;
    qint64 createdAtMillis = 0;
    // Equals createdAtMillis when the panel sends no update time.
    qint64 updatedAtMillis = 0;
    QList<TicketMessage> messages; // detail only, oldest first
    // `family` says what "reply_status" means; the messages, when the answer
    // carries them, say it better.
    static Ticket fromJson(const Json &object, PanelClient::ApiFamily family = PanelClient::ApiFamily::Newer);
};

struct TrafficRecord {
    qint64 uploadBytes = 0;
    qint64 downloadBytes = 0;
    // Seconds as sent, unlike the Millis fields of the other records.
    qint64 recordAtSec = 0;
    double serverRate = 1;
};

struct InviteCode {
    QString code;
    int status = 0;
};

struct InviteData {
    QList<InviteCode> codes;
    qint64 registeredCount = 0;
    qint64 totalCommissionCents = 0;
    // Cents, cut to a whole number if the panel sends a fraction.
    qint64 pendingCommissionCents = 0;
    double commissionRatePercent = 0;
    static InviteData fromBody(const QString &body);
};

struct CommissionEntry {
    QString inviteeEmail;
    qint64 amountCents = 0;
    // 1 credited. Board panels send no status: they write a commission row
    // only once the commission was paid out, so a row without one is credited.
    int status = 1;
    qint64 createdAtMillis = 0;
    QString typeLabel;
    QString tradeNo;            // the invitee's order
    qint64 orderAmountCents = 0;
};

struct CommissionPage {
    QList<CommissionEntry> items;
    // Can be larger than items.size(): it may count other pages, and skipped rows too.
    qint64 total = 0;
    static CommissionPage fromBody(const QString &body);
};

// The first member whose value decides (booleans, numbers, "true"/"1"/"false"/"0").
bool eitherFlag(const Json &object, std::initializer_list<const char *> members);

// Pass the panel's real family: under the default, a V2Board "reply_status" without messages would
// be read the wrong way round.
QList<Ticket> ticketsFromBody(const QString &body, PanelClient::ApiFamily family = PanelClient::ApiFamily::Newer);
Ticket ticketDetailFromBody(const QString &body, PanelClient::ApiFamily family = PanelClient::ApiFamily::Newer);
QList<TrafficRecord> trafficFromBody(const QString &body);

QCoro::Task<QList<Ticket>> fetchUserTickets(PanelClient &panel, QString authData);
QCoro::Task<> createTicket(PanelClient &panel, QString authData, QString subject, QString message, int level = 1);
QCoro::Task<Ticket> fetchUserTicketDetail(PanelClient &panel, QString authData, qint64 id);
QCoro::Task<> replyTicket(PanelClient &panel, QString authData, qint64 id, QString message);
QCoro::Task<> closeTicket(PanelClient &panel, QString authData, qint64 id);
// Settles whether support has answered the open ticket when the list leaves
// it in doubt: both panels keep one ticket open at a time, and its newest
// message says who spoke last. A failed read leaves the list's flag.
QCoro::Task<> settleOpenTicket(PanelClient &panel, QString authData, QList<Ticket> &tickets);
QCoro::Task<QList<TrafficRecord>> fetchTrafficLog(PanelClient &panel, QString authData);
QCoro::Task<InviteData> fetchInvite(PanelClient &panel, QString authData);
QCoro::Task<> createInviteCode(PanelClient &panel, QString authData);
QCoro::Task<CommissionPage> fetchInviteCommissionLogs(PanelClient &panel, QString authData, int page, int pageSize);
QCoro::Task<> transferCommission(PanelClient &panel, QString authData, qint64 amountCents);

} // namespace vexil::panel
