/*
 * Turns a panel's JSON answer into plain values, whatever types the panel used: parseBody builds
 * the tree, member finds a field as a pointer that may be null, and the value readers take that
 * pointer and give a fallback where nothing usable is there. Since they accept null, lookups and
 * readers chain without checks in between. Integers are held to the 64-bit range instead of
 * overflowing. The pointers and references point into the tree, so it has to outlive them.
 */
#include "panel_parse.h"
#include "json/json_limits.h"

#include "panel_errors.h"

#include <QRegularExpression>

#include <cmath>
#include <cstdint>
#include <limits>

namespace vexil::panel {

Json parseBody(const QString &body)
{
    try {
        return json::parseLimited(body.toStdString());
    } catch (const nlohmann::json::parse_error &e) {
        throw PlainError(json::isNestingError(e)
                             ? QStringLiteral("the panel's answer nests deeper than %1 levels").arg(json::kMaxNesting)
                             : QStringLiteral("the panel's answer is not JSON"));
    }
}

// The result refers into `body` and is no copy, so the body must stay alive while it is used.
const Json &dataOrRoot(const Json &body)
{
    if (const Json *data = member(body, "data"); data && !data->is_null()) {
        return *data;
    }
    return body;
}

const Json *member(const Json &object, const char *key)
{
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

QString asText(const Json *value, const QString &fallback)
{
    if (!value || value->is_null()) {
        return fallback;
    }
    // Strings are taken directly, because dump() would add quotes and escapes.
    if (value->is_string()) {
        return QString::fromStdString(value->get<std::string>());
    }
    // A whole float prints without fraction or exponent, 12.0 as "12". The 1e15 bound keeps the
    // qint64 conversion in range and its digits exact.
    if (value->is_number_float()) {
        const double d = value->get<double>();
        return std::floor(d) == d && std::abs(d) < 1e15 ? QString::number(qint64(d)) : QString::number(d, 'g', 17);
    }
    return QString::fromStdString(value->dump());
}

double asNumber(const Json *value, double fallback)
{
    if (!value || value->is_null()) {
        return fallback;
    }
    if (value->is_number()) {
        return value->get<double>();
    }
    // Text such as " 12.5 " gives 12.5. It can also spell inf or nan, so callers that need a
    // finite number test for that themselves.
    if (value->is_string()) {
        bool ok = false;
        const double d = QString::fromStdString(value->get<std::string>()).trimmed().toDouble(&ok);
        return ok ? d : fallback;
    }
    if (value->is_boolean()) {
        return value->get<bool>() ? 1 : 0;
    }
    return fallback;
}

qint64 clampedInteger(double d)
{
    // 2^63 is exactly representable; every double below it converts safely.
    constexpr double kLimit = 9223372036854775808.0;
    if (std::isnan(d)) {
        return 0;
    }
    // The test is >= because the largest qint64, 2^63 - 1, has no double of its own and would
    // round up to 2^63.
    if (d >= kLimit) {
        return std::numeric_limits<qint64>::max();
    }
    if (d <= -kLimit) {
        return std::numeric_limits<qint64>::min();
    }
    return qint64(d);
}

QString withoutQuery(const QString &pathOrUrl)
{
    const qsizetype cut = pathOrUrl.indexOf(QRegularExpression(QStringLiteral("[?#]")));
    return cut < 0 ? pathOrUrl : pathOrUrl.left(cut);
}

qint64 clampedRound(double d)
{
    return clampedInteger(std::round(d));
}

qint64 asInteger(const Json *value, qint64 fallback)
{
    // Integers the parser kept whole are taken as they are; beyond 64 bits
    // they arrive as doubles and are clamped.
    if (value && value->is_number_integer() && !value->is_number_unsigned()) {
        return value->get<qint64>();
    }
    // is_number_integer() is true for unsigned values as well, so they are kept out of the branch
    // above and clamped here before the cast.
    if (value && value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        return u > std::uint64_t(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max() : qint64(u);
    }
    const double d = asNumber(value, double(fallback));
    return std::isfinite(d) ? clampedInteger(d) : fallback;
}

Json asList(const Json *value)
{
    if (!value || value->is_null()) {
        return Json::array();
    }
    if (value->is_array()) {
        return *value;
    }
    return Json::array({*value});
}

QString plainText(const QString &html)
{
    static const QRegularExpression lineBreak(QStringLiteral("<br\\s*/?>"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    QString text = html;
    // Breaks go first, or the general tag pattern would swallow them: "a<br/>b&nbsp;c" becomes the
    // lines "a" and "b c". Other entities stay as written.
    text.replace(lineBreak, QStringLiteral("\n"));
    text.replace(tag, QString());
    text.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    return text.trimmed();
}

// Unlike asList, this does not wrap a single value: anything but an array gives an empty list.
// Null and blank items are dropped.
QStringList textList(const Json *value)
{
    QStringList list;
    if (!value || !value->is_array()) {
        return list;
    }
    for (const Json &item : *value) {
        const QString text = asText(&item).trimmed();
        if (!text.isEmpty()) {
            list << text;
        }
    }
    return list;
}

double amount(const Json *value)
{
    const double d = asNumber(value, 0);
    return std::isfinite(d) && d > 0 ? d : 0;
}

qint64 panelTimeMs(const Json *value)
{
    const double d = asNumber(value, 0);
    if (!std::isfinite(d) || d <= 0) {
        return 0;
    }
    // Above 1e12 the number is taken as milliseconds already, otherwise as seconds: 1700000000
    // becomes 1700000000000.
    return d > 1e12 ? clampedInteger(d) : clampedInteger(d * 1000);
}

// Strict: only true, 1 and "1" count, so 2 and the text "true" are both false.
bool flag(const Json *value)
{
    if (!value) {
        return false;
    }
    if (value->is_boolean()) {
        return value->get<bool>();
    }
    if (value->is_number()) {
        return value->get<double>() == 1;
    }
    return value->is_string() && value->get<std::string>() == "1";
}

QString percentEncode(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toPercentEncoding("!~*'()"));
}

QString messageOf(const Json &object)
{
    const Json *message = member(object, "message");
    // An empty "message" still wins over "msg", since only absence or null falls through.
    if (!message || message->is_null()) {
        message = member(object, "msg");
    }
    return asText(message).trimmed();
}

} // namespace vexil::panel
