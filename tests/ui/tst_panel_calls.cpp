// The typed calls end to end: the real panel client, the real host bridge and
// the panel simulator on loopback.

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
#include <QScopeGuard>
#include <QTest>

using namespace vexil;
using namespace vexil::panel;
using app::blockingWait;

// Calls the typed panel functions one after another and checks the values and errors they turn the
// panel's answers into. One host and panel serve the whole run, so the order of the slots matters:
// signInAndAccount fills m_auth and m_token, and the later tests check m_auth first and stop if it
// is empty. Failures arrive as exceptions that blockingWait passes on. The last test sets a fault
// on one path of the simulator, makes the call for that path and compares the error with the
// expected text and HTTP code.
class TestPanelCalls : public QObject {
    Q_OBJECT

    test::RealHost m_fixture;
    // Borrowed from m_fixture, which owns the client; null until initTestCase has run.
    PanelClient *m_panel = nullptr;
    // Sent with the account calls. The token below is a separate value that only the client
    // subscription call uses.
    QString m_auth;
    QString m_token;

private slots:
    void initTestCase()
    {
        // With this option the panel reports an order as paid at the second status check, which
        // buyingAPlan relies on.
        QVERIFY(m_fixture.start({QStringLiteral("--pay-after-checks"), QStringLiteral("2")}));
        QCOMPARE(m_fixture.endpoints->ipList(), QStringList{"127.0.0.1"});
        m_panel = m_fixture.panel.get();
    }

    void signInAndAccount()
    {
        try {
            // A call that wrongly succeeds goes on to QFAIL, which leaves the test; only the
            // expected exception gets past the block.
            blockingWait(login(*m_panel, QStringLiteral("demo@example.com"), QStringLiteral("wrong")));
            QFAIL("a wrong password signed in");
        } catch (const PassportApiError &e) {
            // An error that carries no HTTP code counts as 0 and fails here, so the refusal has to
            // be the panel's own and not a broken connection.
            QVERIFY(e.httpCode().value_or(0) >= 400);
            QVERIFY(!e.message().isEmpty());
        }
        const SignInResult signedIn = blockingWait(login(*m_panel, QStringLiteral("demo@example.com"), QStringLiteral("demo-password")));
        QVERIFY(!signedIn.authData.isEmpty());
        m_token = signedIn.token;
        m_auth = signedIn.authData;

        QCOMPARE(blockingWait(getUserInfo(*m_panel, m_auth)).email, QStringLiteral("demo@example.com"));
        const SubscriptionRecord sub = blockingWait(getSubscribe(*m_panel, m_auth));
        QVERIFY(sub.isActive);
        QVERIFY(sub.transferEnableBytes > 0);
        QVERIFY(!blockingWait(fetchUserServers(*m_panel, m_auth)).isEmpty());
        QVERIFY(!blockingWait(fetchUserNotices(*m_panel, m_auth)).isEmpty());

        // The client token holds "+" and "/": only a percent-encoded one is accepted.
        const QString body = blockingWait(fetchClientSubscribe(*m_panel, signedIn.token));
        // Together the two checks tell a real configuration from an error page or an error object.
        QVERIFY(body.trimmed().startsWith(u'{'));
        QVERIFY(body.contains(QStringLiteral("\"outbounds\"")));

        try {
            blockingWait(getUserInfo(*m_panel, QStringLiteral("Bearer nonsense")));
            QFAIL("a made-up authorization was accepted");
        } catch (const PassportApiError &e) {
            QCOMPARE(e.httpCode().value_or(0), 403);
        }
    }

