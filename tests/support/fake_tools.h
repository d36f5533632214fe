#pragma once

#include "platform/system_tools.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QtGlobal>

namespace vexil::test {

// The macOS tools the host runs, all pointed at the fakes in tests/fakes (found
// through VEXIL_FAKES_DIR, which CTest sets). The fakes keep their state, and
// reach only processes, below $FAKE_TOOLS_DIR.
inline platform::SystemTools fakeSystemTools()
{
    return platform::SystemTools::fromDirectory(QString::fromLocal8Bit(qgetenv("VEXIL_FAKES_DIR")));
}

// The fakes' state folder in this HOME, with one network service (Wi-Fi) when
// asked; empty when it could not be written. Exported, so the engine, the fake osascript and the root wrapper
// inherit it: the fakes keep their state, and reach only processes, of this test.
inline QString useFakeTools(const QString &home, bool wifi = true)
{
    const QString state = QDir(home).filePath(QStringLiteral("fake-tools"));
    QDir().mkpath(state);
    if (wifi && !writeFile(state + QStringLiteral("/services"), "Wi-Fi\n")) {
        return {};
    }
    qputenv("FAKE_TOOLS_DIR", state.toLocal8Bit());
    return state;
}

// What a test may have set to make the engine stand-in fail, stall or speak.
inline void clearStandinSwitches()
{
    for (const char *v : {"VEXIL_STANDIN_READY_DELAY_MS", "VEXIL_STANDIN_SELECTOR_LOCKED", "VEXIL_STANDIN_EXIT_AFTER_MS",
                          "VEXIL_STANDIN_EXIT_CODE", "VEXIL_STANDIN_STDERR_LINE", "VEXIL_STANDIN_REQUEST_LOG"}) {
        qunsetenv(v);
    }
}

} // namespace vexil::test
