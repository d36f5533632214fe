/*
 * Checks the text, colour and state rules behind the display: amounts, speeds, version comparison,
 * the traffic card, reset times, the line card, the connect control and font fallback. Each rule
 * is a plain function called with the values of one table row, and its result is compared with the
 * wording or value in that row. Rows come from a function whose name ends in _data, which Qt Test
 * runs before the test of the same name. The tests share no state except the process's time zone,
 * which is pinned once before the first of them runs.
 */
#include "display/display_rules.h"
#include "display/font_stack.h"
#include "display_values.h"

#include <QTest>

#include <cmath>
#include <ctime>
#include <limits>

using namespace vexil;
using namespace vexil::display;
using namespace display_test;

class TestDisplayRules : public QObject {
    Q_OBJECT

private slots:
    // Qt Test finds these slots by name: initTestCase runs once before the others, and a slot
    // ending in _data fills the table for its partner. Renaming one half of a pair leaves the test
    // without its rows.
    void initTestCase();

    void trafficAmounts_data();
    void trafficAmounts();
    void speeds_data();
    void speeds();
    void versions_data();
    void versions();
    void updateBar_data();
    void updateBar();

    void trafficCard_data();
    void trafficCard();
    void trafficReset_data();
    void trafficReset();
    void nextReset_data();
    void nextReset();
    // Has no table, so it runs once; it covers the call that leaves the zone to the default
    // argument.
    void nextResetInSystemZone();

    void lineCardLabel_data();
    void lineCardLabel();
    void connectControlStates_data();
    void connectControlStates();

    void fontStacks_data();
    void fontStacks();
};

void TestDisplayRules::initTestCase()
{
    // nextReset's default argument reads the process's zone: pin it.
    qputenv("TZ", "UTC");
    // Makes the C library take up the new TZ value; zone data it had already loaded would
    // otherwise stay in force for local-time conversions.
    tzset();
}

// ---- Amounts, speeds, versions

void TestDisplayRules::trafficAmounts_data()
{
    // The type written into a row must match its column exactly, so byte counts are doubles here,
    // which also lets NaN be passed. String literals are stored as QString by Qt Test itself.
    QTest::addColumn<double>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("1.5 GiB") << 1.5 * kGiB << "1.5 GB";
    QTest::newRow("150 GiB, no decimal from 100 up") << 150 * kGiB << "150 GB";
    QTest::newRow("exactly 100 GiB") << 100 * kGiB << "100 GB";
    // The number of decimals changes at 100: 99.5 still shows one, while 100 and 150 show none.
    QTest::newRow("just below 100 GiB keeps its decimal") << 99.5 * kGiB << "99.5 GB";
    QTest::newRow("exactly 1 GiB") << kGiB << "1.0 GB";
    // The unit is picked from the exact byte count, before rounding. One byte less than 1024 MiB
    // is about 1023.999999 MiB, which two decimals turn into 1024.00 without moving it up to GB.
    QTest::newRow("a byte short of 1 GiB stays in MB") << kGiB - 1 << "1024.00 MB";
    QTest::newRow("999 MiB") << 999 * kMiB << "999.00 MB";
    QTest::newRow("half a MiB") << 0.5 * kMiB << "0.50 MB";
    QTest::newRow("zero") << 0.0 << "0.00 MB";
    QTest::newRow("negative counts as 0") << -5 * kGiB << "0.00 MB";
    // NaN compares false with everything, so a check for values below zero does not catch it by
    // itself.
    QTest::newRow("not a number counts as 0") << kNaN << "0.00 MB";
}

void TestDisplayRules::trafficAmounts()
{
    QFETCH(double, bytes);
    QFETCH(QString, text);
    QCOMPARE(trafficAmount(bytes).text(), text);
}

