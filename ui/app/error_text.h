#pragma once

// Turning failures into the texts users see. Panel and network messages that
// read like programmer talk ("request failed", "HTTP 502", a URL) become the
// screen's own fallback text.

#include <QString>

#include <exception>

namespace vexil::app {

// The message carried by a failure of this program, or empty when it has none.
QString errorMessage(std::exception_ptr error);

QString panelErrorText(std::exception_ptr error, const QString &fallback);
QString accountErrorText(std::exception_ptr error, const QString &fallback);
QString networkErrorText(std::exception_ptr error, const QString &fallback = QStringLiteral("网络错误，请稍后再试"));

// The panel no longer accepts the session (401 or 403).
bool sessionRefused(std::exception_ptr error);

// The tests behind the rules, on a message alone.
bool looksTechnicalAscii(const QString &message);

} // namespace vexil::app
