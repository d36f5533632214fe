#include "host_app.h"

#include "commands/core_commands.h"
#include "latency/tcp_ping.h"
#include "logging/logger.h"
#include "platform/blocking_pools.h"
#include "platform/process_runner.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTimer>
#include <QtConcurrent>

#include <QCoroFuture>

namespace vexil::app {

using logging::kTargetLib;

bool launchedMinimized(const QStringList &arguments)
{
    return arguments.contains(QStringLiteral("--minimized"), Qt::CaseSensitive);
}

void applyDefaultLaunchAtLogin(const platform::Paths &paths,
                               const autostart::LaunchAtLogin &launchAtLogin)
{
    // A copy that will be gone (an ejected image, a translocated or build-tree
    // copy) would start at every login, or fail to; it neither takes the item
    // over nor uses up the default for the copy that will stay.
    const QString transient = launchAtLogin.transientReason();
    if (!transient.isEmpty() && (launchAtLogin.namesAnotherProgram() || !launchAtLogin.isEnabled())) {
        logging::info(kTargetLib, QStringLiteral("launch at login left alone: the program runs from ") + transient);
        return;
    }
    // On, but for a copy the user has moved or replaced, or written by an older
    // build: it follows the program.
    if (launchAtLogin.isOutdated()) {
        if (const Status rewritten = launchAtLogin.enable(); !rewritten) {
            logging::warn(kTargetLib, QStringLiteral("rewrite launch at login: ") + rewritten.error());
        } else {
            logging::info(kTargetLib, QStringLiteral("launch at login now starts ") + launchAtLogin.programPath());
        }
    }
    const Result<QString> dir = paths.appDataDir();
    if (!dir) {
        return;
    }
    const QString marker = QDir(*dir).filePath(QStringLiteral("autostart_initialized"));
    if (QFileInfo(marker).exists() || QFileInfo(marker).isSymLink()) {
        return;
    }
    if (const Status made = platform::makePrivateDir(*dir); !made) {
        logging::warn(kTargetLib, QStringLiteral("create app_data_dir for autostart marker: ") + made.error());
        return;
    }
    if (const Status enabled = launchAtLogin.enable(); !enabled) {
        logging::warn(kTargetLib, QStringLiteral("enable default autostart: ") + enabled.error());
        return;
    }
    logging::info(kTargetLib, QStringLiteral("default autostart enabled"));
    QFile file(marker);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) || file.write("1") != 1) {
        logging::warn(kTargetLib, QStringLiteral("write autostart marker: ") + file.errorString());
    }
}

void showAndFocus(QWindow *window)
{
    if (!window) {
        return;
    }
    // Asked of the platform every time, as it compares with the real window: a
    // window minimised to the Dock comes back, one the user had maximised or
    // made full screen stays so (show() would make it normal).
    window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
    window->setVisible(true);
    window->raise();
    window->requestActivate();
}

HostApp::HostApp(platform::Paths paths, QObject *parent)
    : HostApp(paths, engine::defaultEngineEnvironment(paths), parent)
{
}

HostApp::HostApp(platform::Paths paths, engine::EngineEnvironment engineEnv, QObject *parent)
    : QObject(parent), m_paths(paths),
      m_settings([paths] { return paths.appDataDir(); }),
      m_launchAtLogin(paths), m_engine(engineEnv),
      m_systemProxy(paths.os(), engineEnv.tools, sysproxy::JournalFile([paths] { return paths.appDataDir(); })),
      m_networkWatch(m_commands)
{
    // Folders an older build or a loose umask left open to others hold the
    // session token and the lines' credentials.
    for (const Result<QString> &dir : {m_paths.appDataDir(), m_paths.logDir()}) {
        if (const Status tightened = dir ? platform::tightenPrivateTree(*dir) : success(); !tightened) {
            logging::warn(kTargetLib, QStringLiteral("make ") + *dir + QStringLiteral(" owner-only: ") + tightened.error());
        }
    }
    if (m_paths.os() == platform::Os::Other) {
        const Result<quint64> store = m_settings.open(QString(settings::SettingsRegistry::kSettingsFile));
        if (store) {
            m_hostSettings = m_settings.store(*store);
        } else {
            logging::warn(kTargetLib, QStringLiteral("the system proxy switch is on until settings.json can be read: ") + store.error());
        }
        m_systemProxy.setSwitch([this] { return linuxSystemProxyOn(); });
    }
    commands::registerCoreCommands(
        m_commands, {m_paths, &m_settings, [](const QUrl &url) { return QDesktopServices::openUrl(url); }});
    m_engine.registerCommands(m_commands);
    m_systemProxy.registerCommands(m_commands);
    m_http.registerCommand(m_commands);
    latency::registerCommand(m_commands);

    // What an earlier run may have left behind, in the order that gives the
    // user their network back first: the proxy settings from the journal (while
    // they point at it, the engine a crash left still carries the traffic), that
    // engine, the DNS from the TUN backup, and only then the files. The two that
    // may ask for the administrator come last, after the commands may run.
    addStartupRepair({QStringLiteral("restore system proxy from the journal"), [this] {
                          const Result<QStringList> restored = m_systemProxy.replayLeftoverJournal();
                          return restored ? success() : Status::failure(restored.error());
                      }});
    addStartupRepair({QStringLiteral("end the engine an earlier run left"), [this] {
                          m_engine.endLeftoverEngine(); // says what it did in the log
                          return success();
                      }});
    addStartupRepair({QStringLiteral("restore leftover DNS"), [this] {
                          m_engine.restoreLeftoverDns();
                          return success();
                      }, true});
    addStartupRepair({QStringLiteral("cleanup root-owned runtime files"), [this] {
                          m_engine.cleanupRootOwnedRuntimeFiles();
                          return success();
                      }, true});
    addStartupRepair({QStringLiteral("reset sing-box log"), [this] {
                          m_engine.resetLogFiles();
                          return success();
                      }});
    addStartupRepair({QStringLiteral("ensure CN rule sets on startup"), [this] { return m_engine.ensureCnRuleSets(); }});
    addExitCleanup({QStringLiteral("end our sing-box"), [this] {
                        m_engine.endEnginesAtExit();
                        return success();
                    }});
    addExitCleanup({QStringLiteral("clear system proxy on exit"), [this] {
                        m_systemProxy.clearOnExit();
                        return success();
                    }});

    QCoreApplication::instance()->installEventFilter(this);
}

