// The program's own waits at launch: the first screen drawn with its content
// for a new user (sign-in) and a returning one (home), and the reconnect at
// start; beside them a window that draws one rectangle, the floor of any launch.

#include "connect_bench.h"

#include "panel/endpoints.h"
#include "support/headless_client.h"
#include "test_support.h"
#include "vexil/build_settings.h"

#include <QDir>
#include <QGuiApplication>
#include <QHostAddress>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSGRendererInterface>
#include <QTemporaryDir>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <optional>

namespace bench {

namespace {

using Json = nlohmann::json;

// Only a build whose every address is on loopback is launched here: the
// program would otherwise call a real panel.
std::optional<quint16> loopbackPanelPort()
{
    QStringList urls = vexil::panel::builtEndpointDocumentUrls();
    urls << vexil::build::kPanelBaseUrl << vexil::build::kDelayProbeUrl << vexil::build::kLatestDomainUrl
         << vexil::build::kIpLookupUrls;
    for (const QString &text : urls) {
        const QUrl url(text);
        const QString host = url.host();
        // QHostAddress reads only numeric addresses and looks nothing up: a host name other than
        // localhost, or an empty host, gives a null address, which is not loopback, and so refuses
        // the build.
        if (host != QLatin1StringView("localhost") && !QHostAddress(host).isLoopback()) {
            return std::nullopt;
        }
    }
    const QUrl base(vexil::build::kPanelBaseUrl);
    return base.port() > 0 ? std::optional<quint16>(quint16(base.port())) : std::nullopt;
}

QProcessEnvironment programEnvironment(const QString &home, bool xvfb)
{
    QProcessEnvironment env = vexil::test::clientEnvironment(home);
    env.remove(QStringLiteral("VEXIL_STALL_WATCHDOG")); // as a user runs it
    // No desktop named: the desktop's own proxy settings stay as they are.
    env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QString());
    // Without a virtual display Qt must draw offscreen; with one, the platform stays as
    // clientEnvironment left it.
    if (!xvfb) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    return env;
}

// What a launch printed, with the time from the spawn to each mark.
struct Launch {
    // Below zero means the mark has not been seen. launch() tests for that, so a repeated line
    // cannot move a time already taken.
    double firstFrameMs = -1;
    double firstScreenMs = -1;
    QString screen;
    double connectedMs = -1;
    // Empty when the launch reached its goal; otherwise the reason, followed by the end of the
    // program's output.
    QString failure;
};

// How far a launch is followed. The steps add up: Connected also waits for the first frame and the
// first screen.
enum class Until { FirstFrame, FirstScreen, Connected };

// Starts the program, follows its output until the wanted mark, then ends it. Times come from the
// clock here, read when a line arrives, and not from the figure printed in the line, so they
// include the start of the process itself.
Launch launch(const QString &program, const QStringList &args, const QProcessEnvironment &env, Until until)
{
    static const QRegularExpression frame(QStringLiteral("first frame \\d+ ms after launch"));
    static const QRegularExpression screen(QStringLiteral("first screen (\\S*) drawn \\d+ ms after launch"));
    static const QRegularExpression phase(QStringLiteral("connection phase (\\w+)"));
    QProcess p;
    p.setProcessEnvironment(env);
    // One stream for both channels: a mark is found whichever one it was printed on, and the text
    // of a failure holds both.
    p.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    p.start(program, args);
    Launch l;
    QByteArray out;
    qsizetype parsed = 0;
    const auto readLines = [&] {
        out += p.readAll();
        // Only whole lines are matched, and parsed stays at the start of the unfinished one. If a
        // read ends in "first fra", that piece waits and is matched once, when the rest and its
        // line break arrive. The bytes already parsed stay in out for the failure text.
        for (qsizetype end = out.indexOf('\n', parsed); end >= 0; end = out.indexOf('\n', parsed)) {
            const QString line = QString::fromUtf8(out.mid(parsed, end - parsed));
            parsed = end + 1;
            if (l.firstFrameMs < 0 && frame.match(line).hasMatch()) {
                l.firstFrameMs = msSince(clock);
            } else if (const auto shown = screen.match(line); l.firstScreenMs < 0 && shown.hasMatch()) {
                l.firstScreenMs = msSince(clock);
                l.screen = shown.captured(1);
            } else if (const auto step = phase.match(line); step.hasMatch()) {
                if (step.captured(1) == QLatin1StringView("connected") && l.connectedMs < 0) {
                    l.connectedMs = msSince(clock);
                } else if (step.captured(1) == QLatin1StringView("error") && until == Until::Connected) {
                    l.failure = QStringLiteral("the reconnect failed");
                }
            }
        }
    };
    const auto done = [&] {
        return l.firstFrameMs >= 0 && (until == Until::FirstFrame || l.firstScreenMs >= 0)
            && (until != Until::Connected || l.connectedMs >= 0);
    };
    while (!done() && l.failure.isEmpty()) {
        // The state is taken before the read. A program that ends during the wait gets one more
        // round, so its last lines are read before the launch is called a failure. A program that
        // could not be started ends up here too.
        const bool ended = p.state() == QProcess::NotRunning;
        p.waitForReadyRead(2);
        readLines();
        if (ended && !done()) {
            l.failure = QStringLiteral("ended before it was done");
        } else if (clock.elapsed() > 60000) {
            l.failure = QStringLiteral("not done after 60 s");
        }
    }
    // Asked to end as the system asks, so the exit clean-up runs. Only while
    // it runs: the pid of an ended process reads 0, which would signal us.
    if (p.state() != QProcess::NotRunning && p.processId() > 0) {
        ::kill(pid_t(p.processId()), SIGTERM);
    }
    // The exit clean-up gets 15 s before the process is killed. waitForFinished also returns false
    // for a process that has already ended; kill then has nothing to do.
    if (!p.waitForFinished(15000)) {
        p.kill();
        p.waitForFinished(5000);
    }
    if (!l.failure.isEmpty()) {
        // What was printed during the exit is still buffered in the process object and is added
        // before the last 3000 bytes are taken.
        l.failure += QStringLiteral("; it said:\n") + QString::fromUtf8((out + p.readAll()).right(3000));
    }
    return l;
}

// The demo account signed in through `vexil-tool panel`, as settings.json
// keeps it for a user who chose a line; empty when the panel refused.
Json signedInSettings(const QString &base)
{
    const auto tool = [&base](QStringList args, const QProcessEnvironment &env) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.setStandardErrorFile(QProcess::nullDevice());
        args.prepend(QStringLiteral("panel"));
        args << QStringLiteral("--base-url") << base << QStringLiteral("--endpoint-docs")
             << base + QStringLiteral("/endpoints/primary.json");
        p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/vexil-tool"), args);
        p.waitForFinished(30000);
        // Parsed without exceptions: output that is empty or not JSON, as after a tool that did
        // not start or ran out of time, gives a discarded value, which fails the is_object and
        // is_array checks below.
        return Json::parse(p.readAllStandardOutput().toStdString(), nullptr, false);
    };
    QProcessEnvironment withPassword = QProcessEnvironment::systemEnvironment();
    withPassword.insert(QStringLiteral("VEXIL_PASSWORD"), QStringLiteral("demo-password"));
    const Json login = tool({QStringLiteral("login"), QStringLiteral("--email"), QStringLiteral("demo@example.com")}, withPassword);
    if (!login.is_object() || !login.contains("authData") || !login.contains("token")) {
        // Empty braces make a JSON null, which runLaunchSteps tests for with is_null.
        return {};
    }
    const std::string auth = login["authData"];
    const Json lines = tool({QStringLiteral("fetchUserServers")},
                            vexil::test::withAccount(QProcessEnvironment::systemEnvironment(), QString::fromStdString(auth)));
    // An empty list counts as a failure as well, because the settings need a first line to name as
    // the chosen one.
    if (!lines.is_array() || lines.empty()) {
        return {};
    }
    // The install id must match the one prepareReturningHome writes to install_id. The chosen line
    // is stored as a string of JSON text, not as a nested object, hence the dump.
    return Json{{"appLastInstallId", "linux-1"},
                {"accountLoggedIn", true},
                {"accountAuthData", auth},
                {"accountClientToken", login["token"]},
                {"boardSelectedUserServerJson", lines.front().dump()},
                {"panelApiPaths", {{"base", base.toStdString()}, {"paths", "v2"}}}};
}

