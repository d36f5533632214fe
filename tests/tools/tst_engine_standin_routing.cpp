// What the engine stand-in refuses and takes in routing, DNS, rules, rule sets
// and the option values the engine's own decoders check, each row after the
// engine source (sing-box v1.12.12 / v1.13.2) that decides it. Every row runs
// the real program through `check` and `run`.

#include "standin_refusal.h"

#include <QTest>

using namespace standin_test;

namespace {

// One line, a DNS-over-HTTPS server that leaves through the line, and a rule
// of each kind the client writes.
Json base()
{
    // The expected messages count on the positions here: route.rules holds two entries, dns.rules
    // one, inbounds one, and hk-01 is outbounds[0]. Adding an entry shifts the index in many rows.
    // Port 0 lets the system choose a free port, so runs do not collide on a fixed one.
    return Json::parse(R"({
      "dns": {"servers": [{"type": "local", "tag": "local"},
                          {"type": "https", "tag": "doh", "server": "1.1.1.1", "detour": "hk-01"}],
              "rules": [{"domain_suffix": ["cn"], "server": "local"}],
              "final": "doh"},
      "inbounds": [{"type": "mixed", "tag": "mixed-in", "listen": "127.0.0.1", "listen_port": 0}],
      "outbounds": [
        {"type": "socks", "tag": "hk-01", "server": "127.0.0.1", "server_port": 1080},
        {"type": "direct", "tag": "direct"}
      ],
      "route": {"rules": [{"action": "sniff"}, {"ip_cidr": ["10.0.0.0/8"], "outbound": "direct"}], "final": "hk-01"}
    })");
}

// Calls the edit on a fresh copy of base() and returns the result as text. Since base() parses
// anew each time, one row's edit cannot leak into another. The edit must take the configuration by
// reference, or its changes are lost.
template<typename Edit>
QByteArray with(Edit edit)
{
    Json config = base();
    edit(config);
    return QByteArray::fromStdString(config.dump(2));
}

// The rule of route.rules[2], the DNS rule of dns.rules[1], or inbound[1].
QByteArray withRule(const char *rule)
{
    // Appending to the two route rules of base() gives the new rule index 2, the number the
    // expected messages carry.
    return with([rule](Json &c) { c["route"]["rules"].push_back(Json::parse(rule)); });
}
// The base has a single DNS rule, so this one becomes dns.rules[1].
QByteArray withDnsRule(const char *rule)
{
    return with([rule](Json &c) { c["dns"]["rules"].push_back(Json::parse(rule)); });
}
// The mixed inbound keeps index 0 and the added one gets index 1.
QByteArray withInbound(const char *inbound)
{
    return with([inbound](Json &c) { c["inbounds"].push_back(Json::parse(inbound)); });
}
// Sets a single rule set, reported as rule-set[0], and appends a rule that uses it. That rule
// names "private", so the set passed in must carry this tag. The extra text goes inside the rule
// and must begin with a comma when it is not empty.
QByteArray withRuleSet(const char *ruleSet, const char *ruleExtra = "")
{
    return with([=](Json &c) {
        c["route"]["rule_set"] = Json::array({Json::parse(ruleSet)});
        c["route"]["rules"].push_back(
            Json::parse(std::string(R"({"rule_set": "private", "outbound": "direct")") + ruleExtra + "}"));
    });
}

// A valid set for rows whose point is the rule that refers to it, not the set. The tag is the one
// withRuleSet() names.
const char *const kInlineSet = R"({"type": "inline", "tag": "private", "rules": [{"ip_cidr": ["10.0.0.0/8"]}]})";

// The stage is stored as an int to match the column declared in refusals_data(); the order of
// values must follow the columns there.
void row(const char *name, const char *version, Stage stage, const QByteArray &config, const QByteArray &expected)
{
    QTest::newRow(name) << QString::fromLatin1(version) << int(stage) << config << expected;
}

