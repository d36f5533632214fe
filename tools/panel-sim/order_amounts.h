#pragma once

// What an order costs, in cents, worked out as board panels do when the order
// is placed: the plan's price, less a coupon's discount, less the unused value
// of the plan being left (the surplus), less the balance spent on it.

#include <QtGlobal>

#include <string>

namespace panelsim {

// Months of a price key ("quarter_price": 3); 0 for the keys without a period
// (one-off, reset).
int periodMonths(const std::string &period);

// `at` moved on by whole calendar months in the panel's time zone (UTC+8).
qint64 addPanelMonths(qint64 at, int months);

// The part of `paidValue` not yet used: what an order for `period` that began
// at `periodStart` was worth, in proportion to the days left until
// `expiredAt`, at most the whole period. A day begun counts as a day left.
qint64 surplusValue(qint64 paidValue, qint64 periodStart, const std::string &period, qint64 expiredAt, qint64 now);

struct OrderAmounts {
    qint64 discount = 0;
    qint64 surplus = 0;
    // What the surplus leaves over once the price is covered; it goes to the
    // balance when the order is paid.
    qint64 refund = 0;
    qint64 balance = 0; // taken from the account's balance
    qint64 total = 0;   // what is left to pay
};

// The discount comes off first, then the surplus, and the balance pays what
// is still due: total = price - discount - surplus - balance, never below 0.
OrderAmounts orderAmounts(qint64 price, qint64 discount, qint64 surplus, qint64 balanceAvailable);

} // namespace panelsim
