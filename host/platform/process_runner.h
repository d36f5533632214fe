#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace vexil::platform {

struct ProcessResult {
    bool started = false;
    QString startError;       // why it could not be run, when !started
    int exitCode = -1;
    bool crashed = false;     // ended by a signal
    bool timedOut = false;    // killed at its time limit
    bool aborted = false;     // killed because the program is ending
    QByteArray out;
    QByteArray err;

    bool succeeded() const { return started && !crashed && !timedOut && !aborted && exitCode == 0; }
    // The error text of a run that did not succeed: its start error, its limit,
    // or what it printed on standard error.
    QString failureText() const;
};

// Time limits of the system tools. A tool that hangs (a stuck configuration
// daemon, a dialog nobody answers) must not hold a disconnect or the exit.
inline constexpr int kToolLimitMs = 15000;
inline constexpr int kExitToolLimitMs = 4000;
// Waiting for the user to answer the administrator dialog has no natural end.
inline constexpr int kNoLimit = -1;

// Runs a program with separate arguments (no shell) and waits for it, at most
// `timeoutMs` (then it is killed). `environment` ("NAME=value" entries) is
// added to the program's own. Blocking: call it from a worker thread, never
// from the event loop.
ProcessResult runProcess(const QString &program, const QStringList &arguments, int timeoutMs = kToolLimitMs,
                         const QStringList &environment = {});

// While one lives, a run on this thread that would wait with no limit (the
// administrator dialog) waits at most `limitMs`: a start-up repair must not
// keep a dialog open for ever.
class ScopedNoLimitCap {
public:
    explicit ScopedNoLimitCap(int limitMs);
    ~ScopedNoLimitCap();
    ScopedNoLimitCap(const ScopedNoLimitCap &) = delete;
    ScopedNoLimitCap &operator=(const ScopedNoLimitCap &) = delete;

private:
    int m_previous;
};

// Kills every run started before this call (at exit: a password dialog or a
// hung tool must not keep the process alive). Runs started afterwards, the exit
// clean-up's own, are not affected.
void abortRunningProcesses();

// Wraps a text for a POSIX shell: single quotes, each ' written as '\''.
QString shellQuote(const QString &text);

// The elevated run: a shell command as the body of an AppleScript string.
QString appleScriptShellStatement(const QString &command);

} // namespace vexil::platform