    // Takes one order from creation to payment. The steps build on each other: the same trade
    // number is created, looked up, checked out and then polled.
    void buyingAPlan()
    {
        QVERIFY(!m_auth.isEmpty());
        const QList<Plan> plans = blockingWait(fetchUserPlans(*m_panel, m_auth));
        QVERIFY(!plans.isEmpty());
        // The account may already have an open order, and the panel refuses a second one, so it is
        // cancelled before the test creates its own.
        if (const auto pending = blockingWait(fetchFirstPendingOrder(*m_panel, m_auth))) {
            blockingWait(cancelOrder(*m_panel, m_auth, pending->tradeNo));
        }
        const Plan &plan = plans.first();
        QVERIFY(plan.offers(QStringLiteral("month_price")));
        const QString tradeNo = blockingWait(createOrder(*m_panel, m_auth, plan.id, QStringLiteral("month_price")));
        const OrderDetail detail = blockingWait(fetchOrderDetail(*m_panel, m_auth, tradeNo));
        QCOMPARE(detail.tradeNo, tradeNo);
        // Both prices are in cents, so they compare exactly, without rounding.
        QCOMPARE(detail.listPriceCents, plan.prices.value(QStringLiteral("month_price")));

        // A second order while this one waits is refused with the panel's message.
        try {
            blockingWait(createOrder(*m_panel, m_auth, plan.id, QStringLiteral("month_price")));
            QFAIL("a second open order was created");
        } catch (const PassportApiError &e) {
            QVERIFY(!e.message().isEmpty());
        }

        const QList<PaymentMethod> methods = blockingWait(fetchPaymentMethods(*m_panel, m_auth));
        QVERIFY(!methods.isEmpty());
        const CheckoutResult checkout = blockingWait(checkoutOrder(*m_panel, m_auth, tradeNo, methods.first().id));
        QVERIFY(!checkout.data.isEmpty());
        // This is the first check and still gives 0; the next line is the second, at which the
        // panel marks the order paid. One more status call before this line would shift the count
        // and break both.
        QCOMPARE(blockingWait(checkOrderStatus(*m_panel, m_auth, tradeNo)), 0);
        QVERIFY(blockingWait(checkOrderStatus(*m_panel, m_auth, tradeNo)) != 0); // paid at the second check
    }

    void supportAndInvitations()
    {
        QVERIFY(!m_auth.isEmpty());
        const QList<Ticket> tickets = blockingWait(fetchUserTickets(*m_panel, m_auth));
        QVERIFY(!tickets.isEmpty());
        const Ticket detail = blockingWait(fetchUserTicketDetail(*m_panel, m_auth, tickets.first().id));
        QCOMPARE(detail.id, tickets.first().id);
        // Messages run from oldest to newest, the opposite of the order list; equal times are
        // allowed.
        for (qsizetype i = 1; i < detail.messages.size(); ++i) {
            QVERIFY(detail.messages.at(i - 1).createdAtMillis <= detail.messages.at(i).createdAtMillis);
        }
        QVERIFY(!blockingWait(fetchTrafficLog(*m_panel, m_auth)).isEmpty());
        // Only the growth by one is tested, so the number of codes the account starts with does
        // not matter.
        const int codes = int(blockingWait(fetchInvite(*m_panel, m_auth)).codes.size());
        blockingWait(createInviteCode(*m_panel, m_auth));
        QCOMPARE(int(blockingWait(fetchInvite(*m_panel, m_auth)).codes.size()), codes + 1);
        const CommissionPage page = blockingWait(fetchInviteCommissionLogs(*m_panel, m_auth, 1, 10));
        // The total counts all entries, not just those on this page of up to 10, so it can be
        // larger than the list but not smaller.
        QVERIFY(page.total >= page.items.size());
    }

