// What every typed panel call puts on the wire: the real panel client and the
// real host bridge against the panel simulator on loopback, each request read
// back from the simulator's request record. One row per call, in an order the
// demo data allows (the waiting order is cancelled before a new one is made,
// the open ticket is answered and closed before a new one is opened).

#include "tst_panel_wire.h"

#include "app/blocking_wait.h"
#include "app/settings_access.h"
#include "commands/core_commands.h"
#include "http/passport_http.h"
#include "panel/account_api.h"
#include "panel/commerce_api.h"
#include "panel/panel_errors.h"
#include "panel/support_api.h"
#include "support/real_host.h"
#include "test_support.h"

#include <QProcess>
#include <QTest>

#include <functional>

using namespace vexil;
using namespace vexil::panel;
using app::blockingWait;

namespace {

// Drives one panel call per data row and compares the request it causes with the row's expected
// text. everyCallOnTheWire_data names the calls and their requests; everyCallOnTheWire clears the
// simulator's record, has run() look the row's name up in its table of lambdas, then reads the
// record back through simCall. m_auth and m_tradeNo carry the login and the current order from one
// row to the next, so the rows depend on their order: login before the user rows, an order lookup
// or creation before the calls that name an order.
const char kDemoToken[] = "vx+Demo/7f3a9c1e5b2d4086";
// Handed to the fixture at start and sent by registerAccount. The register row repeats the digits
// in its expected body, so a change here has to be made there too.
const char kEmailCode[] = "246810";

} // namespace

// Sends a bare request, without headers or body, to the simulator's own control paths. Null means
// that the request failed or was answered with 300 or above. A body that is not JSON, an empty one
// included, gives a discarded value instead, which is neither null nor an array, so callers can
// tell "refused" from "nothing to read".
Json TestPanelWire::simCall(const QString &method, const QString &path) const
{
    const Result<http::HttpResponse> response =
        m_fixture.bridge->perform(http::HttpRequest{m_fixture.base + path, method, {}, std::nullopt, std::nullopt});
    // The failed result is tested first, since a status can be read only from a response that
    // arrived.
    if (!response || response->status >= 300) {
        qWarning("simulator control %s %s failed", qPrintable(method), qPrintable(path));
        return nullptr;
    }
    // The false turns parse exceptions off, so an unreadable body reaches the caller as a
    // discarded value.
    return Json::parse(response->body.toStdString(), nullptr, false);
}

