#pragma once

// Which release of the engine the program ships beside: `sing-box version`,
// asked once per binary. What the engine accepts changes from one minor
// release to the next, so a release the builder was not written for is
// refused before it gets a configuration.

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace vexil::engine {

struct EngineRelease {
    int major = 0;
    int minor = 0;
    QString text; // as the engine prints it, "1.13.2"
    bool standin = false; // the build's stand-in: its "Tags:" line names it
};

// Whether the "Tags:" line of `sing-box version` names the build's stand-in;
// the real engine lists its build tags there.
bool reportsStandinTag(const QByteArray &output);

// The first line of `sing-box version`: "sing-box version 1.13.2".
std::optional<EngineRelease> parseEngineVersion(const QByteArray &output);

// "sing-box 版本 X 不受支持" for a release older than 1.12 or of another
// major; an empty text for one the builder targets.
QString unsupportedEngineText(const std::optional<EngineRelease> &release);

// Asks the binary once per path and modification time; a binary that is
// replaced is asked again. No release when it cannot be asked or answers
// nothing readable.
QCoro::Task<std::optional<EngineRelease>> engineReleaseOf(QString binary);

} // namespace vexil::engine
