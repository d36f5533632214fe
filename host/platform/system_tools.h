#pragma once

#include <QDir>
#include <QString>
#include <QStringList>

namespace vexil::platform {

// Where the system tools live. The defaults are the macOS locations and, for
// Linux desktops, names on the search path; tests point the same table at fake
// tools of our own.
struct SystemTools {
    QString networksetup = QStringLiteral("/usr/sbin/networksetup");
    QString osascript = QStringLiteral("/usr/bin/osascript");
    QString shell = QStringLiteral("/bin/sh");
    QString route = QStringLiteral("/sbin/route");
    QString pkill = QStringLiteral("pkill");              // found on the search path
    QString dscacheutil = QStringLiteral("/usr/bin/dscacheutil");
    QString killall = QStringLiteral("/usr/bin/killall");
    QString shasum = QStringLiteral("/usr/bin/shasum"); // the same path on Linux; not faked
    // Linux desktops' settings tools, found on the search path. KDE's come in
    // pairs by generation, Plasma 6's first: the first pair present is used.
    QString gsettings = QStringLiteral("gsettings");
    QStringList kwriteconfig = {QStringLiteral("kwriteconfig6"), QStringLiteral("kwriteconfig5")};
    QStringList kreadconfig = {QStringLiteral("kreadconfig6"), QStringLiteral("kreadconfig5")};
    QString dbusSend = QStringLiteral("dbus-send");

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
        tools.dscacheutil = d.absoluteFilePath(QStringLiteral("dscacheutil"));
        tools.killall = d.absoluteFilePath(QStringLiteral("killall"));
        tools.gsettings = d.absoluteFilePath(QStringLiteral("gsettings"));
        tools.kwriteconfig = {d.absoluteFilePath(QStringLiteral("kwriteconfig6")), d.absoluteFilePath(QStringLiteral("kwriteconfig5"))};
        tools.kreadconfig = {d.absoluteFilePath(QStringLiteral("kreadconfig6")), d.absoluteFilePath(QStringLiteral("kreadconfig5"))};
        tools.dbusSend = d.absoluteFilePath(QStringLiteral("dbus-send"));
        return tools;
    }
};

} // namespace vexil::platform
