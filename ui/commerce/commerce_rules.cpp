/*
 * Pure rules that turn plans, payment methods and orders into texts, choices and warnings. Money
 * stays in whole cents and is formatted by one integer routine; only the handling fee goes through
 * floating point. The order of the offered period keys sets the order of the period lists and
 * which period is the fallback. Order statuses are first reduced to three groups, which the labels
 * and filters then share. A dash stands for a missing value, and the functions that join texts
 * test for it to leave such parts out.
 */
#include "commerce/commerce_rules.h"

#include <QDateTime>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace vexil::commerce {

namespace {

constexpr auto kCaseless = QRegularExpression::CaseInsensitiveOption;

// Looks at the prefix only and ignores case; the rest of the address is not parsed. It decides
// both on remote icons and on browser checkouts.
bool startsWithWebScheme(const QString &text)
{
    return text.startsWith(QLatin1StringView("http://"), Qt::CaseInsensitive)
        || text.startsWith(QLatin1StringView("https://"), Qt::CaseInsensitive);
}

// `numerator / denominator` yuan-cents written with `decimals` decimals, the
// last one rounded half up, in whole numbers: no binary fraction decides
// whether 19.95 shows as 20.0 or 19.9.
QString yuan(qint64 cents, qint64 months, int decimals)
{
    // `months` must be above zero, since it becomes part of the divisor, and `decimals` is 1 or 2.
    const bool negative = cents < 0;
    // Negated as unsigned, because the lowest qint64 has no positive counterpart and negating it
    // as signed would overflow.
    const quint64 magnitude = negative ? quint64(0) - quint64(cents) : quint64(cents);
    const quint64 divisor = quint64(months) * (decimals == 1 ? 10u : 1u);
    // Adding half the divisor makes the integer division round half up. For 10000 cents over 3
    // months with one decimal the divisor is 30, and (10000 + 15) / 30 gives 333 tenths, shown as
    // "33.3".
    const quint64 units = (magnitude + divisor / 2) / divisor; // tenths or cents of a yuan
    const quint64 scale = decimals == 1 ? 10u : 100u;
    QString fraction = QString::number(units % scale);
    // Keeps leading zeros of the fraction: 1205 cents with two decimals leaves 5, which must
    // become "05" to read "12.05" and not "12.5".
    fraction = fraction.rightJustified(decimals, u'0');
    // The sign is dropped when the amount rounds to nothing: -4 cents with one decimal gives
    // "0.0", not "-0.0".
    return (negative && units > 0 ? QStringLiteral("-") : QString()) + QString::number(units / scale) + u'.' + fraction;
}

const QStringList &offeredKeys()
{
    // Built once, on the first call. The one-off price is appended last, so it becomes a default
    // only when no standard period is priced.
    static const QStringList keys = [] {
        QStringList list;
        for (const panel::PeriodInfo &p : panel::standardPeriods()) {
            list << QString::fromLatin1(p.key);
        }
        return list << QString::fromLatin1(kOneTimePeriod);
    }();
    return keys;
}

// One pass over the text: what an entity stands for is never read again, so
// "&amp;lt;" shows as "&lt;" and no markup can be spelled by nesting entities.
// Unknown or out-of-range entities stay as written.
QString decodeEntities(const QString &text)
{
    // The digit limits keep both number forms within 32 bits, so the conversion cannot overflow;
    // values beyond Unicode are sorted out by the range check below.
    static const QRegularExpression entity(QStringLiteral("&(?:#(\\d{1,7})|#x([0-9a-f]{1,6})|(nbsp|amp|lt|gt|quot|apos));"),
                                           kCaseless);
    static const QHash<QString, QChar> named{{QStringLiteral("nbsp"), u' '}, {QStringLiteral("amp"), u'&'},
                                             {QStringLiteral("lt"), u'<'},   {QStringLiteral("gt"), u'>'},
                                             {QStringLiteral("quot"), u'"'}, {QStringLiteral("apos"), u'\''}};
    QString out;
    qsizetype from = 0;
    for (auto it = entity.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(text).mid(from, m.capturedStart() - from);
        from = m.capturedEnd();
        if (m.hasCaptured(3)) {
            // The pattern ignores case but the table has lower-case keys, so "&AMP;" is found only
            // after lowering.
            out += named.value(m.captured(3).toLower());
            continue;
        }
        bool ok = false;
        const char32_t code = m.hasCaptured(1) ? m.captured(1).toUInt(&ok, 10) : m.captured(2).toUInt(&ok, 16);
        // Zero, surrogate halves and values above 0x10FFFF are no characters to show, so "&#0;"
        // and "&#xD800;" are put back as they were.
        if (ok && code > 0 && code <= 0x10FFFF && !QChar::isSurrogate(code)) {
            out += QString::fromUcs4(&code, 1);
        } else {
            out += m.captured(0);
        }
    }
    out += QStringView(text).mid(from);
    return out;
}

} // namespace