// Begins the whole line of a decoding failure, so rows that use it add the field's path, the
// message and the final newline. Rows of the Create and Start stages give the bare message
// instead, without FATAL or newline.
const QByteArray kDecode = "FATAL[0000] decode config at %C: ";

// moc misreads a raw string holding an unbalanced bracket, so the broken
// expressions below are written as plain escaped strings.

} // namespace

// Three table-driven tests share the helpers above. One expects refusals at a given stage, one
// follows a deprecation note that is lifted by its variable, and one lists configurations that
// must pass. Many accepted rows are the counterpart of a refused one, so a change to a check
// usually concerns both tables.
class TestEngineStandinRouting : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before the other tests and skips them if it fails. A program that was not
    // built is thus reported once, with its path, and not again in every row.
    void initTestCase() { QVERIFY2(QFileInfo(engineBinary()).isExecutable(), qPrintable(engineBinary())); }

    void refusals_data()
    {
        // Declared in the order in which row() streams its values.
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("stage");
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QByteArray>("expected");

        // Rule actions decoded by their own options (option/rule_action.go).
        row("empty route-options action", "1.13", Both, withRule(R"({"domain": ["a.example"], "action": "route-options"})"),
            kDecode + "route.rules[2]: empty route option action\n");
        // A false value is the same as an absent key to this check, so the action still counts as
        // empty. With udp_connect set to true, the action is accepted in accepted_data().
        row("route-options written with zero values only", "1.12", Both,
            withRule(R"({"domain": ["a.example"], "action": "route-options", "udp_connect": false})"),
            kDecode + "route.rules[2]: empty route option action\n");
        // The DNS variant has its own wording, with "DNS" in the message, so it needs a row
        // besides the route one.
        row("empty DNS route-options action", "1.13", Both, withDnsRule(R"({"domain": ["a.example"], "action": "route-options"})"),
            kDecode + "dns.rules[1]: empty DNS route option action\n");
        row("both TLS fragment kinds", "1.13", Both,
            withRule(R"({"domain": ["a.example"], "action": "route-options", "tls_fragment": true, "tls_record_fragment": true})"),
            kDecode + "route.rules[2]: `tls_fragment` and `tls_record_fragment` are mutually exclusive\n");
        // The same rule under 1.13 stands in accepted_data(): the method is known to one release
        // and not to the other.
        row("reject by reply under 1.12", "1.12", Both, withRule(R"({"domain": ["a.example"], "action": "reject", "method": "reply"})"),
            kDecode + "route.rules[2]: unknown reject method: reply\n");

        // Values the option types decode themselves (option/types.go, option/dns_record.go, option/rule_action.go).
        row("fallback_delay of route options as a duration", "1.13", Both,
            withRule(R"({"domain": ["a.example"], "action": "route-options", "fallback_delay": "300ms"})"),
            kDecode + "route.rules[2].fallback_delay: json: cannot unmarshal string into Go value of type uint32\n");
        // The field is a plain unsigned number: a text and -1 both fail, while 300 passes in
        // accepted_data().
        row("negative fallback_delay of route options", "1.13", Both,
            withRule(R"({"domain": ["a.example"], "action": "route-options", "fallback_delay": -1})"),
            kDecode + "route.rules[2].fallback_delay: json: cannot unmarshal number -1 into Go value of type uint32\n");
        // Here the path goes down to the field, route.rules[2].strategy, because the value itself
        // fails to decode. The empty actions above fail as a whole rule, so their path stops at
        // the rule.
        row("unknown domain strategy of a resolve action", "1.13", Both,
            withRule(R"({"domain": ["a.example"], "action": "resolve", "strategy": "prefer_v4"})"),
            kDecode + "route.rules[2].strategy: unknown domain strategy: prefer_v4\n");
        // "ipv4" alone is no strategy; accepted_data() uses "prefer_ipv4" in the same place.
        row("unknown DNS strategy", "1.12", Both, with([](Json &c) { c["dns"]["strategy"] = "ipv4"; }),
            kDecode + "dns.strategy: unknown domain strategy: ipv4\n");
        row("unknown network strategy", "1.13", Both, with([](Json &c) { c["outbounds"][0]["network_strategy"] = "fastest"; }),
            kDecode + "outbounds[0].network_strategy: unknown network strategy: fastest\n");
        // "wifi" is valid and "wired" is not. The path names the list without the position of the
        // bad entry, so the message has to quote the value.
        row("unknown interface type", "1.13", Both, withRule(R"({"network_type": ["wifi", "wired"], "outbound": "direct"})"),
            kDecode + "route.rules[2].network_type: unknown interface type: wired\n");
        // "A" passes and "aaaa" does not: names are matched in upper case. This message puts the
        // value in quotes, unlike the neighbouring ones.
        row("DNS query type in lower case", "1.13", Both, withDnsRule(R"({"query_type": ["A", "aaaa"], "server": "local"})"),
            kDecode + "dns.rules[1].query_type: unknown DNS query type: \"aaaa\"\n");
        row("unknown rcode", "1.13", Both, withDnsRule(R"({"domain": ["ads.example"], "action": "predefined", "rcode": "BLOCKED"})"),
            kDecode + "dns.rules[1].rcode: unknown rcode: BLOCKED\n");
        // A TUN address must be a prefix, so a missing slash is an error at decode. A rule's
        // ip_cidr is more lenient and takes a plain address, as accepted_data() shows.
        row("TUN address without a prefix length", "1.13", Both,
            withInbound(R"({"type": "tun", "tag": "tun-in", "address": ["172.19.0.1"]})"),
            kDecode + "inbounds[1].address: netip.ParsePrefix(\"172.19.0.1\"): no '/'\n");
        // An IPv4 prefix goes up to 32, so /33 is out of range. The address field is valid here,
        // which leaves the exclusion list as the cause.
        row("TUN route exclusion with a bad length", "1.12", Both,
            withInbound(R"({"type": "tun", "tag": "tun-in", "address": ["172.19.0.1/30"], "route_exclude_address": ["10.0.0.0/33"]})"),
            kDecode + "inbounds[1].route_exclude_address: netip.ParsePrefix(\"10.0.0.0/33\"): prefix length out of range\n");

        row("WireGuard peer address range without a length", "1.13", Both, with([](Json &c) {
                // The base has no endpoints, so this creates the list and the peer is
                // endpoints[0].peers[0]. The failure comes from decoding allowed_ips, and the keys
                // "k" and "p" raise no error before it.
                c["endpoints"] = Json::parse(R"([{"type": "wireguard", "tag": "wg", "address": ["10.0.0.2/32"], "private_key": "k", "peers": [{"address": "127.0.0.1", "port": 51820, "public_key": "p", "allowed_ips": ["0.0.0.0"]}]}])");
            }),
            kDecode + "endpoints[0].peers[0].allowed_ips: netip.ParsePrefix(\"0.0.0.0\"): no '/'\n");

        // Keys of one release only (option/inbound.go, option/tun.go, option/tls.go).
        row("TUN detour under 1.13", "1.13", Both,
            withInbound(R"({"type": "tun", "tag": "tun-in", "address": ["172.19.0.1/30"], "detour": "mixed-in"})"),
            kDecode + "inbounds[1].detour: json: unknown field \"detour\"\n");
        // The key is accepted under 1.13 further down. The detour row above is the reverse case:
        // 1.13 refuses it and 1.12 takes it.
        row("TUN reset mark under 1.12", "1.12", Both,
            withInbound(R"({"type": "tun", "tag": "tun-in", "address": ["172.19.0.1/30"], "auto_redirect_reset_mark": 8765})"),
            kDecode + "inbounds[1].auto_redirect_reset_mark: json: unknown field \"auto_redirect_reset_mark\"\n");
        // Replaces the first outbound but keeps its tag, because the DNS server's detour and the
        // final route both refer to hk-01.
        row("ECH query server name under 1.12", "1.12", Both, with([](Json &c) {
                c["outbounds"][0] = Json::parse(R"({"type": "trojan", "tag": "hk-01", "server": "127.0.0.1", "server_port": 443, "password": "p", "tls": {"enabled": true, "ech": {"enabled": true, "query_server_name": "ech.example"}}})");
            }),
            kDecode + "outbounds[0].tls.ech.query_server_name: json: unknown field \"query_server_name\"\n");
        // Not a decoding error: the old field is still read under 1.12 and stops the engine
        // through its deprecation note. deprecationLiftedByItsVariable() goes past this same note
        // by setting its variable.
        row("TUN address fields of 1.10 under 1.12", "1.12", Both,
            withInbound(R"({"type": "tun", "tag": "tun-in", "inet4_address": "172.19.0.1/30"})"),
            deprecated("legacy tun address fields", "1.10.0", "1.12.0", "TUN_ADDRESS_X", "tun-address-fields-are-merged"));

        // Making rules (route/rule/rule_default.go, rule_dns.go, rule_headless.go, rule_action.go).
        const QByteArray rule2 = "initialize router: parse rule[2]: ";
        // From here on the refusals come from making the rule, after the decode has succeeded. An
        // empty list of sub-rules is therefore valid JSON for the decoder and fails only at this
        // later stage.
        row("logical rule without rules", "1.13", Create, withRule(R"({"type": "logical", "mode": "and", "rules": [], "outbound": "direct"})"),
            rule2 + "missing conditions");
        // Both sub-rules are valid, so the mode is the one thing left to refuse.
        row("logical rule of an unknown mode", "1.13", Create,
            withRule(R"({"type": "logical", "mode": "xor", "rules": [{"port": 53}, {"network": "udp"}], "outbound": "direct"})"),
            rule2 + "unknown logical mode: xor");
        // The message carries two indexes: rule[2] is the logical rule, sub rule[1] the second
        // rule inside it. "1000" lacks the colon a range needs; ":1024" and "8000:", open at one
        // end, are accepted.
        row("invalid rule inside a logical rule", "1.12", Create,
            withRule(R"({"type": "logical", "mode": "or", "rules": [{"port": 53}, {"port_range": ["1000"]}], "outbound": "direct"})"),
            rule2 + "sub rule[1]: port_range: bad port range: 1000");
        // Edits the sniff rule of the base instead of appending one, so the message says rule[0]
        // and cannot use the rule2 prefix. "tls" is known; "tcp" is the name refused.
        row("unknown sniffer", "1.13", Create, with([](Json &c) { c["route"]["rules"][0]["sniffer"] = Json::array({"tls", "tcp"}); }),
            "initialize router: parse rule[0]: action: unknown sniffer: tcp");
        // Unlike the TUN prefixes above, a bad ip_cidr survives the decode and is caught when the
        // rule is made. The [0] is the position in the list of addresses.
        row("IP prefix out of range", "1.13", Create, withRule(R"({"ip_cidr": ["10.0.0.0/33"], "outbound": "direct"})"),
            rule2 + "ipcidr: parse [0]: netip.ParsePrefix(\"10.0.0.0/33\"): prefix length out of range");
        // Plain addresses are allowed in such lists, but 300 does not fit in an IPv4 octet. The
        // text is then neither address nor prefix, and the reported reason is the missing slash.
        row("source IP that is no address", "1.13", Create, withRule(R"({"source_ip_cidr": ["192.168.1.300"], "outbound": "direct"})"),
            rule2 + "source_ip_cidr: parse [0]: netip.ParsePrefix(\"192.168.1.300\"): no '/'");
        // This one does have a colon, so it gets further than "1000" did and fails when "http" is
        // read as a number.
        row("port range of words", "1.13", Create, withRule(R"({"port_range": ["http:https"], "outbound": "direct"})"),
            rule2 + "port_range: bad port range: http:https: strconv.ParseUint: parsing \"http\": invalid syntax");
        // Under 1.13 a route rule's message goes straight to "parse expression". The 1.12 row
        // below and the DNS row further down put "domain_regex:" in front of it, so the prefixes
        // cannot be unified.
        row("domain regex that does not compile", "1.13", Create, withRule("{\"domain_regex\": [\"^(a|b$\"], \"outbound\": \"direct\"}"),
            rule2 + "parse expression 0: error parsing regexp: missing closing ): `^(a|b$`");
        // Go's regexp package has no lookahead, so the expression fails even though its brackets
        // balance.
        row("domain regex that does not compile under 1.12", "1.12", Create,
            withRule("{\"domain_regex\": [\"^(?!ads)\"], \"outbound\": \"direct\"}"),
            rule2 + "domain_regex: parse expression 0: error parsing regexp: invalid or unsupported Perl syntax: `(?!`");
        // The first expression compiles, hence index 1. The backslashes pass two levels of
        // escaping: four in the source are two in the JSON text and one in the expression, which
        // the message shows as `\.`.
        row("domain regex looking behind", "1.13", Create,
            withRule("{\"domain_regex\": [\"a\", \"(?<!www\\\\.)example\\\\.com$\"], \"outbound\": \"direct\"}"),
            rule2 + "parse expression 1: error parsing regexp: invalid named capture: `(?<!www\\.)example\\.com$`");
        // The rule set is valid here; the old key in the rule is what fails. The spelling with
        // ip_cidr is accepted further down.
        row("old match-source spelling", "1.13", Create, withRuleSet(kInlineSet, R"(, "rule_set_ipcidr_match_source": true)"),
            rule2 + "rule_set_ipcidr_match_source is deprecated in sing-box 1.10.0 and removed in sing-box 1.11.0");
        // DNS rules are reported by the DNS router with a prefix of their own, so rule2 does not
        // apply.
        row("DNS rule without a server", "1.13", Create, withDnsRule(R"({"domain": ["a.example"]})"),
            "initialize dns router: parse dns rule[1]: missing server field");
        // The message quotes the expression from the unclosed bracket on: `[b` and not `a[b`.
        row("DNS regex that does not compile", "1.13", Create, withDnsRule("{\"domain_regex\": [\"a[b\"], \"server\": \"local\"}"),
            "initialize dns router: parse dns rule[1]: domain_regex: parse expression 0: error parsing regexp: missing closing ]: `[b`");

        // Rule sets (route/rule/rule_set_local.go).
        row("inline rule set without rules", "1.13", Create, withRuleSet(R"({"type": "inline", "tag": "private", "rules": []})"),
            "initialize router: parse rule-set[0]: empty inline rule-set");
        // The first rule of the set is valid, so the error points at [1]. Inverting without a
        // condition leaves nothing to match, whereas a route rule with nothing but an outbound is
        // accepted.
        row("rule-set rule with nothing to match", "1.12", Create,
            withRuleSet(R"({"type": "inline", "tag": "private", "rules": [{"domain_suffix": ["lan"]}, {"invert": true}]})"),
            "initialize router: parse rule-set[0]: parse rule_set.rules.[1]: missing conditions");
        // IPv6 prefixes end at 128, so /129 is the first length out of range.
        row("rule-set rule with a bad prefix", "1.13", Create,
            withRuleSet(R"({"type": "inline", "tag": "private", "rules": [{"ip_cidr": ["fd00::/129"]}]})"),
            "initialize router: parse rule-set[0]: parse rule_set.rules.[0]: ipcidr: parse [0]: netip.ParsePrefix(\"fd00::/129\"): prefix length out of range");

        // Release builds leave the V2Ray API out (include/v2rayapi_stub.go).
        row("V2Ray API", "1.13", Create, with([](Json &c) { c["experimental"]["v2ray_api"] = Json{{"listen", "127.0.0.1:10085"}}; }),
            "create v2ray-server: v2ray api is not included in this build, rebuild with -tags with_v2ray_api");

        // Starting (common/dialer/detour.go, dns/transport/*.go, common/listener/listener_tcp.go).
        const auto throughDirect = with([](Json &c) { c["dns"]["servers"][1]["detour"] = "direct"; });
        // The direct outbound of the base has a type and a tag and nothing else, which is what
        // "empty" means here. The configuration passes creation and fails when the DNS server is
        // started.
        row("DNS over HTTPS through an empty direct outbound", "1.13", Start, throughDirect,
            "start service: start dns/https[doh]: detour to an empty direct outbound makes no sense");
        // Replaces the server but keeps the tag "doh", because dns.final refers to it. Under 1.12
        // the same configuration is accepted.
        row("DNS over HTTP/3 through an empty direct outbound", "1.13", Start,
            with([](Json &c) { c["dns"]["servers"][1] = Json::parse(R"({"type": "h3", "tag": "doh", "server": "1.1.1.1", "detour": "direct"})"); }),
            "start service: start dns/h3[doh]: detour to an empty direct outbound makes no sense");
        // Shows that 1.12 does refuse such a detour for plain UDP, so its acceptance of HTTP/3 is
        // an exception and not the rule for that release.
        row("DNS over UDP through an empty direct outbound under 1.12", "1.12", Start,
            with([](Json &c) { c["dns"]["servers"][1] = Json::parse(R"({"type": "udp", "tag": "doh", "server": "1.1.1.1", "detour": "direct"})"); }),
            "start service: start dns/udp[doh]: detour to an empty direct outbound makes no sense");
        // The option still decodes and the inbound can be made; it is refused when the listener
        // starts.
        row("proxy protocol on a listener", "1.12", Start, with([](Json &c) { c["inbounds"][0]["proxy_protocol"] = true; }),
            "start service: start inbound/mixed[mixed-in]: Proxy Protocol is deprecated and removed in sing-box 1.6.0");
    }
    void refusals() { refusalRow(); }

    // A deprecation note due in the running release lets the engine go on when
    // its variable is set; the next note of the same object then speaks
    // (protocol/tun/inbound.go, protocol/wireguard/outbound.go in 1.12.12).
    void deprecationLiftedByItsVariable_data()
    {
        // There is no version column because the test runs every row under 1.12.
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("firstNote");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<QString>("secondNote");
        // The inbound has two deprecated fields. With the first variable set, its note is expected
        // as a warning and the second note as the refusal. prepend() puts the warning in front,
        // although it is written last here.
        QTest::newRow("TUN address fields, then GSO")
            << withInbound(R"({"type": "tun", "tag": "tun-in", "inet4_address": "172.19.0.1/30", "gso": true})")
            << QStringLiteral("TUN_ADDRESS_X")
            << deprecated("GSO option in tun", "1.11.0", "1.12.0", "TUN_GSO", "gso-option-in-tun", "deprecated")
                   .prepend(warned(deprecated("legacy tun address fields", "1.10.0", "1.12.0", "TUN_ADDRESS_X",
                                              "tun-address-fields-are-merged")))
            << QStringLiteral("TUN_GSO");
        // The same sequence for an outbound. Both notes point to the same migration page, so the
        // variable names are what tells them apart.
        QTest::newRow("WireGuard outbound, then its GSO")
            << with([](Json &c) { c["outbounds"].push_back(Json{{"type", "wireguard"}, {"tag", "wg"}, {"gso", true}}); })
            << QStringLiteral("WIREGUARD_OUTBOUND")
            << deprecated("GSO option in wireguard outbound", "1.11.0", "1.13.0", "WIREGUARD_GSO",
                          "migrate-wireguard-outbound-to-endpoint")
                   .prepend(warned(deprecated("legacy wireguard outbound", "1.11.0", "1.13.0", "WIREGUARD_OUTBOUND",
                                              "migrate-wireguard-outbound-to-endpoint")))
            << QStringLiteral("WIREGUARD_GSO");
    }
    void deprecationLiftedByItsVariable()
    {
        QFETCH(QByteArray, config);
        QFETCH(QString, firstNote);
        QFETCH(QByteArray, expected);
        QFETCH(QString, secondNote);
        if (!isStandin()) {
            QSKIP("a real engine plays only its own release");
        }
        // Kept across both steps below: the second variable is added to the first, since lifting
        // only the second would bring the first note back as a refusal.
        QProcessEnvironment lifted;
        lifted.insert(QStringLiteral("ENABLE_DEPRECATED_") + firstNote, QStringLiteral("true"));
        // First step: one variable is set, so the engine goes past the first note and stops at the
        // second.
        expectRefusal(QStringLiteral("1.12"), Both, config, expected, lifted);
        // The rows hold the variable names without their common prefix, which is added here. The
        // value is "1" where the first one was "true", so both spellings are covered.
        lifted.insert(QStringLiteral("ENABLE_DEPRECATED_") + secondNote, QStringLiteral("1"));
        expectAccepted(QStringLiteral("1.12"), config, {}, lifted);
    }

    // What the engine takes: a refusal here would stop the client for nothing.
    void accepted_data()
    {
        // No stage and no expected text here: an accepted configuration has neither.
        QTest::addColumn<QString>("version");
        QTest::addColumn<QByteArray>("config");
        const auto add = [](const char *name, const char *version, const QByteArray &config) {
            QTest::newRow(name) << QString::fromLatin1(version) << config;
        };
        // Plain json.Unmarshal passes over unknown keys (option/rule_action.go, option/outbound.go, option/certificate.go).
        add("reject naming an outbound", "1.13", withRule(R"({"domain": ["ads.example"], "action": "reject", "outbound": "direct"})"));
        // Both rules go into one configuration, so both must pass. udp_connect is true so that the
        // route-options action is not empty; without it the row would fail for a reason other than
        // the stray outbound key.
        add("route-options and direct with keys of another action", "1.12", with([](Json &c) {
                c["route"]["rules"].push_back(Json::parse(R"({"domain": ["a.example"], "action": "route-options", "udp_connect": true, "outbound": "direct"})"));
                c["route"]["rules"].push_back(Json::parse(R"({"domain": ["b.example"], "action": "direct", "method": "drop"})"));
            }));
        // disable_cache has the same role here, keeping the DNS action from being empty beside the
        // stray server key.
        add("DNS route-options and reject with keys of another action", "1.13", with([](Json &c) {
                c["dns"]["rules"].push_back(Json::parse(R"({"domain": ["a.example"], "action": "route-options", "disable_cache": true, "server": "local"})"));
                c["dns"]["rules"].push_back(Json::parse(R"({"domain": ["b.example"], "action": "reject", "server": "local"})"));
            }));
        // The unknown keys are "cache" and "pinned". Elsewhere an unknown key stops the decode, as
        // with the TUN detour under 1.13, so leniency depends on the object and cannot be assumed.
        add("resolver object and certificate with unknown keys", "1.13", with([](Json &c) {
                c["route"]["default_domain_resolver"] = Json{{"server", "local"}, {"cache", false}};
                c["certificate"] = Json{{"store", "system"}, {"pinned", true}};
            }));
        add("reject by reply", "1.13", withRule(R"({"domain": ["a.example"], "action": "reject", "method": "reply"})"));
        // A rule's outbound is looked up per connection (route/route.go), not at start.
        add("rule naming a missing outbound", "1.12", with([](Json &c) { c["route"]["rules"][1]["outbound"] = "gone"; }));
        // Route and DNS rules always carry an action after the decode, so they are never empty.
        add("rule with an action only", "1.13", withRule(R"({"outbound": "direct"})"));
        // Covers the lenient forms together: an address without a length, and ranges lacking their
        // lower or upper end.
        add("plain addresses in ip_cidr, open port ranges", "1.13",
            withRule(R"({"ip_cidr": ["192.168.1.1", "fd00::/8"], "port_range": [":1024", "8000:"], "outbound": "direct"})"));
        // Valid counterparts of the values refused in refusals_data(), gathered in one
        // configuration. The query types mix a name with a number, as both forms are allowed in a
        // list.
        add("values of every checked kind", "1.13", with([](Json &c) {
                c["dns"]["strategy"] = "prefer_ipv4";
                c["dns"]["rules"].push_back(Json::parse(R"({"query_type": ["HTTPS", 65], "action": "predefined", "rcode": "NXDOMAIN"})"));
                c["outbounds"][0]["network_strategy"] = "hybrid";
                c["outbounds"][0]["network_type"] = Json::array({"wifi", "ethernet"});
                c["route"]["rules"].push_back(Json::parse(R"({"domain": ["a.example"], "action": "route-options", "fallback_delay": 300})"));
            }));
        // Differs from the refused spelling by one underscore, in ip_cidr.
        add("the new match-source spelling", "1.13", withRuleSet(kInlineSet, R"(, "rule_set_ip_cidr_match_source": true)"));
        // Listen keep-alive and the TUN detour are 1.12 keys too (option/inbound.go).
        add("listen keep-alive and TUN detour under 1.12", "1.12", with([](Json &c) {
                // The keep-alive is a duration written as text, in contrast to fallback_delay of
                // route-options, which must be a number.
                c["inbounds"][0]["tcp_keep_alive"] = "5m";
                c["inbounds"].push_back(Json::parse(R"({"type": "tun", "tag": "tun-in", "address": ["172.19.0.1/30"], "detour": "mixed-in"})"));
            }));
        // Also checks that one address list may mix IPv4 and IPv6 prefixes.
        add("1.13 TUN redirect keys", "1.13", withInbound(R"({"type": "tun", "tag": "tun-in", "address": ["172.19.0.1/30", "fdfe:dcba:9876::1/126"], "auto_redirect_reset_mark": 8765, "auto_redirect_nfqueue": 100, "auto_redirect_iproute2_fallback_rule_index": 32768})"));
        // A direct outbound with a dial field set is no empty one; 1.12 sets QUIC and HTTP/3 detours up lazily.
        add("DNS through a direct outbound that binds", "1.13", with([](Json &c) {
                // The same detour as in the refused HTTPS row. The bind_interface added to
                // outbounds[1] is the one difference, and it makes the direct outbound count as
                // not empty.
                c["dns"]["servers"][1]["detour"] = "direct";
                c["outbounds"][1]["bind_interface"] = "lo";
            }));
        // The counterpart of the HTTP/3 row refused under 1.13; the two configurations are the
        // same and the release decides.
        add("DNS over HTTP/3 through an empty direct outbound under 1.12", "1.12", with([](Json &c) {
                c["dns"]["servers"][1] = Json::parse(R"({"type": "h3", "tag": "doh", "server": "1.1.1.1", "detour": "direct"})");
            }));
    }
    void accepted()
    {
        QFETCH(QString, version);
        QFETCH(QByteArray, config);
        // Rows of the release that the engine under test can play still run, so a real engine
        // covers part of this table.
        if (!playsRelease(version)) {
            QSKIP("a real engine plays only its own release");
        }
        expectAccepted(version, config);
    }
};

// Starts a core application without a GUI. The generated moc file is included last because it
// needs the complete class above it.
QTEST_GUILESS_MAIN(TestEngineStandinRouting)
#include "tst_engine_standin_routing.moc"