    // The demo panel broken the ways real servers and gateways break, read by
    // the real client: a clear error or the right value, never a crash or a hang.
    void brokenAnswers_data()
    {
        QTest::addColumn<QString>("call"); // "user" or "subscription"
        QTest::addColumn<QByteArray>("fault");
        QTest::addColumn<QString>("expected"); // "ok", or the start of the error shown
        // 0 means that no HTTP code comes with the outcome: the call succeeds, or its error
        // carries none. The portal page sent with status 200 expects 0, the gateway page 502.
        QTest::addColumn<int>("httpCode");
        QTest::newRow("captive portal page, 200") << "user" << QByteArray(R"({"kind":"html"})")
                                                   << "the panel's answer is not JSON" << 0;
        QTest::newRow("gateway page, 502") << "user" << QByteArray(R"({"kind":"html","status":502})") << "HTTP 502" << 502;
        QTest::newRow("cut halfway") << "user" << QByteArray(R"({"kind":"cut"})") << "connect_failed: read body: " << 0;
        QTest::newRow("60000 levels") << "user" << QByteArray(R"({"kind":"deep"})")
                                      << "the panel's answer nests deeper than 128 levels" << 0;
        QTest::newRow("40 MB") << "user" << QByteArray(R"({"kind":"huge","size_mb":40})") << "服务器的应答过大，已停止接收" << 0;
        QTest::newRow("numbers out of range") << "user" << QByteArray(R"({"kind":"big-numbers"})") << "ok" << 0;
        QTest::newRow("trickled") << "user" << QByteArray(R"({"kind":"trickle","bytes":64,"delay_ms":20})") << "ok" << 0;
        QTest::newRow("wrong types") << "user" << QByteArray(R"({"kind":"wrong-types"})") << "ok" << 0;
        QTest::newRow("subscription of an expired account")
            << "subscription" << QByteArray(R"({"kind":"empty","status":403})")
            << "订阅不可用：套餐已到期、流量已用尽或账号已停用" << 403;
    }
    // Each row sets one fault, makes one call, and reduces the outcome to a message and a code, so
    // successes and errors are compared in the same way.
    void brokenAnswers()
    {
        QFETCH(QString, call);
        QFETCH(QByteArray, fault);
        QFETCH(QString, expected);
        QFETCH(int, httpCode);
        QVERIFY(!m_auth.isEmpty());
        const QString path = call == QLatin1StringView("user") ? QStringLiteral("/api/v2/user/info")
                                                                 : QStringLiteral("/api/v1/client/subscribe");
        Json rule = Json::parse(fault.toStdString());
        // The fault is tied to the path of the call under test, so other requests to the panel are
        // not disturbed.
        rule["path"] = path.toStdString();
        QVERIFY(simControl(QStringLiteral("POST"), QStringLiteral("/__sim/faults"), rule));
        // Removes the fault however the function ends, including a failed check that returns
        // early; otherwise it could spoil the next row.
        const auto clearFaults = qScopeGuard([this] { simControl(QStringLiteral("DELETE"), QStringLiteral("/__sim/faults")); });
        QString message;
        int code = 0;
        try {
            if (call == QLatin1StringView("user")) {
                blockingWait(getUserInfo(*m_panel, m_auth));
            } else {
                blockingWait(fetchClientSubscribe(*m_panel, m_token));
            }
            // Reached only if the call did not throw. The word keeps a success apart from an error
            // whose message is empty.
            message = QStringLiteral("ok");
        } catch (const PassportApiError &e) {
            message = e.message();
            code = e.httpCode().value_or(0);
        } catch (const PlainError &e) {
            // This kind of error carries no HTTP code, so code stays at 0, as those rows expect.
            message = e.message();
        }
        // Only the start is compared, because some messages end in details that vary, such as the
        // reason after "connect_failed: read body: ".
        QVERIFY2(message.startsWith(expected), qPrintable(message));
        QCOMPARE(code, httpCode);
    }

private:
    // Sends one control request to the simulator over the fixture's bridge. A null body, the
    // default, is sent as no body at all, as the DELETE above needs; otherwise the JSON is written
    // out as text.
    bool simControl(const QString &method, const QString &path, const Json &body = nullptr)
    {
        http::HttpRequest request{m_fixture.base + path, method, {{QStringLiteral("Content-Type"), QStringLiteral("application/json")}},
                                  body.is_null() ? std::nullopt : std::optional<QString>(QString::fromStdString(body.dump())),
                                  std::nullopt};
        const auto response = m_fixture.bridge->perform(request);
        // No response and a status of 300 or more both count as failure; the order of the tests
        // keeps a missing response from being read.
        return response && response->status < 300;
    }
};

QTEST_GUILESS_MAIN(TestPanelCalls)
#include "tst_panel_calls.moc"
