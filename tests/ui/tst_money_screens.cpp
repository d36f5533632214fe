// Buying and paying on the real screens: the plans overlay and the purchase
// sheet, a payment page, the orders screen, the plans by keyboard, an open
// order paid, against the panel simulator. Each step leaves a screenshot.

#include "app/auth_form.h"
#include "app/blocking_wait.h"
#include "app/session_store.h"
#include "app/ui_root.h"
#include "commands/core_commands.h"
#include "display/display_rules.h"
#include "engine/engine_supervisor.h"
#include "home/home_model.h"
#include "http/passport_http.h"
#include "latency/tcp_ping.h"
#include "account/account_model.h"
#include "account/account_settings_model.h"
#include "account/diagnostics_model.h"
#include "account/password_form.h"
#include "lines/lines_model.h"
#include "commerce/orders_model.h"
#include "commerce/plans_model.h"
#include "models/fonts.h"
#include "models/qml_types.h"
#include "platform/platform.h"
#include "settings/settings_store.h"
#include "sysproxy/system_proxy.h"
#include "support/log_capture.h"
#include "support/fake_tools.h"
#include "support/screen_fixture.h"
#include "test_support.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <nlohmann/json.hpp>

// Drives the real QML screens from sign-in to a settled order. Each test starts a signed-in
// program through the fixture, finds items by object name, sends clicks or keys, and reads the
// model behind the screen to see what came of them. Payments are completed outside the screen, by
// a GET on the payment address, so the waiting view has to notice the change by itself. Screens
// and models fill in after network answers, hence the polling QTRY checks between steps. The two
// imports pull in the statically linked QML modules that the screens need.
Q_IMPORT_QML_PLUGIN(Vexil_ModelsPlugin)
Q_IMPORT_QML_PLUGIN(Vexil_ScreensPlugin)

using namespace vexil;
using app::blockingWait;
using test::binPath;

// Qt Test runs the private slots in the order they are declared. QObject has to be the first base
// for moc; the fixture supplies the window, the router, the bridge and the list of opened
// addresses that the tests use.
class TestMoneyScreens : public QObject, protected test::ScreenFixture {
    Q_OBJECT

private slots:
    void initTestCase() { setUpScreens(); }
    // Runs after each test, also after one that a failed check ended early, so a half-finished
    // purchase does not keep its window for the next test.
    void cleanup() { tearDownScreens(); }

