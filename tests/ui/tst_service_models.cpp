// The tickets and traffic models against the demo panel: what each shows
// when the panel answers, refuses or is slow, and the traffic reset's paths.

#include "app/blocking_wait.h"
#include "panel/account_api.h"
#include "services/tickets_model.h"
#include "services/traffic_model.h"
#include "support/ui_fixture.h"

#include <QSignalSpy>
#include <QTest>

using namespace vexil;
using app::blockingWait;
using services::TicketsModel;
using services::TrafficModel;
using Json = nlohmann::json;

// Each case runs against a signed-in app that init() has just built on the simulated panel. A case
// first shapes the panel's behaviour through fault() or sim(), then shows a model, waits for its
// load, and checks what the screen would read from it. Tasks the case starts itself are run to
// their end by blockingWait(); work the models start on their own is polled with the QTRY macros
// or settled(). The order matters: a fault posted after shown() could miss the request it is meant
// for.
class TestServiceModels : public QObject {
    Q_OBJECT

    std::unique_ptr<test::SignedInUi> m_app;

    // False when the simulator did not take the fault. Callers wrap this in QVERIFY so that a case
    // stops there instead of testing a healthy panel. A fault with "times": 1 is spent by one
    // matching request; one without it stays until it is deleted.
    bool fault(const Json &fault) { return !m_app->sim("POST", "/__sim/faults", fault).is_null(); }
    QString auth() const { return m_app->ui->session().authData(); }

    // The load begun by shown() may still be running when this returns, so callers wait on
    // loading() before reading results. The model is built on *m_app->ui and belongs to the
    // caller's local variable, which is gone before cleanup() takes the app away.
    std::unique_ptr<TicketsModel> shownTickets()
    {
        auto tickets = std::make_unique<TicketsModel>(*m_app->ui);
        tickets->shown();
        return tickets;
    }
    std::unique_ptr<TrafficModel> shownTraffic()
    {
        auto traffic = std::make_unique<TrafficModel>(*m_app->ui);
        traffic->shown();
        return traffic;
    }
    // Waits up to ten seconds and returns false on a timeout, hence the QVERIFY around the calls.
    // True says that the load ended, not that it succeeded: error() has to be checked apart.
    bool settled(const TrafficModel &traffic)
    {
        return QTest::qWaitFor([&] { return !traffic.loading(); }, 10000);
    }

private slots:
    // Qt Test calls this before every test function and every data row, so closed tickets,
    // cancelled orders and the like are not carried over in m_app. If the QVERIFY fails, the test
    // function is not run.
    void init()
    {
        m_app = std::make_unique<test::SignedInUi>();
        QVERIFY(m_app->start());
    }
    void cleanup() { m_app.reset(); }

    // ---- tickets

    void ticketListFailures_data()
    {
        // "message" is what the panel sends and "shown" what the model must display. They differ
        // in the rows with an empty message, where the model falls back on its own wording.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("signsOut");
        QTest::newRow("session refused") << 403 << QStringLiteral("未登录或登陆已过期") << QStringLiteral("未登录或登陆已过期") << true;
        // Only the panel's own refusal ends the session: an empty 401 comes from whatever stands in front of it.
        QTest::newRow("401 without the panel's answer") << 401 << QString() << QStringLiteral("工单加载失败") << false;
        QTest::newRow("panel trouble, in its words") << 500 << QStringLiteral("服务器繁忙") << QStringLiteral("服务器繁忙") << false;
        QTest::newRow("panel trouble, an empty answer") << 500 << QString() << QStringLiteral("工单加载失败") << false;
    }
    void ticketListFailures()
    {
        QFETCH(int, status);
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QFETCH(bool, signsOut);
        // An empty message column selects the "empty" fault, any other text the "status" one. No
        // "times" is given, so the fault holds until the DELETE below.
        QVERIFY(fault({{"kind", message.isEmpty() ? "empty" : "status"}, {"path", "/api/v1/user/ticket/fetch"},
                       {"status", status}, {"message", message.toStdString()}}));
        auto tickets = shownTickets();
        QTRY_VERIFY(!tickets->loading());
        QCOMPARE(tickets->error(), shown);
        QCOMPARE(tickets->authFailed(), signsOut);
        // The fault has to go before retry(), or the second load would meet the same refusal and
        // hasTickets() would not come true.
        QVERIFY(!m_app->sim("DELETE", "/__sim/faults").is_null());
        tickets->retry();
        // retry() takes one of two paths, by authFailed(): after a refused session it signs out
        // and goes to the login page, after other failures it loads the list again.
        if (signsOut) {
            QTRY_COMPARE(m_app->ui->router().path(), QStringLiteral("/login"));
            QVERIFY(!m_app->ui->session().loggedIn());
        } else {
            QTRY_VERIFY(tickets->hasTickets());
            QVERIFY(tickets->error().isEmpty());
        }
    }

