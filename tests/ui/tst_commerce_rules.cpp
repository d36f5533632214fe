/*
 * Checks the rules behind buying a plan: turning a plan's HTML intro into lines, money and period
 * texts, handling fees, the plan-change warning, payment icons, checkout and order display. Most
 * tests come in pairs: a slot ending in _data fills a table, and Qt Test then calls the slot of
 * the bare name once per row, which fetches its columns by name and type. Small builders make the
 * plans, orders, subscriptions and payment methods that rows need. Prices go in as whole cents and
 * come out as yuan text. The slots share no state, so a row can be added or run alone.
 */
#include "commerce/commerce_rules.h"

#include <QTest>

using namespace vexil;
using namespace vexil::commerce;

namespace {

// The map takes a period key such as month_price to a price in cents. It arrives by value and is
// moved into the plan, so rows can write their prices in braces.
Plan plan(qint64 id, QMap<QString, qint64> prices)
{
    Plan p;
    p.id = id;
    p.name = QStringLiteral("套餐%1").arg(id);
    p.prices = std::move(prices);
    return p;
}

// The trade number is built from the creation time, 3000 giving T3000, so two orders made with the
// same time would share a number. Members not set here keep their defaults.
OrderSummary order(qint64 planId, const QString &period, int status, qint64 createdAt)
{
    OrderSummary o;
    o.tradeNo = QStringLiteral("T%1").arg(createdAt);
    o.planId = planId;
    o.period = period;
    o.status = status;
    o.createdAtMillis = createdAt;
    return o;
}

// Sets what the plan-change rows vary: the plan held, where 0 stands for none, and whether the
// subscription is active.
panel::SubscriptionRecord subscription(qint64 planId, bool active)
{
    panel::SubscriptionRecord s;
    s.planId = planId;
    s.isActive = active;
    return s;
}

// The braces fill PaymentMethod by position, so its first four members must stay in the order id,
// name, payment, icon. An icon left out is a null string.
PaymentMethod method(qint64 id, const QString &name, const QString &payment, const QString &icon = {})
{
    return {id, name, payment, icon};
}

} // namespace

