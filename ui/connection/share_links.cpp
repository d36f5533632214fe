#include "connection/share_links.h"

#include <QByteArray>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <exception>
#include <utility>

namespace vexil::connection {

namespace {

// Why one link cannot become an outbound. Thrown only inside this file and
// always caught by outboundOfShareLink; its text never holds a credential.
struct Broken {
    QString reason;
};

[[noreturn]] void fail(const char *reason) { throw Broken{QString::fromUtf8(reason)}; }

Json str(const QString &text) { return text.toStdString(); }

QString percentDecoded(QStringView text)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(text.toUtf8()));
}

std::optional<QString> strictUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

// Panels mix both alphabets, drop the padding and wrap long bodies, so all of
// that is accepted; anything else outside the alphabet means "not base64".
std::optional<QByteArray> decodedBase64(QStringView text)
{
    QByteArray compact;
    compact.reserve(text.size());
    for (const QChar c : text) {
        if (c.isSpace()) {
            continue;
        }
        const char16_t u = c.unicode();
        if (u == u'-') {
            compact += '+';
        } else if (u == u'_') {
            compact += '/';
        } else if ((u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'+'
                   || u == u'/' || u == u'=') {
            compact += char(u);
        } else {
            return std::nullopt;
        }
    }
    while (compact.endsWith('=')) {
        compact.chop(1);
    }
    if (compact.isEmpty() || compact.size() % 4 == 1 || compact.contains('=')) {
        return std::nullopt;
    }
    while (compact.size() % 4 != 0) {
        compact += '=';
    }
    auto result = QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
    if (!result) {
        return std::nullopt;
    }
    return std::move(result.decoded);
}

bool truthy(const QString &value)
{
    return value == QLatin1StringView("1") || value.compare(QLatin1StringView("true"), Qt::CaseInsensitive) == 0;
}

QStringList listOf(const QString &commaList)
{
    QStringList items;
    for (const QString &item : commaList.split(u',')) {
        if (!item.trimmed().isEmpty()) {
            items << item.trimmed();
        }
    }
    return items;
}

Json jsonList(const QStringList &items)
{
    Json list = Json::array();
    for (const QString &item : items) {
        list.push_back(str(item));
    }
    return list;
}

int portOf(const QString &text)
{
    if (text.isEmpty()) {
        fail("missing port");
    }
    bool ok = false;
    const int port = text.toInt(&ok);
    // toInt takes a sign; a port is digits only.
    if (!ok || port < 1 || port > 65535 || !text.at(0).isDigit()) {
        fail("bad port");
    }
    return port;
}

struct HostPort {
    QString host;
    QString port; // as written: hysteria2 puts a list of ranges here
};

HostPort hostPortOf(const QString &text)
{
    HostPort hp;
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close < 0) {
            fail("bad IPv6 address");
        }
        hp.host = text.mid(1, close - 1);
        const QString after = text.mid(close + 1);
        if (after.startsWith(u':')) {
            hp.port = after.mid(1);
        } else if (!after.isEmpty()) {
            fail("bad port");
        }
    } else {
        const qsizetype colon = text.lastIndexOf(u':');
        hp.host = colon >= 0 ? text.left(colon) : text;
        hp.port = colon >= 0 ? text.mid(colon + 1) : QString();
    }
    if (hp.host.trimmed().isEmpty()) {
        fail("missing host");
    }
    return hp;
}

// A link taken apart by hand: the standard parsers reject what panels really
// send (a base64 userinfo holding "/", a port list for port hopping).
struct Link {
    QString scheme;
    QString userinfo; // still percent-escaped: ss tells its two forms apart by it
    bool hasUserinfo = false;
    QString opaque; // the legacy ss form: everything before the query, still base64
    HostPort where;
    QList<std::pair<QString, QString>> query;
    QString name;

