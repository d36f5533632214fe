// The user's money on the plans screen, against the demo panel: every way out
// of the purchase sheet in every state, input while a request is on the wire,
// and the panels' own price, fee and status shapes. What reached the panel is
// read from panel-sim's request record.

#include "commerce/orders_model.h"
#include "models/fonts.h"
#include "money_fixture.h"

#include <QApplication>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

// A statically linked QML module is dropped by the linker unless something refers to its plugin;
// these two imports register the modules before any QML is loaded.
Q_IMPORT_QML_PLUGIN(Vexil_ModelsPlugin)
Q_IMPORT_QML_PLUGIN(Vexil_ScreensPlugin)

using namespace vexil;
using app::blockingWait;
using test::kCancel;
using test::kCheckout;
using test::kSave;

// Three data-driven tests, each row starting its own demo panel through start(). The first two
// drive the real screen by mouse and key as well as by calls on flow(); panelShapes builds the
// plans model without a window. They share a pattern: bring the sheet to a state, act, then
// compare the panel's side with what the user is shown.
class TestMoneySafety : public QObject, public test::MoneyFixture {
    Q_OBJECT

private slots:
    // QtTest runs this after each row, also after a failed check. The models and the view go
    // before m_app because they work on the ui it holds, and m_plans is cleared because it only
    // points at a model owned elsewhere.
    void cleanup()
    {
        m_ownPlans.reset();
        m_view.reset();
        m_plans = nullptr;
        m_app.reset();
    }

