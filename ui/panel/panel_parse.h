#pragma once

// The reading rules every typed panel call shares.

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

namespace vexil::panel {

using Json = nlohmann::ordered_json;

// Parses a body; a body that is not JSON is a plain error.
Json parseBody(const QString &body);

// The "data" member when present and not null, else the whole body.
const Json &dataOrRoot(const Json &body);

// The member, or nullptr when absent (or when `object` is no object).
const Json *member(const Json &object, const char *key);

// A JSON value as text; missing or null gives `fallback`.
QString asText(const Json *value, const QString &fallback = {});
// A JSON number, or a text holding one; missing, null or unreadable gives `fallback`.
double asNumber(const Json *value, double fallback = 0);

// asNumber cut to a whole number; anything unreadable or not finite gives `fallback`.
qint64 asInteger(const Json *value, qint64 fallback = 0);
// A number as a 64-bit integer: toward zero, or rounded, and held to the
// type's range (a panel may send 1e19 or 1e300; the plain conversion of those
// is undefined). Not-a-number is 0.
qint64 clampedInteger(double d);
// A path or URL as it may be logged: without its query and fragment.
QString withoutQuery(const QString &pathOrUrl);
qint64 clampedRound(double d);
// An array as it is, a single value as a list of one, missing or null as none.
Json asList(const Json *value);

QString plainText(const QString &html);
QStringList textList(const Json *value);
double amount(const Json *value);
qint64 panelTimeMs(const Json *value);
bool flag(const Json *value);

// encodeURIComponent: all but ASCII letters, digits and -_.!~*'() is percent-encoded.
QString percentEncode(const QString &text);

// "message", or "msg" when that is absent or null, as trimmed text.
QString messageOf(const Json &object);

} // namespace vexil::panel
