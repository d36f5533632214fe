#include "demo_engine.h"

#include "platform/blocking_pools.h"
#include "platform/process_runner.h"

#include <QStringList>
#include <QtConcurrent>

namespace vexil::app {

namespace {
constexpr int kVersionLimitMs = 5000;
} // namespace

bool versionReportsStandin(const QByteArray &versionOutput)
{
    for (const QByteArray &line : versionOutput.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.startsWith("Tags:")) {
            continue;
        }
        for (const QByteArray &tag : trimmed.mid(5).split(',')) {
            if (tag.trimmed() == "vexil-standin") {
                return true;
            }
        }
    }
    return false;
}

QFuture<bool> engineIsStandin(const QString &enginePath)
{
    return QtConcurrent::run(platform::blockingPool(platform::BlockingPool::SystemTools), [enginePath] {
        const platform::ProcessResult run =
            platform::runProcess(enginePath, {QStringLiteral("version")}, kVersionLimitMs);
        return run.succeeded() && versionReportsStandin(run.out);
    });
}

} // namespace vexil::app
