/*
 * Feeds short JSON texts, share links and whole subscription bodies to the line functions and
 * compares the answers with expected values. A *_data function fills a table, and the function
 * named like it without the suffix reads a row by column name. The cases follow a line on its way
 * through the program: stored JSON becomes a Line and its key, the line's name and type pick an
 * outbound or link from a body, and that yields a tag, an endpoint or a source for the builder.
 * Several cases share kBody, so an edit to it can change many expectations at once.
 */
#include "tst_line_model.h"

#include "connection/config_builder.h"
#include "connection/line.h"
#include "connection/parsed_subscription.h"
#include "connection/subscription.h"
#include "panel/panel_errors.h"

#include <QSet>
#include <QTest>

#include <functional>

using namespace vexil;
using namespace vexil::connection;

namespace {

// A JSON-form body: lines with decorated tags, a group, a chain and a loop.
const QString kBody = QStringLiteral(R"({
  "outbounds": [
    {"type": "selector", "tag": "节点选择", "outbounds": ["🇭🇰 香港 01", "🇯🇵 日本 02", "US 03"]},
    {"type": "vless", "tag": "🇭🇰 香港 01", "server": " hk.example.test ", "server_port": 8443},
    {"type": "vmess", "tag": "🇯🇵 日本 02", "server": "jp.example.test", "server_port": 0},
    {"type": "hysteria2", "tag": "KR 05", "server": "kr.example.test", "server_port": 1e10},
    {"type": "ss", "tag": "TW 06", "server": "tw.example.test", "server_port": 70000},
    {"type": "trojan", "tag": "US 03", "detour": "relay-hop"},
    {"type": "trojan", "tag": "relay-hop", "server": "relay.example.test"},
    {"type": "shadowsocks", "tag": "SG 04", "detour": "ss-hop"},
    {"type": "ss", "tag": "ss-hop", "server": "ss.example.test"},
    {"type": "vless", "tag": "loop-a", "detour": "loop-b", "server": "a"},
    {"type": "vless", "tag": "loop-b", "detour": "loop-a", "server": "b"},
    {"type": "urltest", "tag": "auto", "outbounds": [{"type": "tuic", "tag": "inner-tuic", "server": "t.example.test"}]},
    {"type": "direct", "tag": "direct"}
  ]
})");

Line line(const QString &name, const QString &type = {})
{
    Line l;
    l.name = name;
    l.type = type;
    return l;
}

// Returns the first outbound with this tag, or null. The pointer comes from walking doc, so doc
// has to outlive its use; endpoints() holds the parsed document in a local meanwhile.
const Json *outboundTagged(const Json &doc, const QString &tag)
{
    for (const Json *o : walkOutbounds(doc)) {
        if (QString::fromStdString(o->value("tag", "")) == tag) {
            return o;
        }
    }
    return nullptr;
}

} // namespace

void TestLineModel::readingLineJson_data()
{
    // rate and online are compared only when a line is expected, so the 1.0 and false in the rows
    // marked not present are mere fillers.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("present");
    QTest::addColumn<double>("rate");
    QTest::addColumn<bool>("online");
    QTest::newRow("blank name") << R"({"name":"   "})" << false << 1.0 << false;
    QTest::newRow("not JSON") << "香港 01" << false << 1.0 << false;
    QTest::newRow("blank text") << "  " << false << 1.0 << false;
    // A rate that is zero, negative or not a number costs the line nothing but the rate: it is
    // still read, with 1.0 in its place.
    QTest::newRow("rate 0") << R"({"name":"a","rate":0})" << true << 1.0 << false;
    QTest::newRow("negative rate") << R"({"name":"a","rate":-2})" << true << 1.0 << false;
    QTest::newRow("rate text") << R"({"name":"a","rate":"abc"})" << true << 1.0 << false;
    QTest::newRow("online as text true") << R"({"name":"a","is_online":"true"})" << true << 1.0 << false;
    QTest::newRow("online as 1") << R"({"name":"a","is_online":1,"rate":2.5})" << true << 2.5 << true;
}

