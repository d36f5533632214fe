// Buying on the plans screen, model by model, against the demo panel: every
// order, payment and cancellation really happens on panel-sim.

#include "app/blocking_wait.h"
#include "app/ui_root.h"
#include "commerce/plans_model.h"
#include "panel/account_api.h"
#include "panel/commerce_api.h"
#include "support/ui_fixture.h"

#include <QSignalSpy>
#include <QTest>

using namespace vexil;
using app::blockingWait;
using commerce::PlansModel;
using commerce::PurchaseFlow;
using Json = nlohmann::json;

// Follows a purchase from the plans list to its result, comparing what the models show with what
// the panel recorded. init gives each row its own signed-in app and panel; showPlans then makes
// the PlansModel for a navigation entry, and flow() reaches the purchase sheet inside it. Steps
// that return a task are waited for with blockingWait, while changes that follow on their own are
// polled with QTRY. The views run from period to payment, then waiting, then result, with the
// change and pending dialogs in between; panelStatus and ordersSaved ask the panel itself.
class TestPurchaseFlow : public QObject {
    Q_OBJECT

    std::unique_ptr<test::SignedInUi> m_app;
    // Borrowed from m_app, as is m_fixture, and set in init; neither may be used once cleanup has
    // run.
    app::UiRoot *m_ui = nullptr;
    test::RealHost *m_fixture = nullptr;
    // Built on *m_ui, so it has to go before m_app does. It is made by showPlans, and flow() may
    // not be called earlier.
    std::unique_ptr<PlansModel> m_plans;

    QString auth() const { return m_ui->session().authData(); }
    PurchaseFlow &flow() { return m_plans->purchase(); }

    Json sim(const QString &method, const QString &path, const Json &body = nullptr)
    {
        return m_app->sim(method, path, body);
    }
    // Counts the save requests the panel recorded, not the orders that exist. Tests compare the
    // number before and after a step to see whether the step placed an order; -1 means the record
    // could not be read.
    int ordersSaved()
    {
        const Json record = sim(QStringLiteral("GET"), QStringLiteral("/__sim/requests?path=/api/v1/user/order/save"));
        return record.is_array() ? int(record.size()) : -1;
    }
    // Reads the status from the panel rather than from the sheet, so it holds for orders the sheet
    // has already forgotten. In these tests 0 is an order still waiting and 2 a cancelled one.
    int panelStatus(const QString &tradeNo)
    {
        return blockingWait(panel::fetchOrderDetail(m_ui->panel(), auth(), tradeNo)).status;
    }
    // The demo account starts with an order waiting. Tests that are not about the pending dialog
    // remove it first; if there is none, nothing happens.
    void cancelSeededOrder()
    {
        if (const auto pending = blockingWait(panel::fetchFirstPendingOrder(m_ui->panel(), auth()))) {
            blockingWait(panel::cancelOrder(m_ui->panel(), auth(), pending->tradeNo));
        }
    }
    // The plans screen shown for this navigation entry, its list loaded.
    bool showPlans(const QVariantMap &entry = {})
    {
        m_ui->router().navigate(QStringLiteral("/plan"), entry);
        m_plans = std::make_unique<PlansModel>(*m_ui);
        // Set before the screen is shown, so any wait started later in the test runs on the short
        // clocks.
        m_plans->purchase().payment().wait().setTiming({50, 20});
        m_plans->shown(m_ui->router().state());
        return QTest::qWaitFor([this] { return !m_plans->plans().isEmpty() || !m_plans->loadError().isEmpty(); }, 10000);
    }
    // Opens the sheet for a plan at a period and places the order, through the
    // pending-order dialog when the panel still holds another open order.
    bool orderPlan(qint64 planId, const QString &period)
    {
        m_plans->selectPeriod(period);
        m_plans->subscribe(planId);
        if (!flow().isOpen() || flow().periodKey() != period || flow().view() != QLatin1StringView("period")) {
            return false;
        }
        // Ends either with the order placed or with a dialog: the change warning is looked for
        // right after it, the pending dialog after that.
        blockingWait(flow().orderTask());
        if (flow().changeShown()) {
            flow().acceptChange();
        }
        // The dialog may open a little later, after acceptChange. If it has not come within 300
        // ms, no other order stood in the way.
        if (QTest::qWaitFor([this] { return flow().pendingShown(); }, 300)) {
            blockingWait(flow().cancelPendingTask());
        }
        return QTest::qWaitFor([this] {
            // The view can switch before its data is there, so the order's detail and the payment
            // methods are waited for as well.
            return flow().view() == QLatin1StringView("payment") && flow().payment().hasDetail()
                && !flow().methodsLoading();
        }, 10000);
    }

private slots:
    // Runs before each data row, so orders, payments and cancellations of one row are not seen by
    // the next, and the waiting demo order is back.
    void init()
    {
        m_app = std::make_unique<test::SignedInUi>();
        QVERIFY(m_app->start());
        m_ui = m_app->ui.get();
        m_fixture = &m_app->panel;
    }
    void cleanup()
    {
        // The model goes first because it works on the UI that m_app owns.
        m_plans.reset();
        m_app.reset();
    }

