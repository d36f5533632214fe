/*
 * Tests the host program's tray menu, its launch-at-login default, its start-up repairs and the
 * way it quits and puts its window away. The menu tests pair a launch-at-login object with a menu
 * and then compare the menu's marks with the agent and marker files on disk. The host tests build
 * the whole application object over fake system tools, register their own repairs, probes or
 * clean-up steps, and drive it through the Qt event loop. The tests share one temporary home,
 * emptied before each of them, and the process-wide application object, logger and environment, so
 * what one test installs it has to withdraw.
 */
#include "app/demo_engine.h"
#include "app/host_app.h"
#include "app/tray_menu.h"
#include "logging/logger.h"
#include "platform/process_runner.h"
#include "support/fake_tools.h"
#include "support/log_capture.h"
#include "test_support.h"

#include <QApplication>
#include <QEventLoop>
#include <QMutex>
#include <QSessionManager>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <cstdio>

using namespace vexil;
using namespace vexil::app;
using platform::Os;

// Qt Test calls the private slots in the order they are declared, and a slot ending in _data
// supplies the rows for the slot of the same name. The temporary home is a member, so its path
// stays the same for the whole run while its contents are renewed.
class TestTrayMenu : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;

    // The macOS layout is forced whatever system runs the tests, so that launch at login is a
    // plain file under the temporary home, where agentFile() can find it.
    platform::Paths paths() const { return platform::Paths(Os::MacOS, test::envWithHome(m_home.path())); }
    QString agentFile() const { return m_home.filePath(QStringLiteral("Library/LaunchAgents/VEXIL.plist")); }
    QString marker() const { return m_home.filePath(QStringLiteral("Library/Application Support/VEXIL/autostart_initialized")); }

    // Stands in for the program behind the menu and counts what the menu asks for. The callbacks
    // keep a pointer to this object, so a Recorder has to outlive the TrayMenu; the tests declare
    // it first, which destroys it last.
    struct Recorder {
        int shown = 0;
        QList<int> exits;
        TrayMenu::Actions actions()
        {
            return {[this] { ++shown; }, [this](int code) { exits << code; }};
        }
    };

    // Turns the end of a command into a flag a test can poll, dropping the reply itself. The task
    // is taken by value and lives in the coroutine's frame across the wait; the flag is only
    // pointed at, so it must outlive the returned task.
    static QCoro::Task<> markWhenDone(QCoro::Task<commands::CommandReply> task, bool *done)
    {
        co_await task;
        *done = true;
    }
    // The same home under the generic system layout, used by the tests that build a HostApp.
    platform::Paths otherPaths() const { return platform::Paths(Os::Other, test::envWithHome(m_home.path())); }
    // The exit clean-up runs the system tools: the fakes, which keep their
    // state under this test's own folder and reach nothing of the user's.
    engine::EngineEnvironment fakeToolsEngine() const
    {
        // The variable belongs to the whole process and stays set after the test, which does no
        // harm to later ones because the home's path does not change. It is set before the
        // environment with the fakes is handed out.
        qputenv("FAKE_TOOLS_DIR", (m_home.path() + QStringLiteral("/fake-tools")).toLocal8Bit());
        engine::EngineEnvironment env = engine::defaultEngineEnvironment(otherPaths());
        env.tools = test::fakeSystemTools();
        return env;
    }