HostApp::~HostApp()
{
    if (QCoreApplication *app = QCoreApplication::instance()) {
        app->removeEventFilter(this);
    }
}

void HostApp::setMainWindow(QWindow *window)
{
    m_window = window;
}

void HostApp::runSetup(bool minimized, const QIcon &icon)
{
    applyDefaultLaunchAtLogin(m_paths, m_launchAtLogin);

    m_tray = std::make_unique<TrayMenu>(
        m_launchAtLogin,
        TrayMenu::Actions{[this] { showMainWindow(); }, [this](int code) { requestExit(code); }});
    if (m_systemProxy.hasDesktopSettings()) {
        m_tray->addSystemProxySwitch({[this] { return linuxSystemProxyOn(); },
                                      [this](bool on) { setLinuxSystemProxyOn(on); }});
    }
    m_tray->showIcon(icon);
    // Loading the network information plugin costs the first screen a few
    // milliseconds; a connection made in the first second reads the network
    // as it is then, so a change before the watch starts is no loss.
    QTimer::singleShot(1000, this, [this] { m_networkWatch.start(); });

    m_repairs.emplace(runStartupRepairs());

    if (minimized && m_window) {
        putAwayMainWindow();
    }
}

bool HostApp::trayShown() const
{
    if (m_trayProbe) {
        return m_trayProbe();
    }
    return QSystemTrayIcon::isSystemTrayAvailable() && m_tray && m_tray->trayIcon()
        && m_tray->trayIcon()->isVisible();
}

void HostApp::putAwayMainWindow()
{
    if (!m_window) {
        return;
    }
    if (trayShown()) {
        m_window->hide();
        return;
    }
    logging::info(kTargetLib, QStringLiteral("no system tray icon is shown (on GNOME it needs the AppIndicator "
                                             "extension): the window is minimized instead of hidden"));
    m_window->showMinimized();
}

// Only a stored boolean false gives false. A missing key, null, the string "false", the number 0
// or an unopened store all count as on.
bool HostApp::linuxSystemProxyOn() const
{
    const std::optional<settings::Json> value = m_hostSettings ? m_hostSettings->get(kLinuxSystemProxyKey) : std::nullopt;
    return !(value && value->is_boolean() && !value->get<bool>());
}

void HostApp::setLinuxSystemProxyOn(bool on)
{
    if (!m_hostSettings) {
        logging::warn(kTargetLib, QStringLiteral("the system proxy switch cannot be kept: settings.json could not be read"));
        return;
    }
    // Stored before switchChanged(), because the switch callback reads the value back from the
    // store.
    m_hostSettings->set(kLinuxSystemProxyKey, on);
    logging::info(kTargetLib, on ? QStringLiteral("system proxy switched on") : QStringLiteral("system proxy switched off"));
    m_systemProxy.switchChanged();
}

