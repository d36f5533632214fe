/*
 * Checks how a subscription's JSON is turned into the configuration the sing-box engine runs. Each
 * test hands inputs to buildConfiguration, mostly through the build helper, which fills in a
 * secret, source and selector tag, and then looks up members of the parsed result by tag, index or
 * JSON pointer. Two tests also write the text to a file and let the engine's own check judge it.
 * The tests speak of two stages: a blank selector tag runs the first alone, so its effect can be
 * seen before the second rewrites DNS and routing. The captured log messages are shared state and
 * are cleared before use.
 */
#include "tst_config_builder.h"

#include "connection/config_builder.h"
#include "panel/panel_errors.h"

#include <nlohmann/json.hpp>

#include "test_support.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

using namespace vexil;
using namespace vexil::connection;
using Json = nlohmann::ordered_json;

namespace {

// One subscription that many tests read, so a change here moves their expectations. It mixes old
// DNS address forms with a typed server, and has one server a rule names and one that none does.
// It also has three inbounds, a group of nodes, and ALPN lists that lose one entry, lose none or
// end up empty.
const QString kSource = QStringLiteral(R"({
  "log": {"level": "warn"},
  "dns": {
    "servers": [
      {"tag": "remote", "address": "https://1.1.1.1/dns-query", "detour": "auto"},
      {"tag": "nopath", "address": "https://1.1.1.1"},
      {"tag": "dot", "address": "tls://8.8.4.4:853"},
      {"tag": "local", "address": "223.5.5.5", "detour": "direct"},
      {"tag": "block", "address": "rcode://success"},
      {"tag": "unused", "address": "rcode://refused"},
      {"type": "https", "tag": "ali", "server": "223.5.5.5", "detour": "auto"}
    ],
    "rules": [{"domain": ["ads.example"], "server": "block"}]
  },
  "inbounds": [{"type": "mixed", "tag": "in", "listen": "0.0.0.0", "listen_port": 7890, "sniff": true},
               {"type": "mixed", "tag": "second", "listen_port": 7891},
               {"type": "tun", "tag": "tun-in", "inet4_address": "172.19.0.1/30"}],
  "outbounds": [
    {"type": "urltest", "tag": "auto", "outbounds": ["🇭🇰 香港 01", "🇯🇵 日本 02"]},
    {"type": "vless", "tag": "🇭🇰 香港 01", "server": "127.0.0.1", "server_port": 1, "tls": {"enabled": true, "alpn": ["h3", "h2"]}, "domain_strategy": "prefer_ipv4"},
    {"type": "hysteria2", "tag": "🇯🇵 日本 02", "server": "127.0.0.1", "server_port": 2, "tls": {"enabled": true, "alpn": ["h3"]}},
    {"type": "trojan", "tag": "US 03", "server": "127.0.0.1", "server_port": 3, "tls": {"enabled": true, "alpn": ["H3"]}},
    {"type": "direct", "tag": "direct"},
    {"type": "block", "tag": "block"}
  ],
  "route": {
    "rules": [
      {"geosite": "cn", "outbound": "direct"},
      {"rule_set": "geoip-cn", "outbound": "auto"},
      {"domain_suffix": ["example.org"], "outbound": "block"}
    ],
    "final": "auto"
  }
})");

// Fixed, so that two builds can be compared as text and the controller's expected members written
// out in full.
const char kTestSecret[] = "3f7bfffe70204a75";

// Fills in what a test left open and returns the parsed result. Since in is a copy, the caller's
// inputs stay as they were. Tests about a missing secret or the raw text have to call
// buildConfiguration themselves.
Json build(BuildInputs in)
{
    if (in.controllerSecret.isEmpty()) {
        in.controllerSecret = QString::fromLatin1(kTestSecret);
    }
    if (in.sourceText.isEmpty()) {
        in.sourceText = kSource;
    }
    // Tests for null, not for empty: a tag of "" is a value that tests pass to get stage 1 alone,
    // and isEmpty() here would replace it with a node's name.
    if (in.selectorTag.isNull()) {
        in.selectorTag = QStringLiteral("🇭🇰 香港 01");
    }
    return Json::parse(buildConfiguration(in).toStdString());
}

// Gives the first entry with the tag, or nullptr if there is none. The pointer leads into the
// list, so the document must outlive it: pass a part of a named document, not of a temporary one.
// An entry without a tag reads as "".
const Json *byTag(const Json &list, const char *tag)
{
    for (const Json &o : list) {
        if (o.value("tag", "") == tag) {
            return &o;
        }
    }
    return nullptr;
}

// What the engine's own check says of a configuration: empty when it accepts it.
QString engineRefusal(const QString &configuration)
{
    // The folder is deleted when the function returns, which is after the check has ended, so the
    // file is there as long as the engine needs it.
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("config.json")));
    if (!file.open(QIODevice::WriteOnly)) return QStringLiteral("cannot write ") + file.fileName();
    file.write(configuration.toUtf8());
    // Closing writes out what is still buffered. Without it the engine could read a shortened
    // file.
    file.close();
    QProcess check;
    // The engine is looked for in the folder named by the environment variable VEXIL_BIN_DIR,
    // which has to be set before the tests run.
    check.start(QString::fromLocal8Bit(qgetenv("VEXIL_BIN_DIR")) + QStringLiteral("/sing-box"),
                test::engineCheckArguments(file.fileName()));
    // Waits up to 15 seconds. The call also returns false when the program could not be started,
    // so a missing engine ends here as well.
    if (!check.waitForFinished(15000)) return QStringLiteral("the check did not end");
    // Exit code 0 means accepted. Otherwise the engine's complaint comes back together with the
    // configuration, so that a failed test shows what was refused.
    return check.exitCode() == 0 ? QString() : QString::fromUtf8(check.readAllStandardError()) + u'\n' + configuration;
}