    // A web firewall in front of the panel answers 403 with its own page: not
    // the panel refusing the session, so nobody is signed out.
    void firewallPageKeepsTheSession()
    {
        // The status is the same 403 as in the "session refused" row above, so the status alone
        // cannot decide authFailed(); the kind of answer must count too.
        QVERIFY(fault({{"kind", "html"}, {"path", "/api/v1/user/ticket/fetch"}, {"status", 403}, {"message", "Access denied"}}));
        auto tickets = shownTickets();
        QTRY_VERIFY(!tickets->loading());
        QVERIFY(!tickets->error().isEmpty());
        QVERIFY(!tickets->authFailed());
    }

    void signedOutAsksToSignIn()
    {
        // Logging out is finished before either model is shown, so both start without a session.
        blockingWait(m_app->ui->session().logout());
        auto tickets = shownTickets();
        // Compared without waiting: the error must already stand when shown() returns. The
        // ticket's detail below may take a turn of the event loop, hence QTRY there.
        QCOMPARE(tickets->error(), QStringLiteral("请先登录"));
        QVERIFY(tickets->authFailed());
        tickets->openTicket(12);
        QTRY_COMPARE(tickets->detail()->error(), QStringLiteral("请先登录"));
        QVERIFY(tickets->detail()->authFailed());

        auto traffic = shownTraffic();
        // The traffic model words the same state differently and also gives a kind. Here retry()
        // follows "auth" to the login page; failedReloadKeepsTheFigures() shows it loading again
        // after "load".
        QCOMPARE(traffic->error(), QStringLiteral("尚未登录或登录已失效"));
        QCOMPARE(traffic->errorKind(), QStringLiteral("auth"));
        traffic->retry();
        QTRY_COMPARE(m_app->ui->router().path(), QStringLiteral("/login"));
    }

    // An answer that comes back after a newer load began is dropped.
    void olderTicketListAnswerDropped()
    {
        // With "times": 1 the delay falls on the first fetch alone. The second load, begun while
        // the first is held, is answered at once and so overtakes it.
        QVERIFY(fault({{"kind", "delay"}, {"path", "/api/v1/user/ticket/fetch"}, {"delay_ms", 800}, {"times", 1}}));
        auto tickets = shownTickets(); // held by the panel
        // Gives the first request time to reach the panel and use up the delay. Without this pause
        // the newer load might be the one held, and the case would test nothing.
        QTest::qWait(100);
        // Closed directly at the panel, behind the model's back, so that the held answer and the
        // newer one disagree about ticket 12.
        blockingWait(panel::closeTicket(m_app->ui->panel(), auth(), 12));
        blockingWait(tickets->loadTask());
        QVERIFY(tickets->createCardShown()); // nothing open any more
        // The 100 ms above and these 1000 ms outlast the 800 ms delay. If the late answer were
        // applied, ticket 12 would be open again and the create card would vanish.
        QTest::qWait(1000);                  // the held answer arrives, with ticket 12 still open
        QVERIFY(tickets->createCardShown());
        QVERIFY(!tickets->loading());
    }

