// The wait for a payment on real timers against the demo panel: the panel's
// answers decide, the clocks are only shortened.

#include "app/blocking_wait.h"
#include "commerce/payment_wait.h"
#include "panel/account_api.h"
#include "panel/commerce_api.h"
#include "support/real_host.h"

#include <QSignalSpy>
#include <QTest>

using namespace vexil;
using app::blockingWait;
using commerce::PaymentWait;

// Puts PaymentWait through its ends: success, cancellation, an unknown status, the check limit, a
// change of order and a stop. The tests share one panel and one login, and make their own order
// through checkedOutOrder. They start the wait with shortened clocks, change the order on the
// simulator through setStatus or by opening the payment page, and read the outcome from a spy on
// finished. The counters are then compared again after a pause, to show that a finished or stopped
// wait stays quiet.
class TestPaymentWait : public QObject {
    Q_OBJECT

    test::RealHost m_fixture;
    // Set once in initTestCase and used for the orders and the waits of all tests here.
    QString m_auth;

    // A fresh order, checked out with the QR method: its trade number and the
    // address the QR code would carry.
    std::pair<QString, QString> checkedOutOrder()
    {
        panel::PanelClient &panel = *m_fixture.panel;
        // An order left open by an earlier test, or present in the demo data, is cancelled first,
        // because the panel holds a single open order at a time.
        if (const auto pending = blockingWait(panel::fetchFirstPendingOrder(panel, m_auth))) {
            blockingWait(panel::cancelOrder(panel, m_auth, pending->tradeNo));
        }
        const QString tradeNo = blockingWait(panel::createOrder(panel, m_auth, 1, QStringLiteral("month_price")));
        const panel::CheckoutResult checkout = blockingWait(panel::checkoutOrder(panel, m_auth, tradeNo, 1));
        return {tradeNo, checkout.data.trimmed()};
    }

    // Moves an order to a status directly on the simulator, without the client under test. False
    // when the control call fails or answers anything but 200, so a test does not wait for a
    // change that was never made.
    bool setStatus(const QString &tradeNo, int status)
    {
        const nlohmann::json body{{"trade_no", tradeNo.toStdString()}, {"status", status}};
        const auto answer = m_fixture.simCall(QStringLiteral("POST"), QStringLiteral("/__sim/orders/status"),
                                              QByteArray::fromStdString(body.dump()));
        return answer && answer->status == 200;
    }

private slots:
    void initTestCase()
    {
        // The spies store the outcome as a QVariant and the tests read it back by type, so the
        // type is registered before the first of them is made.
        qRegisterMetaType<PaymentWait::Outcome>();
        QVERIFY(m_fixture.start());
        m_auth = blockingWait(panel::login(*m_fixture.panel, QStringLiteral("demo@example.com"),
                                           QStringLiteral("demo-password"))).authData;
        QVERIFY(!m_auth.isEmpty());
    }

    void cleanup()
    {
        // Faults live on the shared panel; the delay of one row would otherwise slow the checks of
        // the next.
        m_fixture.simCall(QStringLiteral("DELETE"), QStringLiteral("/__sim/faults"));
    }

    void firstVerdictEndsTheWait_data()
    {
        QTest::addColumn<QString>("panelDoes"); // after the third check
        QTest::addColumn<bool>("slowChecks");   // each answer takes longer than the interval
        QTest::addColumn<PaymentWait::Outcome>("outcome");
        QTest::newRow("the payment page is opened") << QStringLiteral("open page") << false << PaymentWait::Outcome::Success;
        QTest::newRow("paid while checks overlap") << QStringLiteral("open page") << true << PaymentWait::Outcome::Success;
        QTest::newRow("cancelled on the panel") << QStringLiteral("status 2") << false << PaymentWait::Outcome::Cancelled;
        QTest::newRow("a status the client does not know") << QStringLiteral("status 4") << false
                                                           << PaymentWait::Outcome::Unrecognised;
    }
    void firstVerdictEndsTheWait()
    {
        QFETCH(QString, panelDoes);
        QFETCH(bool, slowChecks);
        QFETCH(PaymentWait::Outcome, outcome);
        const auto [tradeNo, page] = checkedOutOrder();
        QVERIFY(page.startsWith(m_fixture.base));
        if (slowChecks) {
            // 300 ms is six times the interval of 50 set below, so further checks fall due while
            // an answer is still on its way.
            const nlohmann::json fault{{"kind", "delay"}, {"path", "/api/v1/user/order/check"}, {"delay_ms", 300}};
            QVERIFY(m_fixture.simCall(QStringLiteral("POST"), QStringLiteral("/__sim/faults"),
                                      QByteArray::fromStdString(fault.dump())));
        }

        PaymentWait wait(*m_fixture.panel);
        wait.setTiming({50, 20});
        // Connected before start, so that even an early verdict would be counted.
        QSignalSpy finished(&wait, &PaymentWait::finished);
        wait.start(m_auth, tradeNo);
        QVERIFY(wait.waiting());
        // Several checks of the unpaid order must pass without a verdict before the panel's state
        // is changed; otherwise an outcome sent too early could go unnoticed.
        QTRY_VERIFY(wait.checks() >= 3);
        QVERIFY(finished.isEmpty()); // still waiting for payment: no verdict
        if (panelDoes == QLatin1StringView("open page")) {
            // Fetching the page is the payment itself on the simulator: the next check then finds
            // the order paid.
            const auto opened = m_fixture.simCall(QStringLiteral("GET"), page);
            QVERIFY(opened && opened->status == 200);
        } else {
            // The part after the space is the status: "status 2" gives 2, "status 4" gives 4.
            QVERIFY(setStatus(tradeNo, panelDoes.section(u' ', 1).toInt()));
        }
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
        QCOMPARE(finished.first().first().value<PaymentWait::Outcome>(), outcome);
        QVERIFY(!wait.waiting());
        QVERIFY(wait.elapsedSeconds() > 0);
        // Answers still on the way, and the clocks, are over.
        const int checks = wait.checks();
        // Long enough for late answers to arrive: 800 ms covers two delays of 300, and 200 ms
        // covers four intervals of 50. A second signal or a further check would show up here.
        QTest::qWait(slowChecks ? 800 : 200);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(wait.checks(), checks);
    }