    QString param(QLatin1StringView key) const
    {
        for (const auto &[k, v] : query) {
            if (k == key) {
                return v;
            }
        }
        return {};
    }
    QString firstParam(std::initializer_list<QLatin1StringView> keys) const
    {
        for (const QLatin1StringView key : keys) {
            if (QString value = param(key); !value.isEmpty()) {
                return value;
            }
        }
        return {};
    }
};

Link linkOf(const QString &text, bool mayBeOpaque = false)
{
    Link link;
    const qsizetype sep = text.indexOf(u"://");
    link.scheme = text.left(sep).toLower();
    QString rest = text.mid(sep + 3);
    // The fragment is cut where uriFragment cuts it, so the tag and the line
    // matching read the same name.
    if (const qsizetype hash = rest.lastIndexOf(u'#'); hash >= 0) {
        rest.truncate(hash);
    }
    link.name = uriFragment(text).trimmed();
    const qsizetype mark = rest.indexOf(u'?');
    if (mark >= 0) {
        // '+' stays a plus: keys and passwords in these values are base64.
        for (const QString &pair : rest.mid(mark + 1).split(u'&', Qt::SkipEmptyParts)) {
            const qsizetype eq = pair.indexOf(u'=');
            link.query.append({percentDecoded(eq >= 0 ? QStringView(pair).left(eq) : QStringView(pair)),
                               eq >= 0 ? percentDecoded(QStringView(pair).mid(eq + 1)) : QString()});
        }
        rest.truncate(mark);
    }
    if (mayBeOpaque && !rest.contains(u'@')) {
        // base64 may hold '/', so nothing is cut but a closing slash
        while (rest.endsWith(u'/')) {
            rest.chop(1);
        }
        link.opaque = rest;
        return link;
    }
    if (const qsizetype slash = rest.indexOf(u'/', rest.lastIndexOf(u'@') + 1); slash >= 0) {
        rest.truncate(slash);
    }
    if (const qsizetype at = rest.lastIndexOf(u'@'); at >= 0) {
        link.userinfo = rest.left(at);
        link.hasUserinfo = true;
        rest = rest.mid(at + 1);
    }
    link.where = hostPortOf(rest);
    return link;
}

Json outboundBase(const char *type, const QString &name, const QString &host, int port)
{
    Json out = Json::object();
    out["type"] = type;
    out["tag"] = str(name);
    out["server"] = str(host);
    out["server_port"] = port;
    return out;
}

// ---- TLS ------------------------------------------------------------------

struct TlsFacts {
    QString serverName;
    bool insecure = false;
    bool disableSni = false;
    QStringList alpn;
    QString fingerprint;
    bool reality = false;
    QString publicKey;
    QString shortId;
};

// The fingerprints the engine's uTLS knows; any other would stop it at start.
bool knownFingerprint(const QString &fp)
{
    static const QSet<QString> known = {QStringLiteral("chrome"),  QStringLiteral("firefox"), QStringLiteral("edge"),
                                        QStringLiteral("safari"),  QStringLiteral("360"),     QStringLiteral("qq"),
                                        QStringLiteral("ios"),     QStringLiteral("android"), QStringLiteral("random"),
                                        QStringLiteral("randomized")};
    return known.contains(fp);
}

