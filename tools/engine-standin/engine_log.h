#pragma once

// The engine's log: records go to standard error, or only to the file named by
// `log.output` once the engine has started ("stderr" and "stdout" name the
// streams). Lines in a file carry no "[0012]" counter, only the level, unless
// `log.timestamp` asks for the wall clock. Start-up failures and deprecation
// notes go through the engine's own console logger on standard error, whatever
// the configuration says.

#include <QString>

namespace standin {

enum class Level { Trace, Debug, Info, Warn, Error, Fatal, Panic };

namespace log {

// Seconds in the "INFO[0012]" prefix count from here.
void startClock();

bool parseLevel(const QString &name, Level *level);

// Applies the `log` section. A file output takes effect with start().
void configure(bool disabled, Level minimum, bool timestamp, const QString &output);

// Opens the output file, as the engine does first thing at start. Returns the
// error text ("open box.log: permission denied") when it cannot.
QString start();

void write(Level level, const QString &message);

// "FATAL[0000] <message>" on standard error. The caller decides how to exit.
void fatal(const QString &message);

// A line of the engine's console logger on standard error, whatever `log` says.
void console(Level level, const QString &message);

} // namespace log

inline void trace(const QString &m) { log::write(Level::Trace, m); }
inline void debug(const QString &m) { log::write(Level::Debug, m); }
inline void info(const QString &m) { log::write(Level::Info, m); }
inline void warn(const QString &m) { log::write(Level::Warn, m); }
inline void error(const QString &m) { log::write(Level::Error, m); }

} // namespace standin
