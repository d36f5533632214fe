#include "config_reach.h"

#include "connection/config_json.h"

#include <QLoggingCategory>

#include <set>
#include <string>

namespace vexil::connection {
Q_DECLARE_LOGGING_CATEGORY(lcConnection)
}

namespace vexil::connection::config {

namespace {

const std::set<std::string> kShippedRuleSets = {"geosite-cn", "geoip-cn", "geosite-geolocation-!cn"};

void leftOut(const QString &what)
{
    qCWarning(lcConnection).noquote() << "left out of the engine configuration: " + what;
}

// "socks-in (socks 0.0.0.0:1080)": where it would have listened, never its
// users, whose passwords sit beside the address.
QString describeInbound(const Json &inbound, std::size_t index)
{
    if (!inbound.is_object()) {
        return QStringLiteral("inbound #%1").arg(index);
    }
    const QString tag = text(inbound, "tag");
    QString listen = text(inbound, "listen");
    if (listen.contains(u':')) listen = u'[' + listen + u']';
    QString where = text(inbound, "type");
    if (!listen.isEmpty() || inbound.contains("listen_port")) {
        where += u' ' + (listen.isEmpty() ? QStringLiteral("*") : listen) + u':' + text(inbound, "listen_port");
    }
    return QStringLiteral("inbound %1 (%2)").arg(tag.isEmpty() ? QStringLiteral("#%1").arg(index) : tag, where);
}

Json ownTun(Json inbound, bool isMac)
{
    for (const char *key : {"inet4_address", "inet6_address", "inet4_route_address", "inet6_route_address",
                            "inet4_route_exclude_address", "inet6_route_exclude_address"}) {
        inbound.erase(key);
    }
    if (isMac) {
        inbound.erase("interface_name");
    } else {
        inbound["interface_name"] = "VEXIL-TUN";
    }
    inbound["stack"] = "system";
    inbound["auto_route"] = true;
    inbound["strict_route"] = true;
    // Both families through the tunnel: IPv6 left outside would reach sites,
    // WebRTC peers and literals around the proxy on a dual-stack network.
    inbound["address"] = Json::array({"172.19.0.1/30", "fdfe:dcba:9876::1/126"});
    inbound["route_address"] = Json::array({"0.0.0.0/1", "128.0.0.0/1", "::/1", "8000::/1"});
    return inbound;
}

bool namesAny(const Json &rule, const std::set<std::string> &tags, int depth)
{
    if (!rule.is_object() || depth > 8) return false;
    if (const Json *sets = get(rule, "rule_set")) {
        const Json list = sets->is_array() ? *sets : Json::array({*sets});
        for (const Json &s : list) {
            if (s.is_string() && tags.contains(QString::fromStdString(s.get<std::string>()).trimmed().toStdString())) return true;
        }
    }
    if (const Json *inner = get(rule, "rules"); isArr(inner)) {
        for (const Json &r : *inner) {
            if (namesAny(r, tags, depth + 1)) return true;
        }
    }
    return false;
}

// Any one of a rule's rule sets matches, so one less narrows a plain rule: what
// only the lost set sent direct goes through the proxy. A rule left without a
// set, or one whose parts are joined or inverted, goes whole, as that could
// widen what it catches.
void dropRulesNaming(Json *rules, const std::set<std::string> &tags, const char *where)
{
    if (!isArr(rules)) return;
    Json kept = Json::array();
    for (std::size_t i = 0; i < rules->size(); ++i) {
        Json &rule = (*rules)[i];
        if (!namesAny(rule, tags, 0)) {
            kept.push_back(std::move(rule));
            continue;
        }
        if (!rule.contains("rules") && !truthy(get(rule, "invert")) && rule["rule_set"].is_array()) {
            Json sets = Json::array();
            for (const Json &s : rule["rule_set"]) {
                if (!namesAny(Json{{"rule_set", s}}, tags, 0)) sets.push_back(s);
            }
            if (!sets.empty()) {
                rule["rule_set"] = std::move(sets);
                kept.push_back(std::move(rule));
                continue;
            }
        }
        leftOut(QStringLiteral("%1 rule #%2, which names a rule set left out").arg(QLatin1StringView(where)).arg(i));
    }
    *rules = std::move(kept);
}

// The engine reads rule sets from its work folder: only the shipped ones, by
// their shipped names, are files the program stands behind.
void keepShippedRuleSetFiles(Json &doc)
{
    Json *route = getMutable(doc, "route");
    Json *sets = isObj(route) ? getMutable(*route, "rule_set") : nullptr;
    if (!isArr(sets)) return;
    std::set<std::string> dropped;
    Json kept = Json::array();
    for (Json &rs : *sets) {
        if (rs.is_object() && (textIs(rs, "type", "local") || rs.contains("path"))) {
            const std::string tag = text(rs, "tag").trimmed().toStdString();
            if (!kShippedRuleSets.contains(tag) || text(rs, "path").toStdString() != tag + ".srs") {
                leftOut(QStringLiteral("rule set %1 (%2 %3)").arg(QString::fromStdString(tag), text(rs, "type"), text(rs, "path")));
                dropped.insert(tag);
                continue;
            }
        }
        kept.push_back(std::move(rs));
    }
    *sets = std::move(kept);
    if (dropped.empty()) return;
    dropRulesNaming(getMutable(*route, "rules"), dropped, "route");
    if (Json *dns = getMutable(doc, "dns"); isObj(dns)) {
        dropRulesNaming(getMutable(*dns, "rules"), dropped, "DNS");
    }
}

} // namespace

void keepOwnInbound(Json &doc, bool tunMode, bool isMac, int proxyPort)
{
    const char *ownType = tunMode ? "tun" : "mixed";
    Json own;
    const Json *inbounds = get(doc, "inbounds");
    if (isArr(inbounds)) {
        for (std::size_t i = 0; i < inbounds->size(); ++i) {
            const Json &inbound = (*inbounds)[i];
            if (own.is_null() && textIs(inbound, "type", ownType)) {
                own = inbound;
            } else {
                leftOut(describeInbound(inbound, i));
            }
        }
    }
    if (tunMode) {
        own = ownTun(own.is_null() ? Json{{"type", "tun"}} : std::move(own), isMac);
    } else {
        // Only the tag stays: users, a system proxy of the engine's own or a
        // detour to another inbound would each stop the program's own use of it.
        const QString tag = own.is_null() ? QString() : text(own, "tag");
        own = Json{{"type", "mixed"}, {"tag", tag.isEmpty() ? "mixed-in" : tag.toStdString()}, {"listen", "127.0.0.1"}, {"listen_port", proxyPort}};
    }
    doc["inbounds"] = Json::array({std::move(own)});
}

void dropForeignReach(Json &doc)
{
    if (Json *experimental = getMutable(doc, "experimental"); isObj(experimental)) {
        // The web UI is a zip the engine downloads from where the panel says and
        // unpacks where it says, as root in TUN mode.
        if (Json *api = getMutable(*experimental, "clash_api"); isObj(api)) {
            for (const char *key : {"external_ui", "external_ui_download_url", "external_ui_download_detour"}) {
                if (api->contains(key)) {
                    api->erase(key);
                    leftOut(QStringLiteral("clash_api.") + QLatin1StringView(key));
                }
            }
        }
        // The cache file would be written as root in a folder the user's own
        // programs can plant links in, and a selection it remembers would win
        // over the line the program starts the engine on.
        for (const char *key : {"cache_file", "v2ray_api", "debug"}) {
            if (experimental->contains(key)) {
                experimental->erase(key);
                leftOut(QStringLiteral("experimental.") + QLatin1StringView(key));
            }
        }
    }
    if (const Json *services = get(doc, "services")) {
        if (services->is_array()) {
            for (const Json &s : *services) {
                leftOut(QStringLiteral("service %1 (%2)").arg(text(s, "tag"), text(s, "type")));
            }
        }
        doc.erase("services");
    }
    keepShippedRuleSetFiles(doc);
}

} // namespace vexil::connection::config
