#pragma once

#include "app/detached.h"
#include "app/ui_root.h"
#include "commerce/order_payment.h"

#include <QObject>
#include <QString>

#include <memory>

namespace vexil::services {

// Buying a traffic reset from the traffic screen: the confirmation sheet, the
// reset order, the dialog about an order still open on the panel, and paying
// through the order payment sheet with its result dialog.
class TrafficReset : public QObject {
    Q_OBJECT
    Q_PROPERTY(vexil::commerce::OrderPayment *paymentSheet READ paymentSheetObject CONSTANT)
    Q_PROPERTY(bool sheetShown READ sheetShown NOTIFY changed)
    Q_PROPERTY(bool creating READ creating NOTIFY changed)
    Q_PROPERTY(bool pendingShown READ pendingShown NOTIFY changed)
    Q_PROPERTY(QString pendingText READ pendingText NOTIFY changed)
    Q_PROPERTY(bool pendingCanceling READ pendingCanceling NOTIFY changed)
    Q_PROPERTY(bool resultShown READ resultShown NOTIFY changed)
    Q_PROPERTY(bool resultSuccess READ resultSuccess NOTIFY changed)
    Q_PROPERTY(QString resultText READ resultText NOTIFY changed)
public:
    explicit TrafficReset(app::UiRoot &root, QObject *parent = nullptr);
    ~TrafficReset() override;

    // What the loaded subscription allows.
    void setPlan(qint64 planId, bool canReset);

    commerce::OrderPayment *paymentSheetObject() { return m_payment.get(); }
    commerce::OrderPayment &paymentSheet() { return *m_payment; }
    // Beneath the payment sheet neither the confirmation nor the dialog shows.
    bool sheetShown() const { return m_sheet && !m_payment->isOpen(); }
    bool creating() const { return m_creating; }
    bool pendingShown() const { return !m_pendingTradeNo.isEmpty() && !m_payment->isOpen(); }
    QString pendingText() const;
    bool pendingCanceling() const { return m_pendingCanceling; }
    bool resultShown() const;
    bool resultSuccess() const;
    QString resultText() const;

    Q_INVOKABLE void openSheet();
    // "取消" and dismissing; ignored while the order is being made.
    Q_INVOKABLE void dismissSheet();
    Q_INVOKABLE void confirm() { app::detached(createTask()); }
    Q_INVOKABLE void pendingBack();
    Q_INVOKABLE void cancelPending() { app::detached(cancelPendingTask()); }
    Q_INVOKABLE void resultDone();

    QCoro::Task<> createTask();
    QCoro::Task<> cancelPendingTask();

signals:
    void changed();
    // A text for the screen's toast.
    void failed(const QString &text);
    // The reset is paid: the screen reads its figures again.
    void done();

private:
    void clearPending();

    app::UiRoot &m_root;
    std::unique_ptr<commerce::OrderPayment> m_payment;
    qint64 m_planId = 0;
    bool m_canReset = false;
    bool m_sheet = false;
    bool m_creating = false;
    QString m_pendingTradeNo;
    QString m_pendingMessage;
    bool m_pendingCanceling = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace vexil::services
