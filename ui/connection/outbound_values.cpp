#include "connection/outbound_values.h"

#include "connection/config_json.h"

#include <QRegularExpression>
#include <QSet>

namespace vexil::connection {

using namespace config;

namespace {

bool on(const Json *block)
{
    return block && block->is_object() && truthy(get(*block, "enabled"));
}

// A value the engine compares exactly, written in another letter case, has
// one meaning: the known name.
bool lowerIfKnown(Json &o, const char *key, const QSet<QString> &known, QStringList &repairs)
{
    const QString value = text(o, key);
    if (known.contains(value)) {
        return true;
    }
    const QString lower = value.trimmed().toLower();
    if (!known.contains(lower)) {
        return false;
    }
    o[key] = str(lower);
    repairs << QStringLiteral("%1 %2 written %3").arg(QLatin1String(key), value, lower);
    return true;
}

// Padded standard base64 as Go's encoding/base64 StdEncoding reads it (line
// breaks skipped); the decoded size, or -1.
qsizetype base64Size(QString value)
{
    value.remove(u'\n').remove(u'\r');
    static const QRegularExpression form(QStringLiteral("^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$"));
    if (!form.match(value).hasMatch()) {
        return -1;
    }
    return QByteArray::fromBase64(value.toLatin1()).size();
}

// The four forms gofrs/uuid reads (tuic/outbound.go: "invalid uuid").
bool readableUuid(const QString &value)
{
    static const QRegularExpression form(QStringLiteral(
        "^(?:urn:uuid:)?(?:[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}|[0-9a-fA-F]{32})$|"
        "^\\{(?:[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}|[0-9a-fA-F]{32})\\}$"));
    return form.match(value).hasMatch();
}

// sing-shadowsocks2: the method registry (cipher/method_registry.go) and the
// 2022 methods' keys (shadowaead_2022/method.go: every ":"-separated key is
// base64 of the method's key size).
QString shadowsocks(Json &o, QStringList &repairs)
{
    static const QSet<QString> older = {
        QStringLiteral("none"), QStringLiteral("aes-128-gcm"), QStringLiteral("aes-192-gcm"),
        QStringLiteral("aes-256-gcm"), QStringLiteral("chacha20-ietf-poly1305"),
        QStringLiteral("xchacha20-ietf-poly1305"), QStringLiteral("aes-128-ctr"), QStringLiteral("aes-192-ctr"),
        QStringLiteral("aes-256-ctr"), QStringLiteral("aes-128-cfb"), QStringLiteral("aes-192-cfb"),
        QStringLiteral("aes-256-cfb"), QStringLiteral("rc4-md5"), QStringLiteral("chacha20-ietf"),
        QStringLiteral("xchacha20")};
    static const std::map<QString, qsizetype> blake3 = {{QStringLiteral("2022-blake3-aes-128-gcm"), 16},
                                                        {QStringLiteral("2022-blake3-aes-256-gcm"), 32},
                                                        {QStringLiteral("2022-blake3-chacha20-poly1305"), 32}};
    QSet<QString> known = older;
    for (const auto &entry : blake3) {
        known.insert(entry.first);
    }
    if (text(o, "method").isEmpty()) {
        return QStringLiteral("shadowsocks 缺少加密方式");
    }
    if (!lowerIfKnown(o, "method", known, repairs)) {
        return QStringLiteral("引擎不支持 shadowsocks 加密方式「%1」").arg(text(o, "method"));
    }
    const QString method = text(o, "method");
    const QString password = text(o, "password");
    if (method != QLatin1String("none") && password.isEmpty()) {
        return QStringLiteral("shadowsocks 缺少密码");
    }
    const auto size = blake3.find(method);
    if (size == blake3.end()) {
        return {};
    }
    const QStringList keys = password.split(u':');
    if (keys.size() > 1 && size->second == 32 && method.contains(QLatin1String("chacha20"))) {
        return QStringLiteral("%1 不支持多段密钥").arg(method);
    }
    for (const QString &key : keys) {
        if (base64Size(key) != size->second) {
            return QStringLiteral("%1 的密钥应为 %2 字节的 base64").arg(method).arg(size->second);
        }
    }
    return {};
}

// common/mux/client.go and sing-mux client.go. A server that takes
// multiplexed streams takes plain connections too, so an outbound whose
// multiplex the engine cannot make runs without it rather than not at all.
void multiplex(Json &o, QStringList &repairs)
{
    Json *mux = getMutable(o, "multiplex");
    if (!on(mux)) {
        return;
    }
    // Brutal's speeds (65536 bytes/s at least) are what the server sends at;
    // Xboard writes null when the admin left them empty.
    if (Json *brutal = getMutable(*mux, "brutal"); on(brutal)) {
        const auto speed = [brutal](const char *key) {
            const Json *v = get(*brutal, key);
            return v && v->is_number() ? v->get<double>() : 0.0;
        };
        if (speed("up_mbps") * 125000 < 65536 || speed("down_mbps") * 125000 < 65536) {
            mux->erase("brutal");
            repairs << QStringLiteral("multiplex brutal without speeds dropped");
        }
    }
    static const QSet<QString> protocols = {QString(), QStringLiteral("h2mux"), QStringLiteral("smux"),
                                            QStringLiteral("yamux")};
    if (!lowerIfKnown(*mux, "protocol", protocols, repairs)) {
        repairs << QStringLiteral("multiplex protocol %1 unknown, multiplex off").arg(text(*mux, "protocol"));
        o.erase("multiplex");
    }
}

// TLS keys that arrived with 1.13 (option/tls.go): 1.12's strict decode
// refuses them, and Xboard writes ECH's query_server_name.
QString tlsKeys(const Json &o, int minor)
{
    const Json *tls = get(o, "tls");
    if (!isObj(tls)) {
        return {};
    }
    const Json *ech = get(*tls, "ech");
    if (on(ech) && on(get(*tls, "reality"))) {
        // common/tls/utls_client.go: "Reality is conflict with ECH".
        return QStringLiteral("Reality 与 ECH 不能同时使用");
    }
    // A file named by the subscription is a file on this machine, which the
    // panel cannot know: the engine (as root in TUN mode) would read it, and
    // a file that is no certificate ends up whole in its error and our log.
    for (const auto &[block, key] : {std::pair{tls, "certificate_path"}, std::pair{tls, "client_certificate_path"},
                                     std::pair{tls, "client_key_path"}, std::pair{ech, "config_path"}}) {
        if (isObj(block) && !text(*block, key).isEmpty()) {
            return QStringLiteral("订阅不能指定本机文件（TLS 的「%1」）").arg(QLatin1String(key));
        }
    }
#ifndef Q_OS_LINUX
    // common/tls/std_client.go (1.13): "kTLS is only supported on Linux".
    if (truthy(get(*tls, "kernel_tx")) || truthy(get(*tls, "kernel_rx"))) {
        return QStringLiteral("kTLS 只能在 Linux 上使用");
    }
#endif
    if (minor >= 13) {
        return {};
    }
    for (const char *key : {"curve_preferences", "certificate_public_key_sha256", "client_certificate",
                            "client_certificate_path", "client_key", "client_key_path", "kernel_tx", "kernel_rx"}) {
        if (const Json *v = get(*tls, key); v && !v->is_null() && !((v->is_array() || v->is_object()) && v->empty())) {
            return QStringLiteral("sing-box 1.%1 不认识 TLS 的字段「%2」").arg(minor).arg(QLatin1String(key));
        }
    }
    if (isObj(ech) && !text(*ech, "query_server_name").isEmpty()) {
        return QStringLiteral("sing-box 1.%1 不认识 ECH 的字段「query_server_name」").arg(minor);
    }
    return {};
}

} // namespace

QString judgeOutboundValues(Json &o, const QString &type, int minor, QStringList &repairs)
{
    if (QString problem = tlsKeys(o, minor); !problem.isEmpty()) {
        return problem;
    }
    if (type == QLatin1String("shadowsocks")) {
        if (QString problem = shadowsocks(o, repairs); !problem.isEmpty()) {
            return problem;
        }
    }
    if (type == QLatin1String("hysteria")) {
        // sing-quic hysteria.NewClient: "missing upload speed"; Xboard leaves
        // up_mbps / down_mbps out when the admin gave no bandwidth.
        const auto given = [&o](const char *rate, const char *mbps) {
            const Json *whole = get(o, mbps);
            const QString value = text(o, rate).trimmed();
            return (!value.isEmpty() && value != QLatin1String("0"))
                   || (whole && whole->is_number() && whole->get<double>() != 0);
        };
        if (!given("up", "up_mbps") || !given("down", "down_mbps")) {
            return QStringLiteral("hysteria 缺少上行或下行带宽");
        }
        // HysteriaOutboundOptions.Auth is []byte: a text that is not base64
        // could be the password itself or base64 missing its padding.
        if (!text(o, "auth").isEmpty() && base64Size(text(o, "auth")) < 0) {
            return QStringLiteral("hysteria 的 auth 不是 base64");
        }
    }
    if (type == QLatin1String("tuic")) {
        if (!readableUuid(text(o, "uuid"))) {
            return QStringLiteral("TUIC 的 UUID「%1」无法读取").arg(text(o, "uuid"));
        }
        // tuic/outbound.go: "udp_over_stream is conflict with udp_relay_mode";
        // which of the two ways the server expects cannot be told.
        if (truthy(get(o, "udp_over_stream")) && !text(o, "udp_relay_mode").isEmpty()) {
            return QStringLiteral("TUIC 的 udp_over_stream 与 udp_relay_mode 不能同时设置");
        }
        // sing-quic tuic.NewClient knows cubic, new_reno and bbr. The choice
        // stays on this side of the connection, the server never learns it:
        // without one the engine uses cubic.
        static const QSet<QString> congestion = {QString(), QStringLiteral("cubic"), QStringLiteral("new_reno"),
                                                 QStringLiteral("bbr")};
        if (!lowerIfKnown(o, "congestion_control", congestion, repairs)) {
            repairs << QStringLiteral("congestion_control %1 unknown, dropped").arg(text(o, "congestion_control"));
            o.erase("congestion_control");
        }
    }
    if (type == QLatin1String("vmess")) {
        // sing-vmess client.go: "unsupported security type". The client picks
        // the cipher and names it in every request, the server reads it from
        // there; "auto" is what the engine takes without a value.
        static const QSet<QString> security = {QString(),
                                               QStringLiteral("auto"),
                                               QStringLiteral("none"),
                                               QStringLiteral("zero"),
                                               QStringLiteral("aes-128-cfb"),
                                               QStringLiteral("aes-128-gcm"),
                                               QStringLiteral("chacha20-poly1305")};
        if (!lowerIfKnown(o, "security", security, repairs)) {
            repairs << QStringLiteral("security %1 unknown, auto").arg(text(o, "security"));
            o["security"] = "auto";
        }
    }
    // sing-vmess vless/client.go: "unsupported flow". Xray's other flows
    // (xtls-rprx-direct, the -udp443 variant) are what the server was set up
    // for; which of sing-box's behaviours would match cannot be told.
    if (type == QLatin1String("vless")) {
        if (const QString flow = text(o, "flow"); !flow.isEmpty() && flow != QLatin1String("xtls-rprx-vision")) {
            return QStringLiteral("引擎不支持 VLESS 流控「%1」").arg(flow);
        }
    }
    static const QSet<QString> muxing = {QStringLiteral("vmess"), QStringLiteral("vless"), QStringLiteral("trojan"),
                                         QStringLiteral("shadowsocks")};
    if (muxing.contains(type)) {
        multiplex(o, repairs);
    }
    return {};
}

namespace {

// Most keys are lower-case ASCII already; only these can fold to another name.
bool mayFold(const std::string &key)
{
    for (const unsigned char c : key) {
        if ((c >= 'A' && c <= 'Z') || c >= 0x80) {
            return true;
        }
    }
    return false;
}

std::string foldedName(const std::string &key)
{
    QString name = QString::fromStdString(key);
    for (QChar &c : name) {
        if (c == QChar(0x017F)) {
            c = u's';
        } else if (c == QChar(0x212A)) {
            c = u'k';
        } else if (c.unicode() < 0x80) {
            c = c.toLower();
        }
    }
    return name.toStdString();
}

void foldKeys(Json &object, const QString &path, QStringList &repairs)
{
    std::vector<std::pair<std::string, std::string>> renames;
    for (const auto &[key, value] : object.items()) {
        if (!mayFold(key)) {
            continue;
        }
        if (std::string folded = foldedName(key); folded != key) {
            renames.emplace_back(key, std::move(folded));
        }
    }
    for (const auto &[from, to] : renames) {
        const QString shown = path + QString::fromStdString(from);
        if (object.contains(to)) {
            repairs << QStringLiteral("%1 dropped beside %2").arg(shown, QString::fromStdString(to));
        } else {
            object[to] = std::move(object[from]);
            repairs << QStringLiteral("%1 is %2").arg(shown, QString::fromStdString(to));
        }
        object.erase(from);
    }
    for (auto &[key, value] : object.items()) {
        if (key == "headers") {
            continue; // names of the server's choosing
        }
        if (!value.is_object() && !value.is_array()) {
            continue;
        }
        const QString inner = path + QString::fromStdString(key) + u'.';
        if (value.is_object()) {
            foldKeys(value, inner, repairs);
        } else {
            for (Json &item : value) {
                if (item.is_object()) {
                    foldKeys(item, inner, repairs);
                }
            }
        }
    }
}

} // namespace

void foldOutboundKeys(Json &outbound, QStringList &repairs)
{
    if (outbound.is_object()) {
        foldKeys(outbound, QString(), repairs);
    }
}

void dropLocalDialFields(Json &outbound, QStringList &repairs)
{
    for (const char *key : {"netns", "protect_path"}) {
        if (outbound.is_object() && outbound.contains(key)) {
            outbound.erase(key);
            repairs << QStringLiteral("%1 dropped: a path on this machine").arg(QLatin1String(key));
        }
    }
}

} // namespace vexil::connection
