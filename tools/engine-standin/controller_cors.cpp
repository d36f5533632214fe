/*
 * Works out the CORS headers for a controller request from a policy, the method and the request's
 * headers, keeping no state between calls. A caller asks isPreflight first: when it says yes,
 * preflightHeaders supplies the answer's headers, otherwise actualRequestHeaders does. Both begin
 * with the Vary lines and add permissions only after origin and method pass, so a refusal shows as
 * missing headers, not as an error.
 */
#include "controller_cors.h"

#include <cctype>

namespace standin {

namespace {

bool originAllowed(const CorsPolicy &policy, const QByteArray &origin)
{
    if (policy.allowedOrigins.isEmpty()) {
        return true;
    }
    const QString asked = QString::fromUtf8(origin).toLower();
    for (const QString &entry : policy.allowedOrigins) {
        const QString allowed = entry.toLower();
        if (allowed == QLatin1String("*")) {
            return true;
        }
        // One "*" stands for any run of characters.
        const qsizetype star = allowed.indexOf(u'*');
        // Without a star the whole origin must match; both sides were lowered, so case does not
        // count.
        if (star < 0) {
            if (allowed == asked) {
                return true;
            }
            continue;
        }
        const QString prefix = allowed.left(star);
        const QString suffix = allowed.mid(star + 1);
        // The length test keeps prefix and suffix from sharing characters: "ab*ba" must not match
        // "aba", which has 3 characters where at least 4 are needed.
        if (asked.size() >= prefix.size() + suffix.size() && asked.startsWith(prefix) && asked.endsWith(suffix)) {
            return true;
        }
    }
    return false;
}

bool allOrigins(const CorsPolicy &policy)
{
    return policy.allowedOrigins.isEmpty() || policy.allowedOrigins.contains(QStringLiteral("*"));
}

bool methodAllowed(const QByteArray &method)
{
    static const QList<QByteArray> allowed = {"GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};
    return allowed.contains(method.toUpper());
}

// Header names as Go writes them: a capital after each "-", the rest small;
// anything but letters, digits and "-_." is dropped.
QList<QByteArray> headerList(const QByteArray &text)
{
    QList<QByteArray> out;
    QByteArray name;
    bool upper = true;
    for (const char c : text) {
        // Spaces and commas both end a name, and runs of them add no empty entries: "content-type,
        // x-a" gives "Content-Type" and "X-A".
        if (c == ' ' || c == ',') {
            if (!name.isEmpty()) {
                out << name;
            }
            name.clear();
            upper = true;
            continue;
        }
        if (std::isalpha(static_cast<unsigned char>(c))) {
            name += upper ? char(std::toupper(static_cast<unsigned char>(c))) : char(std::tolower(static_cast<unsigned char>(c)));
        } else if (c == '-' || c == '_' || c == '.' || std::isdigit(static_cast<unsigned char>(c))) {
            name += c;
        }
        upper = c == '-';
    }
    if (!name.isEmpty()) {
        out << name;
    }
    return out;
}

QByteArray allowOrigin(const CorsPolicy &policy, const QByteArray &origin)
{
    // A policy open to all answers "*"; one that matched an entry or pattern echoes the caller's
    // own origin.
    return "Access-Control-Allow-Origin: " + (allOrigins(policy) ? QByteArray("*") : origin) + "\r\n";
}

} // namespace

bool isPreflight(const QByteArray &method, const HeaderMap &headers)
{
    return method == "OPTIONS" && !headers.value("access-control-request-method").isEmpty();
}

QByteArray preflightHeaders(const CorsPolicy &policy, const HeaderMap &headers)
{
    // Sent even on refusal, since a cache must not reuse one origin's answer for another.
    QByteArray out = "Vary: Origin\r\nVary: Access-Control-Request-Method\r\nVary: Access-Control-Request-Headers\r\n";
    const QByteArray origin = headers.value("origin");
    const QByteArray method = headers.value("access-control-request-method");
    if (origin.isEmpty() || !originAllowed(policy, origin) || !methodAllowed(method)) {
        return out;
    }
    static const QList<QByteArray> allowedHeaders = {"Content-Type", "Authorization", "Origin"};
    const QList<QByteArray> asked = headerList(headers.value("access-control-request-headers"));
    for (const QByteArray &name : asked) {
        // One header outside the list refuses the whole preflight. The exact comparison works
        // because headerList has already normalised the case.
        if (!allowedHeaders.contains(name)) {
            return out;
        }
    }
    out += allowOrigin(policy, origin);
    out += "Access-Control-Allow-Methods: " + method.toUpper() + "\r\n";
    if (!asked.isEmpty()) {
        out += "Access-Control-Allow-Headers: " + asked.join(", ") + "\r\n";
    }
    if (policy.allowPrivateNetwork && headers.value("access-control-request-private-network") == "true") {
        out += "Access-Control-Allow-Private-Network: true\r\n";
    }
    out += "Access-Control-Max-Age: 300\r\n";
    return out;
}

QByteArray actualRequestHeaders(const CorsPolicy &policy, const QByteArray &method, const HeaderMap &headers)
{
    QByteArray out = "Vary: Origin\r\n";
    const QByteArray origin = headers.value("origin");
    if (origin.isEmpty() || !originAllowed(policy, origin) || !methodAllowed(method)) {
        return out;
    }
    // The origin is already known to be allowed here; allowOrigin does not check it again.
    return out + allowOrigin(policy, origin);
}

} // namespace standin
