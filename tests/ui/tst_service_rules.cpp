// Support tickets' texts and checks, and the traffic screen's arithmetic: the
// billing cycle, the day rows and totals, and the sizes as the screen writes
// them. The suite runs in Beijing time, where the users are.

#include "panel/support_api.h"
#include "services/ticket_rules.h"
#include "services/traffic_rules.h"

#include <QTest>

using namespace vexil;
using namespace vexil::services;

namespace {

// QDateTime built this way is in local time, so days begin at local midnight, as they do for the
// functions under test.
QDateTime local(int y, int m, int d, int h = 0, int min = 0, int s = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min, s));
}

// Ticket times are in milliseconds, while record() below stores seconds. Mixing the two would put
// a date wrong by a factor of 1000.
qint64 ms(const QDateTime &at)
{
    return at.toMSecsSinceEpoch();
}

// With the default rate of 1 the billed bytes equal the bytes moved, so cases that are not about
// billing can leave it out.
panel::TrafficRecord record(const QDateTime &at, qint64 up, qint64 down, double rate = 1)
{
    return panel::TrafficRecord{up, down, at.toSecsSinceEpoch(), rate};
}

// 15 March to 15 April, seen on 20 March.
BillingCycle cycleTo15April()
{
    // "Now" is passed in and fixed, so the cycle stays the same whenever the suite runs.
    return billingCycle(ResetTerms{ms(local(2027, 4, 15)), -1, -1, 0}, local(2027, 3, 20));
}

constexpr qint64 kMiB = 1024 * 1024;
// kMiB is already 64-bit, so this product and those like 100 * kGiB below do not overflow an int.
constexpr qint64 kGiB = 1024 * kMiB;

} // namespace

// Checks the rules behind the two screens as plain functions, with no app and no panel: input goes
// in, text or totals come out. Where the current time matters it is an argument, so results do not
// hang on the clock. Most checks are tables, a _data() function feeding the test of the same name
// row by row.
class TestServiceRules : public QObject {
    Q_OBJECT

private slots:
    // ---- tickets

