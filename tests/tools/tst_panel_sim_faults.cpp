// The simulator's request record, the checks it makes the way a board panel
// does, and the faults that make it answer like a broken server or gateway.
// Answers are read off a plain socket, so a body cut short or sent a few bytes
// at a time shows as it came.

#include "tst_panel_sim.h"

#include "panel_sim_process.h"

namespace {

// What one exchange read off the socket. The defaults stand for "nothing readable came": status 0
// without a status line, contentLength -1 without a usable Content-Length. A declared length of 0
// therefore stays distinct from a missing one, which the "empty" rows depend on.
struct RawAnswer {
    QByteArray head;
    QByteArray body;
    int status = 0;
    qint64 contentLength = -1;
    int reads = 0;       // how many pieces the bytes came in
    bool closed = false; // the server ended the connection

    QByteArray header(const QByteArray &name) const
    {
        for (const QByteArray &line : head.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0) {
                return line.mid(colon + 1).trimmed();
            }
        }
        return {};
    }
    // The body is cut to 300 bytes so that a failed check on the 5 MB answer does not flood the
    // test log.
    QByteArray describe() const { return head + "\n" + body.left(300); }
};

// Sends `request` as it stands and reads until the server closes the connection.
RawAnswer exchange(quint16 port, const QByteArray &request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    RawAnswer answer;
    // Without a connection the default answer goes back, and its status 0 fails a caller's status
    // check.
    if (!socket.waitForConnected(kWaitMs)) {
        return answer;
    }
    socket.write(request);
    QByteArray all;
    // This bounds the whole read, not one wait. The loop ends early only when the connection
    // closes, so a request should carry "Connection: close"; otherwise the call lasts the full 60
    // seconds and `closed` stays false.
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        // Buffered bytes are looked for before the socket's state is examined, because data may
        // still be waiting after the server has closed. Testing the state first could lose the end
        // of a body.
        if (socket.bytesAvailable() > 0 || socket.waitForReadyRead(200)) {
            all += socket.readAll();
            // Counts the passes that found data, not the server's writes: several small writes
            // that arrive together make one read. A check on this number has to leave room for
            // that.
            ++answer.reads;
        } else if (socket.state() != QAbstractSocket::ConnectedState) {
            answer.closed = true;
            break;
        }
    }
    // Without the blank line the index is -1, and head and body both come out empty, so a
    // half-sent head is not taken for an answer.
    const qsizetype headEnd = all.indexOf("\r\n\r\n");
    answer.head = all.left(headEnd);
    answer.body = headEnd < 0 ? QByteArray() : all.mid(headEnd + 4);
    // The second word of "HTTP/1.1 200 OK" is the code. value(1) gives an empty array when there
    // is no second word, and toInt() turns that into 0.
    answer.status = answer.head.split(' ').value(1).toInt();
    bool known = false;
    const qint64 length = answer.header("Content-Length").toLongLong(&known);
    answer.contentLength = known ? length : -1;
    return answer;
}

// `authorization` is the complete header value and goes in unchanged. "Connection: close" is what
// lets exchange() see the end of the answer without waiting for its deadline.
QByteArray getRequest(const QByteArray &target, const QByteArray &authorization)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: application/json\r\nAuthorization: "
           + authorization + "\r\nConnection: close\r\n\r\n";
}

// Every scalar of `faulty` has another JSON type than the one in the same place of `normal`.
bool everyTypeChanged(const Json &normal, const Json &faulty, QString *where)
{
    // Walks the normal answer and looks up each place in the faulty one, so members that only the
    // faulty one has go unnoticed. On failure *where starts with the offending value, and each
    // level on the way back puts its key in front, giving for example plan/name/"x".
    if (normal.is_structured()) {
        // Lists and objects must both have become objects. A list that is still a list fails here,
        // even if its elements changed type.
        if (!faulty.is_object()) {
            *where = QString::fromStdString(faulty.dump()).left(80);
            return false;
        }
        std::size_t index = 0;
        for (auto it = normal.begin(); it != normal.end(); ++it, ++index) {
            // The elements of a normal list are expected under their index as text: [5,6] is
            // matched against the members "0" and "1".
            const std::string key = normal.is_array() ? std::to_string(index) : it.key();
            // contains() has to come first, since operator[] on a const object must not be given a
            // key that is absent.
            if (!faulty.contains(key) || !everyTypeChanged(it.value(), faulty[key], where)) {
                *where = QString::fromStdString(key) + u'/' + *where;
                return false;
            }
        }
        return true;
    }
    // The JSON library keeps signed, unsigned and floating numbers as separate types, but in JSON
    // they are all numbers. Without the second test, 1 turned into 1.0 would count as a changed
    // type.
    if (normal.type() == faulty.type() || (normal.is_number() && faulty.is_number())) {
        *where = QString::fromStdString(faulty.dump());
        return false;
    }
    return true;
}

} // namespace

