// How a line is shown: its flag and name, its detail and rate, the tag bar
// and the order under a tag, the results of line checks, IPv6-only lines.

#include "display/display_rules.h"
#include "display_values.h"

#include <QTest>

using namespace vexil;
using namespace vexil::display;
using namespace display_test;

// Checks the display rules by calling them directly with hand-built lines and comparing the texts,
// keys, colours and orders they return. Most slots come in pairs: Qt Test runs the _data slot to
// fill a table, then the slot of the same name once per row, fetching cells by column name. No
// state is kept in the class, so the tests do not depend on each other's order. The line and idsOf
// helpers build the input and reduce a sorted list to its ids.
class TestLineDisplay : public QObject {
    Q_OBJECT

private slots:
    // The emoji and the shown name are two halves of one split, so each row gives both: what is
    // taken off the front must be missing from the name, blanks included.
    void leadingEmojiAndDisplayName_data();
    void leadingEmojiAndDisplayName();
    // Flag and key are looked up separately and may disagree. The flag prefers the name's leading
    // emoji, while the key ignores that emoji and goes by tags first, then by the start of the
    // name.
    void flagsAndCountryKeys_data();
    void flagsAndCountryKeys();
    // The detail joins type, tags and rate with " · ". Empty parts vanish with their separator,
    // but the rate is present in each row.
    void detailAndRate_data();
    void detailAndRate();
    void tagBar();
    // After a reload the chosen tag survives if some line still carries exactly that tag;
    // otherwise the choice falls back to none.
    void keptTagAfterReload_data();
    void keptTagAfterReload();
    // With a tag chosen, lines are filtered by it and sorted by country key, then type, then name,
    // then id. Type and name compare by locale rules.
    void orderWithTag();
    // The kind is derived from the message text alone, ignoring case: "timed out" or "timeout"
    // makes it a timeout, and the other messages here are plain errors.
    void failureKinds_data();
    void failureKinds();
    // Url mode tells just whether a line is usable, while Tcp mode shows the measured delay with a
    // colour by range.
    void resultSlots_data();
    void resultSlots();
    void ipv6Literals_data();
    void ipv6Literals();
    void publicAddresses_data();
    void publicAddresses();
    // The warning needs all three facts: the line is IPv6-only, detection has finished, and it
    // found no IPv6.
    void ipv6OnlyRows_data();
    void ipv6OnlyRows();
};

// ---- Line display

void TestLineDisplay::leadingEmojiAndDisplayName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("emoji");
    QTest::addColumn<QString>("shown");
    QTest::newRow("flag") << "🇭🇰 香港 01" << "🇭🇰" << "香港 01";
    QTest::newRow("flag without a blank") << "🇯🇵日本" << "🇯🇵" << "日本";
    QTest::newRow("leading blanks") << "  🇺🇸  US 03" << "🇺🇸" << "US 03";
    // A flag is a pair of regional indicators. Four in a row are two flags, so the match must stop
    // after two and leave the second flag in the name.
    QTest::newRow("only the first of two flags") << "🇭🇰🇯🇵 中转" << "🇭🇰" << "🇯🇵 中转";
    QTest::newRow("lone regional indicator") << "🇭 香港" << "" << "🇭 香港";
    // The variation selector U+FE0F belongs to the emoji. Left behind, it would be an invisible
    // character at the start of the name.
    QTest::newRow("pictograph with VS16") << "❤️ Love" << "❤️" << "Love";
    QTest::newRow("sun range") << "☀ Sunny" << "☀" << "Sunny";
    QTest::newRow("circled M") << "Ⓜ️ Metro" << "Ⓜ️" << "Metro";
    QTest::newRow("skin tone") << "👍🏽 Good" << "👍🏽" << "Good";
    QTest::newRow("ZWJ sequence") << "🏳️‍🌈 Pride" << "🏳️‍🌈" << "Pride";
    QTest::newRow("ZWJ family") << "👨‍👩‍👧 Home" << "👨‍👩‍👧" << "Home";
    // Just past the accepted range, which makes this the upper edge: the character stays in the
    // name.
    QTest::newRow("pictograph beyond U+1FAFF") << "\U0001FB00 x" << "" << "\U0001FB00 x";
    QTest::newRow("keycap") << "1️⃣ 香港" << "1️⃣" << "香港";
    QTest::newRow("keycap without VS16") << "#⃣ Hash" << "#⃣" << "Hash";
    // A digit followed by U+FE0F already counts as an emoji, even without the enclosing U+20E3.
    QTest::newRow("digit with VS16 only") << "2️ 日本" << "2️" << "日本";
    // The sequence is complete at U+20E3, so a further selector is not swallowed and stays at the
    // front of the name.
    QTest::newRow("keycap ends at U+20E3") << "3\uFE0F\u20E3\uFE0F X" << "3\uFE0F\u20E3" << "\uFE0F X";
    // Unicode lists plain digits, # and * as emoji characters too. Going by that property alone
    // would strip the 1 from the name.
    QTest::newRow("digit keeps its place") << "1 香港" << "" << "1 香港";
    QTest::newRow("digits in a name") << "01 香港" << "" << "01 香港";
    QTest::newRow("star") << "* VIP" << "" << "* VIP";
    QTest::newRow("no emoji") << "香港 01" << "" << "香港 01";
    // Taking the emoji off would leave an empty name, so here it is shown as the name as well.
    QTest::newRow("only an emoji") << "🇯🇵" << "🇯🇵" << "🇯🇵";
    QTest::newRow("emoji and blanks only") << " 🇯🇵  " << "🇯🇵" << "🇯🇵";
    QTest::newRow("emoji in the middle stays") << "香港 🔥 01" << "" << "香港 🔥 01";
}

