#pragma once

// The engine's log as the supervisor reads it: one line per record on standard
// output, the same lines appended to `log.output` when the configuration names
// one. Fatal start-up errors go to standard error only, as the real engine's do.

#include <QString>

namespace standin {

enum class Level { Trace, Debug, Info, Warn, Error, Fatal, Panic };

namespace log {

// Seconds in the "INFO[0012]" prefix count from here.
void startClock();

bool parseLevel(const QString &name, Level *level);

// Applies the `log` section. Returns an error text when the output file
// cannot be opened; the console keeps working either way.
QString configure(bool disabled, Level minimum, bool timestamp, const QString &outputPath);

void write(Level level, const QString &message);

// "FATAL[0000] <message>" on standard error. The caller decides how to exit.
void fatal(const QString &message);

} // namespace log

inline void trace(const QString &m) { log::write(Level::Trace, m); }
inline void debug(const QString &m) { log::write(Level::Debug, m); }
inline void info(const QString &m) { log::write(Level::Info, m); }
inline void warn(const QString &m) { log::write(Level::Warn, m); }
inline void error(const QString &m) { log::write(Level::Error, m); }

} // namespace standin
