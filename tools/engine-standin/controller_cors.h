#pragma once

// The engine's CORS layer in front of its controller: which answer headers a
// request with an Origin gets, and the preflight that never reaches the
// secret check.

#include <QByteArray>
#include <QHash>
#include <QStringList>

namespace standin {

struct CorsPolicy {
    QStringList allowedOrigins; // empty: every origin, as in the engine
    bool allowPrivateNetwork = false;
};

using HeaderMap = QHash<QByteArray, QByteArray>; // lower-case names

// An OPTIONS request that names the method it asks about.
bool isPreflight(const QByteArray &method, const HeaderMap &headers);
// The headers of the engine's answer to a preflight (its status is 200, with no body).
QByteArray preflightHeaders(const CorsPolicy &policy, const HeaderMap &headers);
// The headers the layer adds to every other answer.
QByteArray actualRequestHeaders(const CorsPolicy &policy, const QByteArray &method, const HeaderMap &headers);

} // namespace standin