void TestLineModel::readingLineJson()
{
    QFETCH(QString, text);
    QFETCH(bool, present);
    QFETCH(double, rate);
    QFETCH(bool, online);
    const std::optional<Line> l = Line::fromLineJson(text);
    QCOMPARE(l.has_value(), present);
    if (l) {
        QCOMPARE(l->rate, rate);
        QCOMPARE(l->isOnline, online);
        // Writes the line out and reads it back. The repaired values have to survive the trip: a
        // line read with rate 0 holds 1.0, and the copy has to equal that.
        QCOMPARE(Line::fromLineJson(l->toLineJson()).value(), *l);
    }
}

// Stored line JSON on both sides: the chosen line is kept in that form, and
// its key must meet the listed line's key exactly when they are one line.
void TestLineModel::lineKeys_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");
    QTest::newRow("same id, other type") << R"({"id":1,"name":"香港 01","type":"vmess"})"
                                         << R"({"id":1,"name":"香港 01","type":"trojan"})" << false;
    // The type is trimmed and its case ignored before comparison: "VMess" and " vmess" under id 1
    // give one key.
    QTest::newRow("type in another case") << R"({"id":1,"name":"a","type":"VMess"})"
                                          << R"({"id":1,"name":"a","type":" vmess"})" << true;
    QTest::newRow("no type on either") << R"({"id":3,"name":"a"})" << R"({"id":3,"name":"a","type":""})" << true;
    // A missing type equals an empty one, as the row above shows, but it is no wildcard: it does
    // not meet ss.
    QTest::newRow("no type against a type") << R"({"id":3,"name":"a"})" << R"({"id":3,"name":"a","type":"ss"})"
                                            << false;
    QTest::newRow("same type, other id") << R"({"id":1,"name":"a","type":"vless"})"
                                         << R"({"id":2,"name":"a","type":"vless"})" << false;
    QTest::newRow("a stored line as written")
        << R"({"id":7,"name":"英国 07","type":"vless","tags":["英国"],"is_online":0,"rate":1})"
        << R"({"id":7,"name":"英国 07","type":"VLESS","tags":[],"is_online":1,"rate":2})" << true;
}

void TestLineModel::lineKeys()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, same);
    const LineKey keyA = Line::fromLineJson(a).value().key();
    const LineKey keyB = Line::fromLineJson(b).value().key();
    QCOMPARE(keyA == keyB, same);
    // The set lookup goes through the hash as well as equality. Two equal keys with different
    // hashes would pass the line above and could still be missed here.
    QCOMPARE(QSet<LineKey>{keyA}.contains(keyB), same);
    QCOMPARE(keyA.text() == keyB.text(), same);
    QCOMPARE(LineKey::fromText(keyA.text()), std::optional(keyA));
    QCOMPARE(LineKey::fromText(keyB.text()), std::optional(keyB));
}

void TestLineModel::lineKeyTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<LineKey>>("key");
    QTest::newRow("type and id") << "vmess:12" << std::optional(LineKey(QStringLiteral("vmess"), 12));
    QTest::newRow("bare id: no type") << "12" << std::optional(LineKey(QString(), 12));
    QTest::newRow("no id") << "vmess:" << std::optional<LineKey>();
    QTest::newRow("not a number") << "vmess:twelve" << std::optional<LineKey>();
    QTest::newRow("nothing") << "" << std::optional<LineKey>();
}

void TestLineModel::lineKeyTexts()
{
    QFETCH(QString, text);
    QFETCH(std::optional<LineKey>, key);
    QCOMPARE(LineKey::fromText(text), key);
}

