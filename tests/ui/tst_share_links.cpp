// Share links and base64 subscription bodies to engine outbounds: one row per
// link shape with the whole outbound expected, the broken links that must be
// skipped with a reason, and the body forms panels really send.

#include "connection/share_links.h"

#include <QTest>

#include <nlohmann/json.hpp>

using namespace vexil::connection;
using namespace Qt::StringLiterals;

namespace {

const QString kUuid = QStringLiteral("6f1c3a52-90b4-4d7e-a1c8-2b5e7f9d0c11");
// 32 bytes, unpadded URL-safe base64, as a REALITY public key is written.
const QString kRealityKey = QStringLiteral("BwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSY");

QString b64(const QByteArray &bytes, QByteArray::Base64Options options = QByteArray::Base64Encoding)
{
    return QString::fromLatin1(bytes.toBase64(options));
}

QString vmessLink(const char *body) { return QStringLiteral("vmess://") + b64(body); }

// Key order is the builder's business: compare as unordered JSON.
nlohmann::json unordered(const Json &value) { return nlohmann::json::parse(value.dump()); }

QStringList tagsOf(const QList<Json> &outbounds)
{
    QStringList tags;
    for (const Json &outbound : outbounds) {
        tags << QString::fromStdString(outbound.at("tag").get<std::string>());
    }
    return tags;
}

} // namespace

class TestShareLinks : public QObject {
    Q_OBJECT

private slots:
    void outbound_data();
    void outbound();
    void skipped_data();
    void skipped();
    void name_data();
    void name();
    void body_data();
    void body();
    void bodyWithoutLinks();
};

