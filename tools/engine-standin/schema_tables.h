#pragma once

// The engine's option structures as tables of known keys, one table per
// object kind, taken from the 1.12 / 1.13 option sources. The decoder refuses
// any key not listed for the object it sits in, as the engine's JSON reader
// does. A key marked with a minor release exists from that release on.
//
// Objects whose layout depends on a "type" (outbounds, inbounds, DNS servers,
// transports, rules, rule sets) are described as variants: the keys common to
// every type plus the groups of the chosen type.

#include <QtGlobal>

#include <span>
#include <string_view>
#include <vector>

namespace standin::schema {

enum class Shape : quint8 {
    String,
    Bool,
    Integer,
    Port,         // uint16
    Duration,     // a text with a unit ("300ms", "1h30m") or "0"; numbers are refused
    UdpTimeout,   // a duration text, or a number of seconds
    Network,      // "tcp", "udp", or a list of those
    Mark,         // routing mark: a number or a "0x1234" text
    Strings,      // listable: "a" or ["a", "b"]
    Integers,     // listable numbers
    StringArray,  // an array only
    Scalar,       // a text or a number (byte sizes such as "100 Mbps")
    Bytes,        // []byte: a text in padded standard base64
    Headers,      // {"Name": "value" or ["v1", "v2"]}
    Any,          // a value this stand-in does not look into
    Object,       // a nested object of `kind`
    ObjectArray,  // [`kind`, ...]
    ObjectMap,    // {"any key": `kind`}
    Resolver,     // a DNS server tag or a DomainResolver object
    BoolOrObject, // true / false or a `kind` object
    Uint32,       // a number from 0 to 4294967295
    DomainStrategy, // "", as_is, prefer_ipv4, prefer_ipv6, ipv4_only, ipv6_only
    NetworkStrategy, // default, fallback, hybrid
    InterfaceTypes, // listable wifi, cellular, ethernet, other
    QueryTypes,   // listable DNS type names ("AAAA") or numbers
    Rcode,        // a DNS rcode name ("NXDOMAIN") or a number
    Prefixes,     // listable IP prefixes; an address without a length is refused
};

enum class Kind : quint8 {
    None,
    Root,
    Log,
    Ntp,
    Certificate,
    Dns,
    LegacyFakeIp,
    DnsServer,
    DnsRule,
    DomainResolver,
    Inbound,
    Outbound,
    Endpoint,
    Route,
    RouteRule,
    RuleSet,
    HeadlessRule,
    Experimental,
    CacheFile,
    ClashApi,
    V2RayApi,
    V2RayStats,
    TlsOutbound,
    TlsInbound,
    EchOutbound,
    EchInbound,
    Utls,
    RealityOutbound,
    RealityInbound,
    ServerWithDial, // reality handshake, shadowtls handshake
    Multiplex,
    Brutal,
    Transport,
    UdpOverTcp,
    Hysteria2Obfs,
    TunPlatform,
    HttpProxy,
    User,
    WireGuardPeer,
};

struct Field {
    std::string_view name;
    Shape shape;
    Kind kind = Kind::None;
    quint8 sinceMinor = 0;
    quint8 untilMinor = 255; // the last release that has the key
};

using Fields = std::span<const Field>;

// The keys of a kind that has one layout.
std::vector<Fields> plainFields(Kind kind);

// One type of a polymorphic kind.
struct Variant {
    bool known = false;     // the release knows the type
    bool checked = true;    // false: keys of this type are not looked into
    std::vector<Fields> groups;
};

Variant outboundVariant(std::string_view type, int minor);
Variant inboundVariant(std::string_view type, int minor);
Variant endpointVariant(std::string_view type);
Variant dnsServerVariant(std::string_view type);
Variant transportVariant(std::string_view type);
Variant ruleSetVariant(std::string_view type);
Variant routeActionVariant(std::string_view action, int minor);
Variant dnsActionVariant(std::string_view action);

// The actions whose options decode through a plain json.Unmarshal
// (option/rule_action.go), which ignores keys it does not know.
bool actionIgnoresUnknownKeys(std::string_view action, bool dns);

// Rule bodies: the match items of a default rule, or of a logical one.
Fields routeRuleItems();
Fields dnsRuleItems();
Fields headlessRuleItems();
Fields logicalRuleItems();


} // namespace standin::schema
