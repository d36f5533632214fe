/*
 * Does the arithmetic of an order in whole cents: period lengths, the unused value of a running
 * plan, and the split of a price into discount, surplus, balance and remainder. The functions keep
 * no state between calls.
 */
#include "order_amounts.h"

#include <QDateTime>
#include <QTimeZone>

#include <algorithm>

namespace panelsim {

namespace {

constexpr qint64 kDay = 86400;

} // namespace

int periodMonths(const std::string &period)
{
    if (period == "month_price") return 1;
    if (period == "quarter_price") return 3;
    if (period == "half_year_price") return 6;
    if (period == "year_price") return 12;
    if (period == "two_year_price") return 24;
    if (period == "three_year_price") return 36;
    return 0;
}

// If the target month lacks the day, its last day is used: 31 January plus one month is 28 or 29
// February.
qint64 addPanelMonths(qint64 at, int months)
{
    static const QTimeZone zone(8 * 3600);
    return QDateTime::fromSecsSinceEpoch(at, zone).addMonths(months).toSecsSinceEpoch();
}

qint64 surplusValue(qint64 paidValue, qint64 periodStart, const std::string &period, qint64 expiredAt, qint64 now)
{
    const int months = periodMonths(period);
    if (paidValue <= 0 || months == 0 || expiredAt <= now) {
        return 0;
    }
    // The zone keeps no summer time, so a period is a whole number of days.
    const qint64 periodDays = (addPanelMonths(periodStart, months) - periodStart) / kDay;
    // Rounds a begun day up. With 3000 paid for a month from 1 April (30 days) and 10.5 days left,
    // 11 days count and the result is 3000 * 11 / 30 = 1100.
    const qint64 daysLeft = std::min(periodDays, (expiredAt - now + kDay - 1) / kDay);
    return periodDays > 0 ? paidValue * daysLeft / periodDays : 0;
}

OrderAmounts orderAmounts(qint64 price, qint64 discount, qint64 surplus, qint64 balanceAvailable)
{
    OrderAmounts out;
    price = std::max<qint64>(0, price);
    out.discount = std::clamp<qint64>(discount, 0, price);
    qint64 due = price - out.discount;
    out.surplus = std::max<qint64>(0, surplus);
    // Must be taken before the surplus lowers `due`. Price 1000, discount 200 and surplus 1000
    // leave 800 due, so 200 is refunded and nothing remains to pay.
    out.refund = std::max<qint64>(0, out.surplus - due);
    due = std::max<qint64>(0, due - out.surplus);
    out.balance = std::min(due, std::max<qint64>(0, balanceAvailable));
    out.total = due - out.balance;
    return out;
}

} // namespace panelsim
