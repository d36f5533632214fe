// An order's life on the simulated panel, as the client's plan, order and
// payment screens meet it: what an order costs, how it gets paid, the statuses
// the panel's staff set, and what a paid order changes on the account.

#include "tst_panel_sim.h"

#include "panel_sim_process.h"

#include <QSet>
#include <QTimeZone>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <map>

namespace {

// The order tests start a fresh simulator, sign in through Shop, and save, pay and read back an
// order over the same calls a client makes. Expected figures are worked out here from the order
// list, the plan price and the calendar, by expectedSurplus(), monthsOf() and plusMonths(), and
// then compared with what the panel reports. Amounts are whole cents, times are epoch seconds and
// calendar steps are taken in UTC+8. The simulator keeps its state within a test, so balances,
// expiries and order lists needed for comparison are read before the call that changes them.
constexpr qint64 kGiB = 1024LL * 1024 * 1024;

qint64 nowSec()
{
    return QDateTime::currentSecsSinceEpoch();
}

// Amounts and times arrive as numbers or null.
qint64 cents(const Json &object, const char *key)
{
    // Callers pass in parts of an answer that may themselves be null, such as a missing plan, so
    // the object is checked before it is searched. Null counts as 0, which lets the sums below use
    // the fields directly.
    const Json value = object.is_object() ? object.value(key, Json()) : Json();
    return value.is_number() ? value.get<qint64>() : 0;
}

// Gives 0 for a period that is no length of time, such as reset_price. expectedSurplus() relies on
// that to pass over traffic resets.
int monthsOf(const std::string &period)
{
    static const std::map<std::string, int> months = {{"month_price", 1},     {"quarter_price", 3},
                                                      {"half_year_price", 6}, {"year_price", 12},
                                                      {"two_year_price", 24}, {"three_year_price", 36}};
    const auto it = months.find(period);
    return it == months.end() ? 0 : it->second;
}

// Adds calendar months, not blocks of 30 days. The zone decides the day: 30 April 20:00 UTC is
// already 1 May in UTC+8, so one month later is 1 June there, while counting in UTC would end a
// day earlier. From 31 January the result is the last day of February.
qint64 plusMonths(qint64 at, int months)
{
    return QDateTime::fromSecsSinceEpoch(at, QTimeZone(8 * 3600)).addMonths(months).toSecsSinceEpoch();
}

// The credit for leaving the plan `planId` at `at`, from what the order list
// shows: the last paid period order of that plan, worth what was paid for it,
// times the days left (a day begun counts, at most the period) over the
// calendar days of its period in UTC+8.
qint64 expectedSurplus(const Json &orders, qint64 planId, qint64 expiredAt, qint64 at, Json *creditedId = nullptr)
{
    // Points into the caller's list, which does not change during the search. Null means that no
    // order has qualified yet.
    const Json *last = nullptr;
    for (const Json &order : orders) {
        // Status 3 is a finished order. Among those for this plan with a real period the latest
        // payment wins, and on equal times the one listed first stays.
        if (order.value("plan_id", qint64(0)) == planId && order.value("status", -1) == 3
            && monthsOf(order.value("period", std::string())) > 0
            && (!last || cents(order, "paid_at") > cents(*last, "paid_at"))) {
            last = &order;
        }
    }
    // No finished period order means no credit, and creditedId keeps the value the caller gave it.
    if (!last) {
        return 0;
    }
    const QDate start = QDateTime::fromSecsSinceEpoch(cents(*last, "paid_at"), QTimeZone(8 * 3600)).date();
    // Counted on the calendar, so a month paid on 15 January has 31 days and one paid on 15
    // February of a common year has 28.
    const qint64 periodDays = start.daysTo(start.addMonths(monthsOf(last->value("period", std::string()))));
    // 200000 seconds left are 2.3 days and count as 3. An expiry in the past gives 0, and renewals
    // that push the expiry further out cannot credit more than one period.
    const qint64 daysLeft = std::clamp<qint64>(qint64(std::ceil(double(expiredAt - at) / 86400.0)), 0, periodDays);
    // What the buyer gave for the order in any form, less what came back. With a price of 1500 and
    // a credit of 5000, nothing is paid and 3500 is refunded, so the order is worth 0 + 0 + 5000 -
    // 3500 = 1500.
    const qint64 worth = cents(*last, "total_amount") + cents(*last, "balance_amount")
                         + cents(*last, "surplus_amount") - cents(*last, "refund_amount");
    if (creditedId) {
        *creditedId = last->value("id", Json());
    }
    // Multiplied before dividing so that rounding down happens once, at the end. 4200 with 23 of
    // 90 days left gives 96600 / 90 = 1073, where dividing first would give 1058.
    return worth * daysLeft / periodDays;
}

// One signed-in account's commerce calls.
struct Shop {
    // A reference, so the simulator has to outlive the Shop. Two accounts can share one simulator
    // this way.
    Sim &sim;
    QByteArray auth;

