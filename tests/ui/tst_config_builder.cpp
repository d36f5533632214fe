/*
 * Feeds subscription configurations to buildConfiguration and checks the JSON that comes back for
 * the sing-box engine. The build has two stages: the first brings legacy syntax up to the current
 * schema, and the second adds the proxy selector and the app's own routing and DNS; a blank
 * selector tag skips the second, which lets tests look at the first alone. Most tests go through
 * build(), which supplies a sample subscription and a selector tag when none is given and parses
 * the result. Checks then look members up by tag or by fixed position, so the order of rules and
 * outbounds counts as part of the expected output. One test also hands the built text to the
 * engine's own check command.
 */
#include "tst_config_builder.h"

#include "connection/config_builder.h"
#include "panel/panel_errors.h"

#include <nlohmann/json.hpp>

#include "test_support.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace vexil;
using namespace vexil::connection;
using Json = nlohmann::ordered_json;

namespace {

// One subscription with something for each conversion: DNS servers written both as address URLs
// and in typed form, three inbounds, a urltest group, proxies whose alpn lists differ, and rules
// aimed at direct, at the group and at block. Several tests rely on these tags and values, so a
// change here can affect tests far below.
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

// Takes its inputs by value so that it can fill in the defaults without touching the caller's
// copy.
Json build(BuildInputs in)
{
    if (in.sourceText.isEmpty()) {
        in.sourceText = kSource;
    }
    // Tests for null, not for empty: a null tag means the caller gave none and gets the default,
    // while "" is a real choice that skips stage 2 and has to pass through unchanged.
    if (in.selectorTag.isNull()) {
        in.selectorTag = QStringLiteral("🇭🇰 香港 01");
    }
    return Json::parse(buildConfiguration(in).toStdString());
}

// Returns a pointer into the given list, so the parsed document must outlive it. With no match it
// is null, which is also how tests check that an entry was dropped.
const Json *byTag(const Json &list, const char *tag)
{
    for (const Json &o : list) {
        if (o.value("tag", "") == tag) {
            return &o;
        }
    }
    return nullptr;
}

} // namespace

// The urltest group "auto" and the block outbound disappear, the proxies and direct keep their
// order, and the selector is appended last. Other tests depend on that last place when they read
// the selector with back().
void TestConfigBuilder::selectorReplacesGroups()
{
    const Json doc = build({});
    QStringList tags;
    for (const Json &o : doc["outbounds"]) {
        tags << QString::fromStdString(o.value("tag", ""));
    }
    QCOMPARE(tags, QStringList({"🇭🇰 香港 01", "🇯🇵 日本 02", "US 03", "direct", "proxy-selector"}));
    const Json &selector = doc["outbounds"].back();
    // ordered_json keeps members in insertion order, so comparing dumps checks the order of the
    // keys as well as their values. The members are the three proxies, without direct.
    COMPARE_JSON(selector.dump(), Json::parse(R"({"type":"selector","tag":"proxy-selector","outbounds":["🇭🇰 香港 01","🇯🇵 日本 02","US 03"],"default":"🇭🇰 香港 01","interrupt_exist_connections":true})").dump());
    // The source sent unmatched traffic to "auto". That group is gone, so the name has to be
    // redirected or it would point at nothing.
    COMPARE_JSON(doc["route"]["final"], Json("proxy-selector"));
}

void TestConfigBuilder::selectorDefault_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("expected");
    // The wanted tag lacks the flag that decorates the real one, so equality fails and a looser
    // match has to find it.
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
    QCOMPARE(QString::fromStdString(doc["outbounds"].back()["default"].get<std::string>()), expected);
}

