/*
 * Holds the state behind the line list: it loads the lines and the account's plan data, derives
 * rows, texts and button actions from them, and hands a chosen line to the connection. attach()
 * has to run first, as nearly everything goes through m_root; shown() then starts the loading. The
 * work is done by coroutines that overlap on one set of members. Those that touch members after a
 * wait hold a copy of m_alive and test it first, because the model can be destroyed meanwhile.
 * Changes that affect rows need rebuildRows() before changed() is emitted.
 */
#include "lines_model.h"
#include "account/account_rules.h"

#include "app/detached.h"
#include "app/error_text.h"
#include "app/off_thread.h"
#include "connection/parsed_subscription.h"
#include "lines/public_address.h"
#include "models/qml_types.h"
#include "panel/panel_errors.h"
#include "vexil/build_settings.h"

#include <QElapsedTimer>
#include <QTimer>

#include <QCoroTimer>

#include <algorithm>

namespace vexil::lines {

using connection::Line;
using connection::ParsedSubscription;
using display::CheckMode;
using panel::PlainError;

// ---- Model -------------------------------------------------------------------------

LinesModel::LinesModel(QObject *parent) : QObject(parent) {}

LinesModel::LinesModel(app::UiRoot &root, QObject *parent) : LinesModel(root, LinesConfig{}, parent) {}

LinesModel::LinesModel(app::UiRoot &root, LinesConfig config, QObject *parent)
    : QObject(parent), m_config(std::move(config))
{
    attach(root);
}

// QML calls this before it sets properties or evaluates bindings, so getters that read m_root,
// such as engineRunning(), already find it.
void LinesModel::classBegin()
{
    attach(models::requireRoot(this));
}

void LinesModel::componentComplete()
{
    shown();
}

// Must run once, before any other use of the model. Settings left empty in the config are filled
// from the build settings.
void LinesModel::attach(app::UiRoot &root)
{
    m_root = &root;
    if (m_config.probeUrl.isEmpty()) {
        m_config.probeUrl = build::kDelayProbeUrl;
    }
    if (m_config.addressServices.isEmpty()) {
        m_config.addressServices = build::kIpLookupUrls;
    }
    // Noted before connecting, so the first change of the session is not taken for a new token.
    m_lastToken = m_root->session().clientToken();
    connect(&m_root->session(), &app::SessionStore::changed, this, [this] {
        rebuildRows(); // the chosen mark
        emit changed();
        const QString token = m_root->session().clientToken();
        if (token != m_lastToken) {
            // Stored before the task starts, so further session changes with the same token do not
            // start it again. The marks depend on the token's subscription and have to be found
            // anew for another one.
            m_lastToken = token;
            app::detached(findIpv6OnlyTask());
        }
    });
    // engineRunning is read straight from the connection, so its changes are passed on as this
    // model's own.
    connect(&m_root->connection(), &connection::ConnectionController::stateChanged, this, &LinesModel::changed);
}

// A position in this list is the row number in the view. rebuildRows() and chooseTask() both come
// through here, so filtering or sorting elsewhere would make a click choose another line.
QList<Line> LinesModel::shownLines() const
{
    return display::linesForTag(m_lines, m_tag);
}

QStringList LinesModel::tags() const
{
    return QStringList{display::allTagsLabel()} + display::distinctTags(m_lines);
}

// Index 0 is the entry for all tags, so the third distinct tag has index 3. A tag that no line has
// any more also gives 0. selectTag() does the reverse.
int LinesModel::tagIndex() const
{
    if (!m_tag) {
        return 0;
    }
    const qsizetype at = display::distinctTags(m_lines).indexOf(*m_tag);
    return at < 0 ? 0 : int(at) + 1;
}

// Gives -1 when no line is chosen or when the chosen one is not among the rows of the current tag.
int LinesModel::chosenIndex() const
{
    const QList<LineRows::Row> &rows = m_rows.rows();
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows.at(i).chosen) {
            return int(i);
        }
    }
    return -1;
}

// An inactive subscription without an expiry label does not count as expired.
bool LinesModel::planExpired() const
{
    return m_subscription && !m_subscription->expireDateLabel.isEmpty() && !m_subscription->isActive;
}

// False as long as the plans have not been read, which is why bodyState() waits for them when the
// plan is inactive.
bool LinesModel::planPurchasable(qint64 planId) const
{
    return m_plans && account::hasPurchasablePeriod(*m_plans, planId);
}

