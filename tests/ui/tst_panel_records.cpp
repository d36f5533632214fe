// The reading rules and records of the panel calls, over canned bodies.

#include "connection/line.h"
#include "panel/account_api.h"
#include "panel/commerce_api.h"
#include "panel/support_api.h"
#include "panel/endpoints.h"
#include "panel/panel_client.h"
#include "panel/panel_errors.h"
#include "panel/panel_parse.h"

#include "tst_panel_records.h"

#include <QTest>

#include <functional>
#include <limits>

using namespace vexil;
using namespace vexil::panel;

namespace {
// Parses with exceptions on, so a slip in a literal of this file stops the test instead of passing
// as an odd value.
Json j(const char *text) { return Json::parse(text); }
// A fixed clock for the subscription records. Whether a plan is active depends on it: an expiry of
// 1767225600 lies a year ahead, 1700000000 lies in the past, whatever day the suite runs.
const qint64 kNow = 1735689600000; // 2025-01-01T00:00:00Z
}

void TestPanelRecords::sharedRules()
{
    // The three spellings of the line break each become a newline, other tags vanish, &nbsp; turns
    // into a plain space, and the ends are trimmed last.
    QCOMPARE(plainText(QStringLiteral(" <p>Hello<br>world<BR />x<br/>y</p>&nbsp;<b>!</b> ")), QStringLiteral("Hello\nworld\nx\ny !"));
    // Entries are trimmed, the empty one and the null are dropped, and the number 3 is kept as
    // text. The cast gives the temporary an address; it lives until the end of the full
    // expression.
    QCOMPARE(textList(&(const Json &)j(R"([" a ", "", 3, null])")), QStringList({"a", "3"}));
    const Json notList = j(R"("a,b")");
    // A text is not split at its commas: anything but an array gives an empty list.
    QCOMPARE(textList(&notList), QStringList());
    const Json values = j(R"({"n": 12, "t": "12.5", "z": 0, "neg": -3, "bad": "x", "one": "1", "yes": true, "num1": 1, "two": 2, "sec": 1700000000, "ms": 1700000000000, "secText": "1700000000"})");
    // An amount is never negative and never an error: text with a number in it counts, while -3,
    // "x" and a missing key all give 0.
    QCOMPARE(amount(member(values, "n")), 12.0);
    QCOMPARE(amount(member(values, "t")), 12.5);
    QCOMPARE(amount(member(values, "neg")), 0.0);
    QCOMPARE(amount(member(values, "bad")), 0.0);
    QCOMPARE(amount(member(values, "missing")), 0.0);
    // The size of the number tells seconds from milliseconds: 1700000000 is multiplied by 1000,
    // 1700000000000 is left alone, and both name the same instant. Zero stays 0, which stands for
    // no time at all.
    QCOMPARE(panelTimeMs(member(values, "sec")), qint64(1700000000000));
    QCOMPARE(panelTimeMs(member(values, "ms")), qint64(1700000000000));
    QCOMPARE(panelTimeMs(member(values, "secText")), qint64(1700000000000));
    QCOMPARE(panelTimeMs(member(values, "z")), qint64(0));
    // Only true, 1 and "1" count as set. Being nonzero is not enough, as the 2 in the next check
    // shows.
    QVERIFY(flag(member(values, "one")) && flag(member(values, "yes")) && flag(member(values, "num1")));
    QVERIFY(!flag(member(values, "two")) && !flag(member(values, "missing")) && !flag(member(values, "z")));
    // A plus sign must become %2B, since a server may read a bare one as a space, and a space
    // becomes %20. The marks ~*'()! stay as they are, and the Chinese character is encoded as its
    // three UTF-8 bytes.
    QCOMPARE(percentEncode(QStringLiteral("a+b/c=d e~*'()!中")), QStringLiteral("a%2Bb%2Fc%3Dd%20e~*'()!%E4%B8%AD"));
}

// The rule is strict about types: the number 0 in "status" or a real false in "success" marks a
// failure, while "0" as text and success 0 pass. A body of blanks or an array passes too, but a
// bare number is refused although it is valid JSON.
void TestPanelRecords::envelope_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("error"); // empty: passes; "plain": a plain error
    QTest::newRow("empty passes") << "  " << "";
    QTest::newRow("status 0 with msg") << R"({"status":0,"msg":" 余额不足 "})" << "余额不足";
    QTest::newRow("message wins over msg") << R"({"status":0,"message":"a","msg":"b"})" << "a";
    QTest::newRow("null message falls back to msg") << R"({"status":0,"message":null,"msg":"b"})" << "b";
    QTest::newRow("status 0 without text") << R"({"status":0})" << "error";
    QTest::newRow("success false") << R"({"success":false,"message":"no"})" << "no";
    QTest::newRow("status as text passes") << R"({"status":"0","data":1})" << "";
    QTest::newRow("success 0 passes") << R"({"success":0})" << "";
    QTest::newRow("array passes") << R"([1,2])" << "";
    QTest::newRow("not JSON") << "<html>" << "plain";
    QTest::newRow("a bare number") << "42" << "plain";
}
void TestPanelRecords::envelope()
{
    QFETCH(QString, body);
    QFETCH(QString, error);
    try {
        // Returns nothing and reports a failure by throwing, so reaching the next line means that
        // the body passed.
        checkEnvelope(body);
        QVERIFY2(error.isEmpty(), "passed but should not");
    } catch (const PassportApiError &e) {
        QCOMPARE(e.message(), error);
        // The failure was read from the body, not from an HTTP status, so the error carries no
        // code.
        QVERIFY(!e.httpCode());
    } catch (const PlainError &) {
        QCOMPARE(error, QStringLiteral("plain"));
    }
    // These two do not depend on the row. Text is trimmed, and an empty body gives an empty
    // message, not an exception.
    QCOMPARE(bodyMessage(QStringLiteral(R"({"message":" gone "})")), QStringLiteral("gone"));
    QCOMPARE(bodyMessage(QString()), QString());
}

