// What the user waits for, each wait beside its floor: connect, line and mode
// switches, TUN, the reconnect and the first screen at launch, disconnect.
// Real parts throughout: the program's controller and host modules (the macOS
// branches on the fake system tools of tests/fakes), the engine stand-in, the
// demo panel, the program itself for the launches; a temporary HOME for each.
//
//   bench_connect [--runs N] [--xvfb]
//
// The engine listens on the program's fixed ports (9090, 9091, 15490), and the
// launches start the demo panel on the build's panel address (127.0.0.1:18080
// by default): run it alone, e.g. in a network namespace of its own:
//
//   unshare -n sh -c 'ip link set lo up && build/bin/bench_connect --runs 5'
//
// --xvfb draws on the $DISPLAY of a running X server (xvfb-run -a ...)
// instead of the offscreen platform. Exits 1 when a step did not complete,
// never because of a time.

#include "connect_bench.h"

#include <QCommandLineParser>
#include <QLoggingCategory>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>

namespace {

using bench::Figures;
using bench::Results;

struct Row {
    const char *key;
    const char *label;
    QStringList floors; // summed: the least the step could take
};

const Row kRows[] = {
    {"connect", "1 press to connected", {"floor.fetch", "floor.engineStart"}},
    {"switchLine", "2 line switch (hot, selector)", {"floor.api"}},
    {"globalMode", "3 mode switch (controller API)", {"floor.api"}},
    {"tunOn", "4 mode switch, rebuild: TUN on", {"floor.engineStart"}},
    {"tunOff", "  mode switch, rebuild: TUN off", {"floor.engineStart"}},
    {"tunConnect", "5 TUN connect (fake osascript)", {"floor.fetch", "floor.engineStart"}},
    {"reconnect", "6 reconnect at start (launch)", {"floor.fetch", "floor.engineStart"}},
    {"launchNew", "7a launch to sign-in form drawn", {"floor.window"}},
    {"launchReturning", "7b launch to home drawn", {"floor.window"}},
    {"firstFrame", "  launch to first (empty) frame", {"floor.window"}},
    {"disconnect", "8 disconnect, engine gone", {"floor.engineStop"}},
    {"tunDisconnect", "  TUN disconnect, engine gone", {"floor.engineStop"}},
    {"engineLostProxy", "9 engine killed: system proxy off", {}},
    {"engineLostBack", "  engine killed: connected again", {"floor.engineStart"}},
};

const Row kFloors[] = {
    {"floor.fetch", "subscribe request (bridge)", {}},
    {"floor.engineStart", "stand-in start to controller", {}},
    {"floor.engineStop", "stand-in SIGTERM to exit", {}},
    {"floor.api", "controller API call", {}},
    {"floor.window", "minimal Qt Quick window", {}},
};

const char *const kFloorNames[][2] = {
    {"floor.fetch", "fetch"},         {"floor.engineStart", "engine start"}, {"floor.engineStop", "engine stop"},
    {"floor.api", "API call"},        {"floor.window", "window"},
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

QString ms(double value)
{
    if (value < 0) {
        return QStringLiteral("-");
    }
    return QString::number(value, 'f', value < 10 ? 1 : 0) + QStringLiteral(" ms");
}

QString floorName(const QString &key)
{
    for (const auto &name : kFloorNames) {
        if (key == QLatin1StringView(name[0])) {
            return QString::fromLatin1(name[1]);
        }
    }
    return key;
}

QString floorText(const Results &results, const QStringList &floors)
{
    if (floors.isEmpty()) {
        return {};
    }
    double sum = 0;
    QStringList parts;
    for (const QString &key : floors) {
        const double m = median(results.value(key).ms);
        if (m < 0) {
            return QStringLiteral("-");
        }
        sum += m;
        parts << floorName(key);
    }
    return ms(sum) + QStringLiteral(" (") + parts.join(QStringLiteral(" + ")) + u')';
}

void printRow(const char *label, const Figures &f, const QString &floor)
{
    QString figures;
    if (!f.ms.empty() && f.failure.isEmpty()) {
        figures = QStringLiteral("%1 %2 %3").arg(ms(median(f.ms)), 10)
                      .arg(ms(*std::min_element(f.ms.begin(), f.ms.end())), 10)
                      .arg(ms(*std::max_element(f.ms.begin(), f.ms.end())), 10);
    } else {
        const QString why = !f.failure.isEmpty() ? QStringLiteral("did not complete")
            : !f.note.isEmpty()                  ? f.note
                                                 : QStringLiteral("not reached");
        figures = QStringLiteral("%1").arg(why, -32);
    }
    std::printf("%-34s %s   %s\n", label, qPrintable(figures), qPrintable(floor));
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 1 && std::strcmp(argv[1], "--minimal-window") == 0) {
        return bench::minimalWindowMain(argc, argv);
    }
    QCoreApplication app(argc, argv);
    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral("What the user waits for, each wait beside its floor."));
    options.addHelpOption();
    const QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Runs of every step (5)."), QStringLiteral("N"),
                                        QStringLiteral("5"));
    const QCommandLineOption xvfbOption(QStringLiteral("xvfb"), QStringLiteral("Launch on $DISPLAY, not offscreen."));
    options.addOptions({runsOption, xvfbOption});
    options.process(app);
    const int runs = std::max(1, options.value(runsOption).toInt());
    const bool xvfb = options.isSet(xvfbOption);
    if (!bench::enginePortsFree()) {
        std::fputs("bench_connect: a port of the engine (9090, 9091, 15490) is taken; it runs alone, e.g. under "
                   "unshare -n sh -c 'ip link set lo up && ...'\n", stderr);
        return 1;
    }
    // The helpers shared with the tests find the built programs and the fakes here.
    qputenv("VEXIL_BIN_DIR", QCoreApplication::applicationDirPath().toLocal8Bit());
    qputenv("VEXIL_FAKES_DIR", VEXIL_FAKES_DIR);
    QLoggingCategory::setFilterRules(QStringLiteral("vexil.*.info=false"));

    Results results;
    bench::runClientSteps(runs, results);
    bench::runLaunchSteps(runs, xvfb, results);

    std::printf("What the user waits for: %d run%s, %s\n\n", runs, runs == 1 ? "" : "s",
                xvfb ? "X server" : "offscreen");
    std::printf("%-34s %10s %10s %10s   %s\n", "step", "median", "min", "max", "floor (sum of medians)");
    for (const Row &row : kRows) {
        printRow(row.label, results.value(QString::fromLatin1(row.key)), floorText(results, row.floors));
    }
    std::printf("\nfloors, measured in the same run\n");
    for (const Row &row : kFloors) {
        printRow(row.label, results.value(QString::fromLatin1(row.key)), QString());
    }
    std::fflush(stdout);
    // A step without a figure did not complete, unless it was skipped on purpose.
    bool failed = false;
    for (const std::span<const Row> table : {std::span<const Row>(kRows), std::span<const Row>(kFloors)}) {
        for (const Row &row : table) {
            const Figures f = results.value(QString::fromLatin1(row.key));
            if (!f.failure.isEmpty() || (f.ms.empty() && f.note.isEmpty())) {
                failed = true;
                std::fprintf(stderr, "\n%s did not complete: %s\n", row.key,
                             f.failure.isEmpty() ? "an earlier step stopped the run" : qPrintable(f.failure));
            }
        }
    }
    return failed ? 1 : 0;
}
