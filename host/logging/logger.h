#pragma once

#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QString>

#include <cstdio>

namespace vexil::logging {

enum class Level { Error, Warn, Info, Debug, Trace };

// Targets of the host modules; the support tooling greps for these names.
inline constexpr const char *kTargetLib = "norvane_lib";
inline constexpr const char *kTargetSingbox = "norvane_lib::singbox";
inline constexpr const char *kTargetSysproxy = "norvane_lib::sysproxy";
inline constexpr const char *kTargetPassportHttp = "norvane_lib::passport_http";
inline constexpr const char *kTargetInstallMarker = "norvane_lib::install_marker";

QString formatLine(const QDateTime &utc, const char *target, Level level, QStringView message);

// Writes every record to standard output and to one capped file. Safe to call
// from any thread; a failed write is dropped so logging never fails its caller.
class Logger {
public:
    static constexpr qint64 kMaxFileBytes = 40000;

    // An empty directory means standard output only.
    explicit Logger(QString directory, QString fileName = QStringLiteral("VEXIL.log"),
                    FILE *console = stdout);

    void write(const char *target, Level level, QStringView message);
    QString filePath() const;

private:
    bool openFileLocked();

    QMutex m_mutex;
    QString m_directory;
    QString m_fileName;
    FILE *m_console;
    QFile m_file;
};

// Every module logs through the logger the program installed at start. Logging
// is the one process-wide facility: threading a logger through every value type
// and worker lambda would add noise without adding testability, since tests
// install their own logger the same way.
void install(Logger *logger);
void log(const char *target, Level level, QStringView message);

inline void info(const char *target, QStringView message) { log(target, Level::Info, message); }
inline void warn(const char *target, QStringView message) { log(target, Level::Warn, message); }
inline void error(const char *target, QStringView message) { log(target, Level::Error, message); }
inline void debug(const char *target, QStringView message) { log(target, Level::Debug, message); }

} // namespace vexil::logging