// The decision is made on the wording, without regard to case and with any run of spaces inside
// "timed out". The last two rows come over the bridge as well, but they report a bad request that
// trying another address would not mend.
void TestPanelRecords::networkErrors_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("network");
    QTest::newRow("bridge connect") << "connect_failed: Couldn't connect to server" << true;
    QTest::newRow("timeout") << "Operation TIMEOUT" << true;
    QTest::newRow("timed  out") << "connection timed   out" << true;
    QTest::newRow("dns") << "DNS lookup failed" << true;
    QTest::newRow("resolve") << "could not resolve host" << true;
    QTest::newRow("fetch") << "Failed to fetch" << true;
    QTest::newRow("invalid url") << "invalid_url: missing host" << false;
    QTest::newRow("invalid method") << "invalid_method: invalid HTTP method" << false;
}
void TestPanelRecords::networkErrors()
{
    QFETCH(QString, text);
    QFETCH(bool, network);
    // The classifier takes an exception_ptr, so each error is wrapped first and its type can take
    // part in the decision.
    QCOMPARE(isNetworkError(std::make_exception_ptr(BridgeError(text))), network);
    // The type outweighs the text: an answer from the panel is no network error even when its
    // message reads "Operation TIMEOUT" and its status is 502.
    QVERIFY(!isNetworkError(std::make_exception_ptr(PassportApiError(text, 502))));
}

void TestPanelRecords::endpointDocuments_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<QStringList>("addresses");
    // A comma before the closing bracket is forgiven, even with a space before it and a line break
    // after it. Strict JSON would refuse the document.
    QTest::newRow("trailing comma") << "{\"api\": [\"1.2.3.4\", \"5.6.7.8\" ,\n ]}" << QStringList{"1.2.3.4", "5.6.7.8"};
    QTest::newRow("filter keeps order and duplicates")
        << R"({"api": ["1.2.3", " 9.9.9.9 ", "1.2.3.4.5", "256.1.1.1", "9.9.9.9", "panel.example", "::1", 7], "other": 1})"
        << QStringList{"9.9.9.9", "9.9.9.9"};
    // A readable document without a usable list is not an error: it gives no addresses, here and
    // in the next row.
    QTest::newRow("no api") << R"({"ips": ["1.1.1.1"]})" << QStringList{};
    QTest::newRow("api not an array") << R"({"api": "1.1.1.1"})" << QStringList{};
}
void TestPanelRecords::endpointDocuments()
{
    QFETCH(QString, document);
    QFETCH(QStringList, addresses);
    QCOMPARE(parseEndpointDocument(document), addresses);
    // The leniency ends at one trailing comma; two in a row still make the document unreadable.
    QVERIFY_THROWS_EXCEPTION(PlainError, parseEndpointDocument(QStringLiteral("{\"api\": [1,,]}")));
    // A configured list replaces the fallback as a whole, so "x" does not appear in the result.
    // The blank piece between the two commas is dropped and the rest is trimmed.
    QCOMPARE(endpointDocumentUrls(QStringLiteral(" https://a/config.json, ,https://b/config.json "), {"x"}),
             QStringList({"https://a/config.json", "https://b/config.json"}));
    // A setting of nothing but blanks counts as not set.
    QCOMPARE(endpointDocumentUrls(QStringLiteral("  "), {"https://fallback/config.json"}),
             QStringList({"https://fallback/config.json"}));
}

// A message under "errors" is preferred because it tells the user which input was wrong, while the
// top-level text is general. Where a field has an empty list, the top-level text is used after
// all.
void TestPanelRecords::errorAnswers_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("message");
    QTest::newRow("validation: the first field's message")
        << R"({"message":"The given data was invalid.","errors":{"email":["邮箱格式不正确","x"],"password":["密码太短"]}})"
        << "邮箱格式不正确";
    QTest::newRow("validation without field messages") << R"({"message":"The given data was invalid.","errors":{"email":[]}})"
                                                        << "The given data was invalid.";
    QTest::newRow("a field message as a text") << R"({"message":"bad","errors":{"code":"验证码错误"}})" << "验证码错误";
    QTest::newRow("plain message") << R"({"message":"余额不足"})" << "余额不足";
    // A page from a gateway gives an empty message and no exception, so this can be called on the
    // body of any failed request.
    QTest::newRow("not JSON") << "<html>502</html>" << "";
}
void TestPanelRecords::errorAnswers()
{
    QFETCH(QString, body);
    QFETCH(QString, message);
    QCOMPARE(bodyMessage(body), message);
}

void TestPanelRecords::signIn()
{
    // Without a token the sign-in still succeeds and the token is left empty; auth_data is the
    // part it cannot do without.
    SignInResult r = SignInResult::fromBody(QStringLiteral(R"({"data":{"auth_data":"Bearer abc"}})"));
    QCOMPARE(r.authData, QStringLiteral("Bearer abc"));
    QCOMPARE(r.token, QString());
    r = SignInResult::fromBody(QStringLiteral(R"({"token":"t0k","auth_data":"Bearer x"})")); // read from the root
    QCOMPARE(r.token, QStringLiteral("t0k"));
    // A token alone is not enough. An empty auth_data is treated like a missing one, so no caller
    // ends up with a session that has nothing to authorise with.
    try {
        SignInResult::fromBody(QStringLiteral(R"({"data":{"token":"t","auth_data":""}})"));
        QFAIL("an empty auth_data was accepted");
    } catch (const PassportApiError &e) {
        QCOMPARE(e.message(), QStringLiteral("missing auth_data"));
    }
    // An unreadable body raises the other error type: PlainError is about the answer as such,
    // PassportApiError about what it says or lacks.
    QVERIFY_THROWS_EXCEPTION(PlainError, SignInResult::fromBody(QStringLiteral("<html>")));
}

