#include "config_builder.h"

#include "connection/config_json.h"
#include "connection/config_migration.h"
#include "connection/config_reach.h"
#include "connection/subscription.h"
#include "json/relaxed_json.h"
#include "panel/panel_errors.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace vexil::connection {

using namespace config;

namespace {

// Rules, DNS detours, rule set downloads and the final route all name the selector by this tag.
const char *const kSelector = "proxy-selector";
// Outbounds of these types are removed by selectorStep(), which puts its own selector in their
// place.
const std::array<std::string_view, 5> kGroupTypes = {"selector", "urltest", "fallback", "loadbalance", "relay"};
// These stay in the document but are not offered as members of the selector.
const std::array<std::string_view, 3> kUtilityTypes = {"direct", "block", "dns"};
// Only servers of these types can be given a detour by dnsDetourStep().
const QStringList kEncryptedDns = {"https", "tls", "quic", "h3"};
const QStringList kDomesticDns = {"223.5.5.5", "223.6.6.6", "119.29.29.29", "119.28.28.28", "180.76.76.76", "114.114.114.114"};

// Gives the first tag that is not blank, in list order, and "local" when there are no servers or
// none has a tag.
QString firstDnsServerTag(const Json &doc)
{
    const Json *dns = get(doc, "dns");
    const Json *servers = isObj(dns) ? get(*dns, "servers") : nullptr;
    if (isArr(servers)) {
        for (const Json &s : *servers) {
            if (s.is_object()) {
                const QString tag = text(s, "tag").trimmed();
                if (!tag.isEmpty()) {
                    return tag;
                }
            }
        }
    }
    return QStringLiteral("local");
}

struct SelectorOutcome {
    bool made = false; // the selector "proxy-selector" now exists
    // Its default came from the first search and names an outbound that stays.
    // The step run again over its own result, with the same tag, then finds the
    // same outbound first, keeps the same outbounds and leaves the rule sets as
    // they are: it would change nothing.
    bool settled = false;
};

// Replaces all groups by one selector over the remaining outbounds. It reads types and tags once,
// looks for the default in widening circles (exact tag, loose match, names listed in groups, the
// given tag itself), then collects the members and only then moves anything. With a blank tag or
// no possible member it returns with made false and the document unchanged.
SelectorOutcome selectorStep(Json &doc, const QString &selectorTag)
{
    if (!isArr(get(doc, "outbounds")) || selectorTag.trimmed().isEmpty()) {
        return {};
    }
    Json &outbounds = doc["outbounds"];

    // Each outbound's type and tag are read once, for the search and the sorting
    // below alike: on a large subscription every walk over the outbounds counts.
    struct Seen {
        bool object = false;
        bool searched = false; // neither "selector" nor "urltest", as written
        bool group = false;
        bool utility = false;
        QString tag;
        // Points into the parsed document, so it is good only until the outbounds are moved; the
        // members are built before that.
        const std::string *rawTag = nullptr; // the tag as parsed, when it is a string
    };
    std::vector<Seen> seen(outbounds.size());
    for (std::size_t i = 0; i < outbounds.size(); ++i) {
        const Json &o = outbounds[i];
        if (!o.is_object()) continue;
        Seen &s = seen[i];
        s.object = true;
        s.searched = !textIs(o, "type", "selector") && !textIs(o, "type", "urltest");
        s.group = lowerTextIn(o, "type", kGroupTypes);
        s.utility = lowerTextIn(o, "type", kUtilityTypes);
        s.tag = text(o, "tag");
        if (const Json *tag = get(o, "tag"); tag && tag->is_string()) {
            s.rawTag = &tag->get_ref<const std::string &>();
        }
    }

    // A tag equal to the one asked for wins over one that merely contains it
    // ("HK 01" must not stand in for "HK 010"). The tag usually comes from the
    // line match and is written exactly so: that case needs no name forms at all.
    const LooseNameMatcher wanted(selectorTag);
    const std::string wantedRaw = selectorTag.toStdString();
    QString defaultCandidate;
    bool found = false;
    bool settled = false;
    for (const Seen &s : seen) {
        if (s.object && s.searched && s.rawTag && *s.rawTag == wantedRaw) {
            defaultCandidate = s.tag;
            found = true;
            // A "fallback" or "relay" outbound is searched but is also a group, so it can win the
            // search and still be removed. Then the outcome is not settled and the step has to run
            // again.
            settled = !s.group;
            break;
        }
    }
    // An equal name ends the search at once; otherwise the first overlapping one is used. Grades
    // overlap, overlap, equal give index 2; without the equal one the result is index 0.
    const auto pickBest = [&wanted](auto &&candidates) -> std::optional<std::size_t> {
        std::optional<std::size_t> overlap;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            const std::optional<QString> name = candidates.at(i);
            if (!name) continue;
            const LooseNameMatcher::Grade grade = wanted.grade(*name);
            if (grade == LooseNameMatcher::Grade::Equal) return i;
            if (grade == LooseNameMatcher::Grade::Overlap && !overlap) overlap = i;
        }
        return overlap;
    };
    struct SearchedTags {
        const std::vector<Seen> &seen;
        std::size_t size() const { return seen.size(); }
        std::optional<QString> at(std::size_t i) const
        {
            return seen[i].object && seen[i].searched ? std::optional<QString>(seen[i].tag) : std::nullopt;
        }
    };
    if (!found) {
        if (const auto at = pickBest(SearchedTags{seen})) {
            defaultCandidate = seen[*at].tag;
            found = true;
            settled = !seen[*at].group;
        }
    }
    // No outbound matched, so the names listed inside the selector and urltest groups are tried.
    // Such a name need not belong to any outbound, so settled stays false.
    if (!found) {
        std::vector<QString> groupMembers;
        for (std::size_t i = 0; i < outbounds.size(); ++i) {
            if (!seen[i].object || seen[i].searched) continue;
            const Json *members = get(outbounds[i], "outbounds");
            if (!isArr(members)) continue;
            for (const Json &m : *members) {
                if (m.is_string()) groupMembers.push_back(QString::fromStdString(m.get<std::string>()));
            }
        }
        struct Members {
            const std::vector<QString> &names;
            std::size_t size() const { return names.size(); }
            std::optional<QString> at(std::size_t i) const { return names[i]; }
        };
        if (const auto at = pickBest(Members{groupMembers})) {
            defaultCandidate = groupMembers[*at];
            found = true;
        }
    }
    if (!found) {
        // The tag itself is the last candidate; if it is no member, the first member becomes the
        // default below.
        defaultCandidate = selectorTag.trimmed();
    }

