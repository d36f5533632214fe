#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

namespace vexil::app {

// Shown wherever the user looks for the connection's state (tray tooltip, home
// screen) while the engine is the stand-in: it connects directly, so nothing
// the user sends is proxied.
inline const QString kDemoEngineNotice = QStringLiteral("演示引擎：流量未经代理");

// Whether the engine's answer to `version` carries the stand-in's tag on its
// "Tags:" line. The real engine lists its build tags there.
bool versionReportsStandin(const QByteArray &versionOutput);

// From the engine's cached `version` answer, the one the supervisor checks the
// release with; false when the engine is missing, fails or is the real one.
QCoro::Task<bool> engineIsStandin(QString enginePath);

} // namespace vexil::app
