/*
 * Keeps the engine's box.log owner-only while an engine child runs: watchEngineLog() starts a
 * timer, and checkEngineLog() stops it once there is no child.
 */
#include "engine_supervisor.h"

#include "logging/logger.h"

#include <QDir>

namespace vexil::engine {

Status EngineSupervisor::keepEngineLog(bool create)
{
    const Result<QString> dir = workDir();
    if (!dir) {
        return Status::failure(dir.error());
    }
    const QString path = QDir(*dir).filePath(QStringLiteral("box.log"));
    const Status kept = platform::keepFileOwnerOnly(path, logging::Logger::kMaxFileBytes, create);
    if (!kept) {
        logging::warn(logging::kTargetSingbox, QStringLiteral("keep ") + path + QStringLiteral(" owner-only: ") + kept.error());
    }
    return kept;
}

void EngineSupervisor::watchEngineLog()
{
    // Starting an active timer again would postpone its next check, so repeated calls leave it
    // alone.
    if (!m_logCheck.isActive()) {
        m_logCheck.start(m_env.logCheckMs);
    }
}

void EngineSupervisor::checkEngineLog()
{
    if (!m_state.childPid()) {
        m_logCheck.stop();
        return;
    }
    keepEngineLog(false);
}

} // namespace vexil::engine
