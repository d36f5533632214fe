#pragma once

#include "autostart/autostart.h"

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

namespace vexil::app {

// The tray icon and its three-item menu. The handlers are plain methods so the
// menu logic runs without a real tray (there is none under the offscreen platform).
class TrayMenu : public QObject {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> showWindow;
        std::function<void(int)> requestExit;
    };

    TrayMenu(const autostart::LaunchAtLogin &launchAtLogin, Actions actions,
             QObject *parent = nullptr);
    ~TrayMenu() override;

    // Creates the icon and shows it where the desktop has a tray.
    void showIcon(const QIcon &icon);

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
    QSystemTrayIcon *m_icon = nullptr;
    bool m_autostartMark = false;
};

} // namespace vexil::app