void TestLineModel::nameRules_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    // The three rules are checked on the same pair: name for nameMatch, loose for looseNameMatch
    // and contained for containedNameMatch. In this table they part only where both names are
    // empty.
    QTest::addColumn<bool>("name");
    QTest::addColumn<bool>("loose");
    QTest::addColumn<bool>("contained");
    QTest::newRow("flag and blanks dropped") << "香港 01" << "🇭🇰 香港 01" << true << true << true;
    QTest::newRow("containment") << "香港 01" << "香港01-IPLC" << true << true << true;
    // The heart is followed by the invisible variation selector U+FE0F. Dropping the heart alone
    // would leave that character between "hot" and "line", and the names would differ.
    QTest::newRow("pictograph and VS16") << "🔥 Hot ❤️ line" << "hotline" << true << true << true;
    QTest::newRow("pictograph between letters") << "香👍港 01" << "香港01" << true << true << true;
    QTest::newRow("wide and no-break spaces") << "香港\u3000\u00a001" << "香港01" << true << true << true;
    QTest::newRow("letter case") << "US 03" << "us 03" << true << true << true;
    QTest::newRow("different") << "日本 02" << "香港 01" << false << false << false;
    // Two empty names meet only under the loose rule. Refusing them in the other two keeps a
    // nameless line from being paired with a nameless outbound.
    QTest::newRow("both empty") << "" << "" << false << true << false;
    QTest::newRow("blank against text") << "  " << "香港" << false << false << false;
}

void TestLineModel::nameRules()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, name);
    QFETCH(bool, loose);
    QFETCH(bool, contained);
    QCOMPARE(nameMatch(a, b), name);
    QCOMPARE(looseNameMatch(a, b), loose);
    QCOMPARE(containedNameMatch(a, b), contained);
}

void TestLineModel::shareUris()
{
    // Links are cut apart where the next scheme begins, and the blank between them belongs to
    // neither. The query and the encoded fragment stay as written; decoding is left to
    // uriFragment.
    QCOMPARE(splitShareUris(QStringLiteral("vless://id@h:443?x=1#%E9%A6%99%E6%B8%AF trojan://pw@u:443#US")),
             QStringList({"vless://id@h:443?x=1#%E9%A6%99%E6%B8%AF", "trojan://pw@u:443#US"}));
    QCOMPARE(uriFragment(QStringLiteral("vless://id@h:443?x=1#%E9%A6%99%E6%B8%AF")), QStringLiteral("香港"));
    QCOMPARE(splitShareUris(QStringLiteral("SHADOWSOCKS://abc#A")), QStringList({"SHADOWSOCKS://abc#A"}));
    // xss is no known scheme, but its last two letters and the rest read as an ss link, so the
    // link starts there and the noise before it is dropped.
    QCOMPARE(splitShareUris(QStringLiteral("noise xss://abc#B")), QStringList({"ss://abc#B"}));
    QCOMPARE(splitShareUris(QStringLiteral("hysteria2://x#H")), QStringList({"hysteria2://x#H"}));
    QCOMPARE(splitShareUris(QStringLiteral("plain text")), QStringList());
    // The character 香 takes three bytes in UTF-8, E9 A6 99. With just two of them the fragment
    // does not decode to text.
    QCOMPARE(uriFragment(QStringLiteral("vless://x#%E9%A6")), QStringLiteral("%E9%A6")); // broken: kept raw
    QCOMPARE(uriFragment(QStringLiteral("vless://x#")), QString());
    QCOMPARE(uriFragment(QStringLiteral("vless://x")), QString());
}

