// Leaving the purchase sheet, and the dialogs that interrupt it: where an
// order is cancelled on the panel and where it is only left.

#include "commerce/purchase_flow.h"

#include "app/ui_root.h"
#include "panel/commerce_api.h"

namespace vexil::commerce {

// ---- Leaving -------------------------------------------------------------------------

void PurchaseFlow::cancelPayment()
{
    if (busy()) {
        return;
    }
    m_inlineError.clear();
    if (isReset()) {
        // A reset order has no other view to go back to: it goes with the
        // sheet, left open on the panel like any order that went to checkout.
        leaveOrder();
        return;
    }
    // The order stays open on the panel, where it may still be paid.
    const bool mayBePaid = m_payment.checkoutBegun() && !m_payment.settledOnPanel();
    ordersChanged();
    forgetOrder();
    m_paymentStep = false;
    emit changed();
    if (mayBePaid) {
        m_root.toast().show(stillWaitingText(), QStringLiteral("status"), 5000);
    }
}

void PurchaseFlow::paidAlready()
{
    if (busy()) {
        return;
    }
    ordersChanged();
    closeAndClear();
    leaveToProfile();
}

void PurchaseFlow::back()
{
    if (busy()) {
        return;
    }
    m_inlineError.clear();
    m_payment.stopWaiting();
    if (isReset()) {
        cancel(); // cancels only an order that never went to checkout
        return;
    }
    m_paymentStep = false; // the order stays: "下单" for this period comes back to it
    emit changed();
}

QCoro::Task<> PurchaseFlow::cancelTask()
{
    if (busy() || !m_open) {
        co_return;
    }
    const QString tradeNo = m_payment.tradeNo();
    const QString auth = m_root.session().authData();
    // Neither panel stops a payment the provider has begun when its order is
    // cancelled, and both drop the provider's later notice for it: past a
    // checkout only the user's own "取消订单" cancels.
    if (tradeNo.isEmpty() || m_payment.checkoutBegun() || auth.trimmed().isEmpty()) {
        leaveOrder();
        co_return;
    }
    auto cancelling = cancelOnPanel(auth, tradeNo, &PurchaseFlow::m_cancelling);
    // Gone with the flow, or done: a failure closes the sheet all the same (the
    // order times out on the panel).
    if (const std::optional<bool> done = co_await cancelling; !done) {
        co_return;
    }
    closeAndClear();
}

QCoro::Task<std::optional<bool>> PurchaseFlow::cancelOnPanel(QString auth, QString tradeNo, bool PurchaseFlow::*flag)
{
    const std::shared_ptr<bool> alive = m_alive;
    this->*flag = true;
    emit changed();
    bool cancelled = false;
    try {
        auto cancelling = panel::cancelOrder(m_root.panel(), auth, tradeNo);
        co_await cancelling;
        cancelled = true;
    } catch (...) {
    }
    if (!*alive) {
        co_return std::nullopt;
    }
    this->*flag = false;
    ordersChanged();
    co_return cancelled;
}

void PurchaseFlow::dismiss()
{
    if (busy() || !m_open || m_cancelOrderAsked) {
        return;
    }
    if (m_payment.succeeded()) {
        done();
    } else {
        cancel();
    }
}

void PurchaseFlow::leaveWithScreen()
{
    if (m_open) {
        leaveOrder();
    }
}

void PurchaseFlow::askCancelOrder()
{
    if (busy() || m_payment.tradeNo().isEmpty()) {
        return;
    }
    m_cancelOrderAsked = true;
    emit changed();
}

void PurchaseFlow::keepOrder()
{
    if (m_cancelling) {
        return;
    }
    m_cancelOrderAsked = false;
    emit changed();
}

QCoro::Task<> PurchaseFlow::cancelOrderTask()
{
    const QString tradeNo = m_payment.tradeNo();
    const QString auth = m_root.session().authData();
    if (!m_cancelOrderAsked || busy() || tradeNo.isEmpty() || auth.trimmed().isEmpty()) {
        co_return;
    }
    auto cancelling = cancelOnPanel(auth, tradeNo, &PurchaseFlow::m_cancelling);
    const std::optional<bool> cancelled = co_await cancelling;
    if (!cancelled) {
        co_return;
    }
    m_cancelOrderAsked = false;
    if (!*cancelled) {
        // Still open, perhaps paid meanwhile: the wait goes on.
        m_inlineError = QStringLiteral("取消订单失败，请稍后重试");
        emit changed();
        co_return;
    }
    closeAndClear();
    m_root.toast().show(QStringLiteral("订单已取消"));
}

void PurchaseFlow::done()
{
    if (busy()) {
        return;
    }
    if (m_payment.succeeded()) {
        closeAndClear();
        leaveToProfile();
    } else {
        m_payment.clearOutcome();
    }
}

// ---- Dialogs -----------------------------------------------------------------------

void PurchaseFlow::leavePending()
{
    if (busy()) {
        return;
    }
    m_pending.reset();
    emit changed();
    cancel();
}

QCoro::Task<> PurchaseFlow::cancelPendingTask()
{
    const QString auth = m_root.session().authData();
    if (!m_pending || busy() || auth.trimmed().isEmpty()) {
        co_return;
    }
    auto cancelling = cancelOnPanel(auth, m_pending->tradeNo, &PurchaseFlow::m_pendingCanceling);
    const std::optional<bool> cancelled = co_await cancelling;
    if (!cancelled) {
        co_return;
    }
    m_pending.reset();
    if (!*cancelled) {
        m_inlineError = QStringLiteral("取消订单失败，请稍后重试");
        emit changed();
        co_return;
    }
    m_inlineError.clear();
    emit changed();
    auto placing = placeOrderTask();
    co_await placing;
}

void PurchaseFlow::keepTraffic()
{
    if (m_submitting) {
        return;
    }
    m_resetPlan.reset();
    emit changed();
    m_root.router().navigate(QStringLiteral("/"), {}, true);
}

QCoro::Task<> PurchaseFlow::confirmResetTask()
{
    if (!m_resetPlan || busy()) {
        co_return;
    }
    const Plan plan = *m_resetPlan;
    m_resetPlan.reset();
    closeAndClear();
    if (m_root.session().authData().trimmed().isEmpty()) {
        co_return;
    }
    m_plan = plan;
    m_period = QString::fromLatin1(panel::kResetPeriod);
    m_open = true;
    emit changed();
    auto placing = placeOrderTask();
    co_await placing;
}

} // namespace vexil::commerce
