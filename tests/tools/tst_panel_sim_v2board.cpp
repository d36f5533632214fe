// panel-sim's v2board flavour as a client meets an older V2Board-family
// panel: the bare session token, the bare envelope, refusals as HTTP 500,
// decimals as text, the reversed ticket flag, the reset day as days left,
// the generic share-link subscription (read by the client's own parser), and
// lines of different types sharing an id, each with its own listener.

#include "panel_sim_process.h"

#include "connection/share_links.h"

#include <QDateTime>
#include <QSet>
#include <QTimeZone>

namespace {

// Arguments for Sim's constructor. Tests that compare panels pass an empty list for the flavour
// their rows call "newer". The two lists here agree on the ticket flag but not on traffic rows, so
// neither can stand in for the other.
const QStringList kV2Board = {QStringLiteral("--flavour"), QStringLiteral("v2board")};
const QStringList kXboard2025 = {QStringLiteral("--flavour"), QStringLiteral("xboard-2025")};

// The empty default covers a missing key only. A key that is present but holds null or a number
// makes value() throw, so use this for members that are text whenever they exist.
QString text(const Json &object, const char *key)
{
    return QString::fromStdString(object.value(key, std::string()));
}

QDate panelToday()
{
    // The zone is changed before the date is taken, so the machine's own zone does not matter:
    // 17:00 UTC on 31 March is already 1 April for the panel. A fixed eight-hour offset is enough,
    // as Beijing has no summer time.
    return QDateTime::currentDateTime().toTimeZone(QTimeZone(8 * 3600)).date();
}

// 00:00 in Beijing on the first of this month: the panels send rows from here on.
qint64 monthStart()
{
    return QDateTime(QDate(panelToday().year(), panelToday().month(), 1), QTime(0, 0), QTimeZone(8 * 3600)).toSecsSinceEpoch();
}

// The demo account's subscription body, as any client asks for it.
QByteArray subscriptionOf(Sim &sim, const Json &signedIn, const QString &flag)
{
    // Takes the sign-in answer's data object, not the whole answer. The token is percent-encoded
    // because it goes into a query; the flag is appended as it is, so pass plain words. An empty
    // flag still sends "&flag=".
    return call(sim.base + QStringLiteral("/api/v1/client/subscribe?token=")
                + QString::fromLatin1(QUrl::toPercentEncoding(text(signedIn, "token"))) + QStringLiteral("&flag=") + flag)
        .body;
}

// The listener of one line, from the simulator's own state.
Json lineState(Sim &sim, const QString &type, int id)
{
    // The state is fetched anew on every call, so a caller can poll with this. value() returns its
    // own copy of the array, which the loop keeps alive after the temporary answer is gone; a
    // reference into that answer would dangle.
    for (const Json &line : sim.control(QStringLiteral("state")).json().value("lines", Json::array())) {
        if (text(line, "type") == type && line.value("id", 0) == id) {
            return line;
        }
    }
    // A null Json means no line has this type and id together. Callers tell the cases apart with
    // is_object() and is_null().
    return nullptr;
}

// The demo account signing in through the older path.
Answer demoLogin(Sim &sim)
{
    return sim.api(QStringLiteral("/api/v1/passport/auth/login"), "POST", Json{{"email", kDemoEmail}, {"password", kDemoPassword}});
}

// Its authorization value.
QByteArray demoAuth(Sim &sim)
{
    return authOf(demoLogin(sim).json().value("data", Json()));
}

// True once the TCP handshake is done within kWaitMs. Nothing is sent, and the socket closes on
// return, yet a successful call still counts as a connection for the listener, which matters to
// tests reading "accepted".
bool connects(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(kWaitMs);
}

} // namespace

// Every test function starts its own Sim, the data-driven ones once per row, so a changed plan, an
// answered ticket or a closed listener does not reach the next case.
class TestPanelSimV2Board : public QObject {
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void decimalsAsText_data();
    void decimalsAsText();
    void replyStatus_data();
    void replyStatus();
    void resetDay_data();
    void resetDay();
    void trafficRowsAsStored_data();
    void trafficRowsAsStored();
    void commissionColumns();
    void subscriptionOfShareLinks();
    void listenersByTypeAndId();
};

