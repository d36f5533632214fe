#pragma once

#include "platform/platform.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

namespace vexil::install {

using Clock = std::function<qint64()>; // milliseconds since the Unix epoch

// The installation's identifier, made once and then only read. Answers nothing
// (never an error) when the identifier can be neither read nor made.
std::optional<QString> readInstallId(const platform::Paths &paths,
                                     const Clock &nowMs = [] {
                                         return QDateTime::currentMSecsSinceEpoch();
                                     });

} // namespace vexil::install
