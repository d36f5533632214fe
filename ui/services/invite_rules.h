#pragma once

// What the invitation page shows and accepts, apart from any screen: amounts,
// addresses, times, the code it offers and the state of its paging button.

#include "panel/support_api.h"

#include <QString>
#include <QTimeZone>

#include <optional>

namespace vexil::services {

// Entries are read this many at a time.
inline constexpr int kCommissionPageSize = 10;

// "12.30" for 1230; a minus sign in front of debts.
QString twoDecimals(qint64 cents);
// "CN¥ 12.30".
QString yuanText(qint64 cents);

// The invitee's address with the local part hidden but its first character:
// "a***@example.com". "—" when blank; anything that does not look like an
// address with a local part of two or more characters is shown as it is.
QString maskedEmail(const QString &address);

// Local time as "2024-03-05 09:07"; "—" for no time.
QString entryDateTime(qint64 millis, const QTimeZone &zone = QTimeZone::systemTimeZone());

// The entry's first line: the invitee's masked address when the panel names
// one; board panels name only the order ("订单 " and its trade number).
QString entryTitle(const panel::CommissionEntry &entry);
// Its second line: the time, then the kind when the panel names one, else
// the amount of the order the commission came from.
QString entryDetail(const panel::CommissionEntry &entry, const QTimeZone &zone = QTimeZone::systemTimeZone());
// Status 1 is money already in the commission balance; every other status waits.
bool entryCredited(int status);
QString entryStatusLabel(int status);

// The amount field keeps what can make a yuan amount: digits, one ".", two
// decimals. Everything else typed or pasted is dropped.
QString filterAmountInput(const QString &text);
// Whole cents of what the field holds; none when it holds no positive amount
// of at least a cent.
std::optional<qint64> amountCents(const QString &text);
// The amount that may be moved out of a balance.
bool transferable(std::optional<qint64> cents, qint64 balanceCents);

// The code to offer: an unused one first, else any, else none (empty).
QString chooseCode(const QList<panel::InviteCode> &codes);

// The button under the entries.
struct LoadMoreButton {
    bool shown = false;
    bool enabled = false;
    bool busy = false;
    QString text;
    QString accessibleName;
};
// More entries exist while fewer are loaded than the panel counts.
bool moreToLoad(qsizetype loaded, qint64 total);
LoadMoreButton loadMoreButton(bool hasMore, bool loading);

} // namespace vexil::services
