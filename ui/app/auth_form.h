#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <functional>

class QQmlEngine;
class QJSEngine;

namespace vexil::panel {
class PanelClient;
} // namespace vexil::panel

namespace vexil::app {

class Router;
class SessionStore;
class Toast;

// The address rule both screens share: a local part of the usual permitted
// ASCII characters, "@", then at least two dot-joined host labels. The caller
// trims; surrounding blanks do not match.
bool isEmailAddress(const QString &address);

// What the sign-in and registration screens show and do. One instance lives as
// long as the UI, so typed values and a running code countdown survive moving
// between the two screens; QML only binds to the properties and calls the
// invokables. An empty error text means the field has no message.
class AuthForm : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(QString loginEmail READ loginEmail WRITE setLoginEmail NOTIFY loginEmailChanged)
    Q_PROPERTY(QString loginPassword READ loginPassword WRITE setLoginPassword NOTIFY loginPasswordChanged)
    Q_PROPERTY(bool loginPasswordVisible READ loginPasswordVisible WRITE setLoginPasswordVisible
                   NOTIFY loginPasswordVisibleChanged)
    Q_PROPERTY(QString loginEmailError READ loginEmailError NOTIFY loginErrorsChanged)
    Q_PROPERTY(QString loginPasswordError READ loginPasswordError NOTIFY loginErrorsChanged)
    Q_PROPERTY(bool loginLoading READ loginLoading NOTIFY loginLoadingChanged)
    Q_PROPERTY(QString latestDomainHost READ latestDomainHost NOTIFY latestDomainChanged)
    Q_PROPERTY(QString latestDomainUrl READ latestDomainUrl NOTIFY latestDomainChanged)
    Q_PROPERTY(bool latestDomainRequested READ latestDomainRequested NOTIFY latestDomainChanged)

    Q_PROPERTY(QString registerEmailLocal READ registerEmailLocal WRITE setRegisterEmailLocal
                   NOTIFY registerEmailLocalChanged)
    Q_PROPERTY(QStringList registerEmailDomains READ registerEmailDomains NOTIFY registerEmailDomainsChanged)
    Q_PROPERTY(bool registerDomainsRequested READ registerDomainsRequested NOTIFY registerEmailDomainsChanged)
    Q_PROPERTY(int registerDomainIndex READ registerDomainIndex WRITE chooseDomain NOTIFY registerDomainChanged)
    Q_PROPERTY(QString registerEmailDomain READ registerEmailDomain NOTIFY registerDomainChanged)
    Q_PROPERTY(QString registerVerificationCode READ registerVerificationCode WRITE setRegisterVerificationCode
                   NOTIFY registerVerificationCodeChanged)
    Q_PROPERTY(QString registerPassword READ registerPassword WRITE setRegisterPassword NOTIFY registerPasswordChanged)
    Q_PROPERTY(QString registerConfirmPassword READ registerConfirmPassword WRITE setRegisterConfirmPassword
                   NOTIFY registerConfirmPasswordChanged)
    Q_PROPERTY(QString registerInviteCode READ registerInviteCode WRITE setRegisterInviteCode
                   NOTIFY registerInviteCodeChanged)
    Q_PROPERTY(bool registerPasswordVisible READ registerPasswordVisible WRITE setRegisterPasswordVisible
                   NOTIFY registerPasswordVisibleChanged)
    Q_PROPERTY(bool registerConfirmPasswordVisible READ registerConfirmPasswordVisible
                   WRITE setRegisterConfirmPasswordVisible NOTIFY registerConfirmPasswordVisibleChanged)
    Q_PROPERTY(QString registerEmailError READ registerEmailError NOTIFY registerErrorsChanged)
    Q_PROPERTY(QString registerVerificationCodeError READ registerVerificationCodeError NOTIFY registerErrorsChanged)
    Q_PROPERTY(QString registerPasswordError READ registerPasswordError NOTIFY registerErrorsChanged)
    Q_PROPERTY(QString registerConfirmPasswordError READ registerConfirmPasswordError NOTIFY registerErrorsChanged)
    Q_PROPERTY(bool registerLoading READ registerLoading NOTIFY registerLoadingChanged)
    Q_PROPERTY(bool registerSendingCode READ registerSendingCode NOTIFY registerSendingCodeChanged)
    Q_PROPERTY(qint64 registerCountdownUntil READ registerCountdownUntil NOTIFY countdownChanged)
    Q_PROPERTY(int secondsLeft READ secondsLeft NOTIFY countdownChanged)
    Q_PROPERTY(bool sendCodeEnabled READ sendCodeEnabled NOTIFY sendCodeEnabledChanged)
    // The send button's text, and whether it is one of the longer ones drawn smaller.
    Q_PROPERTY(QString sendCodeLabel READ sendCodeLabel NOTIFY sendCodeLabelChanged)
    Q_PROPERTY(bool sendCodeLabelSmall READ sendCodeLabelSmall NOTIFY sendCodeLabelChanged)

public:
    using OpenUrl = std::function<void(QString)>;
    using Clock = std::function<qint64()>;

