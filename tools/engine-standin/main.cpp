// sing-box stand-in: the engine's command line, refusals, log lines,
// controller API and local proxy port, for machines where the real engine
// cannot run. What it does not do: speak any proxy protocol to a server (the
// proxy port connects straight to the destination), create a TUN interface,
// resolve DNS for clients, or apply route rules.

#include "controller.h"
#include "engine_config.h"
#include "engine_log.h"
#include "engine_state.h"
#include "engine_version.h"
#include "mixed_inbound.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QSysInfo>
#include <QTimer>

#include <csignal>
#include <optional>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

using namespace standin;

namespace {

struct Options {
    QString command;
    QStringList configs;
    QString directory;
    QString error;
};

// The engine's flags may stand before or after the command.
Options parseArguments(const QStringList &args)
{
    Options options;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &arg = args[i];
        const auto takeValue = [&](const QString &flag, QString *out) {
            if (arg == flag) {
                if (i + 1 >= args.size()) {
                    options.error = QStringLiteral("flag needs an argument: %1").arg(flag);
                    return true;
                }
                *out = args[++i];
                return true;
            }
            if (flag.startsWith(QLatin1String("--")) && arg.startsWith(flag + u'=')) {
                *out = arg.mid(flag.size() + 1);
                return true;
            }
            return false;
        };
        QString value;
        if (takeValue(QStringLiteral("-c"), &value) || takeValue(QStringLiteral("--config"), &value)) {
            options.configs << value;
        } else if (takeValue(QStringLiteral("-D"), &value) || takeValue(QStringLiteral("--directory"), &value)) {
            options.directory = value;
        } else if (arg == QLatin1String("--disable-color")) {
            // Colour never reaches a pipe anyway.
        } else if (arg == QLatin1String("-h") || arg == QLatin1String("--help")) {
            options.command = QStringLiteral("help");
        } else if (arg.startsWith(u'-')) {
            options.error = arg.startsWith(QLatin1String("--"))
                                ? QStringLiteral("unknown flag: %1").arg(arg)
                                : QStringLiteral("unknown shorthand flag: '%1' in %2").arg(arg.mid(1, 1), arg);
        } else if (options.command.isEmpty()) {
            options.command = arg;
        } else {
            options.error = QStringLiteral("unknown command \"%1\" for \"sing-box %2\"").arg(arg, options.command);
        }
        if (!options.error.isEmpty()) {
            break;
        }
    }
    return options;
}

void printUsage()
{
    std::fputs("Usage:\n"
               "  sing-box [command]\n\n"
               "Available Commands:\n"
               "  check       Check configuration\n"
               "  run         Run service\n"
               "  version     Print current version of sing-box\n\n"
               "Flags:\n"
               "  -c, --config stringArray   set configuration file path\n"
               "  -D, --directory string     set working directory\n"
               "      --disable-color        disable color output\n"
               "  -h, --help                 help for sing-box\n",
               stdout);
}

int printVersion()
{
    std::printf("sing-box version %s\n\n", qPrintable(engineVersion().full));
    std::printf("Environment: Qt %s %s/%s\n", qVersion(), qPrintable(QSysInfo::kernelType()),
                qPrintable(QSysInfo::currentCpuArchitecture()));
    std::printf("Tags: vexil-standin\n");
    std::printf("Note: VEXIL engine stand-in, not the real sing-box\n");
    return 0;
}

int fatalExit(const QString &message)
{
    log::fatal(message);
    return 1;
}

// -D: made when missing and entered, so relative paths of the configuration
// (log output, local rule sets, and -c itself) resolve there.
QString enterDirectory(const QString &directory)
{
    if (directory.isEmpty()) {
        return {};
    }
    if (!QDir().mkpath(directory)) {
        return QStringLiteral("create working directory %1: permission denied").arg(directory);
    }
    if (!QDir::setCurrent(directory)) {
        return QStringLiteral("set working directory: chdir %1: permission denied").arg(directory);
    }
    return {};
}

int envMilliseconds(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariable(name).toInt(&ok);
    return ok && value >= 0 ? value : fallback;
}

// SIGTERM and SIGINT arrive on a socket pair, so the handler does nothing but write a byte.
int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
    (void)written;
}