    // Reads return the payload alone. post() returns the whole answer because its callers also
    // look at the HTTP status or at the checkout type.
    Json data(const QString &path) { return sim.data(path, auth); }
    Answer post(const QString &path, const Json &body) { return sim.api(path, "POST", body, auth); }
    static QString query(const QString &tradeNo)
    {
        return QStringLiteral("?trade_no=") + QString::fromLatin1(QUrl::toPercentEncoding(tradeNo));
    }
    Json orders() { return data(QStringLiteral("/api/v1/user/order/fetch")); }
    Json detail(const QString &tradeNo) { return data(QStringLiteral("/api/v1/user/order/detail") + query(tradeNo)); }
    int check(const QString &tradeNo)
    {
        const Json status = data(QStringLiteral("/api/v1/user/order/check") + query(tradeNo));
        // An answer that is no integer becomes -1, so it cannot be mistaken for status 0, a
        // waiting order.
        return status.is_number_integer() ? status.get<int>() : -1;
    }
    Json subscription() { return data(QStringLiteral("/api/v1/user/getSubscribe")); }
    qint64 balance() { return data(QStringLiteral("/api/v2/user/info")).value("balance", qint64(-1)); }
    QSet<QString> lines()
    {
        QSet<QString> names;
        for (const Json &line : data(QStringLiteral("/api/v1/user/server/fetch"))) {
            names.insert(QString::fromStdString(line.value("name", std::string())));
        }
        return names;
    }
    // One open order at a time: the seeded waiting one goes first.
    bool cancelWaiting()
    {
        // The list is fetched once and walked as it was, so cancelling does not disturb the loop.
        // An account with nothing waiting passes straight through.
        for (const Json &order : orders()) {
            // The cancel request sits behind the status test and goes out for waiting orders
            // alone. The first refusal ends the search.
            if (order.value("status", -1) == 0
                && post(QStringLiteral("/api/v1/user/order/cancel"), Json{{"trade_no", order.value("trade_no", Json())}}).status != 200) {
                return false;
            }
        }
        return true;
    }
    // Returns the new trade number, or an empty string when the panel refuses. Callers use the
    // empty string as the sign of refusal, and one test expects it.
    QString save(int planId, const QString &period)
    {
        const Answer created = post(QStringLiteral("/api/v1/user/order/save"),
                                    Json{{"plan_id", planId}, {"period", period.toStdString()}});
        const Json tradeNo = created.json().value("data", Json());
        return created.status == 200 && tradeNo.is_string() ? QString::fromStdString(tradeNo.get<std::string>()) : QString();
    }
    // Pays as a buyer does: nothing to pay settles at checkout, anything else
    // by opening the payment page.
    bool pay(const QString &tradeNo)
    {
        // Method 3 is the one whose checkout answers with type 1, a page to open, and that is the
        // form handled below.
        const Answer checkout = post(QStringLiteral("/api/v1/user/order/checkout"),
                                     Json{{"trade_no", tradeNo.toStdString()}, {"method", 3}});
        const Json body = checkout.json();
        // Type -1 means the credit and the balance covered the whole price, so checkout has
        // settled the order and there is no page. The default of 99 matches neither type, so an
        // answer without one counts as a failure.
        if (body.value("type", 99) == -1) {
            return true;
        }
        return body.value("type", 99) == 1 && call(QString::fromStdString(body.value("data", std::string()))).status == 200;
    }
};

Shop signedIn(Sim &sim, const QString &email, const QString &password)
{
    return Shop{sim, authOf(sim.signIn(email, password))};
}

// A flat list in which every address is followed by its password. passwordOf() depends on that
// order.
const QStringList &accountPasswords()
{
    static const QStringList list = {QStringLiteral("demo@example.com"), QStringLiteral("demo-password"),
                                     QStringLiteral("second@example.com"), QStringLiteral("second-password"),
                                     QStringLiteral("expired@example.com"), QStringLiteral("expired-password")};
    return list;
}

// Takes the entry right after the address, so the address has to be one of those in the list.
QString passwordOf(const QString &email)
{
    return accountPasswords().value(accountPasswords().indexOf(email) + 1);
}

} // namespace