    // nowMs defaults to the wall clock; tests pass their own to drive the
    // countdown without waiting a minute.
    AuthForm(panel::PanelClient &panel, SessionStore &session, Toast &toast, Router &router, OpenUrl openUrl,
             Clock nowMs = {}, QObject *parent = nullptr);
    // The one form of an engine's UI, working with that engine's root.
    static AuthForm *create(QQmlEngine *engine, QJSEngine *);

    QString loginEmail() const { return m_loginEmail; }
    QString loginPassword() const { return m_loginPassword; }
    bool loginPasswordVisible() const { return m_loginPasswordVisible; }
    QString loginEmailError() const { return m_loginErrors.email; }
    QString loginPasswordError() const { return m_loginErrors.password; }
    bool loginLoading() const { return m_loginLoading; }
    QString latestDomainHost() const { return m_latestDomainHost; }
    QString latestDomainUrl() const { return m_latestDomainUrl; }
    bool latestDomainRequested() const { return m_latestDomainRequested; }

    QString registerEmailLocal() const { return m_registerEmailLocal; }
    QStringList registerEmailDomains() const { return m_registerEmailDomains; }
    bool registerDomainsRequested() const { return m_registerDomainsRequested; }
    int registerDomainIndex() const { return m_registerDomainIndex; }
    QString registerEmailDomain() const;
    // The local part trimmed, "@" and the chosen domain: what is checked and sent.
    QString registerEmailAddress() const;
    QString registerVerificationCode() const { return m_registerVerificationCode; }
    QString registerPassword() const { return m_registerPassword; }
    QString registerConfirmPassword() const { return m_registerConfirmPassword; }
    QString registerInviteCode() const { return m_registerInviteCode; }
    bool registerPasswordVisible() const { return m_registerPasswordVisible; }
    bool registerConfirmPasswordVisible() const { return m_registerConfirmPasswordVisible; }
    QString registerEmailError() const { return m_registerErrors.email; }
    QString registerVerificationCodeError() const { return m_registerErrors.verificationCode; }
    QString registerPasswordError() const { return m_registerErrors.password; }
    QString registerConfirmPasswordError() const { return m_registerErrors.confirmPassword; }
    bool registerLoading() const { return m_registerLoading; }
    bool registerSendingCode() const { return m_registerSendingCode; }
    qint64 registerCountdownUntil() const { return m_registerCountdownUntil; }
    // Read from the clock on every call, so it is right between ticks too.
    int secondsLeft() const;
    bool sendCodeEnabled() const;
    QString sendCodeLabel() const;
    bool sendCodeLabelSmall() const;

    // Edits of the inputs; each clears the messages its field owns.
    Q_INVOKABLE void setLoginEmail(const QString &value);
    Q_INVOKABLE void setLoginPassword(const QString &value);
    Q_INVOKABLE void setLoginPasswordVisible(bool visible);
    Q_INVOKABLE void setRegisterEmailLocal(const QString &value);
    Q_INVOKABLE void chooseDomain(int index);
    Q_INVOKABLE void setRegisterVerificationCode(const QString &value);
    Q_INVOKABLE void setRegisterPassword(const QString &value);
    Q_INVOKABLE void setRegisterConfirmPassword(const QString &value);
    Q_INVOKABLE void setRegisterInviteCode(const QString &value);
    Q_INVOKABLE void setRegisterPasswordVisible(bool visible);
    Q_INVOKABLE void setRegisterConfirmPasswordVisible(bool visible);