void TestLineDisplay::leadingEmojiAndDisplayName()
{
    QFETCH(QString, name);
    QFETCH(QString, emoji);
    QFETCH(QString, shown);
    QCOMPARE(leadingEmoji(name), emoji);
    QCOMPARE(displayName(name), shown);
    // The list must show the same name as displayName for each row.
    QCOMPARE(listDisplayName(name), shown);
}

void TestLineDisplay::flagsAndCountryKeys_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<QString>("flag");
    QTest::addColumn<QString>("key");
    // The flag comes from the emoji in the name, the key from the tag, so this line shows 🇺🇸 but
    // sorts under JP.
    QTest::newRow("leading emoji wins over tags") << "🇺🇸 Relay" << QStringList{"日本"} << "🇺🇸" << "JP";
    // IPLC is no country and is passed over; 韓國, in traditional characters, is the next tag and
    // gives KR before 日本 is reached.
    QTest::newRow("first tag that is a country")
        << "Relay 01" << QStringList{"IPLC", "韓國", "日本"} << "🇰🇷" << "KR";
    // A country inside a longer tag does not count. With no country found, the key is the first
    // tag as written.
    QTest::newRow("tag must be exactly a country") << "Relay" << QStringList{"香港IPLC", "专线"} << "" << "香港IPLC";
    QTest::newRow("tag before name") << "美国 01" << QStringList{"台灣"} << "🇹🇼" << "TW";
    QTest::newRow("name prefix") << "新加坡 02" << QStringList{} << "🇸🇬" << "SG";
    QTest::newRow("traditional name prefix") << "英國倫敦" << QStringList{"高速"} << "🇬🇧" << "GB";
    QTest::newRow("longest country name") << "澳大利亚 悉尼" << QStringList{} << "🇦🇺" << "AU";
    QTest::newRow("澳洲") << "澳洲 01" << QStringList{} << "🇦🇺" << "AU";
    // 澳門 and 澳洲 share their first character, so the match has to cover more than that to tell MO
    // from AU.
    QTest::newRow("澳門") << "澳門 01" << QStringList{} << "🇲🇴" << "MO";
    QTest::newRow("country not at the start") << "IPLC 香港" << QStringList{} << "" << "";
    QTest::newRow("no country, first non-blank tag")
        << "Relay" << QStringList{" ", " 专线 ", "高速"} << "" << "专线";
    // The key looks at the raw name, which starts with the emoji and not with 日本. There are no
    // tags to fall back on, so the key is empty although a flag is shown.
    QTest::newRow("emoji hides the name's country from the key") << "🇯🇵 日本" << QStringList{} << "🇯🇵" << "";
    QTest::newRow("nothing") << "Relay" << QStringList{} << "" << "";
}

void TestLineDisplay::flagsAndCountryKeys()
{
    QFETCH(QString, name);
    QFETCH(QStringList, tags);
    QFETCH(QString, flag);
    QFETCH(QString, key);
    const Line l = line(name, tags);
    QCOMPARE(lineFlag(l), flag);
    QCOMPARE(countryKey(l), key);
}