void TestPanelSim::paymentPagePays_data()
{
    QTest::addColumn<int>("method");
    // 0 stands for an address to show as a QR code, 1 for a page to open.
    QTest::addColumn<int>("checkoutType");
    QTest::addColumn<QByteArray>("opener");
    QTest::addColumn<bool>("pays");

    QTest::newRow("支付宝 QR code opened") << 1 << 0 << QByteArray("GET") << true;
    QTest::newRow("微信支付 QR code opened") << 2 << 0 << QByteArray("GET") << true;
    QTest::newRow("USDT page opened") << 3 << 1 << QByteArray("GET") << true;
    QTest::newRow("USDT page's form posted") << 3 << 1 << QByteArray("POST") << true;
    // HEAD asks about the page without opening it, as a link preview might, and has to leave the
    // order unpaid.
    QTest::newRow("USDT page only asked after (HEAD)") << 3 << 1 << QByteArray("HEAD") << false;
}

void TestPanelSim::paymentPagePays()
{
    QFETCH(int, method);
    QFETCH(int, checkoutType);
    QFETCH(QByteArray, opener);
    QFETCH(bool, pays);

    Sim sim;
    QVERIFY2(sim.start(), sim.describe());
    Shop shop = signedIn(sim, QString::fromLatin1(kDemoEmail), QString::fromLatin1(kDemoPassword));
    QVERIFY(shop.cancelWaiting());
    // A renewal: 1500 less the 1000 of balance leaves 500 to pay.
    const QString tradeNo = shop.save(1, QStringLiteral("month_price"));
    QVERIFY2(!tradeNo.isEmpty(), sim.describe());
    const Answer checkout = shop.post(QStringLiteral("/api/v1/user/order/checkout"),
                                      Json{{"trade_no", tradeNo.toStdString()}, {"method", method}});
    QCOMPARE(checkout.json().value("type", 99), checkoutType);
    const QString page = QString::fromStdString(checkout.json().value("data", std::string()));
    // The QR code methods hand out the same kind of address as the page method, so one opening
    // step below serves all rows.
    QCOMPARE(page, sim.base + QStringLiteral("/pay/") + tradeNo);
    // Checkout alone pays nothing. The order is still waiting until its page is opened.
    QCOMPARE(shop.check(tradeNo), 0);
    // Read before the page is opened, because opening it is what moves the expiry.
    const qint64 expiryBefore = shop.subscription().value("expired_at", qint64(0));

    const Answer opened = call(page, opener);
    QCOMPARE(opened.status, 200);
    // The order is still waiting and the expiry has not moved. The remaining checks assume a
    // payment, so the row ends here.
    if (!pays) {
        QCOMPARE(shop.check(tradeNo), 0);
        QCOMPARE(shop.subscription().value("expired_at", qint64(0)), expiryBefore);
        return;
    }
    QVERIFY2(QString::fromUtf8(opened.body).contains(QStringLiteral("支付成功")), opened.describe());
    QCOMPARE(shop.check(tradeNo), 1);
    // The same question gives a different answer the second time: the first check after the
    // payment reads 1, being opened, and the next reads 3, finished. The expiry is read after
    // both.
    QCOMPARE(shop.check(tradeNo), 3);
    const qint64 expiryPaid = shop.subscription().value("expired_at", qint64(0));
    // A renewal adds its month to the old expiry, not to the moment of payment, so days already
    // paid for are kept.
    QCOMPARE(expiryPaid, plusMonths(expiryBefore, 1));

    // Opening it again (a reload, a second scan) pays nothing more.
    const Answer again = call(page, opener);
    QCOMPARE(again.status, 200);
    QVERIFY2(!QString::fromUtf8(again.body).contains(QStringLiteral("支付成功")), again.describe());
    QCOMPARE(shop.check(tradeNo), 3);
    QCOMPARE(shop.subscription().value("expired_at", qint64(0)), expiryPaid);
}

