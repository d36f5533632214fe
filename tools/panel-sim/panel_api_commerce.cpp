// Plans, orders and payment of the simulated panel.

#include "panel_api_replies.h"

#include <algorithm>

namespace panelsim {

HttpResponse PanelApi::plans(Call &)
{
    Json list = Json::array();
    for (const Json &plan : m_state.data["plans"]) {
        if (jsonInt(plan, "show", 1) != 0) {
            list.push_back(publicView(plan));
        }
    }
    return ok(list);
}

Json PanelApi::orderView(const Json &order)
{
    Json view = publicView(order);
    view.erase("user_id");
    const Json *plan = m_state.plan(int(jsonInt(order, "plan_id")));
    view["plan"] = plan ? publicView(*plan) : Json();
    return view;
}

Json *PanelApi::ownOrder(Call &call, const QString &tradeNo)
{
    Json *order = m_state.order(tradeNo.trimmed());
    return order && ownedBy(*order, *call.user) ? order : nullptr;
}

HttpResponse PanelApi::orders(Call &call)
{
    m_state.settleOrders();
    const bool filtered = call.input.contains("status") && !jsonText(call.input, "status").isEmpty();
    const qint64 status = jsonInt(call.input, "status");
    QList<const Json *> mine;
    for (const Json &order : m_state.data["orders"]) {
        if (ownedBy(order, *call.user) && (!filtered || jsonInt(order, "status") == status)) {
            mine << &order;
        }
    }
    std::stable_sort(mine.begin(), mine.end(), [](const Json *a, const Json *b) {
        return jsonInt(*a, "created_at") > jsonInt(*b, "created_at");
    });
    Json list = Json::array();
    for (const Json *order : mine) {
        list.push_back(orderView(*order));
    }
    return ok(list);
}

HttpResponse PanelApi::saveOrder(Call &call)
{
    Json &user = *call.user;
    const QString period = jsonText(call.input, "period");
    m_state.settleOrders();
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
    if (price.is_null()) {
        return refuse(QStringLiteral("该订阅周期无法进行购买，请选择其他周期"));
    }
    const bool active = m_state.planActive(user);
    const bool samePlan = jsonInt(user, "plan_id") == jsonInt(*plan, "id");
    if (period == QLatin1String("reset_price") && (!active || !samePlan)) {
        return refuse(QStringLiteral("订阅已过期或无有效订阅，无法购买重置包"));
    }
    if (!active && jsonInt(*plan, "renew", 1) == 0 && samePlan) {
        return refuse(QStringLiteral("该订阅无法续费，请更换其他订阅"));
    }
    const int type = period == QLatin1String("reset_price") ? 4 : !active ? 1 : samePlan ? 2 : 3;
    const qint64 listPrice = jsonInt(Json{{"p", price}}, "p");
    const qint64 balanceUsed = std::min(listPrice, std::max<qint64>(0, jsonInt(user, "balance")));
    user["balance"] = jsonInt(user, "balance") - balanceUsed;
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
                                          {"total_amount", listPrice - balanceUsed},
                                          {"handling_amount", nullptr},
                                          {"discount_amount", nullptr},
                                          {"surplus_amount", nullptr},
                                          {"refund_amount", nullptr},
                                          {"balance_amount", balanceUsed > 0 ? Json(balanceUsed) : Json()},
                                          {"surplus_order_ids", nullptr},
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
    m_state.settleOrders();
    const QString tradeNo = jsonText(call.input, "trade_no");
    const Json *order = ownOrder(call, tradeNo);
    if (!order) {
        return refuse(QStringLiteral("订单不存在或已支付"));
    }
    Json view = orderView(*order);
    view["try_out_plan_id"] = 0;
    return ok(view);
}

HttpResponse PanelApi::paymentMethods(Call &)
{
    Json list = Json::array();
    for (const Json &method : m_state.data["payment_methods"]) {
        list.push_back(publicView(method));
    }
    return ok(list);
}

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
        return jsonResponse(200, Json{{"type", -1}, {"data", true}});
    }
    const qint64 methodId = jsonInt(call.input, "method");
    const Json *method = nullptr;
    for (const Json &item : m_state.data["payment_methods"]) {
        if (jsonInt(item, "id") == methodId && jsonInt(item, "enable", 1) != 0) {
            method = &item;
        }
    }
    if (!method) {
        return refuse(QStringLiteral("支付方式不可用"));
    }
    (*order)["payment_id"] = methodId;
    (*order)["updated_at"] = PanelState::now();
    (*order)["_checked_out"] = true;
    (*order)["_checks"] = 0;
    const QString page = call.request.localBase() + QStringLiteral("/pay/") + jsonText(*order, "trade_no");
    if (jsonText(*method, "_checkout") == QLatin1String("page")) {
        return jsonResponse(200, Json{{"type", 1}, {"data", toStd(page)}});
    }
    if (jsonText(*method, "payment").contains(QLatin1String("Wechat"), Qt::CaseInsensitive)) {
        return jsonResponse(200, Json{{"type", 0},
                                      {"data", "weixin://wxpay/bizpayurl?pr=" + jsonText(*order, "trade_no").right(8).toStdString()}});
    }
    // The QR code leads to the simulator's own payment page, so "scanning" it works.
    return jsonResponse(200, Json{{"type", 0}, {"data", toStd(page)}});
}

HttpResponse PanelApi::checkOrder(Call &call)
{
    const QString tradeNo = jsonText(call.input, "trade_no");
    m_state.settleOrders();
    Json *order = ownOrder(call, tradeNo);
    if (!order) {
        return refuse(QStringLiteral("订单不存在"));
    }
    const int payAfter = m_state.settings.payAfterChecks;
    if (payAfter > 0 && jsonInt(*order, "status") == 0 && order->value("_checked_out", false)) {
        const qint64 checks = jsonInt(*order, "_checks") + 1;
        (*order)["_checks"] = checks;
        if (checks >= payAfter) {
            m_state.markPaid(*order);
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
    (*order)["status"] = 2;
    (*order)["updated_at"] = PanelState::now();
    // What the balance paid goes back to it.
    const qint64 refund = jsonInt(*order, "balance_amount");
    if (refund > 0) {
        (*call.user)["balance"] = jsonInt(*call.user, "balance") + refund;
    }
    return ok(true);
}

} // namespace panelsim