// ---- Plans -----------------------------------------------------------------

QStringList introLines(const QString &html)
{
    static const QRegularExpression lineBreak(QStringLiteral("<\\s*br\\s*/?\\s*>"), kCaseless);
    static const QRegularExpression blockEnd(QStringLiteral("<\\s*/\\s*(li|p|div)\\s*>"), kCaseless);
    static const QRegularExpression blockStart(QStringLiteral("<\\s*(li|p|div)(\\s[^>]*)?>"), kCaseless);
    static const QRegularExpression anyTag(QStringLiteral("<[^>]*>"));
    static const QRegularExpression marker(QStringLiteral("^(?:[•·+*\\-]|\\d+[.)、])\\s*"));

    QString text = html;
    // Tags that end a line become newlines first, because the catch-all pattern below would remove
    // them and run the items together. "<li>A</li><li>B</li>" becomes "A" and "B" on separate
    // lines.
    text.replace(lineBreak, QStringLiteral("\n"));
    text.replace(blockEnd, QStringLiteral("\n"));
    text.replace(blockStart, QString());
    text.replace(anyTag, QString());
    // Only after the tags are gone: what the entities spell is text, never markup.
    text = decodeEntities(text);

    QStringList lines;
    for (QString line : text.split(QRegularExpression(QStringLiteral("\\r\\n|\\r|\\n")))) {
        // The marker pattern is anchored at the start, so indentation has to go first. "  1) 100
        // GB" becomes "1) 100 GB" and then "100 GB".
        line = line.trimmed();
        line.remove(marker);
        line = line.trimmed();
        // Adjacent closing tags and breaks leave blank lines between them; these are dropped, as
        // is a line that held only a marker.
        if (!line.isEmpty()) {
            lines << line;
        }
    }
    return lines;
}

QString shortPrice(qint64 cents)
{
    return yuan(cents, 1, 1);
}

QString monthlyPrice(qint64 cents, int months)
{
    // Keys outside the standard periods have 0 months in periodMonths(), and this guard keeps that
    // zero out of the division. A year at 36000 cents divides by 120 and shows "30.0".
    if (months <= 0) {
        return QStringLiteral("0.0");
    }
    return yuan(cents, months, 1);
}

QString twoDecimals(qint64 cents)
{
    return yuan(cents, 1, 2);
}

int periodMonths(const QString &period)
{
    for (const panel::PeriodInfo &p : panel::standardPeriods()) {
        if (period == QLatin1StringView(p.key)) {
            return p.months;
        }
    }
    return 0;
}

QString standardPeriodLabel(const QString &period)
{
    for (const panel::PeriodInfo &p : panel::standardPeriods()) {
        if (period == QLatin1StringView(p.key)) {
            return p.label;
        }
    }
    return period == QLatin1StringView(kOneTimePeriod) ? QStringLiteral("一次性") : QString();
}