void TestShareLinks::outbound_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("expected");

    const QString u = kUuid;
    QTest::newRow("vless plain tcp")
        << u"vless://%1@203.0.113.10:443?encryption=none&type=tcp#plain"_s.arg(u)
        << uR"({"type":"vless","tag":"plain","server":"203.0.113.10","server_port":443,"uuid":"%1"})"_s.arg(u);
    QTest::newRow("vless reality vision")
        << u"vless://%1@r.example.net:443?security=reality&sni=www.example.com&fp=chrome&pbk=%2&sid=6ba85179e30d4fc2"
           u"&flow=xtls-rprx-vision&type=tcp&packetEncoding=xudp#R"_s.arg(u, kRealityKey)
        << uR"({"type":"vless","tag":"R","server":"r.example.net","server_port":443,"uuid":"%1",
               "flow":"xtls-rprx-vision","packet_encoding":"xudp",
               "tls":{"enabled":true,"server_name":"www.example.com","utls":{"enabled":true,"fingerprint":"chrome"},
                      "reality":{"enabled":true,"public_key":"%2","short_id":"6ba85179e30d4fc2"}}})"_s.arg(u, kRealityKey);
    // The engine refuses a REALITY client without uTLS, named fingerprint or not.
    QTest::newRow("vless reality without fingerprint")
        << u"vless://%1@r.example.net:443?security=reality&pbk=%2#R"_s.arg(u, kRealityKey)
        << uR"({"type":"vless","tag":"R","server":"r.example.net","server_port":443,"uuid":"%1",
               "tls":{"enabled":true,"utls":{"enabled":true},"reality":{"enabled":true,"public_key":"%2"}}})"_s.arg(
               u, kRealityKey);
    QTest::newRow("vless tls ws early data")
        << u"vless://%1@cdn.example.org:443?security=tls&sni=cdn.example.org&alpn=h2%2Chttp%2F1.1&allowInsecure=1"
           u"&fp=firefox&type=ws&host=front.example.org&path=%2Fray%3Fed%3D2048#ws"_s.arg(u)
        << uR"({"type":"vless","tag":"ws","server":"cdn.example.org","server_port":443,"uuid":"%1",
               "tls":{"enabled":true,"server_name":"cdn.example.org","insecure":true,"alpn":["h2","http/1.1"],
                      "utls":{"enabled":true,"fingerprint":"firefox"}},
               "transport":{"type":"ws","path":"/ray","headers":{"Host":"front.example.org"},
                            "max_early_data":2048,"early_data_header_name":"Sec-WebSocket-Protocol"}})"_s.arg(u);
    QTest::newRow("vless grpc")
        << u"vless://%1@g.example.org:2053?security=tls&type=grpc&serviceName=tunnel&mode=gun#g"_s.arg(u)
        << uR"({"type":"vless","tag":"g","server":"g.example.org","server_port":2053,"uuid":"%1",
               "tls":{"enabled":true},"transport":{"type":"grpc","service_name":"tunnel"}})"_s.arg(u);
    QTest::newRow("vless h2")
        << u"vless://%1@h.example.org:443?security=tls&type=http&host=a.example.org,b.example.org&path=%2Fh2#h"_s.arg(u)
        << uR"({"type":"vless","tag":"h","server":"h.example.org","server_port":443,"uuid":"%1","tls":{"enabled":true},
               "transport":{"type":"http","host":["a.example.org","b.example.org"],"path":"/h2"}})"_s.arg(u);
    QTest::newRow("vless httpupgrade")
        << u"vless://%1@up.example.org:80?type=httpupgrade&host=up.example.org&path=%2Fup#up"_s.arg(u)
        << uR"({"type":"vless","tag":"up","server":"up.example.org","server_port":80,"uuid":"%1",
               "transport":{"type":"httpupgrade","host":"up.example.org","path":"/up"}})"_s.arg(u);
    QTest::newRow("vless tcp http header")
        << u"vless://%1@t.example.org:8080?type=tcp&headerType=http&host=www.example.com&path=%2Findex#t"_s.arg(u)
        << uR"({"type":"vless","tag":"t","server":"t.example.org","server_port":8080,"uuid":"%1",
               "transport":{"type":"http","host":["www.example.com"],"path":"/index"}})"_s.arg(u);
    // No name: the tag is the endpoint, the IPv6 host bracketed there only.
    QTest::newRow("vless ipv6 unnamed")
        << u"vless://%1@[2001:db8::1]:8443?security=none"_s.arg(u)
        << uR"({"type":"vless","tag":"[2001:db8::1]:8443","server":"2001:db8::1","server_port":8443,"uuid":"%1"})"_s.arg(u);
    QTest::newRow("vless percent-escaped name")
        << u"vless://%1@n.example.org:443#%E9%A6%99%E6%B8%AF%2001%20%7C%20IPLC"_s.arg(u)
        << uR"({"type":"vless","tag":"香港 01 | IPLC","server":"n.example.org","server_port":443,"uuid":"%1"})"_s.arg(u);
    QTest::newRow("vless emoji name")
        << u"vless://%1@n.example.org:443#%F0%9F%87%AF%F0%9F%87%B5%20Tokyo"_s.arg(u)
        << uR"({"type":"vless","tag":"🇯🇵 Tokyo","server":"n.example.org","server_port":443,"uuid":"%1"})"_s.arg(u);

    QTest::newRow("vmess ws tls, numbers as strings")
        << vmessLink(R"({"v":"2","ps":"VM 东京","add":"vm.example.com","port":"443","id":"6f1c3a52-90b4-4d7e-a1c8-2b5e7f9d0c11",
                        "aid":"0","scy":"aes-128-gcm","net":"ws","type":"none","host":"vm.example.com","path":"/vm?ed=1024",
                        "tls":"tls","sni":"sni.example.com","alpn":"http/1.1","fp":"safari"})")
        << uR"({"type":"vmess","tag":"VM 东京","server":"vm.example.com","server_port":443,"uuid":"%1","security":"aes-128-gcm",
               "tls":{"enabled":true,"server_name":"sni.example.com","alpn":["http/1.1"],"utls":{"enabled":true,"fingerprint":"safari"}},
               "transport":{"type":"ws","path":"/vm","headers":{"Host":"vm.example.com"},
                            "max_early_data":1024,"early_data_header_name":"Sec-WebSocket-Protocol"}})"_s.arg(u);
    QTest::newRow("vmess legacy alter id as string")
        << vmessLink(R"({"v":"2","ps":"legacy","add":"198.51.100.4","port":10086,"id":"6f1c3a52-90b4-4d7e-a1c8-2b5e7f9d0c11",
                        "aid":"64","net":"tcp","type":"none","tls":""})")
        << uR"({"type":"vmess","tag":"legacy","server":"198.51.100.4","server_port":10086,"uuid":"%1",
               "security":"auto","alter_id":64})"_s.arg(u);
    QTest::newRow("vmess grpc, service name in path")
        << vmessLink(R"({"v":"2","ps":"g","add":"g.example.com","port":443,"id":"6f1c3a52-90b4-4d7e-a1c8-2b5e7f9d0c11","aid":0,
                        "net":"grpc","path":"svc","tls":"tls"})")
        << uR"({"type":"vmess","tag":"g","server":"g.example.com","server_port":443,"uuid":"%1","security":"auto",
               "tls":{"enabled":true},"transport":{"type":"grpc","service_name":"svc"}})"_s.arg(u);
    QTest::newRow("vmess tcp http header")
        << vmessLink(R"({"v":"2","ps":"h","add":"h.example.com","port":80,"id":"6f1c3a52-90b4-4d7e-a1c8-2b5e7f9d0c11",
                        "net":"tcp","type":"http","host":"a.example.com,b.example.com","path":"/"})")
        << uR"({"type":"vmess","tag":"h","server":"h.example.com","server_port":80,"uuid":"%1","security":"auto",
               "transport":{"type":"http","host":["a.example.com","b.example.com"],"path":"/"}})"_s.arg(u);

    QTest::newRow("trojan tls")
        << u"trojan://p%40ss%3Aword@tj.example.com:443?sni=sni.example.com&allowInsecure=1&alpn=h2&fp=ios#TJ"_s
        << uR"({"type":"trojan","tag":"TJ","server":"tj.example.com","server_port":443,"password":"p@ss:word",
               "tls":{"enabled":true,"server_name":"sni.example.com","insecure":true,"alpn":["h2"],
                      "utls":{"enabled":true,"fingerprint":"ios"}}})"_s;
    QTest::newRow("trojan peer ws")
        << u"trojan://secret@tj.example.com:8443?peer=peer.example.com&type=ws&path=%2Ftj#TJ"_s
        << uR"({"type":"trojan","tag":"TJ","server":"tj.example.com","server_port":8443,"password":"secret",
               "tls":{"enabled":true,"server_name":"peer.example.com"},"transport":{"type":"ws","path":"/tj"}})"_s;

    QTest::newRow("ss base64 userinfo, url-safe unpadded")
        << u"ss://%1@ss.example.com:8388#SS"_s.arg(
               b64("aes-256-gcm:correct horse>?", QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))
        << uR"({"type":"shadowsocks","tag":"SS","server":"ss.example.com","server_port":8388,
               "method":"aes-256-gcm","password":"correct horse>?"})"_s;
    QTest::newRow("ss 2022 plain userinfo")
        << u"ss://2022-blake3-aes-128-gcm:AAECAwQFBgcICQoLDA0ODw%3D%3D@[2001:db8::7]:9000#ss22"_s
        << uR"({"type":"shadowsocks","tag":"ss22","server":"2001:db8::7","server_port":9000,
               "method":"2022-blake3-aes-128-gcm","password":"AAECAwQFBgcICQoLDA0ODw=="})"_s;
    QTest::newRow("ss obfs plugin")
        << u"ss://%1@ss.example.com:8388/?plugin=obfs-local%3Bobfs%3Dhttp%3Bobfs-host%3Dwww.example.com#obfs"_s.arg(
               b64("chacha20-ietf-poly1305:pw"))
        << uR"({"type":"shadowsocks","tag":"obfs","server":"ss.example.com","server_port":8388,
               "method":"chacha20-ietf-poly1305","password":"pw","plugin":"obfs-local",
               "plugin_opts":"obfs=http;obfs-host=www.example.com"})"_s;
    QTest::newRow("ss v2ray-plugin")
        << u"ss://%1@ss.example.com:443?plugin=v2ray-plugin%3Btls%3Bhost%3Dcdn.example.com#v2"_s.arg(
               b64("aes-128-gcm:pw"))
        << uR"({"type":"shadowsocks","tag":"v2","server":"ss.example.com","server_port":443,"method":"aes-128-gcm",
               "password":"pw","plugin":"v2ray-plugin","plugin_opts":"tls;host=cdn.example.com"})"_s;
    // The whole of it in base64, a "/" and an "@" in the password included.
    QTest::newRow("ss legacy whole base64")
        << u"ss://%1#legacy"_s.arg(b64("chacha20-ietf-poly1305:old/secret@198.51.100.7:8389"))
        << uR"({"type":"shadowsocks","tag":"legacy","server":"198.51.100.7","server_port":8389,
               "method":"chacha20-ietf-poly1305","password":"old/secret"})"_s;

    QTest::newRow("hysteria2 port range and obfs")
        << u"hysteria2://pass%3Aword@hy.example.com:443,5000-6000/?obfs=salamander&obfs-password=pepper"
           u"&sni=real.example.com&insecure=1&pinSHA256=deadbeef#HY2"_s
        << uR"({"type":"hysteria2","tag":"HY2","server":"hy.example.com","server_port":443,
               "server_ports":["443:443","5000:6000"],"obfs":{"type":"salamander","password":"pepper"},
               "password":"pass:word","tls":{"enabled":true,"server_name":"real.example.com","insecure":true}})"_s;
    QTest::newRow("hysteria2 hopping range as mport")
        << u"hysteria2://pw@hy.example.com:8443/?sni=hy.example.com&insecure=0&mport=20000-30000,8443#hop"_s
        << uR"({"type":"hysteria2","tag":"hop","server":"hy.example.com","server_port":8443,
               "server_ports":["8443:8443","20000:30000"],"password":"pw",
               "tls":{"enabled":true,"server_name":"hy.example.com"}})"_s;
    QTest::newRow("hy2 default port and bandwidth")
        << u"hy2://letmein@hy.example.com/?sni=hy.example.com&upmbps=30&downmbps=150#short"_s
        << uR"({"type":"hysteria2","tag":"short","server":"hy.example.com","server_port":443,"up_mbps":30,
               "down_mbps":150,"password":"letmein","tls":{"enabled":true,"server_name":"hy.example.com"}})"_s;

    QTest::newRow("tuic")
        << u"tuic://%1:pa%3Ass@tuic.example.com:8443?congestion_control=bbr&alpn=h3&sni=tuic.example.com"
           u"&udp_relay_mode=quic&allow_insecure=1&reduce_rtt=1#TUIC"_s.arg(u)
        << uR"({"type":"tuic","tag":"TUIC","server":"tuic.example.com","server_port":8443,"uuid":"%1","password":"pa:ss",
               "congestion_control":"bbr","udp_relay_mode":"quic","zero_rtt_handshake":true,
               "tls":{"enabled":true,"server_name":"tuic.example.com","insecure":true,"alpn":["h3"]}})"_s.arg(u);

    QTest::newRow("hysteria v1")
        << u"hysteria://hy1.example.com:8443?protocol=udp&auth=token&peer=sni.example.com&insecure=1&upmbps=50"
           u"&downmbps=200&alpn=hysteria&obfs=xplus&obfsParam=salt#HY1"_s
        << uR"({"type":"hysteria","tag":"HY1","server":"hy1.example.com","server_port":8443,"up_mbps":50,"down_mbps":200,
               "obfs":"salt","auth_str":"token",
               "tls":{"enabled":true,"server_name":"sni.example.com","insecure":true,"alpn":["hysteria"]}})"_s;

    // Xboard writes VLESS links with PHP's urlencode (http_build_query and the
    // name): a space is '+', a plus "%2B".
    QTest::newRow("vless written by urlencode")
        << u"vless://%1@x.example.com:443?type=ws&encryption=none&path=%2Fmy+path&host=x.example.com#%E9%A6%99%E6%B8%AF+1%2B"_s.arg(u)
        << uR"({"type":"vless","tag":"香港 1+","server":"x.example.com","server_port":443,"uuid":"%1",
               "transport":{"type":"ws","path":"/my path","headers":{"Host":"x.example.com"}}})"_s.arg(u);
    QTest::newRow("anytls")
        << u"anytls://pa%2Bss@at.example.com:8443?sni=at.example.com&insecure=1#AnyTLS"_s
        << uR"({"type":"anytls","tag":"AnyTLS","server":"at.example.com","server_port":8443,"password":"pa+ss",
               "tls":{"enabled":true,"server_name":"at.example.com","insecure":true}})"_s;
    QTest::newRow("socks, credentials in base64")
        << u"socks://%1@s.example.com:1080#S5"_s.arg(b64("alice:hunter2"))
        << uR"({"type":"socks","tag":"S5","server":"s.example.com","server_port":1080,"username":"alice","password":"hunter2"})"_s;
    QTest::newRow("http")
        << u"http://alice:hunter2@p.example.com:8080#HTTP"_s
        << uR"({"type":"http","tag":"HTTP","server":"p.example.com","server_port":8080,"username":"alice","password":"hunter2"})"_s;
    QTest::newRow("https")
        << u"https://p.example.com:443?sni=front.example.com#TLS"_s
        << uR"({"type":"http","tag":"TLS","server":"p.example.com","server_port":443,
               "tls":{"enabled":true,"server_name":"front.example.com"}})"_s;
    QTest::newRow("tuic with hyphenated parameters")
        << u"tuic://%1:pw@tu.example.com:443?congestion-control=cubic&udp-relay-mode=quic&sni=tu.example.com#T"_s.arg(u)
        << uR"({"type":"tuic","tag":"T","server":"tu.example.com","server_port":443,"uuid":"%1","password":"pw",
               "congestion_control":"cubic","udp_relay_mode":"quic","tls":{"enabled":true,"server_name":"tu.example.com"}})"_s.arg(u);
    QTest::newRow("ss with Xboard's obfs plugin name")
        << u"ss://%1@ss.example.com:8388?plugin=obfs%3Bobfs%3Dhttp%3Bobfs-host%3Dw.example.com#O"_s.arg(b64("aes-128-gcm:pw"))
        << uR"({"type":"shadowsocks","tag":"O","server":"ss.example.com","server_port":8388,"method":"aes-128-gcm",
               "password":"pw","plugin":"obfs-local","plugin_opts":"obfs=http;obfs-host=w.example.com"})"_s;
    // wyx2685 writes allowInsecure into the vmess body, as a number.
    QTest::newRow("vmess allowInsecure")
        << vmessLink(R"({"v":"2","ps":"W","add":"w.example.com","port":443,"id":"6f1c3a52-90b4-4d7e-a1c8-2b5e7f9d0c11",
                        "aid":0,"net":"tcp","type":"none","tls":"tls","allowInsecure":1})")
        << uR"({"type":"vmess","tag":"W","server":"w.example.com","server_port":443,"uuid":"%1","security":"auto",
               "tls":{"enabled":true,"insecure":true}})"_s.arg(u);
    QTest::newRow("vmess skip-cert-verify")
        << vmessLink(R"({"v":"2","ps":"W","add":"w.example.com","port":443,"id":"6f1c3a52-90b4-4d7e-a1c8-2b5e7f9d0c11",
                        "net":"tcp","tls":"tls","skip-cert-verify":true})")
        << uR"({"type":"vmess","tag":"W","server":"w.example.com","server_port":443,"uuid":"%1","security":"auto",
               "tls":{"enabled":true,"insecure":true}})"_s.arg(u);
}