    // Which outbounds stay is settled before any of them moves: without a member
    // the document must come out of here untouched.
    Json members = Json::array();
    QSet<QString> keptTags;
    keptTags.reserve(qsizetype(outbounds.size()));
    bool defaultIsMember = false;
    for (const Seen &s : seen) {
        if (!s.object || s.group) continue;
        const QString tag = s.tag.trimmed();
        // Utility outbounds are entered here too: they remain in the document, so a download
        // detour naming one stays valid.
        keptTags.insert(tag);
        if (!tag.isEmpty() && !s.utility) {
            // A string tag that trimming left alone goes back as it was read,
            // which is what converting it back would give.
            members.push_back(s.rawTag && tag.size() == s.tag.size() ? Json(*s.rawTag) : str(tag));
            defaultIsMember = defaultIsMember || tag == defaultCandidate;
        }
    }
    // An empty selector would have nothing to choose from. Nothing has been moved yet, so
    // returning here leaves the groups in place.
    if (members.empty()) {
        return {};
    }
    // Moved, not copied: on a subscription with thousands of lines a copy of the
    // outbounds costs as much as parsing them did.
    Json kept = Json::array();
    kept.get_ref<Json::array_t &>().reserve(outbounds.size() + 1);
    for (std::size_t i = 0; i < outbounds.size(); ++i) {
        // Entries that are not objects are left out along with the groups.
        if (seen[i].object && !seen[i].group) kept.push_back(std::move(outbounds[i]));
    }
    // The default must be one of the members. With direct, A and B as outbounds and "C" asked for,
    // the members are A and B and the default is A.
    Json chosen = defaultIsMember ? str(defaultCandidate) : members.front();
    Json selector = Json::object();
    selector["type"] = "selector";
    selector["tag"] = kSelector;
    selector["outbounds"] = std::move(members);
    selector["default"] = std::move(chosen);
    selector["interrupt_exist_connections"] = true;
    kept.push_back(std::move(selector));
    outbounds = std::move(kept);

