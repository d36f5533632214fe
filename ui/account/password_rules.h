#pragma once

// The change-password form's checks, and the letter on the account page's avatar.

#include <QString>

namespace vexil::account {

// One message per field, empty when the field is fine. Every field is checked
// at once so that the form can mark all of them in one go.
struct PasswordErrors {
    QString currentPassword;
    QString newPassword;
    QString confirmPassword;

    bool ok() const { return currentPassword.isEmpty() && newPassword.isEmpty() && confirmPassword.isEmpty(); }
    bool operator==(const PasswordErrors &) const = default;
};

// The panel refuses shorter new passwords; checking here saves a round trip.
inline constexpr qsizetype kMinPasswordLength = 8;

// Nothing is trimmed: a blank belongs to a password. Lengths are counted in
// UTF-16 code units, the unit the text field reports.
PasswordErrors checkPasswordChange(const QString &currentPassword, const QString &newPassword,
                                   const QString &confirmPassword);

// The address's first character in upper case when it is a letter or digit of
// any script (a character beyond the BMP taken whole), else "M".
QString avatarCharacter(const QString &address);

} // namespace vexil::account
