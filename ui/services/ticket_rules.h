#pragma once

// Support tickets as the screens word them: times, status labels, the card's
// spoken label, and the checks of a new ticket.

#include "panel/support_api.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace vexil::services {

// "今天 HH:mm", "昨天 HH:mm" or "yyyy-MM-dd HH:mm" in local time; empty for 0 or less.
QString lastReplyTime(qint64 millis, const QDateTime &now = QDateTime::currentDateTime());
// "HH:mm" in local time; empty for 0 or less.
QString messageTime(qint64 millis);

// "进行中" for status 0, "已完结" for any other.
QString ticketStatusLabel(int status);
QString ticketSubject(const QString &subject);
QString ticketCardLabel(const panel::Ticket &ticket, const QDateTime &now = QDateTime::currentDateTime());

// The panels take one open ticket at a time, so a new one is offered only
// while none is open.
bool canCreateTicket(const QList<panel::Ticket> &tickets);

struct TicketDraftErrors {
    QString title;
    QString content;
    bool ok() const { return title.isEmpty() && content.isEmpty(); }
};
TicketDraftErrors checkTicketDraft(const QString &subject, const QString &message);

} // namespace vexil::services