    // Follows one purchase from the account tab through the period, payment, waiting and result
    // views, then checks that closing the sheet restores the tab and the focus it started from.
    void buyAPlanFromTheAccountTab()
    {
        QVERIFY(startSignedIn(QStringLiteral("demo@example.com"), QStringLiteral("demo-password")));
        QTRY_COMPARE(m_ui->router().screen(), QStringLiteral("/"));
        QVERIFY(clickOn("profileTabButton"));
        account::AccountModel *account = shownModel<account::AccountModel>();
        QVERIFY(account);
        QTRY_VERIFY(!account->planName().isEmpty());

        // The plans open above the account tab, which stays drawn underneath.
        QTRY_VERIFY(item("profile-plan-purchase"));
        QVERIFY(clickOn("profile-plan-purchase"));
        QTRY_COMPARE(m_ui->router().screen(), QStringLiteral("/plan"));
        // The route changes to the plans while the background stays at "/": this is what makes it
        // an overlay here and not a full screen.
        QCOMPARE(m_ui->router().backgroundLocation(), QStringLiteral("/"));
        commerce::PlansModel *plans = shownModel<commerce::PlansModel>();
        QVERIFY(plans);
        QTRY_VERIFY(plans->overlay());
        QTRY_VERIFY(!plans->cards().isEmpty());
        // The quarter is the period last paid for, so ordering it goes straight to the
        // pending-order dialog. Another period would bring up the change dialog first, as in
        // buyWithAPaymentPage.
        plans->selectPeriod(QStringLiteral("quarter_price"));
        shot(QStringLiteral("17-plans-overlay"));

        // The first card is the plan the account runs; its sheet, then the order:
        // the account still has one waiting, which the panel refuses to stack.
        QVERIFY(clickOn("subscribeButton-1"));
        // A reference into the plans model, not a copy, so the checks below see its state change.
        // It is last read before the Done button leaves the overlay.
        commerce::PurchaseFlow &flow = plans->purchase();
        QTRY_VERIFY(flow.isOpen());
        QCOMPARE(flow.view(), QStringLiteral("period"));
        shot(QStringLiteral("18-purchase-period"));
        QVERIFY(clickOn("orderButton"));
        QTRY_VERIFY(popupShown("pendingDialog"));
        shot(QStringLiteral("19-pending-order"));
        // Answers the dialog through the model instead of a click. With the old order cancelled,
        // the flow goes on by itself to create the new one and show its payment view.
        flow.cancelPending();
        QTRY_VERIFY(!popupShown("pendingDialog"));
        // The view's name is not enough: the order's detail and the payment methods arrive
        // separately, and both are awaited before the confirm button is clicked.
        QTRY_VERIFY(flow.view() == QLatin1StringView("payment") && flow.payment().hasDetail() && !flow.methodsLoading());
        shot(QStringLiteral("20-purchase-payment"));

        // 支付宝: a QR code to scan; the payment page it carries pays the order.
        QVERIFY(clickOn("confirmPayButton"));
        QTRY_COMPARE(flow.view(), QStringLiteral("waiting"));
        QTRY_VERIFY(popupShown("qrDialog"));
        // The image is looked up from the root object because its status and source size are read
        // as plain QML properties, without its C++ type.
        QObject *qr = m_view->rootObject()->findChild<QObject *>(QStringLiteral("qrImage"));
        QVERIFY(qr);
        QTRY_COMPARE(qr->property("status").toInt(), 1); // Image.Ready
        QCOMPARE(qr->property("sourceSize").toSize(), QSize(768, 768));
        shot(QStringLiteral("21-payment-qr"));
        // Takes the place of the phone that scans the code. The answer goes to the test alone;
        // nothing tells the flow that the order is paid.
        const auto paid = m_bridge->perform({flow.payment().qrContent(), QStringLiteral("GET"), {}, std::nullopt, std::nullopt});
        QVERIFY(paid && paid->status == 200);
        // The flow learns of the payment only through its own wait, so this gets 15 seconds in
        // place of the 5 that QTRY_COMPARE allows by default.
        QTRY_COMPARE_WITH_TIMEOUT(flow.view(), QStringLiteral("result"), 15000);
        QTRY_VERIFY(!popupShown("qrDialog"));
        shot(QStringLiteral("22-payment-result"));
        QVERIFY(clickOn("doneButton"));
        QTRY_COMPARE(m_ui->router().screen(), QStringLiteral("/"));
        // The home model is tested for null first, since the condition may be polled before the
        // screen has one. Tab 1 is the account tab the test set out from.
        QTRY_VERIFY(homeModel() && homeModel()->tab() == 1);
        // The button that opened the overlay has the focus again.
        QTRY_VERIFY(item("profile-plan-purchase") && item("profile-plan-purchase")->hasActiveFocus());
    }

