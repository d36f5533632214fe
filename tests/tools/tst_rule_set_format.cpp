// sing-box's binary rule-set format as common/ruleset writes and reads it.
// The round trip shows the reader and writer agree; the hand-derived bodies
// show they agree with the engine's layout, byte for byte, where the round
// trip could not tell (bit order in a word, word order, the order of items).

#include "ruleset/source_json.h"
#include "ruleset/srs_format.h"

#include <QTest>

#include <algorithm>

#include <zlib.h>

using vexil::ruleset::Error;
using vexil::ruleset::Rule;
using vexil::ruleset::RuleSet;

// Takes rule sets through vexil::ruleset in both directions: source JSON becomes a RuleSet, the
// RuleSet becomes bytes, and the bytes become a RuleSet again. Good input is compared with a
// canonical source or with a body spelled in hex, and bad input must raise Error with a telling
// piece of text. The helpers in the unnamed namespace build compressed files around chosen bodies
// and turn rule sets into text for failure messages. Declaring std::string as a metatype lets the
// tables use it as a column type.
Q_DECLARE_METATYPE(std::string)

namespace {

// Renders a rule on one line for failure messages, calling itself for the rules inside a logical
// one. A rule with the suffix cn gives "{ suffix=[cn]}", and an "or" around it gives "{or {
// suffix=[cn]}}".
std::string describe(const Rule &rule)
{
    // The first value brings the name and the opening bracket, later ones a comma: "ip" with a and
    // b gives " ip=[a,b]". An empty list gives nothing, not even its name.
    const auto list = [](const char *name, const std::vector<std::string> &values) {
        std::string out;
        for (const std::string &v : values) {
            out += (out.empty() ? std::string(" ") + name + "=[" : ",") + v;
        }
        return out.empty() ? out : out + "]";
    };
    std::string out = rule.kind == Rule::Kind::Logical ? (rule.mode == Rule::Mode::Or ? "{or" : "{and") : "{";
    out += list("domain", rule.domain) + list("suffix", rule.domainSuffix) + list("keyword", rule.domainKeyword)
        + list("regex", rule.domainRegex) + list("ip", rule.ipCidr) + (rule.invert ? " invert" : "");
    for (const Rule &inner : rule.rules) {
        out += " " + describe(inner);
    }
    return out + "}";
}

// Puts the version in front of the rules, as in "v2 { suffix=[cn]}".
std::string describe(const RuleSet &set)
{
    std::string out = "v" + std::to_string(set.version);
    for (const Rule &rule : set.rules) {
        out += " " + describe(rule);
    }
    return out;
}

std::string deflated(const std::string &body)
{
    // compressBound gives the worst case, so the buffer is large enough for compress2, which then
    // stores the real length in size for the resize below.
    uLongf size = compressBound(uLong(body.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(body.data()), uLong(body.size()), 9);
    out.resize(size);
    return out;
}

// zlib by itself, not through the reader under test.
std::string inflated(const std::string &stream)
{
    // One mebibyte is the ceiling for a body in these tests; anything larger makes uncompress fail
    // and returns the marker text.
    std::string out(1 << 20, '\0');
    uLongf size = uLongf(out.size());
    if (uncompress(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(stream.data()),
                   uLong(stream.size()))
        != Z_OK) {
        // Returned as text rather than thrown, so that the comparison in handDerivedBytes() fails
        // and shows it.
        return "(not a zlib stream)";
    }
    out.resize(size);
    return out;
}

std::string hex(const char *spaced)
{
    // fromHex skips characters that are not hex digits, so the spaces in the tables only group the
    // bytes.
    return QByteArray::fromHex(spaced).toStdString();
}

// Wraps a body in the magic, one raw version byte and a sound zlib stream. A damaged body thus
// passes the checksum, and the refusal has to come from the code that reads the rules. The version
// is appended as a char, so that 0 becomes a real byte.
std::string file(char version, const std::string &body)
{
    return std::string("SRS") + version + deflated(body);
}

// Three hundred suffixes as a source (in the order made) and as read back (sorted).
std::pair<std::string, std::string> manyNames()
{
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) {
        // 7919 leaves 919 modulo 1000, which shares no factor with 1000, so the 300 leading
        // numbers are all different and no name repeats. For i = 1 the name is
        // "919.host1.example".
        names.push_back(std::to_string(i * 7919 % 1000) + ".host" + std::to_string(i % 13) + ".example");
    }
    const auto json = [](const std::vector<std::string> &list) {
        std::string out = R"({"version": 2, "rules": [{"domain_suffix": [)";
        for (const std::string &name : list) {
            // The first element is recognised by its address, not its value, so the loop must go
            // by reference.
            out += (&name == &list.front() ? "\"" : ",\"") + name + "\"";
        }
        return out + "]}]}";
    };
    // Has to be built before the sort below, or the source would already be in the order expected
    // back.
    const std::string source = json(names);
    std::sort(names.begin(), names.end());
    return {source, json(names)};
}

} // namespace