std::optional<QString> LinesModel::lastPaidPeriod(qint64 planId) const
{
    return m_orders ? account::lastPaidPeriod(*m_orders, planId) : std::nullopt;
}

// The order of the tests decides. An error hides even lines loaded earlier, and a missing plan is
// told apart before an expired one.
QString LinesModel::bodyState() const
{
    if (!m_error.isEmpty()) {
        return QStringLiteral("error");
    }
    const bool inactivePlan = m_subscription && !m_subscription->isActive;
    // Loading shows only while there are no lines, so a refresh leaves the old list in view.
    // Pending plans count only for an inactive plan, where the button's text depends on them.
    if (m_lines.isEmpty() && (m_loading || m_subscriptionPending || (m_plansPending && inactivePlan))) {
        return QStringLiteral("loading");
    }
    if (!shownLines().isEmpty()) {
        return QStringLiteral("lines");
    }
    if (m_subscription && m_subscription->planId <= 0) {
        return QStringLiteral("noPlan");
    }
    if (planExpired()) {
        return QStringLiteral("expired");
    }
    return QStringLiteral("empty");
}

QString LinesModel::planButtonText() const
{
    if (bodyState() == QLatin1StringView("noPlan")) {
        return QStringLiteral("去购买");
    }
    if (m_subscription && planPurchasable(m_subscription->planId)) {
        return QStringLiteral("去续费");
    }
    return QStringLiteral("去选购套餐");
}

QString LinesModel::bodyText() const
{
    const QString state = bodyState();
    if (state == QLatin1StringView("error")) {
        return m_error;
    }
    if (state == QLatin1StringView("loading")) {
        return QStringLiteral("正在载入线路");
    }
    if (state == QLatin1StringView("noPlan")) {
        return QStringLiteral("请先购买订阅后使用线路");
    }
    if (state == QLatin1StringView("expired")) {
        return QStringLiteral("订阅已过期，请续费后使用线路");
    }
    if (state == QLatin1StringView("empty")) {
        return QStringLiteral("暂无线路");
    }
    return {};
}

// An empty text also means that bodyAction() does nothing.
QString LinesModel::bodyActionText() const
{
    const QString state = bodyState();
    if (state == QLatin1StringView("error")) {
        return QStringLiteral("重试");
    }
    if (state == QLatin1StringView("noPlan") || state == QLatin1StringView("expired")) {
        return planButtonText();
    }
    return {};
}

void LinesModel::bodyAction()
{
    if (bodyState() == QLatin1StringView("error")) {
        retry();
    } else if (!bodyActionText().isEmpty()) {
        openPlans();
    }
}

// An address already found is shown even while a new detection runs.
QString LinesModel::addressText(const std::optional<QString> &address) const
{
    if (address && !address->isEmpty()) {
        return *address;
    }
    return m_addressLoading ? QStringLiteral("检测中…") : QStringLiteral("不可用");
}

bool LinesModel::canCheck() const
{
    return !m_checking && !m_loading && m_error.isEmpty() && !m_lines.isEmpty();
}

// The addresses count as known only when no detection is running, so a missing IPv6 address is not
// judged too early.
bool LinesModel::ipv6Warned(const connection::LineKey &line) const
{
    return display::warnsIpv6Only(m_ipv6Only.contains(line), m_addressesKnown && !m_addressLoading,
                                  m_ipv6.has_value());
}

// Derives the rows from the lines, tag, results, marks and session, so it must be called after any
// of these change.
void LinesModel::rebuildRows()
{
    const std::optional<Line> chosen = Line::fromLineJson(m_root->session().selectedLineJson());
    QList<LineRows::Row> rows;
    for (const Line &line : shownLines()) {
        LineRows::Row row;
        row.key = line.key();
        row.name = display::listDisplayName(line.name);
        row.flag = display::lineFlag(line);
        // A line missing from the subscription shows that notice in place of its usual detail, and
        // the accessible label below repeats it.
        row.detail = m_notCarried.contains(row.key) ? QStringLiteral("当前订阅未包含此线路") : display::detailText(line);
        row.online = line.isOnline;
        // Key and name must both match, so a line that kept its key but got another name is not
        // marked.
        row.chosen = chosen && chosen->key() == row.key && chosen->name == line.name;
        row.ipv6Warning = ipv6Warned(row.key);
        row.result = resultSlotOf(row.key);
        row.accessibleLabel = display::lineRowAccessibleLabel(line, row.detail, row.ipv6Warning, row.chosen);
        rows.append(row);
    }
    m_rows.setRows(rows);
}

