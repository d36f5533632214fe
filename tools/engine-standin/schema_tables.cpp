#include "schema_tables.h"

#include <algorithm>
#include <array>
#include <initializer_list>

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
    {"network_strategy", S::String},
    {"network_type", S::Strings},
    {"fallback_network_type", S::Strings},
    {"fallback_delay", S::Duration},
    {"domain_strategy", S::String}, // deprecated; reported when the dialer is made
};

constexpr Field kServer[] = {
    {"server", S::String},
    {"server_port", S::Port},
};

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
    {"tcp_keep_alive", S::Duration, K::None, k13},
    {"tcp_keep_alive_interval", S::Duration, K::None, k13},
    {"udp_fragment", S::Bool},
    {"udp_timeout", S::Duration},
    {"detour", S::String},
};

// Still decoded by both releases: 1.12 reports them, 1.13 refuses them.
constexpr Field kLegacyInbound[] = {
    {"sniff", S::Bool},
    {"sniff_override_destination", S::Bool},
    {"sniff_timeout", S::Duration},
    {"domain_strategy", S::String},
    {"udp_disable_domain_unmapping", S::Bool},
};

constexpr Field kTlsOutboundContainer[] = {{"tls", S::Object, K::TlsOutbound}};
constexpr Field kTlsInboundContainer[] = {{"tls", S::Object, K::TlsInbound}};
constexpr Field kMultiplexContainer[] = {{"multiplex", S::Object, K::Multiplex}};
constexpr Field kTransportContainer[] = {{"transport", S::Object, K::Transport}};
constexpr Field kNetwork[] = {{"network", S::String}};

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
    {"kernel_tx", S::Bool},
    {"kernel_rx", S::Bool},
    {"ech", S::Object, K::EchOutbound},
    {"utls", S::Object, K::Utls},
    {"reality", S::Object, K::RealityOutbound},
};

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
    {"pq_signature_schemes_enabled", S::Bool},
    {"dynamic_record_sizing_disabled", S::Bool},
};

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
constexpr Field kTransportHttpUpgrade[] = {{"host", S::String}, {"path", S::String}, {"headers", S::Headers}};