void TestDisplayRules::speeds_data()
{
    QTest::addColumn<double>("bytesPerSecond");
    QTest::addColumn<QString>("text");
    QTest::newRow("1536") << 1536.0 << "1.50 kB/s";
    QTest::newRow("1023") << 1023.0 << "1023 B/s";
    // Rounding would print 1024 B/s, a value that belongs to the next unit as 1.00 kB/s.
    QTest::newRow("B/s are cut, not rounded") << 1023.9 << "1023 B/s";
    QTest::newRow("zero") << 0.0 << "0 B/s";
    QTest::newRow("exactly 1024") << 1024.0 << "1.00 kB/s";
    // Three ranges within a unit: two decimals below 10, one from 10, none from 100. Here 10240 /
    // 1024 is exactly 10, the first value with one decimal.
    QTest::newRow("one decimal from 10 up") << 10 * 1024.0 << "10.0 kB/s";
    QTest::newRow("none from 100 up") << 100 * 1024.0 << "100 kB/s";
    QTest::newRow("MB/s") << 2.25 * kMiB << "2.25 MB/s";
    QTest::newRow("GB/s") << 12.5 * kGiB << "12.5 GB/s";
    // 2048 GiB per second would be 2 in a next larger unit, but GB/s is the last step, so the
    // number simply grows.
    QTest::newRow("no unit above GB/s") << 2048 * kGiB << "2048 GB/s";
    QTest::newRow("not a number") << kNaN << "0 B/s";
    // Infinity has no usable figure and is shown as 0, the same as NaN and negative speeds.
    QTest::newRow("infinite") << kInf << "0 B/s";
    QTest::newRow("negative") << -2048.0 << "0 B/s";
}

void TestDisplayRules::speeds()
{
    QFETCH(double, bytesPerSecond);
    QFETCH(QString, text);
    QCOMPARE(speedText(bytesPerSecond), text);
}

void TestDisplayRules::versions_data()
{
    QTest::addColumn<QString>("published");
    QTest::addColumn<QString>("current");
    QTest::addColumn<bool>("newer");
    QTest::newRow("equal") << "6.1.2" << "6.1.2" << false;
    // The suffix holds no digits and adds nothing to compare, so both sides come down to 6, 1, 2.
    QTest::newRow("suffix without digits is not newer") << "6.1.2-beta" << "6.1.2" << false;
    // Compared as text, "10" would sort before "2" and the update would be missed.
    QTest::newRow("6.1.10 compares as numbers") << "6.1.10" << "6.1.2" << true;
    QTest::newRow("6.2") << "6.2" << "6.1.2" << true;
    QTest::newRow("6.1.3") << "6.1.3" << "6.1.2" << true;
    QTest::newRow("older") << "6.1.1" << "6.1.2" << false;
    QTest::newRow("missing piece counts as 0") << "6.1" << "6.1.0" << false;
    QTest::newRow("extra zero piece") << "6.1.2.0" << "6.1.2" << false;
    QTest::newRow("extra piece") << "6.1.2.1" << "6.1.2" << true;
    QTest::newRow("leading letters and zeros") << "V06.01.03" << "6.1.2" << true;
    // The later pieces are smaller here, 0 against 9, and must not overrule the 7 against 6 at the
    // front.
    QTest::newRow("first unequal piece decides") << "7.0.0" << "6.9.9" << true;
    QTest::newRow("empty published") << "" << "6.1.2" << false;
    // This piece is longer than the 19 digits a signed 64-bit integer can hold. A plain conversion
    // would fail and give 0, making the newer version look older.
    QTest::newRow("pieces beyond 64 bits") << "6.1.99999999999999999999999" << "6.1.2" << true;
    // Guards the other side of the row above: being very long must not by itself make a piece
    // count as newer.
    QTest::newRow("long equal pieces") << "6.1.99999999999999999999999" << "6.1.99999999999999999999999" << false;
}

void TestDisplayRules::versions()
{
    QFETCH(QString, published);
    QFETCH(QString, current);
    QFETCH(bool, newer);
    QCOMPARE(isNewerVersion(published, current), newer);
}

