// A headless client: connects with the program's own controller, host modules
// and engine, shows the engine's traffic, and disconnects cleanly on Ctrl-C,
// SIGTERM or SIGHUP (its terminal closed).

#include "connect_command.h"

#include "app/blocking_wait.h"
#include "app/host_app.h"
#include "app/stall_watchdog.h"
#include "app/termination_signals.h"
#include "app/session_store.h"
#include "app/settings_access.h"
#include "connection/connection_controller.h"
#include "connection/subscription.h"
#include "panel/account_api.h"
#include "panel/endpoints.h"
#include "panel/panel_client.h"
#include "panel/panel_errors.h"
#include "platform/platform.h"
#include "secret_input.h"
#include "vexil/build_settings.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QTextStream>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <cstdio>
#include <unistd.h>

namespace {

using namespace vexil;


// Puts the whole line together before writing it, and flushes so that it shows at once even when
// standard output is a pipe or a file, where stdio would hold it back.
void say(const QString &text)
{
    const QByteArray line = QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss.zzz")).toUtf8() + ' '
        + text.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

void complain(const QString &text)
{
    const QByteArray line = text.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
}

// Returns 2, the exit code for bad arguments, so that callers can return its result directly;
// failures of the run itself give 1.
int usage()
{
    complain(QStringLiteral("usage: vexil-tool connect [--line NAME] [--global] [--tun] [--account-stdin]"
                            " [--base-url URL] [--endpoint-docs URLS] [--platform macos|windows|other]"
                            " [--system-tools DIR]\n"
                            "       the account: VEXIL_AUTH and VEXIL_TOKEN, or with --account-stdin those unset"
                            " on standard input, one a line, VEXIL_AUTH's first; without any, the stored session\n"
                            "       vexil-tool repair-network [--platform macos|windows|other] [--system-tools DIR]"));
    return 2;
}

// Divides by 1024 until the value fits its unit: 500 stays "500 B/s" and 1536 becomes "1.5 KB/s".
// GB/s is the last unit, so larger values just grow in it.
QString rate(double bytesPerSecond)
{
    static const char *units[] = {"B/s", "KB/s", "MB/s", "GB/s"};
    int unit = 0;
    while (bytesPerSecond >= 1024 && unit < 3) {
        bytesPerSecond /= 1024;
        ++unit;
    }
    return QString::number(bytesPerSecond, 'f', unit == 0 ? 0 : 1) + u' ' + QLatin1StringView(units[unit]);
}

// Rethrows the stored exception to get its type back, then takes the text each type offers. The
// pointer must not be null, and std::exception has to stay last because it is the most general of
// the handlers.
QString failureMessage(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const panel::PlainError &e) {
        return e.message();
    } catch (const panel::PassportApiError &e) {
        return e.message();
    } catch (const connection::HostCommandError &e) {
        return e.text();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
}

QString accountStdinWay() { return QStringLiteral("on standard input with --account-stdin"); }

// The account the run signs in as: from VEXIL_AUTH and VEXIL_TOKEN, or with
// --account-stdin from standard input for whichever is unset; nullopt when
// none is given (the stored session then), an empty auth when only half is.
std::optional<std::pair<QString, QString>> givenAccount(bool fromStdin)
{
    if (!fromStdin && !qEnvironmentVariableIsSet("VEXIL_AUTH") && !qEnvironmentVariableIsSet("VEXIL_TOKEN")) {
        return std::nullopt;
    }
    // Both reads share this one stream. QTextStream reads ahead, so a second stream on stdin could
    // miss the line the first had already buffered.
    QTextStream input(stdin);
    const bool bothSet = qEnvironmentVariableIsSet("VEXIL_AUTH") && qEnvironmentVariableIsSet("VEXIL_TOKEN");
    // The pair with empty strings tells the caller that an account was begun but is incomplete,
    // which nullopt would hide by falling back to the stored session.
    if (!fromStdin && !bothSet) {
        return std::pair<QString, QString>{};
    }
    // The authorization value must be read before the token, as the usage text promises that order
    // on standard input.
    const QString auth = tool::readSecret(QStringLiteral("auth"), input);
    const QString token = tool::readSecret(QStringLiteral("token"), input);
    // A value of nothing but spaces counts as missing, but accepted values are returned as read,
    // without trimming.
    if (auth.trimmed().isEmpty() || token.trimmed().isEmpty()) {
        return std::pair<QString, QString>{};
    }
    return std::pair{auth, token};
}

// The line to use: by name among the account's lines when the account is
// known, by name alone otherwise, or the stored one.
QCoro::Task<QString> chooseLine(panel::PanelClient &panel, QString authData, QString name, QString stored)
{
    if (name.isEmpty()) {
        co_return stored;
    }
    if (!authData.trimmed().isEmpty()) {
        auto fetching = panel::fetchUserServers(panel, authData);
        // The strings are by-value parameters, so the coroutine keeps its own copies across this
        // wait. The panel is a reference and has to outlive the task.
        const QList<connection::Line> lines = co_await fetching;
        for (const connection::Line &line : lines) {
            // The first match in the account's order wins if several lines match the name.
            if (connection::nameMatch(line.name, name)) {
                co_return line.toLineJson();
            }
        }
        // Thrown rather than returned, so that runConnectCommand prints the text and ends with 1
        // before anything is connected.
        throw panel::PlainError(QStringLiteral("no line named ") + name + QStringLiteral(" in this account"));
    }
    // With no authorization value there is no list to search, so the line carries just its name
    // and an online mark, and nothing here checks that it exists.
    connection::Line line;
    line.name = name;
    line.isOnline = true;
    co_return line.toLineJson();
}

// What both commands need to build a HostApp. The system is kept beside the paths because
// runConnectCommand also derives the panel's and the controller's platform flags from it.
struct HostSetup {
    platform::Os os;
    platform::Paths paths;
    engine::EngineEnvironment engine;
};

// --platform picks the branches the host and controller take (macOS drives
// the system proxy); --system-tools DIR takes every system tool from DIR.
std::optional<HostSetup> hostSetup(const QHash<QString, QString> &options)
{
    platform::Os os = platform::currentOs();
    if (options.contains(QStringLiteral("platform"))) {
        const QString name = options.value(QStringLiteral("platform"));
        if (name == QLatin1StringView("macos")) {
            os = platform::Os::MacOS;
        } else if (name == QLatin1StringView("windows")) {
            os = platform::Os::Windows;
        } else if (name == QLatin1StringView("other")) {
            os = platform::Os::Other;
        } else {
            complain(QStringLiteral("--platform is one of macos, windows, other: ") + name);
            return std::nullopt;
        }
    }
    // The system has to be settled by now: the paths follow from it, and the engine environment
    // from the paths. The tools directory then replaces only the tools of that environment.
    const platform::Paths paths(os);
    engine::EngineEnvironment env = engine::defaultEngineEnvironment(paths);
    if (options.contains(QStringLiteral("system-tools"))) {
        const QString dir = options.value(QStringLiteral("system-tools"));
        if (!QFileInfo(dir).isDir()) {
            complain(QStringLiteral("--system-tools is not a directory: ") + dir);
            return std::nullopt;
        }
        env.tools = platform::SystemTools::fromDirectory(dir);
    }
    return HostSetup{os, paths, env};
}

} // namespace

// Runs the same repair that runConnectCommand does at its start, but without an account or a
// connection. Returns 0 when nothing is reported as unrestored, 1 when something is, and 2 for bad
// arguments.
int runRepairNetworkCommand(const QStringList &args)
{
    QHash<QString, QString> options;
    for (int i = 2; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if ((arg == QLatin1StringView("--platform") || arg == QLatin1StringView("--system-tools")) && i + 1 < args.size()) {
            // The key loses its two dashes to match the names hostSetup looks up. An option given
            // twice keeps its last value.
            options.insert(arg.mid(2), args.at(++i));
        } else {
            complain(QStringLiteral("unknown or incomplete option: ") + arg);
            return usage();
        }
    }
    const std::optional<HostSetup> setup = hostSetup(options);
    if (!setup) {
        return usage();
    }
    app::HostApp hostApp(setup->paths, setup->engine);
    const QStringList done = hostApp.repairNetworkBlocking();
    for (const QString &line : done) {
        say(line);
    }
    if (done.isEmpty()) {
        say(QStringLiteral("nothing to repair: no journal, no engine and no DNS backup were left behind"));
    }
    for (const QString &line : done) {
        // The repair reports through its text alone, so these words decide the exit code and must
        // stay in step with the lines HostApp returns.
        if (line.contains(QLatin1StringView("not restored"))) {
            return 1;
        }
    }
    return 0;
}

// Settles the arguments, the account and the host setup first, so that a mistake there ends the
// run before the network is touched. Then it repairs leftovers, adopts a session, connects and
// stays in the event loop until a signal. Returns 2 for bad arguments and 1 for a failure; a
// signal before the connection is up ends the process with 130.
int runConnectCommand(const QStringList &args)
{
    QHash<QString, QString> options;
    bool global = false;
    bool tun = false;
    bool accountStdin = false;
    for (int i = 2; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (arg == QLatin1StringView("--global")) {
            global = true;
        } else if (arg == QLatin1StringView("--tun")) {
            tun = true;
        } else if (arg == QLatin1StringView("--account-stdin")) {
            accountStdin = true;
        } else if (arg.startsWith(QLatin1StringView("--")) && tool::isSecretOption(arg.mid(2))) {
            complain(tool::secretOptionRefusal(arg.mid(2), accountStdinWay()));
            return 2;
        } else if ((arg == QLatin1StringView("--line") || arg == QLatin1StringView("--base-url")
                    || arg == QLatin1StringView("--endpoint-docs") || arg == QLatin1StringView("--platform")
                    || arg == QLatin1StringView("--system-tools"))
                   && i + 1 < args.size()) {
            options.insert(arg.mid(2), args.at(++i));
        } else {
            complain(QStringLiteral("unknown or incomplete option: ") + arg);
            return usage();
        }
    }
    const std::optional<std::pair<QString, QString>> account = givenAccount(accountStdin);
    // An empty first half marks an incomplete account. No account at all passes this check, and
    // the stored session is read further down.
    if (account && account->first.isEmpty()) {
        complain(QStringLiteral("the account needs both its authorization value and its client token: pass them in "
                                "VEXIL_AUTH and VEXIL_TOKEN (or ")
                 + accountStdinWay() + u')');
        return usage();
    }

    const std::optional<HostSetup> setup = hostSetup(options);
    if (!setup) {
        return usage();
    }
    const platform::Os os = setup->os;
    // With VEXIL_STALL_WATCHDOG=1: every long turn of the event loop is shown
    // as it happens, and the longest one at the end.
    std::unique_ptr<app::StallWatchdog> watchdog;
    if (app::StallWatchdog::wanted()) {
        watchdog = std::make_unique<app::StallWatchdog>();
        QObject::connect(watchdog.get(), &app::StallWatchdog::stalled, [](qint64 ms, const QString &what) {
            say(QStringLiteral("event loop stalled %1 ms: %2").arg(ms).arg(what));
        });
    }
    const auto longestTurn = [&watchdog] {
        if (watchdog) {
            say(QStringLiteral("longest event loop stall: %1 ms (%2)").arg(watchdog->longestMs()).arg(watchdog->longestWhat()));
        }
    };
    app::HostApp hostApp(setup->paths, setup->engine);
    // A start like the program's: what an unclean end left changed comes back first.
    for (const QString &line : hostApp.repairNetworkBlocking()) {
        say(QStringLiteral("repair ") + line);
    }
    // A failure here is reported but does not end the run.
    if (const Status rules = hostApp.engine().ensureCnRuleSets(); !rules) {
        complain(QStringLiteral("rule sets: ") + rules.error());
    }
    commands::HostCommands &host = hostApp.commands();
    app::SettingsAccess settings(host);

    const QString baseUrl = options.value(QStringLiteral("base-url"), build::kPanelBaseUrl);
    const QStringList docs = options.contains(QStringLiteral("endpoint-docs"))
        ? panel::endpointDocumentUrls(options.value(QStringLiteral("endpoint-docs")), {})
        : panel::builtEndpointDocumentUrls();
    panel::EndpointList endpoints(host, settings, {QUrl(baseUrl).host(), docs, nullptr});
    panel::PanelClient panel(host, endpoints, {baseUrl, os == platform::Os::MacOS, os == platform::Os::Windows});
    app::SessionStore session(settings);

    connection::ControllerConfig config;
    config.isMac = os == platform::Os::MacOS;
    config.isWindows = os == platform::Os::Windows;
    config.remoteDnsTlsName = build::kRemoteDnsTlsName;
    // Built after the host, panel and session it is handed, and therefore destroyed before them.
    connection::ConnectionController controller(host, panel, session, config);
    // Hooked up before connect() is called, so that phases are shown from the first one.
    QObject::connect(&controller, &connection::ConnectionController::phaseReported, [](const QString &phase) {
        say(QStringLiteral("phase ") + phase);
    });

    try {
        // The cached endpoints are loaded before the refresh, and both waits finish before
        // chooseLine makes its request through the panel client.
        auto loading = endpoints.loadCachedEndpoints();
        app::blockingWait(std::move(loading));
        auto refreshing = endpoints.refreshEndpoints();
        app::blockingWait(std::move(refreshing));

        connection::SessionSnapshot s;
        // A given account replaces the stored session entirely. The stored line is not read
        // either, so without --line the selection stays at the snapshot's default.
        if (account) {
            s.loggedIn = true;
            s.authData = account->first;
            s.clientToken = account->second;
        } else {
            auto reading = session.readStored();
            s = app::blockingWait(std::move(reading));
            if (!s.loggedIn) {
                complain(QStringLiteral("not signed in: sign in with the program first, or pass the account in VEXIL_AUTH and "
                                        "VEXIL_TOKEN (or ")
                         + accountStdinWay() + u')');
                return 1;
            }
        }
        auto choosing = chooseLine(panel, s.authData, options.value(QStringLiteral("line")), s.selectedLineJson);
        s.selectedLineJson = app::blockingWait(std::move(choosing));
        // The options override what was stored: without --global or --tun the mode is off for this
        // run, even if the stored session had it on.
        s.clashGlobal = global;
        s.tunMode = tun;
        // The controller works from this session object, so the snapshot has to be in place before
        // connect().
        session.adopt(s);
    } catch (...) {
        complain(failureMessage(std::current_exception()));
        return 1;
    }

    // A termination signal before the connection is up ends the run the way
    // the program's quit does: whatever is under way stops, and the exit
    // clean-up puts the network settings back.
    std::function<void()> onTermination = [&hostApp, &longestTurn] {
        say(QStringLiteral("quitting"));
        hostApp.runExitCleanup();
        say(QStringLiteral("quit"));
        longestTurn();
        // _Exit neither runs destructors nor flushes stdio, which is why the clean-up is called
        // explicitly above and the output is flushed here. The code 130 is the shell's 128 + 2 for
        // SIGINT, and it is used for the other signals too.
        std::fflush(stdout);
        std::_Exit(130);
    };
    // Read at each signal: once connected, a signal disconnects instead.
    app::routeTerminationSignals(&hostApp, [&onTermination] { onTermination(); });

    QElapsedTimer clock;
    clock.start();
    say(QStringLiteral("connecting"));
    try {
        auto connecting = controller.connect();
        app::blockingWait(std::move(connecting));
    } catch (...) {
        complain(QStringLiteral("connect failed: ") + controller.errorMessageText() + QStringLiteral(" (")
                 + failureMessage(std::current_exception()) + u')');
        // Takes back whatever the failed connect had already set up. An error here is swallowed
        // because the connect failure has been reported and the result is 1 either way.
        try {
            auto stopping = controller.disconnect();
            app::blockingWait(std::move(stopping));
        } catch (...) {
        }
        return 1;
    }
    // If the stored line cannot be read, an empty Line stands in, so only the name in the message
    // suffers.
    const connection::Line line = connection::Line::fromLineJson(session.selectedLineJson()).value_or(connection::Line{});
    say(QStringLiteral("connected to %1 in %2 ms; %3 mode; proxy 127.0.0.1:15490; controller %4")
            .arg(line.name)
            .arg(clock.elapsed())
            .arg(global ? QStringLiteral("global") : QStringLiteral("rule"), controller.controllerBase()));

    // Traffic until a termination signal; the stream comes back if the engine
    // drops it.
    QWebSocket traffic;
    // Without this the socket would follow an application-wide proxy, if one is set.
    traffic.setProxy(QNetworkProxy::NoProxy);
    QObject::connect(&traffic, &QWebSocket::textMessageReceived, [](const QString &message) {
        // Text that is not a JSON object gives an empty one, and a missing field reads as 0, so a
        // bad sample shows as "0 B/s".
        const QJsonObject sample = QJsonDocument::fromJson(message.toUtf8()).object();
        say(QStringLiteral("traffic up %1 down %2")
                .arg(rate(sample.value(QStringLiteral("up")).toDouble()), rate(sample.value(QStringLiteral("down")).toDouble())));
    });
    // Shared by the two handlers below: it tells a stream the engine dropped, which is reopened,
    // from one closed on purpose.
    bool stopping = false;
    QObject::connect(&traffic, &QWebSocket::disconnected, [&] {
        if (!stopping) {
            // Waits a second between attempts rather than retrying in a tight loop, and asks for
            // the address anew each time. Using the socket as context cancels the timer if the
            // socket is destroyed first.
            QTimer::singleShot(1000, &traffic, [&] { traffic.open(QUrl(controller.trafficUrl())); });
        }
    });
    traffic.open(QUrl(controller.trafficUrl()));

    int exitCode = 0;
    // Replaces the quit handler now that there is a connection to take down. It ends the event
    // loop instead of the process, so the function returns normally and its locals are destroyed.
    onTermination = [&] {
        // A further signal while the disconnect is still being waited for stops here, so a second
        // one is not started.
        if (stopping) {
            return;
        }
        // Must be set before close(), whose disconnected signal would otherwise schedule a
        // reconnect.
        stopping = true;
        traffic.close();
        say(QStringLiteral("disconnecting"));
        try {
            auto disconnecting = controller.disconnect();
            app::blockingWait(std::move(disconnecting));
            say(QStringLiteral("disconnected"));
        } catch (...) {
            complain(QStringLiteral("disconnect failed: ") + failureMessage(std::current_exception()));
            exitCode = 1;
        }
        // Reached after a failed disconnect as well; otherwise the command would stay in its event
        // loop with the traffic stream closed.
        QCoreApplication::exit(exitCode);
    };
    QCoreApplication::exec();
    longestTurn();
    return exitCode;
}
