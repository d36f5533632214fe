#pragma once

#include <QByteArray>
#include <QFuture>
#include <QString>

namespace vexil::app {

// Shown wherever the user looks for the connection's state (tray tooltip, home
// screen) while the engine is the stand-in: it connects directly, so nothing
// the user sends is proxied.
inline const QString kDemoEngineNotice = QStringLiteral("演示引擎：流量未经代理");

// Whether the engine's answer to `version` carries the stand-in's tag on its
// "Tags:" line. The real engine lists its build tags there.
bool versionReportsStandin(const QByteArray &versionOutput);

// Runs `<engine> version` on the system tools' pool (a few seconds at most);
// false when the engine is missing, fails or is the real one.
QFuture<bool> engineIsStandin(const QString &enginePath);

} // namespace vexil::app
