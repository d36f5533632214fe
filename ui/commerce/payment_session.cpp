/*
 * Takes one order through its payment: the owner supplies the trade number, detail and methods,
 * confirmTask() sends the checkout, and the answer either settles the order at once or starts a
 * PaymentWait whose result arrives in onWaitFinished(). setOrder() has to come before setDetail()
 * and setMethods(), because a new trade number clears both. State changes are announced through
 * changed(), which also rebuilds the method list for QML; methodsChanged() follows only if the
 * cache reports a difference. Success and failure each end in one helper that stops the wait and
 * drops the QR content.
 */
#include "commerce/payment_session.h"

#include "app/error_text.h"
#include "app/ui_root.h"
#include "commerce/qr_image_url.h"
#include "panel/commerce_api.h"

#include <QVariantMap>

namespace vexil::commerce {

PaymentSession::PaymentSession(app::UiRoot &root, Options options, QObject *parent)
    : QObject(parent), m_root(root), m_options(options), m_wait(root.panel())
{
    connect(&m_wait, &PaymentWait::elapsedSecondsChanged, this, &PaymentSession::waitSecondsChanged);
    connect(&m_wait, &PaymentWait::finished, this, &PaymentSession::onWaitFinished);
    connect(this, &PaymentSession::changed, this, &PaymentSession::updateMethodsList);
}

// Tells a checkout that is still suspended not to touch this object when it resumes.
PaymentSession::~PaymentSession()
{
    *m_alive = false;
}

void PaymentSession::clear()
{
    // The wait stops first, so no late verdict can write an outcome into the cleared session.
    m_wait.stop();
    m_tradeNo.clear();
    m_detail.reset();
    m_methods.clear();
    m_selected.reset();
    m_paying = false;
    m_waitingView = false;
    m_qrContent.clear();
    m_lastQr.clear();
    m_checkoutBegun = false;
    m_settledOnPanel = false;
    m_outcome = Outcome::None;
    m_outcomeText.clear();
    emit changed();
}

void PaymentSession::setOrder(const QString &tradeNo)
{
    // Setting the same number again keeps the detail, the chosen method and a running wait. For a
    // new number clear() has to come first, since it empties m_tradeNo too.
    if (tradeNo != m_tradeNo) {
        clear();
        m_tradeNo = tradeNo;
        emit changed();
    }
}

void PaymentSession::setDetail(std::optional<OrderDetail> detail)
{
    m_detail = std::move(detail);
    emit changed();
}

void PaymentSession::setMethods(QList<PaymentMethod> methods)
{
    m_methods = std::move(methods);
    // Replaces an earlier choice even if that method is still in the new list.
    m_selected = m_methods.isEmpty() ? std::nullopt : std::optional<qint64>(m_methods.first().id);
    emit changed();
}

QString PaymentSession::summaryTitle() const
{
    return m_detail ? commerce::summaryTitle(*m_detail) : QString();
}

QVariantList PaymentSession::summaryRows() const
{
    QVariantList rows;
    if (m_detail) {
        for (const SummaryRow &row : commerce::summaryRows(*m_detail)) {
            rows.append(QVariantMap{{QStringLiteral("label"), row.label}, {QStringLiteral("amount"), row.amount}});
        }
    }
    return rows;
}

QString PaymentSession::totalText() const
{
    return m_detail ? u'¥' + twoDecimals(m_detail->totalAmountCents) : QString();
}

namespace {

// The result points into the list passed in, so it is valid only until that list changes. It is
// null when nothing is selected or the id isn't in the list.
const PaymentMethod *chosenMethod(const QList<PaymentMethod> &methods, std::optional<qint64> selected)
{
    for (const PaymentMethod &m : methods) {
        if (selected && m.id == *selected) {
            return &m;
        }
    }
    return nullptr;
}

} // namespace

QString PaymentSession::feeText() const
{
    const PaymentMethod *method = chosenMethod(m_methods, m_selected);
    // A missing detail or method counts as a fee of 0, which hides the text just as a method
    // without a fee does.
    const qint64 fee = m_detail && method ? handlingFee(m_detail->totalAmountCents, *method) : 0;
    return fee > 0 ? QStringLiteral("手续费 ¥") + twoDecimals(fee) : QString();
}

QString PaymentSession::chargedText() const
{
    const PaymentMethod *method = chosenMethod(m_methods, m_selected);
    const qint64 fee = m_detail && method ? handlingFee(m_detail->totalAmountCents, *method) : 0;
    // A fee above 0 implies that m_detail is set, so the dereference holds. A total of 10000 cents
    // with a fee of 250 gives 10250 cents here, while totalText() goes on showing 10000.
    return fee > 0 ? QStringLiteral("实付 ¥") + twoDecimals(m_detail->totalAmountCents + fee) : QString();
}

void PaymentSession::updateMethodsList()
{
    if (m_methodsList.update(buildMethods())) {
        emit methodsChanged();
    }
}

QVariantList PaymentSession::buildMethods() const
{
    // Indexed directly by icon.kind, so the sequence and number of these names have to match the
    // values paymentMethodIcon() returns.
    static const char *const kinds[] = {"alipay", "wechat", "remote", "neutral"};
    QVariantList list;
    for (const PaymentMethod &m : m_methods) {
        const MethodIcon icon = paymentMethodIcon(m);
        list.append(QVariantMap{{QStringLiteral("id"), m.id},
                                {QStringLiteral("name"), m.name},
                                {QStringLiteral("iconKind"), QString::fromLatin1(kinds[icon.kind])},
                                {QStringLiteral("iconUrl"), icon.url}});
    }
    return list;
}

QString PaymentSession::waitLine() const
{
    return QStringLiteral("等待支付中… (%1秒)").arg(m_wait.elapsedSeconds());
}

QString PaymentSession::qrImage() const
{
    return qrImageUrl(m_qrContent).toString();
}

QString PaymentSession::outcome() const
{
    switch (m_outcome) {
    case Outcome::Success:
        return QStringLiteral("success");
    case Outcome::Failure:
        return QStringLiteral("failure");
    case Outcome::None:
        break;
    }
    return {};
}

bool PaymentSession::methodReady() const
{
    if (!m_detail) {
        return false;
    }
    // Applies the same rule as confirmTask(), so a button enabled by this can't be refused there
    // for its method.
    return checkoutMethod(m_detail->totalAmountCents, m_methods, m_selected).has_value();
}

void PaymentSession::selectMethod(qint64 id)
{
    for (const PaymentMethod &m : m_methods) {
        // Ids outside the list are ignored, and choosing the current method again emits nothing.
        // An empty m_selected compares unequal to any id, so a first choice is accepted.
        if (m.id == id && m_selected != id) {
            m_selected = id;
            emit changed();
        }
    }
}

QCoro::Task<QString> PaymentSession::confirmTask()
{
    const QString auth = m_root.session().authData();
    const QString tradeNo = m_tradeNo;
    // m_paying keeps a second tap from sending another checkout while one is on the wire. The
    // empty text returned here looks the same as a success, so callers can't tell the two apart by
    // it.
    if (m_paying || !m_detail || auth.trimmed().isEmpty() || tradeNo.isEmpty()) {
        co_return QString();
    }
    const std::optional<qint64> method = checkoutMethod(m_detail->totalAmountCents, m_methods, m_selected);
    if (!method) {
        co_return QString();
    }
    const std::shared_ptr<bool> alive = m_alive;
    m_paying = true;
    m_checkoutBegun = true;
    emit changed();
    std::optional<panel::CheckoutResult> result;
    QString failure;
    try {
        auto checkingOut = panel::checkoutOrder(m_root.panel(), auth, tradeNo, *method);
        result = co_await checkingOut;
    } catch (...) {
        failure = app::panelErrorText(std::current_exception(), QStringLiteral("发起支付失败"));
    }
    // failure belongs to the coroutine's frame, so it can be returned even when the session is
    // gone.
    if (!*alive) {
        co_return failure;
    }
    m_paying = false;
    // If the owner moved to another order during the request, the answer belongs to the old one
    // and is dropped.
    if (result && tradeNo == m_tradeNo) {
        const CheckoutStep step = checkoutStep(*result);
        if (step.paid) {
            // This path doesn't emit settled(), which comes only from onWaitFinished(). The caller
            // awaiting this task can read succeeded() instead.
            succeed();
        } else {
            // m_qrContent is what the dialog shows now, and m_lastQr is the copy that outlives
            // closeQr() so that reopenQr() can restore it.
            m_qrContent = step.qrContent;
            m_lastQr = step.qrContent;
            if (!step.browserUrl.isEmpty()) {
                m_root.openExternal(step.browserUrl);
            }
            m_waitingView = true;
            m_wait.start(auth, tradeNo);
        }
    }
    emit changed();
    co_return failure;
}

// The order, its detail, the methods and checkoutBegun() are kept, so the user is back at the
// payment view and can check out again.
void PaymentSession::stopWaiting()
{
    m_wait.stop();
    m_waitingView = false;
    m_qrContent.clear();
    m_lastQr.clear();
    emit changed();
}

void PaymentSession::clearOutcome()
{
    m_outcome = Outcome::None;
    m_outcomeText.clear();
    emit changed();
}

// Hides the code only; the wait goes on and can still report a payment.
void PaymentSession::closeQr()
{
    m_qrContent.clear();
    emit changed();
}

void PaymentSession::reopenQr()
{
    if (m_waitingView && !m_lastQr.isEmpty() && m_qrContent != m_lastQr) {
        m_qrContent = m_lastQr;
        emit changed();
    }
}

void PaymentSession::onWaitFinished(PaymentWait::Outcome outcome)
{
    switch (outcome) {
    case PaymentWait::Outcome::Success:
        succeed();
        break;
    case PaymentWait::Outcome::Cancelled:
        // A cancellation is final on the panel, so the order counts as settled even though the
        // outcome is a failure. fail() leaves this flag alone because the timeout below shares it:
        // there no verdict came, and the order may still turn out paid.
        m_settledOnPanel = true;
        fail(QStringLiteral("订单已取消"));
        break;
    case PaymentWait::Outcome::Timeout:
        fail(QStringLiteral("未检测到支付结果，请稍后在订单中确认"));
        break;
    case PaymentWait::Outcome::Unrecognised:
        m_qrContent.clear();
        m_lastQr.clear();
        // Whether the waiting view stays is the owner's option, but its QR content goes either
        // way. No outcome is set, and the return skips settled() because there was no verdict.
        m_waitingView = m_options.keepWaitingViewOnUnknownStatus;
        emit changed();
        return;
    }
    emit settled();
}

void PaymentSession::succeed()
{
    const QString auth = m_root.session().authData();
    // A payment affects both the subscription and the orders, so both are refreshed for the other
    // screens that read them.
    m_root.cache().refreshSubscription(auth);
    m_root.cache().refreshOrders(auth);
    m_wait.stop();
    m_settledOnPanel = true;
    m_waitingView = false;
    m_qrContent.clear();
    m_lastQr.clear();
    m_outcome = Outcome::Success;
    m_outcomeText = QStringLiteral("感谢您的订阅");
    emit changed();
}

void PaymentSession::fail(const QString &text)
{
    m_wait.stop();
    m_waitingView = false;
    m_qrContent.clear();
    m_lastQr.clear();
    m_outcome = Outcome::Failure;
    m_outcomeText = text;
    emit changed();
}

} // namespace vexil::commerce
