#pragma once

#include "commerce/commerce_rules.h"
#include "commerce/payment_wait.h"

#include "app/list_cache.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace vexil::app {
class UiRoot;
}

namespace vexil::commerce {

// Paying one order: its detail and the payment methods as the owner loaded
// them, the method chosen, the checkout, the wait for the panel's verdict, the
// QR content and the outcome. The plans screen and the order payment sheet
// both pay through it; they differ in how they load and what a status the
// client does not know leaves on screen.
class PaymentSession : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString tradeNo READ tradeNo NOTIFY changed)
    Q_PROPERTY(bool hasDetail READ hasDetail NOTIFY changed)
    Q_PROPERTY(QString summaryTitle READ summaryTitle NOTIFY changed)
    Q_PROPERTY(QVariantList summaryRows READ summaryRows NOTIFY changed)
    Q_PROPERTY(QString totalText READ totalText NOTIFY changed)
    Q_PROPERTY(bool totalIsZero READ totalIsZero NOTIFY changed)
    Q_PROPERTY(QVariantList methods READ methods NOTIFY methodsChanged)
    Q_PROPERTY(qint64 selectedMethod READ selectedMethodId NOTIFY changed)
    Q_PROPERTY(bool paying READ paying NOTIFY changed)
    Q_PROPERTY(bool waitingView READ waitingView NOTIFY changed)
    Q_PROPERTY(int waitSeconds READ waitSeconds NOTIFY waitSecondsChanged)
    Q_PROPERTY(QString waitLine READ waitLine NOTIFY waitSecondsChanged)
    Q_PROPERTY(QString qrContent READ qrContent NOTIFY changed)
    Q_PROPERTY(QString qrImage READ qrImage NOTIFY changed)
    // The checkout's QR code can be shown again (its dialog was closed).
    Q_PROPERTY(bool qrAvailable READ qrAvailable NOTIFY changed)
    Q_PROPERTY(QString feeText READ feeText NOTIFY changed)
    Q_PROPERTY(QString chargedText READ chargedText NOTIFY changed)
    Q_PROPERTY(QString outcome READ outcome NOTIFY changed)
    Q_PROPERTY(QString outcomeText READ outcomeText NOTIFY changed)
public:
    struct Options {
        // The order payment sheet keeps its waiting view (its counter stopped)
        // when the panel answers a status the client does not know; the plans
        // screen goes back to the payment view.
        bool keepWaitingViewOnUnknownStatus = false;
    };

    PaymentSession(app::UiRoot &root, Options options, QObject *parent = nullptr);
    ~PaymentSession() override;

    // Forgets everything, stopping any wait; the order stays open on the panel.
    void clear();
    void setOrder(const QString &tradeNo);
    void setDetail(std::optional<OrderDetail> detail);
    // Selects the first method (none when the list is empty).
    void setMethods(QList<PaymentMethod> methods);
    PaymentWait &wait() { return m_wait; }

    QString tradeNo() const { return m_tradeNo; }
    bool hasDetail() const { return m_detail.has_value(); }
    const std::optional<OrderDetail> &detail() const { return m_detail; }
    QString summaryTitle() const;
    QVariantList summaryRows() const;
    QString totalText() const;
    bool totalIsZero() const { return m_detail && m_detail->totalAmountCents <= 0; }
    const QList<PaymentMethod> &methodList() const { return m_methods; }
    QVariantList methods() const { return m_methodsList.value(); }
    qint64 selectedMethodId() const { return m_selected.value_or(-1); }
    bool paying() const { return m_paying; }
    bool waitingView() const { return m_waitingView; }
    int waitSeconds() const { return m_wait.elapsedSeconds(); }
    QString waitLine() const;
    QString qrContent() const { return m_qrContent; }
    QString qrImage() const; // the QR code's image address, empty without content
    bool qrAvailable() const { return m_qrContent.isEmpty() && !m_lastQr.isEmpty(); }
    // The chosen method's handling fee and what the provider charges with it,
    // "手续费 ¥a" and "实付 ¥b"; empty when the method takes no fee.
    QString feeText() const;
    QString chargedText() const;
    // A checkout was sent for this order: from then on the provider may hold
    // the user's money for it, whatever came back.
    bool checkoutBegun() const { return m_checkoutBegun; }
    // The panel said the order was paid or cancelled: nothing waits any more.
    bool settledOnPanel() const { return m_settledOnPanel; }
    QString outcome() const; // "", "success" or "failure"
    QString outcomeText() const { return m_outcomeText; }
    bool succeeded() const { return m_outcome == Outcome::Success; }
    // Whether "确认支付" can go ahead with what is loaded (the owner adds its
    // own loading and error states).
    bool methodReady() const;

    Q_INVOKABLE void selectMethod(qint64 id);
    // Checks out with the chosen method and starts what the answer asks for.
    // A failure comes back as its text (empty on success or when nothing ran).
    QCoro::Task<QString> confirmTask();
    // Stops the wait and drops the QR content.
    Q_INVOKABLE void stopWaiting();
    Q_INVOKABLE void clearOutcome();
    Q_INVOKABLE void closeQr();
    Q_INVOKABLE void reopenQr();

signals:
    void methodsChanged();
    void changed();
    void waitSecondsChanged();
    // The wait ended with the panel's verdict (success or not).
    void settled();

private:
    void updateMethodsList();
    QVariantList buildMethods() const;
    enum class Outcome { None, Success, Failure };
    void onWaitFinished(PaymentWait::Outcome outcome);
    void succeed();
    void fail(const QString &text);

    app::UiRoot &m_root;
    Options m_options;
    PaymentWait m_wait;
    QString m_tradeNo;
    std::optional<OrderDetail> m_detail;
    QList<PaymentMethod> m_methods;
    std::optional<qint64> m_selected;
    bool m_paying = false;
    bool m_waitingView = false;
    QString m_qrContent;
    QString m_lastQr;
    bool m_checkoutBegun = false;
    bool m_settledOnPanel = false;
    Outcome m_outcome = Outcome::None;
    QString m_outcomeText;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    app::ListCache m_methodsList;
};

} // namespace vexil::commerce