void TestShareLinks::outbound()
{
    QFETCH(QString, link);
    QFETCH(QString, expected);
    const ShareLinkResult result = outboundOfShareLink(link);
    QVERIFY2(result.outbound, qPrintable(u"skipped: "_s + result.skipped));
    QVERIFY(result.skipped.isEmpty());
    const nlohmann::json got = unordered(*result.outbound);
    const nlohmann::json want = nlohmann::json::parse(expected.toStdString());
    QVERIFY2(got == want, qPrintable(u"\n  got:  %1\n  want: %2"_s.arg(QString::fromStdString(got.dump()),
                                                                           QString::fromStdString(want.dump()))));
}

void TestShareLinks::skipped_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("secret"); // must not show in the reason

    const QString u = kUuid;
    QTest::newRow("no host") << u"vless://%1@:443#x"_s.arg(u) << u"vless: missing host"_s << u;
    QTest::newRow("port 0") << u"vless://%1@v.example.com:0#x"_s.arg(u) << u"vless: bad port"_s << u;
    QTest::newRow("port 70000") << u"trojan://hunter2@t.example.com:70000"_s << u"trojan: bad port"_s << u"hunter2"_s;
    QTest::newRow("port not a number") << u"tuic://%1:pw@t.example.com:+443"_s.arg(u) << u"tuic: bad port"_s << u;
    QTest::newRow("no port") << u"trojan://hunter2@t.example.com"_s << u"trojan: missing port"_s << u"hunter2"_s;
    QTest::newRow("missing uuid") << u"vless://@v.example.com:443"_s << u"vless: missing uuid"_s << QString();
    QTest::newRow("vmess bad base64") << u"vmess://eyJhZGQiOi*?!"_s << u"vmess: bad base64 body"_s << QString();
    QTest::newRow("vmess body not JSON") << vmessLink("add=v.example.com") << u"vmess: bad base64 body"_s << QString();
    QTest::newRow("vmess without id")
        << vmessLink(R"({"add":"v.example.com","port":443})") << u"vmess: missing uuid"_s << QString();
    QTest::newRow("unknown scheme") << u"wireguard://alice:hunter2@s.example.com:1080"_s << u"wireguard: unknown scheme"_s
                                    << u"hunter2"_s;
    QTest::newRow("not a link") << u"just words"_s << u"not a share link"_s << QString();
    QTest::newRow("vless with Xray encryption")
        << u"vless://%1@e.example.com:443?encryption=mlkem768x25519plus.native.0rtt.c2VjcmV0#E"_s.arg(u)
        << u"vless: unsupported encryption (sing-box speaks VLESS without encryption only)"_s << u"c2VjcmV0"_s;
    QTest::newRow("trojan without password") << u"trojan://@t.example.com:443"_s << u"trojan: missing password"_s
                                             << QString();
    QTest::newRow("tuic without password") << u"tuic://%1@t.example.com:443"_s.arg(u) << u"tuic: missing password"_s
                                           << u;
    QTest::newRow("ss unknown cipher") << u"ss://%1@s.example.com:8388"_s.arg(b64("rot13:hunter2"))
                                       << u"ss: unsupported cipher"_s << u"hunter2"_s;
    QTest::newRow("ss broken base64 userinfo") << u"ss://%%%%@s.example.com:8388"_s << u"ss: bad base64 userinfo"_s
                                               << QString();
    QTest::newRow("ss plugin the engine lacks")
        << u"ss://%1@s.example.com:8388?plugin=kcptun%3Bkey%3Dx"_s.arg(b64("aes-128-gcm:hunter2"))
        << u"ss: unsupported plugin"_s << u"hunter2"_s;
    QTest::newRow("hy2 obfs without password")
        << u"hy2://hunter2@h.example.com:443?obfs=salamander"_s << u"hy2: obfs without password"_s << u"hunter2"_s;
    QTest::newRow("hy2 obfs the engine lacks")
        << u"hysteria2://hunter2@h.example.com:443?obfs=gecko&obfs-password=x"_s << u"hysteria2: unsupported obfs"_s
        << u"hunter2"_s;
    QTest::newRow("hy2 reversed range") << u"hy2://hunter2@h.example.com:6000-5000"_s << u"hy2: bad port range"_s
                                        << u"hunter2"_s;
    QTest::newRow("reality key of the wrong size")
        << u"vless://%1@v.example.com:443?security=reality&pbk=c2hvcnQ"_s.arg(u) << u"vless: bad reality public key"_s
        << u;
    QTest::newRow("reality odd short id")
        << u"vless://%1@v.example.com:443?security=reality&pbk=%2&sid=abc"_s.arg(u, kRealityKey)
        << u"vless: bad reality short id"_s << u;
    QTest::newRow("transport the engine lacks") << u"vless://%1@v.example.com:443?type=kcp"_s.arg(u)
                                                << u"vless: unsupported transport kcp"_s << u;
    QTest::newRow("flow the engine lacks") << u"vless://%1@v.example.com:443?flow=xtls-rprx-direct"_s.arg(u)
                                           << u"vless: unsupported flow"_s << u;
    QTest::newRow("hysteria over faketcp")
        << u"hysteria://h.example.com:443?protocol=faketcp&upmbps=1&downmbps=1&auth=hunter2"_s
        << u"hysteria: unsupported protocol"_s << u"hunter2"_s;
    QTest::newRow("hysteria without bandwidth") << u"hysteria://h.example.com:443?auth=hunter2"_s
                                                << u"hysteria: missing upmbps or downmbps"_s << u"hunter2"_s;
    QTest::newRow("unclosed IPv6") << u"vless://%1@[2001:db8::1:443"_s.arg(u) << u"vless: bad IPv6 address"_s << u;
}