    // The screens call these and forget them; the task variants are the same
    // work for callers that need to know when it has ended. None of the tasks
    // raises: every failure ends up in the form or in the toast.
    Q_INVOKABLE void screenShownLogin();
    Q_INVOKABLE void screenShownRegister();
    Q_INVOKABLE void submitLogin();
    Q_INVOKABLE void sendCode();
    Q_INVOKABLE void submitRegister();
    QCoro::Task<> screenShownLoginTask();
    QCoro::Task<> screenShownRegisterTask();
    QCoro::Task<> submitLoginTask();
    QCoro::Task<> sendCodeTask();
    QCoro::Task<> submitRegisterTask();

    Q_INVOKABLE void openLatestDomain();
    // Back to the start values, as after a sign-in: the next visit of either
    // screen asks the panel again.
    Q_INVOKABLE void resetAfterAuthentication();

signals:
    void loginEmailChanged();
    void loginPasswordChanged();
    void loginPasswordVisibleChanged();
    void loginErrorsChanged();
    void loginLoadingChanged();
    void latestDomainChanged();
    void registerEmailLocalChanged();
    void registerEmailDomainsChanged();
    void registerDomainChanged();
    void registerVerificationCodeChanged();
    void registerPasswordChanged();
    void registerConfirmPasswordChanged();
    void registerInviteCodeChanged();
    void registerPasswordVisibleChanged();
    void registerConfirmPasswordVisibleChanged();
    void registerErrorsChanged();
    void registerLoadingChanged();
    void registerSendingCodeChanged();
    void countdownChanged();
    void sendCodeLabelChanged();
    void sendCodeEnabledChanged();
    // A call failed: the screen drops keyboard focus so the on-screen keyboard
    // gets out of the way of the toast.
    void focusReleaseRequested();

private:
    struct LoginErrors {
        QString email;
        QString password;
        bool operator==(const LoginErrors &) const = default;
        bool any() const { return !email.isEmpty() || !password.isEmpty(); }
    };
    struct RegisterErrors {
        QString email;
        QString verificationCode;
        QString password;
        QString confirmPassword;
        bool operator==(const RegisterErrors &) const = default;
        bool any() const
        {
            return !email.isEmpty() || !verificationCode.isEmpty() || !password.isEmpty() || !confirmPassword.isEmpty();
        }
    };

    template <typename T>
    bool assign(T &field, const T &value, void (AuthForm::*changed)());

    void setLoginErrors(const LoginErrors &errors);
    void setRegisterErrors(const RegisterErrors &errors);
    void setLoginLoading(bool loading);
    void setRegisterLoading(bool loading);
    void setRegisterSendingCode(bool sending);
    void setLatestDomain(const QString &host, const QString &url);
    void setLatestDomainRequested(bool requested);
    void setRegisterEmailDomains(const QStringList &domains);
    void setRegisterDomainsRequested(bool requested);
    void setDomainIndex(int index);
    void startCountdown(qint64 until);
    void tick();
    void notifySendCodeEnabled();
    // The message the address check of the registration screen gives, or empty.
    QString registerEmailProblem() const;
    void showFailure(std::exception_ptr error);
    void signedIn();

    panel::PanelClient &m_panel;
    SessionStore &m_session;
    Toast &m_toast;
    Router &m_router;
    OpenUrl m_openUrl;
    Clock m_nowMs;

    QString m_loginEmail;
    QString m_loginPassword;
    bool m_loginPasswordVisible = false;
    LoginErrors m_loginErrors;
    bool m_loginLoading = false;
    QString m_latestDomainHost;
    QString m_latestDomainUrl;
    bool m_latestDomainRequested = false;

    QString m_registerEmailLocal;
    QStringList m_registerEmailDomains;
    int m_registerDomainIndex = 0;
    QString m_registerVerificationCode;
    QString m_registerPassword;
    QString m_registerConfirmPassword;
    QString m_registerInviteCode;
    bool m_registerPasswordVisible = false;
    bool m_registerConfirmPasswordVisible = false;
    RegisterErrors m_registerErrors;
    bool m_registerLoading = false;
    bool m_registerSendingCode = false;
    qint64 m_registerCountdownUntil = 0;
    bool m_registerDomainsRequested = false;

    // Raised by every reset, so that an answer to a request made before it
    // does not write into the fresh form.
    quint64 m_generation = 0;

    QTimer m_ticker;
    // What the last notification told the screen, so a tick only speaks when
    // the visible number moves.
    int m_shownSeconds = 0;
    bool m_shownSendEnabled = true;
};

} // namespace vexil::app
