#pragma once

// The panel's own clock. Board panels stamp traffic rows at their midnight,
// count the days to a reset and end plans by their calendar, so every panel
// date is read in the panel's time zone, not the machine's.

#include <QDate>
#include <QDateTime>
#include <QTimeZone>

namespace vexil::panel {

// The build's panel time zone; a fixed UTC+8 when this machine lacks its rules.
const QTimeZone &panelZone();

// The panel's calendar day of an instant.
QDate panelDate(qint64 msecsSinceEpoch);
// 00:00 of a panel day.
QDateTime panelMidnight(const QDate &day);

} // namespace vexil::panel
