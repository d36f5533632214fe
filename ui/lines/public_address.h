#pragma once

// The user's own public addresses, as two outside services see them. Asked
// straight through Qt networking without any proxy: the system proxy may point
// at the engine, and the answer must be the user's network, not a line's.

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>

namespace vexil::lines {

enum class AddressFamily { Ipv4, Ipv6 };

// The configured services for one family: the first two of the four settings
// answer for IPv4, the last two for IPv6.
QStringList addressServices(const QStringList &settings, AddressFamily family);

// Each service in turn until one gives a valid address of the family: the
// first as plain text at "/ip", the later ones as {"ip": ...} with
// "format=json". None when all fail. Never raises.
QCoro::Task<std::optional<QString>> lookUpPublicAddress(QStringList services, AddressFamily family,
                                                        int limitMs = 6000);

} // namespace vexil::lines