// Each row is one request and what must come back. The expected text is parsed in answers() and
// compared member by member at the top level, so a row names just the members it cares about
// unless exact is set.
void TestPanelSimV2Board::answers_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("authorization"); // "token", "bearer" or none
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("expected"); // members the answer has, as they are
    QTest::addColumn<QStringList>("absent");
    QTest::addColumn<bool>("exact"); // nothing beside the expected members

    // Members that must be missing from successful answers; their absence is what makes the
    // envelope bare.
    const QStringList envelope = {QStringLiteral("status"), QStringLiteral("message")};
    // The empty expected object matches anything, so this row rests on the status, the absent
    // members and the check for "data" made on inexact 200 answers.
    QTest::newRow("bare token accepted, bare envelope")
        << QByteArray("GET") << QStringLiteral("/api/v1/user/info") << QByteArray() << QStringLiteral("token") << 200
        << QByteArray(R"({})") << envelope << false;
    // Same path and same token as the row above; the prefix is the sole difference, so the 403 can
    // be put down to it.
    QTest::newRow("Bearer before the token refused")
        << QByteArray("GET") << QStringLiteral("/api/v1/user/info") << QByteArray() << QStringLiteral("bearer") << 403
        << QByteArray(R"({"message":"未登录或登陆已过期"})") << QStringList() << true;
    QTest::newRow("paged list keeps total beside data")
        << QByteArray("GET") << QStringLiteral("/api/v1/user/notice/fetch") << QByteArray() << QStringLiteral("token")
        << 200 << QByteArray(R"({"total":3})") << envelope << false;
    QTest::newRow("unknown order: 500")
        << QByteArray("GET") << QStringLiteral("/api/v1/user/order/check?trade_no=none") << QByteArray()
        << QStringLiteral("token") << 500 << QByteArray(R"({"message":"订单不存在"})") << QStringList() << true;
    QTest::newRow("business error: 500 with the message only")
        << QByteArray("POST") << QStringLiteral("/api/v1/user/changePassword")
        << QByteArray(R"({"old_password":"not-it-at-all","new_password":"another-password"})")
        << QStringLiteral("token") << 500 << QByteArray(R"({"message":"旧密码有误"})") << QStringList() << true;
    QTest::newRow("wrong password at sign-in: 500")
        << QByteArray("POST") << QStringLiteral("/api/v1/passport/auth/login")
        << QByteArray(R"({"email":"demo@example.com","password":"not-the-password"})") << QString() << 500
        << QByteArray(R"({"message":"邮箱或密码错误"})") << QStringList() << true;
    // The body leaves out the ticket's id. Compare the transfer row below: there a bad parameter
    // gives 422 with an errors object, here a plain 500 message.
    QTest::newRow("hand-checked parameter: 500 too")
        << QByteArray("POST") << QStringLiteral("/api/v1/user/ticket/close") << QByteArray(R"({})")
        << QStringLiteral("token") << 500 << QByteArray(R"({"message":"参数错误"})") << QStringList() << true;
    // Not exact, so other members may stand beside errors. The errors object itself is compared
    // whole: another field or a second text under transfer_amount would fail.
    QTest::newRow("validation stays 422 with errors")
        << QByteArray("POST") << QStringLiteral("/api/v1/user/transfer") << QByteArray(R"({"transfer_amount":"1.5"})")
        << QStringLiteral("token") << 422 << QByteArray(R"({"errors":{"transfer_amount":["划转金额参数错误"]}})")
        << QStringList{QStringLiteral("status")} << false;
    QTest::newRow("unknown client token keeps 403")
        << QByteArray("GET") << QStringLiteral("/api/v1/client/subscribe?token=nobody") << QByteArray() << QString()
        << 403 << QByteArray(R"({"message":"token is error"})") << QStringList() << true;
}

