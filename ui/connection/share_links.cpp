/*
 * Turns a body of share links into engine outbounds with unique tags. outboundsOfBody gets the
 * links from shareLinksOfBody and passes each to outboundOfShareLink, which has outboundOf pick
 * the builder for its scheme. Most builders read a Link that linkOf has cut; vmess and ss start
 * from the raw text, because their address may be hidden in base64. A builder gives up by
 * throwing, and outboundOfShareLink turns that into a reason, so one bad link doesn't stop the
 * others. Names come from the link itself, or from the host and port when it has none.
 */
#include "connection/share_links.h"

#include "connection/share_link_pieces.h"

#include <QSet>

#include <exception>
#include <utility>

namespace vexil::connection {

namespace {

using namespace sharelink;

// ---- one builder per scheme -------------------------------------------------

Json vlessOf(const Link &link)
{
    // The checks that could refuse the link come before or between the fields; a throw drops the
    // half-built object.
    const QString uuid = percentDecoded(link.userinfo);
    if (uuid.isEmpty()) {
        fail("missing uuid");
    }
    // VLESS encryption (mlkem768x25519plus...) is an Xray feature: sing-box
    // would talk plain VLESS to a server that expects it encrypted.
    if (const QString encryption = link.param(QLatin1StringView("encryption")).trimmed();
        !encryption.isEmpty() && encryption.compare(QLatin1StringView("none"), Qt::CaseInsensitive) != 0) {
        fail("unsupported encryption (sing-box speaks VLESS without encryption only)");
    }
    Json out = outboundBase("vless", link.name, link.where.host, portOf(link.where.port));
    out["uuid"] = str(uuid);
    // The flow has to agree with the server, so an unknown one costs the link instead of being
    // left out.
    if (const QString flow = link.param(QLatin1StringView("flow")); !flow.isEmpty()) {
        if (flow != QLatin1StringView("xtls-rprx-vision")) {
            fail("unsupported flow");
        }
        out["flow"] = str(flow);
    }
    // Any other value is dropped without failing the link, unlike an unknown flow.
    if (const QString encoding = link.param(QLatin1StringView("packetEncoding"));
        encoding == QLatin1StringView("xudp") || encoding == QLatin1StringView("packetaddr")) {
        out["packet_encoding"] = str(encoding);
    }
    // The false means no TLS unless the link asks for it, so a VLESS link without "security" gets
    // no "tls" object.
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
    Json out = passwordOutbound("trojan", link);
    // The dereference relies on the true: xrayTls then returns a value or throws, and trojan gets
    // TLS even when the link says nothing about it.
    out["tls"] = *xrayTls(link, true);
    if (auto transport = transportOf(transportParams(link))) {
        out["transport"] = std::move(*transport);
    }
    return out;
}

// The v2rayN body writes numbers as numbers or as strings, depending on the panel.
QString memberText(const Json &body, const char *key)
{
    // A port written as 443 or as "443" comes out as the same text, so the callers parse one form.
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
    // Booleans, null, fractions and nested values read like a missing member. That is why vmessOf
    // looks at a boolean "allowInsecure" by itself.
    return {};
}

std::optional<Json> vmessBody(const QString &link)
{
    // The fragment has to go before decoding: "#" is outside the base64 alphabet and would make
    // the whole body unreadable.
    QString encoded = link.mid(link.indexOf(u"://") + 3);
    if (const qsizetype hash = encoded.indexOf(u'#'); hash >= 0) {
        encoded.truncate(hash);
    }
    const auto bytes = decodedBase64(encoded);
    if (!bytes) {
        return std::nullopt;
    }
    // The false turns parse exceptions off, and a failure comes back as a discarded value.
    // writtenName depends on this, since it calls here with no try around it.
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
    // The same order as in writtenName, so the tag and the name shown for a skipped link are found
    // the same way.
    QString name = memberText(*body, "ps");
    if (name.isEmpty()) {
        name = uriFragment(text).trimmed();
    }
    Json out = outboundBase("vmess", name, host, portOf(memberText(*body, "port")));
    out["uuid"] = str(uuid);
    // A body without a cipher gets "auto", which leaves the choice to the client.
    const QString scy = memberText(*body, "scy");
    out["security"] = str(scy.isEmpty() ? QStringLiteral("auto") : scy);
    // Missing and "0" both leave alter_id out, while text that isn't a number, or a negative one,
    // costs the link.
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
        // wyx2685 writes allowInsecure into the body; others the other two spellings.
        for (const char *key : {"allowInsecure", "allow_insecure", "skip-cert-verify"}) {
            const auto it = body->find(key);
            // Takes a JSON true, the number 1, or the strings "1" and "true". Here any of the
            // three spellings is enough, whereas insecureParam lets the first non-empty one
            // decide.
            facts.insecure = facts.insecure || (it != body->end() && it->is_boolean() && it->get<bool>())
                             || truthy(memberText(*body, key));
        }
        out["tls"] = tlsOf(facts);
    }
    // In this body "net" names the network and "type" the header disguise, while in a link's query
    // "type" is the network.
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
    // The lookup is exact and in lower case; shadowsocksOf lowers the method before asking.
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
    // The true keeps an authority without "@" whole in opaque, which is how the oldest form is
    // told from the two with a userinfo.
    Link link = linkOf(text, true);
    QString credentials;
    if (!link.hasUserinfo) {
        // The oldest form hides everything but the name: base64 of
        // "method:password@host:port".
        const auto bytes = decodedBase64(link.opaque);
        const auto plain = bytes ? strictUtf8(*bytes) : std::nullopt;
        // The last "@" is the divider, so a password may hold one: "aes-128-gcm:p@ss@host:443"
        // gives the password "p@ss" and the port 443.
        const qsizetype at = plain ? plain->lastIndexOf(u'@') : -1;
        if (at < 0) {
            fail("bad base64 body");
        }
        credentials = plain->left(at);
        // linkOf had no address to read in this form, so it is set here, before outboundBase uses
        // it.
        link.where = hostPortOf(plain->mid(at + 1));
    } else if (const QString userinfo = percentDecoded(link.userinfo); userinfo.contains(u':')) {
        credentials = userinfo; // 2022 ciphers are written plain
    } else {
        // No colon in the userinfo means the pair is still encoded, since ":" isn't in the base64
        // alphabet.
        const auto bytes = decodedBase64(userinfo);
        const auto plain = bytes ? strictUtf8(*bytes) : std::nullopt;
        if (!plain) {
            fail("bad base64 userinfo");
        }
        credentials = *plain;
    }
    // Split at the first colon, because no cipher name holds one but a password may:
    // "method:k1:k2" has the password "k1:k2". With no colon left(-1) returns the whole text, and
    // the check below refuses the link.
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
        // Without a ";" semi is -1 and left returns the whole text, so a plugin named without
        // options works too.
        QString name = plugin.left(semi).trimmed();
        if (name == QLatin1StringView("simple-obfs") || name == QLatin1StringView("obfs")) {
            name = QStringLiteral("obfs-local"); // the same plugin under its older name, and Xboard's
        }
        // An unknown plugin costs the link, because the server would expect traffic wrapped by it.
        if (name != QLatin1StringView("obfs-local") && name != QLatin1StringView("v2ray-plugin")) {
            fail("unsupported plugin");
        }
        out["plugin"] = str(name);
        // The options go over unsplit: "obfs;obfs=http;obfs-host=a" gives the plugin "obfs-local"
        // and the options "obfs=http;obfs-host=a".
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
    // Zero stands for absent, malformed and not positive alike, so "100 mbps" counts as not given.
    // hysteria2Of then leaves the field out, while hysteriaOf refuses the link.
    return ok && value > 0 ? value : 0;
}

// The QUIC-based schemes carry the same few TLS facts, under names of their own.
TlsFacts quicTlsFacts(const Link &link, std::initializer_list<QLatin1StringView> nameKeys)
{
    TlsFacts facts;
    // The order of nameKeys is the order of preference; the first that isn't empty wins.
    facts.serverName = link.firstParam(nameKeys);
    facts.insecure = insecureParam(link);
    facts.alpn = listOf(link.param(QLatin1StringView("alpn")));
    return facts;
}

Json hysteria2Of(const Link &link)
{
    const QString portText = link.where.port.isEmpty() ? QStringLiteral("443") : link.where.port;
    // Port hopping is written in the authority ("host:443,20000-30000") or,
    // as many panels render it, in an "mport" parameter beside the port.
    const QString mport = link.param(QLatin1StringView("mport")).remove(u' ');
    // Both spellings are joined into one list so that a single loop checks them. Port "443" with
    // mport "20000-30000" becomes "443,20000-30000", which gives the ranges "443:443" and
    // "20000:30000" and the server port 443.
    const QString allPorts = mport.isEmpty() ? portText : portText + u',' + mport;
    QStringList ranges;
    int firstPort = 0;
    for (const QString &entry : allPorts.split(u',')) {
        const qsizetype dash = entry.indexOf(u'-');
        // A lone port has no dash, and left(-1) then returns the entry whole. An empty entry, as
        // in "443,,8443", fails in portOf.
        const int low = portOf(entry.left(dash));
        const int high = dash >= 0 ? portOf(entry.mid(dash + 1)) : low;
        if (high < low) {
            fail("bad port range");
        }
        // The engine reads every entry as "low:high", a single port included.
        const QString range = QStringLiteral("%1:%2").arg(low).arg(high);
        if (!ranges.contains(range)) {
            ranges << range;
        }
        // The first port listed becomes server_port. Zero can mark "not set yet" because portOf
        // returns at least 1.
        firstPort = firstPort ? firstPort : low;
    }
    Json out = outboundBase("hysteria2", link.name, link.where.host, firstPort);
    // Tests the text and not the number of ranges: "20000-30000" is a single range and still needs
    // server_ports, while a plain "443" doesn't.
    if (allPorts.contains(u',') || allPorts.contains(u'-')) {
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
    const TlsFacts facts = quicTlsFacts(link, {QLatin1StringView("sni"), QLatin1StringView("peer")});
    // pinSHA256 is left out: it pins the certificate's own digest, while the
    // engine's certificate_public_key_sha256 (1.13 only) pins the public key's,
    // so carrying it over would refuse every handshake.
    out["tls"] = tlsOf(facts);
    return out;
}

Json tuicOf(const Link &link)
{
    // Split before decoding, so a colon escaped as "%3A" stays inside its part. Without a colon
    // the whole userinfo is the uuid, and the link fails for want of a password.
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
        link.firstParam({QLatin1StringView("congestion_control"), QLatin1StringView("congestion-control"),
                         QLatin1StringView("congestion")})
            .toLower();
    if (congestion == QLatin1StringView("bbr") || congestion == QLatin1StringView("cubic")
        || congestion == QLatin1StringView("new_reno")) {
        out["congestion_control"] = str(congestion);
    }
    const QString relay =
        link.firstParam({QLatin1StringView("udp_relay_mode"), QLatin1StringView("udp-relay-mode")}).toLower();
    // As with congestion control, an unknown mode is dropped and the link kept.
    if (relay == QLatin1StringView("native") || relay == QLatin1StringView("quic")) {
        out["udp_relay_mode"] = str(relay);
    }
    if (truthy(link.firstParam({QLatin1StringView("reduce_rtt"), QLatin1StringView("zero_rtt_handshake")}))) {
        out["zero_rtt_handshake"] = true;
    }
    TlsFacts facts = quicTlsFacts(link, {QLatin1StringView("sni")});
    // Of the schemes here, tuic alone reads this parameter, so it is set after the shared facts
    // are gathered.
    facts.disableSni = truthy(link.param(QLatin1StringView("disable_sni")));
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
    // Zero from mbpsParam covers a missing and an unreadable rate, so a link with "upmbps=100"
    // alone is refused.
    if (up == 0 || down == 0) {
        fail("missing upmbps or downmbps"); // the engine needs both
    }
    Json out = outboundBase("hysteria", link.name, link.where.host, portOf(link.where.port));
    out["up_mbps"] = up;
    out["down_mbps"] = down;
    // "obfs" just names the mode and is checked; the text the engine needs comes from "obfsParam",
    // which is carried over even when no mode is named.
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
    // "peer" comes before "sni" here, the reverse of hysteria2Of, so it wins when a link has both.
    out["tls"] = tlsOf(quicTlsFacts(link, {QLatin1StringView("peer"), QLatin1StringView("sni")}));
    return out;
}

Json outboundOf(const QString &scheme, const QString &text)
{
    // These two take the raw text: a vmess body is base64 that linkOf would cut as if it were an
    // address, and ss needs linkOf's other mode.
    if (scheme == QLatin1StringView("vmess")) {
        return vmessOf(text);
    }
    if (scheme == QLatin1StringView("ss")) {
        return shadowsocksOf(text);
    }
    static const QStringList known = {QStringLiteral("vless"),  QStringLiteral("trojan"), QStringLiteral("hysteria2"),
                                      QStringLiteral("hy2"),    QStringLiteral("tuic"),   QStringLiteral("hysteria"),
                                      QStringLiteral("anytls"), QStringLiteral("socks"),  QStringLiteral("socks5"),
                                      QStringLiteral("http"),   QStringLiteral("https")};
    // Checked before linkOf, so an unknown scheme is reported as such and not as a bad host or
    // port.
    if (!known.contains(scheme)) {
        fail("unknown scheme");
    }
    const Link link = linkOf(text);
    if (scheme == QLatin1StringView("anytls")) {
        return anytlsOf(link);
    }
    // A prefix is enough because the list above has let through just "socks" and "socks5"; the
    // same goes for "http" and "https" below.
    if (scheme.startsWith(QLatin1StringView("socks"))) {
        return socksOf(link);
    }
    if (scheme.startsWith(QLatin1StringView("http"))) {
        return httpOf(link, scheme == QLatin1StringView("https"));
    }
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
    // What remains is "hysteria2" and "hy2". A scheme added to the list without a branch of its
    // own would end up here as well.
    return hysteria2Of(link);
}

QString hostPortTag(const Json &outbound)
{
    // An IPv6 host was stored without brackets and gets them back, so the port stays readable:
    // "[2001:db8::1]:443".
    const QString host = QString::fromStdString(outbound.value("server", std::string()));
    const QString port = QString::number(outbound.value("server_port", 0));
    return (host.contains(u':') ? u'[' + host + u']' : host) + u':' + port;
}

} // namespace

QStringList shareLinksOfBody(const QString &body)
{
    const QString trimmed = body.trimmed();
    QString text = trimmed;
    // A body of plain links holds ":", which isn't base64, so decoding fails and the text is used
    // as it is. The same happens when the decoded bytes aren't UTF-8.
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
        // One line may give several links, hence the list. A line with neither a known link nor
        // "://" is passed over without a report.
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
    // One of the two members is filled on return: outbound on success, skipped with the reason
    // otherwise.
    ShareLinkResult result;
    const QString text = link.trimmed();
    const qsizetype sep = text.indexOf(u"://");
    // This also refuses an empty scheme, as in "://host". The code below relies on the separator
    // being there when it cuts the text after it.
    if (sep <= 0) {
        result.skipped = QStringLiteral("not a share link");
        return result;
    }
    const QString scheme = text.left(sep).toLower();
    // The scheme goes into the reason; a garbled one is cut short.
    const QString shown = scheme.left(16);
    try {
        Json outbound = outboundOf(scheme, text);
        // An empty tag means the link had no name. By now the outbound has its server and port,
        // from which hostPortTag makes one.
        if (outbound["tag"].get<std::string>().empty()) {
            outbound["tag"] = str(hostPortTag(outbound));
        }
        result.outbound = std::move(outbound);
    } catch (const Broken &broken) {
        result.skipped = shown + QStringLiteral(": ") + broken.reason;
    } catch (const std::exception &) {
        // Broken isn't a std::exception, so this catches the rest, such as an error thrown by the
        // JSON library. Its text isn't passed on.
        result.skipped = shown + QStringLiteral(": unreadable link");
    }
    return result;
}

namespace {

// The name a link writes itself: a vmess body's "ps", else the fragment.
QString writtenName(const QString &text)
{
    if (text.startsWith(QLatin1StringView("vmess://"), Qt::CaseInsensitive)) {
        if (const auto body = vmessBody(text)) {
            // An unreadable body or an empty "ps" falls through to the fragment, so this gives a
            // name even for a link that can't be converted.
            if (QString ps = memberText(*body, "ps"); !ps.isEmpty()) {
                return ps;
            }
        }
    }
    return uriFragment(text).trimmed();
}

} // namespace

QString shareLinkName(const QString &link)
{
    const QString text = link.trimmed();
    // The written name is tried first, as it needs no conversion and is there for broken links
    // too.
    if (QString name = writtenName(text); !name.isEmpty()) {
        return name;
    }
    // For a nameless link the tag is its host and port. If it can't be converted either, the
    // result is empty.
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
            // A link that gives no outbound has no host:port tag to fall back on.
            all.skipped << result.skipped;
            // Added even when empty, since the two lists are read by the same index.
            all.skippedNames << writtenName(link.trimmed());
            continue;
        }
        const QString name = QString::fromStdString((*result.outbound)["tag"].get<std::string>());
        QString tag = name;
        // Counts from the name as written until a tag is free, because each must be unique in the
        // document. The names "A", "A" and "A 2" become "A", "A 2" and "A 2 2".
        for (int n = 2; tags.contains(tag); ++n) {
            tag = name + u' ' + QString::number(n);
        }
        tags.insert(tag);
        (*result.outbound)["tag"] = str(tag);
        // Moved out last, after the tag has been read and rewritten.
        all.outbounds << std::move(*result.outbound);
    }
    return all;
}

} // namespace vexil::connection
