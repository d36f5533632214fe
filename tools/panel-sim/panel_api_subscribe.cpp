// The subscription record and its reset, as each flavour's panel answers.

#include "panel_api_replies.h"
#include "v2board_flavour.h"

namespace panelsim {

namespace {

// Xboard's getSubscribe hands out its own plan model (app/Models/Plan.php):
// the prices in one "prices" object keyed by period, in yuan as the
// administrator typed them, and the flags as booleans. The simulator keeps
// plans as V2Board's columns (cents), which is what V2Board sends.
Json xboardPlan(const Json &plan)
{
    static const std::pair<const char *, const char *> kPeriods[] = {
        {"month_price", "monthly"},        {"quarter_price", "quarterly"},   {"half_year_price", "half_yearly"},
        {"year_price", "yearly"},          {"two_year_price", "two_yearly"}, {"three_year_price", "three_yearly"},
        {"onetime_price", "onetime"},      {"reset_price", "reset_traffic"}};
    Json view = publicView(plan);
    Json prices = Json::object();
    for (const auto &[column, period] : kPeriods) {
        const Json value = view.value(column, Json());
        view.erase(column);
        if (value.is_number() && value.get<double>() > 0) {
            prices[period] = value.get<double>() / 100.0;
        }
    }
    view["prices"] = prices;
    view["renew"] = jsonInt(plan, "renew", 1) != 0;
    view["show"] = jsonInt(plan, "show", 1) != 0;
    view["sell"] = jsonInt(plan, "sell", 1) != 0;
    return view;
}

} // namespace

HttpResponse PanelApi::getSubscribe(Call &call)
{
    const Json &u = *call.user;
    const Json *plan = m_state.plan(int(jsonInt(u, "plan_id")));
    const QString token = jsonText(u, "token");
    const QString url = call.request.localBase() + QStringLiteral("/api/v1/client/subscribe?token=")
                        + QString::fromLatin1(QUrl::toPercentEncoding(token));
    const qint64 now = PanelState::now();
    const Json &site = m_state.data["site"];
    Json record = Json{{"plan_id", u.value("plan_id", Json())},
                       {"token", toStd(token)},
                       {"expired_at", u.value("expired_at", Json())},
                       {"u", u.value("u", Json(0))},
                       {"d", u.value("d", Json(0))},
                       {"transfer_enable", u.value("transfer_enable", Json(0))},
                       {"email", u.value("email", Json(""))},
                       {"uuid", u.value("uuid", Json(""))}};
    if (plan) {
        record["plan"] = v2board() ? publicView(*plan) : xboardPlan(*plan);
    }
    if (!v2board()) {
        record["device_limit"] = plan ? plan->value("device_limit", Json()) : Json();
        record["speed_limit"] = plan ? plan->value("speed_limit", Json()) : Json();
    }
    // Xboard added next_reset_at on 2025-07-19; V2Board and the Xboard before never had it.
    if (!v2board() && !xboard2025()) {
        const qint64 next = nextResetAt(u, plan, site, now);
        record["next_reset_at"] = next > 0 ? Json(next) : Json();
    }
    record["subscribe_url"] = toStd(url);
    record["reset_day"] = resetDaysLeft(u, plan, site, now);
    return ok(record);
}

// The website's "重置订阅": a new client token and uuid, so every
// subscription link given out before stops working.
HttpResponse PanelApi::resetSecurity(Call &call)
{
    Json &u = *call.user;
    u["uuid"] = toStd(QUuid::createUuid().toString(QUuid::WithoutBraces));
    u["token"] = QCryptographicHash::hash(QUuid::createUuid().toByteArray(), QCryptographicHash::Md5).toHex().toStdString();
    return ok(toStd(call.request.localBase() + QStringLiteral("/api/v1/client/subscribe?token=") + jsonText(u, "token")));
}

} // namespace panelsim