// Outbounds.
constexpr Field kDirectOutbound[] = {
    {"override_address", S::String}, // 1.12 reports these, 1.13 refuses them
    {"override_port", S::Port},
    {"proxy_protocol", S::Integer},
};
constexpr Field kSocksOutbound[] = {
    {"version", S::String},
    {"username", S::String},
    {"password", S::String},
    {"network", S::String},
    {"udp_over_tcp", S::BoolOrObject, K::UdpOverTcp},
};
constexpr Field kHttpOutbound[] = {
    {"username", S::String},
    {"password", S::String},
    {"path", S::String},
    {"headers", S::Headers},
};
constexpr Field kShadowsocksOutbound[] = {
    {"method", S::String},
    {"password", S::String},
    {"plugin", S::String},
    {"plugin_opts", S::String},
    {"network", S::String},
    {"udp_over_tcp", S::BoolOrObject, K::UdpOverTcp},
};
constexpr Field kVmessOutbound[] = {
    {"uuid", S::String},
    {"security", S::String},
    {"alter_id", S::Integer},
    {"global_padding", S::Bool},
    {"authenticated_length", S::Bool},
    {"network", S::String},
    {"packet_encoding", S::String},
};
constexpr Field kVlessOutbound[] = {
    {"uuid", S::String},
    {"flow", S::String},
    {"network", S::String},
    {"packet_encoding", S::String},
};
constexpr Field kTrojanOutbound[] = {{"password", S::String}, {"network", S::String}};
constexpr Field kHysteriaOutbound[] = {
    {"server_ports", S::Strings},
    {"hop_interval", S::Duration},
    {"up", S::Scalar},
    {"up_mbps", S::Integer},
    {"down", S::Scalar},
    {"down_mbps", S::Integer},
    {"obfs", S::String},
    {"auth", S::String},
    {"auth_str", S::String},
    {"recv_window_conn", S::Integer},
    {"recv_window", S::Integer},
    {"disable_mtu_discovery", S::Bool},
    {"network", S::String},
};
constexpr Field kHysteria2Outbound[] = {
    {"server_ports", S::Strings},
    {"hop_interval", S::Duration},
    {"up_mbps", S::Integer},
    {"down_mbps", S::Integer},
    {"obfs", S::Object, K::Hysteria2Obfs},
    {"password", S::String},
    {"network", S::String},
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
    {"network", S::String},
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
constexpr Field kSocksInbound[] = {{"users", S::ObjectArray, K::User}, {"domain_resolver", S::Resolver}};
constexpr Field kDirectInbound[] = {
    {"network", S::String},
    {"override_address", S::String},
    {"override_port", S::Port},
};
constexpr Field kUser[] = {{"username", S::String}, {"password", S::String}};
constexpr Field kTunInbound[] = {
    {"interface_name", S::String},
    {"mtu", S::Integer},
    {"address", S::Strings},
    {"auto_route", S::Bool},
    {"iproute2_table_index", S::Integer},
    {"iproute2_rule_index", S::Integer},
    {"auto_redirect", S::Bool},
    {"auto_redirect_input_mark", S::Mark},
    {"auto_redirect_output_mark", S::Mark},
    {"exclude_mptcp", S::Bool, K::None, k13},
    {"loopback_address", S::Strings},
    {"strict_route", S::Bool},
    {"route_address", S::Strings},
    {"route_address_set", S::Strings},
    {"route_exclude_address", S::Strings},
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
    {"udp_timeout", S::Duration},
    {"stack", S::String},
    {"platform", S::Object, K::TunPlatform},
    // Kept by the decoder so that making the inbound can refuse them by name.
    {"gso", S::Bool},
    {"inet4_address", S::Strings},
    {"inet6_address", S::Strings},
    {"inet4_route_address", S::Strings},
    {"inet6_route_address", S::Strings},
    {"inet4_route_exclude_address", S::Strings},
    {"inet6_route_exclude_address", S::Strings},
    {"endpoint_independent_nat", S::Bool},
};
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
    {"address", S::Strings},
    {"private_key", S::String},
    {"listen_port", S::Port},
    {"peers", S::ObjectArray, K::WireGuardPeer},
    {"udp_timeout", S::Duration},
    {"workers", S::Integer},
};
constexpr Field kWireGuardPeer[] = {
    {"address", S::String},
    {"port", S::Port},
    {"public_key", S::String},
    {"pre_shared_key", S::String},
    {"allowed_ips", S::Strings},
    {"persistent_keepalive_interval", S::Integer},
    {"reserved", S::Any},
};

// DNS.
constexpr Field kDns[] = {
    {"servers", S::ObjectArray, K::DnsServer},
    {"rules", S::ObjectArray, K::DnsRule},
    {"final", S::String},
    {"reverse_mapping", S::Bool},
    {"strategy", S::String},
    {"disable_cache", S::Bool},
    {"disable_expire", S::Bool},
    {"independent_cache", S::Bool},
    {"cache_capacity", S::Integer},
    {"client_subnet", S::String},
    {"fakeip", S::Object, K::LegacyFakeIp},
};
constexpr Field kLegacyFakeIp[] = {{"enabled", S::Bool}, {"inet4_range", S::String}, {"inet6_range", S::String}};
constexpr Field kDnsLegacyServer[] = {
    {"address", S::String},
    {"address_resolver", S::String},
    {"address_strategy", S::String},
    {"address_fallback_delay", S::Duration},
    {"strategy", S::String},
    {"detour", S::String},
    {"client_subnet", S::String},
};
constexpr Field kPreferGo[] = {{"prefer_go", S::Bool}};
constexpr Field kDnsHttps[] = {{"path", S::String}, {"method", S::String}, {"headers", S::Headers}};
constexpr Field kDnsHosts[] = {{"path", S::Strings}, {"predefined", S::Any}};
constexpr Field kDnsFakeIp[] = {{"inet4_range", S::String}, {"inet6_range", S::String}};
constexpr Field kDnsDhcp[] = {{"interface", S::String}};
constexpr Field kDnsTailscale[] = {{"endpoint", S::String}, {"accept_default_resolvers", S::Bool}};
constexpr Field kDnsResolved[] = {{"service", S::String}, {"accept_default_resolvers", S::Bool}};