Json tlsOf(const TlsFacts &facts)
{
    Json tls = Json::object();
    tls["enabled"] = true;
    if (facts.disableSni) {
        tls["disable_sni"] = true;
    }
    if (!facts.serverName.isEmpty()) {
        tls["server_name"] = str(facts.serverName);
    }
    if (facts.insecure) {
        tls["insecure"] = true;
    }
    if (!facts.alpn.isEmpty()) {
        tls["alpn"] = jsonList(facts.alpn);
    }
    const QString fp = facts.fingerprint.toLower();
    // A reality client refuses to start without uTLS; the engine picks its
    // default fingerprint when none is named.
    if (knownFingerprint(fp) || facts.reality) {
        Json utls = {{"enabled", true}};
        if (knownFingerprint(fp)) {
            utls["fingerprint"] = str(fp);
        }
        tls["utls"] = std::move(utls);
    }
    if (facts.reality) {
        // The engine decodes these at start and refuses the whole document
        // over one bad key, so a bad one costs only this link.
        const auto key = QByteArray::fromBase64Encoding(facts.publicKey.toLatin1(),
                                                        QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals
                                                            | QByteArray::AbortOnBase64DecodingErrors);
        if (facts.publicKey.isEmpty() || !key || key.decoded.size() != 32) {
            fail("bad reality public key");
        }
        static const QString hex = QStringLiteral("0123456789abcdefABCDEF");
        const bool hexOnly = std::all_of(facts.shortId.cbegin(), facts.shortId.cend(),
                                         [](QChar c) { return hex.contains(c); });
        if (!hexOnly || facts.shortId.size() % 2 != 0 || facts.shortId.size() > 16) {
            fail("bad reality short id");
        }
        Json reality = {{"enabled", true}, {"public_key", str(facts.publicKey)}};
        if (!facts.shortId.isEmpty()) {
            reality["short_id"] = str(facts.shortId);
        }
        tls["reality"] = std::move(reality);
    }
    return tls;
}

bool insecureParam(const Link &link)
{
    return truthy(link.firstParam({QLatin1StringView("allowInsecure"), QLatin1StringView("insecure"),
                                   QLatin1StringView("allow_insecure")}));
}

// ---- V2Ray transports -------------------------------------------------------

struct TransportFacts {
    QString network;
    QString headerType;
    QString host;
    QString path;
    QString serviceName;
};

// Xray asks for early data inside the websocket path ("/ws?ed=2048"); the
// engine wants it as two fields, and the header Xray puts it in.
void takeEarlyData(QString &path, Json &transport)
{
    const qsizetype mark = path.indexOf(u'?');
    if (mark < 0) {
        return;
    }
    QStringList kept;
    int earlyData = 0;
    for (const QString &pair : path.mid(mark + 1).split(u'&', Qt::SkipEmptyParts)) {
        bool ok = false;
        const int value = pair.startsWith(QLatin1StringView("ed=")) ? pair.mid(3).toInt(&ok) : 0;
        if (ok && value > 0) {
            earlyData = value;
        } else {
            kept << pair;
        }
    }
    if (earlyData == 0) {
        return;
    }
    path = path.left(mark) + (kept.isEmpty() ? QString() : u'?' + kept.join(u'&'));
    transport["max_early_data"] = earlyData;
    transport["early_data_header_name"] = "Sec-WebSocket-Protocol";
}

std::optional<Json> transportOf(const TransportFacts &facts)
{
    const QString network = facts.network.toLower();
    const QStringList hosts = listOf(facts.host);
    Json transport = Json::object();
    if (network.isEmpty() || network == QLatin1StringView("tcp") || network == QLatin1StringView("raw")) {
        // Plain TCP with an HTTP header disguise is the engine's HTTP transport.
        if (facts.headerType.compare(QLatin1StringView("http"), Qt::CaseInsensitive) != 0) {
            return std::nullopt;
        }
        transport["type"] = "http";
        if (!hosts.isEmpty()) {
            transport["host"] = jsonList(hosts);
        }
        if (const QStringList paths = listOf(facts.path); !paths.isEmpty()) {
            transport["path"] = str(paths.first());
        }
        return transport;
    }
    if (network == QLatin1StringView("ws")) {
        transport["type"] = "ws";
        QString path = facts.path;
        takeEarlyData(path, transport);
        if (!path.isEmpty()) {
            transport["path"] = str(path);
        }
        if (!hosts.isEmpty()) {
            transport["headers"] = {{"Host", str(hosts.first())}};
        }
        return transport;
    }
    if (network == QLatin1StringView("grpc")) {
        transport["type"] = "grpc";
        if (!facts.serviceName.isEmpty()) {
            transport["service_name"] = str(facts.serviceName);
        }
        return transport;
    }
    if (network == QLatin1StringView("http") || network == QLatin1StringView("h2")) {
        transport["type"] = "http";
        if (!hosts.isEmpty()) {
            transport["host"] = jsonList(hosts);
        }
        if (!facts.path.isEmpty()) {
            transport["path"] = str(facts.path);
        }
        return transport;
    }
    if (network == QLatin1StringView("httpupgrade")) {
        transport["type"] = "httpupgrade";
        if (!hosts.isEmpty()) {
            transport["host"] = str(hosts.first());
        }
        if (!facts.path.isEmpty()) {
            transport["path"] = str(facts.path);
        }
        return transport;
    }
    // kcp, quic, xhttp...: the engine has no such client.
    throw Broken{QStringLiteral("unsupported transport ") + network.left(16)};
}

