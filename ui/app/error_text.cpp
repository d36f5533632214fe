/*
 * Turns a caught failure into text for the screen. A failure is rethrown here so its type picks
 * the way its message is read, then the message is trimmed and tested for technical wording. One
 * that passes is shown as it stands, and anything else gives way to the caller's fallback. The
 * panel and account rules accept panel API errors alone, while the network rule starts from
 * whatever text the failure carries.
 */
#include "error_text.h"

#include "connection/connection_controller.h"
#include "panel/panel_errors.h"

#include <QRegularExpression>

#include <optional>

namespace vexil::app {

QString errorMessage(std::exception_ptr error)
{
    if (!error) {
        return {};
    }
    try {
        std::rethrow_exception(error);
    } catch (const panel::PassportApiError &e) {
        return e.message();
    } catch (const panel::PlainError &e) {
        return e.message();
    } catch (const panel::BridgeError &e) {
        return e.text();
    } catch (const connection::HostCommandError &e) {
        // Handlers are tried in order, so the general one below stays last: placed higher, it
        // would take any listed type that derives from std::exception and give its what() text
        // instead.
        return e.text();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return {};
    }
}

namespace {

// The message of a panel error; none for every other kind of failure.
std::optional<QString> panelMessage(std::exception_ptr error)
{
    if (!error) {
        return std::nullopt;
    }
    try {
        std::rethrow_exception(error);
    } catch (const panel::PassportApiError &e) {
        return e.message();
    } catch (...) {
        return std::nullopt;
    }
}

bool isAscii(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() > 0x7f) {
            return false;
        }
    }
    return true;
}

bool isHttpStatusText(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^HTTP \\d+$"));
    return pattern.match(text).hasMatch();
}

} // namespace

// One character outside ASCII is enough to keep a message, whatever English words it holds.
// Matching is by substring and ignores case: "Request failed" is technical, "Invalid password" is
// not.
bool looksTechnicalAscii(const QString &message)
{
    if (!isAscii(message)) {
        return false;
    }
    static const char *words[] = {"missing", "failed", "error", "network", "fetch", "timeout", "http", "request"};
    for (const char *word : words) {
        if (message.contains(QLatin1StringView(word), Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

QString panelErrorText(std::exception_ptr error, const QString &fallback)
{
    const std::optional<QString> raw = panelMessage(error);
    if (!raw) {
        return fallback;
    }
    const QString message = raw->trimmed();
    if (message.isEmpty() || looksTechnicalAscii(message)) {
        return fallback;
    }
    return message;
}

// Looser than panelErrorText, since only whole phrases count here: "Email is missing" is shown,
// while panelErrorText would hide it for the word "missing".
QString accountErrorText(std::exception_ptr error, const QString &fallback)
{
    const std::optional<QString> raw = panelMessage(error);
    if (!raw) {
        return fallback;
    }
    const QString message = raw->trimmed();
    if (message.isEmpty() || isHttpStatusText(message)
        || message.contains(QLatin1StringView("request failed"), Qt::CaseInsensitive)
        || message.contains(QLatin1StringView("failed to fetch"), Qt::CaseInsensitive)
        || message.contains(QLatin1StringView("network"), Qt::CaseInsensitive)) {
        return fallback;
    }
    return message;
}

QString networkErrorText(std::exception_ptr error, const QString &fallback)
{
    const QString message = errorMessage(error).trimmed();
    // Covers "time out" and "timed out" too, which the single word "timeout" in
    // looksTechnicalAscii misses.
    static const QRegularExpression timedOut(QStringLiteral("timed?\\s*out"), QRegularExpression::CaseInsensitiveOption);
    // Case does not make these any friendlier: "DNS" hides like "dns".
    auto has = [&message](const char *word) { return message.contains(QLatin1StringView(word), Qt::CaseInsensitive); };
    // The phrase tests also catch messages with Chinese text around them, such as one naming DNS,
    // which looksTechnicalAscii lets through because they are not pure ASCII.
    if (message.isEmpty() || has("http://") || has("https://") || has("connect_failed") || has("dns") || has("resolve")
        || timedOut.match(message).hasMatch()
        || isHttpStatusText(message) || looksTechnicalAscii(message)) {
        return fallback;
    }
    return message;
}

bool sessionRefused(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const panel::PassportApiError &e) {
        // The status alone is not enough: a 403 whose fromPanel() is false does not count as the
        // session being refused.
        return (e.httpCode() == 401 || e.httpCode() == 403) && e.fromPanel();
    } catch (...) {
        return false;
    }
}

} // namespace vexil::app