    void createReplyAndCloseRefused()
    {
        auto tickets = shownTickets();
        QTRY_VERIFY(tickets->hasTickets());
        // The panels take one open ticket at a time.
        tickets->openCreate();
        // An empty string means the draft passed the checks and sending has begun, so creating()
        // is true at once. The panel's refusal arrives later, through createToast().
        QCOMPARE(tickets->submitCreate(QStringLiteral(" 新问题 "), QStringLiteral(" 内容 ")), QString());
        QVERIFY(tickets->creating());
        QTRY_VERIFY(!tickets->creating());
        QCOMPARE(tickets->createToast().message(), QStringLiteral("存在未关闭的工单"));
        QCOMPARE(tickets->createToast().tone(), QStringLiteral("error"));
        QCOMPARE(tickets->createToast().durationMs(), 3500);
        // The form stays open after a refusal, and the message belongs to the form's own toast;
        // the list's toast stays empty.
        QVERIFY(tickets->createOpen());
        QVERIFY(tickets->toast().message().isEmpty());

        tickets->openTicket(12);
        services::TicketDetail *detail = tickets->detail();
        QTRY_VERIFY(detail->hasDetail());
        // Text made of blanks and line breaks is turned down on the spot: send() returns false.
        QVERIFY(!detail->send(QStringLiteral("  \n ")));
        // This one has to succeed, as it brings the ticket into the state where the panel refuses
        // the next message.
        QVERIFY(blockingWait(detail->sendTask(QStringLiteral("first"))));
        // The panel waits for support before another message; what was typed goes back to the field.
        QSignalSpy refused(detail, &services::TicketDetail::replyRefused);
        QVERIFY(!blockingWait(detail->sendTask(QStringLiteral("second"))));
        QCOMPARE(refused.size(), 1);
        QCOMPARE(refused.first().first().toString(), QStringLiteral("second"));
        QCOMPARE(detail->toast().message(), QStringLiteral("请等待技术支持回复"));
        QCOMPARE(detail->toast().tone(), QStringLiteral("error"));
        QVERIFY(!detail->sending());

        // One failure with an empty body: the model must supply its own wording, and the second
        // closeTask() below gets through without the fault being deleted.
        QVERIFY(fault({{"kind", "empty"}, {"path", "/api/v1/user/ticket/close"}, {"status", 500}, {"times", 1}}));
        detail->askClose();
        QVERIFY(detail->closeDialogShown());
        QVERIFY(!blockingWait(detail->closeTask()));
        QCOMPARE(detail->toast().message(), QStringLiteral("工单完结失败"));
        QVERIFY(detail->closeDialogShown()); // the dialog stays for another try
        QVERIFY(detail->open());
        QVERIFY(blockingWait(detail->closeTask()));
        QVERIFY(!detail->closeDialogShown());
        QVERIFY(!detail->open());
        QCOMPARE(detail->toast().message(), QStringLiteral("工单已完结"));

        // Leaving drops the detail object, so the pointer taken above must not be used from here
        // on. The list then catches up with the close: without ticket 12 open, the create card is
        // back.
        tickets->leaveTicket();
        QVERIFY(!tickets->detail());
        QTRY_VERIFY(tickets->createCardShown() && !tickets->loading());
    }

    void someoneElsesTicket()
    {
        auto tickets = shownTickets();
        tickets->openTicket(14); // the second account's
        QTRY_VERIFY(!tickets->detail()->error().isEmpty());
        // The panel's refusal concerns the ticket, not the session, so authFailed() must stay
        // false.
        QCOMPARE(tickets->detail()->error(), QStringLiteral("工单不存在"));
        QVERIFY(!tickets->detail()->authFailed());
        QVERIFY(tickets->detail()->open()); // nothing known yet: "完结" stays offered
    }

    // ---- traffic

