#pragma once

// What the parts of bench_connect share: the figures each step collects, the
// wait that keeps the event loop turning, and the checks that the engine is
// gone from the program's fixed ports.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMap>
#include <QString>
#include <QThread>

#include <functional>
#include <vector>

namespace bench {

// One step's samples over the runs, in milliseconds, and why it stopped when
// it did not complete.
struct Figures {
    std::vector<double> ms;
    QString failure;
    QString note;
};

// By key: "connect", "floor.fetch", ...; the table in bench_connect.cpp names them.
using Results = QMap<QString, Figures>;

inline double msSince(const QElapsedTimer &clock)
{
    return double(clock.nsecsElapsed()) / 1e6;
}

// Turns the event loop until `done` holds or the time is up; whether it held.
inline bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QThread::usleep(500);
    }
    return true;
}

// Whether an engine of this build still runs among the processes started with
// this fake-tools folder (other suites' engines are left out of it). A zombie
// has no readable exe: it holds no port either.
inline bool engineAlive(const QString &fakeToolsDir)
{
    const QString engine = QFileInfo(QCoreApplication::applicationDirPath() + QStringLiteral("/sing-box")).canonicalFilePath();
    const QByteArray mark = "FAKE_TOOLS_DIR=" + fakeToolsDir.toLocal8Bit();
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!entry.front().isDigit()
            || QFileInfo(QStringLiteral("/proc/") + entry + QStringLiteral("/exe")).symLinkTarget() != engine) {
            continue;
        }
        QFile environ(QStringLiteral("/proc/") + entry + QStringLiteral("/environ"));
        if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(mark)) {
            return true;
        }
    }
    return false;
}

// The engine's controller ports (ordinary and TUN) and its proxy port.
inline constexpr quint16 kEnginePorts[] = {9090, 9091, 15490};

bool enginePortsFree();

// The headless client's steps (connect_client.cpp) and the program's launches
// (connect_launch.cpp); both add their figures and floors to `results`.
void runClientSteps(int runs, Results &results);
void runLaunchSteps(int runs, bool xvfb, Results &results);
// The floor of a launch: this program started again as a window with one rectangle.
int minimalWindowMain(int argc, char *argv[]);

} // namespace bench