// No family is passed for these rows, so they show how a record is read while the kind of panel is
// not known.
void TestPanelRecords::subscription_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("active");
    QTest::addColumn<qint64>("resetPrice");
    QTest::addColumn<QString>("planName");
    // 1767225600 is midnight UTC on 1 January 2026, 08:00 the same day in Beijing. Used traffic
    // equals the allowance here (1 + 2 = 3) and the plan is still active: the flag does not follow
    // the traffic.
    QTest::newRow("seconds")
        << R"({"data":{"plan":{"id":3,"name":" Pro ","reset_price":500},"expired_at":1767225600,"u":1,"d":2,"transfer_enable":3}})"
        << "2026-01-01" << true << qint64(500) << "Pro";
    QTest::newRow("milliseconds") << R"({"data":{"plan":{"id":3,"name":"Pro"},"expired_at":1767225600000}})"
                                  << "2026-01-01" << true << qint64(0) << "Pro";
    // The label is the user's own date (this suite runs in Beijing time): 22:13 UTC is the next morning there.
    QTest::newRow("expired") << R"({"plan_name":"Old","expired_at":1700000000})" << "2023-11-15" << false << qint64(0) << "Old";
    // 1767198600 is 16:30 UTC on 31 December 2025. Eight hours on it is 00:30 on 1 January, so a
    // label made from the UTC date would be a day early.
    QTest::newRow("00:30 in Beijing") << R"({"data":{"plan":{"id":3,"name":"Pro"},"expired_at":1767198600}})"
                                      << "2026-01-01" << true << qint64(0) << "Pro";
    // With neither a plan nor an end there is no subscription: the label is empty and the record
    // is inactive. The same null under a plan means the opposite, as the per-family rows show.
    QTest::newRow("null expiry") << R"({"data":{"expired_at":null}})" << "" << false << qint64(0) << "";
    // A reset_price of 0 counts as not given, so the price table is asked next. Its reset_traffic
    // is in yuan: 15 becomes 1500 cents.
    QTest::newRow("reset from prices, whole yuan")
        << R"({"data":{"plan":{"reset_price":0,"prices":{"reset_traffic":15}}}})" << "" << false << qint64(1500) << "";
    QTest::newRow("reset as a text with a fraction")
        << R"({"data":{"plan":{"prices":{"reset":"6.5"}}}})" << "" << false << qint64(650) << "";
    // Inside the table the key matters: under "reset_price" the 1500 is taken as cents and is not
    // multiplied by 100 again.
    QTest::newRow("reset already cents") << R"({"data":{"plan":{"prices":{"reset_price":1500}}}})" << "" << false << qint64(1500) << "";
    QTest::newRow("reset 9.9 yuan") << R"({"data":{"plan":{"prices":{"reset_traffic":9.9}}}})" << "" << false << qint64(990) << "";
    // (no escaped quote inside a raw string: moc cannot read those)
    QTest::newRow("prices as a JSON text") << "{\"data\":{\"plan\":{\"prices\":\"{\\\"reset\\\":5}\"}}}" << "" << false << qint64(0) << "";
    // A null name is treated like a missing one, and the name beside the plan takes its place.
    QTest::newRow("plan name falls back") << R"({"data":{"plan":{"id":1,"name":null},"plan_name":"Top"}})" << "" << false << qint64(0) << "Top";
}
void TestPanelRecords::subscription()
{
    QFETCH(QString, body);
    QFETCH(QString, label);
    QFETCH(bool, active);
    QFETCH(qint64, resetPrice);
    QFETCH(QString, planName);
    const SubscriptionRecord r = SubscriptionRecord::fromBody(body, kNow);
    QCOMPARE(r.expireDateLabel, label);
    QCOMPARE(r.isActive, active);
    QCOMPARE(r.resetPriceCents, resetPrice);
    QCOMPARE(r.planName, planName);
}

void TestPanelRecords::subscriptionNumbers()
{
    // Numbers may come as text in any of these fields: "7", "1024" and "1767225600" read like
    // plain numbers, and the last one is turned into milliseconds.
    const SubscriptionRecord r = SubscriptionRecord::fromBody(
        QStringLiteral(R"({"data":{"plan_id":"7","u":"1024","d":2048,"transfer_enable":107374182400,"reset_day":15,"next_reset_at":"1767225600"}})"), kNow);
    QCOMPARE(r.planId, qint64(7));
    QCOMPARE(r.uploadBytes, qint64(1024));
    QCOMPARE(r.downloadBytes, qint64(2048));
    QCOMPARE(r.transferEnableBytes, qint64(107374182400));
    // The single "reset_day" value fills both fields at this stage, so each of them holds 15.
    QCOMPARE(r.resetDay, 15);
    QCOMPARE(r.resetDaysLeft, 15);
    QCOMPARE(r.nextResetAtMillis, qint64(1767225600000));
}