TransportFacts transportParams(const Link &link)
{
    return {link.param(QLatin1StringView("type")), link.param(QLatin1StringView("headerType")),
            link.param(QLatin1StringView("host")), link.param(QLatin1StringView("path")),
            link.param(QLatin1StringView("serviceName"))};
}

// TLS or REALITY as the Xray share link spells it, for vless and trojan.
std::optional<Json> xrayTls(const Link &link, bool tlsByDefault)
{
    const QString security = link.param(QLatin1StringView("security")).toLower();
    const bool reality = security == QLatin1StringView("reality");
    if (!reality && security != QLatin1StringView("tls") && !tlsByDefault) {
        if (!security.isEmpty() && security != QLatin1StringView("none")) {
            fail("unsupported security");
        }
        return std::nullopt;
    }
    TlsFacts facts;
    facts.serverName = link.firstParam({QLatin1StringView("sni"), QLatin1StringView("peer")});
    facts.insecure = insecureParam(link);
    facts.alpn = listOf(link.param(QLatin1StringView("alpn")));
    facts.fingerprint = link.param(QLatin1StringView("fp"));
    facts.reality = reality;
    facts.publicKey = link.param(QLatin1StringView("pbk"));
    facts.shortId = link.param(QLatin1StringView("sid"));
    return tlsOf(facts);
}

// ---- one builder per scheme -------------------------------------------------

Json vlessOf(const Link &link)
{
    const QString uuid = percentDecoded(link.userinfo);
    if (uuid.isEmpty()) {
        fail("missing uuid");
    }
    Json out = outboundBase("vless", link.name, link.where.host, portOf(link.where.port));
    out["uuid"] = str(uuid);
    if (const QString flow = link.param(QLatin1StringView("flow")); !flow.isEmpty()) {
        if (flow != QLatin1StringView("xtls-rprx-vision")) {
            fail("unsupported flow");
        }
        out["flow"] = str(flow);
    }
    if (const QString encoding = link.param(QLatin1StringView("packetEncoding"));
        encoding == QLatin1StringView("xudp") || encoding == QLatin1StringView("packetaddr")) {
        out["packet_encoding"] = str(encoding);
    }
    if (auto tls = xrayTls(link, false)) {
        out["tls"] = std::move(*tls);
    }
    if (auto transport = transportOf(transportParams(link))) {
        out["transport"] = std::move(*transport);
    }
    return out;
}

Json trojanOf(const Link &link)
{
    const QString password = percentDecoded(link.userinfo);
    if (password.isEmpty()) {
        fail("missing password");
    }
    Json out = outboundBase("trojan", link.name, link.where.host, portOf(link.where.port));
    out["password"] = str(password);
    out["tls"] = *xrayTls(link, true);
    if (auto transport = transportOf(transportParams(link))) {
        out["transport"] = std::move(*transport);
    }
    return out;
}

// The v2rayN body writes numbers as numbers or as strings, depending on the panel.
QString memberText(const Json &body, const char *key)
{
    const auto it = body.find(key);
    if (it == body.end()) {
        return {};
    }
    if (it->is_string()) {
        return QString::fromStdString(it->get<std::string>()).trimmed();
    }
    if (it->is_number_integer()) {
        return QString::number(it->get<long long>());
    }
    return {};
}