// Four pairs of slots, a table and the check run on each of its rows. The first two start from
// good sources, the third hands bytes straight to the reader, and the fourth gives sources that
// must not compile.
class TestRuleSetFormat : public QObject {
    Q_OBJECT

private slots:
    // What is written reads back as the same rules, in the canonical spelling:
    // lists sorted, an exact name that a suffix covers folded in, addresses
    // merged into the fewest prefixes.
    void roundTrip_data()
    {
        QTest::addColumn<std::string>("source");
        // Left empty where the source is already in the canonical spelling; roundTrip() then
        // expects the source itself.
        QTest::addColumn<std::string>("expected");
        QTest::newRow("names and suffixes")
            << std::string(R"({"version":2,"rules":[{"domain_suffix":["b.example",".c.example"],"domain":["www.b.example","a.example"]}]})")
            << std::string(R"({"version":2,"rules":[{"domain":["a.example","www.b.example"],"domain_suffix":[".c.example","b.example"]}]})");
        QTest::newRow("a name that is also a suffix")
            << std::string(R"({"version":3,"rules":[{"domain":["b.example"],"domain_suffix":["b.example"]}]})")
            << std::string(R"({"version":3,"rules":[{"domain_suffix":["b.example"]}]})");
        // In version 1 the suffix "e.example" is stored as that name plus the dotted suffix. The
        // second rule spells out exactly this pair, so its keys are the same as those of the plain
        // suffix, and that is how it reads back. In the first rule a.example and d.example have no
        // dotted partner and stay names.
        QTest::newRow("version 1 spells suffixes its own way")
            << std::string(R"({"version":1,"rules":[{"domain_suffix":["b.example",".c.example"],"domain":["a.example","d.example"]},{"domain":["e.example"],"domain_suffix":[".e.example"]}]})")
            << std::string(R"({"version":1,"rules":[{"domain":["a.example","d.example"],"domain_suffix":[".c.example","b.example"]},{"domain_suffix":["e.example"]}]})");
        // Sorting goes by bytes, so 'b' (0x62) comes before the 0xe4 that starts the Chinese name.
        // Characters of several bytes must come back whole after being turned round for the trie
        // and back.
        QTest::newRow("names beyond ASCII")
            << std::string(R"({"version":2,"rules":[{"domain_suffix":["例子.测试","bücher.example"],"domain":["ελ.example"]}]})")
            << std::string(R"({"version":2,"rules":[{"domain":["ελ.example"],"domain_suffix":["bücher.example","例子.测试"]}]})");
        // 300 keys end at 300 different nodes, so the leaf bits need at least five words of 64; a
        // slip in the order of words, which a small trie cannot show, would lose names here.
        const auto [many, manySorted] = manyNames();
        QTest::newRow("three hundred names over several words") << many << manySorted;
        // A bare string counts as a list of one. The empty expression must survive the trip,
        // unlike an empty name, which refusesBadSources_data() lists as an error.
        QTest::newRow("keywords and expressions, inverted")
            << std::string(R"({"version":2,"rules":[{"domain_keyword":"google","domain_regex":["^ads?\\.", ""],"invert":true}]})")
            << std::string(R"({"version":2,"rules":[{"domain_keyword":["google"],"domain_regex":["^ads?\\.", ""],"invert":true}]})");
        QTest::newRow("IPv4 merged and masked")
            << std::string(R"({"version":2,"rules":[{"ip_cidr":["1.0.2.0/23","1.0.1.7","1.0.1.0/24","10.1.2.3/8","114.114.114.0/24","114.114.115.0/24"]}]})")
            << std::string(R"({"version":2,"rules":[{"ip_cidr":["1.0.1.0/24","1.0.2.0/23","10.0.0.0/8","114.114.114.0/23"]}]})");
        QTest::newRow("IPv6 after IPv4, the ends of both spaces")
            << std::string(R"({"version":2,"rules":[{"ip_cidr":["2001:DB8::1/32","::","255.255.255.255","0.0.0.0/1","128.0.0.0/1","1:0:0:2::1","2001:db8:0:1:0:0:1:0/127"]}]})")
            << std::string(R"({"version":2,"rules":[{"ip_cidr":["0.0.0.0/0","::/128","1:0:0:2::1/128","2001:db8::/32"]}]})");
        QTest::newRow("a range that is not one prefix")
            << std::string(R"({"version":2,"rules":[{"ip_cidr":["10.0.0.1/32","10.0.0.2/31","10.0.0.4/30"]}]})")
            << std::string(R"({"version":2,"rules":[{"ip_cidr":["10.0.0.1/32","10.0.0.2/31","10.0.0.4/30"]}]})");
        // A logical rule inside another, with invert set on the outer one and on a plain rule,
        // shows that each level keeps its own mode and flag.
        QTest::newRow("several rules and a logical one")
            << std::string(R"({"version":3,"rules":[{"domain":"a.example","invert":true},
                 {"type":"logical","mode":"or","invert":true,"rules":[{"domain_keyword":["ads"]},
                   {"type":"logical","mode":"and","rules":[{"ip_cidr":"10.0.0.0/8"},{"domain_suffix":"b.example"}]}]}]})")
            << std::string();
    }

    void roundTrip()
    {
        QFETCH(std::string, source);
        QFETCH(std::string, expected);
        try {
            const RuleSet read = vexil::ruleset::readBinary(vexil::ruleset::writeBinary(vexil::ruleset::fromSourceJson(source)));
            // The expected side never passes through the writer, so a row must spell it in
            // canonical form itself: sorted, folded and merged.
            const RuleSet want = vexil::ruleset::fromSourceJson(expected.empty() ? source : expected);
            QVERIFY2(read == want, ("read " + describe(read) + "\nwant " + describe(want)).c_str());
        } catch (const Error &e) {
            QFAIL(e.what());
        }
    }

    // Bodies worked out by hand from the engine's sources (sing-box
    // common/srs/binary.go, ip_set.go; sing common/domain/matcher.go, set.go).
    //
    // Version 2, suffix "cn" and name "a.cn": the keys are the names backwards,
    // the suffix ending in '\n': "nc\n" and "nc.a", sorted. Breadth first, the
    // nodes are root, n, c, {'\n', '.'}, a; a key ends at nodes 3 and 5, so the
    // leaf word is 0b101000 = 0x28. The shape bits, a 0 per child and a 1 per
    // node, lowest bit first: 0 1 | 0 1 | 0 0 1 | 1 | 0 1 | 1 = bits 1,3,6,7,9,10
    // = 0x6ca. Labels: "nc\n.a". A keyword item follows, then the addresses:
    // 1.0.1.0/24 and 1.0.2.0/23 touch and become one range, 1.0.1.0-1.0.3.255.
    //
    // Version 1 spells suffix "cn" as the name "cn" plus ".cn" ending in '\r':
    // keys "nc" and "nc.\r", nodes root, n, c, ., '\r'; keys end at nodes 2
    // and 4 (0x14); shape 0 1 | 0 1 | 0 1 | 0 1 | 1 = bits 1,3,5,7,8 = 0x1aa.
    void handDerivedBytes_data()
    {
        QTest::addColumn<std::string>("source");
        QTest::addColumn<char>("version");
        QTest::addColumn<std::string>("body");
        // The body opens with one rule of type 00. Its items come as names (02), keywords (03) and
        // addresses (06), although the source gives the addresses first. Numbers of eight bytes
        // are written high byte first, and strings and addresses carry their length in front: 02
        // 7171 is "qq", 04 010003ff is 1.0.3.255. The rule closes with ff and its invert flag.
        QTest::newRow("version 2: suffix, name, keyword, addresses")
            << std::string(R"({"version":2,"rules":[{"ip_cidr":["1.0.2.0/23","1.0.1.0/24"],"domain_keyword":"qq","domain":"a.cn","domain_suffix":"cn"}]})")
            << char(2)
            << hex("01 00"
                   " 02 00 01 0000000000000028 01 00000000000006ca 05 6e630a2e61"
                   " 03 01 02 7171"
                   " 06 01 0000000000000001 04 01000100 04 010003ff"
                   " ff 00");
        // The four labels 6e 63 2e 0d are "nc." and '\r', one for each node below the root. The
        // closing ff 01 is the invert flag set.
        QTest::newRow("version 1: the older suffix, inverted")
            << std::string(R"({"version":1,"rules":[{"domain_suffix":["cn"],"invert":true}]})") << char(1)
            << hex("01 00 02 00 01 0000000000000014 01 00000000000001aa 04 6e632e0d ff 01");
        // "a.cn" and "é.cn": keys "nc.a" and "nc.\xc3\xa9", bytes compared
        // unsigned as Go compares them, so 'a' comes before 0xc3. Nodes root,
        // n, c, ., {a, 0xc3}, 0xa9; keys end at 4 and 6 (0x50); shape 0 1 | 0 1
        // | 0 1 | 0 0 1 | 1 | 0 1 | 1 = bits 1,3,5,8,9,11,12 = 0x1b2a.
        QTest::newRow("a name beyond ASCII sorts bytewise")
            << std::string(R"({"version":2,"rules":[{"domain":["é.cn","a.cn"]}]})") << char(2)
            << hex("01 00 02 00 01 0000000000000050 01 0000000000001b2a 06 6e632e61c3a9 ff 00");
        // The four opening bytes are one rule, type logical, mode "or" and one inner rule. A
        // single address is stored as a range whose start and end are equal, 16 bytes each. The
        // last 00 is the outer rule's invert flag, which has no ff in front of it, unlike that of
        // a plain rule.
        QTest::newRow("a logical rule around an IPv6 address")
            << std::string(R"({"version":3,"rules":[{"type":"logical","mode":"or","rules":[{"ip_cidr":"2001:db8::1"}]}]})")
            << char(3)
            << hex("01 01 01 01"
                   " 00 06 01 0000000000000001 10 20010db8000000000000000000000001 10 20010db8000000000000000000000001 ff 00"
                   " 00");
    }

    void handDerivedBytes()
    {
        QFETCH(std::string, source);
        QFETCH(char, version);
        QFETCH(std::string, body);
        const std::string bytes = vexil::ruleset::writeBinary(vexil::ruleset::fromSourceJson(source));
        // Compared as hex, so that a wrong version byte can be read in the failure message.
        QCOMPARE(QByteArray::fromStdString(bytes.substr(0, 4)).toHex(), QByteArray::fromStdString(std::string("SRS") + version).toHex());
        QCOMPARE(QByteArray::fromStdString(bytes.substr(4, 2)).toHex(), QByteArray("78da")); // zlib, best compression
        // The inflated body is compared, not the stream: different builds of zlib may pack the
        // same bytes differently.
        QCOMPARE(QByteArray::fromStdString(inflated(bytes.substr(4))).toHex(' '), QByteArray::fromStdString(body).toHex(' '));
    }

    // Each refusal says what is wrong and where, and none crashes or
    // allocates what a damaged length claims.
    void refusesDamagedFiles_data()
    {
        QTest::addColumn<std::string>("bytes");
        QTest::addColumn<QString>("error");
        // A sound file from the writer itself, which the rows on cutting, damaging and lengthening
        // the stream start from.
        const std::string good = vexil::ruleset::writeBinary(
            vexil::ruleset::fromSourceJson(R"({"version":2,"rules":[{"domain_suffix":["cn","qq.com","baidu.com"]}]})"));
        // Inverts every byte from the given offset on, so each of them is sure to change.
        const auto damaged = [&](std::size_t from) {
            std::string copy = good;
            for (std::size_t i = from; i < copy.size(); ++i) {
                copy[i] = char(~copy[i]);
            }
            return copy;
        };
        const char *notSrs = "does not start with \"SRS\"";
        QTest::newRow("empty") << std::string() << QString(notSrs);
        QTest::newRow("the old placeholder text") << std::string("VEXIL PLACEHOLDER RULE SET geoip-cn.srs\n") << QString(notSrs);
        QTest::newRow("magic alone") << std::string("SRS") << QStringLiteral("ends before its version byte");
        QTest::newRow("version 0") << file(0, hex("00")) << QStringLiteral("unknown rule-set version 0");
        QTest::newRow("version 4") << file(4, hex("00")) << QStringLiteral("version 4 needs sing-box 1.13");
        // Where char is signed, 200 is stored as -56; the message must still give the byte as 200.
        QTest::newRow("version 200") << file(char(200), hex("00")) << QStringLiteral("unknown rule-set version 200");
        QTest::newRow("cut in the stream") << good.substr(0, good.size() / 2) << QStringLiteral("cut short");
        // The last four bytes of a zlib stream are its checksum, so the data itself unpacks and
        // only the final check fails.
        QTest::newRow("checksum damaged") << damaged(good.size() - 4) << QStringLiteral("damaged (zlib: incorrect data check)");
        QTest::newRow("junk after the stream") << good + "x" << QStringLiteral("1 byte follows the compressed rules");
        // The body counts one rule and then stops, so even the rule's type byte is absent.
        QTest::newRow("no rule where one is counted") << file(2, hex("01")) << QStringLiteral("the data ends early");
        QTest::newRow("rule cut before its end") << file(2, hex("01 00 03 01 02 7171")) << QStringLiteral("rules[0]: the data ends early");
        QTest::newRow("bytes after the last rule") << file(2, hex("00 ff ff")) << QStringLiteral("2 bytes follow the last rule");
        // Item 09 is recognised and named in the message, while the next row's 0x63, 99, is
        // reported by number alone.
        QTest::newRow("an item this program does not write")
            << file(2, hex("01 00 09 01 0050 ff 00")) << QStringLiteral("rules[0]: a port item, which this program does not read");
        QTest::newRow("an unknown item") << file(2, hex("01 00 63 ff 00")) << QStringLiteral("rules[0]: an unknown item type 99");
        QTest::newRow("an unknown rule type") << file(2, hex("01 02 00 00")) << QStringLiteral("rules[0]: an unknown rule type 2");
        QTest::newRow("an invert flag of 2") << file(2, hex("01 00 ff 02")) << QStringLiteral("invert flag is 2");
        // The first inner rule, 00 ff 00, is read without complaint, so the path must name the
        // second one, index 1.
        QTest::newRow("inside a logical rule")
            << file(2, hex("01 01 00 02 00 ff 00 00 63 ff 00")) << QStringLiteral("rules[0].rules[1]: an unknown item type 99");
        // A count in groups of seven bits, lowest first: four ff bytes give 28 bits and 0f the
        // last four, 4294967295 in all. The reader must run out of data instead of making room for
        // that many strings.
        QTest::newRow("a count of four billion strings")
            << file(2, hex("01 00 04 ffffffff0f 00")) << QStringLiteral("rules[0]: the data ends early");
        // The leaf and shape words are those of the version 2 body in handDerivedBytes_data(),
        // where the shape calls for five labels; only four are given.
        QTest::newRow("a trie whose labels do not fit its shape")
            << file(2, hex("01 00 02 01 01 0000000000000028 01 00000000000006ca 04 6e630a2e ff 00"))
            << QStringLiteral("rules[0]: the domain trie is malformed");
        // Shape 5 reads 1 | 0 1 from the lowest bit: the root has no children and node 1 is its
        // own child. Following parents upwards from there would never reach the root.
        QTest::newRow("a trie whose node comes before its parent")
            << file(2, hex("01 00 02 01 01 0000000000000002 01 0000000000000005 01 61 ff 00"))
            << QStringLiteral("a node comes before its parent");
        // Shape 6 reads 0 1 | 1, a root with one child, and the leaf word 2 ends a key at that
        // child. The trie is well formed, but its only label is 0xff, a byte that UTF-8 never
        // uses.
        QTest::newRow("a trie key that is not UTF-8")
            << file(2, hex("01 00 02 01 01 0000000000000002 01 0000000000000006 01 ff ff 00"))
            << QStringLiteral("rules[0]: the domain trie holds a name that is not UTF-8");
        QTest::newRow("an address set of another format")
            << file(2, hex("01 00 06 02 0000000000000000 ff 00")) << QStringLiteral("the address set has format 2");
        QTest::newRow("an address of five bytes")
            << file(2, hex("01 00 06 01 0000000000000001 05 0102030405 05 0102030405 ff 00"))
            << QStringLiteral("an address of 5 bytes");
        // The 16 bytes are ::ffff:1.2.3.4. The same spelling is refused in sources too, see
        // refusesBadSources_data().
        QTest::newRow("IPv4 written as IPv6")
            << file(2, hex("01 00 06 01 0000000000000001 10 00000000000000000000ffff01020304 10 00000000000000000000ffff01020304 ff 00"))
            << QStringLiteral("IPv4 written as IPv6");
        QTest::newRow("a range ending before it starts")
            << file(2, hex("01 00 06 01 0000000000000001 04 0a000002 04 0a000001 ff 00")) << QStringLiteral("ends before it starts");
        QTest::newRow("ranges out of order")
            << file(2, hex("01 00 06 01 0000000000000002 04 0a000002 04 0a000003 04 0a000001 04 0a000001 ff 00"))
            << QStringLiteral("ranges out of order");
        // Claims 4294967295 ranges and holds one, so the count must not decide how much memory is
        // taken.
        QTest::newRow("a range count larger than the data")
            << file(2, hex("01 00 06 01 00000000ffffffff 04 0a000002 04 0a000003 ff 00")) << QStringLiteral("the data ends early");
    }

    void refusesDamagedFiles()
    {
        QFETCH(std::string, bytes);
        QFETCH(QString, error);
        try {
            const RuleSet set = vexil::ruleset::readBinary(bytes);
            // Reached only if the bytes were accepted; the description then shows what they were
            // taken for.
            QFAIL(("read as " + describe(set)).c_str());
        } catch (const Error &e) {
            // A row gives only the telling part of the message, so the wording around it may
            // change without touching the table.
            QVERIFY2(QString::fromUtf8(e.what()).contains(error), e.what());
        }
    }

    // What the compiler refuses to write, with the place in the source named.
    void refusesBadSources_data()
    {
        QTest::addColumn<std::string>("source");
        QTest::addColumn<QString>("error");
        QTest::newRow("not JSON") << std::string("{\"version\": 2,\n \"rules\": [}") << QStringLiteral("line 2");
        QTest::newRow("no version") << std::string(R"({"rules":[]})") << QStringLiteral("version: missing");
        QTest::newRow("version 4") << std::string(R"({"version":4,"rules":[]})") << QStringLiteral("version: expected 1 to 3");
        // The path ends in the name of the field, so a source with many rules can be corrected
        // without a search.
        QTest::newRow("an item not compiled")
            << std::string(R"({"version":2,"rules":[{"domain":"a.example","port":443}]})")
            << QStringLiteral("rules[0].port: not an item this program compiles");
        QTest::newRow("a number among names")
            << std::string(R"({"version":2,"rules":[{"domain":["a.example",7]}]})") << QStringLiteral("rules[0].domain[1]: expected a string");
        QTest::newRow("an empty name")
            << std::string(R"({"version":2,"rules":[{"domain_suffix":["a.example",""]}]})") << QStringLiteral("rules[0]: domain_suffix holds an empty name");
        // Written without a raw string; after C++ the text holds the JSON escape \r, which becomes
        // a real carriage return when parsed. Such bytes cannot be allowed in names, because '\r'
        // and '\n' mark suffixes in the trie keys.
        QTest::newRow("a control character")
            << std::string("{\"version\":2,\"rules\":[{\"domain\":[\"a\\r.example\"]}]}") << QStringLiteral("holds a control character");
        // An invert flag is not an item: it has nothing to turn round when the rule matches on
        // nothing.
        QTest::newRow("a rule with no items")
            << std::string(R"({"version":2,"rules":[{"domain":"a.example"},{"invert":true}]})") << QStringLiteral("rules[1]: the rule has no items");
        QTest::newRow("IPv4 written as IPv6")
            << std::string(R"({"version":2,"rules":[{"ip_cidr":["10.0.0.0/8","::ffff:1.2.3.0/120"]}]})")
            << QStringLiteral("rules[0]: ip_cidr \"::ffff:1.2.3.0/120\" is IPv4 written as IPv6");
        // In order: a prefix over 32, a leading zero in the address, one in the prefix length, too
        // few parts, an IPv6 zone, a slash with no length, and a prefix over 128.
        for (const char *bad : {"1.2.3.4/33", "01.2.3.4", "1.2.3.4/024", "1.2.3", "fe80::1%eth0", "1.2.3.4/", "::/129"}) {
            // (moc loses its place in a raw string that ends in a quote)
            QTest::addRow("address %s", bad) << "{\"version\":2,\"rules\":[{\"ip_cidr\":[\"" + std::string(bad) + "\"]}]}"
                                             << QStringLiteral("rules[0]: ip_cidr \"%1\" is neither").arg(QLatin1String(bad));
        }
        // The first inner rule is fine, so the path must carry the index at both levels to point
        // at the bad address.
        QTest::newRow("deep inside a logical rule")
            << std::string(R"({"version":2,"rules":[{"domain":"a"},{"type":"logical","mode":"and","rules":[{"domain":"b"},{"ip_cidr":"x"}]}]})")
            << QStringLiteral("rules[1].rules[1]: ip_cidr \"x\"");
        QTest::newRow("a logical rule without mode")
            << std::string(R"({"version":2,"rules":[{"type":"logical","rules":[{"domain":"b"}]}]})") << QStringLiteral("rules[0].mode: missing");
    }

    void refusesBadSources()
    {
        QFETCH(std::string, source);
        QFETCH(QString, error);
        try {
            // Reading and writing share one try block, so a row passes whichever of the two steps
            // raises the Error.
            vexil::ruleset::writeBinary(vexil::ruleset::fromSourceJson(source));
            QFAIL("compiled");
        } catch (const Error &e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(error), e.what());
        }
    }
};

// Starts the tests without creating an application object, as nothing here needs an event loop.
// The moc output is included below because the class with Q_OBJECT is defined in this source
// rather than in a header.
QTEST_APPLESS_MAIN(TestRuleSetFormat)
#include "tst_rule_set_format.moc"
