// Subscriptions as the panels' generators write them (Xboard SingBox.php and
// General.php, V2Board's General.php, wyx2685's sing-box class), read, fitted
// to the engine release and built in proxy and TUN mode. Per line: the
// outbound it becomes, or why it is left out; every build must pass the strict
// stand-in's check of both releases, because one refused outbound would stop
// every line of the subscription.

#include "connection/config_builder.h"
#include "connection/engine_refusals.h"
#include "connection/line.h"
#include "connection/subscription.h"
#include "panel/panel_errors.h"

#include "test_support.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

using namespace vexil;
using namespace vexil::connection;
using namespace Qt::StringLiterals;

class TestPanelSubscriptions : public QObject {
    Q_OBJECT

private slots:
    void lines_data();
    void lines();
    void tableAgreesWithTheEngine_data();
    void tableAgreesWithTheEngine();
    void noPathOfThisMachineReachesTheEngine_data();
    void noPathOfThisMachineReachesTheEngine();
};

namespace {

const char kUuid[] = "bf000d23-0752-40b4-affe-68f7707a9661";

// The template around the servers: Xboard's default sing-box template in shape
// (a selector and an urltest over every server, typed DNS, rule sets, a mixed
// inbound with the legacy sniff field of its older copies).
QString xboardDocument(const QString &servers, const QString &names)
{
    return uR"({
  "log": {"level": "info", "timestamp": true},
  "dns": {"servers": [{"type": "https", "tag": "remote", "server": "1.1.1.1", "detour": "节点选择"},
                      {"type": "udp", "tag": "local", "server": "223.5.5.5"}],
          "rules": [{"rule_set": ["geosite-cn"], "server": "local"}], "final": "remote"},
  "inbounds": [{"type": "mixed", "tag": "mixed-in", "listen": "127.0.0.1", "listen_port": 2080, "sniff": true},
               {"type": "tun", "tag": "tun-in", "address": ["172.19.0.1/30"], "auto_route": true, "stack": "system"}],
  "outbounds": [
    {"type": "selector", "tag": "节点选择", "outbounds": ["自动选择", %2]},
    {"type": "urltest", "tag": "自动选择", "outbounds": [%2], "interval": "10m"},
    {"type": "direct", "tag": "direct"},
    %1
  ],
  "route": {"rules": [{"action": "sniff"}, {"protocol": "dns", "action": "hijack-dns"},
                      {"rule_set": ["geosite-cn"], "outbound": "direct"}],
            "rule_set": [{"type": "remote", "tag": "geosite-cn", "format": "binary",
                          "url": "https://example.com/geosite-cn.srs", "download_detour": "自动选择"}],
            "final": "节点选择", "auto_detect_interface": true}
})"_s.arg(servers, names);
}

// Xboard's older default template in shape: legacy DNS servers (one of them
// rcode), the `outbound` DNS rule item, the block and dns outbounds and the
// legacy inbound fields; the items 1.13 and 1.14 removed from the engine.
QString xboardLegacyDocument(const QString &servers, const QString &names)
{
    return uR"({
  "dns": {"rules": [{"outbound": ["any"], "server": "local"}, {"clash_mode": "global", "server": "remote"},
                    {"rule_set": ["geosite-cn"], "server": "local"}],
          "servers": [{"address": "https://1.1.1.1/dns-query", "detour": "节点选择", "tag": "remote"},
                      {"address": "https://223.5.5.5/dns-query", "detour": "direct", "tag": "local"},
                      {"address": "rcode://success", "tag": "block"}],
          "strategy": "prefer_ipv4"},
  "experimental": {"cache_file": {"enabled": true, "path": "cache.db", "store_fakeip": true}},
  "inbounds": [{"type": "tun", "auto_route": true, "domain_strategy": "prefer_ipv4", "address": ["172.19.0.1/30"],
                "sniff": true, "sniff_override_destination": true, "stack": "system"},
               {"type": "mixed", "tag": "mixed-in", "listen": "127.0.0.1", "listen_port": 2334,
                "domain_strategy": "prefer_ipv4", "sniff": true, "sniff_override_destination": true, "users": []}],
  "outbounds": [
    {"tag": "节点选择", "type": "selector", "default": "自动选择", "outbounds": ["自动选择", %2]},
    {"tag": "direct", "type": "direct"}, {"tag": "block", "type": "block"}, {"tag": "dns-out", "type": "dns"},
    {"tag": "自动选择", "type": "urltest", "outbounds": [%2]},
    %1
  ],
  "route": {"auto_detect_interface": true,
            "rules": [{"outbound": "dns-out", "protocol": "dns"}, {"clash_mode": "direct", "outbound": "direct"},
                      {"ip_is_private": true, "outbound": "direct"},
                      {"rule_set": ["geosite-cn"], "outbound": "direct"}],
            "rule_set": [{"tag": "geosite-cn", "type": "remote", "format": "binary",
                          "url": "https://example.com/geosite-cn.srs", "download_detour": "自动选择"}]}
})"_s.arg(servers, names);
}