std::optional<Json> vmessBody(const QString &link)
{
    QString encoded = link.mid(link.indexOf(u"://") + 3);
    if (const qsizetype hash = encoded.indexOf(u'#'); hash >= 0) {
        encoded.truncate(hash);
    }
    const auto bytes = decodedBase64(encoded);
    if (!bytes) {
        return std::nullopt;
    }
    Json body = Json::parse(bytes->toStdString(), nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        return std::nullopt;
    }
    return body;
}

Json vmessOf(const QString &text)
{
    const auto body = vmessBody(text);
    if (!body) {
        fail("bad base64 body");
    }
    const QString uuid = memberText(*body, "id");
    if (uuid.isEmpty()) {
        fail("missing uuid");
    }
    const QString host = memberText(*body, "add");
    if (host.isEmpty()) {
        fail("missing host");
    }
    QString name = memberText(*body, "ps");
    if (name.isEmpty()) {
        name = uriFragment(text).trimmed();
    }
    Json out = outboundBase("vmess", name, host, portOf(memberText(*body, "port")));
    out["uuid"] = str(uuid);
    const QString scy = memberText(*body, "scy");
    out["security"] = str(scy.isEmpty() ? QStringLiteral("auto") : scy);
    if (const QString aid = memberText(*body, "aid"); !aid.isEmpty()) {
        bool ok = false;
        const int alterId = aid.toInt(&ok);
        if (!ok || alterId < 0) {
            fail("bad alter id");
        }
        if (alterId > 0) {
            out["alter_id"] = alterId;
        }
    }
    if (memberText(*body, "tls").compare(QLatin1StringView("tls"), Qt::CaseInsensitive) == 0) {
        TlsFacts facts;
        facts.serverName = memberText(*body, "sni");
        facts.alpn = listOf(memberText(*body, "alpn"));
        facts.fingerprint = memberText(*body, "fp");
        out["tls"] = tlsOf(facts);
    }
    const QString network = memberText(*body, "net");
    // In this body gRPC carries its service name in "path".
    TransportFacts facts{network, memberText(*body, "type"), memberText(*body, "host"), memberText(*body, "path"),
                         memberText(*body, "path")};
    if (auto transport = transportOf(facts)) {
        out["transport"] = std::move(*transport);
    }
    return out;
}

bool knownCipher(const QString &method)
{
    static const QSet<QString> known = {
        QStringLiteral("2022-blake3-aes-128-gcm"), QStringLiteral("2022-blake3-aes-256-gcm"),
        QStringLiteral("2022-blake3-chacha20-poly1305"), QStringLiteral("none"), QStringLiteral("aes-128-gcm"),
        QStringLiteral("aes-192-gcm"), QStringLiteral("aes-256-gcm"), QStringLiteral("chacha20-ietf-poly1305"),
        QStringLiteral("xchacha20-ietf-poly1305"), QStringLiteral("aes-128-ctr"), QStringLiteral("aes-192-ctr"),
        QStringLiteral("aes-256-ctr"), QStringLiteral("aes-128-cfb"), QStringLiteral("aes-192-cfb"),
        QStringLiteral("aes-256-cfb"), QStringLiteral("rc4-md5"), QStringLiteral("chacha20-ietf"),
        QStringLiteral("xchacha20")};
    return known.contains(method);
}

