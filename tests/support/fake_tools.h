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
    return platform::SystemTools::fromDirectory(QString::fromLocal8Bit(qgetenv("VEXIL_FAKES_DIR")));
}

} // namespace vexil::test
