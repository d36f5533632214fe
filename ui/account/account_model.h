#pragma once

#include "account/account_rules.h"
#include "account/diagnostics_access.h"
#include "app/ui_root.h"
#include "panel/account_api.h"
#include "panel/commerce_api.h"
#include "panel/support_api.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace vexil::account {

// The "我的" tab: who is signed in, balance and plan, the menu with its badges,
// sign-out, and the hidden way into the diagnostics page. The tab makes one
// each time it is shown, so its reads come from the shared cache and nothing
// outlives the tab or the session.
class AccountModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    Q_PROPERTY(bool accountLoading READ accountLoading NOTIFY changed)
    Q_PROPERTY(QString accountError READ accountError NOTIFY changed)
    Q_PROPERTY(bool hasAccount READ hasAccount NOTIFY changed)
    Q_PROPERTY(QString nameLine READ nameLine NOTIFY changed)
    Q_PROPERTY(QString addressLine READ addressLine NOTIFY changed)
    Q_PROPERTY(bool hasAddress READ hasAddress NOTIFY changed)
    Q_PROPERTY(QString balanceText READ balanceText NOTIFY changed)
    Q_PROPERTY(QString commissionText READ commissionText NOTIFY changed)
    Q_PROPERTY(QString balanceDialogTitle READ balanceDialogTitle NOTIFY changed)

    Q_PROPERTY(bool subscriptionLoading READ subscriptionLoading NOTIFY changed)
    Q_PROPERTY(QString subscriptionError READ subscriptionError NOTIFY changed)
    Q_PROPERTY(bool subscribed READ subscribed NOTIFY changed)
    Q_PROPERTY(QString badgeText READ badgeText NOTIFY changed)
    Q_PROPERTY(QString planName READ planName NOTIFY changed)
    Q_PROPERTY(QString expiryText READ expiryText NOTIFY changed)
    Q_PROPERTY(bool expired READ expired NOTIFY changed)
    Q_PROPERTY(QString planButtonText READ planButtonText NOTIFY changed)
    Q_PROPERTY(bool renewable READ renewable NOTIFY changed)

    Q_PROPERTY(int unpaidOrders READ unpaidOrders NOTIFY changed)
    Q_PROPERTY(QString ordersBadge READ ordersBadge NOTIFY changed)
    Q_PROPERTY(QString ordersLabel READ ordersLabel NOTIFY changed)
    Q_PROPERTY(int answeredTickets READ answeredTickets NOTIFY changed)
    Q_PROPERTY(QString ticketsBadge READ ticketsBadge NOTIFY changed)
    Q_PROPERTY(QString ticketsLabel READ ticketsLabel NOTIFY changed)

    Q_PROPERTY(QString versionLine READ versionLine CONSTANT)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY changed)
    Q_PROPERTY(bool accessDialogOpen READ accessDialogOpen NOTIFY accessChanged)

public:
    struct Settings {
        QString accessCode; // empty: the build setting
        DiagnosticsAccess::Clock clock;
    };

    explicit AccountModel(QObject *parent = nullptr);
    AccountModel(app::UiRoot &root, Settings settings, QObject *parent = nullptr);
    ~AccountModel() override { *m_alive = false; }

    void classBegin() override;
    void componentComplete() override;

    bool accountLoading() const { return m_accountPending && !m_user; }
    QString accountError() const { return m_accountError; }
    bool hasAccount() const { return m_user.has_value() && m_accountError.isEmpty(); }
    QString nameLine() const { return account::nameLine(user()); }
    QString addressLine() const { return account::addressLine(user()); }
    bool hasAddress() const { return !user().email.isEmpty(); }
    QString balanceText() const { return amountText(user().balanceCents); }
    QString commissionText() const { return amountText(user().commissionBalanceCents); }
    QString balanceDialogTitle() const { return account::balanceDialogTitle(user().balanceCents); }

    bool subscriptionLoading() const { return m_subscriptionPending && !shownSubscription(); }
    QString subscriptionError() const { return m_subscriptionError; }
    bool subscribed() const { return isSubscribed(subscription()); }
    QString badgeText() const { return subscriptionBadge(subscription()); }
    QString planName() const { return planNameText(subscription()); }
    QString expiryText() const { return account::expiryText(subscription()); }
    bool expired() const { return isExpired(subscription()); }
    QString planButtonText() const { return account::planButtonText(subscription()); }
    bool renewable() const;

    int unpaidOrders() const { return unpaidOrderCount(m_orders); }
    QString ordersBadge() const { return unpaidOrdersBadge(unpaidOrders()); }
    QString ordersLabel() const;
    int answeredTickets() const { return answeredTicketCount(m_tickets); }
    QString ticketsBadge() const { return answeredTicketsBadge(answeredTickets()); }
    QString ticketsLabel() const;

    QString versionLine() const;
    bool refreshing() const { return m_refreshing; }
    bool accessDialogOpen() const { return m_access && m_access->dialogOpen(); }
    // The renewal the "续费" button asks for: the plan and its last paid period.
    std::optional<QString> renewPeriod() const;

    // Reads everything again, all at once ("刷新我的页面", pull, "重试").
    Q_INVOKABLE void refresh();
    // The plans screen above this tab; `renew` adds the plan and its period.
    Q_INVOKABLE void openPlans(const QString &returnFocusId, double scrollY, bool renew);
    Q_INVOKABLE void open(const QString &path);
    Q_INVOKABLE void signOut();
    Q_INVOKABLE void tapAvatar();
    Q_INVOKABLE void confirmAccessCode(const QString &code);
    Q_INVOKABLE void closeAccessDialog();

    // The same steps, awaitable for tests.
    QCoro::Task<> loadTask(bool force);
    QCoro::Task<> signOutTask();
    QCoro::Task<> tapAvatarTask();

signals:
    void changed();
    void accessChanged();

private:
    void attach(app::UiRoot &root, Settings settings);
    panel::UserInfo user() const { return m_user.value_or(panel::UserInfo{}); }
    // The plan counts only once the account read has data.
    bool shownSubscription() const { return m_user.has_value() && m_subscription.has_value(); }
    panel::SubscriptionRecord subscription() const;
    // A read the panel refused for this session: the session ends here.
    QCoro::Task<> endSession();

    app::UiRoot *m_root = nullptr;
    std::unique_ptr<DiagnosticsAccess> m_access;
    std::optional<panel::UserInfo> m_user;
    std::optional<panel::SubscriptionRecord> m_subscription;
    QList<panel::OrderSummary> m_orders;
    QList<panel::Plan> m_plans;
    QList<panel::Ticket> m_tickets;
    bool m_accountPending = false;
    bool m_subscriptionPending = false;
    QString m_accountError;
    QString m_subscriptionError;
    bool m_refreshing = false;
    bool m_endingSession = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace vexil::account
