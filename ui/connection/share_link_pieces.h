#pragma once

// The pieces every share link is made of, shared by the per-scheme builders in
// share_links.cpp: taking a link apart, loose base64, and the engine's TLS and
// V2Ray transport objects as the Xray-style parameters describe them.

#include "connection/subscription.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <optional>
#include <utility>

namespace vexil::connection::sharelink {

// Why one link cannot become an outbound. Thrown by these pieces and the
// builders, always caught by outboundOfShareLink; never holds a credential.
struct Broken {
    QString reason;
};

struct HostPort {
    QString host;
    QString port; // as written: hysteria2 puts a list of ranges here
};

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

struct TransportFacts {
    QString network;
    QString headerType;
    QString host;
    QString path;
    QString serviceName;
};

[[noreturn]] void fail(const char *reason);
Json str(const QString &text);
Json jsonList(const QStringList &items);
QString percentDecoded(QStringView text);
// A query value: '+' is a space, "%2B" a plus.
QString formDecoded(QString text);
std::optional<QString> strictUtf8(const QByteArray &bytes);
// Either alphabet, padded or not, wrapped or not; nullopt for anything else.
std::optional<QByteArray> decodedBase64(QStringView text);
bool truthy(const QString &value);
QStringList listOf(const QString &commaList);
// 1 to 65535, digits only; a Broken otherwise.
int portOf(const QString &text);
HostPort hostPortOf(const QString &text);
// mayBeOpaque: an authority without "@" is kept whole in `opaque` (legacy ss).
Link linkOf(const QString &text, bool mayBeOpaque = false);
Json outboundBase(const char *type, const QString &name, const QString &host, int port);
// The base with the userinfo as the password, which must not be empty (trojan, anytls).
Json passwordOutbound(const char *type, const Link &link);

Json tlsOf(const TlsFacts &facts);
bool insecureParam(const Link &link);
// nullopt for plain TCP; a Broken for a transport the engine has no client for.
std::optional<Json> transportOf(const TransportFacts &facts);
TransportFacts transportParams(const Link &link);
// TLS or REALITY as the Xray share link spells it, for vless and trojan.
std::optional<Json> xrayTls(const Link &link, bool tlsByDefault);

// The schemes of share_link_plain.cpp.
Json anytlsOf(const Link &link);
Json socksOf(const Link &link);
Json httpOf(const Link &link, bool overTls);

} // namespace vexil::connection::sharelink
