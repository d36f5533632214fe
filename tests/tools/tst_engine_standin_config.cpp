// What the engine stand-in refuses, and when: the decoder (both `check` and
// `run`, "decode config at ..."), the making of the service (both; `run` puts
// "create service: " in front), and the start (`run` only; `check` passes).
// Deprecation notes print an ERROR and a FATAL line under the release that
// removes them next, and only a warning under an older one. Every row runs
// the real program on a small configuration and compares standard error
// whole, so a changed word in the engine's chain shows.

#include "standin_refusal.h"

#include <QFile>
#include <QTcpServer>
#include <QTest>

#include <unistd.h>

using namespace standin_test;

namespace {

// An item of a 1.12 note that the release has removed: no variable lifts it.
QByteArray removed(const char *description, const char *link)
{
    // The text ends without a newline and without a prefix. Rows refused while decoding put
    // "FATAL[0000] decode config at %C: ..." in front and add the newline themselves, while rows
    // of stage Create pass it on bare behind their "initialize ..." chain. The releases 1.12.0 and
    // 1.14.0 are fixed here, so an item with another schedule can't use this helper.
    return QByteArray(description) + " is deprecated in sing-box 1.12.0 and removed in sing-box 1.14.0, "
           + "checkout documentation for migration: https://sing-box.sagernet.org/migration/#" + link;
}

// Shared by a 1.13 row that stops on the note and a 1.12 row that passes it through warned(), so a
// change in wording reaches both expectations at once. It carries the same migration anchor as the
// DNS rule item below.
const QByteArray kMissingResolver =
    deprecated("missing `route.default_domain_resolver` or `domain_resolver` in dial fields", "1.12.0", "1.14.0",
               "MISSING_DOMAIN_RESOLVER", "migrate-outbound-dns-rule-items-to-domain-resolver");
const QByteArray kDnsRuleOutbound = deprecated("outbound DNS rule item", "1.12.0", "1.14.0", "OUTBOUND_DNS_RULE_ITEM",
                                               "migrate-outbound-dns-rule-items-to-domain-resolver");
const QByteArray kLegacyDnsServers = deprecated("legacy DNS servers", "1.12.0", "1.14.0", "LEGACY_DNS_SERVERS",
                                                "migrate-to-new-dns-server-formats");

// Header, a rule-set version byte and the two bytes a zlib stream starts with.
QByteArray binaryRuleSet(char version)
{
    // The explicit length 8 is needed because the literal contains zero bytes: without it the
    // array would end at the first one, after three bytes. The version is appended as a raw byte
    // and not as a digit, so binaryRuleSet(4) is "SRS", the byte 0x04 and the eight bytes, 12 in
    // all.
    return QByteArray("SRS") + version + QByteArray("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);
}

} // namespace

// Table-driven: a _data slot fills rows and the slot of the same name runs once per row. The
// in-memory configurations are small edits of base(), so a refusal can be traced to the one thing
// the edit changed. The helpers from the included header run the engine and compare its output;
// this class mostly supplies versions, stages, configurations and expected texts.
class TestEngineStandinConfig : public QObject {
    Q_OBJECT

    QTcpServer m_blocker; // holds a port for the "in use" refusals

    // The client's shape: a selector over a line and `direct`, one typed DNS
    // server, a mixed inbound and the controller, all on port 0.
    static Json base()
    {
        // The expected messages depend on the positions in this text. outbounds[0] is hk-01, [1]
        // is `direct` and [2] the selector, so an appended outbound is reported as outbounds[3].
        // Likewise an appended route rule is rules[2], an appended DNS server servers[1] and an
        // appended inbound inbounds[1]. Adding or reordering entries here shifts the indices in
        // many rows. Port 0 lets the system pick a free port, so runs don't collide.
        return Json::parse(R"({
          "log": {"level": "info"},
          "dns": {"servers": [{"type": "local", "tag": "local"}]},
          "inbounds": [{"type": "mixed", "tag": "mixed-in", "listen": "127.0.0.1", "listen_port": 0}],
          "outbounds": [
            {"type": "vless", "tag": "hk-01", "server": "127.0.0.1", "server_port": 443,
             "uuid": "bf000d23-0752-40b4-affe-68f7707a9661"},
            {"type": "direct", "tag": "direct"},
            {"type": "selector", "tag": "proxy", "outbounds": ["hk-01", "direct"], "default": "hk-01"}
          ],
          "route": {"rules": [{"action": "sniff"}, {"ip_is_private": true, "outbound": "direct"}], "final": "proxy"},
          "experimental": {"clash_api": {"external_controller": "127.0.0.1:0"}}
        })");
    }

    // Takes any callable that accepts a Json reference and changes it in place. The callable runs
    // before with() returns, so lambdas that capture locals by reference are fine here. The result
    // is plain text, which several rows can share.
    template<typename Edit>
    static QByteArray with(Edit edit)
    {
        // A fresh copy for every call, so no edit can leak into another row.
        Json config = base();
        edit(config);
        return QByteArray::fromStdString(config.dump(2));
    }

    // The argument order is the column order that refusals_data() declares: version, stage,
    // configuration, expected. Qt Test matches streamed values to columns by position and type, so
    // the two must change together.
    static void row(const char *name, const char *version, Stage stage, const QByteArray &config,
                    const QByteArray &expected)
    {
        // The stage goes in as an int because its column is declared as int; streaming the enum
        // itself would not match the column's type.
        QTest::newRow(name) << QString::fromLatin1(version) << int(stage) << config << expected;
    }

private slots:
    void initTestCase()
    {
        // Qt Test runs no other test function when initTestCase() fails, so a missing engine
        // binary gives one clear failure instead of one per row.
        QVERIFY2(QFileInfo(engineBinary()).isExecutable(), qPrintable(engineBinary()));
        // Port 0 asks the system for any free port. This has to happen before refusals_data()
        // runs, because that slot reads serverPort() while it builds its rows; Qt Test calls
        // initTestCase() first. The listener is a member, so the port stays taken while the rows
        // run.
        QVERIFY(m_blocker.listen(QHostAddress::LocalHost, 0));
    }