Json shadowsocksOf(const QString &text)
{
    Link link = linkOf(text, true);
    QString credentials;
    if (!link.hasUserinfo) {
        // The oldest form hides everything but the name: base64 of
        // "method:password@host:port".
        const auto bytes = decodedBase64(link.opaque);
        const auto plain = bytes ? strictUtf8(*bytes) : std::nullopt;
        const qsizetype at = plain ? plain->lastIndexOf(u'@') : -1;
        if (at < 0) {
            fail("bad base64 body");
        }
        credentials = plain->left(at);
        link.where = hostPortOf(plain->mid(at + 1));
    } else if (const QString userinfo = percentDecoded(link.userinfo); userinfo.contains(u':')) {
        credentials = userinfo; // 2022 ciphers are written plain
    } else {
        const auto bytes = decodedBase64(userinfo);
        const auto plain = bytes ? strictUtf8(*bytes) : std::nullopt;
        if (!plain) {
            fail("bad base64 userinfo");
        }
        credentials = *plain;
    }
    const qsizetype colon = credentials.indexOf(u':');
    const QString method = credentials.left(colon).toLower();
    const QString password = colon >= 0 ? credentials.mid(colon + 1) : QString();
    if (colon < 0 || password.isEmpty()) {
        fail("missing password");
    }
    if (!knownCipher(method)) {
        fail("unsupported cipher");
    }
    Json out = outboundBase("shadowsocks", link.name, link.where.host, portOf(link.where.port));
    out["method"] = str(method);
    out["password"] = str(password);
    if (const QString plugin = link.param(QLatin1StringView("plugin")); !plugin.trimmed().isEmpty()) {
        const qsizetype semi = plugin.indexOf(u';');
        QString name = plugin.left(semi).trimmed();
        if (name == QLatin1StringView("simple-obfs")) {
            name = QStringLiteral("obfs-local"); // the same plugin under its older name
        }
        if (name != QLatin1StringView("obfs-local") && name != QLatin1StringView("v2ray-plugin")) {
            fail("unsupported plugin");
        }
        out["plugin"] = str(name);
        if (semi >= 0 && semi + 1 < plugin.size()) {
            out["plugin_opts"] = str(plugin.mid(semi + 1));
        }
    }
    return out;
}

int mbpsParam(const Link &link, QLatin1StringView key)
{
    bool ok = false;
    const int value = link.param(key).toInt(&ok);
    return ok && value > 0 ? value : 0;
}

Json hysteria2Of(const Link &link)
{
    const QString portText = link.where.port.isEmpty() ? QStringLiteral("443") : link.where.port;
    QStringList ranges;
    int firstPort = 0;
    for (const QString &entry : portText.split(u',')) {
        const qsizetype dash = entry.indexOf(u'-');
        const int low = portOf(entry.left(dash));
        const int high = dash >= 0 ? portOf(entry.mid(dash + 1)) : low;
        if (high < low) {
            fail("bad port range");
        }
        // The engine reads every entry as "low:high", a single port included.
        ranges << QStringLiteral("%1:%2").arg(low).arg(high);
        firstPort = firstPort ? firstPort : low;
    }
    Json out = outboundBase("hysteria2", link.name, link.where.host, firstPort);
    if (portText.contains(u',') || portText.contains(u'-')) {
        out["server_ports"] = jsonList(ranges);
    }
    if (const int up = mbpsParam(link, QLatin1StringView("upmbps"))) {
        out["up_mbps"] = up;
    }
    if (const int down = mbpsParam(link, QLatin1StringView("downmbps"))) {
        out["down_mbps"] = down;
    }
    if (const QString obfs = link.param(QLatin1StringView("obfs")); !obfs.isEmpty()) {
        const QString obfsPassword = link.param(QLatin1StringView("obfs-password"));
        if (obfs != QLatin1StringView("salamander")) {
            fail("unsupported obfs");
        }
        if (obfsPassword.isEmpty()) {
            fail("obfs without password");
        }
        out["obfs"] = {{"type", "salamander"}, {"password", str(obfsPassword)}};
    }
    // "user:pass" authentication is the whole text as the password, which is
    // what the engine expects too. The scheme allows no auth at all.
    if (const QString password = percentDecoded(link.userinfo); !password.isEmpty()) {
        out["password"] = str(password);
    }
    TlsFacts facts;
    facts.serverName = link.firstParam({QLatin1StringView("sni"), QLatin1StringView("peer")});
    facts.insecure = insecureParam(link);
    facts.alpn = listOf(link.param(QLatin1StringView("alpn")));
    // pinSHA256 is left out: it pins the certificate's own digest, while the
    // engine's certificate_public_key_sha256 (1.13 only) pins the public key's,
    // so carrying it over would refuse every handshake.
    out["tls"] = tlsOf(facts);
    return out;
}

