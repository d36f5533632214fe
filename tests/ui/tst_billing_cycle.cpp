// The billing cycle and the traffic rows read as board panels send them:
// "reset_day" is the days left until the reset on every panel (V2Board's and
// Xboard's UserService::getResetDay), "next_reset_at" the instant on newer
// Xboard, and the days are the panel's (Beijing) days. The suite runs under
// several machine time zones; every answer must give the same dates.

#include "panel/panel_clock.h"
#include "services/billing_cycle.h"
#include "services/traffic_rules.h"

#include <QTest>

using namespace vexil;
using namespace vexil::services;

namespace {

const QTimeZone &beijing()
{
    // Built on the first call and shared afterwards. The id must be known to the system's time
    // zone data; an unknown one gives an invalid zone, and the times built by bj() would be
    // invalid too.
    static const QTimeZone zone("Asia/Shanghai");
    return zone;
}

// A time on the Beijing clock, midnight unless an hour is given, whatever zone the machine is in.
QDateTime bj(int y, int m, int d, int h = 0, int min = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min), beijing());
}

// Whole days from now to a panel midnight, as the yearly counts round them.
int daysTo(const QDateTime &now, const QDateTime &at)
{
    // Integer division drops the started day. From 10 May 10:00 to 1 January 2028 there are 235
    // days and 14 hours, so the count is 235, which by date leads to 31 December.
    return int(now.secsTo(at) / 86400);
}

// Traffic rows carry their time in seconds, while ResetTerms takes milliseconds.
panel::TrafficRecord row(const QDateTime &at, qint64 up, qint64 down, double rate)
{
    return panel::TrafficRecord{up, down, at.toSecsSinceEpoch(), rate};
}

} // namespace

// Feeds fixed moments and panel answers to billingCycle(), nextResetDate() and cycleTraffic(). The
// current time is passed in as an argument, so the expected dates do not depend on the day of the
// run.
class TestBillingCycle : public QObject {
    Q_OBJECT
private slots:
    void panelZoneIsBeijing()
    {
        // 00:30 in Beijing is still 16:30 on 9 May in UTC, so a date taken in UTC would be a day
        // early.
        QCOMPARE(panel::panelDate(bj(2027, 5, 10, 0, 30).toMSecsSinceEpoch()), QDate(2027, 5, 10));
    }

