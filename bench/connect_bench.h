#pragma once

// What the parts of bench_connect share: the figures each step collects, the
// wait that keeps the event loop turning, and the checks that the engine is
// gone from the program's fixed ports.

#include "support/headless_client.h"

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
// this fake-tools folder (other suites' engines are left out of it).
inline bool engineAlive(const QString &fakeToolsDir)
{
    return !vexil::test::enginesStartedWith(fakeToolsDir, QCoreApplication::applicationDirPath() + QStringLiteral("/sing-box"),
                                            false)
                .isEmpty();
}

using vexil::test::enginePortsFree;

// The headless client's steps (connect_client.cpp) and the program's launches
// (connect_launch.cpp); both add their figures and floors to `results`.
void runClientSteps(int runs, Results &results);
void runLaunchSteps(int runs, bool xvfb, Results &results);
// The floor of a launch: this program started again as a window with one rectangle.
int minimalWindowMain(int argc, char *argv[]);

} // namespace bench