constexpr Field kDomainResolver[] = {
    {"server", S::String},
    {"strategy", S::String},
    {"disable_cache", S::Bool},
    {"rewrite_ttl", S::Integer},
    {"client_subnet", S::String},
};

// Route.
constexpr Field kRoute[] = {
    {"geoip", S::Any},
    {"geosite", S::Any},
    {"rules", S::ObjectArray, K::RouteRule},
    {"rule_set", S::ObjectArray, K::RuleSet},
    {"final", S::String},
    {"find_process", S::Bool},
    {"auto_detect_interface", S::Bool},
    {"override_android_vpn", S::Bool},
    {"default_interface", S::String},
    {"default_mark", S::Mark},
    {"default_domain_resolver", S::Resolver},
    {"default_network_strategy", S::String},
    {"default_network_type", S::Strings},
    {"default_fallback_network_type", S::Strings},
    {"default_fallback_delay", S::Duration},
};

constexpr Field kRouteRuleItems[] = {
    {"type", S::String},
    {"inbound", S::Strings},
    {"ip_version", S::Integer},
    {"network", S::Strings},
    {"auth_user", S::Strings},
    {"protocol", S::Strings},
    {"client", S::Strings},
    {"domain", S::Strings},
    {"domain_suffix", S::Strings},
    {"domain_keyword", S::Strings},
    {"domain_regex", S::Strings},
    {"geosite", S::Strings},
    {"source_geoip", S::Strings},
    {"geoip", S::Strings},
    {"source_ip_cidr", S::Strings},
    {"source_ip_is_private", S::Bool},
    {"ip_cidr", S::Strings},
    {"ip_is_private", S::Bool},
    {"source_port", S::Integers},
    {"source_port_range", S::Strings},
    {"port", S::Integers},
    {"port_range", S::Strings},
    {"process_name", S::Strings},
    {"process_path", S::Strings},
    {"process_path_regex", S::Strings},
    {"package_name", S::Strings},
    {"user", S::Strings},
    {"user_id", S::Integers},
    {"clash_mode", S::String},
    {"network_type", S::Strings},
    {"network_is_expensive", S::Bool},
    {"network_is_constrained", S::Bool},
    {"wifi_ssid", S::Strings},
    {"wifi_bssid", S::Strings},
    {"interface_address", S::Any, K::None, k13},
    {"network_interface_address", S::Any, K::None, k13},
    {"default_interface_address", S::Strings, K::None, k13},
    {"preferred_by", S::Strings, K::None, k13},
    {"rule_set", S::Strings},
    {"rule_set_ip_cidr_match_source", S::Bool},
    {"rule_set_ipcidr_match_source", S::Bool},
    {"invert", S::Bool},
    {"action", S::String},
};

constexpr Field kDnsRuleItems[] = {
    {"type", S::String},
    {"inbound", S::Strings},
    {"ip_version", S::Integer},
    {"query_type", S::Any},
    {"network", S::Strings},
    {"auth_user", S::Strings},
    {"protocol", S::Strings},
    {"domain", S::Strings},
    {"domain_suffix", S::Strings},
    {"domain_keyword", S::Strings},
    {"domain_regex", S::Strings},
    {"geosite", S::Strings},
    {"source_geoip", S::Strings},
    {"geoip", S::Strings},
    {"ip_cidr", S::Strings},
    {"ip_is_private", S::Bool},
    {"ip_accept_any", S::Bool},
    {"source_ip_cidr", S::Strings},
    {"source_ip_is_private", S::Bool},
    {"source_port", S::Integers},
    {"source_port_range", S::Strings},
    {"port", S::Integers},
    {"port_range", S::Strings},
    {"process_name", S::Strings},
    {"process_path", S::Strings},
    {"process_path_regex", S::Strings},
    {"package_name", S::Strings},
    {"user", S::Strings},
    {"user_id", S::Integers},
    {"outbound", S::Strings}, // deprecated; reported when the rule is made
    {"clash_mode", S::String},
    {"network_type", S::Strings},
    {"network_is_expensive", S::Bool},
    {"network_is_constrained", S::Bool},
    {"wifi_ssid", S::Strings},
    {"wifi_bssid", S::Strings},
    {"interface_address", S::Any, K::None, k13},
    {"network_interface_address", S::Any, K::None, k13},
    {"default_interface_address", S::Strings, K::None, k13},
    {"rule_set", S::Strings},
    {"rule_set_ip_cidr_match_source", S::Bool},
    {"rule_set_ip_cidr_accept_empty", S::Bool},
    {"rule_set_ipcidr_match_source", S::Bool},
    {"invert", S::Bool},
    {"action", S::String},
};

