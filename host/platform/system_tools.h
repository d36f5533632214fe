#pragma once

#include <QDir>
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

    // Every tool taken from one directory (laid out as the fakes of the tests
    // are); the shell stays the system's.
    static SystemTools fromDirectory(const QString &dir)
    {
        const QDir d(dir);
        SystemTools tools;
        tools.networksetup = d.absoluteFilePath(QStringLiteral("networksetup"));
        tools.osascript = d.absoluteFilePath(QStringLiteral("osascript"));
        tools.route = d.absoluteFilePath(QStringLiteral("route"));
        tools.pkill = d.absoluteFilePath(QStringLiteral("pkill"));
        tools.rootPkill = tools.pkill;
        tools.dscacheutil = d.absoluteFilePath(QStringLiteral("dscacheutil"));
        tools.killall = d.absoluteFilePath(QStringLiteral("killall"));
        return tools;
    }
};

} // namespace vexil::platform