bool isOfferedPeriod(const QString &period)
{
    return offeredKeys().contains(period);
}

QStringList planPeriods(const Plan &plan)
{
    QStringList periods;
    for (const QString &key : offeredKeys()) {
        // A missing price and a zero price count alike: the plan is not sold for that period.
        if (plan.prices.value(key) > 0) {
            periods << key;
        }
    }
    return periods;
}

QStringList offeredPeriods(const QList<Plan> &plans)
{
    QStringList periods;
    // Walks the keys and not the plans, so a period priced by several plans appears once and the
    // order of the plans has no influence.
    for (const QString &key : offeredKeys()) {
        if (std::any_of(plans.cbegin(), plans.cend(), [&key](const Plan &plan) { return plan.prices.value(key) > 0; })) {
            periods << key;
        }
    }
    return periods;
}

QString keptPeriodTab(const QStringList &offered, const QString &selected)
{
    if (offered.contains(selected)) {
        return selected;
    }
    // value(0) gives an empty text for an empty list, where first() would need an element.
    return offered.value(0);
}

std::optional<QString> sheetPeriod(const Plan &plan, const QString &wanted)
{
    // Only offered keys are considered, so a traffic reset or an unknown key as `wanted` falls
    // back to the plan's first period even if the plan has a price for it.
    const QStringList periods = planPeriods(plan);
    if (periods.contains(wanted)) {
        return wanted;
    }
    if (periods.isEmpty()) {
        return std::nullopt;
    }
    return periods.first();
}

bool changeNeedsWarning(const panel::SubscriptionRecord &subscription, qint64 planId, const QString &period,
                        const QList<OrderSummary> &orders)
{
    // A traffic reset leaves the subscription as it is, and without an active plan there is
    // nothing to replace.
    if (period == QLatin1StringView(panel::kResetPeriod) || !subscription.isActive || subscription.planId <= 0) {
        return false;
    }
    if (planId != subscription.planId) {
        return true;
    }
    // For the same plan the question is whether the period changes. The running period is inferred
    // from the finished orders, newest first.
    QList<OrderSummary> done;
    for (const OrderSummary &order : orders) {
        // A traffic reset is bought like an order but is no subscription period.
        const QString period = order.period.trimmed();
        // Inside this loop `period` is the order's own and hides the parameter. Status 4 does not
        // count here, although such an order was once paid.
        if ((order.status == 1 || order.status == 3) && !period.isEmpty()
            && period != QLatin1StringView(panel::kResetPeriod)) {
            done << order;
        }
    }
    // Stable, so orders with the same creation time keep the order in which they were passed in.
    std::stable_sort(done.begin(), done.end(), [](const OrderSummary &a, const OrderSummary &b) {
        return a.createdAtMillis > b.createdAtMillis;
    });
    // Without a finished order the running period is unknown, so the user is warned rather than
    // left to find out.
    if (done.isEmpty()) {
        return true;
    }
    const auto samePlan = std::find_if(done.cbegin(), done.cend(), [&subscription](const OrderSummary &order) {
        return order.planId == subscription.planId;
    });
    // The newest order for the running plan wins over a newer one for another plan. With plan 2
    // running, a monthly order for plan 2 at time 100 and a yearly one for plan 3 at time 200, the
    // monthly order is taken, so buying plan 2 monthly gives no warning.
    const OrderSummary &current = samePlan != done.cend() ? *samePlan : done.first();
    return current.period.trimmed() != period;
}

// ---- Payment ---------------------------------------------------------------

