#pragma once

#include "app/detached.h"
#include "app/list_cache.h"
#include "app/toast.h"
#include "app/ui_root.h"
#include "services/traffic_reset.h"
#include "services/traffic_rules.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace vexil::services {

// The traffic screen: this billing cycle's figures and day rows, worked out
// from the subscription and the panel's traffic log, and the reset purchase.
class TrafficModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(vexil::services::TrafficReset *reset READ resetObject CONSTANT)
    Q_PROPERTY(vexil::app::Toast *toast READ toastObject CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    // "auth" (not signed in) or "load" (the panel call failed)
    Q_PROPERTY(QString errorKind READ errorKind NOTIFY changed)
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY changed)
    Q_PROPERTY(QString rangeText READ rangeText NOTIFY changed)
    Q_PROPERTY(QString closingDayChip READ closingDayChip NOTIFY changed)
    Q_PROPERTY(QString nextClosingChip READ nextClosingChip NOTIFY changed)
    // How the cycle runs and what of it the panel's rows leave out.
    Q_PROPERTY(QString note READ note NOTIFY changed)
    Q_PROPERTY(QString uploadText READ uploadText NOTIFY changed)
    Q_PROPERTY(QString downloadText READ downloadText NOTIFY changed)
    Q_PROPERTY(QString billedText READ billedText NOTIFY changed)
    Q_PROPERTY(int rowCount READ rowCount NOTIFY changed)
    Q_PROPERTY(bool moreRows READ moreRows NOTIFY changed)
    Q_PROPERTY(bool canReset READ canReset NOTIFY changed)
    // [{dateLabel, upload, download, rate, billed, highlighted, accessibleLabel}], newest first
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
public:
    // Rows shown after a load, and the number each loadMore() adds at most.
    static constexpr int kPage = 10;
    static constexpr int kToastMs = 2500;

    // Leaves m_root null and m_reset empty until classBegin() attaches the root, so loading must
    // wait for that.
    explicit TrafficModel(QObject *parent = nullptr);
    // Made by code (tests), which calls shown() itself.
    explicit TrafficModel(app::UiRoot &root, QObject *parent = nullptr);
    ~TrafficModel() override;

    void classBegin() override;
    void componentComplete() override;
    void shown() { load(); }

    TrafficReset *resetObject() { return m_reset.get(); }
    TrafficReset &reset() { return *m_reset; }
    app::Toast *toastObject() { return &m_toast; }
    app::Toast &toast() { return m_toast; }
    bool loading() const { return m_loading; }
    bool refreshing() const { return m_refreshing; }
    QString error() const { return m_error; }
    QString errorKind() const { return m_errorKind; }
    QString statusLine() const;
    QString rangeText() const { return m_cycle.rangeText; }
    QString closingDayChip() const;
    QString nextClosingChip() const;
    QString note() const;
    QString uploadText() const { return summarySize(m_traffic.uploadBytes); }
    QString downloadText() const { return summarySize(m_traffic.downloadBytes); }
    QString billedText() const { return summarySize(m_traffic.billedBytes); }
    int rowCount() const { return int(m_traffic.rows.size()); }
    int visibleCount() const { return m_visible; }
    bool moreRows() const { return m_visible < rowCount(); }
    bool canReset() const { return m_canReset; }
    qint64 planId() const { return m_planId; }
    const CycleTraffic &traffic() const { return m_traffic; }
    const BillingCycle &cycle() const { return m_cycle; }
    QVariantList rows() const { return m_rows.value(); }

    // Has no guard against a load in progress, unlike refresh(): the newer load wins and the older
    // result is dropped.
    Q_INVOKABLE void load() { app::detached(loadTask()); }
    Q_INVOKABLE void refresh();
    // Signs out when not signed in, else loads again.
    Q_INVOKABLE void retry();
    Q_INVOKABLE void loadMore();
    Q_INVOKABLE void back();
    // The range text's type size for a line this wide, in this family (bold).
    Q_INVOKABLE static double rangeTypeSize(const QString &text, const QString &family, double lineWidth);

    // The awaitable form of load(). It reports failure through error and errorKind.
    QCoro::Task<> loadTask();

signals:
    void changed();
    void rowsChanged();

private:
    // Meant to run once per model: another call would replace the object behind the constant reset
    // property and connect updateRows() twice.
    void attach(app::UiRoot &root);
    void updateRows();
    void resetPaid();

    // Borrowed, not owned; it must outlive the model.
    app::UiRoot *m_root = nullptr;
    std::unique_ptr<TrafficReset> m_reset;
    app::Toast m_toast;
    bool m_loading = false;
    bool m_refreshing = false;
    QString m_error;
    // Empty when there is no error. retry() chooses between signing out and loading by this value,
    // so it must be set together with m_error.
    QString m_errorKind;
    BillingCycle m_cycle;
    CycleTraffic m_traffic;
    // How many rows are shown, from the newest. Zero until a load succeeds, then kept at or below
    // rowCount().
    int m_visible = 0;
    qint64 m_planId = 0;
    bool m_canReset = false;
    // Number of the latest load, raised as each signed-in load starts.
    quint64 m_request = 0;
    app::ListCache m_rows;
    // Set to false by the destructor. Suspended coroutines hold a share of it, so they can still
    // read it after the model is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace vexil::services