void TestShareLinks::skipped()
{
    QFETCH(QString, link);
    QFETCH(QString, reason);
    QFETCH(QString, secret);
    const ShareLinkResult result = outboundOfShareLink(link);
    QVERIFY2(!result.outbound, result.outbound ? result.outbound->dump().c_str() : "");
    QCOMPARE(result.skipped, reason);
    if (!secret.isEmpty()) {
        QVERIFY(!result.skipped.contains(secret));
    }
}

void TestShareLinks::name_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("name");
    QTest::newRow("fragment") << u"trojan://pw@t.example.com:443#%20Osaka%2002%20"_s << u"Osaka 02"_s;
    QTest::newRow("vmess ps over fragment")
        << vmessLink(R"({"ps":"首尔","add":"v.example.com","port":443,"id":"x"})") + u"#other"_s << u"首尔"_s;
    QTest::newRow("vmess without ps") << vmessLink(R"({"add":"v.example.com","port":443,"id":"x"})") + u"#frag"_s
                                      << u"frag"_s;
    QTest::newRow("unnamed") << u"hy2://pw@[2001:db8::2]:8443"_s << u"[2001:db8::2]:8443"_s;
    QTest::newRow("broken and unnamed") << u"vless://@v.example.com:443"_s << QString();
}

void TestShareLinks::name()
{
    QFETCH(QString, link);
    QFETCH(QString, name);
    QCOMPARE(shareLinkName(link), name);
}