    // A rule set may be downloaded through a group that has just been removed. A detour "Auto"
    // that named such a group becomes "proxy-selector", while "direct" stays if an outbound with
    // that tag was kept.
    if (Json *route = doc.contains("route") ? &doc["route"] : nullptr; isObj(route) && isArr(get(*route, "rule_set"))) {
        for (Json &rs : (*route)["rule_set"]) {
            if (!rs.is_object() || text(rs, "type") != QLatin1StringView("remote")) continue;
            const QString detour = text(rs, "download_detour").trimmed();
            if (!detour.isEmpty() && !keptTags.contains(detour) && detour != QLatin1StringView(kSelector)) {
                rs["download_detour"] = kSelector;
            }
        }
    }
    return {true, settled};
}

void dnsDetourStep(Json &doc, bool haveSelector)
{
    Json *dns = doc.contains("dns") ? &doc["dns"] : nullptr;
    if (!isObj(dns) || !isArr(get(*dns, "servers"))) {
        return;
    }
    for (Json &s : (*dns)["servers"]) {
        if (!s.is_object()) continue;
        if (kEncryptedDns.contains(text(s, "type").toLower())) {
            const bool domestic = text(s, "tag") == QLatin1StringView("local") || kDomesticDns.contains(text(s, "server").toLower());
            if (haveSelector && !domestic) {
                s["detour"] = kSelector;
            } else {
                s.erase("detour");
            }
        } else {
            s.erase("detour");
        }
    }
}

bool hasRule(const Json &rules, const std::function<bool(const Json &)> &pred)
{
    for (const Json &r : rules) {
        if (r.is_object() && pred(r)) return true;
    }
    return false;
}

Json sniffRule() { return Json{{"action", "sniff"}, {"sniffer", {"tls", "http", "quic"}}, {"timeout", "1s"}}; }
// Refusing UDP on 443 makes browsers fall back from HTTP/3 to TCP.
Json udp443Rule() { return Json{{"network", "udp"}, {"port", 443}, {"action", "reject"}}; }
Json ipv6Rule() { return Json{{"ip_version", 6}, {"action", "reject"}}; }
Json dnsRule() { return Json{{"port", 53}, {"action", "hijack-dns"}}; }

bool isSniff(const Json &r) { return text(r, "action") == QLatin1StringView("sniff"); }
// Matches only the plain number 443. A rule whose port is a list does not count, so the standard
// rule is added beside it.
bool isUdp443(const Json &r)
{
    return text(r, "action") == QLatin1StringView("reject") && text(r, "network") == QLatin1StringView("udp")
        && get(r, "port") && *get(r, "port") == Json(443);
}
bool isIpv6(const Json &r) { return text(r, "action") == QLatin1StringView("reject") && get(r, "ip_version") && *get(r, "ip_version") == Json(6); }
bool isDns53(const Json &r) { return text(r, "action") == QLatin1StringView("hijack-dns") && get(r, "port") && *get(r, "port") == Json(53); }

// The engine dropped an outbound's domain_strategy for a domain_resolver.
void replaceDomainStrategy(Json &o, const QString &firstDnsTag)
{
    if (!o.contains("domain_strategy")) return;
    // Copied before the erase, since the value is needed for the resolver below.
    const Json removed = o.at("domain_strategy");
    o.erase("domain_strategy");
    // A resolver the outbound already has wins, and the old strategy is then simply dropped.
    if (truthy(get(o, "domain_resolver"))) return;
    const bool empty = removed.is_null() || (removed.is_string() && removed.get<std::string>().empty());
    // With "local" as first DNS tag, "ipv4_only" becomes a resolver with server "local" and
    // strategy "ipv4_only"; an empty or null strategy gives just "local".
    o["domain_resolver"] = empty ? str(firstDnsTag) : Json{{"server", str(firstDnsTag)}, {"strategy", removed}};
}

