// Plans, orders and payment of the simulated panel.

#include "order_amounts.h"
#include "panel_api_replies.h"
#include "v2board_flavour.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace panelsim {

namespace {

// A key needs at least one character before "_price": month_price passes, while a bare "_price" is
// six characters long and does not.
bool isPriceKey(const std::string &key)
{
    return key.size() > 6 && key.ends_with("_price");
}

} // namespace

// Works on a copy, so the cents in the data set stay as they are. Without the v2board flavour each
// price leaves as a floating number, still in cents, carrying the rounding error of a trip through
// yuan. Price columns that hold null are left as null.
Json PanelApi::planView(const Json &plan) const
{
    Json view = publicView(plan);
    if (v2board()) {
        return view;
    }
    for (auto it = view.begin(); it != view.end(); ++it) {
        if (isPriceKey(it.key()) && it.value().is_number()) {
            // 19.99 yuan goes out as 1998.9999999999998.
            it.value() = it.value().get<double>() / 100.0 * 100.0;
        }
    }
    return view;
}

// Gives the whole cents an order is charged, or 0 for a price that is not a number. The two
// branches part on prices such as 1999: V2Board charges 1999, while the other flavours divide to
// 19.99, multiply back to just under 1999 and lose the fraction in the cast, which leaves 1998.
// Rounding in the second branch would hide that lost cent.
qint64 PanelApi::orderPrice(const Json &price) const
{
    if (!price.is_number()) {
        return 0;
    }
    const double cents = price.get<double>();
    // V2Board keeps whole cents; Xboard cuts its yuan times 100: (int)(19.99 * 100) is 1998.
    return v2board() ? qint64(std::llround(cents)) : qint64(cents / 100.0 * 100.0);
}

HttpResponse PanelApi::plans(Call &)
{
    // Starting from an explicit array makes an empty shop answer [] and not null.
    Json list = Json::array();
    for (const Json &plan : m_state.data["plans"]) {
        // A plan without a "show" field counts as shown. saveOrder uses the same default, so a
        // plan listed here is not refused there as missing.
        if (jsonInt(plan, "show", 1) != 0) {
            list.push_back(planView(plan));
        }
    }
    return ok(list);
}

// Shapes one order for both the list and the detail answer. The owner's id is dropped and the plan
// is put in whole, in the flavour's own price form; an order whose plan is gone from the data set
// gets a null plan.
Json PanelApi::orderView(const Json &order)
{
    Json view = publicView(order);
    view.erase("user_id");
    const Json *plan = m_state.plan(int(jsonInt(order, "plan_id")));
    view["plan"] = plan ? planView(*plan) : Json();
    return view;
}

// Returns null both for an unknown number and for another user's order, so callers answer the two
// alike. The pointer leads into the orders array: changes made through it are kept, but adding an
// order may move the array and leave it dangling.
Json *PanelApi::ownOrder(Call &call, const QString &tradeNo)
{
    Json *order = m_state.order(tradeNo.trimmed());
    return order && ownedBy(*order, *call.user) ? order : nullptr;
}

HttpResponse PanelApi::orders(Call &call)
{
    // This counts as a read by the owner, so it must come before the list is built. A freshly paid
    // order is listed with status 1 the first time and with 3 on the next read.
    m_state.settleOrders(call.user);
    // Status 0 is a real filter value and also what jsonInt gives for a missing field, so the
    // presence of the filter has to be tested separately.
    const bool filtered = call.input.contains("status") && !jsonText(call.input, "status").isEmpty();
    const qint64 status = jsonInt(call.input, "status");
    QList<const Json *> mine;
    for (const Json &order : m_state.data["orders"]) {
        if (ownedBy(order, *call.user) && (!filtered || jsonInt(order, "status") == status)) {
            mine << &order;
        }
    }
    // Newest first. Orders made within the same second keep their order in the data set, which
    // keeps the answer the same from call to call.
    std::stable_sort(mine.begin(), mine.end(), [](const Json *a, const Json *b) {
        return jsonInt(*a, "created_at") > jsonInt(*b, "created_at");
    });
    Json list = Json::array();
    for (const Json *order : mine) {
        list.push_back(orderView(*order));
    }
    return ok(list);
}

