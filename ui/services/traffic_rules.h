#pragma once

// The traffic screen's arithmetic: the billing cycle worked out on the
// client, the day rows and totals of the records inside it, and the sizes and
// multipliers as the screen writes them.

#include "panel/support_api.h"
#include "services/billing_cycle.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

namespace vexil::services {

struct DailyRow {
    qint64 recordAtSec = 0;
    QString dateLabel; // "MM-dd", the panel's day
    qint64 uploadBytes = 0;   // actual bytes moved
    qint64 downloadBytes = 0;
    double serverRate = 1; // billed ÷ (upload + download)
    qint64 billedBytes = 0;
};

struct CycleTraffic {
    QList<DailyRow> rows; // newest first
    qint64 uploadBytes = 0;
    qint64 downloadBytes = 0;
    qint64 billedBytes = 0;
};
// How a panel keeps a traffic row: newer Xboard stores what it billed (the
// bytes moved times the line's rate), V2Board the bytes moved.
enum class RowBytes { Billed, Moved };
RowBytes rowBytesOf(panel::PanelClient::ApiFamily family);

// The records stamped inside [start, end), grouped by stamp.
CycleTraffic cycleTraffic(const QList<panel::TrafficRecord> &records, const BillingCycle &cycle,
                          RowBytes kept = RowBytes::Billed);

// "1.5 GB", "123 GB", "500.00 MB".
QString summarySize(qint64 bytes);
// "1.50G", "12G", "500.00 MB".
QString tableSize(qint64 bytes);
// "2.0x", "1.5x".
QString multiplierText(double rate);

// The largest type size from 14 to 24 px, found by halving to within a
// quarter pixel, at which `widthAt` fits `available`.
template <typename WidthAt>
double fittedTypeSize(WidthAt widthAt, double available)
{
    double low = 14;
    double high = 24;
    if (widthAt(high) <= available) {
        return high;
    }
    if (widthAt(low) > available) {
        return low;
    }
    while (high - low > 0.25) {
        const double middle = (low + high) / 2;
        if (widthAt(middle) <= available) {
            low = middle;
        } else {
            high = middle;
        }
    }
    return low;
}

} // namespace vexil::services
