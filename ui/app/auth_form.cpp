/*
 * Drives the sign-in and registration screens: it holds the typed fields, checks them, calls the
 * panel or the session, and reports through property signals and toasts. Setters go through
 * assign, which emits only on a real change, and an edit clears the messages it makes outdated.
 * Each call is a coroutine that must check after its await that the form still exists. A
 * successful sign-in or registration resets everything and raises m_generation, by which the site,
 * domain and code requests recognise that their answer has come too late.
 */
#include "auth_form.h"

#include "app/error_text.h"
#include "app/router.h"
#include "app/session_store.h"
#include "app/toast.h"
#include "models/qml_types.h"
#include "panel/account_api.h"
#include "vexil/build_settings.h"

#include <QDateTime>
#include <QPointer>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <optional>

namespace vexil::app {

namespace {

constexpr int kMinPasswordLength = 6;
constexpr qint64 kCodeIntervalMs = 60 * 1000;
// Shorter than a second, so the shown countdown trails the clock by about a quarter of a second at
// most while the event loop is free.
constexpr int kTickMs = 250;
constexpr int kErrorToastMs = 3500;

const QString kLoginEmailMissing = QStringLiteral("请输入电子邮箱");
const QString kLoginEmailInvalid = QStringLiteral("电子邮箱格式不正确");
const QString kRegisterEmailMissing = QStringLiteral("请输入邮箱");
const QString kRegisterEmailInvalid = QStringLiteral("邮箱格式不正确");
const QString kPasswordMissing = QStringLiteral("请输入密码");
const QString kPasswordShort = QStringLiteral("密码至少需要 6 个字符");
const QString kCodeMissing = QStringLiteral("请输入验证码");
const QString kConfirmationDiffers = QStringLiteral("两次输入的密码不一致");
const QString kCodeSent = QStringLiteral("验证码已发送");
const QString kRegistered = QStringLiteral("注册成功");
const QString kNetworkFallback = QStringLiteral("网络错误，请稍后再试");

// Gives the message to show, or an empty string when the password passes; the error structs use
// the same convention.
QString passwordProblem(const QString &password)
{
    // Counted in UTF-16 units, so a character outside the BMP counts twice.
    if (password.isEmpty()) {
        return kPasswordMissing;
    }
    return password.size() < kMinPasswordLength ? kPasswordShort : QString();
}

} // namespace

bool isEmailAddress(const QString &address)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral(
        "[A-Za-z0-9.!#$%&'*+/=?^_`{|}~-]+"
        "@[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)+")));
    return pattern.match(address).hasMatch();
}

AuthForm *AuthForm::create(QQmlEngine *engine, QJSEngine *)
{
    app::UiRoot &root = models::requireRoot(engine);
    // The form keeps references to these objects, and the lambda one to the root, so the root must
    // outlive the form.
    return new AuthForm(root.panel(), root.session(), root.toast(), root.router(),
                        [&root](const QString &url) { root.openExternal(url); });
}

// An empty clock falls back to the system time; passing one lets the countdown be driven without
// waiting. An empty openUrl is accepted as well, and openLatestDomain then does nothing.
AuthForm::AuthForm(panel::PanelClient &panel, SessionStore &session, Toast &toast, Router &router, OpenUrl openUrl,
                   Clock nowMs, QObject *parent)
    : QObject(parent),
      m_panel(panel),
      m_session(session),
      m_toast(toast),
      m_router(router),
      m_openUrl(std::move(openUrl)),
      m_nowMs(nowMs ? std::move(nowMs) : Clock([] { return QDateTime::currentMSecsSinceEpoch(); })),
      m_registerEmailDomains(build::kRegisterEmailDomains)
{
    m_ticker.setInterval(kTickMs);
    connect(&m_ticker, &QTimer::timeout, this, &AuthForm::tick);
    // The label is computed from the countdown and the sending flag, so a change of either has to
    // announce it too.
    connect(this, &AuthForm::countdownChanged, this, &AuthForm::sendCodeLabelChanged);
    connect(this, &AuthForm::registerSendingCodeChanged, this, &AuthForm::sendCodeLabelChanged);
}

// Stores the value before emitting, so a slot that reads the property back sees the new one. The
// result tells the caller whether anything changed, which is how the setters know whether to clear
// messages.
template <typename T>
bool AuthForm::assign(T &field, const T &value, void (AuthForm::*changed)())
{
    if (field == value) {
        return false;
    }
    field = value;
    emit(this->*changed)();
    return true;
}

// ---- reading