// Has to be a global, because a Qt message handler is a plain function pointer and cannot carry a
// list with it.
QStringList g_messages;
void keepMessage(QtMsgType, const QMessageLogContext &, const QString &message) { g_messages << message; }

} // namespace

// The group auto and the block outbound disappear, the nodes keep their order, and the new
// selector comes last. The direct outbound stays in the list but is not among the selector's
// members.
void TestConfigBuilder::selectorReplacesGroups()
{
    const Json doc = build({});
    QStringList tags;
    for (const Json &o : doc["outbounds"]) {
        tags << QString::fromStdString(o.value("tag", ""));
    }
    QCOMPARE(tags, QStringList({"🇭🇰 香港 01", "🇯🇵 日本 02", "US 03", "direct", "proxy-selector"}));
    const Json &selector = doc["outbounds"].back();
    // Comparing dumped text also fixes the order of the members, because ordered_json keeps them
    // as they were written.
    COMPARE_JSON(selector.dump(), Json::parse(R"({"type":"selector","tag":"proxy-selector","outbounds":["🇭🇰 香港 01","🇯🇵 日本 02","US 03"],"default":"🇭🇰 香港 01","interrupt_exist_connections":true})").dump());
    // The source ends its routing at auto, a group that no longer exists, so the final outbound
    // has to move to the selector.
    COMPARE_JSON(doc["route"]["final"], Json("proxy-selector"));
}

void TestConfigBuilder::selectorDefault_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("expected");
    // The tag given has no flag in front, as the node's own tag does. It still has to find the
    // node.
    QTest::newRow("loose match on the decorated tag") << "日本 02" << "🇯🇵 日本 02";
    QTest::newRow("no match: first member") << "火星 09" << "🇭🇰 香港 01";
}

void TestConfigBuilder::selectorDefault()
{
    QFETCH(QString, tag);
    QFETCH(QString, expected);
    BuildInputs in;
    in.selectorTag = tag;
    const Json doc = build(in);
    // back() is the selector, since it is added after the other outbounds.
    QCOMPARE(QString::fromStdString(doc["outbounds"].back()["default"].get<std::string>()), expected);
}

void TestConfigBuilder::legacyDnsServers()
{
    // Stage 1 alone shows with a blank selector tag: stage 2 is skipped then.
    BuildInputs in;
    in.selectorTag = QStringLiteral("");
    const Json doc = build(in);
    const Json &servers = doc["dns"]["servers"];
    // The path /dns-query does not appear in the typed server, while an address with no path at
    // all gets "/" written out in the next check. The detour to the removed group is gone too.
    COMPARE_JSON(byTag(servers, "remote")->dump(), Json::parse(R"({"type":"https","server":"1.1.1.1","tag":"remote"})").dump());
    COMPARE_JSON((*byTag(servers, "nopath"))["path"], Json("/"));
    COMPARE_JSON(byTag(servers, "dot")->dump(), Json::parse(R"({"type":"tls","server":"8.8.4.4","server_port":853,"tag":"dot"})").dump());
    // A DNS rule names this rcode server, so it cannot just vanish without leaving that rule
    // pointing at nothing. It becomes a plain server on loopback under the same tag.
    COMPARE_JSON(byTag(servers, "block")->dump(), Json::parse(R"({"type":"udp","server":"127.0.0.1","tag":"block"})").dump());
    QVERIFY(!byTag(servers, "unused")); // rcode and named by no rule: dropped
    COMPARE_JSON(doc["dns"]["strategy"], Json("ipv4_only"));
    // The removed block outbound's rule turned into an action, and the prelude rules are there.
    bool rejectAction = false;
    // The rule is searched for instead of read at an index, because rules put in front shift its
    // position. Asking for domain_suffix as well tells it from other rules that reject.
    for (const Json &r : doc["route"]["rules"]) {
        rejectAction |= r.value("action", "") == "reject" && r.contains("domain_suffix");
    }
    QVERIFY(rejectAction);
    // DNS traffic has to be caught by the very first rule, before a later one can send it
    // elsewhere.
    COMPARE_JSON(doc["route"]["rules"][0].dump(), Json::parse(R"({"port":53,"action":"hijack-dns"})").dump());
    // The node's own domain_strategy is taken off and carried over into domain_resolver, so the
    // preference for IPv4 survives the move.
    const Json *hk = byTag(doc["outbounds"], "🇭🇰 香港 01");
    QVERIFY(hk && !hk->contains("domain_strategy"));
    COMPARE_JSON((*hk)["domain_resolver"].dump(), Json::parse(R"({"server":"remote","strategy":"prefer_ipv4"})").dump());
}