struct Expected {
    QString line;    // the panel's name of the line
    QString tag;     // the outbound's tag in the built configuration; empty: left out
    QString check;   // "<json pointer> <json value>" on that outbound, or the reason it was left out
};

QString engineCheck(const QString &configuration, const QString &release)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.json"));
    if (!test::writeFile(path, configuration.toUtf8())) {
        return QStringLiteral("cannot write ") + path;
    }
    QProcess check;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VEXIL_STANDIN_VERSION"), release);
    check.setProcessEnvironment(env);
    check.start(QString::fromLocal8Bit(qgetenv("VEXIL_BIN_DIR")) + QStringLiteral("/sing-box"),
                test::engineCheckArguments(path));
    if (!check.waitForFinished(30000)) {
        return QStringLiteral("the check did not end");
    }
    return check.exitCode() == 0 ? QString() : QString::fromUtf8(check.readAllStandardError());
}

const Json *outboundTagged(const Json &doc, const QString &tag)
{
    for (const Json &o : doc.at("outbounds")) {
        if (o.value("tag", std::string()) == tag.toStdString()) {
            return &o;
        }
    }
    return nullptr;
}

Line lineNamed(const QString &name)
{
    Line line;
    line.id = 1;
    line.name = name;
    return line;
}

} // namespace

Q_DECLARE_METATYPE(Expected)