void TestLineModel::matching()
{
    // The name matches with the flag and blanks ignored, while the match hands back tag and
    // outbound as the body has them. The server still carries its blanks; lineEndpoint trims them
    // later.
    LineMatch m = matchLine(line(QStringLiteral("香港 01")), kBody);
    QVERIFY(m.method == LineMatch::Method::OutboundTag);
    QCOMPARE(m.tag, QStringLiteral("🇭🇰 香港 01"));
    QCOMPARE(QString::fromStdString(m.outbound.value("server", "")), QStringLiteral(" hk.example.test "));

    // A JSON body is also searched for share URIs written inside it.
    const QString withUri = QStringLiteral(R"({"outbounds":[], "note": "trojan://pw@h:443#Tokyo"})");
    m = matchLine(line(QStringLiteral("tokyo")), withUri);
    QVERIFY(m.method == LineMatch::Method::UriFragment);
    QCOMPARE(m.uriFragment, QStringLiteral("Tokyo\"}")); // a URI runs to the next one or the end

    try {
        matchLine(line(QStringLiteral("火星 09")), kBody);
        QFAIL("a missing line matched");
    } catch (const panel::PlainError &e) {
        QCOMPARE(e.message(), QStringLiteral("订阅正文中未找到与「火星 09」匹配的 outbound.tag 或分享 URI 的 # 片段"));
    }
    QVERIFY_THROWS_EXCEPTION(panel::PlainError, matchLine(line(QStringLiteral("x")), QStringLiteral("{ broken")));

    QCOMPARE(walkOutbounds(Json::parse(kBody.toStdString())).size(), 14); // the nested tuic counts, tag strings do not
}

void TestLineModel::selectorTags_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("tag");
    QTest::newRow("matched tag") << "日本 02" << "vmess" << kBody << "🇯🇵 日本 02";
    // No tag resembles Osaka, so the type decides. Only one outbound is vmess, and its tag is
    // taken; VMess matches it in spite of the capitals.
    QTest::newRow("only vmess outbound") << "Osaka" << "VMess" << kBody << "🇯🇵 日本 02";
    QTest::newRow("several of the type, first") << "Paris" << "trojan" << kBody << "US 03";
    QTest::newRow("no type") << "Paris" << "" << kBody << "Paris";
    // Share links become outbounds named by their fragments, so the tag is the link's name.
    const QString links = QStringLiteral("vless://u@de.example:443#Berlin\ntrojan://p@fr.example:443#Paris%2002");
    QTest::newRow("share links: the link's name") << "berlin" << "vless" << links << "Berlin";
    QTest::newRow("share links: contained name") << "Paris" << "trojan" << links << "Paris 02";
    // The body does hold a vless link, Berlin, yet Rome keeps its own name: the fallback by type
    // that the kBody rows show does not apply to links.
    QTest::newRow("share links: no guess by type") << "Rome" << "vless" << links << "Rome";
    QTest::newRow("unusable URI body keeps the name") << "Paris" << "vless" << "vless://x#Berlin" << "Paris";
}

void TestLineModel::selectorTags()
{
    QFETCH(QString, name);
    QFETCH(QString, type);
    QFETCH(QString, body);
    QFETCH(QString, tag);
    QCOMPARE(selectorTag(line(name, type), body), tag);
}

void TestLineModel::endpoints_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("host"); // empty: none
    QTest::addColumn<int>("port");
    QTest::newRow("own server, trimmed") << "🇭🇰 香港 01" << "hk.example.test" << 8443;
    QTest::newRow("port 0 takes the default") << "🇯🇵 日本 02" << "jp.example.test" << 443;
    QTest::newRow("a port beyond an int takes the default") << "KR 05" << "kr.example.test" << 443;
    // 70000 does not fit a port, whose limit is 65535. Cut down to 16 bits it would turn into 4464
    // and look valid, so the default 8388 has to replace it.
    QTest::newRow("a port beyond 16 bits takes the default") << "TW 06" << "tw.example.test" << 8388;
    // US 03 has no server of its own. Its detour leads to relay-hop, which names a server but no
    // port, so the trojan default applies.
    QTest::newRow("detour to a trojan without port") << "US 03" << "relay.example.test" << 443;
    QTest::newRow("detour to ss") << "SG 04" << "ss.example.test" << 8388;
    // loop-a and loop-b name each other as detour. Both have a server, but the chain has no end,
    // so no endpoint is given.
    QTest::newRow("a loop") << "loop-a" << "" << 0;
    QTest::newRow("a group") << "节点选择" << "" << 0;
    QTest::newRow("no server") << "direct" << "" << 0;
}

void TestLineModel::endpoints()
{
    QFETCH(QString, tag);
    QFETCH(QString, host);
    QFETCH(int, port);
    const Json doc = Json::parse(kBody.toStdString());
    const Json *outbound = outboundTagged(doc, tag);
    QVERIFY(outbound);
    const std::optional<Endpoint> e = lineEndpoint(*outbound, doc);
    if (host.isEmpty()) {
        QVERIFY(!e);
    } else {
        QCOMPARE(e.value(), (Endpoint{host, port}));
    }
}