// With both stages run, DNS servers that should be reached through the proxy get the selector as
// their detour, and the others have theirs removed.
void TestConfigBuilder::dnsDetours()
{
    const Json doc = build({});
    const Json &servers = doc["dns"]["servers"];
    // The server keeps its tag, so rules naming it still hold, but its address, port, path and TLS
    // name are replaced as a whole.
    COMPARE_JSON((*byTag(servers, "remote")).dump(),
             Json::parse(R"({"type":"https","server":"8.8.8.8","server_port":443,"path":"/dns-query","tls":{"enabled":true,"server_name":"dns.google"},"tag":"remote","detour":"proxy-selector"})").dump());
    QVERIFY(!byTag(servers, "ali")->contains("detour"));   // encrypted but domestic
    QVERIFY(!byTag(servers, "local")->contains("detour")); // plain servers lose theirs
    // This server had no detour in the source, so here one is added and not just corrected.
    COMPARE_JSON((*byTag(servers, "dot"))["detour"], Json("proxy-selector"));
}

// Domains and addresses to be reached directly are tidied first: trimmed, with repeats, blanks and
// malformed addresses dropped, and domains put in lower case.
void TestConfigBuilder::bypassRules()
{
    BuildInputs in;
    in.directDomains = {QStringLiteral(" Panel.Example.TEST "), QStringLiteral("panel.example.test"), QStringLiteral(" ")};
    in.directIps = {QStringLiteral("10.1.2.3"), QStringLiteral(" 10.1.2.3 "), QStringLiteral("bad"), QStringLiteral("1.2.3")};
    Json doc = build(in);
    const Json &rules = doc["route"]["rules"];
    // Two spellings and a blank shrink to one domain. Its rule comes straight after the DNS rule
    // at index 0, ahead of the remaining routing.
    COMPARE_JSON(rules[1].dump(), Json::parse(R"({"domain":["panel.example.test"],"outbound":"direct"})").dump());
    // Of four entries one address is left, written as a /32, a range of exactly one host.
    COMPARE_JSON(rules[2].dump(), Json::parse(R"({"ip_cidr":["10.1.2.3/32"],"outbound":"direct"})").dump());
    // The same domain needs a DNS rule too, and as the first one, so that its name is looked up by
    // the local server.
    COMPARE_JSON(doc["dns"]["rules"][0].dump(), Json::parse(R"({"domain":["panel.example.test"],"server":"local"})").dump());

    // The reference rules leads into the document replaced here and must not be read after this
    // line. With no direct domains or addresses, no empty rule is written: index 1 now holds the
    // rule rejecting UDP on port 443.
    doc = build({});
    COMPARE_JSON(doc["route"]["rules"][1].dump(), Json::parse(R"({"network":"udp","port":443,"action":"reject"})").dump());
}

void TestConfigBuilder::alpn()
{
    const Json doc = build({});
    const Json &outbounds = doc["outbounds"];
    // h3 is taken out for a node that runs over TCP, and h2 stays.
    COMPARE_JSON((*byTag(outbounds, "🇭🇰 香港 01"))["tls"]["alpn"], Json::parse(R"(["h2"])"));
    COMPARE_JSON((*byTag(outbounds, "🇯🇵 日本 02"))["tls"]["alpn"], Json::parse(R"(["h3"])")); // QUIC-based: left alone
    // The entry is written H3, so case must not matter. Once it is removed the list would be
    // empty, and the member goes with it.
    QVERIFY(!(*byTag(outbounds, "US 03"))["tls"].contains("alpn"));
}

// Builds in global mode and checks that the rule for domestic traffic is kept all the same, tied
// to the other mode, so that switching modes later finds it in place.
void TestConfigBuilder::domesticRulesSurvive()
{
    BuildInputs in;
    in.globalMode = true;
    const Json doc = build(in);
    const Json &rules = doc["route"]["rules"];
    // The fixed count makes indexes 5 and 6 the last two: first the global rule, then the domestic
    // one.
    QCOMPARE(rules.size(), size_t(7));
    COMPARE_JSON(rules[5].dump(), Json::parse(R"({"clash_mode":"Global","outbound":"proxy-selector"})").dump());
    // geosite items are gone from the engine: the rule now names the bundled rule set.
    COMPARE_JSON(rules[6].dump(), Json::parse(R"({"outbound":"direct","rule_set":["geosite-cn"],"clash_mode":"Rule"})").dump());
    COMPARE_JSON(doc["experimental"]["clash_api"]["default_mode"], Json("Global"));
    // The source asks for level warn. Its log settings are replaced as a whole and not merged.
    COMPARE_JSON(doc["log"].dump(), Json::parse(R"({"level":"info","output":"box.log","timestamp":true})").dump());
    QCOMPARE(doc["route"]["rule_set"].size(), size_t(3));
    // The path is a bare file name, which the engine looks up in its work folder.
    COMPARE_JSON(doc["route"]["rule_set"][2]["path"], Json("geosite-geolocation-!cn.srs"));
}

// The controller's port changes for TUN on macOS alone. The first row sets mac without TUN and
// still expects the usual port, so neither condition may be enough by itself.
void TestConfigBuilder::inbounds_data()
{
    QTest::addColumn<bool>("tun");
    QTest::addColumn<bool>("mac");
    QTest::addColumn<QString>("controller");
    QTest::newRow("proxy mode") << false << true << "127.0.0.1:9090";
    QTest::newRow("TUN on macOS") << true << true << "127.0.0.1:9091";
    QTest::newRow("TUN elsewhere") << true << false << "127.0.0.1:9090";
}

