#pragma once

#include "app/ui_root.h"
#include "panel/endpoints.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace vexil::account {

// One label and value of the endpoint table, in the order the page shows them.
struct DiagnosticsRow {
    QString label;
    QString value;
    bool operator==(const DiagnosticsRow &) const = default;
};
// The table for a snapshot; "上次刷新" in the local time of the machine.
QList<DiagnosticsRow> diagnosticsRows(const panel::EndpointSnapshot &snapshot);
// "2026年12月15日 08:05:09" for a time in milliseconds; "-" for 0 or less.
QString diagnosticsTime(qint64 millis);

// The endpoint diagnostics page: how the panel is reached right now, taken
// when the page opens and again after each "刷新 OSS"; later rotations are
// not followed.
class DiagnosticsModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // [{label, value, isList}]: the row with isList draws `addresses` instead of its value.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    // [{address, current}]; empty when the list is.
    Q_PROPERTY(QVariantList addresses READ addresses NOTIFY changed)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY changed)
public:
    explicit DiagnosticsModel(QObject *parent = nullptr);
    explicit DiagnosticsModel(app::UiRoot &root, QObject *parent = nullptr);
    ~DiagnosticsModel() override { *m_alive = false; }

    void classBegin() override;
    void componentComplete() override;

    QVariantList rows() const;
    QVariantList addresses() const;
    bool refreshing() const { return m_refreshing; }
    const panel::EndpointSnapshot &snapshot() const { return m_snapshot; }

    // The refresh itself, without the cool-down of the gated one.
    Q_INVOKABLE void refreshOss();
    Q_INVOKABLE void back();
    QCoro::Task<> refreshOssTask();

signals:
    void changed();

private:
    void takeSnapshot();

    app::UiRoot *m_root = nullptr;
    panel::EndpointSnapshot m_snapshot;
    bool m_refreshing = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace vexil::account
