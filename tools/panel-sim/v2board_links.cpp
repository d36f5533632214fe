// The share links of a V2Board-family panel's generic subscription, in the
// shapes its protocol class writes them: vmess as base64 of a PHP-encoded JSON
// body that alone carries the name, the others as URIs with the name as the
// fragment. Every credential is the user's uuid.

#include "v2board_flavour.h"

#include "panel_state.h"

#include <QCryptographicHash>
#include <QUrl>

namespace panelsim {

namespace {

QString encoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// PHP's json_encode: non-ASCII as \u escapes, "/" as "\/".
QByteArray phpJson(const Json &value)
{
    return QByteArray::fromStdString(value.dump(-1, ' ', true)).replace("/", "\\/");
}

// Reads its settings from the camel-case keys "networkSettings" and "tlsSettings", while vlessLink
// uses the underscored ones. The name goes into the JSON unencoded.
QString vmessLink(const SubscriptionLine &line, const QString &uuid)
{
    const Json &s = line.server;
    const Json settings = s.value("networkSettings", Json::object());
    const Json tls = s.value("tlsSettings", Json::object());
    Json body = {{"v", "2"},
                 {"ps", s.value("name", Json(""))},
                 {"add", toStd(line.host)},
                 {"port", std::to_string(line.port)},
                 {"id", toStd(uuid)},
                 {"aid", "0"},
                 {"net", s.value("network", Json("tcp"))},
                 {"type", "none"},
                 {"host", ""},
                 {"path", ""},
                 {"tls", jsonInt(s, "tls") != 0 ? "tls" : ""}};
    // The "sni" key exists only with TLS on and a server name set. The object test covers a record
    // that stores null there, as the default applies only to an absent key.
    if (jsonInt(s, "tls") != 0 && tls.is_object() && !jsonText(tls, "serverName").isEmpty()) {
        body["sni"] = tls["serverName"];
    }
    // For grpc the "path" field carries the service name. Any other network leaves path and host
    // empty, as set above.
    if (jsonText(s, "network") == QLatin1String("ws") && settings.is_object()) {
        body["path"] = settings.value("path", Json(""));
        body["host"] = settings.value("headers", Json::object()).value("Host", Json(""));
    } else if (jsonText(s, "network") == QLatin1String("grpc") && settings.is_object()) {
        body["path"] = settings.value("serviceName", Json(""));
    }
    return QStringLiteral("vmess://") + QString::fromLatin1(phpJson(body).toBase64());
}

// The "tls" number picks the security: 0 writes an empty value, 2 means REALITY, and any other
// value plain TLS. The name arrives already encoded from v2boardShareLinks.
QString vlessLink(const SubscriptionLine &line, const QString &uuid, const QString &name)
{
    const Json &s = line.server;
    const qint64 tls = jsonInt(s, "tls");
    const QString network = jsonText(s, "network");
    const Json tlsSettings = s.value("tls_settings", Json::object());
    const Json settings = s.value("network_settings", Json::object());
    const QString fingerprint = jsonText(tlsSettings, "fingerprint");
    QString out = QStringLiteral("vless://%1@%2:%3?type=%4&encryption=none&security=%5")
                      .arg(uuid, line.host)
                      .arg(line.port)
                      .arg(network, tls == 0 ? QString() : tls == 2 ? QStringLiteral("reality") : QStringLiteral("tls"));
    // Flow and server name are written only when a TLS layer exists; the public key and short id
    // are added for REALITY alone.
    if (tls != 0) {
        if (const QString flow = jsonText(s, "flow"); !flow.isEmpty()) {
            out += QStringLiteral("&flow=") + flow;
        }
        out += QStringLiteral("&sni=") + jsonText(tlsSettings, "server_name");
        if (tls == 2) {
            out += QStringLiteral("&pbk=%1&sid=%2").arg(jsonText(tlsSettings, "public_key"), jsonText(tlsSettings, "short_id"));
        }
    }
    // Plain TCP still writes its host and path parameters, both empty.
    if (network == QLatin1String("tcp")) {
        out += QStringLiteral("&headerType=none&host=&path=");
    } else if (network == QLatin1String("ws")) {
        out += QStringLiteral("&path=%1&host=%2")
                   .arg(encoded(jsonText(settings, "path")),
                        encoded(jsonText(settings.value("headers", Json::object()), "Host")));
    } else if (network == QLatin1String("grpc")) {
        out += QStringLiteral("&serviceName=%1&mode=gun").arg(encoded(jsonText(settings, "serviceName")));
    }
    // Sent whatever the security is, with "chrome" when the record names no fingerprint.
    out += QStringLiteral("&fp=") + (fingerprint.isEmpty() ? QStringLiteral("chrome") : fingerprint);
    return out + u'#' + name;
}

QString shadowsocksLink(const SubscriptionLine &line, const QString &uuid, const QString &name)
{
    const Json &s = line.server;
    const QString cipher = jsonText(s, "cipher");
    // Other ciphers use the uuid itself as the password.
    QString password = uuid;
    // The 2022 ciphers take a server key and a user key: base64 of the first
    // bytes of the MD5 of the line's creation time, and of the uuid.
    if (cipher.startsWith(QLatin1String("2022-blake3-"))) {
        const int size = cipher.contains(QLatin1String("256")) ? 32 : 16;
        // The key bytes are the characters of the hex text, not the raw digest: 32 characters can
        // fill a 32-byte key, where the digest has only 16 bytes. The uuid is cut the same way,
        // hyphens included, so 16 characters of it end inside its third group.
        const QByteArray md5 =
            QCryptographicHash::hash(QByteArray::number(jsonInt(s, "created_at")), QCryptographicHash::Md5).toHex();
        password = QString::fromLatin1(md5.left(size).toBase64()) + u':'
                   + QString::fromLatin1(uuid.toLatin1().left(size).toBase64());
    }
    // The URL-safe alphabet without padding keeps "/", "+" and "=" out of the part before the "@",
    // though the 2022 passwords inside contain ordinary base64.
    const QByteArray userinfo = (cipher + u':' + password)
                                    .toUtf8()
                                    .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // The name goes in last, since its percent escapes could be taken for placeholders by a later
    // arg() call.
    return QStringLiteral("ss://%1@%2:%3#%4").arg(QString::fromLatin1(userinfo), line.host).arg(line.port).arg(name);
}

QString trojanLink(const SubscriptionLine &line, const QString &uuid, const QString &name)
{
    const Json &s = line.server;
    const QString sni = encoded(jsonText(s, "server_name"));
    // Placeholder 5 stands twice, so the same name fills both "peer" and "sni". It is inserted
    // together with the line's name in one call, which keeps either one's escapes from being
    // replaced.
    return QStringLiteral("trojan://%1@%2:%3?allowInsecure=%4&peer=%5&sni=%5#%6")
        .arg(uuid, line.host)
        .arg(line.port)
        .arg(jsonInt(s, "allow_insecure"))
        .arg(sni, name);
}

// Serves both protocol versions, which share the type "hysteria"; a record without a version
// counts as 1 and gets the older scheme.
QString hysteriaLink(const SubscriptionLine &line, const QString &uuid, const QString &name)
{
    const Json &s = line.server;
    const QString sni = encoded(jsonText(s, "server_name"));
    if (jsonInt(s, "version", 1) == 2) {
        QString out = QStringLiteral("hysteria2://%1@%2:%3/?insecure=%4&sni=%5")
                          .arg(uuid, line.host)
                          .arg(line.port)
                          .arg(jsonInt(s, "insecure"))
                          .arg(sni);
        if (!jsonText(s, "obfs").isEmpty() && !jsonText(s, "obfs_password").isEmpty()) {
            out += QStringLiteral("&obfs=%1&obfs-password=%2").arg(jsonText(s, "obfs"), encoded(jsonText(s, "obfs_password")));
        }
        return out + u'#' + name;
    }
    // Up and down swap sides: the record names the server's, the link the client's.
    return QStringLiteral("hysteria://%1:%2/?protocol=udp&auth=%3&insecure=%4&peer=%5&upmbps=%6&downmbps=%7#%8")
        .arg(line.host)
        .arg(line.port)
        .arg(uuid)
        .arg(jsonInt(s, "insecure"))
        .arg(sni)
        .arg(jsonInt(s, "down_mbps"))
        .arg(jsonInt(s, "up_mbps"))
        .arg(name);
}

// The uuid fills both the user and the password place. Empty settings fall back to "cubic" and
// "native", so both parameters always carry a value.
QString tuicLink(const SubscriptionLine &line, const QString &uuid, const QString &name)
{
    const Json &s = line.server;
    const QString congestion = jsonText(s, "congestion_control");
    const QString relay = jsonText(s, "udp_relay_mode");
    return QStringLiteral("tuic://%1:%1@%2:%3?congestion_control=%4&udp_relay_mode=%5&alpn=h3&sni=%6#%7")
        .arg(uuid, line.host)
        .arg(line.port)
        .arg(congestion.isEmpty() ? QStringLiteral("cubic") : congestion,
             relay.isEmpty() ? QStringLiteral("native") : relay, encoded(jsonText(s, "server_name")), name);
}

} // namespace

// Chooses a writer by line type, joins the links and encodes the whole text once. Lines keep their
// order, and an empty list gives an empty result.
QByteArray v2boardShareLinks(const Json &user, const QList<SubscriptionLine> &lines)
{
    const QString uuid = jsonText(user, "uuid");
    QByteArray text;
    for (const SubscriptionLine &line : lines) {
        const QString type = jsonText(line.server, "type");
        // Encoded here once for the writers that put it in a fragment; encoding it again there
        // would turn each "%" into "%25". vmessLink reads the stored name itself.
        const QString name = encoded(jsonText(line.server, "name"));
        QString link;
        if (type == QLatin1String("vmess")) {
            link = vmessLink(line, uuid);
        } else if (type == QLatin1String("vless")) {
            link = vlessLink(line, uuid, name);
        } else if (type == QLatin1String("shadowsocks")) {
            link = shadowsocksLink(line, uuid, name);
        } else if (type == QLatin1String("trojan")) {
            link = trojanLink(line, uuid, name);
        } else if (type == QLatin1String("hysteria")) {
            link = hysteriaLink(line, uuid, name);
        } else if (type == QLatin1String("tuic")) {
            link = tuicLink(line, uuid, name);
        } else {
            continue; // the generic class writes nothing for a type it does not know
        }
        // The line ending follows every link, the last one too, and skipped types leave no blank
        // line.
        text += link.toUtf8() + "\r\n";
    }
    return text.toBase64();
}

} // namespace panelsim
