/*
 * Turns a stored endpoint snapshot into rows for a page and runs the refresh that replaces it. The
 * getters read only that copy, so the table and the address list agree until takeSnapshot swaps it
 * and emits changed. The root must be set before a snapshot is taken: one constructor does both,
 * while an object made by QML gets the root in classBegin and the snapshot in componentComplete.
 */
#include "diagnostics_model.h"

#include "app/detached.h"
#include "models/qml_types.h"
#include "vexil/build_settings.h"

#include <QDateTime>
#include <QVariantMap>

namespace vexil::account {

QString diagnosticsTime(qint64 millis)
{
    if (millis <= 0) {
        return QStringLiteral("-");
    }
    return QDateTime::fromMSecsSinceEpoch(millis).toLocalTime().toString(QStringLiteral("yyyy年M月d日 HH:mm:ss"));
}

QList<DiagnosticsRow> diagnosticsRows(const panel::EndpointSnapshot &s)
{
    const bool empty = s.ipList.isEmpty();
    QStringList list;
    for (int i = 0; i < s.ipList.size(); ++i) {
        list << (i == s.currentIndex ? s.ipList.at(i) + QStringLiteral(" ← 目前") : s.ipList.at(i));
    }
    // The index counts from 0 but is shown from 1: index 0 in a list of three reads "1 / 3".
    return {
        {QStringLiteral("App 名称"), build::kWindowTitle},
        {QStringLiteral("API 域名"), s.apiHost},
        {QStringLiteral("DNS 模式"), s.usesSystemDns ? QStringLiteral("系统 DNS") : QStringLiteral("自定义 IP")},
        {QStringLiteral("目前 IP"), s.currentIp.value_or(QStringLiteral("系统 DNS"))},
        {QStringLiteral("目前索引"),
         empty ? QStringLiteral("-") : QStringLiteral("%1 / %2").arg(s.currentIndex + 1).arg(s.ipList.size())},
        {QStringLiteral("IP 列表"), empty ? QStringLiteral("-") : list.join(u'\n')},
        {QStringLiteral("OSS 来源"), s.ossSource && !s.ossSource->isEmpty() ? *s.ossSource : QStringLiteral("-")},
        {QStringLiteral("上次刷新"), diagnosticsTime(s.updatedAtMillis)},
    };
}

DiagnosticsModel::DiagnosticsModel(QObject *parent) : QObject(parent) {}

DiagnosticsModel::DiagnosticsModel(app::UiRoot &root, QObject *parent) : QObject(parent), m_root(&root)
{
    takeSnapshot();
}

void DiagnosticsModel::classBegin()
{
    m_root = &models::requireRoot(this);
}

void DiagnosticsModel::componentComplete()
{
    takeSnapshot();
}

void DiagnosticsModel::takeSnapshot()
{
    m_snapshot = m_root->endpoints().snapshot();
    emit changed();
}

QVariantList DiagnosticsModel::rows() const
{
    QVariantList out;
    // The row is recognised by its label, so this text must stay equal to the one in
    // diagnosticsRows. With an empty list the flag stays false and the row shows its "-".
    const QString listLabel = QStringLiteral("IP 列表");
    for (const DiagnosticsRow &row : diagnosticsRows(m_snapshot)) {
        // The address list is drawn from `addresses`, the current one marked.
        const bool isList = row.label == listLabel && !m_snapshot.ipList.isEmpty();
        out << QVariantMap{{QStringLiteral("label"), row.label},
                           {QStringLiteral("value"), row.value},
                           {QStringLiteral("isList"), isList}};
    }
    return out;
}

QVariantList DiagnosticsModel::addresses() const
{
    QVariantList out;
    for (int i = 0; i < m_snapshot.ipList.size(); ++i) {
        out << QVariantMap{{QStringLiteral("address"), m_snapshot.ipList.at(i)},
                           {QStringLiteral("current"), i == m_snapshot.currentIndex}};
    }
    return out;
}

QCoro::Task<> DiagnosticsModel::refreshOssTask()
{
    if (m_refreshing) {
        co_return;
    }
    // This copy outlives the model, so the flag can be read after the await even if the destructor
    // has run. No member may be touched before that check.
    const std::shared_ptr<bool> alive = m_alive;
    m_refreshing = true;
    emit changed();
    try {
        auto refreshing = m_root->endpoints().refreshEndpoints();
        co_await refreshing;
    } catch (...) {
        // The snapshot shows what the list is after a failed refresh too.
    }
    if (!*alive) {
        co_return;
    }
    // Cleared before the snapshot is taken, so that its changed signal announces both.
    m_refreshing = false;
    takeSnapshot();
}

void DiagnosticsModel::refreshOss()
{
    app::detached(refreshOssTask());
}

void DiagnosticsModel::back()
{
    app::Router &router = m_root->router();
    // With no history to return to, the button leads to the root route instead of doing nothing.
    if (router.canGoBack()) {
        router.back();
    } else {
        router.navigate(QStringLiteral("/"));
    }
}

} // namespace vexil::account