// A line without a result passes nullopt; m_checking then tells the display rules whether one may
// still come.
display::ResultSlot LinesModel::resultSlotOf(const connection::LineKey &line) const
{
    const auto result = m_results.constFind(line);
    return display::resultSlot(m_mode, result == m_results.cend() ? std::nullopt : std::optional(*result), m_checking);
}

void LinesModel::showToast(const QString &text)
{
    m_toast = text;
    // Ties the timer to this toast. With 4000 ms, toast 1 shown at 0 s and toast 2 at 3 s, the
    // first timer fires at 4 s, sees 2 instead of 1 and leaves the second toast up until 7 s.
    const quint64 shownAs = ++m_toastSequence;
    emit toastChanged();
    QTimer::singleShot(m_config.timing.toastMs, this, [this, shownAs] {
        if (shownAs == m_toastSequence && !m_toast.isEmpty()) {
            m_toast.clear();
            emit toastChanged();
        }
    });
}

void LinesModel::dismissToast()
{
    // Makes the pending timer of the dismissed toast void.
    ++m_toastSequence;
    if (!m_toast.isEmpty()) {
        m_toast.clear();
        emit toastChanged();
    }
}

namespace {
// Free of the model: a check may still fetch after the list has gone away.
QCoro::Task<QString> fetchSubscribeWith(std::function<QCoro::Task<QString>(QString)> custom, panel::PanelClient *panel,
                                        QString token)
{
    if (custom) {
        auto fetching = custom(token);
        co_return co_await fetching;
    }
    auto fetching = panel::fetchClientSubscribe(*panel, token);
    co_return co_await fetching;
}
} // namespace

// Captures a copy of the custom function and a pointer to the panel client, not the model, so a
// fetch can outlive the list but not the root that owns the client.
std::function<QCoro::Task<QString>(QString)> LinesModel::subscribeFetcher() const
{
    return [custom = m_config.fetchSubscribe, panel = &m_root->panel()](QString token) {
        return fetchSubscribeWith(custom, panel, std::move(token));
    };
}

QCoro::Task<QString> LinesModel::fetchSubscribe(QString token)
{
    return subscribeFetcher()(std::move(token));
}

// Tests the condition first, so nothing is waited for when it is already false. A negative limit
// means no limit. The limit is checked between pauses and can be overrun by about one poll. This
// loop does not look at m_alive, so the condition must be callable after the model is gone.
QCoro::Task<> LinesModel::waitWhile(std::function<bool()> condition, int pollMs, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    while (condition()) {
        if (limitMs >= 0 && clock.elapsed() >= limitMs) {
            throw PlainError(QStringLiteral("等待 VPN 连接状态超时"));
        }
        auto pause = QCoro::sleepFor(std::chrono::milliseconds(pollMs));
        co_await pause;
    }
}

// ---- Loading ---------------------------------------------------------------------------

QCoro::Task<> LinesModel::loadTask()
{
    // The shared flag stays readable after the destructor has set it to false, whereas the member
    // itself would be gone.
    const std::shared_ptr<bool> alive = m_alive;
    const QString auth = m_root->session().authData();
    if (auth.trimmed().isEmpty()) {
        m_error = QStringLiteral("尚未登录或登录已失效");
        emit changed();
        co_return;
    }
    m_loading = true;
    m_error.clear();
    emit changed();
    bool loaded = false;
    try {
        auto fetching = panel::fetchUserServers(m_root->panel(), auth);
        const QList<Line> lines = co_await fetching;
        if (!*alive) {
            co_return;
        }
        m_lines = lines;
        // Results belong to the old list and go with it; after a failed load both the old lines
        // and their results stay.
        m_results.clear();
        m_tag = display::keptTag(m_lines, m_tag);
        loaded = true;
    } catch (...) {
        if (!*alive) {
            co_return;
        }
        m_error = app::networkErrorText(std::current_exception(), QStringLiteral("无法取得线路列表"));
    }
    // Cleared before the subscription is read below, so the list can be used while the marks are
    // still being found.
    m_loading = false;
    rebuildRows();
    emit changed();
    if (loaded) {
        auto finding = findIpv6OnlyTask();
        co_await finding;
    }
}

