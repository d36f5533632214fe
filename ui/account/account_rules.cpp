/*
 * Derives the account tab's texts, counts and plan states from panel records, with no state of its
 * own. The plan rules build on each other: isPaidPlan() feeds the subscribed state, the renewal
 * check and the button text, and isSubscribed() feeds the badge. Missing data has a defined result
 * in each rule, such as a placeholder text or no period, so callers can pass default records and
 * empty lists.
 */
#include "account_rules.h"

#include <algorithm>

namespace vexil::account {

namespace {

const QString kCurrencyPrefix = QStringLiteral("CN¥ ");

bool isPaidPlan(const SubscriptionRecord &subscription)
{
    // An id of 0 or less counts as no plan. A trial is not a paid plan even while it runs, so its
    // badge reads "未订阅".
    return subscription.planId > 0 && !isTrialPlan(subscription.planName);
}

} // namespace

// ---- Header

QString noAccountText()
{
    return QStringLiteral("未取得账号");
}

QString nameLine(const UserInfo &user)
{
    if (user.email.isEmpty()) {
        return noAccountText();
    }
    const qsizetype at = user.email.indexOf(u'@');
    // "ann@host" gives "ann"; an address that starts with the "@" gives an empty line.
    return at < 0 ? user.email : user.email.left(at);
}

QString addressLine(const UserInfo &user)
{
    return user.email.isEmpty() ? noAccountText() : user.email;
}

// ---- Plan state

bool isTrialPlan(const QString &planName)
{
    return planName.contains(QStringLiteral("试用")) || planName.contains(QStringLiteral("試用"));
}

bool isSubscribed(const SubscriptionRecord &subscription)
{
    return isPaidPlan(subscription) && subscription.isActive;
}

bool isExpired(const SubscriptionRecord &subscription)
{
    return !subscription.expireDateLabel.isEmpty() && !subscription.isActive;
}

bool hasPurchasablePeriod(const QList<Plan> &plans, qint64 planId)
{
    const auto plan = std::find_if(plans.cbegin(), plans.cend(), [&](const Plan &p) { return p.id == planId; });
    if (plan == plans.cend()) {
        return false; // taken off sale: nothing to renew it with
    }
    return std::any_of(panel::standardPeriods().cbegin(), panel::standardPeriods().cend(),
                       [&](const panel::PeriodInfo &period) {
                           // A period missing from the price map reads as 0 and so counts as not
                           // for sale.
                           return plan->prices.value(QLatin1StringView(period.key), 0) > 0;
                       });
}

bool isRenewable(const SubscriptionRecord &subscription, const QList<Plan> &plans)
{
    // A plan its operator closed to renewals is refused by the panel at the order.
    return isPaidPlan(subscription) && subscription.renewable && hasPurchasablePeriod(plans, subscription.planId);
}

std::optional<QString> lastPaidPeriod(const QList<OrderSummary> &orders, qint64 planId)
{
    // Pointers into the caller's list, which stays unchanged for the whole call; only the chosen
    // period is copied out.
    QList<const OrderSummary *> paid;
    for (const OrderSummary &order : orders) {
        if ((order.status == 1 || order.status == 3) && !order.period.trimmed().isEmpty()) {
            paid << &order;
        }
    }
    if (paid.isEmpty()) {
        return std::nullopt;
    }
    // Stable, so that orders made in the same instant keep the panel's order.
    std::stable_sort(paid.begin(), paid.end(), [](const OrderSummary *a, const OrderSummary *b) {
        return a->createdAtMillis > b->createdAtMillis;
    });
    const OrderSummary *chosen = paid.first();
    if (planId > 0) {
        // The list is sorted newest first, so the first match is the plan's latest order. With a
        // newer order for plan 2 and an older one for plan 5, planId 5 picks the older order,
        // while planId 9 matches none and keeps the newer.
        const auto same = std::find_if(paid.cbegin(), paid.cend(),
                                       [planId](const OrderSummary *o) { return o->planId == planId; });
        if (same != paid.cend()) {
            chosen = *same;
        }
    }
    return chosen->period.trimmed();
}

// ---- Plan card

QString planButtonText(const SubscriptionRecord &subscription)
{
    return isPaidPlan(subscription) ? QStringLiteral("转换套餐") : QStringLiteral("选购套餐");
}

QString subscriptionBadge(const SubscriptionRecord &subscription)
{
    return isSubscribed(subscription) ? QStringLiteral("订阅中") : QStringLiteral("未订阅");
}

QString planNameText(const SubscriptionRecord &subscription)
{
    const QString name = subscription.planName.trimmed();
    return name.isEmpty() ? QStringLiteral("暂无套餐") : name;
}

QString expiryText(const SubscriptionRecord &subscription)
{
    if (subscription.expireDateLabel.isEmpty()) {
        return QStringLiteral("—");
    }
    return isExpired(subscription) ? subscription.expireDateLabel + QStringLiteral("（已过期）")
                                   : subscription.expireDateLabel;
}

// ---- Menu

int unpaidOrderCount(const QList<OrderSummary> &orders)
{
    return int(std::count_if(orders.cbegin(), orders.cend(), [](const OrderSummary &o) { return o.status == 0; }));
}

int answeredTicketCount(const QList<Ticket> &tickets)
{
    // Both conditions are needed: a closed ticket with an answer no longer asks for attention.
    return int(std::count_if(tickets.cbegin(), tickets.cend(),
                             [](const Ticket &t) { return t.status == 0 && t.replyStatus == 1; }));
}

QString unpaidOrdersBadge(int count)
{
    return QStringLiteral("有 %1 个订单待支付").arg(count);
}

QString answeredTicketsBadge(int count)
{
    return QStringLiteral("有 %1 个工单待查看客服回复").arg(count);
}

QString menuRowAccessibleLabel(const QString &title, const QString &badge, int count)
{
    // The badge text is built even for a count of 0, so the count decides whether it is read out.
    return count > 0 ? title + QStringLiteral("，") + badge : title;
}

// ---- Amounts

QString amountText(qint64 cents)
{
    // Whole and fractional parts from the magnitude as an unsigned number:
    // negating the lowest qint64 would overflow, and a double would round
    // amounts beyond 2^53 cents.
    const quint64 magnitude = cents < 0 ? 0 - quint64(cents) : quint64(cents);
    // Padded to two digits: 1005 cents leave 5, which must read "10.05" and not "10.5".
    const QString fraction = QString::number(magnitude % 100).rightJustified(2, u'0');
    // The sign is added apart from the digits because the whole part can be 0: -5 cents have
    // magnitude 5, whole part 0 and fraction "05", giving "CN¥ -0.05".
    return kCurrencyPrefix + (cents < 0 ? QStringLiteral("-") : QString()) + QString::number(magnitude / 100)
           + u'.' + fraction;
}

QString balanceDialogTitle(qint64 balanceCents)
{
    return QStringLiteral("您的余额：") + amountText(balanceCents);
}

} // namespace vexil::account
