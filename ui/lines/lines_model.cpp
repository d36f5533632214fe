#include "lines_model.h"

#include "app/error_text.h"
#include "display/display_rules.h"
#include "panel/account_api.h"

namespace vexil::lines {

LinesModel::LinesModel(app::UiRoot &root, QObject *parent) : QObject(parent), m_root(root)
{
    connect(&m_root.session(), &app::SessionStore::changed, this, &LinesModel::rowsChanged);
}

QVariantList LinesModel::rows() const
{
    const std::optional<connection::Line> chosen = connection::Line::fromLineJson(m_root.session().selectedLineJson());
    QVariantList rows;
    for (const connection::Line &line : m_lines) {
        const bool isChosen = chosen && chosen->id == line.id && chosen->name == line.name;
        rows.append(QVariantMap{
            {QStringLiteral("name"), display::listDisplayName(line.name)},
            {QStringLiteral("flag"), display::lineFlag(line)},
            {QStringLiteral("detail"), display::detailText(line)},
            {QStringLiteral("online"), line.isOnline},
            {QStringLiteral("chosen"), isChosen},
            {QStringLiteral("accessibleLabel"), display::lineRowAccessibleLabel(line, false, isChosen)},
        });
    }
    return rows;
}

QCoro::Task<> LinesModel::loadTask()
{
    const std::shared_ptr<bool> alive = m_alive;
    m_loading = true;
    m_error.clear();
    emit rowsChanged();
    try {
        auto fetching = panel::fetchUserServers(m_root.panel(), m_root.session().authData());
        const QList<connection::Line> lines = co_await fetching;
        if (!*alive) {
            co_return;
        }
        m_lines = lines;
    } catch (...) {
        if (!*alive) {
            co_return;
        }
        m_error = app::networkErrorText(std::current_exception());
    }
    m_loading = false;
    emit rowsChanged();
}

QCoro::Task<> LinesModel::chooseTask(int index)
{
    if (index < 0 || index >= m_lines.size()) {
        co_return;
    }
    const connection::Line line = m_lines.at(index);
    app::UiRoot &root = m_root;
    // Back first: the main screen shows the change while it happens.
    const QVariantMap back = {{QStringLiteral("tab"), QStringLiteral("home")}, {QStringLiteral("urlTestLineId"), line.id}};
    if (root.router().canGoBack()) {
        root.router().backWith(back);
    } else {
        root.router().navigate(QStringLiteral("/"), back, true);
    }
    try {
        auto switching = root.connection().switchLine(line.toLineJson());
        co_await switching;
    } catch (...) {
        // The controller keeps the failure and the main screen shows it.
    }
}

void LinesModel::shown()
{
    auto task = loadTask();
    Q_UNUSED(task);
}

void LinesModel::choose(int index)
{
    auto task = chooseTask(index);
    Q_UNUSED(task);
}

void LinesModel::close()
{
    m_root.router().back();
}

} // namespace vexil::lines
