#include "account/account_view.h"

#include "account/account_rules.h"
#include "panel/account_api.h"
#include "panel/commerce_api.h"
#include "panel/panel_clock.h"
#include "panel/support_api.h"
#include "services/invite_rules.h"
#include "services/traffic_rules.h"

#include <algorithm>

namespace vexil::account {

namespace {

using panel::Json;

// Pages of commission entries read at most: a support person wants the
// recent ones, and a panel that keeps counting must not keep the tool going.
constexpr int kCommissionPages = 20;

std::string day(const QDate &date)
{
    return date.toString(QStringLiteral("yyyy-MM-dd")).toStdString();
}

Json dayOrNull(const QDate &date)
{
    return date.isValid() ? Json(day(date)) : Json(nullptr);
}

Json openTicketAnswered(const QList<panel::Ticket> &tickets)
{
    const auto open = std::find_if(tickets.cbegin(), tickets.cend(), [](const panel::Ticket &t) { return t.status == 0; });
    return open == tickets.cend() ? Json(nullptr) : Json(open->replyStatus == 1);
}

QCoro::Task<Json> commissionEntries(panel::PanelClient &panel, QString authData)
{
    Json entries = Json::array();
    qint64 loaded = 0;
    for (int page = 1; page <= kCommissionPages; ++page) {
        auto reading = panel::fetchInviteCommissionLogs(panel, authData, page, services::kCommissionPageSize);
        const panel::CommissionPage got = co_await reading;
        for (const panel::CommissionEntry &entry : got.items) {
            entries.push_back(Json{{"tradeNo", entry.tradeNo.toStdString()},
                                   {"orderAmountCents", entry.orderAmountCents},
                                   {"amountCents", entry.amountCents},
                                   {"credited", services::entryCredited(entry.status)},
                                   {"createdOn", entry.createdAtMillis > 0
                                                     ? Json(day(panel::panelDate(entry.createdAtMillis)))
                                                     : Json(nullptr)}});
        }
        loaded += services::kCommissionPageSize;
        if (got.items.isEmpty() || !services::moreToLoad(loaded, got.total)) {
            break;
        }
    }
    co_return entries;
}

} // namespace

QCoro::Task<Json> readAccountView(panel::PanelClient &panel, QString authData, QDateTime now)
{
    auto userReading = panel::getUserInfo(panel, authData);
    const panel::UserInfo user = co_await userReading;
    auto subscribeReading = panel::getSubscribe(panel, authData);
    const panel::SubscriptionRecord sub = co_await subscribeReading;
    auto plansReading = panel::fetchUserPlans(panel, authData);
    const QList<panel::Plan> plans = co_await plansReading;
    auto ordersReading = panel::fetchUserOrders(panel, authData);
    const QList<panel::OrderSummary> orders = co_await ordersReading;
    auto ticketsReading = panel::fetchUserTickets(panel, authData);
    QList<panel::Ticket> tickets = co_await ticketsReading;
    auto settling = panel::settleOpenTicket(panel, authData, tickets);
    co_await settling;
    auto trafficReading = panel::fetchTrafficLog(panel, authData);
    const QList<panel::TrafficRecord> log = co_await trafficReading;
    auto entriesReading = commissionEntries(panel, authData);
    const Json entries = co_await entriesReading;

    const services::BillingCycle cycle = services::billingCycle(services::ResetTerms::of(sub), now);
    const services::CycleTraffic traffic =
        services::cycleTraffic(log, cycle, services::rowBytesOf(panel.apiFamily()));
    const qint64 used = sub.uploadBytes + sub.downloadBytes;
    co_return Json{{"planName", sub.planName.toStdString()},
                   {"expiresOn", sub.expireDateLabel.isEmpty() ? Json(nullptr) : Json(sub.expireDateLabel.toStdString())},
                   {"renewable", isRenewable(sub, plans)},
                   {"trafficUsedBytes", used},
                   {"trafficTotalBytes", sub.transferEnableBytes},
                   {"trafficRemainingBytes", std::max<qint64>(0, sub.transferEnableBytes - used)},
                   {"nextResetOn", dayOrNull(cycle.nextReset)},
                   {"cycleFirstDay", day(cycle.start.date())},
                   {"cycleLastDay", day(cycle.end.date().addDays(-1))},
                   {"cycleMonthly", cycle.monthly},
                   {"cycleFromDay", day(cycle.from.date())},
                   {"cycleUploadBytes", traffic.uploadBytes},
                   {"cycleDownloadBytes", traffic.downloadBytes},
                   {"cycleBilledBytes", traffic.billedBytes},
                   {"openTicketAnswered", openTicketAnswered(tickets)},
                   {"unpaidOrders", unpaidOrderCount(orders)},
                   {"commissionBalanceCents", user.commissionBalanceCents},
                   {"commissionEntries", entries}};
}

} // namespace vexil::account