void TestPanelSim::statusFromOutside_data()
{
    QTest::addColumn<bool>("knownOrder");
    QTest::addColumn<QByteArray>("status"); // as sent, JSON
    QTest::addColumn<int>("httpStatus");
    // What the order reads as afterwards. The two refused requests leave it at 0, still waiting.
    QTest::addColumn<int>("readsAs");
    QTest::addColumn<qint64>("balanceAfter"); // the order spent all 1000 of it

    // Cancelling is the one change in this table that gives the spent balance back.
    QTest::newRow("cancelled on the panel") << true << QByteArray("2") << 200 << 2 << qint64(1000);
    QTest::newRow("credited (折抵)") << true << QByteArray("4") << 200 << 4 << qint64(0);
    QTest::newRow("held at being opened") << true << QByteArray("1") << 200 << 1 << qint64(0);
    QTest::newRow("a status the client does not know") << true << QByteArray("7") << 200 << 7 << qint64(0);
    QTest::newRow("unknown trade number") << false << QByteArray("2") << 404 << 0 << qint64(0);
    // The quotes are part of what is sent, so the panel receives text where it expects a number.
    QTest::newRow("status as text") << true << QByteArray("\"2\"") << 400 << 0 << qint64(0);
}

void TestPanelSim::statusFromOutside()
{
    QFETCH(bool, knownOrder);
    QFETCH(QByteArray, status);
    QFETCH(int, httpStatus);
    QFETCH(int, readsAs);
    QFETCH(qint64, balanceAfter);

    Sim sim;
    QVERIFY2(sim.start(), sim.describe());
    Shop shop = signedIn(sim, QString::fromLatin1(kDemoEmail), QString::fromLatin1(kDemoPassword));
    QVERIFY(shop.cancelWaiting());
    const QString tradeNo = shop.save(1, QStringLiteral("month_price"));
    QVERIFY2(!tradeNo.isEmpty(), sim.describe());
    // The renewal costs 1500, so saving it has already taken all 1000 of the balance. Starting
    // from 0 makes a later return visible.
    QCOMPARE(shop.balance(), 0);

    // Changes the last character, to 1 if it was 0 and to 0 otherwise, so the number keeps its
    // length but differs from the real one.
    const QString target = knownOrder ? tradeNo : tradeNo.chopped(1) + (tradeNo.endsWith(u'0') ? u'1' : u'0');
    // Put together as text so that the status goes out exactly as the row gives it, with or
    // without quotes.
    const QByteArray body = R"({"trade_no":")" + target.toLatin1() + R"(","status":)" + status + '}';
    const Answer set = call(sim.base + QStringLiteral("/__sim/orders/status"), "POST", body);
    QVERIFY2(set.status == httpStatus, set.describe());
    if (httpStatus != 200) {
        QVERIFY2(!set.json().value("error", std::string()).empty(), set.describe());
    }

    // It stays as set, read after read, in the list as in the check.
    QCOMPARE(shop.check(tradeNo), readsAs);
    // A status 1 set this way stays at 1, unlike after a payment, where the second check reads 3.
    QCOMPARE(shop.check(tradeNo), readsAs);
    // Stays at -1 if the order is not in the list, which no row expects.
    int listedAs = -1;
    for (const Json &order : shop.orders()) {
        if (order.value("trade_no", std::string()) == tradeNo.toStdString()) {
            listedAs = order.value("status", -1);
        }
    }
    QCOMPARE(listedAs, readsAs);
    QCOMPARE(shop.balance(), balanceAfter);
    // After a refused request the order is still waiting and its page would pay it, so the checks
    // below do not apply.
    if (readsAs == 0) {
        return;
    }
    // Nothing is waiting now: the payment page pays nothing, and a new order may be placed.
    const qint64 expiry = shop.subscription().value("expired_at", qint64(0));
    const Answer page = call(sim.base + QStringLiteral("/pay/") + tradeNo);
    QVERIFY2(page.status == 200 && !QString::fromUtf8(page.body).contains(QStringLiteral("支付成功")), page.describe());
    QCOMPARE(shop.check(tradeNo), readsAs);
    QCOMPARE(shop.subscription().value("expired_at", qint64(0)), expiry);
    // An order held at status 1 still counts as open, so saving another is refused and gives an
    // empty number. After 2, 4 or 7 the new order goes through.
    QCOMPARE(shop.save(1, QStringLiteral("month_price")).isEmpty(), readsAs == 1);
}