void TestDisplayRules::updateBar_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("shown");
    // The installed version is fixed at 6.1.2 in the test function. The bar needs both a newer
    // version and a download address, and the rows take these away one at a time.
    QTest::newRow("equal version") << "6.1.2" << "https://dl.example.test" << false;
    QTest::newRow("6.1.3") << "6.1.3" << "https://dl.example.test" << true;
    QTest::newRow("no download address") << "6.1.3" << "" << false;
    QTest::newRow("no version") << "" << "https://dl.example.test" << false;
}

void TestDisplayRules::updateBar()
{
    QFETCH(QString, version);
    QFETCH(QString, url);
    QFETCH(bool, shown);
    QCOMPARE(showsUpdateBar(version, url, QStringLiteral("6.1.2")), shown);
}

// ---- Traffic card

void TestDisplayRules::trafficCard_data()
{
    QTest::addColumn<qint64>("up");
    QTest::addColumn<qint64>("down");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("remaining");
    QTest::addColumn<bool>("usedUp");
    QTest::addColumn<QString>("percent");
    QTest::addColumn<QString>("barColour");
    QTest::addColumn<QString>("label");
    // The columns are qint64 and the constant is a floating-point value, so it is converted once
    // here to keep the row types matching.
    const qint64 g = qint64(kGiB);
    // 4 + 6 used out of 10 leaves nothing, and reaching the total already counts as used up; it
    // need not be exceeded.
    QTest::newRow("used equal to total is used up")
        << 4 * g << 6 * g << 10 * g << qint64(0) << true << "剩余 0%" << "#FF2C2C"
        << "查看流量明细，剩余0.00MB，已用10.0GB，总量10.0GB";
    // 14 used of 10 would leave -4. The remainder is held at 0, while the label still reports the
    // full 14.0GB as used.
    QTest::newRow("over the total: remaining stays 0")
        << 8 * g << 6 * g << 10 * g << qint64(0) << true << "剩余 0%" << "#FF2C2C"
        << "查看流量明细，剩余0.00MB，已用14.0GB，总量10.0GB";
    // With a total of 0, used >= total is true even for an unused account, so the used-up flag
    // needs a case of its own. The ratio is 0, which still gives the red bar.
    QTest::newRow("total 0 is never used up")
        << qint64(0) << qint64(0) << qint64(0) << qint64(0) << false << "剩余 0%" << "#FF2C2C"
        << "查看流量明细，剩余0.00MB，已用0.00MB，总量0.00MB";
    QTest::newRow("total 0 with traffic used")
        << g << qint64(0) << qint64(0) << qint64(0) << false << "剩余 0%" << "#FF2C2C"
        << "查看流量明细，剩余0.00MB，已用1.0GB，总量0.00MB";
    QTest::newRow("three quarters left")
        << g << 24 * g << 100 * g << 75 * g << false << "剩余 75%" << "#3366FF"
        << "查看流量明细，剩余75.0GB，已用25.0GB，总量100GB";
    // 10 - 8 leaves 2, a ratio of 0.2. The low colour starts strictly below a fifth, so this row
    // stays blue and the 0.19 of the next one turns red.
    QTest::newRow("exactly a fifth left is not low")
        << 2 * g << 6 * g << 10 * g << 2 * g << false << "剩余 20%" << "#3366FF"
        << "查看流量明细，剩余2.0GB，已用8.0GB，总量10.0GB";
    QTest::newRow("just below a fifth is low")
        << qint64(0) << 81 * g << 100 * g << 19 * g << false << "剩余 19%" << "#FF2C2C"
        << "查看流量明细，剩余19.0GB，已用81.0GB，总量100GB";
    // 997 of 1000 bytes is 99.7 percent, which rounds to 100 although something was used; cutting
    // it off would show 99. The amounts are far below 0.01 MB and read as 0.00MB.
    QTest::newRow("whole percent is rounded")
        << qint64(0) << qint64(3) << qint64(1000) << qint64(997) << false << "剩余 100%" << "#3366FF"
        << "查看流量明细，剩余0.00MB，已用0.00MB，总量0.00MB";
}

