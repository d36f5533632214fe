// `vexil-tool account` against each flavour of the panel simulator: the
// numbers a support person reads must be the ones that flavour's state
// implies, read as that panel really sends them (billed or raw traffic rows,
// the days-left count, the ticket flag's meaning, the commission columns).

#include "tools/panel_sim_process.h"

#include <QTimeZone>

using namespace panelsimtest;

namespace {

// A fixed offset of eight hours has no daylight-saving shifts, so a day reckoned with it is
// exactly 86400 seconds long. The one static object serves every call.
const QTimeZone &beijing()
{
    static const QTimeZone zone(8 * 3600);
    return zone;
}

// The date in the UTC+8 zone can be ahead of the machine's own: at 20:00 UTC on the 4th it is
// already the 5th here.
QDate panelToday()
{
    return QDateTime::currentDateTime().toTimeZone(beijing()).date();
}

// Unix seconds for 00:00 of that day at UTC+8, which is 16:00 UTC of the day before.
qint64 midnight(const QDate &day)
{
    return QDateTime(day, QTime(0, 0), beijing()).toSecsSinceEpoch();
}

// Gives a std::string because the result goes straight into JSON values, which are compared with
// the tool's output as text.
std::string iso(const QDate &day)
{
    return day.toString(QStringLiteral("yyyy-MM-dd")).toStdString();
}

} // namespace

