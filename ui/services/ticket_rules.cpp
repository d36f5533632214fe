/*
 * Turns ticket data into the text the support screens show, and decides whether a new ticket may
 * be started or sent. The functions keep no state. ticketCardLabel joins the results of the
 * others, so the spoken label uses the same wording as the visible card.
 */
#include "services/ticket_rules.h"

namespace vexil::services {

QString lastReplyTime(qint64 millis, const QDateTime &now)
{
    if (millis <= 0) {
        return {};
    }
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(millis).toLocalTime();
    // Both times are made local before their dates are compared, so "today" follows the user's
    // calendar and not elapsed hours. At 00:10, a reply from 23:50 reads "昨天 23:50".
    const QDate today = now.toLocalTime().date();
    const QString time = at.toString(QStringLiteral("HH:mm"));
    if (at.date() == today) {
        return QStringLiteral("今天 ") + time;
    }
    if (at.date() == today.addDays(-1)) {
        return QStringLiteral("昨天 ") + time;
    }
    return at.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString messageTime(qint64 millis)
{
    if (millis <= 0) {
        return {};
    }
    return QDateTime::fromMSecsSinceEpoch(millis).toLocalTime().toString(QStringLiteral("HH:mm"));
}

QString ticketStatusLabel(int status)
{
    return status == 0 ? QStringLiteral("进行中") : QStringLiteral("已完结");
}

QString ticketSubject(const QString &subject)
{
    const QString trimmed = subject.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("查询") : trimmed;
}

QString ticketCardLabel(const panel::Ticket &ticket, const QDateTime &now)
{
    return ticketSubject(ticket.subject) + QStringLiteral("，") + ticketStatusLabel(ticket.status)
           + QStringLiteral("，最后回复 ") + lastReplyTime(ticket.updatedAtMillis, now);
}

bool canCreateTicket(const QList<panel::Ticket> &tickets)
{
    for (const panel::Ticket &ticket : tickets) {
        if (ticket.status == 0) {
            return false;
        }
    }
    return true;
}

TicketDraftErrors checkTicketDraft(const QString &subject, const QString &message)
{
    // Both fields are checked before returning, so two blank fields give two errors at once.
    TicketDraftErrors errors;
    if (subject.trimmed().isEmpty()) {
        errors.title = QStringLiteral("请填写标题");
    }
    if (message.trimmed().isEmpty()) {
        errors.content = QStringLiteral("请填写查询内容");
    }
    return errors;
}

} // namespace vexil::services