void TestPanelSubscriptions::lines_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QList<Expected>>("expected");
    const QString u = QString::fromLatin1(kUuid);

    // Xboard with the version in the flag: its own generators, byte for byte in shape.
    const QString xboardServers = uR"(
{"type": "vless", "tag": "[vless]香港 10", "server": "hk10.example.com", "server_port": 443, "uuid": "%1",
 "packet_encoding": "xudp", "tls": {"enabled": true, "insecure": false,
   "utls": {"enabled": true, "fingerprint": "chrome"}, "server_name": "www.example.com",
   "reality": {"enabled": true, "public_key": "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0", "short_id": "0123abcd"}}},
{"type": "vless", "tag": "[vless]香港 1", "server": "hk1.example.com", "server_port": 443, "uuid": "%1",
 "packet_encoding": "metadata", "tls": {"enabled": true, "utls": {"enabled": true, "fingerprint": "randomizednoalpn"}},
 "transport": {"type": "ws", "path": "/ws", "headers": [], "max_early_data": 0, "early_data_header_name": null}},
{"type": "trojan", "tag": "[trojan]日本 2", "server": "jp.example.com", "server_port": 443, "password": "%1",
 "tls": {"enabled": true, "insecure": false, "server_name": "jp.example.com",
   "reality": {"enabled": true, "public_key": "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0", "short_id": "ab"}},
 "transport": []},
{"type": "shadowsocks", "tag": "[shadowsocks]新加坡 3", "server": "sg.example.com", "server_port": 8388,
 "method": "aes-128-gcm", "password": "pw", "plugin": "obfs", "plugin_opts": "obfs=http;obfs-host=a.example.com"},
{"type": "shadowsocks", "tag": "[shadowsocks]新加坡 3", "server": "sg2.example.com", "server_port": 8388,
 "method": "aes-128-gcm", "password": "pw"},
{"server": "us.example.com", "server_port": 443, "tag": "[hysteria]美国 4",
 "tls": {"enabled": true, "insecure": false}, "server_ports": ["20000-30000,40000-50000"], "hop_interval": 30,
 "up_mbps": 100, "down_mbps": 500, "type": "hysteria2", "password": "%1"},
{"type": "tuic", "tag": "[tuic]德国 5", "server": "de.example.com", "server_port": 443,
 "congestion_control": "bbr", "udp_relay_mode": "native", "zero_rtt_handshake": true, "heartbeat": "10s",
 "tls": {"enabled": true, "insecure": false, "alpn": ["h3"]}, "token": "%1"},
{"type": "vless", "tag": "[vless]英国 6", "server": "uk.example.com", "server_port": 443, "uuid": "%1",
 "encryption": "mlkem768x25519plus.native.0rtt.c2VjcmV0"},
{"type": "socks", "tag": "[socks]中转 7", "server": "relay.example.com", "server_port": 1080, "version": "5",
 "username": "%1", "password": "%1", "detour": "[tuic]德国 5"},
{"type": "anytls", "tag": "[anytls]台湾 8", "server": "tw.example.com", "password": "%1", "server_port": 443,
 "tls": {"enabled": true, "insecure": false, "alpn": ["h3"]}})"_s.arg(u);
    const QString xboardNames = uR"("[vless]香港 10", "[vless]香港 1", "[trojan]日本 2", "[shadowsocks]新加坡 3",
        "[shadowsocks]新加坡 3", "[hysteria]美国 4", "[tuic]德国 5", "[vless]英国 6", "[socks]中转 7", "[anytls]台湾 8")"_s;
    QTest::newRow("Xboard, protocol in the names")
        << xboardDocument(xboardServers, xboardNames)
        << QList<Expected>{
               {u"香港 1"_s, u"[vless]香港 1"_s, u"/tls/utls/fingerprint \"chrome\""_s},
               {u"香港 10"_s, u"[vless]香港 10"_s, u"/server \"hk10.example.com\""_s},
               {u"日本 2"_s, u"[trojan]日本 2"_s, u"/tls/utls {\"enabled\":true,\"fingerprint\":\"chrome\"}"_s},
               {u"新加坡 3"_s, u"[shadowsocks]新加坡 3"_s, u"/plugin \"obfs-local\""_s},
               {u"美国 4"_s, u"[hysteria]美国 4"_s, u"/server_ports [\"20000:30000\",\"40000:50000\"]"_s},
               {u"德国 5"_s, QString(), u"TUIC v4（token）不受 sing-box 支持"_s},
               {u"英国 6"_s, QString(), u"引擎不支持 VLESS 加密「mlkem768x25519plus」"_s},
               {u"中转 7"_s, QString(), u"它经由的「[tuic]德国 5」无法使用"_s},
               {u"台湾 8"_s, u"[anytls]台湾 8"_s, u"/tls/enabled true"_s},
           };
    // Xboard writes the admin's values as they are: a bandwidth left empty is
    // no up_mbps at all (array_filter), Brutal's empty speeds are null.
    const QString valueServers = uR"(
{"server": "us.example.com", "server_port": 443, "tag": "美国 1", "tls": {"enabled": true, "insecure": false},
 "type": "hysteria", "auth_str": "%1", "obfs": "ob", "disable_mtu_discovery": true},
{"server": "us2.example.com", "server_port": 443, "tag": "美国 2", "tls": {"enabled": true, "insecure": false},
 "up_mbps": 100, "down_mbps": 500, "type": "hysteria", "auth_str": "%1", "disable_mtu_discovery": true},
{"tag": "香港 3", "type": "vmess", "server": "hk.example.com", "server_port": 443, "uuid": "%1", "security": "auto",
 "alter_id": 0, "multiplex": {"enabled": true, "protocol": "yamux", "padding": false,
   "brutal": {"enabled": true, "up_mbps": null, "down_mbps": null}}},
{"type": "tuic", "tag": "德国 4", "server": "de.example.com", "server_port": 443, "congestion_control": "BBR",
 "udp_relay_mode": "native", "zero_rtt_handshake": true, "heartbeat": "10s",
 "tls": {"enabled": true, "insecure": false, "alpn": ["h3"]}, "uuid": "%1", "password": "%1"},
{"tag": "新加坡 5", "type": "shadowsocks", "server": "sg.example.com", "server_port": 8388,
 "method": "2022-blake3-aes-256-gcm", "password": "MDEyMzQ1Njc4OWFiY2RlZg==:MDEyMzQ1Njc4OWFiY2RlZg=="})"_s.arg(u);
    QTest::newRow("Xboard, values the engine refuses")
        << xboardDocument(valueServers, uR"("美国 1", "美国 2", "香港 3", "德国 4", "新加坡 5")"_s)
        << QList<Expected>{
               {u"美国 1"_s, QString(), u"hysteria 缺少上行或下行带宽"_s},
               {u"美国 2"_s, u"美国 2"_s, u"/up_mbps 100"_s},
               {u"香港 3"_s, u"香港 3"_s, u"/multiplex {\"enabled\":true,\"protocol\":\"yamux\",\"padding\":false}"_s},
               {u"德国 4"_s, u"德国 4"_s, u"/congestion_control \"bbr\""_s},
               {u"新加坡 5"_s, QString(), u"2022-blake3-aes-256-gcm 的密钥应为 32 字节的 base64"_s},
           };

    // The copy of a server keeps its name: the copy gets " 2", the line stays on the first.
    QTest::newRow("Xboard, a copied server")
        << xboardDocument(uR"({"type": "shadowsocks", "tag": "新加坡 3", "server": "sg.example.com", "server_port": 8388,
                              "method": "aes-128-gcm", "password": "pw"},
                             {"type": "shadowsocks", "tag": "新加坡 3", "server": "sg2.example.com", "server_port": 8388,
                              "method": "aes-128-gcm", "password": "pw"})"_s,
                          uR"("新加坡 3", "新加坡 3")"_s)
        << QList<Expected>{{u"新加坡 3"_s, u"新加坡 3"_s, u"/server \"sg.example.com\""_s},
                           {u"新加坡 3 2"_s, u"新加坡 3 2"_s, u"/server \"sg2.example.com\""_s}};

    // The legacy template: nothing of it that a release removed reaches the engine.
    QTest::newRow("Xboard, its legacy template")
        << xboardLegacyDocument(uR"({"type": "vless", "tag": "香港 1", "server": "hk1.example.com", "server_port": 443,
                                    "uuid": "%1", "tls": {"enabled": true, "server_name": "hk1.example.com"}},
                                   {"type": "trojan", "tag": "日本 2", "server": "jp.example.com", "server_port": 443,
                                    "password": "%1", "tls": {"enabled": true}})"_s.arg(u),
                                uR"("香港 1", "日本 2")"_s)
        << QList<Expected>{{u"香港 1"_s, u"香港 1"_s, u"/server \"hk1.example.com\""_s},
                           {u"日本 2"_s, u"日本 2"_s, u"/server \"jp.example.com\""_s}};

    // General.php: base64 of share links; VLESS named with urlencode, the rest rawurlencode.
    // Written with placeholders of their own: the links are full of "%2F".
    const QString links =
        u"vless://{u}@v.example.com:443?type=ws&encryption=none&security=tls&sni=v.example.com&path=%2Fmy+path#%E9%A6%99%E6%B8%AF+1\n"
        u"ss://{ss}@ss.example.com:8388?plugin=obfs%3Bobfs%3Dhttp%3Bobfs-host%3Da.example.com#%E6%97%A5%E6%9C%AC%202\n"
        u"tuic://{u}:{u}@t.example.com:443?alpn=h3&congestion_control=bbr&udp-relay-mode=quic&sni=t.example.com#%E5%BE%B7%E5%9B%BD%205\n"
        u"vless://{u}@e.example.com:443?encryption=mlkem768x25519plus.native.0rtt.c2VjcmV0#%E8%8B%B1%E5%9B%BD%206\n"_s
            .replace(u"{u}"_s, u)
            .replace(u"{ss}"_s, QString::fromLatin1(QByteArray("aes-128-gcm:pw").toBase64()));
    QTest::newRow("share links, General.php")
        << QString::fromLatin1(links.toUtf8().toBase64())
        << QList<Expected>{
               {u"香港 1"_s, u"香港 1"_s, u"/transport/path \"/my path\""_s},
               {u"日本 2"_s, u"日本 2"_s, u"/plugin \"obfs-local\""_s},
               {u"德国 5"_s, u"德国 5"_s, u"/udp_relay_mode \"quic\""_s},
               {u"英国 6"_s, QString(),
                u"线路「英国 6」的分享链接无法使用：vless: unsupported encryption (sing-box speaks VLESS without encryption only)"_s},
               // V2Board's General.php writes no link for a hysteria server the panel lists.
               {u"美国 4"_s, QString(), u"当前订阅未包含此线路"_s},
           };
}

