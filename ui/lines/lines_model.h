#pragma once

#include "app/ui_root.h"
#include "connection/line.h"
#include "display/display_rules.h"
#include "lines/line_checks.h"
#include "panel/account_api.h"
#include "panel/commerce_api.h"

#include <QAbstractListModel>
#include <QObject>
#include <QQmlParserStatus>
#include <QSet>
#include <QtQml/qqmlregistration.h>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace vexil::lines {

// The rows of the list as drawn, one per line of the chosen tag. Results come
// in one line at a time, so a row changes alone instead of the whole list.
class LineRows : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
public:
    enum Role {
        LineKeyRole = Qt::UserRole + 1,
        NameRole,
        FlagRole,
        DetailRole,
        OnlineRole,
        ChosenRole,
        Ipv6WarningRole,
        ResultSpinnerRole,
        ResultTextRole,
        ResultColourRole,
        AccessibleLabelRole,
    };
    struct Row {
        connection::LineKey key;
        QString name;
        QString flag;
        QString detail;
        bool online = false;
        bool chosen = false;
        bool ipv6Warning = false;
        display::ResultSlot result;
        QString accessibleLabel;
        bool operator==(const Row &) const = default;
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Same lines in the same order: only the rows that differ are announced.
    void setRows(const QList<Row> &rows);
    // One line's result slot, as its result comes in.
    void setResult(const connection::LineKey &line, const display::ResultSlot &result);
    const QList<Row> &rows() const { return m_rows; }

private:
    QList<Row> m_rows;
};

struct LinesTiming {
    int checkTimeoutMs = 5000;
    int checkConcurrency = 8;
    int connectWaitMs = 35000;
    int connectPollMs = 100;
    int addressLimitMs = 6000;
    int toastMs = 4000;
};

struct LinesConfig {
    QString probeUrl;            // empty: the build setting
    QStringList addressServices; // empty: the build setting (IPv4, IPv4, IPv6, IPv6)
    LinesTiming timing;
    // Where subscription bodies come from; unset: the panel's client subscription.
    std::function<QCoro::Task<QString>(QString clientToken)> fetchSubscribe;
};

