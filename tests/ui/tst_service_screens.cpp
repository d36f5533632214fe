// The account's service screens as a user meets them, against the demo panel:
// support tickets (write one, read the staff's reply, answer, close) and the
// traffic details (more rows, a reset bought and paid).

#include "services/tickets_model.h"
#include "services/traffic_model.h"
#include "models/fonts.h"
#include "support/screen_fixture.h"

#include <QApplication>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Vexil_ModelsPlugin)
Q_IMPORT_QML_PLUGIN(Vexil_ScreensPlugin)

using namespace vexil;

class TestServiceScreens : public QObject, protected test::ScreenFixture {
    Q_OBJECT

    QString replyText() const
    {
        QQuickItem *field = item("replyField");
        return field ? field->property("text").toString() : QStringLiteral("<none>");
    }
    qsizetype messageCount(services::TicketsModel *tickets) const
    {
        return tickets->detail() ? tickets->detail()->messages().size() : -1;
    }

private slots:
    void initTestCase() { setUpScreens(); }
    void cleanup() { tearDownScreens(); }

    void writeReadAnswerAndCloseTickets()
    {
        QVERIFY(startSignedIn(QStringLiteral("demo@example.com"), QStringLiteral("demo-password")));
        QTRY_COMPARE(m_ui->router().screen(), QStringLiteral("/"));
        QVERIFY(openFromAccountTab("ticketsRow", "/tickets"));
        auto *tickets = shownModel<services::TicketsModel>();
        QVERIFY(tickets);
        QTRY_VERIFY(tickets->hasTickets() && !tickets->loading());
        // Ticket 12 is still open: a second one is not offered.
        QVERIFY(!tickets->createCardShown());
        QVERIFY(!item("newTicketCard")->isVisible());
        const QVariantMap first = tickets->cards().first().toMap();
        QCOMPARE(first.value(QStringLiteral("statusLabel")).toString(), QStringLiteral("进行中"));
        QVERIFY(first.value(QStringLiteral("lastReply")).toString().startsWith(QStringLiteral("20")));
        shot(QStringLiteral("tickets-01-list"));

        // The conversation, oldest first, and an answer sent with Enter.
        QVERIFY(clickOn("ticket-12"));
        QTRY_VERIFY(tickets->detail() && tickets->detail()->hasDetail());
        services::TicketDetail *detail = tickets->detail();
        QCOMPARE(detail->title(), QStringLiteral("日本线路晚上速度慢"));
        QCOMPARE(messageCount(tickets), 2);
        QVERIFY(detail->messages().first().toMap().value(QStringLiteral("mine")).toBool());
        QVERIFY(item("closeTicketAction")->isVisible());
        QVERIFY(typeInto("replyField", QStringLiteral("still slow")));
        // Shift+Enter breaks the line and sends nothing.
        QTest::keyClick(m_view.get(), Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(replyText(), QStringLiteral("still slow\n"));
        QTest::qWait(200);
        QCOMPARE(messageCount(tickets), 2);
        for (const QChar c : QStringLiteral("at night")) {
            QTest::keyClick(m_view.get(), c.toLatin1());
        }
        QTest::keyClick(m_view.get(), Qt::Key_Return);
        QCOMPARE(replyText(), QString()); // emptied at once
        QTRY_COMPARE(messageCount(tickets), 3);
        const QVariantMap sent = detail->messages().last().toMap();
        QCOMPARE(sent.value(QStringLiteral("text")).toString(), QStringLiteral("still slow\nat night"));
        QVERIFY(sent.value(QStringLiteral("header")).toString().startsWith(QStringLiteral("我 · ")));

        // Support answers on the panel; a pull of the conversation shows it.
        QVERIFY(simPost(QStringLiteral("/__sim/tickets/reply"), {{"id", 12}, {"message", "已为您切换到新的日本节点。"}}));
        detail->refresh();
        QTRY_COMPARE(messageCount(tickets), 4);
        QTRY_VERIFY(!detail->refreshing());
        QVERIFY(detail->messages().last().toMap().value(QStringLiteral("header")).toString().startsWith(QStringLiteral("客服 · ")));
        shot(QStringLiteral("tickets-02-conversation"));

        // Closing: the dialog, then the closed line instead of the reply bar.
        QVERIFY(clickOn("closeTicketAction"));
        QTRY_VERIFY(popupShown("closeTicketDialog"));
        shot(QStringLiteral("tickets-03-close-dialog"));
        QVERIFY(clickOn("confirmAccept"));
        QTRY_COMPARE(toastText("ticketDetailToast"), QStringLiteral("工单已完结"));
        QTRY_VERIFY(!popupShown("closeTicketDialog"));
        QVERIFY(!detail->open());
        QVERIFY(!item("replyField")->isVisible());
        QVERIFY(!item("closeTicketAction")->isVisible());
        shot(QStringLiteral("tickets-04-closed"));

        // Back on the list, read again: no open ticket, so a new one is offered.
        QVERIFY(clickOn("headerBack"));
        QTRY_VERIFY(!tickets->detail());
        QTRY_VERIFY(tickets->createCardShown() && !tickets->loading());
        QVERIFY(clickOn("newTicketCard"));
        QTRY_VERIFY(tickets->createOpen());
        // A title of blanks: both messages, the title focused, nothing sent.
        QVERIFY(typeInto("ticketTitleInput", QStringLiteral("   ")));
        const qsizetype before = tickets->tickets().size();
        QVERIFY(clickOn("ticketSubmit"));
        QCOMPARE(tickets->titleError(), QStringLiteral("请填写标题"));
        QCOMPARE(tickets->contentError(), QStringLiteral("请填写查询内容"));
        QTRY_VERIFY(item("ticketTitleInput")->hasActiveFocus());
        shot(QStringLiteral("tickets-05-create-checks"));
        QVERIFY(typeInto("ticketTitleInput", QStringLiteral("Invoice")));
        QVERIFY(tickets->titleError().isEmpty()); // typing clears the field's message
        QVERIFY(typeInto("ticketQuestion", QStringLiteral("Please send the March invoice.")));
        QVERIFY(tickets->contentError().isEmpty());
        QVERIFY(clickOn("ticketSubmit"));
        QTRY_COMPARE(toastText("ticketsToast"), QStringLiteral("您的问题已提交"));
        QVERIFY(!tickets->createOpen());
        QCOMPARE(tickets->tickets().size(), before + 1);
        QCOMPARE(tickets->tickets().first().subject, QStringLiteral("Invoice"));
        QVERIFY(!tickets->createCardShown());
        shot(QStringLiteral("tickets-06-created"));
    }

    // The panel refuses the session: its words, and "重试" signs out.
    void refusedTicketListSignsOut()
    {
        QVERIFY(startSignedIn(QStringLiteral("demo@example.com"), QStringLiteral("demo-password")));
        QVERIFY(addSimFault({{"kind", "status"}, {"path", "/api/v1/user/ticket/fetch"}, {"status", 403},
                             {"message", "未登录或登陆已过期"}}));
        m_ui->router().navigate(QStringLiteral("/tickets"));
        auto *tickets = shownModel<services::TicketsModel>();
        QVERIFY(tickets);
        QTRY_COMPARE(tickets->error(), QStringLiteral("未登录或登陆已过期"));
        QVERIFY(tickets->authFailed());
        shot(QStringLiteral("tickets-07-refused"));
        QVERIFY(clickOn("ticketsErrorRetry"));
        QTRY_COMPARE(m_ui->router().screen(), QStringLiteral("/login"));
        QVERIFY(!m_ui->session().loggedIn());
    }

    void trafficRowsAndAResetPaid()
    {
        QVERIFY(startSignedIn(QStringLiteral("demo@example.com"), QStringLiteral("demo-password")));
        // The panel sends this month's rows only, whatever day it is: fifteen days of them from the 1st.
        const QTimeZone beijing("Asia/Shanghai");
        const QDate today = QDateTime::currentDateTime().toTimeZone(beijing).date();
        const qint64 first = QDateTime(QDate(today.year(), today.month(), 1), QTime(0, 0), beijing).toSecsSinceEpoch();
        nlohmann::json rows = nlohmann::json::array();
        for (int day = 0; day < 15; ++day) {
            rows.push_back({{"user_id", 1}, {"u", 40 << 20}, {"d", (300 + day) << 20}, {"record_at", first + day * 86400},
                            {"server_rate", day % 4 == 0 ? 1.5 : 1.0}});
        }
        QVERIFY(simPost(QStringLiteral("/__sim/data"), {{"traffic_log", rows}}));
        QTRY_COMPARE(m_ui->router().screen(), QStringLiteral("/"));
        QVERIFY(openFromAccountTab("trafficRow", "/traffic"));
        auto *traffic = shownModel<services::TrafficModel>();
        QVERIFY(traffic);
        QTRY_VERIFY(!traffic->loading() && traffic->rowCount() > 0);
        QVERIFY(traffic->error().isEmpty());
        // The demo log runs over a month and a half: only this cycle's days count.
        QVERIFY(traffic->rowCount() <= 31);
        QVERIFY(traffic->canReset());
        QVERIFY(!traffic->closingDayChip().isEmpty());
        shot(QStringLiteral("traffic-01-cycle"));
        // Ten rows, then the rest.
        QVERIFY(traffic->rowCount() > 10);
        QCOMPARE(traffic->rows().size(), 10);
        QVERIFY(traffic->moreRows());
        QQuickItem *page = item("trafficPage");
        page->setProperty("contentY", page->property("contentHeight").toReal() - page->height());
        QVERIFY(clickOn("trafficLoadMore"));
        QTRY_COMPARE(traffic->rows().size(), std::min(20, traffic->rowCount()));
        QTRY_VERIFY(page->property("contentHeight").toReal() > page->height());
        page->setProperty("contentY", page->property("contentHeight").toReal() - page->height());
        shot(QStringLiteral("traffic-02-more-rows"));

        // The reset: the demo account's waiting order stands in the way first.
        page->setProperty("contentY", 0);
        QVERIFY(clickOn("resetTrafficButton"));
        QTRY_VERIFY(traffic->reset().sheetShown());
        shot(QStringLiteral("traffic-03-reset-sheet"));
        QVERIFY(clickOn("confirmReset"));
        QTRY_VERIFY(popupShown("resetPendingDialog"));
        shot(QStringLiteral("traffic-04-pending-order"));
        QVERIFY(clickOn("confirmAccept"));
        commerce::OrderPayment &sheet = traffic->reset().paymentSheet();
        QTRY_VERIFY(sheet.isOpen() && !sheet.loading() && sheet.payment().hasDetail());
        QVERIFY(!traffic->reset().sheetShown());
        shot(QStringLiteral("traffic-05-reset-payment"));
        // The balance covers the reset: nothing more to pay.
        QVERIFY(sheet.payment().totalIsZero());
        QVERIFY(clickOn("orderConfirmPay"));
        QTRY_VERIFY_WITH_TIMEOUT(popupShown("resetResultDialog"), 15000);
        QCOMPARE(traffic->reset().resultText(), QStringLiteral("流量已重置"));
        shot(QStringLiteral("traffic-06-reset-paid"));
        QVERIFY(clickOn("resultDone"));
        QTRY_COMPARE(toastText("trafficToast"), QStringLiteral("支付成功，流量已重置"));
        QVERIFY(!sheet.isOpen());
        QTRY_VERIFY(!traffic->loading());
    }
};

int main(int argc, char *argv[])
{
    // Drawn in software, so the offscreen platform can grab the window.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QApplication app(argc, argv);
    models::Fonts::applyAppFont(app);
    TestServiceScreens test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_service_screens.moc"