void TestPanelSimV2Board::answers()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(QString, authorization);
    QFETCH(int, status);
    QFETCH(QByteArray, expected);
    QFETCH(QStringList, absent);
    QFETCH(bool, exact);

    Sim sim(kV2Board);
    QVERIFY2(sim.start(), sim.describe());
    const Answer login = demoLogin(sim);
    const Json signedIn = login.json();
    QCOMPARE(login.status, 200);
    // Sign-in is itself checked for the bare envelope, in every row, before its token is used.
    QVERIFY2(!signedIn.contains("status") && !signedIn.contains("message"), login.body);
    const QByteArray token = authOf(signedIn.value("data", Json()));
    // The token must come without a prefix, or the "bearer" row would send the word twice and the
    // "token" row would not test a bare token.
    QVERIFY2(!token.isEmpty() && !token.startsWith("Bearer"), token);

    // Stays empty for rows that name no authorization, such as sign-in and the client
    // subscription.
    QByteArray header;
    if (authorization == QLatin1String("token")) {
        header = token;
    } else if (authorization == QLatin1String("bearer")) {
        header = "Bearer " + token;
    }
    const Answer answer = call(sim.base + path, method, body, panelHeaders(header));
    QVERIFY2(answer.status == status, answer.describe());
    const Json got = answer.json();
    // Has to come before the member checks: an answer that is not an object would let the "absent"
    // loop pass, since contains() is then false for everything.
    QVERIFY2(got.is_object(), answer.describe());
    const Json want = parse(expected);
    for (auto it = want.begin(); it != want.end(); ++it) {
        QVERIFY2(got.contains(it.key()) && got[it.key()] == it.value(), answer.describe());
    }
    for (const QString &member : absent) {
        QVERIFY2(!got.contains(member.toStdString()), answer.describe());
    }
    // Every expected member was found above, so equal sizes mean there is nothing else. An inexact
    // 200 must at least carry "data"; the inexact 422 row needs neither check.
    if (exact) {
        QCOMPARE(got.size(), want.size());
    } else if (status == 200) {
        QVERIFY2(got.contains("data"), answer.describe());
    }
}

void TestPanelSimV2Board::decimalsAsText_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("asText");
    QTest::newRow("v2board: text") << kV2Board << true;
    QTest::newRow("newer: numbers, as before") << QStringList() << false;
}

void TestPanelSimV2Board::decimalsAsText()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, asText);
    Sim sim(arguments);
    QVERIFY2(sim.start(), sim.describe());
    const QByteArray auth = demoAuth(sim);
    QVERIFY(!auth.isEmpty());

    const Json lines = sim.data(QStringLiteral("/api/v1/user/server/fetch"), auth);
    QVERIFY(!lines.empty());
    // Keeps the raw Json rather than a number, so that the text "1.50" and the number 1.5 remain
    // different values for the checks below.
    QMap<QString, Json> rateByName;
    for (const Json &line : lines) {
        // Holds for every line, whole rates included: a flavour may not mix text and numbers.
        QVERIFY2(line["rate"].is_string() == asText, line.dump().c_str());
        rateByName.insert(text(line, "name"), line["rate"]);
        if (asText) {
            for (const Json &group : line["group_id"]) {
                QVERIFY2(group.is_string(), line.dump().c_str());
            }
            for (const char *member : {"id", "type", "name", "tags", "is_online", "cache_key", "last_check_at", "host",
                                       "port", "server_port"}) {
                QVERIFY2(line.contains(member), member);
            }
        }
    }
    // Text is compared character by character, so "1.5" would fail where "1.50" is expected. The
    // last line's rate has no decimals even as text: the server list does not pad it, unlike the
    // traffic log below.
    QVERIFY(rateByName.value(QStringLiteral("美国 03 流媒体")) == (asText ? Json("1.50") : Json(1.5)));
    QVERIFY(rateByName.value(QStringLiteral("韩国 06")) == (asText ? Json("0.80") : Json(0.8)));
    QVERIFY(rateByName.value(QStringLiteral("香港 01")) == (asText ? Json("1") : Json(1)));

    // The panels hand out this month's rows only.
    const qint64 first = monthStart();
    // The rows differ in nothing but the rate, so both rates must survive any summing per day.
    // They go in as numbers; the two decimals of "1.00" and "0.80" are added on the way out.
    const Json rows = Json::array({Json{{"user_id", 1}, {"u", 10}, {"d", 20}, {"record_at", first}, {"server_rate", 1}},
                                   Json{{"user_id", 1}, {"u", 10}, {"d", 20}, {"record_at", first}, {"server_rate", 0.8}}});
    QCOMPARE(sim.control(QStringLiteral("data"), "POST", Json{{"traffic_log", rows}}).status, 200);
    const Json traffic = sim.data(QStringLiteral("/api/v1/user/stat/getTrafficLog"), auth);
    QSet<QString> rates;
    for (const Json &row : traffic) {
        QCOMPARE(row["server_rate"].is_string(), asText);
        // dump() keeps the quotes of a text value, so the text "1" and the number 1 give different
        // entries. The two contains() checks after the loop also catch an empty log, which the
        // loop alone would let through.
        rates.insert(QString::fromStdString(row["server_rate"].dump()));
    }
    QVERIFY2(rates.contains(asText ? QStringLiteral("\"1.00\"") : QStringLiteral("1")), qPrintable(QStringList(rates.values()).join(u' ')));
    QVERIFY(rates.contains(asText ? QStringLiteral("\"0.80\"") : QStringLiteral("0.8")));
}

