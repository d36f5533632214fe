#include "outbound_constructors.h"

#include <QByteArray>
#include <QSet>

namespace standin {

namespace {

bool enabled(const Json *block)
{
    return block && boolOf(*block, "enabled");
}

// The uTLS client's switch of fingerprints (common/tls/utls_client.go); the
// empty text means chrome.
bool knownFingerprint(const QString &name)
{
    static const QSet<QString> names = {
        QString(),
        QStringLiteral("chrome"),
        QStringLiteral("chrome_psk"),
        QStringLiteral("chrome_psk_shuffle"),
        QStringLiteral("chrome_padding_psk_shuffle"),
        QStringLiteral("chrome_pq"),
        QStringLiteral("chrome_pq_psk"),
        QStringLiteral("firefox"),
        QStringLiteral("edge"),
        QStringLiteral("safari"),
        QStringLiteral("360"),
        QStringLiteral("qq"),
        QStringLiteral("ios"),
        QStringLiteral("android"),
        QStringLiteral("random"),
        QStringLiteral("randomized"),
    };
    return names.contains(name);
}

// tls.NewClient: Reality first, then uTLS (common/tls/client.go,
// reality_client.go, utls_client.go).
QString makeTls(const Json &tls)
{
    const Json *reality = member(tls, "reality");
    const Json *utls = member(tls, "utls");
    if (enabled(reality) && !enabled(utls)) {
        return QStringLiteral("uTLS is required by reality client");
    }
    if (enabled(utls)) {
        if (const QString fingerprint = stringOf(*utls, "fingerprint"); !knownFingerprint(fingerprint)) {
            return QStringLiteral("unknown uTLS fingerprint: ") + fingerprint;
        }
    }
    if (enabled(reality)) {
        const QByteArray key = QByteArray::fromBase64Encoding(stringOf(*reality, "public_key").toLatin1(),
                                                              QByteArray::Base64UrlEncoding
                                                                  | QByteArray::OmitTrailingEquals
                                                                  | QByteArray::AbortOnBase64DecodingErrors)
                                   .decoded;
        if (key.size() != 32) {
            return QStringLiteral("invalid public_key");
        }
        const QString shortId = stringOf(*reality, "short_id");
        if (shortId.size() % 2 != 0) {
            return QStringLiteral("decode short_id: encoding/hex: odd length hex string");
        }
        if (shortId.size() > 16) {
            return QStringLiteral("invalid short_id");
        }
    }
    return {};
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

} // namespace

QString constructOutbound(const Json &outbound, const QString &type)
{
    const Json *tls = member(outbound, "tls");
    // C.ErrTLSRequired, checked first by these constructors (protocol/<type>/outbound.go).
    static const QSet<QString> needTls = {QStringLiteral("hysteria"), QStringLiteral("hysteria2"),
                                          QStringLiteral("tuic"), QStringLiteral("anytls"),
                                          QStringLiteral("shadowtls")};
    if (needTls.contains(type) && !enabled(tls)) {
        return QStringLiteral("TLS required");
    }
    if (enabled(tls)) {
        if (QString problem = makeTls(*tls); !problem.isEmpty()) {
            return problem;
        }
    }
    if (type == QLatin1String("vless") || type == QLatin1String("vmess")) {
        // protocol/vless/outbound.go and protocol/vmess/outbound.go know these two.
        const QString encoding = stringOf(outbound, "packet_encoding");
        if (!encoding.isEmpty() && encoding != QLatin1String("packetaddr") && encoding != QLatin1String("xudp")) {
            return QStringLiteral("unknown packet encoding: ") + encoding;
        }
    }
    if (type == QLatin1String("hysteria2")) {
        if (const Json *obfs = member(outbound, "obfs")) {
            if (stringOf(*obfs, "password").isEmpty()) {
                return QStringLiteral("missing obfs password");
            }
            if (const QString kind = stringOf(*obfs, "type"); kind != QLatin1String("salamander")) {
                return QStringLiteral("unknown obfs type: ") + kind;
            }
        }
    }
    if (type == QLatin1String("hysteria2") || type == QLatin1String("hysteria")) {
        return parsePorts(outbound);
    }
    if (type == QLatin1String("shadowsocks")) {
        // transport/sip003/plugin.go registers only these two.
        const QString plugin = stringOf(outbound, "plugin");
        if (!plugin.isEmpty() && plugin != QLatin1String("obfs-local") && plugin != QLatin1String("v2ray-plugin")) {
            return QStringLiteral("plugin not found: ") + plugin;
        }
    }
    return {};
}

} // namespace standin
