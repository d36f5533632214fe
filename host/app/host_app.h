#pragma once

#include "app/network_watch.h"
#include "app/session_end.h"
#include "app/tray_menu.h"
#include "autostart/autostart.h"
#include "commands/host_commands.h"
#include "engine/engine_supervisor.h"
#include "http/passport_http.h"
#include "sysproxy/system_proxy.h"
#include "platform/platform.h"
#include "settings/settings_store.h"

#include <QIcon>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWindow>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vexil::app {

bool launchedMinimized(const QStringList &arguments);

// First start only: switch launch at login on and leave the marker so a later
// choice of the user is never overridden. Every start: an item written for
// another copy of the program is rewritten for this one.
void applyDefaultLaunchAtLogin(const platform::Paths &paths,
                               const autostart::LaunchAtLogin &launchAtLogin);

// The host setting (in settings.json) that keeps the connection away from a
// Linux desktop's proxy settings: false is off, anything else on.
inline constexpr const char *kLinuxSystemProxyKey = "linuxSystemProxy";

// Shows a window and gives it focus, bringing it back if it was minimised; a
// missing window does nothing.
void showAndFocus(QWindow *window);

// The host side of the process: its services, the command table, the tray and
// the setup and exit sequences. The window itself is made by the executable.
class HostApp : public QObject {
    Q_OBJECT
public:
    struct Step {
        QString name;
        std::function<Status()> run;
        // It may open the administrator dialog: it runs after the others,
        // outside the commands' exclusive section, and the dialog is closed
        // after the start-up dialog limit.
        bool mayAskAdmin = false;
    };
    // How long a start-up repair's administrator dialog waits for an answer.
    static constexpr int kStartupDialogLimitMs = 120000;

    explicit HostApp(platform::Paths paths, QObject *parent = nullptr);
    HostApp(platform::Paths paths, engine::EngineEnvironment engineEnv, QObject *parent = nullptr);
    ~HostApp() override;

    const platform::Paths &paths() const { return m_paths; }
    commands::HostCommands &commands() { return m_commands; }
    settings::SettingsRegistry &settings() { return m_settings; }
    const autostart::LaunchAtLogin &launchAtLogin() const { return m_launchAtLogin; }
    TrayMenu *tray() const { return m_tray.get(); }
    engine::EngineSupervisor &engine() { return m_engine; }
    sysproxy::SystemProxy &systemProxy() { return m_systemProxy; }
    NetworkWatch &networkWatch() { return m_networkWatch; }

    // Linux: whether the connection sets the desktop's proxy settings. Turning
    // it off while they are set puts the user's own back at once.
    bool linuxSystemProxyOn() const;
    void setLinuxSystemProxyOn(bool on);

    // Engine repairs at start and clean-up at exit are filled in by the modules
    // that own the engine and the system proxy, in the order they must run.
    void addStartupRepair(Step step) { m_startupRepairs.push_back(std::move(step)); }
    void addExitCleanup(Step step) { m_exitCleanup.push_back(std::move(step)); }

    void setMainWindow(QWindow *window);
    QWindow *mainWindow() const { return m_window; }

    // The setup hook: default launch at login, tray, the network watch, start hidden. The repairs
    // run on a worker meanwhile (they may wait for tools); sync commands wait
    // until they are done, but not for those that may ask for the administrator.
    void runSetup(bool minimized, const QIcon &icon);
    bool startupRepairsDone() const { return m_repairsDone; }
    bool adminRepairsDone() const { return m_adminRepairsDone; }
    void setStartupDialogLimitMs(int limitMs) { m_dialogLimitMs = limitMs; }

    // Puts back what an unclean end left changed (the system proxy from its
    // journal, the engine left running, then the DNS from the TUN backup),
    // blocking. Lines say what was done.
    QStringList repairNetworkBlocking();

    void showMainWindow();
    // Where a closed window goes: hidden while the tray icon shows, the way
    // back to it; minimized otherwise, so the program never becomes invisible
    // and impossible to quit. The log says which and why.
    void putAwayMainWindow();
    // Whether the tray icon is on screen; tests stand in for the desktop with it.
    bool trayShown() const;
    void setTrayProbe(std::function<bool()> probe) { m_trayProbe = std::move(probe); }
    // The only way out: an exit with a code. Exit requests the toolkit raises by
    // itself (no code) are refused while this object lives, unless the system is
    // ending the user's session.
    void requestExit(int code);
    bool exitRequested() const { return m_exitRequested; }
    bool endedWithSession() const { return m_endedWithSession; }
    // Answers whether the system is ending the session right now; tests stand in
    // for the system with it.
    void setSessionEndingProbe(SessionEnd::Probe probe) { m_sessionEnd.setProbe(std::move(probe)); }
    void runExitCleanup();

signals:
    void startupRepairsFinished();
    void adminRepairsFinished();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<> runStartupRepairs();

    platform::Paths m_paths;
    settings::SettingsRegistry m_settings;
    commands::HostCommands m_commands;
    autostart::LaunchAtLogin m_launchAtLogin;
    engine::EngineSupervisor m_engine;
    sysproxy::SystemProxy m_systemProxy;
    settings::SettingsStore *m_hostSettings = nullptr; // Linux only: holds the switch above
    http::PassportHttp m_http;
    NetworkWatch m_networkWatch;
    std::unique_ptr<TrayMenu> m_tray;
    QPointer<QWindow> m_window;
    std::vector<Step> m_startupRepairs;
    std::vector<Step> m_exitCleanup;
    std::optional<QCoro::Task<>> m_repairs;
    QFuture<void> m_repairJob;
    QFuture<void> m_adminRepairJob;
    bool m_repairsDone = false;
    bool m_adminRepairsDone = false;
    int m_dialogLimitMs = kStartupDialogLimitMs;
    SessionEnd m_sessionEnd;
    bool m_exitRequested = false;
    bool m_endedWithSession = false;
    bool m_cleanedUp = false;
    std::function<bool()> m_trayProbe;
};

} // namespace vexil::app
