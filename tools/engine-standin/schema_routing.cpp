// DNS and routing: servers, rules with their actions, rule sets.

#include "schema_common.h"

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

// Keys that arrived with 1.13; under 1.12 they are unknown fields.
constexpr quint8 k13 = 13;

// DNS.
constexpr Field kDns[] = {
    {"servers", S::ObjectArray, K::DnsServer},
    {"rules", S::ObjectArray, K::DnsRule},
    {"final", S::String},
    {"reverse_mapping", S::Bool},
    {"strategy", S::DomainStrategy},
    {"disable_cache", S::Bool},
    {"disable_expire", S::Bool},
    {"independent_cache", S::Bool},
    {"cache_capacity", S::Integer},
    {"client_subnet", S::String},
    {"fakeip", S::Object, K::LegacyFakeIp},
};
// For the `fakeip` block directly under dns. A server of type fakeip uses kDnsFakeIp instead,
// which has the same two ranges but no `enabled`.
constexpr Field kLegacyFakeIp[] = {{"enabled", S::Bool}, {"inet4_range", S::String}, {"inet6_range", S::String}};
// Used for a server without a type. The dial fields are not joined to it, so `detour` needs an
// entry of its own here. `address_strategy` and `strategy` are separate keys of the same shape.
constexpr Field kDnsLegacyServer[] = {
    {"address", S::String},
    {"address_resolver", S::String},
    {"address_strategy", S::DomainStrategy},
    {"address_fallback_delay", S::Duration},
    {"strategy", S::DomainStrategy},
    {"detour", S::String},
    {"client_subnet", S::String},
};
// Joined to the local and dhcp servers only.
constexpr Field kPreferGo[] = {{"prefer_go", S::Bool}};
// Added to https and h3 on top of the groups that tls and quic servers get; those two have no
// entry from this table.
constexpr Field kDnsHttps[] = {{"path", S::String}, {"method", S::String}, {"headers", S::Headers}};
// `path` takes Strings, where kDnsHttps and kRuleSetLocal take one String. `predefined` is Any and
// names no kind, so no table here describes its content.
constexpr Field kDnsHosts[] = {{"path", S::Strings}, {"predefined", S::Any}};
constexpr Field kDnsFakeIp[] = {{"inet4_range", S::String}, {"inet6_range", S::String}};
constexpr Field kDnsDhcp[] = {{"interface", S::String}};
constexpr Field kDnsTailscale[] = {{"endpoint", S::String}, {"accept_default_resolvers", S::Bool}};
constexpr Field kDnsResolved[] = {{"service", S::String}, {"accept_default_resolvers", S::Bool}};

// Entries of shape S::Resolver name no kind, so nothing in these tables points here; the keys are
// fetched by asking routingPlainFields for K::DomainResolver. kResolveAction lists the same five
// keys separately, so a change to one does not reach the other.
constexpr Field kDomainResolver[] = {
    {"server", S::String},
    {"strategy", S::DomainStrategy},
    {"disable_cache", S::Bool},
    {"rewrite_ttl", S::Uint32},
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
    {"default_network_strategy", S::NetworkStrategy},
    {"default_network_type", S::InterfaceTypes},
    {"default_fallback_network_type", S::InterfaceTypes},
    {"default_fallback_delay", S::Duration},
};

// Holds the conditions plus `type`, `invert` and `action`; the keys an action brings along come
// from routeActionVariant. `outbound` is therefore absent: it is known beside the action route but
// has no entry beside reject. `network` is Strings here, not the Network shape that outbounds use.
// Both spellings, `rule_set_ip_cidr_match_source` and `rule_set_ipcidr_match_source`, are needed
// to accept either.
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
    {"network_type", S::InterfaceTypes},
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

// Kept apart from kRouteRuleItems because the two differ both ways: `query_type`, `ip_accept_any`,
// `outbound` and `rule_set_ip_cidr_accept_empty` exist only here, `client` and `preferred_by` only
// there. `outbound` is a condition in this table, whereas in a route rule it belongs to the
// action.
constexpr Field kDnsRuleItems[] = {
    {"type", S::String},
    {"inbound", S::Strings},
    {"ip_version", S::Integer},
    {"query_type", S::QueryTypes},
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
    {"network_type", S::InterfaceTypes},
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

// Rules inside a rule set have no `action`, and conditions such as `inbound`, `clash_mode` or
// `rule_set` are absent as well. A condition added to the route or DNS table does not become known
// here by itself.
constexpr Field kHeadlessRuleItems[] = {
    {"type", S::String},
    {"query_type", S::QueryTypes},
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
    {"network_type", S::InterfaceTypes},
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
    {"network_strategy", S::NetworkStrategy},
    {"fallback_delay", S::Uint32}, // a uint32 here, unlike the dial field of the same name
    {"udp_disable_domain_unmapping", S::Bool},
    {"udp_connect", S::Bool},
    {"udp_timeout", S::UdpTimeout},
    {"tls_fragment", S::Bool},
    {"tls_fragment_fallback_delay", S::Duration},
    {"tls_record_fragment", S::Bool},
};
// Split from kRouteOptionsAction so that route can join both while route-options takes the options
// alone; `outbound` thus has no entry under route-options.
constexpr Field kOutboundField[] = {{"outbound", S::String}};
// Shared by the route and the DNS side, so a key added here becomes known in both.
constexpr Field kRejectAction[] = {{"method", S::String}, {"no_drop", S::Bool}};
constexpr Field kSniffAction[] = {{"sniffer", S::Strings}, {"timeout", S::Duration}};
constexpr Field kResolveAction[] = {
    {"server", S::String},
    {"strategy", S::DomainStrategy},
    {"disable_cache", S::Bool},
    {"rewrite_ttl", S::Uint32},
    {"client_subnet", S::String},
};
// Four of the five keys of kResolveAction; `server` is left to kDnsServerField, because
// route-options must not gain it.
constexpr Field kDnsRouteOptionsAction[] = {
    {"strategy", S::DomainStrategy},
    {"disable_cache", S::Bool},
    {"rewrite_ttl", S::Uint32},
    {"client_subnet", S::String},
};
constexpr Field kDnsServerField[] = {{"server", S::String}};
// Only `rcode` has a shape of its own; the three record lists are Any and name no kind.
constexpr Field kPredefinedAction[] = {{"rcode", S::Rcode}, {"answer", S::Any}, {"ns", S::Any}, {"extra", S::Any}};

// Rule sets.
constexpr Field kRuleSetCommon[] = {{"type", S::String}, {"tag", S::String}, {"format", S::String}};
// `path` is known for a local set only, and the three keys of kRuleSetRemote for a remote one
// only. `format` sits in the common table, so it is a known key even for an inline set.
constexpr Field kRuleSetLocal[] = {{"path", S::String}};
constexpr Field kRuleSetRemote[] = {
    {"url", S::String},
    {"download_detour", S::String},
    {"update_interval", S::Duration},
};
// The nested rules are of K::HeadlessRule, the kind without actions, not of K::RouteRule.
constexpr Field kRuleSetInline[] = {{"rules", S::ObjectArray, K::HeadlessRule}};

// Set at program start by a call into another source file, so dnsServerVariant must not be used
// from a static initialiser elsewhere that might run earlier.
const Fields kTls = tlsOutboundContainer();

} // namespace