void TestPanelSim::surplusOnPlanChange_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<int>("planId");
    QTest::addColumn<QString>("period");
    // Whether leaving the current plan is worth something. Credits on both sides of the price are
    // covered, since the one below reduces the amount to pay and the one above turns into a
    // refund.
    QTest::addColumn<bool>("credited");

    const QString demo = QString::fromLatin1(kDemoEmail);
    // The demo account's plan 1 has 23 days left of the quarter it paid 4200 for.
    QTest::newRow("plan 1 to plan 2: credit below the price") << demo << 2 << QStringLiteral("month_price") << true;
    QTest::newRow("plan 1 to plan 3: credit above the price") << demo << 3 << QStringLiteral("month_price") << true;
    QTest::newRow("renewing plan 1: no credit") << demo << 1 << QStringLiteral("month_price") << false;
    QTest::newRow("resetting plan 1: no credit") << demo << 1 << QStringLiteral("reset_price") << false;
    // 142 days left of a half year paid 16000: more than one month in the figure.
    QTest::newRow("plan 2 to plan 1 after a half year") << QStringLiteral("second@example.com") << 1
                                                        << QStringLiteral("quarter_price") << true;
    QTest::newRow("expired plan: a new purchase, no credit") << QStringLiteral("expired@example.com") << 1
                                                             << QStringLiteral("month_price") << false;
}

