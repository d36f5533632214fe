/*
 * Holds the state of the orders screen for QML bindings, which read it through plain getters
 * grouped by notify signal. Loading, retrying and cancelling only start a coroutine and return at
 * once, so their effects reach the screen later through those signals. The payment result has no
 * fields of its own: it is read straight from the payment session inside m_payment, which must
 * therefore exist before those getters run. The list, the detail sheet and the toast keep their
 * state in this object.
 */
#pragma once

#include "app/detached.h"
#include "app/ui_root.h"
#include "commerce/commerce_rules.h"
#include "commerce/order_payment.h"

#include "app/list_cache.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace vexil::commerce {

// The orders screen: the list with its status filter, one order's detail in a
// sheet (cancel it, or pay it through the order payment sheet), the payment
// result and the screen's toast.
class OrdersModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(vexil::commerce::OrderPayment *paymentSheet READ paymentSheetObject CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY listChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY listChanged)
    Q_PROPERTY(QString error READ error NOTIFY listChanged)
    Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY listChanged)
    // [{tradeNo, title, amount, date, status, accessibleLabel}], newest first, filtered
    Q_PROPERTY(QVariantList cards READ cards NOTIFY cardsChanged)
    Q_PROPERTY(bool hasOrders READ hasOrders NOTIFY listChanged)
    Q_PROPERTY(bool detailOpen READ detailOpen NOTIFY detailChanged)
    Q_PROPERTY(bool detailLoading READ detailLoading NOTIFY detailChanged)
    Q_PROPERTY(bool detailCanceling READ detailCanceling NOTIFY detailChanged)
    Q_PROPERTY(QString detailError READ detailError NOTIFY detailChanged)
    Q_PROPERTY(bool hasDetail READ hasDetail NOTIFY detailChanged)
    Q_PROPERTY(QString detailStatus READ detailStatus NOTIFY detailChanged)
    Q_PROPERTY(QString detailPlanName READ detailPlanName NOTIFY detailChanged)
    Q_PROPERTY(QString detailSubtitle READ detailSubtitle NOTIFY detailChanged)
    Q_PROPERTY(QString detailTotal READ detailTotal NOTIFY detailChanged)
    // [[{label, value, strong}]]: the three groups of rows
    Q_PROPERTY(QVariantList detailGroups READ detailGroups NOTIFY detailChanged)
    Q_PROPERTY(bool detailPayable READ detailPayable NOTIFY detailChanged)
    Q_PROPERTY(bool resultShown READ resultShown NOTIFY resultChanged)
    Q_PROPERTY(bool resultSuccess READ resultSuccess NOTIFY resultChanged)
    Q_PROPERTY(QString resultText READ resultText NOTIFY resultChanged)
    Q_PROPERTY(QString toastText READ toastText NOTIFY toastChanged)
public:
    static constexpr int kToastMs = 2500;

    explicit OrdersModel(QObject *parent = nullptr);
    // Made by code (tests), which calls shown() itself.
    explicit OrdersModel(app::UiRoot &root, QObject *parent = nullptr);
    ~OrdersModel() override;

    // The QML engine calls classBegin() before it sets properties and bindings, and
    // componentComplete() after them. A model created in C++ gets neither call, which is why that
    // constructor is handed its root directly.
    void classBegin() override;
    void componentComplete() override;
    void shown() { load(); }

    // QML reads this once, because the property is CONSTANT and has no notify signal. Replacing
    // m_payment later would leave bindings with a dangling pointer.
    OrderPayment *paymentSheetObject() { return m_payment.get(); }
    OrderPayment &paymentSheet() { return *m_payment; }

    bool loading() const { return m_loading; }
    bool refreshing() const { return m_refreshing; }
    QString error() const { return m_error; }
    QString filter() const { return m_filter; }
    void setFilter(const QString &filter);
    QVariantList cards() const { return m_cardsList.value(); }
    // Looks at the whole list, not at the cards. With orders present but none matching the filter,
    // this stays true while cards is empty, so a screen can tell "no orders" from "no matches".
    bool hasOrders() const { return !m_orders.isEmpty(); }
    const QList<OrderSummary> &orders() const { return m_orders; }

    // The trade number doubles as the open flag. The sheet can therefore be open while m_detail is
    // still empty, for example during the first load or after a failed one.
    bool detailOpen() const { return !m_detailTradeNo.isEmpty(); }
    bool detailLoading() const { return m_detailLoading; }
    bool detailCanceling() const { return m_detailCanceling; }
    QString detailError() const { return m_detailError; }
    bool hasDetail() const { return m_detail.has_value(); }
    int detailStatusCode() const { return m_detailStatus; }
    QString detailStatus() const { return statusLabel(m_detailStatus); }
    QString detailPlanName() const;
    QString detailSubtitle() const;
    QString detailTotal() const;
    QVariantList detailGroups() const;
    // Status 0 is also the initial value of m_detailStatus, so the status alone would make a
    // closed sheet look payable. The detailOpen() test rules that out.
    bool detailPayable() const { return detailOpen() && m_detailStatus == 0; }

    // A failed payment is a result too: with the outcome "failure" this is true and
    // resultSuccess() is false.
    bool resultShown() const { return !m_payment->payment().outcome().isEmpty(); }
    bool resultSuccess() const { return m_payment->payment().succeeded(); }
    QString resultText() const;
    QString toastText() const { return m_toast; }

    Q_INVOKABLE void load() { start(loadTask()); }
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void openDetail(const QString &tradeNo);
    Q_INVOKABLE void retryDetail() { start(loadDetailTask(m_detailTradeNo)); }
    Q_INVOKABLE void closeDetail();
    Q_INVOKABLE void cancelOrder() { start(cancelOrderTask()); }
    Q_INVOKABLE void payOrder();
    Q_INVOKABLE void resultDone();
    Q_INVOKABLE void back();

    QCoro::Task<> loadTask();
    // The trade number is taken by value because a coroutine keeps its own copy of such a
    // parameter. A reference to m_detailTradeNo would change, or dangle, across a suspension.
    QCoro::Task<> loadDetailTask(QString tradeNo);
    QCoro::Task<> cancelOrderTask();

signals:
    void cardsChanged();
    void listChanged();
    void detailChanged();
    void resultChanged();
    void toastChanged();
    // The newest order changed while nothing else was going on.
    void scrollToTop();

private:
    void updateCardsList();
    QVariantList buildCards() const;
    void attach(app::UiRoot &root);
    // Nobody awaits these tasks, so a caller learns nothing from the return. Code that has to wait
    // for the end can await the public task functions instead.
    static void start(QCoro::Task<> &&task) { app::detached(std::move(task)); }
    void clearDetailState();
    void showToast(const QString &text);
    void paidAndDone();

    app::UiRoot *m_root = nullptr;
    std::unique_ptr<OrderPayment> m_payment;
    QList<OrderSummary> m_orders;
    bool m_loading = false;
    bool m_refreshing = false;
    QString m_error;
    QString m_filter = QStringLiteral("all");
    quint64 m_listRequest = 0;

    QString m_detailTradeNo;
    std::optional<OrderDetail> m_detail;
    int m_detailStatus = 0;
    bool m_detailLoading = false;
    bool m_detailCanceling = false;
    QString m_detailError;
    quint64 m_detailRequest = 0;

    QString m_toast;
    QTimer m_toastTimer;
    // Held by shared_ptr so that whoever keeps a copy can still read the flag once the model's own
    // memory is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    app::ListCache m_cardsList;
};

} // namespace vexil::commerce