// HTTP/3 only over QUIC transports: TCP-based outbounds must not offer it.
void dropH3Alpn(Json &o)
{
    if (!isObj(get(o, "tls")) || !o["tls"].contains("alpn")) return;
    const Json *transport = get(o, "transport");
    const bool quic = textIs(o, "type", "tuic") || textIs(o, "type", "hysteria") || textIs(o, "type", "hysteria2")
        || ((textIs(o, "type", "vless") || textIs(o, "type", "vmess")) && isObj(transport) && textIs(*transport, "type", "quic"));
    if (quic) return;
    Json &tls = o["tls"];
    const auto isH3 = [](const QString &v) { return v.toLower() == QLatin1StringView("h3") || v.toLower() == QLatin1StringView("h3-29"); };
    Json &alpn = tls["alpn"];
    if (alpn.is_array()) {
        // On a TCP outbound ["h3", "h2"] becomes ["h2"]. If nothing is left, as with ["h3"], the
        // key goes altogether, so no empty list remains. Blank entries and ones that are not
        // strings are left out too.
        Json keep = Json::array();
        for (const Json &v : alpn) {
            if (!v.is_string()) continue;
            const QString s = QString::fromStdString(v.get<std::string>());
            if (!s.trimmed().isEmpty() && !isH3(s)) keep.push_back(v);
        }
        if (keep.empty()) tls.erase("alpn");
        else alpn = std::move(keep);
    } else if (alpn.is_string() && isH3(QString::fromStdString(alpn.get<std::string>()))) {
        tls.erase("alpn");
    }
}

SelectorOutcome stage1(Json &doc, const QString &selectorTag, DnsHints &hints)
{
    hints = migrateDnsServers(doc);
    if (Json *dns = doc.contains("dns") ? &doc["dns"] : nullptr; isObj(dns)) {
        (*dns)["strategy"] = "ipv4_only";
    }
    migrateDnsRulesByOutbound(doc);
    migrateGeoItems(doc);
    applyDnsHints(doc, hints);
    migrateClashApiCache(doc);
    const QString firstTag = firstDnsServerTag(doc);
    if (isArr(get(doc, "inbounds"))) {
        for (Json &in : doc["inbounds"]) {
            if (!in.is_object()) continue;
            for (const char *key : {"sniff", "sniff_override_destination", "sniff_timeout", "domain_strategy", "destination_override"}) {
                in.erase(key);
            }
        }
    }
    {
        Json &route = objectAt(doc, "route");
        const Json *ddr = get(route, "default_domain_resolver");
        if (!ddr || ddr->is_null()) {
            route["default_domain_resolver"] = Json{{"server", str(firstTag)}, {"strategy", "prefer_ipv4"}};
        } else if (ddr->is_object() && !ddr->contains("strategy")) {
            route["default_domain_resolver"]["strategy"] = "prefer_ipv4";
        }
    }
    // The rewrites that concern each outbound on its own share one walk: on a
    // subscription with thousands of lines each walk costs a millisecond or more
    // in memory traffic alone. They may run this early because none of them
    // reads or changes a tag or a type, the only parts of an outbound that the
    // steps in between look at.
    std::map<QString, QString> removedSpecial;
    if (isArr(get(doc, "outbounds"))) {
        Json keptOutbounds = Json::array();
        keptOutbounds.get_ref<Json::array_t &>().reserve(doc["outbounds"].size());
        for (Json &o : doc["outbounds"]) {
            if (!o.is_object()) continue;
            if (textIs(o, "type", "block") || textIs(o, "type", "dns")) {
                removedSpecial[text(o, "tag")] = text(o, "type");
                continue;
            }
            replaceDomainStrategy(o, firstTag);
            dropH3Alpn(o);
            keptOutbounds.push_back(std::move(o));
        }
        doc["outbounds"] = std::move(keptOutbounds);
    }
    if (!removedSpecial.empty() && isArr(get(doc["route"], "rules"))) {
        for (Json &r : doc["route"]["rules"]) {
            if (!r.is_object() || !r.contains("outbound")) continue;
            const auto it = removedSpecial.find(text(r, "outbound"));
            if (it == removedSpecial.end()) continue;
            r.erase("outbound");
            r["action"] = it->second == QLatin1StringView("block") ? "reject" : "hijack-dns";
        }
    }
    const SelectorOutcome outcome = selectorStep(doc, selectorTag);
    const bool selector = outcome.made;
    if (selector) {
        objectAt(doc, "route")["final"] = kSelector;
    }
    dnsDetourStep(doc, selector);
    {
        Json &rules = arrayAt(objectAt(doc, "route"), "rules");
        if (!hasRule(rules, isSniff)) {
            rules.insert(rules.begin(), sniffRule());
        }
        if (!hasRule(rules, isUdp443)) {
            auto at = rules.begin();
            for (auto it = rules.begin(); it != rules.end(); ++it) {
                if (it->is_object() && isSniff(*it)) {
                    at = it + 1;
                    break;
                }
            }
            rules.insert(at, udp443Rule());
        }
        if (!hasRule(rules, isIpv6)) {
            rules.push_back(ipv6Rule());
        }
        if (!hasRule(rules, isDns53)) {
            rules.insert(rules.begin(), dnsRule());
        }
    }
    Json &log = objectAt(doc, "log");
    log["level"] = "info";
    log["output"] = "box.log";
    log["timestamp"] = true;
    return outcome;
}

