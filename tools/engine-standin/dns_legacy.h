#pragma once

// The engine's reading of a legacy DNS server `address` ("tls://1.1.1.1",
// "https://dns.alidns.com/dns-query", "local", "rcode://refused", ...), which
// 1.12 turns into a typed server in memory and 1.13 no longer reaches.

#include <QString>

namespace standin {

struct LegacyDnsUpgrade {
    QString type;   // udp, tcp, tls, quic, https, h3, local, dhcp, fakeip, or "rcode" (no server: a rule action)
    QString server; // host of the remote kinds
    QString error;  // the engine's decode error, when the address cannot be read
};

LegacyDnsUpgrade upgradeLegacyDnsAddress(const QString &address);

} // namespace standin