void TestPanelSimV2Board::replyStatus_data()
{
    // "answered" is the flag expected while support spoke last, "waiting" the one after the user
    // has written.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("answered");
    QTest::addColumn<int>("waiting");
    QTest::newRow("v2board: 0 answered, 1 waiting") << kV2Board << 0 << 1;
    QTest::newRow("newer: 1 answered, 0 waiting") << QStringList() << 1 << 0;
    QTest::newRow("xboard-2025: the old meaning, 0 answered")
        << kXboard2025 << 0 << 1;
}

void TestPanelSimV2Board::replyStatus()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, answered);
    QFETCH(int, waiting);
    Sim sim(arguments);
    QVERIFY2(sim.start(), sim.describe());
    const QByteArray auth = demoAuth(sim);
    // Ticket 12 is open, support spoke last.
    const auto flags = [&] {
        const Json list = sim.data(QStringLiteral("/api/v1/user/ticket/fetch"), auth);
        const Json detail = sim.data(QStringLiteral("/api/v1/user/ticket/fetch?id=12"), auth);
        int inList = -1;
        for (const Json &ticket : list) {
            // The list carries no thread; only the detail does.
            if (ticket.contains("message")) {
                return std::pair(-2, -2);
            }
            if (ticket.value("id", 0) == 12) {
                inList = ticket.value("reply_status", -1);
            }
        }
        return std::pair(inList, detail.contains("message") ? detail.value("reply_status", -1) : -3);
    };
    // The flag is followed through a full turn, and list and detail must agree each time: 0, 1, 0
    // for v2board and 1, 0, 1 for newer.
    QCOMPARE(flags(), std::pair(answered, answered));
    const Answer reply = sim.api(QStringLiteral("/api/v1/user/ticket/reply"), "POST",
                                 Json{{"id", 12}, {"message", "还是很慢"}}, auth);
    QVERIFY2(reply.status == 200, reply.describe());
    QCOMPARE(flags(), std::pair(waiting, waiting));
    QCOMPARE(sim.control(QStringLiteral("tickets/reply"), "POST", Json{{"id", 12}, {"message", "已扩容"}}).status, 200);
    QCOMPARE(flags(), std::pair(answered, answered));
}

