/*
 * Takes share links apart and builds the pieces of an engine outbound from them. linkOf cuts a
 * link into a Link, whose query the helpers read through param and firstParam; outboundBase starts
 * the JSON object, and tlsOf and transportOf give the nested objects a builder adds to it. xrayTls
 * and transportParams sit between, filling TlsFacts and TransportFacts from the query, so those
 * two never see how a scheme spells its parameters. A value that would break the outbound raises
 * Broken, which abandons the link whole, while minor ones such as an unknown fingerprint are
 * dropped. The lookup tables are constant, so no state passes from one link to the next.
 */
#include "connection/share_link_pieces.h"

#include <QSet>
#include <QStringDecoder>

#include <algorithm>

namespace vexil::connection::sharelink {

namespace {

// The fingerprints the engine's uTLS knows; any other would stop it at start.
bool knownFingerprint(const QString &fp)
{
    // The match is exact and the entries are lower case, so the caller lowers the text first, as
    // tlsOf does.
    static const QSet<QString> known = {QStringLiteral("chrome"),  QStringLiteral("firefox"), QStringLiteral("edge"),
                                        QStringLiteral("safari"),  QStringLiteral("360"),     QStringLiteral("qq"),
                                        QStringLiteral("ios"),     QStringLiteral("android"), QStringLiteral("random"),
                                        QStringLiteral("randomized")};
    return known.contains(fp);
}

// Xray asks for early data inside the websocket path ("/ws?ed=2048"); the
// engine wants it as two fields, and the header Xray puts it in.
void takeEarlyData(QString &path, Json &transport)
{
    const qsizetype mark = path.indexOf(u'?');
    if (mark < 0) {
        return;
    }
    // Takes "ed" out of the path's query and keeps the other pairs in order: "/ws?ed=2048&x=1"
    // leaves the path "/ws?x=1" and sets max_early_data to 2048. With "ed" alone, the question
    // mark goes too.
    QStringList kept;
    int earlyData = 0;
    for (const QString &pair : path.mid(mark + 1).split(u'&', Qt::SkipEmptyParts)) {
        bool ok = false;
        // ok stays false for a pair that isn't "ed=", so such a pair lands in kept, as does an
        // "ed" with no positive number.
        const int value = pair.startsWith(QLatin1StringView("ed=")) ? pair.mid(3).toInt(&ok) : 0;
        if (ok && value > 0) {
            earlyData = value;
        } else {
            kept << pair;
        }
    }
    // Without a usable "ed" the path stays exactly as written, since rejoining the pairs could
    // alter it.
    if (earlyData == 0) {
        return;
    }
    path = path.left(mark) + (kept.isEmpty() ? QString() : u'?' + kept.join(u'&'));
    transport["max_early_data"] = earlyData;
    transport["early_data_header_name"] = "Sec-WebSocket-Protocol";
}

} // namespace

// Being noreturn, this lets a caller dereference an optional right after the check that calls it,
// as vmessOf does with its body.
[[noreturn]] void fail(const char *reason) { throw Broken{QString::fromUtf8(reason)}; }

Json str(const QString &text) { return text.toStdString(); }

QString percentDecoded(QStringView text)
{
    // The text goes to UTF-8 first so that letters written unescaped survive beside escaped ones.
    // Escapes that don't form valid UTF-8 become replacement characters here; strictUtf8 is the
    // one that reports them.
    return QString::fromUtf8(QByteArray::fromPercentEncoding(text.toUtf8()));
}

QString formDecoded(QString text)
{
    // The plus signs must go before the escapes are decoded, or an escaped plus would turn into a
    // space: "a+b%2Bc" gives "a b+c".
    return percentDecoded(text.replace(u'+', u' '));
}

std::optional<QString> strictUtf8(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end of the input count as an error instead of
    // being held back for a next call. The decoding itself runs when the result is turned into a
    // QString, so hasError means something only after that line.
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
    // Everything is brought to one form, the standard alphabet with full padding, so that a single
    // strict decode can follow.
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
    // Four characters carry three bytes, so a remainder of one can't come from whole bytes. An "="
    // still present after the trailing ones are gone stands in the middle of the text. Empty input
    // counts as not base64 too.
    if (compact.isEmpty() || compact.size() % 4 == 1 || compact.contains('=')) {
        return std::nullopt;
    }
    // Puts back the padding a panel may have dropped: "YWI" becomes "YWI=", which decodes to "ab".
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
    // Blank entries vanish and the rest are trimmed, so "h2, ,http/1.1" gives two items and an
    // empty parameter gives an empty list, which callers test to leave the field out.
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
    // Starts as an explicit array, so an empty list would come out as [] and not as null.
    Json list = Json::array();
    for (const QString &item : items) {
        list.push_back(str(item));
    }
    return list;
}

int portOf(const QString &text)
{
    // An absent port gets a reason of its own, apart from a malformed one.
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

HostPort hostPortOf(const QString &text)
{
    HostPort hp;
    // An IPv6 address has colons of its own, so the brackets mark where it ends:
    // "[2001:db8::1]:443" gives the host "2001:db8::1", without brackets, and the port "443".
    // After the bracket there may be a colon or nothing.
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
    // Only the host is required here. The port may stay empty or hold a list, because portOf
    // judges it later and hysteria2 has a default for it.
    if (hp.host.trimmed().isEmpty()) {
        fail("missing host");
    }
    return hp;
}

Link linkOf(const QString &text, bool mayBeOpaque)
{
    // The text must contain "://", which outboundOfShareLink checks before any builder runs. The
    // parts are cut from the back, fragment, then query, then path, so that a "/" or "@" inside a
    // later part can't be taken for a divider of the authority.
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
        // A query is form-encoded: PHP's urlencode, which the panels use,
        // writes a space as '+' and a plus as "%2B".
        for (const QString &pair : rest.mid(mark + 1).split(u'&', Qt::SkipEmptyParts)) {
            // Split at the first "=", before decoding, so a value may hold further ones:
            // "path=/a?x=1" keeps "/a?x=1". A pair without "=" becomes a key with an empty value,
            // which firstParam passes over.
            const qsizetype eq = pair.indexOf(u'=');
            link.query.append({formDecoded(eq >= 0 ? pair.left(eq) : pair),
                               eq >= 0 ? formDecoded(pair.mid(eq + 1)) : QString()});
        }
        rest.truncate(mark);
    }
    // The whole address is still encoded in this form, so where stays empty; shadowsocksOf fills
    // it after decoding.
    if (mayBeOpaque && !rest.contains(u'@')) {
        // base64 may hold '/', so nothing is cut but a closing slash
        while (rest.endsWith(u'/')) {
            rest.chop(1);
        }
        link.opaque = rest;
        return link;
    }
    // The search for the path starts after the last "@", since a base64 userinfo may hold a slash:
    // in "a/b@host:443/x" only "/x" is cut. Without an "@" lastIndexOf gives -1 and the search
    // starts at 0.
    if (const qsizetype slash = rest.indexOf(u'/', rest.lastIndexOf(u'@') + 1); slash >= 0) {
        rest.truncate(slash);
    }
    // The last "@" divides, so one left unescaped in a password stays part of the userinfo.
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
    // The tag may be empty at this point; outboundOfShareLink then replaces it with the host and
    // port.
    Json out = Json::object();
    out["type"] = type;
    out["tag"] = str(name);
    out["server"] = str(host);
    out["server_port"] = port;
    return out;
}

Json passwordOutbound(const char *type, const Link &link)
{
    const QString password = percentDecoded(link.userinfo);
    if (password.isEmpty()) {
        fail("missing password");
    }
    Json out = outboundBase(type, link.name, link.where.host, portOf(link.where.port));
    out["password"] = str(password);
    return out;
}

// ---- TLS ------------------------------------------------------------------

Json tlsOf(const TlsFacts &facts)
{
    // A fact that isn't set leaves its field out instead of writing an empty or false one.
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
        // With reality and an unknown fingerprint, uTLS is enabled with no name. Without reality
        // an unknown fingerprint is dropped along with the whole "utls" object.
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
        // A key is 32 bytes, which is 43 characters of unpadded base64url.
        if (facts.publicKey.isEmpty() || !key || key.decoded.size() != 32) {
            fail("bad reality public key");
        }
        static const QString hex = QStringLiteral("0123456789abcdefABCDEF");
        const bool hexOnly = std::all_of(facts.shortId.cbegin(), facts.shortId.cend(),
                                         [](QChar c) { return hex.contains(c); });
        // Two hex digits make a byte, hence the even length, and 16 digits are the 8 bytes at
        // most. An empty id passes all three tests and is left out below.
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
    // The first spelling that isn't empty decides, even when it says no:
    // "allowInsecure=0&insecure=1" gives false.
    return truthy(link.firstParam({QLatin1StringView("allowInsecure"), QLatin1StringView("insecure"),
                                   QLatin1StringView("allow_insecure")}));
}

// ---- V2Ray transports -------------------------------------------------------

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
        // The disguise may list several paths, but the engine's field takes one, so "/a,/b" gives
        // "/a".
        if (const QStringList paths = listOf(facts.path); !paths.isEmpty()) {
            transport["path"] = str(paths.first());
        }
        return transport;
    }
    if (network == QLatin1StringView("ws")) {
        transport["type"] = "ws";
        // A copy, because takeEarlyData shortens the path while the facts are const.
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
        // One string here, unlike the list the "http" type takes, so further hosts are dropped.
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
    // Filled by position, so the order must follow the fields of TransportFacts. In a link's query
    // "type" names the network, while the disguise is "headerType".
    return {link.param(QLatin1StringView("type")), link.param(QLatin1StringView("headerType")),
            link.param(QLatin1StringView("host")), link.param(QLatin1StringView("path")),
            link.param(QLatin1StringView("serviceName"))};
}

std::optional<Json> xrayTls(const Link &link, bool tlsByDefault)
{
    const QString security = link.param(QLatin1StringView("security")).toLower();
    const bool reality = security == QLatin1StringView("reality");
    // With tlsByDefault this branch is never entered, so the result always holds a value; trojanOf
    // dereferences it on that ground. Otherwise an empty or "none" security means no TLS, and an
    // unknown one such as "xtls" costs the link, as going on without it would drop the encryption
    // unnoticed.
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
    // Copied whatever the security is; tlsOf looks at the key and the short id only for reality.
    facts.publicKey = link.param(QLatin1StringView("pbk"));
    facts.shortId = link.param(QLatin1StringView("sid"));
    return tlsOf(facts);
}

} // namespace vexil::connection::sharelink
