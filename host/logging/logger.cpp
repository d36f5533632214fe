/*
 * Turns log calls from any thread into one-line records on a console stream and in a size-capped
 * file. The free log() passes a record to the installed logger, or drops it when there is none.
 * The logger's write holds one mutex over both outputs and looks at the file on disk for each
 * record, so it can reopen the file or start it afresh.
 */
#include "logger.h"

#include "platform/platform.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <atomic>

namespace vexil::logging {

namespace {

// Only borrowed: nothing here deletes the logger, so it must outlive every log() call that may
// already have loaded the pointer.
std::atomic<Logger *> g_logger{nullptr};

QLatin1StringView levelName(Level level)
{
    switch (level) {
    case Level::Error: return QLatin1StringView("ERROR");
    case Level::Warn: return QLatin1StringView("WARN");
    case Level::Info: return QLatin1StringView("INFO");
    case Level::Debug: return QLatin1StringView("DEBUG");
    case Level::Trace: return QLatin1StringView("TRACE");
    }
    return QLatin1StringView("INFO");
}

} // namespace

// Gives, for example, "[2024-05-01][08:30:00][norvane_lib][WARN] text" and a newline, in UTC. Line
// breaks inside the message are kept as they are.
QString formatLine(const QDateTime &utc, const char *target, Level level, QStringView message)
{
    const QDateTime t = utc.toUTC();
    QString line;
    line.reserve(40 + int(qstrlen(target)) + message.size());
    line += u'[' + t.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral("][")
        + t.toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("][");
    line += QLatin1StringView(target);
    line += QStringLiteral("][");
    line += levelName(level);
    line += QStringLiteral("] ");
    line += message;
    line += u'\n';
    return line;
}

Logger::Logger(QString directory, QString fileName, FILE *console)
    : m_directory(std::move(directory)), m_fileName(std::move(fileName)), m_console(console)
{
}

QString Logger::filePath() const
{
    return m_directory.isEmpty() ? QString() : QDir(m_directory).filePath(m_fileName);
}

// The caller must hold m_mutex. A failure is not remembered, so the next record tries again.
bool Logger::openFileLocked()
{
    if (m_file.isOpen()) {
        return true;
    }
    if (m_directory.isEmpty() || !platform::makePrivateDir(m_directory)) {
        return false;
    }
    m_file.setFileName(filePath());
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        return false;
    }
    // Users send this file to support; it is theirs alone on a shared machine.
    m_file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

void Logger::write(const char *target, Level level, QStringView message)
{
    const QByteArray line =
        formatLine(QDateTime::currentDateTimeUtc(), target, level, message).toUtf8();

    QMutexLocker lock(&m_mutex);
    if (m_console) {
        std::fwrite(line.constData(), 1, size_t(line.size()), m_console);
        std::fflush(m_console);
    }
    if (!openFileLocked()) {
        return;
    }
    // Someone may have deleted or truncated the file behind our back; trust the disk.
    if (!QFileInfo::exists(m_file.fileName())) {
        // The open handle still belongs to the deleted file, and openFileLocked() returns at once
        // while it is open; closing first makes it create a new one.
        m_file.close();
        if (!openFileLocked()) {
            return;
        }
    }
    const qint64 onDisk = QFileInfo(m_file.fileName()).size();
    // With 39950 bytes on disk a 60-byte line would make 40010, over the limit of 40000, so the
    // old content is dropped and the file restarts with this line.
    if (onDisk + line.size() > kMaxFileBytes) {
        m_file.close();
        QFile::remove(m_file.fileName());
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            return;
        }
        m_file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    m_file.write(line);
    // Pushes the line out of the buffer so that the next size check on disk counts it.
    m_file.flush();
}

void install(Logger *logger)
{
    g_logger.store(logger);
}

void log(const char *target, Level level, QStringView message)
{
    if (Logger *logger = g_logger.load()) {
        logger->write(target, level, message);
    }
}

} // namespace vexil::logging
