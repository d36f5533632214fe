#pragma once

#include <QString>

namespace vexil::platform {

// Where the system tools live. The defaults are the macOS locations; tests and
// the Linux stand-ins point the same table at fake tools of our own.
struct SystemTools {
    QString networksetup = QStringLiteral("/usr/sbin/networksetup");
    QString osascript = QStringLiteral("osascript");      // found on the search path
    QString shell = QStringLiteral("/bin/sh");
    QString route = QStringLiteral("/sbin/route");
    QString pkill = QStringLiteral("pkill");              // found on the search path
    QString rootPkill = QStringLiteral("/usr/bin/pkill"); // as the root wrapper names it
    QString dscacheutil = QStringLiteral("/usr/bin/dscacheutil");
    QString killall = QStringLiteral("/usr/bin/killall");
};

} // namespace vexil::platform
