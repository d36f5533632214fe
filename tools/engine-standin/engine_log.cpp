/*
 * Writes log lines to a console stream or to a file, with one process-wide State behind all
 * functions. configure() chooses the filter and the target, start() opens a file target, and
 * write() then sends lines there. The order matters: lines written between configure() and start()
 * are dropped when the target is a file. console() and fatal() bypass these settings and go
 * straight to stderr.
 */
#include "engine_log.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace standin::log {

namespace {

struct State {
    QElapsedTimer clock;
    bool disabled = false;
    Level minimum = Level::Info;
    bool timestamp = false;
    std::FILE *stream = stderr; // until a file output is opened
    QString filePath;
    std::unique_ptr<QFile> file;
};

// The static local is built on first use, so it is ready however early the first call comes.
State &state()
{
    static State s;
    return s;
}

const char *levelName(Level level)
{
    switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
    case Level::Fatal: return "FATAL";
    case Level::Panic: return "PANIC";
    }
    return "INFO";
}

QByteArray secondsPrefix(Level level)
{
    // A clock that was not started counts as 0. After 12345 ms the prefix is "INFO[0012]"; from
    // 10000 seconds on the number simply grows wider than four digits.
    const qint64 seconds = state().clock.isValid() ? state().clock.elapsed() / 1000 : 0;
    return QByteArray(levelName(level)) + '[' + QByteArray::number(seconds).rightJustified(4, '0') + ']';
}

// Go's "-0700 2006-01-02 15:04:05" layout, which the engine uses with `log.timestamp`.
QByteArray wallClockPrefix(Level level)
{
    const QDateTime now = QDateTime::currentDateTime();
    const int offset = now.offsetFromUtc();
    // The sign is taken off first so that the divisions work on a positive number: an offset of
    // -12600 seconds is 210 minutes and prints as "-0330".
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    const QByteArray zone = QByteArray(offset < 0 ? "-" : "+")
                            + QByteArray::number(minutes / 60).rightJustified(2, '0')
                            + QByteArray::number(minutes % 60).rightJustified(2, '0');
    return zone + ' ' + now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toLatin1() + ' ' + levelName(level);
}

void emitLine(std::FILE *stream, const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stream);
    // A pipe to the supervisor is block-buffered; it must see each line as it happens.
    std::fflush(stream);
}

} // namespace

void startClock()
{
    state().clock.start();
}

// Ignores case and writes to the level pointer only on a match, so after false the caller's
// variable is unchanged.
bool parseLevel(const QString &name, Level *level)
{
    static const struct {
        const char *name;
        Level level;
    } kLevels[] = {{"trace", Level::Trace}, {"debug", Level::Debug}, {"info", Level::Info},
                   {"warn", Level::Warn},   {"warning", Level::Warn}, {"error", Level::Error},
                   {"fatal", Level::Fatal}, {"panic", Level::Panic}};
    for (const auto &entry : kLevels) {
        if (name.compare(QLatin1String(entry.name), Qt::CaseInsensitive) == 0) {
            *level = entry.level;
            return true;
        }
    }
    return false;
}

void configure(bool disabled, Level minimum, bool timestamp, const QString &output)
{
    State &s = state();
    s.disabled = disabled;
    s.minimum = minimum;
    s.timestamp = timestamp;
    // Drops a file opened by an earlier start() and returns to stderr before the new target is
    // chosen, so nothing of the old setup remains.
    s.file.reset();
    s.filePath.clear();
    s.stream = stderr;
    if (output == QLatin1String("stdout")) {
        s.stream = stdout;
    } else if (!output.isEmpty() && output != QLatin1String("stderr")) {
        s.filePath = output;
        // Nothing is written before the file is open, as with the engine.
        s.stream = nullptr;
    }
}

QString start()
{
    State &s = state();
    // A disabled log does not open its file, so a bad path is no error then. An empty result means
    // success.
    if (s.disabled || s.filePath.isEmpty()) {
        return {};
    }
    // Opened through a local pointer, so after a failure State still has no file and write() goes
    // on dropping lines.
    auto file = std::make_unique<QFile>(s.filePath);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append)) {
        const int code = file->error() == QFileDevice::PermissionsError ? EACCES : ENOENT;
        return QStringLiteral("open ") + s.filePath + QStringLiteral(": ")
               + QString::fromLocal8Bit(std::strerror(code)).toLower();
    }
    s.file = std::move(file);
    return {};
}

void write(Level level, const QString &message)
{
    State &s = state();
    // The comparison relies on the Level enumerators being declared in rising severity.
    if (s.disabled || level < s.minimum) {
        return;
    }
    if (s.file) {
        // The engine leaves the seconds counter out of a file; only a timestamp is kept.
        const QByteArray prefix = s.timestamp ? wallClockPrefix(level) : QByteArray(levelName(level));
        s.file->write(prefix + ' ' + message.toUtf8() + '\n');
        // Flushed after each line, so that a reader of the file sees it at once.
        s.file->flush();
        return;
    }
    // A null stream means that the file target is not open yet.
    if (s.stream) {
        const QByteArray prefix = s.timestamp ? wallClockPrefix(level) : secondsPrefix(level);
        emitLine(s.stream, prefix + ' ' + message.toUtf8() + '\n');
    }
}

// Only prints the line; ending the process is left to the caller.
void fatal(const QString &message)
{
    console(Level::Fatal, message);
}

// Ignores the disabled flag, the minimum level and the chosen output, and uses the seconds prefix
// even when timestamps are on.
void console(Level level, const QString &message)
{
    emitLine(stderr, secondsPrefix(level) + ' ' + message.toUtf8() + '\n');
}

} // namespace standin::log
