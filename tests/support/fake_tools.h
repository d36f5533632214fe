#pragma once

#include "platform/system_tools.h"

#include <QString>
#include <QtGlobal>

namespace vexil::test {

// The macOS tools the host runs, all pointed at the fakes in tests/fakes (found
// through VEXIL_FAKES_DIR, which CTest sets). The fakes keep their state, and
// reach only processes, below $FAKE_TOOLS_DIR.
inline platform::SystemTools fakeSystemTools()
{
    const QString fakes = QString::fromLocal8Bit(qgetenv("VEXIL_FAKES_DIR"));
    platform::SystemTools tools;
    tools.networksetup = fakes + QStringLiteral("/networksetup");
    tools.osascript = fakes + QStringLiteral("/osascript");
    tools.route = fakes + QStringLiteral("/route");
    tools.pkill = fakes + QStringLiteral("/pkill");
    tools.rootPkill = fakes + QStringLiteral("/pkill");
    tools.dscacheutil = fakes + QStringLiteral("/dscacheutil");
    tools.killall = fakes + QStringLiteral("/killall");
    return tools;
}

} // namespace vexil::test
