#include "schema_common.h"

namespace standin::schema {

namespace {

using S = Shape;
using K = Kind;

// Keys that arrived with 1.13; under 1.12 they are unknown fields.
constexpr quint8 k13 = 13;

// Dial fields, shared by outbounds, DNS servers, NTP and handshakes.
constexpr Field kDial[] = {
    {"detour", S::String},
    {"bind_interface", S::String},
    {"inet4_bind_address", S::String},
    {"inet6_bind_address", S::String},
    {"bind_address_no_port", S::Bool, K::None, k13},
    {"protect_path", S::String},
    {"routing_mark", S::Mark},
    {"reuse_addr", S::Bool},
    {"netns", S::String},
    {"connect_timeout", S::Duration},
    {"tcp_fast_open", S::Bool},
    {"tcp_multi_path", S::Bool},
    {"disable_tcp_keep_alive", S::Bool, K::None, k13},
    {"tcp_keep_alive", S::Duration, K::None, k13},
    {"tcp_keep_alive_interval", S::Duration, K::None, k13},
    {"udp_fragment", S::Bool},
    {"domain_resolver", S::Resolver},
    {"network_strategy", S::NetworkStrategy},
    {"network_type", S::InterfaceTypes},
    {"fallback_network_type", S::InterfaceTypes},
    {"fallback_delay", S::Duration},
    {"domain_strategy", S::DomainStrategy}, // deprecated; reported when the dialer is made
};

// Kept apart from kDial so the two can be combined: NTP and the handshake kinds take both groups.
constexpr Field kServer[] = {
    {"server", S::String},
    {"server_port", S::Port},
};

// The one-entry groups here let an object gain a nested section by adding a group to its list,
// without repeating the key in its own table.
constexpr Field kTlsOutboundContainer[] = {{"tls", S::Object, K::TlsOutbound}};
constexpr Field kMultiplexContainer[] = {{"multiplex", S::Object, K::Multiplex}};
constexpr Field kTransportContainer[] = {{"transport", S::Object, K::Transport}};

constexpr Field kTlsOutbound[] = {
    {"enabled", S::Bool},
    {"disable_sni", S::Bool},
    {"server_name", S::String},
    {"insecure", S::Bool},
    {"alpn", S::Strings},
    {"min_version", S::String},
    {"max_version", S::String},
    {"cipher_suites", S::Strings},
    {"curve_preferences", S::Strings, K::None, k13},
    {"certificate", S::Strings},
    {"certificate_path", S::String},
    {"certificate_public_key_sha256", S::Strings, K::None, k13},
    {"client_certificate", S::Strings, K::None, k13},
    {"client_certificate_path", S::String, K::None, k13},
    {"client_key", S::Strings, K::None, k13},
    {"client_key_path", S::String, K::None, k13},
    {"fragment", S::Bool},
    {"fragment_fallback_delay", S::Duration},
    {"record_fragment", S::Bool},
    {"kernel_tx", S::Bool, K::None, k13},
    {"kernel_rx", S::Bool, K::None, k13},
    {"ech", S::Object, K::EchOutbound},
    {"utls", S::Object, K::Utls},
    {"reality", S::Object, K::RealityOutbound},
};

// Not a mirror of kTlsOutbound: client_certificate_path is listable here but a single text there,
// and the private key is "key" rather than "client_key". Check both tables before copying an entry
// across.
constexpr Field kTlsInbound[] = {
    {"enabled", S::Bool},
    {"server_name", S::String},
    {"insecure", S::Bool},
    {"alpn", S::Strings},
    {"min_version", S::String},
    {"max_version", S::String},
    {"cipher_suites", S::Strings},
    {"curve_preferences", S::Strings, K::None, k13},
    {"certificate", S::Strings},
    {"certificate_path", S::String},
    {"client_authentication", S::String, K::None, k13},
    {"client_certificate", S::Strings, K::None, k13},
    {"client_certificate_path", S::Strings, K::None, k13},
    {"client_certificate_public_key_sha256", S::Strings, K::None, k13},
    {"key", S::Strings},
    {"key_path", S::String},
    {"kernel_tx", S::Bool},
    {"kernel_rx", S::Bool},
    {"acme", S::Any},
    {"ech", S::Object, K::EchInbound},
    {"reality", S::Object, K::RealityInbound},
};

constexpr Field kEchOutbound[] = {
    {"enabled", S::Bool},
    {"config", S::Strings},
    {"config_path", S::String},
    {"query_server_name", S::String, K::None, k13},
    {"pq_signature_schemes_enabled", S::Bool},
    {"dynamic_record_sizing_disabled", S::Bool},
};

// The inbound side holds the ECH key where kEchOutbound holds the config, so neither table accepts
// the other's material.
constexpr Field kEchInbound[] = {
    {"enabled", S::Bool},
    {"key", S::Strings},
    {"key_path", S::String},
    {"pq_signature_schemes_enabled", S::Bool},
    {"dynamic_record_sizing_disabled", S::Bool},
};

constexpr Field kUtls[] = {{"enabled", S::Bool}, {"fingerprint", S::String}};

constexpr Field kRealityOutbound[] = {
    {"enabled", S::Bool},
    {"public_key", S::String},
    {"short_id", S::String},
};

// handshake resolves through ServerWithDial, so server, server_port and the dial keys are valid
// inside it. short_id is listable here, while the outbound table takes one text.
constexpr Field kRealityInbound[] = {
    {"enabled", S::Bool},
    {"handshake", S::Object, K::ServerWithDial},
    {"private_key", S::String},
    {"short_id", S::Strings},
    {"max_time_difference", S::Duration},
};

constexpr Field kMultiplex[] = {
    {"enabled", S::Bool},
    {"protocol", S::String},
    {"max_connections", S::Integer},
    {"min_streams", S::Integer},
    {"max_streams", S::Integer},
    {"padding", S::Bool},
    {"brutal", S::Object, K::Brutal},
};

constexpr Field kBrutal[] = {{"enabled", S::Bool}, {"up_mbps", S::Integer}, {"down_mbps", S::Integer}};

constexpr Field kUdpOverTcp[] = {{"enabled", S::Bool}, {"version", S::Integer}};

constexpr Field kHysteria2Obfs[] = {{"type", S::String}, {"password", S::String}};

// Transports use kTypeOnly, which makes "tag" an unknown key inside a transport.
constexpr Field kTypeTag[] = {{"type", S::String}, {"tag", S::String}};
constexpr Field kTypeOnly[] = {{"type", S::String}};

// Transports.
constexpr Field kTransportHttp[] = {
    {"host", S::Strings},       {"path", S::String},         {"method", S::String},
    {"headers", S::Headers},    {"idle_timeout", S::Duration}, {"ping_timeout", S::Duration},
};
constexpr Field kTransportWs[] = {
    {"path", S::String},
    {"headers", S::Headers},
    {"max_early_data", S::Integer},
    {"early_data_header_name", S::String},
};
constexpr Field kTransportGrpc[] = {
    {"service_name", S::String},
    {"idle_timeout", S::Duration},
    {"ping_timeout", S::Duration},
    {"permit_without_stream", S::Bool},
};
// host is one text here but listable in kTransportHttp, so the two transports cannot share a
// table.
constexpr Field kTransportHttpUpgrade[] = {{"host", S::String}, {"path", S::String}, {"headers", S::Headers}};

// Top level and the small sections.
constexpr Field kRoot[] = {
    {"$schema", S::String},
    {"log", S::Object, K::Log},
    {"dns", S::Object, K::Dns},
    {"ntp", S::Object, K::Ntp},
    {"certificate", S::Object, K::Certificate},
    {"endpoints", S::ObjectArray, K::Endpoint},
    {"inbounds", S::ObjectArray, K::Inbound},
    {"outbounds", S::ObjectArray, K::Outbound},
    {"route", S::Object, K::Route},
    {"services", S::Any},
    {"experimental", S::Object, K::Experimental},
};
constexpr Field kLog[] = {
    {"disabled", S::Bool},
    {"level", S::String},
    {"output", S::String},
    {"timestamp", S::Bool},
};
// These are just the keys of NTP itself; plainFields adds the server and dial groups, which is why
// "server" is missing here yet accepted in the section.
constexpr Field kNtp[] = {
    {"enabled", S::Bool},
    {"interval", S::Duration},
    {"write_to_system", S::Bool},
};
// certificate_path is listable here, unlike the key of the same name in the TLS tables.
constexpr Field kCertificate[] = {
    {"store", S::String},
    {"certificate", S::Strings},
    {"certificate_path", S::Strings},
    {"certificate_directory_path", S::Strings},
};
constexpr Field kExperimental[] = {
    {"cache_file", S::Object, K::CacheFile},
    {"clash_api", S::Object, K::ClashApi},
    {"v2ray_api", S::Object, K::V2RayApi},
    {"debug", S::Any},
};
constexpr Field kCacheFile[] = {
    {"enabled", S::Bool},
    {"path", S::String},
    {"cache_id", S::String},
    {"store_fakeip", S::Bool},
    {"store_rdrc", S::Bool},
    {"rdrc_timeout", S::Duration},
};
constexpr Field kClashApi[] = {
    {"external_controller", S::String},
    {"external_ui", S::String},
    {"external_ui_download_url", S::String},
    {"external_ui_download_detour", S::String},
    {"secret", S::String},
    {"default_mode", S::String},
    {"access_control_allow_origin", S::Strings},
    {"access_control_allow_private_network", S::Bool},
    // Moved to experimental.cache_file in 1.8; refused when the controller is made.
    {"cache_file", S::String},
    {"cache_id", S::String},
    {"store_mode", S::Bool},
    {"store_selected", S::Bool},
    {"store_fakeip", S::Bool},
};
constexpr Field kV2RayApi[] = {{"listen", S::String}, {"stats", S::Object, K::V2RayStats}};
// StringArray is stricter than Strings: ["a"] fits, a bare "a" does not.
constexpr Field kV2RayStats[] = {
    {"enabled", S::Bool},
    {"inbounds", S::StringArray},
    {"outbounds", S::StringArray},
    {"users", S::StringArray},
};

} // namespace

namespace detail {

// The tables are private to this source, so other sources get them through these accessors. The
// array converts to a span that carries its length, and no Field is copied.
Fields dialFields()
{
    return kDial;
}

Fields serverFields()
{
    return kServer;
}

Fields typeTagFields()
{
    return kTypeTag;
}

Fields tlsOutboundContainer()
{
    return kTlsOutboundContainer;
}

Fields multiplexContainer()
{
    return kMultiplexContainer;
}

Fields transportContainer()
{
    return kTransportContainer;
}

// Copies the spans into a vector because the storage behind an initializer_list ends with the
// calling expression, while the Variant lives on. The fields themselves stay in their tables.
Variant known(std::initializer_list<Fields> groups)
{
    return Variant{true, true, std::vector<Fields>(groups)};
}

// The empty group list does not mean that the type has no keys. With checked false, keys are not
// compared with a list at all, so the type is accepted whatever it contains.
Variant unchecked()
{
    return Variant{true, false, {}};
}

} // namespace detail

using detail::known;

// Tries the switch first, then the proxy tables, then the routing tables. An object's accepted
// keys are the union of the returned groups, so a key shared by several kinds needs one entry in
// one group.
std::vector<Fields> plainFields(Kind kind)
{
    switch (kind) {
    case K::Root: return {kRoot};
    case K::Log: return {kLog};
    // For example, interval comes from kNtp, server from kServer and detour from kDial; dropping a
    // group would turn its keys into unknown fields.
    case K::Ntp: return {kNtp, kServer, kDial};
    case K::Certificate: return {kCertificate};
    case K::Experimental: return {kExperimental};
    case K::CacheFile: return {kCacheFile};
    case K::ClashApi: return {kClashApi};
    case K::V2RayApi: return {kV2RayApi};
    case K::V2RayStats: return {kV2RayStats};
    case K::TlsOutbound: return {kTlsOutbound};
    case K::TlsInbound: return {kTlsInbound};
    case K::EchOutbound: return {kEchOutbound};
    case K::EchInbound: return {kEchInbound};
    case K::Utls: return {kUtls};
    case K::RealityOutbound: return {kRealityOutbound};
    case K::RealityInbound: return {kRealityInbound};
    case K::ServerWithDial: return {kServer, kDial};
    case K::Multiplex: return {kMultiplex};
    case K::Brutal: return {kBrutal};
    case K::UdpOverTcp: return {kUdpOverTcp};
    case K::Hysteria2Obfs: return {kHysteria2Obfs};
    default: break;
    }
    // An empty list is the signal that the proxy tables do not describe this kind. A kind added
    // there must return at least one group, or the look-up moves on to routing.
    if (std::vector<Fields> own = detail::proxyPlainFields(kind); !own.empty()) {
        return own;
    }
    return detail::routingPlainFields(kind);
}

// Matches the type exactly, so "ws" is found and "WS" is not. There is no release parameter
// because the set of transport types here does not depend on the minor version.
Variant transportVariant(std::string_view type)
{
    if (type == "http") {
        return known({kTypeOnly, kTransportHttp});
    }
    if (type == "ws") {
        return known({kTypeOnly, kTransportWs});
    }
    if (type == "quic") {
        // QUIC has no options of its own here, so any key besides "type" is unknown. That differs
        // from unchecked(), which would let such keys pass.
        return known({kTypeOnly});
    }
    if (type == "grpc") {
        return known({kTypeOnly, kTransportGrpc});
    }
    if (type == "httpupgrade") {
        return known({kTypeOnly, kTransportHttpUpgrade});
    }
    // A default Variant has known set to false, which tells the caller that the type itself is
    // unknown. An empty type ends here too.
    return {};
}

} // namespace standin::schema
