#pragma once

#include "app/detached.h"
#include "commerce/commerce_rules.h"
#include "commerce/payment_session.h"

#include "app/list_cache.h"

#include <QObject>
#include <QString>
#include <QVariantList>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace vexil::app {
class UiRoot;
}

namespace vexil::commerce {

// The purchase sheet of the plans screen: a plan and a period, the order made
// for them, paying it, the result; with the dialogs that interrupt it (an open
// order already on the panel, a change of the running subscription, the
// confirmation of a traffic reset).
class PurchaseFlow : public QObject {
    Q_OBJECT
    Q_PROPERTY(vexil::commerce::PaymentSession *payment READ paymentObject CONSTANT)
    Q_PROPERTY(bool open READ isOpen NOTIFY changed)
    // "result", "waiting", "period" or "payment".
    Q_PROPERTY(QString view READ view NOTIFY changed)
    Q_PROPERTY(QString planName READ planName NOTIFY changed)
    Q_PROPERTY(QString periodKey READ periodKey NOTIFY changed)
    Q_PROPERTY(QString periodLabel READ periodLabel NOTIFY changed)
    Q_PROPERTY(QString priceText READ priceText NOTIFY changed)
    Q_PROPERTY(QVariantList periodChoices READ periodChoices NOTIFY periodChoicesChanged)
    Q_PROPERTY(bool isReset READ isReset NOTIFY changed)
    Q_PROPERTY(bool submitting READ submitting NOTIFY changed)
    Q_PROPERTY(bool checking READ checking NOTIFY changed)
    Q_PROPERTY(bool detailLoading READ detailLoading NOTIFY changed)
    Q_PROPERTY(QString detailError READ detailError NOTIFY changed)
    Q_PROPERTY(bool methodsLoading READ methodsLoading NOTIFY changed)
    Q_PROPERTY(QString methodsError READ methodsError NOTIFY changed)
    Q_PROPERTY(QString inlineError READ inlineError NOTIFY changed)
    Q_PROPERTY(bool confirmEnabled READ confirmEnabled NOTIFY changed)
    Q_PROPERTY(bool pendingShown READ pendingShown NOTIFY changed)
    Q_PROPERTY(QString pendingText READ pendingText NOTIFY changed)
    Q_PROPERTY(bool pendingCanceling READ pendingCanceling NOTIFY changed)
    Q_PROPERTY(bool changeShown READ changeShown NOTIFY changed)
    Q_PROPERTY(bool resetShown READ resetShown NOTIFY changed)
    // A create, check, checkout or cancel request is on the wire: nothing may
    // start another or change what it was asked with, and the sheet stays.
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool cancelling READ cancelling NOTIFY changed)
    // The question before "取消订单" cancels an order that went to checkout.
    Q_PROPERTY(bool cancelOrderAsked READ cancelOrderAsked NOTIFY changed)
public:
    // Said whenever the sheet is left while its order may still be paid.
    static QString stillWaitingText() { return QStringLiteral("订单仍在等待支付，可在「我的订单」中继续支付或取消"); }

    explicit PurchaseFlow(app::UiRoot &root, QObject *parent = nullptr);
    ~PurchaseFlow() override;

    PaymentSession *paymentObject() { return &m_payment; }
    PaymentSession &payment() { return m_payment; }

    bool isOpen() const { return m_open; }
    QString view() const;
    QString planName() const;
    QString periodKey() const { return m_period; }
    QString periodLabel() const;
    QString priceText() const;
    QVariantList periodChoices() const { return m_periodChoicesList.value(); }
    bool isReset() const;
    bool submitting() const { return m_submitting; }
    bool checking() const { return m_checking; }
    bool detailLoading() const { return m_detailLoading; }
    QString detailError() const { return m_detailError; }
    bool methodsLoading() const { return m_methodsLoading; }
    QString methodsError() const { return m_methodsError; }
    QString inlineError() const { return m_inlineError; }
    bool confirmEnabled() const;
    bool pendingShown() const { return m_pending.has_value(); }
    QString pendingText() const;
    bool pendingCanceling() const { return m_pendingCanceling; }
    bool changeShown() const { return m_changeShown; }
    bool resetShown() const { return m_resetPlan.has_value(); }
    bool busy() const;
    bool cancelling() const { return m_cancelling; }
    bool cancelOrderAsked() const { return m_cancelOrderAsked; }
    std::optional<Plan> plan() const { return m_plan; }

