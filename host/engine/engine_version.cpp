#include "engine_version.h"

#include <QCoroProcess>
#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>

#include <chrono>

namespace vexil::engine {

namespace {

constexpr std::chrono::milliseconds kVersionWait{10000};

struct Asked {
    QDateTime modified;
    qint64 size = -1;
    std::optional<EngineRelease> release;
};

// Per binary path; the engine is asked on the main thread only.
QHash<QString, Asked> &answers()
{
    static QHash<QString, Asked> cache;
    return cache;
}

} // namespace

std::optional<EngineRelease> parseEngineVersion(const QByteArray &output)
{
    static const QRegularExpression line(QStringLiteral("^sing-box version v?((\\d+)\\.(\\d+)(?:\\.\\d+)?\\S*)"),
                                         QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = line.match(QString::fromUtf8(output));
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    return EngineRelease{m.captured(2).toInt(), m.captured(3).toInt(), m.captured(1), reportsStandinTag(output)};
}

bool reportsStandinTag(const QByteArray &output)
{
    for (const QByteArray &line : output.split('\n')) {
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

QString unsupportedEngineText(const std::optional<EngineRelease> &release)
{
    if (release && release->major == 1 && release->minor >= 12) {
        // A minor release newer than the builder knows still reads what the
        // newest known one reads, apart from what that one announced for
        // removal, which the builder never writes; the build logs a warning.
        return {};
    }
    return QStringLiteral("sing-box 版本 %1 不受支持").arg(release ? release->text : QStringLiteral("未知"));
}

QCoro::Task<std::optional<EngineRelease>> engineReleaseOf(QString binary)
{
    const QFileInfo info(binary);
    // A start that fails is reported by an error, not by the start's own wait.
    if (!info.isFile() || !info.isExecutable()) {
        co_return std::nullopt;
    }
    const QDateTime modified = info.lastModified().toUTC();
    const auto cached = answers().constFind(binary);
    if (cached != answers().cend() && cached->modified == modified && cached->size == info.size()) {
        co_return cached->release;
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    auto wrapped = qCoro(process);
    std::optional<EngineRelease> release;
    if (co_await wrapped.start(binary, {QStringLiteral("version")}, QIODevice::ReadOnly, kVersionWait)
        && co_await wrapped.waitForFinished(kVersionWait)
        && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) {
        release = parseEngineVersion(process.readAllStandardOutput());
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(1000);
    }
    // Only an answer is kept: a binary that could not be asked this time is asked again.
    if (release) {
        answers().insert(binary, Asked{modified, info.size(), release});
    }
    co_return release;
}

} // namespace vexil::engine