// The line list at "/lines": the account's lines with their tags, the user's
// own public addresses, the line checks and the choice of a line, which hands
// the line to the connection and returns to the main screen.
class LinesModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(vexil::lines::LineRows *rows READ rowsObject CONSTANT)
    Q_PROPERTY(QStringList tags READ tags NOTIFY changed)
    Q_PROPERTY(int tagIndex READ tagIndex NOTIFY changed)
    Q_PROPERTY(int chosenIndex READ chosenIndex NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    // "error", "loading", "noPlan", "expired", "empty" or "lines".
    Q_PROPERTY(QString bodyState READ bodyState NOTIFY changed)
    Q_PROPERTY(QString planButtonText READ planButtonText NOTIFY changed)
    // What the body says outside the list, and its button ("" when none).
    Q_PROPERTY(QString bodyText READ bodyText NOTIFY changed)
    Q_PROPERTY(QString bodyActionText READ bodyActionText NOTIFY changed)
    Q_PROPERTY(bool checking READ checking NOTIFY changed)
    Q_PROPERTY(bool urlChecking READ urlChecking NOTIFY changed)
    Q_PROPERTY(bool canCheck READ canCheck NOTIFY changed)
    Q_PROPERTY(bool engineRunning READ engineRunning NOTIFY changed)
    Q_PROPERTY(QString ipv4 READ ipv4 NOTIFY changed)
    Q_PROPERTY(QString ipv6 READ ipv6 NOTIFY changed)
    Q_PROPERTY(QString ipv4Text READ ipv4Text NOTIFY changed)
    Q_PROPERTY(QString ipv6Text READ ipv6Text NOTIFY changed)
    Q_PROPERTY(bool addressLoading READ addressLoading NOTIFY changed)
    Q_PROPERTY(bool ipv6PromptOpen READ ipv6PromptOpen NOTIFY changed)
    Q_PROPERTY(QString toastText READ toastText NOTIFY toastChanged)
public:
    // Made by QML with the line list, and gone with it: the root comes from the
    // engine, and the list loads once the screen is complete.
    explicit LinesModel(QObject *parent = nullptr);
    // Made by code (tests), which calls shown() itself.
    explicit LinesModel(app::UiRoot &root, QObject *parent = nullptr);
    LinesModel(app::UiRoot &root, LinesConfig config, QObject *parent = nullptr);
    ~LinesModel() override { *m_alive = false; }

    void classBegin() override;
    void componentComplete() override;

    LineRows *rowsObject() { return &m_rows; }
    const LineRows &rowModel() const { return m_rows; }
    const QList<connection::Line> &lines() const { return m_lines; }
    // The lines of the chosen tag, in the order they are drawn.
    QList<connection::Line> shownLines() const;

    QStringList tags() const;
    int tagIndex() const;
    std::optional<QString> chosenTag() const { return m_tag; }
    int chosenIndex() const;
    bool loading() const { return m_loading; }
    bool refreshing() const { return m_refreshing; }
    QString errorText() const { return m_error; }
    QString bodyState() const;
    QString planButtonText() const;
    QString bodyText() const;
    QString bodyActionText() const;
    QString ipv4Text() const { return addressText(m_ipv4); }
    QString ipv6Text() const { return addressText(m_ipv6); }
    bool checking() const { return m_checking; }
    display::CheckMode checkMode() const { return m_mode; }
    bool urlChecking() const { return m_checking && m_mode == display::CheckMode::Url; }
    bool canCheck() const;
    bool engineRunning() const { return m_root->connection().running(); }
    QString ipv4() const { return m_ipv4.value_or(QString()); }
    QString ipv6() const { return m_ipv6.value_or(QString()); }
    bool addressLoading() const { return m_addressLoading; }
    bool addressesKnown() const { return m_addressesKnown; }
    QSet<connection::LineKey> ipv6OnlyLines() const { return m_ipv6Only; }
    // Lines the panel lists but its subscription does not carry.
    QSet<connection::LineKey> notCarriedLines() const { return m_notCarried; }
    bool ipv6PromptOpen() const { return m_ipv6Prompt.has_value(); }
    QString toastText() const { return m_toast; }
    const CheckResults &results() const { return m_results; }

    void shown();
    Q_INVOKABLE void retry();
    // The body's button: retry after an error, else the plans.
    Q_INVOKABLE void bodyAction();
    Q_INVOKABLE void selectTag(int index);
    // `index` is a row of the list as drawn.
    Q_INVOKABLE void choose(int index);
    Q_INVOKABLE void confirmIpv6();
    Q_INVOKABLE void cancelIpv6();
    Q_INVOKABLE void checkLines();
    Q_INVOKABLE void checkTcp();
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void openPlans();
    Q_INVOKABLE void dismissToast();
    Q_INVOKABLE void close();

    // The same steps, awaitable for tests.
    QCoro::Task<> loadTask();
    QCoro::Task<> detectAddressesTask();
    QCoro::Task<> findIpv6OnlyTask();
    QCoro::Task<> readAccountTask(bool force);
    QCoro::Task<> checkTask(display::CheckMode mode);
    QCoro::Task<> chooseTask(int index);
    QCoro::Task<> refreshTask();

signals:
    void changed();
    void toastChanged();
    // Another tag was chosen: the list brings the chosen line to its middle.
    void tagChanged();

private:
    void attach(app::UiRoot &root);
    void rebuildRows();
    QString addressText(const std::optional<QString> &address) const;
    display::ResultSlot resultSlotOf(const connection::LineKey &line) const;
    void showToast(const QString &text);
    bool ipv6Warned(const connection::LineKey &line) const;
    QCoro::Task<> chooseLine(connection::Line line);
    QCoro::Task<QString> fetchSubscribe(QString token);
    std::function<QCoro::Task<QString>(QString)> subscribeFetcher() const;
    QCoro::Task<> waitWhile(std::function<bool()> condition, int pollMs, int limitMs);
    std::optional<QString> lastPaidPeriod(qint64 planId) const;
    bool planPurchasable(qint64 planId) const;
    bool planExpired() const;

    app::UiRoot *m_root = nullptr;
    LinesConfig m_config;
    LineRows m_rows;
    QList<connection::Line> m_lines;
    std::optional<QString> m_tag;
    bool m_loading = false;
    bool m_refreshing = false;
    QString m_error;

    std::optional<panel::SubscriptionRecord> m_subscription;
    std::optional<QList<panel::Plan>> m_plans;
    std::optional<QList<panel::OrderSummary>> m_orders;
    bool m_subscriptionPending = false;
    bool m_plansPending = false;

    display::CheckMode m_mode = display::CheckMode::Url;
    bool m_checking = false;
    CheckResults m_results;

    std::optional<QString> m_ipv4;
    std::optional<QString> m_ipv6;
    bool m_addressLoading = false;
    bool m_addressesKnown = false;
    QSet<connection::LineKey> m_ipv6Only;
    QSet<connection::LineKey> m_notCarried;
    quint64 m_ipv6OnlyRequest = 0;
    QString m_lastToken;
    std::optional<connection::Line> m_ipv6Prompt;

    QString m_toast;
    quint64 m_toastSequence = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace vexil::lines
