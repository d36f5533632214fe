#include "password_rules.h"

#include <QList>

namespace vexil::account {

PasswordErrors checkPasswordChange(const QString &currentPassword, const QString &newPassword,
                                   const QString &confirmPassword)
{
    PasswordErrors errors;
    if (currentPassword.isEmpty()) {
        errors.currentPassword = QStringLiteral("请输入目前密码");
    }
    if (newPassword.isEmpty()) {
        errors.newPassword = QStringLiteral("请输入新密码");
    } else if (newPassword.size() < kMinPasswordLength) {
        errors.newPassword = QStringLiteral("新密码至少需要 8 个字符");
    } else if (newPassword == currentPassword) {
        errors.newPassword = QStringLiteral("新密码不能与目前密码相同");
    }
    if (confirmPassword != newPassword) {
        errors.confirmPassword = QStringLiteral("两次输入的新密码不一致");
    }
    return errors;
}

QString avatarCharacter(const QString &address)
{
    const QString fallback = QStringLiteral("M");
    // Two code units are enough for one code point; a lone surrogate turns into
    // U+FFFD here, which is no letter.
    const auto first = address.left(2).toUcs4();
    if (first.isEmpty() || !QChar::isLetterOrNumber(char32_t(first.first()))) {
        return fallback;
    }
    // The simple mapping keeps it one character: "ß" must not grow into "SS".
    const char32_t upper = QChar::toUpper(char32_t(first.first()));
    return QString::fromUcs4(&upper, 1);
}

} // namespace vexil::account
