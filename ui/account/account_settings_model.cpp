/*
 * Shows the signed-in user on the account settings page and leads back to the profile tab. The
 * root must be set first, by classBegin under QML or by the second constructor; componentComplete
 * then starts showTask, the single read behind the name, address and avatar getters. Until that
 * read succeeds the name and address lines work on an empty user and give the fallback text.
 */
#include "account_settings_model.h"

#include "account/account_rules.h"
#include "account/password_rules.h"
#include "app/detached.h"
#include "app/error_text.h"
#include "models/qml_types.h"

namespace vexil::account {

AccountSettingsModel::AccountSettingsModel(QObject *parent) : QObject(parent) {}

AccountSettingsModel::AccountSettingsModel(app::UiRoot &root, QObject *parent) : QObject(parent), m_root(&root) {}

void AccountSettingsModel::classBegin()
{
    m_root = &models::requireRoot(this);
}

void AccountSettingsModel::componentComplete()
{
    app::detached(showTask());
}

QString AccountSettingsModel::nameLine() const
{
    return account::nameLine(m_user.value_or(panel::UserInfo{}));
}

QString AccountSettingsModel::addressLine() const
{
    return account::addressLine(m_user.value_or(panel::UserInfo{}));
}

QString AccountSettingsModel::avatarText() const
{
    return avatarCharacter(email());
}

QCoro::Task<> AccountSettingsModel::showTask()
{
    app::UiRoot &root = *m_root;
    const QString auth = root.session().authData();
    // Without a token no read is started and m_loading stays false, so the page shows its
    // fallbacks and this toast.
    if (auth.trimmed().isEmpty()) {
        root.toast().show(QStringLiteral("尚未登录或登录已失效"), QStringLiteral("error"));
        co_return;
    }
    // Copied before the wait, as the page can be closed before the answer comes; members are
    // touched afterwards only while the flag is true.
    const std::shared_ptr<bool> alive = m_alive;
    panel::PanelClient &panel = root.panel();
    m_loading = true;
    emit changed();
    try {
        // Uses the same kind and token as the account tab, so an answer already cached there can
        // serve this page.
        auto reading = root.cache().read<panel::UserInfo>(QStringLiteral("userInfo"), auth,
                                                          [&panel, auth] { return panel::getUserInfo(panel, auth); });
        const std::optional<panel::UserInfo> user = co_await reading;
        if (*alive && user) {
            m_user = user;
        }
    } catch (...) {
        // Each visit reads once, so a failure shows once per visit.
        if (*alive) {
            root.toast().show(app::panelErrorText(std::current_exception(), QStringLiteral("无法取得用户信息")),
                              QStringLiteral("error"));
        }
    }
    if (*alive) {
        m_loading = false;
        emit changed();
    }
}

void AccountSettingsModel::back()
{
    // Navigates to the main route with the tab named in the state, so the target does not depend
    // on how this page was reached.
    m_root->router().navigate(QStringLiteral("/"), {{QStringLiteral("tab"), QStringLiteral("profile")}});
}

} // namespace vexil::account