void TestConfigBuilder::legacyDnsServers()
{
    // Stage 1 alone shows with a blank selector tag: stage 2 is skipped then.
    BuildInputs in;
    in.selectorTag = QStringLiteral("");
    const Json doc = build(in);
    const Json &servers = doc["dns"]["servers"];
    // The URL is split into a type and a host. The path /dns-query is left out because it is the
    // engine's default for https servers, and the detour to the removed group is gone too.
    COMPARE_JSON(byTag(servers, "remote")->dump(), Json::parse(R"({"type":"https","server":"1.1.1.1","tag":"remote"})").dump());
    // This address has no path at all. Leaving the member out would make the engine use
    // /dns-query, so "/" has to be written explicitly.
    COMPARE_JSON((*byTag(servers, "nopath"))["path"], Json("/"));
    COMPARE_JSON(byTag(servers, "dot")->dump(), Json::parse(R"({"type":"tls","server":"8.8.4.4","server_port":853,"tag":"dot"})").dump());
    // A rule names this rcode server, so its tag must go on existing; it becomes a udp server on
    // the local machine.
    COMPARE_JSON(byTag(servers, "block")->dump(), Json::parse(R"({"type":"udp","server":"127.0.0.1","tag":"block"})").dump());
    QVERIFY(!byTag(servers, "unused")); // rcode and named by no rule: dropped
    COMPARE_JSON(doc["dns"]["strategy"], Json("ipv4_only"));
    // The removed block outbound's rule turned into an action, and the prelude rules are there.
    bool rejectAction = false;
    for (const Json &r : doc["route"]["rules"]) {
        // Looking for domain_suffix as well as the reject action ties the match to the sample's
        // example.org rule, since the builder's own rules can reject traffic too.
        rejectAction |= r.value("action", "") == "reject" && r.contains("domain_suffix");
    }
    QVERIFY(rejectAction);
    // Hijacking port 53 comes first because rules are tried in order, and an earlier match could
    // send DNS queries elsewhere.
    COMPARE_JSON(doc["route"]["rules"][0].dump(), Json::parse(R"({"port":53,"action":"hijack-dns"})").dump());
    const Json *hk = byTag(doc["outbounds"], "🇭🇰 香港 01");
    QVERIFY(hk && !hk->contains("domain_strategy"));
    // The outbound's old domain_strategy turns into a resolver entry that keeps the strategy. With
    // stage 2 skipped the server is simply "remote", the first in the list.
    COMPARE_JSON((*hk)["domain_resolver"].dump(), Json::parse(R"({"server":"remote","strategy":"prefer_ipv4"})").dump());
}

void TestConfigBuilder::dnsDetours()
{
    const Json doc = build({});
    const Json &servers = doc["dns"]["servers"];
    // Stage 2 puts a different server under the tag "remote" and sends it through the selector.
    // The server is given by IP address, so it needs no lookup of its own, and server_name
    // supplies the name for its certificate.
    COMPARE_JSON((*byTag(servers, "remote")).dump(),
             Json::parse(R"({"type":"https","server":"8.8.8.8","server_port":443,"path":"/dns-query","tls":{"enabled":true,"server_name":"dns.google"},"tag":"remote","detour":"proxy-selector"})").dump());
    QVERIFY(!byTag(servers, "ali")->contains("detour"));   // encrypted but domestic
    QVERIFY(!byTag(servers, "local")->contains("detour")); // plain servers lose theirs
    // The source gave this server no detour, so the value has to be added rather than translated
    // from an old one.
    COMPARE_JSON((*byTag(servers, "dot"))["detour"], Json("proxy-selector"));
}

void TestConfigBuilder::bypassRules()
{
    BuildInputs in;
    // The two spellings differ in case and spaces and must merge into one entry, while the blank
    // one must not produce an empty domain.
    in.directDomains = {QStringLiteral(" Panel.Example.TEST "), QStringLiteral("panel.example.test"), QStringLiteral(" ")};
    // The repeated address collapses into one after trimming, and the two that are not full IPv4
    // addresses are dropped instead of reaching the engine. The one left becomes a /32 range,
    // which covers exactly that host.
    in.directIps = {QStringLiteral("10.1.2.3"), QStringLiteral(" 10.1.2.3 "), QStringLiteral("bad"), QStringLiteral("1.2.3")};
    Json doc = build(in);
    const Json &rules = doc["route"]["rules"];
    // Both bypass rules sit directly after the DNS hijack at index 0, ahead of any rule that could
    // reject this traffic or send it to the proxy.
    COMPARE_JSON(rules[1].dump(), Json::parse(R"({"domain":["panel.example.test"],"outbound":"direct"})").dump());
    COMPARE_JSON(rules[2].dump(), Json::parse(R"({"ip_cidr":["10.1.2.3/32"],"outbound":"direct"})").dump());
    // The same domains also need a DNS rule, placed first, so that their names are looked up by
    // the local server and not through the proxy.
    COMPARE_JSON(doc["dns"]["rules"][0].dump(), Json::parse(R"({"domain":["panel.example.test"],"server":"local"})").dump());

    doc = build({});
    // The assignment above destroyed the array that rules refers to, so the path is looked up
    // again. With no bypass entries index 1 holds the next built-in rule, which shows that no
    // empty bypass rules are left behind. UDP on port 443 is QUIC.
    COMPARE_JSON(doc["route"]["rules"][1].dump(), Json::parse(R"({"network":"udp","port":443,"action":"reject"})").dump());
}