// Builds the whole table for each row but invokes one entry. The lambdas hold references to the
// locals here, so none may outlive this call. An exception from a panel call passes through to
// everyCallOnTheWire, which turns it into a failure with the row's name.
void TestPanelWire::run(const QString &name)
{
    PanelClient &p = *m_fixture.panel;
    // A copy taken before the call: the login entry writes m_auth itself, and the rows after it
    // pick the new value up here.
    const QString a = m_auth;
    const QString demo = QStringLiteral("demo@example.com");
    const QString newcomer = QStringLiteral("wire.user@example.com");
    const QMap<QString, std::function<void()>> calls = {
        {"fetchGuestCommConfig", [&] { blockingWait(fetchGuestCommConfig(p)); }},
        {"fetchOfficialSite", [&] { blockingWait(fetchOfficialSite(p)); }},
        {"sendEmailVerify", [&] { blockingWait(sendEmailVerify(p, newcomer)); }},
        {"registerAccount",
         [&] {
             // The invite code goes in with a space on both sides; the row expects it trimmed,
             // while the password and the e-mail code are expected as given.
             blockingWait(registerAccount(p, newcomer, QStringLiteral("wire-password"), QString::fromLatin1(kEmailCode),
                                          QStringLiteral(" Vx8k2QmR ")));
         }},
        {"login", [&] { m_auth = blockingWait(login(p, demo, QStringLiteral("demo-password"))).authData; }},
        {"getUserInfo", [&] { blockingWait(getUserInfo(p, a)); }},
        {"isAdminLoggedIn", [&] { blockingWait(isAdminLoggedIn(p, a)); }},
        {"getSubscribe", [&] { blockingWait(getSubscribe(p, a)); }},
        {"fetchUserNotices", [&] { blockingWait(fetchUserNotices(p, a)); }},
        {"fetchUserServers", [&] { blockingWait(fetchUserServers(p, a)); }},
        {"fetchClientSubscribe", [&] { blockingWait(fetchClientSubscribe(p, QString::fromLatin1(kDemoToken))); }},
        {"fetchAppVersion", [&] { blockingWait(fetchAppVersion(p, QString::fromLatin1(kDemoToken))); }},
        {"fetchUserPlans", [&] { blockingWait(fetchUserPlans(p, a)); }},
        {"fetchUserOrders", [&] { blockingWait(fetchUserOrders(p, a)); }},
        {"fetchFirstPendingOrder",
         [&] {
             const std::optional<OrderSummary> waiting = blockingWait(fetchFirstPendingOrder(p, a));
             // With no order waiting the number becomes empty rather than keeping an older one.
             // cancelOrder, the next row to use it, takes it from here.
             m_tradeNo = waiting ? waiting->tradeNo : QString();
         }},
        {"cancelOrder", [&] { blockingWait(cancelOrder(p, a, m_tradeNo)); }},
        {"createOrder", [&] { m_tradeNo = blockingWait(createOrder(p, a, 1, QStringLiteral("month_price"))); }},
        {"fetchOrderDetail", [&] { blockingWait(fetchOrderDetail(p, a, m_tradeNo)); }},
        {"fetchPaymentMethods", [&] { blockingWait(fetchPaymentMethods(p, a)); }},
        {"checkoutOrder", [&] { blockingWait(checkoutOrder(p, a, m_tradeNo, 1)); }},
        {"checkOrderStatus", [&] { blockingWait(checkOrderStatus(p, a, m_tradeNo)); }},
        {"fetchUserTickets", [&] { blockingWait(fetchUserTickets(p, a)); }},
        {"fetchUserTicketDetail", [&] { blockingWait(fetchUserTicketDetail(p, a, 12)); }},
        {"replyTicket", [&] { blockingWait(replyTicket(p, a, 12, QStringLiteral("晚上还是慢，\"香港 01\" 也一样"))); }},
        {"closeTicket", [&] { blockingWait(closeTicket(p, a, 12)); }},
        {"createTicket",
         [&] { blockingWait(createTicket(p, a, QStringLiteral("线路问题"), QStringLiteral("台湾 05 连不上\n请看看"), 2)); }},
        {"fetchTrafficLog", [&] { blockingWait(fetchTrafficLog(p, a)); }},
        {"fetchInvite", [&] { blockingWait(fetchInvite(p, a)); }},
        {"createInviteCode", [&] { blockingWait(createInviteCode(p, a)); }},
        {"fetchInviteCommissionLogs", [&] { blockingWait(fetchInviteCommissionLogs(p, a, 2, 5)); }},
        {"transferCommission", [&] { blockingWait(transferCommission(p, a, 500)); }},
        {"changePassword",
         [&] { blockingWait(changePassword(p, a, QStringLiteral("demo-password"), QStringLiteral("demo-password-2"))); }},
    };
    // A name missing from the table would give an empty std::function, and calling that throws
    // without saying which row is at fault. QVERIFY2 leaves this function alone, not the test, so
    // the caller has to check for the failure.
    QVERIFY2(calls.contains(name), qPrintable(name));
    calls.value(name)();
}

void TestPanelWire::initTestCase()
{
    // The same code is given to the fixture and to registerAccount, so the registration row can
    // send a code known beforehand instead of reading one from a mail.
    QVERIFY(m_fixture.start({QStringLiteral("--email-code"), QString::fromLatin1(kEmailCode)}));
}