void TestConfigBuilder::inbounds()
{
    QFETCH(bool, tun);
    QFETCH(bool, mac);
    QFETCH(QString, controller);
    BuildInputs in;
    in.tunMode = tun;
    in.isMac = mac;
    const Json doc = build(in);
    const Json &inbounds = doc["inbounds"];
    QCOMPARE(QString::fromStdString(doc["experimental"]["clash_api"]["external_controller"].get<std::string>()), controller);
    // Pins external_controller as the first member of the object, which ordered_json makes a
    // matter of writing order.
    QCOMPARE(doc["experimental"]["clash_api"].begin().key(), std::string("external_controller"));
    if (!tun) {
        QCOMPARE(inbounds.size(), size_t(1)); // the TUN inbound and the second mixed one are gone
        // The first mixed inbound is reused under its own tag, but its listening address and port
        // are replaced and its old sniff setting is gone.
        COMPARE_JSON(inbounds[0].dump(), Json::parse(R"({"type":"mixed","tag":"in","listen":"127.0.0.1","listen_port":15490})").dump());
        return;
    }
    QCOMPARE(inbounds.size(), size_t(1));
    const Json &t = inbounds[0];
    // The old single-address member has to give way to the address list checked below, which takes
    // over its value.
    QVERIFY(!t.contains("inet4_address"));
    // The interface is named on other systems and left to the engine on macOS.
    QCOMPARE(t.contains("interface_name"), !mac);
    COMPARE_JSON(t["address"], Json::parse(R"(["172.19.0.1/30","fdfe:dcba:9876::1/126"])"));
    COMPARE_JSON(t["route_address"], Json::parse(R"(["0.0.0.0/1","128.0.0.0/1","::/1","8000::/1"])"));
    // IPv6 in the tunnel meets the reject rule rather than leaving beside it.
    const Json &rules = doc["route"]["rules"];
    // Searches the rules instead of fixing a position. The fallback 0 lets rules without
    // ip_version pass through as no match instead of throwing.
    QVERIFY(std::any_of(rules.begin(), rules.end(), [](const Json &r) {
        return r.value("ip_version", 0) == 6 && r.value("action", std::string()) == "reject";
    }));
}

