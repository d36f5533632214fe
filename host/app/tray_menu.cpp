#include "tray_menu.h"

#include "logging/logger.h"
#include "vexil/build_settings.h"

namespace vexil::app {

TrayMenu::TrayMenu(const autostart::LaunchAtLogin &launchAtLogin, Actions actions, QObject *parent)
    : QObject(parent), m_launchAtLogin(launchAtLogin), m_actions(std::move(actions)),
      m_menu(std::make_unique<QMenu>())
{
    const auto addItem = [this](const QString &id, const QString &text) {
        QAction *action = m_menu->addAction(text);
        action->setObjectName(id);
        connect(action, &QAction::triggered, this, [this, id] { handleMenuItem(id); });
        return action;
    };
    m_show = addItem(QStringLiteral("show"), QStringLiteral("显示窗口"));
    m_autostart = addItem(QStringLiteral("autostart"), QStringLiteral("开机自动启动"));
    m_autostart->setCheckable(true);
    m_autostartMark = m_launchAtLogin.isEnabled();
    m_autostart->setChecked(m_autostartMark);
    m_quit = addItem(QStringLiteral("quit"), QStringLiteral("退出"));
}

TrayMenu::~TrayMenu() = default;

void TrayMenu::addSystemProxySwitch(Switch systemProxy)
{
    m_systemProxySwitch = std::move(systemProxy);
    m_systemProxy = new QAction(QStringLiteral("设置系统代理"), m_menu.get());
    m_systemProxy->setObjectName(QStringLiteral("sysproxy"));
    m_systemProxy->setCheckable(true);
    m_systemProxy->setChecked(m_systemProxySwitch.isOn());
    m_menu->insertAction(m_quit, m_systemProxy);
    connect(m_systemProxy, &QAction::triggered, this, [this] { handleMenuItem(QStringLiteral("sysproxy")); });
    // The setting lives in settings.json, which a new install starts afresh:
    // the mark is read again whenever the menu opens.
    connect(m_menu.get(), &QMenu::aboutToShow, this, [this] { m_systemProxy->setChecked(m_systemProxySwitch.isOn()); });
}

void TrayMenu::showIcon(const QIcon &icon)
{
    m_icon = new QSystemTrayIcon(icon, this);
    m_icon->setToolTip(toolTip());
    m_icon->setContextMenu(m_menu.get());
    connect(m_icon, &QSystemTrayIcon::activated, this, &TrayMenu::handleActivation);
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // Headless sessions and some desktops have no tray; the window stays the way in.
        logging::warn(logging::kTargetLib, QStringLiteral("system tray not available"));
        return;
    }
    m_icon->show();
}

QString TrayMenu::toolTip() const
{
    QString first = build::kTrayTooltip;
    for (const QString &part : {m_status, m_engineNotice}) {
        if (!part.isEmpty()) {
            first += QStringLiteral(" · ") + part;
        }
    }
    return m_notice.isEmpty() ? first : first + u'\n' + m_notice;
}

void TrayMenu::setStatus(const QString &status)
{
    m_status = status;
    if (m_icon) {
        m_icon->setToolTip(toolTip());
    }
}

void TrayMenu::setNotice(const QString &notice)
{
    m_notice = notice;
    if (m_icon) {
        m_icon->setToolTip(toolTip());
    }
}

void TrayMenu::setEngineNotice(const QString &notice)
{
    m_engineNotice = notice;
    if (m_icon) {
        m_icon->setToolTip(toolTip());
    }
}

QAction *TrayMenu::action(const QString &id) const
{
    for (QAction *a : {m_show, m_autostart, m_systemProxy, m_quit}) {
        if (a && a->objectName() == id) {
            return a;
        }
    }
    return nullptr;
}

void TrayMenu::handleMenuItem(const QString &id)
{
    if (id == QLatin1StringView("show")) {
        m_actions.showWindow();
    } else if (id == QLatin1StringView("autostart")) {
        // The mark changes only after a successful change. The toolkit flips a
        // checkable item by itself when chosen, so the mark is put back to our
        // own record either way.
        if (m_launchAtLogin.isEnabled()) {
            if (m_launchAtLogin.disable()) {
                m_autostartMark = false;
            }
        } else if (m_launchAtLogin.enable()) {
            m_autostartMark = true;
        }
        m_autostart->setChecked(m_autostartMark);
    } else if (id == QLatin1StringView("sysproxy") && m_systemProxy) {
        // As above: the mark shows the stored choice, not the toolkit's flip.
        m_systemProxySwitch.turn(!m_systemProxySwitch.isOn());
        m_systemProxy->setChecked(m_systemProxySwitch.isOn());
    } else if (id == QLatin1StringView("quit")) {
        m_actions.requestExit(0);
    }
}

void TrayMenu::handleActivation(QSystemTrayIcon::ActivationReason reason)
{
    // Trigger is the left button going up; every other pointer event is ignored.
    if (reason == QSystemTrayIcon::Trigger) {
        m_actions.showWindow();
    }
}

} // namespace vexil::app
