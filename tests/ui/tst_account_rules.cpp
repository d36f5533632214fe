/*
 * Checks the account page's rules as plain functions and one small state machine, with no panel,
 * host or window. Most tests are tables: a _data slot lists inputs with the expected results, and
 * the slot of the same name runs once per row. The diagnostics tests drive a DiagnosticsAccess by
 * hand through its path of three taps, an administrator check, a dialog and a code, with a clock
 * that moves only when the test says so. The small builders at the top fill in just the fields a
 * rule is given.
 */
#include "account/diagnostics_model.h"
#include "account/account_rules.h"
#include "account/diagnostics_access.h"
#include "account/password_rules.h"

#include <QDateTime>
#include <QTest>
#include <QTimeZone>

#include <limits>

using namespace vexil;
using namespace vexil::account;

namespace {

// An empty expiry label stands for a plan without an end date.
SubscriptionRecord subscription(qint64 planId, const QString &planName, const QString &expiry, bool active)
{
    SubscriptionRecord s;
    s.planId = planId;
    s.planName = planName;
    s.expireDateLabel = expiry;
    s.isActive = active;
    return s;
}

// prices maps a period key such as "month_price" to its amount; a key that is left out has no
// price.
Plan plan(qint64 id, const QMap<QString, qint64> &prices)
{
    Plan p;
    p.id = id;
    p.prices = prices;
    return p;
}

// The defaults suit tests that count by status alone. Where the newest order matters,
// createdAtMillis decides, and small numbers such as 1000 and 9000 are enough.
OrderSummary order(int status, const QString &period, qint64 planId = 1, qint64 createdAtMillis = 0)
{
    OrderSummary o;
    o.status = status;
    o.period = period;
    o.planId = planId;
    o.createdAtMillis = createdAtMillis;
    return o;
}

// In the tables below, status 0 with replyStatus 1 is the open ticket with an answer.
Ticket ticket(int status, int replyStatus)
{
    Ticket t;
    t.status = status;
    t.replyStatus = replyStatus;
    return t;
}

// Eight ASCII digits, the form a code must have; malformedCodeNeverOpens() covers the others.
const QString kCode = QStringLiteral("20240517");

// A clock the test moves by hand.
struct FakeClock {
    // Milliseconds. The callback reads this field through this, so the clock has to be declared
    // before the access object that uses it and must not be moved.
    qint64 now = 1'000'000;
    DiagnosticsAccess::Clock clock()
    {
        return [this] { return now; };
    }
};

// Three taps at the same instant and the panel's answer.
void openDialog(DiagnosticsAccess &access)
{
    // Expects no counted taps that are still fresh and no check under way: with one tap already
    // counted, the second one here would ask and the third would not. A failed check returns from
    // this helper only, not from the calling test.
    access.tap();
    access.tap();
    QCOMPARE(access.tap(), DiagnosticsAccess::TapResult::StartAdminCheck);
    access.checkFinished(true);
    QVERIFY(access.dialogOpen());
}

} // namespace

class TestAccountRules : public QObject {
    Q_OBJECT

private slots:
    void headerLines_data();
    void headerLines();
    void planState_data();
    void planState();
    void renewable_data();
    void renewable();
    void lastPaidPeriod_data();
    void lastPaidPeriod();
    void menuCounts_data();
    void menuCounts();
    void menuLabels_data();
    void menuLabels();
    void amounts_data();
    void amounts();

    void tapWindow_data();
    void tapWindow();
    void falseCheckStartsAfresh();
    void tapsWhileChecking();
    void staleCheckReport();
    void rightCodeOpens();
    void wrongCodesClose();
    void closingClears();
    void malformedCodeNeverOpens_data();
    void malformedCodeNeverOpens();

    void passwordChange_data();
    void passwordChange();
    void avatar_data();
    void avatar();

    void diagnosticsTable_data();
    void diagnosticsTable();
};

// ---- Derived values

void TestAccountRules::headerLines_data()
{
    // The literals in the rows are stored as QString from UTF-8, which is why they fit these
    // columns.
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("address");
    QTest::newRow("address") << "demo@example.com" << "demo" << "demo@example.com";
    // Without an address both lines fall back to the same placeholder, so neither is blank.
    QTest::newRow("no address yet") << "" << "未取得账号" << "未取得账号";
    // Cutting at the last @ would give "a@b" here.
    QTest::newRow("cut at the first @") << "a@b@example.com" << "a" << "a@b@example.com";
    QTest::newRow("no @ at all") << "localonly" << "localonly" << "localonly";
}

void TestAccountRules::headerLines()
{
    QFETCH(QString, email);
    QFETCH(QString, name);
    QFETCH(QString, address);
    UserInfo user;
    user.email = email;
    QCOMPARE(nameLine(user), name);
    QCOMPARE(addressLine(user), address);
}

