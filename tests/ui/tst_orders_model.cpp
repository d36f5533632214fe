// The orders screen's model against the demo panel: the list and its filter,
// one order's detail, cancelling it and paying it through the order payment sheet.

#include "app/blocking_wait.h"
#include "commerce/orders_model.h"
#include "panel/commerce_api.h"
#include "support/ui_fixture.h"

#include <QTest>

using namespace vexil;
using app::blockingWait;
using commerce::OrdersModel;
using Json = nlohmann::json;

namespace {

// Checks the orders model without a window, by reading the same cards, detail rows and toast texts
// that a screen would bind to. Before each test, init starts a signed-in program with its demo
// panel and loads the list, so a cancelled or paid order does not carry over to the next test. The
// tests await the model's tasks with blockingWait, or poll where an action returns no task. The
// helpers find a card by trade number and a detail row by label; a card that is not listed gives
// an empty map, so comparing its texts fails instead of crashing.
QVariantMap cardOf(const OrdersModel &model, const QString &tradeNo)
{
    for (const QVariant &card : model.cards()) {
        if (card.toMap().value(QStringLiteral("tradeNo")).toString() == tradeNo) {
            return card.toMap();
        }
    }
    return {};
}

QString rowValue(const OrdersModel &model, const QString &label)
{
    for (const QVariant &group : model.detailGroups()) {
        for (const QVariant &row : group.toList()) {
            if (row.toMap().value(QStringLiteral("label")).toString() == label) {
                return row.toMap().value(QStringLiteral("value")).toString();
            }
        }
    }
    return QStringLiteral("<none>");
}

} // namespace

// The tests share only the two members below, which are built anew for each test and each data
// row.
class TestOrdersModel : public QObject {
    Q_OBJECT

    std::unique_ptr<test::SignedInUi> m_app;
    // Built on the ui object inside m_app, so it has to be destroyed first. Declaring it second
    // ensures that, and cleanup keeps the same order.
    std::unique_ptr<OrdersModel> m_orders;

    // Returns the trade number of the first order with status 0, or an empty string if none is
    // waiting. It reads the loaded list, so init must have run.
    QString waitingOrder() const
    {
        for (const panel::OrderSummary &order : m_orders->orders()) {
            if (order.status == 0) {
                return order.tradeNo;
            }
        }
        return {};
    }

private slots:
    void init()
    {
        m_app = std::make_unique<test::SignedInUi>();
        QVERIFY(m_app->start());
        m_orders = std::make_unique<OrdersModel>(*m_app->ui);
        // Set before a test can open the payment sheet, so each wait that follows runs with this
        // timing.
        m_orders->paymentSheet().payment().wait().setTiming({50, 20});
        blockingWait(m_orders->loadTask());
        QVERIFY(m_orders->error().isEmpty());
        QVERIFY(m_orders->hasOrders());
    }
    void cleanup()
    {
        m_orders.reset();
        m_app.reset();
    }