void TestPanelSubscriptions::lines()
{
    QFETCH(QString, body);
    QFETCH(QList<Expected>, expected);
    if (!QFileInfo(QString::fromLocal8Bit(qgetenv("VEXIL_BIN_DIR")) + QStringLiteral("/sing-box")).isExecutable()) {
        QSKIP("no engine built");
    }
    for (const Expected &e : expected) {
        const QString lineJson = lineNamed(e.line).toLineJson();
        if (e.tag.isEmpty()) {
            QString message;
            try {
                prepareSource(body, lineJson);
            } catch (const panel::PlainError &error) {
                message = error.message();
            }
            const QString wanted = e.check.startsWith(u"线路") || e.check.startsWith(u"当前")
                                       ? e.check
                                       : u"线路「%1」无法使用：%2"_s.arg(e.line, e.check);
            QCOMPARE(message, wanted);
            continue;
        }
        // Each release gets the build written for it, in proxy and in TUN mode.
        for (const int minor : {12, 13, 14}) {
            for (const bool tun : {false, true}) {
                PreparedSource prepared = prepareSource(body, lineJson, minor);
                QCOMPARE(prepared.selectorTag, e.tag);
                BuildInputs in;
                in.selectorTag = prepared.selectorTag;
                in.tunMode = tun;
                in.isMac = true;
                in.controllerSecret = QStringLiteral("3f1c0ffee0ddba11");
                const QString built = buildConfiguration(std::move(prepared.document), in);
                const Json doc = Json::parse(built.toStdString());
                const Json *outbound = outboundTagged(doc, e.tag);
                QVERIFY2(outbound, qPrintable(e.tag + u'\n' + built));
                const qsizetype space = e.check.indexOf(u' ');
                const Json::json_pointer at(e.check.left(space).toStdString());
                QVERIFY2(outbound->contains(at), qPrintable(e.check + u'\n' + QString::fromStdString(outbound->dump())));
                QCOMPARE(QString::fromStdString(outbound->at(at).dump()),
                         QString::fromStdString(Json::parse(e.check.mid(space + 1).toStdString()).dump()));
                QCOMPARE(QString::fromStdString(doc.at("outbounds").back().value("default", std::string())), e.tag);
                const QString release = u"1.%1"_s.arg(minor);
                const QString refusal = engineCheck(built, release);
                QVERIFY2(refusal.isEmpty(), qPrintable(release + u": "_s + refusal + u'\n' + built));
            }
        }
    }
}