// Checks run from the user's open orders to the plan, its price and the user's standing, and
// nothing is charged or stored until all have passed. The new order starts at status 0 and gets no
// _opening mark, so settleOrders leaves it alone until markPaid has run.
HttpResponse PanelApi::saveOrder(Call &call)
{
    Json &user = *call.user;
    const QString period = jsonText(call.input, "period");
    // Lets a paid order move on before the check for open ones. The first attempt after a payment
    // may still meet status 1 and be refused; that attempt marks the order as shown, so the next
    // one finds it at 3 and goes through.
    m_state.settleOrders(&user);
    for (const Json &order : m_state.data["orders"]) {
        const qint64 status = jsonInt(order, "status");
        if (ownedBy(order, user) && (status == 0 || status == 1)) {
            return refuse(QStringLiteral("您有未付款或开通中的订单，请稍后再试或将其取消"));
        }
    }
    const Json *plan = m_state.plan(int(jsonInt(call.input, "plan_id")));
    if (!plan || jsonInt(*plan, "show", 1) == 0) {
        return refuse(QStringLiteral("该订阅不存在"));
    }
    const Json price = PanelState::price(*plan, toStd(period));
    // A price of 0 is not null and goes on as a free order; a missing, negative or non-numeric
    // price ends here.
    if (price.is_null()) {
        return refuse(QStringLiteral("该订阅周期无法进行购买，请选择其他周期"));
    }
    const bool active = m_state.planActive(user);
    const bool samePlan = jsonInt(user, "plan_id") == jsonInt(*plan, "id");
    // A reset only clears the traffic used on the running plan, so it needs that very plan to be
    // active.
    if (period == QLatin1String("reset_price") && (!active || !samePlan)) {
        return refuse(QStringLiteral("订阅已过期或无有效订阅，无法购买重置包"));
    }
    if (!active && jsonInt(*plan, "renew", 1) == 0 && samePlan) {
        return refuse(QStringLiteral("该订阅无法续费，请更换其他订阅"));
    }
    // The reset has to be tested first: it has passed the check for an active, equal plan and
    // would otherwise be taken for a renewal. The results are 4 for a reset, 1 without an active
    // plan, 2 for the same plan again and 3 for a change of plan.
    const int type = period == QLatin1String("reset_price") ? 4 : !active ? 1 : samePlan ? 2 : 3;
    // Leaving a running plan for another one credits what is left of it.
    Json creditedIds = nullptr;
    // surplusFor fills creditedIds only when it finds a credit above 0, so in other cases the
    // order stores null there.
    const qint64 surplus = type == 3 ? m_state.surplusFor(user, &creditedIds) : 0;
    // The simulator takes no coupon codes, so nothing is discounted.
    const OrderAmounts amounts = orderAmounts(orderPrice(price), 0, surplus, jsonInt(user, "balance"));
    // The balance is taken when the order is made, not when it is paid. balance_amount on the
    // order records how much, and setOrderStatus gives it back if the order is cancelled while
    // still waiting.
    user["balance"] = jsonInt(user, "balance") - amounts.balance;
    // Amounts of zero are stored as null. jsonInt reads null as 0, so later sums over these fields
    // need no special case.
    const auto orNull = [](qint64 cents) { return cents > 0 ? Json(cents) : Json(); };
    const qint64 now = PanelState::now();
    const QString tradeNo = m_state.newTradeNo();
    m_state.data["orders"].push_back(Json{{"id", m_state.nextId("orders")},
                                          {"user_id", user["id"]},
                                          {"plan_id", (*plan)["id"]},
                                          {"coupon_id", nullptr},
                                          {"payment_id", nullptr},
                                          {"type", type},
                                          {"period", toStd(period)},
                                          {"trade_no", toStd(tradeNo)},
                                          {"callback_no", nullptr},
                                          {"total_amount", amounts.total},
                                          {"handling_amount", nullptr},
                                          {"discount_amount", nullptr},
                                          {"surplus_amount", orNull(amounts.surplus)},
                                          {"refund_amount", orNull(amounts.refund)},
                                          {"balance_amount", orNull(amounts.balance)},
                                          {"surplus_order_ids", creditedIds},
                                          {"status", 0},
                                          {"commission_status", 0},
                                          {"commission_balance", 0},
                                          {"paid_at", nullptr},
                                          {"created_at", now},
                                          {"updated_at", now}});
    return ok(toStd(tradeNo));
}

HttpResponse PanelApi::orderDetail(Call &call)
{
    // Reading the detail moves a paid order on just as the list does, so a client that polls here
    // sees 1 and then 3.
    m_state.settleOrders(call.user);
    const QString tradeNo = jsonText(call.input, "trade_no");
    const Json *order = ownOrder(call, tradeNo);
    if (!order) {
        return refuse(QStringLiteral("订单不存在或已支付"));
    }
    Json view = orderView(*order);
    // Added to the answer only; the stored order does not get this field.
    view["try_out_plan_id"] = 0;
    return ok(view);
}

