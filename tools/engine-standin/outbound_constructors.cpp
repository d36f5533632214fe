/*
 * Takes a decoded outbound object with its type name and returns the first error that making it
 * would give, or an empty text when nothing is refused. The one entry point settles the direct and
 * shadowsocks cases, then the TLS block, and then hands the object to the code for its protocol.
 * Port lists, multiplex and packet encoding have helpers shared between protocols, whose text is
 * passed up unchanged. Nothing is kept between calls, so what matters is the order of the checks:
 * it decides which of several mistakes gets reported.
 */
#include "outbound_constructors.h"

#include "go_text.h"
#include "tls_constructors.h"

#include <QSet>

namespace standin {

namespace {

// A null block counts as disabled, so callers can pass the result of member() straight in, also
// for a block nested inside another one.
bool enabled(const Json *block)
{
    return block && boolOf(*block, "enabled");
}

// The port hopping list of hysteria and hysteria2 (sing-quic hysteria
// ParsePorts): every entry is "low:high", with either side optional.
QString parsePorts(const Json &outbound)
{
    for (const QString &range : stringsOf(outbound, "server_ports")) {
        const qsizetype colon = range.indexOf(u':');
        if (colon < 0) {
            return QStringLiteral("bad port range: ") + range;
        }
        // Each side is judged alone. ":443" and "1000:" pass, "1000:70000" fails on its second
        // side, and "1:2:3" fails because the cut at the first colon leaves "2:3", which is not a
        // number.
        for (const QString &side : {range.left(colon), range.mid(colon + 1)}) {
            bool ok = side.isEmpty();
            if (!ok) {
                const uint port = side.toUInt(&ok);
                ok = ok && port <= 65535;
            }
            if (!ok) {
                return QStringLiteral("bad port range: ") + range;
            }
        }
    }
    return {};
}

// A byte rate given at all: `up` / `down` (a "100 Mbps" text or a number)
// win over the whole megabits of `up_mbps` / `down_mbps`.
bool rateGiven(const Json &outbound, const char *rate, const char *mbps)
{
    // An empty text, the text "0" or a number not above zero does not count as given and falls
    // through to the megabit field, so `up: 0` with `up_mbps: 50` still passes. The unit in a text
    // is not parsed here.
    if (const Json *value = member(outbound, rate)) {
        if (value->is_string() ? !value->get<std::string>().empty() && value->get<std::string>() != "0"
                               : value->is_number() && value->get<double>() > 0) {
            return true;
        }
    }
    const Json *whole = member(outbound, mbps);
    return whole && whole->is_number() && whole->get<double>() != 0;
}

// protocol/hysteria/outbound.go, then sing-quic hysteria.NewClient: the
// speeds, then the port list.
QString makeHysteria(const Json &outbound)
{
    if (!rateGiven(outbound, "up", "up_mbps")) {
        return QStringLiteral("missing upload speed");
    }
    if (!rateGiven(outbound, "down", "down_mbps")) {
        return QStringLiteral("missing download speed");
    }
    return parsePorts(outbound);
}

// Unlike hysteria, this asks for no speeds. The obfs block is optional, but once present it needs
// both a password and the one known type; a block lacking both is reported for the password.
QString makeHysteria2(const Json &outbound)
{
    if (const Json *obfs = member(outbound, "obfs")) {
        if (stringOf(*obfs, "password").isEmpty()) {
            return QStringLiteral("missing obfs password");
        }
        if (const QString kind = stringOf(*obfs, "type"); kind != QLatin1String("salamander")) {
            return QStringLiteral("unknown obfs type: ") + kind;
        }
    }
    return parsePorts(outbound);
}

// protocol/tuic/outbound.go, then sing-quic tuic.NewClient.
QString makeTuic(const Json &outbound)
{
    if (QString problem = go::uuidError(stringOf(outbound, "uuid")); !problem.isEmpty()) {
        return QStringLiteral("invalid uuid: ") + problem;
    }
    if (boolOf(outbound, "udp_over_stream") && !stringOf(outbound, "udp_relay_mode").isEmpty()) {
        return QStringLiteral("udp_over_stream is conflict with udp_relay_mode");
    }
    // The empty name stands for an option left out. Without it in the set, an outbound that names
    // no algorithm would be refused.
    static const QSet<QString> congestion = {QString(), QStringLiteral("cubic"), QStringLiteral("new_reno"),
                                             QStringLiteral("bbr")};
    if (const QString name = stringOf(outbound, "congestion_control"); !congestion.contains(name)) {
        return QStringLiteral("unknown congestion control algorithm: ") + name;
    }
    return {};
}

// sing-shadowsocks2: the method registry (cipher/method_registry.go), then
// the method's own key reading (shadowaead_2022/method.go for the 2022
// methods; the older ones derive a key from any non-empty password).
QString makeShadowsocksMethod(const Json &outbound)
{
    static const QSet<QString> older = {
        QStringLiteral("aes-128-gcm"), QStringLiteral("aes-192-gcm"), QStringLiteral("aes-256-gcm"),
        QStringLiteral("chacha20-ietf-poly1305"), QStringLiteral("xchacha20-ietf-poly1305"),
        QStringLiteral("aes-128-ctr"), QStringLiteral("aes-192-ctr"), QStringLiteral("aes-256-ctr"),
        QStringLiteral("aes-128-cfb"), QStringLiteral("aes-192-cfb"), QStringLiteral("aes-256-cfb"),
        QStringLiteral("rc4-md5"), QStringLiteral("chacha20-ietf"), QStringLiteral("xchacha20"),
    };
    const QString method = stringOf(outbound, "method");
    const QString password = stringOf(outbound, "password");
    // Has to come before the password tests, since this method is accepted without a password.
    if (method == QLatin1String("none")) {
        return {};
    }
    if (older.contains(method)) {
        return password.isEmpty() ? QStringLiteral("missing password") : QString();
    }
    // Doubles as the list of 2022 methods: the value is the key length in bytes, and 0 marks a
    // name that none of the comparisons matched.
    const int keySize = method == QLatin1String("2022-blake3-aes-128-gcm")              ? 16
                        : method == QLatin1String("2022-blake3-aes-256-gcm")
                                || method == QLatin1String("2022-blake3-chacha20-poly1305") ? 32
                                                                                              : 0;
    if (keySize == 0) {
        return QStringLiteral("unknown method: ") + method;
    }
    if (password.isEmpty()) {
        return QStringLiteral("missing password");
    }
    // One password may carry several keys joined by colons. The decoded sizes are gathered first
    // and compared later, so a key that does not decode is reported ahead of both the chacha20
    // limit and a wrong length.
    const QStringList keys = password.split(u':');
    QList<qsizetype> sizes;
    for (const QString &key : keys) {
        qsizetype size = 0;
        if (QString problem = go::base64StdError(key.toUtf8(), &size); !problem.isEmpty()) {
            return QStringLiteral("decode key: ") + problem;
        }
        sizes << size;
    }
    if (keys.size() > 1 && method == QLatin1String("2022-blake3-chacha20-poly1305")) {
        return QStringLiteral("Shadowsocks 2022 EIH support only available in AES ciphers");
    }
    // Every key has to match, not just one of them: for 2022-blake3-aes-128-gcm, a 16-byte key
    // followed by a 32-byte one gives "bad key length, required 16, got 32".
    for (const qsizetype size : std::as_const(sizes)) {
        if (size != keySize) {
            return QStringLiteral("bad key length, required %1, got %2").arg(keySize).arg(size);
        }
    }
    return {};
}

// common/mux/client.go NewClientWithOptions, then sing-mux NewClient.
QString makeMultiplex(const Json &outbound)
{
    const Json *mux = member(outbound, "multiplex");
    // With multiplex off its other options are not looked at, so an unknown protocol name in a
    // disabled block passes.
    if (!enabled(mux)) {
        return {};
    }
    if (const Json *brutal = member(*mux, "brutal"); enabled(brutal)) {
        // Mbps times 125000 against sing-mux's BrutalMinSpeedBPS of 65536.
        for (const auto &[key, text] : {std::pair{"up_mbps", "upload"}, std::pair{"down_mbps", "download"}}) {
            // A missing or non-numeric speed is refused just like one that is too low. 1 Mbps
            // gives 125000 and passes; 0.5 gives 62500 and fails. Upload is tested before
            // download.
            const Json *speed = member(*brutal, key);
            if (!speed || !speed->is_number() || speed->get<double>() * 125000 < 65536) {
                return QStringLiteral("brutal: invalid %1 speed").arg(QLatin1String(text));
            }
        }
    }
    static const QSet<QString> protocols = {QString(), QStringLiteral("h2mux"), QStringLiteral("smux"),
                                            QStringLiteral("yamux")};
    if (const QString protocol = stringOf(*mux, "protocol"); !protocols.contains(protocol)) {
        return QStringLiteral("unknown protocol: ") + protocol;
    }
    return {};
}

// Shared by vmess and vless. An empty text means the option was not set and is accepted.
QString packetEncoding(const Json &outbound)
{
    // protocol/vless/outbound.go and protocol/vmess/outbound.go know these two.
    const QString encoding = stringOf(outbound, "packet_encoding");
    if (!encoding.isEmpty() && encoding != QLatin1String("packetaddr") && encoding != QLatin1String("xudp")) {
        return QStringLiteral("unknown packet encoding: ") + encoding;
    }
    return {};
}

// protocol/vmess/outbound.go: TLS, transport, multiplex, packet encoding, then
// sing-vmess NewClient's security switch.
QString makeVmess(const Json &outbound)
{
    // constructOutbound has dealt with the TLS block by now, so multiplex is next. The order
    // differs from vless, which looks at the packet encoding before multiplex.
    if (QString problem = makeMultiplex(outbound); !problem.isEmpty()) {
        return problem;
    }
    if (QString problem = packetEncoding(outbound); !problem.isEmpty()) {
        return problem;
    }
    static const QSet<QString> security = {QString(),
                                           QStringLiteral("auto"),
                                           QStringLiteral("none"),
                                           QStringLiteral("zero"),
                                           QStringLiteral("aes-128-cfb"),
                                           QStringLiteral("aes-128-gcm"),
                                           QStringLiteral("chacha20-poly1305")};
    if (const QString name = stringOf(outbound, "security"); !security.contains(name)) {
        return QStringLiteral("vmess: unsupported security type: ") + name;
    }
    return {};
}

// protocol/shadowsocks/outbound.go: the method, the plugin, then multiplex
// unless UDP goes over TCP (a bool or an object with `enabled`).
QString makeShadowsocks(const Json &outbound)
{
    if (QString problem = makeShadowsocksMethod(outbound); !problem.isEmpty()) {
        return problem;
    }
    // transport/sip003/plugin.go registers only these two.
    const QString plugin = stringOf(outbound, "plugin");
    if (!plugin.isEmpty() && plugin != QLatin1String("obfs-local") && plugin != QLatin1String("v2ray-plugin")) {
        return QStringLiteral("plugin not found: ") + plugin;
    }
    const Json *uot = member(outbound, "udp_over_tcp");
    // The null test has to come first because the option may be absent. An object counts only
    // through its `enabled` key, so an object without it leaves the multiplex check in force.
    const bool overTcp = uot && (uot->is_boolean() ? uot->get<bool>() : enabled(uot));
    return overTcp ? QString() : makeMultiplex(outbound);
}

} // namespace

// The type is a separate argument; the object's own `type` is not read here. Each protocol branch
// returns, so later branches can rely on the type being none of the earlier ones.
QString constructOutbound(const Json &outbound, const QString &type)
{
    if (type == QLatin1String("direct") && !stringOf(outbound, "detour").isEmpty()) {
        // protocol/direct/outbound.go, before anything else.
        return QStringLiteral("`detour` is not supported in direct context");
    }
    // Leaves before the TLS steps, so a `tls` block on a shadowsocks outbound is not examined
    // here.
    if (type == QLatin1String("shadowsocks")) {
        return makeShadowsocks(outbound);
    }
    const Json *tls = member(outbound, "tls");
    // C.ErrTLSRequired, checked first by these constructors (protocol/<type>/outbound.go).
    static const QSet<QString> needTls = {QStringLiteral("hysteria"), QStringLiteral("hysteria2"),
                                          QStringLiteral("tuic"), QStringLiteral("anytls"),
                                          QStringLiteral("shadowtls")};
    // Comes before the protocol's own options: a hysteria outbound with neither TLS nor speeds is
    // reported as "TLS required". A block that is present but not enabled fails the same way as a
    // missing one.
    if (needTls.contains(type) && !enabled(tls)) {
        return QStringLiteral("TLS required");
    }
    // For types outside the set above TLS is optional, and a disabled block is passed over without
    // looking at its options.
    if (enabled(tls)) {
        if (QString problem = makeTlsClient(*tls); !problem.isEmpty()) {
            return problem;
        }
    }
    if (type == QLatin1String("vmess")) {
        return makeVmess(outbound);
    }
    if (type == QLatin1String("vless")) {
        // protocol/vless/outbound.go: the packet encoding, sing-vmess
        // vless.NewClient's flow, then multiplex.
        if (QString problem = packetEncoding(outbound); !problem.isEmpty()) {
            return problem;
        }
        // An empty flow means none was asked for. The flow is settled before multiplex, so with
        // both wrong the flow is what gets reported.
        if (const QString flow = stringOf(outbound, "flow");
            !flow.isEmpty() && flow != QLatin1String("xtls-rprx-vision")) {
            return QStringLiteral("unsupported flow: ") + flow;
        }
        return makeMultiplex(outbound);
    }
    if (type == QLatin1String("trojan")) {
        return makeMultiplex(outbound);
    }
    if (type == QLatin1String("hysteria")) {
        return makeHysteria(outbound);
    }
    if (type == QLatin1String("hysteria2")) {
        return makeHysteria2(outbound);
    }
    if (type == QLatin1String("tuic")) {
        return makeTuic(outbound);
    }
    // anytls and shadowtls end here: past an enabled TLS block that can be made, nothing more of
    // theirs is checked. A type without a branch of its own is accepted too.
    return {};
}

} // namespace standin