// The client's table of refusals against the strict stand-in, one outbound at
// a time and per release: what the table leaves out the engine refuses as
// written, and what it keeps (repaired or not) the engine takes.
void TestPanelSubscriptions::tableAgreesWithTheEngine_data()
{
    QTest::addColumn<QString>("outbound");
    QTest::addColumn<QString>("release");
    QTest::addColumn<bool>("kept");
    const QString vless = uR"("type": "vless", "tag": "x", "server": "127.0.0.1", "server_port": 443, "uuid": "%1")"_s.arg(
        QString::fromLatin1(kUuid));
    const QString hy2 = uR"("type": "hysteria2", "tag": "x", "server": "127.0.0.1", "server_port": 443, "password": "p")"_s;
    const QString ss = uR"("type": "shadowsocks", "tag": "x", "server": "127.0.0.1", "server_port": 8388, "method": "aes-128-gcm", "password": "p")"_s;
    const QString reality = uR"("reality": {"enabled": true, "public_key": "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0"})"_s;
    const QString vmess = uR"("type": "vmess", "tag": "x", "server": "127.0.0.1", "server_port": 443, "uuid": "%1")"_s.arg(
        QString::fromLatin1(kUuid));
    const QString tuic = uR"("type": "tuic", "tag": "x", "server": "127.0.0.1", "server_port": 443, "uuid": "%1", "password": "p", "tls": {"enabled": true})"_s.arg(
        QString::fromLatin1(kUuid));
    const QString hysteria = uR"("type": "hysteria", "tag": "x", "server": "127.0.0.1", "server_port": 443, "auth_str": "p", "tls": {"enabled": true})"_s;
    const QString ss2022 = uR"("type": "shadowsocks", "tag": "x", "server": "127.0.0.1", "server_port": 8388, "method": "2022-blake3-aes-256-gcm", "password": "%1")"_s;
    const QString key32 = QString::fromLatin1(QByteArray(32, '\x01').toBase64());
    struct Row {
        const char *name;
        QString outbound;
        bool kept12;
        bool kept13; // and 1.14, whose outbounds take the same keys
    };
    const QList<Row> rows = {
        {"a plain line", vless, true, true},
        {"a key no release has", vless + uR"(, "filter": "x")"_s, false, false},
        {"a key of another letter case", vless + uR"(, "Server_Port": 443)"_s, true, true},
        {"an empty value of an unknown key", vless + uR"(, "headers": [])"_s, true, true},
        {"a 1.13 dial field", vless + uR"(, "tcp_keep_alive": "30s")"_s, false, true},
        {"VLESS encryption none", vless + uR"(, "encryption": "none")"_s, true, true},
        {"an empty network", vless + uR"(, "network": "")"_s, true, true},
        {"networks in one text", vless + uR"(, "network": "tcp,udp")"_s, true, true},
        {"a network the engine lacks", vless + uR"(, "network": "quic")"_s, false, false},
        {"VLESS packet encoding metadata", vless + uR"(, "packet_encoding": "metadata")"_s, true, true},
        {"Reality without uTLS", vless + uR"(, "tls": {"enabled": true, %1})"_s.arg(reality), true, true},
        {"an unknown fingerprint", vless + uR"(, "tls": {"enabled": true, "utls": {"enabled": true, "fingerprint": "chrome_131"}})"_s, true, true},
        {"hysteria2 without TLS", hy2, false, false},
        {"hysteria2 ports low-high", hy2 + uR"(, "tls": {"enabled": true}, "server_ports": ["20000-30000"], "hop_interval": "30")"_s, true, true},
        {"hysteria2 single port", hy2 + uR"(, "tls": {"enabled": true}, "server_ports": ["443"])"_s, true, true},
        {"hysteria2 salamander without password", hy2 + uR"(, "tls": {"enabled": true}, "obfs": {"type": "salamander"})"_s, false, false},
        {"shadowsocks obfs", ss + uR"(, "plugin": "obfs", "plugin_opts": "obfs=http")"_s, true, true},
        {"shadowsocks kcptun", ss + uR"(, "plugin": "kcptun")"_s, false, false},
        {"TUIC v4", uR"("type": "tuic", "tag": "x", "server": "127.0.0.1", "server_port": 443, "token": "t", "tls": {"enabled": true})"_s, false, false},
        {"anytls", uR"("type": "anytls", "tag": "x", "server": "127.0.0.1", "server_port": 443, "password": "p", "tls": {"enabled": true})"_s, true, true},
        // The values the constructors read (outbound_values.cpp).
        {"shadowsocks method the engine lacks", QString(ss).replace(u"aes-128-gcm"_s, u"chacha20-poly1305"_s), false, false},
        {"shadowsocks method in capitals", QString(ss).replace(u"aes-128-gcm"_s, u"AES-128-GCM"_s), true, true},
        {"shadowsocks without password", QString(ss).replace(uR"("password": "p")"_s, uR"("password": "")"_s), false, false},
        {"shadowsocks 2022 key too short", ss2022.arg(u"AAAAAAAAAAAAAAAAAAAAAA=="_s), false, false},
        {"shadowsocks 2022 password that is no key", ss2022.arg(u"p"_s), false, false},
        {"shadowsocks 2022 server and user keys", ss2022.arg(key32 + u':' + key32), true, true},
        {"VMess security the engine lacks", vmess + uR"(, "security": "aes-256-gcm")"_s, true, true},
        {"multiplex protocol the engine lacks", vmess + uR"(, "multiplex": {"enabled": true, "protocol": "mplex"})"_s, true, true},
        {"multiplex Brutal without speeds", vless + uR"(, "multiplex": {"enabled": true, "protocol": "smux", "brutal": {"enabled": true, "up_mbps": null, "down_mbps": null}})"_s, true, true},
        {"TUIC congestion control the engine lacks", tuic + uR"(, "congestion_control": "bbr2")"_s, true, true},
        {"TUIC congestion control in capitals", tuic + uR"(, "congestion_control": "BBR")"_s, true, true},
        {"TUIC uuid unreadable", QString(tuic).replace(QString::fromLatin1(kUuid), u"user-1"_s), false, false},
        {"TUIC UDP over stream and a relay mode", tuic + uR"(, "udp_over_stream": true, "udp_relay_mode": "quic")"_s, false, false},
        {"hysteria without bandwidth", hysteria, false, false},
        {"hysteria with bandwidth", hysteria + uR"(, "up_mbps": 100, "down_mbps": 100)"_s, true, true},
        {"hysteria auth not base64", hysteria + uR"(, "up_mbps": 100, "down_mbps": 100, "auth": "my-password")"_s, false, false},
        {"ECH query server name", vless + uR"(, "tls": {"enabled": true, "ech": {"enabled": true, "query_server_name": "a.example"}})"_s, false, true},
        {"a certificate file on this machine", vless + uR"(, "tls": {"enabled": true, "certificate_path": "/etc/ssl/private/x.pem"})"_s, false, false},
        {"an ECH file on this machine", vless + uR"(, "tls": {"enabled": true, "ech": {"enabled": true, "config_path": "ech.pem"}})"_s, false, false},
        {"VLESS flow of Xray", vless + uR"(, "flow": "xtls-rprx-vision-udp443", "tls": {"enabled": true})"_s, false, false},
        {"VLESS flow vision", vless + uR"(, "flow": "xtls-rprx-vision", "tls": {"enabled": true})"_s, true, true},
        {"keys in capitals inside TLS", vless + uR"(, "TLS": {"Enabled": true, "Server_Name": "a.example"})"_s, true, true},
        {"a network namespace of this machine", vless + uR"(, "netns": "/var/run/netns/x")"_s, true, true},
        {"Reality with ECH", vless + uR"(, "tls": {"enabled": true, "utls": {"enabled": true}, %1, "ech": {"enabled": true}})"_s.arg(reality), false, false},
    };
    for (const Row &row : rows) {
        QTest::newRow(qPrintable(QString::fromLatin1(row.name) + u" (1.12)"_s)) << u"{%1}"_s.arg(row.outbound) << u"1.12"_s << row.kept12;
        QTest::newRow(qPrintable(QString::fromLatin1(row.name) + u" (1.13)"_s)) << u"{%1}"_s.arg(row.outbound) << u"1.13"_s << row.kept13;
        QTest::newRow(qPrintable(QString::fromLatin1(row.name) + u" (1.14)"_s)) << u"{%1}"_s.arg(row.outbound) << u"1.14"_s << row.kept13;
    }
}