// Every board panel sends "reset_day" as the days left until the reset
// (UserService::getResetDay; null when the plan never resets or has no end);
// the cycle is worked out from it later. Xboard's plan model keeps "prices"
// in yuan, V2Board's plan columns are cents. Both treat a null "expired_at"
// under a plan as never ending. Now is 2025-01-01 08:00 in Beijing.
void TestPanelRecords::subscriptionPerFamily_data()
{
    // Minus one stands for "not known" in both number columns, because 0 is a value that a panel
    // could really send.
    QTest::addColumn<bool>("v2board");
    QTest::addColumn<QString>("data");
    QTest::addColumn<int>("daysLeft");
    QTest::addColumn<int>("method");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("active");
    QTest::addColumn<bool>("renewable");
    QTest::addColumn<qint64>("resetPrice");
    // The plan object is left open: the text put in for %1 must close it and may then go on with
    // keys beside it. That is why each argument has an extra brace before "reset_day".
    const QString plan = QStringLiteral(R"("plan_id":1,"expired_at":1767225600,"plan":{"id":1,"name":"P",%1)");
    QTest::newRow("Xboard: days left, method 1, 100.0 yuan")
        << false << plan.arg(R"("reset_traffic_method":1,"renew":true,"prices":{"monthly":15.0,"reset_traffic":100.0}},"reset_day":4)")
        << 4 << 1 << "2026-01-01" << true << true << qint64(10000);
    // A whole 150 from a newer panel is still yuan and gives 15000 cents; its size must not make
    // it pass for cents. The count arrives as the text "4", and without a "renew" key the plan can
    // be renewed.
    QTest::newRow("Xboard: whole yuan of 150")
        << false << plan.arg(R"("prices":{"reset_traffic":150}},"reset_day":"4")") << 4 << -1 << "2026-01-01" << true
        << true << qint64(15000);
    // A null "reset_day" becomes -1, not 0, which would claim that the reset is due today.
    QTest::newRow("Xboard: renewals closed")
        << false << plan.arg(R"("renew":false,"prices":{}},"reset_day":null)") << -1 << -1 << "2026-01-01" << true
        << false << qint64(0);
    // On this family reset_price is already in cents, so 1000 stays 1000. The 0 in "renew" closes
    // renewals just as false does in the row above.
    QTest::newRow("V2Board: renew 0, reset_price in cents")
        << true << plan.arg(R"("renew":0,"reset_price":1000,"reset_traffic_method":null},"reset_day":30)") << 30 << -1
        << "2026-01-01" << true << false << qint64(1000);
    // A count longer than a month is kept as it is: 364 must not be cut to the range of a calendar
    // day.
    QTest::newRow("V2Board: yearly kind, a long count")
        << true << plan.arg(R"("renew":1,"reset_traffic_method":3},"reset_day":364)") << 364 << 3 << "2026-01-01" << true
        << true << qint64(0);
    // A plan with a null expiry is active and gets a fixed label in place of a date. The price
    // rule still holds: 9.9 yuan gives 990 cents.
    QTest::newRow("lifetime plan: no end, no reset count")
        << false << R"("plan_id":2,"expired_at":null,"plan":{"id":2,"name":"L","prices":{"reset_traffic":9.9}},"reset_day":null)"
        << -1 << -1 << "长期有效" << true << true << qint64(990);
    QTest::newRow("lifetime on V2Board") << true << R"("plan_id":2,"expired_at":null,"plan":{"id":2,"name":"L","reset_price":500})" << -1 << -1
                                         << "长期有效" << true << true << qint64(500);
    // A negative count says nothing usable, so it is read as not known and does not spoil the rest
    // of the record.
    QTest::newRow("nonsense count") << false << plan.arg(R"("prices":{}},"reset_day":-3)") << -1 << -1 << "2026-01-01"
                                    << true << true << qint64(0);
}
void TestPanelRecords::subscriptionPerFamily()
{
    QFETCH(bool, v2board);
    QFETCH(QString, data);
    QFETCH(int, daysLeft);
    QFETCH(int, method);
    QFETCH(QString, label);
    QFETCH(bool, active);
    QFETCH(bool, renewable);
    QFETCH(qint64, resetPrice);
    // The row holds only the inside of "data" and is wrapped here. The family decides how the
    // reset price is read, so the same body may give different cents for the two.
    const SubscriptionRecord r = SubscriptionRecord::fromBody(QStringLiteral("{\"data\":{%1}}").arg(data), kNow,
        v2board ? PanelClient::ApiFamily::V2Board : PanelClient::ApiFamily::Newer);
    QCOMPARE(r.resetDaysLeft, daysLeft);
    QCOMPARE(r.resetMethod, method);
    QCOMPARE(r.expireDateLabel, label);
    QCOMPARE(r.isActive, active);
    // The label column already tells the lifetime rows from the others, so they need no column of
    // their own.
    QCOMPARE(r.lifetime, label == QStringLiteral("长期有效"));
    QCOMPARE(r.renewable, renewable);
    QCOMPARE(r.resetPriceCents, resetPrice);
    // The days left are never taken for the instant of the reset.
    QCOMPARE(r.nextResetAtMillis, qint64(0));
}

// getSubscribe carries the account's client token as it stands now.
void TestPanelRecords::subscriptionToken()
{
    const SubscriptionRecord r = SubscriptionRecord::fromBody(
        QStringLiteral(R"({"data":{"plan_id":1,"token":" 9f8e7d6c5b4a ","subscribe_url":"x"}})"), kNow);
    // The token is trimmed, and an answer without one gives an empty text, so a caller can tell
    // that there is nothing to take over.
    QCOMPARE(r.token, QStringLiteral("9f8e7d6c5b4a"));
    QCOMPARE(SubscriptionRecord::fromBody(QStringLiteral(R"({"data":{"plan_id":1}})"), kNow).token, QString());
}

// Values outside the signed 64-bit range are held at its nearest end. A wrapped or undefined
// conversion could turn a huge allowance into a negative one.
void TestPanelRecords::numbersBeyond64Bits_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<qint64>("bytes");
    const qint64 most = std::numeric_limits<qint64>::max();
    QTest::newRow("1e19") << "1e19" << most;
    // This fits an unsigned 64-bit integer, so the JSON library keeps it whole; a plain cast to
    // the signed type would give -1.
    QTest::newRow("2^64 - 1") << "18446744073709551615" << most;
    QTest::newRow("1e300") << "1e300" << most;
    // The lower end is held as well. Byte counts read by this rule are not raised to zero, unlike
    // the amounts in sharedRules().
    QTest::newRow("-1e300") << "-1e300" << std::numeric_limits<qint64>::min();
    QTest::newRow("as a text") << "\"1e300\"" << most;
    QTest::newRow("largest int64") << "9223372036854775807" << most;
    QTest::newRow("ordinary") << "107374182400" << qint64(107374182400);
}
void TestPanelRecords::numbersBeyond64Bits()
{
    QFETCH(QString, number);
    QFETCH(qint64, bytes);
    // One arg() call fills every %1, so the same number lands in both fields.
    const SubscriptionRecord r = SubscriptionRecord::fromBody(
        QStringLiteral("{\"data\":{\"transfer_enable\":%1,\"u\":%1}}").arg(number), kNow);
    QCOMPARE(r.transferEnableBytes, bytes);
    QCOMPARE(r.uploadBytes, bytes);
    // A server record's id is read by the same rule.
    const QList<connection::Line> lines = linesFromBody(QStringLiteral("{\"data\":[{\"id\":%1,\"name\":\"x\"}]}").arg(number));
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.at(0).id, bytes);
}