// True when the rule selects "cn" by the old geosite or geoip keys or by one of the two rule sets.
// One fitting entry in a list is enough, whatever else the list holds.
bool selectsDomestic(const Json &r)
{
    const auto hasCn = [&r](const char *key) {
        const Json *v = get(r, key);
        if (!v) return false;
        if (v->is_string()) return v->get<std::string>() == "cn";
        if (v->is_array()) for (const Json &x : *v) if (x == Json("cn")) return true;
        return false;
    };
    if (hasCn("geosite") || hasCn("geoip")) return true;
    const Json *rs = get(r, "rule_set");
    const auto domestic = [](const QString &s) { return s == QLatin1StringView("geosite-cn") || s == QLatin1StringView("geoip-cn"); };
    if (rs && rs->is_string()) return domestic(QString::fromStdString(rs->get<std::string>()).trimmed());
    if (rs && rs->is_array()) {
        for (const Json &x : *rs) {
            if (x.is_string() && domestic(QString::fromStdString(x.get<std::string>()))) return true;
        }
    }
    return false;
}

// `first` is what stage 1's selector step did. Nothing since has touched the
// outbounds' tags or types, or the rule sets, so when that step settled the
// selector, it is not run again: on a large subscription it would be another
// walk over every outbound for a document it cannot change.
void stage2(Json &doc, const BuildInputs &in, const SelectorOutcome &first, const DnsHints &hints)
{
    // When the first run settled the selector the right-hand side is not evaluated. Otherwise the
    // step runs over the outbounds again, its own selector included, which it removes as a group
    // and builds anew.
    const bool selector = first.settled || selectorStep(doc, in.selectorTag).made;
    Json &route = objectAt(doc, "route");
    if (selector) {
        route["final"] = kSelector;
    }
    Json &ruleSets = arrayAt(route, "rule_set");
    // The first rule set with the same tag is overwritten in place and a missing one is appended;
    // "geoip-cn", for example, then reads the local file "geoip-cn.srs".
    for (const char *name : {"geosite-cn", "geoip-cn", "geosite-geolocation-!cn"}) {
        Json local = Json::object();
        local["type"] = "local";
        local["tag"] = name;
        local["format"] = "binary";
        local["path"] = std::string(name) + ".srs";
        bool replaced = false;
        for (Json &rs : ruleSets) {
            if (rs.is_object() && text(rs, "tag") == QLatin1StringView(name)) {
                rs = local;
                replaced = true;
                break;
            }
        }
        if (!replaced) ruleSets.push_back(local);
    }

    // Saves the subscription's own direct rules for domestic traffic before the whole rule list is
    // replaced. Rules bound to a mode are passed over, as are those whose counterpart is written
    // below.
    Json domestic = Json::array();
    if (isArr(get(route, "rules"))) {
        for (const Json &r : route["rules"]) {
            if (!r.is_object() || r.contains("clash_mode") || text(r, "outbound") != QLatin1StringView("direct")) continue;
            if (get(r, "ip_is_private") && *get(r, "ip_is_private") == Json(true)) continue;
            if (isSniff(r) || text(r, "action") == QLatin1StringView("hijack-dns") || isUdp443(r) || isIpv6(r)) continue;
            if (selectsDomestic(r)) domestic.push_back(r);
        }
    }
    // The fallback sends two kinds of traffic direct: domains in geosite-cn, and addresses in
    // geoip-cn unless their domain is listed in geosite-geolocation-!cn.
    if (domestic.empty()) {
        domestic.push_back(Json{{"rule_set", {"geosite-cn"}}, {"outbound", "direct"}});
        domestic.push_back(Json{{"type", "logical"}, {"mode", "and"},
                                {"rules", {Json{{"rule_set", "geoip-cn"}}, Json{{"rule_set", "geosite-geolocation-!cn"}, {"invert", true}}}},
                                {"outbound", "direct"}});
    }
    // The order decides. In Global mode the last of these rules takes everything that got so far,
    // so the domestic rules appended after it are reached only in Rule mode. What they do not
    // match goes to the route's final outbound.
    Json rules = Json::array({sniffRule(), udp443Rule(), ipv6Rule(), dnsRule(),
                              Json{{"ip_is_private", true}, {"outbound", "direct"}},
                              Json{{"clash_mode", "Global"}, {"outbound", kSelector}}});
    for (Json &r : domestic) {
        if (!textIs(r, "type", "logical")) {
            r["clash_mode"] = "Rule";
        } else {
            // A logical rule has no item of its own for the engine to read: the
            // mode joins its parts (in an "and" of its own when the rule is an "or").
            Json &parts = arrayAt(r, "rules");
            // One more condition narrows a plain "and". In an inverted one it would widen the
            // match instead, so that case is wrapped like an "or".
            if (textIs(r, "mode", "and") && !truthy(get(r, "invert"))) {
                parts.push_back(Json{{"clash_mode", "Rule"}});
            } else {
                // An "or" of A and B becomes an "and" of that whole rule and the mode. Type, mode,
                // parts and invert go to the inner rule; the rest, such as the outbound, moves to
                // the outer one, which is what the engine acts on.
                Json inner = Json::object();
                for (const char *key : {"type", "mode", "rules", "invert"}) {
                    if (r.contains(key)) inner[key] = r.at(key);
                }
                Json outer = Json::object();
                outer["type"] = "logical";
                outer["mode"] = "and";
                outer["rules"] = Json::array({std::move(inner), Json{{"clash_mode", "Rule"}}});
                for (const auto &item : r.items()) {
                    if (item.key() != "type" && item.key() != "mode" && item.key() != "rules" && item.key() != "invert") {
                        outer[item.key()] = item.value();
                    }
                }
                r = std::move(outer);
            }
        }
        rules.push_back(std::move(r));
    }

    QStringList domains;
    for (const QString &d : in.directDomains) {
        // Trimmed and lowered before the comparison, so "Example.com " and "example.com" give one
        // entry.
        const QString n = d.trimmed().toLower();
        if (!n.isEmpty() && !domains.contains(n)) domains << n;
    }
    static const QRegularExpression dotted(QStringLiteral("^\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}$"));
    QStringList cidrs;
    for (const QString &ip : in.directIps) {
        const QString t = ip.trimmed();
        if (dotted.match(t).hasMatch() && !cidrs.contains(t + QStringLiteral("/32"))) cidrs << t + QStringLiteral("/32");
    }
    Json bypass = Json::array();
    if (!domains.isEmpty()) {
        Json list = Json::array();
        for (const QString &d : domains) list.push_back(str(d));
        bypass.push_back(Json{{"domain", list}, {"outbound", "direct"}});
    }
    if (!cidrs.isEmpty()) {
        Json list = Json::array();
        for (const QString &c : cidrs) list.push_back(str(c));
        bypass.push_back(Json{{"ip_cidr", list}, {"outbound", "direct"}});
    }
    // The bypass rules go right behind the sniff rule: before it, a connection known only by its
    // address would have no domain to match. Being ahead of the UDP 443 and Global rules, they
    // send their targets direct in both modes and over UDP 443 as well.
    auto at = rules.begin();
    for (auto it = rules.begin(); it != rules.end(); ++it) {
        if (isSniff(*it)) {
            at = it + 1;
            break;
        }
    }
    rules.insert(at, bypass.begin(), bypass.end());
    route["rules"] = std::move(rules);

    Json &dns = objectAt(doc, "dns");
    Json &servers = arrayAt(dns, "servers");
    Json remote = Json::object();
    remote["type"] = "https";
    remote["server"] = "8.8.8.8";
    remote["server_port"] = 443;
    remote["path"] = "/dns-query";
    // The server is reached by address, so the name for the TLS handshake is given separately.
    remote["tls"] = Json{{"enabled", true}, {"server_name", str(in.remoteDnsTlsName)}};
    remote["tag"] = "remote";
    bool replaced = false;
    for (Json &s : servers) {
        if (s.is_object() && text(s, "tag") == QLatin1StringView("remote")) {
            s = remote;
            replaced = true;
            break;
        }
    }
    if (!replaced) servers.push_back(remote);

    // The first match decides: direct domains and geosite-cn ask "local", geosite-geolocation-!cn
    // asks "remote". The last rule inverts both sets, so a name found in neither list also goes to
    // "remote".
    Json dnsRules = Json::array();
    for (const QString &d : domains) dnsRules.push_back(Json{{"domain", {str(d)}}, {"server", "local"}});
    dnsRules.push_back(Json{{"rule_set", {"geosite-cn"}}, {"server", "local"}});
    dnsRules.push_back(Json{{"rule_set", {"geosite-geolocation-!cn"}}, {"server", "remote"}});
    dnsRules.push_back(Json{{"type", "logical"}, {"mode", "and"},
                            {"rules", {Json{{"rule_set", "geosite-cn"}, {"invert", true}}, Json{{"rule_set", "geosite-geolocation-!cn"}, {"invert", true}}}},
                            {"server", "remote"}});
    dns["rules"] = std::move(dnsRules);
    // The fixed remote server replaced whatever the subscription called "remote".
    applyDnsHints(doc, hints, "remote");
    // Comes after the routing and DNS rules have been written, since these name "direct", "local"
    // and the selector.
    ensureNamedTargets(doc, kSelector);
    dropUnusedRuleSets(doc, {"geosite-cn", "geoip-cn", "geosite-geolocation-!cn"});
    dnsDetourStep(doc, selector);

    Json &experimental = objectAt(doc, "experimental");
    Json &api = objectAt(experimental, "clash_api");
    // The two names must be spelled as in the clash_mode conditions of the route rules. stage3()
    // copies this value when it rebuilds the section.
    api["default_mode"] = in.globalMode ? "Global" : "Rule";
}