QString AuthForm::registerEmailDomain() const
{
    // Empty when the index points outside the list, as it does with an empty list.
    return m_registerDomainIndex >= 0 && m_registerDomainIndex < m_registerEmailDomains.size()
               ? m_registerEmailDomains.at(m_registerDomainIndex)
               : QString();
}

QString AuthForm::registerEmailAddress() const
{
    // Without a domain the result ends in "@", which isEmailAddress rejects, so an empty domain
    // list shows up as an invalid address.
    return m_registerEmailLocal.trimmed() + u'@' + registerEmailDomain();
}

int AuthForm::secondsLeft() const
{
    if (m_registerCountdownUntil <= 0) {
        return 0;
    }
    const qint64 left = m_registerCountdownUntil - m_nowMs();
    // Rounded up, so 1 ms left still shows 1 and 59001 ms shows 60. Zero therefore means that the
    // time has really run out, and sendCodeEnabled relies on that.
    return left > 0 ? int((left + 999) / 1000) : 0;
}

bool AuthForm::sendCodeEnabled() const
{
    return !m_registerLoading && !m_registerSendingCode && secondsLeft() == 0;
}

QString AuthForm::sendCodeLabel() const
{
    if (m_registerSendingCode)
        return QStringLiteral("正在发送验证码");
    const int seconds = secondsLeft();
    return seconds > 0 ? QStringLiteral("重新发送(%1s)").arg(seconds) : QStringLiteral("发送验证码");
}

bool AuthForm::sendCodeLabelSmall() const
{
    return m_registerSendingCode || secondsLeft() > 0;
}

QString AuthForm::registerEmailProblem() const
{
    // Only the part before the "@" is typed, so that alone decides between a missing and an
    // invalid address.
    if (m_registerEmailLocal.trimmed().isEmpty()) {
        return kRegisterEmailMissing;
    }
    return isEmailAddress(registerEmailAddress()) ? QString() : kRegisterEmailInvalid;
}

// ---- edits

void AuthForm::setLoginEmail(const QString &value)
{
    if (assign(m_loginEmail, value, &AuthForm::loginEmailChanged)) {
        // A copy is edited and handed back through the setter, so loginErrorsChanged is emitted
        // only if there was a message to clear.
        LoginErrors errors = m_loginErrors;
        errors.email.clear();
        setLoginErrors(errors);
    }
}

void AuthForm::setLoginPassword(const QString &value)
{
    if (assign(m_loginPassword, value, &AuthForm::loginPasswordChanged)) {
        LoginErrors errors = m_loginErrors;
        errors.password.clear();
        setLoginErrors(errors);
    }
}

void AuthForm::setLoginPasswordVisible(bool visible)
{
    assign(m_loginPasswordVisible, visible, &AuthForm::loginPasswordVisibleChanged);
}

void AuthForm::setRegisterEmailLocal(const QString &value)
{
    if (assign(m_registerEmailLocal, value, &AuthForm::registerEmailLocalChanged)) {
        RegisterErrors errors = m_registerErrors;
        errors.email.clear();
        setRegisterErrors(errors);
    }
}

void AuthForm::chooseDomain(int index)
{
    // An index outside the list is ignored, and choosing the current domain again leaves the
    // message about the address in place.
    if (index < 0 || index >= m_registerEmailDomains.size() || index == m_registerDomainIndex) {
        return;
    }
    setDomainIndex(index);
    RegisterErrors errors = m_registerErrors;
    errors.email.clear();
    setRegisterErrors(errors);
}

void AuthForm::setRegisterVerificationCode(const QString &value)
{
    if (assign(m_registerVerificationCode, value, &AuthForm::registerVerificationCodeChanged)) {
        RegisterErrors errors = m_registerErrors;
        errors.verificationCode.clear();
        setRegisterErrors(errors);
    }
}

void AuthForm::setRegisterPassword(const QString &value)
{
    // A new password makes a mismatch message about the old one meaningless.
    if (assign(m_registerPassword, value, &AuthForm::registerPasswordChanged)) {
        RegisterErrors errors = m_registerErrors;
        errors.password.clear();
        errors.confirmPassword.clear();
        setRegisterErrors(errors);
    }
}

void AuthForm::setRegisterConfirmPassword(const QString &value)
{
    if (assign(m_registerConfirmPassword, value, &AuthForm::registerConfirmPasswordChanged)) {
        RegisterErrors errors = m_registerErrors;
        errors.confirmPassword.clear();
        setRegisterErrors(errors);
    }
}

void AuthForm::setRegisterInviteCode(const QString &value)
{
    // The invite code is never checked here, so it has no message to clear.
    assign(m_registerInviteCode, value, &AuthForm::registerInviteCodeChanged);
}