void TestAccountRules::planState_data()
{
    QTest::addColumn<qint64>("planId");
    QTest::addColumn<QString>("planName");
    QTest::addColumn<QString>("expiry");
    QTest::addColumn<bool>("active");
    QTest::addColumn<bool>("trial");
    QTest::addColumn<bool>("subscribed");
    QTest::addColumn<bool>("expired");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("badge");
    QTest::addColumn<QString>("nameText");
    QTest::addColumn<QString>("expiryShown");

    // The button goes by the plan and the badge by the subscription: a paid, running plan gives
    // the text for changing plans and the subscribed badge.
    QTest::newRow("paid, running") << qint64(1) << "基础套餐" << "2030-01-31" << true << false << true << false
                                   << "转换套餐" << "订阅中" << "基础套餐" << "2030-01-31";
    // Inactive with a past date counts as expired, and the date gets a suffix. The button still
    // speaks of changing, because there is a paid plan to change from.
    QTest::newRow("paid, run out") << qint64(1) << "基础套餐" << "2020-01-31" << false << false << false << true
                                   << "转换套餐" << "未订阅" << "基础套餐" << "2020-01-31（已过期）";
    // Inactive without a date is neither subscribed nor expired, so the two are not each other's
    // opposite.
    QTest::newRow("paid, stopped without a date") << qint64(1) << "基础套餐" << "" << false << false << false << false
                                                  << "转换套餐" << "未订阅" << "基础套餐" << "—";
    QTest::newRow("running without end") << qint64(2) << "高级套餐" << "" << true << false << true << false
                                         << "转换套餐" << "订阅中" << "高级套餐" << "—";
    // A trial is recognised by its name, in simplified or traditional characters. Although active,
    // it does not count as subscribed, and the button offers a first purchase.
    QTest::newRow("trial, simplified") << qint64(5) << "7 天试用" << "2030-01-31" << true << true << false << false
                                       << "选购套餐" << "未订阅" << "7 天试用" << "2030-01-31";
    QTest::newRow("trial, traditional") << qint64(5) << "試用方案" << "2030-01-31" << true << true << false << false
                                        << "选购套餐" << "未订阅" << "試用方案" << "2030-01-31";
    // A trial can expire like a paid plan, yet its button stays with the purchase text.
    QTest::newRow("trial run out") << qint64(5) << "试用" << "2020-01-31" << false << true << false << true
                                   << "选购套餐" << "未订阅" << "试用" << "2020-01-31（已过期）";
    QTest::newRow("no plan") << qint64(0) << "" << "" << false << false << false << false << "选购套餐" << "未订阅"
                             << "暂无套餐" << "—";
    // Plan id 0 means no plan, whatever the active flag says. Name and date are still shown as
    // they came.
    QTest::newRow("active flag without a plan id") << qint64(0) << "基础套餐" << "2030-01-31" << true << false
                                                   << false << false << "选购套餐" << "未订阅" << "基础套餐"
                                                   << "2030-01-31";
    // The name falls back to the "no plan" text because it is blank, while the button follows the
    // id, which is 3.
    QTest::newRow("blank plan name") << qint64(3) << "  " << "" << false << false << false << false << "转换套餐"
                                     << "未订阅" << "暂无套餐" << "—";
}

void TestAccountRules::planState()
{
    QFETCH(qint64, planId);
    QFETCH(QString, planName);
    QFETCH(QString, expiry);
    QFETCH(bool, active);
    const SubscriptionRecord s = subscription(planId, planName, expiry, active);
    // QTEST fetches the named column and compares, so the expected values need no QFETCH of their
    // own.
    QTEST(isTrialPlan(planName), "trial");
    QTEST(isSubscribed(s), "subscribed");
    QTEST(isExpired(s), "expired");
    QTEST(planButtonText(s), "button");
    QTEST(subscriptionBadge(s), "badge");
    QTEST(planNameText(s), "nameText");
    QTEST(expiryText(s), "expiryShown");
}