void TestLineDisplay::detailAndRate_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<double>("rate");
    QTest::addColumn<QString>("detail");
    QTest::newRow("rate 1.5") << "vless" << QStringList{"香港", "IPLC"} << 1.5 << "vless · 香港，IPLC · 1.5X";
    QTest::newRow("rate 2 is whole") << "trojan" << QStringList{} << 2.0 << "trojan · 2X";
    QTest::newRow("rate 0 reads as 1") << "" << QStringList{"日本"} << 0.0 << "日本 · 1X";
    QTest::newRow("negative rate") << "vmess" << QStringList{} << -3.0 << "vmess · 1X";
    // Rates that are not finite or not above zero read as 1, so "nan", "inf" or "0X" does not
    // reach the screen.
    QTest::newRow("rate not a number") << "" << QStringList{} << kNaN << "1X";
    QTest::newRow("rate infinite") << "" << QStringList{} << kInf << "1X";
    QTest::newRow("one decimal, rounded") << "" << QStringList{} << 1.26 << "1.3X";
    QTest::newRow("blank type and tags left out") << "  " << QStringList{"", " "} << 3.0 << "3X";
}

void TestLineDisplay::detailAndRate()
{
    QFETCH(QString, type);
    QFETCH(QStringList, tags);
    QFETCH(double, rate);
    QFETCH(QString, detail);
    QCOMPARE(detailText(line(QStringLiteral("x"), tags, type, rate)), detail);
}

// ---- Tag bar and order

void TestLineDisplay::tagBar()
{
    // IPLC is on two lines but must come out once, and the line without tags adds nothing.
    const QList<Line> lines{line("a", {"香港", "IPLC"}), line("b", {"日本", "IPLC", "beta"}), line("c", {}),
                            line("d", {"Alpha"})};
    // The label for all lines is kept apart from distinctTags, whose result holds just tags that
    // lines carry.
    QCOMPARE(allTagsLabel(), QStringLiteral("全部"));
    // Plain code-unit order: upper case before lower case, CJK after Latin.
    QCOMPARE(distinctTags(lines), QStringList({"Alpha", "IPLC", "beta", "日本", "香港"}));
    QCOMPARE(distinctTags({}), QStringList());
}

void TestLineDisplay::keptTagAfterReload_data()
{
    QTest::addColumn<QString>("chosen"); // empty: no tag chosen
    QTest::addColumn<QString>("kept");
    QTest::newRow("carried") << "IPLC" << "IPLC";
    QTest::newRow("gone") << "美国" << "";
    QTest::newRow("only a part of a tag") << "IPL" << "";
    QTest::newRow("none chosen") << "" << "";
}

void TestLineDisplay::keptTagAfterReload()
{
    QFETCH(QString, chosen);
    QFETCH(QString, kept);
    const QList<Line> lines{line("a", {"香港", "IPLC"}), line("b", {"日本"})};
    // An empty cell stands for no choice and must go in as nullopt, not as a chosen tag with an
    // empty name.
    const std::optional<QString> result =
        keptTag(lines, chosen.isEmpty() ? std::nullopt : std::optional<QString>(chosen));
    QCOMPARE(result.value_or(QString()), kept);
}

void TestLineDisplay::orderWithTag()
{
    const QString t = QStringLiteral("IPLC");
    // The last argument is the id that the expected lists refer to. The ids are not in the
    // expected order, so returning the input unchanged would fail.
    const QList<Line> lines{
        line("美国 01", {t, "美国"}, "vless", 1, 1),
        line("日本 01", {t, "日本"}, "vless", 1, 2),
        line("Relay", {"其他"}, "vless", 1, 3),     // without the tag
        line("Beta", {t, "日本"}, "Trojan", 1, 4),  // type before name
        line("alpha", {t, "日本"}, "VLESS", 1, 5),  // type ties with 日本 01 by case
        line("日本 01", {t, "日本"}, "vléss", 1, 0), // ties by accent and name: id decides
        line("香港 02", {t}, "vless", 1, 6),        // key from the name's country
        line("Zeta", {t}, "vless", 1, 7),           // no country: the key is its first tag
    };
    // A fixed locale keeps the expected order independent of the machine's own settings.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // The keys sort as HK (6), IPLC (7), JP (4, 5, 0, 2), US (1). Within JP, Trojan comes before
    // the three spellings of vless; among those alpha comes first, and the two 日本 01 lines tie, so
    // id 0 precedes 2.
    QCOMPARE(idsOf(linesForTag(lines, t, english)), QList<qint64>({6, 7, 4, 5, 0, 2, 1}));
    // Without a tag the panel's order stays, every line included.
    QCOMPARE(idsOf(linesForTag(lines, std::nullopt, english)), QList<qint64>({1, 2, 3, 4, 5, 0, 6, 7}));
    // An unknown tag gives an empty list; it does not fall back to showing all lines.
    QVERIFY(linesForTag(lines, QStringLiteral("无此标签"), english).isEmpty());

    // Names compare for the locale, not by code unit ("alpha" before "Beta").
    const QList<Line> names{line("Beta", {t}, "vless", 1, 1), line("alpha", {t}, "vless", 1, 2)};
    QCOMPARE(idsOf(linesForTag(names, t, english)), QList<qint64>({2, 1}));
}

