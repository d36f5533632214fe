// The simulator's accounts as a client switching between them meets them:
// each sees only its own records and the lines of its own group.

#include "tst_panel_sim.h"

#include "panel_sim_process.h"

#include <QDateTime>
#include <QSet>
#include <QTimeZone>

namespace {

// What one account's screens are made of, as the panel hands it out.
struct AccountView {
    QString email;
    // -1 marks a number the panel did not send. 0 could not do that, since an account may really
    // have a commission or a balance of 0.
    qint64 balance = -1;
    qint64 commission = -1;
    qint64 planId = -1;
    qint64 transferEnable = -1;
    qint64 used = -1;
    qint64 resetDay = -1;
    QSet<QString> lineNames;
    QSet<QString> outboundTags; // the lines' outbounds in the client subscription
    QSet<quint16> linePorts;    // where those outbounds connect
    QSet<QString> tradeNos;
    int waitingOrders = -1;
    QSet<QString> ticketSubjects;
    int answeredOpenTickets = -1;
};

// The empty default stands in for a missing key, so an absent field shows up as a failed
// comparison with the expected text.
QString text(const Json &object, const char *key)
{
    return QString::fromStdString(object.value(key, std::string()));
}

// Asks for the server list as the account behind auth. A set is enough because the tests compare
// which lines are there, not their order.
QSet<QString> namesOf(Sim &sim, const QByteArray &auth)
{
    QSet<QString> names;
    const Json lines = sim.api(QStringLiteral("/api/v1/user/server/fetch"), "GET", nullptr, auth).json();
    for (const Json &line : lines.value("data", Json::array())) {
        names.insert(text(line, "name"));
    }
    return names;
}

// Collects the view from separate requests, the way a client fills its screens. The API calls
// identify the account by its auth value, the client subscription by the token from the same
// sign-in, so both ways in are covered.
AccountView viewOf(Sim &sim, const Json &signedIn)
{
    AccountView view;
    const QByteArray auth = authOf(signedIn);
    const Json info = sim.api(QStringLiteral("/api/v2/user/info"), "GET", nullptr, auth).json().value("data", Json());
    view.email = text(info, "email");
    view.balance = info.value("balance", qint64(-1));
    view.commission = info.value("commission_balance", qint64(-1));

    const Json plan = sim.api(QStringLiteral("/api/v1/user/getSubscribe"), "GET", nullptr, auth).json().value("data", Json());
    view.planId = plan.value("plan_id", qint64(-1));
    view.transferEnable = plan.value("transfer_enable", qint64(-1));
    view.used = plan.value("u", qint64(0)) + plan.value("d", qint64(0));
    // Read as raw Json first because null is a valid answer here: a plan that never resets has no
    // day count. Null and a missing key both become -1, while 0 stays a real count for the last
    // day.
    const Json resetDay = plan.value("reset_day", Json());
    view.resetDay = resetDay.is_number() ? resetDay.get<qint64>() : -1;

    view.lineNames = namesOf(sim, auth);

    // The subscription address carries the token in its query, so the token is percent-encoded to
    // keep reserved characters from splitting it.
    const QString token = text(signedIn, "token");
    const Answer body = call(sim.base + QStringLiteral("/api/v1/client/subscribe?token=")
                             + QString::fromLatin1(QUrl::toPercentEncoding(token)) + QStringLiteral("&flag=sing-box"));
    for (const Json &outbound : body.json().value("outbounds", Json::array())) {
        // Outbounds such as selectors connect to no server and have no port, so this test leaves
        // just the lines.
        if (outbound.contains("server_port")) {
            view.outboundTags.insert(text(outbound, "tag"));
            view.linePorts.insert(outbound.value("server_port", quint16(0)));
        }
    }

    // The count starts from 0 here because the initial -1 would make the total one too low.
    view.waitingOrders = 0;
    const Json orders = sim.api(QStringLiteral("/api/v1/user/order/fetch"), "GET", nullptr, auth).json();
    for (const Json &order : orders.value("data", Json::array())) {
        view.tradeNos.insert(text(order, "trade_no"));
        view.waitingOrders += order.value("status", -1) == 0 ? 1 : 0;
    }

    view.answeredOpenTickets = 0;
    const Json tickets = sim.api(QStringLiteral("/api/v1/user/ticket/fetch"), "GET", nullptr, auth).json();
    for (const Json &ticket : tickets.value("data", Json::array())) {
        view.ticketSubjects.insert(text(ticket, "subject"));
        // Both conditions have to hold: status 0 is a ticket still open, reply_status 1 one that
        // has been answered.
        view.answeredOpenTickets += ticket.value("status", -1) == 0 && ticket.value("reply_status", -1) == 1 ? 1 : 0;
    }
    return view;
}

// Two empty sets are disjoint as well, so the caller first checks that the views hold something.
template<typename T>
bool disjoint(const QSet<T> &a, const QSet<T> &b)
{
    return !a.intersects(b);
}

// A QSet has no fixed order. Sorting keeps the failure message the same from run to run.
QString listed(const QSet<QString> &set)
{
    QStringList items(set.cbegin(), set.cend());
    items.sort();
    return items.join(QStringLiteral(", "));
}

} // namespace