// A subscription reaches for listeners and files of its own; the built
// configuration keeps the program's one inbound on loopback and no path outside
// the engine's work folder, names what it left out, and still runs. Each check
// is "pointer expected", where an expected null means the member is gone.
void TestConfigBuilder::ownListenersAndFiles_data()
{
    // The column logged holds the text expected after the fixed start of the message. Left empty,
    // it asks for no particular message.
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("tun");
    QTest::addColumn<QStringList>("checks");
    QTest::addColumn<QString>("logged");

    // Puts further members behind one complete node. The text must not be empty, since a comma
    // already stands in front of it. The node has a uuid because the result goes through the
    // engine's check.
    const auto with = [](const QString &rest) {
        return QStringLiteral(R"({"outbounds":[{"type":"vless","tag":"HK 01","server":"127.0.0.1","server_port":1,"uuid":"bf000d23-0752-40b4-affe-68f7707a9661"}],%1})").arg(rest);
    };
    // What proxy mode makes when the source offers no mixed inbound to reuse, or one that already
    // has this tag.
    const QString ours = QStringLiteral(R"(/inbounds/0 {"type":"mixed","tag":"mixed-in","listen":"127.0.0.1","listen_port":15490})");
    const QString oneTun = QStringLiteral(R"(/inbounds/0/type "tun")");
    const QString onlyOne = QStringLiteral("/inbounds/1 null");

    const QString lanMixed = with(R"("inbounds":[{"type":"mixed","tag":"lan","listen":"0.0.0.0","listen_port":7890,"set_system_proxy":true,)"
                                  R"("users":[{"username":"u","password":"hunter2"}]}])");
    // The users and the system proxy setting have to go as well: the expected object has four
    // members and no more.
    QTest::newRow("mixed 0.0.0.0:7890, proxy mode: ours, by its tag, alone")
        << lanMixed << false << QStringList{R"(/inbounds/0 {"type":"mixed","tag":"lan","listen":"127.0.0.1","listen_port":15490})", onlyOne}
        << QString();
    // In TUN mode the same inbound is not reused but left out, and so has to be named in the log.
    QTest::newRow("mixed 0.0.0.0:7890, TUN mode") << lanMixed << true << QStringList{oneTun, onlyOne}
                                                 << "inbound lan (mixed 0.0.0.0:7890)";
    const QString socks = with(R"("inbounds":[{"type":"socks","tag":"socks-in","listen":"0.0.0.0","listen_port":1080,"users":[{"username":"u","password":"hunter2"}]}])");
    QTest::newRow("socks 0.0.0.0:1080, proxy mode") << socks << false << QStringList{ours, onlyOne} << "inbound socks-in (socks 0.0.0.0:1080)";
    QTest::newRow("socks 0.0.0.0:1080, TUN mode") << socks << true << QStringList{oneTun, onlyOne} << "inbound socks-in (socks 0.0.0.0:1080)";
    // The listening address is an IPv6 one, so the message puts it in brackets to keep it apart
    // from the port.
    const QString http = with(R"("inbounds":[{"type":"http","tag":"web","listen":"::","listen_port":8080}])");
    QTest::newRow("http [::]:8080, proxy mode") << http << false << QStringList{ours, onlyOne} << "inbound web (http [::]:8080)";
    QTest::newRow("http [::]:8080, TUN mode") << http << true << QStringList{oneTun, onlyOne} << "inbound web (http [::]:8080)";
    // The inbounds of Xboard's own sing-box template (resources/rules/default.sing-box.json).
    const QString xboard = with(
        R"("inbounds":[{"type":"tun","auto_route":true,"address":["172.19.0.1/30","2001:0470:f9da:fdfa::1/64"],"mtu":9000,"stack":"system","strict_route":true,"sniff":true},)"
        R"({"type":"socks","tag":"socks-in","listen":"127.0.0.1","listen_port":2333,"users":[],"sniff":true,"domain_strategy":"prefer_ipv4"},)"
        R"({"type":"mixed","tag":"mixed-in","listen":"127.0.0.1","listen_port":2334,"users":[],"sniff":true}])");
    QTest::newRow("Xboard's socks 127.0.0.1:2333, proxy mode") << xboard << false << QStringList{ours, onlyOne} << "inbound socks-in (socks 127.0.0.1:2333)";
    // The subscription's TUN inbound is kept with its mtu, but its IPv6 address is exchanged for
    // the program's own.
    QTest::newRow("Xboard's socks 127.0.0.1:2333, TUN mode")
        << xboard << true << QStringList{oneTun, R"(/inbounds/0/address ["172.19.0.1/30","fdfe:dcba:9876::1/126"])", R"(/inbounds/0/mtu 9000)", onlyOne}
        << "inbound socks-in (socks 127.0.0.1:2333)";
    const QString redirects = with(R"("inbounds":[{"type":"redirect","tag":"r","listen":"0.0.0.0","listen_port":7892},)"
                                   R"({"type":"tproxy","tag":"t","listen_port":7893},{"type":"direct","tag":"d","listen":"0.0.0.0","listen_port":5353},)"
                                   R"({"type":"tun","tag":"second-tun"},{"type":"tun","tag":"third-tun"}])");
    // The first TUN inbound is taken over with its tag, and the next one dropped. The tproxy
    // inbound gives no listening address, which the message shows as a star.
    QTest::newRow("redirect, tproxy, direct and a second TUN, TUN mode")
        << redirects << true << QStringList{oneTun, R"(/inbounds/0/tag "second-tun")", onlyOne} << "inbound t (tproxy *:7893)";

    // The download address carries a marked token. The message may name the member but not repeat
    // its value, which the test checks for in each row.
    const QString ui = with(R"("experimental":{"clash_api":{"external_ui":"/usr/local/share/ui","external_ui_download_url":"https://panel.example/ui.zip?token=hunter2",)"
                            R"("external_ui_download_detour":"HK 01"}})");
    // These cases must come out the same with and without TUN, so each is added twice, with the
    // mode in its name to tell the rows apart.
    for (const bool tun : {false, true}) {
        const char *mode = tun ? ", TUN mode" : ", proxy mode";
        // The last check, on default_mode, shows that the members were taken out one by one and
        // the controller's object is still there.
        QTest::newRow(qPrintable(QStringLiteral("external_ui and its download") + QLatin1StringView(mode)))
            << ui << tun
            << QStringList{"/experimental/clash_api/external_ui null", "/experimental/clash_api/external_ui_download_url null",
                           "/experimental/clash_api/external_ui_download_detour null", R"(/experimental/clash_api/default_mode "Rule")"}
            << "clash_api.external_ui_download_url";
        // The whole cache_file object goes, not just its path, although the other members name no
        // file.
        QTest::newRow(qPrintable(QStringLiteral("cache_file.path /etc/x") + QLatin1StringView(mode)))
            << with(R"("experimental":{"cache_file":{"enabled":true,"path":"/etc/x","store_fakeip":true}})") << tun
            << QStringList{"/experimental/cache_file null"} << "experimental.cache_file";
        // Indexes 0 to 2 belong to the bundled sets, so nothing at 3 means the outside set was not
        // added. The rule naming both sets stays with the bundled one.
        QTest::newRow(qPrintable(QStringLiteral("a rule set outside, with the rules naming it") + QLatin1StringView(mode)))
            << with(R"("route":{"rule_set":[{"type":"local","tag":"ads","format":"binary","path":"/etc/ads.srs"}],)"
                    R"("rules":[{"rule_set":["geosite-cn","ads"],"outbound":"direct"}]})")
            << tun << QStringList{"/route/rule_set/3 null", R"(/route/rule_set/0/path "geosite-cn.srs")", R"(/route/rules/6/rule_set ["geosite-cn"])"}
            << "rule set ads (local /etc/ads.srs)";
        // Less in an inverted rule's sets would send more direct: that rule goes whole.
        QTest::newRow(qPrintable(QStringLiteral("an inverted rule naming a rule set outside") + QLatin1StringView(mode)))
            << with(R"("route":{"rule_set":[{"type":"local","tag":"ads","format":"binary","path":"../../ads.srs"}],)"
                    R"("rules":[{"rule_set":["geosite-cn","ads"],"invert":true,"outbound":"direct"},{"rule_set":["geoip-cn"],"outbound":"direct"}]})")
            << tun << QStringList{"/route/rule_set/3 null", R"(/route/rules/6/rule_set ["geoip-cn"])", "/route/rules/7 null"}
            << "route rule #6, which names a rule set left out";
        QTest::newRow(qPrintable(QStringLiteral("log.output /tmp/x") + QLatin1StringView(mode)))
            << with(R"("log":{"level":"trace","output":"/tmp/x"})") << tun
            << QStringList{R"(/log {"level":"info","output":"box.log","timestamp":true})"} << QString();
        // Three more ways to open a port, on two levels of the document. The message is checked
        // for the service as an example.
        QTest::newRow(qPrintable(QStringLiteral("v2ray API, debug server and services") + QLatin1StringView(mode)))
            << with(R"("experimental":{"v2ray_api":{"listen":"0.0.0.0:8080"},"debug":{"listen":"0.0.0.0:6060"}},)"
                    R"("services":[{"type":"derp","tag":"relay","listen":"0.0.0.0","listen_port":443}])")
            << tun << QStringList{"/experimental/v2ray_api null", "/experimental/debug null", "/services null"} << "service relay (derp)";
    }
}

