#pragma once

#include <QString>

#include <QCoroTask>

namespace vexil::connection {

// The session values a connection is made from.
struct SessionSnapshot {
    bool loggedIn = false;
    QString authData;
    QString clientToken;
    QString selectedLineJson;
    bool clashGlobal = false;
    bool tunMode = false;
};

// What the connection needs of the session store and its response cache. Kept
// apart so the connection can be driven by the program's store, the
// command-line tool and tests alike.
class ConnectionSession {
public:
    virtual ~ConnectionSession() = default;
    virtual SessionSnapshot snapshot() const = 0;
    // Each writes the stored key and saves; a failed write raises.
    virtual QCoro::Task<> setSelectedLineJson(QString lineJson) = 0;
    virtual QCoro::Task<> setClashGlobal(bool global) = 0;
    virtual QCoro::Task<> setTunMode(bool tun) = 0;
    // Marks the subscription record of that account stale in the response cache.
    virtual void refreshSubscription(const QString &authData) = 0;
    // Keeps the client token the panel now holds for the account signed in
    // with `authData`; nothing when that is no longer the session's, or the
    // token is blank or unchanged.
    virtual QCoro::Task<> adoptClientToken(QString authData, QString token) = 0;
};

} // namespace vexil::connection