void TestPanelRecords::otherRecords()
{
    // Two of the four entries are left: the second has no text once its tags are gone, and "x" is
    // not an object. The last one stays although it has no id, which then reads as 0.
    const QList<Notice> notices = noticesFromBody(QStringLiteral(
        R"({"data":[{"id":1,"title":"<b>维护</b>","content":"a<br>b"},{"id":2,"title":"","content":"<p></p>"},"x",{"title":"t"}]})"));
    QCOMPARE(notices.size(), 2);
    QCOMPARE(notices.at(0).title, QStringLiteral("维护"));
    QCOMPARE(notices.at(0).content, QStringLiteral("a\nb"));
    QCOMPARE(notices.at(1).id, qint64(0));
    // An object in place of the list gives no notices; it is not taken for a single one, as it is
    // with plans and tickets.
    QVERIFY(noticesFromBody(QStringLiteral(R"({"data":{"a":1}})")).isEmpty());

    // The name is trimmed, blank and null tags are dropped, and the flag and the rate are read
    // from text. The second record has an empty name but still counts, and its rate of -2 falls
    // back to 1.0.
    const QList<connection::Line> lines = linesFromBody(QStringLiteral(
        R"({"data":[{"id":5,"name":" 🇭🇰 香港 01 ","type":"vless","tags":["HK"," ",null],"is_online":"1","rate":"1.5"},{"name":"","rate":-2}]})"));
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(0).name, QStringLiteral("🇭🇰 香港 01"));
    QCOMPARE(lines.at(0).tags, QStringList({"HK"}));
    QVERIFY(lines.at(0).isOnline);
    QCOMPARE(lines.at(0).rate, 1.5);
    QCOMPARE(lines.at(1).rate, 1.0);
    // Compared as text, so the order of the keys and the form of the numbers are fixed along with
    // the values.
    QCOMPARE(lines.at(0).toLineJson(),
             QStringLiteral(R"({"id":5,"name":"🇭🇰 香港 01","type":"vless","tags":["HK"],"is_online":true,"rate":1.5})"));
    // Writing a line and reading it back must give an equal line, since this text is the form in
    // which a line is handed on.
    QCOMPARE(connection::Line::fromLineJson(lines.at(0).toLineJson()).value(), lines.at(0));
    // Reading is stricter here than for the panel's list: a line whose name is blank is refused,
    // and so is text that is not JSON. Both give an empty result and no exception.
    QVERIFY(!connection::Line::fromLineJson(QStringLiteral("{\"name\":\"  \"}")));
    QVERIFY(!connection::Line::fromLineJson(QStringLiteral("not json")));

    // Being signed in is not enough to be an administrator, and the text "0" means no, although a
    // nonempty text is easily taken for true.
    QVERIFY(!adminFromBody(QStringLiteral(R"({"data":{"is_login":1,"is_admin":"0"}})")));
    QVERIFY(adminFromBody(QStringLiteral(R"({"data":{"is_login":true,"is_admin":"1"}})")));

    AppVersion v = AppVersion::fromBody(QStringLiteral(R"({"data":{"version":"6.2.0","download_url":" https://d/x "}})"), true);
    QCOMPARE(v.version, QStringLiteral("6.2.0"));
    QCOMPARE(v.downloadUrl, QStringLiteral("https://d/x"));
    // The flag in the second argument picks the key of the platform, which wins over the general
    // "version": true gives 6.3.0 and, from the same body, false gives 9.
    v = AppVersion::fromBody(QStringLiteral(R"({"data":{"version":"1","macos_version":"6.3.0","windows_version":"9"}})"), true);
    QCOMPARE(v.version, QStringLiteral("6.3.0"));
    v = AppVersion::fromBody(QStringLiteral(R"({"data":{"version":"1","macos_version":"6.3.0","windows_version":"9"}})"), false);
    QCOMPARE(v.version, QStringLiteral("9"));
    // Linux has no download of its own: no Windows installer is offered there.
    v = AppVersion::fromBody(QStringLiteral(R"({"data":{"version":"9","download_url":"https://d/setup.exe","windows_download_url":"https://d/w.exe"}})"),
                             false, false);
    QVERIFY(v.downloadUrl.isEmpty());

    QCOMPARE(OfficialSite::fromBody(QStringLiteral(R"({"data":{"url":" https://a "}})")).officialUrl, QStringLiteral("https://a"));
    // The address is required: without it the reader raises the panel error and does not return an
    // empty one.
    QVERIFY_THROWS_EXCEPTION(PassportApiError, OfficialSite::fromBody(QStringLiteral(R"({"data":{}})")));
    QCOMPARE(UserInfo::fromBody(QStringLiteral(R"({"data":{"email":"a@b.c","balance":"1200"}})")).balanceCents, qint64(1200));
}

void TestPanelRecords::plans()
{
    // Prices are merged from two places. The table, sent here as JSON inside a text, is asked
    // first: its month_price of 1000 beats the 900 beside it. Periods that it lacks, such as
    // quarter_price, are filled in from the top level.
    const QList<Plan> plans = plansFromBody(QStringLiteral(
        R"({"data":[{"id":1,"name":" 基础 ","content":"<p>100GB</p>","prices":"{\"month_price\":1000}","month_price":900,"year_price":0,"quarter_price":2500,"reset_price":500,"onetime":"x"}]})"));
    QCOMPARE(plans.size(), 1);
    const Plan &p = plans.first();
    // The spaces around a plan's name are kept, unlike those around the name of a line.
    QCOMPARE(p.name, QStringLiteral(" 基础 "));
    QCOMPARE(p.content, QStringLiteral("100GB"));
    QCOMPARE(p.prices.value("month_price"), qint64(1000)); // the price table wins over the top level
    QCOMPARE(p.prices.value("quarter_price"), qint64(2500));
    // A price of 0 means that the period is not for sale, not that it is free.
    QVERIFY(!p.offers(QStringLiteral("year_price")));
    QCOMPARE(p.prices.value("reset_price"), qint64(500));
    // The reset price can be looked up in the table, but it buys a traffic reset and no length of
    // time, so it is not offered as a period.
    QVERIFY(!p.offers(QStringLiteral("reset_price")));
    QVERIFY(p.offers(QStringLiteral("month_price")));
    QCOMPARE(plansFromBody(QStringLiteral(R"({"data":{"id":7}})")).first().id, qint64(7)); // a single value is a list of one
    QVERIFY(plansFromBody(QStringLiteral(R"({"data":null})")).isEmpty());
    // The standard periods begin with the three-year one and end with the single month, an order
    // that a caller showing them can rely on.
    QCOMPARE(standardPeriods().first().label, QStringLiteral("3年"));
    QCOMPARE(standardPeriods().last().months, 1);
}

void TestPanelRecords::orders()
{
    // The number may be the data itself, trimmed, or sit in an object under "trade_no".
    QCOMPARE(tradeNoFromBody(QStringLiteral(R"({"data":" 2025010112345 "})")), QStringLiteral("2025010112345"));
    QCOMPARE(tradeNoFromBody(QStringLiteral(R"({"data":{"trade_no":"T9"}})")), QStringLiteral("T9"));
    try {
        tradeNoFromBody(QStringLiteral(R"({"data":null})"));
        QFAIL("a missing trade number was accepted");
    } catch (const PassportApiError &e) {
        QCOMPARE(e.message(), QStringLiteral("missing trade_no"));
    }
    // The list price is the plan's price under the key that "period" names: reset_price gives 800.
    // The negative total is raised to 0, and the balance is read from text.
    const OrderDetail d = OrderDetail::fromBody(QStringLiteral(
        R"({"data":{"trade_no":"T1","period":"reset_price","plan":{"name":"Pro","reset_price":800,"transfer_enable":100},"total_amount":-5,"balance_amount":"300","created_at":1700000000}})"));
    QCOMPARE(d.listPriceCents, qint64(800));
    QCOMPARE(d.totalAmountCents, qint64(0));
    QCOMPARE(d.balanceAmountCents, qint64(300));
    QCOMPARE(d.transferEnableBytes, 100.0);
    QCOMPARE(d.createdAtMillis, qint64(1700000000000));
    // A detail without an order behind it is an error: a list in place of the object is refused,
    // and so is a blank trade number.
    QVERIFY_THROWS_EXCEPTION(PassportApiError, OrderDetail::fromBody(QStringLiteral(R"({"data":[]})")));
    QVERIFY_THROWS_EXCEPTION(PassportApiError, OrderDetail::fromBody(QStringLiteral(R"({"data":{"trade_no":" "}})")));

    // The list is more lenient than the detail: an entry with a blank trade number stays in it, so
    // one poor row does not hide the others.
    const QList<OrderSummary> orders = ordersFromBody(QStringLiteral(
        R"({"data":[{"trade_no":" ","status":0},{"trade_no":"T2","plan":{"name":"Pro"},"total_amount":1200,"status":"3"}]})"));
    QCOMPARE(orders.size(), 2);
    QCOMPARE(orders.at(1).planName, QStringLiteral("Pro"));
    QCOMPARE(orders.at(1).status, 3);
    // Read from the root of the body, not from "data". The type keeps its sign, because -1 is a
    // kind of its own here, and missing data gives an empty text.
    const CheckoutResult c = CheckoutResult::fromBody(QStringLiteral(R"({"type":-1})"));
    QCOMPARE(c.type, -1);
    QCOMPARE(c.data, QString());
}

void TestPanelRecords::tickets()
{
    // The messages come newest first and are sorted by their time. A null "is_me" leaves the
    // decision to "is_from_user", whose "1" makes the message the user's.
    const Ticket t = ticketDetailFromBody(QStringLiteral(
        R"({"data":{"id":12,"subject":" 无法连接 ","created_at":1700000000,"message":[{"id":3,"message":"b","is_me":null,"is_from_user":"1","created_at":1700000300},{"id":2,"message":"a","is_me":"yes","created_at":1700000100}]}})"));
    QCOMPARE(t.subject, QStringLiteral("无法连接"));
    // Without an update time the ticket takes its creation time, so sorting or showing by update
    // never meets a 0 here.
    QCOMPARE(t.updatedAtMillis, t.createdAtMillis);
    QCOMPARE(t.messages.size(), 2);
    QCOMPARE(t.messages.at(0).message, QStringLiteral("a")); // oldest first
    QVERIFY(!t.messages.at(0).isMe);                         // "yes" decides nothing: support's
    QVERIFY(t.messages.at(1).isMe);
    // A detail needs its ticket and raises an error without one. The list reader takes a single
    // object as a list of one and gives an empty list for a text.
    QVERIFY_THROWS_EXCEPTION(PassportApiError, ticketDetailFromBody(QStringLiteral(R"({"data":null})")));
    QCOMPARE(ticketsFromBody(QStringLiteral(R"({"data":{"id":4}})")).size(), 1);
    QVERIFY(ticketsFromBody(QStringLiteral(R"({"data":"x"})")).isEmpty());
}

// 1 means support spoke last. V2Board-family panels write 0 for that; the
// newest message, when the answer has messages, decides for either family.
void TestPanelRecords::replyStateByFamily_data()
{
    QTest::addColumn<bool>("v2board");
    QTest::addColumn<QString>("ticket");
    QTest::addColumn<int>("replyStatus");
    QTest::newRow("newer: replied") << false << R"({"id":1,"reply_status":1})" << 1;
    QTest::newRow("newer: waiting") << false << R"({"id":1,"reply_status":0})" << 0;
    // The older family's meaning is turned round while reading, so the record says 1 for "support
    // spoke last" on either kind of panel.
    QTest::newRow("V2Board: replied") << true << R"({"id":1,"reply_status":0})" << 1;
    QTest::newRow("V2Board: waiting") << true << R"({"id":1,"reply_status":1})" << 0;
    QTest::newRow("V2Board: as a text") << true << R"({"id":1,"reply_status":"0"})" << 1;
    // The bodies are built to contradict themselves: reply_status is filled in with the value that
    // means the opposite of what the messages show. The newest message is first in this list and
    // last in the next one, so neither place in the array can stand in for the time.
    const char *staffLast = R"({"id":1,"reply_status":%1,"message":[{"id":2,"is_me":false,"created_at":1700000300},)"
                            R"({"id":1,"is_me":true,"created_at":1700000100}]})";
    const char *userLast = R"({"id":1,"reply_status":%1,"message":[{"id":1,"is_me":false,"created_at":1700000100},)"
                           R"({"id":2,"is_me":1,"created_at":1700000300}]})";
    for (const bool v2board : {false, true}) {
        const QString family = QLatin1StringView(v2board ? "V2Board" : "newer");
        QTest::newRow(qPrintable(family + QStringLiteral(": support's message is newest")))
            << v2board << QString::fromLatin1(staffLast).arg(v2board ? 1 : 0) << 1;
        // For a newer panel the 1 would mean "replied", as the 0 would for the older family; the
        // message of 1700000300 is the user's, so 0 is expected for both.
        QTest::newRow(qPrintable(family + QStringLiteral(": the user's message is newest")))
            << v2board << QString::fromLatin1(userLast).arg(v2board ? 0 : 1) << 0;
    }
}
void TestPanelRecords::replyStateByFamily()
{
    QFETCH(bool, v2board);
    QFETCH(QString, ticket);
    QFETCH(int, replyStatus);
    const PanelClient::ApiFamily family = v2board ? PanelClient::ApiFamily::V2Board : PanelClient::ApiFamily::Newer;
    // The same ticket goes through both readers, as a list entry and as a detail, and both must
    // come to the same state.
    const QList<Ticket> list = ticketsFromBody(QStringLiteral(R"({"data":[%1]})").arg(ticket), family);
    QCOMPARE(list.size(), 1);
    QCOMPARE(list.at(0).replyStatus, replyStatus);
    // A list entry uses its messages to work out the state but does not keep them; only the detail
    // carries them.
    QVERIFY(list.at(0).messages.isEmpty());
    QCOMPARE(ticketDetailFromBody(QStringLiteral(R"({"data":%1})").arg(ticket), family).replyStatus, replyStatus);
}

void TestPanelRecords::trafficAndInvitations()
{
    const QList<TrafficRecord> traffic = trafficFromBody(QStringLiteral(R"({"data":[{"u":1,"d":2,"record_at":1700000000}]})"));
    // A missing rate counts as 1.0, so that multiplying traffic by it changes nothing. The time of
    // a traffic record stays in seconds, unlike most times in these records.
    QCOMPARE(traffic.first().serverRate, 1.0);
    QCOMPARE(traffic.first().recordAtSec, qint64(1700000000));

    // Without a "stat" part the count is taken from the data itself, and what is not given is 0.
    const InviteData invite = InviteData::fromBody(QStringLiteral(R"({"data":{"codes":[{"code":"AB12","status":0}],"register_count":3}})"));
    QCOMPARE(invite.codes.size(), 1);
    QCOMPARE(invite.registeredCount, qint64(3));
    QCOMPARE(invite.totalCommissionCents, qint64(0));

    // A get_amount of 0 falls back to commission_amount, here 350. The second entry has no amount
    // under either key and is skipped.
    const CommissionPage page = CommissionPage::fromBody(QStringLiteral(
        R"({"data":[{"get_amount":0,"commission_amount":350,"user":{"email":" a@b.c "},"remark":"首单","status":0},{"get_amount":0}]})"));
    QCOMPARE(page.items.size(), 1);
    QCOMPARE(page.items.first().amountCents, qint64(350));
    QCOMPARE(page.items.first().inviteeEmail, QStringLiteral("a@b.c"));
    QCOMPARE(page.items.first().typeLabel, QStringLiteral("首单"));
    // A status that is given is kept even when it is 0; only a missing one is filled in, as the
    // board's own row below shows.
    QCOMPARE(page.items.first().status, 0);
    QCOMPARE(page.total, qint64(2)); // skipped entries still count when the body has no total

    // What both panels send (InviteController::details): five columns, a row
    // only once the commission was paid, so one without a status is credited.
    const CommissionPage board = CommissionPage::fromBody(QStringLiteral(
        R"({"data":[{"id":7,"trade_no":"2025010112345678","order_amount":4200,"get_amount":420,"created_at":1735689600}],"total":1})"));
    QCOMPARE(board.items.size(), 1);
    QCOMPARE(board.items.first().status, 1);
    QCOMPARE(board.items.first().tradeNo, QStringLiteral("2025010112345678"));
    QCOMPARE(board.items.first().orderAmountCents, qint64(4200));
    QCOMPARE(board.items.first().inviteeEmail, QString());
    QCOMPARE(board.items.first().typeLabel, QString());
}

// Board panels send the statistics either as the object or as a positional
// list: [registered, total commission, pending commission, rate, available commission].
void TestPanelRecords::invitationStatistics_data()
{
    // Each row describes the same account in another shape, so the test can hold one set of
    // expected values for all of them.
    QTest::addColumn<QString>("stat");
    QTest::newRow("object") << R"({"register_count":4,"total_commission":1250,"pending_commission":300,"commission_rate":20})";
    QTest::newRow("positional list") << "[4, 1250, 300, 20, 950]";
    QTest::newRow("positional list of texts") << R"(["4", "1250", "300", "20", "950"])";
}
void TestPanelRecords::invitationStatistics()
{
    QFETCH(QString, stat);
    const InviteData invite = InviteData::fromBody(QStringLiteral("{\"data\":{\"codes\":[],\"stat\":%1}}").arg(stat));
    QCOMPARE(invite.registeredCount, qint64(4));
    QCOMPARE(invite.totalCommissionCents, qint64(1250));
    QCOMPARE(invite.pendingCommissionCents, qint64(300));
    QCOMPARE(invite.commissionRatePercent, 20.0);

    // A short list gives what it has and zeros for the rest.
    const InviteData shortList = InviteData::fromBody(QStringLiteral(R"({"data":{"stat":[2]}})"));
    // The list has one entry; the positions after it must be checked against its length before
    // they are read.
    QCOMPARE(shortList.registeredCount, qint64(2));
    QCOMPARE(shortList.totalCommissionCents, qint64(0));
}

// The main function can stand before the remaining definitions because the class is declared in
// the header, and the linker finds them wherever they are.
QTEST_GUILESS_MAIN(TestPanelRecords)

namespace {

using Reader = std::function<void(const QString &)>;

// Every reader of a panel answer, by name.
const QList<std::pair<const char *, Reader>> &readers()
{
    // Built once and never changed, because a test row keeps only the index of its reader. The
    // results are thrown away: what counts is whether a reader throws, and what. A new reader
    // added here meets all the malformed bodies without further work.
    static const QList<std::pair<const char *, Reader>> all = {
        {"envelope", [](const QString &b) { checkEnvelope(b); }},
        {"error message", [](const QString &b) { bodyMessage(b); }},
        {"sign-in", [](const QString &b) { SignInResult::fromBody(b); }},
        {"user", [](const QString &b) { UserInfo::fromBody(b); }},
        {"subscription record", [](const QString &b) { SubscriptionRecord::fromBody(b, kNow); }},
        {"official site", [](const QString &b) { OfficialSite::fromBody(b); }},
        {"app version", [](const QString &b) { AppVersion::fromBody(b, true, false); }},
        {"notices", [](const QString &b) { noticesFromBody(b); }},
        {"lines", [](const QString &b) { linesFromBody(b); }},
        {"admin", [](const QString &b) { adminFromBody(b); }},
        {"plans", [](const QString &b) { plansFromBody(b); }},
        {"orders", [](const QString &b) { ordersFromBody(b); }},
        {"trade number", [](const QString &b) { tradeNoFromBody(b); }},
        {"order detail", [](const QString &b) { OrderDetail::fromBody(b); }},
        {"checkout", [](const QString &b) { CheckoutResult::fromBody(b); }},
        {"payment methods", [](const QString &b) { paymentMethodsFromBody(b); }},
        {"tickets", [](const QString &b) { ticketsFromBody(b); }},
        {"ticket detail", [](const QString &b) { ticketDetailFromBody(b); }},
        {"traffic", [](const QString &b) { trafficFromBody(b); }},
        {"invitations", [](const QString &b) { InviteData::fromBody(b); }},
        {"commission", [](const QString &b) { CommissionPage::fromBody(b); }},
        {"endpoint document", [](const QString &b) { parseEndpointDocument(b); }},
    };
    return all;
}

// Builds an answer nested to the given depth under "data": deep(2, "[", "]") gives {"data":[[]]}.
// At tens of thousands of levels a parser or destructor that calls itself for each level could run
// out of stack, which no catch block can handle.
QString deep(int levels, const char *open, const char *close)
{
    return QStringLiteral("{\"data\":") + QString::fromLatin1(open).repeated(levels) + QString::fromLatin1(close).repeated(levels)
        + QStringLiteral("}");
}

} // namespace

// Whatever a broken panel, a gateway or a captive portal sends, every reader
// gives a record or its own clear error; none crashes or raises anything else.
void TestPanelRecords::malformedAnswers_data()
{
    QTest::addColumn<int>("reader");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("error"); // the start of the error a reader may raise; empty: none allowed

    // Where an error is given, the body cannot be read at all. The rows without one are valid JSON
    // with odd contents, so a reader gets as far as the single fields and has to cope with each.
    const QList<std::tuple<const char *, QString, QString>> bodies = {
        {"60000 levels of arrays", deep(60000, "[", "]"), QStringLiteral("the panel's answer nests deeper than 128 levels")},
        {"60000 levels of objects", deep(60000, "{\"a\":", "}"), QStringLiteral("the panel's answer nests deeper than 128 levels")},
        {"HTML page", QStringLiteral("<!DOCTYPE html><html><body>502 Bad Gateway</body></html>"), QStringLiteral("the panel's answer is not JSON")},
        {"cut off", QStringLiteral(R"({"status":"success","data":{"email":"a@b.c","transfer_enable":10737)"), QStringLiteral("the panel's answer is not JSON")},
        {"numbers beyond 64 bits", QStringLiteral(R"({"data":{"u":1e300,"d":18446744073709551615,"transfer_enable":-1e300,"expired_at":1e19,)"
                                                 R"("balance":1e300,"id":1e300,"stat":[1e300,1e19,-1e300,1e300,18446744073709551615],)"
                                                 R"("total_amount":1e300,"created_at":1e300,"api":["1.2.3.4"]}})"), QString()},
        {"wrong types", QStringLiteral(R"({"data":{"email":{"a":1},"u":"many","d":[1],"transfer_enable":true,"expired_at":"never",)"
                                      R"("plan":"x","stat":{"0":"a"},"data":"x","api":{"0":"1.2.3.4"},"message":[1]}})"), QString()},
        {"data as a list of junk", QStringLiteral(R"({"data":[null,1,"a",[],{}]})"), QString()},
        {"empty object", QStringLiteral("{}"), QString()},
        {"just a number", QStringLiteral("1e300"), QStringLiteral("the panel's answer is neither")},
    };
    // Pairs every reader with every body, so a row's name tells which reader failed on what.
    for (int r = 0; r < readers().size(); ++r) {
        for (const auto &[name, body, error] : bodies) {
            QTest::addRow("%s: %s", readers().at(r).first, name) << r << body << error;
        }
    }
}

void TestPanelRecords::malformedAnswers()
{
    QFETCH(int, reader);
    QFETCH(QString, body);
    QFETCH(QString, error);
    // A reader may refuse (a required field missing, say) with words of its
    // own; where the body itself is unreadable, the words are those given.
    try {
        // Coming back without an exception is accepted for every body: bodyMessage(), for one,
        // answers an HTML page with an empty text. An exception of a type not caught below ends
        // the test as a failure.
        readers().at(reader).second(body);
    } catch (const PlainError &e) {
        // A refusal may end up in front of the user, so it must say something.
        QVERIFY2(!e.message().isEmpty(), "a refusal without words");
        if (!error.isEmpty()) {
            // The endpoint reader names its document rather than the panel.
            QVERIFY2(e.message().startsWith(error) || e.message().startsWith(QStringLiteral("endpoint document")),
                     qPrintable(e.message()));
        }
    } catch (const PassportApiError &e) {
        QVERIFY2(!e.message().isEmpty(), "a refusal without words");
        // This error type speaks about the contents, so it may appear only where the body could be
        // read. The bare number is let through because it is valid JSON; an HTML page, a cut-off
        // body or one nested too deep must not be reported this way.
        QVERIFY2(error.isEmpty() || error.startsWith(QStringLiteral("the panel's answer is neither")), qPrintable(e.message()));
    }
}