void TestConfigBuilder::alpn()
{
    const Json doc = build({});
    const Json &outbounds = doc["outbounds"];
    // The vless outbound runs over TCP, where h3 cannot be negotiated, so h3 goes and h2 stays.
    COMPARE_JSON((*byTag(outbounds, "🇭🇰 香港 01"))["tls"]["alpn"], Json::parse(R"(["h2"])"));
    COMPARE_JSON((*byTag(outbounds, "🇯🇵 日本 02"))["tls"]["alpn"], Json::parse(R"(["h3"])")); // QUIC-based: left alone
    // H3 in capitals was the only entry. The whole member must go, not just the entry, so that no
    // empty list remains.
    QVERIFY(!(*byTag(outbounds, "US 03"))["tls"].contains("alpn"));
}

void TestConfigBuilder::domesticRulesSurvive()
{
    BuildInputs in;
    in.globalMode = true;
    const Json doc = build(in);
    const Json &rules = doc["route"]["rules"];
    // The exact count catches a rule that is added or lost anywhere, which would also shift the
    // two indexes checked below.
    QCOMPARE(rules.size(), size_t(7));
    // Each mode's rules stay in the configuration with a clash_mode condition, and default_mode
    // picks the one to start in. The Global rule comes before the domestic one, which is limited
    // to Rule mode.
    COMPARE_JSON(rules[5].dump(), Json::parse(R"({"clash_mode":"Global","outbound":"proxy-selector"})").dump());
    // geosite items are gone from the engine: the rule now names the bundled rule set.
    COMPARE_JSON(rules[6].dump(), Json::parse(R"({"outbound":"direct","rule_set":["geosite-cn"],"clash_mode":"Rule"})").dump());
    COMPARE_JSON(doc["experimental"]["clash_api"]["default_mode"], Json("Global"));
    // The whole log section is replaced: the sample asked for "warn" and gets none of its own
    // settings through.
    COMPARE_JSON(doc["log"].dump(), Json::parse(R"({"level":"debug","output":"box.log","timestamp":true})").dump());
    // The sample declares no rule sets, so all three come from the builder.
    QCOMPARE(doc["route"]["rule_set"].size(), size_t(3));
    COMPARE_JSON(doc["route"]["rule_set"][2]["path"], Json("geosite-geolocation-!cn.srs"));
}

// The controller moves to port 9091 for just one combination, TUN on macOS; either condition alone
// leaves it on 9090.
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
    // begin() gives the first member in insertion order, so this fixes the position of the key and
    // not merely its presence.
    QCOMPARE(doc["experimental"]["clash_api"].begin().key(), std::string("external_controller"));
    if (!tun) {
        QCOMPARE(inbounds.size(), size_t(2)); // the TUN inbound is gone, the second mixed one stays as it was
        // The first mixed inbound is rewritten: it listened on all interfaces at port 7890 and now
        // accepts local connections on 15490. Its tag stays and the legacy sniff member goes.
        COMPARE_JSON(inbounds[0].dump(), Json::parse(R"({"type":"mixed","tag":"in","listen":"127.0.0.1","listen_port":15490})").dump());
        COMPARE_JSON(inbounds[1]["listen_port"], Json(7891));
        return;
    }
    // In TUN mode both mixed inbounds are dropped, so the TUN inbound is the only one and sits at
    // index 0.
    QCOMPARE(inbounds.size(), size_t(1));
    const Json &t = inbounds[0];
    QVERIFY(!t.contains("inet4_address"));
    // An interface name is set only off macOS, where the system expects names of the form utunN.
    QCOMPARE(t.contains("interface_name"), !mac);
    COMPARE_JSON(t["address"], Json::parse(R"(["172.19.0.1/30"])"));
    COMPARE_JSON(t["route_address"], Json::parse(R"(["0.0.0.0/1","128.0.0.0/1"])"));
}