// Qt Test finds its tests through the meta-object: private slots run in the order they are
// declared, and one ending in _data is taken as the table of the slot it is named after. Rename
// both together, or the test's QFETCH finds no data.
class TestCommerceRules : public QObject {
    Q_OBJECT
private slots:
    void introLinesFromPlanHtml_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QStringList>("lines");
        // The second item carries a class attribute, so a tag has to be recognised by its name and
        // not by its whole text.
        QTest::newRow("list items") << QStringLiteral("<ul><li>不限设备</li><li class=\"x\">流媒体解锁</li></ul>")
                                    << QStringList{"不限设备", "流媒体解锁"};
        // Capitals, a closing slash and blanks inside the angle brackets all still count as a
        // break, down to the loosely written fourth one.
        QTest::newRow("breaks of every spelling") << QStringLiteral("一<br>二<BR/>三<br />四< br / >五")
                                                  << QStringList{"一", "二", "三", "四", "五"};
        // Opening and closing tags may differ in case, and text standing after a closing block
        // starts a line of its own: the last character has no tag around it.
        QTest::newRow("paragraphs and blocks") << QStringLiteral("<P align=center>甲</P><div>乙</DIV>丙")
                                               << QStringList{"甲", "乙", "丙"};
        // Inline tags vanish without leaving a break or a blank. The one space in the result is
        // the space already standing between the two tags.
        QTest::newRow("other tags go, their text stays")
            << QStringLiteral("<p><b>200 GB</b> <span style=\"color:red\">每月</span></p>") << QStringList{"200 GB 每月"};
        // Entity names are read without regard to case, and numbers in both bases: decimal 39 is
        // the apostrophe, hexadecimal 4E2D the character 中.
        QTest::newRow("entities") << QStringLiteral("A&nbsp;&AMP;&nbsp;B<br>&lt;tag&gt; &quot;q&quot; it&#39;s &#x4E2D;&apos;")
                                  << QStringList{"A & B", "<tag> \"q\" it's 中'"};
        // An entity's character is text, never the start of another entity or tag.
        QTest::newRow("decoded once") << QStringLiteral("&amp;lt;b&amp;gt;<br>&amp;amp;<br>&amp;#60;")
                                      << QStringList{"&lt;b&gt;", "&amp;", "&#60;"};
        // Tags have to be removed before entities are decoded. In the other order the escaped img
        // would turn into a real tag and disappear from the text the user should read.
        QTest::newRow("escaped markup stays literal") << QStringLiteral("<p>&lt;img src=x&gt; 与 &lt;/p&gt;</p>")
                                                      << QStringList{"<img src=x> 与 </p>"};
        // An image leaves nothing behind, its alt text included, while a link keeps its text and
        // loses its address.
        QTest::newRow("real tags go, images too")
            << QStringLiteral("<p><img src=\"http://127.0.0.1:1/x.png\" alt=\"logo\">每月 100 GB<br/><a href=\"https://t.me/x\">群组</a></p>")
            << QStringList{"每月 100 GB", "群组"};
        // An entity that cannot be decoded is kept as typed instead of being dropped. Code point 0
        // and the surrogate D800 are no characters, 1114112 is 0x110000 and so one past the last
        // code point, and the final entity lacks its semicolon.
        QTest::newRow("unknown and impossible entities as written")
            << QStringLiteral("&copy; &#0; &#xD800; &#1114112; &lt") << QStringList{"&copy; &#0; &#xD800; &#1114112; &lt"};
        // Text without tags is split at its newlines, and a bare ampersand that starts no entity
        // stays.
        QTest::newRow("a panel's markdown intro") << QStringLiteral("- 每月 200 GB\n- 5 台设备 & 流媒体")
                                                  << QStringList{"每月 200 GB", "5 台设备 & 流媒体"};
        // One marker is taken off each line and no more: the last line loses its first dash and
        // keeps the second. The marker written 3、 has no blank after it, so a blank cannot be
        // required.
        QTest::newRow("one list marker each") << QStringLiteral("• 甲\n· 乙\n+ 丙\n* 丁\n- 戊\n1. 己\n2) 庚\n3、辛\n-- 壬")
                                              << QStringList{"甲", "乙", "丙", "丁", "戊", "己", "庚", "辛", "- 壬"};
        // Carriage returns end lines just as newlines do, alone or in pairs. A paragraph holding a
        // single space is trimmed to nothing and so gives no line.
        QTest::newRow("blank lines and ends dropped") << QStringLiteral("\r\n  甲  \r\n\r\n<p> </p>乙\r")
                                                      << QStringList{"甲", "乙"};
        // A null string has to give an empty list, not a list with one empty line.
        QTest::newRow("nothing") << QString() << QStringList{};
    }
    void introLinesFromPlanHtml()
    {
        QFETCH(QString, html);
        QFETCH(QStringList, lines);
        // Comparing whole lists checks the number and order of the lines as well as their text.
        QCOMPARE(introLines(html), lines);
    }

    // Each row states one price in three forms: rounded to a tenth, shared out per month and
    // rounded to a tenth, and exact to the cent. The period matters to the monthly form alone.
    void prices_data()
    {
        QTest::addColumn<qint64>("cents");
        QTest::addColumn<QString>("period");
        QTest::addColumn<QString>("shortText");
        QTest::addColumn<QString>("monthly");
        QTest::addColumn<QString>("summary");
        // Three years are 36 months, and 36000 / 36 = 1000 cents, shown as 10.0.
        QTest::newRow("three years") << qint64(36000) << QStringLiteral("three_year_price") << QStringLiteral("360.0")
                                     << QStringLiteral("10.0") << QStringLiteral("360.00");
        // With one month the share is the price itself: 19.99 rounds to 20.0 in both short forms,
        // while the summary keeps its cents.
        QTest::newRow("a month, cents") << qint64(1999) << QStringLiteral("month_price") << QStringLiteral("20.0")
                                        << QStringLiteral("20.0") << QStringLiteral("19.99");
        // 5000 / 3 is about 1666.7 cents, which rounds to 16.7.
        QTest::newRow("a quarter") << qint64(5000) << QStringLiteral("quarter_price") << QStringLiteral("50.0")
                                   << QStringLiteral("16.7") << QStringLiteral("50.00");
        // A traffic reset covers no months. The monthly form then has to be 0.0 and must not come
        // from a division by zero.
        QTest::newRow("no months: reset") << qint64(800) << QStringLiteral("reset_price") << QStringLiteral("8.0")
                                          << QStringLiteral("0.0") << QStringLiteral("8.00");
        QTest::newRow("free") << qint64(0) << QStringLiteral("year_price") << QStringLiteral("0.0")
                              << QStringLiteral("0.0") << QStringLiteral("0.00");
        // Half a tenth goes up however the yuan would fall in binary: 19.95 and 19.85 alike.
        QTest::newRow("half a tenth up: 19.95") << qint64(1995) << QStringLiteral("month_price") << QStringLiteral("20.0")
                                                << QStringLiteral("20.0") << QStringLiteral("19.95");
        // 1985 cents are 198.5 tenths, which go up to 199 and show as 19.9. Counting in whole
        // cents gives this exactly, where a binary 19.85 may lie just under the half.
        QTest::newRow("half a tenth up: 19.85") << qint64(1985) << QStringLiteral("month_price") << QStringLiteral("19.9")
                                                << QStringLiteral("19.9") << QStringLiteral("19.85");
        // 1950 / 3 = 650 cents, so the share is 6.5 with nothing left to round.
        QTest::newRow("a monthly share on the half") << qint64(1950) << QStringLiteral("quarter_price")
                                                     << QStringLiteral("19.5") << QStringLiteral("6.5") << QStringLiteral("19.50");
        QTest::newRow("one-off: no months") << qint64(1999) << QStringLiteral("onetime_price") << QStringLiteral("20.0")
                                            << QStringLiteral("0.0") << QStringLiteral("19.99");
    }

    // The fee is the fixed part plus a percentage of the total, in cents, with half a cent going
    // up. The casts in the rows are needed: Qt Test refuses a value whose type is not exactly that
    // of its column, and a bare 100 is an int.
    void handlingFees_data()
    {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("fixed");
        QTest::addColumn<double>("percent");
        QTest::addColumn<qint64>("fee");
        QTest::newRow("no fee") << qint64(4200) << qint64(0) << 0.0 << qint64(0);
        // A total of 0 carries no fee at all, not even the fixed 100 cents.
        QTest::newRow("nothing to pay") << qint64(0) << qint64(100) << 2.5 << qint64(0);
        // 0.6 % of 4200 is 25.2, which rounds down to 25.
        QTest::newRow("a percentage") << qint64(4200) << qint64(0) << 0.6 << qint64(25);
        // 2.5 % of 4200 is 105, and the fixed 100 makes it 205.
        QTest::newRow("both parts") << qint64(4200) << qint64(100) << 2.5 << qint64(205);
        // 0.1 % of 1500 is exactly 1.5, so this row tells rounding up at the half from cutting
        // off.
        QTest::newRow("half a cent up") << qint64(1500) << qint64(0) << 0.1 << qint64(2);
        // 2.8 % of 125 is 3.5, worked out in binary as 3.4999999999999996.
        QTest::newRow("a half that binary falls short of") << qint64(125) << qint64(0) << 2.8 << qint64(4);
        QTest::newRow("fixed only") << qint64(100) << qint64(30) << 0.0 << qint64(30);
    }
    void handlingFees()
    {
        QFETCH(qint64, total);
        QFETCH(qint64, fixed);
        QFETCH(double, percent);
        QFETCH(qint64, fee);
        // Inside this slot the variable hides the builder function of the same name. Only the two
        // fee members are set, since the fee is expected to follow from them and the total.
        PaymentMethod method;
        method.handlingFeeFixedCents = fixed;
        method.handlingFeePercent = percent;
        QCOMPARE(handlingFee(total, method), fee);
    }
    void prices()
    {
        QFETCH(qint64, cents);
        QFETCH(QString, period);
        QFETCH(QString, shortText);
        QFETCH(QString, monthly);
        QFETCH(QString, summary);
        QCOMPARE(shortPrice(cents), shortText);
        // The months come from periodMonths, so a wrong month count for a period key shows up here
        // too.
        QCOMPARE(monthlyPrice(cents, periodMonths(period)), monthly);
        QCOMPARE(twoDecimals(cents), summary);
    }

    // One row runs three rules in turn: which periods a set of plans offers, which tab stays
    // selected, and which period the sheet of the first plan opens with.
    void periodChoices_data()
    {
        QTest::addColumn<QList<Plan>>("plans");
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<QString>("keptTab");
        QTest::addColumn<QString>("sheetForFirst"); // empty: no sheet opens

        // The map sorts its keys by name, month before quarter before year. The expected lists run
        // from the longest period to the shortest, so they cannot come from walking the map.
        const Plan monthly = plan(1, {{"month_price", 1000}, {"quarter_price", 2700}, {"reset_price", 500}});
        const Plan yearly = plan(2, {{"year_price", 10000}, {"month_price", 1200}});
        const Plan resetOnly = plan(3, {{"reset_price", 500}});
        // With no tab chosen, the first offered period is kept, year_price. The first plan has no
        // yearly price, so its sheet opens with its own first period, quarter_price.
        QTest::newRow("standard order, union of plans") << QList<Plan>{monthly, yearly} << QString()
                                                        << QStringList{"year_price", "quarter_price", "month_price"}
                                                        << QStringLiteral("year_price") << QStringLiteral("quarter_price");
        QTest::newRow("a tab the plan lacks: its first period") << QList<Plan>{monthly, yearly} << QStringLiteral("year_price")
                                                                << QStringList{"year_price", "quarter_price", "month_price"}
                                                                << QStringLiteral("year_price") << QStringLiteral("quarter_price");
        QTest::newRow("a tab the plan has") << QList<Plan>{monthly, yearly} << QStringLiteral("month_price")
                                            << QStringList{"year_price", "quarter_price", "month_price"}
                                            << QStringLiteral("month_price") << QStringLiteral("month_price");
        // The yearly plan is gone from the list, so the remembered tab falls back to the first
        // period still offered.
        QTest::newRow("a tab no longer offered") << QList<Plan>{monthly} << QStringLiteral("year_price")
                                                 << QStringList{"quarter_price", "month_price"}
                                                 << QStringLiteral("quarter_price") << QStringLiteral("quarter_price");
        // A reset price is not a period one can subscribe to: nothing is offered, no tab remains
        // and no sheet opens.
        QTest::newRow("reset price alone offers nothing") << QList<Plan>{resetOnly} << QStringLiteral("month_price")
                                                          << QStringList{} << QString() << QString();
    }
    void periodChoices()
    {
        QFETCH(QList<Plan>, plans);
        QFETCH(QString, tab);
        QFETCH(QStringList, offered);
        QFETCH(QString, keptTab);
        QFETCH(QString, sheetForFirst);
        QCOMPARE(offeredPeriods(plans), offered);
        QCOMPARE(keptPeriodTab(offered, tab), keptTab);
        // The sheet gets the tab as remembered, not the kept one, and has to find its own
        // fallback. An absent period is turned into the empty string that the table uses for no
        // sheet. The plan list must not be empty.
        QCOMPARE(sheetPeriod(plans.first(), tab).value_or(QString()), sheetForFirst);
    }

    void changeTest_data()
    {
        QTest::addColumn<panel::SubscriptionRecord>("sub");
        QTest::addColumn<qint64>("planId");
        QTest::addColumn<QString>("period");
        QTest::addColumn<QList<OrderSummary>>("orders");
        QTest::addColumn<bool>("warns");

        // Statuses 1 and 3 count as done; 0 and 2 do not, so the two newest orders here must be
        // passed over. The newest done order of plan 1 is then month_price at 3000, and the newest
        // of any plan is quarter_price at 5000.
        const QList<OrderSummary> history{
            order(1, QStringLiteral("month_price"), 3, 3000), order(1, QStringLiteral("year_price"), 1, 1000),
            order(2, QStringLiteral("quarter_price"), 1, 5000), order(1, QStringLiteral("half_year_price"), 0, 9000),
            order(1, QStringLiteral("two_year_price"), 2, 8000)};
        // The row asks for another plan, which would warn by itself, so the reset has to be ruled
        // out first.
        QTest::newRow("reset never warns") << subscription(1, true) << qint64(2) << QStringLiteral("reset_price")
                                           << history << false;
        QTest::newRow("inactive subscription") << subscription(1, false) << qint64(2) << QStringLiteral("month_price")
                                               << history << false;
        QTest::newRow("no plan yet") << subscription(0, true) << qint64(2) << QStringLiteral("month_price") << history
                                     << false;
        // The period equals that of the newest done order of any plan, yet the change of plan
        // alone is enough to warn.
        QTest::newRow("another plan") << subscription(1, true) << qint64(2) << QStringLiteral("quarter_price")
                                      << history << true;
        QTest::newRow("same plan, same period as its newest done order")
            << subscription(1, true) << qint64(1) << QStringLiteral("month_price") << history << false;
        // Plan 1 was bought by the year before, at 1000, but the newer monthly order decides.
        QTest::newRow("same plan, another period") << subscription(1, true) << qint64(1) << QStringLiteral("year_price")
                                                   << history << true;
        // Nothing in the history belongs to plan 7, so the comparison falls back to the
        // quarter_price order at 5000, which matches.
        QTest::newRow("no done order of the plan: the newest of any")
            << subscription(7, true) << qint64(7) << QStringLiteral("quarter_price") << history << false;
        // The sole order is unpaid, so there is no period to compare with, and the doubt goes to
        // warning.
        QTest::newRow("no done order at all") << subscription(1, true) << qint64(1) << QStringLiteral("month_price")
                                              << QList<OrderSummary>{order(1, QStringLiteral("month_price"), 0, 1)}
                                              << true;
        // The reset at time 9 is done and newer, but has to be skipped so that the monthly order
        // at time 1 is compared.
        QTest::newRow("a newer traffic reset is no period")
            << subscription(1, true) << qint64(1) << QStringLiteral("month_price")
            << QList<OrderSummary>{order(1, QStringLiteral("reset_price"), 3, 9), order(1, QStringLiteral("month_price"), 1, 1)}
            << false;
        QTest::newRow("blank periods do not count")
            << subscription(1, true) << qint64(1) << QStringLiteral("month_price")
            << QList<OrderSummary>{order(1, QStringLiteral("  "), 1, 9), order(1, QStringLiteral("month_price"), 1, 1)}
            << false;
    }
    void changeTest()
    {
        QFETCH(panel::SubscriptionRecord, sub);
        QFETCH(qint64, planId);
        QFETCH(QString, period);
        QFETCH(QList<OrderSummary>, orders);
        QFETCH(bool, warns);
        QCOMPARE(changeNeedsWarning(sub, planId, period, orders), warns);
    }

    // The kind travels as an int and is cast back in the test. The url is filled just for a remote
    // icon; the other kinds expect it empty.
    void paymentMethodIcons_data()
    {
        QTest::addColumn<PaymentMethod>("m");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("url");
        QTest::newRow("alipay by code") << method(1, QStringLiteral("扫码"), QStringLiteral("AlipayF2F")) << int(MethodIcon::Alipay) << QString();
        // Either the payment code or the display name can settle the icon. The code here names no
        // wallet, so the name has to do it.
        QTest::newRow("alipay by name") << method(1, QStringLiteral("支付宝"), QStringLiteral("EPay")) << int(MethodIcon::Alipay) << QString();
        QTest::newRow("wechat by code") << method(1, QStringLiteral("扫码"), QStringLiteral("WechatPayNative")) << int(MethodIcon::Wechat) << QString();
        QTest::newRow("weixin, wxpay") << method(1, QStringLiteral("WxPay"), QStringLiteral("MGate")) << int(MethodIcon::Wechat) << QString();
        QTest::newRow("wechat by name") << method(1, QStringLiteral("微信"), QStringLiteral("EPay")) << int(MethodIcon::Wechat) << QString();
        // A name holding both wallets gets the one that is looked for first.
        QTest::newRow("alipay before wechat") << method(1, QStringLiteral("支付宝/微信"), QStringLiteral("EPay")) << int(MethodIcon::Alipay) << QString();
        // The address is trimmed, and its scheme accepted in capitals, but its spelling is passed
        // on unchanged.
        QTest::newRow("the panel's own icon") << method(1, QStringLiteral("USDT"), QStringLiteral("EPay"), QStringLiteral(" HTTPS://pay.example/usdt.png "))
                                              << int(MethodIcon::Remote) << QStringLiteral("HTTPS://pay.example/usdt.png");
        QTest::newRow("a relative icon is not fetched") << method(1, QStringLiteral("USDT"), QStringLiteral("EPay"), QStringLiteral("/img/usdt.png"))
                                                        << int(MethodIcon::Neutral) << QString();
        QTest::newRow("nothing known") << method(1, QStringLiteral("银行卡"), QStringLiteral("Stripe")) << int(MethodIcon::Neutral) << QString();
    }
    void paymentMethodIcons()
    {
        QFETCH(PaymentMethod, m);
        QFETCH(int, kind);
        QFETCH(QString, url);
        QCOMPARE(paymentMethodIcon(m), (MethodIcon{MethodIcon::Kind(kind), url}));
    }

    // CheckoutStep is filled by position: whether the order is paid, the text to show as a QR
    // code, the address of a page to open. At most one of the three is set in each row.
    void checkout_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("data");
        QTest::addColumn<CheckoutStep>("step");
        QTest::newRow("paid from the balance") << -1 << QStringLiteral("true") << CheckoutStep{true, {}, {}};
        QTest::newRow("QR content, trimmed") << 0 << QStringLiteral(" weixin://wxpay/bizpayurl?pr=x ")
                                             << CheckoutStep{false, QStringLiteral("weixin://wxpay/bizpayurl?pr=x"), {}};
        // For type 0 the type wins over the look of the data, so a web address is still drawn as a
        // code.
        QTest::newRow("QR content that is an address stays a QR code")
            << 0 << QStringLiteral("https://qr.alipay.com/x") << CheckoutStep{false, QStringLiteral("https://qr.alipay.com/x"), {}};
        QTest::newRow("payment page, scheme in capitals") << 1 << QStringLiteral("HTTPS://pay.example/p?id=1")
                                                          << CheckoutStep{false, {}, QStringLiteral("HTTPS://pay.example/p?id=1")};
        // A page that is no web address cannot be opened as one and is offered as a QR code
        // instead.
        QTest::newRow("a page type that is not an address") << 1 << QStringLiteral("alipays://platformapi")
                                                            << CheckoutStep{false, QStringLiteral("alipays://platformapi"), {}};
        QTest::newRow("an unknown type with an address") << 2 << QStringLiteral("http://pay.example")
                                                         << CheckoutStep{false, {}, QStringLiteral("http://pay.example")};
        // Blank data gives a default step: not paid, no code and no page.
        QTest::newRow("nothing to show") << 1 << QStringLiteral("  ") << CheckoutStep{};
    }
    void checkout()
    {
        QFETCH(int, type);
        QFETCH(QString, data);
        QFETCH(CheckoutStep, step);
        QCOMPARE(checkoutStep({type, data}), step);
    }

    void checkoutMethods()
    {
        // The ids 7 and 9 are neither list positions nor the fallback id 1, so returning a wrong
        // kind of number would show.
        const QList<PaymentMethod> methods{method(7, QStringLiteral("支付宝"), QStringLiteral("AlipayF2F")),
                                           method(9, QStringLiteral("微信"), QStringLiteral("WechatPayNative"))};
        QCOMPARE(checkoutMethod(0, methods, std::nullopt), std::optional<qint64>(7));
        // A free order still needs some method id, and with no methods at hand it is 1.
        QCOMPARE(checkoutMethod(0, {}, std::nullopt), std::optional<qint64>(1));
        QCOMPARE(checkoutMethod(0, methods, 9), std::optional<qint64>(7)); // free: the first, whatever is chosen
        QCOMPARE(checkoutMethod(500, methods, 9), std::optional<qint64>(9));
        // When money is due and nothing is chosen there is no answer: the first method must not be
        // picked silently.
        QCOMPARE(checkoutMethod(500, methods, std::nullopt), std::nullopt);
    }

    // Rows are compared in their order on the card: total, surplus, balance, discount. The later
    // details are copies of earlier ones, so a change to sub also reaches the cases below it.
    void orderSummaryCard_data()
    {
        QTest::addColumn<OrderDetail>("detail");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QList<SummaryRow>>("rows");
        OrderDetail sub;
        sub.planName = QStringLiteral("高级套餐");
        sub.period = QStringLiteral("year_price");
        sub.listPriceCents = 36000;
        sub.balanceAmountCents = 1000;
        QTest::newRow("subscription: surplus and balance always, no discount")
            << sub << QStringLiteral("高级套餐")
            << QList<SummaryRow>{{"订阅总价", "¥360.00"}, {"旧订阅折抵金额", "¥0.00"}, {"余额支付", "¥10.00"}};
        // Takes over the plan name and the balance of 1000 cents. Only the period and two amounts
        // differ, which also changes the label of the total row.
        OrderDetail reset = sub;
        reset.period = QStringLiteral("reset_price");
        reset.listPriceCents = 800;
        reset.discountAmountCents = 150;
        QTest::newRow("reset: no surplus row at 0, discount above 0")
            << reset << QStringLiteral("高级套餐-重置流量")
            << QList<SummaryRow>{{"重置流量", "¥8.00"}, {"余额支付", "¥10.00"}, {"优惠折扣", "¥1.50"}};
        // A name of blanks counts as missing: the title falls back to a general word and drops the
        // reset suffix as well. A surplus of 250 now earns its row, and a discount of 0 loses its
        // own.
        OrderDetail nameless = reset;
        nameless.planName = QStringLiteral("  ");
        nameless.surplusAmountCents = 250;
        nameless.discountAmountCents = 0;
        QTest::newRow("reset with surplus, no name")
            << nameless << QStringLiteral("订单")
            << QList<SummaryRow>{{"重置流量", "¥8.00"}, {"旧订阅折抵金额", "¥2.50"}, {"余额支付", "¥10.00"}};
    }
    void orderSummaryCard()
    {
        QFETCH(OrderDetail, detail);
        QFETCH(QString, title);
        QFETCH(QList<SummaryRow>, rows);
        QCOMPARE(summaryTitle(detail), title);
        QCOMPARE(summaryRows(detail), rows);
    }

    // Whole traffic from 100 GB prints without a decimal, while 8.0 keeps one. A part that is
    // missing, such as traffic 0, takes its separator with it.
    void orderDisplay_data()
    {
        QTest::addColumn<QString>("planName");
        QTest::addColumn<QString>("period");
        QTest::addColumn<double>("traffic");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("standard period, whole traffic") << QStringLiteral(" 高级套餐 ") << QStringLiteral("year_price") << 100.0
                                                        << QStringLiteral("高级套餐 (1年)") << QStringLiteral("1年 · 100 GB / 月");
        QTest::newRow("reset, fractional traffic") << QStringLiteral("基础") << QStringLiteral("reset_price") << 50.5
                                                   << QStringLiteral("基础 (重置流量)") << QStringLiteral("重置流量 · 50.5 GB / 月");
        QTest::newRow("a one-off price") << QStringLiteral("基础") << QStringLiteral("onetime_price") << 0.0
                                         << QStringLiteral("基础 (一次性)") << QStringLiteral("一次性");
        QTest::newRow("an unknown period key as it is") << QStringLiteral("基础") << QStringLiteral("weekly_price") << 0.0
                                                        << QStringLiteral("基础 (weekly_price)") << QStringLiteral("weekly_price");
        // A blank period is treated like none: the title becomes a dash, and the subtitle stays
        // empty.
        QTest::newRow("nothing known") << QString() << QStringLiteral(" ") << 0.0 << QStringLiteral("—") << QString();
        QTest::newRow("traffic alone, below 100") << QString() << QString() << 8.0 << QStringLiteral("—")
                                                  << QStringLiteral("8.0 GB / 月");
        QTest::newRow("large traffic unchanged") << QStringLiteral("企业") << QStringLiteral("month_price") << 1024.5
                                                 << QStringLiteral("企业 (1个月)") << QStringLiteral("1个月 · 1024.5 GB / 月");
    }
    void orderDisplay()
    {
        QFETCH(QString, planName);
        QFETCH(QString, period);
        QFETCH(double, traffic);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        QCOMPARE(orderTitle(planName, period), title);
        QCOMPARE(orderSubtitle(period, traffic), subtitle);
    }

    void orderDates()
    {
        // 2025-01-01 00:30 in Beijing is still 2024 in UTC.
        const qint64 ms = 1735662600000;
        QCOMPARE(orderDate(ms, QTimeZone("Asia/Shanghai")), QStringLiteral("2025-01-01 00:30"));
        QCOMPARE(orderDate(ms), QStringLiteral("2025-01-01 00:30")); // the suite's own zone
        QCOMPARE(orderDate(ms, QTimeZone::utc()), QStringLiteral("2024-12-31 16:30"));
        // Zero and negative times mean no date, so they must not print as a day around 1970.
        QCOMPARE(orderDate(0), QStringLiteral("—"));
        QCOMPARE(orderDate(-5), QStringLiteral("—"));
        QCOMPARE(planTraffic(-1), QStringLiteral("—"));
    }

    // Labels and filters are grouped separately: status 4 has a label of its own but is listed
    // under cancelled, and an unknown status is treated as cancelled in both.
    void statusGroupsAndFilters_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QStringList>("filters"); // every filter that lists it
        QTest::newRow("awaiting payment") << 0 << QStringLiteral("待支付") << QStringList{"all", "pending"};
        QTest::newRow("opening") << 1 << QStringLiteral("已完成") << QStringList{"all", "completed"};
        QTest::newRow("cancelled") << 2 << QStringLiteral("已取消") << QStringList{"all", "cancelled"};
        QTest::newRow("done") << 3 << QStringLiteral("已完成") << QStringList{"all", "completed"};
        QTest::newRow("credited against a plan change") << 4 << QStringLiteral("已折抵") << QStringList{"all", "cancelled"};
        QTest::newRow("unknown") << -1 << QStringLiteral("已取消") << QStringList{"all", "cancelled"};
    }
    void statusGroupsAndFilters()
    {
        QFETCH(int, status);
        QFETCH(QString, label);
        QFETCH(QStringList, filters);
        QCOMPARE(statusLabel(status), label);
        QStringList passing;
        // No row expects refunded, so a filter name the rules do not know has to let nothing pass.
        // The order of this list must match the order of names in the table.
        for (const QString &filter : {QStringLiteral("all"), QStringLiteral("pending"), QStringLiteral("completed"),
                                      QStringLiteral("cancelled"), QStringLiteral("refunded")}) {
            if (passesFilter(status, filter)) {
                passing << filter;
            }
        }
        QCOMPARE(passing, filters);
    }
};

// The macro's main creates a QCoreApplication, so no display is needed. The .moc include after it
// is required because a class with Q_OBJECT is defined in a source file.
QTEST_GUILESS_MAIN(TestCommerceRules)
#include "tst_commerce_rules.moc"
