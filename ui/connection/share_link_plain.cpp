// The schemes whose links carry little beyond an address and a secret:
// anytls, socks and http(s).

#include "connection/share_link_pieces.h"

namespace vexil::connection::sharelink {

namespace {

// "user:pass", written plain or, as v2rayN writes socks links, as base64 of it.
void addCredentials(Json &out, const Link &link)
{
    if (!link.hasUserinfo) {
        return;
    }
    QString plain = percentDecoded(link.userinfo);
    if (!plain.contains(u':')) {
        if (const auto bytes = decodedBase64(plain)) {
            if (auto text = strictUtf8(*bytes); text && text->contains(u':')) {
                plain = *text;
            }
        }
    }
    const qsizetype colon = plain.indexOf(u':');
    const QString user = colon < 0 ? plain : plain.left(colon);
    const QString password = colon < 0 ? QString() : plain.mid(colon + 1);
    if (!user.isEmpty()) {
        out["username"] = str(user);
    }
    if (!password.isEmpty()) {
        out["password"] = str(password);
    }
}

} // namespace

Json anytlsOf(const Link &link)
{
    Json out = passwordOutbound("anytls", link);
    // anytls runs over TLS always; the engine refuses it without.
    TlsFacts facts;
    facts.serverName = link.firstParam({QLatin1StringView("sni"), QLatin1StringView("peer")});
    facts.insecure = insecureParam(link);
    facts.alpn = listOf(link.param(QLatin1StringView("alpn")));
    facts.fingerprint = link.param(QLatin1StringView("fp"));
    out["tls"] = tlsOf(facts);
    return out;
}

Json socksOf(const Link &link)
{
    Json out = outboundBase("socks", link.name, link.where.host, portOf(link.where.port));
    addCredentials(out, link);
    return out;
}

Json httpOf(const Link &link, bool overTls)
{
    Json out = outboundBase("http", link.name, link.where.host, portOf(link.where.port));
    addCredentials(out, link);
    if (overTls || truthy(link.param(QLatin1StringView("tls")))) {
        TlsFacts facts;
        facts.serverName = link.firstParam({QLatin1StringView("sni"), QLatin1StringView("peer")});
        facts.insecure = insecureParam(link);
        out["tls"] = tlsOf(facts);
    }
    return out;
}

} // namespace vexil::connection::sharelink