void TestDisplayRules::trafficCard()
{
    QFETCH(qint64, up);
    QFETCH(qint64, down);
    QFETCH(qint64, total);
    QFETCH(qint64, remaining);
    QFETCH(bool, usedUp);
    QFETCH(QString, percent);
    QFETCH(QString, barColour);
    QFETCH(QString, label);
    // The figures are computed once, and the percent label, bar colour and accessible label below
    // are all derived from them, so the three cannot disagree about the ratio.
    const TrafficFigures f = trafficFigures(up, down, total);
    QCOMPARE(f.used, up + down);
    QCOMPARE(f.total, total);
    QCOMPARE(f.remaining, remaining);
    QCOMPARE(f.usedUp, usedUp);
    QVERIFY(f.ratio >= 0 && f.ratio <= 1);
    // With a total of 0 the division in the expected value would be 0 / 0, which is NaN, so the
    // ratio is required to be 0 instead.
    if (total > 0) {
        QCOMPARE(f.ratio, double(remaining) / double(total));
    } else {
        QCOMPARE(f.ratio, 0.0);
    }
    QCOMPARE(remainingPercentLabel(f.ratio), percent);
    QCOMPARE(remainingBarColour(f.ratio), barColour);
    QCOMPARE(trafficCardAccessibleLabel(f), label);
}

void TestDisplayRules::trafficReset_data()
{
    QTest::addColumn<qint64>("used");
    QTest::addColumn<bool>("active");
    QTest::addColumn<qint64>("planId");
    QTest::addColumn<qint64>("price");
    QTest::addColumn<bool>("offered");
    // The one row in which every condition holds. Each row after it changes a single value, so a
    // failure points at the condition that was dropped.
    QTest::newRow("used up, active plan with a price") << qint64(100) << true << qint64(3) << qint64(500) << true;
    QTest::newRow("traffic left") << qint64(99) << true << qint64(3) << qint64(500) << false;
    QTest::newRow("inactive plan") << qint64(100) << false << qint64(3) << qint64(500) << false;
    QTest::newRow("no plan") << qint64(100) << true << qint64(0) << qint64(500) << false;
    QTest::newRow("reset has no price") << qint64(100) << true << qint64(3) << qint64(0) << false;
}

void TestDisplayRules::trafficReset()
{
    QFETCH(qint64, used);
    QFETCH(bool, active);
    QFETCH(qint64, planId);
    QFETCH(qint64, price);
    QFETCH(bool, offered);
    // The total is fixed at 100 with nothing uploaded, so 100 used is used up and 99 leaves one
    // byte.
    QCOMPARE(offersTrafficReset(trafficFigures(0, used, 100), active, planId, price), offered);
}

void TestDisplayRules::nextReset_data()
{
    QTest::addColumn<qint64>("millis");
    QTest::addColumn<int>("offsetSeconds");
    QTest::addColumn<QString>("text");
    // 2025-03-04 05:06:07 UTC
    const qint64 at = QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7), QTimeZone::utc()).toMSecsSinceEpoch();
    // Zero and negative times both mean that no reset is known and give a dash instead of a date
    // in 1970.
    QTest::newRow("not set") << qint64(0) << 0 << "下次重置 —";
    QTest::newRow("negative") << qint64(-1) << 0 << "下次重置 —";
    // The seconds are dropped, not rounded, and single-digit months, days and hours get a leading
    // zero.
    QTest::newRow("UTC, fields padded") << at << 0 << "下次重置：2025-03-04 05:06";
    QTest::newRow("east of UTC") << at << 8 * 3600 << "下次重置：2025-03-04 13:06";
    // 05:06 minus six hours is 23:06 on the day before, so the date must be taken after the shift
    // into the zone.
    QTest::newRow("crosses the day backwards") << at << -6 * 3600 << "下次重置：2025-03-03 23:06";
    // The smallest time that counts as set; it marks the border to the zero row above.
    QTest::newRow("first millisecond") << qint64(1) << 0 << "下次重置：1970-01-01 00:00";
}

