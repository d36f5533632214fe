/*
 * Converts between instants and calendar days in one shared time zone, which both conversions take
 * from the same function.
 */
#include "panel/panel_clock.h"

#include "vexil/build_settings.h"

namespace vexil::panel {

const QTimeZone &panelZone()
{
    // Built on the first call and kept, so the returned reference stays valid.
    static const QTimeZone zone = [] {
        QTimeZone named(build::kPanelTimeZone);
        return named.isValid() ? named : QTimeZone(8 * 3600);
    }();
    return zone;
}

QDate panelDate(qint64 msecsSinceEpoch)
{
    return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, panelZone()).date();
}

QDateTime panelMidnight(const QDate &day)
{
    return QDateTime(day, QTime(0, 0), panelZone());
}

} // namespace vexil::panel