    // "start" and "lastDay" bound the whole cycle. "from" is the later of the cycle's start and
    // the first of the current month in these rows, where the traffic window begins.
    void cycles_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QDateTime>("nextResetAt"); // invalid: none sent
        QTest::addColumn<int>("daysLeft");
        QTest::addColumn<int>("method");
        QTest::addColumn<QDateTime>("expiresAt");
        QTest::addColumn<QDate>("start");
        QTest::addColumn<QDate>("lastDay");
        QTest::addColumn<QDate>("from");
        QTest::addColumn<bool>("monthly");
        QTest::addColumn<QString>("range");
        QTest::addColumn<QString>("closingDay");
        QTest::addColumn<QString>("nextClosing");
        const QDateTime none;
        const QDateTime later = bj(2029, 9, 15);
        // A month before 31 March would be 31 February, so the start falls back to the 28th. The
        // closing day shown follows the start, while the next closing keeps the 31st.
        QTest::newRow("next_reset_at 31 March: from 28 February")
            << bj(2027, 3, 15, 12) << bj(2027, 3, 31) << 15 << -1 << later << QDate(2027, 2, 28) << QDate(2027, 3, 30)
            << QDate(2027, 3, 1) << true << "2月28日 – 3月30日" << "28" << "3月31日";
        QTest::newRow("next_reset_at, leap year: from 29 February")
            << bj(2028, 3, 15, 12) << bj(2028, 3, 31) << 15 << -1 << later << QDate(2028, 2, 29) << QDate(2028, 3, 30)
            << QDate(2028, 3, 1) << true << "2月29日 – 3月30日" << "29" << "3月31日";
        QTest::newRow("next_reset_at at 08:00 ends at that day's midnight")
            << bj(2027, 4, 2) << bj(2027, 4, 15, 8) << 13 << -1 << later << QDate(2027, 3, 15) << QDate(2027, 4, 14)
            << QDate(2027, 4, 1) << true << "3月15日 – 4月14日" << "15" << "4月15日";
        // With method 0 the count runs to the month's last day: 10 May + 21 is 31 May, and the
        // reset is the day after.
        QTest::newRow("month-first count on 10 May, just after Beijing midnight: May")
            << bj(2027, 5, 10, 0, 30) << none << 21 << 0 << later << QDate(2027, 5, 1) << QDate(2027, 5, 31)
            << QDate(2027, 5, 1) << true << "5月1日 – 5月31日" << "1" << "6月1日";
        QTest::newRow("site's kind, count ending on 28 February: the reset is 1 March")
            << bj(2027, 2, 28, 9) << none << 0 << -1 << later << QDate(2027, 2, 1) << QDate(2027, 2, 28)
            << QDate(2027, 2, 1) << true << "2月1日 – 2月28日" << "1" << "3月1日";
        // With method 1 the count leads to the reset day itself, 10 + 10 = 20 May, with no day
        // added.
        QTest::newRow("expiry-day kind, ten days to the 20th: the window starts on the 1st")
            << bj(2027, 5, 10, 23, 50) << none << 10 << 1 << bj(2027, 11, 20, 14) << QDate(2027, 4, 20)
            << QDate(2027, 5, 19) << QDate(2027, 5, 1) << true << "4月20日 – 5月19日" << "20" << "5月20日";
        QTest::newRow("site's kind with an expiry on the 20th: the expiry day")
            << bj(2027, 5, 10) << none << 10 << -1 << bj(2027, 11, 20, 14) << QDate(2027, 4, 20) << QDate(2027, 5, 19)
            << QDate(2027, 5, 1) << true << "4月20日 – 5月19日" << "20" << "5月20日";
        // 10 April + 20 is 30 April, which could be a month's end or an expiry on the 31st in a
        // shorter month. The expiry wins, so the reset is 30 April and not 1 May.
        QTest::newRow("expiry on the 31st in April: the month's last day")
            << bj(2027, 4, 10) << none << 20 << -1 << bj(2027, 12, 31, 10) << QDate(2027, 3, 30) << QDate(2027, 4, 29)
            << QDate(2027, 4, 1) << true << "3月30日 – 4月29日" << "30" << "4月30日";
        // Zero days here means that today's reset is done and the next is a month off. In the 28
        // February row above, zero means a reset tomorrow.
        QTest::newRow("a reset today has run: the cycle began this morning")
            << bj(2027, 5, 10, 6) << none << 0 << 1 << bj(2027, 8, 10, 6) << QDate(2027, 5, 10) << QDate(2027, 6, 9)
            << QDate(2027, 5, 10) << true << "5月10日 – 6月9日" << "10" << "6月10日";
        QTest::newRow("over the new year, seen in January: the start keeps its year")
            << bj(2027, 1, 5) << none << 15 << 1 << bj(2027, 6, 20) << QDate(2026, 12, 20) << QDate(2027, 1, 19)
            << QDate(2027, 1, 1) << true << "2026年12月20日 – 1月19日" << "20" << "1月20日";
        QTest::newRow("over the new year, seen in December: the end keeps its year")
            << bj(2026, 12, 25) << bj(2027, 1, 20) << 26 << -1 << later << QDate(2026, 12, 20) << QDate(2027, 1, 19)
            << QDate(2026, 12, 20) << true << "12月20日 – 2027年1月19日" << "20" << "1月20日";
        const QDateTime may10 = bj(2027, 5, 10, 10);
        QTest::newRow("first of January kind: the panel's window, no monthly closing day")
            << may10 << none << daysTo(may10, bj(2028, 1, 1)) << 3 << later << QDate(2027, 1, 1) << QDate(2027, 12, 31)
            << QDate(2027, 5, 1) << false << "5月1日 – 5月10日" << "" << "2028年1月1日";
        // The method is unknown, but 101 days cannot belong to a monthly cycle, so it is read as
        // yearly. The rounded count ends on 19 August; the reset is on the expiry's day, the 20th.
        QTest::newRow("yearly on the expiry day, told by a count over a month")
            << may10 << none << daysTo(may10, bj(2027, 8, 20)) << -1 << bj(2029, 8, 20, 12) << QDate(2026, 8, 20)
            << QDate(2027, 8, 19) << QDate(2027, 5, 1) << false << "5月1日 – 5月10日" << "" << "8月20日";
        QTest::newRow("yearly with next_reset_at")
            << may10 << bj(2027, 8, 20) << daysTo(may10, bj(2027, 8, 20)) << 4 << bj(2029, 8, 20, 12)
            << QDate(2026, 8, 20) << QDate(2027, 8, 19) << QDate(2027, 5, 1) << false << "5月1日 – 5月10日" << ""
            << "8月20日";
        // A count of -1 with no instant and no expiry leaves no cycle, so the window runs from the
        // first of the month through today and no next closing is named.
        QTest::newRow("never resets (a lifetime plan): this month so far")
            << may10 << none << -1 << -1 << QDateTime() << QDate(2027, 5, 1) << QDate(2027, 5, 10) << QDate(2027, 5, 1)
            << false << "5月1日 – 5月10日" << "" << "";
    }
    void cycles()
    {
        QFETCH(QDateTime, now);
        QFETCH(QDateTime, nextResetAt);
        QFETCH(int, daysLeft);
        QFETCH(int, method);
        QFETCH(QDateTime, expiresAt);
        QFETCH(QDate, start);
        QFETCH(QDate, lastDay);
        QFETCH(QDate, from);
        QFETCH(bool, monthly);
        QFETCH(QString, range);
        QFETCH(QString, closingDay);
        QFETCH(QString, nextClosing);
        // Zero stands for a time that was not sent, hence the check before converting.
        const ResetTerms terms{nextResetAt.isValid() ? nextResetAt.toMSecsSinceEpoch() : 0, daysLeft, method,
                               expiresAt.isValid() ? expiresAt.toMSecsSinceEpoch() : 0};
        const BillingCycle cycle = billingCycle(terms, now);
        QCOMPARE(cycle.start, bj(start.year(), start.month(), start.day()));
        // The end is exclusive, the midnight of the reset day, so the last day is one earlier. It
        // is moved to Beijing first because date() reads in the value's own zone.
        QCOMPARE(cycle.end.toTimeZone(beijing()).date().addDays(-1), lastDay);
        QCOMPARE(cycle.end.toTimeZone(beijing()).time(), QTime(0, 0));
        QCOMPARE(cycle.from, bj(from.year(), from.month(), from.day()));
        QCOMPARE(cycle.monthly, monthly);
        QCOMPARE(cycle.rangeText, range);
        QCOMPARE(cycle.closingDay, closingDay);
        QCOMPARE(cycle.nextClosing, nextClosing);
        // Whatever the panel cannot send is said on screen.
        QCOMPARE(!cycle.windowNote.isEmpty(), !monthly || cycle.clipped());
    }

    // The same count read by the home screen's next-reset line.
    void nextResetDay()
    {
        QCOMPARE(nextResetDate(ResetTerms{0, 21, 0, 0}, bj(2027, 5, 10, 0, 30)), QDate(2027, 6, 1));
        // A count of -1 gives a null date, not yesterday.
        QCOMPARE(nextResetDate(ResetTerms{0, -1, -1, 0}, bj(2027, 5, 10)), QDate());
    }

    void rowsPerFamily_data()
    {
        QTest::addColumn<int>("kept");
        QTest::addColumn<QList<panel::TrafficRecord>>("rows");
        QTest::addColumn<qint64>("up");
        QTest::addColumn<qint64>("down");
        QTest::addColumn<qint64>("billed");
        QTest::addColumn<QString>("rate");
        // Midnight on 3 May in Beijing is 16:00 on 2 May in UTC, which shows up a zone mistake in
        // the label "05-03".
        const QDateTime day = bj(2027, 5, 3);
        QTest::newRow("Xboard stores billed bytes: a 2x line is not billed twice")
            << int(RowBytes::Billed) << QList{row(day, 2000, 6000, 2)} << qint64(1000) << qint64(3000) << qint64(8000)
            << "2.0x";
        // Moved bytes are each row's bytes divided by its own rate: up 1500 / 1.5 + 100 = 1100,
        // down 3000 / 1.5 + 900 = 2900. Billed is the plain sum, 5500, and 5500 / 4000 = 1.375
        // shows as 1.4x.
        QTest::newRow("Xboard, two rates in one day")
            << int(RowBytes::Billed) << QList{row(day, 1500, 3000, 1.5), row(day, 100, 900, 1)} << qint64(1100)
            << qint64(2900) << qint64(5500) << "1.4x";
        // Here the rate is multiplied in: (1000 + 2000) × 1.5 = 4500 billed.
        QTest::newRow("V2Board stores the bytes moved")
            << int(RowBytes::Moved) << QList{row(day, 1000, 2000, 1.5)} << qint64(1000) << qint64(2000) << qint64(4500)
            << "1.5x";
    }
    void rowsPerFamily()
    {
        QFETCH(int, kept);
        QFETCH(QList<panel::TrafficRecord>, rows);
        QFETCH(qint64, up);
        QFETCH(qint64, down);
        QFETCH(qint64, billed);
        QFETCH(QString, rate);
        // This cycle covers 1 to 31 May, so the rows of 3 May fall inside it.
        const BillingCycle cycle = billingCycle(ResetTerms{0, 21, 0, 0}, bj(2027, 5, 10, 12));
        const CycleTraffic traffic = cycleTraffic(rows, cycle, RowBytes(kept));
        // Two records of one day at different rates must merge into a single row.
        QCOMPARE(traffic.rows.size(), 1);
        QCOMPARE(traffic.uploadBytes, up);
        QCOMPARE(traffic.downloadBytes, down);
        QCOMPARE(traffic.billedBytes, billed);
        QCOMPARE(multiplierText(traffic.rows.first().serverRate), rate);
        // Stamped at Beijing midnight: the panel's day, in every machine zone.
        QCOMPARE(traffic.rows.first().dateLabel, QStringLiteral("05-03"));
    }

    // Ties each panel family to its reading of the bytes; swapping them would divide or multiply
    // by the rate wrongly.
    void familyDecidesTheRows()
    {
        QCOMPARE(rowBytesOf(panel::PanelClient::ApiFamily::Newer), RowBytes::Billed);
        QCOMPARE(rowBytesOf(panel::PanelClient::ApiFamily::V2Board), RowBytes::Moved);
    }
};

QTEST_GUILESS_MAIN(TestBillingCycle)
#include "tst_billing_cycle.moc"