void AuthForm::setRegisterPasswordVisible(bool visible)
{
    assign(m_registerPasswordVisible, visible, &AuthForm::registerPasswordVisibleChanged);
}

void AuthForm::setRegisterConfirmPasswordVisible(bool visible)
{
    assign(m_registerConfirmPasswordVisible, visible, &AuthForm::registerConfirmPasswordVisibleChanged);
}

// ---- state changes that several fields share

void AuthForm::setLoginErrors(const LoginErrors &errors)
{
    assign(m_loginErrors, errors, &AuthForm::loginErrorsChanged);
}

void AuthForm::setRegisterErrors(const RegisterErrors &errors)
{
    assign(m_registerErrors, errors, &AuthForm::registerErrorsChanged);
}

void AuthForm::setLoginLoading(bool loading)
{
    assign(m_loginLoading, loading, &AuthForm::loginLoadingChanged);
}

void AuthForm::setRegisterLoading(bool loading)
{
    // The send button is disabled while registering, so its state may change along with this flag.
    if (assign(m_registerLoading, loading, &AuthForm::registerLoadingChanged)) {
        notifySendCodeEnabled();
    }
}

void AuthForm::setRegisterSendingCode(bool sending)
{
    if (assign(m_registerSendingCode, sending, &AuthForm::registerSendingCodeChanged)) {
        notifySendCodeEnabled();
    }
}

void AuthForm::setLatestDomain(const QString &host, const QString &url)
{
    // Host and address share one signal, so both are stored before it is emitted; a listener would
    // otherwise see the new host with the old address.
    if (host == m_latestDomainHost && url == m_latestDomainUrl) {
        return;
    }
    m_latestDomainHost = host;
    m_latestDomainUrl = url;
    emit latestDomainChanged();
}

void AuthForm::setLatestDomainRequested(bool requested)
{
    assign(m_latestDomainRequested, requested, &AuthForm::latestDomainChanged);
}

void AuthForm::setRegisterEmailDomains(const QStringList &domains)
{
    if (domains == m_registerEmailDomains) {
        return;
    }
    // The choice is kept by position, not by name. With index 1, going from [a, b] to [a, c] turns
    // the chosen domain from b into c without the index moving, so the old name is remembered to
    // notice that and emit the signal by hand.
    const QString chosen = registerEmailDomain();
    m_registerEmailDomains = domains;
    emit registerEmailDomainsChanged();
    // A chosen index past the end of a shorter list lands on its last entry
    // rather than on nothing.
    const int last = std::max(0, int(m_registerEmailDomains.size()) - 1);
    // With index 3 and a new list of two entries, last is 1 and the index moves there. For an
    // empty list last is 0, and registerEmailDomain then gives an empty string.
    if (m_registerDomainIndex > last) {
        setDomainIndex(last);
    } else if (registerEmailDomain() != chosen) {
        emit registerDomainChanged();
    }
}

void AuthForm::setRegisterDomainsRequested(bool requested)
{
    assign(m_registerDomainsRequested, requested, &AuthForm::registerEmailDomainsChanged);
}

void AuthForm::setDomainIndex(int index)
{
    assign(m_registerDomainIndex, index, &AuthForm::registerDomainChanged);
}

void AuthForm::notifySendCodeEnabled()
{
    // This state depends partly on the clock, which emits nothing when the countdown runs out. The
    // last announced value is kept so that callers can ask after each possible change and the
    // signal goes out only when the answer differs.
    const bool enabled = sendCodeEnabled();
    if (enabled != m_shownSendEnabled) {
        m_shownSendEnabled = enabled;
        emit sendCodeEnabledChanged();
    }
}

// Takes the end time in milliseconds on the m_nowMs clock; 0 or a time already past ends the
// countdown and stops the ticker. The signal is emitted even if the seconds are the same as
// before.
void AuthForm::startCountdown(qint64 until)
{
    m_registerCountdownUntil = until;
    m_shownSeconds = secondsLeft();
    emit countdownChanged();
    notifySendCodeEnabled();
    if (m_shownSeconds > 0) {
        m_ticker.start();
    } else {
        m_ticker.stop();
    }
}

void AuthForm::tick()
{
    // Computed from the end time rather than counted down, so late or skipped ticks do not make
    // the countdown drift. With four ticks a second, most of them find the same number and emit
    // nothing.
    const int seconds = secondsLeft();
    if (seconds != m_shownSeconds) {
        m_shownSeconds = seconds;
        emit countdownChanged();
    }
    // Runs before the ticker stops: at zero this is the call that announces the button as enabled
    // again.
    notifySendCodeEnabled();
    if (seconds == 0) {
        m_ticker.stop();
    }
}