HttpResponse PanelApi::paymentMethods(Call &call)
{
    Json list = Json::array();
    for (const Json &method : m_state.data["payment_methods"]) {
        Json view = publicView(method);
        // An icon given as a path is a file of the simulator's own; the link
        // names the address the client came in on, so it reaches it from there.
        if (const QString icon = jsonText(view, "icon"); icon.startsWith(u'/')) {
            view["icon"] = toStd(call.request.localBase() + icon);
        }
        // A decimal(5,2) column on V2Board.
        if (v2board() && view.contains("handling_fee_percent")) {
            view["handling_fee_percent"] = decimalText(view["handling_fee_percent"], 2);
        }
        list.push_back(view);
    }
    return ok(list);
}

// Takes a waiting order to payment. An order with nothing to pay is settled on the spot; for the
// rest the chosen method's fee is put on the order and the client gets a link. The order stays at
// status 0 until paymentPage or enough calls of checkOrder pay it.
HttpResponse PanelApi::checkout(Call &call)
{
    const QString tradeNo = jsonText(call.input, "trade_no");
    Json *order = ownOrder(call, tradeNo);
    if (!order || jsonInt(*order, "status") != 0) {
        return refuse(QStringLiteral("订单不存在或已支付"));
    }
    if (jsonInt(*order, "total_amount") <= 0) {
        // Nothing left to pay (the balance covered it): the order opens at once.
        m_state.markPaid(*order);
        // Type -1 with true in place of a link tells the client that there is no page to open.
        return jsonResponse(200, Json{{"type", -1}, {"data", true}});
    }
    const qint64 methodId = jsonInt(call.input, "method");
    const Json *method = nullptr;
    for (const Json &item : m_state.data["payment_methods"]) {
        // A method without an "enable" field counts as enabled.
        if (jsonInt(item, "id") == methodId && jsonInt(item, "enable", 1) != 0) {
            method = &item;
        }
    }
    if (!method) {
        return refuse(QStringLiteral("支付方式不可用"));
    }
    // Both panels charge the method's fee on top: a percentage of the total
    // plus a fixed part in cents, rounded to a cent, kept on the order.
    const double percent = jsonText(*method, "handling_fee_percent").toDouble();
    const qint64 fixed = jsonInt(*method, "handling_fee_fixed");
    (*order)["handling_amount"] = nullptr;
    // With a total of 1999, 2.5 percent and a fixed part of 30 the fee is 49.975 + 30 = 79.975,
    // stored as 80. With neither part set handling_amount stays null, which also drops the fee of
    // a method chosen at an earlier checkout.
    if (fixed != 0 || percent != 0) {
        // PHP's round() takes the figure to 15 significant digits first.
        const double fee = double(jsonInt(*order, "total_amount")) * (percent / 100.0) + double(fixed);
        (*order)["handling_amount"] = qint64(std::round(QString::number(fee, 'g', 15).toDouble()));
    }
    (*order)["payment_id"] = methodId;
    (*order)["updated_at"] = PanelState::now();
    (*order)["_checked_out"] = true;
    (*order)["_checks"] = 0;
    // Both answers lead to the simulator's own payment page, so opening the
    // page or "scanning" the QR code with any browser pays.
    const QString page = call.request.localBase() + QStringLiteral("/pay/") + jsonText(*order, "trade_no");
    // A method whose "_checkout" is missing or anything but "page" gets type 0. The link in the
    // answer is the same for both.
    const int type = jsonText(*method, "_checkout") == QLatin1String("page") ? 1 : 0;
    return jsonResponse(200, Json{{"type", type}, {"data", toStd(page)}});
}

// Answers a client that polls for its payment, and can make the payment happen by itself. With
// payAfterChecks at 3, the first two polls after checkout return 0, the third pays the order and
// returns 1, and the fourth returns 3. A setting of 0 turns this off, and each new checkout starts
// the count again.
HttpResponse PanelApi::checkOrder(Call &call)
{
    const QString tradeNo = jsonText(call.input, "trade_no");
    m_state.settleOrders(call.user);
    Json *order = ownOrder(call, tradeNo);
    if (!order) {
        return refuse(QStringLiteral("订单不存在"));
    }
    const int payAfter = m_state.settings.payAfterChecks;
    if (payAfter > 0 && jsonInt(*order, "status") == 0 && order->value("_checked_out", false)) {
        const qint64 checks = jsonInt(*order, "_checks") + 1;
        (*order)["_checks"] = checks;
        if (checks >= payAfter) {
            // The true says that this very answer is the owner's first sight of status 1. Without
            // it one more poll would return 1 before the order reads 3.
            m_state.markPaid(*order, true);
            std::fprintf(stderr, "panel-sim: order %s paid after %lld status checks\n", qPrintable(tradeNo),
                         static_cast<long long>(checks));
            std::fflush(stderr);
        }
    }
    return ok(jsonInt(*order, "status"));
}

