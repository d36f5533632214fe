// Launch to first frame of the program, as a user starting it would wait for
// it: a fresh HOME each run (first start: autostart marker, settings and all),
// the offscreen platform unless --xvfb uses the $DISPLAY of a running X server.
//
//   bench_launch [--runs N] [--xvfb]
//
// Prints the wall time from spawning the process to the program's "first
// frame" log line, and the program's own figure (from its main()).

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <vector>

namespace {

struct Run {
    qint64 wallMs = -1;
    qint64 ownMs = -1;
};

Run launchOnce(bool xvfb)
{
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    for (const char *v : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME"}) {
        env.remove(QString::fromLatin1(v));
    }
    if (!xvfb) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    // The fake system tools come first: the program's exit reaches nothing of the user's.
    env.insert(QStringLiteral("PATH"), QStringLiteral(VEXIL_FAKES_DIR) + u':' + env.value(QStringLiteral("PATH")));
    env.insert(QStringLiteral("FAKE_TOOLS_DIR"), home.filePath(QStringLiteral("fake-tools")));

    QProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    program.start(QCoreApplication::applicationDirPath() + QStringLiteral("/vexil"), {});
    QByteArray out;
    Run run;
    static const QRegularExpression own(QStringLiteral("first frame (\\d+) ms after launch"));
    while (program.state() != QProcess::NotRunning && clock.elapsed() < 20000) {
        program.waitForReadyRead(5);
        out += program.readAll();
        const auto match = own.match(QString::fromUtf8(out));
        if (match.hasMatch()) {
            run.wallMs = clock.elapsed();
            run.ownMs = match.captured(1).toLongLong();
            break;
        }
    }
    ::kill(pid_t(program.processId()), SIGTERM);
    if (!program.waitForFinished(10000)) {
        program.kill();
        program.waitForFinished();
    }
    if (run.wallMs < 0) {
        std::fprintf(stderr, "no first frame; the program said:\n%s\n", (out + program.readAll()).constData());
    }
    return run;
}

qint64 median(std::vector<qint64> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int runs = 9;
    bool xvfb = false;
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args.at(i) == QLatin1StringView("--runs") && i + 1 < args.size()) {
            runs = std::max(1, args.at(++i).toInt());
        } else if (args.at(i) == QLatin1StringView("--xvfb")) {
            xvfb = true;
        } else {
            std::fputs("usage: bench_launch [--runs N] [--xvfb]\n", stderr);
            return 2;
        }
    }
    std::vector<qint64> wall;
    std::vector<qint64> own;
    for (int i = 0; i < runs; ++i) {
        const Run r = launchOnce(xvfb);
        if (r.wallMs < 0) {
            return 1;
        }
        wall.push_back(r.wallMs);
        own.push_back(r.ownMs);
    }
    std::printf("launch to first frame (%s, %d runs): median %lld ms, min %lld ms, max %lld ms; "
                "the program's own figure: median %lld ms\n",
                xvfb ? "X server" : "offscreen", runs, static_cast<long long>(median(wall)),
                static_cast<long long>(*std::min_element(wall.begin(), wall.end())),
                static_cast<long long>(*std::max_element(wall.begin(), wall.end())),
                static_cast<long long>(median(own)));
    return 0;
}