    // The same purchase with the two differences that change its path: a period other than the
    // last one paid, and a method that opens a web page instead of showing a QR code.
    void buyWithAPaymentPage()
    {
        QVERIFY(startSignedIn(QStringLiteral("demo@example.com"), QStringLiteral("demo-password")));
        QTRY_COMPARE(m_ui->router().screen(), QStringLiteral("/"));
        // Straight from the line list's way in: the plans as a full screen.
        m_ui->router().navigate(QStringLiteral("/plan"));
        commerce::PlansModel *plans = nullptr;
        // The assignment sits inside the polled condition, so the model is looked up again on each
        // try until it exists and has its cards.
        QTRY_VERIFY((plans = shownModel<commerce::PlansModel>()) && !plans->cards().isEmpty());
        plans->selectPeriod(QStringLiteral("month_price"));
        QVERIFY(clickOn("subscribeButton-1"));
        commerce::PurchaseFlow &flow = plans->purchase();
        QTRY_VERIFY(flow.isOpen());
        QVERIFY(clickOn("orderButton"));
        // The plan's last paid period was a quarter: the change dialog first.
        QTRY_VERIFY(popupShown("changeDialog"));
        // Accepting the change only lets the order go ahead; the account's waiting order still
        // stands in the way, so the pending dialog follows.
        flow.acceptChange();
        QTRY_VERIFY(popupShown("pendingDialog"));
        flow.cancelPending();
        QTRY_VERIFY(flow.view() == QLatin1StringView("payment") && flow.payment().hasDetail() && !flow.methodsLoading());
        flow.payment().selectMethod(3); // USDT: a payment page
        QVERIFY(clickOn("confirmPayButton"));
        QTRY_COMPARE(flow.view(), QStringLiteral("waiting"));
        // Checked once the waiting view is up, when a QR dialog for this method would be wrong.
        QVERIFY(!popupShown("qrDialog"));
        // Comparing the count with 1 also catches a page that is opened twice.
        QTRY_COMPARE(m_opened.size(), 1); // the system browser was asked to open it
        const QString page = m_opened.first();
        QVERIFY2(page.startsWith(m_base + QStringLiteral("/pay/")), qPrintable(page));
        shot(QStringLiteral("29-payment-page-waiting"));
        // Loading the page is what pays the order, as a visit in the browser would. The flow again
        // has to find out for itself.
        const auto paid = m_bridge->perform({page, QStringLiteral("GET"), {}, std::nullopt, std::nullopt});
        QVERIFY(paid && paid->status == 200);
        QTRY_COMPARE_WITH_TIMEOUT(flow.view(), QStringLiteral("result"), 15000);
        // The result view says that the flow has ended; the outcome says how.
        QCOMPARE(flow.payment().outcome(), QStringLiteral("success"));
    }

    // Finds the waiting order, opens its card and cancels it from the detail, then reads the list
    // again to see the new status.
    void cancelAnOrderOnTheOrdersScreen()
    {
        QVERIFY(startSignedIn(QStringLiteral("demo@example.com"), QStringLiteral("demo-password")));
        QTRY_COMPARE(m_ui->router().screen(), QStringLiteral("/"));
        m_ui->router().navigate(QStringLiteral("/orders"));
        commerce::OrdersModel *orders = nullptr;
        QTRY_VERIFY((orders = shownModel<commerce::OrdersModel>()) && orders->hasOrders() && !orders->loading());
        QString waiting;
        for (const panel::OrderSummary &order : orders->orders()) {
            // Status 0 is an order that waits for payment; after the cancellation below the same
            // order is expected to have status 2.
            if (order.status == 0) {
                waiting = order.tradeNo;
            }
        }
        // Each card's object name is "order-" followed by its trade number. The named array keeps
        // the bytes alive while clickOn uses the pointer.
        const QByteArray card = "order-" + waiting.toLatin1();
        QVERIFY(clickOn(card.constData()));
        QTRY_VERIFY(orders->hasDetail());
        QVERIFY(clickOn("cancelOrderButton"));
        QTRY_COMPARE(toastText("ordersToast"), QStringLiteral("订单已取消"));
        QVERIFY(!orders->detailOpen());
        // Cancelling reloads the list. Reading the statuses before the reload ends could still
        // show the order as waiting.
        QTRY_VERIFY(!orders->loading());
        for (const panel::OrderSummary &order : orders->orders()) {
            if (order.tradeNo == waiting) {
                QCOMPARE(order.status, 2);
            }
        }
        shot(QStringLiteral("30-order-cancelled"));
    }