Json tuicOf(const Link &link)
{
    const qsizetype colon = link.userinfo.indexOf(u':');
    const QString uuid = percentDecoded(QStringView(link.userinfo).left(colon));
    const QString password = colon >= 0 ? percentDecoded(QStringView(link.userinfo).mid(colon + 1)) : QString();
    if (uuid.isEmpty()) {
        fail("missing uuid");
    }
    if (password.isEmpty()) {
        fail("missing password");
    }
    Json out = outboundBase("tuic", link.name, link.where.host, portOf(link.where.port));
    out["uuid"] = str(uuid);
    out["password"] = str(password);
    // Congestion control is each side's own choice, so an algorithm the engine
    // lacks is dropped rather than costing the link.
    const QString congestion =
        link.firstParam({QLatin1StringView("congestion_control"), QLatin1StringView("congestion")}).toLower();
    if (congestion == QLatin1StringView("bbr") || congestion == QLatin1StringView("cubic")
        || congestion == QLatin1StringView("new_reno")) {
        out["congestion_control"] = str(congestion);
    }
    const QString relay = link.param(QLatin1StringView("udp_relay_mode")).toLower();
    if (relay == QLatin1StringView("native") || relay == QLatin1StringView("quic")) {
        out["udp_relay_mode"] = str(relay);
    }
    if (truthy(link.firstParam({QLatin1StringView("reduce_rtt"), QLatin1StringView("zero_rtt_handshake")}))) {
        out["zero_rtt_handshake"] = true;
    }
    TlsFacts facts;
    facts.serverName = link.param(QLatin1StringView("sni"));
    facts.insecure = insecureParam(link);
    facts.disableSni = truthy(link.param(QLatin1StringView("disable_sni")));
    facts.alpn = listOf(link.param(QLatin1StringView("alpn")));
    out["tls"] = tlsOf(facts);
    return out;
}

Json hysteriaOf(const Link &link)
{
    const QString protocol = link.param(QLatin1StringView("protocol")).toLower();
    if (!protocol.isEmpty() && protocol != QLatin1StringView("udp")) {
        fail("unsupported protocol"); // faketcp and wechat-video: the engine speaks UDP only
    }
    const int up = mbpsParam(link, QLatin1StringView("upmbps"));
    const int down = mbpsParam(link, QLatin1StringView("downmbps"));
    if (up == 0 || down == 0) {
        fail("missing upmbps or downmbps"); // the engine needs both
    }
    Json out = outboundBase("hysteria", link.name, link.where.host, portOf(link.where.port));
    out["up_mbps"] = up;
    out["down_mbps"] = down;
    const QString obfs = link.param(QLatin1StringView("obfs"));
    if (!obfs.isEmpty() && obfs != QLatin1StringView("xplus")) {
        fail("unsupported obfs");
    }
    if (const QString obfsParam = link.param(QLatin1StringView("obfsParam")); !obfsParam.isEmpty()) {
        out["obfs"] = str(obfsParam);
    }
    if (const QString auth = link.param(QLatin1StringView("auth")); !auth.isEmpty()) {
        out["auth_str"] = str(auth);
    }
    TlsFacts facts;
    facts.serverName = link.firstParam({QLatin1StringView("peer"), QLatin1StringView("sni")});
    facts.insecure = insecureParam(link);
    facts.alpn = listOf(link.param(QLatin1StringView("alpn")));
    out["tls"] = tlsOf(facts);
    return out;
}