    // Fifteen days inside the part of the cycle the panel sends and a record
    // on each side of it; the simulator keeps them as Xboard does, billed.
    void cycleRowsAndPaging()
    {
        // The expected cycle is worked out from the panel's own record, and the log is laid out
        // relative to it, so the case does not depend on today's date.
        const panel::SubscriptionRecord record = blockingWait(panel::getSubscribe(m_app->ui->panel(), auth()));
        const services::BillingCycle cycle = services::billingCycle(services::ResetTerms::of(record));
        const qint64 start = cycle.from.toSecsSinceEpoch();
        Json log = Json::array();
        // One second too early. The outsiders carry 1 MiB each way, so counting one by mistake
        // would swamp totals made of a few thousand bytes.
        log.push_back(Json{{"user_id", 1}, {"u", 1 << 20}, {"d", 1 << 20}, {"record_at", start - 1}, {"server_rate", 1}});
        for (int day = 0; day < 15; ++day) {
            log.push_back(Json{{"user_id", 1}, {"u", 1000}, {"d", 2000}, {"record_at", start + day * 86400}, {"server_rate", 1.5}});
        }
        // A second record on day 3 at another rate. It must merge into that day's row: 16 records
        // inside the cycle make 15 rows.
        log.push_back(Json{{"user_id", 1}, {"u", 7}, {"d", 7}, {"record_at", start + 3 * 86400}, {"server_rate", 1}});
        // The end of the cycle is exclusive, so a record exactly on it is left out.
        log.push_back(Json{{"user_id", 1}, {"u", 1 << 20}, {"d", 1 << 20},
                           {"record_at", cycle.end.toSecsSinceEpoch()}, {"server_rate", 1}});
        QVERIFY(!m_app->sim("POST", "/__sim/data", Json{{"traffic_log", log}}).is_null());

        auto traffic = shownTraffic();
        QVERIFY(settled(*traffic));
        QCOMPARE(traffic->rangeText(), cycle.rangeText);
        // The part of the cycle before the 1st never comes from the panel, and the screen says so.
        QCOMPARE(traffic->note().contains(QStringLiteral("面板只提供")), cycle.clipped());
        QCOMPARE(traffic->rowCount(), 15);
        QCOMPARE(traffic->traffic().uploadBytes, qint64(15 * 1000 + 7));
        // Each of the 15 records bills 3000 × 1.5 = 4500 bytes and the extra one 14 × 1, so 67514
        // in all. Upload and download are still given as bytes moved, not billed.
        QCOMPARE(traffic->traffic().billedBytes, qint64(15 * 4500 + 14));
        QCOMPARE(traffic->statusLine(), QStringLiteral("已载入 15 笔流量记录"));
        // The first page holds ten rows, while rowCount() and the totals cover all fifteen.
        // loadMore() adds the other five, and a further call changes nothing.
        QCOMPARE(traffic->rows().size(), 10);
        QVERIFY(traffic->moreRows());
        const QVariantMap newest = traffic->rows().first().toMap();
        QCOMPARE(newest.value(QStringLiteral("rate")).toString(), QStringLiteral("1.5x"));
        QVERIFY(newest.value(QStringLiteral("highlighted")).toBool());
        QCOMPARE(newest.value(QStringLiteral("accessibleLabel")).toString(),
                 newest.value(QStringLiteral("dateLabel")).toString()
                     + QStringLiteral("，上行 0.00 MB，下行 0.00 MB，倍率 1.5x，总计 0.00 MB"));
        traffic->loadMore();
        QCOMPARE(traffic->rows().size(), 15);
        QVERIFY(!traffic->moreRows());
        traffic->loadMore();
        QCOMPARE(traffic->rows().size(), 15);
        // The mixed day: 3000 bytes at 1.5 and 14 at 1 make 4514, so an effective 1.5x.
        const QVariantMap mixed = traffic->rows().at(11).toMap();
        // Rows run newest first, so day 14 is at index 0 and day 3 at 11. 4514 / 3014 is about
        // 1.498, written as 1.5x.
        QCOMPARE(mixed.value(QStringLiteral("rate")).toString(), QStringLiteral("1.5x"));
    }

    // "重置订阅" on the website: the next subscription record the program reads,
    // whichever screen asks, hands the session the new client token.
    void tokenFollowsTheAccountRecord()
    {
        const QString before = m_app->ui->session().clientToken();
        QVERIFY(!before.isEmpty());
        // Sent straight to the panel, as the website would do it, so the session is not told and
        // still holds the old token.
        auto resetting = m_app->ui->panel().request(QStringLiteral("/api/v1/user/resetSecurity"),
                                                    panel::getRequest(m_app->ui->panel().authHeaders(auth())));
        QCOMPARE(blockingWait(std::move(resetting)).status, 200);
        const Json data = m_app->sim("GET", "/__sim/data");
        const QString now = QString::fromStdString(data["users"][0]["token"].get<std::string>());
        // Makes sure the panel really changed the token; otherwise the last comparison would pass
        // without any hand-over.
        QVERIFY(now != before);
        m_app->ui->cache().refreshSubscription(auth());
        auto traffic = shownTraffic(); // reads the record itself
        QVERIFY(settled(*traffic));
        QTRY_COMPARE(m_app->ui->session().clientToken(), now);
    }

    void failedReloadKeepsTheFigures()
    {
        auto traffic = shownTraffic();
        QVERIFY(settled(*traffic));
        const int rows = traffic->rowCount();
        // With no rows to begin with, "unchanged after the failure" would prove nothing.
        QVERIFY(rows > 0);
        const QString billed = traffic->billedText();
        QVERIFY(fault({{"kind", "status"}, {"path", "/api/v1/user/stat/getTrafficLog"}, {"status", 500},
                       {"message", "统计服务维护中"}, {"times", 1}}));
        blockingWait(traffic->loadTask());
        QCOMPARE(traffic->error(), QStringLiteral("统计服务维护中"));
        QCOMPARE(traffic->errorKind(), QStringLiteral("load"));
        QCOMPARE(traffic->rowCount(), rows);
        QCOMPARE(traffic->billedText(), billed);
        traffic->retry(); // loads again: the fault is spent
        QTRY_VERIFY(!traffic->loading() && traffic->error().isEmpty());
    }