    void buyAPlanAndPay_data()
    {
        QTest::addColumn<qint64>("method");
        // Method 1 leads to a QR code and method 3 to a page in the browser; the flag tells the
        // test where to look for the address.
        QTest::addColumn<bool>("throughBrowser");
        QTest::newRow("QR code") << qint64(1) << false;
        QTest::newRow("payment page in the browser") << qint64(3) << true;
    }
    void buyAPlanAndPay()
    {
        QFETCH(qint64, method);
        QFETCH(bool, throughBrowser);
        QVERIFY(showPlans());
        // The first period any plan offers (plan 2 is sold for three years).
        QCOMPARE(m_plans->selectedPeriod(), QStringLiteral("three_year_price"));
        // Held before the purchase, stale after it: the account tab reads it again.
        panel::PanelClient &panel = m_ui->panel();
        // The cache entry is kept under this login, and the same value is needed again after
        // payment to ask whether it is still fresh.
        const QString a = auth();
        QVERIFY(blockingWait(m_ui->cache().read<panel::SubscriptionRecord>(
            QStringLiteral("subscribe"), a, [&panel, a] { return panel::getSubscribe(panel, a); })));

        // The demo account still has an order waiting: the pending dialog offers to cancel it.
        m_plans->selectPeriod(QStringLiteral("quarter_price"));
        m_plans->subscribe(1);
        QCOMPARE(flow().view(), QStringLiteral("period"));
        QCOMPARE(flow().priceText(), QStringLiteral("¥42.0"));
        blockingWait(flow().orderTask());
        // The plan's last paid period (a traffic reset since then is none): no warning.
        QVERIFY(!flow().changeShown());
        QVERIFY(flow().pendingShown());
        QVERIFY(!flow().pendingText().isEmpty());
        QVERIFY(flow().inlineError().isEmpty());
        // Cancelling the old order also carries on with the new one: the payment view fills
        // without a second call of orderTask.
        blockingWait(flow().cancelPendingTask());
        QVERIFY(!flow().pendingShown());
        QTRY_VERIFY(flow().payment().hasDetail() && !flow().methodsLoading());
        QCOMPARE(flow().view(), QStringLiteral("payment"));
        const QString tradeNo = flow().payment().tradeNo();
        QVERIFY(!tradeNo.isEmpty());
        QCOMPARE(flow().payment().summaryTitle(), QStringLiteral("基础套餐"));
        QVERIFY(!flow().payment().methodList().isEmpty());
        // Confirming is possible before a method is picked by hand.
        QVERIFY(flow().confirmEnabled());

        flow().payment().selectMethod(method);
        QCOMPARE(flow().payment().selectedMethodId(), method);
        blockingWait(flow().confirmTask());
        QVERIFY2(flow().inlineError().isEmpty(), qPrintable(flow().inlineError()));
        QCOMPARE(flow().view(), QStringLiteral("waiting"));
        QString page;
        if (throughBrowser) {
            QVERIFY(flow().payment().qrContent().isEmpty());
            // The fixture notes the address instead of paying; the test fetches it later in the
            // user's place.
            QCOMPARE(m_fixture->opened.size(), 1);
            page = m_fixture->opened.first();
        } else {
            QVERIFY(m_fixture->opened.isEmpty());
            page = flow().payment().qrContent();
            QVERIFY(flow().payment().qrImage().startsWith(QStringLiteral("image://qr/")));
        }
        QVERIFY2(page.startsWith(m_fixture->base + QStringLiteral("/pay/")), qPrintable(page));
        // Shows that the wait is running before the payment arrives, so the success below comes
        // from a check and not from the confirmation.
        QTRY_VERIFY(flow().payment().waitSeconds() >= 1);
        // Showing or opening the address has not paid anything yet.
        QCOMPARE(panelStatus(tradeNo), 0);

        // The user pays: the page is opened and the next check sees it.
        const auto paid = m_fixture->simCall(QStringLiteral("GET"), page);
        QVERIFY(paid && paid->status == 200);
        QTRY_COMPARE_WITH_TIMEOUT(flow().view(), QStringLiteral("result"), 10000);
        QCOMPARE(flow().payment().outcome(), QStringLiteral("success"));
        QCOMPARE(flow().payment().outcomeText(), QStringLiteral("感谢您的订阅"));
        QVERIFY(flow().payment().qrContent().isEmpty());
        // The successful payment must have made the record cached above stale, or the account tab
        // would go on showing the old subscription.
        QVERIFY(!m_ui->cache().isFresh(QStringLiteral("subscribe"), a));

        // After a success this closes the sheet and leaves for the account tab; after a failure
        // the same call goes back to the payment view, as the verdict test shows.
        flow().done();
        QVERIFY(!flow().isOpen());
        QCOMPARE(m_ui->router().path(), QStringLiteral("/"));
        QCOMPARE(m_ui->router().state().value(QStringLiteral("tab")).toString(), QStringLiteral("profile"));
    }

