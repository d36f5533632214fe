#pragma once

// The buying calls of the panel: plans, orders, payment methods, checkout.

#include "panel/panel_client.h"
#include "panel/panel_parse.h"

#include <QList>
#include <QMap>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace vexil::panel {

// The key points at a string literal and is not owned; it is looked up in Plan::prices.
struct PeriodInfo {
    const char *key;
    QString label;
    int months;
};
// The six subscription periods, in the order every screen lists them.
const QList<PeriodInfo> &standardPeriods();
// Kept out of standardPeriods and refused by Plan::offers, although its price may sit in
// Plan::prices.
inline constexpr const char *kResetPeriod = "reset_price";

struct Plan {
    qint64 id = 0;
    QString name;
    QString content;     // plain text
    QString contentHtml; // as the panel wrote it: its list items and paragraphs are lines
    QMap<QString, qint64> prices; // period key -> cents
    // Periods priced at zero or null are not in the map, so they count as not offered.
    bool offers(const QString &period) const { return period != QLatin1StringView(kResetPeriod) && prices.contains(period); }
    static Plan fromJson(const Json &object);
};

// fromJson fills these fields by position, so their order matters.
struct OrderSummary {
    QString tradeNo;
    qint64 planId = 0;
    QString period;
    int status = 0;
    qint64 createdAtMillis = 0;
    QString planName;
    qint64 totalAmountCents = 0;
    static OrderSummary fromJson(const Json &object);
};

struct OrderDetail {
    QString tradeNo;
    QString period;
    QString planName;
    qint64 listPriceCents = 0;
    qint64 surplusAmountCents = 0;
    qint64 balanceAmountCents = 0;
    qint64 discountAmountCents = 0;
    qint64 totalAmountCents = 0;
    // The fee of the method chosen at the last checkout; 0 before one.
    qint64 handlingAmountCents = 0;
    int status = 0;
    qint64 createdAtMillis = 0;
    double transferEnableBytes = 0; // the panel gives gigabytes here, not always whole
    static OrderDetail fromBody(const QString &body);
};

struct PaymentMethod {
    qint64 id = 0;
    QString name;
    QString payment;
    QString icon;
    qint64 handlingFeeFixedCents = 0; // "handling_fee_fixed", in cents
    double handlingFeePercent = 0;    // "handling_fee_percent", 0.6 for 0.6 %
};

struct CheckoutResult {
    int type = 0;
    QString data;
    static CheckoutResult fromBody(const QString &body);
};

QList<Plan> plansFromBody(const QString &body);
QList<OrderSummary> ordersFromBody(const QString &body);
QString tradeNoFromBody(const QString &body);
QList<PaymentMethod> paymentMethodsFromBody(const QString &body);

QCoro::Task<QList<Plan>> fetchUserPlans(PanelClient &panel, QString authData);
QCoro::Task<QList<OrderSummary>> fetchUserOrders(PanelClient &panel, QString authData, std::optional<int> status = {});
QCoro::Task<std::optional<OrderSummary>> fetchFirstPendingOrder(PanelClient &panel, QString authData);
QCoro::Task<QString> createOrder(PanelClient &panel, QString authData, qint64 planId, QString period);
QCoro::Task<OrderDetail> fetchOrderDetail(PanelClient &panel, QString authData, QString tradeNo);
QCoro::Task<QList<PaymentMethod>> fetchPaymentMethods(PanelClient &panel, QString authData);
QCoro::Task<CheckoutResult> checkoutOrder(PanelClient &panel, QString authData, QString tradeNo, qint64 methodId);
QCoro::Task<int> checkOrderStatus(PanelClient &panel, QString authData, QString tradeNo);
QCoro::Task<> cancelOrder(PanelClient &panel, QString authData, QString tradeNo);

} // namespace vexil::panel
