/*
 * Backs the invitation page: its actions run as coroutines that take the session's auth text, ask
 * the panel and store the answer in members that QML reads again on the notify signals. loadTask
 * replaces balance, figures, code and the first page of entries; loadMoreTask appends further
 * pages; obtainTask and transferTask change something on the panel and then read it back. attach
 * has to come before them, since they reach session and panel through m_root. The tasks hold their
 * own copy of m_alive to learn after an await whether the model still exists.
 */
#include "services/invite_model.h"

#include "app/error_text.h"
#include "models/qml_types.h"
#include "panel/account_api.h"

#include <QClipboard>
#include <QGuiApplication>

#include <optional>

namespace vexil::services {

namespace {

const QString kLoadFailed = QStringLiteral("邀请信息加载失败");
const QString kObtainFailed = QStringLiteral("生成邀请码失败");
const QString kTransferFailed = QStringLiteral("佣金转入失败");
// showMessage compares its text with this one to decide whether to close the sheet, so no other
// message may use the same wording.
const QString kTransferred = QStringLiteral("佣金已转入余额");

} // namespace

// Leaves m_root null; classBegin fills it when QML creates the object.
InviteModel::InviteModel(QObject *parent) : QObject(parent) {}

InviteModel::InviteModel(app::UiRoot &root, QObject *parent) : QObject(parent)
{
    attach(root);
}

// The flag is shared with suspended tasks through their shared_ptr copies, so they can still read
// false after the members are gone.
InviteModel::~InviteModel()
{
    *m_alive = false;
}

// The QML engine calls this before it sets properties and componentComplete after, so m_root is in
// place by the first load.
void InviteModel::classBegin()
{
    attach(models::requireRoot(this));
}

void InviteModel::componentComplete()
{
    shown();
}

// Meant to run once per model: a second call would connect the timeout again. The root is kept as
// a plain pointer and has to outlive the model.
void InviteModel::attach(app::UiRoot &root)
{
    m_root = &root;
    m_snackbarTimer.setSingleShot(true);
    m_snackbarTimer.setInterval(kSnackbarMs);
    connect(&m_snackbarTimer, &QTimer::timeout, this, [this] {
        m_snackbar.clear();
        emit snackbarChanged();
    });
}

void InviteModel::showMessage(const QString &text)
{
    m_snackbar = text;
    emit snackbarChanged();
    m_snackbarTimer.start(); // a new text gets the whole time again
    // closeTransferSheet does nothing while m_transferring is set, so transferTask clears that
    // flag before it shows this text.
    if (text == kTransferred) {
        closeTransferSheet();
    }
}

// Emits nothing; the callers signal once all their members are set. The list of codes is reduced
// to the single one on offer, which is empty when no code has text.
void InviteModel::takeFigures(const panel::InviteData &invite)
{
    m_invite.registeredCount = invite.registeredCount;
    m_invite.totalCommissionCents = invite.totalCommissionCents;
    m_invite.pendingCommissionCents = invite.pendingCommissionCents;
    m_invite.commissionRatePercent = invite.commissionRatePercent;
    m_code = chooseCode(invite.codes);
}

// ---- Reading -----------------------------------------------------------------------

QCoro::Task<> InviteModel::loadTask(bool force)
{
    const QString auth = m_root->session().authData();
    // Without a session no request number is taken, so a load already under way still counts and
    // the figures on show stay.
    if (auth.trimmed().isEmpty()) {
        showMessage(QStringLiteral("尚未登录或登录已失效"));
        co_return;
    }
    const std::shared_ptr<bool> alive = m_alive;
    // Numbers this load so that only the newest one is applied: if load 1 answers after load 2 has
    // begun, 1 no longer equals m_loadRequest and its answer is dropped.
    const quint64 request = ++m_loadRequest;
    // An unforced load over existing content runs without the busy flag. A balance of 0 with no
    // entries counts as nothing loaded.
    if (force || nothingLoaded()) {
        m_loading = true;
    }
    emit changed();

    panel::PanelClient &panel = m_root->panel();
    // All three at once; each is awaited so none is left running unwatched.
    auto user = panel::getUserInfo(panel, auth);
    auto invite = panel::fetchInvite(panel, auth);
    auto logs = panel::fetchInviteCommissionLogs(panel, auth, 1, kCommissionPageSize);
    std::optional<panel::UserInfo> account;
    std::optional<panel::InviteData> data;
    panel::CommissionPage page;
    std::exception_ptr failure;
    try {
        account = co_await user;
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        data = co_await invite;
    } catch (...) {
        // The first failure is kept, so the account's error is reported before that of the invite
        // data.
        failure = failure ? failure : std::current_exception();
    }
    try {
        page = co_await logs;
    } catch (...) {
        // The entries alone failing leaves the rest of the page worth showing.
        page = {};
    }
    // The alive flag has to be tested first, because m_loadRequest is itself a member.
    if (!*alive || request != m_loadRequest) {
        co_return; // a newer load answers instead
    }
    m_loading = false;
    m_answered = true;
    if (failure) {
        emit changed();
        showMessage(app::panelErrorText(failure, kLoadFailed));
        co_return;
    }
    // Both optionals hold a value here: either one staying empty would have set failure and
    // returned above.
    m_balanceCents = account->commissionBalanceCents;
    takeFigures(*data);
    m_page = 1;
    m_entries = std::move(page.items);
    m_total = page.total;
    m_hasMore = moreToLoad(m_entries.size(), m_total);
    // Makes a loadMoreTask still waiting drop its page, which belongs to the list just replaced.
    ++m_listVersion;
    emit changed();
    emit sheetChanged(); // what may be typed depends on the balance
}

QCoro::Task<> InviteModel::loadMoreTask()
{
    const QString auth = m_root->session().authData();
    // One page at a time: two overlapping reads would both ask for m_page + 1 and append the same
    // entries twice.
    if (auth.trimmed().isEmpty() || m_loadingMore || !m_hasMore) {
        co_return;
    }
    const std::shared_ptr<bool> alive = m_alive;
    const quint64 version = m_listVersion;
    const int next = m_page + 1;
    m_loadingMore = true;
    emit changed();
    std::optional<panel::CommissionPage> page;
    std::exception_ptr failure;
    try {
        auto reading = panel::fetchInviteCommissionLogs(m_root->panel(), auth, next, kCommissionPageSize);
        page = co_await reading;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive) {
        co_return;
    }
    // Cleared even when the list was replaced meanwhile, or the button would stay busy.
    m_loadingMore = false;
    if (failure) {
        emit changed();
        showMessage(app::panelErrorText(failure, kLoadFailed));
        co_return;
    }
    // If a load put in a new first page during the wait, these entries would no longer follow on
    // from it.
    if (version == m_listVersion) {
        m_entries += page->items;
        m_total = page->total;
        // An empty page ends the paging even when the count says otherwise
        // (entries the panel counts but sends without an amount are skipped).
        m_hasMore = !page->items.isEmpty() && moreToLoad(m_entries.size(), m_total);
        // Advances only after a page was taken, so a failed read asks for the same page next time.
        m_page = next;
    }
    emit changed();
}

// ---- The code ----------------------------------------------------------------------

QCoro::Task<> InviteModel::obtainTask()
{
    const QString auth = m_root->session().authData();
    // A code is created only while none is on show and no other creation is running.
    if (auth.trimmed().isEmpty() || m_obtaining || !m_code.isEmpty()) {
        co_return;
    }
    const std::shared_ptr<bool> alive = m_alive;
    m_obtaining = true;
    emit changed();
    std::optional<panel::InviteData> data;
    std::exception_ptr failure;
    try {
        auto creating = panel::createInviteCode(m_root->panel(), auth);
        // Awaited for success or failure alone; the code itself comes from the read that follows,
        // which therefore can't start earlier.
        co_await creating;
        auto reading = panel::fetchInvite(m_root->panel(), auth);
        data = co_await reading;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive) {
        co_return;
    }
    m_obtaining = false;
    if (failure) {
        emit changed();
        showMessage(app::panelErrorText(failure, kObtainFailed));
        co_return;
    }
    takeFigures(*data);
    emit changed();
    // Both calls can succeed and still leave no code with text, which the user is told as a
    // failure.
    if (m_code.isEmpty()) {
        showMessage(kObtainFailed);
    }
}

void InviteModel::copyCode()
{
    if (m_code.isEmpty()) {
        return;
    }
    // A program without a GUI application (or a platform without a clipboard)
    // cannot copy: the user is told to copy by hand.
    QClipboard *clipboard = qobject_cast<QGuiApplication *>(QCoreApplication::instance()) ? QGuiApplication::clipboard()
                                                                                           : nullptr;
    if (clipboard) {
        clipboard->setText(m_code);
    }
    // The clipboard is read back, so success is reported only when it really holds the code.
    showMessage(clipboard && clipboard->text() == m_code ? QStringLiteral("已复制邀请码")
                                                         : QStringLiteral("复制失败，请手动复制邀请码"));
}

// ---- Moving commission into the balance --------------------------------------------

QCoro::Task<> InviteModel::transferTask(qint64 cents)
{
    const QString auth = m_root->session().authData();
    // With a balance of 1230 cents, amounts from 1 to 1230 pass. The flag is set before the first
    // await, so a second tap finds it and ends here.
    if (auth.trimmed().isEmpty() || cents < 1 || cents > m_balanceCents || m_transferring) {
        co_return;
    }
    const std::shared_ptr<bool> alive = m_alive;
    m_transferring = true;
    emit changed();
    // fillAllEnabled and confirmEnabled depend on m_transferring but notify through sheetChanged,
    // so changed alone would leave them stale.
    emit sheetChanged();
    std::exception_ptr failure;
    try {
        auto moving = panel::transferCommission(m_root->panel(), auth, cents);
        co_await moving;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive) {
        co_return;
    }
    // Has to be cleared before the success message, which closes the sheet. After a failure the
    // sheet stays open with its amount.
    m_transferring = false;
    emit changed();
    emit sheetChanged();
    if (failure) {
        showMessage(app::panelErrorText(failure, kTransferFailed));
        co_return;
    }
    // The account tab's balance is read again when it is next shown.
    m_root->cache().refreshAccount(auth);
    showMessage(kTransferred);
    // Fetches the lowered balance and the new figures. The model may be gone once this returns, so
    // no member is used after it.
    auto reloading = loadTask(true);
    co_await reloading;
}

void InviteModel::openTransferSheet()
{
    if (!transferEnabled()) {
        return;
    }
    m_amountText.clear(); // each opening starts from an empty field
    m_sheetOpen = true;
    emit sheetChanged();
}

// A running transfer keeps the sheet open until its answer is in.
void InviteModel::closeTransferSheet()
{
    if (m_transferring || !m_sheetOpen) {
        return;
    }
    m_sheetOpen = false;
    emit sheetChanged();
}

void InviteModel::setAmountText(const QString &text)
{
    // Typing "12.345" keeps "12.34".
    const QString kept = filterAmountInput(text);
    // Emitted even when the kept text is unchanged, so a field that showed the
    // dropped characters takes the kept text back.
    m_amountText = kept;
    emit sheetChanged();
}

void InviteModel::fillAll()
{
    if (fillAllEnabled()) {
        // twoDecimals gives the bare number, "12.30" for 1230, which passes the filter unchanged
        // when the balance is positive.
        setAmountText(twoDecimals(m_balanceCents));
    }
}

void InviteModel::confirmTransfer()
{
    if (confirmEnabled()) {
        // confirmEnabled is true only when this same text parses to an amount within the balance,
        // so the optional holds a value.
        transferCommission(*amountCents(m_amountText));
    }
}

// ---- Texts -----------------------------------------------------------------------

QString InviteModel::transferAccessibleName() const
{
    return transferEnabled() ? QStringLiteral("转入佣金到账户余额") : QStringLiteral("转入佣金，不可用");
}

QString InviteModel::commissionRate() const
{
    // The 'g' format drops trailing zeros: 10.0 shows as "10" and 12.5 as "12.5".
    return QString::number(m_invite.commissionRatePercent, 'g', 10);
}

// Builds the rows anew on each read, with times in the system's zone. The keys are what the QML
// delegates look up, so renaming one breaks them without a compile error.
QVariantList InviteModel::entries() const
{
    QVariantList rows;
    for (const panel::CommissionEntry &entry : m_entries) {
        const QString status = entryStatusLabel(entry.status);
        const QString email = entryTitle(entry);
        const QString detail = entryDetail(entry);
        const QString amount = u'+' + yuanText(entry.amountCents);
        rows.append(QVariantMap{{QStringLiteral("credited"), entryCredited(entry.status)},
                                {QStringLiteral("status"), status},
                                {QStringLiteral("email"), email},
                                {QStringLiteral("detail"), detail},
                                {QStringLiteral("amount"), amount},
                                {QStringLiteral("accessibleLabel"),
                                 status + u'，' + email + u'，' + detail + u'，' + amount}});
    }
    return rows;
}

QVariantMap InviteModel::loadMore() const
{
    const LoadMoreButton button = loadMoreButton(m_hasMore, m_loadingMore);
    return {{QStringLiteral("shown"), button.shown},
            {QStringLiteral("enabled"), button.enabled},
            {QStringLiteral("busy"), button.busy},
            {QStringLiteral("text"), button.text},
            {QStringLiteral("accessibleName"), button.accessibleName}};
}

void InviteModel::back()
{
    m_root->router().navigate(QStringLiteral("/"), {{QStringLiteral("tab"), QStringLiteral("profile")}});
}

} // namespace vexil::services