void TestPanelWire::everyCallOnTheWire_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("target"); // path and query as sent; {trade_no} is the order of the moment
    QTest::addColumn<QByteArray>("body"); // exact text; {trade_no} as above
    QTest::addColumn<QString>("headers"); // guest, user (guest and Authorization), or subscription

    // The call name serves as the row's tag and as the key into run()'s table, so the two must be
    // spelt alike. The body stays a byte array because it is compared, and its length counted, in
    // bytes.
    const auto row = [](const char *call, const char *method, const char *target, const char *body, const char *headers) {
        QTest::newRow(call) << QByteArray(method) << QString::fromUtf8(target) << QByteArray(body)
                            << QString::fromLatin1(headers);
    };
    row("fetchGuestCommConfig", "GET", "/api/v1/guest/comm/config", "", "guest");
    row("fetchOfficialSite", "GET", "/api/v1/guest/comm/official-site", "", "guest");
    row("sendEmailVerify", "POST", "/api/v2/passport/comm/sendEmailVerify", R"({"email":"wire.user@example.com"})",
        "guest");
    // The code passed as " Vx8k2QmR " is expected without its spaces. The order of the keys
    // matters as well, since bodies are compared as text and not as parsed JSON.
    row("registerAccount", "POST", "/api/v2/passport/auth/register",
        R"({"email":"wire.user@example.com","password":"wire-password","email_code":"246810","invite_code":"Vx8k2QmR"})",
        "guest");
    // The first row that fills m_auth. A user row run without it has no token and stops at the
    // "Bearer " check.
    row("login", "POST", "/api/v2/passport/auth/login", R"({"email":"demo@example.com","password":"demo-password"})",
        "guest");
    row("getUserInfo", "GET", "/api/v2/user/info", "", "user");
    row("isAdminLoggedIn", "GET", "/api/v1/user/checkLogin", "", "user");
    row("getSubscribe", "GET", "/api/v1/user/getSubscribe", "", "user");
    row("fetchUserNotices", "GET", "/api/v1/user/notice/fetch?current=1", "", "user");
    row("fetchUserServers", "GET", "/api/v1/user/server/fetch", "", "user");
    // The token's "+" and "/" go percent-encoded, or the panel reads another token.
    row("fetchClientSubscribe", "GET", "/api/v1/client/subscribe?token=vx%2BDemo%2F7f3a9c1e5b2d4086&flag=sing-box%201.12.0", "",
        "subscription");
    row("fetchAppVersion", "GET", "/api/v1/client/app/getVersion?token=vx%2BDemo%2F7f3a9c1e5b2d4086", "", "guest");
    row("fetchUserPlans", "GET", "/api/v1/user/plan/fetch", "", "user");
    row("fetchUserOrders", "GET", "/api/v1/user/order/fetch", "", "user");
    // The same path as the full order list, told apart by status=0. The number of the order found
    // is what the cancel row puts in place of {trade_no}.
    row("fetchFirstPendingOrder", "GET", "/api/v1/user/order/fetch?status=0", "", "user");
    row("cancelOrder", "POST", "/api/v1/user/order/cancel", R"({"trade_no":"{trade_no}"})", "user");
    row("createOrder", "POST", "/api/v1/user/order/save", R"({"plan_id":1,"period":"month_price"})", "user");
    row("fetchOrderDetail", "GET", "/api/v1/user/order/detail?trade_no={trade_no}", "", "user");
    row("fetchPaymentMethods", "GET", "/api/v1/user/order/getPaymentMethod", "", "user");
    row("checkoutOrder", "POST", "/api/v1/user/order/checkout", R"({"trade_no":"{trade_no}","method":1})", "user");
    row("checkOrderStatus", "GET", "/api/v1/user/order/check?trade_no={trade_no}", "", "user");
    row("fetchUserTickets", "GET", "/api/v1/user/ticket/fetch", "", "user");
    row("fetchUserTicketDetail", "GET", "/api/v1/user/ticket/fetch?id=12", "", "user");
    row("replyTicket", "POST", "/api/v1/user/ticket/reply", R"({"id":12,"message":"晚上还是慢，\"香港 01\" 也一样"})",
        "user");
    row("closeTicket", "POST", "/api/v1/user/ticket/close", R"({"id":12})", "user");
    // In a raw string \n is a backslash and an n, the JSON escape, whereas run() passes a real
    // line break.
    row("createTicket", "POST", "/api/v1/user/ticket/save",
        R"({"subject":"线路问题","message":"台湾 05 连不上\n请看看","level":2})", "user");
    row("fetchTrafficLog", "GET", "/api/v1/user/stat/getTrafficLog", "", "user");
    row("fetchInvite", "GET", "/api/v1/user/invite/fetch", "", "user");
    // Goes out as a GET without a body, unlike the order and ticket saves, so no Content-Length is
    // expected.
    row("createInviteCode", "GET", "/api/v1/user/invite/save", "", "user");
    row("fetchInviteCommissionLogs", "GET", "/api/v1/user/invite/details?current=2&page_size=5", "", "user");
    row("transferCommission", "POST", "/api/v1/user/transfer", R"({"transfer_amount":500})", "user");
    // Last of the rows, so no later one relies on the password that the login row uses.
    row("changePassword", "POST", "/api/v1/user/changePassword",
        R"({"old_password":"demo-password","new_password":"demo-password-2"})", "user");
}

