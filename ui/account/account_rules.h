#pragma once

// What the account tab ("我的") derives from the panel's records: the lines of
// the header, the plan card, the badges of the menu and the balance dialog.
// Pure functions of plain records, so that the view model wrapping them stays
// a thin layer of properties and the rules can be checked one by one.

#include "panel/account_api.h"
#include "panel/commerce_api.h"
#include "panel/support_api.h"

#include <QList>
#include <QString>

#include <optional>

namespace vexil::account {

using panel::OrderSummary;
using panel::Plan;
using panel::SubscriptionRecord;
using panel::Ticket;
using panel::UserInfo;

// ---- Header ------------------------------------------------------------------

// What both lines read while the panel has not told us who is signed in.
QString noAccountText();

// The address up to its first "@" (the whole address when it has none).
QString nameLine(const UserInfo &user);
QString addressLine(const UserInfo &user);

// ---- Plan state --------------------------------------------------------------

// Trial plans are named so by the panel's operators, in either script.
bool isTrialPlan(const QString &planName);

// A paid plan that is running now.
bool isSubscribed(const SubscriptionRecord &subscription);

// A plan with an end date that is no longer running.
bool isExpired(const SubscriptionRecord &subscription);

// The plan of that id is on sale (in `plans`) with a price above 0 for one of
// the six periods.
bool hasPurchasablePeriod(const QList<Plan> &plans, qint64 planId);

// The current paid plan can be bought again for one of the six periods: the
// plan allows renewals, and it is still on sale (in `plans`) with a price
// above 0 for at least one of them.
bool isRenewable(const SubscriptionRecord &subscription, const QList<Plan> &plans);

// The period to offer first when renewing: of the paid orders (status 1 or 3)
// with a period, newest first, the first one for `planId` (when above 0), else
// the newest one. The period comes without the blanks around it.
std::optional<QString> lastPaidPeriod(const QList<OrderSummary> &orders, qint64 planId);

// ---- Plan card ---------------------------------------------------------------

// "转换套餐" for a paid plan (running or not), "选购套餐" otherwise.
QString planButtonText(const SubscriptionRecord &subscription);
// "订阅中" or "未订阅".
QString subscriptionBadge(const SubscriptionRecord &subscription);
// The plan's name, "暂无套餐" without one.
QString planNameText(const SubscriptionRecord &subscription);
// The end date, marked "（已过期）" once expired; "—" without a date.
QString expiryText(const SubscriptionRecord &subscription);

// ---- Menu --------------------------------------------------------------------

// Orders still waiting for payment (status 0).
int unpaidOrderCount(const QList<OrderSummary> &orders);
// Open tickets (status 0) that support has answered (reply status 1).
int answeredTicketCount(const QList<Ticket> &tickets);

QString unpaidOrdersBadge(int count);
QString answeredTicketsBadge(int count);

// A menu row for screen readers: the title, followed by its badge while the badge shows.
QString menuRowAccessibleLabel(const QString &title, const QString &badge, int count);

// ---- Amounts -----------------------------------------------------------------

// "CN¥ 10.00" for 1000 cents; exact for every qint64, the sign before the digits.
QString amountText(qint64 cents);

// "您的余额：CN¥ 10.00".
QString balanceDialogTitle(qint64 balanceCents);

} // namespace vexil::account
