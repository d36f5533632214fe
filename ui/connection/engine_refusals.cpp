#include "connection/engine_refusals.h"

#include "connection/config_json.h"
#include "connection/outbound_values.h"

#include <QRegularExpression>
#include <QSet>

#include <map>
#include <string_view>

namespace vexil::connection {

using namespace config;

namespace {

// ---- What each release knows ------------------------------------------------
// The top-level keys of the outbound types a panel writes, from the engine's
// option/<type>.go at v1.12.12, v1.13.2 and v1.14.0-alpha.2 (which changes no
// outbound key). The engine's strict decode refuses any other key (json:
// unknown field) and with it the whole configuration.

struct Release {
    int minor;
    QSet<QString> dial;                      // option.DialerOptions and the server address
    std::map<QString, QSet<QString>> types;  // the type's own keys
    QSet<QString> fingerprints;              // common/tls/utls_client.go
};

QSet<QString> keys(std::initializer_list<const char *> names)
{
    QSet<QString> out;
    for (const char *n : names) {
        out.insert(QLatin1String(n));
    }
    return out;
}

Release releaseTable(int minor)
{
    Release r;
    r.minor = minor;
    r.dial = keys({"type", "tag", "server", "server_port", "detour", "bind_interface", "inet4_bind_address",
                   "inet6_bind_address", "protect_path", "routing_mark", "reuse_addr", "netns", "connect_timeout",
                   "tcp_fast_open", "tcp_multi_path", "udp_fragment", "domain_resolver", "network_strategy",
                   "network_type", "fallback_network_type", "fallback_delay", "domain_strategy"});
    if (minor >= 13) {
        // option/outbound.go at v1.13.2 adds these dial fields.
        r.dial += keys({"bind_address_no_port", "disable_tcp_keep_alive", "tcp_keep_alive", "tcp_keep_alive_interval"});
    }
    const QSet<QString> tls = keys({"tls"});
    const QSet<QString> mux = keys({"multiplex"});
    const QSet<QString> transport = keys({"transport"});
    r.types[QStringLiteral("direct")] = keys({"override_address", "override_port", "proxy_protocol"});
    r.types[QStringLiteral("socks")] = keys({"version", "username", "password", "network", "udp_over_tcp"});
    r.types[QStringLiteral("http")] = keys({"username", "password", "path", "headers"}) + tls;
    r.types[QStringLiteral("shadowsocks")] =
        keys({"method", "password", "plugin", "plugin_opts", "network", "udp_over_tcp"}) + mux;
    r.types[QStringLiteral("vmess")] = keys({"uuid", "security", "alter_id", "global_padding", "authenticated_length",
                                             "network", "packet_encoding"})
                                       + tls + mux + transport;
    r.types[QStringLiteral("vless")] = keys({"uuid", "flow", "network", "packet_encoding"}) + tls + mux + transport;
    r.types[QStringLiteral("trojan")] = keys({"password", "network"}) + tls + mux + transport;
    r.types[QStringLiteral("hysteria")] =
        keys({"server_ports", "hop_interval", "up", "up_mbps", "down", "down_mbps", "obfs", "auth", "auth_str",
              "recv_window_conn", "recv_window", "disable_mtu_discovery", "network"})
        + tls;
    r.types[QStringLiteral("hysteria2")] = keys({"server_ports", "hop_interval", "up_mbps", "down_mbps", "obfs",
                                                 "password", "network", "brutal_debug"})
                                           + tls;
    r.types[QStringLiteral("tuic")] = keys({"uuid", "password", "congestion_control", "udp_relay_mode",
                                            "udp_over_stream", "zero_rtt_handshake", "heartbeat", "network"})
                                      + tls;
    r.types[QStringLiteral("anytls")] =
        keys({"password", "idle_session_check_interval", "idle_session_timeout", "min_idle_session"}) + tls;
    r.types[QStringLiteral("shadowtls")] = keys({"version", "password"}) + tls;
    r.fingerprints = keys({"", "chrome", "chrome_psk", "chrome_psk_shuffle", "chrome_padding_psk_shuffle", "chrome_pq",
                           "chrome_pq_psk", "firefox", "edge", "safari", "360", "qq", "ios", "android", "random",
                           "randomized"});
    return r;
}

const Release &release(int minor)
{
    static const Release r12 = releaseTable(12);
    static const Release r13 = releaseTable(13);
    static const Release r14 = releaseTable(14);
    if (minor <= 12) {
        return r12;
    }
    return minor == 13 ? r13 : r14;
}

// ---- The faults -------------------------------------------------------------

struct Verdict {
    QStringList repairs;
    QString leaveOut; // non-empty: the outbound cannot run
};

bool enabled(const Json *block)
{
    return block && block->is_object() && truthy(get(*block, "enabled"));
}

// Durations are texts with a unit (sing common/json/badoption/duration.go);
// panels write seconds as a bare number or a text without one.
void repairDurations(Json &o, Verdict &v)
{
    static const QRegularExpression bare(QStringLiteral("^\\s*([0-9]+)\\s*$"));
    for (const char *key : {"hop_interval", "heartbeat", "connect_timeout", "idle_session_check_interval",
                            "idle_session_timeout", "fallback_delay", "tcp_keep_alive", "tcp_keep_alive_interval"}) {
        Json *value = getMutable(o, key);
        if (!value) {
            continue;
        }
        QString seconds;
        if (value->is_number_integer() || value->is_number_unsigned()) {
            seconds = QString::number(value->get<qint64>());
        } else if (value->is_string()) {
            const QRegularExpressionMatch m = bare.match(QString::fromStdString(value->get<std::string>()));
            if (m.hasMatch()) {
                seconds = m.captured(1);
            }
        } else {
            continue;
        }
        if (!seconds.isEmpty()) {
            *value = str(seconds + u's');
            v.repairs << QStringLiteral("%1 in seconds").arg(QLatin1String(key));
        }
    }
}

// option/types.go NetworkList: "tcp", "udp" or a list of them ("unknown
// network"). An empty text means both, as an absent key does; "tcp,udp" is the list.
void repairNetwork(Json &o, Verdict &v)
{
    const Json *network = get(o, "network");
    if (!network || !network->is_string()) {
        return;
    }
    const QStringList parts = QString::fromStdString(network->get<std::string>()).split(u',', Qt::SkipEmptyParts);
    Json list = Json::array();
    for (const QString &part : parts) {
        const QString name = part.trimmed().toLower();
        if (name != QLatin1String("tcp") && name != QLatin1String("udp")) {
            v.leaveOut = QStringLiteral("网络类型「%1」不受支持").arg(part.trimmed());
            return;
        }
        list.push_back(str(name));
    }
    if (list.empty()) {
        o.erase("network");
        v.repairs << QStringLiteral("empty network dropped");
    } else if (parts.size() > 1 || list.front() != *network) {
        o["network"] = list.size() == 1 ? list.front() : list;
        v.repairs << QStringLiteral("network written as the engine reads it");
    }
}

// The hop list is "low:high" (sing-quic hysteria ParsePorts: "bad port range");
// panels write "low-high" and single ports.
void repairServerPorts(Json &o, Verdict &v)
{
    Json *ports = getMutable(o, "server_ports");
    if (!ports) {
        return;
    }
    static const QRegularExpression range(QStringLiteral("^\\s*([0-9]{1,5})\\s*(?:[-:]\\s*([0-9]{1,5}))?\\s*$"));
    Json fixed = Json::array();
    QStringList parts;
    if (ports->is_string()) {
        parts = QString::fromStdString(ports->get<std::string>()).split(u',', Qt::SkipEmptyParts);
    } else if (ports->is_array()) {
        for (const Json &p : *ports) {
            if (!p.is_string()) {
                v.leaveOut = QStringLiteral("端口跳跃范围无法读取");
                return;
            }
            parts << QString::fromStdString(p.get<std::string>()).split(u',', Qt::SkipEmptyParts);
        }
    }
    for (const QString &part : std::as_const(parts)) {
        const QRegularExpressionMatch m = range.match(part);
        const uint low = m.captured(1).toUInt();
        const uint high = m.captured(2).isEmpty() ? low : m.captured(2).toUInt();
        if (!m.hasMatch() || low > 65535 || high > 65535 || low > high) {
            v.leaveOut = QStringLiteral("端口跳跃范围「%1」无法读取").arg(part.trimmed());
            return;
        }
        fixed.push_back(str(QStringLiteral("%1:%2").arg(low).arg(high)));
    }
    if (fixed != *ports) {
        v.repairs << QStringLiteral("server_ports written low:high");
    }
    if (fixed.empty()) {
        o.erase("server_ports");
    } else {
        *ports = std::move(fixed);
    }
}

void judgeTls(Json &o, const Release &r, Verdict &v)
{
    Json *tls = getMutable(o, "tls");
    if (!tls || !tls->is_object() || !enabled(tls)) {
        return;
    }
    Json *utls = getMutable(*tls, "utls");
    // common/tls/reality_client.go: "uTLS is required by reality client".
    if (enabled(get(*tls, "reality")) && !enabled(utls)) {
        (*tls)["utls"] = Json{{"enabled", true}, {"fingerprint", "chrome"}};
        v.repairs << QStringLiteral("uTLS turned on for Reality");
        return;
    }
    // common/tls/utls_client.go: "unknown uTLS fingerprint"; the fingerprint
    // only shapes the client hello, the server checks nothing of it.
    if (enabled(utls) && !r.fingerprints.contains(text(*utls, "fingerprint"))) {
        v.repairs << QStringLiteral("uTLS fingerprint %1 replaced by chrome").arg(text(*utls, "fingerprint"));
        (*utls)["fingerprint"] = "chrome";
    }
}

Verdict judge(Json &o, const Release &r)
{
    Verdict v;
    const QString type = text(o, "type");
    const auto own = r.types.find(type);
    if (own == r.types.end()) {
        return v; // groups, utility outbounds and types this table does not know are left to the engine
    }
    // VLESS's "encryption": sing-box has no such key; "none" is what it does anyway.
    if (type == QLatin1String("vless") && o.contains("encryption")) {
        const QString encryption = text(o, "encryption").trimmed();
        if (!encryption.isEmpty() && encryption != QLatin1String("none")) {
            // Only its scheme: the rest of the text is the server's key material.
            v.leaveOut = QStringLiteral("引擎不支持 VLESS 加密「%1」").arg(encryption.section(u'.', 0, 0));
            return v;
        }
        o.erase("encryption");
        v.repairs << QStringLiteral("encryption none dropped");
    }
    for (const auto &[key, value] : o.items()) {
        const QString name = QString::fromStdString(key).toLower();
        // Empty objects and arrays never reach the engine's strict decode
        // (sing common/json/badjson/object.go); keys match without case.
        if ((value.is_object() || value.is_array()) && value.empty()) {
            continue;
        }
        if (!r.dial.contains(name) && !own->second.contains(name)) {
            if (type == QLatin1String("tuic") && name == QLatin1String("token")) {
                v.leaveOut = QStringLiteral("TUIC v4（token）不受 sing-box 支持");
            } else {
                v.leaveOut = QStringLiteral("sing-box 不认识 %1 的字段「%2」").arg(type, QString::fromStdString(key));
            }
            return v;
        }
    }
    // C.ErrTLSRequired (protocol/hysteria2/outbound.go and its kin).
    static const QSet<QString> needTls = {QStringLiteral("hysteria"), QStringLiteral("hysteria2"),
                                          QStringLiteral("tuic"), QStringLiteral("anytls"),
                                          QStringLiteral("shadowtls")};
    if (needTls.contains(type) && !enabled(get(o, "tls"))) {
        v.leaveOut = QStringLiteral("%1 需要 TLS").arg(type);
        return v;
    }
    // The values the constructors read: TLS, the protocol's own, multiplex.
    if (v.leaveOut = judgeOutboundValues(o, type, r.minor, v.repairs); !v.leaveOut.isEmpty()) {
        return v;
    }
    if (type == QLatin1String("shadowsocks")) {
        // transport/sip003/plugin.go knows only obfs-local and v2ray-plugin;
        // Xboard stores simple-obfs under the name "obfs".
        const QString plugin = text(o, "plugin").trimmed();
        if (plugin == QLatin1String("obfs") || plugin == QLatin1String("simple-obfs")) {
            o["plugin"] = "obfs-local";
            v.repairs << QStringLiteral("plugin %1 is obfs-local").arg(plugin);
        } else if (!plugin.isEmpty() && plugin != QLatin1String("obfs-local")
                   && plugin != QLatin1String("v2ray-plugin")) {
            v.leaveOut = QStringLiteral("引擎不支持 shadowsocks 插件「%1」").arg(plugin);
            return v;
        }
    }
    if (type == QLatin1String("hysteria2")) {
        if (const Json *obfs = get(o, "obfs"); obfs && obfs->is_object() && !obfs->empty()) {
            if (text(*obfs, "type") != QLatin1String("salamander") || text(*obfs, "password").isEmpty()) {
                v.leaveOut = QStringLiteral("hysteria2 混淆「%1」不受支持或缺少密码").arg(text(*obfs, "type"));
                return v;
            }
        }
    }
    if (type == QLatin1String("hysteria") || type == QLatin1String("hysteria2")) {
        repairServerPorts(o, v);
        if (!v.leaveOut.isEmpty()) {
            return v;
        }
    }
    if (type == QLatin1String("vless") || type == QLatin1String("vmess")) {
        // protocol/vless/outbound.go: "unknown packet encoding". Some Xboard
        // builds write "metadata"; without an encoding UDP goes the protocol's
        // own plain way, which every server speaks.
        const QString encoding = text(o, "packet_encoding");
        if (!encoding.isEmpty() && encoding != QLatin1String("packetaddr") && encoding != QLatin1String("xudp")) {
            o.erase("packet_encoding");
            v.repairs << QStringLiteral("packet_encoding %1 dropped").arg(encoding);
        }
    }
    repairNetwork(o, v);
    if (!v.leaveOut.isEmpty()) {
        return v;
    }
    repairDurations(o, v);
    judgeTls(o, r, v);
    return v;
}

} // namespace

// Tags are unique in the engine ("duplicate outbound/endpoint tag",
// option/options.go); a copied panel server keeps its name. The first keeps
// the tag, the others get " 2", " 3", ...
QStringList uniqueOutboundTags(Json &document)
{
    QStringList renamed;
    Json *outbounds = document.is_object() ? getMutable(document, "outbounds") : nullptr;
    if (!outbounds || !outbounds->is_array()) {
        return renamed;
    }
    QSet<QString> taken;
    for (const Json &o : *outbounds) {
        if (o.is_object()) {
            taken.insert(text(o, "tag"));
        }
    }
    QSet<QString> seen;
    for (Json &o : *outbounds) {
        if (!o.is_object() || !o.contains("tag")) {
            continue;
        }
        const QString tag = text(o, "tag");
        if (!seen.contains(tag)) {
            seen.insert(tag);
            continue;
        }
        int n = 2;
        QString fresh;
        do {
            fresh = QStringLiteral("%1 %2").arg(tag).arg(n++);
        } while (taken.contains(fresh));
        taken.insert(fresh);
        seen.insert(fresh);
        o["tag"] = str(fresh);
        renamed << QStringLiteral("%1: duplicate tag renamed %2").arg(tag, fresh);
    }
    return renamed;
}

namespace {

void removeFromGroups(Json &outbounds, const QSet<QString> &gone)
{
    for (Json &o : outbounds) {
        Json *members = o.is_object() ? getMutable(o, "outbounds") : nullptr;
        if (!members || !members->is_array()) {
            continue;
        }
        Json kept = Json::array();
        for (Json &m : *members) {
            if (!(m.is_string() && gone.contains(QString::fromStdString(m.get<std::string>())))) {
                kept.push_back(std::move(m));
            }
        }
        *members = std::move(kept);
        if (o.contains("default") && gone.contains(text(o, "default"))) {
            o.erase("default");
        }
    }
}

} // namespace

QString OutboundRepairs::reasonFor(const QString &tag) const
{
    for (const LeftOutOutbound &l : leftOut) {
        if (l.tag == tag) {
            return l.reason;
        }
    }
    return {};
}

OutboundRepairs repairOutbounds(Json &document, int minor)
{
    OutboundRepairs out;
    Json *outbounds = document.is_object() ? getMutable(document, "outbounds") : nullptr;
    if (!outbounds || !outbounds->is_array()) {
        return out;
    }
    for (Json &o : *outbounds) {
        QStringList folded;
        foldOutboundKeys(o, folded);
        dropLocalDialFields(o, folded);
        for (const QString &repair : folded) {
            out.repaired << (o.is_object() ? text(o, "tag") : QString()) + QStringLiteral(": ") + repair;
        }
    }
    out.repaired << uniqueOutboundTags(document);
    const Release &r = release(minor);
    QSet<QString> gone;
    Json kept = Json::array();
    for (Json &o : *outbounds) {
        if (!o.is_object()) {
            kept.push_back(std::move(o));
            continue;
        }
        const Verdict v = judge(o, r);
        const QString tag = text(o, "tag");
        for (const QString &repair : v.repairs) {
            out.repaired << tag + QStringLiteral(": ") + repair;
        }
        if (!v.leaveOut.isEmpty()) {
            out.leftOut.append({tag, v.leaveOut});
            gone.insert(tag);
            continue;
        }
        kept.push_back(std::move(o));
    }
    // An outbound that dials through a left-out one cannot run either.
    for (bool more = !gone.isEmpty(); more;) {
        more = false;
        Json next = Json::array();
        for (Json &o : kept) {
            const QString detour = o.is_object() ? text(o, "detour").trimmed() : QString();
            if (!detour.isEmpty() && gone.contains(detour)) {
                const QString tag = text(o, "tag");
                out.leftOut.append({tag, QStringLiteral("它经由的「%1」无法使用").arg(detour)});
                gone.insert(tag);
                more = true;
                continue;
            }
            next.push_back(std::move(o));
        }
        kept = std::move(next);
    }
    removeFromGroups(kept, gone);
    *outbounds = std::move(kept);
    return out;
}

} // namespace vexil::connection