constexpr Field kHeadlessRuleItems[] = {
    {"type", S::String},
    {"query_type", S::Any},
    {"network", S::Strings},
    {"domain", S::Strings},
    {"domain_suffix", S::Strings},
    {"domain_keyword", S::Strings},
    {"domain_regex", S::Strings},
    {"source_ip_cidr", S::Strings},
    {"ip_cidr", S::Strings},
    {"source_port", S::Integers},
    {"source_port_range", S::Strings},
    {"port", S::Integers},
    {"port_range", S::Strings},
    {"process_name", S::Strings},
    {"process_path", S::Strings},
    {"process_path_regex", S::Strings},
    {"package_name", S::Strings},
    {"network_type", S::Strings},
    {"network_is_expensive", S::Bool},
    {"network_is_constrained", S::Bool},
    {"wifi_ssid", S::Strings},
    {"wifi_bssid", S::Strings},
    {"network_interface_address", S::Any, K::None, k13},
    {"default_interface_address", S::Strings, K::None, k13},
    {"invert", S::Bool},
};

// `rules` of a logical rule is walked by the rule walker itself, with the rule kind of its parent.
constexpr Field kLogicalRuleItems[] = {
    {"type", S::String},
    {"mode", S::String},
    {"rules", S::Any},
    {"invert", S::Bool},
    {"action", S::String},
};

// Rule actions.
constexpr Field kRouteOptionsAction[] = {
    {"override_address", S::String},
    {"override_port", S::Port},
    {"network_strategy", S::String},
    {"fallback_delay", S::Duration},
    {"udp_disable_domain_unmapping", S::Bool},
    {"udp_connect", S::Bool},
    {"udp_timeout", S::Duration},
    {"tls_fragment", S::Bool},
    {"tls_fragment_fallback_delay", S::Duration},
    {"tls_record_fragment", S::Bool},
};
constexpr Field kOutboundField[] = {{"outbound", S::String}};
constexpr Field kRejectAction[] = {{"method", S::String}, {"no_drop", S::Bool}};
constexpr Field kSniffAction[] = {{"sniffer", S::Strings}, {"timeout", S::Duration}};
constexpr Field kResolveAction[] = {
    {"server", S::String},
    {"strategy", S::String},
    {"disable_cache", S::Bool},
    {"rewrite_ttl", S::Integer},
    {"client_subnet", S::String},
};
constexpr Field kDnsRouteOptionsAction[] = {
    {"strategy", S::String},
    {"disable_cache", S::Bool},
    {"rewrite_ttl", S::Integer},
    {"client_subnet", S::String},
};
constexpr Field kDnsServerField[] = {{"server", S::String}};
constexpr Field kPredefinedAction[] = {{"rcode", S::String}, {"answer", S::Any}, {"ns", S::Any}, {"extra", S::Any}};

// Rule sets.
constexpr Field kRuleSetCommon[] = {{"type", S::String}, {"tag", S::String}, {"format", S::String}};
constexpr Field kRuleSetLocal[] = {{"path", S::String}};
constexpr Field kRuleSetRemote[] = {
    {"url", S::String},
    {"download_detour", S::String},
    {"update_interval", S::Duration},
};
constexpr Field kRuleSetInline[] = {{"rules", S::ObjectArray, K::HeadlessRule}};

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
constexpr Field kNtp[] = {
    {"enabled", S::Bool},
    {"interval", S::Duration},
    {"write_to_system", S::Bool},
};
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
constexpr Field kV2RayStats[] = {
    {"enabled", S::Bool},
    {"inbounds", S::StringArray},
    {"outbounds", S::StringArray},
    {"users", S::StringArray},
};

