/*
 * Makes a traffic reset order and takes it through payment. createTask() asks the panel for the
 * order and opens the payment sheet; if the panel refuses, it looks for an unfinished order and
 * offers to cancel it. cancelPendingTask() cancels that order and runs createTask() again. done()
 * goes out when the payment reports paid or when the user closes a successful result. setPlan()
 * must first allow the reset, or createTask() stops with a message.
 */
#include "services/traffic_reset.h"

#include "app/error_text.h"
#include "panel/commerce_api.h"

namespace vexil::services {

namespace {
const QString kSignedOut = QStringLiteral("尚未登录或登录已失效");
} // namespace

TrafficReset::TrafficReset(app::UiRoot &root, QObject *parent)
    : QObject(parent), m_root(root), m_payment(std::make_unique<commerce::OrderPayment>(root))
{
    // Passed on because sheetShown, pendingShown and the result properties depend on the payment's
    // state and are announced by this object's changed().
    connect(m_payment.get(), &commerce::OrderPayment::changed, this, &TrafficReset::changed);
    connect(m_payment.get(), &commerce::OrderPayment::paid, this, [this] {
        m_payment->close();
        emit done();
    });
}

TrafficReset::~TrafficReset()
{
    *m_alive = false;
}

void TrafficReset::setPlan(qint64 planId, bool canReset)
{
    // No signal is needed: no property shows these values, and createTask() reads them when the
    // user confirms.
    m_planId = planId;
    m_canReset = canReset;
}

QString TrafficReset::pendingText() const
{
    const QString text = m_pendingMessage.trimmed();
    return text.isEmpty() ? QStringLiteral("您有未付款或开通中的订单，请稍后再试或将其取消") : text;
}

bool TrafficReset::resultShown() const
{
    return !m_payment->payment().outcome().isEmpty();
}

bool TrafficReset::resultSuccess() const
{
    return m_payment->payment().succeeded();
}

QString TrafficReset::resultText() const
{
    if (resultSuccess()) {
        return QStringLiteral("流量已重置");
    }
    const QString text = m_payment->payment().outcomeText().trimmed();
    return text.isEmpty() ? QStringLiteral("请稍后重试或联系客服") : text;
}

void TrafficReset::openSheet()
{
    if (!m_sheet) {
        m_sheet = true;
        emit changed();
    }
}

void TrafficReset::dismissSheet()
{
    // While the order is being made the sheet must stay, since createTask() closes it itself on
    // success.
    if (m_sheet && !m_creating) {
        m_sheet = false;
        emit changed();
    }
}

void TrafficReset::clearPending()
{
    // An empty trade number is what hides the dialog. The callers emit changed() themselves.
    m_pendingTradeNo.clear();
    m_pendingMessage.clear();
    m_pendingCanceling = false;
}

void TrafficReset::pendingBack()
{
    // Once cancelling has begun, the dialog stays until the panel has answered.
    if (m_pendingCanceling) {
        return;
    }
    clearPending();
    emit changed();
}

QCoro::Task<> TrafficReset::createTask()
{
    const QString auth = m_root.session().authData();
    if (auth.trimmed().isEmpty()) {
        emit failed(kSignedOut);
        co_return;
    }
    // A second confirm while an order is being made ends here, so it cannot create another one.
    if (m_creating) {
        co_return;
    }
    if (!m_canReset || m_planId <= 0) {
        emit failed(QStringLiteral("当前套餐不支持重置流量"));
        co_return;
    }
    const std::shared_ptr<bool> alive = m_alive;
    m_creating = true;
    emit changed();
    QString tradeNo;
    QString failure;
    try {
        auto creating = panel::createOrder(m_root.panel(), auth, m_planId, QStringLiteral("reset_price"));
        tradeNo = co_await creating;
    } catch (...) {
        // C++ does not allow co_await inside a catch handler, so the failure is kept as text and
        // the search for an open order runs after the block.
        failure = app::panelErrorText(std::current_exception(), QStringLiteral("无法创建订单"));
    }
    if (!*alive) {
        co_return;
    }
    if (failure.isEmpty()) {
        m_creating = false;
        // The confirmation closes before payment opens, so it does not reappear when the payment
        // sheet is closed.
        m_sheet = false;
        emit changed();
        auto opening = m_payment->openTask(tradeNo);
        co_await opening;
        // Nothing of this object is used after the wait, so no m_alive check is needed here.
        co_return;
    }
    // Most often the panel refused because another order is still open.
    std::optional<panel::OrderSummary> pending;
    try {
        auto finding = panel::fetchFirstPendingOrder(m_root.panel(), auth);
        pending = co_await finding;
    } catch (...) {
        // A failed search counts as no open order, and the user sees the first failure instead of
        // this one.
        pending.reset();
    }
    if (!*alive) {
        co_return;
    }
    // Cleared only now, so the sheet stays busy through the search as well as the order call.
    m_creating = false;
    if (pending) {
        m_pendingTradeNo = pending->tradeNo;
        // The panel's own refusal becomes the dialog's text. m_sheet stays true, so going back
        // from the dialog returns to the confirmation.
        m_pendingMessage = failure;
        emit changed();
    } else {
        emit changed();
        emit failed(failure);
    }
}

QCoro::Task<> TrafficReset::cancelPendingTask()
{
    const QString auth = m_root.session().authData();
    if (m_pendingTradeNo.isEmpty() || m_pendingCanceling) {
        co_return;
    }
    const std::shared_ptr<bool> alive = m_alive;
    m_pendingCanceling = true;
    emit changed();
    bool cancelled = true;
    try {
        auto cancelling = panel::cancelOrder(m_root.panel(), auth, m_pendingTradeNo);
        co_await cancelling;
    } catch (...) {
        cancelled = false;
    }
    if (!*alive) {
        co_return;
    }
    // Cleared whether or not the cancel worked, so the dialog closes either way and a failure is
    // told through failed().
    clearPending();
    emit changed();
    if (!cancelled) {
        emit failed(QStringLiteral("取消订单失败，请稍后重试"));
        co_return;
    }
    // Starts again from the top, with the session and plan checked anew. If the panel refuses once
    // more and another order is open, the dialog returns with that one.
    auto creating = createTask();
    co_await creating;
}

void TrafficReset::resultDone()
{
    // Read before clearOutcome(), because the answer comes from the payment state that call
    // resets.
    const bool success = resultSuccess();
    m_payment->payment().clearOutcome();
    // After a failed payment just the outcome is cleared: the payment is not closed here and
    // done() is not sent.
    if (success) {
        m_payment->close();
        emit done();
    }
}

} // namespace vexil::services