void TestAccountRules::renewable_data()
{
    QTest::addColumn<SubscriptionRecord>("current");
    QTest::addColumn<QList<Plan>>("plans");
    QTest::addColumn<bool>("renewable");

    // The usual case: plan 1, active and not a trial.
    const SubscriptionRecord basic = subscription(1, QStringLiteral("基础套餐"), {}, true);
    // Plan 2 stands first, so a rule that looked at the first entry and not for the id would be
    // noticed. Plan 1 has a quarterly price alone, which is enough.
    const QList<Plan> onSale = {plan(2, {{QStringLiteral("month_price"), 3000}}),
                                plan(1, {{QStringLiteral("quarter_price"), 4200}})};
    QTest::newRow("one period priced") << basic << onSale << true;
    QTest::newRow("three years only") << basic << QList<Plan>{plan(1, {{QStringLiteral("three_year_price"), 75000}})}
                                      << true;
    // Another plan being on sale does not help: the current plan's id has to be in the list.
    QTest::newRow("plan not on sale") << basic << QList<Plan>{plan(2, {{QStringLiteral("month_price"), 3000}})}
                                      << false;
    QTest::newRow("no plans") << basic << QList<Plan>{} << false;
    // A price of 0 means the period is not offered, the same as a missing key.
    QTest::newRow("all prices 0") << basic
                                  << QList<Plan>{plan(1, {{QStringLiteral("month_price"), 0},
                                                          {QStringLiteral("year_price"), 0}})}
                                  << false;
    // These two are priced but are not periods, so they cannot renew a plan.
    QTest::newRow("only one-off and reset prices")
        << basic
        << QList<Plan>{plan(1, {{QStringLiteral("onetime_price"), 2000}, {QStringLiteral("reset_price"), 1000}})}
        << false;
    // The active flag plays no part, so a plan that has run out can be renewed.
    QTest::newRow("run out still renewable") << subscription(1, QStringLiteral("基础套餐"), {}, false) << onSale
                                             << true;
    // The same id 1 is on sale, so the trial name alone decides here.
    QTest::newRow("trial never") << subscription(1, QStringLiteral("试用"), {}, true) << onSale << false;
    // A plan with id 0 and a price is listed on purpose: id 0 must not match it, as it means that
    // there is no plan.
    QTest::newRow("no plan id") << subscription(0, {}, {}, false)
                                << QList<Plan>{plan(0, {{QStringLiteral("month_price"), 100}})} << false;
}

void TestAccountRules::renewable()
{
    QFETCH(SubscriptionRecord, current);
    QFETCH(QList<Plan>, plans);
    QTEST(isRenewable(current, plans), "renewable");
}

void TestAccountRules::lastPaidPeriod_data()
{
    QTest::addColumn<QList<OrderSummary>>("orders");
    QTest::addColumn<qint64>("planId");
    QTest::addColumn<QString>("period"); // empty: none

    // The order for plan 2 is the newest at 9000, but plan 1 is asked for. Of its two orders, 5000
    // beats 1000, which gives the quarterly period.
    QTest::newRow("same plan over a newer other plan")
        << QList<OrderSummary>{order(3, QStringLiteral("year_price"), 2, 9000),
                               order(3, QStringLiteral("quarter_price"), 1, 5000),
                               order(3, QStringLiteral("month_price"), 1, 1000)}
        << qint64(1) << "quarter_price";
    // The newest, 7000, is in the middle, so neither the first nor the last entry will do. Status
    // 1 counts as paid besides status 3.
    QTest::newRow("newest first whatever the list order")
        << QList<OrderSummary>{order(1, QStringLiteral("month_price"), 1, 1000),
                               order(3, QStringLiteral("half_year_price"), 1, 7000),
                               order(3, QStringLiteral("quarter_price"), 1, 3000)}
        << qint64(1) << "half_year_price";
    // Nothing for plan 1, so the plan is dropped as a condition and 8000 beats 1000.
    QTest::newRow("no order for the plan: the newest")
        << QList<OrderSummary>{order(3, QStringLiteral("month_price"), 3, 1000),
                               order(1, QStringLiteral("year_price"), 2, 8000)}
        << qint64(1) << "year_price";
    // Plan id 0 must not be matched with the order that also carries 0: that would give the yearly
    // order from 1000 and not the newest at 9000.
    QTest::newRow("no plan: the newest")
        << QList<OrderSummary>{order(3, QStringLiteral("month_price"), 3, 9000),
                               order(3, QStringLiteral("year_price"), 0, 1000)}
        << qint64(0) << "month_price";
    // The two newer orders have a blank and a null period. They are passed over, and do not end
    // the search.
    QTest::newRow("blank periods skipped")
        << QList<OrderSummary>{order(3, QStringLiteral("  "), 1, 9000), order(3, QString(), 1, 8000),
                               order(3, QStringLiteral("month_price"), 1, 1000)}
        << qint64(1) << "month_price";
    // The three orders for plan 1 are newer but their statuses do not count. What remains is an
    // order for plan 2, so the fallback to other plans comes after the status filter.
    QTest::newRow("status 0, 2 and 4 skipped")
        << QList<OrderSummary>{order(0, QStringLiteral("year_price"), 1, 9000),
                               order(2, QStringLiteral("two_year_price"), 1, 8000),
                               order(4, QStringLiteral("half_year_price"), 1, 7000),
                               order(3, QStringLiteral("month_price"), 2, 1000)}
        << qint64(1) << "month_price";
    QTest::newRow("blanks around the period dropped")
        << QList<OrderSummary>{order(1, QStringLiteral(" quarter_price "), 1, 1000)} << qint64(1) << "quarter_price";
    // An empty expected period stands for no result at all.
    QTest::newRow("only cancelled orders")
        << QList<OrderSummary>{order(2, QStringLiteral("month_price"), 1, 1000)} << qint64(1) << "";
    QTest::newRow("no orders") << QList<OrderSummary>{} << qint64(1) << "";
}

