// Outbounds, inbounds and endpoints: the protocols the client dials and the
// local listeners it opens.

#include "schema_common.h"

#include <algorithm>
#include <array>

namespace standin::schema {

namespace {

using S = Shape;
using K = Kind;
using detail::dialFields;
using detail::known;
using detail::serverFields;
using detail::tlsOutboundContainer;
using detail::typeTagFields;
using detail::unchecked;

// Keys that arrived with 1.13 or 1.14; under an older release they are unknown fields.
constexpr quint8 k13 = 13;
// Counted in minor numbers, the scale of the `minor` argument below, so 14 means 1.14. In this
// file only `include_mac_address` and `exclude_mac_address` of kTunInbound carry it.
constexpr quint8 k14 = 14;

// An entry reads name, shape, kind of the nested objects, first minor release, last minor release;
// K::None and 0 fill the places before a bound that is needed. `detour` shows how two bounds meet:
// here it starts at 13, in kLegacyInbound it ends at 12, so an inbound joined from both tables has
// exactly one entry for it in either release. Moving one bound without the other leaves a gap or a
// double entry.
constexpr Field kListen[] = {
    {"listen", S::String},
    {"listen_port", S::Port},
    {"bind_interface", S::String},
    {"routing_mark", S::Mark},
    {"reuse_addr", S::Bool},
    {"netns", S::String},
    {"tcp_fast_open", S::Bool},
    {"tcp_multi_path", S::Bool},
    {"disable_tcp_keep_alive", S::Bool, K::None, k13},
    {"tcp_keep_alive", S::Duration},
    {"tcp_keep_alive_interval", S::Duration},
    {"udp_fragment", S::Bool},
    {"udp_timeout", S::UdpTimeout},
    {"detour", S::String, K::None, k13}, // 1.12 has it among the inbound fields below
    // Decoded still; the listener refuses them (common/listener/listener_tcp.go).
    {"proxy_protocol", S::Bool},
    {"proxy_protocol_accept_no_header", S::Bool},
};

// Still decoded by both releases, and refused by neither (see the inbound walk).
constexpr Field kLegacyInbound[] = {
    {"sniff", S::Bool},
    {"sniff_override_destination", S::Bool},
    {"sniff_timeout", S::Duration},
    {"domain_strategy", S::DomainStrategy},
    {"udp_disable_domain_unmapping", S::Bool},
    {"detour", S::String, K::None, 0, 12}, // so a 1.12 TUN inbound has one too
};

// Kept as a group of its own because inboundVariant adds it to mixed and http alone. Its kind,
// K::TlsInbound, belongs to the listening side; kTls below holds the outbound container.
constexpr Field kTlsInboundContainer[] = {{"tls", S::Object, K::TlsInbound}};
constexpr Field kNetwork[] = {{"network", S::Network}};

// Outbounds.
constexpr Field kDirectOutbound[] = {
    {"override_address", S::String}, // 1.12 reports these, 1.13 refuses them
    {"override_port", S::Port},
    {"proxy_protocol", S::Integer},
};
// `version` is text here, while kShadowTlsOutbound has an integer under the same name.
// `udp_over_tcp` may be a plain switch or an object, and the kind matters for the object form.
constexpr Field kSocksOutbound[] = {
    {"version", S::String},
    {"username", S::String},
    {"password", S::String},
    {"network", S::Network},
    {"udp_over_tcp", S::BoolOrObject, K::UdpOverTcp},
};
constexpr Field kHttpOutbound[] = {
    {"username", S::String},
    {"password", S::String},
    {"path", S::String},
    {"headers", S::Headers},
};
// `plugin_opts` is a single string, not a nested object, so it names no kind.
constexpr Field kShadowsocksOutbound[] = {
    {"method", S::String},
    {"password", S::String},
    {"plugin", S::String},
    {"plugin_opts", S::String},
    {"network", S::Network},
    {"udp_over_tcp", S::BoolOrObject, K::UdpOverTcp},
};
constexpr Field kVmessOutbound[] = {
    {"uuid", S::String},
    {"security", S::String},
    {"alter_id", S::Integer},
    {"global_padding", S::Bool},
    {"authenticated_length", S::Bool},
    {"network", S::Network},
    {"packet_encoding", S::String},
};
// Close to kVmessOutbound but not interchangeable: `flow` is found only here, while `security`,
// `alter_id` and the padding keys are found only there.
constexpr Field kVlessOutbound[] = {
    {"uuid", S::String},
    {"flow", S::String},
    {"network", S::Network},
    {"packet_encoding", S::String},
};
constexpr Field kTrojanOutbound[] = {{"password", S::String}, {"network", S::Network}};
// Rates and credentials have two spellings with different shapes: `up` is a Scalar beside the
// integer `up_mbps`, `auth` is Bytes beside the string `auth_str`. `obfs` is plain text here but
// an object in kHysteria2Outbound, so the two tables cannot share that entry.
constexpr Field kHysteriaOutbound[] = {
    {"server_ports", S::Strings},
    {"hop_interval", S::Duration},
    {"up", S::Scalar},
    {"up_mbps", S::Integer},
    {"down", S::Scalar},
    {"down_mbps", S::Integer},
    {"obfs", S::String},
    {"auth", S::Bytes},
    {"auth_str", S::String},
    {"recv_window_conn", S::Integer},
    {"recv_window", S::Integer},
    {"disable_mtu_discovery", S::Bool},
    {"network", S::Network},
};
constexpr Field kHysteria2Outbound[] = {
    {"server_ports", S::Strings},
    {"hop_interval", S::Duration},
    {"up_mbps", S::Integer},
    {"down_mbps", S::Integer},
    {"obfs", S::Object, K::Hysteria2Obfs},
    {"password", S::String},
    {"network", S::Network},
    {"brutal_debug", S::Bool},
};
constexpr Field kTuicOutbound[] = {
    {"uuid", S::String},
    {"password", S::String},
    {"congestion_control", S::String},
    {"udp_relay_mode", S::String},
    {"udp_over_stream", S::Bool},
    {"zero_rtt_handshake", S::Bool},
    {"heartbeat", S::Duration},
    {"network", S::Network},
};
constexpr Field kAnyTlsOutbound[] = {
    {"password", S::String},
    {"idle_session_check_interval", S::Duration},
    {"idle_session_timeout", S::Duration},
    {"min_idle_session", S::Integer},
};
constexpr Field kSshOutbound[] = {
    {"user", S::String},
    {"password", S::String},
    {"private_key", S::Strings},
    {"private_key_path", S::String},
    {"private_key_passphrase", S::String},
    {"host_key", S::Strings},
    {"host_key_algorithms", S::Strings},
    {"client_version", S::String},
};
constexpr Field kShadowTlsOutbound[] = {{"version", S::Integer}, {"password", S::String}};
// `outbounds` has the StringArray shape, not the Strings shape that lists such as `private_key`
// use.
constexpr Field kSelector[] = {
    {"outbounds", S::StringArray},
    {"default", S::String},
    {"interrupt_exist_connections", S::Bool},
};
constexpr Field kUrlTest[] = {
    {"outbounds", S::StringArray},
    {"url", S::String},
    {"interval", S::Duration},
    {"tolerance", S::Integer},
    {"idle_timeout", S::Duration},
    {"interrupt_exist_connections", S::Bool},
};

// Inbounds.
constexpr Field kMixedInbound[] = {
    {"users", S::ObjectArray, K::User},
    {"domain_resolver", S::Resolver},
    {"set_system_proxy", S::Bool},
};
// `set_system_proxy` is left out, as only mixed and http inbounds take it.
constexpr Field kSocksInbound[] = {{"users", S::ObjectArray, K::User}, {"domain_resolver", S::Resolver}};
constexpr Field kDirectInbound[] = {
    {"network", S::Network},
    {"override_address", S::String},
    {"override_port", S::Port},
};
// Mixed, http and socks inbounds all point here through K::User, so a key added to this table
// becomes known in all three.
constexpr Field kUser[] = {{"username", S::String}, {"password", S::String}};
// Joined without kListen, so keys such as `listen_port` are unknown to a TUN inbound, and
// `udp_timeout`, the one name both tables share, is listed again. The bounds work in steps: at
// minor 12 neither `exclude_mptcp` nor `include_mac_address` is known, at 13 only the first is, at
// 14 both are.
constexpr Field kTunInbound[] = {
    {"interface_name", S::String},
    {"mtu", S::Integer},
    {"address", S::Prefixes},
    {"auto_route", S::Bool},
    {"iproute2_table_index", S::Integer},
    {"iproute2_rule_index", S::Integer},
    {"auto_redirect", S::Bool},
    {"auto_redirect_input_mark", S::Mark},
    {"auto_redirect_output_mark", S::Mark},
    {"auto_redirect_reset_mark", S::Mark, K::None, k13},
    {"auto_redirect_nfqueue", S::Port, K::None, k13},
    {"auto_redirect_iproute2_fallback_rule_index", S::Integer, K::None, k13},
    {"exclude_mptcp", S::Bool, K::None, k13},
    {"loopback_address", S::Strings},
    {"strict_route", S::Bool},
    {"route_address", S::Prefixes},
    {"route_address_set", S::Strings},
    {"route_exclude_address", S::Prefixes},
    {"route_exclude_address_set", S::Strings},
    {"include_interface", S::Strings},
    {"exclude_interface", S::Strings},
    {"include_uid", S::Integers},
    {"include_uid_range", S::Strings},
    {"exclude_uid", S::Integers},
    {"exclude_uid_range", S::Strings},
    {"include_android_user", S::Integers},
    {"include_package", S::Strings},
    {"exclude_package", S::Strings},
    {"include_mac_address", S::Strings, K::None, k14},
    {"exclude_mac_address", S::Strings, K::None, k14},
    {"udp_timeout", S::UdpTimeout},
    {"stack", S::String},
    {"platform", S::Object, K::TunPlatform},
    // Kept by the decoder so that making the inbound can refuse them by name.
    {"gso", S::Bool},
    {"inet4_address", S::Prefixes},
    {"inet6_address", S::Prefixes},
    {"inet4_route_address", S::Prefixes},
    {"inet6_route_address", S::Prefixes},
    {"inet4_route_exclude_address", S::Prefixes},
    {"inet6_route_exclude_address", S::Prefixes},
    {"endpoint_independent_nat", S::Bool},
};
// Reached in two steps: `platform` leads to K::TunPlatform, and its only key leads on to
// K::HttpProxy. proxyPlainFields answers for both kinds.
constexpr Field kTunPlatform[] = {{"http_proxy", S::Object, K::HttpProxy}};
constexpr Field kHttpProxy[] = {
    {"enabled", S::Bool},
    {"server", S::String},
    {"server_port", S::Port},
    {"bypass_domain", S::Strings},
    {"match_domain", S::Strings},
};

// Endpoints.
constexpr Field kWireGuardEndpoint[] = {
    {"system", S::Bool},
    {"name", S::String},
    {"mtu", S::Integer},
    {"address", S::Prefixes},
    {"private_key", S::String},
    {"listen_port", S::Port},
    {"peers", S::ObjectArray, K::WireGuardPeer},
    {"udp_timeout", S::UdpTimeout},
    {"workers", S::Integer},
};
// `address` is a single String here, while the endpoint's own `address` has the Prefixes shape.
constexpr Field kWireGuardPeer[] = {
    {"address", S::String},
    {"port", S::Port},
    {"public_key", S::String},
    {"pre_shared_key", S::String},
    {"allowed_ips", S::Prefixes},
    {"persistent_keepalive_interval", S::Integer},
    {"reserved", S::Any},
};

// A protocol outbound: its own keys, then the dial and server fields every one shares.
Variant protocolOutbound(std::initializer_list<Fields> own)
{
    // The shared groups come first and the protocol's own follow, so vmess adds four entries
    // behind them. The array behind `own` need not outlive the call, because insert copies its
    // Fields into the variant.
    Variant v = known({typeTagFields(), dialFields(), serverFields()});
    v.groups.insert(v.groups.end(), own.begin(), own.end());
    return v;
}

// Unlike the constexpr tables above, these three are filled at program start by calls into another
// source file. A static initialiser elsewhere must not ask for an outbound variant, since it could
// run before they are set.
const Fields kTls = tlsOutboundContainer();
const Fields kMux = detail::multiplexContainer();
const Fields kTransport = detail::transportContainer();

} // namespace

namespace detail {

// Answers the kinds whose keys do not depend on a type string. K::UdpOverTcp and K::Hysteria2Obfs
// are named in the tables above, yet they fall to the default and give an empty vector.
std::vector<Fields> proxyPlainFields(Kind kind)
{
    switch (kind) {
    case K::TunPlatform: return {kTunPlatform};
    case K::HttpProxy: return {kHttpProxy};
    case K::User: return {kUser};
    case K::WireGuardPeer: return {kWireGuardPeer};
    default: return {};
    }
}

} // namespace detail

// Three answers have to stay apart: a list of key groups, unchecked() for a type accepted without
// a look at its keys, and the empty {} at the end for a type that is not known. Names are compared
// exactly, case included.
Variant outboundVariant(std::string_view type, int minor)
{
    if (type == "direct") {
        return known({typeTagFields(), dialFields(), kDirectOutbound});
    }
    if (type == "block" || type == "dns") {
        return known({typeTagFields()});
    }
    // selector and urltest refer to other outbounds by tag, and get neither the dial nor the
    // server fields.
    if (type == "selector") {
        return known({typeTagFields(), kSelector});
    }
    if (type == "urltest") {
        return known({typeTagFields(), kUrlTest});
    }
    if (type == "socks") {
        return protocolOutbound({kSocksOutbound});
    }
    if (type == "http") {
        return protocolOutbound({kHttpOutbound, kTls});
    }
    // kTls is left out here, as it is for socks and ssh. kMux goes to this type and to vmess,
    // vless and trojan; kTransport goes to those last three alone.
    if (type == "shadowsocks") {
        return protocolOutbound({kShadowsocksOutbound, kMux});
    }
    if (type == "vmess") {
        return protocolOutbound({kVmessOutbound, kTls, kMux, kTransport});
    }
    if (type == "vless") {
        return protocolOutbound({kVlessOutbound, kTls, kMux, kTransport});
    }
    if (type == "trojan") {
        return protocolOutbound({kTrojanOutbound, kTls, kMux, kTransport});
    }
    if (type == "hysteria") {
        return protocolOutbound({kHysteriaOutbound, kTls});
    }
    if (type == "hysteria2") {
        return protocolOutbound({kHysteria2Outbound, kTls});
    }
    if (type == "tuic") {
        return protocolOutbound({kTuicOutbound, kTls});
    }
    if (type == "anytls") {
        return protocolOutbound({kAnyTlsOutbound, kTls});
    }
    if (type == "ssh") {
        return protocolOutbound({kSshOutbound});
    }
    if (type == "shadowtls") {
        return protocolOutbound({kShadowTlsOutbound, kTls});
    }
    // At minor 12 a `private_key` in this outbound goes unexamined; at 13 the same key is unknown.
    if (type == "wireguard") {
        // 1.13 keeps only a stub that takes no options; 1.12 still has the whole outbound.
        return minor >= 13 ? known({typeTagFields()}) : unchecked();
    }
    // At minor 12 `naive` fails this test and drops to the empty answer below, just as a misspelt
    // type does.
    if (type == "tor" || type == "shadowsocksr" || (type == "naive" && minor >= 13)) {
        return unchecked();
    }
    return {};
}

// The choice of groups is the same for each release, so `minor` goes unused. What differs between
// releases is carried by the bounds on single entries.
Variant inboundVariant(std::string_view type, int minor)
{
    Q_UNUSED(minor);
    // `http` shares the mixed table, so `set_system_proxy` is a known key for both.
    if (type == "mixed" || type == "http") {
        return known({typeTagFields(), kListen, kLegacyInbound, kMixedInbound, kTlsInboundContainer});
    }
    if (type == "socks") {
        return known({typeTagFields(), kListen, kLegacyInbound, kSocksInbound});
    }
    // With kListen absent, `detour` can only come from kLegacyInbound, whose entry ends at 12;
    // from 13 on a TUN inbound has none.
    if (type == "tun") {
        return known({typeTagFields(), kTunInbound, kLegacyInbound});
    }
    if (type == "direct") {
        return known({typeTagFields(), kListen, kLegacyInbound, kDirectInbound});
    }
    if (type == "redirect") {
        return known({typeTagFields(), kListen, kLegacyInbound});
    }
    if (type == "tproxy") {
        return known({typeTagFields(), kListen, kLegacyInbound, kNetwork});
    }
    // The size is written by hand and must match the list: a name too many does not compile, and a
    // name too few leaves an empty view at the end, which an empty type would match.
    static constexpr std::array<std::string_view, 11> serverSide = {
        "shadowsocks", "vmess", "trojan", "naive", "hysteria", "shadowtls",
        "vless", "tuic", "hysteria2", "anytls", "shadowsocksr"};
    // `naive` is accepted here whatever the release, unlike the outbound of that name.
    if (std::find(serverSide.begin(), serverSide.end(), type) != serverSide.end()) {
        return unchecked();
    }
    return {};
}

Variant endpointVariant(std::string_view type)
{
    // No server fields are joined, since each entry of `peers` has its own address and port.
    // kListen is absent too, which is why `listen_port` and `udp_timeout` stand in the endpoint's
    // own table.
    if (type == "wireguard") {
        return known({typeTagFields(), dialFields(), kWireGuardEndpoint});
    }
    if (type == "tailscale") {
        return unchecked();
    }
    return {};
}


} // namespace standin::schema