// A returning user's data folder: the install it signed in with, the
// autostart choice made at the first start, the session.
bool prepareReturningHome(const QString &home, const Json &settings)
{
    // The trailing slash has to stay: the file names below are simply appended.
    const QString data = QDir(home).filePath(QStringLiteral(".local/share/VEXIL/"));
    return vexil::test::writeFile(data + QStringLiteral("install_id"), "linux-1")
        && vexil::test::writeFile(data + QStringLiteral("autostart_initialized"), "1")
        && vexil::test::writeFile(data + QStringLiteral("settings.json"), QByteArray::fromStdString(settings.dump()));
}

// A failed run adds no time, so the -1 of an unseen mark never gets among the samples. Times from
// earlier runs stay, and a later failure replaces the text of an earlier one.
void record(Results &results, const QString &key, double ms, const QString &failure)
{
    if (!failure.isEmpty()) {
        results[key].failure = failure;
    } else {
        results[key].ms.push_back(ms);
    }
}

} // namespace

// Signs in once against panel-sim and uses those settings in every run. A run launches the bare
// window, then the program with an empty home, then with a returning user's home.
void runLaunchSteps(int runs, bool xvfb, Results &results)
{
    const std::optional<quint16> port = loopbackPanelPort();
    const QStringList keys = {QStringLiteral("launchNew"), QStringLiteral("launchReturning"), QStringLiteral("reconnect")};
    if (!port) {
        for (const QString &key : keys) {
            results[key].note = QStringLiteral("skipped: this build's panel addresses are not on loopback");
        }
        return;
    }
    // The port is fixed by the build, so no other can be chosen. A server already there would also
    // pass the wait for panel-sim below.
    if (vexil::test::portOpen(*port)) {
        results[QStringLiteral("reconnect")].failure =
            QStringLiteral("127.0.0.1:%1, the panel address of this build, is taken").arg(*port);
        return;
    }
    QProcess sim;
    sim.start(QCoreApplication::applicationDirPath() + QStringLiteral("/panel-sim"), {QStringLiteral("--port"), QString::number(*port)});
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(*port);
    // The open port is the sign that panel-sim is up. If it does not open within 15 s the settings
    // stay null, the loop is skipped, and the simulator is still stopped at the end.
    const Json settings = waitUntil([&] { return vexil::test::portOpen(*port); }, 15000) ? signedInSettings(base) : Json{};
    if (settings.is_null()) {
        results[QStringLiteral("reconnect")].failure = QStringLiteral("could not sign in to panel-sim at ") + base;
    }

    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/vexil");
    for (int i = 0; i < runs && !settings.is_null(); ++i) {
        QProcessEnvironment floorEnv = QProcessEnvironment::systemEnvironment();
        if (!xvfb) {
            floorEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        }
        const Launch floor = launch(QCoreApplication::applicationFilePath(), {QStringLiteral("--minimal-window")}, floorEnv, Until::FirstFrame);
        record(results, QStringLiteral("floor.window"), floor.firstFrameMs, floor.failure);

        // A new folder for each run: files left by an earlier launch could make this user a
        // returning one.
        QTemporaryDir fresh;
        const Launch newUser = launch(program, {}, programEnvironment(fresh.path(), xvfb), Until::FirstScreen);
        // The time counts only if the right screen was drawn. A failure of the launch itself goes
        // first below, since the screen may then be empty.
        const QString notSignIn = newUser.screen == QLatin1StringView("/login")
            ? QString() : QStringLiteral("the first screen was %1, not /login").arg(newUser.screen);
        record(results, QStringLiteral("launchNew"), newUser.firstScreenMs, newUser.failure.isEmpty() ? notSignIn : newUser.failure);
        // The first frame does not depend on which screen followed, so a wrong screen does not
        // spoil this figure.
        record(results, QStringLiteral("firstFrame"), newUser.firstFrameMs, newUser.failure);

        QTemporaryDir returning;
        if (!prepareReturningHome(returning.path(), settings)) {
            results[QStringLiteral("reconnect")].failure = QStringLiteral("could not write the returning user's files");
            break;
        }
        // One launch gives two figures, the home screen and the reconnect.
        const Launch back = launch(program, {}, programEnvironment(returning.path(), xvfb), Until::Connected);
        const QString notHome = back.screen == QLatin1StringView("/")
            ? QString() : QStringLiteral("the first screen was %1, not home").arg(back.screen);
        record(results, QStringLiteral("launchReturning"), back.firstScreenMs, back.failure.isEmpty() ? notHome : back.failure);
        record(results, QStringLiteral("reconnect"), back.connectedMs, back.failure);
        // The exit took the engine down; the next launch needs its ports.
        const QString fakeState = returning.filePath(QStringLiteral("fake-tools"));
        if (!waitUntil([&] { return !engineAlive(fakeState) && enginePortsFree(); }, 20000)) {
            results[QStringLiteral("reconnect")].failure = QStringLiteral("the program's engine still runs 20 s after its exit");
            break;
        }
        // Checked after the wait for the engine. Only a failed returning launch ends the runs; a
        // failed floor or new-user launch lets them go on.
        if (!back.failure.isEmpty()) {
            break;
        }
    }
    sim.terminate();
    sim.waitForFinished(5000);
}