void TestPanelSimV2Board::resetDay_data()
{
    const QDate today = panelToday();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Json>("method"); // the demo plan's reset_traffic_method
    QTest::addColumn<qint64>("expiredAt");
    QTest::addColumn<Json>("expected");
    // A null method leaves the choice to the site's default. On 10 April the count is 30 - 10 =
    // 20, and on the last day of a month it is 0. The expiry lies 40 days ahead so that the
    // account has not run out.
    QTest::newRow("site default: the first of the month")
        << kV2Board << Json() << now + 40 * 86400 << Json(today.daysInMonth() - today.day());
    // Ten days is shorter than any month, so the next day with the expiry's day number is the
    // expiry day itself.
    QTest::newRow("monthly on the expiry day, ten days ahead") << kV2Board << Json(1) << now + 10 * 86400 << Json(10);
    // Whole days to a moment: worked out around the call, as the seconds run on.
    QTest::newRow("first of January") << kV2Board << Json(3) << now + 400 * 86400 << Json("days to January 1");
    QTest::newRow("never resets: null") << kV2Board << Json(2) << now + 40 * 86400 << Json();
    QTest::newRow("run out: null") << kV2Board << Json(0) << now - 86400 << Json();
    // Xboard counts the same way (its UserService::getResetDay) and adds the instant.
    QTest::newRow("newer: days left too") << QStringList() << Json(1) << now + 10 * 86400 << Json(10);
    QTest::newRow("xboard-2025: days left, no instant") << kXboard2025
                                                        << Json(1) << now + 10 * 86400 << Json(10);
    // Zero stands for no expiry here; resetDay() stores it as null.
    QTest::newRow("lifetime: null") << QStringList() << Json(1) << qint64(0) << Json();
}

void TestPanelSimV2Board::resetDay()
{
    QFETCH(QStringList, arguments);
    QFETCH(Json, method);
    QFETCH(qint64, expiredAt);
    QFETCH(Json, expected);
    Sim sim(arguments);
    QVERIFY2(sim.start(), sim.describe());
    // The current plans and users are read, one field of the first entry in each is changed, and
    // both whole arrays are posted back, so the other entries and fields go back as they came.
    Json data = sim.control(QStringLiteral("data")).json();
    data["plans"][0]["reset_traffic_method"] = method;
    data["users"][0]["expired_at"] = expiredAt > 0 ? Json(expiredAt) : Json();
    QCOMPARE(sim.control(QStringLiteral("data"), "POST", Json{{"plans", data["plans"]}, {"users", data["users"]}}).status,
             200);
    const QByteArray auth = demoAuth(sim);
    const auto daysToNewYear = [] {
        const QDateTime newYear(QDate(panelToday().year() + 1, 1, 1), QTime(0, 0), QTimeZone(8 * 3600));
        // Integer division drops the part day: 36 hours before New Year is 129600 / 86400 = 1.
        return QDateTime::currentDateTime().secsTo(newYear) / 86400;
    };
    const qint64 before = daysToNewYear();
    const Json record = sim.data(QStringLiteral("/api/v1/user/getSubscribe"), auth);
    const qint64 after = daysToNewYear();
    // Only Xboard of today names the moment of the next reset: 00:00 in Beijing of the day the count lands on.
    QVERIFY2(record.contains("reset_day") && record.contains("next_reset_at") == arguments.isEmpty(),
             record.dump().c_str());
    // With an expected count of 10 on 5 March, the instant must be 00:00 in Beijing on 15 March.
    // Rows that expect null do not have the instant's value checked.
    if (arguments.isEmpty() && expected.is_number()) {
        const QDate day = panelToday().addDays(expected.get<qint64>());
        QCOMPARE(record["next_reset_at"].get<qint64>(), QDateTime(day, QTime(0, 0), QTimeZone(8 * 3600)).toSecsSinceEpoch());
    }
    if (expected.is_string()) {
        QVERIFY2(record["reset_day"].is_number_integer(), record.dump().c_str());
        // The count can only fall as time passes, so the answer lies between the two readings. If
        // a day boundary passes during the call, say from 100 to 99, either number is accepted.
        QVERIFY(record["reset_day"].get<qint64>() <= before && record["reset_day"].get<qint64>() >= after);
    } else {
        QVERIFY2(record["reset_day"] == expected, record.dump().c_str());
    }
}

