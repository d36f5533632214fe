#pragma once

#include "platform/platform.h"

#include <QString>

#include <optional>

namespace vexil::autostart {

QString xmlEscape(const QString &text);

// The launch agent text for an executable path, exactly as the agent file holds it.
QString launchAgentPlist(const QString &label, const QString &executablePath);

// The freedesktop autostart entry that plays the launch agent's part on Linux.
Result<QString> desktopEntry(const QString &name, const QString &executablePath);

// Why a program at this path must not register itself for login by default:
// it runs from a disk image that will be ejected, from the copy Gatekeeper
// translocated it to, or from a build tree. Empty for a program that stays.
QString transientLocation(const QString &executablePath);

// Launch at login: on macOS a per-user launch agent, elsewhere an XDG autostart
// entry. Both start the executable with "--minimized" at the next login.
class LaunchAtLogin {
public:
    // An empty executable path means the running executable.
    explicit LaunchAtLogin(platform::Paths paths, QString executablePath = {});

    bool isEnabled() const;
    Status enable() const;
    Status disable() const;

    Result<QString> entryPath() const;

    // The entry is there but starts another copy of the program (moved, or
    // installed somewhere else since): on, but for the wrong program.
    bool namesAnotherProgram() const;
    // The entry is there but not what enable() writes now: another program's,
    // or this one's from an older build (a Linux entry without TryExec).
    bool isOutdated() const;
    // transientLocation() of the program the entry is written for.
    QString transientReason() const;
    QString programPath() const;

private:
    Result<QString> executablePath() const;
    Result<QString> entryText() const;
    std::optional<QString> readEntry() const;

    platform::Paths m_paths;
    QString m_executablePath;
};

} // namespace vexil::autostart