// A row lists only the members of the record it cares about; requestRecord() does not look at the
// others. The expected text is JSON, so line breaks between its members do not matter.
void TestPanelSim::requestRecord_data()
{
    QTest::addColumn<QByteArray>("fault");   // set before the request; empty: none
    QTest::addColumn<QByteArray>("request"); // bytes as the client sends them
    QTest::addColumn<QByteArray>("record");  // what /__sim/requests must hold, beside id, time and listen

    // This text is 55 bytes long, and the expected record below spells out both the "55" and the
    // escaped body. A change here has to be made there too.
    const QByteArray login = R"({"email":"demo@example.com","password":"demo-password"})";
    QTest::newRow("headers as spelt, repeated and in order; the body as sent")
        << QByteArray()
        << "POST /api/v2/passport/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\ncontent-TYPE:  application/json \r\n"
           "X-Twice: 1\r\nX-Twice: 2\r\nX-Empty:\r\nContent-Length: "
               + QByteArray::number(login.size()) + "\r\nConnection: close\r\n\r\n" + login
        << QByteArray(R"({"method":"POST","target":"/api/v2/passport/auth/login","path":"/api/v2/passport/auth/login","query":"",
               "headers":[["Host","127.0.0.1"],["content-TYPE","application/json"],["X-Twice","1"],["X-Twice","2"],
                          ["X-Empty",""],["Content-Length","55"],["Connection","close"]],
               "body":"{\"email\":\"demo@example.com\",\"password\":\"demo-password\"}","status":200})");
    // %2B and %2F must come back as they were sent. Once decoded, a '+' or '/' belonging to the
    // token could not be told from one the client had failed to encode.
    QTest::newRow("the query still encoded")
        << QByteArray()
        << QByteArray("GET /api/v1/client/subscribe?token=vx%2BDemo%2F7f3a9c1e5b2d4086&flag=sing-box HTTP/1.1\r\n"
                      "Host: 127.0.0.1\r\nConnection: close\r\n\r\n")
        << QByteArray(R"({"method":"GET","target":"/api/v1/client/subscribe?token=vx%2BDemo%2F7f3a9c1e5b2d4086&flag=sing-box",
               "path":"/api/v1/client/subscribe","query":"token=vx%2BDemo%2F7f3a9c1e5b2d4086&flag=sing-box",
               "headers":[["Host","127.0.0.1"],["Connection","close"]],"body":"","status":200})");
    // The chunks hold 3, 3 and 1 bytes: {"a then ":1 then }. Joined they are the seven bytes
    // {"a":1}, without sizes or line ends. The 404 shows that a request no route takes is recorded
    // as well.
    QTest::newRow("a chunked body joined, its header kept")
        << QByteArray()
        << QByteArray("POST /api/v1/user/x HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n"
                      "Connection: close\r\n\r\n3\r\n{\"a\r\n3\r\n\":1\r\n1\r\n}\r\n0\r\n\r\n")
        << QByteArray(R"({"method":"POST","path":"/api/v1/user/x","headers":[["Host","127.0.0.1"],["Transfer-Encoding","chunked"],
               ["Connection","close"]],"body":"{\"a\":1}","status":404})");
    // The bytes FF FE 00 are "//4A" in base64, and "body" is null so that a reader cannot mistake
    // it for an empty body. The length 3 is given explicitly because the array would otherwise end
    // before the zero byte.
    QTest::newRow("a body that is no UTF-8, in base64")
        << QByteArray()
        << QByteArray("POST /generate_204 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\nConnection: close\r\n\r\n")
                  + QByteArray("\xff\xfe\x00", 3)
        << QByteArray(R"({"method":"POST","body":null,"body_base64":"//4A","status":404})");
    // No answer was sent, so "status" holds the word "dropped" in place of a number.
    QTest::newRow("a request a fault dropped")
        << QByteArray(R"({"kind":"drop","path":"/api/v2/user/info"})")
        << QByteArray("GET /api/v2/user/info HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        << QByteArray(R"({"method":"GET","path":"/api/v2/user/info","status":"dropped","fault":"drop"})");
    // The recorded status is the one the fault gave, 403, and not what the route would have
    // answered.
    QTest::newRow("a request a fault answered")
        << QByteArray(R"({"kind":"empty","status":403,"path":"/api/v1/client/subscribe"})")
        << QByteArray("GET /api/v1/client/subscribe?token=x HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        << QByteArray(R"({"method":"GET","query":"token=x","status":403,"fault":"empty"})");
}

void TestPanelSim::requestRecord()
{
    QFETCH(QByteArray, fault);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, record);

    Sim sim;
    QVERIFY2(sim.start(), sim.describe());
    // The fault is set before the record is cleared, so that the request under test is the first
    // thing to meet it.
    if (!fault.isEmpty()) {
        const Answer set = call(sim.base + QStringLiteral("/__sim/faults"), "POST", fault);
        QVERIFY2(set.status == 200, set.describe());
    }
    // Control calls before and after are not recorded; only the one request is.
    QCOMPARE(sim.control(QStringLiteral("requests"), "DELETE").status, 200);
    // The answer itself is not looked at, since its status is checked through the record.
    // exchange() returns once the connection has ended, which puts the request before the read of
    // the record below.
    exchange(sim.port, request);
    const Json records = sim.control(QStringLiteral("requests")).json();
    QVERIFY2(records.is_array() && records.size() == 1, records.dump().c_str());
    const Json &kept = records[0];
    const Json wanted = parse(record);
    // Catches a mistyped row: if the expected text were not an object, the loop below would not
    // compare what the row meant.
    QVERIFY2(wanted.is_object(), record);
    // Compares member by member instead of whole objects, because the record also holds values
    // that differ from run to run, such as its time.
    for (auto it = wanted.begin(); it != wanted.end(); ++it) {
        QVERIFY2(kept.contains(it.key()) && kept[it.key()] == it.value(),
                 qPrintable(QString::fromStdString(it.key() + ": " + kept.value(it.key(), Json()).dump() + " wanted "
                                                   + it.value().dump())));
    }
    // The record names the address and port the request came in on, which tells apart requests
    // when the simulator listens on several addresses.
    QCOMPARE(QString::fromStdString(kept.value("listen", std::string())), QStringLiteral("127.0.0.1"));
    QCOMPARE(kept.value("port", 0), int(sim.port));

    // Only that path, when asked for it; a cleared record is empty.
    const QString path = QString::fromStdString(kept.value("path", std::string()));
    // The path is percent-encoded because it travels inside a query here.
    QCOMPARE(sim.control(QStringLiteral("requests?path=") + QString::fromLatin1(QUrl::toPercentEncoding(path))).json().size(),
             std::size_t(1));
    // The record still holds one request at this point, so 0 comes from the filter and not from an
    // empty record.
    QCOMPARE(sim.control(QStringLiteral("requests?path=/elsewhere")).json().size(), std::size_t(0));
    QCOMPARE(sim.control(QStringLiteral("requests"), "DELETE").status, 200);
    QCOMPARE(sim.control(QStringLiteral("requests")).json().size(), std::size_t(0));
}

void TestPanelSim::requestRecordKeepsTheLatest()
{
    Sim sim;
    QVERIFY2(sim.start(), sim.describe());
    // 1005 requests pipelined on one connection, the last one closing it.
    QByteArray requests;
    // The requests are numbered from 1 so that the query tells which ones survived. With room for
    // 1000 of 1005, the five oldest go, and the first one left is n=6.
    for (int i = 1; i <= 1005; ++i) {
        // Only the last request asks for the close. On an earlier one it would end the connection
        // before the rest were answered.
        requests += "GET /generate_204?n=" + QByteArray::number(i) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                    + (i == 1005 ? "Connection: close\r\n" : "") + "\r\n";
    }
    exchange(sim.port, requests);
    const Json records = sim.control(QStringLiteral("requests")).json();
    QCOMPARE(records.size(), std::size_t(1000));
    QCOMPARE(QString::fromStdString(records.front().value("query", std::string())), QStringLiteral("n=6"));
    QCOMPARE(QString::fromStdString(records.back().value("query", std::string())), QStringLiteral("n=1005"));
    // The counters count past what the record keeps.
    QCOMPARE(sim.control(QStringLiteral("state")).json()["requests"].value("total", 0), 1005);
}

// A row is one request and the refusal or success it must get. The expected fields are compared as
// an ordered list, so a row with two of them has to name them in the order the reply gives them:
// email, then password.
void TestPanelSim::strictAsBoardPanels_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("errorFields"); // the members of "errors" a 422 names

    const QByteArray json = "application/json";
    const QString login = QStringLiteral("/api/v2/passport/auth/login");
    const QString save = QStringLiteral("/api/v1/user/order/save");
    const QString transfer = QStringLiteral("/api/v1/user/transfer");
    const QStringList none;

    QTest::newRow("passport under v1 as well") << QByteArray("POST") << QStringLiteral("/api/v1/passport/auth/login")
                                               << json << QByteArray(R"({"email":"demo@example.com","password":"demo-password"})")
                                               << 200 << none;
    QTest::newRow("user info under v1 as well") << QByteArray("GET") << QStringLiteral("/api/v1/user/info") << json
                                                << QByteArray() << 200 << none;
    QTest::newRow("subscription record only under v1") << QByteArray("GET") << QStringLiteral("/api/v2/user/getSubscribe")
                                                       << json << QByteArray() << 404 << none;
    QTest::newRow("orders only under v1") << QByteArray("GET") << QStringLiteral("/api/v2/user/order/fetch") << json
                                          << QByteArray() << 404 << none;
    QTest::newRow("a version no panel has") << QByteArray("GET") << QStringLiteral("/api/v3/user/info") << json
                                            << QByteArray() << 404 << none;
    // The path exists but not for this method, hence 405 where an unknown path gets 404.
    QTest::newRow("GET on a POST route") << QByteArray("GET") << save << json << QByteArray() << 405 << none;
    // Valid JSON, but a list has no named members, so both fields count as missing.
    QTest::newRow("body a JSON list") << QByteArray("POST") << login << json
                                      << QByteArray(R"(["demo@example.com","demo-password"])") << 422
                                      << QStringList{"email", "password"};
    // The content type announces JSON, and the text is not read as a form in spite of its look.
    // The next row sends the same fields under the form type and signs in.
    QTest::newRow("body no JSON at all") << QByteArray("POST") << login << json
                                         << QByteArray("email=demo@example.com&password=demo-password") << 422
                                         << QStringList{"email", "password"};
    // %40 must be decoded to '@', or the address would not match the account.
    QTest::newRow("a form body, read as a form") << QByteArray("POST") << login
                                                 << QByteArray("application/x-www-form-urlencoded")
                                                 << QByteArray("email=demo%40example.com&password=demo-password") << 200
                                                 << none;
    QTest::newRow("password under eight characters") << QByteArray("POST") << login << json
                                                     << QByteArray(R"({"email":"demo@example.com","password":"short"})")
                                                     << 422 << QStringList{"password"};
    // Three spaces count as no value, so the complaint is about the e-mail alone.
    QTest::newRow("blank e-mail") << QByteArray("POST") << login << json
                                  << QByteArray(R"({"email":"   ","password":"demo-password"})") << 422
                                  << QStringList{"email"};
    // plan_id is only "required": text passes, and the waiting order refuses the purchase.
    QTest::newRow("plan_id as text") << QByteArray("POST") << save << json
                                     << QByteArray(R"({"plan_id":"1","period":"month_price"})") << 400 << none;
    QTest::newRow("plan_id missing") << QByteArray("POST") << save << json << QByteArray(R"({"period":"month_price"})")
                                     << 422 << QStringList{"plan_id"};
    QTest::newRow("period outside the list") << QByteArray("POST") << save << json
                                             << QByteArray(R"({"plan_id":1,"period":"week_price"})") << 422
                                             << QStringList{"period"};
    QTest::newRow("transfer of a fraction") << QByteArray("POST") << transfer << json
                                            << QByteArray(R"({"transfer_amount":1.5})") << 422
                                            << QStringList{"transfer_amount"};
    QTest::newRow("transfer of nothing") << QByteArray("POST") << transfer << json
                                         << QByteArray(R"({"transfer_amount":0})") << 422
                                         << QStringList{"transfer_amount"};
    // Digits in text pass the whole-number check that 1.5 fails two rows above.
    QTest::newRow("transfer as digits in text") << QByteArray("POST") << transfer << json
                                                << QByteArray(R"({"transfer_amount":"100"})") << 200 << none;
    QTest::newRow("ticket level outside 0 to 2") << QByteArray("POST") << QStringLiteral("/api/v1/user/ticket/save")
                                                 << json << QByteArray(R"({"subject":"s","message":"m","level":3})")
                                                 << 422 << QStringList{"level"};
    // The filter comes in the query, so the field checks must cover GET parameters as well as
    // bodies.
    QTest::newRow("order filter outside the statuses") << QByteArray("GET") << QStringLiteral("/api/v1/user/order/fetch?status=9")
                                                       << json << QByteArray() << 422 << QStringList{"status"};
    // Checked by hand in the panel: a refusal with 422, without "errors".
    QTest::newRow("cancel without a trade number") << QByteArray("POST") << QStringLiteral("/api/v1/user/order/cancel")
                                                   << json << QByteArray("{}") << 422 << none;
}

