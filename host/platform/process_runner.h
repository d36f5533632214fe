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
    QByteArray out;
    QByteArray err;

    bool succeeded() const { return started && !crashed && exitCode == 0; }
};

// Runs a program with separate arguments (no shell) and waits for it. Blocking:
// call it from a worker thread, never from the event loop.
ProcessResult runProcess(const QString &program, const QStringList &arguments, int timeoutMs = -1);

// Wraps a text for a POSIX shell: single quotes, each ' written as '\''.
QString shellQuote(const QString &text);

// The elevated run: a shell command as the body of an AppleScript string.
QString appleScriptShellStatement(const QString &command);

} // namespace vexil::platform
