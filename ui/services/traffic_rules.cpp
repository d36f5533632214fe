/*
 * Works out a billing cycle in local time, totals the traffic records inside it, and formats
 * dates, sizes and multipliers as text. The cycle is computed first, because its start and end are
 * the bounds that decide which records count. Records sharing a timestamp merge into one row,
 * while the cycle totals add up from the same records in the same pass. Nothing is kept between
 * calls.
 */
#include "services/traffic_rules.h"

#include <QMap>

#include <cmath>

namespace vexil::services {

namespace {

// Sizes are divided by powers of 1024, although the labels read GB and MB.
constexpr double kGiB = 1073741824.0;
constexpr double kMiB = 1048576.0;

// The same day of the month one month earlier, or that month's last day.
QDate monthBefore(const QDate &date)
{
    // Stepping back from the first avoids naming a day the earlier month lacks: 31 March gives 28
    // or 29 February.
    const QDate first = QDate(date.year(), date.month(), 1).addMonths(-1);
    return QDate(first.year(), first.month(), std::min(date.day(), first.daysInMonth()));
}

// A year appears only where the reader needs it. Seen in 2025, a cycle from 15 December 2024 to 14
// January 2025 carries the year on its start alone; seen in 2024, on its last day alone.
QString rangeText(const QDate &start, const QDate &lastDay, int currentYear)
{
    const bool startYear = start.year() != currentYear;
    const bool lastYear = lastDay.year() != currentYear && lastDay.year() != start.year();
    return calendarDate(start, startYear) + QStringLiteral(" – ") + calendarDate(lastDay, lastYear);
}

QString fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

} // namespace

QString calendarDate(const QDate &date, bool withYear)
{
    const QString monthDay = QStringLiteral("%1月%2日").arg(date.month()).arg(date.day());
    return withYear ? QStringLiteral("%1年").arg(date.year()) + monthDay : monthDay;
}

// A positive reset timestamp takes precedence and resetDay is then ignored; otherwise the cycle is
// the monthly one containing now.
BillingCycle billingCycle(int resetDay, qint64 nextResetAtMillis, const QDateTime &now)
{
    const QDateTime local = now.toLocalTime();
    BillingCycle cycle;
    QDate startDay;
    QDate endDay;
    if (nextResetAtMillis > 0) {
        const QDate next = QDateTime::fromMSecsSinceEpoch(nextResetAtMillis).toLocalTime().date();
        startDay = monthBefore(next);
        endDay = next;
        cycle.nextClosing = calendarDate(next, false);
    } else {
        const QDate today = local.date();
        // Days up to 28 exist in every month, so the date below is valid and month steps keep the
        // day. Anything else falls back to 1.
        const int day = resetDay >= 1 && resetDay <= 28 ? resetDay : 1;
        startDay = QDate(today.year(), today.month(), day);
        // This month's reset is still ahead, so the current cycle began last month: with day 15 on
        // 10 March, it runs from 15 February to 15 March.
        if (QDateTime(startDay, QTime(0, 0)) > local) {
            startDay = startDay.addMonths(-1);
        }
        endDay = startDay.addMonths(1);
        cycle.nextClosing = calendarDate(endDay, false);
    }
    cycle.start = QDateTime(startDay, QTime(0, 0));
    cycle.end = QDateTime(endDay, QTime(0, 0));
    cycle.closingDay = QString::number(startDay.day());
    // The end is exclusive, so the last day shown is the one before it.
    cycle.rangeText = rangeText(startDay, endDay.addDays(-1), local.date().year());
    return cycle;
}

CycleTraffic cycleTraffic(const QList<panel::TrafficRecord> &records, const BillingCycle &cycle)
{
    const qint64 from = cycle.start.toSecsSinceEpoch();
    const qint64 to = cycle.end.toSecsSinceEpoch();
    struct Group {
        qint64 up = 0;
        qint64 down = 0;
        qint64 billed = 0;
        double firstRate = 1;
        bool seen = false;
    };
    QMap<qint64, Group> groups;
    CycleTraffic traffic;
    for (const panel::TrafficRecord &record : records) {
        // The half-open range puts a record stamped exactly at a reset into the new cycle only.
        if (record.recordAtSec < from || record.recordAtSec >= to) {
            continue;
        }
        // Each record is billed on its own and cut to whole bytes, as the panel bills.
        const auto billed = static_cast<qint64>(std::trunc(double(record.uploadBytes + record.downloadBytes)
                                                           * record.serverRate));
        Group &group = groups[record.recordAtSec];
        if (!group.seen) {
            group.firstRate = record.serverRate;
            group.seen = true;
        }
        group.up += record.uploadBytes;
        group.down += record.downloadBytes;
        group.billed += billed;
        traffic.uploadBytes += record.uploadBytes;
        traffic.downloadBytes += record.downloadBytes;
        traffic.billedBytes += billed;
    }
    // QMap iterates in ascending key order, so walking backwards from the end yields the newest
    // row first.
    for (auto it = groups.constEnd(); it != groups.constBegin();) {
        --it;
        const Group &group = it.value();
        const qint64 moved = group.up + group.down;
        // The row's rate is the effective one: 100 bytes at 1x plus 100 at 2x bill 300 over 200,
        // giving 1.5. With no bytes moved, the first record's rate stands in and avoids dividing
        // by zero.
        traffic.rows.append(DailyRow{it.key(),
                                     QDateTime::fromSecsSinceEpoch(it.key()).toLocalTime().toString(QStringLiteral("MM-dd")),
                                     group.up, group.down, moved > 0 ? double(group.billed) / double(moved) : group.firstRate,
                                     group.billed});
    }
    return traffic;
}

QString summarySize(qint64 bytes)
{
    const double gigabytes = double(bytes) / kGiB;
    if (gigabytes >= 1) {
        return fixed(gigabytes, gigabytes >= 100 ? 0 : 1) + QStringLiteral(" GB");
    }
    return fixed(double(bytes) / kMiB, 2) + QStringLiteral(" MB");
}

// More compact than summarySize: 1.5 GiB becomes "1.50G" here and "1.5 GB" there, and decimals are
// dropped from 10 rather than 100.
QString tableSize(qint64 bytes)
{
    const double gigabytes = double(bytes) / kGiB;
    if (gigabytes >= 1) {
        return fixed(gigabytes, gigabytes >= 10 ? 0 : 2) + u'G';
    }
    return fixed(double(bytes) / kMiB, 2) + QStringLiteral(" MB");
}

QString multiplierText(double rate)
{
    // Infinity equals its own floor, so the finite check keeps it out of the integer conversion,
    // which is undefined for it.
    if (std::isfinite(rate) && rate == std::floor(rate)) {
        return QString::number(qint64(rate)) + QStringLiteral(".0x");
    }
    return fixed(rate, 1) + u'x';
}

} // namespace vexil::services
