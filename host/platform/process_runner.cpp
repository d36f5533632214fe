/*
 * Runs a program to its end while watching for two reasons to stop it early: a deadline and a
 * process-wide abort counter. runProcess() notes the counter at the start and compares it between
 * short waits; abortRunningProcesses() just raises it, so the kill happens on the thread that
 * waits. ScopedNoLimitCap swaps a per-thread limit that replaces a negative timeout.
 */
#include "process_runner.h"

#include <QDeadlineTimer>
#include <QProcess>

#include <atomic>
#include <utility>

namespace vexil::platform {

namespace {

std::atomic<quint64> g_abortGeneration{0};
constexpr int kAbortCheckMs = 100;
thread_local int t_noLimitCap = kNoLimit;

} // namespace

QString ProcessResult::failureText() const
{
    if (!started) {
        return startError;
    }
    if (aborted) {
        return QStringLiteral("stopped because the program is quitting");
    }
    if (timedOut) {
        return QStringLiteral("did not finish in time");
    }
    return QString::fromUtf8(err).trimmed();
}

ScopedNoLimitCap::ScopedNoLimitCap(int limitMs) : m_previous(std::exchange(t_noLimitCap, limitMs)) {}

ScopedNoLimitCap::~ScopedNoLimitCap()
{
    t_noLimitCap = m_previous;
}

ProcessResult runProcess(const QString &program, const QStringList &arguments, int timeoutMs,
                         const QStringList &environment)
{
    // Read before the start, so an abort that arrives while the program is starting shows at the
    // first check.
    const quint64 generation = g_abortGeneration.load();
    if (timeoutMs < 0) {
        timeoutMs = t_noLimitCap;
    }
    ProcessResult result;
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    if (!environment.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString &entry : environment) {
            // Splits at the first equals sign: A=b=c sets A to b=c.
            const qsizetype eq = entry.indexOf(u'=');
            env.insert(entry.left(eq), entry.mid(eq + 1));
        }
        process.setProcessEnvironment(env);
    }
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(-1)) {
        result.startError = process.errorString();
        return result;
    }
    result.started = true;
    const QDeadlineTimer deadline = timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs);
    // Short slices, so an exit that wants this run gone is heard within moments.
    while (!process.waitForFinished(kAbortCheckMs) && process.state() != QProcess::NotRunning) {
        // The abort is tested before the deadline, so a run that meets both is reported as
        // aborted.
        if (g_abortGeneration.load() != generation) {
            result.aborted = true;
        } else if (deadline.hasExpired()) {
            result.timedOut = true;
        } else {
            continue;
        }
        // kill() does not wait; the wait after it lets the process end before its output and exit
        // status are read.
        process.kill();
        process.waitForFinished(-1);
        break;
    }
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.exitCode = process.exitCode();
    return result;
}

void abortRunningProcesses()
{
    ++g_abortGeneration;
}

QString shellQuote(const QString &text)
{
    // The text it's becomes 'it'\''s': the quoting closes, an escaped quote follows, and the
    // quoting opens again.
    QString quoted = text;
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

QString appleScriptShellStatement(const QString &command)
{
    QString escaped = command;
    // Backslashes go first; otherwise the ones added for the double quotes would be doubled too.
    escaped.replace(u'\\', QStringLiteral("\\\\"));
    escaped.replace(u'"', QStringLiteral("\\\""));
    return QStringLiteral("do shell script \"") + escaped + QStringLiteral("\" with administrator privileges");
}

} // namespace vexil::platform