    void theOrderFollowsThePeriod()
    {
        QVERIFY(showPlans());
        cancelSeededOrder();
        QVERIFY(orderPlan(1, QStringLiteral("quarter_price")));
        const QString first = flow().payment().tradeNo();
        // Counted after the first order, so the comparisons below see just what the later steps
        // add.
        const int saved = ordersSaved();

        // Back to the periods and "下单" again for the same period: the same order.
        flow().back();
        QCOMPARE(flow().view(), QStringLiteral("period"));
        QCOMPARE(flow().payment().tradeNo(), first);
        // The sheet still holds the order and the period is unchanged, so it returns to the
        // payment view without a new save request.
        blockingWait(flow().orderTask());
        QCOMPARE(flow().view(), QStringLiteral("payment"));
        QCOMPARE(flow().payment().tradeNo(), first);
        QCOMPARE(ordersSaved(), saved);

        // Another period forgets it (it stays open on the panel, so the panel's
        // one-open-order rule asks to cancel it first); a warning comes too: the
        // plan's last paid period was a quarter.
        flow().back();
        // Choosing another period drops the number at once but does not touch the order on the
        // panel, whose status stays 0 until the pending dialog cancels it.
        flow().choosePeriod(QStringLiteral("month_price"));
        QVERIFY(flow().payment().tradeNo().isEmpty());
        QCOMPARE(flow().priceText(), QStringLiteral("¥15.0"));
        QCOMPARE(panelStatus(first), 0);
        blockingWait(flow().orderTask());
        QVERIFY(flow().changeShown());
        // The warning comes before the save request, so nothing has been ordered while it is open.
        QCOMPARE(ordersSaved(), saved);
        flow().acceptChange();
        // acceptChange returns no task to wait for, so the dialog that follows is polled.
        QTRY_VERIFY(flow().pendingShown());
        blockingWait(flow().cancelPendingTask());
        QTRY_VERIFY(flow().payment().hasDetail());
        // A new order took the place of the first, which the dialog has cancelled on the panel.
        QVERIFY(flow().payment().tradeNo() != first);
        QCOMPARE(panelStatus(first), 2);

        // "取消" cancels the sheet's order on the panel and closes the sheet.
        const QString second = flow().payment().tradeNo();
        blockingWait(flow().cancelTask());
        QVERIFY(!flow().isOpen());
        QCOMPARE(panelStatus(second), 2);
    }