void TestLineModel::engineSource()
{
    const QString chosen = line(QStringLiteral("Berlin"), QStringLiteral("vless")).toLineJson();
    QCOMPARE(engineSourceText(QStringLiteral("  ") + kBody + QStringLiteral("\n"), chosen), kBody.trimmed());
    try {
        // When no link is usable, the message speaks of the whole subscription and gives the
        // reason for the failed link.
        engineSourceText(QStringLiteral("vless://x#Berlin"), chosen);
        QFAIL("a link without a server reached the builder");
    } catch (const panel::PlainError &e) {
        QCOMPARE(e.message(), QStringLiteral("订阅中的分享链接均无法使用（vless: missing uuid）"));
    }
    try {
        // Here the Paris link is usable, so the body as a whole is not refused. The chosen line's
        // own link is the broken one, and the message names that line.
        engineSourceText(QStringLiteral("vless://x#Berlin\ntrojan://p@fr.example:443#Paris"), chosen);
        QFAIL("an unusable link reached the builder");
    } catch (const panel::PlainError &e) {
        QCOMPARE(e.message(), QStringLiteral("线路「Berlin」的分享链接无法使用：vless: missing uuid"));
    }
    const Json made = Json::parse(engineSourceText(QStringLiteral("vless://u@de.example:443#Berlin"), chosen).toStdString());
    QCOMPARE(made["outbounds"][0].value("server", std::string()), std::string("de.example"));
    try {
        engineSourceText(kBody, QString());
        QFAIL("no line was accepted");
    } catch (const panel::PlainError &e) {
        QCOMPARE(e.message(), QStringLiteral("请先选择线路"));
    }
    // The only link is vless like the chosen line but bears another name. It is refused instead of
    // being used in Berlin's place.
    QVERIFY_THROWS_EXCEPTION(panel::PlainError, engineSourceText(QStringLiteral("vless://u@de.example:443#Other"), chosen));
    QCOMPARE(hostOfLine(line(QStringLiteral("香港 01")), kBody).value_or(QString()), QStringLiteral("hk.example.test"));
    QVERIFY(!hostOfLine(line(QStringLiteral("香港 01")), QStringLiteral("vless://x#香港 01")));
    QCOMPARE(hostOfLine(line(QStringLiteral("香港 01")), QStringLiteral("vless://u@hk.example:443#香港 01")).value_or(QString()),
             QStringLiteral("hk.example"));
}

// A body nested 60,000 levels deep (120 KB) once overflowed the stack in each
// of these; now each gives the same clear refusal.
void TestLineModel::deepBodiesAreRefused()
{
    // Tag and type fit the chosen line, so apart from the depth the body would match. The brackets
    // are balanced, which leaves the nesting as the one thing to refuse.
    const QString deep = QStringLiteral(R"({"outbounds":[{"tag":"Berlin","type":"vless","x":)") + QStringLiteral("[").repeated(60000)
        + QStringLiteral("]").repeated(60000) + QStringLiteral("}]}");
    const QString chosen = line(QStringLiteral("Berlin"), QStringLiteral("vless")).toLineJson();
    const QString words = QStringLiteral("订阅正文嵌套过深（超过 128 层）");
    const QList<std::pair<const char *, std::function<void()>>> readers = {
        {"document", [&] { parseSubscriptionDocument(deep); }},
        {"line match", [&] { matchLine(line(QStringLiteral("Berlin")), deep); }},
        {"prepared source", [&] { prepareSource(deep, chosen); }},
    };
    for (const auto &[name, read] : readers) {
        try {
            read();
            QFAIL(name);
        } catch (const panel::PlainError &e) {
            QVERIFY2(e.message() == words, name);
        }
    }
    // read() reports the refusal by an empty result where the three readers above throw.
    QVERIFY(!ParsedSubscription::read(deep));
    BuildInputs in;
    in.sourceText = deep;
    in.selectorTag = QStringLiteral("Berlin");
    try {
        buildConfiguration(in);
        QFAIL("the builder took a 60,000-level body");
    } catch (const panel::PlainError &e) {
        QVERIFY2(e.message().contains(QStringLiteral("nested deeper than 128 levels")), qPrintable(e.message()));
    }
}