void TestPanelWire::everyCallOnTheWire()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, target);
    QFETCH(QByteArray, body);
    QFETCH(QString, headers);

    // Empties the record so that the count below covers this row alone. An empty answer is fine
    // here, as it parses to a discarded value and not to null.
    QVERIFY(!simCall(QStringLiteral("DELETE"), QStringLiteral("/__sim/requests")).is_null());
    try {
        run(QString::fromLatin1(QTest::currentDataTag()));
    } catch (const std::exception &e) {
        QFAIL(qPrintable(QStringLiteral("the call failed: ") + QString::fromUtf8(e.what())));
    }
    // A QVERIFY2 that failed inside run() has returned from run() only; without this check the row
    // would go on to compare a request that was never sent.
    if (QTest::currentTestFailed()) {
        return;
    }
    const Json records = simCall(QStringLiteral("GET"), QStringLiteral("/__sim/requests"));
    // Exactly one request: a retry, a preliminary request or a missing one fails the row and
    // prints the whole record.
    QVERIFY2(records.is_array() && records.size() == 1, records.dump().c_str());
    const Json &seen = records[0];
    // A request may be spelt right and still be refused, so the answer counts too. A record
    // without a status reads as 0 and fails.
    QVERIFY2(seen.value("status", 0) >= 200 && seen.value("status", 0) < 300, seen.dump().c_str());

    // Filled in after the call, so createOrder's new number is already in m_tradeNo. The body has
    // to be completed before its size is used for Content-Length below.
    target.replace(QStringLiteral("{trade_no}"), m_tradeNo);
    body.replace("{trade_no}", m_tradeNo.toUtf8());
    QCOMPARE(QByteArray::fromStdString(seen.value("method", std::string())), method);
    QCOMPARE(QString::fromStdString(seen.value("target", std::string())), target);
    QCOMPARE(QByteArray::fromStdString(seen.value("body", std::string())), body);

    // Every header, spelt and valued as the client gives it; libcurl adds
    // only the host and, for a body, its length.
    QStringList wanted = {QStringLiteral("Host: ") + m_fixture.base.mid(QStringLiteral("http://").size()),
                          QStringLiteral("User-Agent: ") + m_fixture.panel->userAgent()};
    // The subscription call asks for any type and sends no Content-Type; the guest and user calls
    // send both JSON headers even on a GET.
    if (headers == QLatin1String("subscription")) {
        wanted << QStringLiteral("Accept: */*");
    } else {
        wanted << QStringLiteral("Accept: application/json") << QStringLiteral("Content-Type: application/json");
    }
    if (headers == QLatin1String("user")) {
        // m_auth is used whole as the header's value, so the scheme must already be part of it.
        QVERIFY(m_auth.startsWith(QStringLiteral("Bearer ")));
        wanted << QStringLiteral("Authorization: ") + m_auth;
    }
    if (!body.isEmpty()) {
        // The size is in bytes, after the order number went in: {"id":12} gives 9, and a Chinese
        // character counts three.
        wanted << QStringLiteral("Content-Length: %1").arg(body.size());
    }
    QStringList sent;
    for (const Json &header : seen.value("headers", Json::array())) {
        // The record keeps a header as a pair, name then value; joining them makes name and value
        // part of one comparison.
        sent << QString::fromStdString(header[0].get<std::string>() + ": " + header[1].get<std::string>());
    }
    // The order of headers is left open, but sorted lists still differ when one is missing, added
    // or sent twice.
    wanted.sort();
    sent.sort();
    QCOMPARE(sent, wanted);
}

QTEST_GUILESS_MAIN(TestPanelWire)
