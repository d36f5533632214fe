/*
 * Turns a user record and its lines into a subscription body, either one sing-box configuration or
 * a list of share URIs. subscriptionBody picks the form; configuration builds the JSON through
 * outboundOf and groupOutbounds, while shareUri writes one link for each line. Both paths take
 * user credentials from credentialsOf and line values from realityKeyOf, shortIdOf, sniOf and
 * vlessReality, so a line looks alike in either form. No state is kept: keys and ids come from
 * hashes of the records, which makes repeated calls with the same input give the same bytes.
 */
#include "subscription.h"

#include "panel_state.h"

#include <QCryptographicHash>
#include <QUrl>

namespace panelsim {

namespace {

// Other parts of the configuration refer to the groups by these exact texts, as detours, group
// members and the final route, so a tag must change in this one place only.
const char kSelectorTag[] = "节点选择";
const char kAutoTag[] = "自动选择";
const char kRuleSetBase[] = "https://raw.githubusercontent.com/SagerNet/sing-geosite/rule-set/";
const char kGeoIpBase[] = "https://raw.githubusercontent.com/SagerNet/sing-geoip/rule-set/";

// Maps each letter to its regional indicator symbol: for "jp", J is 9 past A and gives 0x1F1EF, P
// is 15 past A and gives 0x1F1F5, and the pair displays as one flag. Text that is not exactly two
// letters gives an empty string, which outboundTag takes as no flag.
QString flagOf(const QString &country)
{
    if (country.size() != 2 || !country.at(0).isLetter() || !country.at(1).isLetter()) {
        return {};
    }
    QString flag;
    for (const QChar c : country.toUpper()) {
        // The indicators lie above 0xFFFF, so they need a 32-bit value and fromUcs4, which writes
        // each as a surrogate pair; a single QChar could not hold one.
        const char32_t indicator = 0x1F1E6 + (c.unicode() - u'A');
        flag += QString::fromUcs4(&indicator, 1);
    }
    return flag;
}

struct Credentials {
    QString uuid;
    QString password;
    QString ss2022Key; // base64 of 16 bytes, as 2022-blake3-aes-128-gcm wants
};

// The uuid serves as the password too. For Shadowsocks its 32 hex digits without hyphens become 16
// key bytes, or 24 base64 characters.
Credentials credentialsOf(const Json &user)
{
    Credentials c;
    c.uuid = jsonText(user, "uuid");
    c.password = c.uuid;
    QByteArray raw = QByteArray::fromHex(QString(c.uuid).remove(u'-').toLatin1());
    // A uuid with too few hex digits cannot fill the key, so the MD5 of its text stands in; that
    // is 16 bytes for any input, and the key length holds.
    if (raw.size() < 16) {
        raw = QCryptographicHash::hash(c.uuid.toUtf8(), QCryptographicHash::Md5);
    }
    c.ss2022Key = QString::fromLatin1(raw.left(16).toBase64());
    return c;
}

// Fixed per line, so every fetch of the same subscription is the same text.
QString realityKeyOf(const Json &server)
{
    // For id 7 the seed is "reality-7". SHA-256 gives 32 bytes, the length of an X25519 public
    // key, which unpadded base64url writes as 43 characters.
    const QByteArray seed = "reality-" + QByteArray::number(jsonInt(server, "id"));
    return QString::fromLatin1(QCryptographicHash::hash(seed, QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Sixteen hex digits are 8 bytes, the longest short id REALITY accepts. The "sid-" prefix keeps
// this hash input apart from the one in realityKeyOf.
QString shortIdOf(const Json &server)
{
    return QString::fromLatin1(
        QCryptographicHash::hash("sid-" + QByteArray::number(jsonInt(server, "id")), QCryptographicHash::Md5)
            .toHex()
            .left(16));
}

// The record's "host" is the TLS name here, not the address to dial; that one is line.host. A line
// without it gets a name built from its id, such as line7.vexil.test.
QString sniOf(const Json &server)
{
    const QString host = jsonText(server, "host");
    return host.isEmpty() ? QStringLiteral("line%1.vexil.test").arg(jsonInt(server, "id")) : host;
}

// Odd line ids use REALITY, even ones a WebSocket transport, so both vless
// shapes occur among the demo lines.
bool vlessReality(const Json &server)
{
    return jsonInt(server, "id") % 2 == 1;
}

// Fills the fields common to all types first, then those of the protocol. A type that matches no
// branch keeps just the common ones. Credentials and transport have to agree with what shareUri
// writes for the same line.
Json outboundOf(const SubscriptionLine &line, const Credentials &c, bool legacy)
{
    const Json &server = line.server;
    const std::string type = toStd(jsonText(server, "type"));
    const std::string sni = toStd(sniOf(server));
    // The tag must come from outboundTag unchanged, because configuration copies it into the
    // groups and sing-box links groups to outbounds by tag.
    Json out = {{"type", type}, {"tag", toStd(outboundTag(server))}, {"server", toStd(line.host)},
                {"server_port", line.port}};
    if (type == "vless") {
        out["uuid"] = toStd(c.uuid);
        if (vlessReality(server)) {
            out["flow"] = "xtls-rprx-vision";
            out["packet_encoding"] = "xudp";
            out["tls"] = {{"enabled", true},
                          {"server_name", "www.microsoft.com"},
                          {"utls", {{"enabled", true}, {"fingerprint", "chrome"}}},
                          {"reality",
                           {{"enabled", true}, {"public_key", toStd(realityKeyOf(server))},
                            {"short_id", toStd(shortIdOf(server))}}}};
        } else {
            out["tls"] = {{"enabled", true}, {"server_name", sni}};
            out["transport"] = {{"type", "ws"}, {"path", "/vless"}, {"headers", {{"Host", sni}}}};
        }
    } else if (type == "vmess") {
        out["uuid"] = toStd(c.uuid);
        out["security"] = "auto";
        out["alter_id"] = 0;
        out["tls"] = {{"enabled", true}, {"server_name", sni}};
        out["transport"] = {{"type", "ws"}, {"path", "/vmess"}, {"headers", {{"Host", sni}}}};
    } else if (type == "trojan") {
        out["password"] = toStd(c.password);
        // Panels copy the ALPN list of the site; "h3" is wrong on TCP and the client drops it.
        out["tls"] = {{"enabled", true}, {"server_name", sni}, {"alpn", Json::array({"h3", "h2", "http/1.1"})}};
    } else if (type == "shadowsocks") {
        out["method"] = "2022-blake3-aes-128-gcm";
        out["password"] = toStd(c.ss2022Key);
    } else if (type == "hysteria2") {
        out["password"] = toStd(c.password);
        out["up_mbps"] = 100;
        out["down_mbps"] = 500;
        out["obfs"] = {{"type", "salamander"}, {"password", "demo-obfs"}};
        out["tls"] = {{"enabled", true}, {"server_name", sni}, {"alpn", Json::array({"h3"})}};
    } else if (type == "tuic") {
        out["uuid"] = toStd(c.uuid);
        out["password"] = toStd(c.password);
        out["congestion_control"] = "bbr";
        out["udp_relay_mode"] = "native";
        out["tls"] = {{"enabled", true}, {"server_name", sni}, {"alpn", Json::array({"h3"})}};
    }
    // The legacy schema sets address preference on each outbound; the current one leaves it to the
    // DNS strategy and the route's default resolver.
    if (legacy) {
        out["domain_strategy"] = "prefer_ipv4";
    }
    return out;
}

// The tag doubles as the file name: "geosite-cn" is fetched as geosite-cn.srs under the base. The
// download goes through the selector, so configuration must erase that field when no selector
// exists.
Json remoteRuleSet(const char *tag, const char *base)
{
    return Json{{"type", "remote"},
                {"tag", tag},
                {"format", "binary"},
                {"url", std::string(base) + tag + ".srs"},
                {"download_detour", kSelectorTag}};
}

// Builds the selector and the latency test group. The selector offers the automatic group, every
// line and "direct"; the test group holds lines only, since "direct" would otherwise compete in
// the latency test.
Json groupOutbounds(const Json &tags)
{
    Json selectorMembers = Json::array({kAutoTag});
    for (const Json &tag : tags) {
        selectorMembers.push_back(tag);
    }
    selectorMembers.push_back("direct");
    // The order is fixed: configuration reaches the urltest group as element 1 to add its probe
    // URL.
    return Json::array({
        Json{{"type", "selector"},
             {"tag", kSelectorTag},
             {"outbounds", selectorMembers},
             {"default", kAutoTag},
             {"interrupt_exist_connections", true}},
        Json{{"type", "urltest"}, {"tag", kAutoTag}, {"outbounds", tags}, {"interval", "10m"}, {"tolerance", 50}},
    });
}

// Assembles the whole document for either schema. The outbounds and the final route are worked out
// once for both; the legacy flag then decides DNS, inbounds and routing. With no lines there is no
// selector, so each reference to it has to be left out and traffic ends at "direct".
Json configuration(const Json &user, const QList<SubscriptionLine> &lines, const QString &probeUrl, bool legacy)
{
    const Credentials c = credentialsOf(user);
    const bool any = !lines.isEmpty();
    Json tags = Json::array();
    Json proxies = Json::array();
    for (const SubscriptionLine &line : lines) {
        Json out = outboundOf(line, c, legacy);
        // The tag is copied before the next statement moves the outbound away; the other way round
        // it would be read from a moved-from value.
        tags.push_back(out["tag"]);
        proxies.push_back(std::move(out));
    }
    // Without a line there is nothing to group: sing-box refuses empty groups.
    Json outbounds = any ? groupOutbounds(tags) : Json::array();
    // Without this check, indexing element 1 of an empty array would pad it with null entries and
    // create a stray object.
    if (any) {
        outbounds[1]["url"] = toStd(probeUrl);
    }
    for (Json &proxy : proxies) {
        outbounds.push_back(std::move(proxy));
    }
    // Present even without lines, since the route rules name it, and the final route does too when
    // there are no groups.
    outbounds.push_back(Json{{"type", "direct"}, {"tag", "direct"}});
    const char *final = any ? kSelectorTag : "direct";

    Json config;
    config["log"] = {{"level", "info"}, {"timestamp", true}};
    if (!legacy) {
        Json remote = {{"type", "https"}, {"tag", "remote"}, {"server", "1.1.1.1"}};
        // A detour to a tag that does not exist makes the configuration invalid, so it is set only
        // when the selector was built.
        if (any) {
            remote["detour"] = kSelectorTag;
        }
        config["dns"] = {{"servers", Json::array({remote, Json{{"type", "udp"}, {"tag", "local"}, {"server", "223.5.5.5"}}})},
                         {"rules", Json::array({Json{{"rule_set", "geosite-cn"}, {"server", "local"}}})},
                         {"final", "remote"},
                         {"strategy", "prefer_ipv4"}};
        config["inbounds"] = Json::array({
            Json{{"type", "mixed"}, {"tag", "mixed-in"}, {"listen", "127.0.0.1"}, {"listen_port", 7890}},
            Json{{"type", "tun"},
                 {"tag", "tun-in"},
                 {"address", Json::array({"172.19.0.1/30"})},
                 {"auto_route", true},
                 {"strict_route", true},
                 {"stack", "mixed"}},
        });
        config["outbounds"] = outbounds;
        // Rules are tried in order. Sniffing comes first because the "dns" protocol match depends
        // on its result; private and listed destinations then go direct, and the rest falls to the
        // final outbound. The default resolver is "local", because "remote" itself runs through
        // the selector and could not look up the proxy servers it needs.
        config["route"] = {
            {"rule_set", Json::array({remoteRuleSet("geosite-cn", kRuleSetBase), remoteRuleSet("geoip-cn", kGeoIpBase)})},
            {"rules", Json::array({
                          Json{{"action", "sniff"}},
                          Json{{"protocol", "dns"}, {"action", "hijack-dns"}},
                          Json{{"ip_is_private", true}, {"outbound", "direct"}},
                          Json{{"rule_set", Json::array({"geosite-cn", "geoip-cn"})}, {"outbound", "direct"}},
                      })},
            {"final", final},
            {"auto_detect_interface", true},
            {"default_domain_resolver", "local"}};
        // The loop takes references, so the field disappears from the stored configuration and not
        // from a copy.
        if (!any) {
            for (Json &set : config["route"]["rule_set"]) {
                set.erase("download_detour");
            }
        }
        config["experimental"] = {{"cache_file", {{"enabled", true}}}};
        return config;
    }

    // This schema has no server type; the scheme in the address tells the kind.
    Json remote = {{"tag", "remote"}, {"address", "https://1.1.1.1/dns-query"}};
    if (any) {
        remote["detour"] = kSelectorTag;
    }
    // The "any" outbound rule stands first, so proxy server names are resolved by "local" and do
    // not wait on "remote", which may itself need the proxy. Names in the ad list go to "block",
    // which answers success with no records.
    config["dns"] = {
        {"servers", Json::array({remote, Json{{"tag", "local"}, {"address", "223.5.5.5"}, {"detour", "direct"}},
                                 Json{{"tag", "block"}, {"address", "rcode://success"}}})},
        {"rules", Json::array({
                      Json{{"outbound", "any"}, {"server", "local"}},
                      Json{{"rule_set", "geosite-cn"}, {"server", "local"}},
                      Json{{"rule_set", "geosite-category-ads-all"}, {"server", "block"}},
                  })},
        {"final", "remote"},
        {"strategy", "prefer_ipv4"}};
    // Sniffing is switched on per inbound here, as this schema has no sniff action among its route
    // rules.
    config["inbounds"] = Json::array({
        Json{{"type", "mixed"},
             {"tag", "mixed-in"},
             {"listen", "127.0.0.1"},
             {"listen_port", 7890},
             {"sniff", true},
             {"sniff_override_destination", true},
             {"domain_strategy", "prefer_ipv4"}},
        Json{{"type", "tun"},
             {"tag", "tun-in"},
             {"inet4_address", "172.19.0.1/30"},
             {"auto_route", true},
             {"strict_route", true},
             {"stack", "system"},
             {"sniff", true}},
    });
    // The legacy route rules below send ads to "block" and DNS traffic to "dns-out". Both must be
    // added before the array is copied into the configuration on the following lines.
    outbounds.push_back(Json{{"type", "block"}, {"tag", "block"}});
    outbounds.push_back(Json{{"type", "dns"}, {"tag", "dns-out"}});
    config["outbounds"] = outbounds;
    Json ruleSets = Json::array({remoteRuleSet("geosite-cn", kRuleSetBase), remoteRuleSet("geoip-cn", kGeoIpBase),
                                 remoteRuleSet("geosite-category-ads-all", kRuleSetBase)});
    // As in the current schema, the rule sets may not name the selector when it was not built.
    if (!any) {
        for (Json &set : ruleSets) {
            set.erase("download_detour");
        }
    }
    config["route"] = {{"rule_set", ruleSets},
                       {"rules", Json::array({
                                     Json{{"protocol", "dns"}, {"outbound", "dns-out"}},
                                     Json{{"rule_set", "geosite-category-ads-all"}, {"outbound", "block"}},
                                     Json{{"ip_is_private", true}, {"outbound", "direct"}},
                                     Json{{"rule_set", Json::array({"geosite-cn", "geoip-cn"})}, {"outbound", "direct"}},
                                 })},
                       {"final", final},
                       {"auto_detect_interface", true}};
    return config;
}

// Encodes everything outside letters, digits and "-._~", so "/vless" becomes "%2Fvless" and a "#"
// in a name cannot start the fragment early.
QString component(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// Writes one line as a link. The encoded name is joined with + and does not pass through arg(),
// which could take an escape such as "%20" for a placeholder.
QString shareUri(const SubscriptionLine &line, const Credentials &c)
{
    const Json &server = line.server;
    const QString type = jsonText(server, "type");
    const QString name = component(jsonText(server, "name").trimmed());
    const QString sni = sniOf(server);
    const QString at = QStringLiteral("@%1:%2").arg(line.host).arg(line.port);
    if (type == QLatin1String("vless")) {
        // Both values go into one arg() call, which does not scan inserted text again; otherwise
        // the "%2" at the start of "%2Fvless" would count as a placeholder.
        const QString query =
            vlessReality(server)
                ? QStringLiteral("encryption=none&flow=xtls-rprx-vision&security=reality&sni=www.microsoft.com"
                                 "&fp=chrome&pbk=%1&sid=%2&type=tcp")
                      .arg(realityKeyOf(server), shortIdOf(server))
                : QStringLiteral("encryption=none&security=tls&sni=%1&type=ws&host=%1&path=%2")
                      .arg(sni, component(QStringLiteral("/vless")));
        return QStringLiteral("vless://") + c.uuid + at + u'?' + query + u'#' + name;
    }
    if (type == QLatin1String("vmess")) {
        // The usual vmess link is base64 JSON; a fragment after it carries the
        // name, as the other schemes do.
        const Json link = {{"v", "2"},    {"ps", toStd(jsonText(server, "name"))},
                           {"add", toStd(line.host)},
                           {"port", std::to_string(line.port)},
                           {"id", toStd(c.uuid)},
                           {"aid", "0"},  {"scy", "auto"},
                           {"net", "ws"}, {"type", "none"},
                           {"host", toStd(sni)},
                           {"path", "/vmess"},
                           {"tls", "tls"},
                           {"sni", toStd(sni)}};
        return QStringLiteral("vmess://") + QString::fromLatin1(QByteArray::fromStdString(link.dump()).toBase64()) + u'#'
               + name;
    }
    if (type == QLatin1String("trojan")) {
        // The ALPN list becomes "h2%2Chttp%2F1.1", which contains "%2" itself, so it too must
        // share one arg() call with the server name.
        return QStringLiteral("trojan://") + component(c.password) + at
               + QStringLiteral("?security=tls&sni=%1&type=tcp&alpn=%2#").arg(sni, component(QStringLiteral("h2,http/1.1")))
               + name;
    }
    if (type == QLatin1String("shadowsocks")) {
        // The method and key are percent-encoded as a whole, since base64 may hold "/", "+" or
        // "=", and a bare "/" would end the authority part of the URI.
        return QStringLiteral("ss://") + component(QStringLiteral("2022-blake3-aes-128-gcm:") + c.ss2022Key) + at
               + u'#' + name;
    }
    if (type == QLatin1String("hysteria2")) {
        return QStringLiteral("hysteria2://") + component(c.password) + at
               + QStringLiteral("?sni=%1&obfs=salamander&obfs-password=demo-obfs#").arg(sni) + name;
    }
    if (type == QLatin1String("tuic")) {
        return QStringLiteral("tuic://") + c.uuid + u':' + component(c.password) + at
               + QStringLiteral("?congestion_control=bbr&udp_relay_mode=native&alpn=h3&sni=%1#").arg(sni) + name;
    }
    // An unknown type still gives a link, with the type as its scheme and the uuid as user info.
    return QStringLiteral("%1://%2%3#%4").arg(type, c.uuid, at, name);
}

} // namespace

// These names must match the comparisons in subscriptionBody. "json" is not compared there: it is
// what any other name falls back to.
QStringList subscriptionForms()
{
    return {QStringLiteral("json"), QStringLiteral("legacy"), QStringLiteral("uri"), QStringLiteral("uri-base64"),
            QStringLiteral("empty")};
}

// A line "Tokyo" with country "JP" becomes the flag, a space and "Tokyo". The prefix check stops a
// second flag when the stored name already carries it.
QString outboundTag(const Json &server)
{
    const QString name = jsonText(server, "name").trimmed();
    const QString flag = flagOf(jsonText(server, "country"));
    if (flag.isEmpty() || name.startsWith(flag)) {
        return name;
    }
    return flag + u' ' + name;
}

QByteArray subscriptionBody(const QString &form, const Json &user, const QList<SubscriptionLine> &lines,
                            const QString &probeUrl)
{
    // Tested before user or lines are read, so this form is empty whatever they hold.
    if (form == QLatin1String("empty")) {
        return {};
    }
    if (form == QLatin1String("uri") || form == QLatin1String("uri-base64")) {
        const Credentials c = credentialsOf(user);
        QStringList uris;
        for (const SubscriptionLine &line : lines) {
            uris << shareUri(line, c);
        }
        // Each link ends in a newline, the last one included, but no lines give an empty body and
        // not a lone newline. The base64 form encodes this whole text at once.
        const QByteArray plain = uris.join(u'\n').toUtf8() + (uris.isEmpty() ? "" : "\n");
        return form == QLatin1String("uri") ? plain : plain.toBase64();
    }
    return QByteArray::fromStdString(configuration(user, lines, probeUrl, form == QLatin1String("legacy")).dump(2));
}

} // namespace panelsim
