/*
 * Loads the subscription and the traffic log together, works out one billing cycle from them and
 * offers the result to QML as texts and row maps. loadTask writes the members and emits changed,
 * which also rebuilds the rows through updateRows. attach has to run before anything that uses
 * m_root or m_reset: the constructor given a root calls it at once, while under QML classBegin
 * does so before componentComplete starts the first load.
 */
#include "services/traffic_model.h"

#include "app/error_text.h"
#include "app/settle.h"
#include "models/qml_types.h"
#include "panel/account_api.h"
#include "panel/support_api.h"

#include <QFont>
#include <QFontMetricsF>

namespace vexil::services {

TrafficModel::TrafficModel(QObject *parent) : QObject(parent) {}

TrafficModel::TrafficModel(app::UiRoot &root, QObject *parent) : QObject(parent)
{
    attach(root);
}

// A suspended loadTask holds its own copy of this flag, so on resuming it sees false and stops
// before touching a member.
TrafficModel::~TrafficModel()
{
    *m_alive = false;
}

void TrafficModel::classBegin()
{
    attach(models::requireRoot(this));
}

void TrafficModel::componentComplete()
{
    shown();
}

void TrafficModel::attach(app::UiRoot &root)
{
    m_root = &root;
    m_reset = std::make_unique<TrafficReset>(root);
    // Every changed rebuilds the rows, even when only a flag moved; rowsChanged follows only if
    // the list cache reports a difference.
    connect(this, &TrafficModel::changed, this, &TrafficModel::updateRows);
    connect(m_reset.get(), &TrafficReset::failed, this,
            [this](const QString &text) { m_toast.show(text, QStringLiteral("error"), kToastMs); });
    connect(m_reset.get(), &TrafficReset::done, this, &TrafficModel::resetPaid);
}

// Loading hides an earlier error, and an error hides the count. The count covers every row of the
// cycle, not just those paged in.
QString TrafficModel::statusLine() const
{
    if (m_loading) {
        return QStringLiteral("流量明细载入中");
    }
    if (!m_error.isEmpty()) {
        return m_error;
    }
    return QStringLiteral("已载入 %1 笔流量记录").arg(rowCount());
}

QString TrafficModel::closingDayChip() const
{
    return m_cycle.closingDay.isEmpty() ? QString() : QStringLiteral("每月结单日 ") + m_cycle.closingDay + u'日';
}

QString TrafficModel::nextClosingChip() const
{
    return m_cycle.nextClosing.isEmpty() ? QString() : QStringLiteral("下次结单日 ") + m_cycle.nextClosing;
}

// The window note leads when the cycle is not monthly and comes last when it is.
QString TrafficModel::note() const
{
    const QString billing = QStringLiteral("流量按日汇总，扣费总计 = (实际上行 + 实际下行) × 扣费倍率。");
    if (!m_cycle.monthly) {
        return m_cycle.windowNote + billing;
    }
    const QString monthly = QStringLiteral("计费周期自结单日起算，每月结单日 00:00 重置。") + billing;
    return m_cycle.windowNote.isEmpty() ? monthly : monthly + m_cycle.windowNote;
}

void TrafficModel::updateRows()
{
    QVariantList rows;
    for (int i = 0; i < m_visible && i < rowCount(); ++i) {
        const DailyRow &row = m_traffic.rows.at(i);
        const QString up = tableSize(row.uploadBytes);
        const QString down = tableSize(row.downloadBytes);
        const QString rate = multiplierText(row.serverRate);
        const QString billed = tableSize(row.billedBytes);
        rows.append(QVariantMap{
            {QStringLiteral("dateLabel"), row.dateLabel},
            {QStringLiteral("upload"), up},
            {QStringLiteral("download"), down},
            {QStringLiteral("rate"), rate},
            {QStringLiteral("billed"), billed},
            {QStringLiteral("highlighted"), row.serverRate != 1.0},
            {QStringLiteral("accessibleLabel"), row.dateLabel + QStringLiteral("，上行 ") + up + QStringLiteral("，下行 ")
                                                    + down + QStringLiteral("，倍率 ") + rate + QStringLiteral("，总计 ")
                                                    + billed}});
    }
    if (m_rows.update(std::move(rows))) {
        emit rowsChanged();
    }
}

QCoro::Task<> TrafficModel::loadTask()
{
    const QString auth = m_root->session().authData();
    // A blank session makes no request, and the "auth" kind turns retry into signing out.
    if (auth.trimmed().isEmpty()) {
        m_loading = false;
        m_error = QStringLiteral("尚未登录或登录已失效");
        m_errorKind = QStringLiteral("auth");
        emit changed();
        co_return;
    }
    const std::shared_ptr<bool> alive = m_alive;
    // Only the newest load may write its result. If load 2 starts while load 1 waits, load 1 finds
    // 1 != 2 and leaves m_loading and the figures to load 2.
    const quint64 request = ++m_request;
    m_loading = true;
    m_error.clear();
    m_errorKind.clear();
    emit changed();
    panel::PanelClient &panel = m_root->panel();
    // Both calls are made before the first await, so neither has to wait for the other's answer.
    auto subscribing = app::settle(panel::getSubscribe(panel, auth));
    auto logging = app::settle(panel::fetchTrafficLog(panel, auth));
    const app::Settled<panel::SubscriptionRecord> record = co_await subscribing;
    const app::Settled<QList<panel::TrafficRecord>> log = co_await logging;
    // The flag is tested first because m_request is itself a member and can't be read once the
    // model is gone.
    if (!*alive || request != m_request) {
        co_return;
    }
    m_loading = false;
    // One missing answer fails the whole load, so cycle and traffic always come from the same
    // read. If both failed, the subscription's failure gives the text.
    if (!record.value || !log.value) {
        // The figures of an earlier load stay where they were.
        m_error = app::panelErrorText(record.failure ? record.failure : log.failure, QStringLiteral("流量明细载入失败"));
        m_errorKind = QStringLiteral("load");
        emit changed();
        co_return;
    }
    m_cycle = billingCycle(ResetTerms::of(*record.value));
    m_traffic = cycleTraffic(*log.value, m_cycle, rowBytesOf(panel.apiFamily()));
    // Each successful load returns to the first page: 23 rows show 10, 7 rows show 7.
    m_visible = std::min(kPage, rowCount());
    m_planId = record.value->planId;
    m_canReset = m_planId > 0 && record.value->isActive && record.value->resetPriceCents > 0;
    m_reset->setPlan(m_planId, m_canReset);
    emit changed();
}

void TrafficModel::refresh()
{
    // Dropped while a load runs; load() itself may overlap and relies on the request number.
    if (m_refreshing || m_loading) {
        return;
    }
    app::runFlagged(m_refreshing, m_alive, [this] { emit changed(); }, [this] { return loadTask(); });
}

void TrafficModel::retry()
{
    if (m_errorKind == QLatin1StringView("auth")) {
        app::detached(m_root->endSession());
    } else {
        load();
    }
}

void TrafficModel::loadMore()
{
    // With 23 rows the steps are 10, 20, 23; after that nothing changes and no signal is sent.
    const int next = std::min(m_visible + kPage, rowCount());
    if (next != m_visible) {
        m_visible = next;
        emit changed();
    }
}

void TrafficModel::back()
{
    m_root->router().navigate(QStringLiteral("/"), {{QStringLiteral("tab"), QStringLiteral("profile")}}, true);
}

double TrafficModel::rangeTypeSize(const QString &text, const QString &family, double lineWidth)
{
    // Measured once large; advances grow in proportion to the size.
    QFont font(family);
    font.setPixelSize(100);
    font.setBold(true);
    const double at100 = QFontMetricsF(font).horizontalAdvance(text);
    // A tenth of the line stays free. A text 1000 wide at 100 px on a line of 200 has 180 to fit,
    // which gives about 17.9 px.
    return fittedTypeSize([at100](double size) { return at100 * size / 100; }, lineWidth * 0.9);
}

void TrafficModel::resetPaid()
{
    // loadTask asks the panel directly, so the shared cache has to be refreshed separately.
    m_root->cache().refreshSubscription(m_root->session().authData());
    m_toast.show(QStringLiteral("支付成功，流量已重置"), QStringLiteral("status"), kToastMs);
    load();
}

} // namespace vexil::services