void TestDisplayRules::nextReset()
{
    QFETCH(qint64, millis);
    QFETCH(int, offsetSeconds);
    QFETCH(QString, text);
    // A zone built from an offset in seconds has no daylight saving and needs no zone database, so
    // the expected text is the same on every machine.
    QCOMPARE(nextResetText(millis, QTimeZone(offsetSeconds)), text);
}

void TestDisplayRules::nextResetInSystemZone()
{
    // One minute before the year ends in UTC, so a zone east of it would show 2031. The result
    // relies on the UTC pin in initTestCase.
    const qint64 at = QDateTime(QDate(2030, 12, 31), QTime(23, 59), QTimeZone::utc()).toMSecsSinceEpoch();
    QCOMPARE(nextResetText(at), QStringLiteral("下次重置：2030-12-31 23:59"));
}

// ---- Line card and connect control

void TestDisplayRules::lineCardLabel_data()
{
    QTest::addColumn<bool>("hasLine");
    QTest::addColumn<bool>("online");
    QTest::addColumn<int>("status"); // -1: none, else a CheckStatus
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("statusText");
    QTest::addColumn<QString>("statusColour");
    QTest::newRow("no line") << false << false << -1 << "当前线路，尚未选择，选择线路" << "" << "";
    // Without a check the label leaves out the URL part altogether. The two empty texts are
    // placeholders, since the test compares them only when a status is given.
    QTest::newRow("no check")
        << true << true << -1 << "当前线路，🇭🇰 香港 01，vless · 香港 · 1.5X，状态在线，选择线路" << "" << "";
    // The online flag and the check result are independent: this line is offline while its test
    // runs, and the label names both.
    QTest::newRow("testing")
        << true << false << int(CheckStatus::Testing)
        << "当前线路，🇭🇰 香港 01，URL 检测检测中，vless · 香港 · 1.5X，状态离线，选择线路" << "检测中…" << "#6B7280";
    QTest::newRow("available")
        << true << true << int(CheckStatus::Available)
        << "当前线路，🇭🇰 香港 01，URL 检测可用，vless · 香港 · 1.5X，状态在线，选择线路" << "可用" << "#4CAF50";
    QTest::newRow("uncertain")
        << true << true << int(CheckStatus::Uncertain)
        << "当前线路，🇭🇰 香港 01，URL 检测不确定可用，vless · 香港 · 1.5X，状态在线，选择线路" << "不确定可用"
        << "#F5A623";
}

void TestDisplayRules::lineCardLabel()
{
    QFETCH(bool, hasLine);
    QFETCH(bool, online);
    QFETCH(int, status);
    QFETCH(QString, label);
    QFETCH(QString, statusText);
    QFETCH(QString, statusColour);
    std::optional<Line> current;
    if (hasLine) {
        current = line(QStringLiteral("🇭🇰 香港 01"), {QStringLiteral("香港")}, QStringLiteral("vless"), 1.5);
        // Set after the helper has built the line, so that the row alone decides between the
        // online and offline wording.
        current->isOnline = online;
    }
    std::optional<CheckStatus> check;
    // A negative status leaves the optional empty, which is how a line without a check reaches the
    // label function.
    if (status >= 0) {
        check = CheckStatus(status);
        QCOMPARE(checkStatusText(*check), statusText);
        QCOMPARE(checkStatusColour(*check), statusColour);
    }
    // The detail text is built only when there is a line, because dereferencing an empty optional
    // is undefined.
    QCOMPARE(lineCardAccessibleLabel(current, check, current ? detailText(*current) : QString()), label);
}