private slots:
    // Qt Test runs this before each test and again before each data row. removeRecursively()
    // deletes the home folder itself, so it has to be made again. Without this a marker or agent
    // file from one row would decide the outcome of the next.
    void init()
    {
        QDir(m_home.path()).removeRecursively();
        QDir().mkpath(m_home.path());
    }

    void menuHasThreeItemsInOrder()
    {
        const autostart::LaunchAtLogin login(paths(), QStringLiteral("/Applications/VEXIL.app/Contents/MacOS/VEXIL"));
        Recorder rec;
        TrayMenu tray(login, rec.actions());
        const QList<QAction *> items = tray.menu()->actions();
        QCOMPARE(items.size(), 3);
        QStringList ids, texts;
        for (QAction *a : items) {
            // The object name is the identifier that handleMenuItem() and action() take, so it is
            // checked apart from the visible text.
            ids << a->objectName();
            texts << a->text();
            QVERIFY(a->isEnabled());
            QVERIFY(a->shortcut().isEmpty());
            QVERIFY(!a->isSeparator() && !a->menu());
        }
        QCOMPARE(ids, QStringList({"show", "autostart", "quit"}));
        QCOMPARE(texts, QStringList({"显示窗口", "开机自动启动", "退出"}));
        QVERIFY(tray.action(QStringLiteral("autostart"))->isCheckable());
        // The home is empty at this point, so no agent file exists and the item has to start
        // unchecked.
        QVERIFY(!tray.action(QStringLiteral("autostart"))->isChecked());
    }

    void firstStartChecksTheItemAndWritesTheMarker()
    {
        const autostart::LaunchAtLogin login(paths(), QStringLiteral("/Applications/VEXIL.app/Contents/MacOS/VEXIL"));
        // The default is applied before the menu is built, so the menu has to pick up the enabled
        // state when it is constructed.
        applyDefaultLaunchAtLogin(paths(), login);
        QVERIFY(QFile::exists(agentFile()));
        // The comparison is exact: a single character with no line end after it.
        QCOMPARE(test::readAll(marker()), QByteArray("1"));

        Recorder rec;
        TrayMenu tray(login, rec.actions());
        QAction *item = tray.action(QStringLiteral("autostart"));
        QVERIFY(item->isChecked());

        // Chosen while checked: the agent goes and the mark with it; and back again.
        item->trigger();
        QVERIFY(!QFile::exists(agentFile()));
        QVERIFY(!item->isChecked());
        item->trigger();
        QVERIFY(QFile::exists(agentFile()));
        QVERIFY(item->isChecked());

        // Turned off by the user: the marker keeps later starts from turning it on.
        item->trigger();
        applyDefaultLaunchAtLogin(paths(), login);
        QVERIFY(!QFile::exists(agentFile()));

        // Without the marker the default applies again.
        QVERIFY(QFile::remove(marker()));
        applyDefaultLaunchAtLogin(paths(), login);
        QVERIFY(QFile::exists(agentFile()));
    }

    void agentDeletedByHandStillShowsTheMark()
    {
        const autostart::LaunchAtLogin login(paths(), QStringLiteral("/Applications/VEXIL.app/Contents/MacOS/VEXIL"));
        QVERIFY(login.enable());
        Recorder rec;
        TrayMenu tray(login, rec.actions());
        QAction *item = tray.action(QStringLiteral("autostart"));
        // The file disappears behind the menu's back. The mark is not refreshed from disk on its
        // own, so it stays on until the item is chosen.
        QVERIFY(QFile::remove(agentFile()));
        QVERIFY(item->isChecked());
        item->trigger(); // is_enabled is false now, so this enables
        QVERIFY(QFile::exists(agentFile()));
        // Triggering a checkable action toggles it before the handler runs, here from checked to
        // unchecked. A checked item at this point therefore means the handler set the mark from
        // the new state.
        QVERIFY(item->isChecked());
    }

    void failedEnableLeavesTheMarkAlone()
    {
        // A plain file where the LaunchAgents folder belongs makes the agent impossible to write,
        // even for a user whom file permissions would not stop.
        QVERIFY(test::writeFile(m_home.filePath(QStringLiteral("Library/LaunchAgents")), "a file"));
        const autostart::LaunchAtLogin login(paths(), QStringLiteral("/Applications/VEXIL.app/Contents/MacOS/VEXIL"));
        Recorder rec;
        TrayMenu tray(login, rec.actions());
        QAction *item = tray.action(QStringLiteral("autostart"));
        item->trigger(); // the toolkit flips the mark; the handler must put it back
        QVERIFY(!item->isChecked());
        // Called directly, the handler runs without the toolkit's flip beforehand. The mark starts
        // unchecked this time and must still be unchecked, so a handler that blindly inverted it
        // would fail here.
        tray.handleMenuItem(QStringLiteral("autostart"));
        QVERIFY(!item->isChecked());
    }

    void failedDefaultEnableLogsAndRetriesNextTime()
    {
        QVERIFY(test::writeFile(m_home.filePath(QStringLiteral("Library/LaunchAgents")), "a file"));
        FILE *console = std::tmpfile();
        logging::Logger logger(QString(), QStringLiteral("VEXIL.log"), console);
        logging::install(&logger);
        const autostart::LaunchAtLogin login(paths(), QStringLiteral("/x/VEXIL"));
        applyDefaultLaunchAtLogin(paths(), login);
        // The logger is a local object and the installed pointer is process-wide, so it is
        // withdrawn before the captured text is read and before the logger goes out of scope.
        logging::install(nullptr);
        // The stream has just been written to; C requires a reposition before the same stream is
        // read, and the reading must begin at the first line anyway.
        std::rewind(console);
        char line[512] = {};
        QVERIFY(std::fgets(line, sizeof line, console));
        QVERIFY2(QByteArray(line).contains("[norvane_lib][WARN] enable default autostart: "), line);
        QVERIFY(!std::fgets(line, sizeof line, console)); // one line only
        std::fclose(console);
        // The marker is written only when enabling worked. Were it written here, the next start
        // would take the default as settled and would not try again.
        QVERIFY(!QFile::exists(marker()));
    }

    void menuAndIconHandlers()
    {
        const autostart::LaunchAtLogin login(paths(), QStringLiteral("/x/VEXIL"));
        Recorder rec;
        TrayMenu tray(login, rec.actions());
        tray.handleMenuItem(QStringLiteral("show"));
        QCOMPARE(rec.shown, 1);
        tray.handleMenuItem(QStringLiteral("nonsense"));
        // Identifiers are compared with their letter case: "Show" is as unknown as "nonsense", and
        // both leave the count at 1 without asking for an exit.
        tray.handleMenuItem(QStringLiteral("Show"));
        QCOMPARE(rec.shown, 1);
        QVERIFY(rec.exits.isEmpty());

        // Only a plain click, Trigger, shows the window. The other reasons are tried first, so the
        // count must still be 1 after the loop and 2 after the Trigger.
        for (auto reason : {QSystemTrayIcon::Context, QSystemTrayIcon::DoubleClick,
                            QSystemTrayIcon::MiddleClick, QSystemTrayIcon::Unknown}) {
            tray.handleActivation(reason);
        }
        QCOMPARE(rec.shown, 1);
        tray.handleActivation(QSystemTrayIcon::Trigger);
        QCOMPARE(rec.shown, 2);

        // This goes through the action's own signal, where the checks above called the handler
        // directly, so it also covers the connection between the two.
        tray.action(QStringLiteral("quit"))->trigger();
        QCOMPARE(rec.exits, QList<int>{0});
    }

    void minimizedSwitch_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("hidden");
        QTest::newRow("none") << QStringList{"/app/vexil"} << false;
        QTest::newRow("exact") << QStringList{"/app/vexil", "--minimized"} << true;
        QTest::newRow("among others") << QStringList{"/app/vexil", "-v", "--minimized", "x"} << true;
        QTest::newRow("letter case") << QStringList{"/app/vexil", "--Minimized"} << false;
        QTest::newRow("with a value") << QStringList{"/app/vexil", "--minimized=1"} << false;
        QTest::newRow("trailing space") << QStringList{"/app/vexil", "--minimized "} << false;
        QTest::newRow("single dash") << QStringList{"/app/vexil", "-minimized"} << false;
        // The whole argument list is searched, the program's own path included, so the switch
        // counts even in first place.
        QTest::newRow("program path itself") << QStringList{"--minimized"} << true;
    }
    void minimizedSwitch()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, hidden);
        QCOMPARE(launchedMinimized(args), hidden);
    }

    // The start-up repairs may wait on tools or on the administrator dialog:
    // they run on a worker after the window is up, and commands that change
    // the system wait until they are done.
    void startupRepairsRunOffTheWindowAndAheadOfCommands()
    {
        HostApp host(otherPaths(), fakeToolsEngine());
        QMutex gate;
        // Locked before the repair is registered, so that the worker blocks however early it
        // starts. A QMutex must be unlocked by the thread that locked it, which is why the test's
        // thread does both.
        gate.lock();
        std::atomic<bool> repairRan{false};
        host.addStartupRepair({QStringLiteral("slow repair"), [&] {
                                   // The worker stops here until the test opens the gate. The flag
                                   // is atomic because the worker writes it and the test's thread
                                   // reads it.
                                   QMutexLocker wait(&gate);
                                   repairRan = true;
                                   return success();
                               }});
        // Were runSetup() to wait for the repairs, this test would hang and not merely fail: the
        // gate is opened further down by this same thread.
        host.runSetup(false, QIcon());
        QVERIFY(!host.startupRepairsDone()); // runSetup came back while the repair waits

        bool answered = false;
        auto loading = host.commands().invoke(QStringLiteral("store_load"), {{"path", "settings.json"}});
        auto answer = markWhenDone(std::move(loading), &answered);
        // qWait() keeps the event loop turning, so a reply that did not wait for the repairs would
        // have had 200 ms to arrive and set the flag.
        QTest::qWait(200);
        QVERIFY(!answered); // a sync command waits for the repairs

        gate.unlock();
        QTRY_VERIFY(host.startupRepairsDone());
        QVERIFY(repairRan);
        // The reply is delivered through the event loop, so it is polled for and not expected the
        // moment the repairs are done.
        QTRY_VERIFY(answered);
        host.runExitCleanup();
    }

    // A repair that may open the administrator dialog runs after the others,
    // outside the commands' exclusive section: the window's commands answer
    // while the dialog is open, and an unanswered dialog closes at its limit.
    void anAdministratorDialogAtStartHoldsNothing_data()
    {
        QTest::addColumn<bool>("unanswered");
        QTest::newRow("answered while the dialog is open") << false;
        QTest::newRow("closed at its limit") << true;
    }
    void anAdministratorDialogAtStartHoldsNothing()
    {
        QFETCH(bool, unanswered);
        HostApp host(otherPaths(), fakeToolsEngine());
        if (unanswered) {
            host.setStartupDialogLimitMs(300);
        }
        std::atomic<bool> dialogOpen{false};
        platform::ProcessResult dialog;
        // The closing true of this entry sets it apart from the ordinary repair in the test above:
        // startupRepairsDone() does not wait for it, and adminRepairsDone() reports it.
        host.addStartupRepair({QStringLiteral("dialog"), [&] {
                                   dialogOpen = true;
                                   // What the elevated run asks for: no limit of its own.
                                   dialog = platform::runProcess(QStringLiteral("sleep"), {QStringLiteral("60")}, platform::kNoLimit);
                                   return success();
                               }, true});
        host.runSetup(false, QIcon());
        // The dialog is known to be open before the ordinary repairs are checked, so the next line
        // cannot pass merely because nothing has started yet.
        QTRY_VERIFY(dialogOpen);
        QTRY_VERIFY(host.startupRepairsDone());
        if (unanswered) {
            // With a limit of 300 ms and a sleep of 60 seconds, finishing within 30 seconds is
            // possible only if the limit cut it short. The result is a plain struct filled by the
            // worker, so it is read only once the repair is reported done.
            QTRY_VERIFY_WITH_TIMEOUT(host.adminRepairsDone(), 30000);
            QVERIFY(dialog.timedOut);
        } else {
            bool answered = false;
            auto loading = host.commands().invoke(QStringLiteral("store_load"), {{"path", "settings.json"}});
            auto answer = markWhenDone(std::move(loading), &answered);
            QTRY_VERIFY(answered);
            QVERIFY(!host.adminRepairsDone()); // a dialog of two minutes is still open
        }
        host.runExitCleanup(); // ends a dialog still open
        // Holds for both rows: the sleep was ended either by its limit or by the exit clean-up,
        // and neither counts as success. The clean-up has to come first, because until then the
        // worker may still be filling the result.
        QVERIFY(!dialog.succeeded());
    }

    void aNoticeStaysInTheTooltip()
    {
        const autostart::LaunchAtLogin login(paths(), QStringLiteral("/Applications/VEXIL.app/Contents/MacOS/VEXIL"));
        TrayMenu tray(login, TrayMenu::Actions{[] {}, [](int) {}});
        tray.setStatus(QStringLiteral("未连接"));
        // Set between two states on purpose: the second state must replace the first and leave the
        // notice in place. This notice takes a line of its own, unlike the engine notice, which
        // shares the line with the state.
        tray.setNotice(QStringLiteral("上次未正常退出，已关闭仍指向 VEXIL 的系统代理"));
        tray.setStatus(QStringLiteral("已连接"));
        QVERIFY(tray.toolTip().endsWith(QStringLiteral("已连接\n上次未正常退出，已关闭仍指向 VEXIL 的系统代理")));
    }

    void toolkitQuitIsRefusedButRequestedExitGoesThrough()
    {
        HostApp host(otherPaths(), fakeToolsEngine());
        QStringList cleanup;
        host.addExitCleanup({QStringLiteral("engine"), [&] { cleanup << "engine"; return success(); }});
        // The failing step must not upset the clean-up. Steps run in the order they were added, so
        // "engine" is recorded before "proxy".
        host.addExitCleanup({QStringLiteral("proxy"), [&] { cleanup << "proxy"; return Status::failure("x"); }});

        // A quit without a code, as the application menu or the Dock sends it.
        QEventLoop loop;
        bool loopEndedByTimer = false;
        // Sent from a timer so that it arrives while the loop is running. postEvent() takes
        // ownership of the event, which therefore has to be on the heap.
        QTimer::singleShot(0, [] { QCoreApplication::postEvent(qApp, new QEvent(QEvent::Quit)); });
        // Timers bound to their loop: one left pending must not outlive the local
        // it points at (under load it fired after the test had returned).
        QTimer::singleShot(300, &loop, [&] { loopEndedByTimer = true; loop.exit(7); });
        // The codes tell the two outcomes apart: a quit that was let through would end the loop
        // with 0, and only the timer ends it with 7.
        QCOMPARE(loop.exec(), 7);
        QVERIFY(loopEndedByTimer);
        QVERIFY(!host.exitRequested());

        // The tray's quit: the loop ends with the code.
        QEventLoop second;
        QTimer::singleShot(0, &second, [&] { host.requestExit(0); });
        // If the requested exit got lost, the loop would end with 9 after two seconds in place of
        // hanging.
        QTimer::singleShot(2000, &second, [&] { second.exit(9); });
        QCOMPARE(second.exec(), 0);
        host.runExitCleanup();
        host.runExitCleanup(); // once only
        // Two calls to runExitCleanup() leave two entries, not four: the second call runs no step
        // again.
        QCOMPARE(cleanup, QStringList({"engine", "proxy"}));
    }

    // How the quit arrives when the session ends: on macOS the Apple event gives
    // the reason (the probe stands in for it), on X11 the session manager asks
    // for the program's data first.
    void quitGoesThroughOnlyWhenTheSessionEnds_data()
    {
        QTest::addColumn<bool>("probe");
        QTest::addColumn<QString>("managerAsks");
        QTest::addColumn<bool>("ends");
        QTest::newRow("the user's quit") << false << QString() << false;
        QTest::newRow("system ending the session") << true << QString() << true;
        QTest::newRow("session manager commits data") << false << QStringLiteral("commitData") << true;
        QTest::newRow("session manager saves state") << false << QStringLiteral("saveState") << true;
    }
    void quitGoesThroughOnlyWhenTheSessionEnds()
    {
        QFETCH(bool, probe);
        QFETCH(QString, managerAsks);
        QFETCH(bool, ends);
        HostApp host(otherPaths(), fakeToolsEngine());
        int asked = 0;
        host.setSessionEndingProbe([&] {
            ++asked;
            return probe;
        });
        // The session manager's signal is sent before the quit, the order in which it arrives in a
        // real session; the host has to remember it until the quit comes.
        if (!managerAsks.isEmpty()) {
            // Qt's own manager, the one it hands to these signals.
            auto *manager = qApp->findChild<QSessionManager *>();
            QVERIFY(manager);
            if (managerAsks == QLatin1StringView("commitData")) {
                emit qApp->commitDataRequest(*manager);
            } else {
                emit qApp->saveStateRequest(*manager);
            }
        }

        FILE *console = std::tmpfile();
        logging::Logger logger(QString(), QStringLiteral("VEXIL.log"), console);
        logging::install(&logger);
        // The application's own loop, as in the program: a local loop would not run
        // at all once an earlier test has made the application exit.
        QTimer giveUp;
        giveUp.setSingleShot(true);
        connect(&giveUp, &QTimer::timeout, qApp, [] { QCoreApplication::exit(7); });
        giveUp.start(300);
        QTimer::singleShot(0, qApp, [] { QCoreApplication::postEvent(qApp, new QEvent(QEvent::Quit)); });
        const int code = QCoreApplication::exec();
        logging::install(nullptr);

        // A refused quit leaves the loop running until the timer gives up after 300 ms with 7; an
        // accepted one ends it with 0.
        QCOMPARE(code, ends ? 0 : 7);
        QCOMPARE(host.exitRequested(), ends);
        QCOMPARE(host.endedWithSession(), ends);
        if (managerAsks.isEmpty()) {
            // Exactly one question for one quit. In the rows where the session manager spoke
            // first, the number of questions is left open.
            QCOMPARE(asked, 1); // the probe decided
        }

        std::rewind(console);
        QByteArray log(4096, '\0');
        // The buffer is cut to the bytes actually read, so the zero padding is not searched. At
        // most the first 4096 bytes of the log are looked at.
        log.truncate(qsizetype(std::fread(log.data(), 1, size_t(log.size()), console)));
        std::fclose(console);
        QCOMPARE(log.count("[norvane_lib][INFO] system is ending the session; quitting"), ends ? 1 : 0);
    }

    // A closed window, and a start with --minimized, go to the tray only while
    // its icon shows: without one the window is minimized, never lost.
    void windowIsPutAwayWhereItCanBeFound_data()
    {
        QTest::addColumn<bool>("trayShown");
        QTest::addColumn<bool>("atStart");
        for (const bool tray : {true, false}) {
            for (const bool start : {true, false}) {
                QTest::addRow("%s, %s", tray ? "tray" : "no tray", start ? "--minimized" : "closed")
                    << tray << start;
            }
        }
    }
    void windowIsPutAwayWhereItCanBeFound()
    {
        QFETCH(bool, trayShown);
        QFETCH(bool, atStart);
        // Declared outside the inner block so that it is still there once the window and the host
        // are gone; the text is examined only then.
        const test::LogCapture log;
        {
            HostApp host(otherPaths(), fakeToolsEngine());
            // Replaces the question whether the icon shows, so that the result does not depend on
            // the desktop running the test. It is set before either route below needs the answer.
            host.setTrayProbe([trayShown] { return trayShown; });
            QWindow window;
            window.resize(320, 200);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            host.setMainWindow(&window);
            // Two routes to the same result: a start with the minimized flag set, and a window put
            // away while the program runs.
            if (atStart) {
                host.runSetup(true, QIcon());
                QTRY_VERIFY(host.startupRepairsDone());
            } else {
                host.putAwayMainWindow();
            }
            QCoreApplication::processEvents();
            // With a tray the window is hidden and not minimized. Without one it is minimized,
            // which still counts as visible to Qt, so both checks turn on the same value.
            QCOMPARE(window.isVisible(), !trayShown);
            QCOMPARE(window.windowStates().testFlag(Qt::WindowMinimized), !trayShown);
            host.runExitCleanup();
        }
        QCOMPARE(log.text().contains(QStringLiteral("no system tray icon is shown")), !trayShown);
    }

    // A transient copy never registers itself nor takes the item over; a copy
    // that stays takes over an item written for another one.
    void launchAtLoginFollowsTheProgram_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("itemBefore"); // another copy's item is there
        QTest::addColumn<bool>("markerBefore");
        QTest::addColumn<bool>("enabledAfter");
        QTest::addColumn<bool>("markerAfter");
        const QString installed = QStringLiteral("/Applications/VEXIL.app/Contents/MacOS/VEXIL");
        const QString image = QStringLiteral("/Volumes/VEXIL/VEXIL.app/Contents/MacOS/VEXIL");
        QTest::newRow("installed, first start") << installed << false << false << true << true;
        QTest::newRow("installed, moved since") << installed << true << true << true << true;
        QTest::newRow("installed, turned off") << installed << false << true << false << true;
        QTest::newRow("installed, another copy's item, no marker") << installed << true << false << true << true;
        QTest::newRow("from the image, first start") << image << false << false << false << false;
        QTest::newRow("from the image, installed copy's item") << image << true << true << false << true;
    }
    void launchAtLoginFollowsTheProgram()
    {
        QFETCH(QString, program);
        QFETCH(bool, itemBefore);
        QFETCH(bool, markerBefore);
        QFETCH(bool, enabledAfter);
        QFETCH(bool, markerAfter);
        // Both objects use the same home and so the same agent file, but each is bound to its own
        // program path. The file can speak for only one of them at a time.
        const autostart::LaunchAtLogin other(paths(), QStringLiteral("/Users/me/Downloads/VEXIL.app/Contents/MacOS/VEXIL"));
        if (itemBefore) {
            QVERIFY(other.enable());
        }
        if (markerBefore) {
            QVERIFY(test::writeFile(marker(), "1"));
        }
        const autostart::LaunchAtLogin login(paths(), program);
        applyDefaultLaunchAtLogin(paths(), login);
        // An existing file is not enough: in the last row an item is present, yet this is false
        // because the item names the other copy.
        QCOMPARE(login.isEnabled(), enabledAfter);
        QCOMPARE(QFile::exists(marker()), markerAfter);
        // Another copy's item is either taken over or left exactly as it was.
        QCOMPARE(other.isEnabled(), itemBefore && !enabledAfter);
    }

    void standinIsKnownByItsTag_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<bool>("standin");
        QTest::newRow("real engine") << QByteArray("sing-box version 1.12.12\n\nEnvironment: go1.24.9 linux/amd64\n"
                                                   "Tags: with_gvisor,with_quic,with_utls,with_clash_api\n"
                                                   "Revision: 0c4e2f1\nCGO: disabled\n")
                                     << false;
        QTest::newRow("stand-in") << QByteArray("sing-box version 1.12.12\n\nEnvironment: Qt 6.4.2 linux/x86_64\n"
                                                "Tags: vexil-standin\n")
                                  << true;
        // Tags are separated by commas, and a space after the comma must not spoil the match. The
        // next two rows rule out a plain text search, either over the whole output or for the
        // beginning of a tag.
        QTest::newRow("among other tags") << QByteArray("Tags: with_quic, vexil-standin\n") << true;
        QTest::newRow("only named elsewhere") << QByteArray("Note: not vexil-standin\nTags: with_quic\n") << false;
        QTest::newRow("a longer tag") << QByteArray("Tags: vexil-standin-2\n") << false;
        QTest::newRow("nothing") << QByteArray() << false;
    }
    void standinIsKnownByItsTag()
    {
        QFETCH(QByteArray, output);
        QFETCH(bool, standin);
        QCOMPARE(versionReportsStandin(output), standin);
    }

    // The build's own stand-in, asked as the program asks it; a missing engine is no stand-in.
    void standinEngineBuiltHereSaysSo()
    {
        // The variable has to be set by whoever runs the test. Left unset, the path becomes
        // "/sing-box" and the first check fails unless an engine happens to be there.
        const QString engine = QString::fromLocal8Bit(qgetenv("VEXIL_BIN_DIR")) + QStringLiteral("/sing-box");
        // waitFor() runs an event loop until the coroutine has finished, so an asynchronous
        // question can be checked in place.
        QVERIFY(QCoro::waitFor(engineIsStandin(engine)));
        QVERIFY(!QCoro::waitFor(engineIsStandin(m_home.filePath(QStringLiteral("no-engine")))));
    }

    void toolTipKeepsTheNoticeBesideTheState()
    {
        const autostart::LaunchAtLogin login(paths(), QStringLiteral("/Applications/VEXIL.app/Contents/MacOS/VEXIL"));
        Recorder rec;
        TrayMenu tray(login, rec.actions());
        // Set before any state, yet expected after it: the order within the tooltip is fixed and
        // does not follow the order of the calls.
        tray.setEngineNotice(kDemoEngineNotice);
        tray.setStatus(QStringLiteral("已连接"));
        QVERIFY(tray.toolTip().endsWith(QStringLiteral(" · 已连接 · 演示引擎：流量未经代理")));
        tray.setStatus(QStringLiteral("未连接"));
        QVERIFY(tray.toolTip().endsWith(QStringLiteral(" · 未连接 · 演示引擎：流量未经代理")));
    }

    void showAndFocusBringsBackAMinimisedWindow_data()
    {
        QTest::addColumn<Qt::WindowStates>("before");
        QTest::addColumn<bool>("wasVisible");
        QTest::addColumn<Qt::WindowStates>("after");
        // Each case takes away the minimized flag and keeps the rest: Minimized | Maximized
        // becomes Maximized, and Minimized alone becomes NoState. Five cases, each shown and
        // hidden, make ten rows.
        const struct {
            const char *name;
            Qt::WindowStates before;
            Qt::WindowStates after;
        } cases[] = {
            {"minimised", Qt::WindowMinimized, Qt::WindowNoState},
            {"minimised from maximised", Qt::WindowMinimized | Qt::WindowMaximized, Qt::WindowMaximized},
            {"minimised from full screen", Qt::WindowMinimized | Qt::WindowFullScreen, Qt::WindowFullScreen},
            {"maximised", Qt::WindowMaximized, Qt::WindowMaximized},
            {"normal", Qt::WindowNoState, Qt::WindowNoState},
        };
        for (const auto &c : cases) {
            for (const bool visible : {true, false}) {
                QTest::addRow("%s, %s", c.name, visible ? "shown" : "hidden") << c.before << visible << c.after;
            }
        }
    }
    void showAndFocusBringsBackAMinimisedWindow()
    {
        QFETCH(Qt::WindowStates, before);
        QFETCH(bool, wasVisible);
        QFETCH(Qt::WindowStates, after);
        QWindow window;
        window.resize(320, 200);
        window.show();
        // The window must really be on screen first, or the hiding and the state changes below
        // would act on a window the platform has not yet shown.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        if (!wasVisible) {
            window.hide(); // closed to the menu bar
        }
        window.setWindowStates(before);
        // Confirms that the starting state took hold. Had the minimizing been ignored, the
        // "minimised" row would pass below without anything having been restored.
        QCOMPARE(window.windowStates(), before);

        showAndFocus(&window);
        QCOMPARE(window.windowStates(), after);
        QVERIFY(window.isVisible());
        QCoreApplication::processEvents();
        // Checked again after pending events, since the window system may report a state change
        // late and undo what was set a moment ago.
        QCOMPARE(window.windowStates(), after);
    }
};

// Supplies main() and the single application object that all the tests share. The class is
// declared in a source file and not in a header, so the moc output has to be included after it.
QTEST_MAIN(TestTrayMenu)
#include "tst_tray_menu.moc"