    // Opens the sheet at the period view (nothing when the plan offers no period).
    bool openFor(const Plan &plan, const QString &wantedPeriod);
    // The confirmation of a traffic reset for this plan.
    void offerReset(const Plan &plan);

    Q_INVOKABLE void choosePeriod(const QString &period);
    Q_INVOKABLE void order() { start(orderTask()); }
    Q_INVOKABLE void acceptChange();
    Q_INVOKABLE void dismissChange();
    Q_INVOKABLE void retryDetail() { start(loadDetailTask(m_generation)); }
    Q_INVOKABLE void retryMethods() { start(loadMethodsTask(m_generation)); }
    Q_INVOKABLE void confirm() { start(confirmTask()); }
    Q_INVOKABLE void cancelPayment();
    Q_INVOKABLE void paidAlready();
    Q_INVOKABLE void back();
    // "取消": before a checkout the order is cancelled on the panel; after one
    // it is left as it is (the provider may already hold the money).
    Q_INVOKABLE void cancel() { start(cancelTask()); }
    // Tapping outside, dragging down, Escape, the system back action.
    Q_INVOKABLE void dismiss();
    // The screen goes while the sheet is up: the order stays as it is.
    void leaveWithScreen();
    // The waiting view's "取消订单", asked first, then cancelled on the panel.
    Q_INVOKABLE void askCancelOrder();
    Q_INVOKABLE void keepOrder();
    Q_INVOKABLE void cancelOrder() { start(cancelOrderTask()); }
    Q_INVOKABLE void done();
    Q_INVOKABLE void leavePending();
    Q_INVOKABLE void cancelPending() { start(cancelPendingTask()); }
    Q_INVOKABLE void keepTraffic();
    Q_INVOKABLE void confirmReset() { start(confirmResetTask()); }

    // The same steps, awaitable for tests.
    QCoro::Task<> orderTask();
    QCoro::Task<> placeOrderTask();
    QCoro::Task<> confirmTask();
    QCoro::Task<> cancelTask();
    QCoro::Task<> cancelOrderTask();
    QCoro::Task<> cancelPendingTask();
    QCoro::Task<> confirmResetTask();

signals:
    void periodChoicesChanged();
    void changed();

private:
    void updatePeriodChoicesList();
    QVariantList buildPeriodChoices() const;
    static void start(QCoro::Task<> &&task) { app::detached(std::move(task)); }
    QCoro::Task<> loadDetailTask(quint64 generation);
    QCoro::Task<> loadMethodsTask(quint64 generation);
    // Everything of the sheet, and the sheet itself, goes.
    void closeAndClear();
    void forgetOrder();
    void leaveToProfile();
    // The sheet closes, its order left open on the panel; when it may still be
    // paid the user is told where to find it.
    void leaveOrder();
    void ordersChanged();
    // Cancels an order on the panel with `flag` raised meanwhile: whether it
    // went, or none when the flow itself went meanwhile.
    QCoro::Task<std::optional<bool>> cancelOnPanel(QString auth, QString tradeNo, bool PurchaseFlow::*flag);

    app::UiRoot &m_root;
    PaymentSession m_payment;
    bool m_open = false;
    std::optional<Plan> m_plan;
    QString m_period;
    bool m_paymentStep = false;
    QString m_orderedPeriod;
    bool m_detailLoading = false;
    QString m_detailError;
    bool m_methodsLoading = false;
    QString m_methodsError;
    bool m_submitting = false;
    bool m_checking = false;
    QString m_inlineError;
    struct Pending {
        QString tradeNo;
        QString text;
    };
    std::optional<Pending> m_pending;
    bool m_pendingCanceling = false;
    bool m_cancelling = false;
    bool m_cancelOrderAsked = false;
    bool m_changeShown = false;
    std::optional<Plan> m_resetPlan;
    // Raised whenever the sheet's order is forgotten: answers for an older one are dropped.
    quint64 m_generation = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    app::ListCache m_periodChoicesList;
};

} // namespace vexil::commerce
