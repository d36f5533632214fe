/*
 * Feeds the home screen: it combines the connection controller, the stored session, cached panel
 * reads and a live speed socket into values and texts the screen can bind to. The root must be
 * attached before anything else runs; after that shown() starts the loads, the speed stream and
 * the line checks, and hidden() ends the checks. Store and controller signals update the members,
 * the getters derive their texts from those members on each call, and the change signals tell the
 * screen to read again. Slow work runs in coroutines that hold a shared alive flag, and results
 * and failures often surface as a toast.
 */
#include "home_model.h"

#include "app/detached.h"
#include "app/error_text.h"
#include "display/display_rules.h"
#include "models/qml_types.h"
#include "panel/panel_clock.h"
#include "services/billing_cycle.h"
#include "vexil/build_settings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QUrl>

#include <QCoroTimer>

namespace vexil::home {

using display::trafficAmount;

HomeModel::HomeModel(QObject *parent) : QObject(parent) {}

// For callers that already have the root. Unlike the QML path this does not call shown(), so the
// caller starts the loads and checks itself.
HomeModel::HomeModel(app::UiRoot &root, QObject *parent) : QObject(parent)
{
    attach(root);
}

// QML calls this before it sets any property on the object, so m_root is in place by the time a
// binding reads a getter that needs it.
void HomeModel::classBegin()
{
    attach(models::requireRoot(this));
}

void HomeModel::componentComplete()
{
    shown(m_root->router().state());
}

void HomeModel::attach(app::UiRoot &root)
{
    // Set first, because the connections below and the closing readLine() all go through m_root.
    m_root = &root;
    m_trafficReopen.setSingleShot(true);
    m_trafficReopen.setInterval(kTrafficReopenMs);
    connect(&m_trafficReopen, &QTimer::timeout, this, &HomeModel::followTrafficStream);
    m_periodicCheck.setInterval(m_checkSettings.periodMs);
    connect(&m_periodicCheck, &QTimer::timeout, this, [this] {
        // A tick does nothing when no line was recorded for the periodic check or the recorded one
        // is no longer the chosen line.
        if (m_periodicLine && isChosen(*m_periodicLine)) {
            lineCheckTrigger();
        }
    });

    connect(&m_root->session(), &app::SessionStore::changed, this, [this] {
        readLine();
        emit sessionChanged();
    });
    auto &controller = m_root->connection();
    connect(&controller, &connection::ConnectionController::stateChanged, this, [this] {
        emit connectionChanged();
        emit sessionChanged(); // the switches follow `connecting`
        followTrafficStream();
        onControllerError();
        followConnectionForLineCheck();
    });
    connect(&controller, &connection::ConnectionController::controllerChanged, this, [this] {
        m_traffic.reset(); // the stream moves with the controller
        followTrafficStream();
    });
    connect(&m_root->cache(), &app::ResponseCache::invalidated, this, [this](const QString &kind, const QString &token) {
        // Only the current account's entry matters; an invalidation for another token is ignored.
        // The reload is not forced, so a failed read stays quiet.
        if (kind == QLatin1StringView("subscribe") && token == m_root->session().authData()) {
            app::detached(loadTask(false));
        }
    });
    readLine();
}

// Brings m_line in step with the session. The session signals every kind of change, so the new
// line is compared with the old one and nothing is emitted when they are equal.
void HomeModel::readLine()
{
    std::optional<connection::Line> line = connection::Line::fromLineJson(m_root->session().selectedLineJson());
    // A line with a blank name is treated as no line chosen, so the getters need only test m_line.
    if (line && line->name.trimmed().isEmpty()) {
        line.reset();
    }
    if (line != m_line) {
        const bool otherLine = !line || !m_line || line->id != m_line->id;
        m_line = line;
        // The old verdict belonged to the previous line data, so it is dropped until readCarried()
        // has looked again.
        m_lineNotCarried = false;
        if (m_checksActive) {
            app::detached(readCarried());
        }
        emit lineChanged();
        if (otherLine) {
            chosenLineChangedForLineCheck();
        }
    }
}

QString HomeModel::lineName() const
{
    return m_line ? display::displayName(m_line->name) : QString();
}

QString HomeModel::lineFlag() const
{
    return m_line ? display::lineFlag(*m_line) : QString();
}

QString HomeModel::lineDetail() const
{
    // Being absent from the subscription outranks type, tags and rate. The accessible label takes
    // its detail from here too, so screen and screen reader agree.
    if (m_line && m_lineNotCarried) {
        return QStringLiteral("当前订阅未包含此线路");
    }
    return m_line ? display::detailText(*m_line) : QString();
}

QString HomeModel::lineAccessibleLabel() const
{
    return display::lineCardAccessibleLabel(m_line, shownCheckStatus(), lineDetail());
}

// Worked out from the controller on each call and not stored, so state, label and hint cannot
// drift apart.
display::ConnectControl HomeModel::connectControl() const
{
    const auto &c = m_root->connection();
    return display::connectControl(c.running(), c.connecting(), c.reconnecting());
}

QString HomeModel::connectState() const
{
    // There is no default case, so a compiler that checks switches can point here when a state is
    // added; the final return serves Disconnected.
    switch (connectControl().state) {
    case display::ConnectState::Connected:
        return QStringLiteral("connected");
    case display::ConnectState::Connecting:
        return QStringLiteral("connecting");
    case display::ConnectState::Disconnected:
        break;
    }
    return QStringLiteral("disconnected");
}

QString HomeModel::connectLabel() const
{
    return connectControl().label;
}

QString HomeModel::connectAccessibleLabel() const
{
    return connectControl().accessibleLabel;
}

QString HomeModel::connectHint() const
{
    return connectControl().hint;
}

namespace {

// The one conversion from a panel record to figures, shared by the amounts, the ratio, the reset
// offer and the used-up check before connecting.
display::TrafficFigures figuresOf(const panel::SubscriptionRecord &s)
{
    return display::trafficFigures(s.uploadBytes, s.downloadBytes, s.transferEnableBytes);
}

} // namespace

double HomeModel::remainingBytes() const
{
    return m_subscription ? double(figuresOf(*m_subscription).remaining) : 0;
}

double HomeModel::ratio() const
{
    return m_subscription ? figuresOf(*m_subscription).ratio : 0;
}

bool HomeModel::remainingIsZero() const
{
    // False without a subscription, so missing data is not mistaken for an empty allowance.
    // Overuse counts as zero because the remaining amount is never below 0.
    return m_subscription && figuresOf(*m_subscription).remaining == 0;
}

QString HomeModel::usedText() const
{
    // Three cases: empty text during the first load, "--" once that load has ended without a
    // record, otherwise the amount. A reload keeps showing the old amount, since a record is
    // already there.
    if (m_trafficLoading && !m_subscription) {
        return {};
    }
    return QStringLiteral("已用 ") + (m_subscription ? trafficAmount(double(figuresOf(*m_subscription).used)).text() : QStringLiteral("--"));
}

QString HomeModel::totalText() const
{
    if (m_trafficLoading && !m_subscription) {
        return {};
    }
    return QStringLiteral("总量 ") + (m_subscription ? trafficAmount(double(m_subscription->transferEnableBytes)).text() : QStringLiteral("--"));
}

QString HomeModel::nextResetText() const
{
    if (!m_subscription) {
        return display::nextResetText(0);
    }
    // Most panels name only the days left; the reset is at the panel's midnight of that day.
    qint64 at = m_subscription->nextResetAtMillis;
    if (at <= 0) {
        // An invalid day, when no reset date can be worked out, becomes 0 and so shows as the
        // dash.
        const QDate day = services::nextResetDate(services::ResetTerms::of(*m_subscription), QDateTime::currentDateTime());
        at = day.isValid() ? panel::panelMidnight(day).toMSecsSinceEpoch() : 0;
    }
    // Uses the panel's zone instead of the helper's default system zone, to match the panel
    // midnight worked out above.
    return display::nextResetText(at, panel::panelZone());
}

bool HomeModel::resetOffered() const
{
    return m_subscription
        && display::offersTrafficReset(figuresOf(*m_subscription), m_subscription->isActive, m_subscription->planId,
                                       m_subscription->resetPriceCents);
}

QString HomeModel::trafficAccessibleLabel() const
{
    return display::trafficCardAccessibleLabel(m_subscription ? std::optional(figuresOf(*m_subscription)) : std::nullopt);
}

bool HomeModel::updateVisible() const
{
    return m_version && display::showsUpdateBar(m_version->version, m_version->downloadUrl, m_root->version());
}

QString HomeModel::latestDomainLabel() const
{
    const app::UiConfig &c = m_root->config();
    // Without an address there is nothing to open, so the label is empty even if the configuration
    // names one.
    return c.latestDomainUrl.trimmed().isEmpty() ? QString() : c.latestDomainLabel;
}

// Number and unit are asked for separately but come from the same rule, so for one value they
// always match: 1073741823 bytes is still in MB, 1073741824 is in GB.
QString HomeModel::amountNumber(double bytes) const
{
    return trafficAmount(bytes).number;
}

QString HomeModel::amountUnit(double bytes) const
{
    return trafficAmount(bytes).unit;
}

void HomeModel::showToast(const QString &text)
{
    m_toastText = text;
    // Each toast gets its own number. If toast 2 replaces toast 1, the timer of toast 1 finds 2
    // instead of 1 and leaves the newer text for its full time.
    const quint64 shown = ++m_toastSequence;
    emit toastChanged();
    QTimer::singleShot(kToastMs, this, [this, shown] {
        if (shown == m_toastSequence && !m_toastText.isEmpty()) {
            m_toastText.clear();
            emit toastChanged();
        }
    });
}

// Toasts a controller message once. State changes that repeat the same message stay silent, while
// an empty message in between resets the memory so that the same error can show again.
void HomeModel::onControllerError()
{
    const QString message = m_root->connection().errorMessageText();
    if (message != m_lastError) {
        m_lastError = message;
        if (!message.isEmpty()) {
            showToast(message);
        }
    }
}

// Brings the speed socket in line with the controller. It can be called at any time: it closes the
// socket when not running, opens one when needed, and otherwise leaves things alone.
void HomeModel::followTrafficStream()
{
    const auto &c = m_root->connection();
    if (!c.running()) {
        m_trafficReopen.stop();
        m_traffic.reset();
        // State changes can also arrive while stopped, so the signal is sent only if a speed other
        // than zero was still showing.
        if (m_upload != QLatin1StringView("0 B/s") || m_download != QLatin1StringView("0 B/s")) {
            m_upload = m_download = QStringLiteral("0 B/s");
            emit speedChanged();
        }
        return;
    }
    // One socket at a time, and none while a reopen is pending. A single-shot timer is already
    // inactive when its timeout fires, so the reopen itself passes this test.
    if (m_traffic || m_trafficReopen.isActive()) {
        return;
    }
    m_traffic = std::make_unique<QWebSocket>();
    // Never through the system proxy: it points at the engine itself.
    m_traffic->setProxy(QNetworkProxy::NoProxy);
    connect(m_traffic.get(), &QWebSocket::textMessageReceived, this, [this](const QString &message) {
        // A message that is not a JSON object gives an empty one, and its missing fields read as
        // 0.
        const QJsonObject sample = QJsonDocument::fromJson(message.toUtf8()).object();
        m_upload = display::speedText(sample.value(QStringLiteral("up")).toDouble());
        m_download = display::speedText(sample.value(QStringLiteral("down")).toDouble());
        emit speedChanged();
    });
    connect(m_traffic.get(), &QWebSocket::disconnected, this, [this] {
        // Not from inside the socket's own signal.
        QTimer::singleShot(0, this, [this] {
            m_traffic.reset();
            if (m_root->connection().running()) {
                // The wait keeps a stream that drops repeatedly from being reopened in a tight
                // loop.
                m_trafficReopen.start();
            }
        });
    });
    m_traffic->open(QUrl(c.trafficUrl()));
}

void HomeModel::shown(const QVariantMap &navigationState)
{
    const QString tab = navigationState.value(QStringLiteral("tab")).toString();
    if (tab == QLatin1StringView("home")) {
        selectTab(0);
    } else if (tab == QLatin1StringView("profile")) {
        selectTab(1);
    } else {
        // An entry that names no tab falls back to the one selectTab() last stored in the root.
        selectTab(m_root->bottomTab() == QLatin1StringView("1") ? 1 : 0);
    }
    // Forgetting the last message lets an error that still stands be toasted again on this
    // showing; otherwise it would compare equal and stay silent.
    m_lastError.clear();
    onControllerError();
    // Dropping a QCoro task does not cancel it: the coroutine has already started and runs on by
    // itself.
    auto status = m_root->connection().refreshStatus();
    Q_UNUSED(status);
    auto loading = loadTask(false);
    Q_UNUSED(loading);
    followTrafficStream();

    // A new screen starts without any check of its own.
    m_checksActive = true;
    ++m_checkKey;
    m_check.reset();
    m_checkResults.clear();
    m_deferredLineCheck = false;
    m_wasConnecting = m_root->connection().connecting();
    // Empty when no line is chosen; the timer still runs, but its ticks then have no effect.
    m_periodicLine = m_line ? std::optional(m_line->key()) : std::nullopt;
    m_periodicCheck.start();
    const QString picked = navigationState.value(QStringLiteral("urlTestLineKey")).toString();
    if (const std::optional<connection::LineKey> line = connection::LineKey::fromText(picked)) {
        requestLineCheck(*line, true);
        // Handled: coming back to this entry later must not check again. Not
        // from inside the navigation that is showing this screen right now.
        QTimer::singleShot(0, this, [this, picked] {
            app::Router &router = m_root->router();
            // By the time this runs the user may have moved on, so the state is replaced only if
            // this screen's entry still carries the same key.
            if (router.path() == QLatin1StringView("/")
                && router.state().value(QStringLiteral("urlTestLineKey")).toString() == picked) {
                router.replaceState({{QStringLiteral("tab"), QStringLiteral("home")}});
            }
        });
    }
    lineCheckTrigger();
    emit lineChanged();
}

// Ends the checks and drops their results. The speed stream and the loaded subscription are kept,
// so they are still there on return.
void HomeModel::hidden()
{
    m_checksActive = false;
    ++m_checkKey;
    m_check.reset();
    m_checkResults.clear();
    m_deferredLineCheck = false;
    m_periodicCheck.stop();
    // The line itself has not changed, but its accessible label includes the check status that was
    // just cleared.
    emit lineChanged();
}

void HomeModel::selectTab(int tab)
{
    // Anything other than 1 means the first tab.
    const int clamped = tab == 1 ? 1 : 0;
    m_root->setBottomTab(QString::number(clamped));
    // The entry remembers the tab too: coming back to it (from the plans
    // overlay, say) shows the tab the user left, not the one it was opened on.
    app::Router &router = m_root->router();
    const QString name = clamped == 1 ? QStringLiteral("profile") : QStringLiteral("home");
    QVariantMap state = router.state();
    // Only an entry of this screen that already names a different tab is rewritten, so another
    // screen's state is never touched.
    if (router.path() == QLatin1StringView("/") && state.contains(QStringLiteral("tab"))
        && state.value(QStringLiteral("tab")).toString() != name) {
        state.insert(QStringLiteral("tab"), name);
        router.replaceState(state);
    }
    if (clamped != m_tab) {
        m_tab = clamped;
        emit tabChanged();
    }
}

// Reads subscription, notices and version side by side. `force` asks the cache for a fresh read
// and also decides whether a failure reaches the caller.
QCoro::Task<> HomeModel::loadTask(bool force)
{
    if (!m_subscription) {
        m_trafficLoading = true;
        emit trafficChanged();
    }
    // All at once; each read lands on its own as it comes.
    auto subscription = readSubscription(force);
    auto notices = readNotices(force);
    auto version = readVersion(force);
    app::detached(readCarried());
    // The reads are already running, so awaiting them in turn does not make them queue. Each hands
    // back its failure as a value, so one that fails does not cut short the wait for the others.
    const ReadOutcome outcomes[] = {co_await subscription, co_await notices, co_await version};
    // On show a read that fails shows nothing; a refresh reports the first failure.
    if (force) {
        // The first failure goes by this order, not by time: subscription, then notices, then
        // version.
        for (const ReadOutcome &outcome : outcomes) {
            if (outcome.failure) {
                std::rethrow_exception(outcome.failure);
            }
        }
    }
}

QCoro::Task<HomeModel::ReadOutcome> HomeModel::readSubscription(bool force)
{
    // This copy outlives the model, so after the wait it can tell whether the members may still be
    // touched.
    const std::shared_ptr<bool> alive = m_alive;
    const QString auth = m_root->session().authData();
    panel::PanelClient &panel = m_root->panel();
    std::exception_ptr failure;
    try {
        auto reading = m_root->cache().read<panel::SubscriptionRecord>(
            QStringLiteral("subscribe"), auth, [&panel, auth] { return panel::getSubscribe(panel, auth); }, force);
        const std::optional<panel::SubscriptionRecord> record = co_await reading;
        // No record leaves the previous figures in place.
        if (*alive && record) {
            m_subscription = record;
        }
    } catch (...) {
        // Kept for later instead of returned at once, because the loading flag below must be
        // cleared after a failure too.
        failure = std::current_exception();
    }
    if (*alive) {
        m_trafficLoading = false;
        emit trafficChanged();
    }
    co_return ReadOutcome{failure};
}

QCoro::Task<HomeModel::ReadOutcome> HomeModel::readNotices(bool force)
{
    const std::shared_ptr<bool> alive = m_alive;
    const QString auth = m_root->session().authData();
    panel::PanelClient &panel = m_root->panel();
    try {
        auto reading = m_root->cache().read<QList<panel::Notice>>(
            QStringLiteral("userNotices"), auth, [&panel, auth] { return panel::fetchUserNotices(panel, auth); }, force);
        const std::optional<QList<panel::Notice>> notices = co_await reading;
        if (*alive && notices) {
            // An answer replaces the whole list, so an empty one clears the notices, while no
            // answer keeps the old ones.
            m_notices.clear();
            for (const panel::Notice &n : *notices) {
                // Each on one line: a notice written with line breaks still scrolls as one.
                const auto oneLine = [](QString text) { return text.replace(u'\n', u' ').simplified(); };
                m_notices.append(QVariantMap{{QStringLiteral("title"), oneLine(n.title)},
                                             {QStringLiteral("content"), oneLine(n.content)}});
            }
            emit noticesChanged();
        }
    } catch (...) {
        co_return ReadOutcome{std::current_exception()};
    }
    co_return ReadOutcome{};
}

QCoro::Task<HomeModel::ReadOutcome> HomeModel::readVersion(bool force)
{
    const std::shared_ptr<bool> alive = m_alive;
    // Keyed by the client token, where the subscription and the notices use the account's auth
    // data.
    const QString token = m_root->session().clientToken();
    panel::PanelClient &panel = m_root->panel();
    try {
        auto reading = m_root->cache().read<panel::AppVersion>(
            QStringLiteral("appVersion"), token, [&panel, token] { return panel::fetchAppVersion(panel, token); }, force);
        const std::optional<panel::AppVersion> version = co_await reading;
        if (*alive && version) {
            m_version = version;
            emit updateChanged();
        }
    } catch (...) {
        co_return ReadOutcome{std::current_exception()};
    }
    co_return ReadOutcome{};
}

QCoro::Task<> HomeModel::pressConnectTask()
{
    auto &c = m_root->connection();
    // A press during a first connect is ignored, but during a reconnect it goes on to the branch
    // below and stops the connection.
    if (c.connecting() && !c.reconnecting()) {
        co_return;
    }
    const std::shared_ptr<bool> alive = m_alive;
    if (c.running() || c.reconnecting()) {
        auto disconnecting = c.disconnect();
        co_await disconnecting;
        if (*alive) {
            showToast(QStringLiteral("VPN连接已关闭"));
        }
        co_return;
    }
    // Blocks only when the figures are known to be used up; with no subscription loaded the
    // connect goes ahead.
    if (m_subscription && figuresOf(*m_subscription).usedUp) {
        showToast(QStringLiteral("流量已耗尽，请重置流量或更换套餐"));
        co_return;
    }
    try {
        auto connecting = c.connect();
        co_await connecting;
    } catch (...) {
        co_return; // the controller's message becomes the toast
    }
    // A return without an exception is not enough: success is announced only if the controller is
    // running.
    if (*alive && c.running()) {
        showToast(QStringLiteral("VPN连接成功"));
    }
}

// Stores the setting first and applies it only to a running connection. A failure in either step
// skips the success toast.
QCoro::Task<> HomeModel::setGlobalModeTask(bool global)
{
    const std::shared_ptr<bool> alive = m_alive;
    try {
        auto storing = m_root->session().setClashGlobal(global);
        co_await storing;
        if (m_root->connection().running()) {
            auto applying = m_root->connection().applyGlobalMode(global);
            co_await applying;
        }
    } catch (...) {
        co_return; // the old value is back and the failure shows as the toast
    }
    if (*alive) {
        showToast(global ? QStringLiteral("全局模式已开启") : QStringLiteral("智能模式已开启"));
    }
}

// Same order as the global mode: store, apply if running, then the toast.
QCoro::Task<> HomeModel::setTunModeTask(bool tun)
{
    const std::shared_ptr<bool> alive = m_alive;
    try {
        auto storing = m_root->session().setTunMode(tun);
        co_await storing;
        if (m_root->connection().running()) {
            auto applying = m_root->connection().applyTunMode(tun);
            co_await applying;
        }
    } catch (...) {
        co_return;
    }
    if (*alive) {
        showToast(tun ? QStringLiteral("TUN 模式已开启") : QStringLiteral("TUN 模式已关闭"));
    }
}

QCoro::Task<bool> HomeModel::refreshTask()
{
    // A second refresh during the first returns false at once and shows no toast.
    if (m_refreshing) {
        co_return false;
    }
    const std::shared_ptr<bool> alive = m_alive;
    m_refreshing = true;
    emit refreshingChanged();
    std::exception_ptr failure;
    // Both are started before either is awaited, and both are awaited even if one fails, so the
    // refresh ends only when all its work has. If both fail, the status failure is the one
    // reported.
    auto status = m_root->connection().refreshStatus();
    auto loading = loadTask(true);
    try {
        co_await status;
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        co_await loading;
    } catch (...) {
        if (!failure) {
            failure = std::current_exception();
        }
    }
    const bool ok = !failure;
    // Uses only locals, so it can stand before the alive check.
    const QString message = failure ? app::errorMessage(failure).trimmed() : QString();
    if (!*alive) {
        co_return ok;
    }
    m_refreshing = false;
    emit refreshingChanged();
    // A failure without a readable message still gets a general text.
    showToast(ok ? QStringLiteral("已更新") : (message.isEmpty() ? QStringLiteral("刷新失败") : message));
    co_return ok;
}

// Starts the task without waiting for it; code that needs to know when the press is dealt with
// awaits pressConnectTask() instead.
void HomeModel::pressConnect()
{
    app::detached(pressConnectTask());
}

void HomeModel::setGlobalMode(bool global)
{
    app::detached(setGlobalModeTask(global));
}

void HomeModel::setTunMode(bool tun)
{
    app::detached(setTunModeTask(tun));
}

void HomeModel::refresh()
{
    app::detached(refreshTask());
}

void HomeModel::openLines()
{
    m_root->router().navigate(QStringLiteral("/lines"));
}

void HomeModel::openTraffic()
{
    m_root->router().navigate(QStringLiteral("/traffic"));
}

void HomeModel::openTrafficReset()
{
    if (!m_subscription) {
        return;
    }
    // The state tells the plan screen which plan to renew and that the period is the traffic
    // reset. Whether a reset is on offer is decided by resetOffered() and not tested again here.
    m_root->router().navigate(
        QStringLiteral("/plan"),
        {{QStringLiteral("renew"), QVariantMap{{QStringLiteral("planId"), m_subscription->planId},
                                              {QStringLiteral("periodKey"), QStringLiteral("reset_price")}}}});
}

void HomeModel::openUpdate()
{
    // Until a version has been read there is no download address to open.
    if (m_version) {
        m_root->openExternal(m_version->downloadUrl);
    }
}

void HomeModel::openLatestDomain()
{
    m_root->openExternal(m_root->config().latestDomainUrl);
}

} // namespace vexil::home