Json outboundOf(const QString &scheme, const QString &text)
{
    if (scheme == QLatin1StringView("vmess")) {
        return vmessOf(text);
    }
    if (scheme == QLatin1StringView("ss")) {
        return shadowsocksOf(text);
    }
    static const QStringList known = {QStringLiteral("vless"), QStringLiteral("trojan"), QStringLiteral("hysteria2"),
                                      QStringLiteral("hy2"), QStringLiteral("tuic"), QStringLiteral("hysteria")};
    if (!known.contains(scheme)) {
        fail("unknown scheme");
    }
    const Link link = linkOf(text);
    if (scheme == QLatin1StringView("vless")) {
        return vlessOf(link);
    }
    if (scheme == QLatin1StringView("trojan")) {
        return trojanOf(link);
    }
    if (scheme == QLatin1StringView("tuic")) {
        return tuicOf(link);
    }
    if (scheme == QLatin1StringView("hysteria")) {
        return hysteriaOf(link);
    }
    return hysteria2Of(link);
}

QString hostPortTag(const Json &outbound)
{
    const QString host = QString::fromStdString(outbound.value("server", std::string()));
    const QString port = QString::number(outbound.value("server_port", 0));
    return (host.contains(u':') ? u'[' + host + u']' : host) + u':' + port;
}

} // namespace

QStringList shareLinksOfBody(const QString &body)
{
    const QString trimmed = body.trimmed();
    QString text = trimmed;
    if (const auto bytes = decodedBase64(trimmed)) {
        if (auto decoded = strictUtf8(*bytes)) {
            text = std::move(*decoded);
        }
    }
    QStringList links;
    for (const QString &raw : text.split(u'\n')) {
        const QString line = raw.trimmed(); // also the '\r' of CRLF bodies
        if (line.isEmpty()) {
            continue;
        }
        const QStringList known = splitShareUris(line);
        if (!known.isEmpty()) {
            links << known;
        } else if (line.contains(u"://")) {
            links << line; // an unknown scheme: kept so its skip can be reported
        }
    }
    return links;
}

ShareLinkResult outboundOfShareLink(const QString &link)
{
    ShareLinkResult result;
    const QString text = link.trimmed();
    const qsizetype sep = text.indexOf(u"://");
    if (sep <= 0) {
        result.skipped = QStringLiteral("not a share link");
        return result;
    }
    const QString scheme = text.left(sep).toLower();
    // The scheme goes into the reason; a garbled one is cut short.
    const QString shown = scheme.left(16);
    try {
        Json outbound = outboundOf(scheme, text);
        if (outbound["tag"].get<std::string>().empty()) {
            outbound["tag"] = str(hostPortTag(outbound));
        }
        result.outbound = std::move(outbound);
    } catch (const Broken &broken) {
        result.skipped = shown + QStringLiteral(": ") + broken.reason;
    } catch (const std::exception &) {
        result.skipped = shown + QStringLiteral(": unreadable link");
    }
    return result;
}

QString shareLinkName(const QString &link)
{
    const QString text = link.trimmed();
    if (text.startsWith(QLatin1StringView("vmess://"), Qt::CaseInsensitive)) {
        if (const auto body = vmessBody(text)) {
            if (QString ps = memberText(*body, "ps"); !ps.isEmpty()) {
                return ps;
            }
        }
    }
    if (QString name = uriFragment(text).trimmed(); !name.isEmpty()) {
        return name;
    }
    const ShareLinkResult result = outboundOfShareLink(text);
    return result.outbound ? QString::fromStdString((*result.outbound)["tag"].get<std::string>()) : QString();
}

ShareLinkOutbounds outboundsOfBody(const QString &body)
{
    ShareLinkOutbounds all;
    QSet<QString> tags;
    for (const QString &link : shareLinksOfBody(body)) {
        ShareLinkResult result = outboundOfShareLink(link);
        if (!result.outbound) {
            all.skipped << result.skipped;
            continue;
        }
        const QString name = QString::fromStdString((*result.outbound)["tag"].get<std::string>());
        QString tag = name;
        for (int n = 2; tags.contains(tag); ++n) {
            tag = name + u' ' + QString::number(n);
        }
        tags.insert(tag);
        (*result.outbound)["tag"] = str(tag);
        all.outbounds << std::move(*result.outbound);
    }
    return all;
}

} // namespace vexil::connection
