/*
 * Rewrites older members of a parsed configuration into their newer forms, editing the document in
 * place, one exported function per concern. migrateDnsServers types the DNS servers and returns
 * the settings that no longer fit on them, which applyDnsHints then spreads over the rules.
 * fixDomainResolvers reads typed servers and checks resolvers that migrateDnsRulesByOutbound may
 * have written, so it belongs after both. dropUnusedRuleSets must follow migrateGeoItems, which
 * adds references to rule sets. Members of the wrong kind are mostly skipped or replaced, not
 * reported as errors.
 */
#include "config_migration.h"

#include "connection/config_json.h"

#include <QHash>
#include <QHostAddress>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <set>
#include <vector>

namespace vexil::connection::config {

namespace {

// "host:port" after a scheme, cut at the first "/".
void hostAndPort(const QString &rest, Json &server)
{
    const QString part = rest.section(u'/', 0, 0);
    const qsizetype colon = part.lastIndexOf(u':');
    if (part.indexOf(u':') > 0 && colon > 0) {
        server["server"] = str(part.left(colon));
        const QString portText = part.mid(colon + 1);
        if (portText.isEmpty()) {
            server["server_port"] = 0;
        } else {
            bool ok = false;
            const int port = portText.toInt(&ok);
            // A port that does not parse is left out, and the host is still kept.
            if (ok) {
                server["server_port"] = port;
            }
        }
    } else {
        server["server"] = str(part);
    }
}

std::optional<Json> migrateDnsServer(const QString &address, const Json *legacyFakeip)
{
    Json s = Json::object();
    const QString lower = address.toLower();
    for (const char *scheme : {"https", "h3"}) {
        if (lower.startsWith(QString::fromLatin1(scheme) + QStringLiteral("://"))) {
            s["type"] = scheme;
            const QUrl url(address, QUrl::StrictMode);
            // An address QUrl rejects is carried on whole as the server name, so the entry keeps
            // its tag and type.
            if (!url.isValid() || url.host().isEmpty()) {
                s["server"] = str(address);
                return s;
            }
            s["server"] = str(url.host());
            const int port = url.port();
            if (port != -1 && !(url.scheme() == QLatin1StringView("https") && port == 443)) {
                s["server_port"] = port;
            }
            const QString path = url.path().isEmpty() ? QStringLiteral("/") : url.path();
            if (path != QLatin1StringView("/dns-query")) {
                s["path"] = str(path);
            }
            return s;
        }
    }
    for (const char *scheme : {"tls", "quic", "tcp", "udp"}) {
        const QString prefix = QString::fromLatin1(scheme) + QStringLiteral("://");
        if (lower.startsWith(prefix)) {
            s["type"] = scheme;
            hostAndPort(address.mid(prefix.size()), s);
            return s;
        }
    }
    if (lower.startsWith(QStringLiteral("dhcp://"))) {
        s["type"] = "dhcp";
        // "auto" means the default interface, which is what no interface says.
        const QString interface = address.mid(7);
        if (!interface.isEmpty() && interface != QLatin1StringView("auto")) {
            s["interface"] = str(interface);
        }
        return s;
    }
    if (lower.startsWith(QStringLiteral("rcode://"))) {
        return std::nullopt;
    }
    if (address == QLatin1StringView("local") || address == QLatin1StringView("localhost")) {
        s["type"] = "local";
        return s;
    }
    if (address == QLatin1StringView("fakeip")) {
        s["type"] = "fakeip";
        // The ranges lived in dns.fakeip before servers were typed.
        if (isObj(legacyFakeip)) {
            for (const char *key : {"inet4_range", "inet6_range"}) {
                if (const Json *range = get(*legacyFakeip, key); range && !range->is_null()) {
                    s[key] = *range;
                }
            }
        }
        return s;
    }
    if (address.trimmed().isEmpty()) {
        return std::nullopt;
    }
    s["type"] = "udp";
    s["server"] = str(address);
    return s;
}

bool isIpLiteral(const QString &host)
{
    QString h = host;
    if (h.startsWith(u'[') && h.endsWith(u']')) {
        h = h.mid(1, h.size() - 2);
    }
    return !QHostAddress(h).isNull();
}

// Reads a member that may be one string or a list of them. Entries that are not strings are
// skipped, and any other kind of value, null included, gives an empty list.
QStringList textsOf(const Json &value)
{
    QStringList out;
    if (value.is_string()) {
        out << QString::fromStdString(value.get<std::string>());
    } else if (value.is_array()) {
        for (const Json &v : value) {
            if (v.is_string()) out << QString::fromStdString(v.get<std::string>());
        }
    }
    return out;
}

// Keys of a rule that say what to do with a match rather than what matches.
const std::set<std::string> kRuleNonItems = {
    "type", "mode", "rules", "invert", "outbound", "server", "action", "method", "no_drop", "sniffer", "timeout",
    "strategy", "disable_cache", "rewrite_ttl", "client_subnet", "rcode", "answer", "ns", "extra", "override_address",
    "override_port", "network_strategy", "fallback_delay", "udp_disable_domain_unmapping", "udp_connect", "udp_timeout",
    "tls_fragment", "tls_record_fragment", "tls_fragment_fallback_delay"};

// Rewrites one rule's geo items; false when nothing it matched on is left.
bool migrateGeoRule(Json &rule, int depth)
{
    // A rule that is not an object is reported as kept, so it passes through unchanged.
    if (!rule.is_object()) {
        return true;
    }
    if (Json *inner = getMutable(rule, "rules"); inner && inner->is_array() && depth < 8) {
        // Leaving out one part of an "and" would widen what the rule takes in:
        // the whole rule goes instead. An "or" just loses that part.
        const bool all = !textIs(rule, "mode", "or");
        Json kept = Json::array();
        for (Json &r : *inner) {
            if (migrateGeoRule(r, depth + 1)) {
                kept.push_back(std::move(r));
            } else if (all) {
                // Parts already moved into kept are lost to the rule at this point, so a caller
                // that gets false must discard the rule and not go on using it.
                return false;
            }
        }
        // Noted before the list is replaced: a rule whose list was empty from the start is not
        // dropped for that, only one that lost its last part here.
        const bool hadRules = !inner->empty();
        *inner = std::move(kept);
        if (hadRules && inner->empty()) {
            return false;
        }
    }
    // Only rules with a geo item go through the check at the end, so a rule that just carries an
    // action and matches on nothing is kept as it was.
    if (!rule.contains("geosite") && !rule.contains("geoip") && !rule.contains("source_geoip")) {
        return true;
    }
    // Starts from the tags the rule already names, since rule_set is rewritten as a whole below;
    // addSet keeps a tag from being listed twice.
    QStringList ruleSets = rule.contains("rule_set") ? textsOf(rule.at("rule_set")) : QStringList();
    const auto addSet = [&ruleSets](const char *tag) {
        if (!ruleSets.contains(QLatin1StringView(tag))) ruleSets << QString::fromLatin1(tag);
    };
    bool privateIp = false;
    bool privateSource = false;
    // Only the categories with a known rule set are translated: geosite ["cn", "google"] becomes
    // rule_set ["geosite-cn"]. The tags are merely named here; this step does not define the sets.
    for (const QString &v : textsOf(rule.contains("geosite") ? rule.at("geosite") : Json())) {
        if (v.toLower() == QLatin1StringView("cn")) addSet("geosite-cn");
        else if (v.toLower() == QLatin1StringView("geolocation-!cn")) addSet("geosite-geolocation-!cn");
    }
    for (const QString &v : textsOf(rule.contains("geoip") ? rule.at("geoip") : Json())) {
        // "private" has no rule set and becomes the ip_is_private flag instead.
        if (v.toLower() == QLatin1StringView("cn")) addSet("geoip-cn");
        else if (v.toLower() == QLatin1StringView("private")) privateIp = true;
    }
    for (const QString &v : textsOf(rule.contains("source_geoip") ? rule.at("source_geoip") : Json())) {
        if (v.toLower() == QLatin1StringView("private")) privateSource = true;
    }
    rule.erase("geosite");
    rule.erase("geoip");
    rule.erase("source_geoip");
    if (!ruleSets.isEmpty()) {
        Json list = Json::array();
        for (const QString &t : ruleSets) list.push_back(str(t));
        rule["rule_set"] = std::move(list);
    }
    if (privateIp) rule["ip_is_private"] = true;
    if (privateSource) rule["source_ip_is_private"] = true;
    // Looks for one key that still matches on something. {"geoip": "us", "outbound": "proxy"} is
    // down to outbound alone by now, so the answer is false and the rule goes, where keeping it
    // would leave an action without a condition.
    for (const auto &item : rule.items()) {
        if (!kRuleNonItems.contains(item.key())) return true;
    }
    return false;
}

// Rebuilds the list from the rules that survive migrateGeoRule, in their old order, because order
// decides which rule applies first. A null pointer or a value that is not an array is left alone.
void migrateGeoRules(Json *rules)
{
    if (!isArr(rules)) return;
    Json kept = Json::array();
    for (Json &r : *rules) {
        if (migrateGeoRule(r, 0)) kept.push_back(std::move(r));
    }
    *rules = std::move(kept);
}

// Server types that can look up a real address; fakeip is not among them. The names must stay
// lower-case, as lowerTextIn folds only the document's side of the comparison.
const std::array<std::string_view, 8> kResolvingTypes = {"local", "udp", "tcp", "tls", "quic", "https", "h3", "dhcp"};

// What fixDomainResolvers records for each tagged server. One that is usable and needs no name can
// resolve names for others without a lookup of its own.
struct ServerFacts {
    bool usable = false;    // answers ordinary queries without the proxy
    bool needsName = false; // its own address is a domain name
};

// A resolver is written either as a bare tag or as an object with a server member. Both give the
// tag; anything else gives an empty string, which callers read as no server named.
std::string resolverServer(const Json &resolver)
{
    if (resolver.is_string()) return resolver.get<std::string>();
    if (resolver.is_object() && resolver.contains("server") && resolver["server"].is_string()) {
        return resolver["server"].get<std::string>();
    }
    return {};
}

// Changes only the server of an object, so its strategy and other options survive; a resolver in
// any other form is replaced by the bare tag.
void pointResolverAt(Json &resolver, const std::string &tag)
{
    if (resolver.is_object()) {
        resolver["server"] = tag;
    } else {
        resolver = tag;
    }
}

} // namespace

// Replaces dns.servers with typed entries and returns, by server tag, the strategy and
// client_subnet that the rebuilt entries no longer carry. The caller has to hand the result to
// applyDnsHints or those settings are lost. Entries that already have a type are copied unchanged.
DnsHints migrateDnsServers(Json &doc)
{
    DnsHints hints;
    Json *dns = getMutable(doc, "dns");
    if (!isObj(dns)) {
        return hints;
    }
    // A copy, because the member is erased on the next line while its ranges are still needed when
    // a "fakeip" address is met in the loop.
    const Json legacyFakeip = dns->contains("fakeip") ? dns->at("fakeip") : Json();
    dns->erase("fakeip");
    if (!isArr(get(*dns, "servers"))) {
        return hints;
    }
    // Collected up front so that a server without a typed form can be told apart: one a rule
    // points at has to stay, the others can go.
    std::set<std::string> namedByRules;
    if (const Json *rules = get(*dns, "rules"); isArr(rules)) {
        for (const Json &r : *rules) {
            if (const Json *server = get(r, "server"); server && server->is_string()) {
                namedByRules.insert(server->get<std::string>());
            }
        }
    }
    Json rebuilt = Json::array();
    for (const Json &old : (*dns)["servers"]) {
        if (!old.is_object()) {
            continue;
        }
        if (old.contains("type")) {
            rebuilt.push_back(old);
            continue;
        }
        std::optional<Json> server = migrateDnsServer(text(old, "address"), &legacyFakeip);
        if (!server) {
            const std::string tag = text(old, "tag").toStdString();
            if (tag.empty() || !namedByRules.contains(tag)) {
                continue;
            }
            // The rule still names this tag, so an entry must exist under it. It becomes a UDP
            // server on the loopback address, and the old tag is copied onto it below.
            server = Json{{"type", "udp"}, {"server", "127.0.0.1"}};
        }
        for (const char *key : {"detour", "tag", "domain_resolver"}) {
            if (old.contains(key)) {
                (*server)[key] = old.at(key);
            }
        }
        // The resolver of the server's own name kept its old key and strategy.
        if (!truthy(get(*server, "domain_resolver")) && truthy(get(old, "address_resolver"))) {
            const Json &resolver = old.at("address_resolver");
            // With a strategy the resolver has to be an object: address_resolver "local" and
            // address_strategy "ipv4_only" become {"server": "local", "strategy": "ipv4_only"}.
            // Without one the bare tag is enough.
            if (truthy(get(old, "address_strategy"))) {
                (*server)["domain_resolver"] = Json{{"server", resolver}, {"strategy", old.at("address_strategy")}};
            } else {
                (*server)["domain_resolver"] = resolver;
            }
        }
        const std::string tag = text(old, "tag").trimmed().toStdString();
        Json hint = Json::object();
        for (const char *key : {"strategy", "client_subnet"}) {
            if (truthy(get(old, key))) hint[key] = old.at(key);
        }
        // Hints are found by tag, so the settings of an untagged server cannot be passed on.
        if (!tag.empty() && !hint.empty()) {
            hints[tag] = std::move(hint);
        }
        rebuilt.push_back(std::move(*server));
    }
    (*dns)["servers"] = std::move(rebuilt);
    return hints;
}

// Copies the settings returned by migrateDnsServers onto the rules that send queries to each
// server, and for the final server onto dns itself. Values already present win. The server tagged
// skipTag contributes nothing.
void applyDnsHints(Json &doc, const DnsHints &hints, const std::string &skipTag)
{
    Json *dns = getMutable(doc, "dns");
    if (hints.empty() || !isObj(dns)) {
        return;
    }
    const auto hintFor = [&](const Json &serverName) -> const Json * {
        if (!serverName.is_string() || serverName.get<std::string>() == skipTag) return nullptr;
        const auto it = hints.find(serverName.get<std::string>());
        return it == hints.end() ? nullptr : &it->second;
    };
    if (Json *rules = getMutable(*dns, "rules"); isArr(rules)) {
        for (Json &rule : *rules) {
            const Json *server = get(rule, "server");
            const Json *hint = server ? hintFor(*server) : nullptr;
            const QString action = text(rule, "action");
            // Only routing rules take the hint; a missing action counts as route. Rules with
            // another action are left as they are.
            if (!hint || !(action.isEmpty() || action == QLatin1StringView("route"))) continue;
            for (const auto &item : hint->items()) {
                if (!rule.contains(item.key())) rule[item.key()] = item.value();
            }
        }
    }
    // Queries no rule catches go to the final server (the first when none is named).
    Json finalName = dns->contains("final") ? dns->at("final") : Json();
    if (!finalName.is_string()) {
        if (const Json *servers = get(*dns, "servers"); isArr(servers) && !servers->empty()) {
            finalName = servers->front().is_object() && servers->front().contains("tag") ? servers->front().at("tag") : Json();
        }
    }
    // Only client_subnet is carried up to dns, and only when dns has none of its own.
    if (const Json *hint = hintFor(finalName); hint && hint->contains("client_subnet") && !dns->contains("client_subnet")) {
        (*dns)["client_subnet"] = hint->at("client_subnet");
    }
}

// Takes the DNS rules that match on an outbound out of dns.rules and turns each into a
// domain_resolver on the outbounds it names, or into route.default_domain_resolver when it covers
// any outbound. Rules without an outbound member stay in their old order.
void migrateDnsRulesByOutbound(Json &doc)
{
    Json *dns = getMutable(doc, "dns");
    if (!isObj(dns) || !isArr(get(*dns, "rules"))) {
        return;
    }
    Json remaining = Json::array();
    std::optional<Json> catchAll;
    QHash<QString, Json> byTag; // looked up once per outbound
    bool tookOut = false;
    for (const Json &rule : (*dns)["rules"]) {
        if (!rule.is_object() || !rule.contains("outbound")) {
            remaining.push_back(rule);
            continue;
        }
        // Set before the server is checked: a rule that names an outbound but no server is removed
        // as well, without leaving a resolver behind.
        tookOut = true;
        const QString server = text(rule, "server").trimmed();
        if (server.isEmpty()) {
            continue;
        }
        Json resolver = str(text(rule, "server"));
        // The bare tag suffices until the rule carries options; then the resolver becomes an
        // object so that they travel with it.
        if (rule.contains("strategy") || rule.contains("rewrite_ttl") || rule.contains("client_subnet")) {
            resolver = Json{{"server", rule.at("server")}};
            for (const char *key : {"strategy", "rewrite_ttl", "client_subnet"}) {
                if (rule.contains(key)) {
                    resolver[key] = rule.at(key);
                }
            }
        }
        QStringList outbounds;
        for (const QString &t : textsOf(rule.at("outbound").is_array() ? rule.at("outbound") : Json::array({rule.at("outbound")}))) {
            if (!t.trimmed().isEmpty()) outbounds << t.trimmed();
        }
        // A rule that lists no usable tag is treated like "any" or "*". One such entry among
        // others makes the whole rule a catch-all.
        if (outbounds.isEmpty() || outbounds.contains(QStringLiteral("any")) || outbounds.contains(QStringLiteral("*"))) {
            // The first catch-all wins, as it would have in the ordered rule list.
            if (!catchAll) {
                catchAll = resolver;
            }
        } else {
            for (const QString &t : outbounds) {
                byTag[t] = resolver;
            }
        }
    }
    // Nothing was taken out, so the document is left untouched.
    if (!tookOut) {
        return;
    }
    if (remaining.empty()) {
        dns->erase("rules");
    } else {
        (*dns)["rules"] = std::move(remaining);
    }
    if (catchAll) {
        Json &route = objectAt(doc, "route");
        // A default the configuration already states takes precedence over the one derived from
        // the rules.
        if (!truthy(get(route, "default_domain_resolver"))) {
            route["default_domain_resolver"] = *catchAll;
        }
    }
    if (!byTag.isEmpty() && isArr(get(doc, "outbounds"))) {
        for (Json &outbound : doc["outbounds"]) {
            if (!outbound.is_object()) continue;
            const auto it = byTag.constFind(text(outbound, "tag").trimmed());
            // Tags are trimmed on both sides of the lookup, and an outbound's own resolver is
            // kept.
            if (it != byTag.constEnd() && !truthy(get(outbound, "domain_resolver"))) {
                outbound["domain_resolver"] = it.value();
            }
        }
    }
}

// Converts geo items in both the route and the DNS rules. Run it before dropUnusedRuleSets: the
// tags added here may be the only mention of a rule set, which would otherwise be removed.
void migrateGeoItems(Json &doc)
{
    if (Json *route = getMutable(doc, "route"); isObj(route)) {
        migrateGeoRules(getMutable(*route, "rules"));
        // Where the databases were downloaded from: gone with the databases.
        route->erase("geoip");
        route->erase("geosite");
    }
    if (Json *dns = getMutable(doc, "dns"); isObj(dns)) {
        migrateGeoRules(getMutable(*dns, "rules"));
    }
}

// Moves the cache settings of clash_api into experimental.cache_file. The old keys are erased in
// any case, but the new member is created only if one of the store switches was on and no
// cache_file object exists yet; a path or id alone does not create it.
void migrateClashApiCache(Json &doc)
{
    Json *experimental = getMutable(doc, "experimental");
    Json *api = isObj(experimental) ? getMutable(*experimental, "clash_api") : nullptr;
    if (!isObj(api)) {
        return;
    }
    const bool wanted = truthy(get(*api, "store_selected")) || truthy(get(*api, "store_mode"))
        || truthy(get(*api, "store_fakeip"));
    // Filled before the old keys are erased, since the values are read from them.
    Json cache = Json::object();
    cache["enabled"] = true;
    if (const Json *path = get(*api, "cache_file"); path && path->is_string() && !path->get<std::string>().empty()) {
        cache["path"] = *path;
    }
    if (const Json *id = get(*api, "cache_id"); id && id->is_string() && !id->get<std::string>().empty()) {
        cache["cache_id"] = *id;
    }
    if (truthy(get(*api, "store_fakeip"))) {
        cache["store_fakeip"] = true;
    }
    for (const char *key : {"store_selected", "store_mode", "store_fakeip", "cache_file", "cache_id"}) {
        api->erase(key);
    }
    // Only now: a new member of experimental moves clash_api, and api with it.
    if (wanted && !isObj(get(*experimental, "cache_file"))) {
        (*experimental)["cache_file"] = std::move(cache);
    }
}

// Makes sure a DNS server tagged "local" and an outbound tagged "direct" exist, creating the lists
// if needed. Only the tag is compared, so an entry of another type under that name counts as
// present.
void ensureNamedTargets(Json &doc, const char *selectorTag)
{
    Json &dns = objectAt(doc, "dns");
    Json &servers = arrayAt(dns, "servers");
    const bool haveLocal = std::any_of(servers.begin(), servers.end(), [](const Json &s) { return textIs(s, "tag", "local"); });
    if (!haveLocal) {
        servers.push_back(Json{{"type", "local"}, {"tag", "local"}});
    }
    // Fetched only after the servers are done: adding a member to doc may move dns, and the
    // references into it must not be used afterwards.
    Json &outbounds = arrayAt(doc, "outbounds");
    const bool haveDirect = std::any_of(outbounds.begin(), outbounds.end(), [](const Json &o) { return textIs(o, "tag", "direct"); });
    if (!haveDirect) {
        // Before the program's selector, which stays last.
        auto at = outbounds.end();
        // With outbounds [a, b, selector] the new entry goes in before the last one, giving [a, b,
        // direct, selector]. If the selector is not last, or the list is empty, it is appended.
        if (!outbounds.empty() && textIs(outbounds.back(), "tag", selectorTag)) --at;
        outbounds.insert(at, Json{{"type", "direct"}, {"tag", "direct"}});
    }
}

namespace {

// Gathers the rule set tags named by rules and their nested rules. It reads levels 0 to 8, the
// same reach as migrateGeoRule, so tags added there are found here; keep the two limits in step.
void collectRuleSetNames(const Json &rules, std::set<std::string> &names, int depth)
{
    if (!rules.is_array() || depth > 8) return;
    for (const Json &r : rules) {
        if (const Json *sets = get(r, "rule_set")) {
            for (const QString &t : textsOf(*sets)) names.insert(t.trimmed().toStdString());
        }
        if (const Json *inner = get(r, "rules")) collectRuleSetNames(*inner, names, depth + 1);
    }
}

} // namespace

// Keeps a rule set only if keep, a route rule or a DNS rule names its tag. Sets that are referred
// to from elsewhere, or by rules added later, have to be passed in keep.
void dropUnusedRuleSets(Json &doc, const std::set<std::string> &keep)
{
    Json *route = getMutable(doc, "route");
    Json *ruleSets = isObj(route) ? getMutable(*route, "rule_set") : nullptr;
    if (!isArr(ruleSets)) return;
    std::set<std::string> named(keep);
    if (const Json *rules = get(*route, "rules")) collectRuleSetNames(*rules, named, 0);
    // The presence of rules is checked first because operator[] on a const document requires the
    // key to exist.
    if (const Json *dns = get(doc, "dns"); isObj(dns) && get(*dns, "rules")) collectRuleSetNames((*dns)["rules"], named, 0);
    Json kept = Json::array();
    for (Json &rs : *ruleSets) {
        if (rs.is_object() && named.contains(text(rs, "tag").trimmed().toStdString())) kept.push_back(std::move(rs));
    }
    *ruleSets = std::move(kept);
}

// Makes every resolver that is set point at a server able to answer without first resolving a
// name. It records facts about the servers, picks or adds a bootstrap server, then corrects the
// route default, the servers and the outbounds in turn.
void fixDomainResolvers(Json &doc)
{
    Json *dns = getMutable(doc, "dns");
    Json *servers = isObj(dns) ? getMutable(*dns, "servers") : nullptr;
    if (!isArr(servers)) {
        return;
    }
    std::set<std::string> directOutbounds;
    if (const Json *outbounds = get(doc, "outbounds"); isArr(outbounds)) {
        for (const Json &o : *outbounds) {
            if (textIs(o, "type", "direct") && get(o, "tag") && o["tag"].is_string()) directOutbounds.insert(o["tag"].get<std::string>());
        }
    }
    std::map<std::string, ServerFacts> facts;
    std::string bootstrap;
    std::string byAddress;
    for (const Json &s : *servers) {
        const Json *tag = get(s, "tag");
        if (!tag || !tag->is_string()) continue;
        const std::string detour = text(s, "detour").toStdString();
        ServerFacts f;
        const QString address = text(s, "server").trimmed();
        f.needsName = !address.isEmpty() && !isIpLiteral(address);
        // A detour through anything but a direct outbound rules a server out: it would depend on a
        // proxy whose own address may still need resolving.
        f.usable = lowerTextIn(s, "type", kResolvingTypes) && (detour.empty() || directOutbounds.contains(detour));
        facts[tag->get<std::string>()] = f;
        if (f.usable && !f.needsName) {
            // A server of type local is preferred wherever it stands in the list; otherwise the
            // first usable server reached by IP address serves as bootstrap.
            if (bootstrap.empty() && textIs(s, "type", "local")) bootstrap = tag->get<std::string>();
            if (byAddress.empty()) byAddress = tag->get<std::string>();
        }
    }
    if (bootstrap.empty()) bootstrap = byAddress;
    // No server qualifies, so a local one is added under a free tag: "local-resolver", then
    // "local-resolver-1", then "local-resolver-1-1". Its facts are recorded too, so that good
    // accepts it.
    if (bootstrap.empty()) {
        std::string tag = "local-resolver";
        while (facts.contains(tag)) tag += "-1";
        servers->push_back(Json{{"type", "local"}, {"tag", tag}});
        facts[tag] = ServerFacts{true, false};
        bootstrap = tag;
    }
    // A resolver passes if it names a known, usable server that has no domain name of its own and
    // is not the server being checked. This rules out loops and chains of lookups.
    const auto good = [&facts](const Json &resolver, const std::string &self) {
        const std::string name = resolverServer(resolver);
        const auto it = facts.find(name);
        return !name.empty() && name != self && it != facts.end() && it->second.usable && !it->second.needsName;
    };

    Json &route = objectAt(doc, "route");
    if (Json *resolver = getMutable(route, "default_domain_resolver"); resolver && !resolver->is_null()) {
        // An existing default is redirected only if it fails the test, and an object keeps its
        // strategy.
        if (!good(*resolver, {})) pointResolverAt(*resolver, bootstrap);
    } else {
        route["default_domain_resolver"] = Json{{"server", bootstrap}, {"strategy", "prefer_ipv4"}};
    }
    for (Json &s : *servers) {
        if (!s.is_object()) continue;
        const std::string self = text(s, "tag").toStdString();
        Json *resolver = getMutable(s, "domain_resolver");
        if (resolver && truthy(resolver)) {
            if (!good(*resolver, self)) pointResolverAt(*resolver, bootstrap);
        } else if (const auto it = facts.find(self); it != facts.end() && it->second.needsName) {
            s["domain_resolver"] = bootstrap;
        }
    }
    if (Json *outbounds = getMutable(doc, "outbounds"); isArr(outbounds)) {
        for (Json &o : *outbounds) {
            Json *resolver = getMutable(o, "domain_resolver");
            // Only resolvers that are already set are corrected; an outbound without one is not
            // given one here.
            if (resolver && truthy(resolver) && !good(*resolver, {})) pointResolverAt(*resolver, bootstrap);
        }
    }
}

} // namespace vexil::connection::config
