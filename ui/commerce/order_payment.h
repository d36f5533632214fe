#pragma once

#include "app/detached.h"
#include "commerce/payment_session.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <memory>

namespace vexil::app {
class UiRoot;
}

namespace vexil::commerce {

// The order payment sheet: pays an order that already exists (from the
// orders list, or a traffic reset). Closing it never cancels the order.
class OrderPayment : public QObject {
    Q_OBJECT
    Q_PROPERTY(vexil::commerce::PaymentSession *payment READ paymentObject CONSTANT)
    Q_PROPERTY(bool open READ isOpen NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool methodsLoading READ methodsLoading NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString checkoutError READ checkoutError NOTIFY changed)
    Q_PROPERTY(bool confirmEnabled READ confirmEnabled NOTIFY changed)
    Q_PROPERTY(bool dismissible READ dismissible NOTIFY changed)
public:
    explicit OrderPayment(app::UiRoot &root, QObject *parent = nullptr);
    ~OrderPayment() override;

    PaymentSession *paymentObject() { return &m_payment; }
    PaymentSession &payment() { return m_payment; }
    bool isOpen() const { return m_open; }
    bool loading() const { return m_loading; }
    bool methodsLoading() const { return m_methodsLoading; }
    QString error() const { return m_error; }
    QString checkoutError() const { return m_checkoutError; }
    bool confirmEnabled() const;
    bool dismissible() const { return !m_payment.paying() && !m_payment.waitingView(); }

    // Opens the sheet on this order and loads its detail and the payment methods.
    QCoro::Task<> openTask(QString tradeNo);
    Q_INVOKABLE void confirm() { start(confirmTask()); }
    QCoro::Task<> confirmTask();
    // "取消" and dismissing: the sheet goes, the order stays open on the panel.
    Q_INVOKABLE void cancel();
    // The waiting view's two ways out.
    Q_INVOKABLE void cancelPayment();
    Q_INVOKABLE void paidAlready();
    // Closes the sheet and forgets it all (after a success is acknowledged).
    void close();

signals:
    void changed();
    void closed();
    // The user says the payment went through; nothing was checked.
    void paid();

private:
    static void start(QCoro::Task<> &&task) { app::detached(std::move(task)); }

    app::UiRoot &m_root;
    PaymentSession m_payment;
    bool m_open = false;
    bool m_loading = false;
    bool m_methodsLoading = false;
    QString m_error;
    QString m_checkoutError;
    quint64 m_generation = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace vexil::commerce
