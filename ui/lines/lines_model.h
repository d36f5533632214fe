#pragma once

#include "app/ui_root.h"
#include "connection/line.h"

#include <QObject>
#include <QVariantList>

#include <memory>

namespace vexil::lines {

// The account's lines and the choice of one: picking a line hands it to the
// connection and returns to the main screen, which then checks it.
class LinesModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY rowsChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY rowsChanged)
public:
    explicit LinesModel(app::UiRoot &root, QObject *parent = nullptr);
    ~LinesModel() override { *m_alive = false; }

    QVariantList rows() const;
    bool loading() const { return m_loading; }
    QString errorText() const { return m_error; }
    const QList<connection::Line> &lines() const { return m_lines; }

    Q_INVOKABLE void shown();
    Q_INVOKABLE void choose(int index);
    Q_INVOKABLE void close();

    QCoro::Task<> loadTask();
    QCoro::Task<> chooseTask(int index);

signals:
    void rowsChanged();

private:
    app::UiRoot &m_root;
    QList<connection::Line> m_lines;
    bool m_loading = false;
    QString m_error;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace vexil::lines
