/*
 * Size constants, the two non-finite doubles and two helpers: one fills a display line from its
 * arguments, the other reduces a list of lines to its ids, keeping order and duplicates.
 */
#pragma once

// Values the display-rule suites build their rows from.

#include "display/display_rules.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <limits>

namespace display_test {

using vexil::display::Line;

inline constexpr double kMiB = 1024.0 * 1024.0;
inline constexpr double kGiB = kMiB * 1024.0;
inline const double kNaN = std::numeric_limits<double>::quiet_NaN();
inline const double kInf = std::numeric_limits<double>::infinity();

// Lines built with the default id all share 0, so idsOf cannot tell them apart.
inline Line line(const QString &name, const QStringList &tags = {}, const QString &type = {}, double rate = 1, qint64 id = 0)
{
    Line l;
    l.id = id;
    l.name = name;
    l.type = type;
    l.tags = tags;
    l.rate = rate;
    return l;
}

inline QList<qint64> idsOf(const QList<Line> &lines)
{
    QList<qint64> ids;
    for (const Line &l : lines) {
        ids << l.id;
    }
    return ids;
}

} // namespace display_test