    // The order is never paid, so the limit on checks is what ends the wait. The count is then
    // compared with the requests the panel received, not just with the model's own counter.
    void givesUpAfter120Checks()
    {
        const auto [tradeNo, page] = checkedOutOrder();
        Q_UNUSED(page);
        PaymentWait wait(*m_fixture.panel);
        wait.setTiming({10, 5});
        QSignalSpy finished(&wait, &PaymentWait::finished);
        wait.start(m_auth, tradeNo);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
        QCOMPARE(finished.first().first().value<PaymentWait::Outcome>(), PaymentWait::Outcome::Timeout);
        QCOMPARE(wait.checks(), PaymentWait::kMaxChecks);
        const auto asked = m_fixture.simCall(QStringLiteral("GET"), QStringLiteral("/__sim/requests?path=/api/v1/user/order/check"));
        QVERIFY(asked);
        const auto record = nlohmann::json::parse(asked->body.toStdString());
        int forThisOrder = 0;
        for (const auto &r : record) {
            // The panel's record also holds status checks from other tests, since nothing clears
            // it here; the order number in the query picks out this wait's.
            forThisOrder += QString::fromStdString(r.value("query", "")).contains(tradeNo) ? 1 : 0;
        }
        QCOMPARE(forThisOrder, PaymentWait::kMaxChecks);
    }

    void anotherOrderStartsAgainAndStopDropsAnswers()
    {
        const auto [tradeNo, page] = checkedOutOrder();
        Q_UNUSED(page);
        PaymentWait wait(*m_fixture.panel);
        wait.setTiming({40, 20});
        QSignalSpy finished(&wait, &PaymentWait::finished);
        wait.start(m_auth, tradeNo);
        // Both counters must be well above zero first, or going on could not be told from starting
        // again.
        QTRY_VERIFY(wait.checks() >= 2 && wait.elapsedSeconds() >= 2);
        wait.start(m_auth, tradeNo); // the same order: the wait goes on
        QVERIFY(wait.checks() >= 2);

        // Another order (one the panel does not know: every check fails, which
        // is no news) starts from zero, and the first order's answers are over.
        const QString other = QStringLiteral("20990101000000000");
        wait.start(m_auth, other);
        // Read directly after start, with no event loop in between: the counters are reset at once
        // and not by the first check.
        QCOMPARE(wait.checks(), 0);
        QCOMPARE(wait.elapsedSeconds(), 0);
        QCOMPARE(wait.tradeNo(), other);
        // The trap for a leftover check: an answer about the first order would now say cancelled
        // and end the wait for the other one.
        QVERIFY(setStatus(tradeNo, 2));
        QTRY_VERIFY(wait.checks() >= 3);
        QVERIFY(finished.isEmpty());
        QVERIFY(wait.waiting());

        // Stopped: nothing more is asked or reported.
        wait.stop();
        // Taken after stop and compared 200 ms later, five intervals of 40 on, when a running
        // clock would have asked again.
        const int checks = wait.checks();
        QTest::qWait(200);
        QCOMPARE(wait.checks(), checks);
        QVERIFY(finished.isEmpty());

        // Back on the first order, its cancellation is the verdict.
        wait.start(m_auth, tradeNo);
        // The status 2 set earlier is still on the panel. No signal came before this point, so the
        // one counted here belongs to the restarted wait.
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().value<PaymentWait::Outcome>(), PaymentWait::Outcome::Cancelled);

        wait.start(m_auth, QString()); // blank: nothing to wait for
        QVERIFY(!wait.waiting());
    }
};

QTEST_GUILESS_MAIN(TestPaymentWait)
#include "tst_payment_wait.moc"