// Xboard since 2025-01 stores what it billed (StatUserJob: u and d times the
// line's rate) and sums per rate and day; V2Board stores the bytes moved.
// Both send this month's rows only.
void TestPanelSimV2Board::trafficRowsAsStored_data()
{
    // The expected sums come from the two rows of this month posted below. Up is 50 + 150 = 200
    // and down 150 + 450 = 600 as moved; billed at rate 1.5 they are 300 and 900.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<qint64>("up");
    QTest::addColumn<qint64>("down");
    QTest::newRow("newer: billed, summed") << QStringList() << qint64(300) << qint64(900);
    QTest::newRow("xboard-2025: billed, summed")
        << kXboard2025 << qint64(300) << qint64(900);
    QTest::newRow("v2board: moved, as stored") << kV2Board << qint64(200) << qint64(600);
}
void TestPanelSimV2Board::trafficRowsAsStored()
{
    QFETCH(QStringList, arguments);
    QFETCH(qint64, up);
    QFETCH(qint64, down);
    Sim sim(arguments);
    QVERIFY2(sim.start(), sim.describe());
    const qint64 first = monthStart();
    // The first two rows share user, day and rate, so they can be summed into one. The third lies
    // a day before the month starts; its odd sevens would also show in the totals if it were sent.
    const Json rows = Json::array({Json{{"user_id", 1}, {"u", 50}, {"d", 150}, {"record_at", first}, {"server_rate", 1.5}},
                                   Json{{"user_id", 1}, {"u", 150}, {"d", 450}, {"record_at", first}, {"server_rate", 1.5}},
                                   Json{{"user_id", 1}, {"u", 7}, {"d", 7}, {"record_at", first - 86400}, {"server_rate", 1}}});
    QCOMPARE(sim.control(QStringLiteral("data"), "POST", Json{{"traffic_log", rows}}).status, 200);
    const Json traffic = sim.data(QStringLiteral("/api/v1/user/stat/getTrafficLog"), demoAuth(sim));
    // Adding up the answer makes the check independent of whether the two rows arrive merged or
    // apart.
    qint64 u = 0;
    qint64 d = 0;
    for (const Json &row : traffic) {
        QCOMPARE(row["record_at"].get<qint64>(), first); // last month's row is never sent
        u += row["u"].get<qint64>();
        d += row["d"].get<qint64>();
    }
    QCOMPARE(u, up);
    QCOMPARE(d, down);
}

// InviteController::details of both panels: paid rows only, five columns.
void TestPanelSimV2Board::commissionColumns()
{
    for (const QStringList &arguments : {QStringList(), kV2Board}) {
        Sim sim(arguments);
        QVERIFY2(sim.start(), sim.describe());
        const Json page = sim.api(QStringLiteral("/api/v1/user/invite/details?current=1&page_size=5"), "GET", nullptr,
                                  demoAuth(sim))
                              .json();
        // The total covers all pages, not the rows of this one.
        QCOMPARE(page["total"].get<qint64>(), 23);
        QCOMPARE(int(page["data"].size()), 10); // a page holds ten at least
        for (const Json &entry : page["data"]) {
            // Five members in all, together with the five names found below, leaves no room for an
            // extra column.
            QCOMPARE(int(entry.size()), 5);
            for (const char *column : {"id", "trade_no", "order_amount", "get_amount", "created_at"}) {
                QVERIFY2(entry.contains(column), entry.dump().c_str());
            }
        }
    }
}

