#pragma once

// How the plans and orders screens turn the panel's plans, orders and payment
// methods into what they show and decide. Pure: no event loop, no QML.

#include "panel/account_api.h"
#include "panel/commerce_api.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <optional>

namespace vexil::commerce {

using panel::OrderDetail;
using panel::OrderSummary;
using panel::PaymentMethod;
using panel::Plan;

// ---- Plans -----------------------------------------------------------------

// A plan's description as lines: list items, paragraphs and line breaks split
// it, other tags and list markers go, a few entities are decoded.
QStringList introLines(const QString &html);

// "360.0": cents as yuan with one decimal, half a tenth rounded up.
QString shortPrice(qint64 cents);
// The price spread over the period's months, one decimal rounded the same
// way; "0.0" without months.
QString monthlyPrice(qint64 cents, int months);
// "360.00": the order summary's two decimals.
QString twoDecimals(qint64 cents);

// A one-off price: bought once, no period; offered after the standard periods.
inline constexpr const char *kOneTimePeriod = "onetime_price";

int periodMonths(const QString &period);
// The label of a period the sheet offers ("1年", "一次性"), or an empty text for any other key.
QString standardPeriodLabel(const QString &period);
// The standard periods and the one-off price: what a plan can be bought for.
bool isOfferedPeriod(const QString &period);

// The offered periods at least one plan prices, in the standard order.
QStringList offeredPeriods(const QList<Plan> &plans);
// The plan's own offered periods, in the standard order.
QStringList planPeriods(const Plan &plan);
// The period tab after the offered periods changed: kept when still offered,
// else the first offered one, else none.
QString keptPeriodTab(const QStringList &offered, const QString &selected);
// The period the purchase sheet opens at for `wanted` (a tab or a renewal):
// `wanted` when the plan prices it, else the plan's first; none when it has none.
std::optional<QString> sheetPeriod(const Plan &plan, const QString &wanted);

// Whether placing this order replaces a running subscription for another plan
// or another period, so the user is warned first.
bool changeNeedsWarning(const panel::SubscriptionRecord &subscription, qint64 planId, const QString &period,
                        const QList<OrderSummary> &orders);

// ---- Payment ---------------------------------------------------------------

struct MethodIcon {
    enum Kind { Alipay, Wechat, Remote, Neutral };
    Kind kind = Neutral;
    QString url; // for Remote
    bool operator==(const MethodIcon &) const = default;
};
MethodIcon paymentMethodIcon(const PaymentMethod &method);

// The handling fee a method adds to an order's total, in cents, as the panel
// works it out at checkout: the percentage of the total plus the fixed fee,
// rounded to a whole cent, half up. 0 for a free order or a method without fees.
qint64 handlingFee(qint64 totalCents, const PaymentMethod &method);

// The method a checkout uses: the selected one, or for a free order the first
// listed or 1; none when a paid order has no selection.
std::optional<qint64> checkoutMethod(qint64 totalCents, const QList<PaymentMethod> &methods,
                                     std::optional<qint64> selected);

// What a checkout answer asks for next.
struct CheckoutStep {
    bool paid = false;     // paid from the balance: nothing to wait for
    QString qrContent;     // shown as a QR code when not empty
    QString browserUrl;    // opened in the browser when not empty
    bool operator==(const CheckoutStep &) const = default;
};
CheckoutStep checkoutStep(const panel::CheckoutResult &result);

// ---- Order summary card ----------------------------------------------------

struct SummaryRow {
    QString label;
    QString amount; // "¥" and two decimals
    bool operator==(const SummaryRow &) const = default;
};
QString summaryTitle(const OrderDetail &detail);
// The amount rows above the divider; the total row ("支付") follows them.
QList<SummaryRow> summaryRows(const OrderDetail &detail);

// ---- Orders ----------------------------------------------------------------

enum class StatusGroup { Pending, Completed, Cancelled };
StatusGroup statusGroup(int status);
QString statusLabel(int status);
// "all", "pending", "completed", "cancelled", "refunded".
bool passesFilter(int status, const QString &filter);

QString periodLabel(const QString &period);
QString orderTitle(const QString &planName, const QString &period);
QString orderDate(qint64 ms, const QTimeZone &zone = QTimeZone::systemTimeZone());
QString planTraffic(double gigabytes);
QString orderSubtitle(const QString &period, double gigabytes);

} // namespace vexil::commerce