void TestPanelSim::accountsApart()
{
    // The LL suffix makes the product 64-bit. 100 GiB is 107374182400 bytes, far beyond a 32-bit
    // number.
    constexpr qint64 kGiB = 1024LL * 1024 * 1024;
    Sim sim;
    QVERIFY2(sim.start(), sim.describe());
    // Both signed in on one panel: the second sign-in must not change what the first session sees.
    const Json demoSignIn = sim.signIn();
    const Json secondSignIn = sim.signIn(QStringLiteral("second@example.com"), QStringLiteral("second-password"));
    QVERIFY2(!authOf(demoSignIn).isEmpty() && !authOf(secondSignIn).isEmpty(), sim.describe());
    const AccountView demo = viewOf(sim, demoSignIn);
    const AccountView second = viewOf(sim, secondSignIn);

    QCOMPARE(demo.email, QStringLiteral("demo@example.com"));
    QCOMPARE(demo.balance, 1000);
    QCOMPARE(demo.commission, 3500);
    QCOMPARE(demo.planId, 1);
    QCOMPARE(demo.transferEnable, 100 * kGiB);
    // The days left to the reset, as board panels count them: the site resets
    // on the 1st, so the count runs to the month's last day (in the panel's zone).
    const QDate today = QDateTime::currentDateTime().toTimeZone(QTimeZone(8 * 3600)).date();
    // On the 10th of a 30-day month the count is 20, and on the last day it is 0.
    QCOMPARE(demo.resetDay, today.daysInMonth() - today.day());
    QCOMPARE(demo.lineNames, (QSet<QString>{QStringLiteral("香港 01"), QStringLiteral("🇯🇵 日本 02"),
                                            QStringLiteral("美国 03 流媒体"), QStringLiteral("新加坡 04"),
                                            QStringLiteral("台湾 05"), QStringLiteral("韩国 06"),
                                            QStringLiteral("英国 07")}));
    // Seven outbounds for the seven lines above. For this account the tags are checked by number,
    // not by name.
    QCOMPARE(demo.outboundTags.size(), 7);
    QCOMPARE(demo.tradeNos.size(), 6);
    QCOMPARE(demo.waitingOrders, 1);
    QCOMPARE(demo.answeredOpenTickets, 1);

    QCOMPARE(second.email, QStringLiteral("second@example.com"));
    QCOMPARE(second.balance, 25000);
    QCOMPARE(second.commission, 0);
    QCOMPARE(second.planId, 2);
    QCOMPARE(second.transferEnable, 300 * kGiB);
    QCOMPARE(second.used, 12 * kGiB);
    QCOMPARE(second.resetDay, -1); // its plan never resets: null
    QCOMPARE(second.lineNames,
             (QSet<QString>{QStringLiteral("德国 11"), QStringLiteral("法国 12"), QStringLiteral("荷兰 13")}));
    // The tags in the subscription have a flag in front of the name, which the server list above
    // does not have for the same lines.
    QCOMPARE(second.outboundTags, (QSet<QString>{QStringLiteral("🇩🇪 德国 11"), QStringLiteral("🇫🇷 法国 12"),
                                                 QStringLiteral("🇳🇱 荷兰 13")}));
    QCOMPARE(second.tradeNos.size(), 2);
    QCOMPARE(second.waitingOrders, 0);
    QCOMPARE(second.ticketSubjects.size(), 1);
    QCOMPARE(second.answeredOpenTickets, 1);

    // Nothing one account shows belongs to the other.
    QVERIFY2(disjoint(demo.lineNames, second.lineNames), qPrintable(listed(demo.lineNames & second.lineNames)));
    QVERIFY2(disjoint(demo.outboundTags, second.outboundTags), qPrintable(listed(demo.outboundTags & second.outboundTags)));
    QVERIFY(disjoint(demo.linePorts, second.linePorts));
    QVERIFY2(disjoint(demo.tradeNos, second.tradeNos), qPrintable(listed(demo.tradeNos & second.tradeNos)));
    QVERIFY2(disjoint(demo.ticketSubjects, second.ticketSubjects), qPrintable(listed(demo.ticketSubjects)));
    // No fixed amount is expected for the first account's traffic, just one that differs from the
    // second's.
    QVERIFY(demo.used != second.used);
    QVERIFY(text(demoSignIn, "token") != text(secondSignIn, "token"));
}