// ---- Line checks in the list

void TestLineDisplay::failureKinds_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("kind");
    // Enum values travel as int, so the enum needs no meta-type of its own for the table.
    QTest::newRow("timed out") << "connection Timed Out" << int(CheckResult::Kind::Timeout);
    QTest::newRow("timeout") << "TIMEOUT after 5000ms" << int(CheckResult::Kind::Timeout);
    QTest::newRow("other") << "connection refused" << int(CheckResult::Kind::Error);
    QTest::newRow("HTTP status") << "HTTP 503" << int(CheckResult::Kind::Error);
    QTest::newRow("empty") << "" << int(CheckResult::Kind::Error);
}

void TestLineDisplay::failureKinds()
{
    QFETCH(QString, message);
    QFETCH(int, kind);
    QCOMPARE(int(failureKind(message)), kind);
}

void TestLineDisplay::resultSlots_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("kind"); // -1: no result yet
    QTest::addColumn<qint64>("delay");
    QTest::addColumn<bool>("checking");
    QTest::addColumn<bool>("spinner");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("colour");
    const int url = int(CheckMode::Url);
    const int tcp = int(CheckMode::Tcp);
    const int delay = int(CheckResult::Kind::Delay);
    // The spinner needs both a running check and no result yet.
    QTest::newRow("checking, no result") << url << -1 << qint64(0) << true << true << "" << "";
    QTest::newRow("idle, no result") << tcp << -1 << qint64(0) << false << false << "" << "";
    // A result that is already there wins over the running check, so there is no spinner. The 900
    // ms is not shown in this mode.
    QTest::newRow("url delay") << url << delay << qint64(900) << true << false << "可用" << "#4CAF50";
    QTest::newRow("url timeout") << url << int(CheckResult::Kind::Timeout) << qint64(0) << false << false
                                 << "不确定可用" << "#F5A623";
    QTest::newRow("url unavailable") << url << int(CheckResult::Kind::Unavailable) << qint64(0) << false << false
                                     << "不确定可用" << "#F5A623";
    QTest::newRow("tcp error") << tcp << int(CheckResult::Kind::Error) << qint64(0) << false << false << "访问受限"
                               << "#8e8e93";
    // The colour ranges exclude their upper end: below 160, below 300, below 500, and the rest.
    // The rows sit on both sides of each limit.
    QTest::newRow("tcp 159") << tcp << delay << qint64(159) << false << false << "159 ms" << "#4CAF50";
    QTest::newRow("tcp 160") << tcp << delay << qint64(160) << false << false << "160 ms" << "#3498DB";
    QTest::newRow("tcp 299") << tcp << delay << qint64(299) << false << false << "299 ms" << "#3498DB";
    QTest::newRow("tcp 300") << tcp << delay << qint64(300) << false << false << "300 ms" << "#222222";
    QTest::newRow("tcp 499") << tcp << delay << qint64(499) << false << false << "499 ms" << "#222222";
    QTest::newRow("tcp 500") << tcp << delay << qint64(500) << false << false << "500 ms" << "#AAAAAA";
}

void TestLineDisplay::resultSlots()
{
    QFETCH(int, mode);
    QFETCH(int, kind);
    QFETCH(qint64, delay);
    QFETCH(bool, checking);
    QFETCH(bool, spinner);
    QFETCH(QString, text);
    QFETCH(QString, colour);
    std::optional<CheckResult> result;
    if (kind >= 0) {
        result = CheckResult{CheckResult::Kind(kind), delay};
    }
    // The extra parentheses are needed: QCOMPARE is a macro, and the commas inside the braces
    // would otherwise split its arguments.
    QCOMPARE(resultSlot(CheckMode(mode), result, checking), (ResultSlot{spinner, text, colour}));
}

// ---- IPv6-only lines