void TestPanelSimV2Board::subscriptionOfShareLinks()
{
    Sim sim(kV2Board);
    QVERIFY2(sim.start(), sim.describe());
    const Answer login = demoLogin(sim);
    const Json signedIn = login.json().value("data", Json());
    // This body is the reference for the other two requests and for everything read below.
    const QByteArray body = subscriptionOf(sim, signedIn, QStringLiteral("sing-box"));
    // Whatever the client says it is, the same generic body.
    QCOMPARE(subscriptionOf(sim, signedIn, QStringLiteral("clash")), body);
    QCOMPARE(subscriptionOf(sim, signedIn, QString()), body);

    // By default Qt skips characters that are not Base64, so a plain list of links would decode to
    // rubbish without an error. Aborting turns that into a failure. An empty body decodes without
    // error, hence the second condition.
    const auto decoded = QByteArray::fromBase64Encoding(body, QByteArray::AbortOnBase64DecodingErrors);
    QVERIFY2(decoded && !decoded.decoded.isEmpty(), body.left(200));
    // The last link is ended too, not just separated from the others; SkipEmptyParts drops the
    // empty piece this leaves after the split.
    QVERIFY(decoded.decoded.endsWith("\r\n"));
    QStringList links = QString::fromUtf8(decoded.decoded).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);

    // Collects the kinds of link seen. As a set it ignores repeats, and the exact comparison after
    // the loop fails both for a missing kind and for an unexpected one.
    QSet<QString> shapes;
    for (const QString &link : links) {
        // Without "://" indexOf() gives -1 and left() returns the whole link, which then lands in
        // the set as an unknown kind and fails the comparison.
        const QString scheme = link.left(link.indexOf(u"://"));
        if (scheme == QLatin1String("vless")) {
            // A vless link is recorded by its security or transport instead of its scheme, so that
            // each of the three variants has to appear.
            for (const char *shape : {"security=reality", "type=ws", "type=grpc"}) {
                if (link.contains(QLatin1String(shape))) {
                    shapes << QStringLiteral("vless ") + QLatin1String(shape);
                }
            }
            if (link.contains(QLatin1String("security=reality"))) {
                QVERIFY2(link.contains(QLatin1String("flow=xtls-rprx-vision")), qPrintable(link));
            }
        } else if (scheme == QLatin1String("vmess")) {
            QVERIFY2(!link.contains(u'#'), qPrintable(link));
            const Json vmess = parse(QByteArray::fromBase64(link.mid(8).toLatin1()));
            for (const char *member : {"ps", "add", "port", "id", "aid", "net", "type", "host", "path", "tls", "sni"}) {
                QVERIFY2(vmess.contains(member), member);
            }
            shapes << scheme;
        } else if (scheme == QLatin1String("hysteria2")) {
            for (const char *part : {"obfs=salamander", "obfs-password=", "sni=", "insecure="}) {
                QVERIFY2(link.contains(QLatin1String(part)), qPrintable(link));
            }
            shapes << scheme;
        } else if (scheme == QLatin1String("tuic")) {
            // Checked as one piece, so the order of the parameters counts as well as their values.
            QVERIFY2(link.contains(QLatin1String("?congestion_control=bbr&udp_relay_mode=native&alpn=h3&sni=")),
                     qPrintable(link));
            shapes << scheme;
        } else if (scheme == QLatin1String("hysteria")) {
            for (const char *part : {"protocol=udp", "auth=", "peer=", "upmbps=", "downmbps="}) {
                QVERIFY2(link.contains(QLatin1String(part)), qPrintable(link));
            }
            shapes << scheme;
        } else {
            // trojan and ss end up here with just their presence recorded; what they contain is
            // left to the client's parser below.
            shapes << scheme;
        }
    }
    QCOMPARE(shapes, (QSet<QString>{QStringLiteral("vless security=reality"), QStringLiteral("vless type=ws"),
                                    QStringLiteral("vless type=grpc"), QStringLiteral("vmess"), QStringLiteral("trojan"),
                                    QStringLiteral("ss"), QStringLiteral("hysteria2"), QStringLiteral("tuic"),
                                    QStringLiteral("hysteria")}));

    // The client's own parser takes every link, and each outbound is a line of
    // the server list, pointing at that line's own listener.
    const vexil::connection::ShareLinkOutbounds read = vexil::connection::outboundsOfBody(QString::fromLatin1(body));
    QVERIFY2(read.skipped.isEmpty(), qPrintable(read.skipped.join(u'\n')));
    // With nothing skipped and equal counts, no link was lost or doubled. The server list must
    // have the same count too, before names are matched.
    QCOMPARE(read.outbounds.size(), links.size());
    const QByteArray auth = authOf(signedIn);
    const Json lines = sim.data(QStringLiteral("/api/v1/user/server/fetch"), auth);
    QCOMPARE(qsizetype(lines.size()), links.size());
    QMap<QString, quint16> portByName;
    QSet<int> ids;
    // Counts lines whose id was seen earlier in the list: ids 1, 1, 2 give 1. Above zero means the
    // lookup by type and id was really needed, since an id alone would have found the wrong line
    // for some.
    int sharedIds = 0;
    for (const Json &line : lines) {
        const Json state = lineState(sim, text(line, "type"), line.value("id", 0));
        QVERIFY2(state.is_object() && state.value("listening", false), line.dump().c_str());
        portByName.insert(text(line, "name"), state.value("port", quint16(0)));
        sharedIds += ids.contains(line.value("id", 0)) ? 1 : 0;
        ids.insert(line.value("id", 0));
    }
    QVERIFY2(sharedIds > 0, "no two lines of different types share an id");
    // The link's name becomes the outbound's tag and must be a name from the server list. Equal
    // ports then show that the subscription and the list lead to the same listener.
    for (const Json &outbound : read.outbounds) {
        const QString tag = text(outbound, "tag");
        QVERIFY2(portByName.contains(tag), qPrintable(tag));
        QCOMPARE(outbound.value("server_port", 0), int(portByName.value(tag)));
    }
}