void TestAccountRules::lastPaidPeriod()
{
    QFETCH(QList<OrderSummary>, orders);
    QFETCH(qint64, planId);
    QFETCH(QString, period);
    // Qualified because this slot has the same name and would otherwise hide the function.
    const std::optional<QString> found = account::lastPaidPeriod(orders, planId);
    if (period.isEmpty()) {
        // Insists on no value: an optional that holds an empty string would fail here, and the
        // message would show its content.
        QVERIFY2(!found, qPrintable(found.value_or(QString())));
    } else {
        QCOMPARE(found, std::optional<QString>(period));
    }
}

void TestAccountRules::menuCounts_data()
{
    QTest::addColumn<QList<OrderSummary>>("orders");
    QTest::addColumn<QList<Ticket>>("tickets");
    QTest::addColumn<int>("unpaid");
    QTest::addColumn<int>("answered");

    QTest::newRow("nothing") << QList<OrderSummary>{} << QList<Ticket>{} << 0 << 0;
    // Orders with status 0 are unpaid: the first and the third, so 2. Of the tickets, the first
    // and the last are open with a reply; the second has none and the third is closed.
    QTest::newRow("mixed") << QList<OrderSummary>{order(0, {}), order(1, {}), order(0, {}), order(2, {}),
                                                  order(3, {})}
                           << QList<Ticket>{ticket(0, 1), ticket(0, 0), ticket(1, 1), ticket(0, 1)} << 2 << 2;
    // Both tickets have status 1, so the reply on the first one is not counted.
    QTest::newRow("closed tickets with replies don't count")
        << QList<OrderSummary>{order(3, {})} << QList<Ticket>{ticket(1, 1), ticket(1, 0)} << 0 << 0;
}

void TestAccountRules::menuCounts()
{
    QFETCH(QList<OrderSummary>, orders);
    QFETCH(QList<Ticket>, tickets);
    QTEST(unpaidOrderCount(orders), "unpaid");
    QTEST(answeredTicketCount(tickets), "answered");
}

void TestAccountRules::menuLabels_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("ordersBadge");
    QTest::addColumn<QString>("ordersRow");
    QTest::addColumn<QString>("ticketsBadge");
    QTest::addColumn<QString>("ticketsRow");

    // The row label is the title, a full-width comma and the badge text joined together.
    QTest::newRow("one") << 1 << "有 1 个订单待支付" << "我的订单，有 1 个订单待支付" << "有 1 个工单待查看客服回复"
                         << "我的工单，有 1 个工单待查看客服回复";
    QTest::newRow("twelve") << 12 << "有 12 个订单待支付" << "我的订单，有 12 个订单待支付"
                            << "有 12 个工单待查看客服回复" << "我的工单，有 12 个工单待查看客服回复";
    // The badge function still words a zero; leaving it out is up to the row label, which gets the
    // count for that purpose.
    QTest::newRow("none: title only") << 0 << "有 0 个订单待支付" << "我的订单" << "有 0 个工单待查看客服回复"
                                      << "我的工单";
}

void TestAccountRules::menuLabels()
{
    QFETCH(int, count);
    QTEST(unpaidOrdersBadge(count), "ordersBadge");
    QTEST(menuRowAccessibleLabel(QStringLiteral("我的订单"), unpaidOrdersBadge(count), count), "ordersRow");
    QTEST(answeredTicketsBadge(count), "ticketsBadge");
    QTEST(menuRowAccessibleLabel(QStringLiteral("我的工单"), answeredTicketsBadge(count), count), "ticketsRow");
}

void TestAccountRules::amounts_data()
{
    QTest::addColumn<qint64>("cents");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("title");

    QTest::newRow("ten yuan") << qint64(1000) << "CN¥ 10.00" << "您的余额：CN¥ 10.00";
    QTest::newRow("zero") << qint64(0) << "CN¥ 0.00" << "您的余额：CN¥ 0.00";
    // The cents are padded to two digits: without that, 5 would come out as 0.5.
    QTest::newRow("five cents") << qint64(5) << "CN¥ 0.05" << "您的余额：CN¥ 0.05";
    QTest::newRow("cents kept") << qint64(123456789) << "CN¥ 1234567.89" << "您的余额：CN¥ 1234567.89";
    QTest::newRow("negative") << qint64(-1000) << "CN¥ -10.00" << "您的余额：CN¥ -10.00";
    // Dividing -5 by 100 gives 0, which carries no sign, so the minus has to be taken from the
    // whole amount.
    QTest::newRow("negative below a yuan") << qint64(-5) << "CN¥ -0.05" << "您的余额：CN¥ -0.05";
    // Beyond 2^53 a double would no longer hold every cent.
    QTest::newRow("largest") << std::numeric_limits<qint64>::max() << "CN¥ 92233720368547758.07"
                             << "您的余额：CN¥ 92233720368547758.07";
    // The smallest value has no positive counterpart in qint64. An implementation that simply
    // negates it overflows, so the digits have to be worked out some other way.
    QTest::newRow("smallest") << std::numeric_limits<qint64>::min() << "CN¥ -92233720368547758.08"
                              << "您的余额：CN¥ -92233720368547758.08";
}