void stage3(Json &doc, const BuildInputs &in)
{
    keepOwnInbound(doc, in.tunMode, in.isMac, 15490);

    // The controller is the program's own: on loopback at the port the
    // program talks to, behind this build's secret, and closed to web pages.
    // A subscription's own address (often 0.0.0.0, open to the whole network),
    // secret or origins would leave every controller call unanswered or hand
    // the engine to strangers. An empty origin list means every origin to the
    // engine, so the list names one that no browser sends (always
    // scheme://host or "null").
    if (in.controllerSecret.isEmpty()) {
        throw std::logic_error("a configuration is never built without a controller secret");
    }
    Json &experimental = objectAt(doc, "experimental");
    const Json existing = get(experimental, "clash_api") && experimental["clash_api"].is_object() ? experimental["clash_api"] : Json::object();
    static const std::set<std::string> ours = {"external_controller", "secret", "access_control_allow_origin",
                                               "access_control_allow_private_network"};
    Json api = Json::object();
    api["external_controller"] = in.tunMode && in.isMac ? "127.0.0.1:9091" : "127.0.0.1:9090";
    api["secret"] = in.controllerSecret.toStdString();
    api["access_control_allow_origin"] = Json::array({kNoBrowserOrigin});
    api["access_control_allow_private_network"] = false;
    for (const auto &item : existing.items()) {
        if (!ours.contains(item.key())) api[item.key()] = item.value();
    }
    experimental["clash_api"] = api;
}

} // namespace

