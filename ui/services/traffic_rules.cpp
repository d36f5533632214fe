/*
 * Turns traffic records into a cycle's day rows and totals, and writes sizes and rates as text.
 * cycleTraffic makes one pass that filters by time, separates moved from billed bytes according to
 * how the panel keeps them, and adds each record to its group and the totals; a second walk writes
 * the rows. Nothing is kept between calls.
 */
#include "services/traffic_rules.h"

#include "panel/panel_clock.h"

#include <QMap>

#include <cmath>

namespace vexil::services {

namespace {

constexpr double kGiB = 1073741824.0;
constexpr double kMiB = 1048576.0;

QString fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

} // namespace

// Any family other than V2Board is read as storing billed bytes.
RowBytes rowBytesOf(panel::PanelClient::ApiFamily family)
{
    return family == panel::PanelClient::ApiFamily::V2Board ? RowBytes::Moved : RowBytes::Billed;
}

CycleTraffic cycleTraffic(const QList<panel::TrafficRecord> &records, const BillingCycle &cycle, RowBytes kept)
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
    // Keyed by the exact second and kept sorted, which the backward walk below relies on for
    // newest first.
    QMap<qint64, Group> groups;
    CycleTraffic traffic;
    for (const panel::TrafficRecord &record : records) {
        if (record.recordAtSec < from || record.recordAtSec >= to) {
            continue;
        }
        qint64 up = record.uploadBytes;
        qint64 down = record.downloadBytes;
        qint64 billed = 0;
        if (kept == RowBytes::Billed) {
            // The panel multiplied before it stored; what moved is the row over its rate.
            billed = up + down;
            // At rate 2, stored 300 up and 700 down stay 1000 billed but become 150 and 350 moved.
            // A rate that is zero, negative or not finite can't be divided by, so the stored bytes
            // stand as moved.
            if (record.serverRate > 0 && std::isfinite(record.serverRate)) {
                up = static_cast<qint64>(std::trunc(double(up) / record.serverRate));
                down = static_cast<qint64>(std::trunc(double(down) / record.serverRate));
            }
        } else {
            // Each record is billed on its own and cut to whole bytes, as the panel bills.
            billed = static_cast<qint64>(std::trunc(double(up + down) * record.serverRate));
        }
        Group &group = groups[record.recordAtSec];
        // The first rate is used only if the group moved no bytes.
        if (!group.seen) {
            group.firstRate = record.serverRate;
            group.seen = true;
        }
        group.up += up;
        group.down += down;
        group.billed += billed;
        traffic.uploadBytes += up;
        traffic.downloadBytes += down;
        traffic.billedBytes += billed;
    }
    // The end is not an element, so the iterator steps back before it is read; an empty map skips
    // the loop.
    for (auto it = groups.constEnd(); it != groups.constBegin();) {
        --it;
        const Group &group = it.value();
        // The row's rate is weighted by bytes: 100 at 1x and 100 at 2x bill 300 for 200 moved,
        // giving 1.5.
        const qint64 moved = group.up + group.down;
        traffic.rows.append(DailyRow{it.key(),
                                     QDateTime::fromSecsSinceEpoch(it.key(), panel::panelZone()).toString(QStringLiteral("MM-dd")),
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

// Decimals go from 10 GB up, where summarySize keeps one until 100.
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
    // Infinity equals its own floor, so the finite test must guard the integer cast.
    if (std::isfinite(rate) && rate == std::floor(rate)) {
        return QString::number(qint64(rate)) + QStringLiteral(".0x");
    }
    return fixed(rate, 1) + u'x';
}

} // namespace vexil::services