// "HK 01" beside "HK 010": the line named exactly wins over the one whose
// name merely contains it, in every body form and through every path.
void TestLineModel::exactNameWins_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected");
    const QString json = QStringLiteral(R"({"outbounds":[{"type":"vless","tag":"🇭🇰 HK 01","server":"a"},{"type":"vless","tag":"🇭🇰 HK 010","server":"b"}]})");
    // Replacing the closing "]}" with ",],}" puts a trailing comma in the list and one in the
    // object. Strict JSON allows neither these nor the // lines, so the readers have to accept
    // both.
    const QString commented = QStringLiteral("//profile-title: base64:eA==\n//subscription-userinfo: upload=0; download=0\n")
        + QString(json).replace(QStringLiteral("]}"), QStringLiteral(",],}"));
    const QString uris = QStringLiteral("vless://u@a:443#%F0%9F%87%AD%F0%9F%87%B0%20HK%2001\ntrojan://p@b:443#%F0%9F%87%AD%F0%9F%87%B0%20HK%20010");
    // Three body forms times three names give nine rows. For "HK 0" no tag is exact and both
    // contain it, so the first in body order is expected.
    for (const auto &[form, body] : {std::pair{"JSON", json}, std::pair{"JSON with comment lines", commented}, std::pair{"share links", uris}}) {
        QTest::newRow(qPrintable(QStringLiteral("%1: the longer name").arg(QLatin1StringView(form)))) << body << "HK 010" << "🇭🇰 HK 010";
        QTest::newRow(qPrintable(QStringLiteral("%1: the shorter name").arg(QLatin1StringView(form)))) << body << "HK 01" << "🇭🇰 HK 01";
        QTest::newRow(qPrintable(QStringLiteral("%1: only contained").arg(QLatin1StringView(form)))) << body << "HK 0" << "🇭🇰 HK 01";
    }
    // Xboard's "show protocol" option puts "[vless]" before every name; the line keeps its own name.
    const QString headed = QStringLiteral(R"({"outbounds":[{"type":"vless","tag":"[vless]香港 10","server":"a"},{"type":"vless","tag":"[vless]香港 1","server":"b"}]})");
    // The longer name stands first in this body. 香港 1 is contained in it, so taking the first
    // contained name would pick the wrong line.
    QTest::newRow("[protocol] head: the shorter name") << headed << "香港 1" << "[vless]香港 1";
    QTest::newRow("[protocol] head: the longer name") << headed << "香港 10" << "[vless]香港 10";
    // PHP's urlencode names VLESS links: '+' is a space there.
    const QString plus = QStringLiteral("vless://u@a:443#%E9%A6%99%E6%B8%AF+10\nvless://u@b:443#%E9%A6%99%E6%B8%AF+1");
    QTest::newRow("'+' for a space: the shorter name") << plus << "香港 1" << "香港 1";
    QTest::newRow("'+' for a space: the longer name") << plus << "香港 10" << "香港 10";
    // A copied server keeps its name: the copy is numbered and the first keeps the line.
    const QString copied = QStringLiteral(R"({"outbounds":[{"type":"vless","tag":"香港 1","server":"a"},{"type":"vless","tag":"香港 1","server":"b"}]})");
    QTest::newRow("repeated tag: the first") << copied << "香港 1" << "香港 1";
    QTest::newRow("repeated tag: the copy") << copied << "香港 1 2" << "香港 1 2";
}

void TestLineModel::exactNameWins()
{
    QFETCH(QString, body);
    QFETCH(QString, line);
    QFETCH(QString, expected);
    // The column named line hides the helper function line() in this scope, so the Line is filled
    // in by hand.
    Line l;
    l.name = line;
    l.type = QStringLiteral("vless");
    const LineMatch match = matchLine(l, body);
    QCOMPARE(match.method == LineMatch::Method::OutboundTag ? match.tag : match.uriFragment, expected);
    QCOMPARE(selectorTag(l, body), expected);
    const auto parsed = ParsedSubscription::read(body);
    QVERIFY(parsed);
    QCOMPARE(QString::fromStdString(parsed->matchedOutbound(l)->at("tag").get<std::string>()), expected);
    const PreparedSource prepared = prepareSource(body, l.toLineJson());
    QCOMPARE(prepared.selectorTag, expected);
    // The prepared document has to hold an outbounds list even when the body came as links.
    QVERIFY(prepared.document.contains("outbounds"));
}

QTEST_GUILESS_MAIN(TestLineModel)