// Prints the "first frame" line that launch() looks for, so the floor is timed by the same clock
// and loop as the program.
int minimalWindowMain(int argc, char *argv[])
{
    QElapsedTimer sinceLaunch;
    sinceLaunch.start();
    QGuiApplication app(argc, argv);
    // The renderer the program picks without a graphics device.
    if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND") && !qEnvironmentVariableIsSet("QSG_RHI_BACKEND")
        && QDir(QStringLiteral("/dev/dri")).entryList(QDir::System | QDir::NoDotAndDotDot).isEmpty()) {
        // This has to come before the first window exists, so before loadData. A backend named in
        // the environment wins over it.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
    QQmlApplicationEngine engine;
    engine.loadData("import QtQuick\n"
                    "Window { width: 390; height: 844; visible: true\n"
                    "    Rectangle { anchors.fill: parent; color: \"#f4f5f7\" } }\n");
    auto *window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    if (!window) {
        return 1;
    }
    // With a threaded render loop frameSwapped comes from the render thread; the queued connection
    // runs this on the main thread.
    QObject::connect(window, &QQuickWindow::frameSwapped, &app, [&sinceLaunch] {
        std::printf("first frame %lld ms after launch\n", static_cast<long long>(sinceLaunch.elapsed()));
        // Output to a pipe is buffered in blocks; without the flush the line would arrive only at
        // exit and the time would include the shutdown.
        std::fflush(stdout);
        QCoreApplication::quit();
    }, Qt::QueuedConnection);
    return QGuiApplication::exec();
}

} // namespace bench