Variant known(std::initializer_list<Fields> groups)
{
    return Variant{true, true, std::vector<Fields>(groups)};
}

Variant unchecked()
{
    return Variant{true, false, {}};
}

// A protocol outbound: its own keys, then the dial and server fields every one shares.
Variant protocolOutbound(std::initializer_list<Fields> own)
{
    Variant v = known({kTypeTag, kDial, kServer});
    v.groups.insert(v.groups.end(), own.begin(), own.end());
    return v;
}

} // namespace

std::vector<Fields> plainFields(Kind kind)
{
    switch (kind) {
    case K::Root: return {kRoot};
    case K::Log: return {kLog};
    case K::Ntp: return {kNtp, kServer, kDial};
    case K::Certificate: return {kCertificate};
    case K::Dns: return {kDns};
    case K::LegacyFakeIp: return {kLegacyFakeIp};
    case K::DomainResolver: return {kDomainResolver};
    case K::Route: return {kRoute};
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
    case K::TunPlatform: return {kTunPlatform};
    case K::HttpProxy: return {kHttpProxy};
    case K::User: return {kUser};
    case K::WireGuardPeer: return {kWireGuardPeer};
    default: return {};
    }
}

Variant outboundVariant(std::string_view type, int minor)
{
    if (type == "direct") {
        return known({kTypeTag, kDial, kDirectOutbound});
    }
    if (type == "block" || type == "dns") {
        return known({kTypeTag});
    }
    if (type == "selector") {
        return known({kTypeTag, kSelector});
    }
    if (type == "urltest") {
        return known({kTypeTag, kUrlTest});
    }
    if (type == "socks") {
        return protocolOutbound({kSocksOutbound});
    }
    if (type == "http") {
        return protocolOutbound({kHttpOutbound, kTlsOutboundContainer});
    }
    if (type == "shadowsocks") {
        return protocolOutbound({kShadowsocksOutbound, kMultiplexContainer});
    }
    if (type == "vmess") {
        return protocolOutbound({kVmessOutbound, kTlsOutboundContainer, kMultiplexContainer, kTransportContainer});
    }
    if (type == "vless") {
        return protocolOutbound({kVlessOutbound, kTlsOutboundContainer, kMultiplexContainer, kTransportContainer});
    }
    if (type == "trojan") {
        return protocolOutbound({kTrojanOutbound, kTlsOutboundContainer, kMultiplexContainer, kTransportContainer});
    }
    if (type == "hysteria") {
        return protocolOutbound({kHysteriaOutbound, kTlsOutboundContainer});
    }
    if (type == "hysteria2") {
        return protocolOutbound({kHysteria2Outbound, kTlsOutboundContainer});
    }
    if (type == "tuic") {
        return protocolOutbound({kTuicOutbound, kTlsOutboundContainer});
    }
    if (type == "anytls") {
        return protocolOutbound({kAnyTlsOutbound, kTlsOutboundContainer});
    }
    if (type == "ssh") {
        return protocolOutbound({kSshOutbound});
    }
    if (type == "shadowtls") {
        return protocolOutbound({kShadowTlsOutbound, kTlsOutboundContainer});
    }
    if (type == "wireguard") {
        // 1.13 keeps only a stub that takes no options; 1.12 still has the whole outbound.
        return minor >= 13 ? known({kTypeTag}) : unchecked();
    }
    if (type == "tor" || type == "shadowsocksr" || (type == "naive" && minor >= 13)) {
        return unchecked();
    }
    return {};
}

Variant inboundVariant(std::string_view type, int minor)
{
    Q_UNUSED(minor);
    if (type == "mixed" || type == "http") {
        return known({kTypeTag, kListen, kLegacyInbound, kMixedInbound, kTlsInboundContainer});
    }
    if (type == "socks") {
        return known({kTypeTag, kListen, kLegacyInbound, kSocksInbound});
    }
    if (type == "tun") {
        return known({kTypeTag, kTunInbound, kLegacyInbound});
    }
    if (type == "direct") {
        return known({kTypeTag, kListen, kLegacyInbound, kDirectInbound});
    }
    if (type == "redirect") {
        return known({kTypeTag, kListen, kLegacyInbound});
    }
    if (type == "tproxy") {
        return known({kTypeTag, kListen, kLegacyInbound, kNetwork});
    }
    static constexpr std::array<std::string_view, 11> serverSide = {
        "shadowsocks", "vmess", "trojan", "naive", "hysteria", "shadowtls",
        "vless", "tuic", "hysteria2", "anytls", "shadowsocksr"};
    if (std::find(serverSide.begin(), serverSide.end(), type) != serverSide.end()) {
        return unchecked();
    }
    return {};
}

