/*
 * Turns panel values into the texts the invitation page shows, and typed text into whole cents.
 * The functions keep no state and work on their arguments alone, apart from the time zone the
 * caller may leave to the system. Money stays in integer cents; only amountCents passes through a
 * double, and it rounds back at once. A typed amount goes through filterAmountInput, then
 * amountCents, then transferable.
 */
#include "services/invite_rules.h"

#include <QDateTime>

#include <cmath>

namespace vexil::services {

QString twoDecimals(qint64 cents)
{
    // Integer arithmetic: a double would print 0.29 as 0.28999... at some sizes.
    const bool negative = cents < 0;
    // Subtracting as unsigned also covers the smallest qint64, whose negation would overflow. -5
    // gives magnitude 5 and so "-0.05".
    const quint64 magnitude = negative ? quint64(0) - quint64(cents) : quint64(cents);
    return (negative ? QStringLiteral("-") : QString()) + QString::number(magnitude / 100) + u'.'
           + QStringLiteral("%1").arg(magnitude % 100, 2, 10, QLatin1Char('0'));
}

QString yuanText(qint64 cents)
{
    return QStringLiteral("CN¥ ") + twoDecimals(cents);
}

QString maskedEmail(const QString &address)
{
    if (address.trimmed().isEmpty()) {
        return QStringLiteral("—");
    }
    const qsizetype at = address.indexOf(u'@');
    // Covers both no "@" (-1) and an empty local part (0).
    if (at <= 0) {
        return address;
    }
    // The first character may be a surrogate pair; it stays whole.
    const qsizetype first = address.at(0).isHighSurrogate() && at > 1 && address.at(1).isLowSurrogate() ? 2 : 1;
    if (at <= first) {
        return address;
    }
    return address.left(first) + QStringLiteral("***") + address.mid(at);
}

QString entryDateTime(qint64 millis, const QTimeZone &zone)
{
    if (millis <= 0) {
        return QStringLiteral("—");
    }
    return QDateTime::fromMSecsSinceEpoch(millis, zone).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString entryTitle(const panel::CommissionEntry &entry)
{
    // With neither address nor trade number this branch is taken too, and maskedEmail gives the
    // dash.
    if (!entry.inviteeEmail.trimmed().isEmpty() || entry.tradeNo.trimmed().isEmpty()) {
        return maskedEmail(entry.inviteeEmail);
    }
    return QStringLiteral("订单 ") + entry.tradeNo.trimmed();
}

QString entryDetail(const panel::CommissionEntry &entry, const QTimeZone &zone)
{
    const QString when = entryDateTime(entry.createdAtMillis, zone);
    const QString kind = entry.typeLabel.trimmed();
    if (!kind.isEmpty()) {
        return when + QStringLiteral(" · ") + kind;
    }
    if (entry.orderAmountCents > 0) {
        return when + QStringLiteral(" · 订单金额 ") + yuanText(entry.orderAmountCents);
    }
    return when;
}

bool entryCredited(int status)
{
    return status == 1;
}

QString entryStatusLabel(int status)
{
    return entryCredited(status) ? QStringLiteral("已入账") : QStringLiteral("确认中");
}

// "1a2.3.456" becomes "12.34": the letter and the second point go, and so do digits after two
// decimals. The result may still be empty or a lone ".", which amountCents turns into no amount.
QString filterAmountInput(const QString &text)
{
    QString kept;
    bool point = false;
    int decimals = 0;
    for (const QChar c : text) {
        if (c == u'.') {
            if (!point) {
                point = true;
                kept += c;
            }
        } else if (c >= u'0' && c <= u'9') {
            if (!point) {
                kept += c;
            } else if (decimals < 2) {
                ++decimals;
                kept += c;
            }
        }
    }
    return kept;
}

std::optional<qint64> amountCents(const QString &text)
{
    bool ok = false;
    const double yuan = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(yuan) || !(yuan > 0)) {
        return std::nullopt;
    }
    // Past this no balance can hold it and llround would overflow.
    constexpr double kLargest = 1e15;
    // Rounded, not cut off: 0.29 * 100 is 28.999999999999996 as a double and would lose a cent.
    // 0.004 rounds to 0 and is refused below.
    const double cents = std::round(yuan * 100);
    if (cents < 1 || cents > kLargest) {
        return std::nullopt;
    }
    return qint64(cents);
}

bool transferable(std::optional<qint64> cents, qint64 balanceCents)
{
    // The optional is tested first, so an amount that didn't parse is never dereferenced.
    return cents && *cents >= 1 && *cents <= balanceCents;
}

// Two passes, so a code with status 0 late in the list still wins over an earlier one with another
// status. Codes of blanks alone are skipped, and the result is trimmed.
QString chooseCode(const QList<panel::InviteCode> &codes)
{
    for (const panel::InviteCode &code : codes) {
        if (code.status == 0 && !code.code.trimmed().isEmpty()) {
            return code.code.trimmed();
        }
    }
    for (const panel::InviteCode &code : codes) {
        if (!code.code.trimmed().isEmpty()) {
            return code.code.trimmed();
        }
    }
    return {};
}

bool moreToLoad(qsizetype loaded, qint64 total)
{
    return loaded < total;
}

LoadMoreButton loadMoreButton(bool hasMore, bool loading)
{
    LoadMoreButton button;
    button.shown = hasMore;
    // Busy and enabled both need hasMore and are never true together; with nothing more to load, a
    // running read leaves the button hidden and idle.
    button.busy = hasMore && loading;
    button.enabled = hasMore && !loading;
    button.text = button.busy ? QStringLiteral("正在载入更多佣金记录") : QStringLiteral("载入更多记录");
    button.accessibleName = button.busy ? QStringLiteral("正在载入更多佣金记录") : QStringLiteral("载入更多佣金记录");
    return button;
}

} // namespace vexil::services