    // Goes through the plans overlay without the mouse: opening it, moving along the period tabs
    // with wrap-around, and leaving it with the focus returned.
    void plansByKeyboard()
    {
        QVERIFY(startSignedIn(QStringLiteral("demo@example.com"), QStringLiteral("demo-password")));
        QTRY_COMPARE(m_ui->router().screen(), QStringLiteral("/"));
        QVERIFY(clickOn("profileTabButton"));
        QTRY_VERIFY(item("profile-plan-purchase"));
        // Focus is put on the button before Space is pressed, both so that the key reaches it and
        // so that there is a focus to give back at the end.
        item("profile-plan-purchase")->forceActiveFocus();
        QTest::keyClick(m_view.get(), Qt::Key_Space);
        QTRY_COMPARE(m_ui->router().screen(), QStringLiteral("/plan"));
        commerce::PlansModel *plans = shownModel<commerce::PlansModel>();
        QVERIFY(plans);
        QTRY_VERIFY(!plans->periodTabs().isEmpty());

        // The overlay opens with its close button focused; Tab reaches the chosen period tab.
        QTRY_VERIFY(item("headerBack") && item("headerBack")->hasActiveFocus());
        const QString first = plans->periodTabs().first().toMap().value(QStringLiteral("key")).toString();
        const QString last = plans->periodTabs().last().toMap().value(QStringLiteral("key")).toString();
        QCOMPARE(plans->selectedPeriod(), first);
        // Built from the last key, so waiting for this one item shows that the row of tabs is
        // complete before Tab is pressed.
        const QByteArray lastTab = "periodTab-" + last.toLatin1();
        QTRY_VERIFY(item(lastTab.constData())); // every tab is made
        QTRY_VERIFY(item("periodTabs") && item("periodTabs")->isVisible());
        QTest::keyClick(m_view.get(), Qt::Key_Tab);
        // Gives a name even when nothing has the focus, so it can serve both as the polled
        // condition and as the text of the failure message.
        const auto focused = [this] {
            return m_view->activeFocusItem() ? m_view->activeFocusItem()->objectName() : QStringLiteral("<none>");
        };
        QTRY_VERIFY2(focused() == QStringLiteral("periodTab-") + first, qPrintable(QStringLiteral("focus on ") + focused()));
        QTest::keyClick(m_view.get(), Qt::Key_Right);
        // Right moves from index 0 to index 1 and selects at once, so no polling is needed. The
        // list must hold at least two periods.
        QCOMPARE(plans->selectedPeriod(), plans->periodTabs().at(1).toMap().value(QStringLiteral("key")).toString());
        QTest::keyClick(m_view.get(), Qt::Key_Up); // back, and once more round to the end
        // Up has gone from index 1 back to 0, so Left has nothing before it and wraps to the last
        // tab.
        QTest::keyClick(m_view.get(), Qt::Key_Left);
        QCOMPARE(plans->selectedPeriod(), last);
        QTest::keyClick(m_view.get(), Qt::Key_Home);
        QCOMPARE(plans->selectedPeriod(), first);
        QTest::keyClick(m_view.get(), Qt::Key_End);
        QCOMPARE(plans->selectedPeriod(), last);

        // Escape leaves after the 300 ms transition, back to the tab, focus where it was.
        QTest::keyClick(m_view.get(), Qt::Key_Escape);
        // Read directly after the key press, while the transition still runs: the model is closing
        // but the route has not changed yet.
        QVERIFY(plans->closing());
        QCOMPARE(m_ui->router().screen(), QStringLiteral("/plan"));
        QTRY_COMPARE(m_ui->router().screen(), QStringLiteral("/"));
        QTRY_VERIFY(item("profile-plan-purchase") && item("profile-plan-purchase")->hasActiveFocus());
    }

