#include "demo_engine.h"

#include "engine/engine_version.h"

namespace vexil::app {

bool versionReportsStandin(const QByteArray &versionOutput)
{
    return engine::reportsStandinTag(versionOutput);
}

QCoro::Task<bool> engineIsStandin(QString enginePath)
{
    auto asking = engine::engineReleaseOf(std::move(enginePath));
    const std::optional<engine::EngineRelease> release = co_await asking;
    // An empty release yields false, the same as a real engine.
    co_return release && release->standin;
}

} // namespace vexil::app
