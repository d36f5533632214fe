#pragma once

#include "app/ui_root.h"
#include "app/detached.h"
#include "app/list_cache.h"
#include "commerce/purchase_flow.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QSet>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace vexil::commerce {

// The plans screen: the plan list with its period tabs and cards, the
// purchase sheet, a renewal asked for by the calling screen, leaving.
class PlansModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(vexil::commerce::PurchaseFlow *purchase READ purchaseObject CONSTANT)
    // Only the spinner: the first load runs and no plan is known yet.
    Q_PROPERTY(bool firstLoading READ firstLoading NOTIFY changed)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY changed)
    Q_PROPERTY(QString loadError READ loadError NOTIFY changed)
    Q_PROPERTY(bool empty READ empty NOTIFY changed)
    // [{key, label}]
    Q_PROPERTY(QVariantList periodTabs READ periodTabs NOTIFY periodTabsChanged)
    Q_PROPERTY(QString selectedPeriod READ selectedPeriod NOTIFY changed)
    // [{id, name, priced, monthly, unit, price, billing, intro: [text], buttonShown, buttonEnabled, buttonText}]
    Q_PROPERTY(QVariantList cards READ cards NOTIFY cardsChanged)
    Q_PROPERTY(bool overlay READ overlay NOTIFY changed)
    Q_PROPERTY(bool closing READ closing NOTIFY changed)
public:
    static constexpr int kLeaveMs = 300;

    explicit PlansModel(QObject *parent = nullptr);
    // Made by code (tests), which calls shown() itself.
    explicit PlansModel(app::UiRoot &root, QObject *parent = nullptr);
    ~PlansModel() override;

    void classBegin() override;
    void componentComplete() override;

    PurchaseFlow *purchaseObject() { return m_purchase.get(); }
    PurchaseFlow &purchase() { return *m_purchase; }
    bool firstLoading() const { return m_loading && !m_plans; }
    bool refreshing() const { return m_refreshing; }
    QString loadError() const { return m_loadError; }
    bool empty() const { return m_plans && m_plans->isEmpty(); }
    QVariantList periodTabs() const { return m_periodTabs.value(); }
    QString selectedPeriod() const { return m_selectedPeriod; }
    QVariantList cards() const { return m_cards.value(); }
    bool overlay() const { return m_overlay; }
    bool closing() const { return m_closing; }
    const QList<Plan> &plans() const;

    // The screen shows this navigation entry.
    void shown(const QVariantMap &navigationState);

    Q_INVOKABLE void selectPeriod(const QString &period);
    Q_INVOKABLE void retry() { start(loadTask(true)); }
    // Pull to refresh.
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void subscribe(qint64 planId);
    Q_INVOKABLE void close();

    QCoro::Task<> loadTask(bool force);

signals:
    void changed();
    void periodTabsChanged();
    void cardsChanged();

private:
    void attach(app::UiRoot &root);
    static void start(QCoro::Task<> &&task) { app::detached(std::move(task)); }
    void updateLists();
    QVariantList buildPeriodTabs() const;
    QVariantList buildCards() const;
    void takePlans(QList<Plan> plans);
    void handleRenewal();

    app::UiRoot *m_root = nullptr;
    std::unique_ptr<PurchaseFlow> m_purchase;
    std::optional<QList<Plan>> m_plans;
    QList<QStringList> m_intros; // per plan, worked out once when the plans arrive
    app::ListCache m_periodTabs;
    app::ListCache m_cards;
    bool m_loading = false;
    bool m_refreshing = false;
    bool m_loadedOnce = false;
    QString m_loadError;
    QString m_selectedPeriod;
    bool m_overlay = false;
    bool m_closing = false;
    QVariantMap m_entry;
    QSet<QString> m_renewalsHandled;
    QTimer m_leave;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace vexil::commerce
