/*
 * Runs the purchase sheet as one state machine: small flags and the PaymentSession hold the state,
 * view() works out the page from them, and each step emits changed() so that QML reads everything
 * again. An order goes from orderTask(), which may stop for a warning, to placeOrderTask(), then
 * loadDetailTask() and loadMethodsTask(), and is paid through confirmTask(). The steps are
 * coroutines that wait on the panel. m_generation ties their answers to the present order:
 * forgetOrder() raises it, and a step that finds another number after a wait drops what it got.
 */
#include "commerce/purchase_flow.h"

#include "app/error_text.h"
#include "app/ui_root.h"
#include "panel/account_api.h"
#include "panel/commerce_api.h"

#include <QVariantMap>

namespace vexil::commerce {

namespace {

const QString kProfile = QStringLiteral("profile");

} // namespace

// The session's changed() is passed on because view() and confirmEnabled() are computed from the
// session's state as well as from the members here.
PurchaseFlow::PurchaseFlow(app::UiRoot &root, QObject *parent)
    : QObject(parent), m_root(root), m_payment(root, PaymentSession::Options{false})
{
    connect(&m_payment, &PaymentSession::changed, this, &PurchaseFlow::changed);
    connect(this, &PurchaseFlow::changed, this, &PurchaseFlow::updatePeriodChoicesList);
}

// cancelTask() and cancelPendingTask() hold a copy of this shared flag across their waits, and
// stop before they touch a member when it reads false.
PurchaseFlow::~PurchaseFlow()
{
    *m_alive = false;
}

// ---- What the sheet shows ------------------------------------------------------

QString PurchaseFlow::view() const
{
    // The order of the tests is the priority: a result hides the waiting page, and waiting hides
    // the two ordinary pages.
    if (!m_payment.outcome().isEmpty()) {
        return QStringLiteral("result");
    }
    if (m_payment.waitingView()) {
        return QStringLiteral("waiting");
    }
    // The period page is only for periods counted in months. One for which periodMonths() gives 0,
    // like a reset, starts on the payment page even before an order exists.
    if (!m_paymentStep && !isReset() && periodMonths(m_period) > 0) {
        return QStringLiteral("period");
    }
    return QStringLiteral("payment");
}

QString PurchaseFlow::planName() const
{
    return m_plan ? m_plan->name.simplified() : QString();
}

QString PurchaseFlow::periodLabel() const
{
    return commerce::periodLabel(m_period);
}

QString PurchaseFlow::priceText() const
{
    return m_plan ? u'¥' + shortPrice(m_plan->prices.value(m_period)) : QString();
}

// Runs on every changed(), so it must not emit changed() itself, or it would call itself again
// without end. The separate signal goes out only when update() returns true.
void PurchaseFlow::updatePeriodChoicesList()
{
    if (m_periodChoicesList.update(buildPeriodChoices())) {
        emit periodChoicesChanged();
    }
}

QVariantList PurchaseFlow::buildPeriodChoices() const
{
    QVariantList choices;
    if (!m_plan) {
        return choices;
    }
    for (const QString &key : planPeriods(*m_plan)) {
        choices.append(QVariantMap{
            {QStringLiteral("key"), key},
            {QStringLiteral("label"), standardPeriodLabel(key)},
            {QStringLiteral("monthly"),
             QStringLiteral("每月平均 ¥") + monthlyPrice(m_plan->prices.value(key), periodMonths(key))}});
    }
    return choices;
}

bool PurchaseFlow::isReset() const
{
    return m_period == QLatin1StringView(panel::kResetPeriod);
}

// A zero total needs no payment method, so it can be confirmed whatever the state of the method
// list. Any other total waits until the list has loaded without error and a method is ready.
bool PurchaseFlow::confirmEnabled() const
{
    if (m_payment.paying() || !m_payment.hasDetail()) {
        return false;
    }
    if (m_payment.totalIsZero()) {
        return true;
    }
    return !m_methodsLoading && m_methodsError.isEmpty() && m_payment.methodReady();
}

QString PurchaseFlow::pendingText() const
{
    if (!m_pending) {
        return {};
    }
    // The panel's message can be blank; the dialog then shows the general text.
    const QString text = m_pending->text.trimmed();
    return text.isEmpty() ? QStringLiteral("您有未付款或开通中的订单，请稍后再试或将其取消") : text;
}

// ---- Opening, periods, leaving ---------------------------------------------------

bool PurchaseFlow::openFor(const Plan &plan, const QString &wantedPeriod)
{
    // All refusals come before closeAndClear(), so a false return leaves a sheet that is already
    // open as it was.
    if (m_root.session().authData().trimmed().isEmpty()) {
        return false;
    }
    const std::optional<QString> period = sheetPeriod(plan, wantedPeriod);
    if (!period) {
        return false;
    }
    // Besides emptying the old sheet this raises the generation, so late answers for it cannot
    // land in the new one.
    closeAndClear();
    m_plan = plan;
    m_period = *period;
    m_open = true;
    emit changed();
    return true;
}

void PurchaseFlow::offerReset(const Plan &plan)
{
    // Only stores the plan, which makes resetShown() true. The sheet stays untouched until
    // confirmResetTask().
    m_resetPlan = plan;
    emit changed();
}

// Leaves m_resetPlan alone, so an offered reset outlives the closing of the sheet. Nothing is sent
// to the panel: cancelTask() does that before it comes here.
void PurchaseFlow::closeAndClear()
{
    forgetOrder();
    m_open = false;
    m_plan.reset();
    m_period.clear();
    m_paymentStep = false;
    m_submitting = false;
    m_checking = false;
    m_inlineError.clear();
    m_pending.reset();
    m_pendingCanceling = false;
    m_changeShown = false;
    emit changed();
}

void PurchaseFlow::forgetOrder()
{
    // Every answer still on its way now carries an old number, so the loading flags are lowered
    // here: the tasks that raised them will return without doing it.
    ++m_generation;
    m_payment.clear();
    m_orderedPeriod.clear();
    m_detailLoading = false;
    m_detailError.clear();
    m_methodsLoading = false;
    m_methodsError.clear();
}

void PurchaseFlow::leaveToProfile()
{
    m_root.router().navigate(QStringLiteral("/"), {{QStringLiteral("tab"), kProfile}}, true);
}

void PurchaseFlow::choosePeriod(const QString &period)
{
    if (!m_plan || !planPeriods(*m_plan).contains(period)) {
        return;
    }
    m_inlineError.clear();
    // An order belongs to one period. With an order made for period A, choosing B forgets it,
    // while choosing A again keeps it for placeOrderTask() to reuse.
    if (!m_payment.tradeNo().isEmpty() && m_orderedPeriod != period) {
        forgetOrder(); // it stays open on the panel until this sheet closes or pays
    }
    m_period = period;
    emit changed();
}

// ---- Placing the order -------------------------------------------------------------

QCoro::Task<> PurchaseFlow::orderTask()
{
    const QString auth = m_root.session().authData();
    // The two flags keep a second tap from starting another check or another order while one runs.
    if (!m_plan || auth.trimmed().isEmpty() || m_checking || m_submitting) {
        co_return;
    }
    const std::shared_ptr<bool> alive = m_alive;
    const quint64 generation = m_generation;
    m_inlineError.clear();
    m_checking = true;
    emit changed();
    // Both at once; either failing places the order without a warning.
    auto subscribing = panel::getSubscribe(m_root.panel(), auth);
    auto listing = panel::fetchUserOrders(m_root.panel(), auth);
    std::optional<panel::SubscriptionRecord> subscription;
    std::optional<QList<OrderSummary>> orders;
    try {
        subscription = co_await subscribing;
    } catch (...) {
    }
    try {
        orders = co_await listing;
    } catch (...) {
    }
    if (!current(generation) || !m_plan) {
        co_return;
    }
    // The warning needs both answers. When it is shown the task ends here, and acceptChange()
    // later goes on with placeOrderTask() directly, without a second check.
    if (subscription && orders && changeNeedsWarning(*subscription, m_plan->id, m_period, *orders)) {
        m_checking = false;
        m_changeShown = true;
        emit changed();
        co_return;
    }
    auto placing = placeOrderTask();
    co_await placing;
    // Tests only that the object lives, not the generation, so the flag is lowered even when the
    // order was forgotten during the wait.
    if (*alive) {
        m_checking = false;
        emit changed();
    }
}

void PurchaseFlow::acceptChange()
{
    m_changeShown = false;
    emit changed();
    start(placeOrderTask());
}

void PurchaseFlow::dismissChange()
{
    m_changeShown = false;
    emit changed();
}

QCoro::Task<> PurchaseFlow::placeOrderTask()
{
    const QString auth = m_root.session().authData();
    if (!m_plan || auth.trimmed().isEmpty()) {
        co_return;
    }
    m_inlineError.clear();
    // An order already made for this period is shown again instead of being created twice. Its
    // detail is fetched only when it is absent and not already loading.
    if (!m_payment.tradeNo().isEmpty() && m_orderedPeriod == m_period) {
        m_paymentStep = true;
        emit changed();
        if (!m_payment.hasDetail() && !m_detailLoading) {
            auto loading = loadDetailTask(m_generation);
            co_await loading;
        }
        co_return;
    }
    const std::shared_ptr<bool> alive = m_alive;
    const quint64 generation = m_generation;
    // Plan id and period are copied because the user can change or close the sheet while the
    // request runs.
    const qint64 planId = m_plan->id;
    const QString period = m_period;
    m_submitting = true;
    emit changed();
    std::optional<QString> tradeNo;
    QString failure;
    try {
        auto creating = panel::createOrder(m_root.panel(), auth, planId, period);
        tradeNo = co_await creating;
    } catch (...) {
        failure = app::panelErrorText(std::current_exception(), QStringLiteral("无法建立订单"));
    }
    if (!current(generation)) {
        co_return;
    }
    if (tradeNo) {
        m_payment.setOrder(*tradeNo);
        // Takes the period that was sent, not m_period, which may have changed since. The reuse
        // test above relies on this.
        m_orderedPeriod = period;
        m_paymentStep = true;
        m_submitting = false;
        emit changed();
        auto loading = loadDetailTask(m_generation);
        co_await loading;
        co_return;
    }
    // Most often the panel's one-open-order rule: offer to cancel that order.
    std::optional<OrderSummary> open;
    // This lookup only decides where the failure is shown: in the dialog with the open order's
    // number, or inline when there is none. A failed lookup counts as none, so the first error is
    // not lost.
    try {
        auto finding = panel::fetchFirstPendingOrder(m_root.panel(), auth);
        open = co_await finding;
    } catch (...) {
    }
    if (!current(generation)) {
        co_return;
    }
    if (open) {
        m_pending = Pending{open->tradeNo, failure};
    } else {
        m_inlineError = failure;
    }
    m_submitting = false;
    emit changed();
}

QCoro::Task<> PurchaseFlow::loadDetailTask(quint64 generation)
{
    const QString auth = m_root.session().authData();
    const QString tradeNo = m_payment.tradeNo();
    // Without an order there is nothing to load, so a retry from QML at such a moment ends here
    // quietly.
    if (!current(generation) || tradeNo.isEmpty() || auth.trimmed().isEmpty()) {
        co_return;
    }
    m_detailLoading = true;
    m_detailError.clear();
    m_methodsError.clear();
    emit changed();
    std::optional<OrderDetail> detail;
    QString failure;
    try {
        auto fetching = panel::fetchOrderDetail(m_root.panel(), auth, tradeNo);
        detail = co_await fetching;
    } catch (...) {
        failure = app::panelErrorText(std::current_exception(), QStringLiteral("加载订单详情失败"));
    }
    if (!current(generation)) {
        co_return;
    }
    m_detailLoading = false;
    if (!detail) {
        // The earlier detail and methods are taken away together with setting the error, so the
        // page does not show old data beside it.
        m_payment.setDetail(std::nullopt);
        m_payment.setMethods({});
        m_detailError = failure;
        emit changed();
        co_return;
    }
    // Some panels leave the plan out of an order's detail: the plan on screen says it.
    if (m_plan) {
        // Fills gaps only. With a list price of 0 in the detail and 1500 in the plan the detail
        // gets 1500; a positive list price stays as the panel sent it.
        const qint64 price = m_plan->prices.value(m_period);
        if (detail->listPriceCents <= 0 && price > 0) {
            detail->listPriceCents = price;
        }
        if (detail->planName.trimmed().isEmpty()) {
            detail->planName = m_plan->name;
        }
    }
    m_payment.setDetail(std::move(detail));
    // The same generation is handed on, so an order forgotten in between stops the method load
    // too.
    auto loading = loadMethodsTask(generation);
    co_await loading;
}

QCoro::Task<> PurchaseFlow::loadMethodsTask(quint64 generation)
{
    const QString auth = m_root.session().authData();
    if (!current(generation) || !m_payment.hasDetail()) {
        co_return;
    }
    m_methodsError.clear();
    // Nothing is to be paid, so no methods are fetched, and confirmEnabled() does not ask for one.
    if (m_payment.totalIsZero()) {
        m_payment.setMethods({});
        emit changed();
        co_return;
    }
    m_methodsLoading = true;
    emit changed();
    std::optional<QList<PaymentMethod>> methods;
    QString failure;
    try {
        auto fetching = panel::fetchPaymentMethods(m_root.panel(), auth);
        methods = co_await fetching;
    } catch (...) {
        failure = app::panelErrorText(std::current_exception(), QStringLiteral("无法取得支付方式"));
    }
    if (!current(generation)) {
        co_return;
    }
    m_methodsLoading = false;
    m_payment.setMethods(methods.value_or(QList<PaymentMethod>{}));
    // The failure is empty after a successful load, so this line clears the error as well as
    // setting it.
    m_methodsError = failure;
    emit changed();
}

// ---- Paying ------------------------------------------------------------------------

QCoro::Task<> PurchaseFlow::confirmTask()
{
    // QML can call this whatever the button shows, so the same condition is tested again.
    if (!confirmEnabled()) {
        co_return;
    }
    const std::shared_ptr<bool> alive = m_alive;
    const quint64 generation = m_generation;
    m_inlineError.clear();
    emit changed();
    auto confirming = m_payment.confirmTask();
    const QString failure = co_await confirming;
    // An empty string means that confirming reported no failure.
    if (current(generation) && !failure.isEmpty()) {
        m_inlineError = failure;
        emit changed();
    }
}

void PurchaseFlow::cancelPayment()
{
    m_inlineError.clear();
    if (isReset()) {
        // A reset order has no other view to go back to: it goes with the sheet.
        m_payment.stopWaiting();
        cancel();
        return;
    }
    // The order is dropped only on this side; no cancel request goes to the panel. Placing an
    // order for the same period afterwards creates a new one.
    forgetOrder();
    m_paymentStep = false;
    emit changed();
}

void PurchaseFlow::paidAlready()
{
    closeAndClear();
    leaveToProfile();
}

void PurchaseFlow::back()
{
    if (m_payment.paying()) {
        return;
    }
    m_inlineError.clear();
    m_payment.stopWaiting();
    if (isReset()) {
        cancel();
        return;
    }
    m_paymentStep = false; // the order stays: "下单" for this period comes back to it
    emit changed();
}

QCoro::Task<> PurchaseFlow::cancelTask()
{
    // The number is read before anything is cleared, since closeAndClear() empties the session.
    // With no order the sheet closes without a request.
    const QString tradeNo = m_payment.tradeNo();
    const QString auth = m_root.session().authData();
    m_payment.stopWaiting();
    if (!tradeNo.isEmpty() && !auth.trimmed().isEmpty()) {
        const std::shared_ptr<bool> alive = m_alive;
        try {
            auto cancelling = panel::cancelOrder(m_root.panel(), auth, tradeNo);
            co_await cancelling;
        } catch (...) {
            // The sheet closes all the same; the order times out on the panel.
        }
        if (!*alive) {
            co_return;
        }
    }
    closeAndClear();
}

void PurchaseFlow::dismiss()
{
    if (m_payment.paying() || !m_open) {
        return;
    }
    // Closing after a success must lead to the profile like the button does. Any other state, a
    // failed result included, cancels the order.
    if (m_payment.succeeded()) {
        done();
    } else {
        cancel();
    }
}

void PurchaseFlow::done()
{
    if (m_payment.succeeded()) {
        closeAndClear();
        leaveToProfile();
    } else {
        // After a failed result the sheet stays open, and view() picks the page from what is left.
        m_payment.clearOutcome();
    }
}

// ---- Dialogs -----------------------------------------------------------------------

void PurchaseFlow::leavePending()
{
    if (m_pendingCanceling) {
        return;
    }
    m_pending.reset();
    emit changed();
    // Giving up on the dialog closes the whole sheet too.
    cancel();
}

QCoro::Task<> PurchaseFlow::cancelPendingTask()
{
    const QString auth = m_root.session().authData();
    if (!m_pending || m_pendingCanceling || auth.trimmed().isEmpty()) {
        co_return;
    }
    const std::shared_ptr<bool> alive = m_alive;
    // This is the order found on the panel, not one made by this sheet, so its number comes from
    // m_pending.
    const QString tradeNo = m_pending->tradeNo;
    m_pendingCanceling = true;
    emit changed();
    bool cancelled = false;
    try {
        auto cancelling = panel::cancelOrder(m_root.panel(), auth, tradeNo);
        co_await cancelling;
        cancelled = true;
    } catch (...) {
    }
    if (!*alive) {
        co_return;
    }
    m_pendingCanceling = false;
    // The dialog goes whether or not the cancelling worked; a failure is then told inline.
    m_pending.reset();
    if (!cancelled) {
        m_inlineError = QStringLiteral("取消订单失败，请稍后重试");
        emit changed();
        co_return;
    }
    m_inlineError.clear();
    emit changed();
    // With the old order out of the way the one first asked for is placed again, without the
    // change check of orderTask().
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
    if (!m_resetPlan || m_submitting) {
        co_return;
    }
    // Copied first, because the optional is emptied on the next line.
    const Plan plan = *m_resetPlan;
    m_resetPlan.reset();
    // Clears m_plan and m_period too, so it has to run before they are set for the reset.
    closeAndClear();
    if (m_root.session().authData().trimmed().isEmpty()) {
        co_return;
    }
    m_plan = plan;
    // This period makes isReset() true, so view() goes to the payment page and back() cancels
    // instead of returning to a period page.
    m_period = QString::fromLatin1(panel::kResetPeriod);
    m_open = true;
    emit changed();
    auto placing = placeOrderTask();
    co_await placing;
}

} // namespace vexil::commerce