void TestConfigBuilder::deterministicAndRunnable()
{
    BuildInputs in;
    // geosite rule items are gone from current engines; the subscription here uses rule sets.
    in.sourceText = QString(kSource).replace(QStringLiteral(R"("geosite": "cn")"), QStringLiteral(R"("rule_set": ["geosite-cn"])"));
    // This test calls buildConfiguration directly to get at the raw text, so the defaults in
    // build() do not apply and both inputs have to be set here.
    in.selectorTag = QStringLiteral("🇭🇰 香港 01");
    const QString first = buildConfiguration(in);
    // Compares text, not parsed JSON, so a difference in spacing or key order between two runs
    // would fail as well.
    QCOMPARE(buildConfiguration(in), first);
    // Fixes the layout too: two spaces of indentation, with the log section and its level first.
    QVERIFY(first.startsWith(QStringLiteral("{\n  \"log\": {\n    \"level\": \"debug\"")));

    // The engine accepts what the builder makes (run the stand-in's own check).
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("config.json")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(first.toUtf8());
    // Closing flushes the buffered text, so the process started next reads a complete file.
    file.close();
    QProcess check;
    check.start(QString::fromLocal8Bit(qgetenv("VEXIL_BIN_DIR")) + QStringLiteral("/sing-box"),
                {QStringLiteral("check"), QStringLiteral("-c"), file.fileName()});
    // This is false after 15 seconds and also when the program could not be started, so a missing
    // engine fails the test instead of passing unnoticed. The engine's own message is printed if
    // the check rejects the file.
    QVERIFY(check.waitForFinished(15000));
    QVERIFY2(check.exitCode() == 0, check.readAllStandardError().constData());
}