QCoro::Task<> HostApp::runStartupRepairs()
{
    std::vector<Step> steps;
    std::vector<Step> adminSteps;
    for (const Step &step : m_startupRepairs) {
        (step.mayAskAdmin ? adminSteps : steps).push_back(step);
    }
    const auto runAll = [](const std::vector<Step> &all) {
        for (const Step &step : all) {
            if (const Status done = step.run(); !done) {
                logging::warn(kTargetLib, step.name + QStringLiteral(": ") + done.error());
            }
        }
    };
    auto holding = m_commands.exclusive([this, steps, runAll]() -> QCoro::Task<> {
        m_repairJob = QtConcurrent::run(platform::blockingPool(platform::BlockingPool::SystemTools), [steps, runAll] { runAll(steps); });
        const QFuture<void> job = m_repairJob;
        co_await job;
    });
    co_await holding;
    m_repairsDone = true;
    if (const QString notice = m_systemProxy.notice(); !notice.isEmpty() && m_tray) {
        m_tray->setNotice(notice);
    }
    emit startupRepairsFinished();

    // The user may answer the dialog or not; the window and every command go
    // on meanwhile, and an unanswered dialog closes at its limit.
    const int limitMs = m_dialogLimitMs;
    m_adminRepairJob = QtConcurrent::run(platform::blockingPool(platform::BlockingPool::SystemTools), [adminSteps, runAll, limitMs] {
        const platform::ScopedNoLimitCap cap(limitMs);
        runAll(adminSteps);
    });
    // Not awaited here: the host may be gone before an unanswered dialog
    // closes, and the continuation is dropped with it.
    m_adminRepairJob.then(this, [this] {
        m_adminRepairsDone = true;
        emit adminRepairsFinished();
    });
}

QStringList HostApp::repairNetworkBlocking()
{
    QStringList done;
    const Result<QStringList> proxy = m_systemProxy.replayLeftoverJournal();
    if (!proxy) {
        done << QStringLiteral("system proxy: not restored, the journal is kept: ") + proxy.error();
    } else if (!proxy->isEmpty()) {
        done << QStringLiteral("system proxy: restored ") + proxy->join(QStringLiteral(", "));
    }
    if (const QString notice = m_systemProxy.notice(); !notice.isEmpty()) {
        done << QStringLiteral("system proxy: ") + notice;
    }
    const engine::EngineEndReport leftover = m_engine.endLeftoverEngine();
    if (leftover.outcome == engine::EngineEnd::Ended) {
        done << QStringLiteral("engine: ended sing-box pid=%1 that an earlier run left running").arg(leftover.pid);
    } else if (leftover.outcome == engine::EngineEnd::StillRunning) {
        done << QStringLiteral("engine: sing-box pid=%1 that an earlier run left running did not end").arg(leftover.pid);
    } else if (leftover.outcome == engine::EngineEnd::OwnerRuns) {
        done << QStringLiteral("engine: left sing-box pid=%1 alone, the client that started it still runs").arg(leftover.pid);
    }
    const Result<QStringList> dns = m_engine.restoreLeftoverDns();
    if (!dns) {
        done << QStringLiteral("DNS: not restored, the backup is kept: ") + dns.error();
    } else if (!dns->isEmpty()) {
        done << QStringLiteral("DNS: restored ") + dns->join(QStringLiteral(", "));
    }
    return done;
}

void HostApp::showMainWindow()
{
    showAndFocus(m_window);
}

void HostApp::requestExit(int code)
{
    // Set first, so that a Quit event arriving before the loop has ended passes the filter.
    m_exitRequested = true;
    QCoreApplication::exit(code);
}

void HostApp::runExitCleanup()
{
    if (m_cleanedUp) {
        return;
    }
    m_cleanedUp = true;
    // Runs still going (a password dialog, a hung tool, a set of the system
    // proxy on a worker) end now; the steps below start their own, limited ones.
    platform::abortRunningProcesses();
    m_repairJob.waitForFinished();
    m_adminRepairJob.waitForFinished();
    for (const Step &step : m_exitCleanup) {
        if (const Status done = step.run(); !done) {
            logging::warn(kTargetLib, step.name + QStringLiteral(": ") + done.error());
        }
    }
}

bool HostApp::eventFilter(QObject *watched, QEvent *event)
{
    // The toolkit's own quit (the application menu, the Dock, the last window
    // closing) carries no exit code: the program stays in the menu bar. Logout,
    // restart and shutdown arrive as the same quit, and refusing those would
    // cancel them; the exit clean-up runs after the event loop as for any exit.
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()
        && !m_exitRequested) {
        if (m_sessionEnd.isEnding()) {
            logging::info(kTargetLib, QStringLiteral("system is ending the session; quitting"));
            m_exitRequested = true;
            m_endedWithSession = true;
            return QObject::eventFilter(watched, event);
        }
        // Returning true stops delivery, so the application never acts on the quit and its loop
        // goes on.
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace vexil::app