void TestAccountRules::amounts()
{
    QFETCH(qint64, cents);
    QTEST(amountText(cents), "text");
    QTEST(balanceDialogTitle(cents), "title");
}

// ---- Diagnostics access

void TestAccountRules::tapWindow_data()
{
    QTest::addColumn<QList<qint64>>("gaps"); // before the second and third tap
    QTest::addColumn<bool>("asks");
    // Asking uses up the taps, so the count is 0 in the rows that ask.
    QTest::addColumn<int>("countAfter");

    QTest::newRow("quick taps") << QList<qint64>{200, 300} << true << 0;
    // The limit applies between neighbouring taps and includes 3000 itself. The first and third
    // tap are 6000 ms apart here and still count together.
    QTest::newRow("exactly 3000 ms still counts") << QList<qint64>{3000, 3000} << true << 0;
    // The late third tap is not lost: it becomes the first of a new count, hence 1.
    QTest::newRow("3001 ms before the third restarts") << QList<qint64>{100, 3001} << false << 1;
    // The second tap starts a new count at 1, and the third follows within 100 ms, which makes 2.
    QTest::newRow("3001 ms before the second restarts") << QList<qint64>{3001, 100} << false << 2;
}

void TestAccountRules::tapWindow()
{
    QFETCH(QList<qint64>, gaps);
    QFETCH(bool, asks);
    QFETCH(int, countAfter);
    FakeClock time;
    DiagnosticsAccess access(kCode, time.clock());
    // The first tap has no gap before it, so two gaps in a row stand for three taps.
    QCOMPARE(access.tap(), DiagnosticsAccess::TapResult::Counted);
    DiagnosticsAccess::TapResult last = DiagnosticsAccess::TapResult::Counted;
    for (const qint64 gap : gaps) {
        // The clock moves before the tap, so the gap lies between this tap and the one before.
        time.now += gap;
        last = access.tap();
    }
    QCOMPARE(last == DiagnosticsAccess::TapResult::StartAdminCheck, asks);
    QCOMPARE(access.checking(), asks);
    QCOMPARE(access.tapCount(), countAfter);
    // Three taps only ask for the check; the dialog waits for checkFinished(true).
    QVERIFY(!access.dialogOpen());
}

void TestAccountRules::falseCheckStartsAfresh()
{
    FakeClock time;
    DiagnosticsAccess access(kCode, time.clock());
    access.tap();
    access.tap();
    QCOMPARE(access.tap(), DiagnosticsAccess::TapResult::StartAdminCheck);
    // The refusal ends the check and leaves the dialog shut.
    access.checkFinished(false);
    QVERIFY(!access.checking());
    QVERIFY(!access.dialogOpen());
    // The fourth tap is the first of a new count, not a third one.
    time.now += 100;
    QCOMPARE(access.tap(), DiagnosticsAccess::TapResult::Counted);
    QCOMPARE(access.tap(), DiagnosticsAccess::TapResult::Counted);
    QCOMPARE(access.tap(), DiagnosticsAccess::TapResult::StartAdminCheck);
    // An earlier refusal leaves no trace: a later approval opens an empty dialog with no wrong
    // entries.
    access.checkFinished(true);
    QVERIFY(access.dialogOpen());
    QCOMPARE(access.wrongEntries(), 0);
    QCOMPARE(access.fieldText(), QString());
}

void TestAccountRules::tapsWhileChecking()
{
    FakeClock time;
    DiagnosticsAccess access(kCode, time.clock());
    access.tap();
    access.tap();
    QCOMPARE(access.tap(), DiagnosticsAccess::TapResult::StartAdminCheck);
    // The third of these taps would normally ask. While a check is under way it is merely counted,
    // so a second check does not start alongside the first.
    for (int i = 0; i < 4; ++i) {
        time.now += 50;
        QCOMPARE(access.tap(), DiagnosticsAccess::TapResult::Counted);
        QVERIFY(access.checking());
    }
    // The refusal keeps the four taps just made. In falseCheckStartsAfresh() there were none
    // during the check, so that count began at zero.
    access.checkFinished(false);
    QVERIFY(!access.dialogOpen());
    // The taps made meanwhile were counted: the next quick one asks again.
    time.now += 50;
    QCOMPARE(access.tap(), DiagnosticsAccess::TapResult::StartAdminCheck);
}

