// The invitation page's pure rules: the amount field, cents, the hidden
// address, the local date and time, the code offered, the paging button and
// the programme figures in both shapes panels send them.

#include "services/invite_rules.h"

#include <QDateTime>
#include <QTest>

#include <optional>

using namespace vexil;
using namespace vexil::services;

using OptionalCents = std::optional<qint64>;
// Test data cells are stored by meta-type, so the optional has to be known to Qt before a column
// or QFETCH can use it.
Q_DECLARE_METATYPE(OptionalCents)

class TestInviteRules : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls a slot ending in _data first, then the slot of the same name once per row.
    // Cells must follow the column order and match the column types exactly, or the run aborts;
    // hence the OptionalCents and qint64 wrappers around plain literals in these tables.
    void amountField_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<OptionalCents>("cents");
        // Empty means no usable amount. Zero input ends up here too, rather than as an amount of 0
        // cents.
        const OptionalCents none;
        QTest::newRow("third decimal cut") << "12.345" << "12.34" << OptionalCents(1234);
        // The first point stays and the digits around later ones close up: 1.2.3 becomes 1.23,
        // which is 123 cents.
        QTest::newRow("second point dropped") << "1.2.3" << "1.23" << OptionalCents(123);
        // A single decimal counts as tens of cents: 12.5 is 1250, not 1205.
        QTest::newRow("letters and signs dropped") << "a1b2-c.5¥" << "12.5" << OptionalCents(1250);
        QTest::newRow("fraction of a cent cut to nothing") << "0.001" << "0.00" << none;
        QTest::newRow("one cent") << "0.01" << "0.01" << OptionalCents(1);
        QTest::newRow("leading point") << ".5" << ".5" << OptionalCents(50);
        QTest::newRow("trailing point") << "35." << "35." << OptionalCents(3500);
        QTest::newRow("point alone") << "." << "." << none;
        QTest::newRow("blank") << "" << "" << none;
        QTest::newRow("only letters") << "abc" << "" << none;
        QTest::newRow("zero") << "0" << "0" << none;
        // QChar::isDigit is true for full-width digits, so a filter built on it would keep these.
        // Only ASCII digits may pass.
        QTest::newRow("full-width digits are not ours") << "１２" << "" << none;
        // In doubles 0.29 * 100 is 28.999999999999996 and 1.15 * 100 also falls just below 115, so
        // cutting such a product to an integer would lose a cent.
        QTest::newRow("no float noise: 0.29") << "0.29" << "0.29" << OptionalCents(29);
        QTest::newRow("no float noise: 1.15") << "1.15" << "1.15" << OptionalCents(115);
        // The filter does not shorten the text, but the value is beyond qint64 (about 9.22e18), so
        // the conversion must give nothing instead of a wrapped number.
        QTest::newRow("absurdly large") << "99999999999999999999" << "99999999999999999999" << none;
    }
    // Runs the two rules as a chain: amountCents is given the filtered text, not the raw typing.
    // For 12.345 the filter must give 12.34, and that text must then give 1234.
    void amountField()
    {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        QFETCH(OptionalCents, cents);
        QCOMPARE(filterAmountInput(typed), kept);
        QCOMPARE(amountCents(kept), cents);
    }

    // The accepted range runs from 1 cent up to and including the balance: with 3500 available,
    // 3500 passes and 3501 does not.
    void transferableAmounts_data()
    {
        QTest::addColumn<OptionalCents>("cents");
        QTest::addColumn<qint64>("balance");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("the whole balance") << OptionalCents(3500) << qint64(3500) << true;
        QTest::newRow("one cent more") << OptionalCents(3501) << qint64(3500) << false;
        QTest::newRow("one cent") << OptionalCents(1) << qint64(3500) << true;
        // The empty optional is refused by the rule itself, so the result of amountCents can be
        // handed over without unwrapping it first.
        QTest::newRow("no amount") << OptionalCents() << qint64(3500) << false;
        QTest::newRow("nothing to move") << OptionalCents(1) << qint64(0) << false;
    }
    void transferableAmounts()
    {
        QFETCH(OptionalCents, cents);
        QFETCH(qint64, balance);
        QFETCH(bool, accepted);
        QCOMPARE(transferable(cents, balance), accepted);
    }

    void amounts_data()
    {
        QTest::addColumn<qint64>("cents");
        QTest::addColumn<QString>("two");
        QTest::newRow("zero") << qint64(0) << "0.00";
        QTest::newRow("cents only") << qint64(7) << "0.07";
        QTest::newRow("yuan") << qint64(3500) << "35.00";
        QTest::newRow("both") << qint64(123456) << "1234.56";
        // The sign stands once, before the whole part. Integer division and remainder give -2 and
        // -50 here, so the remainder must lose its sign before it is printed.
        QTest::newRow("debt") << qint64(-250) << "-2.50";
    }
    void amounts()
    {
        QFETCH(qint64, cents);
        QFETCH(QString, two);
        QCOMPARE(twoDecimals(cents), two);
        // The currency mark is a fixed prefix, so a debt reads "CN¥ -2.50", with the sign after
        // the mark.
        QCOMPARE(yuanText(cents), QStringLiteral("CN¥ ") + two);
    }

    void maskedAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("shown");
        QTest::newRow("ordinary") << "alice@example.com" << "a***@example.com";
        // Stars that are already there go with the rest of the local part, so masking twice does
        // not pile them up.
        QTest::newRow("already hidden by the panel") << "ex***@example.com" << "e***@example.com";
        QTest::newRow("two characters") << "ab@qq.com" << "a***@qq.com";
        // The mask keeps the first character, so with a single one there is nothing left to hide
        // and no stars are added.
        QTest::newRow("one character: as it is") << "a@qq.com" << "a@qq.com";
        QTest::newRow("no @: as it is") << "not-an-address" << "not-an-address";
        QTest::newRow("@ first: as it is") << "@example.com" << "@example.com";
        QTest::newRow("blank") << "" << "—";
        QTest::newRow("blanks only") << "   " << "—";
        QTest::newRow("second @ stays in the rest") << "bob@x@y.com" << "b***@x@y.com";
        // This emoji takes two UTF-16 units in a QString. Keeping just one unit would leave half a
        // surrogate pair on screen.
        QTest::newRow("first character outside the BMP kept whole") << "😀x@a.com" << "😀***@a.com";
        // Two units but one character: a rule that went by QString length would wrongly add stars
        // here.
        QTest::newRow("one such character: as it is") << "😀@a.com" << "😀@a.com";
    }
    void maskedAddress()
    {
        QFETCH(QString, address);
        QFETCH(QString, shown);
        QCOMPARE(maskedEmail(address), shown);
    }

    // The suite runs in Beijing time (UTC+8): the page shows local time.
    void dateTime_data()
    {
        QTest::addColumn<QString>("utc");
        QTest::addColumn<QString>("shown");
        QTest::newRow("morning, padded fields") << "2024-03-05T01:07:00Z" << "2024-03-05 09:07";
        // 16:30:59 plus eight hours is 00:30:59 on the next day. The seconds are dropped, not
        // rounded up to 00:31.
        QTest::newRow("past midnight locally, the day before in UTC") << "2024-03-04T16:30:59Z" << "2024-03-05 00:30";
        QTest::newRow("year's end") << "2023-12-31T15:59:00Z" << "2023-12-31 23:59";
    }
    void dateTime()
    {
        QFETCH(QString, utc);
        QFETCH(QString, shown);
        // The trailing Z makes this a UTC instant, so the milliseconds do not depend on the local
        // zone. Just the text from entryDateTime does.
        const qint64 ms = QDateTime::fromString(utc, Qt::ISODate).toMSecsSinceEpoch();
        QCOMPARE(entryDateTime(ms), shown);
    }
    // Zero and negative stamps count as no time at all, so a missing date is not shown as a day in
    // 1970.
    void noDateTime()
    {
        QCOMPARE(entryDateTime(0), QStringLiteral("—"));
        QCOMPARE(entryDateTime(-1000), QStringLiteral("—"));
    }

    // Board panels name neither the invitee nor the kind: the order stands in, nothing is made up.
    void entryTexts_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("tradeNo");
        QTest::addColumn<qint64>("orderCents");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("detail");
        // Without an address the title falls back to the order number, and without a kind the
        // detail falls back to the order amount, 4200 cents.
        QTest::newRow("as board panels send it") << "" << "" << "2027031512345678" << qint64(4200)
                                                 << "订单 2027031512345678" << "2027-03-15 08:00 · 订单金额 CN¥ 42.00";
        // The address wins over the order number and is masked. The kind is trimmed and takes the
        // place of the order amount, which is then not shown.
        QTest::newRow("an invitee and a kind") << "ab@x.cn" << "  续费 " << "2027031512345678" << qint64(4200)
                                               << "a***@x.cn" << "2027-03-15 08:00 · 续费";
        // An order amount of 0 is left out together with its separator, so the detail is the time
        // alone.
        QTest::newRow("nothing but the amount") << "" << "" << "" << qint64(0) << "—" << "2027-03-15 08:00";
    }
    void entryTexts()
    {
        QFETCH(QString, email);
        QFETCH(QString, kind);
        QFETCH(QString, tradeNo);
        QFETCH(qint64, orderCents);
        QFETCH(QString, title);
        QFETCH(QString, detail);
        panel::CommissionEntry entry;
        entry.inviteeEmail = email;
        entry.typeLabel = kind;
        entry.tradeNo = tradeNo;
        entry.orderAmountCents = orderCents;
        // Midnight UTC, which is the 08:00 in the expected details when local time is UTC+8.
        entry.createdAtMillis = QDateTime::fromString(QStringLiteral("2027-03-15T00:00:00Z"), Qt::ISODate).toMSecsSinceEpoch();
        QCOMPARE(entryTitle(entry), title);
        QCOMPARE(entryDetail(entry), detail);
        // A row without a status is one the panel already paid.
        QVERIFY(entryCredited(entry.status));
    }
    // Of the codes tried, 1 alone reads as credited. The others, -1 included, fall back to the
    // waiting text, so an unfamiliar code does not claim that money has arrived.
    void statusTexts()
    {
        QCOMPARE(entryStatusLabel(1), QStringLiteral("已入账"));
        for (const int waiting : {0, 2, 3, -1}) {
            QCOMPARE(entryStatusLabel(waiting), QStringLiteral("确认中"));
        }
    }

    void codeChoice_data()
    {
        QTest::addColumn<QList<panel::InviteCode>>("codes");
        QTest::addColumn<QString>("chosen");
        using C = panel::InviteCode;
        QTest::newRow("none") << QList<C>{} << "";
        QTest::newRow("the first unused") << QList<C>{{"USED1", 1}, {"FREE1", 0}, {"FREE2", 0}} << "FREE1";
        // Being unused is not enough: a code that is blank after trimming is skipped and the
        // search goes on past the used one to FREE2.
        QTest::newRow("a blank unused one is passed over") << QList<C>{{"  ", 0}, {"USED1", 1}, {"FREE2", 0}} << "FREE2";
        // With no unused code left, the first used one that is not blank is offered, so the empty
        // entry at the front does not win.
        QTest::newRow("only used ones: the first") << QList<C>{{"", 1}, {"USED1", 1}, {"USED2", 2}} << "USED1";
        QTest::newRow("only blanks") << QList<C>{{"", 0}, {" ", 1}} << "";
        QTest::newRow("trimmed") << QList<C>{{" Vx8k ", 0}} << "Vx8k";
    }
    void codeChoice()
    {
        QFETCH(QList<panel::InviteCode>, codes);
        QFETCH(QString, chosen);
        QCOMPARE(chooseCode(codes), chosen);
    }

    // The button stays visible while a page is being read, but disabled and with the busy text.
    // Once everything is loaded it is hidden.
    void loadMoreStates_data()
    {
        QTest::addColumn<qsizetype>("loaded");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<bool>("loading");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("accessible");
        const QString more = QStringLiteral("载入更多记录");
        const QString moreLabel = QStringLiteral("载入更多佣金记录");
        const QString busy = QStringLiteral("正在载入更多佣金记录");
        QTest::newRow("first page of 23") << qsizetype(10) << qint64(23) << false << true << true << more << moreLabel;
        QTest::newRow("reading the next") << qsizetype(20) << qint64(23) << true << true << false << busy << busy;
        QTest::newRow("all 23") << qsizetype(23) << qint64(23) << false << false << false << more << moreLabel;
        QTest::newRow("none at all") << qsizetype(0) << qint64(0) << false << false << false << more << moreLabel;
        // The list can hold more than the panel counted, 11 against 10. That must read as nothing
        // left, not as a difference to load.
        QTest::newRow("more than counted") << qsizetype(11) << qint64(10) << false << false << false << more << moreLabel;
    }
    void loadMoreStates()
    {
        QFETCH(qsizetype, loaded);
        QFETCH(qint64, total);
        QFETCH(bool, loading);
        QFETCH(bool, shown);
        QFETCH(bool, enabled);
        QFETCH(QString, text);
        QFETCH(QString, accessible);
        // Two rules in a row: the counts first become a yes or no, and the button state follows
        // from that answer and the loading flag.
        const LoadMoreButton button = loadMoreButton(moreToLoad(loaded, total), loading);
        QCOMPARE(button.shown, shown);
        QCOMPARE(button.enabled, enabled);
        // A hidden button's texts do not matter, so the texts given in the hidden rows are not
        // compared.
        if (shown) {
            QCOMPARE(button.text, text);
            QCOMPARE(button.accessibleName, accessible);
        }
    }

    // The figures the page shows, from either shape of "stat".
    void figures_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<qint64>("registered");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("pending");
        QTest::addColumn<double>("rate");
        QTest::newRow("object")
            << R"({"status":"success","data":{"codes":[],"stat":{"register_count":3,"total_commission":4250,"pending_commission":700,"commission_rate":12.5,"available_commission":3500}}})"
            << qint64(3) << qint64(4250) << qint64(700) << 12.5;
        // In the list, meaning goes by position: registered, total, pending, rate. Swapping the
        // reads would still parse, so the values differ from each other to expose it.
        QTest::newRow("positional list")
            << R"({"status":"success","data":{"codes":[],"stat":[3,4250,700,10,3500]}})"
            << qint64(3) << qint64(4250) << qint64(700) << 10.0;
        // The count is also accepted beside the codes, and as a string: "7" must read as 7. The
        // other figures stay 0.
        QTest::newRow("no stat: the count from the data")
            << R"({"status":"success","data":{"codes":[],"register_count":"7"}})" << qint64(7) << qint64(0) << qint64(0) << 0.0;
        // Positions past the end of the list read as 0 instead of failing.
        QTest::newRow("short list") << R"({"status":"success","data":{"stat":[2]}})" << qint64(2) << qint64(0) << qint64(0) << 0.0;
        QTest::newRow("no data") << R"({"status":"success","data":null})" << qint64(0) << qint64(0) << qint64(0) << 0.0;
    }
    void figures()
    {
        QFETCH(QString, body);
        QFETCH(qint64, registered);
        QFETCH(qint64, total);
        QFETCH(qint64, pending);
        QFETCH(double, rate);
        const panel::InviteData invite = panel::InviteData::fromBody(body);
        QCOMPARE(invite.registeredCount, registered);
        QCOMPARE(invite.totalCommissionCents, total);
        QCOMPARE(invite.pendingCommissionCents, pending);
        // QCOMPARE compares doubles with a relative tolerance, so an expected 0.0 is met by exact
        // zero only.
        QCOMPARE(invite.commissionRatePercent, rate);
    }
};

// Runs under QCoreApplication, without a display. The moc include has to follow because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestInviteRules)
#include "tst_invite_rules.moc"
