#pragma once

#include "app/detached.h"
#include "app/ui_root.h"
#include "panel/support_api.h"
#include "services/invite_rules.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace vexil::services {

// The invitation page: the commission that can go into the account balance
// (and the sheet that moves it), the user's code, the programme's figures and
// the commission entries, read a page at a time. Failures and successes end
// in the page's snackbar.
class InviteModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    // Nothing to show yet while the first read runs: the page spinner instead.
    Q_PROPERTY(bool firstLoading READ firstLoading NOTIFY changed)
    Q_PROPERTY(bool obtainingLink READ obtainingLink NOTIFY changed)
    Q_PROPERTY(bool transferring READ transferring NOTIFY changed)
    Q_PROPERTY(bool loadingMore READ loadingMore NOTIFY changed)

    Q_PROPERTY(double balance READ balance NOTIFY changed) // yuan, for the count-up
    Q_PROPERTY(QString balanceText READ balanceText NOTIFY changed)
    Q_PROPERTY(bool transferEnabled READ transferEnabled NOTIFY changed)
    Q_PROPERTY(QString transferAccessibleName READ transferAccessibleName NOTIFY changed)

    Q_PROPERTY(QString inviteCode READ inviteCode NOTIFY changed)
    Q_PROPERTY(QString registered READ registeredText NOTIFY changed)
    Q_PROPERTY(QString commissionRate READ commissionRate NOTIFY changed)
    Q_PROPERTY(QString pendingCommission READ pendingCommission NOTIFY changed)
    Q_PROPERTY(QString totalCommission READ totalCommission NOTIFY changed)

    // [{credited, status, email, detail, amount, accessibleLabel}], as loaded
    Q_PROPERTY(QVariantList entries READ entries NOTIFY changed)
    Q_PROPERTY(QString totalLine READ totalLine NOTIFY changed) // "共 23 笔"
    Q_PROPERTY(bool hasMore READ hasMore NOTIFY changed)
    Q_PROPERTY(QVariantMap loadMore READ loadMore NOTIFY changed) // {shown, enabled, busy, text, accessibleName}

    Q_PROPERTY(bool sheetOpen READ sheetOpen NOTIFY sheetChanged)
    Q_PROPERTY(QString amountText READ amountText WRITE setAmountText NOTIFY sheetChanged)
    Q_PROPERTY(bool fillAllEnabled READ fillAllEnabled NOTIFY sheetChanged)
    Q_PROPERTY(bool confirmEnabled READ confirmEnabled NOTIFY sheetChanged)

    Q_PROPERTY(QString snackbarText READ snackbarText NOTIFY snackbarChanged)
public:
    static constexpr int kSnackbarMs = 2000;

    explicit InviteModel(QObject *parent = nullptr);
    // Made by code (tests), which calls shown() itself.
    explicit InviteModel(app::UiRoot &root, QObject *parent = nullptr);
    ~InviteModel() override;

    void classBegin() override;
    void componentComplete() override;
    void shown() { load(false); }

    bool loading() const { return m_loading; }
    // A load has come back (well or not) since the page opened.
    bool answered() const { return m_answered; }
    bool firstLoading() const { return m_loading && nothingLoaded(); }
    bool obtainingLink() const { return m_obtaining; }
    bool transferring() const { return m_transferring; }
    bool loadingMore() const { return m_loadingMore; }

    qint64 balanceCents() const { return m_balanceCents; }
    double balance() const { return double(m_balanceCents) / 100; }
    QString balanceText() const { return yuanText(m_balanceCents); }
    bool transferEnabled() const { return m_balanceCents > 0 && !m_transferring; }
    QString transferAccessibleName() const;

    QString inviteCode() const { return m_code; }
    qint64 registeredCount() const { return m_invite.registeredCount; }
    QString registeredText() const { return QString::number(m_invite.registeredCount); }
    QString commissionRate() const;
    QString pendingCommission() const { return twoDecimals(m_invite.pendingCommissionCents); }
    QString totalCommission() const { return twoDecimals(m_invite.totalCommissionCents); }

    const QList<panel::CommissionEntry> &entryList() const { return m_entries; }
    QVariantList entries() const;
    qint64 commissionTotal() const { return m_total; }
    QString totalLine() const { return QStringLiteral("共 %1 笔").arg(m_total); }
    bool hasMore() const { return m_hasMore; }
    QVariantMap loadMore() const;

    bool sheetOpen() const { return m_sheetOpen; }
    QString amountText() const { return m_amountText; }
    void setAmountText(const QString &text);
    bool fillAllEnabled() const { return !m_transferring && m_balanceCents > 0; }
    bool confirmEnabled() const { return !m_transferring && transferable(amountCents(m_amountText), m_balanceCents); }

    QString snackbarText() const { return m_snackbar; }

    Q_INVOKABLE void load(bool force = false) { start(loadTask(force)); }
    Q_INVOKABLE void obtainInviteLink() { start(obtainTask()); }
    Q_INVOKABLE void transferCommission(qint64 cents) { start(transferTask(cents)); }
    Q_INVOKABLE void loadMoreCommissionLogs() { start(loadMoreTask()); }
    Q_INVOKABLE void copyCode();
    Q_INVOKABLE void openTransferSheet();
    Q_INVOKABLE void closeTransferSheet();
    Q_INVOKABLE void fillAll();
    Q_INVOKABLE void confirmTransfer();
    Q_INVOKABLE void back();

    QCoro::Task<> loadTask(bool force);
    QCoro::Task<> obtainTask();
    QCoro::Task<> transferTask(qint64 cents);
    QCoro::Task<> loadMoreTask();

signals:
    void changed();
    void sheetChanged();
    void snackbarChanged();

private:
    void attach(app::UiRoot &root);
    static void start(QCoro::Task<> &&task) { app::detached(std::move(task)); }
    bool nothingLoaded() const { return m_balanceCents == 0 && m_entries.isEmpty(); }
    void takeFigures(const panel::InviteData &invite);
    // Errors and successes leave the state for the snackbar at once.
    void showMessage(const QString &text);

    app::UiRoot *m_root = nullptr;
    bool m_loading = false;
    bool m_obtaining = false;
    bool m_transferring = false;
    bool m_loadingMore = false;
    bool m_answered = false;
    quint64 m_loadRequest = 0;
    // Bumped whenever a load replaces the entries: a page read for the old list is dropped.
    quint64 m_listVersion = 0;

    qint64 m_balanceCents = 0;
    panel::InviteData m_invite;
    QString m_code;
    QList<panel::CommissionEntry> m_entries;
    qint64 m_total = 0;
    bool m_hasMore = false;
    int m_page = 1;

    bool m_sheetOpen = false;
    QString m_amountText;

    QString m_snackbar;
    QTimer m_snackbarTimer;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace vexil::services