void TestPanelSim::surplusOnPlanChange()
{
    QFETCH(QString, email);
    QFETCH(int, planId);
    QFETCH(QString, period);
    QFETCH(bool, credited);

    Sim sim;
    QVERIFY2(sim.start(), sim.describe());
    Shop shop = signedIn(sim, email, passwordOf(email));
    QVERIFY(shop.cancelWaiting());
    // The plan, the orders and the balance are read before saving and paying. Afterwards the
    // account is on the new plan and the credited order no longer has status 3, so the credit
    // could not be worked out again.
    const Json before = shop.subscription();
    const Json ordersBefore = shop.orders();
    const qint64 balanceBefore = shop.balance();

    // The panel places the order at some moment between these two readings. If the number of days
    // left drops in between, the credit changes by one day's worth, so the figure for either end
    // is accepted.
    const qint64 from = nowSec();
    const QString tradeNo = shop.save(planId, period);
    const qint64 to = nowSec();
    QVERIFY2(!tradeNo.isEmpty(), sim.describe());
    const Json detail = shop.detail(tradeNo);
    // The plan in the order's detail holds one price per period under the period's own name, so
    // the period doubles as the key.
    const qint64 price = cents(detail.value("plan", Json()), period.toStdString().c_str());
    const qint64 surplus = cents(detail, "surplus_amount");
    // A price that is missing reads as 0 and would let several of the sums below agree by
    // accident.
    QVERIFY(price > 0);

    Json creditedId;
    if (credited) {
        const qint64 currentPlan = before.value("plan_id", qint64(0));
        const qint64 expiredAt = before.value("expired_at", qint64(0));
        const qint64 early = expectedSurplus(ordersBefore, currentPlan, expiredAt, from, &creditedId);
        const qint64 late = expectedSurplus(ordersBefore, currentPlan, expiredAt, to);
        QVERIFY2(surplus > 0 && (surplus == early || surplus == late),
                 qPrintable(QStringLiteral("%1, expected %2").arg(surplus).arg(early)));
        // Type 3 marks a plan change.
        QCOMPARE(detail.value("type", 0), 3);
        // The credit has to name exactly the order it was worked out from.
        COMPARE_JSON(detail.value("surplus_order_ids", Json()), Json::array({creditedId}));
    } else {
        QCOMPARE(surplus, 0);
        QVERIFY2(detail.value("surplus_order_ids", Json()).is_null(), detail.dump().c_str());
    }
    // No coupon was sent: nothing is discounted; the balance pays what the credit leaves.
    QCOMPARE(cents(detail, "discount_amount"), 0);
    const qint64 balanceUsed = cents(detail, "balance_amount");
    // With a price of 3000, a credit of 1073 and a balance of 1000, the balance pays 1000 and 927
    // is left to pay. With a credit of 5000 the balance pays nothing, the total is 0 and 2000 is
    // refunded.
    QCOMPARE(balanceUsed, std::min(balanceBefore, std::max<qint64>(0, price - surplus)));
    QCOMPARE(cents(detail, "total_amount"), std::max<qint64>(0, price - surplus - balanceUsed));
    QCOMPARE(cents(detail, "refund_amount"), std::max<qint64>(0, surplus - price));
    // The balance is taken when the order is saved, before any payment. A refund is not on it yet
    // at this point.
    QCOMPARE(shop.balance(), balanceBefore - balanceUsed);

    QVERIFY2(shop.pay(tradeNo), sim.describe());
    // A credit larger than the price leaves the rest on the balance, and the
    // credited order reads as 折抵 from now on.
    QCOMPARE(shop.balance(), balanceBefore - balanceUsed + std::max<qint64>(0, surplus - price));
    for (const Json &order : shop.orders()) {
        if (credited && order.value("id", Json()) == creditedId) {
            QCOMPARE(order.value("status", -1), 4);
        }
    }
    // Renewals and resets name the plan the account already has, so this holds for them as well.
    QCOMPARE(shop.subscription().value("plan_id", 0), planId);
}

void TestPanelSim::seededOrderAmounts()
{
    Sim sim;
    QVERIFY2(sim.start(), sim.describe());
    // The waiting order is what this test examines, so it is not cancelled here as it is in the
    // tests that place a new one.
    Shop demo = signedIn(sim, QString::fromLatin1(kDemoEmail), QString::fromLatin1(kDemoPassword));
    const Json orders = demo.orders();
    const Json subscription = demo.subscription();
    QString waiting;
    for (const Json &order : orders) {
        if (order.value("status", -1) == 0) {
            waiting = QString::fromStdString(order.value("trade_no", std::string()));
        }
    }
    QVERIFY(!waiting.isEmpty());

    // A plan change bought with a coupon: the coupon's share, then the credit
    // for plan 1 as it stood when the order was placed.
    const Json detail = demo.detail(waiting);
    const qint64 price = cents(detail.value("plan", Json()), detail.value("period", std::string()).c_str());
    const qint64 discount = cents(detail, "discount_amount");
    const qint64 surplus = cents(detail, "surplus_amount");
    QVERIFY2(price > 0 && discount > 0 && !detail.value("coupon_id", Json()).is_null(), detail.dump().c_str());
    // The credit is worked out for the moment the order was placed, not for now, because the days
    // left keep falling while the amount on the order stays fixed.
    QCOMPARE(surplus, expectedSurplus(orders, subscription.value("plan_id", qint64(0)),
                                      subscription.value("expired_at", qint64(0)), cents(detail, "created_at")));
    QVERIFY(surplus > 0);
    // The coupon and the credit both come off the price before the balance does. If together they
    // exceed it, the total is 0 and not negative.
    QCOMPARE(cents(detail, "total_amount"),
             std::max<qint64>(0, price - surplus - discount - cents(detail, "balance_amount")));

    // Only a coupon discounts, and no other order had one.
    Shop second = signedIn(sim, QStringLiteral("second@example.com"), QStringLiteral("second-password"));
    const Json secondOrders = second.orders();
    for (const Json *list : {&orders, &secondOrders}) {
        for (const Json &order : *list) {
            // The waiting order is passed over because it is the one bought with a coupon.
            if (order.value("trade_no", std::string()) != waiting.toStdString()) {
                QVERIFY2(cents(order, "discount_amount") == 0, order.dump().c_str());
            }
        }
    }
}