MethodIcon paymentMethodIcon(const PaymentMethod &method)
{
    // The blank between the two parts keeps a keyword from forming across their border. Known
    // services are matched before the method's own icon is looked at, so they get the built-in
    // icon even when an address is set.
    const QString joined = method.payment.toLower() + u' ' + method.name.toLower();
    if (joined.contains(QLatin1StringView("alipay")) || method.name.contains(QStringLiteral("支付宝"))) {
        return {MethodIcon::Alipay, {}};
    }
    if (joined.contains(QLatin1StringView("wechat")) || joined.contains(QLatin1StringView("weixin"))
        || joined.contains(QLatin1StringView("wxpay")) || method.name.contains(QStringLiteral("微信"))) {
        return {MethodIcon::Wechat, {}};
    }
    const QString icon = method.icon.trimmed();
    if (startsWithWebScheme(icon)) {
        return {MethodIcon::Remote, icon};
    }
    return {MethodIcon::Neutral, {}};
}

qint64 handlingFee(qint64 totalCents, const PaymentMethod &method)
{
    if (totalCents <= 0 || (method.handlingFeeFixedCents == 0 && method.handlingFeePercent == 0)) {
        return 0;
    }
    // The percentage is given as 2.5 for 2.5 %. A total of 1990 cents then gives 49.75, which is
    // rounded to 50 below; a fixed fee is added before rounding, so the sum is rounded once.
    const double fee = double(totalCents) * (method.handlingFeePercent / 100) + double(method.handlingFeeFixedCents);
    // A negative or non-finite result from the method's settings counts as no fee, so a method
    // never lowers the total here.
    if (!std::isfinite(fee) || fee <= 0) {
        return 0;
    }
    // Taken to 15 significant digits first, as the panels' language rounds:
    // 0.5 that arrives as 0.49999999999999994 still rounds up.
    const double tidy = QString::number(fee, 'g', 15).toDouble();
    // The cap is applied before the cast, since converting a double outside the qint64 range is
    // undefined. Whole numbers up to 9.0e15 are still exact in a double.
    return qint64(std::min(std::floor(tidy + 0.5), 9.0e15));
}

std::optional<qint64> checkoutMethod(qint64 totalCents, const QList<PaymentMethod> &methods,
                                     std::optional<qint64> selected)
{
    // For a free order any selection is ignored, and an id is returned even with an empty list.
    if (totalCents <= 0) {
        return methods.isEmpty() ? qint64(1) : methods.first().id;
    }
    return selected;
}

CheckoutStep checkoutStep(const panel::CheckoutResult &result)
{
    CheckoutStep step;
    const QString data = result.data.trimmed();
    // Type -1 means paid, and its data is not used. Type 0 is shown as a QR code even when it
    // holds a web link; other types open the browser only for a web link and otherwise become a QR
    // code too. At most one field is set, and empty data for an unpaid order leaves them all
    // unset.
    if (result.type == -1) {
        step.paid = true;
    } else if (result.type != 0 && startsWithWebScheme(data)) {
        step.browserUrl = data;
    } else {
        step.qrContent = data;
    }
    return step;
}

// ---- Order summary card ----------------------------------------------------

namespace {

bool isReset(const QString &period)
{
    return period.trimmed() == QLatin1StringView(panel::kResetPeriod);
}

SummaryRow row(const QString &label, qint64 cents)
{
    return {label, u'¥' + twoDecimals(cents)};
}

} // namespace

QString summaryTitle(const OrderDetail &detail)
{
    const QString name = detail.planName.trimmed();
    // Without a plan name the generic title is used alone, also for a traffic reset.
    if (name.isEmpty()) {
        return QStringLiteral("订单");
    }
    return isReset(detail.period) ? name + QStringLiteral("-重置流量") : name;
}

QList<SummaryRow> summaryRows(const OrderDetail &detail)
{
    const bool reset = isReset(detail.period);
    QList<SummaryRow> rows{row(reset ? QStringLiteral("重置流量") : QStringLiteral("订阅总价"), detail.listPriceCents)};
    // A period order shows the credit for the old subscription even at zero, a reset only when
    // there is one. The balance row is fixed, and the discount row needs an amount: a period order
    // with no credit and a 500 cent discount gets four rows.
    if (!reset || detail.surplusAmountCents > 0) {
        rows << row(QStringLiteral("旧订阅折抵金额"), detail.surplusAmountCents);
    }
    rows << row(QStringLiteral("余额支付"), detail.balanceAmountCents);
    if (detail.discountAmountCents > 0) {
        rows << row(QStringLiteral("优惠折扣"), detail.discountAmountCents);
    }
    return rows;
}