void TestPanelSubscriptions::tableAgreesWithTheEngine()
{
    QFETCH(QString, outbound);
    QFETCH(QString, release);
    QFETCH(bool, kept);
    Json doc = Json::object();
    doc["outbounds"] = Json::array({Json::parse(outbound.toStdString()), Json{{"type", "direct"}, {"tag", "direct"}}});
    const QString raw = QString::fromStdString(doc.dump());
    const OutboundRepairs repairs = repairOutbounds(doc, release.mid(2).toInt());
    QCOMPARE(repairs.leftOut.isEmpty(), kept);
    if (kept) {
        const QString refusal = engineCheck(QString::fromStdString(doc.dump()), release);
        QVERIFY2(refusal.isEmpty(), qPrintable(refusal + QString::fromStdString(doc.dump())));
    } else {
        QVERIFY2(!engineCheck(raw, release).isEmpty(), qPrintable(u"the engine takes it: "_s + raw));
        QVERIFY(!repairs.leftOut.first().reason.isEmpty());
    }
}

// A subscription names files and sockets of the panel's machine at most: a
// path of this one reaches the engine (root in TUN mode) in no letter case.
void TestPanelSubscriptions::noPathOfThisMachineReachesTheEngine_data()
{
    QTest::addColumn<QString>("fields");
    QTest::addColumn<bool>("kept");
    QTest::newRow("netns") << uR"("netns": "/run/netns/VICTIM")"_s << true;
    QTest::newRow("protect_path") << uR"("protect_path": "/run/VICTIM.sock")"_s << true;
    QTest::newRow("netns in capitals") << uR"("NetNS": "/run/netns/VICTIM")"_s << true;
    QTest::newRow("netns with a long s") << u"\"netn\u017F\": \"/run/netns/VICTIM\""_s << true;
    QTest::newRow("certificate path") << uR"("tls": {"enabled": true, "certificate_path": "/root/VICTIM.pem"})"_s << false;
    QTest::newRow("certificate path in capitals")
        << uR"("TLS": {"Enabled": true, "Certificate_Path": "/root/VICTIM.pem"})"_s << false;
    QTest::newRow("ECH file in capitals")
        << uR"("tls": {"enabled": true, "ECH": {"enabled": true, "Config_Path": "/root/VICTIM.pem"}})"_s << false;
}

void TestPanelSubscriptions::noPathOfThisMachineReachesTheEngine()
{
    QFETCH(QString, fields);
    QFETCH(bool, kept);
    const QString outbound = uR"({"type": "vless", "tag": "x", "server": "127.0.0.1", "server_port": 443, "uuid": "%1", %2})"_s.arg(
        QString::fromLatin1(kUuid), fields);
    Json doc = Json::object();
    doc["outbounds"] = Json::array({Json::parse(outbound.toStdString()), Json{{"type", "direct"}, {"tag", "direct"}}});
    const OutboundRepairs repairs = repairOutbounds(doc, 13);
    QVERIFY2(!QString::fromStdString(doc.dump()).contains(u"VICTIM"_s), doc.dump().c_str());
    QCOMPARE(repairs.leftOut.isEmpty(), kept);
}

QTEST_GUILESS_MAIN(TestPanelSubscriptions)
#include "tst_panel_subscriptions.moc"