void TestAccountRules::staleCheckReport()
{
    FakeClock time;
    DiagnosticsAccess access(kCode, time.clock());
    // An answer nobody asked for (a check from before a sign-out) opens nothing.
    access.checkFinished(true);
    QVERIFY(!access.dialogOpen());
    // With the dialog closed even the right code is ignored, and it is not counted as wrong
    // either.
    QCOMPARE(access.confirm(kCode), DiagnosticsAccess::ConfirmResult::Ignored);
}

void TestAccountRules::rightCodeOpens()
{
    FakeClock time;
    DiagnosticsAccess access(kCode, time.clock());
    openDialog(access);
    // Differs from the code in the last digit alone. One wrong entry does not stop the right code
    // from being accepted next.
    QCOMPARE(access.confirm(QStringLiteral("20240518")), DiagnosticsAccess::ConfirmResult::Wrong);
    access.setFieldText(kCode);
    QCOMPARE(access.confirm(kCode), DiagnosticsAccess::ConfirmResult::OpenDiagnostics);
    // Success closes the dialog and clears the text, the wrong entries and the taps, so the next
    // opening begins from nothing.
    QVERIFY(!access.dialogOpen());
    QCOMPARE(access.fieldText(), QString());
    QCOMPARE(access.wrongEntries(), 0);
    QCOMPARE(access.tapCount(), 0);
    // Blanks around the code are not forgiven.
    openDialog(access);
    // The entry is compared as typed; trimming it first would turn this into a match.
    QCOMPARE(access.confirm(kCode + u' '), DiagnosticsAccess::ConfirmResult::Wrong);
}

void TestAccountRules::wrongCodesClose()
{
    FakeClock time;
    DiagnosticsAccess access(kCode, time.clock());
    openDialog(access);
    // Two rounds, to show that the limit of three works again after the dialog was closed and
    // reopened.
    for (int round = 0; round < 2; ++round) {
        for (int wrong = 1; wrong <= 2; ++wrong) {
            // Gives 11111111 and then 11111112: well-formed codes that are simply not the right
            // one.
            access.setFieldText(QStringLiteral("1111111%1").arg(wrong));
            QCOMPARE(access.confirm(access.fieldText()), DiagnosticsAccess::ConfirmResult::Wrong);
            QVERIFY(access.dialogOpen());
            // Each wrong entry empties the field, so the next attempt does not begin with the old
            // text.
            QCOMPARE(access.fieldText(), QString());
            QCOMPARE(access.wrongEntries(), wrong);
        }
        // The third wrong entry closes the dialog. It is an empty one, which shows that confirming
        // nothing uses up a try as well.
        QCOMPARE(access.confirm(QString()), DiagnosticsAccess::ConfirmResult::ClosedAfterWrong);
        QVERIFY(!access.dialogOpen());
        // Once closed, the right code no longer helps until the dialog has been opened anew.
        QCOMPARE(access.confirm(kCode), DiagnosticsAccess::ConfirmResult::Ignored);
        // Three more taps and the administrator's sign-in give three more tries.
        time.now += 10'000;
        // Leaves the dialog open for the next round, and after the last round for the final
        // confirm below.
        openDialog(access);
        QCOMPARE(access.wrongEntries(), 0);
    }
    QCOMPARE(access.confirm(kCode), DiagnosticsAccess::ConfirmResult::OpenDiagnostics);
}

void TestAccountRules::closingClears()
{
    FakeClock time;
    DiagnosticsAccess access(kCode, time.clock());
    openDialog(access);
    QCOMPARE(access.confirm(QStringLiteral("00000000")), DiagnosticsAccess::ConfirmResult::Wrong);
    // Text that was typed but not confirmed must go too when the dialog is closed.
    access.setFieldText(QStringLiteral("2024"));
    access.close();
    QVERIFY(!access.dialogOpen());
    QCOMPARE(access.fieldText(), QString());
    QCOMPARE(access.wrongEntries(), 0);
    // Reopened after a cancel: the earlier wrong entry is forgotten.
    openDialog(access);
    // If the entry from before the cancel still counted, these two would be the second and third,
    // the dialog would close, and the right code after them would be ignored.
    QCOMPARE(access.confirm(QStringLiteral("00000000")), DiagnosticsAccess::ConfirmResult::Wrong);
    QCOMPARE(access.confirm(QStringLiteral("00000000")), DiagnosticsAccess::ConfirmResult::Wrong);
    QCOMPARE(access.confirm(kCode), DiagnosticsAccess::ConfirmResult::OpenDiagnostics);
}

