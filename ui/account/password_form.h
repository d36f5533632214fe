#pragma once

#include "account/password_rules.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <memory>

class QQmlEngine;
class QJSEngine;

namespace vexil::app {
class UiRoot;
}

namespace vexil::account {

// The change-password form of "/account". One per UI, so what was typed
// survives leaving the page; it is emptied after a successful change and when
// the session ends, so a password typed by one account never shows to the next.
class PasswordForm : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString currentPassword READ currentPassword WRITE setCurrentPassword NOTIFY changed)
    Q_PROPERTY(QString newPassword READ newPassword WRITE setNewPassword NOTIFY changed)
    Q_PROPERTY(QString confirmPassword READ confirmPassword WRITE setConfirmPassword NOTIFY changed)
    Q_PROPERTY(bool currentPasswordVisible MEMBER m_currentVisible NOTIFY changed)
    Q_PROPERTY(bool newPasswordVisible MEMBER m_newVisible NOTIFY changed)
    Q_PROPERTY(bool confirmPasswordVisible MEMBER m_confirmVisible NOTIFY changed)
    Q_PROPERTY(QString currentPasswordError READ currentPasswordError NOTIFY changed)
    Q_PROPERTY(QString newPasswordError READ newPasswordError NOTIFY changed)
    Q_PROPERTY(QString confirmPasswordError READ confirmPasswordError NOTIFY changed)
    Q_PROPERTY(bool isSubmitting READ isSubmitting NOTIFY changed)
public:
    explicit PasswordForm(app::UiRoot &root, QObject *parent = nullptr);
    ~PasswordForm() override { *m_alive = false; }
    static PasswordForm *create(QQmlEngine *engine, QJSEngine *);

    QString currentPassword() const { return m_current; }
    QString newPassword() const { return m_new; }
    QString confirmPassword() const { return m_confirm; }
    // Editing a field clears its message; the new password's also the confirmation's.
    void setCurrentPassword(const QString &value);
    void setNewPassword(const QString &value);
    void setConfirmPassword(const QString &value);
    QString currentPasswordError() const { return m_errors.currentPassword; }
    QString newPasswordError() const { return m_errors.newPassword; }
    QString confirmPasswordError() const { return m_errors.confirmPassword; }
    bool isSubmitting() const { return m_submitting; }

    Q_INVOKABLE void submit();
    QCoro::Task<> submitTask();

signals:
    void changed();

private:
    // After a change the panel took, and at the end of a session; the eye
    // buttons keep their choice.
    void clearPasswords();

    app::UiRoot &m_root;
    QString m_current;
    QString m_new;
    QString m_confirm;
    bool m_currentVisible = false;
    bool m_newVisible = false;
    bool m_confirmVisible = false;
    PasswordErrors m_errors;
    bool m_submitting = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace vexil::account