QCoro::Task<> LinesModel::findIpv6OnlyTask()
{
    const std::shared_ptr<bool> alive = m_alive;
    // A load and a token change can have this task running twice at once. The number lets only the
    // latest run write its marks.
    const quint64 request = ++m_ipv6OnlyRequest;
    const QString token = m_root->session().clientToken();
    // A copy, because m_lines can be replaced by another load during the waits below.
    const QList<Line> lines = m_lines;
    QSet<connection::LineKey> found;
    QSet<connection::LineKey> notCarried;
    // Without lines or a token both sets stay empty, and writing them below clears the earlier
    // marks.
    if (!lines.isEmpty() && !token.trimmed().isEmpty()) {
        try {
            // The body the connection last used saves a request; only when it is blank is one
            // fetched.
            QString body = m_root->connection().lastSubscribeBody().value_or(QString());
            if (body.trimmed().isEmpty()) {
                auto fetching = fetchSubscribe(token);
                body = co_await fetching;
            }
            auto reading = app::offThreadIfLarge(body, [body] { return ParsedSubscription::read(body); });
            if (const auto subscription = co_await reading) {
                for (const Line &line : lines) {
                    const std::optional<QString> host = subscription->host(line);
                    if (host && display::isIpv6Literal(*host)) {
                        found.insert(line.key());
                    }
                    // Connecting would only find this out later.
                    if (!subscription->carries(line)) {
                        notCarried.insert(line.key());
                    }
                }
            }
        } catch (...) {
            found.clear(); // not knowing is not marking
            notCarried.clear();
        }
    }
    // The flag is tested first because reading m_ipv6OnlyRequest already needs a living model.
    if (!*alive || request != m_ipv6OnlyRequest) {
        co_return;
    }
    m_ipv6Only = found;
    m_notCarried = notCarried;
    rebuildRows();
    emit changed();
}

QCoro::Task<> LinesModel::readAccountTask(bool force)
{
    const std::shared_ptr<bool> alive = m_alive;
    const QString auth = m_root->session().authData();
    panel::PanelClient &panel = m_root->panel();
    app::ResponseCache &cache = m_root->cache();

    m_subscriptionPending = true;
    m_plansPending = true;
    emit changed();
    // The three reads are set up before the first is awaited, so a slow one need not hold up the
    // start of the others. Their results are then taken in the order the screen needs them.
    auto subscribe = cache.read<panel::SubscriptionRecord>(
        QStringLiteral("subscribe"), auth, [&panel, auth] { return panel::getSubscribe(panel, auth); }, force);
    auto orders = cache.read<QList<panel::OrderSummary>>(
        QStringLiteral("userOrders"), auth, [&panel, auth] { return panel::fetchUserOrders(panel, auth); }, force);
    auto plans = cache.read<QList<panel::Plan>>(
        QStringLiteral("userPlans"), auth, [&panel, auth] { return panel::fetchUserPlans(panel, auth); }, force);

    std::optional<panel::SubscriptionRecord> subscription;
    try {
        subscription = co_await subscribe;
    } catch (...) {
        // Without it the empty list only says "暂无线路".
    }
    if (!*alive) {
        co_return;
    }
    // After a failed read the record from an earlier visit stays; the orders and plans below are
    // kept in the same way.
    if (subscription) {
        m_subscription = subscription;
    }
    // Cleared after a failure too, or an empty list would stay in the "loading" state. Announced
    // at once, without waiting for orders and plans.
    m_subscriptionPending = false;
    emit changed();

    std::optional<QList<panel::OrderSummary>> orderList;
    try {
        orderList = co_await orders;
    } catch (...) {
        // Renewing then starts without a period chosen.
    }
    if (!*alive) {
        co_return;
    }
    if (orderList) {
        m_orders = orderList;
    }

    std::optional<QList<panel::Plan>> planList;
    try {
        planList = co_await plans;
    } catch (...) {
        // Then no plan counts as renewable.
    }
    if (!*alive) {
        co_return;
    }
    if (planList) {
        m_plans = planList;
    }
    m_plansPending = false;
    emit changed();
}

// ---- Choosing ------------------------------------------------------------------------------------

QCoro::Task<> LinesModel::chooseTask(int index)
{
    const QList<Line> shown = shownLines();
    // The row may be gone by now, for instance after the tag changed.
    if (index < 0 || index >= shown.size()) {
        co_return;
    }
    const Line line = shown.at(index);
    if (ipv6Warned(line.key())) {
        // Keeps the line itself and not its index, so a reload while the prompt is open does not
        // change what gets confirmed.
        m_ipv6Prompt = line;
        emit changed();
        co_return;
    }
    auto choosing = chooseLine(line);
    co_await choosing;
}