// ---- screens and calls

// Dropping a task's handle does not stop its coroutine: it runs to its end and
// frees itself, and the tasks catch everything, so nothing is lost here.
void AuthForm::screenShownLogin()
{
    screenShownLoginTask();
}

void AuthForm::screenShownRegister()
{
    screenShownRegisterTask();
}

void AuthForm::submitLogin()
{
    submitLoginTask();
}

void AuthForm::sendCode()
{
    sendCodeTask();
}

void AuthForm::submitRegister()
{
    submitRegisterTask();
}

QCoro::Task<> AuthForm::screenShownLoginTask()
{
    if (m_latestDomainRequested) {
        co_return;
    }
    // Set before the request, so showing the screen again does not ask twice. It stays set after a
    // failure too; only resetAfterAuthentication allows a new request.
    setLatestDomainRequested(true);
    // The pointer turns null if the form is destroyed during the await, and the number tells
    // whether it was reset meanwhile. The pointer is tested first, because reading m_generation
    // needs a living form.
    const QPointer<AuthForm> alive(this);
    const quint64 generation = m_generation;
    std::optional<panel::OfficialSite> site;
    try {
        auto fetching = panel::fetchOfficialSite(m_panel);
        site = co_await fetching;
    } catch (...) {
        // The row simply stays hidden: the address is a convenience, not
        // something worth interrupting a sign-in for.
    }
    if (!alive || generation != m_generation || !site) {
        co_return;
    }
    // The official address is preferred, and a blank one gives way to the plain url. Text without
    // a scheme parses to a URL without a host, so it is dropped below and the row stays hidden.
    const QString address = site->officialUrl.trimmed().isEmpty() ? site->url.trimmed() : site->officialUrl.trimmed();
    const QString host = QUrl(address).host().trimmed().toUpper();
    if (!host.isEmpty()) {
        setLatestDomain(host, address);
    }
}

QCoro::Task<> AuthForm::screenShownRegisterTask()
{
    if (m_registerDomainsRequested) {
        co_return;
    }
    setRegisterDomainsRequested(true);
    const QPointer<AuthForm> alive(this);
    const quint64 generation = m_generation;
    std::optional<panel::GuestConfig> config;
    try {
        auto fetching = panel::fetchGuestCommConfig(m_panel);
        config = co_await fetching;
    } catch (...) {
        // The built-in list still offers usable domains.
    }
    // An empty list from the panel is treated like a failed request: the present domains stay,
    // since without any no address could be valid.
    if (!alive || generation != m_generation || !config || config->emailWhitelistSuffix.isEmpty()) {
        co_return;
    }
    setRegisterEmailDomains(config->emailWhitelistSuffix);
}

QCoro::Task<> AuthForm::submitLoginTask()
{
    if (m_loginLoading) {
        co_return;
    }
    // The address is trimmed, but the password is taken as typed, since a blank may belong to it.
    const QString email = m_loginEmail.trimmed();
    const QString password = m_loginPassword;
    LoginErrors errors;
    if (email.isEmpty()) {
        errors.email = kLoginEmailMissing;
    } else if (!isEmailAddress(email)) {
        errors.email = kLoginEmailInvalid;
    }
    errors.password = passwordProblem(password);
    // Set even when there is nothing to report, which removes the messages of the previous
    // attempt.
    setLoginErrors(errors);
    if (errors.any()) {
        co_return;
    }

    setLoginLoading(true);
    const QPointer<AuthForm> alive(this);
    // The exception is carried out of the handler so that success and failure both pass the check
    // for a living form before a member is used.
    std::exception_ptr failure;
    try {
        auto signingIn = m_session.login(m_panel, email, password);
        co_await signingIn;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive) {
        co_return;
    }
    if (failure) {
        // The typed address and password stay, so the user can correct them and try again.
        setLoginLoading(false);
        showFailure(failure);
        co_return;
    }
    signedIn();
}

