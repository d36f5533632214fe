#pragma once

// The billing cycle as the panel runs it, worked out on the client from what
// getSubscribe says: board panels send the days left until the next reset
// ("reset_day"), newer Xboard also the instant ("next_reset_at", not for
// every user), and the plan's reset kind. Every day is a day of the panel's
// calendar, and the traffic rows the panel hands out begin on the first of
// its current month, so the part of a cycle before that is beyond reach.

#include "panel/account_api.h"

#include <QDate>
#include <QDateTime>
#include <QString>

namespace vexil::services {

struct ResetTerms {
    qint64 nextResetAtMillis = 0;
    int daysLeft = -1;  // -1: the panel names no reset
    int method = -1;    // 0 first of the month, 1 monthly on the expiry day, 3 first of January, 4 yearly; -1 the site's
    qint64 expiresAtMillis = 0;
    static ResetTerms of(const panel::SubscriptionRecord &record);
};

struct BillingCycle {
    QDateTime start;      // panel midnight, inclusive
    QDateTime end;        // panel midnight, exclusive
    QDateTime from;       // the first panel midnight the traffic rows can cover, at or after start
    bool monthly = true;  // false for yearly kinds and plans that never reset
    QDate nextReset;      // invalid when the panel names none
    QString rangeText;    // "M月D日 – M月D日", years where needed
    QString closingDay;   // the start's day of the month, monthly cycles only
    QString nextClosing;  // "M月D日"
    QString windowNote;   // what the rows leave out, empty when nothing
    bool clipped() const { return from > start; }
};

// The day of the next reset in the panel's calendar; invalid when there is none.
QDate nextResetDate(const ResetTerms &terms, const QDateTime &now, bool *yearly = nullptr);
BillingCycle billingCycle(const ResetTerms &terms, const QDateTime &now = QDateTime::currentDateTime());

// "M月D日", with "YYYY年" in front when asked for.
QString calendarDate(const QDate &date, bool withYear);

} // namespace vexil::services