    // Builds 30 rows, five sheet states by six ways out. The expectations are computed from the
    // position of the way in the list, so reordering or inserting a way changes what the rows
    // demand.
    void waysOutOfTheSheet_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("cancels"); // of the sheet's order, on the panel
        QTest::addColumn<bool>("open");   // the sheet after it
        QTest::addColumn<bool>("told");   // "订单仍在等待支付…" shown
        const QStringList ways{QStringLiteral("Escape"),       QStringLiteral("outside tap"),
                               QStringLiteral("drag"),         QStringLiteral("close button"),
                               QStringLiteral("window close"), QStringLiteral("program exit")};
        for (const QString &state : {QStringLiteral("period"), QStringLiteral("payment"), QStringLiteral("waiting"),
                                     QStringLiteral("timeout"), QStringLiteral("result")}) {
            for (const QString &way : ways) {
                // The first three ways dismiss the sheet, and the fourth, the close button, also
                // leaves it but is no dismissal. So in "payment" Escape expects one cancel on the
                // panel and the close button expects none.
                const bool dismissal = ways.indexOf(way) < 3;
                const bool leaves = ways.indexOf(way) < 4;
                // Before a checkout "取消" and dismissing cancel the order, as they always did.
                const int cancels = state == QLatin1StringView("payment") && dismissal ? 1 : 0;
                // Once a checkout was made the provider may already have the money, so in these
                // two states leaving must not cancel the order, and the user is told that it still
                // waits for payment.
                const bool mayBePaid = state == QLatin1StringView("waiting") || state == QLatin1StringView("timeout");
                // The third expectation is true for "window close" only: four ways leave the
                // sheet, and after a program exit there is no sheet to ask. "waiting, drag" thus
                // gives 0 cancels, closed, told; "waiting, window close" gives 0, open, not told.
                QTest::addRow("%s, %s", qPrintable(state), qPrintable(way))
                    << way << state << cancels << (!leaves && way != QLatin1StringView("program exit"))
                    << (mayBePaid && leaves);
            }
        }
    }
    void waysOutOfTheSheet()
    {
        QFETCH(QString, way);
        QFETCH(QString, state);
        QFETCH(int, cancels);
        QFETCH(bool, open);
        QFETCH(bool, told);
        QVERIFY(start());
        QVERIFY(showScreen());
        QVERIFY2(toState(state), qPrintable(flow().view()));
        const QString viewBefore = flow().view();
        // Reaching the state may already have saved an order, so the record is emptied here;
        // otherwise the check for zero saves below would count the setup. The toast is cleared for
        // the same reason.
        sim(QStringLiteral("DELETE"), QStringLiteral("/__sim/requests"));
        ui().toast().clear();

        if (way == QLatin1StringView("Escape")) {
            twice([this] { QTest::keyClick(m_view.get(), Qt::Key_Escape); });
        } else if (way == QLatin1StringView("outside tap")) {
            twice([this] { QTest::mouseClick(m_view.get(), Qt::LeftButton, {}, QPoint(195, 30)); });
        } else if (way == QLatin1StringView("drag")) {
            twice([this] { drag(); });
        } else if (way == QLatin1StringView("close button")) {
            m_plans->close(); // the screen's "返回"
            // The screen must accept the close at once here; inputWhileBusy checks the opposite,
            // that it refuses while a request runs.
            QVERIFY(m_plans->closing());
        } else if (way == QLatin1StringView("window close")) {
            // Closing only hides the window, as main() turns off quitting on the last closed
            // window. After it is shown again the flow must be in the same view as before.
            m_view->close();
            QTest::qWait(300);
            m_view->show();
            QVERIFY(QTest::qWaitForWindowExposed(static_cast<QWindow *>(m_view.get())));
            QCOMPARE(flow().view(), viewBefore);
            if (state == QLatin1StringView("waiting")) {
                // Still waiting: the QR code closed with a tap beside it comes back from the waiting view.
                QTRY_VERIFY(popupShown("qrDialog"));
                QTest::mouseClick(m_view.get(), Qt::LeftButton, {}, QPoint(195, 30));
                QTRY_VERIFY(!popupShown("qrDialog"));
                QVERIFY(flow().isOpen());
                QVERIFY(click(QStringLiteral("showQrButton")));
                QTRY_VERIFY(popupShown("qrDialog"));
            }
        } else {
            // The view goes first, then the pointer to its model, then the ui they work on. m_app
            // itself stays, as only its ui part is torn down before the requests are counted.
            m_view.reset();
            m_plans = nullptr;
            m_app->ui.reset();
            QTest::qWait(500); // anything the exit set off reaches the panel
        }

        // Exact counts, so a gesture that cancels twice fails as surely as one that cancels when
        // it should not.
        QCOMPARE(requests(kCancel), cancels);
        QCOMPARE(requests(kSave), 0); // and no new order either
        // After an exit m_plans is null and the ui is gone, so the flow and toast checks below
        // have nothing to read.
        if (way == QLatin1StringView("program exit")) {
            return;
        }
        QCOMPARE(flow().isOpen(), open);
        // Two booleans are compared, so the rows that expect no message also fail if it appears.
        QCOMPARE(ui().toast().message() == PurchaseFlow::stillWaitingText(), told);
    }

    // Builds 24 rows, four slow requests by six inputs. "check" is the subscription read that runs
    // before the order is saved, and "create" is the save itself.
    void inputWhileBusy_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("input");
        for (const QString &request :
             {QStringLiteral("create"), QStringLiteral("check"), QStringLiteral("checkout"), QStringLiteral("cancel")}) {
            for (const QString &input : {QStringLiteral("double press"), QStringLiteral("held Enter"),
                                         QStringLiteral("period change"), QStringLiteral("取消"),
                                         QStringLiteral("Escape"), QStringLiteral("screen closed")}) {
                QTest::addRow("%s, %s", qPrintable(request), qPrintable(input)) << request << input;
            }
        }
    }
    // Starts one request that the panel answers slowly, throws the input at the sheet while it
    // runs, then counts what reached the panel. Controls are tried through the window and the same
    // actions are also called directly on the flow, so a disabled button alone is not enough to
    // pass.
    void inputWhileBusy()
    {
        QFETCH(QString, request);
        QFETCH(QString, input);
        QVERIFY(start());
        QVERIFY(showScreen());
        // "create" and "check" begin with the same press of the order button in the period view;
        // they differ only in which of the two requests is held up.
        const bool ordering = request == QLatin1StringView("create") || request == QLatin1StringView("check");
        if (ordering) {
            QVERIFY(toPeriod());
        } else if (request == QLatin1StringView("checkout")) {
            QVERIFY(toPayment());
        } else {
            QVERIFY(toWaiting());
        }
        // toPayment() and toWaiting() have already made an order, so the record is emptied before
        // the counted part begins. The delay is set after the setup so that it holds up only the
        // request under test.
        sim(QStringLiteral("DELETE"), QStringLiteral("/__sim/requests"));
        const int ms = 2000; // long enough for every input below to land while it runs
        if (request == QLatin1StringView("create")) {
            delay(kSave, ms);
        } else if (request == QLatin1StringView("check")) {
            delay(QStringLiteral("/api/v1/user/getSubscribe"), ms);
        } else if (request == QLatin1StringView("checkout")) {
            delay(kCheckout, ms);
        } else {
            delay(kCancel, ms);
        }
        const QString button = ordering ? QStringLiteral("orderButton") : QStringLiteral("confirmPayButton");
        if (request == QLatin1StringView("cancel")) {
            // Cancelling a waiting order goes through a confirmation: the dialog is asked for and
            // seen first, and the second call then sends the request.
            flow().askCancelOrder();
            QTRY_VERIFY(popupShown("cancelOrderDialog"));
            flow().cancelOrder();
        } else {
            QVERIFY(click(button));
        }
        // The input only proves something if it lands while a request runs, so the test waits for
        // busy before going on.
        QTRY_VERIFY(flow().busy());
        if (request == QLatin1StringView("create")) {
            QTRY_VERIFY(flow().submitting()); // the order is on the wire, not the check before it
        }

        if (input == QLatin1StringView("double press")) {
            // A repeated cancel is sent straight to the flow. The click that follows is not
            // verified, because the button may not take a click at this point; the count of
            // cancels below is what decides.
            if (request == QLatin1StringView("cancel")) {
                flow().cancelOrder();
                click(QStringLiteral("cancelOrderButton"));
            } else {
                QVERIFY(click(button));
                QTest::mouseDClick(m_view.get(), Qt::LeftButton, {}, centreOf(button));
            }
        } else if (input == QLatin1StringView("held Enter")) {
            // The button may be missing in the current view; then Enter goes to whatever has the
            // focus.
            if (QQuickItem *focus = item(button)) {
                focus->forceActiveFocus();
            }
            holdEnter(20);
        } else if (input == QLatin1StringView("period change")) {
            if (QQuickItem *choices = item(QStringLiteral("periodChoices"))) {
                // Where the choices are on screen they must be disabled. The flow is then asked
                // directly for another period and must keep the quarter, or the order sent and the
                // period shown could differ.
                QVERIFY(!choices->isEnabled());
            }
            flow().choosePeriod(QStringLiteral("half_year_price"));
            QCOMPARE(flow().periodKey(), QStringLiteral("quarter_price"));
        } else if (input == QStringLiteral("取消")) {
            // Each view has its own cancel button, so the ones that exist now must be disabled,
            // and a click on them must do nothing. The three calls after the loop try the same
            // ways back without the buttons.
            for (const QString &name : {QStringLiteral("periodCancelButton"), QStringLiteral("paymentCancelButton"),
                                        QStringLiteral("cancelPaymentButton")}) {
                if (QQuickItem *cancel = item(name)) {
                    QVERIFY(!cancel->isEnabled());
                    QTest::mouseClick(m_view.get(), Qt::LeftButton, {}, centreOf(name));
                }
            }
            flow().cancel();
            flow().cancelPayment();
            flow().back();
        } else if (input == QLatin1StringView("Escape")) {
            QTest::keyClick(m_view.get(), Qt::Key_Escape);
            QTest::keyClick(m_view.get(), Qt::Key_Escape);
            QTest::mouseClick(m_view.get(), Qt::LeftButton, {}, QPoint(195, 30));
            flow().dismiss();
            m_plans->close();
            // While a request is running the screen must refuse to close, or its answer would have
            // no sheet to be shown in.
            QVERIFY(!m_plans->closing());
        } else {
            // The screen goes while the answer is on the wire; it lands on nothing.
            m_view.reset();
            m_plans = nullptr;
            // With the model gone busy() can't be polled, so a fixed 2600 ms outlasts the 2000 ms
            // delay and lets the late answer arrive.
            QTest::qWait(ms + 600);
        }
        QVERIFY(!m_plans || flow().isOpen()); // nothing took the sheet away meanwhile

        if (m_plans) {
            // Ten seconds leaves room for the delayed request and for another after it, as with
            // "check", where the order is saved only once the check is answered.
            QTRY_VERIFY_WITH_TIMEOUT(!flow().busy(), 10000);
        }
        QTest::qWait(300); // a second request would have reached the panel by now
        const int saves = requests(kSave);
        const int checkouts = requests(kCheckout);
        const int cancels = requests(kCancel);
        // A screen closed during the check never asks for the order.
        const bool checkCut = request == QLatin1StringView("check") && !m_plans;
        QCOMPARE(saves, ordering && !checkCut ? 1 : 0);
        // This only sets an upper bound, for all rows; the checkout rows with a living screen are
        // held to exactly one further down.
        QVERIFY2(checkouts <= 1, qPrintable(QString::number(checkouts)));
        QCOMPARE(cancels, request == QLatin1StringView("cancel") ? 1 : 0);
        if (ordering && !checkCut) {
            // Read from the panel, not from the flow, so a period change that slipped into the
            // request would show here.
            QCOMPARE(savedPeriod(), QStringLiteral("quarter_price"));
        }
        if (!m_plans) {
            return;
        }
        // Each request ends where the user sees it.
        if (ordering) {
            // The repeated comparison allows the view to change a little after busy() has dropped.
            QTRY_COMPARE(flow().view(), QStringLiteral("payment"));
            QVERIFY(!flow().payment().tradeNo().isEmpty());
            QCOMPARE(flow().periodKey(), QStringLiteral("quarter_price"));
        } else if (request == QLatin1StringView("checkout")) {
            QCOMPARE(checkouts, 1);
            QCOMPARE(flow().view(), QStringLiteral("waiting"));
        } else {
            QVERIFY(!flow().isOpen());
            QCOMPARE(ui().toast().message(), QStringLiteral("订单已取消"));
        }
    }

    // Each row pairs a panel flavour and its price or fee data with the texts the user must see.
    // Seeded prices and balances are in cents, the texts are in yuan, and empty fee and charged
    // texts mean that the method adds no fee.
    void panelShapes_data()
    {
        QTest::addColumn<QString>("flavour");
        QTest::addColumn<qint64>("planId");
        QTest::addColumn<QString>("period");
        QTest::addColumn<qint64>("monthPrice"); // plan 1's month price seeded, 0: as it is
        QTest::addColumn<qint64>("balance");
        QTest::addColumn<qint64>("method");
        QTest::addColumn<double>("percent");    // the method's percentage seeded, < 0: as it is
        QTest::addColumn<QString>("button");    // the plan card's
        QTest::addColumn<QString>("listPrice"); // the summary's "订阅总价"
        QTest::addColumn<QString>("total");     // "支付"
        QTest::addColumn<QString>("fee");
        QTest::addColumn<QString>("charged");
        // -1 stands for an order on which the panel keeps no handling amount, which differs from a
        // kept amount of 0.
        QTest::addColumn<qint64>("handling");   // the panel's handling_amount after the checkout
        const QString xboard;
        const QString v2board = QStringLiteral("v2board");
        const QString onetime = QStringLiteral("onetime_price");
        const QString quarter = QStringLiteral("quarter_price");
        const QString month = QStringLiteral("month_price");
        // In binary floating point 19.99 * 100 falls just below 1999, and cutting it leaves 1998
        // cents. The sheet must show that ¥19.98, though the button rounds to one decimal and says
        // ¥20.0.
        QTest::newRow("Xboard: a one-off plan, a float price, a cut total")
            << xboard << qint64(4) << onetime << qint64(0) << qint64(0) << qint64(1) << -1.0
            << QStringLiteral("立即订阅 ¥20.0 (一次性)") << QStringLiteral("¥19.98") << QStringLiteral("¥19.98") << QString()
            << QString() << qint64(-1);
        QTest::newRow("V2Board: a one-off plan in whole cents")
            << v2board << qint64(4) << onetime << qint64(0) << qint64(0) << qint64(1) << -1.0
            << QStringLiteral("立即订阅 ¥20.0 (一次性)") << QStringLiteral("¥19.99") << QStringLiteral("¥19.99") << QString()
            << QString() << qint64(-1);
        // The button rounds to one decimal but the sheet must not: 1995 cents reads ¥20.0 on the
        // card and ¥19.95 as list price and total. This row and the next sit on the half, and both
        // go up.
        QTest::newRow("Xboard: 19.95 shows 20.0 and is charged 19.95")
            << xboard << qint64(1) << month << qint64(1995) << qint64(0) << qint64(1) << -1.0
            << QStringLiteral("立即订阅 ¥20.0 (1个月)") << QStringLiteral("¥19.95") << QStringLiteral("¥19.95") << QString()
            << QString() << qint64(-1);
        QTest::newRow("Xboard: 19.85 shows 19.9")
            << xboard << qint64(1) << month << qint64(1985) << qint64(0) << qint64(1) << -1.0
            << QStringLiteral("立即订阅 ¥19.9 (1个月)") << QStringLiteral("¥19.85") << QStringLiteral("¥19.85") << QString()
            << QString() << qint64(-1);
        QTest::newRow("Xboard: a percentage fee")
            << xboard << qint64(1) << quarter << qint64(0) << qint64(0) << qint64(2) << -1.0
            << QStringLiteral("立即订阅 ¥42.0 (3个月)") << QStringLiteral("¥42.00") << QStringLiteral("¥42.00")
            << QStringLiteral("手续费 ¥0.25") << QStringLiteral("实付 ¥42.25") << qint64(25);
        QTest::newRow("V2Board: a percentage as decimal text and a fixed fee")
            << v2board << qint64(1) << quarter << qint64(0) << qint64(0) << qint64(3) << -1.0
            << QStringLiteral("立即订阅 ¥42.0 (3个月)") << QStringLiteral("¥42.00") << QStringLiteral("¥42.00")
            << QStringLiteral("手续费 ¥2.05") << QStringLiteral("实付 ¥44.05") << qint64(205);
        // The balance of 1000 cents comes off first, 42.00 - 10.00 = 32.00, and the fee is taken
        // on the rest. Both rows with method 3 fit 2.5% plus ¥1.00: 1.05 + 1.00 = 2.05 on 42.00,
        // and 0.80 + 1.00 = 1.80 on 32.00.
        QTest::newRow("a fee on what the balance left")
            << xboard << qint64(1) << quarter << qint64(0) << qint64(1000) << qint64(3) << -1.0
            << QStringLiteral("立即订阅 ¥42.0 (3个月)") << QStringLiteral("¥42.00") << QStringLiteral("¥32.00")
            << QStringLiteral("手续费 ¥1.80") << QStringLiteral("实付 ¥33.80") << qint64(180);
        // 0.1% of 1500 cents is 1.5 cents, which must become 2, both in the sheet and in the
        // panel's handling amount.
        QTest::newRow("half a cent of fee rounds up")
            << xboard << qint64(1) << month << qint64(0) << qint64(0) << qint64(2) << 0.1
            << QStringLiteral("立即订阅 ¥15.0 (1个月)") << QStringLiteral("¥15.00") << QStringLiteral("¥15.00")
            << QStringLiteral("手续费 ¥0.02") << QStringLiteral("实付 ¥15.02") << qint64(2);
    }
    // Follows one purchase from the plan card to the order's detail page and checks that the same
    // amounts appear at each stop: card, sheet, panel order, provider page and detail.
    void panelShapes()
    {
        QFETCH(QString, flavour);
        QFETCH(qint64, planId);
        QFETCH(QString, period);
        QFETCH(qint64, monthPrice);
        QFETCH(qint64, balance);
        QFETCH(qint64, method);
        QFETCH(double, percent);
        QFETCH(QString, button);
        QFETCH(QString, listPrice);
        QFETCH(QString, total);
        QFETCH(QString, fee);
        QFETCH(QString, charged);
        QFETCH(qint64, handling);
        // The panel has to run before its data can be edited, and the edits must be in place
        // before the model loads plans and methods.
        QVERIFY(start(flavour));
        // No plan running: a new purchase, with no warning and no credit for an old plan.
        editData("users", [balance](Json &users) {
            users[0]["balance"] = balance;
            users[0]["expired_at"] = 1;
        });
        if (monthPrice > 0) {
            editData("plans", [monthPrice](Json &plans) { plans[0]["month_price"] = monthPrice; });
        }
        if (percent >= 0) {
            editData("payment_methods", [method, percent](Json &methods) {
                // Method ids start at 1 and the list at 0, so method 2 is entry 1. This relies on
                // the seeded methods being in id order.
                methods[int(method) - 1]["handling_fee_percent"] = percent;
            });
        }
        ui().router().navigate(QStringLiteral("/plan"));
        m_ownPlans = std::make_unique<PlansModel>(ui());
        m_plans = m_ownPlans.get();
        // No screen exists in this test to announce itself, so the model is told by hand that it
        // is shown.
        m_plans->shown(ui().router().state());
        QTRY_VERIFY(!m_plans->cards().isEmpty());
        QVERIFY(m_plans->periodTabs().size() > 0);
        // The button text follows the selected period, so the period is chosen before the cards
        // are read. If no card has the plan's id, shownButton stays empty and the comparison
        // fails.
        m_plans->selectPeriod(period);
        QCOMPARE(m_plans->selectedPeriod(), period);
        QString shownButton;
        for (const QVariant &card : m_plans->cards()) {
            if (card.toMap().value(QStringLiteral("id")).toLongLong() == planId) {
                shownButton = card.toMap().value(QStringLiteral("buttonText")).toString();
            }
        }
        QCOMPARE(shownButton, button);

        // The account tab's unpaid count comes from the shared order list: a new
        // order, and its payment, make the tab read it again at once.
        panel::PanelClient &panel = ui().panel();
        const QString a = auth();
        const auto readOrders = [&panel, a] { return panel::fetchUserOrders(panel, a); };
        const QString ordersKind = QStringLiteral("userOrders");
        // Fills the cache first, since only a fresh entry can be seen to go stale when the order
        // is made.
        QVERIFY(blockingWait(ui().cache().read<QList<panel::OrderSummary>>(ordersKind, a, readOrders)));
        QVERIFY(ui().cache().isFresh(ordersKind, a));
        QVERIFY(toPayment(planId, period));
        QVERIFY(!ui().cache().isFresh(ordersKind, a));
        // Read again to make the entry fresh once more; otherwise the check after the payment
        // would pass on the staleness left by the new order.
        QVERIFY(blockingWait(ui().cache().read<QList<panel::OrderSummary>>(ordersKind, a, readOrders)));
        const QVariantList rows = flow().payment().summaryRows();
        QVERIFY(!rows.isEmpty());
        // The first row carries the price before the balance is used, so with a balance of ¥10 it
        // still reads ¥42.00 while the total reads ¥32.00.
        QCOMPARE(rows.first().toMap().value(QStringLiteral("amount")).toString(), listPrice);
        QCOMPARE(flow().payment().totalText(), total);
        flow().payment().selectMethod(method);
        QCOMPARE(flow().payment().feeText(), fee);
        QCOMPARE(flow().payment().chargedText(), charged);

        // Paid as the provider would be paid: its page asks for what the sheet said.
        const QString tradeNo = flow().payment().tradeNo();
        blockingWait(flow().confirmTask());
        QCOMPARE(flow().view(), QStringLiteral("waiting"));
        const Json order = simOrder(tradeNo);
        // The null test comes first because a null can't be read as a number; a missing amount and
        // a null one both become -1.
        QCOMPARE(order.value("handling_amount", Json()).is_null() ? qint64(-1) : order.value("handling_amount", qint64(0)),
                 handling);
        // A payment is offered either as a QR code or as a page the program opens, so without QR
        // content the first opened address is used.
        const QString page = flow().payment().qrContent().isEmpty() ? m_app->panel.opened.value(0)
                                                                    : flow().payment().qrContent();
        const auto paid = m_app->panel.simCall(QStringLiteral("GET"), page);
        QVERIFY(paid && paid->status == 200);
        // Cuts the bare number out of the text: "实付 ¥42.25" gives "¥42.25" after the space and
        // then "42.25". Without a fee the total is used, so "¥19.98" gives "19.98".
        const QString asked = (charged.isEmpty() ? total : charged.section(u' ', 1)).mid(1);
        QVERIFY2(paid->body.contains(QStringLiteral("金额 ¥") + asked), qPrintable(paid->body));
        // The flow has to learn of the payment from the panel by itself, hence the long wait.
        QTRY_VERIFY_WITH_TIMEOUT(flow().payment().succeeded(), 10000);
        QVERIFY(!ui().cache().isFresh(ordersKind, a));
        // The balance paid its part when the order was made; the fee never comes out of it.
        QCOMPARE(demoBalance(), qint64(0));

        // The panel credits the order against a later change: status 4 reads "已折抵".
        sim(QStringLiteral("POST"), QStringLiteral("/__sim/orders/status"), Json{{"trade_no", tradeNo.toStdString()}, {"status", 4}});
        // A separate orders model reads the list after the status change, so what it shows comes
        // from the panel and not from the purchase flow.
        commerce::OrdersModel orders(ui());
        blockingWait(orders.loadTask());
        QString status;
        for (const QVariant &card : orders.cards()) {
            if (card.toMap().value(QStringLiteral("tradeNo")).toString() == tradeNo) {
                status = card.toMap().value(QStringLiteral("status")).toString();
            }
        }
        QCOMPARE(status, QStringLiteral("已折抵"));
        blockingWait(orders.loadDetailTask(tradeNo));
        QCOMPARE(orders.detailStatus(), QStringLiteral("已折抵"));
        // The detail shows the fee the panel kept on the order, and what was paid with it.
        QString feeRow = QStringLiteral("<none>");
        QString paidRow;
        for (const QVariant &group : orders.detailGroups()) {
            for (const QVariant &row : group.toList()) {
                const QString label = row.toMap().value(QStringLiteral("label")).toString();
                if (label == QStringLiteral("手续费")) {
                    feeRow = row.toMap().value(QStringLiteral("value")).toString();
                } else if (label == QStringLiteral("实付金额")) {
                    paidRow = row.toMap().value(QStringLiteral("value")).toString();
                }
            }
        }
        // The detail page writes amounts in another form, so "手续费 ¥0.25" is cut after the sign and
        // compared as "CN¥ 0.25".
        QCOMPARE(feeRow, fee.isEmpty() ? QStringLiteral("<none>") : QStringLiteral("CN¥ ") + fee.section(u'¥', 1));
        QCOMPARE(paidRow, QStringLiteral("CN¥ ") + asked);
    }
};

int main(int argc, char *argv[])
{
    // Drawn in software, so the offscreen platform can show the window.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false); // "window close" only hides it, as in the program
    models::Fonts::applyAppFont(app);
    TestMoneySafety test;
    // qExec returns the number of failed tests, which makes the exit code non-zero when a check
    // fails.
    return QTest::qExec(&test, argc, argv);
}
#include "tst_money_safety.moc"
