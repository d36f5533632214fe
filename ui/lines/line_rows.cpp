// The rows of the line list, as QML reads them.

#include "lines_model.h"

#include "app/error_text.h"
#include "connection/parsed_subscription.h"
#include "lines/public_address.h"
#include "panel/panel_errors.h"
#include "vexil/build_settings.h"

#include <QElapsedTimer>
#include <QTimer>

#include <QCoroTimer>

#include <algorithm>

namespace vexil::lines {

using connection::Line;
using connection::ParsedSubscription;
using display::CheckMode;
using panel::PlainError;

// ---- Rows ------------------------------------------------------------------------

int LineRows::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant LineRows::data(const QModelIndex &index, int role) const
{
    // An index kept from before a reset may lie past the end of the new rows; it gets an empty
    // value instead of an access out of range.
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size()) {
        return {};
    }
    const Row &row = m_rows.at(index.row());
    switch (role) {
    case LineKeyRole:
        return row.key.text();
    case NameRole:
        return row.name;
    case FlagRole:
        return row.flag;
    case DetailRole:
        return row.detail;
    case OnlineRole:
        return row.online;
    case ChosenRole:
        return row.chosen;
    case Ipv6WarningRole:
        return row.ipv6Warning;
    case ResultSpinnerRole:
        return row.result.spinner;
    case ResultTextRole:
        return row.result.text;
    case ResultColourRole:
        return row.result.colour;
    case AccessibleLabelRole:
        return row.accessibleLabel;
    default:
        return {};
    }
}

QHash<int, QByteArray> LineRows::roleNames() const
{
    // Delegates read these names, so renaming one here breaks the QML that uses it. Each needs its
    // matching case in data().
    return {{LineKeyRole, "lineKey"},
            {NameRole, "name"},
            {FlagRole, "flag"},
            {DetailRole, "detail"},
            {OnlineRole, "online"},
            {ChosenRole, "chosen"},
            {Ipv6WarningRole, "ipv6Warning"},
            {ResultSpinnerRole, "resultSpinner"},
            {ResultTextRole, "resultText"},
            {ResultColourRole, "resultColour"},
            {AccessibleLabelRole, "accessibleLabel"}};
}

void LineRows::setRows(const QList<Row> &rows)
{
    // Compares the keys in order. The same lines in the same places are updated row by row, so if
    // one of three rows has a new result, only that row is announced. A line added, removed or
    // moved resets the model.
    const bool sameLines = rows.size() == m_rows.size()
        && std::equal(rows.cbegin(), rows.cend(), m_rows.cbegin(),
                      [](const Row &a, const Row &b) { return a.key == b.key; });
    if (!sameLines) {
        beginResetModel();
        m_rows = rows;
        endResetModel();
        return;
    }
    // A reset would throw the list back to its top each time a result comes in.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (!(rows.at(i) == m_rows.at(i))) {
            m_rows[i] = rows.at(i);
            emit dataChanged(index(int(i)), index(int(i)));
        }
    }
}

void LineRows::setResult(const connection::LineKey &line, const display::ResultSlot &result)
{
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        // Goes through all rows instead of stopping at the first match, so rows sharing a key all
        // get the result. A row that already shows it is not announced again.
        if (m_rows.at(i).key == line && !(m_rows.at(i).result == result)) {
            m_rows[i].result = result;
            // Names the three result roles so that views need not read the rest of the row again.
            emit dataChanged(index(int(i)), index(int(i)),
                             {ResultSpinnerRole, ResultTextRole, ResultColourRole});
        }
    }
}

} // namespace vexil::lines