QCoro::Task<> LinesModel::chooseLine(Line line)
{
    // Going back can destroy this model. From there on only the root and the line, a parameter
    // kept in the coroutine's frame, are used, and no member.
    app::UiRoot &root = *m_root;
    // Back first: the main screen shows the change while it happens.
    const QVariantMap back = {{QStringLiteral("tab"), QStringLiteral("home")},
                              {QStringLiteral("urlTestLineKey"), line.key().text()}};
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

void LinesModel::confirmIpv6()
{
    if (!m_ipv6Prompt) {
        return;
    }
    // Copied out before reset() destroys the stored line.
    const Line line = *m_ipv6Prompt;
    m_ipv6Prompt.reset();
    emit changed();
    // Goes straight to chooseLine(), since chooseTask() would find the same warning and open the
    // prompt again.
    app::detached(chooseLine(line));
}

void LinesModel::cancelIpv6()
{
    if (m_ipv6Prompt) {
        m_ipv6Prompt.reset();
        emit changed();
    }
}

// ---- Refresh and the rest ---------------------------------------------------------------------

QCoro::Task<> LinesModel::refreshTask()
{
    // A refresh during a load or a check is dropped, not queued; loading would throw away the
    // results the check is collecting.
    if (m_refreshing || m_loading || m_checking) {
        co_return;
    }
    const std::shared_ptr<bool> alive = m_alive;
    m_refreshing = true;
    emit changed();
    // All three start here and overlap; m_refreshing stays set until the last has ended, although
    // m_loading falls earlier.
    auto loading = loadTask();
    auto detecting = detectAddressesTask();
    auto reading = readAccountTask(true);
    co_await loading;
    co_await detecting;
    co_await reading;
    if (!*alive) {
        co_return;
    }
    m_refreshing = false;
    emit changed();
}

void LinesModel::shown()
{
    // A fresh screen: nothing of an earlier visit but a check that still runs.
    m_tag.reset();
    m_ipv6Prompt.reset();
    dismissToast();
    // While a detection still runs, its state is left alone.
    if (!m_addressLoading) {
        m_ipv4.reset();
        m_ipv6.reset();
        m_addressesKnown = false;
    }
    rebuildRows();
    emit changed();
    // A QCoro task starts at once and runs on after its handle is destroyed, so leaving this
    // function stops none of the three.
    auto loading = loadTask();
    Q_UNUSED(loading);
    auto detecting = detectAddressesTask();
    Q_UNUSED(detecting);
    auto reading = readAccountTask(false);
    Q_UNUSED(reading);
}

void LinesModel::retry()
{
    app::detached(loadTask());
}

void LinesModel::selectTag(int index)
{
    const QStringList distinct = display::distinctTags(m_lines);
    // Index 0 and anything out of range choose all tags; index 1 is the first distinct tag.
    const std::optional<QString> tag =
        index >= 1 && index <= distinct.size() ? std::optional<QString>(distinct.at(index - 1)) : std::nullopt;
    if (tag != m_tag) {
        m_tag = tag;
        rebuildRows();
        emit changed();
        // Comes after the rows are rebuilt, so that chosenIndex() already refers to the new list
        // when the view scrolls.
        emit tagChanged();
    }
}

void LinesModel::choose(int index)
{
    app::detached(chooseTask(index));
}

void LinesModel::checkLines()
{
    app::detached(checkTask(CheckMode::Url));
}

void LinesModel::checkTcp()
{
    app::detached(checkTask(CheckMode::Tcp));
}

void LinesModel::refresh()
{
    app::detached(refreshTask());
}

void LinesModel::openPlans()
{
    app::Router &router = m_root->router();
    // Renewal is offered only for an expired plan that can still be bought. The period is preset
    // only if a paid order gives one; otherwise the plan page opens without it.
    if (bodyState() == QLatin1StringView("expired") && m_subscription && planPurchasable(m_subscription->planId)) {
        QVariantMap renew{{QStringLiteral("planId"), m_subscription->planId}};
        if (const std::optional<QString> period = lastPaidPeriod(m_subscription->planId)) {
            renew.insert(QStringLiteral("periodKey"), *period);
        }
        router.navigate(QStringLiteral("/plan"), {{QStringLiteral("renew"), renew}});
        return;
    }
    router.navigate(QStringLiteral("/plan"));
}

void LinesModel::close()
{
    app::Router &router = m_root->router();
    // With no earlier screen to return to, the main screen is opened instead.
    if (router.canGoBack()) {
        router.back();
    } else {
        router.navigate(QStringLiteral("/"), {}, true);
    }
}

} // namespace vexil::lines