Variant endpointVariant(std::string_view type)
{
    if (type == "wireguard") {
        return known({kTypeTag, kDial, kWireGuardEndpoint});
    }
    if (type == "tailscale") {
        return unchecked();
    }
    return {};
}

Variant dnsServerVariant(std::string_view type)
{
    if (type.empty()) {
        return known({kTypeTag, kDnsLegacyServer});
    }
    if (type == "local") {
        return known({kTypeTag, kDial, kPreferGo});
    }
    if (type == "udp" || type == "tcp") {
        return known({kTypeTag, kDial, kServer});
    }
    if (type == "tls" || type == "quic") {
        return known({kTypeTag, kDial, kServer, kTlsOutboundContainer});
    }
    if (type == "https" || type == "h3") {
        return known({kTypeTag, kDial, kServer, kTlsOutboundContainer, kDnsHttps});
    }
    if (type == "hosts") {
        return known({kTypeTag, kDnsHosts});
    }
    if (type == "fakeip") {
        return known({kTypeTag, kDnsFakeIp});
    }
    if (type == "dhcp") {
        return known({kTypeTag, kDial, kPreferGo, kDnsDhcp});
    }
    if (type == "tailscale") {
        return known({kTypeTag, kDnsTailscale});
    }
    if (type == "resolved") {
        return known({kTypeTag, kDnsResolved});
    }
    return {};
}

Variant transportVariant(std::string_view type)
{
    if (type == "http") {
        return known({kTypeOnly, kTransportHttp});
    }
    if (type == "ws") {
        return known({kTypeOnly, kTransportWs});
    }
    if (type == "quic") {
        return known({kTypeOnly});
    }
    if (type == "grpc") {
        return known({kTypeOnly, kTransportGrpc});
    }
    if (type == "httpupgrade") {
        return known({kTypeOnly, kTransportHttpUpgrade});
    }
    return {};
}

Variant ruleSetVariant(std::string_view type)
{
    if (type.empty() || type == "inline") {
        return known({kRuleSetCommon, kRuleSetInline});
    }
    if (type == "local") {
        return known({kRuleSetCommon, kRuleSetLocal});
    }
    if (type == "remote") {
        return known({kRuleSetCommon, kRuleSetRemote});
    }
    return {};
}

Variant routeActionVariant(std::string_view action, int minor)
{
    if (action.empty() || action == "route" || (action == "bypass" && minor >= 13)) {
        return known({kOutboundField, kRouteOptionsAction});
    }
    if (action == "route-options") {
        return known({kRouteOptionsAction});
    }
    if (action == "direct") {
        return known({kDial});
    }
    if (action == "reject") {
        return known({kRejectAction});
    }
    if (action == "hijack-dns") {
        return known({});
    }
    if (action == "sniff") {
        return known({kSniffAction});
    }
    if (action == "resolve") {
        return known({kResolveAction});
    }
    return {};
}

Variant dnsActionVariant(std::string_view action)
{
    if (action.empty() || action == "route") {
        return known({kDnsServerField, kDnsRouteOptionsAction});
    }
    if (action == "route-options") {
        return known({kDnsRouteOptionsAction});
    }
    if (action == "reject") {
        return known({kRejectAction});
    }
    if (action == "predefined") {
        return known({kPredefinedAction});
    }
    return {};
}

Fields routeRuleItems()
{
    return kRouteRuleItems;
}

Fields dnsRuleItems()
{
    return kDnsRuleItems;
}

Fields headlessRuleItems()
{
    return kHeadlessRuleItems;
}

Fields logicalRuleItems()
{
    return kLogicalRuleItems;
}

Fields legacyInboundFields()
{
    return kLegacyInbound;
}

} // namespace standin::schema