HttpResponse PanelApi::cancelOrder(Call &call)
{
    const QString tradeNo = jsonText(call.input, "trade_no");
    if (tradeNo.isEmpty()) {
        return refuse(QStringLiteral("参数错误"), 422);
    }
    Json *order = ownOrder(call, tradeNo);
    if (!order) {
        return refuse(QStringLiteral("订单不存在"));
    }
    if (jsonInt(*order, "status") != 0) {
        return refuse(QStringLiteral("只可以取消待支付订单"));
    }
    // The status is still 0 here, which is the condition setOrderStatus needs to return the
    // balance part to the user.
    m_state.setOrderStatus(*order, 2);
    return ok(true);
}

// ---- payments

bool PanelApi::payOrder(const QString &tradeNo, QString *error)
{
    // No reader is given, as a payment is not the owner looking at the order. Orders already shown
    // are completed, but none is newly marked as shown.
    m_state.settleOrders();
    Json *order = m_state.order(tradeNo.trimmed());
    if (!order) {
        *error = QStringLiteral("no order %1").arg(tradeNo);
        return false;
    }
    // This keeps a second visit to the payment page from paying again, which would add another
    // period to the user's plan.
    if (jsonInt(*order, "status") != 0) {
        *error = QStringLiteral("order %1 is not waiting for payment (status %2)").arg(tradeNo).arg(jsonInt(*order, "status"));
        return false;
    }
    m_state.markPaid(*order);
    return true;
}

namespace {

QString statusName(qint64 status)
{
    switch (status) {
    case 0: return QStringLiteral("待支付");
    case 1: return QStringLiteral("开通中");
    case 2: return QStringLiteral("已取消");
    case 3: return QStringLiteral("已完成");
    case 4: return QStringLiteral("已折抵");
    default: return QStringLiteral("状态 %1").arg(status);
    }
}

// The title is escaped here, but the body goes in as HTML, so callers must escape the values they
// build into it.
QByteArray simplePage(const QString &title, const QString &body)
{
    return QStringLiteral("<!doctype html><meta charset=utf-8><title>panel-sim %1</title><h1>%1</h1>%2")
        .arg(title.toHtmlEscaped(), body)
        .toUtf8();
}

} // namespace

HttpResponse PanelApi::paymentPage(const HttpRequest &request)
{
    // Relies on being called only for paths that begin with "/pay/"; the prefix is cut off by
    // length and not checked.
    const QString tradeNo = request.path.mid(QStringLiteral("/pay/").size());
    HttpResponse response;
    response.contentType = "text/html; charset=utf-8";
    const Json *order = m_state.order(tradeNo);
    if (!order) {
        response.status = 404;
        response.body = simplePage(QStringLiteral("订单不存在"), QString());
        return response;
    }
    // What the provider takes: the total and the method's fee.
    const qint64 charged = jsonInt(*order, "total_amount") + jsonInt(*order, "handling_amount");
    const QString about = QStringLiteral("<p>订单 %1</p><p>金额 ¥%2</p>")
                              .arg(tradeNo.toHtmlEscaped())
                              .arg(double(charged) / 100.0, 0, 'f', 2);
    // Opening the link pays, as a provider's page does once the buyer has
    // confirmed: a browser, a scanned QR code or curl completes the purchase.
    // HEAD only asks whether the page is there.
    QString error;
    // The method is tested first, so a HEAD request never reaches payOrder. The error text is not
    // used, since the status read below tells the visitor why nothing was paid.
    if (request.method != "HEAD" && payOrder(tradeNo, &error)) {
        std::fprintf(stderr, "panel-sim: order %s paid on its payment page\n", qPrintable(tradeNo));
        std::fflush(stderr);
        response.body = simplePage(QStringLiteral("支付成功"), about + QStringLiteral("<p>可以回到客户端。</p>"));
        return response;
    }
    // Read again from the same record, because payOrder may just have completed an order on its
    // way. A status of 0 at this point comes from a HEAD request; a repeated visit finds 1 or 3
    // and is told that nothing changed.
    const qint64 status = jsonInt(*order, "status");
    response.body = status == 0 ? simplePage(QStringLiteral("模拟支付"), about + QStringLiteral("<p>打开此页即付款。</p>"))
                                : simplePage(QStringLiteral("无需支付"),
                                             about + QStringLiteral("<p>此订单%1，未作改动。</p>").arg(statusName(status)));
    return response;
}

} // namespace panelsim