void TestPanelSim::strictAsBoardPanels()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QStringList, errorFields);

    Sim sim;
    QVERIFY2(sim.start(), sim.describe());
    // Signed in for each row, so that a refusal comes from the route or the fields and not from a
    // missing session.
    const QByteArray auth = authOf(sim.signIn());
    Headers headers = {{"Accept", "application/json"}, {"Authorization", auth}};
    if (!contentType.isEmpty()) {
        headers.append({"Content-Type", contentType});
    }
    const Answer answer = call(sim.base + path, method, body, headers);
    QVERIFY2(answer.status == status, answer.describe());
    const Json reply = answer.json();
    QVERIFY2(reply.is_object() && !reply.value("message", std::string()).empty(), answer.describe());
    // "errors" must be present exactly when the row names fields; a 400, a 405 or the hand-made
    // 422 must not carry it.
    QCOMPARE(reply.contains("errors"), !errorFields.isEmpty());
    QStringList named;
    const Json errors = reply.value("errors", Json::object());
    for (auto it = errors.begin(); it != errors.end(); ++it) {
        named << QString::fromStdString(it.key());
        QVERIFY2(it.value().is_array() && !it.value().empty(), answer.describe());
    }
    QCOMPARE(named, errorFields);
    if (status == 422 && !errorFields.isEmpty()) {
        // Laravel's message is the first field's first complaint.
        const std::string first = reply["errors"][errorFields.first().toStdString()][0];
        // Only the beginning is compared, because Laravel adds a remark such as "(and 1 more
        // error)" when there are further complaints.
        QVERIFY2(reply["message"].get<std::string>().starts_with(first), answer.describe());
    }
    if (status == 404) {
        // The message names the route without its leading slash: "/api/v3/user/info" reads "The
        // route api/v3/user/info could not be found."
        QCOMPARE(QString::fromStdString(reply["message"].get<std::string>()), QStringLiteral("The route %1 could not be found.").arg(path.mid(1)));
        // A browser gets the page, not JSON.
        const Answer page = call(sim.base + path, method, {}, {{"Accept", "text/html"}});
        QVERIFY2(page.status == 404 && page.body.contains("<html"), page.describe());
    }
}