void TestDisplayRules::connectControlStates_data()
{
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("connecting");
    QTest::addColumn<bool>("reconnecting");
    // The state is held as an int, a type Qt Test can already store and print; the test converts
    // the real state the same way before comparing.
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("accessible");
    QTest::addColumn<QString>("hint");
    QTest::newRow("disconnected") << false << false << false << int(ConnectState::Disconnected) << "连接" << "连接"
                                  << "点击建立加密通道，保护您的网络流量";
    QTest::newRow("connecting") << false << true << false << int(ConnectState::Connecting) << "连接中…" << "连接中…"
                                << "点击建立加密通道，保护您的网络流量";
    // Connecting takes precedence over running, so a switch on a live connection does not show as
    // connected.
    QTest::newRow("switching while running is connecting")
        << true << true << false << int(ConnectState::Connecting) << "连接中…" << "连接中…"
        << "点击建立加密通道，保护您的网络流量";
    // The visible label names the state, while the accessible label names what a press will do,
    // here disconnecting.
    QTest::newRow("connected") << true << false << false << int(ConnectState::Connected) << "已连接" << "断开连接"
                               << "点击可立即断开连接";
    // The engine ended by itself and is being brought back: a press ends that.
    QTest::newRow("brought back after the engine ended") << false << true << true << int(ConnectState::Connecting)
                                                         << "连接中…" << "断开连接" << "点击可立即断开连接";
}

void TestDisplayRules::connectControlStates()
{
    QFETCH(bool, running);
    QFETCH(bool, connecting);
    QFETCH(bool, reconnecting);
    QFETCH(int, state);
    QFETCH(QString, label);
    QFETCH(QString, accessible);
    QFETCH(QString, hint);
    const ConnectControl c = connectControl(running, connecting, reconnecting);
    QCOMPARE(int(c.state), state);
    QCOMPARE(c.label, label);
    QCOMPARE(c.accessibleLabel, accessible);
    QCOMPARE(c.hint, hint);
}

void TestDisplayRules::fontStacks_data()
{
    QTest::addColumn<QStringList>("stack");
    QTest::addColumn<QStringList>("installedFamilies");
    QTest::addColumn<QStringList>("expected");

    const QStringList app = appFontStack();
    const QStringList main = mainScreenFontStack();
    // "UI" and "Sans" stand for the platform's interface and sans-serif fonts.
    QTest::newRow("mac, program") << app << QStringList{"Helvetica", "Arial", "PingFang SC"}
                                  << QStringList{"Helvetica", "Arial", "PingFang SC", "Sans"};
    QTest::newRow("windows fonts, program") << app << QStringList{"Arial", "Microsoft YaHei"}
                                            << QStringList{"Arial", "Microsoft YaHei", "Sans"};
    // DejaVu Sans is installed but not in the stack, so it is not picked up, and the generic entry
    // alone is left.
    QTest::newRow("bare linux, program") << app << QStringList{"DejaVu Sans"} << QStringList{"Sans"};
    QTest::newRow("main screen takes the interface font first")
        << main << QStringList{"Segoe UI"} << QStringList{"UI", "Segoe UI", "Sans"};
    // " Roboto " matches once trimmed, "roboto" fails because case counts, and "sans-serif" is
    // replaced by the platform font.
    QTest::newRow("names are matched as written, spaces trimmed")
        << QStringList{" Roboto ", "roboto", "sans-serif"} << QStringList{"Roboto"}
        << QStringList{"Roboto", "Sans"};
    // The only name is not installed and no generic one follows; the sans-serif font is added so
    // that the result is not empty.
    QTest::newRow("a stack without a generic name still ends somewhere")
        << QStringList{"Nowhere"} << QStringList{} << QStringList{"Sans"};
}

void TestDisplayRules::fontStacks()
{
    QFETCH(QStringList, stack);
    QFETCH(QStringList, installedFamilies);
    QFETCH(QStringList, expected);
    // Installed families and platform fonts are handed in, so no real font database is asked and
    // the result does not depend on the machine. The lambda holds the list by reference, so the
    // list must outlive this object.
    const FontChoices choices{
        [&installedFamilies](const QString &family) { return installedFamilies.contains(family); },
        QStringLiteral("UI"), QStringLiteral("Sans")};
    QCOMPARE(resolveFontStack(stack, choices), expected);
}

// Starts a core application without a GUI, which is enough because the rules work on plain values.
QTEST_GUILESS_MAIN(TestDisplayRules)
#include "tst_display_rules.moc"