void TestLineDisplay::ipv6Literals_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("literal");
    QTest::newRow("plain") << "2001:db8::1" << true;
    QTest::newRow("blanks") << "  2001:db8::1 " << true;
    QTest::newRow("brackets") << "[2001:db8::1]" << true;
    QTest::newRow("zone") << "fe80::1%eth0" << true;
    // %25 is the percent sign escaped as in a URL, so a zone in that form is accepted as well as a
    // plain %.
    QTest::newRow("zone inside brackets") << "[fe80::1%25eth0]" << true;
    QTest::newRow("embedded IPv4") << "::ffff:192.0.2.1" << true;
    QTest::newRow("loopback") << "::1" << true;
    QTest::newRow("IPv4") << "192.0.2.1" << false;
    QTest::newRow("host name") << "hk.example.test" << false;
    // A colon alone does not make an IPv6 address; host:port must be refused.
    QTest::newRow("host and port") << "example.test:443" << false;
    QTest::newRow("too many groups") << "1:2:3:4:5:6:7:8:9" << false;
    QTest::newRow("two double colons") << "1::2::3" << false;
    QTest::newRow("empty") << "" << false;
}

void TestLineDisplay::ipv6Literals()
{
    QFETCH(QString, host);
    QFETCH(bool, literal);
    QCOMPARE(isIpv6Literal(host), literal);
}

void TestLineDisplay::publicAddresses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ipv4");
    QTest::addColumn<bool>("ipv6");
    // A trailing line break must not spoil an otherwise valid address.
    QTest::newRow("IPv4 with a line break") << "203.0.113.7\n" << true << false;
    QTest::newRow("IPv4 edges") << "0.0.0.255" << true << false;
    QTest::newRow("IPv4 group above 255") << "203.0.113.256" << false << false;
    // The group's value is just 7, but four digits are too many, so a check of the value alone is
    // not enough.
    QTest::newRow("IPv4 group of four digits") << "203.0.113.0007" << false << false;
    QTest::newRow("IPv4 three groups") << "203.0.113" << false << false;
    QTest::newRow("IPv4 empty group") << "203..113.7" << false << false;
    // QString::toInt accepts a leading plus, so the digits have to be checked themselves.
    QTest::newRow("IPv4 sign") << "+1.2.3.4" << false << false;
    QTest::newRow("IPv6") << "2001:DB8::7" << false << true;
    QTest::newRow("IPv6 with IPv4 tail") << "::ffff:203.0.113.7" << false << true;
    QTest::newRow("IPv6 letters beyond f") << "2001:db8::g" << false << false;
    // These are valid hex digits, but without a colon the text is no address.
    QTest::newRow("no colon") << "abcd" << false << false;
    QTest::newRow("HTML error page") << "<html>" << false << false;
}

void TestLineDisplay::publicAddresses()
{
    QFETCH(QString, text);
    QFETCH(bool, ipv4);
    QFETCH(bool, ipv6);
    QCOMPARE(isPublicIpv4(text), ipv4);
    QCOMPARE(isPublicIpv6(text), ipv6);
}

void TestLineDisplay::ipv6OnlyRows_data()
{
    QTest::addColumn<bool>("ipv6Only");
    QTest::addColumn<bool>("finished");
    QTest::addColumn<bool>("haveIpv6");
    QTest::addColumn<bool>("chosen");
    QTest::addColumn<QString>("label");
    QTest::newRow("warned") << true << true << false << false
                            << "香港 01，vless · 1X，离线，当前网络没有 IPv6，仍可选择，未选中";
    // While detection runs, a lack of IPv6 is not yet known, so the label carries no warning.
    QTest::newRow("detection still running") << true << false << false << true
                                             << "香港 01，vless · 1X，离线，目前选中的线路";
    QTest::newRow("network has IPv6") << true << true << true << false << "香港 01，vless · 1X，离线，未选中";
    QTest::newRow("line not IPv6-only") << false << true << false << false << "香港 01，vless · 1X，离线，未选中";
}

void TestLineDisplay::ipv6OnlyRows()
{
    QFETCH(bool, ipv6Only);
    QFETCH(bool, finished);
    QFETCH(bool, haveIpv6);
    QFETCH(bool, chosen);
    QFETCH(QString, label);
    const bool warned = warnsIpv6Only(ipv6Only, finished, haveIpv6);
    QCOMPARE(warned, ipv6Only && finished && !haveIpv6);
    // No rate is given and the detail reads 1X. The flag in the name is left out of the spoken
    // label, which starts with 香港 01.
    const Line hongKong = line(QStringLiteral("🇭🇰 香港 01"), {}, QStringLiteral("vless"));
    QCOMPARE(lineRowAccessibleLabel(hongKong, detailText(hongKong), warned, chosen), label);
}


QTEST_GUILESS_MAIN(TestLineDisplay)
#include "tst_line_display.moc"