void TestPanelSim::methodIcons_data()
{
    QTest::addColumn<QString>("address");

    QTest::newRow("first listen address") << QStringLiteral("127.0.0.1");
    QTest::newRow("second listen address") << QStringLiteral("127.0.0.2");
}

void TestPanelSim::methodIcons()
{
    QFETCH(QString, address);

    if (!canBind(QHostAddress(address))) {
        QSKIP("the address cannot be bound on this machine");
    }
    Sim sim({QStringLiteral("--listen"), QStringLiteral("127.0.0.1"), QStringLiteral("--listen"),
             QStringLiteral("127.0.0.2")});
    QVERIFY2(sim.start(), sim.describe());
    // Built from the row's address and the simulator's port, not from sim.base, so that the
    // request arrives at the address under test.
    const QString base = QStringLiteral("http://%1:%2").arg(address).arg(sim.port);
    const QByteArray auth = authOf(sim.signIn());
    const Answer answer = call(base + QStringLiteral("/api/v1/user/order/getPaymentMethod"), "GET", {}, panelHeaders(auth));
    QCOMPARE(answer.status, 200);

    QMap<QString, QString> icons;
    for (const Json &method : answer.json().value("data", Json::array())) {
        // A method without an icon field reads as (none), which keeps it apart from one whose icon
        // is sent as an empty string.
        icons.insert(QString::fromStdString(method.value("name", std::string())),
                     QString::fromStdString(method.value("icon", std::string("(none)"))));
    }
    // The client draws its own logos for these two; the third links to the address asked.
    QCOMPARE(icons.value(QStringLiteral("支付宝")), QString());
    QCOMPARE(icons.value(QStringLiteral("微信支付")), QString());
    const QString icon = icons.value(QStringLiteral("USDT (TRC20)"));
    // The link has to name the address the client used. One fixed to the other listen address
    // would fail in one of the two rows.
    QCOMPARE(icon, base + QStringLiteral("/assets/usdt.svg"));

    const Answer image = call(icon);
    QCOMPARE(image.status, 200);
    QVERIFY2(image.contentType.startsWith("image/svg+xml"), image.contentType);
    QXmlStreamReader xml(image.body);
    QVERIFY(xml.readNextStartElement());
    QCOMPARE(xml.name().toString(), QStringLiteral("svg"));
    // Reading on to the end is what lets the error check below cover the whole image and not just
    // its root element.
    while (!xml.atEnd()) {
        xml.readNext();
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
}

void TestPanelSim::paidOrderGrantsPlan_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<int>("planId");
    QTest::addColumn<QString>("period");
    // The text picks the formula in paidOrderGrantsPlan(), so the wording has to match there.
    QTest::addColumn<QString>("expiry"); // from the payment, from the old expiry, or unchanged
    QTest::addColumn<bool>("trafficCleared");
    QTest::addColumn<QString>("planName");
    QTest::addColumn<qint64>("transferGiB");
    QTest::addColumn<QString>("line"); // one line of the group the plan gives, and none of the other

    const QString demo = QString::fromLatin1(kDemoEmail);
    const QString group1 = QStringLiteral("香港 01");
    const QString group2 = QStringLiteral("德国 11");
    QTest::newRow("another plan, in another group")
        << demo << 2 << QStringLiteral("month_price") << QStringLiteral("payment") << true << QStringLiteral("高级套餐")
        << qint64(300) << group2;
    // Renewing keeps the traffic used so far, while the other rows clear it.
    QTest::newRow("the same plan renewed") << demo << 1 << QStringLiteral("quarter_price") << QStringLiteral("old expiry")
                                           << false << QStringLiteral("基础套餐") << qint64(100) << group1;
    // A reset buys traffic and no time, so the counter goes to zero and the expiry stays where it
    // was.
    QTest::newRow("a traffic reset") << demo << 1 << QStringLiteral("reset_price") << QStringLiteral("unchanged") << true
                                     << QStringLiteral("基础套餐") << qint64(100) << group1;
    QTest::newRow("an expired plan bought again")
        << QStringLiteral("expired@example.com") << 3 << QStringLiteral("month_price") << QStringLiteral("payment")
        << true << QStringLiteral("轻量套餐") << qint64(30) << group1;
    QTest::newRow("group 2 back to group 1")
        << QStringLiteral("second@example.com") << 1 << QStringLiteral("year_price") << QStringLiteral("payment") << true
        << QStringLiteral("基础套餐") << qint64(100) << group1;
}