    void versionSwitch_data()
    {
        // An empty `wanted` stands for the default release. A short name such as 1.13 is expected
        // to resolve to one full release (1.13.2), while a full one such as 1.12.4 is reported
        // back as given.
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("firstLine");
        QTest::newRow("default") << QString() << 0 << QByteArray("sing-box version 1.13.2");
        QTest::newRow("1.13") << QStringLiteral("1.13") << 0 << QByteArray("sing-box version 1.13.2");
        QTest::newRow("1.12") << QStringLiteral("1.12") << 0 << QByteArray("sing-box version 1.12.12");
        QTest::newRow("full 1.12 release") << QStringLiteral("1.12.4") << 0 << QByteArray("sing-box version 1.12.4");
        QTest::newRow("1.14") << QStringLiteral("1.14") << 0 << QByteArray("sing-box version 1.14.0");
        QTest::newRow("1.14 pre-release") << QStringLiteral("1.14.0-alpha.2") << 0 << QByteArray("sing-box version 1.14.0-alpha.2");
        // The first line is left empty since nothing compares it: on a non-zero exit code the test
        // looks at standard error instead.
        QTest::newRow("a release it does not play") << QStringLiteral("1.11") << 1 << QByteArray();
    }
    void versionSwitch()
    {
        QFETCH(QString, wanted);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, firstLine);
        if (!isStandin()) {
            QSKIP("a real engine plays only its own release");
        }
        const Finished version = runEngine({QStringLiteral("version")}, environmentFor(wanted));
        QCOMPARE(version.exitCode, exitCode);
        if (exitCode == 0) {
            // `version` may print more lines after the first; they are cut off here so that just
            // the release is compared.
            QCOMPARE(version.out.left(version.out.indexOf('\n')), firstLine);
        } else {
            // The text names 1.11 outright, so another refused release in the table would need its
            // own expected prefix. What follows the prefix is left open.
            QVERIFY2(version.err.startsWith("FATAL[0000] VEXIL_STANDIN_VERSION=1.11"), version.err.constData());
        }
    }

    void refusals_data()
    {
        // The stage decides how much of the output a row spells out. Rows of stage Both give the
        // complete text, with the FATAL prefix and the final newline. Rows of stage Create and
        // Start give the bare error chain, because what stands in front of it depends on the
        // command that was run.
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("stage");
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QByteArray>("expected"); // standard error; %C is the configuration's path

        // Decoding: unknown keys anywhere, values of the wrong kind, the decoder's own refusals.
        row("unknown key on a group", "1.13", Both, with([](Json &c) { c["outbounds"][2]["filter"] = "hk"; }),
            "FATAL[0000] decode config at %C: outbounds[2].filter: json: unknown field \"filter\"\n");
        // The bad key sits two objects down, and the other TLS keys are valid, so the row proves
        // that the strict check descends and reports the full path.
        row("unknown key deep in TLS", "1.13", Both,
            with([](Json &c) { c["outbounds"][0]["tls"] = Json::parse(R"({"enabled": true, "utls": {"enabled": true, "id": "x"}})"); }),
            "FATAL[0000] decode config at %C: outbounds[0].tls.utls.id: json: unknown field \"id\"\n");
        // Which keys are known depends on the object's own type: here the transport is judged as
        // "ws", and the message names the foreign key rather than the type.
        row("key of another transport type", "1.13", Both,
            with([](Json &c) { c["outbounds"][0]["transport"] = Json::parse(R"({"type": "ws", "service_name": "x"})"); }),
            "FATAL[0000] decode config at %C: outbounds[0].transport.service_name: json: unknown field \"service_name\"\n");
        // The "type" key is what makes this a typed server. The legacy rows further down use the
        // same "address" key without a type and get a deprecation note instead of an unknown
        // field.
        row("typed DNS server has no address", "1.13", Both,
            with([](Json &c) { c["dns"]["servers"].push_back(Json::parse(R"({"type": "udp", "tag": "g", "server": "8.8.8.8", "address": "8.8.8.8"})")); }),
            "FATAL[0000] decode config at %C: dns.servers[1].address: json: unknown field \"address\"\n");
        row("typed DNS server has no strategy", "1.13", Both,
            with([](Json &c) { c["dns"]["servers"][0]["strategy"] = "ipv4_only"; }),
            "FATAL[0000] decode config at %C: dns.servers[0].strategy: json: unknown field \"strategy\"\n");
        // "outbound" is a valid key in the base rule at index 1, which names no action. With the
        // action "sniff" the same key is unknown.
        row("key of another rule action", "1.13", Both,
            with([](Json &c) { c["route"]["rules"].push_back(Json::parse(R"({"action": "sniff", "outbound": "direct"})")); }),
            "FATAL[0000] decode config at %C: route.rules[2].outbound: json: unknown field \"outbound\"\n");
        // The path stops at the rule, without ".action", unlike an unknown key, which is named in
        // the path.
        row("unknown route rule action", "1.13", Both,
            with([](Json &c) { c["route"]["rules"].push_back(Json::parse(R"({"action": "drop"})")); }),
            "FATAL[0000] decode config at %C: route.rules[2]: unknown rule action: drop\n");
        row("unknown DNS rule action", "1.13", Both,
            with([](Json &c) { c["dns"]["rules"] = Json::parse(R"([{"domain": "a.example", "action": "hijack"}])"); }),
            "FATAL[0000] decode config at %C: dns.rules[0]: unknown DNS rule action: hijack\n");
        // The digits are quoted on purpose: 7890 would fit the port, so the JSON kind alone is
        // refused.
        row("value of the wrong kind", "1.13", Both, with([](Json &c) { c["inbounds"][0]["listen_port"] = "7890"; }),
            "FATAL[0000] decode config at %C: inbounds[0].listen_port: json: cannot unmarshal string into Go value of type uint16\n");
        // Renaming hk-01 makes outbounds[0] and [1] share a tag. It also leaves the selector with
        // a member that no longer exists, but that is looked up at the start, long after the
        // decoder has stopped.
        row("duplicate tag", "1.13", Both, with([](Json &c) { c["outbounds"][0]["tag"] = "direct"; }),
            "FATAL[0000] decode config at %C: duplicate outbound/endpoint tag: direct\n");
        // The ending .bin tells the engine nothing about the format, so the missing key can't be
        // made up for.
        row("rule set without a format", "1.13", Both,
            with([](Json &c) { c["route"]["rule_set"] = Json::parse(R"([{"type": "local", "tag": "cn", "path": "cn.bin"}])"); }),
            "FATAL[0000] decode config at %C: route.rule_set[0]: missing format\n");
        row("1.13 dial field under 1.12", "1.12", Both, with([](Json &c) { c["outbounds"][0]["bind_address_no_port"] = true; }),
            "FATAL[0000] decode config at %C: outbounds[0].bind_address_no_port: json: unknown field \"bind_address_no_port\"\n");
        row("1.14 TUN key under 1.13", "1.13", Both,
            with([](Json &c) { c["inbounds"].push_back(Json::parse(R"({"type": "tun", "tag": "tun-in", "include_mac_address": ["00:11:22:33:44:55"]})")); }),
            "FATAL[0000] decode config at %C: inbounds[1].include_mac_address: json: unknown field \"include_mac_address\"\n");
        row("bypass action under 1.12", "1.12", Both,
            with([](Json &c) { c["route"]["rules"].push_back(Json::parse(R"({"action": "bypass", "outbound": "direct"})")); }),
            "FATAL[0000] decode config at %C: route.rules[2]: unknown rule action: bypass\n");

        // Values the decoder reads itself: badoption.Duration wants a unit (sing
        // common/json/badoption/duration.go), NetworkList knows tcp and udp
        // (option/types.go). Keys match without regard to case, except a typed
        // object's type/tag and a rule's match items, which badjson strips by
        // their exact names first (common/json/badjson/merge_objects.go).
        row("duration without a unit", "1.13", Both, with([](Json &c) { c["outbounds"].push_back(Json::parse(R"({"type": "urltest", "tag": "auto", "outbounds": ["hk-01"], "interval": "300"})")); }),
            "FATAL[0000] decode config at %C: outbounds[3].interval: time: missing unit in duration \"300\"\n");
        // Differs from the row above by the missing quotes. The string "300" reaches the duration
        // parser and fails for want of a unit; the number 300 fails earlier, as the wrong JSON
        // kind.
        row("duration as a number", "1.12", Both, with([](Json &c) { c["outbounds"].push_back(Json::parse(R"({"type": "urltest", "tag": "auto", "outbounds": ["hk-01"], "interval": 300})")); }),
            "FATAL[0000] decode config at %C: outbounds[3].interval: json: cannot unmarshal number into Go value of type string\n");
        // "tcp" is valid, so the second element is what is refused. The path names the list as a
        // whole, without an element index.
        row("unknown network", "1.13", Both, with([](Json &c) { c["outbounds"][0]["network"] = Json::array({"tcp", "quic"}); }),
            "FATAL[0000] decode config at %C: outbounds[0].network: unknown network: quic\n");
        // The outbound keeps its proper "type" key; the edit adds a second one that differs in
        // case alone. Were it matched without regard to case, this row would pass.
        row("capitalised outbound type", "1.13", Both, with([](Json &c) { c["outbounds"][1]["Type"] = "direct"; }),
            "FATAL[0000] decode config at %C: outbounds[1].Type: json: unknown field \"Type\"\n");
        row("capitalised rule item", "1.13", Both, with([](Json &c) { c["route"]["rules"].push_back(Json::parse(R"({"Domain": ["a.example"], "outbound": "direct"})")); }),
            "FATAL[0000] decode config at %C: route.rules[2].Domain: json: unknown field \"Domain\"\n");
        row("TUIC v4 token", "1.13", Both, with([](Json &c) { c["outbounds"].push_back(Json::parse(R"({"type": "tuic", "tag": "tu", "server": "127.0.0.1", "server_port": 443, "token": "t", "tls": {"enabled": true}})")); }),
            "FATAL[0000] decode config at %C: outbounds[3].token: json: unknown field \"token\"\n");

        // Removed in 1.13, deprecated (and already fatal) in 1.12.
        const auto dnsOutbound = with([](Json &c) { c["outbounds"].push_back(Json{{"type", "dns"}, {"tag", "dns-out"}}); });
        // The edited text was built once and serves three releases: removed under 1.13 and 1.14, a
        // fatal note under 1.12.
        row("dns outbound", "1.13", Both, dnsOutbound,
            "FATAL[0000] decode config at %C: outbounds[3]: dns outbound is deprecated in sing-box 1.11.0 and removed in sing-box 1.13.0, use rule actions instead\n");
        // The note schedules removal for 1.13.0, the release right after 1.12, so it already stops
        // the engine here. The DNS notes below are scheduled for 1.14.0 and therefore just warn
        // under 1.12.
        row("dns outbound under 1.12", "1.12", Both, dnsOutbound,
            deprecated("legacy special outbounds", "1.11.0", "1.13.0", "SPECIAL_OUTBOUNDS",
                       "migrate-legacy-special-outbounds-to-rule-actions"));
        row("direct destination override", "1.13", Both, with([](Json &c) { c["outbounds"][1]["override_port"] = 53; }),
            "FATAL[0000] decode config at %C: outbounds[1]: destination override fields in direct outbound are deprecated in sing-box 1.11.0 and removed in sing-box 1.13.0, use route options instead\n");

        // Deprecated in 1.12, removed in 1.14: fatal under 1.13, a warning under 1.12.
        const auto legacyServer = with([](Json &c) { c["dns"]["servers"].push_back(Json{{"tag", "google"}, {"address", "tls://8.8.8.8"}}); });
        // The appended server has an "address" and no "type", which is what makes it a legacy one.
        // Next to 1.13 comes 1.14.0, the removal release in the note, hence fatal.
        row("legacy DNS server", "1.13", Both, legacyServer, kLegacyDnsServers);
        // Same configuration and same note as the row above. Under 1.12 the removal is two
        // releases away, so the stage is Warn and warned() turns the shared text into its warning
        // form.
        row("legacy DNS server under 1.12", "1.12", Warn, legacyServer, warned(kLegacyDnsServers));
        row("legacy fakeip block", "1.13", Both,
            with([](Json &c) { c["dns"]["fakeip"] = Json{{"enabled", true}, {"inet4_range", "198.18.0.0/15"}}; }),
            deprecated("legacy DNS fakeip options", "1.12.0", "1.14.0", "LEGACY_DNS_FAKEIP_OPTIONS",
                       "migrate-to-new-dns-server-formats"));
        // The rule's server "local" exists in base(), so the outbound item is the one thing to
        // object to.
        const auto ruleOutbound = with([](Json &c) { c["dns"]["rules"] = Json::parse(R"([{"outbound": "any", "server": "local"}])"); });
        row("outbound item in a DNS rule", "1.13", Both, ruleOutbound, kDnsRuleOutbound);
        row("outbound item in a DNS rule under 1.12", "1.12", Warn, ruleOutbound, warned(kDnsRuleOutbound));
        // Two edits work together: a second DNS server is added and hk-01 gets a host name in
        // place of its IP address. An accepted configuration further down makes the same two edits
        // and adds `default_domain_resolver`, which is what settles the note.
        const auto namedServer = with([](Json &c) {
            c["dns"]["servers"].push_back(Json{{"type", "udp"}, {"tag", "ali"}, {"server", "223.5.5.5"}});
            c["outbounds"][0]["server"] = "hk-01.example.com";
        });
        row("server name without a resolver", "1.13", Both, namedServer, kMissingResolver);
        row("server name without a resolver under 1.12", "1.12", Warn, namedServer, warned(kMissingResolver));
        const auto dialStrategy = with([](Json &c) { c["outbounds"][0]["domain_strategy"] = "ipv4_only"; });
        row("dial field domain_strategy", "1.13", Both, dialStrategy,
            deprecated("legacy domain strategy options", "1.12.0", "1.14.0", "LEGACY_DOMAIN_STRATEGY_OPTIONS",
                       "migrate-domain-strategy-options"));

        // Scheduled for 1.14.0 (experimental/deprecated/constants.go): a 1.14
        // release refuses them where the note stood, as 1.13.1 did the 1.13
        // notes; its pre-releases still stop on the note (v1.14.0-alpha.2).
        row("legacy DNS server under 1.14", "1.14", Both, legacyServer,
            "FATAL[0000] decode config at %C: dns.servers[1]: " + removed("legacy DNS servers", "migrate-to-new-dns-server-formats") + '\n');
        // A pre-release of 1.14.0 counts as coming before it, so the item is not yet removed and
        // the output equals that of the 1.13 row.
        row("legacy DNS server under a 1.14 pre-release", "1.14.0-alpha.2", Both, legacyServer, kLegacyDnsServers);
        row("legacy fakeip block under 1.14", "1.14", Both,
            with([](Json &c) { c["dns"]["fakeip"] = Json{{"enabled", true}, {"inet4_range", "198.18.0.0/15"}}; }),
            "FATAL[0000] decode config at %C: dns.fakeip: " + removed("legacy DNS fakeip options", "migrate-to-new-dns-server-formats") + '\n');
        // Under 1.13 the same configuration has stage Both and the full note. Here the refusal
        // comes from building the DNS router, so the stage is Create and the text is the bare
        // chain without a newline.
        row("outbound item in a DNS rule under 1.14", "1.14", Create, ruleOutbound,
            "initialize dns router: parse dns rule[0]: "
                + removed("outbound DNS rule item", "migrate-outbound-dns-rule-items-to-domain-resolver"));
        // Uses 1.14.1 rather than 1.14, so the removal is also shown to hold in a later patch
        // release.
        row("server name without a resolver under 1.14", "1.14.1", Create, namedServer,
            "initialize outbound[0]: "
                + removed("missing `route.default_domain_resolver` or `domain_resolver` in dial fields",
                          "migrate-outbound-dns-rule-items-to-domain-resolver"));
        row("dial field domain_strategy under 1.14", "1.14", Create, dialStrategy,
            "initialize outbound[0]: " + removed("legacy domain strategy options", "migrate-domain-strategy-options"));
        // What 1.13 removed stays removed.
        row("dns outbound under 1.14", "1.14", Both, dnsOutbound,
            "FATAL[0000] decode config at %C: outbounds[3]: dns outbound is deprecated in sing-box 1.11.0 and removed in sing-box 1.13.0, use rule actions instead\n");

        // Making the service.
        row("GeoIP rule item", "1.13", Create,
            with([](Json &c) { c["route"]["rules"].push_back(Json::parse(R"({"geoip": ["cn"], "outbound": "direct"})")); }),
            "initialize router: parse rule[2]: geoip database is deprecated in sing-box 1.8.0 and removed in sing-box 1.12.0");
        row("TUN address in the old fields", "1.13", Create,
            with([](Json &c) { c["inbounds"].push_back(Json::parse(R"({"type": "tun", "tag": "tun-in", "inet4_address": "172.19.0.1/30"})")); }),
            "initialize inbound[1]: legacy tun address fields are deprecated in sing-box 1.10.0 and removed in sing-box 1.12.0");
        row("WireGuard outbound", "1.13", Create, with([](Json &c) { c["outbounds"].push_back(Json{{"type", "wireguard"}, {"tag", "wg"}}); }),
            "initialize outbound[3]: WireGuard outbound is deprecated in sing-box 1.11.0 and removed in sing-box 1.13.0, use WireGuard endpoint instead");
        // Compare the row above: with just a type and a tag the outbound gets through the decoder
        // and is refused on creation. One old field is enough to stop it earlier, as an unknown
        // key, so the helpful text about endpoints never appears.
        row("WireGuard outbound with its old fields", "1.13", Both,
            with([](Json &c) { c["outbounds"].push_back(Json::parse(R"({"type": "wireguard", "tag": "wg", "server": "162.159.192.1"})")); }),
            "FATAL[0000] decode config at %C: outbounds[3].server: json: unknown field \"server\"\n");
        // The selector still names hk-01 as its default, but the empty member list is what gets
        // reported.
        row("group without members", "1.13", Create, with([](Json &c) { c["outbounds"][2]["outbounds"] = Json::array(); }),
            "initialize outbound[2]: missing tags");
        // The edit touches no outbound, yet the message names one, and it is index 1: hk-01 at
        // index 0 dials an IP address and has nothing to resolve, so `direct` is the first to ask
        // for the resolver.
        row("default domain resolver not defined", "1.13", Create,
            with([](Json &c) { c["route"]["default_domain_resolver"] = "nowhere"; }),
            "initialize outbound[1]: default domain resolver not found: nowhere");
        // The outbound constructors, which `check` runs through box.New.
        const auto realityTls = [](const char *utls) {
            // The argument is spliced in as raw JSON, so it must be a complete value such as
            // {"enabled": false}. The rest of the object is valid, which leaves uTLS, or whatever
            // a row changes afterwards, as the cause of the refusal.
            return Json::parse(std::string(R"({"enabled": true, "server_name": "www.example.com", "utls": )") + utls
                               + R"(, "reality": {"enabled": true, "public_key": "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0", "short_id": "0123abcd"}})");
        };
        row("Reality without uTLS", "1.13", Create, with([&](Json &c) { c["outbounds"][0]["tls"] = realityTls(R"({"enabled": false})"); }),
            "initialize outbound[0]: uTLS is required by reality client");
        row("unknown uTLS fingerprint", "1.12", Create,
            with([&](Json &c) { c["outbounds"][0]["tls"] = realityTls(R"({"enabled": true, "fingerprint": "randomizednoalpn"})"); }),
            "initialize outbound[0]: unknown uTLS fingerprint: randomizednoalpn");
        // uTLS is given a known fingerprint so that its own refusals, shown in the two rows above,
        // don't get in the way. "AAAA" is well-formed base64 but decodes to 3 bytes, where an
        // X25519 public key has 32, so the length is what fails.
        row("Reality key of the wrong length", "1.13", Create, with([&](Json &c) {
                c["outbounds"][0]["tls"] = realityTls(R"({"enabled": true, "fingerprint": "chrome"})");
                c["outbounds"][0]["tls"]["reality"]["public_key"] = "AAAA";
            }),
            "initialize outbound[0]: invalid public_key");
        // The extra text lands right before the closing brace, so a non-empty argument has to
        // begin with a comma. An empty one gives an outbound without TLS.
        const auto hysteria2 = [](const char *extra) {
            return Json::parse(std::string(R"({"type": "hysteria2", "tag": "hy2", "server": "127.0.0.1", "server_port": 443, "password": "p")") + extra + "}");
        };
        row("hysteria2 without TLS", "1.13", Create, with([&](Json &c) { c["outbounds"].push_back(hysteria2("")); }),
            "initialize outbound[3]: TLS required");
        // TLS is switched on here and in the obfs row below because its absence is a refusal of
        // its own, as the row above shows.
        row("hysteria2 ports written low-high", "1.13", Create,
            with([&](Json &c) { c["outbounds"].push_back(hysteria2(R"(, "tls": {"enabled": true}, "server_ports": ["20000-30000"])")); }),
            "initialize outbound[3]: bad port range: 20000-30000");
        row("hysteria2 obfs of an unknown type", "1.12", Create,
            with([&](Json &c) { c["outbounds"].push_back(hysteria2(R"(, "tls": {"enabled": true}, "obfs": {"type": "xplus", "password": "o"})")); }),
            "initialize outbound[3]: unknown obfs type: xplus");
        row("VLESS packet encoding the engine lacks", "1.13", Create,
            with([](Json &c) { c["outbounds"][0]["packet_encoding"] = "metadata"; }),
            "initialize outbound[0]: unknown packet encoding: metadata");
        row("shadowsocks plugin the engine lacks", "1.13", Create,
            with([](Json &c) { c["outbounds"].push_back(Json::parse(R"({"type": "shadowsocks", "tag": "ss", "server": "127.0.0.1", "server_port": 8388, "method": "aes-128-gcm", "password": "p", "plugin": "obfs", "plugin_opts": "obfs=http;obfs-host=a.example"})")); }),
            "initialize outbound[3]: plugin not found: obfs");
        // The full stop at the end belongs to the expected text, unlike in the neighbouring rows;
        // the comparison is exact, so it has to stay.
        row("Clash API cache fields", "1.13", Create,
            with([](Json &c) { c["experimental"]["clash_api"]["store_selected"] = true; }),
            "create clash-server: cache_file and related fields in Clash API is deprecated in sing-box 1.8.0, use experimental.cache_file instead.");

        // Starting: only `run` looks these up.
        row("unknown group member", "1.13", Start, with([](Json &c) { c["outbounds"][2]["outbounds"].push_back("hk-99"); }),
            "start service: dependency[hk-99] not found for outbound[proxy]");
        // The dangling tag is reported against the outbound that uses it, with tags instead of
        // indices. The same wording covers a group's members and a detour.
        row("unknown detour", "1.13", Start, with([](Json &c) { c["outbounds"][0]["detour"] = "relay"; }),
            "start service: dependency[relay] not found for outbound[hk-01]");
        // hk-01 goes out through the appended hk-02, which goes out through hk-01. Both tags
        // exist, so the lookup succeeds and the cycle itself is refused, printed from the first
        // outbound round to itself.
        row("detour loop", "1.13", Start, with([](Json &c) {
                c["outbounds"][0]["detour"] = "hk-02";
                c["outbounds"].push_back(Json::parse(R"({"type": "socks", "tag": "hk-02", "server": "127.0.0.1", "server_port": 1080, "detour": "hk-01"})"));
            }),
            "start service: circular outbound dependency: hk-01 -> hk-02 -> hk-01");
        // The members stay valid and the default alone is wrong, so the dependency lookup passes
        // and the selector's own start refuses it.
        row("selector default not a member", "1.13", Start, with([](Json &c) { c["outbounds"][2]["default"] = "hk-99"; }),
            "start service: start outbound/selector[proxy]: default outbound not found: hk-99");
        row("unknown route final", "1.13", Start, with([](Json &c) { c["route"]["final"] = "nowhere"; }),
            "start service: default outbound not found: nowhere");
        row("DNS rule names an unknown server", "1.13", Start,
            with([](Json &c) {
                // Replaces the one server that base() defines, so the tag "local" in the rule
                // below points at nothing. The new server is valid and has an IP address, so it
                // brings no refusal of its own.
                c["dns"]["servers"][0] = Json{{"type", "udp"}, {"tag", "remote"}, {"server", "8.8.8.8"}};
                c["dns"]["rules"] = Json::parse(R"([{"domain_suffix": ["cn"], "server": "local"}])");
            }),
            "start service: initialize DNS rule[0]: server not found: local");
        row("unknown DNS final", "1.13", Start, with([](Json &c) { c["dns"]["final"] = "nowhere"; }),
            "start service: default DNS server not found: nowhere");
        // "rule_set" is given as a plain string, not a list, and is expected to get as far as the
        // lookup at the start.
        row("rule set named but not defined", "1.13", Start,
            with([](Json &c) { c["route"]["rules"].push_back(Json::parse(R"({"rule_set": "geosite-cn", "outbound": "direct"})")); }),
            "start service: initialize rule[2]: rule-set not found: geosite-cn");
        row("DNS server resolver not defined", "1.13", Start,
            with([](Json &c) { c["dns"]["servers"].push_back(Json::parse(R"({"type": "https", "tag": "doh", "server": "dns.example", "domain_resolver": "nowhere"})")); }),
            "start service: initialize DNS server[1]: domain resolver not found: nowhere");
        // The path is relative and its directory doesn't exist. The message repeats the path as
        // written in the configuration, not an absolute one.
        row("log file in a missing directory", "1.13", Start, with([](Json &c) { c["log"]["output"] = "missing/box.log"; }),
            "start service: start logger: open missing/box.log: no such file or directory");

        const std::string taken = std::to_string(m_blocker.serverPort());
        // The port is assigned as a number; as a string it would be refused by the decoder, long
        // before a bind is tried.
        row("mixed port in use", "1.13", Start, with([&](Json &c) { c["inbounds"][0]["listen_port"] = m_blocker.serverPort(); }),
            QByteArray::fromStdString("start service: start inbound/mixed[mixed-in]: listen tcp 127.0.0.1:" + taken
                                      + ": bind: address already in use"));
        // The controller takes host and port in one string. Its failure carries the "finish-start"
        // step in the chain, whereas the inbound's names the inbound's type and tag.
        row("controller port in use", "1.13", Start,
            with([&](Json &c) { c["experimental"]["clash_api"]["external_controller"] = "127.0.0.1:" + taken; }),
            QByteArray::fromStdString("start service: finish-start clash server: external controller listen error: "
                                      "listen tcp 127.0.0.1:" + taken + ": bind: address already in use"));
    }
    // Nothing is fetched here, so the column names and types declared in refusals_data() have to
    // agree with what refusalRow() reads.
    void refusals() { refusalRow(); }

    // The variable that lifts a note lifts nothing once the release has removed the item.
    void removalIgnoresTheNoteVariable_data()
    {
        // The three rows share one configuration and one variable; the release alone decides the
        // exit code. The pre-release sides with 1.13, since it still prints the note.
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("1.13, the note") << QStringLiteral("1.13") << 0;
        QTest::newRow("1.14 pre-release, the note") << QStringLiteral("1.14.0-rc.1") << 0;
        QTest::newRow("1.14, removed") << QStringLiteral("1.14") << 1;
    }
    void removalIgnoresTheNoteVariable()
    {
        QFETCH(QString, version);
        QFETCH(int, exitCode);
        if (!isStandin()) {
            QSKIP("a real engine plays only its own release");
        }
        // Deletes the directory with the configuration when the slot returns, so it has to outlive
        // the engine run below.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("config.json"));
        QVERIFY(vexil::test::writeFile(
            path, with([](Json &c) { c["dns"]["servers"].push_back(Json{{"tag", "google"}, {"address", "tls://8.8.8.8"}}); })));
        // The environment that selects the release comes first and the variable is added to it.
        // Its name is ENABLE_DEPRECATED_ followed by the name given in the note, here
        // LEGACY_DNS_SERVERS.
        QProcessEnvironment environment = environmentFor(version);
        environment.insert(QStringLiteral("ENABLE_DEPRECATED_LEGACY_DNS_SERVERS"), QStringLiteral("true"));
        const Finished check = runEngine({QStringLiteral("check"), QStringLiteral("-c"), path}, environment);
        QCOMPARE(check.exitCode, exitCode);
        // A lifted note still leaves a warning, so success is not silence. Just the beginning is
        // compared, because the path of the temporary directory follows in the fatal case.
        QVERIFY2(check.err.startsWith(exitCode == 0 ? "WARN[0000] legacy DNS servers" : "FATAL[0000] decode config at "),
                 check.err.constData());
    }

    // Local rule-set files are read while the router is made, so `check` reads
    // them too (route/rule/rule_set_local.go), by their absolute path.
    void ruleSetFiles_data()
    {
        // Both byte-array columns use emptiness as a signal, but not in the same way: a null
        // `content` means no file is written, an empty `refusal` means the engine has to accept
        // the configuration.
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QByteArray>("content"); // empty: no file
        QTest::addColumn<QByteArray>("refusal"); // empty: the engine starts

        // Version 4 is the highest that 1.13 is expected to read. The rows below step past the
        // limit on each side: 5 is refused under 1.13, and 4 under 1.12.
        QTest::newRow("binary, current version") << QStringLiteral("1.13") << QStringLiteral("binary") << binaryRuleSet(4) << QByteArray();
        QTest::newRow("binary, older version") << QStringLiteral("1.13") << QStringLiteral("binary") << binaryRuleSet(1) << QByteArray();
        QTest::newRow("missing") << QStringLiteral("1.13") << QStringLiteral("binary") << QByteArray()
                                 << QByteArray("open %W/rules/cn.srs: no such file or directory");
        // The first three bytes are not "SRS", so the file is rejected before any version is read.
        QTest::newRow("text placeholder") << QStringLiteral("1.13") << QStringLiteral("binary")
                                          << QByteArray("# placeholder, replaced at build time\n")
                                          << QByteArray("invalid sing-box rule-set file");
        // The header is intact but nothing follows it, so reading the version byte hits the end of
        // the file.
        QTest::newRow("header cut short") << QStringLiteral("1.13") << QStringLiteral("binary") << QByteArray("SRS")
                                          << QByteArray("EOF");
        QTest::newRow("version newer than the release") << QStringLiteral("1.13") << QStringLiteral("binary")
                                                        << binaryRuleSet(5) << QByteArray("unsupported version: 5");
        QTest::newRow("1.13 format under 1.12") << QStringLiteral("1.12") << QStringLiteral("binary")
                                                << binaryRuleSet(4) << QByteArray("unsupported version: 4");
        // Version byte 3 is acceptable, so reading goes on to the compressed part, where "plain"
        // is no zlib header. The escape ends at "p", which is not a hexadecimal digit, so the
        // array is 3 + 1 + 5 = 9 bytes.
        QTest::newRow("no zlib stream after the header") << QStringLiteral("1.13") << QStringLiteral("binary")
                                                         << QByteArray("SRS\x03plain", 9) << QByteArray("zlib: invalid header");
        QTest::newRow("source") << QStringLiteral("1.13") << QStringLiteral("source")
                                << QByteArray(R"({"version": 3, "rules": [{"domain_suffix": ["cn"]}]})") << QByteArray();
        // The misspelt key is the point of the row. The path starts at the rule-set file's own
        // root, not at the configuration's.
        QTest::newRow("source with an unknown key") << QStringLiteral("1.13") << QStringLiteral("source")
                                                    << QByteArray(R"({"version": 3, "rules": [{"domain_sufix": ["cn"]}]})")
                                                    << QByteArray("rules[0].domain_sufix: json: unknown field \"domain_sufix\"");
        // The rule list is empty, so the version number is the only thing left to refuse.
        QTest::newRow("source of an unknown version") << QStringLiteral("1.13") << QStringLiteral("source")
                                                      << QByteArray(R"({"version": 9, "rules": []})")
                                                      << QByteArray("unknown rule-set version: 9");
    }
    void ruleSetFiles()
    {
        QFETCH(QString, version);
        QFETCH(QString, format);
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, refusal);
        if (!playsRelease(version)) {
            QSKIP("a real engine plays only its own release");
        }
        // Passed to the helpers, which call it with the working directory they use, since that
        // directory isn't known here.
        const Prepare write = [&content](const QString &workDir) {
            // Tests for null, not for empty, so a row could also ask for a file of zero length.
            // The "missing" row passes a null array and thereby gets no file.
            if (!content.isNull()) {
                QVERIFY(vexil::test::writeFile(workDir + QStringLiteral("/rules/cn.srs"), content));
            }
        };
        Json config = base();
        // The file is called cn.srs in every row, even for source rule sets, so the format has to
        // be stated. The path is relative; the refusal in the "missing" row shows that the engine
        // opens it by its absolute path under %W.
        config["route"]["rule_set"] = Json::array({{{"type", "local"}, {"tag", "geosite-cn"},
                                                    {"format", format.toStdString()}, {"path", "rules/cn.srs"}}});
        // Puts the set to use in a rule, as a client would. The refusals still name rule-set[0]
        // rather than this rule.
        config["route"]["rules"].push_back(Json{{"rule_set", "geosite-cn"}, {"outbound", "direct"}});
        const QByteArray text = QByteArray::fromStdString(config.dump(2));
        if (refusal.isEmpty()) {
            expectAccepted(version, text, write);
            return;
        }
        // The table holds just the innermost error; the chain in front of it is the same for every
        // refused row and is added here.
        expectRefusal(version, Create, text, "initialize router: parse rule-set[0]: " + refusal, {}, write);
    }

    void logFileWithoutWritePermission()
    {
        // For root the open would succeed despite the file mode, and the expected refusal would
        // not come.
        if (::geteuid() == 0) {
            QSKIP("root writes through file permissions");
        }
        Engine engine;
        const QString file = engine.workDir + QStringLiteral("/box.log");
        // The file must be written before its permissions are reduced, or the write itself would
        // fail.
        QVERIFY(vexil::test::writeFile(file, "left by a TUN run\n"));
        QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner));
        Json config = base();
        config["log"]["output"] = "box.log";
        // start() is expected to report failure. Standard error is compared after the process has
        // exited, so that the output is complete.
        QVERIFY(!engine.start(config));
        QVERIFY(engine.waitForExit());
        QCOMPARE(engine.err(), QByteArray("FATAL[0000] start service: start logger: open box.log: permission denied\n"));
    }

    // Configurations the engine takes must pass: a refusal here would stop the client for nothing.
    void acceptedConfigurations_data()
    {
        // A row fills either `file` or `config`; a non-empty `file` takes precedence and is handed
        // to the engine by its path.
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("config");
        const QString data = QFINDTESTDATA("data/engine_accepts_1_13.json");
        QTest::newRow("every object kind the client and subscriptions use")
            << QStringLiteral("1.13") << data << QByteArray();
        QTest::newRow("typed DNS with a resolver for a named server")
            << QStringLiteral("1.13") << QString()
            << with([](Json &c) {
                   c["dns"]["servers"].push_back(Json{{"type", "udp"}, {"tag", "ali"}, {"server", "223.5.5.5"}});
                   c["outbounds"][0]["server"] = "hk-01.example.com";
                   c["route"]["default_domain_resolver"] = Json{{"server", "ali"}, {"strategy", "ipv4_only"}};
               });
        // The engine drops empty objects and arrays of typed objects before its strict decode.
        QTest::newRow("empty transport, TLS and headers") << QStringLiteral("1.13") << QString() << with([](Json &c) {
            // Both spellings of "nothing" are tried: an empty array for the transport and the
            // headers, an empty object for TLS and multiplex.
            c["outbounds"][0]["transport"] = Json::array();
            c["outbounds"][0]["tls"] = Json::object();
            c["outbounds"].push_back(Json::parse(R"({"type": "vmess", "tag": "vm", "server": "127.0.0.1", "server_port": 443, "uuid": "bf000d23-0752-40b4-affe-68f7707a9661", "transport": {"type": "ws", "path": "/", "headers": []}, "multiplex": {}})"));
        });
        // box.go adds a direct outbound of its own.
        QTest::newRow("no outbounds at all") << QStringLiteral("1.13") << QString() << with([](Json &c) {
            // With the outbounds gone, the route's final "proxy" and the rule that sends to
            // `direct` would name tags the configuration no longer has. Both are taken out, and
            // the sniff rule kept, which needs no outbound.
            c["outbounds"] = Json::array();
            c["route"].erase("final");
            c["route"]["rules"] = Json::array({Json{{"action", "sniff"}}});
        });
        QTest::newRow("keys in another letter case") << QStringLiteral("1.13") << QString() << with([](Json &c) {
            // "type" and "tag" stay in lower case, as those are matched exactly; the varied keys
            // are ordinary fields, including the nested "Enabled".
            c["outbounds"].push_back(Json::parse(R"({"type": "vmess", "tag": "vm", "Server": "127.0.0.1", "Server_Port": 443, "uuid": "bf000d23-0752-40b4-affe-68f7707a9661", "alter_Id": 0, "TLS": {"Enabled": false}})"));
            // Adds a second spelling next to the rule's existing "outbound", with the same value.
            // A match item such as "Domain" is refused in the same position.
            c["route"]["rules"][1]["Outbound"] = "direct";
        });
        // option/inbound.go keeps them; only the outbound decoder reports them (option/outbound.go).
        for (const char *release : {"1.12", "1.13"}) {
            // The release goes into the row's name so that the two rows stay distinguishable.
            // newRow() copies the name, so the temporary string behind qPrintable() need only last
            // for this statement.
            QTest::newRow(qPrintable(QStringLiteral("legacy inbound fields under %1").arg(QLatin1String(release))))
                << QString::fromLatin1(release) << QString() << with([](Json &c) {
                       // The same key on an outbound stops 1.13 with a note, as the
                       // domain_strategy row in refusals_data() shows; on an inbound it passes.
                       c["inbounds"][0]["sniff"] = true;
                       c["inbounds"][0]["domain_strategy"] = "prefer_ipv4";
                       c["inbounds"].push_back(Json::parse(R"({"type": "tun", "tag": "tun-in", "address": ["172.19.0.1/30"], "sniff": true, "sniff_override_destination": true})"));
                   });
        }
        QTest::newRow("network as a list, UDP timeout in seconds") << QStringLiteral("1.13") << QString() << with([](Json &c) {
            c["outbounds"][0]["network"] = Json::array({"tcp", "udp"});
            // A plain number is accepted for this field, unlike a urltest group's "interval",
            // which is refused without a unit and as a number.
            c["inbounds"][0]["udp_timeout"] = 300;
        });
        QTest::newRow("legacy DNS servers upgraded by 1.12")
            << QStringLiteral("1.12") << QString()
            << with([](Json &c) {
                   // Replaces the base server as well, so every DNS server here is a legacy one.
                   // The rule below needs the tag "block" to exist.
                   c["dns"]["servers"] = Json::array(
                       {Json{{"tag", "ali"}, {"address", "https://223.5.5.5/dns-query"}, {"detour", "direct"}},
                        Json{{"tag", "block"}, {"address", "rcode://refused"}}});
                   // The inner Json{...} makes the element an object. Bare nested braces could be
                   // read as an array of pairs instead.
                   c["dns"]["rules"] = Json::array({Json{{"domain", "ads.example"}, {"server", "block"}}});
               });
    }
    void acceptedConfigurations()
    {
        QFETCH(QString, version);
        QFETCH(QString, file);
        QFETCH(QByteArray, config);
        if (!playsRelease(version)) {
            QSKIP("a real engine plays only its own release");
        }
        if (file.isEmpty()) {
            expectAccepted(version, config);
            return;
        }
        // Making the router reads the local rule sets the file names, from the working directory.
        QTemporaryDir work;
        // The names carry their own leading slash because they are appended directly to the
        // directory path. Version 3 is one that 1.13 reads.
        for (const char *name : {"/geosite-cn.srs", "/geoip-cn.srs"}) {
            QVERIFY(vexil::test::writeFile(work.path() + QLatin1String(name), binaryRuleSet(3)));
        }
        // The configuration stays where the test data lies, so -D is what points its relative
        // rule-set paths at the files just written. `check` makes the service without starting it,
        // so no port is bound.
        const Finished check = runEngine({QStringLiteral("check"), QStringLiteral("-c"), file, QStringLiteral("-D"), work.path()},
                                         environmentFor(version));
        // Warnings are allowed, hence the search for FATAL instead of a demand for empty output.
        QVERIFY2(check.exitCode == 0 && !check.err.contains("FATAL"), check.err.constData());
    }
};

// Runs the tests under QCoreApplication, so no display is needed. The moc file has to be included
// after the class because a class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestEngineStandinConfig)
#include "tst_engine_standin_config.moc"