// Reads the same figures in both forms the simulator can give them, first as the list it starts
// with and then as an object, and checks that they agree.
void TestPanelSim::inviteStatForms()
{
    Sim sim;
    QVERIFY2(sim.start(), sim.describe());
    const QByteArray auth = authOf(sim.signIn());
    const Json list = sim.api(QStringLiteral("/api/v1/user/invite/fetch"), "GET", nullptr, auth).json()["data"]["stat"];
    QVERIFY2(list.is_array() && list.size() == 5, list.dump().c_str());
    for (const Json &item : list) {
        QVERIFY2(item.is_number_integer(), list.dump().c_str());
    }
    QVERIFY2(sim.control(QStringLiteral("settings"), "POST", Json{{"invite_stat", "object"}}).status == 200, "");
    const Json object = sim.api(QStringLiteral("/api/v1/user/invite/fetch"), "GET", nullptr, auth).json()["data"]["stat"];
    // The order matters: keys[i] names what stands at position i of the list, so index 0 is
    // register_count and index 4 is available_commission.
    const char *keys[] = {"register_count", "total_commission", "pending_commission", "commission_rate",
                          "available_commission"};
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        QVERIFY2(object.contains(keys[i]) && object[keys[i]] == list[i], object.dump().c_str());
    }
    // The demo account's own figures: three invitees, commission 3500 to take.
    QCOMPARE(list[0].get<int>(), 3);
    QCOMPARE(list[4].get<int>(), 3500);
    // A form the simulator does not know is refused, not ignored, so a typing error in a test's
    // settings shows up.
    QCOMPARE(sim.control(QStringLiteral("settings"), "POST", Json{{"invite_stat", "table"}}).status, 400);
}

