/*
 * Turns the shop side of the panel's HTTP interface into typed values. Each fetching or ordering
 * coroutine builds a path or JSON body, awaits PanelClient::request and hands the answer's text to
 * a parser. The parsers keep no shared state, which is what lets them run off the calling thread
 * when a body is large. Missing fields are mostly let through, but an order detail or a new order
 * without a trade number is an error, because detail, checkout, status and cancel requests all
 * name the order by it. Prices and order amounts are held as whole cents.
 */
#include "commerce_api.h"
#include "json/json_limits.h"

#include "app/off_thread.h"
#include "panel_errors.h"

#include <algorithm>
#include <cmath>

namespace vexil::panel {

namespace {

// Callers pass the result of member() straight in, so value is a null pointer when the key is
// absent. List prices in OrderDetail do not come through here, because they are cut rather than
// rounded.
qint64 cents(const Json *value)
{
    return clampedRound(amount(value));
}

// The nested plan wins over the flat field unless its name is absent or null:
// {"plan":{"name":null},"plan_name":"Pro"} gives "Pro". An empty string as the nested name still
// wins.
QString planNameOf(const Json &object)
{
    const Json *plan = member(object, "plan");
    const Json *name = plan && plan->is_object() ? member(*plan, "name") : nullptr;
    return asText(name && !name->is_null() ? name : member(object, "plan_name"));
}

} // namespace

// Built on the first call and shared by reference afterwards. The reset price is not a length of
// time and is left out, just as Plan::offers() refuses it.
const QList<PeriodInfo> &standardPeriods()
{
    static const QList<PeriodInfo> periods = {
        {"three_year_price", QStringLiteral("3年"), 36}, {"two_year_price", QStringLiteral("2年"), 24},
        {"year_price", QStringLiteral("1年"), 12},       {"half_year_price", QStringLiteral("6个月"), 6},
        {"quarter_price", QStringLiteral("3个月"), 3},   {"month_price", QStringLiteral("1个月"), 1},
    };
    return periods;
}

Plan Plan::fromJson(const Json &object)
{
    Plan plan;
    plan.id = asInteger(member(object, "id"));
    plan.name = asText(member(object, "name"));
    plan.contentHtml = asText(member(object, "content"));
    plan.content = plainText(plan.contentHtml);
    // The first price stored under a key stays, so the order of the two loops below decides which
    // source wins. NaN as the fallback makes an unreadable value fail the isfinite test, and zero
    // or negative prices are dropped, so a key in the map means a real price.
    const auto take = [&plan](const std::string &key, const Json &value) {
        const double d = asNumber(&value, std::nan(""));
        if (std::isfinite(d) && d > 0 && !plan.prices.contains(QString::fromStdString(key))) {
            plan.prices.insert(QString::fromStdString(key), clampedRound(d));
        }
    };
    // A copy, because a "prices" field that arrives as JSON text is replaced by its parsed form.
    // Anything that is not an object in the end adds nothing.
    Json prices = member(object, "prices") ? *member(object, "prices") : Json();
    if (prices.is_string() && !QString::fromStdString(prices.get<std::string>()).trimmed().isEmpty()) {
        prices = json::parseLimitedOrDiscarded(prices.get<std::string>()); // discarded when unreadable
    }
    if (prices.is_object()) {
        for (const auto &item : prices.items()) {
            take(item.key(), item.value());
        }
    }
    if (object.is_object()) {
        for (const auto &item : object.items()) {
            // "_price" is six characters, so the size test demands a name before it: "month_price"
            // passes and a bare "_price" does not. "reset_price" passes too and is kept in the
            // map.
            if (item.key().size() > 6 && item.key().ends_with("_price")) {
                take(item.key(), item.value());
            }
        }
    }
    return plan;
}

OrderSummary OrderSummary::fromJson(const Json &object)
{
    // The values are matched to the struct by position. Reordering the fields in the header
    // without this list would put numbers in the wrong place, often without a compile error. An
    // order without a trade number is not refused here.
    return {asText(member(object, "trade_no")),         asInteger(member(object, "plan_id")),
            asText(member(object, "period")),           int(asInteger(member(object, "status"))),
            panelTimeMs(member(object, "created_at")),  planNameOf(object),
            cents(member(object, "total_amount"))};
}

// Throws when "data" is not an object or the trade number is blank; an absent plan merely leaves
// the plan's name, list price and traffic at their empty values.
OrderDetail OrderDetail::fromBody(const QString &body)
{
    const Json parsed = parseBody(body);
    const Json *data = member(parsed, "data");
    if (!data || !data->is_object()) {
        throw PassportApiError(QStringLiteral("missing order detail"));
    }
    OrderDetail d;
    d.tradeNo = asText(member(*data, "trade_no")).trimmed();
    if (d.tradeNo.isEmpty()) {
        throw PassportApiError(QStringLiteral("missing trade_no"));
    }
    d.period = asText(member(*data, "period")).trimmed();
    const Json *plan = member(*data, "plan");
    const bool hasPlan = plan && plan->is_object();
    d.planName = hasPlan ? asText(member(*plan, "name")).trimmed() : QString();
    // The period doubles as the key of its price inside the plan, so "month_price" reads
    // plan["month_price"]. That is why it was trimmed first.
    if (hasPlan && !d.period.isEmpty()) {
        // The order was priced from this figure cut to whole cents (Xboard
        // sends yuan times 100 as a float, 1998.9999999999998 for 19.99, and
        // charges 1998): cut the same way, the summary adds up to its total.
        d.listPriceCents = clampedInteger(amount(member(*plan, d.period.toStdString().c_str())));
    }
    d.surplusAmountCents = cents(member(*data, "surplus_amount"));
    d.balanceAmountCents = cents(member(*data, "balance_amount"));
    d.discountAmountCents = cents(member(*data, "discount_amount"));
    d.totalAmountCents = cents(member(*data, "total_amount"));
    d.handlingAmountCents = cents(member(*data, "handling_amount"));
    d.status = int(asInteger(member(*data, "status")));
    d.createdAtMillis = panelTimeMs(member(*data, "created_at"));
    d.transferEnableBytes = hasPlan ? asNumber(member(*plan, "transfer_enable")) : 0;
    return d;
}

CheckoutResult CheckoutResult::fromBody(const QString &body)
{
    const Json parsed = parseBody(body);
    // Both keys sit at the top level of the answer, with "type" beside "data" rather than inside
    // it.
    return {int(asInteger(member(parsed, "type"))), asText(member(parsed, "data"))};
}

QList<Plan> plansFromBody(const QString &body)
{
    const Json parsed = parseBody(body);
    QList<Plan> plans;
    for (const Json &item : asList(member(parsed, "data"))) {
        plans << Plan::fromJson(item);
    }
    return plans;
}

QList<OrderSummary> ordersFromBody(const QString &body)
{
    const Json parsed = parseBody(body);
    QList<OrderSummary> orders;
    for (const Json &item : asList(member(parsed, "data"))) {
        orders << OrderSummary::fromJson(item);
    }
    return orders;
}

// Takes {"data":"T1"} as well as {"data":{"trade_no":"T1"}}; both give "T1". Any other shape, such
// as a number, leaves the text empty and throws.
QString tradeNoFromBody(const QString &body)
{
    const Json parsed = parseBody(body);
    const Json *data = member(parsed, "data");
    QString tradeNo;
    if (data && data->is_string()) {
        tradeNo = asText(data).trimmed();
    } else if (data && data->is_object()) {
        tradeNo = asText(member(*data, "trade_no")).trimmed();
    }
    if (tradeNo.isEmpty()) {
        throw PassportApiError(QStringLiteral("missing trade_no"));
    }
    return tradeNo;
}

QList<PaymentMethod> paymentMethodsFromBody(const QString &body)
{
    const Json parsed = parseBody(body);
    QList<PaymentMethod> methods;
    const Json *data = member(parsed, "data");
    // No list means no methods to offer, not an error.
    if (!data || !data->is_array()) {
        return methods;
    }
    for (const Json &item : *data) {
        // Both fees may be null, and the percentage a decimal column's text ("0.60").
        const double percent = amount(member(item, "handling_fee_percent"));
        // The percentage is capped, so 250 becomes 100. The values are positional and must follow
        // the field order of PaymentMethod.
        methods << PaymentMethod{asInteger(member(item, "id")),  asText(member(item, "name")),
                                 asText(member(item, "payment")), asText(member(item, "icon")),
                                 cents(member(item, "handling_fee_fixed")), std::min(percent, 100.0)};
    }
    return methods;
}

QCoro::Task<QList<Plan>> fetchUserPlans(PanelClient &panel, QString authData)
{
    auto task = panel.request(QStringLiteral("/api/v1/user/plan/fetch"), getRequest(panel.authHeaders(authData)));
    const PanelResponse r = co_await task;
    // The lambda owns its copy of the body, so it does not depend on this coroutine's variables if
    // it runs on another thread. The other calls below do the same.
    auto reading = app::offThreadIfLarge(r.body, [body = r.body] { return plansFromBody(body); });
    co_return co_await reading;
}

QCoro::Task<QList<OrderSummary>> fetchUserOrders(PanelClient &panel, QString authData, std::optional<int> status)
{
    QString path = QStringLiteral("/api/v1/user/order/fetch");
    // Tests whether a status was given, not its value: 0 is a real filter and yields "?status=0",
    // while no status asks for the list unfiltered.
    if (status) {
        path += QStringLiteral("?status=") + QString::number(*status);
    }
    auto task = panel.request(path, getRequest(panel.authHeaders(authData)));
    const PanelResponse r = co_await task;
    auto reading = app::offThreadIfLarge(r.body, [body = r.body] { return ordersFromBody(body); });
    co_return co_await reading;
}

QCoro::Task<std::optional<OrderSummary>> fetchFirstPendingOrder(PanelClient &panel, QString authData)
{
    auto task = fetchUserOrders(panel, authData, 0);
    const QList<OrderSummary> orders = co_await task;
    // Relies on the panel having applied the filter for status 0; the status of each order is not
    // compared again. Orders without a usable trade number are passed over, since nothing further
    // could be done with them.
    for (const OrderSummary &order : orders) {
        if (!order.tradeNo.trimmed().isEmpty()) {
            co_return order;
        }
    }
    co_return std::nullopt;
}

// An exception does not prove that no order exists: the request may have arrived and its answer
// been lost or lacked a trade number.
QCoro::Task<QString> createOrder(PanelClient &panel, QString authData, qint64 planId, QString period)
{
    Json body = Json::object();
    body["plan_id"] = planId;
    body["period"] = period.toStdString();
    auto task = panel.request(QStringLiteral("/api/v1/user/order/save"), postRequest(panel.authHeaders(authData), body));
    const PanelResponse r = co_await task;
    auto reading = app::offThreadIfLarge(r.body, [body = r.body] { return tradeNoFromBody(body); });
    co_return co_await reading;
}

QCoro::Task<OrderDetail> fetchOrderDetail(PanelClient &panel, QString authData, QString tradeNo)
{
    // Encoding keeps a character such as "&" inside the value instead of starting another
    // parameter.
    auto task = panel.request(QStringLiteral("/api/v1/user/order/detail?trade_no=") + percentEncode(tradeNo),
                              getRequest(panel.authHeaders(authData)));
    const PanelResponse r = co_await task;
    auto reading = app::offThreadIfLarge(r.body, [body = r.body] { return OrderDetail::fromBody(body); });
    co_return co_await reading;
}

QCoro::Task<QList<PaymentMethod>> fetchPaymentMethods(PanelClient &panel, QString authData)
{
    auto task = panel.request(QStringLiteral("/api/v1/user/order/getPaymentMethod"), getRequest(panel.authHeaders(authData)));
    const PanelResponse r = co_await task;
    auto reading = app::offThreadIfLarge(r.body, [body = r.body] { return paymentMethodsFromBody(body); });
    co_return co_await reading;
}

QCoro::Task<CheckoutResult> checkoutOrder(PanelClient &panel, QString authData, QString tradeNo, qint64 methodId)
{
    Json body = Json::object();
    body["trade_no"] = tradeNo.toStdString();
    body["method"] = methodId;
    // Envelope::None skips the status and success check for a 2xx answer, so the caller has to
    // judge the outcome from the returned type and data.
    auto task = panel.request(QStringLiteral("/api/v1/user/order/checkout"),
                              postRequest(panel.authHeaders(authData), body, Envelope::None));
    const PanelResponse r = co_await task;
    auto reading = app::offThreadIfLarge(r.body, [body = r.body] { return CheckoutResult::fromBody(body); });
    co_return co_await reading;
}

QCoro::Task<int> checkOrderStatus(PanelClient &panel, QString authData, QString tradeNo)
{
    auto task = panel.request(QStringLiteral("/api/v1/user/order/check?trade_no=") + percentEncode(tradeNo),
                              getRequest(panel.authHeaders(authData)));
    const PanelResponse r = co_await task;
    // The parsed body is a temporary that lives until the end of this statement, so the pointer
    // from member() must be used within it.
    co_return int(asInteger(member(parseBody(r.body), "data")));
}

QCoro::Task<> cancelOrder(PanelClient &panel, QString authData, QString tradeNo)
{
    Json body = Json::object();
    body["trade_no"] = tradeNo.toStdString();
    auto task = panel.request(QStringLiteral("/api/v1/user/order/cancel"), postRequest(panel.authHeaders(authData), body));
    // The answer's content is not read; returning without an exception is the sign of success.
    co_await task;
}

} // namespace vexil::panel