void TestConfigBuilder::ownListenersAndFiles()
{
    QFETCH(QString, source);
    QFETCH(bool, tun);
    QFETCH(QStringList, checks);
    QFETCH(QString, logged);
    BuildInputs in;
    in.sourceText = source;
    in.selectorTag = QStringLiteral("HK 01");
    in.tunMode = tun;
    // The list outlives a row, so without this a message from an earlier row could satisfy the
    // check of a later one.
    g_messages.clear();
    // The handler is swapped for the build alone and put back before any check can end the
    // function early.
    const QtMessageHandler previous = qInstallMessageHandler(keepMessage);
    const Json doc = build(in);
    qInstallMessageHandler(previous);
    const QString built = QString::fromStdString(doc.dump(2));

    // A check is split at its first space. A pointer here holds none, whereas the expected JSON
    // after it may hold several.
    for (const QString &check : checks) {
        const qsizetype space = check.indexOf(u' ');
        const Json::json_pointer at(check.left(space).toStdString());
        const Json want = Json::parse(check.mid(space + 1).toStdString());
        if (want.is_null()) {
            QVERIFY2(!doc.contains(at), qPrintable(check + u'\n' + built));
        } else {
            // doc is const, so reading a missing member through the pointer would not create it.
            // Its presence has to be checked before the comparison.
            QVERIFY2(doc.contains(at), qPrintable(check + u'\n' + built));
            COMPARE_JSON(doc[at], want);
        }
    }
    // Nothing the engine listens on is off loopback; nothing it opens lies outside its folder.
    for (const Json &inbound : doc["inbounds"]) {
        // A TUN inbound has no listen member and passes. Any inbound that does listen must be on
        // loopback.
        QVERIFY2(!inbound.contains("listen") || inbound["listen"] == Json("127.0.0.1"), built.toUtf8().constData());
    }
    QVERIFY(!doc.contains("services"));
    for (const Json &rs : doc["route"]["rule_set"]) {
        // The path has to be exactly the tag with .srs behind it, which rules out folders and sets
        // without a local file.
        QCOMPARE(QString::fromStdString(rs.value("path", "")), QString::fromStdString(rs.value("tag", "")) + QStringLiteral(".srs"));
    }
    const QString messages = g_messages.join(u'\n');
    if (!logged.isEmpty()) {
        QVERIFY2(messages.contains(QStringLiteral("left out of the engine configuration: ") + logged), qPrintable(messages));
    }
    // The marker stands in several sources as a password or token. It must not reach the log,
    // whichever message is written.
    QVERIFY2(!messages.contains(QStringLiteral("hunter2")), qPrintable(messages));
    const QString refusal = engineRefusal(built);
    QVERIFY2(refusal.isEmpty(), qPrintable(refusal));
}

// Calls buildConfiguration itself, because the text as written is compared and parsing would hide
// differences in layout. The defaults of build do not apply, so source, tag and secret are set by
// hand.
void TestConfigBuilder::deterministicAndRunnable()
{
    BuildInputs in;
    // geosite rule items are gone from current engines; the subscription here uses rule sets.
    in.sourceText = QString(kSource).replace(QStringLiteral(R"("geosite": "cn")"), QStringLiteral(R"("rule_set": ["geosite-cn"])"));
    in.selectorTag = QStringLiteral("🇭🇰 香港 01");
    in.controllerSecret = QString::fromLatin1(kTestSecret);
    const QString first = buildConfiguration(in);
    QCOMPARE(buildConfiguration(in), first);
    // Fixes the layout too: an indent of two spaces, with log as the first member.
    QVERIFY(first.startsWith(QStringLiteral("{\n  \"log\": {\n    \"level\": \"info\"")));

    // The engine accepts what the builder makes (run the stand-in's own check).
    const QString refusal = engineRefusal(first);
    QVERIFY2(refusal.isEmpty(), qPrintable(refusal));
}

void TestConfigBuilder::badSource()
{
    BuildInputs in;
    in.sourceText = QStringLiteral("{ \"outbounds\": [ ");
    in.selectorTag = QStringLiteral("x");
    // No secret is set here either, yet the error expected is the one for unreadable JSON. The
    // source therefore has to be reported ahead of the missing secret.
    QVERIFY_THROWS_EXCEPTION(panel::PlainError, buildConfiguration(in));
    // Without a secret the engine's controller would answer anyone.
    in.sourceText = kSource;
    // The source is now good, so the missing secret is what is left to refuse.
    QVERIFY_THROWS_EXCEPTION(std::logic_error, buildConfiguration(in));
}