void TestPanelSimV2Board::listenersByTypeAndId()
{
    // Started newer and switched while running: the V2Board lines come with it.
    Sim sim;
    QVERIFY2(sim.start(), sim.describe());
    // Seen before the switch so that its absence afterwards means something: the newer lines were
    // replaced, not just added to.
    QVERIFY(lineState(sim, QStringLiteral("trojan"), 3).is_object());
    QCOMPARE(sim.control(QStringLiteral("settings"), "POST", Json{{"flavour", "v2board"}}).status, 200);
    QVERIFY(lineState(sim, QStringLiteral("trojan"), 3).is_null());

    const Json vmess = lineState(sim, QStringLiteral("vmess"), 1);
    const Json trojan = lineState(sim, QStringLiteral("trojan"), 1);
    QVERIFY(vmess.is_object() && trojan.is_object());
    // Ports are read after the switch, from the lines now in use.
    const quint16 vmessPort = vmess.value("port", quint16(0));
    const quint16 trojanPort = trojan.value("port", quint16(0));
    QVERIFY(vmessPort != 0 && trojanPort != 0 && vmessPort != trojanPort);
    QVERIFY(connects(vmessPort));
    QVERIFY(connects(trojanPort));
    // The system can finish a handshake before the simulator has taken the connection, so the
    // counts are polled. One each shows that the connections were counted per line. This must stay
    // ahead of the later connects(vmessPort), which adds another.
    QTRY_COMPARE(lineState(sim, QStringLiteral("trojan"), 1).value("accepted", 0), 1);
    QTRY_COMPARE(lineState(sim, QStringLiteral("vmess"), 1).value("accepted", 0), 1);

    // An id alone is ambiguous here; with its type it closes that line only.
    const Answer ambiguous = sim.control(QStringLiteral("lines"), "POST", Json{{"id", 1}, {"listening", false}});
    QVERIFY2(ambiguous.status == 400, ambiguous.describe());
    QCOMPARE(sim.control(QStringLiteral("lines"), "POST", Json{{"id", 1}, {"type", "trojan"}, {"listening", false}}).status,
             200);
    // The closed port must refuse while the line with the same id but another type still accepts.
    QVERIFY(!connects(trojanPort));
    QVERIFY(connects(vmessPort));
    // The default is the opposite of what is expected, so a missing member fails instead of
    // passing as closed.
    QCOMPARE(lineState(sim, QStringLiteral("trojan"), 1).value("listening", true), false);
    // is_online is set apart from listening, and again by type and id: the trojan line goes to 0
    // while the vmess line keeps 1. The -1 default below makes a missing member fail.
    QCOMPARE(sim.control(QStringLiteral("lines"), "POST", Json{{"id", 1}, {"type", "trojan"}, {"is_online", 0}}).status,
             200);
    QCOMPARE(lineState(sim, QStringLiteral("vmess"), 1).value("is_online", -1), 1);
    QCOMPARE(lineState(sim, QStringLiteral("trojan"), 1).value("is_online", -1), 0);
}

// Runs on a QCoreApplication, so the sockets and timers have what they need and no display is
// required.
QTEST_GUILESS_MAIN(TestPanelSimV2Board)
#include "tst_panel_sim_v2board.moc"