    void resetNotOffered()
    {
        // Replaces the app from init() with one signed in as the second account. This must come
        // before any model is built on m_app->ui.
        m_app = std::make_unique<test::SignedInUi>();
        QVERIFY(m_app->start(QStringLiteral("second@example.com"), QStringLiteral("second-password")));
        auto traffic = shownTraffic();
        QVERIFY(settled(*traffic));
        QVERIFY(!traffic->canReset()); // plan 2 sells no reset
        QSignalSpy failures(&traffic->reset(), &services::TrafficReset::failed);
        // Called although canReset() is false: the task itself must refuse too, with one failed()
        // signal and a toast.
        blockingWait(traffic->reset().createTask());
        QCOMPARE(failures.size(), 1);
        QCOMPARE(traffic->toast().message(), QStringLiteral("当前套餐不支持重置流量"));
    }

    void resetPastTheOpenOrder()
    {
        auto traffic = shownTraffic();
        QVERIFY(settled(*traffic));
        QVERIFY(traffic->canReset());
        services::TrafficReset &reset = traffic->reset();
        reset.openSheet();
        // The account already has an open order, so the panel refuses a new one and the model
        // raises the pending dialog instead of a toast.
        blockingWait(reset.createTask());
        QVERIFY(reset.pendingShown());
        QVERIFY(reset.sheetShown()); // beneath the dialog
        QCOMPARE(reset.pendingText(), QStringLiteral("您有未付款或开通中的订单，请稍后再试或将其取消"));
        // Going back only closes the dialog. The order is still open, so the next createTask()
        // runs into it again.
        reset.pendingBack();
        QVERIFY(!reset.pendingShown());

        // The panel will not cancel it: the dialog goes, the reason shows.
        blockingWait(reset.createTask());
        // Spent by the first cancel, so the cancel further down reaches the panel normally.
        QVERIFY(fault({{"kind", "status"}, {"path", "/api/v1/user/order/cancel"}, {"status", 500}, {"times", 1}}));
        blockingWait(reset.cancelPendingTask());
        QVERIFY(!reset.pendingShown());
        QCOMPARE(traffic->toast().message(), QStringLiteral("取消订单失败，请稍后重试"));

        // Cancelled, the reset order is made and its payment sheet opens.
        blockingWait(reset.createTask());
        // One task does both steps: it cancels the old order and goes on to make the reset order,
        // with no further createTask() here. The payment sheet then loads by itself, hence the
        // QTRY.
        blockingWait(reset.cancelPendingTask());
        QTRY_VERIFY(reset.paymentSheet().isOpen() && !reset.paymentSheet().loading());
        QVERIFY(!reset.sheetShown());
        QVERIFY(reset.paymentSheet().payment().summaryTitle().contains(QStringLiteral("重置流量")));
    }

    void resetRefusedWithoutAnOpenOrder()
    {
        // The open order must go first, or the refusal below could be put down to it and bring up
        // the pending dialog, as in resetPastTheOpenOrder().
        if (const auto pending = blockingWait(panel::fetchFirstPendingOrder(m_app->ui->panel(), auth()))) {
            blockingWait(panel::cancelOrder(m_app->ui->panel(), auth(), pending->tradeNo));
        }
        auto traffic = shownTraffic();
        QVERIFY(settled(*traffic));
        traffic->reset().openSheet();
        QVERIFY(fault({{"kind", "status"}, {"path", "/api/v1/user/order/save"}, {"status", 500},
                       {"message", "暂停接受新订单"}, {"times", 1}}));
        blockingWait(traffic->reset().createTask());
        // With no order to cancel, the panel's own words go to the toast and the reset sheet stays
        // up for another try.
        QVERIFY(!traffic->reset().pendingShown());
        QVERIFY(traffic->reset().sheetShown());
        QVERIFY(!traffic->reset().creating());
        QCOMPARE(traffic->toast().message(), QStringLiteral("暂停接受新订单"));
    }
};

// Runs on a QCoreApplication, so no display is needed. The .moc include below is required because
// the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestServiceModels)
#include "tst_service_models.moc"
