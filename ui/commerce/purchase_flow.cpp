/*
 * Takes the purchase sheet from a chosen plan and period to an order on the panel and its payment.
 * openFor fills the sheet, orderTask checks whether the change of subscription needs a warning,
 * placeOrderTask makes the order or reuses the one at hand, then loadDetailTask and
 * loadMethodsTask fetch what confirmTask needs. The coroutines share two guards, read after a
 * wait: m_alive says whether the object still exists, m_generation whether the order they started
 * with is still the sheet's. State changes go out through the changed signal, and view() derives
 * the visible page instead of storing one.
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

PurchaseFlow::PurchaseFlow(app::UiRoot &root, QObject *parent)
    : QObject(parent), m_root(root), m_payment(root, PaymentSession::Options{false})
{
    // view(), busy() and confirmEnabled() read m_payment too, so its changes are passed on as this
    // object's own.
    connect(&m_payment, &PaymentSession::changed, this, &PurchaseFlow::changed);
    // Rebuilds the period list on every changed, so code that swaps the plan needs only to emit
    // that.
    connect(this, &PurchaseFlow::changed, this, &PurchaseFlow::updatePeriodChoicesList);
}

// Detached coroutines can outlive the object. The shared flag lives on with them and tells them on
// resuming not to touch members.
PurchaseFlow::~PurchaseFlow()
{
    *m_alive = false;
}

// ---- What the sheet shows ------------------------------------------------------

QString PurchaseFlow::view() const
{
    // The order of these tests matters: an outcome hides the waiting view, and both hide the
    // period and payment pages whatever m_paymentStep says.
    if (!m_payment.outcome().isEmpty()) {
        return QStringLiteral("result");
    }
    if (m_payment.waitingView()) {
        return QStringLiteral("waiting");
    }
    // A reset has no period to pick, so it shows the payment view even while m_paymentStep is
    // still false.
    if (!m_paymentStep && !isReset() && isOfferedPeriod(m_period)) {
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
        const qint64 price = m_plan->prices.value(key);
        // A one-off price has no months to spread it over.
        const QString subtitle = periodMonths(key) > 0 ? QStringLiteral("每月平均 ¥") + monthlyPrice(price, periodMonths(key))
                                                       : u'¥' + shortPrice(price);
        choices.append(QVariantMap{{QStringLiteral("key"), key},
                                   {QStringLiteral("label"), standardPeriodLabel(key)},
                                   {QStringLiteral("monthly"), subtitle}});
    }
    return choices;
}

bool PurchaseFlow::isReset() const
{
    return m_period == QLatin1StringView(panel::kResetPeriod);
}

bool PurchaseFlow::busy() const
{
    // Detail and method loads are left out: the sheet may be left while they run, and the
    // generation check drops their late answers.
    return m_submitting || m_checking || m_payment.paying() || m_cancelling || m_pendingCanceling;
}

bool PurchaseFlow::confirmEnabled() const
{
    // Only from the payment view: a key held down from there must not check out again.
    if (busy() || !m_payment.hasDetail() || view() != QLatin1StringView("payment")) {
        return false;
    }
    // With nothing to pay no method is needed; loadMethodsTask sets an empty list for such an
    // order.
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
    const QString text = m_pending->text.trimmed();
    return text.isEmpty() ? QStringLiteral("您有未付款或开通中的订单，请稍后再试或将其取消") : text;
}

// ---- Opening, periods, leaving ---------------------------------------------------

bool PurchaseFlow::openFor(const Plan &plan, const QString &wantedPeriod)
{
    // Both refusals come before anything is cleared, so a call that returns false leaves the
    // current sheet as it was.
    if (m_root.session().authData().trimmed().isEmpty()) {
        return false;
    }
    const std::optional<QString> period = sheetPeriod(plan, wantedPeriod);
    if (!period) {
        return false;
    }
    // Must come before the assignments: it wipes m_plan and m_period, and cuts off answers still
    // due for an earlier order.
    closeAndClear();
    m_plan = plan;
    m_period = *period;
    m_open = true;
    emit changed();
    return true;
}

void PurchaseFlow::offerReset(const Plan &plan)
{
    m_resetPlan = plan;
    emit changed();
}

// m_resetPlan is not cleared here: the reset dialog is separate from the sheet, and
// confirmResetTask drops that plan itself.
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
    m_cancelling = false;
    m_cancelOrderAsked = false;
    m_changeShown = false;
    emit changed();
}

// Emits nothing itself; callers finish their own state first and then emit changed.
void PurchaseFlow::forgetOrder()
{
    ++m_generation;
    m_payment.clear();
    m_orderedPeriod.clear();
    // The loading flags have to fall here, because a load of an older generation returns without
    // touching them and the spinner would stay.
    m_detailLoading = false;
    m_detailError.clear();
    m_methodsLoading = false;
    m_methodsError.clear();
}

void PurchaseFlow::leaveToProfile()
{
    m_root.router().navigate(QStringLiteral("/"), {{QStringLiteral("tab"), kProfile}}, true);
}

void PurchaseFlow::ordersChanged()
{
    m_root.cache().refreshOrders(m_root.session().authData());
}

void PurchaseFlow::leaveOrder()
{
    // Read before closeAndClear, which clears the payment this answer comes from.
    const bool mayBePaid = !m_payment.tradeNo().isEmpty() && m_payment.checkoutBegun() && !m_payment.settledOnPanel();
    if (!m_payment.tradeNo().isEmpty()) {
        ordersChanged();
    }
    closeAndClear();
    if (mayBePaid) {
        m_root.toast().show(stillWaitingText(), QStringLiteral("status"), 5000);
    }
}

void PurchaseFlow::choosePeriod(const QString &period)
{
    // An order being made or checked is made for the period it was asked with.
    if (!m_plan || !planPeriods(*m_plan).contains(period) || busy()) {
        return;
    }
    m_inlineError.clear();
    // With an order made for one month, choosing a year forgets it, while choosing the month again
    // keeps it and placeOrderTask comes back to it.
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
    if (!m_plan || auth.trimmed().isEmpty() || busy()) {
        co_return;
    }
    const std::shared_ptr<bool> alive = m_alive;
    const quint64 generation = m_generation;
    m_inlineError.clear();
    // Keeps busy() true through the check and the placing after it, so neither a second order nor
    // another period can get in between.
    m_checking = true;
    emit changed();
    // Both at once; either failing places the order without a warning.
    auto subscribing = panel::getSubscribe(m_root.panel(), auth);
    // Started before the first answer is awaited, so the two requests overlap.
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
    if (!*alive) {
        co_return;
    }
    if (generation != m_generation || !m_plan) {
        m_checking = false; // the order was forgotten meanwhile: "下单" is free again
        emit changed();
        co_return;
    }
    if (subscription && orders && changeNeedsWarning(*subscription, m_plan->id, m_period, *orders)) {
        // Has to fall before the dialog shows: acceptChange does nothing while busy() is true.
        m_checking = false;
        m_changeShown = true;
        emit changed();
        co_return;
    }
    auto placing = placeOrderTask();
    co_await placing;
    if (*alive) {
        m_checking = false;
        emit changed();
    }
}

void PurchaseFlow::acceptChange()
{
    if (busy()) {
        return;
    }
    m_changeShown = false;
    emit changed();
    start(placeOrderTask());
}

void PurchaseFlow::dismissChange()
{
    m_changeShown = false;
    emit changed();
}

// Does not test busy(), since orderTask awaits it with m_checking raised. Other callers make that
// test before they get here.
QCoro::Task<> PurchaseFlow::placeOrderTask()
{
    const QString auth = m_root.session().authData();
    if (!m_plan || auth.trimmed().isEmpty()) {
        co_return;
    }
    m_inlineError.clear();
    // An order already made for this period is shown again instead of creating a second one; its
    // detail is fetched only if it is missing and not on its way.
    if (!m_payment.tradeNo().isEmpty() && m_orderedPeriod == m_period) {
        m_paymentStep = true;
        emit changed();
        if (!m_payment.hasDetail() && !m_detailLoading) {
            auto loading = loadDetailTask(m_generation);
            co_await loading;
        }
        co_return;
    }
    if (m_submitting) {
        co_return;
    }
    const std::shared_ptr<bool> alive = m_alive;
    const quint64 generation = m_generation;
    // Copied before the wait, because leaving the screen meanwhile resets m_plan and m_period.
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
    if (!*alive) {
        co_return;
    }
    if (tradeNo) {
        // Made, whatever the sheet did meanwhile: the account tab counts it.
        ordersChanged();
    }
    // The sheet has moved on: a created order stays open on the panel but is not attached here.
    if (generation != m_generation) {
        m_submitting = false;
        emit changed();
        co_return;
    }
    if (tradeNo) {
        // Set before the detail load, which takes the trade number from m_payment and returns at
        // once when it is empty.
        m_payment.setOrder(*tradeNo);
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
    try {
        auto finding = panel::fetchFirstPendingOrder(m_root.panel(), auth);
        open = co_await finding;
    } catch (...) {
    }
    if (!*alive) {
        co_return;
    }
    if (generation != m_generation) {
        m_submitting = false;
        emit changed();
        co_return;
    }
    // The failure text is shown in one place: in the dialog if an open order was found, otherwise
    // inline. A failed lookup counts as none found.
    if (open) {
        m_pending = Pending{open->tradeNo, failure};
    } else {
        m_inlineError = failure;
    }
    m_submitting = false;
    emit changed();
}

// The caller passes the generation it acts for, so a load for a forgotten order ends before
// sending a request.
QCoro::Task<> PurchaseFlow::loadDetailTask(quint64 generation)
{
    const QString auth = m_root.session().authData();
    const QString tradeNo = m_payment.tradeNo();
    const std::shared_ptr<bool> alive = m_alive;
    if (!*alive || generation != m_generation || tradeNo.isEmpty() || auth.trimmed().isEmpty()) {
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
    // m_detailLoading is left alone for a stale answer: forgetOrder has lowered it, and a newer
    // load may have raised it again.
    if (!*alive || generation != m_generation) {
        co_return;
    }
    m_detailLoading = false;
    if (!detail) {
        m_payment.setDetail(std::nullopt);
        m_payment.setMethods({});
        m_detailError = failure;
        emit changed();
        co_return;
    }
    // Some panels leave the plan out of an order's detail: the plan on screen says it.
    if (m_plan) {
        const qint64 price = m_plan->prices.value(m_period);
        // Fills gaps only: a list price of 0 with a plan price of 1200 becomes 1200, while a list
        // price of 900 stays.
        if (detail->listPriceCents <= 0 && price > 0) {
            detail->listPriceCents = price;
        }
        if (detail->planName.trimmed().isEmpty()) {
            detail->planName = m_plan->name;
        }
    }
    m_payment.setDetail(std::move(detail));
    // Runs after setDetail because it needs the detail and its total; it also emits the changed
    // that shows the detail.
    auto loading = loadMethodsTask(generation);
    co_await loading;
}

QCoro::Task<> PurchaseFlow::loadMethodsTask(quint64 generation)
{
    const QString auth = m_root.session().authData();
    const std::shared_ptr<bool> alive = m_alive;
    if (!*alive || generation != m_generation || !m_payment.hasDetail()) {
        co_return;
    }
    m_methodsError.clear();
    // A zero total skips the request altogether.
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
    if (!*alive || generation != m_generation) {
        co_return;
    }
    m_methodsLoading = false;
    // A failed request leaves an empty list beside its error; on success the failure text is empty
    // and so clears the error.
    m_payment.setMethods(methods.value_or(QList<PaymentMethod>{}));
    m_methodsError = failure;
    emit changed();
}

// ---- Paying ------------------------------------------------------------------------

QCoro::Task<> PurchaseFlow::confirmTask()
{
    // Checked again here, as confirm() can be called whatever state the button shows.
    if (!confirmEnabled()) {
        co_return;
    }
    const std::shared_ptr<bool> alive = m_alive;
    const quint64 generation = m_generation;
    m_inlineError.clear();
    emit changed();
    auto confirming = m_payment.confirmTask();
    const QString failure = co_await confirming;
    // An empty text means there is no error to show, and a failure of a forgotten order must not
    // appear on the next one.
    if (*alive && generation == m_generation && !failure.isEmpty()) {
        m_inlineError = failure;
        emit changed();
    }
}

} // namespace vexil::commerce