namespace detail {

// K::DnsServer, K::DnsRule, K::RouteRule, K::RuleSet and K::HeadlessRule appear in the tables
// above but give an empty vector here. Their keys depend on a type or an action, or come from the
// item functions at the end.
std::vector<Fields> routingPlainFields(Kind kind)
{
    switch (kind) {
    case K::Dns: return {kDns};
    case K::LegacyFakeIp: return {kLegacyFakeIp};
    case K::DomainResolver: return {kDomainResolver};
    case K::Route: return {kRoute};
    default: return {};
    }
}

} // namespace detail

// Takes no release number, so the same types are known under each release; a difference has to be
// expressed as a bound on an entry.
Variant dnsServerVariant(std::string_view type)
{
    // A missing type is not an error here but selects the older form, where `address` describes
    // the server. This test has to give a variant, since an empty type would otherwise reach the
    // {} at the end.
    if (type.empty()) {
        return known({typeTagFields(), kDnsLegacyServer});
    }
    if (type == "local") {
        return known({typeTagFields(), dialFields(), kPreferGo});
    }
    if (type == "udp" || type == "tcp") {
        return known({typeTagFields(), dialFields(), serverFields()});
    }
    if (type == "tls" || type == "quic") {
        return known({typeTagFields(), dialFields(), serverFields(), kTls});
    }
    if (type == "https" || type == "h3") {
        return known({typeTagFields(), dialFields(), serverFields(), kTls, kDnsHttps});
    }
    if (type == "hosts") {
        return known({typeTagFields(), kDnsHosts});
    }
    if (type == "fakeip") {
        return known({typeTagFields(), kDnsFakeIp});
    }
    // Gets the dial fields but not the server fields; `interface` comes from its own table.
    if (type == "dhcp") {
        return known({typeTagFields(), dialFields(), kPreferGo, kDnsDhcp});
    }
    if (type == "tailscale") {
        return known({typeTagFields(), kDnsTailscale});
    }
    if (type == "resolved") {
        return known({typeTagFields(), kDnsResolved});
    }
    return {};
}

Variant ruleSetVariant(std::string_view type)
{
    // A set without a type counts as inline, so {"tag": "a", "rules": []} has only known keys,
    // while a `url` in it has no entry.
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

// Gives only the keys an action adds; the conditions of the rule are in kRouteRuleItems, so a key
// of a rule may be covered by either side.
Variant routeActionVariant(std::string_view action, int minor)
{
    // A rule without an action is a route rule. `bypass` takes the same keys from 13 on; at minor
    // 12 it matches no test and ends at the empty answer, like a misspelt action.
    if (action.empty() || action == "route" || (action == "bypass" && minor >= 13)) {
        return known({kOutboundField, kRouteOptionsAction});
    }
    if (action == "route-options") {
        return known({kRouteOptionsAction});
    }
    // The keys of this action are the dial fields themselves, so an entry added to dialFields()
    // becomes known in these rules too.
    if (action == "direct") {
        return known({dialFields()});
    }
    if (action == "reject") {
        return known({kRejectAction});
    }
    // A known action with no keys of its own. It must not become a plain {}, which is the answer
    // for an action that is not known.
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

// The DNS side has its own set of names: `predefined` exists only here, while `direct`, `sniff`,
// `resolve`, `hijack-dns` and `bypass` end at the empty answer.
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

// Singles out the actions beside which an unknown key is passed over. The name is compared as
// written, so an empty action gives false just as `route` does, and so does a name neither side
// knows.
bool actionIgnoresUnknownKeys(std::string_view action, bool dns)
{
    // `direct` is missing from this test because dnsActionVariant has no such action; `reject` and
    // `route-options` count on both sides.
    if (dns) {
        return action == "route-options" || action == "reject";
    }
    return action == "route-options" || action == "direct" || action == "reject";
}

// The tables have internal linkage, so other sources reach them only through this function and the
// three after it.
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

// One table serves logical rules whatever their parent. `rules` is Any and names no kind, so the
// parent's kind has to be supplied by whoever walks it.
Fields logicalRuleItems()
{
    return kLogicalRuleItems;
}

} // namespace standin::schema