    // Reaches the orders through the account tab, pays the waiting one from its detail by QR code,
    // and ends with a pull-to-refresh on the reloaded list.
    void payAnOpenOrder()
    {
        QVERIFY(startSignedIn(QStringLiteral("demo@example.com"), QStringLiteral("demo-password")));
        QTRY_COMPARE(m_ui->router().screen(), QStringLiteral("/"));
        QVERIFY(clickOn("profileTabButton"));
        QVERIFY(clickOn("ordersRow"));
        QTRY_COMPARE(m_ui->router().screen(), QStringLiteral("/orders"));
        commerce::OrdersModel *orders = shownModel<commerce::OrdersModel>();
        QVERIFY(orders);
        QTRY_VERIFY(orders->hasOrders() && !orders->loading());
        QString waiting;
        for (const panel::OrderSummary &order : orders->orders()) {
            if (order.status == 0) {
                waiting = order.tradeNo;
            }
        }
        // Without a waiting order the card name would be just "order-", so the test stops here
        // with a clearer failure.
        QVERIFY(!waiting.isEmpty());
        shot(QStringLiteral("23-orders"));

        const QByteArray card = "order-" + waiting.toLatin1();
        QVERIFY(clickOn(card.constData()));
        QTRY_VERIFY(orders->hasDetail());
        shot(QStringLiteral("24-order-detail"));
        QVERIFY(clickOn("payOrderButton"));
        commerce::OrderPayment &sheet = orders->paymentSheet();
        QTRY_VERIFY(sheet.isOpen() && !sheet.loading());
        // The detail sheet has to be gone once the payment sheet is open; the two are not shown
        // together.
        QVERIFY(!orders->detailOpen());
        shot(QStringLiteral("25-order-payment"));
        QVERIFY(clickOn("orderConfirmPay"));
        QTRY_VERIFY(sheet.payment().waitingView());
        QTRY_VERIFY(popupShown("orderQrDialog"));
        const auto paid = m_bridge->perform({sheet.payment().qrContent(), QStringLiteral("GET"), {}, std::nullopt, std::nullopt});
        QVERIFY(paid && paid->status == 200);
        QTRY_VERIFY_WITH_TIMEOUT(popupShown("orderResultDialog"), 15000);
        QVERIFY(orders->resultSuccess());
        shot(QStringLiteral("26-order-paid"));
        QVERIFY(clickOn("resultDone"));
        QTRY_VERIFY(!popupShown("orderResultDialog"));
        QCOMPARE(toastText("ordersToast"), QStringLiteral("支付成功"));
        // The list reloads after the payment, and the screenshot waits for it so that it shows the
        // new status.
        QTRY_VERIFY(!orders->loading());
        shot(QStringLiteral("27-orders-after-payment"));

        // Pull to refresh: a drag down from the top by more than 160 px reloads the list.
        QSignalSpy reloading(orders, &commerce::OrdersModel::listChanged);
        // The drag starts at y = 200 and makes 20 steps of 12 px, ending at y = 440: 240 px in
        // all, well over the 160 needed.
        QPoint at(195, 200);
        QTest::mousePress(m_view.get(), Qt::LeftButton, {}, at);
        for (int step = 0; step < 20; ++step) {
            at.ry() += 12;
            // Small steps with 16 ms between them give the list a run of move events to follow,
            // where a single jump might not be taken for a drag.
            QTest::mouseMove(m_view.get(), at, 16);
        }
        QTest::mouseRelease(m_view.get(), Qt::LeftButton, {}, at, 16);
        QTRY_VERIFY(!reloading.isEmpty()); // a quick panel may be done before a look at the flags
        QTRY_VERIFY(!orders->refreshing() && !orders->loading());
    }
};

// Written out instead of using a QTEST macro because the graphics API has to be chosen before the
// first Quick window is set up, and the font applied before the screens are built. The test object
// is created after the application and so destroyed before it. The exit code is the one from
// qExec, which is non-zero when a check fails.
int main(int argc, char *argv[])
{
    // Drawn in software, so the offscreen platform can grab the window.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // The program's own kind of application: QTest's mouse helpers take the
    // application for a QApplication whenever widgets are linked in.
    QApplication app(argc, argv);
    vexil::models::Fonts::applyAppFont(app);
    TestMoneyScreens test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_money_screens.moc"
