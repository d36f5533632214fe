#pragma once

#include "autostart/autostart.h"

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

namespace vexil::app {

// The tray icon and its menu: three items, and on a Linux desktop a fourth for
// the system proxy. The handlers are plain methods so the menu logic runs
// without a real tray (there is none under the offscreen platform).
class TrayMenu : public QObject {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> showWindow;
        std::function<void(int)> requestExit;
    };

    // An on/off choice the menu shows as a check item.
    struct Switch {
        std::function<bool()> isOn;
        std::function<void(bool)> turn;
    };

    TrayMenu(const autostart::LaunchAtLogin &launchAtLogin, Actions actions,
             QObject *parent = nullptr);
    ~TrayMenu() override;

    // Adds the check item that lets the connection set the desktop's proxy
    // settings or leave them alone; it goes above the quit item.
    void addSystemProxySwitch(Switch systemProxy);

    // Creates the icon and shows it where the desktop has a tray.
    void showIcon(const QIcon &icon);

    // The connection's state beside the name in the tooltip: with the window
    // hidden, the tray is where the user looks whether the connection holds.
    void setStatus(const QString &status);
    // Something the user must hear about once (a repair at start), below the
    // status for as long as the program runs.
    void setNotice(const QString &notice);
    // A warning that stays in the tooltip whatever the state (the demo engine's).
    void setEngineNotice(const QString &notice);
    QString toolTip() const;

    void handleMenuItem(const QString &id);
    void handleActivation(QSystemTrayIcon::ActivationReason reason);

    QMenu *menu() const { return m_menu.get(); }
    QAction *action(const QString &id) const;
    QSystemTrayIcon *trayIcon() const { return m_icon; }

private:
    const autostart::LaunchAtLogin &m_launchAtLogin;
    Actions m_actions;
    std::unique_ptr<QMenu> m_menu;
    QAction *m_show = nullptr;
    QAction *m_autostart = nullptr;
    QAction *m_quit = nullptr;
    QAction *m_systemProxy = nullptr;
    Switch m_systemProxySwitch;
    QSystemTrayIcon *m_icon = nullptr;
    bool m_autostartMark = false;
    QString m_status;
    QString m_notice;
    QString m_engineNotice;
};

} // namespace vexil::app