QCoro::Task<> AuthForm::sendCodeTask()
{
    // The same conditions as in sendCodeEnabled, repeated because the method can be called
    // whatever the button shows.
    if (m_registerSendingCode || m_registerLoading || secondsLeft() > 0) {
        co_return;
    }
    // Starts from the present messages, as only the address matters here; those of the other
    // fields remain.
    RegisterErrors errors = m_registerErrors;
    errors.email = registerEmailProblem();
    setRegisterErrors(errors);
    if (!errors.email.isEmpty()) {
        co_return;
    }

    setRegisterSendingCode(true);
    const QPointer<AuthForm> alive(this);
    const quint64 generation = m_generation;
    std::exception_ptr failure;
    try {
        auto sending = panel::sendEmailVerify(m_panel, registerEmailAddress());
        co_await sending;
    } catch (...) {
        failure = std::current_exception();
    }
    // After a reset the sending flag may already belong to a newer request, so a late answer must
    // neither clear it nor start a countdown.
    if (!alive || generation != m_generation) {
        co_return;
    }
    setRegisterSendingCode(false);
    if (failure) {
        // Read again rather than reused, because the fields may have been edited and their
        // messages changed during the await.
        errors = m_registerErrors;
        errors.email.clear();
        setRegisterErrors(errors);
        showFailure(failure);
        co_return;
    }
    // The minute runs from the panel's answer, not from the click. A failed request does not get
    // here, so it can be repeated at once.
    startCountdown(m_nowMs() + kCodeIntervalMs);
    m_toast.show(kCodeSent, QStringLiteral("status"), 2000);
}

QCoro::Task<> AuthForm::submitRegisterTask()
{
    if (m_registerLoading) {
        co_return;
    }
    // Starts blank and checks the fields together, so one attempt marks each problem and drops
    // messages that no longer apply.
    RegisterErrors errors;
    errors.email = registerEmailProblem();
    if (m_registerVerificationCode.trimmed().isEmpty()) {
        errors.verificationCode = kCodeMissing;
    }
    errors.password = passwordProblem(m_registerPassword);
    if (m_registerConfirmPassword != m_registerPassword) {
        errors.confirmPassword = kConfirmationDiffers;
    }
    setRegisterErrors(errors);
    if (errors.any()) {
        co_return;
    }

    setRegisterLoading(true);
    const QPointer<AuthForm> alive(this);
    std::exception_ptr failure;
    try {
        // A blank invite code goes out empty, and the panel call leaves it out.
        auto registering = m_session.registerAccount(m_panel, registerEmailAddress(), m_registerPassword,
                                                     m_registerVerificationCode.trimmed(),
                                                     m_registerInviteCode.trimmed());
        co_await registering;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive) {
        co_return;
    }
    if (failure) {
        setRegisterLoading(false);
        // The inputs had passed the local checks, so the failure is told by the toast and not
        // beside a field.
        setRegisterErrors({});
        showFailure(failure);
        co_return;
    }
    m_toast.show(kRegistered, QStringLiteral("status"), 2000);
    signedIn();
}

void AuthForm::showFailure(std::exception_ptr error)
{
    // Emitted before the toast is shown, so the screen can let go of the input focus first.
    emit focusReleaseRequested();
    m_toast.show(panelErrorText(error, kNetworkFallback), QStringLiteral("error"), kErrorToastMs);
}

void AuthForm::signedIn()
{
    // The reset comes before the navigation, so the typed passwords are gone by the time the route
    // changes.
    resetAfterAuthentication();
    m_router.navigate(QStringLiteral("/"), QVariantMap{{QStringLiteral("tab"), QStringLiteral("home")}}, true);
}

void AuthForm::openLatestDomain()
{
    const QString url = m_latestDomainUrl.trimmed();
    if (!url.isEmpty() && m_openUrl) {
        m_openUrl(url);
    }
}

void AuthForm::resetAfterAuthentication()
{
    // Answers still on their way belong to the form as it was.
    ++m_generation;

    setLoginEmail({});
    setLoginPassword({});
    setLoginPasswordVisible(false);
    setLoginErrors({});
    setLoginLoading(false);
    setLatestDomain({}, {});
    setLatestDomainRequested(false);

    setRegisterEmailLocal({});
    // Restores the built-in list first; this may move the index to fit, and setDomainIndex then
    // brings it to the first entry.
    setRegisterEmailDomains(build::kRegisterEmailDomains);
    setRegisterDomainsRequested(false);
    setDomainIndex(0);
    setRegisterVerificationCode({});
    setRegisterPassword({});
    setRegisterConfirmPassword({});
    setRegisterInviteCode({});
    setRegisterPasswordVisible(false);
    setRegisterConfirmPasswordVisible(false);
    setRegisterErrors({});
    setRegisterLoading(false);
    setRegisterSendingCode(false);
    // startCountdown emits even without a change, so it is skipped when no countdown was ever set.
    if (m_registerCountdownUntil != 0) {
        startCountdown(0);
    }
}

} // namespace vexil::app
