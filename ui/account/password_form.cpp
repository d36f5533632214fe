/*
 * Keeps the typed passwords, checks them and sends the change to the panel. A submission passes
 * the local checks, then the check for a session, then the panel call. A failure on the way leaves
 * the typed text in place for another try, while success empties the form and leaves the page; the
 * end of the session empties it as well.
 */
#include "password_form.h"

#include "app/detached.h"
#include "app/error_text.h"
#include "app/ui_root.h"
#include "models/qml_types.h"
#include "panel/account_api.h"

namespace vexil::account {

PasswordForm::PasswordForm(app::UiRoot &root, QObject *parent) : QObject(parent), m_root(root)
{
    connect(&m_root.session(), &app::SessionStore::changed, this, [this] {
        if (!m_root.session().loggedIn()) {
            clearPasswords();
        }
    });
}

PasswordForm *PasswordForm::create(QQmlEngine *engine, QJSEngine *)
{
    return new PasswordForm(models::requireRoot(engine));
}

void PasswordForm::setCurrentPassword(const QString &value)
{
    // Equal text is ignored, so writing the same value back neither emits nor wipes a message.
    if (value == m_current) {
        return;
    }
    m_current = value;
    m_errors.currentPassword.clear();
    emit changed();
}

void PasswordForm::setNewPassword(const QString &value)
{
    if (value == m_new) {
        return;
    }
    m_new = value;
    m_errors.newPassword.clear();
    m_errors.confirmPassword.clear();
    emit changed();
}

void PasswordForm::setConfirmPassword(const QString &value)
{
    if (value == m_confirm) {
        return;
    }
    m_confirm = value;
    m_errors.confirmPassword.clear();
    emit changed();
}

void PasswordForm::clearPasswords()
{
    m_current.clear();
    m_new.clear();
    m_confirm.clear();
    m_errors = {};
    m_submitting = false;
    emit changed();
}

QCoro::Task<> PasswordForm::submitTask()
{
    if (m_submitting) {
        co_return;
    }
    // Replaces the whole set of messages, so one left from an earlier attempt disappears when its
    // field is fine now.
    m_errors = checkPasswordChange(m_current, m_new, m_confirm);
    if (!m_errors.ok()) {
        emit changed();
        co_return;
    }
    m_submitting = true;
    emit changed();
    app::UiRoot &root = m_root;
    const QString auth = root.session().authData();
    if (auth.trimmed().isEmpty()) {
        // Without this reset the guard at the top would turn away the next attempt.
        m_submitting = false;
        emit changed();
        root.toast().show(QStringLiteral("尚未登录或登录已失效"), QStringLiteral("error"));
        co_return;
    }
    // The form may be destroyed during the await; this copy keeps the flag readable, and members
    // are used only after it has been checked.
    const std::shared_ptr<bool> alive = m_alive;
    try {
        auto changing = panel::changePassword(root.panel(), auth, m_current, m_new);
        co_await changing;
    } catch (...) {
        // The form goes with the UI: after it, nobody is left to tell.
        if (*alive) {
            m_submitting = false;
            emit changed();
            root.toast().show(app::panelErrorText(std::current_exception(), QStringLiteral("无法取得用户信息")),
                              QStringLiteral("error"));
        }
        co_return;
    }
    if (!*alive) {
        co_return;
    }
    // Also resets isSubmitting and emits changed, so the form is already empty when the page
    // changes.
    clearPasswords();
    root.toast().show(QStringLiteral("密码已更新"));
    root.router().navigate(QStringLiteral("/"), {{QStringLiteral("tab"), QStringLiteral("profile")}});
}

void PasswordForm::submit()
{
    app::detached(submitTask());
}

} // namespace vexil::account