void TestPanelSim::linesFollowTheGroup_data()
{
    // Names the change to make. linesFollowTheGroup() compares this text, so both places have to
    // agree.
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("demoLines");

    // The whole of group 2, with none of the lines the account had before.
    const QStringList secondGroup = {QStringLiteral("德国 11"), QStringLiteral("法国 12"), QStringLiteral("荷兰 13")};
    QTest::newRow("buying the plan of group 2") << QStringLiteral("buy plan 2") << secondGroup;
    QTest::newRow("Xboard's group_ids, as text")
        << QStringLiteral("group_ids") << QStringList{QStringLiteral("香港 01"), QStringLiteral("德国 11")};
    // The plan stays on the account and just the group goes, which shows that the lines depend on
    // the group.
    QTest::newRow("no group, plan running") << QStringLiteral("no group") << QStringList{};
}

void TestPanelSim::linesFollowTheGroup()
{
    QFETCH(QString, change);
    QFETCH(QStringList, demoLines);

    // Declared before the simulator and so destroyed after it, which keeps the seed file in place
    // while the simulator runs.
    QTemporaryDir dir;
    QStringList arguments;
    if (change != QLatin1String("buy plan 2")) {
        // The two seed cases start from the simulator's own printed seed, so the member under test
        // is the one thing that differs from a normal run. The purchase case needs no changed seed
        // and makes its change through the running panel.
        QProcess printing;
        printing.start(binary("panel-sim"), {QStringLiteral("--print-seed")});
        QVERIFY(printing.waitForFinished(kWaitMs));
        Json seed = parse(printing.readAllStandardOutput());
        QVERIFY(seed.is_object());
        for (Json &user : seed["users"]) {
            if (user["id"] == 1 && change == QLatin1String("no group")) {
                // The member stays in the record with a null value; it is not removed.
                user["group_id"] = nullptr;
            }
        }
        for (Json &server : seed["servers"]) {
            if (change == QLatin1String("group_ids")) {
                // Xboard's form: the member renamed and the ids as text; it replaces "group_id".
                const bool forDemo = server["id"] == 1 || server["id"] == 11;
                server.erase("group_id");
                // Servers 1 and 11 list both groups and the others just group 2. The demo account
                // is in group 1, so it should see exactly those two, even though the ids are text.
                server["group_ids"] = forDemo ? Json::array({"1", "2"}) : Json::array({"2"});
            }
        }
        const QString file = dir.filePath(QStringLiteral("seed.json"));
        QVERIFY(vexil::test::writeFile(file, QByteArray::fromStdString(seed.dump())));
        arguments = {QStringLiteral("--seed"), file};
    }
    Sim sim(arguments);
    QVERIFY2(sim.start(), sim.describe());
    const QByteArray auth = authOf(sim.signIn());
    QVERIFY(!auth.isEmpty());

    if (change == QLatin1String("buy plan 2")) {
        // The waiting order goes first: one open order at a time.
        const Answer waiting = sim.api(QStringLiteral("/api/v1/user/order/fetch?status=0"), "GET", nullptr, auth);
        // The request above asked for status 0 only, and the demo account is seeded with one such
        // order, so the first entry is the one to cancel.
        const Json cancel = {{"trade_no", waiting.json()["data"][0]["trade_no"]}};
        QCOMPARE(sim.api(QStringLiteral("/api/v1/user/order/cancel"), "POST", cancel, auth).status, 200);
        const Answer created = sim.api(QStringLiteral("/api/v1/user/order/save"), "POST",
                                       Json{{"plan_id", 2}, {"period", "month_price"}}, auth);
        QVERIFY2(created.status == 200 && created.json()["data"].is_string(), created.describe());
        // Settled through the simulator's control call, since how the order gets paid does not
        // matter here.
        const Answer paid = sim.control(QStringLiteral("orders/pay"), "POST", Json{{"trade_no", created.json()["data"]}});
        QVERIFY2(paid.status == 200, paid.describe());
    }

    const QSet<QString> expected(demoLines.cbegin(), demoLines.cend());
    // The sets have to be equal, so a line left over from the old group fails just as a missing
    // one does.
    QCOMPARE(namesOf(sim, auth), expected);
}