class TestAccountView : public QObject {
    Q_OBJECT
private slots:
    void perFlavour_data()
    {
        QTest::addColumn<QString>("flavour");
        QTest::newRow("Xboard of today") << QStringLiteral("newer");
        QTest::newRow("Xboard of 2025") << QStringLiteral("xboard-2025");
        QTest::newRow("V2Board 1.7.4") << QStringLiteral("v2board");
    }
    // Each row starts its own simulator, rewrites its data through the control interface, signs in
    // over the panel's API and compares the tool's whole JSON output with values worked out from
    // the same data.
    void perFlavour()
    {
        QFETCH(QString, flavour);
        Sim sim({QStringLiteral("--flavour"), flavour});
        QVERIFY2(sim.start(), "panel-sim did not start");

        // The state: plan 1 resetting monthly on the expiry day, ten days ahead,
        // closed to renewals; rows of this month (the moved bytes, which each
        // flavour stores its own way); one open ticket support answered last;
        // one paid commission and one still waiting.
        const QDate today = panelToday();
        const QDate expiry = today.addDays(10);
        const QDate monthStart(today.year(), today.month(), 1);
        Json data = sim.control(QStringLiteral("data")).json();
        data["plans"][0]["reset_traffic_method"] = 1;
        data["plans"][0]["renew"] = 0;
        // A reference into data, so the edits below are part of the users array that is posted
        // back further down.
        Json &user = data["users"][0];
        // Noon at UTC+8 on the expiry day, well away from either midnight, so the timestamp falls
        // on that date and not on a neighbouring one.
        user["expired_at"] = midnight(expiry) + 12 * 3600;
        user["u"] = 1000;
        user["d"] = 2000;
        user["transfer_enable"] = 10000;
        // At their rates the rows bill (100 + 300) * 2 = 800 and (50 + 50) * 1 = 100 bytes. The
        // different rates make a mix-up of raw and billed traffic show in the totals.
        const Json rows = Json::array({Json{{"user_id", 1}, {"u", 100}, {"d", 300}, {"record_at", midnight(monthStart)},
                                            {"server_rate", 2}},
                                       Json{{"user_id", 1}, {"u", 50}, {"d", 50}, {"record_at", midnight(today)},
                                            {"server_rate", 1}}});
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // The later message comes from user 2, not from the ticket's owner, which agrees with the
        // reply_status given here.
        const Json ticket = {{"id", 40}, {"user_id", 1}, {"subject", "线路"}, {"level", 1}, {"status", 0},
                             {"reply_status", 1}, {"created_at", now - 7200}, {"updated_at", now - 60},
                             {"message", Json::array({Json{{"id", 90}, {"user_id", 1}, {"ticket_id", 40}, {"message", "慢"},
                                                           {"created_at", now - 7200}},
                                                      Json{{"id", 91}, {"user_id", 2}, {"ticket_id", 40}, {"message", "已处理"},
                                                           {"created_at", now - 60}}})}};
        // Only the entry with status 1 is expected in the output; the one with status 0 must be
        // left out.
        const Json commission = Json::array(
            {Json{{"id", 1}, {"invite_user_id", 1}, {"user_id", 3}, {"trade_no", "2027010112345678"}, {"order_amount", 4200},
                  {"get_amount", 420}, {"status", 1}, {"created_at", midnight(today) + 3600}},
             Json{{"id", 2}, {"invite_user_id", 1}, {"user_id", 3}, {"trade_no", "2027010187654321"}, {"order_amount", 1500},
                  {"get_amount", 150}, {"status", 0}, {"created_at", now}}});
        QCOMPARE(sim.control(QStringLiteral("data"), "POST",
                             Json{{"plans", data["plans"]}, {"users", data["users"]}, {"traffic_log", rows},
                                  {"tickets", Json::array({ticket})}, {"commission_log", commission}})
                     .status,
                 200);
        // Orders are not part of the post above, so the expected count is taken from the data the
        // simulator started with. The defaults 0 and -1 keep an order that lacks a field from
        // being counted.
        qint64 unpaid = 0;
        for (const Json &order : data["orders"]) {
            unpaid += order.value("user_id", 0) == 1 && order.value("status", -1) == 0 ? 1 : 0;
        }

        // The v2board flavour is signed in through the v1 path, the other two through v2.
        const Json signedIn = sim.api(flavour == QLatin1String("v2board") ? QStringLiteral("/api/v1/passport/auth/login")
                                                                           : QStringLiteral("/api/v2/passport/auth/login"),
                                      "POST", Json{{"email", kDemoEmail}, {"password", kDemoPassword}})
                                  .json()
                                  .value("data", Json());
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The tool gets the session through its environment, not as an argument.
        env.insert(QStringLiteral("VEXIL_AUTH"), QString::fromStdString(signedIn.value("auth_data", std::string())));
        env.insert(QStringLiteral("HOME"), QDir::tempPath());
        tool.setProcessEnvironment(env);
        tool.start(binary("vexil-tool"), {QStringLiteral("account"), QStringLiteral("--base-url"), sim.base,
                                          QStringLiteral("--endpoint-docs"), sim.base + QStringLiteral("/endpoints/primary.json")});
        QVERIFY(tool.waitForFinished(kWaitMs));
        QCOMPARE(tool.exitCode(), 0);
        const Json view = parse(tool.readAllStandardOutput());
        QVERIFY2(view.is_object(), tool.readAllStandardError().constData());

        // The cycle: monthly, ending on the expiry day; the rows begin on the 1st.
        const QDate first = expiry.addMonths(-1);
        // The row of the 1st counts only if the cycle had begun by then. On 15 March the expiry is
        // 25 March and the cycle starts on 25 February, so it is inside; on 25 March the cycle
        // runs from 4 March, so it is outside.
        const bool earlyRowInside = monthStart >= first;
        const Json expected = {
            {"planName", "基础套餐"},
            {"expiresOn", iso(expiry)},
            {"renewable", false},
            {"trafficUsedBytes", 3000},
            {"trafficTotalBytes", 10000},
            {"trafficRemainingBytes", 7000},
            {"nextResetOn", iso(expiry)},
            {"cycleFirstDay", iso(first)},
            {"cycleLastDay", iso(expiry.addDays(-1))},
            {"cycleMonthly", true},
            {"cycleFromDay", iso(std::max(first, monthStart))},
            {"cycleUploadBytes", 50 + (earlyRowInside ? 100 : 0)},
            {"cycleDownloadBytes", 50 + (earlyRowInside ? 300 : 0)},
            {"cycleBilledBytes", 100 + (earlyRowInside ? 800 : 0)},
            {"openTicketAnswered", true},
            {"unpaidOrders", unpaid},
            {"commissionBalanceCents", 3500},
            {"commissionEntries", Json::array({Json{{"tradeNo", "2027010112345678"}, {"orderAmountCents", 4200},
                                                    {"amountCents", 420}, {"credited", true}, {"createdOn", iso(today)}}})}};
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            // The view is const, and reading a missing key of a const JSON object with [] is
            // undefined, so the key's presence is checked first.
            QVERIFY2(view.contains(it.key()), it.key().c_str());
            QVERIFY2(view[it.key()] == it.value(), (it.key() + ": " + view[it.key()].dump() + " != " + it.value().dump()).c_str());
        }
        // The loop finds missing and wrong keys; equal sizes also rule out extra ones.
        QCOMPARE(view.size(), expected.size());
    }
};

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestAccountView)
#include "tst_account_view.moc"
