#pragma once

#include "result.h"

#include <QProcessEnvironment>
#include <QString>

namespace vexil::platform {

enum class Os { MacOS, Windows, Other };

// The operating system this build runs on. Components take the Os as a
// parameter instead of asking this, so tests can drive the macOS branches here.
constexpr Os currentOs()
{
#if defined(Q_OS_MACOS)
    return Os::MacOS;
#elif defined(Q_OS_WIN)
    return Os::Windows;
#else
    return Os::Other;
#endif
}

// Per-user locations. Built from an environment snapshot so that tests can run
// against a temporary HOME (or none at all) without touching the process's own.
class Paths {
public:
    explicit Paths(Os os = currentOs(),
                   QProcessEnvironment env = QProcessEnvironment::systemEnvironment());

    Os os() const { return m_os; }

    // HOME, with the texts the launch-at-login and data-directory callers report.
    Result<QString> home() const;

    // macOS: ~/Library/Application Support/VEXIL; elsewhere $XDG_DATA_HOME/VEXIL.
    Result<QString> appDataDir() const;
    // macOS: ~/Library/Logs/VEXIL; elsewhere $XDG_STATE_HOME/VEXIL.
    Result<QString> logDir() const;
    // macOS: ~/Library/LaunchAgents; elsewhere $XDG_CONFIG_HOME/autostart.
    Result<QString> launchAgentsDir() const;
    // $XDG_RUNTIME_DIR when it is a directory of this user's that nobody else
    // may enter; a failure otherwise (never set on macOS).
    Result<QString> runtimeDir() const;

    Result<QString> appDataFile(const QString &name) const;

private:
    Result<QString> xdgDir(const char *variable, const QString &fallbackUnderHome) const;

    Os m_os;
    QProcessEnvironment m_env;
};

// The system's text for an errno value, e.g. "Permission denied (os error 13)".
QString osErrorText(int err);

// Creates a directory with every missing parent; the error text is the system's.
Status makeDirs(const QString &path);

// A directory of this program's own (its data, its log): made like makeDirs,
// but only its owner may enter it, and missing parents are made that way too.
// One that exists already is ours, and loses any group or other bits.
Status makePrivateDir(const QString &path);
// The same tightening for an existing directory; a missing one stays missing.
Status tightenPrivateDir(const QString &path);
// The same for the folder and everything in it (a few levels deep): files an
// older build wrote readable by others become owner-only. Links are left alone.
Status tightenPrivateTree(const QString &path);

// A file that another program appends to (the engine's log), kept owner-only
// and at most maxBytes long: created empty when missing (unless create is
// false), emptied in place when longer, and never reached through a link.
Status keepFileOwnerOnly(const QString &path, qint64 maxBytes, bool create);

} // namespace vexil::platform
