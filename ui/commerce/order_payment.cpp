/*
 * Loads one existing order for payment, runs its checkout through a PaymentSession and reports how
 * it ended. openTask() fetches the detail and, for an order that costs something, the payment
 * methods; confirmTask() then starts the checkout if confirmEnabled() allows it. Opening and
 * closing both raise m_generation, so a coroutine that resumes for an earlier order drops its
 * result. m_alive does the same once the object itself is gone.
 */
#include "commerce/order_payment.h"

#include "app/error_text.h"
#include "app/ui_root.h"
#include "panel/commerce_api.h"

namespace vexil::commerce {

OrderPayment::OrderPayment(app::UiRoot &root, QObject *parent)
    : QObject(parent), m_root(root), m_payment(root, PaymentSession::Options{true})
{
    connect(&m_payment, &PaymentSession::changed, this, &OrderPayment::changed);
}

OrderPayment::~OrderPayment()
{
    *m_alive = false;
}

bool OrderPayment::confirmEnabled() const
{
    // Not from the waiting view or a result: one checkout per press of "确认支付".
    if (m_payment.paying() || !m_payment.hasDetail() || !m_error.isEmpty() || m_payment.waitingView()
        || !m_payment.outcome().isEmpty()) {
        return false;
    }
    // A free order can be confirmed without a method; one that costs something needs the list
    // loaded and a method ready.
    return m_payment.totalIsZero() || (!m_methodsLoading && m_payment.methodReady());
}

QCoro::Task<> OrderPayment::openTask(QString tradeNo)
{
    const QString auth = m_root.session().authData();
    if (tradeNo.trimmed().isEmpty() || auth.trimmed().isEmpty()) {
        co_return;
    }
    const std::shared_ptr<bool> alive = m_alive;
    // Taken before the first wait, so an older openTask() still waiting sees a different number
    // and stops without overwriting this order.
    const quint64 generation = ++m_generation;
    m_payment.clear();
    m_payment.setOrder(tradeNo);
    m_open = true;
    m_loading = true;
    m_methodsLoading = false;
    m_error.clear();
    m_checkoutError.clear();
    emit changed();
    QString failure;
    try {
        auto fetching = panel::fetchOrderDetail(m_root.panel(), auth, tradeNo);
        const OrderDetail detail = co_await fetching;
        if (!*alive || generation != m_generation) {
            co_return;
        }
        // The detail is handed over before the methods are requested, so it can be shown while
        // they load.
        m_payment.setDetail(detail);
        if (detail.totalAmountCents > 0) {
            m_methodsLoading = true;
            emit changed();
            auto listing = panel::fetchPaymentMethods(m_root.panel(), auth);
            QList<PaymentMethod> methods = co_await listing;
            if (!*alive || generation != m_generation) {
                co_return;
            }
            if (methods.isEmpty()) {
                // Treated as a load error: it ends up in m_error, which keeps confirmEnabled()
                // false.
                failure = QStringLiteral("暂无可用支付方式");
            }
            m_payment.setMethods(std::move(methods));
        }
    } catch (...) {
        // Only a local is written here, because the failure may arrive after a close or teardown;
        // the check below comes before members are touched.
        failure = app::panelErrorText(std::current_exception(), QStringLiteral("无法加载订单详情"));
    }
    if (!*alive || generation != m_generation) {
        co_return;
    }
    m_loading = false;
    m_methodsLoading = false;
    m_error = failure;
    emit changed();
}

QCoro::Task<> OrderPayment::confirmTask()
{
    if (!confirmEnabled()) {
        co_return;
    }
    const std::shared_ptr<bool> alive = m_alive;
    // Read but not raised: a checkout belongs to the order that is open, and closing or reopening
    // makes its late failure irrelevant.
    const quint64 generation = m_generation;
    m_checkoutError.clear();
    emit changed();
    auto confirming = m_payment.confirmTask();
    const QString failure = co_await confirming;
    if (*alive && generation == m_generation && !failure.isEmpty()) {
        // Kept apart from m_error, which would block confirming; this text alone does not prevent
        // another try.
        m_checkoutError = failure;
        emit changed();
    }
}

void OrderPayment::close()
{
    // Makes loads and checkouts still in flight stale, so they cannot fill the cleared state
    // again.
    ++m_generation;
    m_payment.clear();
    m_open = false;
    m_loading = false;
    m_methodsLoading = false;
    m_error.clear();
    m_checkoutError.clear();
    emit changed();
}

void OrderPayment::cancel()
{
    // Does nothing when no order is open or while dismissible() refuses; cancelPayment() below
    // closes without asking.
    if (!m_open || !dismissible()) {
        return;
    }
    close();
    emit closed();
}

void OrderPayment::cancelPayment()
{
    close();
    emit closed();
}

void OrderPayment::paidAlready()
{
    // State is cleared before the signal, so a slot can open another order without having it
    // wiped. paid() is emitted in place of closed().
    close();
    emit paid();
}

} // namespace vexil::commerce