QString buildConfiguration(const BuildInputs &inputs)
{
    Json doc;
    try {
        const QByteArray source = inputs.sourceText.toUtf8();
        doc = json::parseRelaxed(std::string_view(source.constData(), std::size_t(source.size())));
    } catch (const nlohmann::json::parse_error &e) {
        // The parser's own words say where the text went wrong.
        throw panel::PlainError(QString::fromUtf8(e.what()));
    }
    return buildConfiguration(std::move(doc), inputs);
}

QString buildConfiguration(Json document, const BuildInputs &inputs)
{
    return QString::fromStdString(buildConfigurationUtf8(std::move(document), inputs));
}

std::string buildConfigurationUtf8(Json document, const BuildInputs &inputs)
{
    // Parsed once, written once: the stages hand the document on, because text
    // between them would cost as much again as the rest of the build.
    Json doc = std::move(document);
    if (!doc.is_object()) {
        throw panel::PlainError(QStringLiteral("the subscription is not a JSON object"));
    }
    DnsHints hints;
    const SelectorOutcome selector = stage1(doc, inputs.selectorTag, hints);
    if (!inputs.selectorTag.trimmed().isEmpty()) {
        stage2(doc, inputs, selector, hints);
    }
    fixDomainResolvers(doc);
    stage3(doc, inputs);
    dropForeignReach(doc);
    return doc.dump(2, ' ', false, Json::error_handler_t::replace);
}

} // namespace vexil::connection