// What the engine of today refuses or cannot run, and what the build makes of
// it. A selector tag of "" runs stage 1 alone, where the subscription's own DNS
// rules still show. An expected value of null means the member is gone.
void TestConfigBuilder::engineSchema_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("selector");
    QTest::addColumn<QString>("pointer");
    QTest::addColumn<QString>("expected");

    const QString outbound = QStringLiteral(R"({"type":"vless","tag":"HK 01","server":"hk.example","server_port":443})");
    // Unlike the helper of the same name above, this one adds no comma: the text has to bring its
    // own or be empty. Both parts go through a single arg() call, so a percent sign in one is not
    // taken for a placeholder.
    const auto with = [&outbound](const QString &rest) { return QStringLiteral(R"({"outbounds":[%1]%2})").arg(outbound, rest); };

    QTest::newRow("address_resolver and address_strategy become domain_resolver")
        << with(R"(,"dns":{"servers":[{"tag":"a","address":"tls://dns.example","address_resolver":"b","address_strategy":"ipv4_only"},{"tag":"b","address":"223.5.5.5"}]})")
        << "" << "/dns/servers/0"
        << R"({"type":"tls","server":"dns.example","tag":"a","domain_resolver":{"server":"b","strategy":"ipv4_only"}})";
    // Typed servers have no place for a strategy or a client subnet. The next rows follow where
    // they go instead: onto the rules that name the server and, as it is also the final server,
    // the subnet onto dns itself.
    const QString hinted = with(R"(,"dns":{"servers":[{"tag":"a","address":"8.8.8.8","strategy":"ipv4_only","client_subnet":"1.2.3.0/24"}],"rules":[{"domain":["x.example"],"server":"a"}]})");
    QTest::newRow("per-server strategy leaves the typed server") << hinted << "" << "/dns/servers/0" << R"({"type":"udp","server":"8.8.8.8","tag":"a"})";
    QTest::newRow("per-server strategy goes on the rules to it")
        << hinted << "" << "/dns/rules/0" << R"({"domain":["x.example"],"server":"a","strategy":"ipv4_only","client_subnet":"1.2.3.0/24"})";
    QTest::newRow("the final server's subnet goes on dns") << hinted << "" << "/dns/client_subnet" << R"("1.2.3.0/24")";
    const QString fakeip = with(R"(,"dns":{"servers":[{"tag":"f","address":"fakeip"}],"fakeip":{"enabled":true,"inet4_range":"198.18.0.0/15"}})");
    // The range moves into the server of type fakeip, while the old enabled switch is not carried
    // over.
    QTest::newRow("legacy fakeip ranges move to the server") << fakeip << "" << "/dns/servers/0" << R"({"type":"fakeip","inet4_range":"198.18.0.0/15","tag":"f"})";
    QTest::newRow("legacy dns.fakeip is gone") << fakeip << "" << "/dns/fakeip" << "null";
    // The word auto is not an interface name, so the member is left out altogether.
    QTest::newRow("dhcp://auto names no interface") << with(R"(,"dns":{"servers":[{"tag":"d","address":"dhcp://auto"}]})") << ""
                                                     << "/dns/servers/0" << R"({"type":"dhcp","tag":"d"})";

    // Wraps one rule in a DNS section with a single typed server, so that the rule is the one
    // thing left to convert.
    const auto dnsRule = [&with](const char *rule) {
        return with(QStringLiteral(R"(,"dns":{"servers":[{"type":"local","tag":"a"}],"rules":[%1]})").arg(QString::fromUtf8(rule)));
    };
    // Only cn has a bundled set. The rule keeps that half and loses apple, so it matches less than
    // before but nothing new.
    QTest::newRow("geosite cn becomes the bundled rule set") << dnsRule(R"({"geosite":["cn","apple"],"server":"a"})") << ""
                                                              << "/dns/rules" << R"([{"server":"a","rule_set":["geosite-cn"]}])";
    // With its sole condition gone the rule would match every query, so it must not stay. The list
    // of rules itself remains, empty.
    QTest::newRow("geosite without a bundled set drops the rule") << dnsRule(R"({"geosite":"netflix","server":"a"})") << "" << "/dns/rules" << "[]";
    QTest::newRow("geoip private becomes ip_is_private") << dnsRule(R"({"geoip":"private","server":"a"})") << "" << "/dns/rules"
                                                          << R"([{"server":"a","ip_is_private":true}])";
    // Dropping one condition of an and-rule would make it match more than the subscription asked
    // for. An or-rule, in the next row, merely matches less and can stay.
    QTest::newRow("an and-rule losing a part is dropped whole")
        << dnsRule(R"({"type":"logical","mode":"and","rules":[{"geosite":"x"},{"domain":["a.example"]}],"server":"a"})") << "" << "/dns/rules" << "[]";
    QTest::newRow("an or-rule just loses that part")
        << dnsRule(R"({"type":"logical","mode":"or","rules":[{"geosite":"x"},{"domain":["a.example"]}],"server":"a"})") << "" << "/dns/rules"
        << R"([{"type":"logical","mode":"or","rules":[{"domain":["a.example"]}],"server":"a"}])";
    QTest::newRow("geoip download options are gone") << with(R"(,"route":{"geoip":{"download_url":"https://x.example/g.db"}})") << "HK 01"
                                                      << "/route/geoip" << "null";

    // Whatever the subscription says of the controller, it listens on
    // loopback behind this build's secret and lets no web page in.
    const QString ours = QStringLiteral(R"({"external_controller":"127.0.0.1:9090","secret":"%1",)"
                                        R"("access_control_allow_origin":["%2"],"access_control_allow_private_network":false,)"
                                        R"("default_mode":"Rule"})")
                             .arg(QLatin1StringView(kTestSecret), QLatin1StringView(connection::kNoBrowserOrigin));
    // Contradicts the expected controller on address, secret and origins at once, and also asks
    // for stored choices, which a later row uses.
    const QString api = with(R"(,"experimental":{"clash_api":{"external_controller":"0.0.0.0:9090","secret":"s3cret","store_selected":true,"cache_file":"c.db",)"
                             R"("access_control_allow_origin":["*"],"access_control_allow_private_network":true}})");
    QTest::newRow("the controller is ours: its own address, secret, origins") << api << "HK 01" << "/experimental/clash_api" << ours;
    // Here the origin is a plain string instead of a list, and the secret is empty. Neither form
    // may leak into the result.
    QTest::newRow("the controller is ours: one allowed origin as text")
        << with(R"(,"experimental":{"clash_api":{"secret":"","access_control_allow_origin":"http://evil.example"}})") << "HK 01"
        << "/experimental/clash_api" << ours;
    QTest::newRow("the controller is ours: none in the subscription") << with(QString()) << "HK 01" << "/experimental/clash_api" << ours;
    QTest::newRow("stored choices leave no cache file behind") << api << "HK 01" << "/experimental/cache_file" << "null";

    const QString bare = with(QString());
    // The source has no DNS section at all, so index 1 also shows that another server is put in
    // front of the local one.
    QTest::newRow("a local DNS server is added") << bare << "HK 01" << "/dns/servers/1" << R"({"type":"local","tag":"local"})";
    QTest::newRow("a direct outbound is added") << bare << "HK 01" << "/outbounds/1" << R"({"type":"direct","tag":"direct"})";
    QTest::newRow("names resolve locally") << bare << "HK 01" << "/route/default_domain_resolver" << R"({"server":"local","strategy":"prefer_ipv4"})";

    // The first server goes through the proxy: the proxy's own name must not.
    const QString proxiedFirst = QStringLiteral(
        R"({"outbounds":[{"type":"vless","tag":"HK 01","server":"hk.example","domain_strategy":"prefer_ipv4"}],)"
        R"("dns":{"servers":[{"type":"https","tag":"cf","server":"1.1.1.1"},{"type":"https","tag":"local","server":"dns.alidns.com"},{"type":"udp","tag":"ali","server":"223.5.5.5"}]}})");
    // The second server carries the tag local but is given by name, so it would need a resolver
    // itself. The third has a plain address and can start the chain.
    QTest::newRow("default resolver skips the proxied server") << proxiedFirst << "HK 01" << "/route/default_domain_resolver"
                                                                << R"({"server":"ali","strategy":"prefer_ipv4"})";
    QTest::newRow("outbound resolver skips the proxied server") << proxiedFirst << "HK 01" << "/outbounds/0/domain_resolver"
                                                                 << R"({"server":"ali","strategy":"prefer_ipv4"})";
    // The resolver is written here as just a tag, without the object and strategy that the
    // outbound gets.
    QTest::newRow("a DNS server given by name gets a resolver") << proxiedFirst << "HK 01" << "/dns/servers/1/domain_resolver" << R"("ali")";
    // The three bundled sets take indexes 0 to 2, so a missing index 3 shows that the
    // subscription's own set was not added.
    QTest::newRow("rule sets no rule names are left out")
        << with(R"(,"route":{"rule_set":[{"type":"local","tag":"ads","format":"binary","path":"/etc/ads.srs"}],"rules":[{"rule_set":"ads","action":"reject"}]})")
        << "HK 01" << "/route/rule_set/3" << "null";
    // Both comment styles and commas before a closing bracket are accepted, though strict JSON
    // allows neither.
    QTest::newRow("comments and trailing commas")
        << QStringLiteral("//profile-title: x\n{\n  # note\n  \"outbounds\": [%1,],\n}").arg(outbound) << "HK 01" << "/outbounds/0/tag" << R"("HK 01")";
}

void TestConfigBuilder::engineSchema()
{
    QFETCH(QString, source);
    QFETCH(QString, selector);
    QFETCH(QString, pointer);
    QFETCH(QString, expected);
    BuildInputs in;
    in.sourceText = source;
    in.selectorTag = selector;
    const Json doc = build(in);
    const Json::json_pointer at(pointer.toStdString());
    // The expected text is itself JSON, so a string needs its own quotes. The word null parses to
    // a null value and turns the check into one for absence.
    const Json want = Json::parse(expected.toStdString());
    if (want.is_null()) {
        QVERIFY2(!doc.contains(at), doc.dump().c_str());
    } else {
        QVERIFY2(doc.contains(at), doc.dump().c_str());
        COMPARE_JSON(doc[at], want);
    }
}

void TestConfigBuilder::exactNameWinsDefault()
{
    BuildInputs in;
    // One name is the beginning of the other, so a search for contained text alone would find the
    // first node for both.
    in.sourceText = QStringLiteral(R"({"outbounds":[{"type":"vless","tag":"🇭🇰 HK 01","server":"a"},{"type":"vless","tag":"🇭🇰 HK 010","server":"b"}]})");
    // Cases in turn: the full tag, the same name without its flag, the shorter name, and a piece
    // that equals neither name, for which the first node is expected.
    for (const auto &[tag, expected] : {std::pair{"🇭🇰 HK 010", "🇭🇰 HK 010"}, std::pair{"HK 010", "🇭🇰 HK 010"}, std::pair{"HK 01", "🇭🇰 HK 01"},
                                        std::pair{"HK 0", "🇭🇰 HK 01"}}) {
        in.selectorTag = QString::fromUtf8(tag);
        COMPARE_JSON(build(in)["outbounds"].back()["default"], Json(expected));
    }
}

// The macro's main creates a QCoreApplication without a display, under which the engine's check
// runs as a child process.
QTEST_GUILESS_MAIN(TestConfigBuilder)
