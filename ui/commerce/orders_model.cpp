/*
 * Loads the user's orders, turns them into filtered cards for the screen, and runs one order's
 * detail, its cancellation and its payment. The network steps are coroutines that set their flags
 * and emit before the co_await, then test the shared m_alive flag before touching a member again;
 * the two loads also compare a request number, so that an outdated answer is dropped.
 * listChanged() rebuilds the cards, while detailChanged() covers the detail. Payment is handed by
 * trade number to the OrderPayment that attach() creates, so attach() has to run before the
 * loading, detail and payment methods, which use m_root and m_payment without a null check.
 */
#include "commerce/orders_model.h"

#include "app/error_text.h"
#include "models/qml_types.h"
#include "panel/commerce_api.h"

#include <algorithm>

namespace vexil::commerce {

namespace {

QString yuanText(qint64 cents)
{
    return QStringLiteral("CN¥ ") + twoDecimals(cents);
}

QVariantMap row(const QString &label, const QString &value, bool strong = false)
{
    return {{QStringLiteral("label"), label}, {QStringLiteral("value"), value}, {QStringLiteral("strong"), strong}};
}

} // namespace

OrdersModel::OrdersModel(QObject *parent) : QObject(parent) {}

OrdersModel::OrdersModel(app::UiRoot &root, QObject *parent) : QObject(parent)
{
    attach(root);
}

// Suspended coroutines hold their own copy of this shared flag. Once it is false they return at
// their next check instead of writing to a destroyed model.
OrdersModel::~OrdersModel()
{
    *m_alive = false;
}

void OrdersModel::classBegin()
{
    attach(models::requireRoot(this));
}

void OrdersModel::componentComplete()
{
    shown();
}

void OrdersModel::attach(app::UiRoot &root)
{
    m_root = &root;
    // Created without a QObject parent, so the unique_ptr is its sole owner.
    m_payment = std::make_unique<OrderPayment>(root);
    m_toastTimer.setSingleShot(true);
    m_toastTimer.setInterval(kToastMs);
    connect(&m_toastTimer, &QTimer::timeout, this, [this] {
        m_toast.clear();
        emit toastChanged();
    });
    connect(m_payment.get(), &OrderPayment::changed, this, &OrdersModel::resultChanged);
    connect(m_payment.get(), &OrderPayment::paid, this, &OrdersModel::paidAndDone);
    // Cards follow the list through this connection, so code that changes m_orders or m_filter
    // only has to emit listChanged().
    connect(this, &OrdersModel::listChanged, this, &OrdersModel::updateCardsList);
}

// ---- The list ------------------------------------------------------------------

QCoro::Task<> OrdersModel::loadTask()
{
    const QString auth = m_root->session().authData();
    // Without a login the load ends before it takes a request number. Orders from an earlier load
    // stay in place, and a load already running keeps its right to answer.
    if (auth.trimmed().isEmpty()) {
        m_error = QStringLiteral("请先登录");
        emit listChanged();
        co_return;
    }
    const std::shared_ptr<bool> alive = m_alive;
    // The latest load wins. If a first load takes 1 and a second takes 2, the first finds 1 != 2
    // when it resumes and returns, leaving m_loading for the second to clear.
    const quint64 request = ++m_listRequest;
    const QString newestBefore = m_orders.isEmpty() ? QString() : m_orders.first().tradeNo;
    m_loading = true;
    m_error.clear();
    emit listChanged();
    // Stays empty when the fetch throws, which keeps a failure apart from a successful answer with
    // no orders in it.
    std::optional<QList<OrderSummary>> orders;
    QString failure;
    try {
        auto fetching = panel::fetchUserOrders(m_root->panel(), auth);
        orders = co_await fetching;
    } catch (...) {
        failure = app::panelErrorText(std::current_exception(), QStringLiteral("无法加载订单列表"));
    }
    // The alive flag has to be tested first: m_listRequest is a member and may be read only while
    // the model exists.
    if (!*alive || request != m_listRequest) {
        co_return; // a newer load answers instead
    }
    m_loading = false;
    if (orders) {
        // Newest first, which makes first() the newest order in the comparison below. The stable
        // sort keeps orders with equal times in the sequence they arrived in.
        std::stable_sort(orders->begin(), orders->end(), [](const OrderSummary &a, const OrderSummary &b) {
            return a.createdAtMillis > b.createdAtMillis;
        });
        m_orders = std::move(*orders);
    } else {
        // A failed load reports its error but leaves the earlier orders on screen.
        m_error = failure;
    }
    emit listChanged();
    const QString newest = m_orders.isEmpty() ? QString() : m_orders.first().tradeNo;
    // Scrolls only when a different order has come to the top and neither the detail, the payment
    // sheet nor a refresh by the user is active, so the list doesn't jump at a moment the user
    // isn't looking at it or is pulling it.
    if (newest != newestBefore && !detailOpen() && !m_payment->isOpen() && !m_refreshing) {
        emit scrollToTop();
    }
}

void OrdersModel::refresh()
{
    // loadTask() itself doesn't refuse a second run, it supersedes the first, so a refresh during
    // a load is turned away here.
    if (m_loading || m_refreshing) {
        return;
    }
    app::runFlagged(m_refreshing, m_alive, [this] { emit listChanged(); }, [this] { return loadTask(); });
}

void OrdersModel::setFilter(const QString &filter)
{
    static const QStringList known{QStringLiteral("all"), QStringLiteral("pending"), QStringLiteral("completed"),
                                   QStringLiteral("cancelled"), QStringLiteral("refunded")};
    // An unknown name is ignored and the current filter stays, so passesFilter() sees only names
    // from this list once a filter has been set here.
    if (filter != m_filter && known.contains(filter)) {
        m_filter = filter;
        emit listChanged();
    }
}

void OrdersModel::updateCardsList()
{
    if (m_cardsList.update(buildCards())) {
        emit cardsChanged();
    }
}

QVariantList OrdersModel::buildCards() const
{
    QVariantList cards;
    for (const OrderSummary &order : m_orders) {
        if (!passesFilter(order.status, m_filter)) {
            continue;
        }
        const QString title = orderTitle(order.planName, order.period);
        const QString amount = twoDecimals(order.totalAmountCents);
        const QString date = orderDate(order.createdAtMillis);
        const QString status = statusLabel(order.status);
        // accessibleLabel joins the same texts into one sentence, so a change to a card's visible
        // fields usually needs one there too.
        cards.append(QVariantMap{
            {QStringLiteral("tradeNo"), order.tradeNo},
            {QStringLiteral("title"), title},
            {QStringLiteral("amount"), QStringLiteral("CN¥") + amount},
            {QStringLiteral("date"), QStringLiteral("下单时间 · ") + date},
            {QStringLiteral("status"), status},
            {QStringLiteral("accessibleLabel"), title + QStringLiteral("，CN¥ ") + amount + QStringLiteral("，下单时间 ")
                                                     + date + u'，' + status + QStringLiteral("，查看详细")}});
    }
    return cards;
}

// ---- One order's detail ---------------------------------------------------------

void OrdersModel::openDetail(const QString &tradeNo)
{
    if (m_payment->isOpen() || tradeNo.trimmed().isEmpty()) {
        return;
    }
    // The same order is loaded again only if it has neither a detail nor a load under way, which
    // is the state after a failure. A second tap during loading therefore does nothing, while
    // another trade number replaces the current one.
    if (tradeNo != m_detailTradeNo || (!m_detail && !m_detailLoading)) {
        start(loadDetailTask(tradeNo));
    }
}

QCoro::Task<> OrdersModel::loadDetailTask(QString tradeNo)
{
    const QString auth = m_root->session().authData();
    if (tradeNo.trimmed().isEmpty() || auth.trimmed().isEmpty()) {
        co_return;
    }
    const std::shared_ptr<bool> alive = m_alive;
    // Status as the list shows it, or 0 if the order isn't listed. It fills in until the detail
    // arrives and also afterwards if the detail says 0: with 3 in the list and 0 in the detail, 3
    // is kept.
    int listStatus = 0;
    for (const OrderSummary &order : m_orders) {
        if (order.tradeNo == tradeNo) {
            listStatus = order.status;
        }
    }
    // Taken after the guard above, so a call with a blank number or no login doesn't invalidate a
    // load that is running.
    const quint64 request = ++m_detailRequest;
    m_detailTradeNo = tradeNo;
    // The old detail goes before the signal, otherwise the previous order's data would show under
    // the new trade number.
    m_detail.reset();
    m_detailStatus = listStatus;
    m_detailLoading = true;
    m_detailCanceling = false;
    m_detailError.clear();
    emit detailChanged();
    std::optional<OrderDetail> detail;
    QString failure;
    try {
        auto fetching = panel::fetchOrderDetail(m_root->panel(), auth, tradeNo);
        detail = co_await fetching;
    } catch (...) {
        failure = app::panelErrorText(std::current_exception(), QStringLiteral("无法加载订单详情"));
    }
    if (!*alive || request != m_detailRequest) {
        co_return;
    }
    m_detailLoading = false;
    if (detail) {
        // The list knows better than a detail that says 0 for an order it shows done.
        m_detailStatus = detail->status != 0 ? detail->status : listStatus;
        // Moved only after its status has been read.
        m_detail = std::move(detail);
    } else {
        m_detailError = failure;
    }
    emit detailChanged();
}

void OrdersModel::clearDetailState()
{
    ++m_detailRequest; // an answer still on the way is dropped
    m_detailTradeNo.clear();
    m_detail.reset();
    m_detailStatus = 0;
    // Has to be reset here, because the dropped load returns before it reaches its own reset.
    m_detailLoading = false;
    m_detailCanceling = false;
    m_detailError.clear();
    emit detailChanged();
}

void OrdersModel::closeDetail()
{
    // Closing is refused while a cancellation is on the wire, since its error is shown in this
    // detail.
    if (!m_detailCanceling) {
        clearDetailState();
    }
}

QString OrdersModel::detailPlanName() const
{
    // A detail that isn't loaded and a plan name of nothing but spaces both end up as the dash.
    const QString name = m_detail ? m_detail->planName.trimmed() : QString();
    return name.isEmpty() ? QStringLiteral("—") : name;
}

QString OrdersModel::detailSubtitle() const
{
    return m_detail ? orderSubtitle(m_detail->period, m_detail->transferEnableBytes) : QString();
}

QString OrdersModel::detailTotal() const
{
    return m_detail ? yuanText(m_detail->totalAmountCents) : QString();
}

QVariantList OrdersModel::detailGroups() const
{
    if (!m_detail) {
        return {};
    }
    const OrderDetail &d = *m_detail;
    const QVariantList plan{row(QStringLiteral("订阅计划"), detailPlanName()),
                            row(QStringLiteral("订阅周期"), periodLabel(d.period)),
                            row(QStringLiteral("产品流量"), planTraffic(d.transferEnableBytes))};
    QVariantList money;
    // Credit, balance and fee get a row only when they are above zero; the discount and the amount
    // paid are listed in every case.
    if (d.surplusAmountCents > 0) {
        money << row(QStringLiteral("旧订阅折抵金额"), yuanText(d.surplusAmountCents));
    }
    if (d.balanceAmountCents > 0) {
        money << row(QStringLiteral("余额支付"), yuanText(d.balanceAmountCents));
    }
    // The parentheses mark a deduction. A negative discount is clamped, so -500 is shown as 0.
    money << row(QStringLiteral("优惠金额"), u'(' + twoDecimals(std::max<qint64>(0, d.discountAmountCents)) + u')');
    // The provider charges the method's fee on top of the total.
    if (d.handlingAmountCents > 0) {
        money << row(QStringLiteral("手续费"), yuanText(d.handlingAmountCents));
    }
    // The total doesn't contain the fee: 10000 cents with a fee of 300 are shown as 10300 cents
    // paid. This is the one row marked strong.
    money << row(QStringLiteral("实付金额"), yuanText(d.totalAmountCents + d.handlingAmountCents), true);
    const QVariantList order{row(QStringLiteral("订单号码"), m_detailTradeNo),
                             row(QStringLiteral("创建时间"), orderDate(d.createdAtMillis))};
    // Each group is wrapped as a single QVariant, giving a list of three lists and not one flat
    // list of rows.
    return {QVariant(plan), QVariant(money), QVariant(order)};
}

QCoro::Task<> OrdersModel::cancelOrderTask()
{
    const QString auth = m_root->session().authData();
    // Copied because the member can change while the request is suspended.
    const QString tradeNo = m_detailTradeNo;
    if (auth.trimmed().isEmpty() || tradeNo.trimmed().isEmpty()) {
        showToast(QStringLiteral("请先登录"));
        co_return;
    }
    if (m_detailCanceling) {
        co_return;
    }
    const std::shared_ptr<bool> alive = m_alive;
    m_detailCanceling = true;
    m_detailError.clear();
    emit detailChanged();
    QString failure;
    try {
        auto cancelling = panel::cancelOrder(m_root->panel(), auth, tradeNo);
        co_await cancelling;
    } catch (...) {
        failure = app::panelErrorText(std::current_exception(), QStringLiteral("取消订单失败，请稍后重试"));
    }
    if (!*alive) {
        co_return;
    }
    // An empty text means the cancellation succeeded. On failure the detail stays open with its
    // error, so the user can try again from there.
    if (!failure.isEmpty()) {
        m_detailCanceling = false;
        m_detailError = failure;
        emit detailChanged();
        showToast(failure);
        co_return;
    }
    m_detailCanceling = false;
    m_root->cache().refreshOrders(auth);
    clearDetailState();
    showToast(QStringLiteral("订单已取消"));
    // The toast is already up at this point; the reload then brings the order's new status into
    // the list.
    auto loading = loadTask();
    co_await loading;
}

// ---- Paying ------------------------------------------------------------------------

void OrdersModel::payOrder()
{
    // Copied before clearDetailState() empties the member. The detail is closed first, and
    // openDetail() refuses to open one while the sheet is open, so the two don't overlap.
    const QString tradeNo = m_detailTradeNo;
    if (tradeNo.isEmpty() || m_detailCanceling) {
        return;
    }
    clearDetailState();
    start(m_payment->openTask(tradeNo));
}

QString OrdersModel::resultText() const
{
    if (resultSuccess()) {
        return QStringLiteral("感谢您的订阅");
    }
    const QString text = m_payment->payment().outcomeText().trimmed();
    return text.isEmpty() ? QStringLiteral("请稍后重试或联系客服") : text;
}

void OrdersModel::resultDone()
{
    // Read before clearOutcome() resets the outcome to None. After a failure only the outcome is
    // cleared and the sheet stays, so the user can choose another method and pay again.
    const bool success = resultSuccess();
    m_payment->payment().clearOutcome();
    if (success) {
        paidAndDone();
    }
}

// Reached from an acknowledged success and from the sheet's paid() signal, which is only the
// user's word. The reload shows what the panel really has for the order.
void OrdersModel::paidAndDone()
{
    m_payment->close();
    showToast(QStringLiteral("支付成功"));
    load();
}

void OrdersModel::showToast(const QString &text)
{
    m_toast = text;
    emit toastChanged();
    m_toastTimer.start(); // a new text starts the time again
}

void OrdersModel::back()
{
    m_root->router().navigate(QStringLiteral("/"), {{QStringLiteral("tab"), QStringLiteral("profile")}});
}

} // namespace vexil::commerce
