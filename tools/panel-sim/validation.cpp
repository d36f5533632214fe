/*
 * Turns a panel call into one JSON object of input, checks that object against rule strings, and
 * builds the 422, 404 and 405 answers. laravelInput() lays the body over the query and cleans the
 * values, so validate() meets trimmed text and nulls instead of blank strings, the password fields
 * apart. validate() then splits each field's rules, puts them to passes() one at a time, and
 * gathers a message for each failure. Nothing but compiled patterns is kept between calls, so an
 * answer depends on the arguments alone.
 */
#include "validation.h"

#include <QRegularExpression>

#include <cmath>

namespace panelsim {

namespace {

// TrimStrings and ConvertEmptyStringsToNull, the middleware every panel route runs.
void clean(Json &value)
{
    // Works in place and descends into arrays and objects, so a nested " a " becomes "a" and "   "
    // becomes null. Object keys, numbers and booleans stay as they are.
    if (value.is_string()) {
        const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
        value = text.isEmpty() ? Json() : Json(toStd(text));
    } else if (value.is_structured()) {
        for (Json &item : value) {
            clean(item);
        }
    }
}

bool isJsonType(const QByteArray &contentType)
{
    // The match is case-sensitive, which is why laravelInput() lowers the header first. Searching
    // inside the text lets a trailing "; charset=utf-8" through, and "+json" admits types such as
    // application/problem+json.
    return contentType.contains("/json") || contentType.contains("+json");
}

bool filled(const Json &value)
{
    if (value.is_null()) {
        return false;
    }
    if (value.is_string()) {
        return !QString::fromStdString(value.get<std::string>()).trimmed().isEmpty();
    }
    // An empty array or object counts as not filled; 0 and false count as filled, so "required"
    // accepts them.
    return !(value.is_structured() && value.empty());
}

// PHP's string form of a scalar, which "in:" compares.
std::optional<QString> phpString(const Json &value)
{
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    if (value.is_boolean()) {
        // PHP turns false into the empty string, so false does not match the "0" of "in:0,1",
        // while true matches its "1".
        return value.get<bool>() ? QStringLiteral("1") : QString();
    }
    if (value.is_number_integer()) {
        return QString::number(value.get<qint64>());
    }
    if (value.is_number()) {
        return QString::number(value.get<double>(), 'g', 17);
    }
    // Null, arrays and objects have no scalar form here, which makes "in" fail for them.
    return std::nullopt;
}

// filter_var(..., FILTER_VALIDATE_INT): "12", " -3", 12, 12.0, true; not "1.5" or "012".
bool phpInteger(const Json &value)
{
    if (value.is_number_integer() || (value.is_boolean() && value.get<bool>())) {
        return true;
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // 12.0 passes and 12.5 fails the floor comparison. The bound keeps accepted doubles inside
        // the signed 64-bit range, which ends near 9.22e18.
        return std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18;
    }
    if (!value.is_string()) {
        return false;
    }
    static const QRegularExpression pattern(QStringLiteral(R"(^[+-]?(0|[1-9][0-9]*)$)"));
    return pattern.match(QString::fromStdString(value.get<std::string>()).trimmed()).hasMatch();
}

double sizeOf(const Json &value, bool numeric)
{
    // With an integer rule on the field, min and max compare the number itself; without one, a
    // string is measured by its length. So "12" passes min:5 as the number 12 but fails it as a
    // text of two characters.
    if (numeric && (value.is_number() || phpInteger(value))) {
        return value.is_string() ? QString::fromStdString(value.get<std::string>()).toDouble() : value.get<double>();
    }
    if (value.is_structured()) {
        return double(value.size());
    }
    // Counts code points and not UTF-16 units, so an emoji held as a surrogate pair has length 1.
    // Null has no string form and measures 0.
    return double(phpString(value).value_or(QString()).toUcs4().size());
}

QString defaultMessage(const QString &field, const QString &rule, const QString &parameter)
{
    const QString name = QString(field).replace(u'_', u' ');
    if (rule == QLatin1String("required")) {
        return QStringLiteral("The %1 field is required.").arg(name);
    }
    if (rule == QLatin1String("integer")) {
        return QStringLiteral("The %1 field must be an integer.").arg(name);
    }
    if (rule == QLatin1String("string")) {
        return QStringLiteral("The %1 field must be a string.").arg(name);
    }
    if (rule == QLatin1String("email")) {
        return QStringLiteral("The %1 field must be a valid email address.").arg(name);
    }
    if (rule == QLatin1String("min")) {
        // Both values go into a single arg() call, so a "%2" inside the field name is not taken
        // for a placeholder.
        return QStringLiteral("The %1 field must be at least %2.").arg(name, parameter);
    }
    if (rule == QLatin1String("max")) {
        return QStringLiteral("The %1 field must not be greater than %2.").arg(name, parameter);
    }
    // Of the rules that passes() can fail, "in" is the one left for this wording.
    return QStringLiteral("The selected %1 is invalid.").arg(name);
}

bool passes(const Json &value, const QString &rule, const QString &parameter, bool numeric)
{
    if (rule == QLatin1String("required")) {
        return filled(value);
    }
    if (rule == QLatin1String("string")) {
        return value.is_string();
    }
    if (rule == QLatin1String("integer")) {
        return phpInteger(value);
    }
    if (rule == QLatin1String("in")) {
        // Whole entries are compared: for "in:1,2" the number 1 and the string "1" match, while
        // "12" does not.
        const std::optional<QString> text = phpString(value);
        return text && parameter.split(u',').contains(*text);
    }
    if (rule == QLatin1String("min")) {
        return sizeOf(value, numeric) >= parameter.toDouble();
    }
    if (rule == QLatin1String("max")) {
        return sizeOf(value, numeric) <= parameter.toDouble();
    }
    if (rule == QLatin1String("email")) {
        static const QRegularExpression pattern(QStringLiteral(R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)"));
        return value.is_string() && pattern.match(QString::fromStdString(value.get<std::string>())).hasMatch();
    }
    // A name without a branch above passes, so a new rule needs its test here and its wording in
    // defaultMessage().
    return true;
}

HttpResponse jsonAnswer(int status, const Json &value)
{
    HttpResponse response;
    response.status = status;
    response.body = QByteArray::fromStdString(value.dump());
    return response;
}

// Laravel's expectsJson(): an Accept that puts JSON first.
bool wantsJson(const HttpRequest &request)
{
    // Just the first entry decides: "text/html, application/json" gets the page unless the
    // X-Requested-With header says otherwise.
    const QByteArray first = request.header("accept").split(',').value(0).trimmed();
    return isJsonType(first) || request.header("x-requested-with") == "XMLHttpRequest";
}

HttpResponse errorPage(int status, const char *title)
{
    HttpResponse response;
    response.status = status;
    response.contentType = "text/html; charset=UTF-8";
    // The first arg() fills both places of %1 with the title, which leaves %2 for the status in
    // the second.
    response.body = QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>%1</title>"
                                   "</head><body><div class=\"code\">%2</div><div class=\"message\">%1</div>"
                                   "</body></html>\n")
                        .arg(QLatin1String(title))
                        .arg(status)
                        .toUtf8();
    return response;
}

} // namespace

Json laravelInput(const HttpRequest &request)
{
    Json in = Json::object();
    // The query goes in first so that a body member of the same name replaces it below.
    for (auto it = request.query.cbegin(); it != request.query.cend(); ++it) {
        in[toStd(it.key())] = toStd(it.value());
    }
    const QByteArray contentType = request.header("content-type").toLower();
    if (isJsonType(contentType)) {
        // With exceptions switched off, a malformed or empty body yields a discarded value, which
        // matches no branch below and leaves the query alone.
        const Json body = Json::parse(request.body.constData(), request.body.constData() + request.body.size(),
                                      nullptr, false);
        if (body.is_object()) {
            for (auto it = body.begin(); it != body.end(); ++it) {
                in[it.key()] = it.value();
            }
        } else if (body.is_array()) {
            for (std::size_t i = 0; i < body.size(); ++i) {
                // Indexes become string keys, [5,6] giving "0": 5 and "1": 6, so the result stays
                // an object that validate() can search by name.
                in[std::to_string(i)] = body[i];
            }
        } else if (!body.is_discarded()) {
            in["0"] = body;
        }
    } else if (contentType.startsWith("application/x-www-form-urlencoded")) {
        const QMap<QString, QString> form = parseFormQuery(request.body);
        for (auto it = form.cbegin(); it != form.cend(); ++it) {
            in[toStd(it.key())] = toStd(it.value());
        }
    }
    for (auto it = in.begin(); it != in.end(); ++it) {
        // The panels' TrimStrings leaves the password as typed.
        if (it.key() == "password" || it.key() == "password_confirmation") {
            // An empty password still becomes null, but one made of spaces is kept.
            if (it->is_string() && it->get<std::string>().empty()) {
                *it = nullptr;
            }
        } else {
            clean(*it);
        }
    }
    return in;
}

std::optional<HttpResponse> validate(const Json &input, const QList<FieldRule> &rules)
{
    Json errors = Json::object();
    int count = 0;
    QString first;
    for (const FieldRule &field : rules) {
        const QStringList list = QString::fromLatin1(field.rules).split(u'|', Qt::SkipEmptyParts);
        const bool present = input.contains(field.field);
        // Presence is tested first because reading a missing key through a const Json is
        // undefined. An absent field then looks like null to the nullable test.
        const Json value = present ? input[field.field] : Json();
        // Settled for the whole list before the loop, so "min:5|integer" measures the same way as
        // "integer|min:5".
        const bool numeric = list.contains(QStringLiteral("integer"));
        if (list.contains(QStringLiteral("nullable")) && value.is_null()) {
            continue;
        }
        for (const QString &item : list) {
            const QString rule = item.section(u':', 0, 0);
            // Everything after the first colon is the parameter: "min:8" gives "min" and "8", and
            // a rule without a colon gives an empty one.
            const QString parameter = item.section(u':', 1);
            // Only "required" speaks about a field that is not there at all.
            if ((!present && rule != QLatin1String("required")) || rule == QLatin1String("nullable")) {
                continue;
            }
            if (passes(value, rule, parameter, numeric)) {
                continue;
            }
            QString message = defaultMessage(QLatin1String(field.field), rule, parameter);
            for (const auto &[name, text] : field.messages) {
                if (rule == QLatin1String(name)) {
                    message = text;
                }
            }
            // push_back turns the new null entry into an array. The loop goes on after a failure,
            // so one field can collect several messages.
            errors[field.field].push_back(toStd(message));
            if (count++ == 0) {
                first = message;
            }
        }
    }
    if (count == 0) {
        return std::nullopt;
    }
    // For "abc" under "required|integer|min:5" both integer and min fail (three characters are
    // fewer than 5), so count is 2 and the integer message gains " (and 1 more error)".
    if (count > 1) {
        first += QStringLiteral(" (and %1 more error%2)").arg(count - 1).arg(count > 2 ? QStringLiteral("s") : QString());
    }
    return jsonAnswer(422, Json{{"message", toStd(first)}, {"errors", errors}});
}

HttpResponse routeNotFound(const HttpRequest &request)
{
    if (!wantsJson(request)) {
        return errorPage(404, "Not Found");
    }
    // mid(1) drops the leading slash: "/api/x" is reported as "api/x".
    return jsonAnswer(404, Json{{"message", "The route " + toStd(request.path.mid(1)) + " could not be found."}});
}

HttpResponse methodNotAllowed(const HttpRequest &request, const QByteArray &allowed)
{
    if (!wantsJson(request)) {
        return errorPage(405, "Method Not Allowed");
    }
    HttpResponse response = jsonAnswer(405, Json{{"message", "The " + request.method.toStdString()
                                                                 + " method is not supported for route "
                                                                 + toStd(request.path.mid(1))
                                                                 + ". Supported methods: " + allowed.toStdString() + "."}});
    response.headers << qMakePair(QByteArray("Allow"), allowed);
    return response;
}

} // namespace panelsim
