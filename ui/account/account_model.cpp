/*
 * Fills the account tab from the shared cache and passes its actions on to the router and the
 * session. attach() has to come first, from classBegin() in QML or from the C++ constructor,
 * because reads, navigation and the access dialog use the pointers it sets. loadTask() starts six
 * reads, stores the answers in the members the getters derive from, and emits changed() as parts
 * settle; componentComplete(), refresh() and cache invalidations all run it. Coroutines run
 * detached and can outlast the model, so those that touch members after a suspension keep a copy
 * of m_alive and test it first.
 */
#include "account_model.h"

#include "app/detached.h"
#include "app/error_text.h"
#include "models/qml_types.h"
#include "panel/panel_errors.h"
#include "vexil/build_settings.h"

namespace vexil::account {

namespace {
const QString kAccountFallback = QStringLiteral("无法取得用户信息");
const QString kSubscriptionFallback = QStringLiteral("无法取得订阅信息");

} // namespace

AccountModel::AccountModel(QObject *parent) : QObject(parent) {}

// Starts no read, unlike the QML path: the caller runs loadTask() itself.
AccountModel::AccountModel(app::UiRoot &root, Settings settings, QObject *parent) : QObject(parent)
{
    attach(root, std::move(settings));
}

void AccountModel::classBegin()
{
    attach(models::requireRoot(this), Settings{});
}

// The QML engine calls this after classBegin(), so m_root is set by the time the first read
// starts.
void AccountModel::componentComplete()
{
    app::detached(loadTask(false));
}

void AccountModel::attach(app::UiRoot &root, Settings settings)
{
    m_root = &root;
    const QString code = settings.accessCode.isEmpty() ? build::kDiagnosticsAccessCode : settings.accessCode;
    m_access = settings.clock ? std::make_unique<DiagnosticsAccess>(code, settings.clock)
                              : std::make_unique<DiagnosticsAccess>(code);
    // A plan bought, an order made or cancelled, a connection made elsewhere: the tab follows.
    connect(&m_root->cache(), &app::ResponseCache::invalidated, this, [this](const QString &kind, const QString &token) {
        // Kind and session must both match: an entry of another account, or another kind such as
        // userPlans, starts no reload.
        if ((kind == QLatin1StringView("subscribe") || kind == QLatin1StringView("userInfo")
             || kind == QLatin1StringView("userOrders"))
            && token == m_root->session().authData()) {
            app::detached(loadTask(false));
        }
    });
}

panel::SubscriptionRecord AccountModel::subscription() const
{
    // The empty record stands in for a missing one, so the getters built on it need no check of
    // their own.
    return shownSubscription() ? *m_subscription : panel::SubscriptionRecord{};
}

bool AccountModel::renewable() const
{
    return shownSubscription() && isRenewable(*m_subscription, m_plans);
}

std::optional<QString> AccountModel::renewPeriod() const
{
    return lastPaidPeriod(m_orders, subscription().planId);
}

QString AccountModel::ordersLabel() const
{
    return menuRowAccessibleLabel(QStringLiteral("我的订单"), ordersBadge(), unpaidOrders());
}

QString AccountModel::ticketsLabel() const
{
    return menuRowAccessibleLabel(QStringLiteral("客服支持（售前和售后）"), ticketsBadge(), answeredTickets());
}

QString AccountModel::versionLine() const
{
    return QStringLiteral("版本 V") + m_root->version();
}

QCoro::Task<> AccountModel::loadTask(bool force)
{
    // The flag is shared, so this copy stays readable after the destructor has set it to false.
    // The locals below are taken before the first suspension for the same reason, and they keep
    // every read on one session.
    const std::shared_ptr<bool> alive = m_alive;
    app::UiRoot &root = *m_root;
    const QString auth = root.session().authData();
    const QString token = root.session().clientToken();
    panel::PanelClient &panel = root.panel();
    app::ResponseCache &cache = root.cache();

    // The loading getters also ask whether there is data, so a reload leaves what is already shown
    // in place.
    m_accountPending = true;
    m_subscriptionPending = true;
    emit changed();

    // All at once; each part of the tab fills in as its answer comes.
    auto user = cache.read<panel::UserInfo>(QStringLiteral("userInfo"), auth,
                                            [&panel, auth] { return panel::getUserInfo(panel, auth); }, force);
    auto sub = cache.read<panel::SubscriptionRecord>(QStringLiteral("subscribe"), auth,
                                                     [&panel, auth] { return panel::getSubscribe(panel, auth); }, force);
    auto orders = cache.read<QList<panel::OrderSummary>>(
        QStringLiteral("userOrders"), auth, [&panel, auth] { return panel::fetchUserOrders(panel, auth); }, force);
    auto plans = cache.read<QList<panel::Plan>>(QStringLiteral("userPlans"), auth,
                                                [&panel, auth] { return panel::fetchUserPlans(panel, auth); }, force);
    auto tickets = cache.read<QList<panel::Ticket>>(
        QStringLiteral("userTickets"), auth, [&panel, auth] { return panel::fetchUserTickets(panel, auth); }, force);
    // The version read feeds the update bar of the main screen, which reads the same entry.
    auto version = cache.read<panel::AppVersion>(QStringLiteral("appVersion"), token,
                                                 [&panel, token] { return panel::fetchAppVersion(panel, token); }, force);

    // co_await is not allowed inside a catch handler, so a refusal is kept here and acted on after
    // all the reads have ended.
    std::exception_ptr rejected;
    // The answers are awaited in a fixed order: a subscription that arrives first is shown once
    // the account read has ended.
    try {
        const std::optional<panel::UserInfo> value = co_await user;
        if (*alive) {
            // A read that ends without a value keeps the earlier user, yet still clears the error.
            if (value) {
                m_user = value;
            }
            m_accountError.clear();
        }
    } catch (...) {
        // m_user is kept on failure; hasAccount() turns false through the error text instead, and
        // the subscription can still be shown.
        if (*alive) {
            m_accountError = app::accountErrorText(std::current_exception(), kAccountFallback);
        }
        if (app::sessionRefused(std::current_exception())) {
            rejected = std::current_exception();
        }
    }
    if (*alive) {
        m_accountPending = false;
        emit changed();
    }
    try {
        const std::optional<panel::SubscriptionRecord> value = co_await sub;
        if (*alive) {
            if (value) {
                m_subscription = value;
            }
            m_subscriptionError.clear();
        }
    } catch (...) {
        if (*alive) {
            // Dropped, unlike the user: the plan card falls back to the empty record rather than
            // showing an outdated plan beside the error.
            m_subscription.reset();
            m_subscriptionError = app::accountErrorText(std::current_exception(), kSubscriptionFallback);
        }
        if (!rejected && app::sessionRefused(std::current_exception())) {
            rejected = std::current_exception();
        }
    }
    if (*alive) {
        m_subscriptionPending = false;
        emit changed();
    }
    // The menu's badges and the renewal: a failure only leaves them as they were.
    try {
        // The flag is tested after the await has resumed, which is when the model may be gone. No
        // signal here: the three lists are announced together by the changed() after the version
        // read.
        if (const auto value = co_await orders; value && *alive) {
            m_orders = *value;
        }
    } catch (...) {
    }
    try {
        if (const auto value = co_await plans; value && *alive) {
            m_plans = *value;
        }
    } catch (...) {
    }
    try {
        if (const auto value = co_await tickets; value && *alive) {
            // Settled on a local copy because that step suspends too. The old tickets stay in
            // place until it is done, and remain if it throws.
            QList<panel::Ticket> read = *value;
            auto settling = panel::settleOpenTicket(panel, auth, read);
            co_await settling;
            if (*alive) {
                m_tickets = std::move(read);
            }
        }
    } catch (...) {
    }
    try {
        // The value is not used here; awaiting it keeps the task open until this read has ended as
        // well.
        co_await version;
    } catch (...) {
    }
    if (*alive) {
        emit changed();
    }
    // Only while the tab is there: a read that ends after it (and perhaps after
    // the whole UI) has nobody left to sign out, and the next read will see the
    // refusal again.
    if (rejected && *alive) {
        auto ending = endSession();
        co_await ending;
    }
    // refresh() relies on this throw to hold back its success toast. An unforced load reports
    // through accountError() alone, and a failed subscription read does not count as a failure
    // here. The flag is tested again because ending the session suspended.
    if (force && *alive && !m_accountError.isEmpty()) {
        throw panel::PlainError(m_accountError);
    }
}

void AccountModel::refresh()
{
    // A second request during a running refresh is dropped, not queued.
    if (m_refreshing) {
        return;
    }
    m_refreshing = true;
    emit changed();
    const std::shared_ptr<bool> alive = m_alive;
    // The lambda captures nothing on purpose: captures live in the closure, which is destroyed
    // when refresh() returns, while parameters are copied into the coroutine's own frame and last
    // across its suspensions.
    auto run = [](AccountModel *self, std::shared_ptr<bool> alive) -> QCoro::Task<> {
        bool ok = true;
        try {
            auto loading = self->loadTask(true);
            co_await loading;
        } catch (...) {
            ok = false;
        }
        // Past this point self is used, and it dangles once the model has been destroyed.
        if (!*alive) {
            co_return;
        }
        self->m_refreshing = false;
        emit self->changed();
        if (ok) {
            self->m_root->toast().show(QStringLiteral("已更新"));
        }
    };
    app::detached(run(this, alive));
}

void AccountModel::openPlans(const QString &returnFocusId, double scrollY, bool renew)
{
    // The state tells the plans screen what lies behind it, how far that was scrolled and which
    // item gets the focus back.
    app::Router &router = m_root->router();
    QVariantMap state{{QStringLiteral("backgroundLocation"), router.path()},
                      {QStringLiteral("backgroundScrollY"), scrollY},
                      {QStringLiteral("returnFocusId"), returnFocusId}};
    if (renew) {
        QVariantMap plan{{QStringLiteral("planId"), subscription().planId}};
        // Without a paid order there is no period to suggest; the plan id is still passed on its
        // own.
        if (const std::optional<QString> period = renewPeriod()) {
            plan.insert(QStringLiteral("periodKey"), *period);
        }
        state.insert(QStringLiteral("renew"), plan);
    }
    router.navigate(QStringLiteral("/plan"), state);
}

void AccountModel::open(const QString &path)
{
    static const QStringList kPaths{QStringLiteral("/account"), QStringLiteral("/invite"), QStringLiteral("/orders"),
                                    QStringLiteral("/traffic"), QStringLiteral("/tickets")};
    // A path outside this list is ignored without a message, so a new menu row needs its path
    // added here.
    if (kPaths.contains(path)) {
        m_root->router().navigate(path);
    }
}

QCoro::Task<> AccountModel::endSession()
{
    // A refused read and a tap on sign-out can both arrive here. The flag is never set back, so a
    // later caller returns at once, without waiting for the first to finish.
    if (m_endingSession) {
        co_return;
    }
    m_endingSession = true;
    auto ending = m_root->endSession();
    // No member is used after this await, so it may resume when the model is already gone.
    co_await ending;
}

QCoro::Task<> AccountModel::signOutTask()
{
    auto ending = endSession();
    co_await ending;
}

void AccountModel::signOut()
{
    app::detached(signOutTask());
}

QCoro::Task<> AccountModel::tapAvatarTask()
{
    // Any other tap result ends here, with no request and no signal.
    if (m_access->tap() != DiagnosticsAccess::TapResult::StartAdminCheck) {
        co_return;
    }
    const std::shared_ptr<bool> alive = m_alive;
    bool admin = false;
    try {
        auto asking = panel::isAdminLoggedIn(m_root->panel(), m_root->session().authData());
        admin = co_await asking;
    } catch (...) {
        // A failing check is silent.
    }
    // Tested outside the try block, so a check that failed passes through it as well.
    if (!*alive) {
        co_return;
    }
    // Called after a failed check too, with admin still false, so that m_access learns that the
    // check is over.
    m_access->checkFinished(admin);
    emit accessChanged();
}

void AccountModel::tapAvatar()
{
    app::detached(tapAvatarTask());
}

void AccountModel::confirmAccessCode(const QString &code)
{
    const DiagnosticsAccess::ConfirmResult result = m_access->confirm(code);
    // Emitted whatever the result, and before navigating, so the dialog's state is current when
    // the page changes.
    emit accessChanged();
    if (result == DiagnosticsAccess::ConfirmResult::OpenDiagnostics) {
        m_root->router().navigate(QStringLiteral("/debug/api-endpoint"));
    }
}

void AccountModel::closeAccessDialog()
{
    m_access->close();
    emit accessChanged();
}

} // namespace vexil::account