void TestPanelSim::paidOrderGrantsPlan()
{
    QFETCH(QString, email);
    QFETCH(int, planId);
    QFETCH(QString, period);
    QFETCH(QString, expiry);
    QFETCH(bool, trafficCleared);
    QFETCH(QString, planName);
    QFETCH(qint64, transferGiB);
    QFETCH(QString, line);

    Sim sim;
    QVERIFY2(sim.start(), sim.describe());
    Shop shop = signedIn(sim, email, passwordOf(email));
    QVERIFY(shop.cancelWaiting());
    const Json before = shop.subscription();
    const qint64 usedBefore = before.value("u", qint64(0)) + before.value("d", qint64(0));
    // If nothing had been used, a cleared counter could not be told from one left alone.
    QVERIFY(usedBefore > 0);

    const QString tradeNo = shop.save(planId, period);
    QVERIFY2(!tradeNo.isEmpty(), sim.describe());
    QVERIFY2(shop.pay(tradeNo), sim.describe());
    // The payment time comes from the order itself and not from the clock here, so the expiry can
    // be compared to the second.
    const qint64 paidAt = cents(shop.detail(tradeNo), "paid_at");
    QVERIFY(paidAt > 0);

    const Json after = shop.subscription();
    QCOMPARE(after.value("plan_id", 0), planId);
    QCOMPARE(QString::fromStdString(after.value("plan", Json::object()).value("name", std::string())), planName);
    // The row gives GiB and the panel bytes: 300 becomes 322122547200.
    QCOMPARE(after.value("transfer_enable", qint64(0)), transferGiB * kGiB);
    const int months = monthsOf(period.toStdString());
    const qint64 oldExpiry = before.value("expired_at", qint64(0));
    // A plan change or an expired plan starts afresh at the payment, and a renewal continues from
    // the old expiry. A reset uses neither sum, and monthsOf() gives 0 for it.
    const qint64 wanted = expiry == QLatin1String("payment")      ? plusMonths(paidAt, months)
                          : expiry == QLatin1String("old expiry") ? plusMonths(oldExpiry, months)
                                                                   : oldExpiry;
    QCOMPARE(after.value("expired_at", qint64(0)), wanted);
    QCOMPARE(after.value("u", qint64(0)) + after.value("d", qint64(0)), trafficCleared ? 0 : usedBefore);

    const QSet<QString> lines = shop.lines();
    QVERIFY2(lines.contains(line), qPrintable(QStringList(lines.cbegin(), lines.cend()).join(u',')));
    // The expected line belongs to one of two groups, so the other group's line has to be gone.
    // This shows that the new group replaces the old one and is not added to it.
    const QString otherGroup = line == QStringLiteral("香港 01") ? QStringLiteral("德国 11") : QStringLiteral("香港 01");
    QVERIFY(!lines.contains(otherGroup));
}
