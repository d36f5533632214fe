/*
 * Shows the plans by billing period, passes the user's choice to the purchase sheet, and carries
 * out a renewal that the calling screen put into the navigation state. shown() stores that state
 * and starts loadTask(), which reads the plans through the shared cache and then calls
 * handleRenewal(), so that a renewal is judged against loaded plans. changed() is the common
 * signal: it also rebuilds the period tabs and the cards, which have signals of their own.
 * attach() has to run first, because it sets the root and creates the purchase flow that the other
 * methods use unchecked.
 */
#include "commerce/plans_model.h"

#include "app/error_text.h"
#include "models/qml_types.h"
#include "panel/commerce_api.h"

namespace vexil::commerce {

namespace {

const QString kRenew = QStringLiteral("renew");

} // namespace

PlansModel::PlansModel(QObject *parent) : QObject(parent) {}

PlansModel::PlansModel(app::UiRoot &root, QObject *parent) : QObject(parent)
{
    attach(root);
}

PlansModel::~PlansModel()
{
    *m_alive = false;
}

void PlansModel::classBegin()
{
    attach(models::requireRoot(this));
    // Known before the screen's bindings first read it.
    m_overlay = !m_root->router().backgroundLocation().isEmpty();
}

void PlansModel::componentComplete()
{
    shown(m_root->router().state());
}

void PlansModel::attach(app::UiRoot &root)
{
    m_root = &root;
    m_purchase = std::make_unique<PurchaseFlow>(root);
    connect(this, &PlansModel::changed, this, &PlansModel::updateLists);
    m_leave.setSingleShot(true);
    m_leave.setInterval(kLeaveMs);
    connect(&m_leave, &QTimer::timeout, this, [this] {
        // An overlay returns to the page beneath it. A screen opened on its own has no such page,
        // so it goes to the profile tab.
        if (m_overlay) {
            m_root->router().back();
        } else {
            m_root->router().navigate(QStringLiteral("/"), {{QStringLiteral("tab"), QStringLiteral("profile")}}, true);
        }
    });
}

const QList<Plan> &PlansModel::plans() const
{
    // Gives callers something to refer to before the first load. m_plans itself stays unset until
    // then, which differs from a loaded list that is empty.
    static const QList<Plan> none;
    return m_plans ? *m_plans : none;
}

void PlansModel::shown(const QVariantMap &navigationState)
{
    m_entry = navigationState;
    m_overlay = !navigationState.value(QStringLiteral("backgroundLocation")).toString().isEmpty();
    emit changed();
    start(loadTask(false));
}

// ---- The list ------------------------------------------------------------------

QCoro::Task<> PlansModel::loadTask(bool force)
{
    const QString auth = m_root->session().authData();
    // A call during a load is dropped, but its navigation state isn't lost: the running load calls
    // handleRenewal() at its end, and that reads m_entry as it is by then.
    if (m_loading || auth.trimmed().isEmpty()) {
        co_return;
    }
    const std::shared_ptr<bool> alive = m_alive;
    m_loading = true;
    emit changed();
    panel::PanelClient &panel = m_root->panel();
    std::optional<QList<Plan>> plans;
    QString failure;
    try {
        // The fetch captures the panel client and the login but not this, so it doesn't depend on
        // the model still existing.
        auto reading = m_root->cache().read<QList<Plan>>(
            QStringLiteral("userPlans"), auth, [&panel, auth] { return panel::fetchUserPlans(panel, auth); }, force);
        plans = co_await reading;
    } catch (...) {
        failure = app::panelErrorText(std::current_exception(), QStringLiteral("加载套餐失败"));
    }
    if (!*alive) {
        co_return;
    }
    m_loading = false;
    // Set after a failed load as well: it says that an attempt has finished, not that there are
    // plans.
    m_loadedOnce = true;
    // Empty after a success, which clears an older error. After a failure the plans loaded before
    // remain.
    m_loadError = failure;
    if (plans) {
        takePlans(std::move(*plans));
    }
    emit changed();
    handleRenewal();
}

void PlansModel::takePlans(QList<Plan> plans)
{
    m_plans = std::move(plans);
    // Kept parallel to m_plans by index, since buildCards() looks up the intro by position.
    // Preparing them here saves converting the HTML again on each changed().
    m_intros.clear();
    for (const Plan &plan : *m_plans) {
        m_intros.append(introLines(plan.contentHtml));
    }
    // The new plans may no longer offer the selected period, so the choice is checked against them
    // before the cards are built.
    m_selectedPeriod = keptPeriodTab(offeredPeriods(*m_plans), m_selectedPeriod);
}

void PlansModel::refresh()
{
    // loadTask() would return at once during a load, so a refresh started then would fetch
    // nothing.
    if (m_refreshing || m_loading) {
        return;
    }
    app::runFlagged(m_refreshing, m_alive, [this] { emit changed(); }, [this] { return loadTask(true); });
}

void PlansModel::updateLists()
{
    if (m_periodTabs.update(buildPeriodTabs())) {
        emit periodTabsChanged();
    }
    if (m_cards.update(buildCards())) {
        emit cardsChanged();
    }
}

QVariantList PlansModel::buildPeriodTabs() const
{
    QVariantList tabs;
    if (m_plans) {
        for (const QString &key : offeredPeriods(*m_plans)) {
            tabs.append(QVariantMap{{QStringLiteral("key"), key}, {QStringLiteral("label"), standardPeriodLabel(key)}});
        }
    }
    return tabs;
}

void PlansModel::selectPeriod(const QString &period)
{
    // Periods that no loaded plan offers are ignored, which keeps the selection within the tabs
    // shown.
    if (period != m_selectedPeriod && m_plans && offeredPeriods(*m_plans).contains(period)) {
        m_selectedPeriod = period;
        emit changed();
    }
}

QVariantList PlansModel::buildCards() const
{
    QVariantList cards;
    for (qsizetype i = 0; i < plans().size(); ++i) {
        const Plan &plan = plans().at(i);
        // A period without a price yields 0 here, and the check for a price above 0 then makes the
        // card unavailable.
        const qint64 price = plan.prices.value(m_selectedPeriod);
        const bool priced = !m_selectedPeriod.isEmpty() && plan.offers(m_selectedPeriod) && price > 0;
        const QString label = standardPeriodLabel(m_selectedPeriod);
        // A one-off price is shown as it is: there are no months to spread it over.
        const bool oneOff = periodMonths(m_selectedPeriod) == 0;
        // For a period of 12 months the large figure is monthlyPrice(price, 12), with the full
        // price and the billing note beside it. For a one-off period the large figure is the full
        // price, the unit is the period's label, and the other two stay empty. With no period
        // selected the button is hidden altogether.
        cards.append(QVariantMap{
            {QStringLiteral("id"), plan.id},
            {QStringLiteral("name"), plan.name},
            {QStringLiteral("priced"), priced},
            {QStringLiteral("monthly"),
             !priced ? QString() : u'¥' + (oneOff ? shortPrice(price) : monthlyPrice(price, periodMonths(m_selectedPeriod)))},
            {QStringLiteral("unit"), oneOff ? label : QStringLiteral("每月")},
            {QStringLiteral("price"), priced && !oneOff ? u'¥' + shortPrice(price) : QString()},
            {QStringLiteral("billing"), priced && !oneOff ? QStringLiteral("按") + label + QStringLiteral("计费") : QString()},
            {QStringLiteral("intro"), m_intros.value(i)},
            {QStringLiteral("buttonShown"), !m_selectedPeriod.isEmpty()},
            {QStringLiteral("buttonEnabled"), priced},
            {QStringLiteral("buttonText"), priced ? QStringLiteral("立即订阅 ¥") + shortPrice(price) + QStringLiteral(" (")
                                                      + label + u')'
                                                : QStringLiteral("此套餐不提供已选的周期")}});
    }
    return cards;
}

void PlansModel::subscribe(qint64 planId)
{
    // Looks the id up in the current plans, so an id that a reload has removed opens nothing.
    for (const Plan &plan : plans()) {
        if (plan.id == planId) {
            m_purchase->openFor(plan, m_selectedPeriod);
            return;
        }
    }
}

void PlansModel::close()
{
    // A request of the sheet on the wire keeps the screen: it ends where the user sees it.
    if (m_closing || m_purchase->busy()) {
        return;
    }
    m_purchase->leaveWithScreen();
    // Blocks further calls to close(), so the leave timer isn't started again while the screen is
    // on its way out.
    m_closing = true;
    emit changed();
    m_leave.start();
}

// ---- A renewal asked for by the calling screen ------------------------------------------

void PlansModel::handleRenewal()
{
    const QVariantMap renew = m_entry.value(kRenew).toMap();
    if (renew.isEmpty() || !m_loadedOnce) {
        return;
    }
    const qint64 planId = renew.value(QStringLiteral("planId")).toLongLong();
    const QString period = renew.value(QStringLiteral("periodKey")).toString();
    // One key for each pair of plan and period, such as "7|month" for plan 7 and the period
    // "month". A pair is carried out once in this model's lifetime, even if a later entry asks for
    // it again.
    const QString key = QString::number(planId) + u'|' + period;
    if (m_renewalsHandled.contains(key)) {
        return;
    }
    if (plans().isEmpty() && !m_loadError.isEmpty()) {
        return; // the error shows; a successful "重试" handles the entry then
    }
    // Recorded only after the check above, so a failed first load doesn't use the request up, and
    // before the navigation below, so that coming back finds it done.
    m_renewalsHandled.insert(key);
    // Handled: coming back to this entry must not ask again.
    QVariantMap rest = m_entry;
    rest.remove(kRenew);
    m_entry = rest;
    app::Router &router = m_root->router();
    // The load may finish after the user has moved on. Replacing the state then would overwrite
    // the entry of a different page.
    if (router.path() == QLatin1StringView("/plan")) {
        router.replaceState(rest);
    }

    const QVariantMap profile{{QStringLiteral("tab"), QStringLiteral("profile")}};
    const auto plan = std::find_if(plans().cbegin(), plans().cend(), [planId](const Plan &p) { return p.id == planId; });
    // The plan is no longer among those loaded, so there is nothing to renew and the user is sent
    // to the profile tab.
    if (plan == plans().cend()) {
        router.navigate(QStringLiteral("/"), profile, true);
        return;
    }
    if (period == QLatin1StringView(panel::kResetPeriod)) {
        // A traffic reset has its own offer and doesn't go through the period sheet. A plan with
        // no reset price, or a price of 0, leads back to the start page.
        if (plan->prices.value(period) <= 0) {
            router.navigate(QStringLiteral("/"), {}, true);
        } else {
            m_purchase->offerReset(*plan);
        }
        return;
    }
    const std::optional<QString> chosen = sheetPeriod(*plan, period);
    if (!chosen) {
        router.navigate(QStringLiteral("/"), profile, true);
        return;
    }
    // Takes the period that sheetPeriod() settled on, which need not be the one asked for, so that
    // the tab behind the sheet matches what the sheet sells.
    m_selectedPeriod = *chosen;
    emit changed();
    m_purchase->openFor(*plan, *chosen);
}

} // namespace vexil::commerce