    // Dismissing the change warning must leave the user on the periods with nothing ordered. The
    // waiting order is cancelled first so that the pending dialog cannot be what holds the
    // purchase back.
    void anotherPlanAsksFirst()
    {
        QVERIFY(showPlans());
        cancelSeededOrder();
        m_plans->selectPeriod(QStringLiteral("month_price"));
        m_plans->subscribe(3);
        const int saved = ordersSaved();
        blockingWait(flow().orderTask());
        QVERIFY(flow().changeShown());
        // The question is put once the check is over; the busy flag must not stay on behind the
        // dialog.
        QVERIFY(!flow().checking());
        flow().dismissChange();
        QVERIFY(!flow().changeShown());
        QCOMPARE(flow().view(), QStringLiteral("period"));
        QCOMPARE(ordersSaved(), saved);
    }

    // Status 2 is a verdict with a result view and a text. Status 4, unknown to the client, gives
    // no result: the sheet returns to the payment view with an empty text.
    void panelVerdictsWhileWaiting_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("view");
        QTest::addColumn<QString>("text");
        QTest::newRow("cancelled on the panel") << 2 << QStringLiteral("result") << QStringLiteral("订单已取消");
        QTest::newRow("a status the client does not know") << 4 << QStringLiteral("payment") << QString();
    }
    void panelVerdictsWhileWaiting()
    {
        QFETCH(int, status);
        QFETCH(QString, view);
        QFETCH(QString, text);
        QVERIFY(showPlans());
        cancelSeededOrder();
        QVERIFY(orderPlan(1, QStringLiteral("quarter_price")));
        // No method is selected by hand; the QR content checked below shows that the preselected
        // one leads to a code.
        blockingWait(flow().confirmTask());
        QCOMPARE(flow().view(), QStringLiteral("waiting"));
        QVERIFY(!flow().payment().qrContent().isEmpty());
        sim(QStringLiteral("POST"), QStringLiteral("/__sim/orders/status"),
            Json{{"trade_no", flow().payment().tradeNo().toStdString()}, {"status", status}});
        QTRY_COMPARE_WITH_TIMEOUT(flow().view(), view, 10000);
        QCOMPARE(flow().payment().outcomeText(), text);
        QVERIFY(flow().payment().qrContent().isEmpty());
        // With either status the polling must be over and the code gone, or the sheet would still
        // invite a payment nobody is watching.
        QVERIFY(!flow().payment().wait().waiting());
        if (view == QLatin1StringView("result")) {
            flow().done(); // after a failure: the payment view again
            QCOMPARE(flow().view(), QStringLiteral("payment"));
            QVERIFY(flow().isOpen());
        }
    }

    void resetPaidFromTheBalance()
    {
        // The home screen's "重置流量": a renewal of the plan at its reset price.
        QVERIFY(showPlans({{QStringLiteral("renew"),
                            QVariantMap{{QStringLiteral("planId"), 1}, {QStringLiteral("periodKey"), QStringLiteral("reset_price")}}}}));
        // The dialog opens by itself from the renewal in the entry, so it is polled.
        QTRY_VERIFY(flow().resetShown());
        QVERIFY(!m_ui->router().state().contains(QStringLiteral("renew"))); // handled once
        // Done before confirming, since the reset places an order of its own and the waiting one
        // would bring up the pending dialog.
        cancelSeededOrder();
        blockingWait(flow().confirmResetTask());
        QVERIFY(!flow().resetShown());
        QTRY_VERIFY(flow().payment().hasDetail());
        QCOMPARE(flow().view(), QStringLiteral("payment")); // a reset never shows the periods
        QCOMPARE(flow().payment().summaryTitle(), QStringLiteral("基础套餐-重置流量"));
        // The balance (1000 cents) covers the reset price: nothing to choose, method 1.
        QVERIFY(flow().payment().totalIsZero());
        QVERIFY(flow().payment().methodList().isEmpty());
        QVERIFY(flow().confirmEnabled());
        blockingWait(flow().confirmTask());
        // With nothing left to pay the result comes straight from the confirmation, without the
        // waiting view.
        QCOMPARE(flow().view(), QStringLiteral("result"));
        QCOMPARE(flow().payment().outcome(), QStringLiteral("success"));
        const Json checkouts = sim(QStringLiteral("GET"), QStringLiteral("/__sim/requests?path=/api/v1/user/order/checkout"));
        QVERIFY(checkouts.is_array() && !checkouts.empty());
        // The last recorded checkout is the one just made; its body is kept as text and has to be
        // parsed again.
        const Json body = Json::parse(checkouts.back().value("body", std::string("{}")), nullptr, false);
        // The dump tells number from text: the number 1 gives 1, the string "1" would keep its
        // quotes.
        QCOMPARE(body.value("method", Json()).dump(), std::string("1"));
    }

    // What a renewal becomes when its plan or period is not on offer: plan 1 has no two-year price
    // and falls back to year_price, plan 4 uses its one-off price whatever was asked, and plan 99
    // is not found, so the user is sent to the account tab.
    void renewalEntries_data()
    {
        QTest::addColumn<qint64>("planId");
        QTest::addColumn<QString>("period");
        QTest::addColumn<QString>("path");       // where the user ends up
        QTest::addColumn<QString>("tab");        // of "/", or the sheet's period on "/plan"
        QTest::newRow("a priced period opens the sheet") << qint64(1) << QStringLiteral("half_year_price")
                                                         << QStringLiteral("/plan") << QStringLiteral("half_year_price");
        QTest::newRow("an unpriced period: the plan's first") << qint64(1) << QStringLiteral("two_year_price")
                                                              << QStringLiteral("/plan") << QStringLiteral("year_price");
        QTest::newRow("no reset price: home") << qint64(2) << QStringLiteral("reset_price") << QStringLiteral("/")
                                              << QString();
        QTest::newRow("a plan no longer sold") << qint64(99) << QStringLiteral("month_price") << QStringLiteral("/")
                                               << QStringLiteral("profile");
        QTest::newRow("a one-off plan: its one-off price") << qint64(4) << QStringLiteral("month_price")
                                                           << QStringLiteral("/plan") << QStringLiteral("onetime_price");
    }
    void renewalEntries()
    {
        QFETCH(qint64, planId);
        QFETCH(QString, period);
        QFETCH(QString, path);
        QFETCH(QString, tab);
        const QVariantMap entry{{QStringLiteral("backgroundLocation"), QStringLiteral("/")},
                                {QStringLiteral("renew"), QVariantMap{{QStringLiteral("planId"), planId},
                                                                      {QStringLiteral("periodKey"), period}}}};
        QVERIFY(showPlans(entry));
        // Polled, because sending the user away can happen after the plans have loaded.
        QTRY_COMPARE(m_ui->router().path(), path);
        if (path == QLatin1StringView("/plan")) {
            QVERIFY(flow().isOpen());
            QCOMPARE(flow().periodKey(), tab);
            QCOMPARE(m_plans->selectedPeriod(), tab);
            // The entry keeps the overlay's inputs only.
            QCOMPARE(m_ui->router().state(), (QVariantMap{{QStringLiteral("backgroundLocation"), QStringLiteral("/")}}));
            // Shown again for the same renewal: nothing happens twice.
            blockingWait(flow().cancelTask());
            // Gets the original entry, renewal included, as if the screen were shown again. The
            // sheet was closed just before, so an open sheet after 200 ms would mean that the
            // renewal was handled twice.
            m_plans->shown(entry);
            QTest::qWait(200);
            QVERIFY(!flow().isOpen());
        } else {
            // A state without a tab reads as an empty string, which is what the row without a
            // reset price expects.
            QCOMPARE(m_ui->router().state().value(QStringLiteral("tab")).toString(), tab);
            QVERIFY(!flow().isOpen());
        }
    }

    void closingTheScreen_data()
    {
        QTest::addColumn<bool>("overlay");
        QTest::newRow("overlay: back to the calling screen") << true;
        QTest::newRow("full screen: the account tab") << false;
    }
    void closingTheScreen()
    {
        QFETCH(bool, overlay);
        // A starting place other than "/" lets the two ways of closing be told apart: the overlay
        // goes back to /lines, the full screen to "/".
        m_ui->router().navigate(QStringLiteral("/lines"));
        QVariantMap entry;
        if (overlay) {
            entry.insert(QStringLiteral("backgroundLocation"), QStringLiteral("/lines"));
        }
        QVERIFY(showPlans(entry));
        QCOMPARE(m_plans->overlay(), overlay);
        m_plans->close();
        // The second call must not start another leave. The path is still /plan at this point, as
        // navigation waits for the transition.
        m_plans->close(); // ignored while leaving
        QVERIFY(m_plans->closing());
        QCOMPARE(m_ui->router().path(), QStringLiteral("/plan")); // the leaving transition first
        QTRY_VERIFY(m_ui->router().path() != QLatin1StringView("/plan"));
        QCOMPARE(m_ui->router().path(), overlay ? QStringLiteral("/lines") : QStringLiteral("/"));
        if (!overlay) {
            QCOMPARE(m_ui->router().state().value(QStringLiteral("tab")).toString(), QStringLiteral("profile"));
        }
    }

    // The screen's lists are told apart from its busy flags: a pull that brings
    // the same plans back, or a flag of the sheet flipping, remakes no card.
    void listsChangeOnlyWithTheirContent()
    {
        QVERIFY(showPlans());
        // The spies are attached after the first load, whose own signals would spoil the counts.
        QSignalSpy cards(m_plans.get(), &PlansModel::cardsChanged);
        QSignalSpy tabs(m_plans.get(), &PlansModel::periodTabsChanged);
        QSignalSpy flags(m_plans.get(), &PlansModel::changed);
        m_plans->refresh();
        QVERIFY(m_plans->refreshing());
        QTRY_VERIFY(!m_plans->refreshing());
        // At least two: the refreshing flag goes on and off again.
        QVERIFY(flags.size() >= 2);
        QCOMPARE(cards.size(), 0);
        QCOMPARE(tabs.size(), 0);

        // The screen starts on three_year_price, so this is a real change: the cards are remade
        // once for the new period, while the set of period tabs stays.
        m_plans->selectPeriod(QStringLiteral("month_price"));
        QCOMPARE(cards.size(), 1);
        QCOMPARE(tabs.size(), 0);

        QVERIFY(orderPlan(1, QStringLiteral("month_price")));
        // Attached after the order is placed, so that loading the periods and methods is not
        // counted.
        QSignalSpy choices(&flow(), &commerce::PurchaseFlow::periodChoicesChanged);
        QSignalSpy methods(&flow().payment(), &commerce::PaymentSession::methodsChanged);
        const qint64 selected = flow().payment().selectedMethodId();
        // 0 stands for "none found". The loop takes any method but the selected one, since
        // selecting the same one again would prove nothing.
        qint64 other = 0;
        for (const panel::PaymentMethod &method : flow().payment().methodList()) {
            if (method.id != selected) {
                other = method.id;
            }
        }
        QVERIFY(other != 0);
        flow().payment().selectMethod(other);
        QCOMPARE(flow().payment().selectedMethodId(), other);
        QCOMPARE(methods.size(), 0); // the rows stay, only the selection moves
        QCOMPARE(choices.size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestPurchaseFlow)
#include "tst_purchase_flow.moc"