void TestConfigBuilder::badSource()
{
    BuildInputs in;
    in.sourceText = QStringLiteral("{ \"outbounds\": [ ");
    in.selectorTag = QStringLiteral("x");
    // The text breaks off inside an array. Callers should see the app's own error type and not the
    // JSON parser's exception.
    QVERIFY_THROWS_EXCEPTION(panel::PlainError, buildConfiguration(in));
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
    // The extra text goes right after the outbounds array, so it must be empty or begin with a
    // comma. Both placeholders are filled in a single arg() call, so a percent sign in the
    // inserted text is not taken for another placeholder.
    const auto with = [&outbound](const QString &rest) { return QStringLiteral(R"({"outbounds":[%1]%2})").arg(outbound, rest); };

    // Two legacy members merge into one object: the resolver's tag becomes server, and the
    // strategy moves in beside it.
    QTest::newRow("address_resolver and address_strategy become domain_resolver")
        << with(R"(,"dns":{"servers":[{"tag":"a","address":"tls://dns.example","address_resolver":"b","address_strategy":"ipv4_only"},{"tag":"b","address":"223.5.5.5"}]})")
        << "" << "/dns/servers/0"
        << R"({"type":"tls","server":"dns.example","tag":"a","domain_resolver":{"server":"b","strategy":"ipv4_only"}})";
    // One source serves three rows, which follow the same two hints to where they end up: off the
    // typed server, onto the rule that names it and, for the subnet, onto the dns section.
    const QString hinted = with(R"(,"dns":{"servers":[{"tag":"a","address":"8.8.8.8","strategy":"ipv4_only","client_subnet":"1.2.3.0/24"}],"rules":[{"domain":["x.example"],"server":"a"}]})");
    QTest::newRow("per-server strategy leaves the typed server") << hinted << "" << "/dns/servers/0" << R"({"type":"udp","server":"8.8.8.8","tag":"a"})";
    QTest::newRow("per-server strategy goes on the rules to it")
        << hinted << "" << "/dns/rules/0" << R"({"domain":["x.example"],"server":"a","strategy":"ipv4_only","client_subnet":"1.2.3.0/24"})";
    // Server "a" is the only one, so it also answers whatever no rule catches. Queries of that
    // kind pass no rule, and the subnet needs a place at the top level to reach them.
    QTest::newRow("the final server's subnet goes on dns") << hinted << "" << "/dns/client_subnet" << R"("1.2.3.0/24")";
    const QString fakeip = with(R"(,"dns":{"servers":[{"tag":"f","address":"fakeip"}],"fakeip":{"enabled":true,"inet4_range":"198.18.0.0/15"}})");
    QTest::newRow("legacy fakeip ranges move to the server") << fakeip << "" << "/dns/servers/0" << R"({"type":"fakeip","inet4_range":"198.18.0.0/15","tag":"f"})";
    QTest::newRow("legacy dns.fakeip is gone") << fakeip << "" << "/dns/fakeip" << "null";
    // "auto" is a keyword and not the name of an interface, so copying it into an interface member
    // would be wrong.
    QTest::newRow("dhcp://auto names no interface") << with(R"(,"dns":{"servers":[{"tag":"d","address":"dhcp://auto"}]})") << ""
                                                     << "/dns/servers/0" << R"({"type":"dhcp","tag":"d"})";

    const auto dnsRule = [&with](const char *rule) {
        return with(QStringLiteral(R"(,"dns":{"servers":[{"type":"local","tag":"a"}],"rules":[%1]})").arg(QString::fromUtf8(rule)));
    };
    // Entries in a geosite list are alternatives. "apple" has no bundled rule set and is dropped,
    // and the rule still works for "cn".
    QTest::newRow("geosite cn becomes the bundled rule set") << dnsRule(R"({"geosite":["cn","apple"],"server":"a"})") << ""
                                                              << "/dns/rules" << R"([{"server":"a","rule_set":["geosite-cn"]}])";
    // Once "netflix" is gone the rule has no condition left to limit it, so it is removed instead
    // of being kept without one.
    QTest::newRow("geosite without a bundled set drops the rule") << dnsRule(R"({"geosite":"netflix","server":"a"})") << "" << "/dns/rules" << "[]";
    QTest::newRow("geoip private becomes ip_is_private") << dnsRule(R"({"geoip":"private","server":"a"})") << "" << "/dns/rules"
                                                          << R"([{"server":"a","ip_is_private":true}])";
    // An and-rule needs all of its parts. Keeping just the domain part would make it match more
    // queries than the subscription meant.
    QTest::newRow("an and-rule losing a part is dropped whole")
        << dnsRule(R"({"type":"logical","mode":"and","rules":[{"geosite":"x"},{"domain":["a.example"]}],"server":"a"})") << "" << "/dns/rules" << "[]";
    // Losing one alternative only makes an or-rule narrower, so the rest can stay.
    QTest::newRow("an or-rule just loses that part")
        << dnsRule(R"({"type":"logical","mode":"or","rules":[{"geosite":"x"},{"domain":["a.example"]}],"server":"a"})") << "" << "/dns/rules"
        << R"([{"type":"logical","mode":"or","rules":[{"domain":["a.example"]}],"server":"a"}])";
    QTest::newRow("geoip download options are gone") << with(R"(,"route":{"geoip":{"download_url":"https://x.example/g.db"}})") << "HK 01"
                                                      << "/route/geoip" << "null";

    // The subscription's controller listens on all interfaces with a secret of its own. The rows
    // below expect the address and the secret to be dropped, while the wish to store choices is
    // carried over to cache_file.
    const QString api = with(R"(,"experimental":{"clash_api":{"external_controller":"0.0.0.0:9090","secret":"s3cret","store_selected":true,"cache_file":"c.db"}})");
    QTest::newRow("the controller is ours, without a secret") << api << "HK 01" << "/experimental/clash_api"
                                                               << R"({"external_controller":"127.0.0.1:9090","default_mode":"Rule"})";
    QTest::newRow("stored choices move to cache_file") << api << "HK 01" << "/experimental/cache_file" << R"({"enabled":true,"path":"c.db"})";

    // With an outbound and nothing else, there is no dns or route section to adapt, so whatever
    // these rows find was added by the build.
    const QString bare = with(QString());
    QTest::newRow("a local DNS server is added") << bare << "HK 01" << "/dns/servers/1" << R"({"type":"local","tag":"local"})";
    // Index 1 comes right after the subscription's own outbound, so additions do not shift what
    // was already there.
    QTest::newRow("a direct outbound is added") << bare << "HK 01" << "/outbounds/1" << R"({"type":"direct","tag":"direct"})";
    QTest::newRow("names resolve locally") << bare << "HK 01" << "/route/default_domain_resolver" << R"({"server":"local","strategy":"prefer_ipv4"})";

    // The first server goes through the proxy: the proxy's own name must not.
    const QString proxiedFirst = QStringLiteral(
        R"({"outbounds":[{"type":"vless","tag":"HK 01","server":"hk.example","domain_strategy":"prefer_ipv4"}],)"
        R"("dns":{"servers":[{"type":"https","tag":"cf","server":"1.1.1.1"},{"type":"https","tag":"local","server":"dns.alidns.com"},{"type":"udp","tag":"ali","server":"223.5.5.5"}]}})");
    // "cf" comes first but goes through the proxy, whose own name could then not be looked up.
    // "local" is given by name and needs a lookup itself. That leaves "ali", a plain server with
    // an IP address.
    QTest::newRow("default resolver skips the proxied server") << proxiedFirst << "HK 01" << "/route/default_domain_resolver"
                                                                << R"({"server":"ali","strategy":"prefer_ipv4"})";
    QTest::newRow("outbound resolver skips the proxied server") << proxiedFirst << "HK 01" << "/outbounds/0/domain_resolver"
                                                                 << R"({"server":"ali","strategy":"prefer_ipv4"})";
    QTest::newRow("a DNS server given by name gets a resolver") << proxiedFirst << "HK 01" << "/dns/servers/1/domain_resolver" << R"("ali")";
    // The three bundled rule sets take indexes 0 to 2, so index 3 is where "ads" would appear.
    QTest::newRow("rule sets no rule names are left out")
        << with(R"(,"route":{"rule_set":[{"type":"local","tag":"ads","format":"binary","path":"/etc/ads.srs"}],"rules":[{"rule_set":"ads","action":"reject"}]})")
        << "HK 01" << "/route/rule_set/3" << "null";
    // Three things strict JSON refuses: a // line before the object, a # line inside it and a
    // comma after the last array element.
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
    const Json want = Json::parse(expected.toStdString());
    // An expected null stands for absence, so it is checked with contains(); a member that is
    // present with the value null would fail here.
    if (want.is_null()) {
        QVERIFY2(!doc.contains(at), doc.dump().c_str());
    } else {
        // Presence is checked before indexing, because looking up a missing member in a const
        // document is undefined in this JSON library. The whole document is printed on failure.
        QVERIFY2(doc.contains(at), doc.dump().c_str());
        COMPARE_JSON(doc[at], want);
    }
}

void TestConfigBuilder::exactNameWinsDefault()
{
    BuildInputs in;
    in.sourceText = QStringLiteral(R"({"outbounds":[{"type":"vless","tag":"🇭🇰 HK 01","server":"a"},{"type":"vless","tag":"🇭🇰 HK 010","server":"b"}]})");
    // "HK 01" is also part of "HK 010", so a plain search by parts could pick the wrong node. The
    // name without its flag has to match in full first; "HK 0" fits neither in full, and then the
    // first node that contains it wins.
    for (const auto &[tag, expected] : {std::pair{"🇭🇰 HK 010", "🇭🇰 HK 010"}, std::pair{"HK 010", "🇭🇰 HK 010"}, std::pair{"HK 01", "🇭🇰 HK 01"},
                                        std::pair{"HK 0", "🇭🇰 HK 01"}}) {
        in.selectorTag = QString::fromUtf8(tag);
        COMPARE_JSON(build(in)["outbounds"].back()["default"], Json(expected));
    }
}

QTEST_GUILESS_MAIN(TestConfigBuilder)
