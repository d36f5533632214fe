// panel-sim: a board-panel simulator on loopback for developing and testing
// the client while the real panel is out of reach. It keeps its records in
// memory, starting from a built-in demo data set (or a seed file).

#include "demo_data.h"
#include "sim.h"
#include "subscription.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

using namespace panelsim;

namespace {

// Turns the command line into a running simulator that serves until a signal ends it. The
// arguments are parsed into one options record, which carries the first problem found as text, and
// nothing is built or opened while that text is set. The data set is then made for the chosen
// flavour, overlaid with the seed file if there is one, and handed to the simulator, which gets
// its settings and faults before it starts to listen. Termination signals reach the event loop
// through a socket pair, so the process leaves by way of main with status 0.
const char kUsage[] =
    "Usage: panel-sim [options]\n"
    "\n"
    "  --port N                 port to serve on (default 18080; 0 picks a free one)\n"
    "  --listen ADDR            loopback address to serve on; repeat for several\n"
    "                           (default 127.0.0.1; all share one port)\n"
    "  --seed FILE              JSON whose top-level members replace those of the demo data\n"
    "  --print-seed             print the built-in demo data set as JSON and exit\n"
    "  --subscribe-form FORM    json | legacy | uri | uri-base64 | empty (default json)\n"
    "  --pay-after-checks N     a checked-out order is paid at its Nth status check (0: never)\n"
    "  --auth-status N          status of refused authorisation, 403 (default) or 401\n"
    "  --delay-ms N             hold back every answer N ms\n"
    "  --fault FAULT            kind=...,path=...[,status=N][,delay_ms=N][,message=...]\n"
    "                           [,listen=ADDR][,times=N]; kinds: delay status drop status0\n"
    "                           success-false; repeat for several\n"
    "  --endpoint-ip ADDR       an entry of the endpoint documents, in order; \"listen\"\n"
    "                           stands for the listen addresses (default: just those)\n"
    "  --email-code CODE        send this e-mail code instead of a random one\n"
    "  --public-ipv4 ADDR       answer of /ip/1 and /ip/2 (default: the caller's address)\n"
    "  --public-ipv6 ADDR       answer of /ip/3 and /ip/4 (default: none, they answer 503)\n"
    "  --invite-stat FORM       \"stat\" of /api/v1/user/invite/fetch: list (default) | object\n"
    "  --flavour NAME           newer (default): Xboard of today | xboard-2025: Xboard of 2025-01 to 2025-07\n"
    "                           | v2board: V2Board 1.7.4\n"
    "  -h, --help               this text\n";

// The defaults here are what a run without arguments uses, except for the listen list, which
// parseArguments fills at its end. The other fields mean nothing until error has been found empty,
// because a refused value may already be stored.
struct Options {
    quint16 port = 18080;
    QList<QHostAddress> listen;
    QString seed;
    bool printSeed = false;
    QList<Fault> faults;
    Settings settings;
    // The first problem met, ready to print; empty means that every argument was accepted.
    QString error;
    bool help = false;
};

// Walks the arguments once and stops at the first error. Both "--port 8080" and "--port=8080" are
// understood, through the two helpers take and number, which work on the current argument.
Options parseArguments(const QStringList &args)
{
    Options o;
    for (qsizetype i = 1; i < args.size() && o.error.isEmpty(); ++i) {
        const QString arg = args[i];
        QString flag = arg;
        QString value;
        bool hasValue = false;
        // Splits at the first "=" only, so a value may contain more of them:
        // "--fault=kind=status,path=/x" gives the flag "--fault" and the value
        // "kind=status,path=/x". Arguments without the leading "--" stay whole.
        if (const qsizetype eq = arg.indexOf(u'='); arg.startsWith(QLatin1String("--")) && eq > 0) {
            flag = arg.left(eq);
            value = arg.mid(eq + 1);
            hasValue = true;
        }
        // Puts the option's value into value, or sets the error and returns false. Options without
        // a value never call it.
        const auto take = [&]() -> bool {
            if (hasValue) {
                return true;
            }
            if (i + 1 >= args.size()) {
                o.error = QStringLiteral("%1 needs a value").arg(flag);
                return false;
            }
            // Moves the loop's own index, so that the next round does not read the value as an
            // option. The following argument is taken whatever it looks like: "--seed --help"
            // names a file called "--help".
            value = args[++i];
            return true;
        };
        // Both limits are allowed values. On failure the target keeps what it had and only the
        // error is set.
        const auto number = [&](int low, int high, int *out) {
            if (!take()) {
                return;
            }
            bool ok = false;
            const int n = value.toInt(&ok);
            if (!ok || n < low || n > high) {
                o.error = QStringLiteral("%1: \"%2\" is not a number from %3 to %4").arg(flag, value).arg(low).arg(high);
                return;
            }
            *out = n;
        };
        if (flag == QLatin1String("-h") || flag == QLatin1String("--help")) {
            o.help = true;
        } else if (flag == QLatin1String("--port")) {
            // Read as an int because number writes one; the range check is what makes the
            // narrowing to 16 bits lossless. 65535 passes, 65536 is refused instead of wrapping
            // round to 0.
            int port = 0;
            number(0, 65535, &port);
            o.port = quint16(port);
        } else if (flag == QLatin1String("--listen")) {
            if (take()) {
                const QHostAddress address(value);
                // Demo passwords and tokens are served here: never beyond this machine.
                if (address.isNull() || !address.isLoopback()) {
                    o.error = QStringLiteral("--listen: \"%1\" is not a loopback address").arg(value);
                } else {
                    o.listen << address;
                }
            }
        } else if (flag == QLatin1String("--seed")) {
            if (take()) {
                o.seed = value;
            }
        } else if (flag == QLatin1String("--print-seed")) {
            o.printSeed = true;
        } else if (flag == QLatin1String("--subscribe-form")) {
            if (take()) {
                if (!subscriptionForms().contains(value)) {
                    o.error = QStringLiteral("--subscribe-form: one of %1").arg(subscriptionForms().join(u", "));
                }
                o.settings.subscribeForm = value;
            }
        } else if (flag == QLatin1String("--pay-after-checks")) {
            number(0, 1000000, &o.settings.payAfterChecks);
        } else if (flag == QLatin1String("--auth-status")) {
            if (take()) {
                // Compared as text, so the conversion below cannot fail for an accepted value;
                // "0401" is refused although it would convert to 401.
                if (value != QLatin1String("401") && value != QLatin1String("403")) {
                    o.error = QStringLiteral("--auth-status: 401 or 403");
                }
                o.settings.authFailureStatus = value.toInt();
            }
        } else if (flag == QLatin1String("--delay-ms")) {
            number(0, 600000, &o.settings.delayMs);
        } else if (flag == QLatin1String("--fault")) {
            if (take()) {
                QString problem;
                const Fault fault = Fault::fromOption(value, &problem);
                if (!problem.isEmpty()) {
                    o.error = QStringLiteral("--fault: ") + problem;
                }
                // Repeated options add up, and main hands the faults to the simulator in the order
                // given.
                o.faults << fault;
            }
        } else if (flag == QLatin1String("--endpoint-ip")) {
            if (take()) {
                // Not checked as an address, since the word "listen" is a valid entry too.
                o.settings.endpointIps << value;
            }
        } else if (flag == QLatin1String("--email-code")) {
            if (take()) {
                o.settings.fixedEmailCode = value.trimmed();
            }
        } else if (flag == QLatin1String("--public-ipv4")) {
            if (take()) {
                o.settings.publicIpv4 = value.trimmed();
            }
        } else if (flag == QLatin1String("--public-ipv6")) {
            if (take()) {
                o.settings.publicIpv6 = value.trimmed();
            }
        } else if (flag == QLatin1String("--invite-stat")) {
            if (take()) {
                if (value != QLatin1String("list") && value != QLatin1String("object")) {
                    o.error = QStringLiteral("--invite-stat must be list or object");
                }
                o.settings.inviteStatForm = value;
            }
        } else if (flag == QLatin1String("--flavour")) {
            if (take()) {
                if (!knownFlavour(value)) {
                    o.error = QStringLiteral("--flavour must be newer, xboard-2025 or v2board");
                }
                o.settings.flavour = value;
            }
        } else {
            o.error = QStringLiteral("unknown option %1").arg(arg);
        }
    }
    // Filled in only after the loop: as a preset in Options, the default would stay in the list
    // beside the addresses the user asked for.
    if (o.listen.isEmpty()) {
        o.listen << QHostAddress(QHostAddress::LocalHost);
    }
    return o;
}

// SIGTERM and SIGINT arrive on a socket pair, so the handler only writes a byte.
int g_signalPipe[2] = {-1, -1};

// Runs in signal context, where only async-signal-safe calls are allowed. write is one of them;
// QCoreApplication::exit is not, so that call is left to the notifier.
void onSignal(int)
{
    const char byte = 1;
    const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
    (void)written;
}

// Needs the application object, which owns the notifier. A signal that comes before the event loop
// runs is not lost: its byte waits in the socket until the notifier can see it.
void installSignalHandlers(QCoreApplication &app)
{
    // Without the pair the handlers are not installed, and both signals keep their default effect
    // of ending the process at once.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0) {
        return;
    }
    auto *notifier = new QSocketNotifier(qintptr(g_signalPipe[0]), QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char byte = 0;
        // Takes the byte out of the socket, as the notifier would fire again for as long as data
        // is waiting.
        const ssize_t got = ::read(g_signalPipe[0], &byte, 1);
        (void)got;
        QCoreApplication::exit(0);
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Lets system calls that a signal interrupts resume where the system supports it, instead of
    // failing with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

// Returns the exit status, so that main can report and leave in one statement. It is for problems
// that come after parsing, where the usage text would not help.
int fail(const QString &message)
{
    std::fprintf(stderr, "panel-sim: %s\n", qPrintable(message));
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    // A client that hangs up mid-answer is no reason to die.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);

    const Options options = parseArguments(QCoreApplication::arguments());
    // Checked before help, so "--help --bogus" reports the unknown option and ends with 2.
    if (!options.error.isEmpty()) {
        std::fprintf(stderr, "panel-sim: %s\n\n%s", qPrintable(options.error), kUsage);
        return 2;
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }

    // Only v2board has its own lines; newer and xboard-2025 start from the same data. The times in
    // it are set around the present, so two runs do not print identical seeds.
    Json data = demoDataSet(PanelState::now(), options.settings.flavour == QLatin1String("v2board"));
    // Leaves before the seed file is looked at: together with --seed, this still prints the
    // built-in data and the file is not opened.
    if (options.printSeed) {
        std::fputs(data.dump(2).c_str(), stdout);
        std::fputs("\n", stdout);
        return 0;
    }
    if (!options.seed.isEmpty()) {
        QFile file(options.seed);
        if (!file.open(QIODevice::ReadOnly)) {
            return fail(QStringLiteral("--seed: cannot read %1: %2").arg(options.seed, file.errorString()));
        }
        const QByteArray text = file.readAll();
        // With exceptions switched off, a syntax error yields a discarded value, which is not an
        // object. The one check below therefore catches broken JSON, an empty file and a top-level
        // array alike.
        const Json seed = Json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
        if (!seed.is_object()) {
            return fail(QStringLiteral("--seed: %1 is not a JSON object").arg(options.seed));
        }
        data = mergeSeed(std::move(data), seed);
    }

    installSignalHandlers(app);
    PanelSim sim(std::move(data), &app);
    // Settings and faults go in before start, so that even the first request meets them.
    sim.state().settings = options.settings;
    for (const Fault &fault : options.faults) {
        sim.addFault(fault);
    }
    if (const QString error = sim.start(options.listen, options.port); !error.isEmpty()) {
        return fail(error);
    }

    // The one line on standard output: whoever started us reads the address here.
    std::printf("panel-sim listening at %s\n", qPrintable(sim.baseUrl()));
    // Standard output is usually block-buffered when it is a pipe; without the flush, a parent
    // process waiting for the address could wait for as long as the simulator runs.
    std::fflush(stdout);
    // Begins at the second address. The port is asked of the simulator because options.port still
    // reads 0 after "--port 0".
    for (qsizetype i = 1; i < options.listen.size(); ++i) {
        std::fprintf(stderr, "panel-sim: also listening at http://%s:%u\n", qPrintable(options.listen[i].toString()),
                     unsigned(sim.port()));
    }
    // Passwords stay out of the log, the demo one too; the README names it.
    std::fprintf(stderr, "panel-sim: demo account demo@example.com (simulator test data, see README.md)\n");
    std::fflush(stderr);
    return app.exec();
}