void TestAccountRules::malformedCodeNeverOpens_data()
{
    QTest::addColumn<QString>("code");
    // An empty configured code must not make an empty entry the right one.
    QTest::newRow("empty") << "";
    QTest::newRow("seven digits") << "1234567";
    QTest::newRow("nine digits") << "123456789";
    QTest::newRow("a letter") << "1234567a";
    // Unicode classes these as digits, so a test with QChar::isDigit() would let them through; the
    // code has to be made of 0 to 9.
    QTest::newRow("full-width digits") << "１２３４５６７８";
    // Eight characters long, so the length alone does not rule it out.
    QTest::newRow("blank inside") << "1234 678";
}

void TestAccountRules::malformedCodeNeverOpens()
{
    QFETCH(QString, code);
    FakeClock time;
    // The same text is both the configured code and the entry. They are equal, so a refusal can
    // come from the form of the code alone.
    DiagnosticsAccess access(code, time.clock());
    openDialog(access);
    QCOMPARE(access.confirm(code), DiagnosticsAccess::ConfirmResult::Wrong);
}

// ---- Password form and avatar

void TestAccountRules::passwordChange_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("fresh");
    QTest::addColumn<QString>("confirmation");
    QTest::addColumn<QString>("currentMessage");
    QTest::addColumn<QString>("newMessage");
    QTest::addColumn<QString>("confirmMessage");

    const QString emptyNew = QStringLiteral("请输入新密码");
    const QString tooShort = QStringLiteral("新密码至少需要 8 个字符");
    const QString same = QStringLiteral("新密码不能与目前密码相同");
    const QString mismatch = QStringLiteral("两次输入的新密码不一致");

    QTest::newRow("fine") << "old-password" << "new-password" << "new-password" << "" << "" << "";
    // There is no mismatch message, because an empty confirmation equals the empty new password.
    QTest::newRow("all empty") << "" << "" << "" << "请输入目前密码" << emptyNew << "";
    // The confirmation is judged on its own, even when the new password already has a message.
    QTest::newRow("empty new, confirmation typed") << "old-password" << "" << "x" << "" << emptyNew << mismatch;
    // Seven characters, one under the limit, and two fields with a message at once.
    QTest::newRow("7 characters and another confirmation")
        << "old-password" << "1234567" << "1234568" << "" << tooShort << mismatch;
    QTest::newRow("exactly 8") << "old-password" << "12345678" << "12345678" << "" << "" << "";
    QTest::newRow("same as current") << "same-password" << "same-password" << "same-password" << "" << same << "";
    // Both rules are broken, but a field shows one message, and the length is looked at before the
    // comparison.
    QTest::newRow("short and same as current: only the first") << "short" << "short" << "short" << "" << tooShort
                                                               << "";
    // Six digits with a blank on each side make 8, so nothing is trimmed before counting.
    QTest::newRow("blanks count towards the length") << "old-password" << " 123456 " << " 123456 " << "" << "" << "";
    // One trailing blank is enough to be a different password, as the comparison takes the text as
    // it is.
    QTest::newRow("blanks make it differ from current")
        << "old-password" << "old-password " << "old-password " << "" << "" << "";
    QTest::newRow("confirmation not trimmed") << "old-password" << "new-password" << "new-password " << "" << ""
                                              << mismatch;
    // "😀" is two UTF-16 units: six letters and one emoji reach 8.
    QTest::newRow("non-BMP counts two") << "old-password" << "abcdef😀" << "abcdef😀" << "" << "" << "";
    // Five letters plus two units make 7. Counting code points would give 6, which is too short as
    // well; the row above tells the two ways apart.
    QTest::newRow("five letters and one emoji are 7") << "old-password" << "abcde😀" << "abcde😀" << "" << tooShort
                                                      << "";
    // A missing current password does not hide or cause messages for the other fields.
    QTest::newRow("empty current, new fine") << "" << "new-password" << "new-password" << "请输入目前密码" << ""
                                             << "";
}

void TestAccountRules::passwordChange()
{
    QFETCH(QString, current);
    QFETCH(QString, fresh);
    QFETCH(QString, confirmation);
    const PasswordErrors errors = checkPasswordChange(current, fresh, confirmation);
    QTEST(errors.currentPassword, "currentMessage");
    QTEST(errors.newPassword, "newMessage");
    QTEST(errors.confirmPassword, "confirmMessage");
    QFETCH(QString, currentMessage);
    QFETCH(QString, newMessage);
    QFETCH(QString, confirmMessage);
    // ok() has to agree with the three messages: true when all of them are empty, false as soon as
    // one is set.
    QCOMPARE(errors.ok(), currentMessage.isEmpty() && newMessage.isEmpty() && confirmMessage.isEmpty());
}