    // The expected texts are in display order, so a row checks the sorting as well as the filter.
    // One filter, "cancelled", covers two statuses: 已取消 and 已折抵.
    void newestFirstAndFiltered_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("statuses");
        // The demo account's six orders: one waiting, three done, two cancelled or credited.
        QTest::newRow("all") << QStringLiteral("all") << QStringList{"待支付", "已取消", "已完成", "已完成", "已折抵", "已完成"};
        QTest::newRow("pending") << QStringLiteral("pending") << QStringList{"待支付"};
        QTest::newRow("completed") << QStringLiteral("completed") << QStringList{"已完成", "已完成", "已完成"};
        QTest::newRow("cancelled and credited") << QStringLiteral("cancelled") << QStringList{"已取消", "已折抵"};
        QTest::newRow("refunded: never") << QStringLiteral("refunded") << QStringList{};
    }
    void newestFirstAndFiltered()
    {
        QFETCH(QString, filter);
        QFETCH(QStringList, statuses);
        const QList<panel::OrderSummary> &orders = m_orders->orders();
        // Compares each order with the one before it; equal times are allowed.
        for (qsizetype i = 1; i < orders.size(); ++i) {
            QVERIFY(orders.at(i - 1).createdAtMillis >= orders.at(i).createdAtMillis);
        }
        // The filter works on the list already loaded, so the cards can be read straight after it
        // without waiting.
        m_orders->setFilter(filter);
        QStringList shown;
        for (const QVariant &card : m_orders->cards()) {
            shown << card.toMap().value(QStringLiteral("status")).toString();
        }
        QCOMPARE(shown, statuses);
    }

    // Uses the traffic-reset order because its title adds the reset note to the plan's name. The
    // spoken label differs from the visible amount by the space after the currency sign.
    void cardTexts()
    {
        QString reset;
        for (const panel::OrderSummary &order : m_orders->orders()) {
            if (order.period == QLatin1StringView("reset_price")) {
                reset = order.tradeNo;
            }
        }
        const QVariantMap card = cardOf(*m_orders, reset);
        QCOMPARE(card.value(QStringLiteral("title")).toString(), QStringLiteral("基础套餐 (重置流量)"));
        QCOMPARE(card.value(QStringLiteral("amount")).toString(), QStringLiteral("CN¥10.00"));
        QVERIFY(card.value(QStringLiteral("date")).toString().startsWith(QStringLiteral("下单时间 · 20")));
        // mid(7) cuts "下单时间 · " off the card's date: four characters, a space, the dot and a
        // space. What is left is the bare date that the label repeats.
        QCOMPARE(card.value(QStringLiteral("accessibleLabel")).toString(),
                 QStringLiteral("基础套餐 (重置流量)，CN¥ 10.00，下单时间 ") + card.value(QStringLiteral("date")).toString().mid(7)
                     + QStringLiteral("，已完成，查看详细"));
    }

    // Loads two details one after the other into the same model, so the second half also shows
    // that nothing of the waiting order is left behind.
    void detailOfTheWaitingOrder()
    {
        const QString tradeNo = waitingOrder();
        blockingWait(m_orders->loadDetailTask(tradeNo));
        QVERIFY(m_orders->hasDetail());
        QCOMPARE(m_orders->detailStatus(), QStringLiteral("待支付"));
        QVERIFY(m_orders->detailPayable());
        QCOMPARE(m_orders->detailPlanName(), QStringLiteral("轻量套餐"));
        QVERIFY(m_orders->detailSubtitle().startsWith(QStringLiteral("3个月 · ")));
        QCOMPARE(rowValue(*m_orders, QStringLiteral("订阅周期")), QStringLiteral("3个月"));
        QCOMPARE(rowValue(*m_orders, QStringLiteral("优惠金额")), QStringLiteral("(2.20)"));
        QCOMPARE(rowValue(*m_orders, QStringLiteral("订单号码")), tradeNo);
        QCOMPARE(rowValue(*m_orders, QStringLiteral("实付金额")), m_orders->detailTotal());

        // A done order: no way to pay or cancel it.
        QString done;
        for (const panel::OrderSummary &order : m_orders->orders()) {
            // The isEmpty test keeps the first completed order; without it the loop would end with
            // the last.
            if (order.status == 3 && done.isEmpty()) {
                done = order.tradeNo;
            }
        }
        blockingWait(m_orders->loadDetailTask(done));
        QCOMPARE(m_orders->detailStatus(), QStringLiteral("已完成"));
        QVERIFY(!m_orders->detailPayable());
        QCOMPARE(rowValue(*m_orders, QStringLiteral("优惠金额")), QStringLiteral("(0.00)"));
        // The discount row stays even at zero, while the balance row is left out when it does not
        // apply.
        QCOMPARE(rowValue(*m_orders, QStringLiteral("余额支付")), QStringLiteral("<none>"));
    }

    // Two details are asked for in quick succession and the older request is answered last; its
    // late answer must not replace the newer one.
    void aNewerDetailWins()
    {
        const QString waiting = waitingOrder();
        // The last order in the list is a completed one, so the two details differ in whether they
        // can be paid.
        const QString other = m_orders->orders().last().tradeNo;
        m_app->sim(QStringLiteral("POST"), QStringLiteral("/__sim/faults"),
                   Json{{"kind", "delay"}, {"path", "/api/v1/user/order/detail"}, {"delay_ms", 600}, {"times", 1}});
        m_orders->openDetail(waiting); // held back by the panel
        // Gives the first request time to reach the panel and use up the single delay. Otherwise
        // the second request might be the one held back.
        QTest::qWait(50);
        blockingWait(m_orders->loadDetailTask(other));
        // 900 ms is longer than the 600 ms delay, so the late answer has come in before the
        // checks.
        QTest::qWait(900); // the first answer arrives, too late
        QCOMPARE(rowValue(*m_orders, QStringLiteral("订单号码")), other);
        QVERIFY(!m_orders->detailPayable());
    }

    // The cancelling task takes no trade number: it acts on the detail that is loaded, so that has
    // to come first.
    void cancelFromTheDetail()
    {
        const QString tradeNo = waitingOrder();
        blockingWait(m_orders->loadDetailTask(tradeNo));
        blockingWait(m_orders->cancelOrderTask());
        QVERIFY(!m_orders->detailOpen());
        QCOMPARE(m_orders->toastText(), QStringLiteral("订单已取消"));
        QCOMPARE(cardOf(*m_orders, tradeNo).value(QStringLiteral("status")).toString(), QStringLiteral("已取消"));
        // The toast clears itself after kToastMs; the extra second allows for a slow machine.
        QTRY_VERIFY_WITH_TIMEOUT(m_orders->toastText().isEmpty(), OrdersModel::kToastMs + 1000);
    }

    void payFromTheDetail_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("the panel sees it paid") << QStringLiteral("paid");
        QTest::newRow("the user says it is paid") << QStringLiteral("told");
        QTest::newRow("a status the client does not know") << QStringLiteral("unknown");
    }
    // The three endings share the path up to the waiting view. Two of them then meet at the common
    // success checks; the unknown status returns early because nothing was paid.
    void payFromTheDetail()
    {
        QFETCH(QString, ending);
        const QString tradeNo = waitingOrder();
        blockingWait(m_orders->loadDetailTask(tradeNo));
        commerce::OrderPayment &sheet = m_orders->paymentSheet();
        m_orders->payOrder();
        QVERIFY(!m_orders->detailOpen()); // the detail sheet goes first
        QVERIFY(sheet.isOpen());
        // payOrder returns no task to await, so the sheet's loading flag is polled instead.
        QTRY_VERIFY(!sheet.loading());
        QVERIFY2(sheet.error().isEmpty(), qPrintable(sheet.error()));
        QVERIFY(sheet.confirmEnabled());
        sheet.payment().selectMethod(1);
        blockingWait(sheet.confirmTask());
        QVERIFY(sheet.payment().waitingView());
        QVERIFY(!sheet.dismissible());
        // cancel leaves the sheet open while a payment is awaited; cancelPayment, used further
        // down, is the call that closes it then.
        sheet.cancel(); // not while waiting
        QVERIFY(sheet.isOpen());
        const QString page = sheet.payment().qrContent();
        QVERIFY(page.startsWith(m_app->panel.base));

        if (ending == QLatin1StringView("paid")) {
            QVERIFY(m_app->panel.simCall(QStringLiteral("GET"), page));
            QTRY_VERIFY_WITH_TIMEOUT(m_orders->resultShown(), 10000);
            QVERIFY(m_orders->resultSuccess());
            QCOMPARE(m_orders->resultText(), QStringLiteral("感谢您的订阅"));
            // Only this ending shows the result dialog, so it has to be closed before the checks
            // that all is put away.
            m_orders->resultDone();
        } else if (ending == QLatin1StringView("told")) {
            // The user's word is enough to close the sheet with the success toast, with no result
            // dialog in between.
            sheet.paidAlready();
        } else {
            m_app->sim(QStringLiteral("POST"), QStringLiteral("/__sim/orders/status"),
                       Json{{"trade_no", tradeNo.toStdString()}, {"status", 4}});
            QTRY_VERIFY_WITH_TIMEOUT(!sheet.payment().wait().waiting(), 10000);
            QVERIFY(sheet.payment().waitingView()); // left on screen, its counter stopped
            QVERIFY(!m_orders->resultShown());
            // The number itself does not matter: if the counter were still running it could move
            // during the pause.
            const int seconds = sheet.payment().waitSeconds();
            QTest::qWait(100);
            QCOMPARE(sheet.payment().waitSeconds(), seconds);
            sheet.cancelPayment();
            QVERIFY(!sheet.isOpen());
            QVERIFY(m_orders->toastText().isEmpty());
            return;
        }
        QVERIFY(!sheet.isOpen());
        QVERIFY(!m_orders->resultShown());
        QCOMPARE(m_orders->toastText(), QStringLiteral("支付成功"));
        QTRY_VERIFY(!m_orders->loading());
        // Left out for "told", where the panel has received no payment and so has no reason to
        // list the order as completed.
        if (ending == QLatin1StringView("paid")) {
            QCOMPARE(cardOf(*m_orders, tradeNo).value(QStringLiteral("status")).toString(), QStringLiteral("已完成"));
        }
    }

    // The refusal ends up in the model's error text and is not thrown out of the task, so
    // blockingWait returns normally here.
    void signedOutAsksToSignIn()
    {
        blockingWait(m_app->ui->session().logout());
        blockingWait(m_orders->loadTask());
        QCOMPARE(m_orders->error(), QStringLiteral("请先登录"));
    }
};

// Runs with a QCoreApplication, as these tests open no window.
QTEST_GUILESS_MAIN(TestOrdersModel)
#include "tst_orders_model.moc"
