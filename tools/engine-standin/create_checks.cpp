// Making the service (the engine's box.New), which `check` runs as well as
// `run`: the router builds its rules and rule sets, then the DNS servers, the
// DNS rules, the inbounds, the outbounds and the controller are made in that
// order, and each refuses what it cannot be made from. Deprecation notes that
// the engine reports while making these come at the same point.

#include "engine_config.h"
#include "outbound_constructors.h"
#include "engine_version.h"
#include "rule_checks.h"
#include "rule_set_file.h"

#include <QSet>

namespace standin {

namespace {

// The notes 1.12 reports for the TUN fields that 1.13 no longer takes.
const DeprecationNote kTunAddressX = {"tun-address-x", "legacy tun address fields", "1.10.0", 12, "TUN_ADDRESS_X",
                                      "https://sing-box.sagernet.org/migration/#tun-address-fields-are-merged"};
const DeprecationNote kTunGso = {"tun-gso", "GSO option in tun", "1.11.0", 12, "TUN_GSO",
                                 "https://sing-box.sagernet.org/deprecated/#gso-option-in-tun"};
// Reported after the outbound's own note (protocol/wireguard/outbound.go).
const DeprecationNote kWireGuardGso = {"wireguard-gso", "GSO option in wireguard outbound", "1.11.0", 13,
                                       "WIREGUARD_GSO",
                                       "https://sing-box.sagernet.org/migration/#migrate-wireguard-outbound-to-endpoint"};

const Json *listIn(const Json &root, const char *sectionKey, const char *key)
{
    const Json *holder = member(root, sectionKey);
    const Json *value = holder ? member(*holder, key) : nullptr;
    return value && value->is_array() ? value : nullptr;
}

// Route rules first, then each rule set: an inline one is made from its
// rules and a local one is read from its file here, so `check` opens the file
// too (route/router.go Initialize, route/rule/rule_set_local.go).
QString makeRouter(const EngineConfig &config)
{
    const Json &root = config.document;
    const int minor = engineVersion().minor;
    if (const Json *rules = listIn(root, "route", "rules")) {
        int i = 0;
        for (const Json &rule : *rules) {
            if (const QString problem = makeRule(rule, RuleKind::Route, minor); !problem.isEmpty()) {
                return QStringLiteral("initialize router: parse rule[%1]: %2").arg(i).arg(problem);
            }
            ++i;
        }
    }
    const Json *sets = listIn(root, "route", "rule_set");
    QSet<QString> ruleSetTags;
    for (const RuleSetSpec &spec : config.ruleSets) {
        if (ruleSetTags.contains(spec.tag)) {
            return QStringLiteral("initialize router: duplicate rule-set tag: ") + spec.tag;
        }
        ruleSetTags.insert(spec.tag);
        QString problem;
        if (spec.type == QLatin1String("inline")) {
            const Json *rules = sets ? member((*sets)[std::size_t(spec.index)], "rules") : nullptr;
            problem = !rules || !rules->is_array() || rules->empty() ? QStringLiteral("empty inline rule-set")
                                                                     : makeHeadlessRules(*rules, minor);
        } else if (spec.type == QLatin1String("local")) {
            problem = readLocalRuleSet(spec.path, spec.format, minor);
        }
        if (!problem.isEmpty()) {
            return QStringLiteral("initialize router: parse rule-set[%1]: %2").arg(spec.index).arg(problem);
        }
    }
    return {};
}

bool dialsItself(const QString &type)
{
    return type != QLatin1String("selector") && type != QLatin1String("urltest") && type != QLatin1String("block")
           && type != QLatin1String("dns") && type != QLatin1String("wireguard")
           && type != QLatin1String("shadowsocksr");
}

// What the dialer of an outbound or DNS server refuses or reports when it is
// made. `server` is the address it dials; a detour takes the name resolution
// away from this dialer, so nothing is needed then.
QString makeDialer(const Json &object, const QString &type, const QString &server, const EngineConfig &config,
                   bool lookUpOwnResolver = true)
{
    if (!stringOf(object, "domain_strategy").isEmpty()) {
        if (QString removed = reportOrRemoved(notes::kLegacyDomainStrategy); !removed.isEmpty()) {
            return removed;
        }
    }
    const bool resolvesHere = type == QLatin1String("direct")
                              || (isDomainName(server) && stringOf(object, "detour").isEmpty());
    if (!resolvesHere) {
        return {};
    }
    if (const QString own = resolverTag(object, "domain_resolver"); !own.isEmpty()) {
        return !lookUpOwnResolver || config.dnsServer(own) ? QString() : QStringLiteral("domain resolver not found: ") + own;
    }
    if (!config.defaultDomainResolver.isEmpty()) {
        return config.dnsServer(config.defaultDomainResolver)
                   ? QString()
                   : QStringLiteral("default domain resolver not found: ") + config.defaultDomainResolver;
    }
    // With one DNS server there is nothing to choose; a direct outbound asks the default server.
    if (type != QLatin1String("direct") && config.dnsServers.size() >= 2) {
        return reportOrRemoved(notes::kMissingDomainResolver);
    }
    return {};
}

QString makeDnsServers(const EngineConfig &config)
{
    const Json *servers = listIn(config.document, "dns", "servers");
    for (const DnsServerSpec &spec : config.dnsServers) {
        // The upgrade of a legacy server keeps its old way of finding the address.
        if (spec.legacy || !servers) {
            continue;
        }
        const Json &object = (*servers)[std::size_t(spec.index)];
        if (!member(object, "server")) {
            continue; // local, hosts, fakeip, dhcp: nothing of theirs is a name to resolve
        }
        // A resolver named on the server itself may be made after it; that one is looked up at start.
        if (const QString problem = makeDialer(object, spec.type, spec.server, config, false); !problem.isEmpty()) {
            return QStringLiteral("initialize DNS server[%1]: %2").arg(spec.index).arg(problem);
        }
    }
    return {};
}

QString makeDnsRules(const EngineConfig &config)
{
    const Json *rules = listIn(config.document, "dns", "rules");
    if (!rules) {
        return {};
    }
    int i = 0;
    for (const Json &rule : *rules) {
        if (const QString problem = makeRule(rule, RuleKind::Dns, engineVersion().minor); !problem.isEmpty()) {
            return QStringLiteral("initialize dns router: parse dns rule[%1]: %2").arg(i).arg(problem);
        }
        ++i;
    }
    return {};
}

QString makeInbounds(const EngineConfig &config)
{
    const Json *inbounds = member(config.document, "inbounds");
    if (!inbounds || !inbounds->is_array()) {
        return {};
    }
    for (const InboundSpec &spec : config.inbounds) {
        if (spec.type != QLatin1String("tun")) {
            continue;
        }
        const Json &object = (*inbounds)[std::size_t(spec.index)];
        const QString head = QStringLiteral("initialize inbound[%1]: ").arg(spec.index);
        // 1.12 still reads both with a note (protocol/tun/inbound.go), which its
        // ENABLE_DEPRECATED_* variable lets pass; 1.13 refuses them outright.
        const bool removed = engineVersion().atLeast(13);
        for (const char *key : {"inet4_address", "inet6_address", "inet4_route_address", "inet6_route_address",
                                "inet4_route_exclude_address", "inet6_route_exclude_address"}) {
            if (!stringsOf(object, key).isEmpty()) {
                if (!removed) {
                    reportDeprecated(kTunAddressX);
                    break;
                }
                return head + QStringLiteral("legacy tun address fields are deprecated in sing-box 1.10.0 and "
                                             "removed in sing-box 1.12.0");
            }
        }
        if (boolOf(object, "gso")) {
            if (!removed) {
                reportDeprecated(kTunGso);
                continue;
            }
            return head + QStringLiteral("GSO option in tun is deprecated in sing-box 1.11.0 and removed in sing-box 1.12.0");
        }
        // The legacy sniff / domain_strategy fields are taken here too, as on any inbound.
    }
    return {};
}

QString makeOutbounds(const EngineConfig &config)
{
    const Json *outbounds = member(config.document, "outbounds");
    for (const OutboundSpec &spec : config.outbounds) {
        // The engine's own direct outbound, added when the list is empty, is not in the document.
        if (spec.endpoint || !outbounds || !outbounds->is_array() || std::size_t(spec.index) >= outbounds->size()) {
            continue;
        }
        const Json &object = (*outbounds)[std::size_t(spec.index)];
        const QString head = QStringLiteral("initialize outbound[%1]: ").arg(spec.index);
        if (spec.type == QLatin1String("wireguard")) {
            if (engineVersion().atLeast(13)) {
                return head + QStringLiteral("WireGuard outbound is deprecated in sing-box 1.11.0 and removed in "
                                             "sing-box 1.13.0, use WireGuard endpoint instead");
            }
            reportDeprecated(notes::kWireGuardOutbound);
            if (boolOf(object, "gso")) {
                reportDeprecated(kWireGuardGso);
            }
            continue;
        }
        if (spec.type == QLatin1String("shadowsocksr")) {
            return head + QStringLiteral("ShadowsocksR is deprecated and removed in sing-box 1.6.0");
        }
        if (spec.isGroup() && spec.members.isEmpty()) {
            return head + QStringLiteral("missing tags");
        }
        if (const QString problem = constructOutbound(object, spec.type); !problem.isEmpty()) {
            return head + problem;
        }
        if (dialsItself(spec.type)) {
            if (const QString problem = makeDialer(object, spec.type, spec.server, config); !problem.isEmpty()) {
                return head + problem;
            }
        }
    }
    return {};
}

QString makeController(const EngineConfig &config)
{
    const Json *experimental = member(config.document, "experimental");
    const Json *clash = experimental ? member(*experimental, "clash_api") : nullptr;
    if (!clash) {
        return {};
    }
    const bool moved = !stringOf(*clash, "cache_file").isEmpty() || !stringOf(*clash, "cache_id").isEmpty()
                       || boolOf(*clash, "store_mode") || boolOf(*clash, "store_selected")
                       || boolOf(*clash, "store_fakeip");
    if (moved) {
        return QStringLiteral("create clash-server: cache_file and related fields in Clash API is deprecated in "
                              "sing-box 1.8.0, use experimental.cache_file instead.");
    }
    return {};
}

// Release builds leave the V2Ray API out (include/v2rayapi_stub.go); it is made only when it listens.
QString makeV2RayApi(const EngineConfig &config)
{
    const Json *experimental = member(config.document, "experimental");
    const Json *api = experimental ? member(*experimental, "v2ray_api") : nullptr;
    if (!api || stringOf(*api, "listen").isEmpty()) {
        return {};
    }
    return QStringLiteral("create v2ray-server: v2ray api is not included in this build, rebuild with -tags "
                          "with_v2ray_api");
}

} // namespace

QString createService(const EngineConfig &config)
{
    for (const auto &step : {makeRouter, makeDnsServers, makeDnsRules, makeInbounds, makeOutbounds, makeController, makeV2RayApi}) {
        if (QString problem = step(config); !problem.isEmpty()) {
            return problem;
        }
    }
    return {};
}

} // namespace standin