void installSignalHandlers()
{
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

// `check` decodes and makes the service, then stops: nothing is started, so
// tags named elsewhere, the log file and the ports are never looked up (local
// rule-set files are: making the router reads them).
int check(const Options &options)
{
    if (const QString problem = enterDirectory(options.directory); !problem.isEmpty()) {
        return fatalExit(problem);
    }
    try {
        for (const QString &path : options.configs) {
            const LoadResult loaded = loadConfig(path);
            if (!loaded.config) {
                return fatalExit(loaded.error);
            }
            if (const QString problem = createService(*loaded.config); !problem.isEmpty()) {
                return fatalExit(problem);
            }
        }
    } catch (const DeprecationStop &) {
        return 1;
    }
    return 0;
}

int run(QCoreApplication &app, const Options &options)
{
    QElapsedTimer startup;
    startup.start();

    installSignalHandlers();
    auto *signalNotifier = new QSocketNotifier(qintptr(g_signalPipe[0]), QSocketNotifier::Read, &app);
    QObject::connect(signalNotifier, &QSocketNotifier::activated, &app, [] {
        char byte = 0;
        const ssize_t got = ::read(g_signalPipe[0], &byte, 1);
        (void)got;
        QCoreApplication::exit(0);
    });

    // Fault switches for tests, read before anything can fail.
    const QString stderrLine = qEnvironmentVariable("VEXIL_STANDIN_STDERR_LINE");
    if (!stderrLine.isEmpty()) {
        std::fprintf(stderr, "%s\n", stderrLine.toUtf8().constData());
        std::fflush(stderr);
    }
    const int exitAfterMs = envMilliseconds("VEXIL_STANDIN_EXIT_AFTER_MS", -1);
    const int readyDelayMs = envMilliseconds("VEXIL_STANDIN_READY_DELAY_MS", 0);
    bool exitCodeOk = false;
    int exitCode = qEnvironmentVariable("VEXIL_STANDIN_EXIT_CODE").toInt(&exitCodeOk);
    if (!exitCodeOk) {
        exitCode = 1;
    }
    if (exitAfterMs >= 0) {
        QTimer::singleShot(exitAfterMs, &app, [exitCode] { QCoreApplication::exit(exitCode); });
    }

    if (const QString problem = enterDirectory(options.directory); !problem.isEmpty()) {
        return fatalExit(problem);
    }
    std::optional<EngineConfig> loadedConfig;
    try {
        LoadResult loaded = loadConfig(options.configs.value(0));
        if (!loaded.config) {
            return fatalExit(loaded.error);
        }
        loadedConfig = std::move(loaded.config);
        if (const QString problem = createService(*loadedConfig); !problem.isEmpty()) {
            return fatalExit(QStringLiteral("create service: ") + problem);
        }
    } catch (const DeprecationStop &) {
        return 1;
    }
    EngineConfig config = std::move(*loadedConfig);

    // The start, in the engine's order: the log file first, then the outbounds
    // and DNS, then the router with its rule sets; the listeners come last.
    Level level = Level::Info;
    log::parseLevel(config.log.level, &level);
    log::configure(config.log.disabled, level, config.log.timestamp, config.log.output);
    if (const QString problem = log::start(); !problem.isEmpty()) {
        return fatalExit(QStringLiteral("start service: start logger: ") + problem);
    }
    for (const auto &step : {checkOutboundsAndDns, checkRouter}) {
        if (const QString problem = step(config); !problem.isEmpty()) {
            return fatalExit(problem);
        }
    }

    auto *state = new EngineState(std::move(config), &app);
    QTimer::singleShot(readyDelayMs, &app, [state, &app, startup] {
        const EngineConfig &cfg = state->config();
        for (const RuleSetSpec &ruleSet : cfg.ruleSets) {
            if (ruleSet.type == QLatin1String("remote")) {
                warn(QStringLiteral("router: rule-set[%1] is remote; this engine build does not download it")
                         .arg(ruleSet.tag));
            }
        }
        for (const InboundSpec &inbound : cfg.inbounds) {
            const QString name = QStringLiteral("inbound/%1[%2]").arg(inbound.type, inbound.tag);
            if (inbound.type == QLatin1String("mixed") || inbound.type == QLatin1String("socks")
                || inbound.type == QLatin1String("http")) {
                auto *proxy = new ProxyInbound(inbound, state, &app);
                if (const QString problem = proxy->start(); !problem.isEmpty()) {
                    log::fatal(problem);
                    QCoreApplication::exit(1);
                    return;
                }
            } else if (inbound.type == QLatin1String("tun")) {
                // Only a warning: no interface can be made here, and the other inbounds still serve.
                warn(name + QStringLiteral(": TUN interface not created (engine stand-in); only the other inbounds run"));
            } else {
                warn(name + QStringLiteral(": inbound type not served by the engine stand-in"));
            }
        }
        // The engine opens the controller in the last step of its start, after the inbounds.
        if (cfg.controller) {
            auto *controller = new Controller(state, &app);
            if (const QString problem = controller->start(cfg.controller->address); !problem.isEmpty()) {
                log::fatal(problem);
                QCoreApplication::exit(1);
                return;
            }
        }
        info(QStringLiteral("sing-box started (%1s)").arg(double(startup.elapsed()) / 1000.0, 0, 'f', 2));
    });

    return app.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    log::startClock();
#ifdef Q_OS_LINUX
    // `pkill -x sing-box` matches this name, whatever the file was called.
    ::prctl(PR_SET_NAME, "sing-box", 0, 0, 0);
#endif
    // A peer that goes away mid-write is an error to handle, not a reason to die.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);

    const VersionChoice version = chooseVersion();
    if (!version.error.isEmpty()) {
        return fatalExit(version.error);
    }
    setEngineVersion(version.version);

    const Options options = parseArguments(QCoreApplication::arguments());
    if (!options.error.isEmpty()) {
        std::fprintf(stderr, "Error: %s\nRun 'sing-box --help' for usage.\n", qPrintable(options.error));
        return 1;
    }
    if (options.command.isEmpty() || options.command == QLatin1String("help")) {
        printUsage();
        return 0;
    }
    if (options.command == QLatin1String("version")) {
        return printVersion();
    }
    Options withConfig = options;
    if (withConfig.configs.isEmpty()) {
        withConfig.configs << QStringLiteral("config.json");
    }
    if (options.command == QLatin1String("check")) {
        return check(withConfig);
    }
    if (options.command == QLatin1String("run")) {
        if (withConfig.configs.size() > 1) {
            return fatalExit(QStringLiteral("merging several configuration files is not offered by this engine build"));
        }
        return run(app, withConfig);
    }
    std::fprintf(stderr, "Error: unknown command \"%s\" for \"sing-box\"\nRun 'sing-box --help' for usage.\n",
                 qPrintable(options.command));
    return 1;
}
