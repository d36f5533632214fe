#include "services/billing_cycle.h"

#include "panel/panel_clock.h"

#include <algorithm>

namespace vexil::services {

using panel::panelDate;
using panel::panelMidnight;

namespace {

// The same day of the month one month earlier, or that month's last day.
QDate monthBefore(const QDate &date)
{
    const QDate first = QDate(date.year(), date.month(), 1).addMonths(-1);
    return QDate(first.year(), first.month(), std::min(date.day(), first.daysInMonth()));
}

bool lastOfMonth(const QDate &date)
{
    return date.day() == date.daysInMonth();
}

QString rangeText(const QDate &start, const QDate &lastDay, int currentYear)
{
    const bool startYear = start.year() != currentYear;
    const bool lastYear = lastDay.year() != currentYear && lastDay.year() != start.year();
    return calendarDate(start, startYear) + QStringLiteral(" – ") + calendarDate(lastDay, lastYear);
}

// The day a count of days left lands on. Both panels count whole days: the
// month-first kind to the month's last day (the reset is the next morning),
// the yearly kinds rounded down from now (the same), the expiry-day kind to
// that day itself, or to the month's last day when the month is shorter.
QDate dayOfCount(const ResetTerms &terms, const QDate &today, bool yearly)
{
    const QDate target = today.addDays(terms.daysLeft);
    if (yearly || terms.method == 0) {
        return target.addDays(1);
    }
    if (terms.method == 1) {
        return target;
    }
    // The site's own kind, which the answer does not name: the expiry day tells the two monthly kinds apart.
    if (terms.expiresAtMillis > 0) {
        const int expiryDay = panelDate(terms.expiresAtMillis).day();
        if (expiryDay == target.day() || (lastOfMonth(target) && expiryDay > target.day())) {
            return target;
        }
    }
    return lastOfMonth(target) ? target.addDays(1) : target;
}

} // namespace

ResetTerms ResetTerms::of(const panel::SubscriptionRecord &record)
{
    return ResetTerms{record.nextResetAtMillis, record.resetDaysLeft, record.resetMethod, record.expiresAtMillis};
}

QString calendarDate(const QDate &date, bool withYear)
{
    const QString monthDay = QStringLiteral("%1月%2日").arg(date.month()).arg(date.day());
    return withYear ? QStringLiteral("%1年").arg(date.year()) + monthDay : monthDay;
}

QDate nextResetDate(const ResetTerms &terms, const QDateTime &now, bool *yearly)
{
    const QDate today = panelDate(now.toMSecsSinceEpoch());
    const bool yearlyKind = terms.method == 3 || terms.method == 4;
    QDate next;
    bool isYearly = yearlyKind;
    if (terms.nextResetAtMillis > 0) {
        next = panelDate(terms.nextResetAtMillis);
        isYearly = yearlyKind || (terms.method < 0 && next > today.addMonths(1));
    } else if (terms.daysLeft >= 0) {
        // No month holds more than 31 days: a longer count is a yearly kind.
        isYearly = yearlyKind || (terms.method < 0 && terms.daysLeft > 31);
        next = dayOfCount(terms, today, isYearly);
    }
    if (yearly) {
        *yearly = next.isValid() && isYearly;
    }
    return next;
}

BillingCycle billingCycle(const ResetTerms &terms, const QDateTime &now)
{
    const QDate today = panelDate(now.toMSecsSinceEpoch());
    const QDate monthStart(today.year(), today.month(), 1);
    bool yearly = false;
    const QDate next = nextResetDate(terms, now, &yearly);
    BillingCycle cycle;
    cycle.nextReset = next;
    QDate startDay;
    QDate endDay;
    if (!next.isValid()) {
        // A plan that never resets: the panel's window is all there is.
        cycle.monthly = false;
        startDay = monthStart;
        endDay = today.addDays(1);
    } else if (yearly) {
        cycle.monthly = false;
        startDay = next > today ? next.addYears(-1) : next;
        endDay = next > today ? next : next.addYears(1);
        cycle.nextClosing = calendarDate(endDay, endDay.year() != today.year());
    } else {
        // A reset that is today has already run: the new cycle began this morning.
        startDay = next > today ? monthBefore(next) : next;
        endDay = next > today ? next : next.addMonths(1);
        cycle.closingDay = QString::number(startDay.day());
        cycle.nextClosing = calendarDate(endDay, false);
    }
    const QDate fromDay = std::max(startDay, monthStart);
    cycle.start = panelMidnight(startDay);
    cycle.end = panelMidnight(endDay);
    cycle.from = panelMidnight(fromDay);
    if (cycle.monthly) {
        cycle.rangeText = rangeText(startDay, endDay.addDays(-1), today.year());
        if (cycle.clipped()) {
            cycle.windowNote = QStringLiteral("面板只提供%1起的记录，本周期此前的流量未列入。").arg(calendarDate(fromDay, false));
        }
    } else {
        cycle.rangeText = rangeText(fromDay, today, today.year());
        cycle.windowNote = QStringLiteral("本套餐不按月结单，以下为面板提供的%1起的记录。").arg(calendarDate(fromDay, false));
    }
    return cycle;
}

} // namespace vexil::services
