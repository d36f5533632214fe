/*
 * Holds the signed-in user's record behind the account card and derives the card's text from it.
 * The properties share one changed signal, so QML reads them again together after an update. An
 * object made by QML gets classBegin before its properties are set and componentComplete once the
 * whole component is built.
 */
#pragma once

#include "app/ui_root.h"
#include "panel/account_api.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace vexil::account {

// The account card of "/account": who is signed in, from the shared account read.
class AccountSettingsModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString nameLine READ nameLine NOTIFY changed)
    Q_PROPERTY(QString addressLine READ addressLine NOTIFY changed)
    Q_PROPERTY(QString avatarText READ avatarText NOTIFY changed)
public:
    explicit AccountSettingsModel(QObject *parent = nullptr);
    explicit AccountSettingsModel(app::UiRoot &root, QObject *parent = nullptr);
    ~AccountSettingsModel() override { *m_alive = false; }

    void classBegin() override;
    void componentComplete() override;

    // False as soon as an address is known, so a reload with a user already present does not count
    // as loading.
    bool loading() const { return m_loading && email().isEmpty(); }
    QString nameLine() const;
    QString addressLine() const;
    QString avatarText() const;

    Q_INVOKABLE void back();
    QCoro::Task<> showTask();

signals:
    void changed();

private:
    QString email() const { return m_user ? m_user->email : QString(); }

    app::UiRoot *m_root = nullptr;
    std::optional<panel::UserInfo> m_user;
    bool m_loading = false;
    // Shared so that a coroutine can keep its own copy and still read it after the destructor has
    // set it to false.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace vexil::account