void TestShareLinks::body_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<QStringList>("skipped");

    const QByteArray two = "vless://" + kUuid.toLatin1() + "@a.example.com:443?security=tls#A\n"
                           "trojan://pw@b.example.com:443#B\n";
    const QString padded = b64(two);
    QVERIFY(padded.endsWith(u'=')); // the fixture must carry padding to test it
    QTest::newRow("standard base64, padded") << padded << QStringList{u"A"_s, u"B"_s} << QStringList();

    const QByteArray urlSafe = "hy2://pw@c.example.com:443/?sni=c.example.com&obfs=salamander&obfs-password=>>>#C?\n"
                               "trojan://pw@d.example.com:443#D~\n";
    const QString unpadded = b64(urlSafe, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    QVERIFY(unpadded.contains(u'-') || unpadded.contains(u'_'));
    QVERIFY(b64(urlSafe).endsWith(u'='));
    QTest::newRow("url-safe base64, unpadded") << unpadded << QStringList{u"C?"_s, u"D~"_s} << QStringList();

    QByteArray many;
    QStringList manyTags;
    for (int i = 1; i <= 6; ++i) {
        many += "ss://" + QByteArray("aes-128-gcm:pw").toBase64() + "@e" + QByteArray::number(i)
                + ".example.com:8388#E" + QByteArray::number(i) + "\n";
        manyTags << u"E%1"_s.arg(i);
    }
    QString wrapped;
    const QString flat = b64(many);
    for (qsizetype at = 0; at < flat.size(); at += 76) {
        wrapped += flat.mid(at, 76) + u"\r\n"_s;
    }
    QTest::newRow("base64 wrapped at 76 columns") << wrapped << manyTags << QStringList();

    QTest::newRow("plain lines, CRLF and blanks")
        << u"\r\n  trojan://pw@f.example.com:443#F  \r\n\r\n%1\r\n"_s.arg(
               vmessLink(R"({"ps":"G","add":"g.example.com","port":443,"id":"x"})"))
        << QStringList{u"F"_s, u"G"_s} << QStringList();

    const QString mixed = u"vless://%1@h.example.com:443#H\n"
                          u"vless://%1@:443#nohost\n"
                          u"wireguard://u:p@i.example.com:1080#I\n"
                          u"trojan://pw@j.example.com:99999#J\n"
                          u"tuic://%1:pw@k.example.com:443#K\n"_s.arg(kUuid);
    QTest::newRow("good and broken links") << b64(mixed.toUtf8()) << QStringList{u"H"_s, u"K"_s}
                                           << QStringList{u"vless: missing host"_s, u"wireguard: unknown scheme"_s,
                                                          u"trojan: bad port"_s};

    const QString repeated = u"trojan://pw@l1.example.com:443#HK\n"
                             u"trojan://pw@l2.example.com:443#HK\n"
                             u"trojan://pw@l3.example.com:443#HK 2\n"
                             u"trojan://pw@l4.example.com:443#HK\n"_s;
    QTest::newRow("repeated names") << b64(repeated.toUtf8())
                                    << QStringList{u"HK"_s, u"HK 2"_s, u"HK 2 2"_s, u"HK 3"_s} << QStringList();
}

void TestShareLinks::body()
{
    QFETCH(QString, body);
    QFETCH(QStringList, tags);
    QFETCH(QStringList, skipped);
    const ShareLinkOutbounds all = outboundsOfBody(body);
    QCOMPARE(tagsOf(all.outbounds), tags);
    QCOMPARE(all.skipped, skipped);
    QCOMPARE(shareLinksOfBody(body).size(), tags.size() + skipped.size());
}

void TestShareLinks::bodyWithoutLinks()
{
    QVERIFY(shareLinksOfBody(QString()).isEmpty());
    QVERIFY(shareLinksOfBody(b64("no links in here, only words\n")).isEmpty());
    // Base64 of bytes that are not text: taken as plain text, and holds no link.
    QVERIFY(shareLinksOfBody(b64(QByteArray("\xff\xfe\x00\x81", 4))).isEmpty());
    QVERIFY(outboundsOfBody(u"<html>Not found</html>"_s).outbounds.isEmpty());
}

QTEST_GUILESS_MAIN(TestShareLinks)
#include "tst_share_links.moc"