void TestAccountRules::avatar_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("shown");
    // The rule takes the first character and upper-cases it if it is a letter.
    QTest::newRow("latin lower case") << "demo@example.com" << "D";
    QTest::newRow("latin upper case") << "Zed@example.com" << "Z";
    QTest::newRow("CJK") << "张三@example.com" << "张";
    QTest::newRow("digit") << "9lives@example.com" << "9";
    QTest::newRow("accented") << "émile@example.com" << "É";
    // The full upper case of this letter is "SS", two characters, so it is kept as it is.
    QTest::newRow("sharp s stays one character") << "ßig@example.com" << "ß";
    // Neither a letter nor a digit, so the fixed fallback M is shown.
    QTest::newRow("plus sign") << "+x@example.com" << "M";
    QTest::newRow("emoji") << "😀fun@example.com" << "M";
    // The letter takes two UTF-16 units. Reading just the first would yield half a character, so
    // the whole code point has to be read before changing its case.
    QTest::newRow("letter beyond the BMP, upper-cased") << "𐐨x@example.com" << "𐐀";
    QTest::newRow("CJK beyond the BMP") << "𠀀@example.com" << "𠀀";
    // Half of a surrogate pair followed by a plain letter is no character, so it gets the
    // fallback. It is built from a QChar because it cannot be written as ordinary text.
    QTest::newRow("lone high surrogate") << QString(QChar(0xD801)) + QStringLiteral("x@example.com") << "M";
    // The address is not trimmed: the blank is its first character and leads to the fallback.
    QTest::newRow("leading blank") << " demo@example.com" << "M";
    QTest::newRow("empty") << "" << "M";
}

void TestAccountRules::avatar()
{
    QFETCH(QString, address);
    QTEST(avatarCharacter(address), "shown");
}

// ---- Diagnostics page

void TestAccountRules::diagnosticsTable_data()
{
    // values holds the last six rows of the table; the first two are the same for both cases and
    // are checked apart.
    QTest::addColumn<QStringList>("ips");
    QTest::addColumn<int>("current");
    QTest::addColumn<QString>("source");
    QTest::addColumn<qint64>("updatedAt");
    QTest::addColumn<QStringList>("values");

    // 2026-01-05 00:07:09 UTC is 08:07:09 in Beijing, where the suite runs.
    const qint64 at = QDateTime(QDate(2026, 1, 5), QTime(0, 7, 9), Qt::UTC).toMSecsSinceEpoch();
    // No addresses means the system DNS. Index, list, source and time then show a dash, so an
    // index of 0 does not appear as "1 / 0" and a time of 0 not as a date.
    QTest::newRow("system DNS, never refreshed")
        << QStringList{} << 0 << QString() << qint64(0)
        << QStringList{"系统 DNS", "系统 DNS", "-", "-", "-", "-"};
    // The index counts from 0 inside and from 1 on the page, so 1 of two addresses reads "2 / 2".
    // The list marks the same address with an arrow. Month and day have no leading zero, the time
    // has.
    QTest::newRow("second of two addresses")
        << QStringList{"203.0.113.7", "203.0.113.8"} << 1 << QStringLiteral("https://oss.example/a.json") << at
        << QStringList{"自定义 IP", "203.0.113.8", "2 / 2", "203.0.113.7\n203.0.113.8 ← 目前",
                       "https://oss.example/a.json", "2026年1月5日 08:07:09"};
}

void TestAccountRules::diagnosticsTable()
{
    QFETCH(QStringList, ips);
    QFETCH(int, current);
    QFETCH(QString, source);
    QFETCH(qint64, updatedAt);
    QFETCH(QStringList, values);

    panel::EndpointSnapshot snapshot;
    snapshot.apiHost = QStringLiteral("panel.example");
    snapshot.ipList = ips;
    snapshot.currentIndex = current;
    // Guarded because at(0) on an empty list would be out of range.
    if (!ips.isEmpty()) {
        snapshot.currentIp = ips.at(current);
    }
    // Stays at its default when the row names no source.
    if (!source.isEmpty()) {
        snapshot.ossSource = source;
    }
    snapshot.updatedAtMillis = updatedAt;
    // Follows from the list, so the flag and the addresses cannot contradict each other in a row.
    snapshot.usesSystemDns = ips.isEmpty();

    const QList<DiagnosticsRow> rows = diagnosticsRows(snapshot);
    QStringList labels;
    QStringList shown;
    for (const DiagnosticsRow &row : rows) {
        labels << row.label;
        shown << row.value;
    }
    // Compares the labels as a whole list, which fixes their number and order and so makes the
    // positions used below reliable.
    QCOMPARE(labels, (QStringList{"App 名称", "API 域名", "DNS 模式", "目前 IP", "目前索引", "IP 列表", "OSS 来源", "上次刷新"}));
    QCOMPARE(shown.at(0), QStringLiteral("Orba加速"));
    QCOMPARE(shown.at(1), QStringLiteral("panel.example"));
    // From the third row on, in line with the values column.
    QCOMPARE(shown.mid(2), values);
}

// Runs with a QCoreApplication and no window system. The .moc include after it is needed because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestAccountRules)
#include "tst_account_rules.moc"