    void lastReplyTimes_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<qint64>("at");
        QTest::addColumn<QString>("expected");
        const QDateTime now = local(2027, 3, 1, 9, 30);
        QTest::newRow("today") << now << ms(local(2027, 3, 1, 0, 5)) << QStringLiteral("今天 00:05");
        // Later than "now" yet still today: the calendar date decides, not the time elapsed.
        QTest::newRow("later today") << now << ms(local(2027, 3, 1, 23, 59)) << QStringLiteral("今天 23:59");
        // 2027 is not a leap year, so 28 February is the day before 1 March.
        QTest::newRow("yesterday, across a month end") << now << ms(local(2027, 2, 28, 21, 7)) << QStringLiteral("昨天 21:07");
        QTest::newRow("two days ago") << now << ms(local(2027, 2, 27, 8, 0)) << QStringLiteral("2027-02-27 08:00");
        QTest::newRow("last year") << now << ms(local(2026, 12, 31, 23, 59)) << QStringLiteral("2026-12-31 23:59");
        // This row has its own "now", one minute past midnight. Two minutes have gone by, but the
        // date has changed, so it reads as yesterday.
        QTest::newRow("yesterday across a year end") << local(2027, 1, 1, 0, 1) << ms(local(2026, 12, 31, 23, 59))
                                                     << QStringLiteral("昨天 23:59");
        // Zero and negative times count as no time at all and give an empty text, not a date
        // around 1970.
        QTest::newRow("zero") << now << qint64(0) << QString();
        QTest::newRow("negative") << now << qint64(-5) << QString();
    }
    void lastReplyTimes()
    {
        QFETCH(QDateTime, now);
        QFETCH(qint64, at);
        QFETCH(QString, expected);
        QCOMPARE(lastReplyTime(at, now), expected);
    }

    void messageTimes()
    {
        // A message shows the hour and minute alone, both padded to two digits, and zero again
        // gives nothing.
        QCOMPARE(messageTime(ms(local(2027, 3, 1, 7, 4))), QStringLiteral("07:04"));
        QCOMPARE(messageTime(0), QString());
    }

    void ticketLabels()
    {
        panel::Ticket ticket;
        // A subject of blanks is replaced by "查询" in the label; a real one, as further down, loses
        // the blanks around it.
        ticket.subject = QStringLiteral("  ");
        ticket.status = 0;
        ticket.updatedAtMillis = ms(local(2027, 3, 1, 8, 15));
        const QDateTime now = local(2027, 3, 1, 9, 0);
        QCOMPARE(ticketCardLabel(ticket, now), QStringLiteral("查询，进行中，最后回复 今天 08:15"));
        ticket.subject = QStringLiteral(" 无法连接 ");
        ticket.status = 2; // any status but 0 is closed
        QCOMPARE(ticketCardLabel(ticket, now), QStringLiteral("无法连接，已完结，最后回复 今天 08:15"));
    }

    void createCardOnlyWithoutAnOpenTicket()
    {
        panel::Ticket closed;
        closed.status = 1;
        // Left as constructed, a ticket counts as open; the last check relies on that. One open
        // ticket among closed ones is enough to hide the card.
        panel::Ticket open;
        QVERIFY(canCreateTicket({}));
        QVERIFY(canCreateTicket({closed, closed}));
        QVERIFY(!canCreateTicket({closed, open}));
    }

    void ticketDraftChecks_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("titleError");
        QTest::addColumn<QString>("contentError");
        const QString noTitle = QStringLiteral("请填写标题");
        const QString noContent = QStringLiteral("请填写查询内容");
        QTest::newRow("both given") << QStringLiteral("慢") << QStringLiteral("晚上很慢") << QString() << QString();
        QTest::newRow("title of blanks") << QStringLiteral(" \t ") << QStringLiteral("内容") << noTitle << QString();
        QTest::newRow("content of line breaks") << QStringLiteral("标题") << QStringLiteral("\n\n ") << QString() << noContent;
        // Both errors are reported together, so the user need not mend one to learn of the other.
        QTest::newRow("both empty") << QString() << QString() << noTitle << noContent;
    }
    void ticketDraftChecks()
    {
        QFETCH(QString, subject);
        QFETCH(QString, message);
        QFETCH(QString, titleError);
        QFETCH(QString, contentError);
        const TicketDraftErrors errors = checkTicketDraft(subject, message);
        QCOMPARE(errors.title, titleError);
        QCOMPARE(errors.content, contentError);
        QCOMPARE(errors.ok(), titleError.isEmpty() && contentError.isEmpty());
    }

    // The panels send the newest message first; the conversation reads oldest first.
    void messagesOldestFirst()
    {
        // Positions and created_at agree in this body, newest to oldest, so the case holds whether
        // the parser reverses the list or sorts it by time.
        const panel::Ticket ticket = panel::ticketDetailFromBody(QStringLiteral(R"({"data":{"id":3,"subject":"s","status":0,
            "message":[{"id":9,"message":"third","is_me":true,"created_at":1700000300},
                       {"id":8,"message":"second","is_me":false,"created_at":1700000200},
                       {"id":7,"message":"first","is_me":true,"created_at":1700000100}]}})"));
        QCOMPARE(ticket.messages.size(), 3);
        QCOMPARE(ticket.messages.at(0).message, QStringLiteral("first"));
        QCOMPARE(ticket.messages.at(2).message, QStringLiteral("third"));
        QVERIFY(!ticket.messages.at(1).isMe);
    }

    // ---- rows and totals

    void recordsOfTheCycleOnly()
    {
        const BillingCycle cycle = cycleTo15April();
        // Four records sit on the edges: one second before the start, the start itself, the last
        // second, and the end. The start is inside and the end outside. The outsiders are
        // megabytes in size, so they would show in the totals.
        const CycleTraffic traffic = cycleTraffic(
            {record(cycle.start.addSecs(-1), 7 * kMiB, 7 * kMiB), record(cycle.start, 1000, 2000),
             record(cycle.end.addSecs(-1), 10, 20), record(cycle.end, 9 * kMiB, 9 * kMiB)},
            cycle);
        QCOMPARE(traffic.rows.size(), 2);
        QCOMPARE(traffic.uploadBytes, qint64(1010));
        QCOMPARE(traffic.downloadBytes, qint64(2020));
        // 1010 up and 2020 down at rate 1 make 3030.
        QCOMPARE(traffic.billedBytes, qint64(3030));
        // Newest first.
        QCOMPARE(traffic.rows.first().recordAtSec, cycle.end.addSecs(-1).toSecsSinceEpoch());
        // The cycle ends at midnight on 15 April, so its last second still belongs to the 14th.
        QCOMPARE(traffic.rows.first().dateLabel, QStringLiteral("04-14"));
        QCOMPARE(traffic.rows.last().dateLabel, QStringLiteral("03-15"));
    }

    void dailyRowsAndBilling_data()
    {
        QTest::addColumn<QList<panel::TrafficRecord>>("records");
        QTest::addColumn<qint64>("up");
        QTest::addColumn<qint64>("down");
        QTest::addColumn<qint64>("billed");
        QTest::addColumn<QString>("rate");
        // A day within cycleTo15April(). All records of a row share this moment, so they must fold
        // into one daily row.
        const QDateTime day = local(2027, 3, 18);
        QTest::newRow("1000 bytes at 1.5 bill 1500")
            << QList{record(day, 400, 600, 1.5)} << qint64(400) << qint64(600) << qint64(1500) << QStringLiteral("1.5x");
        // 333 × 1.5 = 499.5 is cut to 499 for each record, giving 998. Adding first and cutting
        // once would give 999. The rate, 998 / 666, still rounds to 1.5x.
        QTest::newRow("each record's product cut on its own")
            << QList{record(day, 0, 333, 1.5), record(day, 0, 333, 1.5)} << qint64(0) << qint64(666) << qint64(998)
            << QStringLiteral("1.5x");
        // 1000 × 1 + 2000 × 2.5 = 6000 billed over 3000 moved, so 2.0. The plain mean of the two
        // rates, 1.75, would ignore how much went over each server.
        QTest::newRow("two servers make one effective multiplier of 2")
            << QList{record(day, 500, 500, 1), record(day, 1000, 1000, 2.5)} << qint64(1500) << qint64(1500)
            << qint64(6000) << QStringLiteral("2.0x");
        QTest::newRow("a cheap server")
            << QList{record(day, 10, 90, 0.8)} << qint64(10) << qint64(90) << qint64(80) << QStringLiteral("0.8x");
        // Billed over moved would be 0 / 0 here, so the row falls back on a recorded rate, the
        // first one: 3, not 1.
        QTest::newRow("nothing moved: the first record's rate")
            << QList{record(day, 0, 0, 3), record(day, 0, 0, 1)} << qint64(0) << qint64(0) << qint64(0)
            << QStringLiteral("3.0x");
    }
    void dailyRowsAndBilling()
    {
        QFETCH(QList<panel::TrafficRecord>, records);
        QFETCH(qint64, up);
        QFETCH(qint64, down);
        QFETCH(qint64, billed);
        QFETCH(QString, rate);
        // V2Board's rows: the bytes moved, billed here.
        const CycleTraffic traffic = cycleTraffic(records, cycleTo15April(), RowBytes::Moved);
        QCOMPARE(traffic.rows.size(), 1);
        const DailyRow &row = traffic.rows.first();
        QCOMPARE(row.uploadBytes, up);
        QCOMPARE(row.downloadBytes, down);
        QCOMPARE(row.billedBytes, billed);
        // Compared as text because the effective rate need not be a round number: 998 / 666 is
        // about 1.4985.
        QCOMPARE(multiplierText(row.serverRate), rate);
        QCOMPARE(traffic.billedBytes, billed);
    }

    // ---- formats

    void sizes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("table");
        QTest::newRow("1.5 GB") << qint64(kGiB + kGiB / 2) << QStringLiteral("1.5 GB") << QStringLiteral("1.50G");
        QTest::newRow("500 MB") << 500 * kMiB << QStringLiteral("500.00 MB") << QStringLiteral("500.00 MB");
        QTest::newRow("exactly 1 GB") << kGiB << QStringLiteral("1.0 GB") << QStringLiteral("1.00G");
        // The unit is chosen before rounding, so one byte short of 1 GB stays in MB and rounds up
        // to 1024.00.
        QTest::newRow("just under 1 GB") << kGiB - 1 << QStringLiteral("1024.00 MB") << QStringLiteral("1024.00 MB");
        // The product is a double, and a value streamed into a row must have exactly the column's
        // type, hence the cast. From 10 GB up the table drops its decimals, while the summary
        // keeps one.
        QTest::newRow("12.3 GB") << qint64(12.3 * kGiB) << QStringLiteral("12.3 GB") << QStringLiteral("12G");
        QTest::newRow("10 GB") << 10 * kGiB << QStringLiteral("10.0 GB") << QStringLiteral("10G");
        // The number of decimals also follows the unrounded value: 9.999 is below 10, so the table
        // keeps two and writes 10.00G, where an exact 10 GB gives 10G.
        QTest::newRow("9.999 GB") << qint64(9.999 * kGiB) << QStringLiteral("10.0 GB") << QStringLiteral("10.00G");
        // From 100 GB the summary drops its decimal too.
        QTest::newRow("100 GB") << 100 * kGiB << QStringLiteral("100 GB") << QStringLiteral("100G");
        QTest::newRow("nothing") << qint64(0) << QStringLiteral("0.00 MB") << QStringLiteral("0.00 MB");
    }
    void sizes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, summary);
        QFETCH(QString, table);
        QCOMPARE(summarySize(bytes), summary);
        QCOMPARE(tableSize(bytes), table);
    }

    void multipliers_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<QString>("text");
        QTest::newRow("2") << 2.0 << QStringLiteral("2.0x");
        QTest::newRow("1") << 1.0 << QStringLiteral("1.0x");
        QTest::newRow("1.5") << 1.5 << QStringLiteral("1.5x");
        QTest::newRow("0.8") << 0.8 << QStringLiteral("0.8x");
        // Rounded to one decimal, not cut: 1.26 becomes 1.3. Whole rates keep their ".0".
        QTest::newRow("1.26") << 1.26 << QStringLiteral("1.3x");
        QTest::newRow("0") << 0.0 << QStringLiteral("0.0x");
    }
    void multipliers()
    {
        QFETCH(double, rate);
        QFETCH(QString, text);
        QCOMPARE(multiplierText(rate), text);
    }

    void rangeTypeSizeFits_data()
    {
        // The fitted size may fall anywhere from low to high, as the search need not find the
        // exact limit.
        QTest::addColumn<double>("available");
        QTest::addColumn<double>("low");
        QTest::addColumn<double>("high");
        // A text 10 px wide per pixel of type size.
        QTest::newRow("room for the largest") << 400.0 << 24.0 << 24.0;
        // The exact fit is 183 / 10 = 18.3, and up to 0.25 less is accepted, so 18.05 is the lower
        // bound. In the row above, 400 / 10 = 40 is capped at 24.
        QTest::newRow("in between, within a quarter pixel") << 183.0 << 18.05 << 18.3;
        // 50 / 10 = 5 would fit, but 14 is the floor, so the text is allowed to be wider than its
        // space.
        QTest::newRow("too narrow even for the smallest") << 50.0 << 14.0 << 14.0;
    }
    void rangeTypeSizeFits()
    {
        QFETCH(double, available);
        QFETCH(double, low);
        QFETCH(double, high);
        // The width function is passed in, so the fitting can be checked with a straight line in
        // place of real font metrics.
        const double size = fittedTypeSize([](double s) { return 10 * s; }, available);
        QVERIFY2(size >= low && size <= high, qPrintable(QString::number(size)));
        // Apart from the floor of 14, the chosen size must really fit: a result slightly too large
        // is wrong even within the tolerance.
        QVERIFY(size == 14 || 10 * size <= available);
    }
};

// No window or font is needed, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestServiceRules)
#include "tst_service_rules.moc"