// ---- Orders ----------------------------------------------------------------

StatusGroup statusGroup(int status)
{
    if (status == 0) {
        return StatusGroup::Pending;
    }
    if (status == 1 || status == 3) {
        return StatusGroup::Completed;
    }
    // Takes in status 2, status 4 and values unknown to this code, so a new status would be listed
    // as cancelled.
    return StatusGroup::Cancelled;
}

QString statusLabel(int status)
{
    // Tested before the grouping, which would label it as cancelled. The order is still found
    // under the "cancelled" filter.
    if (status == 4) {
        return QStringLiteral("已折抵"); // paid, then credited against a later plan change
    }
    switch (statusGroup(status)) {
    case StatusGroup::Pending:
        return QStringLiteral("待支付");
    case StatusGroup::Completed:
        return QStringLiteral("已完成");
    case StatusGroup::Cancelled:
        break;
    }
    return QStringLiteral("已取消");
}

bool passesFilter(int status, const QString &filter)
{
    if (filter == QLatin1StringView("pending")) {
        return statusGroup(status) == StatusGroup::Pending;
    }
    if (filter == QLatin1StringView("completed")) {
        return statusGroup(status) == StatusGroup::Completed;
    }
    if (filter == QLatin1StringView("cancelled")) {
        return statusGroup(status) == StatusGroup::Cancelled;
    }
    // "all" and unrecognised filters let each order pass.
    return filter != QLatin1StringView("refunded"); // the panel never marks an order refunded
}

QString periodLabel(const QString &period)
{
    const QString key = period.trimmed();
    if (key.isEmpty()) {
        return QStringLiteral("—");
    }
    if (key == QLatin1StringView(panel::kResetPeriod)) {
        return QStringLiteral("重置流量");
    }
    const QString standard = standardPeriodLabel(key);
    // An unknown key is shown as it is, trimmed, so the period does not vanish from the order.
    return standard.isEmpty() ? key : standard;
}

QString orderTitle(const QString &planName, const QString &period)
{
    const QString name = planName.trimmed();
    QString title = name.isEmpty() ? QStringLiteral("—") : name;
    const QString label = periodLabel(period);
    // periodLabel() returns the dash for a blank period; the brackets are then left out instead of
    // enclosing it.
    if (label != QStringLiteral("—")) {
        title += QStringLiteral(" (") + label + u')';
    }
    return title;
}

QString orderDate(qint64 ms, const QTimeZone &zone)
{
    if (ms <= 0) {
        return QStringLiteral("—");
    }
    return QDateTime::fromMSecsSinceEpoch(ms, zone).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString planTraffic(double gigabytes)
{
    if (!std::isfinite(gigabytes) || gigabytes <= 0) {
        return QStringLiteral("—");
    }
    // From 100 up the number is written without forced decimals, below that with exactly one: 500
    // gives "500" and 50 gives "50.0".
    const QString number =
        gigabytes >= 100 ? QString::number(gigabytes, 'g', 15) : QString::number(gigabytes, 'f', 1);
    return number + QStringLiteral(" GB / 月");
}

QString orderSubtitle(const QString &period, double gigabytes)
{
    const QString dash = QStringLiteral("—");
    QStringList parts;
    // Both helpers return the dash for a missing value, so the separator appears only between two
    // real parts, and the result is empty when both are missing.
    for (const QString &part : {periodLabel(period), planTraffic(gigabytes)}) {
        if (part != dash) {
            parts << part;
        }
    }
    return parts.join(QStringLiteral(" · "));
}

} // namespace vexil::commerce