// misbehaviour() adds the path and the count to each object, and picks its checks by "kind". A new
// kind needs a branch there, otherwise its row fails.
void TestPanelSim::misbehaviour_data()
{
    QTest::addColumn<QByteArray>("fault");

    QTest::newRow("captive-portal page") << QByteArray(R"({"kind":"html"})");
    QTest::newRow("gateway page with a status") << QByteArray(R"({"kind":"html","status":502})");
    QTest::newRow("wrong types") << QByteArray(R"({"kind":"wrong-types"})");
    QTest::newRow("deep") << QByteArray(R"({"kind":"deep"})");
    QTest::newRow("huge") << QByteArray(R"({"kind":"huge","size_mb":5})");
    QTest::newRow("trickle") << QByteArray(R"({"kind":"trickle","delay_ms":2,"bytes":4})");
    QTest::newRow("cut") << QByteArray(R"({"kind":"cut"})");
    QTest::newRow("big numbers") << QByteArray(R"({"kind":"big-numbers"})");
    QTest::newRow("empty refusal") << QByteArray(R"({"kind":"empty"})");
    QTest::newRow("empty success") << QByteArray(R"({"kind":"empty","status":200})");
}

void TestPanelSim::misbehaviour()
{
    QFETCH(QByteArray, fault);

    Sim sim;
    QVERIFY2(sim.start(), sim.describe());
    const QByteArray auth = authOf(sim.signIn());
    const QByteArray request = getRequest("/api/v2/user/info", auth);
    // The undisturbed answer is the yardstick for the wrong-types, trickle and cut rows, so it has
    // to be fetched before the fault is set.
    const RawAnswer normal = exchange(sim.port, request);
    QVERIFY2(normal.status == 200 && normal.body.size() == normal.contentLength, normal.describe());

    Json spec = parse(fault);
    // Restricts the fault to the one route and one use, which is what lets the last request of
    // this test get the ordinary answer.
    spec["path"] = "/api/v2/user/info";
    spec["times"] = 1;
    const Answer set = sim.control(QStringLiteral("faults"), "POST", spec);
    QVERIFY2(set.status == 200, set.describe());
    const RawAnswer answer = exchange(sim.port, request);
    const QString kind = QString::fromStdString(spec["kind"].get<std::string>());
    const Json json = parse(answer.body);

    if (kind == QLatin1String("html")) {
        QCOMPARE(answer.status, spec.value("status", 200));
        QVERIFY2(answer.header("Content-Type").startsWith("text/html") && answer.body.contains("<html"), answer.describe());
    } else if (kind == QLatin1String("wrong-types")) {
        QCOMPARE(answer.status, 200);
        QString where;
        // Only what is inside "data" changes type. The envelope's "status" stays the text
        // "success", so a client gets past its first check and meets the wrong types further in.
        QVERIFY2(everyTypeChanged(parse(normal.body)["data"], json["data"], &where), qPrintable(where));
        QCOMPARE(json.value("status", std::string()), std::string("success"));
    } else if (kind == QLatin1String("deep")) {
        // Counts the brackets of the whole body, so the nesting must be the only place where a
        // list opens.
        const qsizetype open = answer.body.count('[');
        QCOMPARE(open, qsizetype(60000));
        QVERIFY2(answer.body.contains("\"data\":" + QByteArray(60000, '[') + QByteArray(60000, ']') + '}'), "not nested");
    } else if (kind == QLatin1String("huge")) {
        // 5 MB here means 5 * 1024 * 1024 = 5242880 bytes, declared and delivered in full.
        QCOMPARE(answer.contentLength, qint64(5) * 1024 * 1024);
        QCOMPARE(answer.body.size(), answer.contentLength);
        QVERIFY2(json.is_object() && json["data"].is_array() && json["data"].size() > 1000, answer.head);
    } else if (kind == QLatin1String("trickle")) {
        // The same answer, in many small pieces.
        QCOMPARE(answer.body, normal.body);
        // Each piece has 4 bytes, so an answer of 400 bytes leaves the server as about 100 pieces.
        // More than 400 / 40 = 10 reads are asked for, since the system may join several pieces.
        QVERIFY2(answer.reads > (normal.head.size() + normal.body.size()) / 40, qPrintable(QString::number(answer.reads)));
    } else if (kind == QLatin1String("cut")) {
        // The header still promises the full length while half the body arrives: of 301 bytes,
        // 150. The mismatch is how a client can notice the cut.
        QCOMPARE(answer.contentLength, normal.contentLength);
        QCOMPARE(answer.body, normal.body.left(normal.body.size() / 2));
        QVERIFY(answer.closed);
    } else if (kind == QLatin1String("big-numbers")) {
        // Looks at the text and not the parsed JSON, because parsing would lose how a number was
        // spelt. The match needs ':', '[' or ',' directly before the number.
        static const QRegularExpression number(QStringLiteral(R"([:\[,](-?[0-9][0-9.eE+-]*))"));
        // Starts at "data" so that a number in the envelope before it does not shift the cycle.
        const QString data = QString::fromUtf8(answer.body.mid(answer.body.indexOf("\"data\":")));
        QStringList numbers;
        for (auto it = number.globalMatch(data); it.hasNext();) {
            numbers << it.next().captured(1);
        }
        // At least four numbers, so that each value of the cycle has appeared.
        QVERIFY2(numbers.size() >= 4, answer.body);
        const QStringList cycle = {"1e300", "18446744073709551615", "1e19", "-1e300"};
        // The four values repeat in order: numbers 0, 4 and 8 are all 1e300.
        for (qsizetype i = 0; i < numbers.size(); ++i) {
            QCOMPARE(numbers[i], cycle[i % 4]);
        }
        QVERIFY2(json.is_object(), answer.body);
    } else if (kind == QLatin1String("empty")) {
        QCOMPARE(answer.status, spec.value("status", 403));
        // The length is declared as 0; a header left out would read as -1 and fail.
        QCOMPARE(answer.contentLength, qint64(0));
        QVERIFY(answer.body.isEmpty());
    } else {
        QFAIL("a row without checks");
    }

    // The fault was for one request: the next one is the panel's own again.
    const RawAnswer after = exchange(sim.port, request);
    QCOMPARE(after.status, 200);
    QCOMPARE(parse(after.body)["data"].value("email", std::string()), std::string(kDemoEmail));
}
