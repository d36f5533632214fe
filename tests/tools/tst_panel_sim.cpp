// The panel simulator, run the way the client and its tests meet it: a child
// process started with --port 0, its address read from the first line on
// standard output, and every call made over a real loopback socket.

#include "tst_panel_sim.h"

#include "panel_sim_process.h"

#include <QSet>

// The columns are what is typed and whether it opens the account; the second row shows that the
// e-mail is matched without regard to letter case.
void TestPanelSim::signIn_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("demo account") << QString::fromLatin1(kDemoEmail) << QString::fromLatin1(kDemoPassword) << true;
    QTest::newRow("e-mail in other letter case") << QStringLiteral("Demo@Example.com") << QString::fromLatin1(kDemoPassword)
                                                 << true;
    QTest::newRow("wrong password") << QString::fromLatin1(kDemoEmail) << QStringLiteral("demo-passwort") << false;
    QTest::newRow("unknown e-mail") << QStringLiteral("nobody@example.com") << QString::fromLatin1(kDemoPassword)
                                    << false;
}

// A refused row ends after the checks on the error answer. An accepted one goes on to use the
// returned value for a real call, then looks for secrets in the simulator's log.
void TestPanelSim::signIn()
{
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(bool, accepted);

    Sim sim;
    QVERIFY2(sim.start(), sim.describe());
    const Answer answer = sim.api(QStringLiteral("/api/v2/passport/auth/login"), "POST",
                                  Json{{"email", email.toStdString()}, {"password", password.toStdString()}});
    const Json body = answer.json();
    if (!accepted) {
        // A refusal is an HTTP error whose "message" the client shows as it is.
        QVERIFY2(answer.status >= 400 && answer.status < 500, answer.describe());
        QVERIFY2(!body.value("message", std::string()).empty(), answer.describe());
        // Searches the raw body, so a credential would be noticed at any depth of the answer.
        QVERIFY2(!answer.body.contains("auth_data"), answer.describe());
        return;
    }
    QCOMPARE(answer.status, 200);
    QVERIFY2(envelopePasses(body), answer.describe());
    const Json data = body.value("data", Json());
    const QByteArray authData = authOf(data);
    // "Bearer " is 7 characters, so a size above 10 asks for at least 4 characters after the
    // scheme.
    QVERIFY2(authData.startsWith("Bearer ") && authData.size() > 10, answer.describe());
    QVERIFY2(!data.value("token", std::string()).empty(), answer.describe());

    // The value works as the Authorization header exactly as it came.
    const Answer info = sim.api(QStringLiteral("/api/v2/user/info"), "GET", nullptr, authData);
    QCOMPARE(info.status, 200);
    QCOMPARE(QString::fromStdString(info.json()["data"].value("email", std::string())), QString::fromLatin1(kDemoEmail));
    // Passwords and sign-in values never reach the log in full.
    QVERIFY(QTest::qWaitFor([&] { return sim.err().contains("/api/v2/user/info"); }, kWaitMs));
    // These checks look for something absent, so they mean something only after the wait above has
    // seen the request logged; read too early, an empty log would pass.
    QVERIFY2(!sim.err().contains(password.toUtf8()), sim.err());
    // mid(7) cuts off "Bearer ", so a logged value is found even if the scheme was left out.
    QVERIFY2(!sim.err().contains(authData.mid(7)), sim.err());
}

// Crosses five paths with four header cases, 20 rows, and adds one for the changed refusal status.
// The "header" column is a label that authorisation() turns into a value, not text to send.
void TestPanelSim::authorisation_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("header");
    QTest::addColumn<int>("status");

    const QStringList paths = {QStringLiteral("/api/v2/user/info"), QStringLiteral("/api/v1/user/getSubscribe"),
                               QStringLiteral("/api/v1/user/server/fetch"), QStringLiteral("/api/v1/user/order/fetch"),
                               QStringLiteral("/api/v1/user/ticket/fetch?id=12")};
    for (const QString &path : paths) {
        QTest::addRow("%s without header", qPrintable(path)) << path << QStringLiteral("none") << 403;
        QTest::addRow("%s with scheme added twice", qPrintable(path)) << path << QStringLiteral("doubled") << 403;
        QTest::addRow("%s after sessions were revoked", qPrintable(path)) << path << QStringLiteral("revoked") << 403;
        QTest::addRow("%s with the sign-in value", qPrintable(path)) << path << QStringLiteral("signed-in") << 200;
    }
    QTest::newRow("401 switch") << QStringLiteral("/api/v2/user/info") << QStringLiteral("none, 401 switch") << 401;
}

void TestPanelSim::authorisation()
{
    QFETCH(QString, path);
    QFETCH(QString, header);
    QFETCH(int, status);

    // Worked out before the simulator is created, because the refusal status is a command-line
    // option and fixed at start.
    const bool switched = header.endsWith(QLatin1String("401 switch"));
    Sim sim(switched ? QStringList{QStringLiteral("--auth-status"), QStringLiteral("401")} : QStringList());
    QVERIFY2(sim.start(), sim.describe());
    // Signs in for every row, even those that send no value, so a refusal cannot be explained by
    // there being no session.
    const QByteArray authData = authOf(sim.signIn());
    QVERIFY(!authData.isEmpty());

    // Stays empty for the rows without a header, the 401 one included.
    QByteArray sent;
    if (header == QLatin1String("doubled")) {
        // The sign-in value already begins with the scheme, so this sends "Bearer Bearer ..." as a
        // client would that added it again.
        sent = "Bearer " + authData;
    } else if (header == QLatin1String("revoked")) {
        // Revoked after the sign-in, so the value was good when issued and the refusal comes from
        // the revocation.
        QCOMPARE(sim.control(QStringLiteral("sessions/revoke"), "POST").status, 200);
        sent = authData;
    } else if (header == QLatin1String("signed-in")) {
        sent = authData;
    }
    const Answer answer = sim.api(path, "GET", nullptr, sent);
    QVERIFY2(answer.status == status, answer.describe());
    const Json body = answer.json();
    if (status == 200) {
        // A passing envelope is not enough: `data` must be there and not null, so an empty success
        // does not count as access.
        QVERIFY2(envelopePasses(body) && body.contains("data") && !body["data"].is_null(), answer.describe());
    } else {
        QVERIFY2(!body.value("message", std::string()).empty(), answer.describe());
    }
}

// Walks the whole registration: ask for a code, read it from the log, be refused with a wrong one,
// succeed with the right one, then use the new account.
void TestPanelSim::registrationWithMailedCode()
{
    Sim sim;
    QVERIFY2(sim.start(), sim.describe());
    const QString email = QStringLiteral("new.user@example.com");
    const QString password = QStringLiteral("a-new-password");

    const Answer sent = sim.api(QStringLiteral("/api/v2/passport/comm/sendEmailVerify"), "POST",
                                Json{{"email", email.toStdString()}});
    QVERIFY2(sent.status == 200 && envelopePasses(sent.json()), sent.describe());

    // The code is read where a developer reads it: the "mail" on standard error.
    static const QRegularExpression mailed(QStringLiteral(R"(mail to new\.user@example\.com \|[^\n]*?(\d{6}))"));
    QString code;
    // The log reaches the test through a pipe at its own pace, so it is searched again until the
    // code appears. Without a match captured(1) is empty, which keeps the wait going.
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     code = mailed.match(QString::fromUtf8(sim.err())).captured(1);
                     return !code.isEmpty();
                 },
                 kWaitMs),
             sim.err());

    QString wrong = code;
    // Raises the last digit by one and wraps 9 to 0, so 123459 becomes 123450. The result is still
    // six digits and sure to differ, so the refusal is about the value and not the format.
    wrong[5] = QChar(u'0' + (wrong[5].digitValue() + 1) % 10);
    const Json registration = {{"email", email.toStdString()}, {"password", password.toStdString()}};
    // A copy, so that the wrong code does not stay behind in the object the right one is added to.
    Json withWrongCode = registration;
    withWrongCode["email_code"] = wrong.toStdString();
    const Answer refused = sim.api(QStringLiteral("/api/v2/passport/auth/register"), "POST", withWrongCode);
    QVERIFY2(refused.status >= 400 && refused.status < 500, refused.describe());
    QVERIFY2(!refused.json().value("message", std::string()).empty(), refused.describe());

    Json withCode = registration;
    withCode["email_code"] = code.toStdString();
    // Uses the code that was mailed before the failed attempt, which shows that one wrong try does
    // not use it up.
    const Answer registered = sim.api(QStringLiteral("/api/v2/passport/auth/register"), "POST", withCode);
    QVERIFY2(registered.status == 200 && envelopePasses(registered.json()), registered.describe());
    const QByteArray authData = authOf(registered.json()["data"]);
    QVERIFY2(authData.startsWith("Bearer "), registered.describe());

    const Answer info = sim.api(QStringLiteral("/api/v2/user/info"), "GET", nullptr, authData);
    QCOMPARE(QString::fromStdString(info.json()["data"].value("email", std::string())), email);
    // Signing in afresh shows that the password was stored with the account, beyond the session
    // registration handed out.
    QVERIFY(!authOf(sim.signIn(email, password)).isEmpty());
    // A new account has no plan, so no lines.
    const Answer lines = sim.api(QStringLiteral("/api/v1/user/server/fetch"), "GET", nullptr, authData);
    QVERIFY2(lines.status == 200 && lines.json()["data"].empty(), lines.describe());
}

void TestPanelSim::orderToPaid_data()
{
    QTest::addColumn<int>("planId");
    QTest::addColumn<QString>("period");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<int>("checkoutType");
    QTest::addColumn<qint64>("balanceAfter");

    // The demo account holds 1000 cents of balance, which every order spends first.
    // Both stay on plan 1, so no surplus comes into the figures.
    QTest::newRow("paid after status checks") << 1 << QStringLiteral("month_price") << qint64(500) << 1 << qint64(0);
    // Here the price equals the balance, so both figures come to 0. Checkout then answers with
    // type -1, and no payment page is involved.
    QTest::newRow("covered by the balance") << 1 << QStringLiteral("reset_price") << qint64(0) << -1 << qint64(0);
}

// Follows one order from refusal to effect: clear the waiting order, create, inspect, check out,
// ask for the status until it is done, then read the plan and balance. The steps depend on each
// other's server state and cannot be reordered.
void TestPanelSim::orderToPaid()
{
    QFETCH(int, planId);
    QFETCH(QString, period);
    QFETCH(qint64, total);
    QFETCH(int, checkoutType);
    QFETCH(qint64, balanceAfter);

    // The second status check finds the order paid. The number of status() calls below is tuned to
    // this value and has to change with it.
    Sim sim({QStringLiteral("--pay-after-checks"), QStringLiteral("2")});
    QVERIFY2(sim.start(), sim.describe());
    const QByteArray auth = authOf(sim.signIn());
    const Json order = {{"plan_id", planId}, {"period", period.toStdString()}};

    // The demo account has an order waiting, so a new one is refused until it is cancelled.
    const Answer waiting = sim.api(QStringLiteral("/api/v1/user/order/fetch?status=0"), "GET", nullptr, auth);
    QVERIFY2(waiting.status == 200 && waiting.json()["data"].size() == 1, waiting.describe());
    const std::string waitingTradeNo = waiting.json()["data"][0]["trade_no"];
    // The same body is sent again after the cancellation and then accepted, which shows that the
    // waiting order was the sole reason for this refusal.
    const Answer refused = sim.api(QStringLiteral("/api/v1/user/order/save"), "POST", order, auth);
    QVERIFY2(refused.status >= 400 && !refused.json().value("message", std::string()).empty(), refused.describe());
    const Answer cancelled = sim.api(QStringLiteral("/api/v1/user/order/cancel"), "POST",
                                     Json{{"trade_no", waitingTradeNo}}, auth);
    QVERIFY2(cancelled.status == 200 && envelopePasses(cancelled.json()), cancelled.describe());

    const Answer created = sim.api(QStringLiteral("/api/v1/user/order/save"), "POST", order, auth);
    QVERIFY2(created.status == 200 && created.json()["data"].is_string(), created.describe());
    // A successful save returns the trade number itself as `data`, not an object around it.
    const QString tradeNo = QString::fromStdString(created.json()["data"].get<std::string>());
    const QString query = QStringLiteral("?trade_no=") + QString::fromLatin1(QUrl::toPercentEncoding(tradeNo));

    const Answer detail = sim.api(QStringLiteral("/api/v1/user/order/detail") + query, "GET", nullptr, auth);
    const Json data = detail.json()["data"];
    QVERIFY2(detail.status == 200 && data.is_object(), detail.describe());
    QCOMPARE(QString::fromStdString(data.value("trade_no", std::string())), tradeNo);
    // The default of -1 matters: with 0 as the fallback, a missing field would pass for a new,
    // unpaid order.
    QCOMPARE(data.value("status", -1), 0);
    QCOMPARE(data.value("total_amount", qint64(-1)), total);
    const Json plan = data.value("plan", Json::object());
    // The detail has to carry the plan with a price field named after the period that was ordered.
    QVERIFY2(plan.value("id", 0) == planId && plan.contains(period.toStdString()), detail.describe());

    const Answer methods = sim.api(QStringLiteral("/api/v1/user/order/getPaymentMethod"), "GET", nullptr, auth);
    QVERIFY2(methods.status == 200 && !methods.json()["data"].empty(), methods.describe());
    // The method that answers with a payment page; a balance-paid order needs none.
    Json method = 1;
    // Held in a local so that the references taken in the loop have an owner that outlives it.
    const Json methodList = methods.json()["data"];
    for (const Json &item : methodList) {
        if (item.value("payment", std::string()) == "EPay") {
            method = item["id"];
        }
    }
    const Answer checkout = sim.api(QStringLiteral("/api/v1/user/order/checkout"), "POST",
                                    Json{{"trade_no", tradeNo.toStdString()}, {"method", method}}, auth);
    QCOMPARE(checkout.status, 200);
    // 99 is neither of the expected types, 1 and -1, so an answer without the field fails in both
    // rows.
    QCOMPARE(checkout.json().value("type", 99), checkoutType);
    if (checkoutType == 1) {
        const QString page = QString::fromStdString(checkout.json().value("data", std::string()));
        // The page must lie under the simulator's own address, so that following it stays within
        // this process.
        QVERIFY2(page.startsWith(sim.base + QStringLiteral("/pay/")), checkout.describe());
        // Opening the page would pay; HEAD only shows it is there.
        QCOMPARE(call(page, "HEAD").status, 200);
    }

    // Asks the server on every call, and those calls are what moves a payment forward, so an extra
    // one would change the outcome. Any HTTP or envelope failure becomes -1, which no expectation
    // below accepts.
    const auto status = [&] {
        const Answer answer = sim.api(QStringLiteral("/api/v1/user/order/check") + query, "GET", nullptr, auth);
        return answer.status == 200 && envelopePasses(answer.json()) ? answer.json().value("data", -1) : -1;
    };
    // Only an order awaiting payment has an unpaid first check. One covered by the balance is
    // already settled, so the check is left out and the next call is its first.
    if (checkoutType == 1) {
        QCOMPARE(status(), 0);
    }
    const int paid = status();
    // The first check after payment may show the intermediate 1 or already the final 3; the check
    // after that has to show 3.
    QVERIFY2(paid == 1 || paid == 3, qPrintable(QString::number(paid)));
    QCOMPARE(status(), 3);

    // What was bought is now the account's plan, paid partly from the balance.
    const Answer subscribe = sim.api(QStringLiteral("/api/v1/user/getSubscribe"), "GET", nullptr, auth);
    QCOMPARE(subscribe.json()["data"].value("plan_id", 0), planId);
    // An expiry in the past, or none at all, would mean the plan was named but not made active.
    QVERIFY(subscribe.json()["data"].value("expired_at", qint64(0)) > QDateTime::currentSecsSinceEpoch());
    const Answer info = sim.api(QStringLiteral("/api/v2/user/info"), "GET", nullptr, auth);
    QCOMPARE(info.json()["data"].value("balance", qint64(-1)), balanceAfter);
}

// Treats the configuration as the client would: fetch it with the sign-in token, check that it is
// consistent, match it against the panel's list of lines and connect to each server it names.
void TestPanelSim::subscriptionPointsAtListeners()
{
    Sim sim;
    QVERIFY2(sim.start(), sim.describe());
    const Json signedIn = sim.signIn();
    const QByteArray auth = authOf(signedIn);
    const QString token = QString::fromStdString(signedIn.value("token", std::string()));
    QVERIFY(!token.isEmpty());
    const Headers clientHeaders = {{"Accept", "*/*"},
                                   {"User-Agent", "norvane/1.0.0 (Board; sing-box sidecar; language zh_CN)"}};

    const Answer answer = call(sim.base + QStringLiteral("/api/v1/client/subscribe?token=")
                                   + QString::fromLatin1(QUrl::toPercentEncoding(token))
                                   + QStringLiteral("&flag=sing-box"),
                               "GET", {}, clientHeaders);
    QCOMPARE(answer.status, 200);
    QVERIFY2(answer.body.trimmed().startsWith('{'), answer.describe());
    const Json config = answer.json();
    QVERIFY2(config.is_object() && config["outbounds"].is_array(), answer.describe());

    // All tags are collected in a first pass because a group may name an outbound that comes later
    // in the list.
    QSet<QString> tags;
    for (const Json &outbound : config["outbounds"]) {
        tags.insert(QString::fromStdString(outbound.value("tag", std::string())));
    }
    // Groups name only outbounds that exist, or the engine refuses to start.
    for (const Json &outbound : config["outbounds"]) {
        // An outbound that is not a group has no such list; the empty default makes the loop skip
        // it.
        for (const Json &member : outbound.value("outbounds", Json::array())) {
            QVERIFY2(tags.contains(QString::fromStdString(member.get<std::string>())), answer.describe());
        }
    }

    const Answer lines = sim.api(QStringLiteral("/api/v1/user/server/fetch"), "GET", nullptr, auth);
    QVERIFY2(lines.status == 200 && lines.json()["data"].size() >= 6, lines.describe());
    QSet<QString> types;
    const Json lineList = lines.json()["data"];
    for (const Json &line : lineList) {
        const QString name = QString::fromStdString(line.value("name", std::string()));
        types.insert(QString::fromStdString(line.value("type", std::string())));
        const Json *outbound = nullptr;
        for (const Json &candidate : config["outbounds"]) {
            // The tag may hold more than the line's name, so it is enough that it contains the
            // name once both are normalised. The first match is taken.
            if (normalised(QString::fromStdString(candidate.value("tag", std::string()))).contains(normalised(name))) {
                outbound = &candidate;
                break;
            }
        }
        QVERIFY2(outbound, qPrintable(QStringLiteral("no outbound for line ") + name));
        QCOMPARE(QString::fromStdString(outbound->value("type", std::string())),
                 QString::fromStdString(line.value("type", std::string())));
        // QHostAddress parses literal addresses and does no lookup, so a host name here gives a
        // null address and fails the loopback check.
        const QHostAddress server(QString::fromStdString(outbound->value("server", std::string())));
        const quint16 port = outbound->value("server_port", quint16(0));
        QVERIFY2(server.isLoopback() && server.protocol() == QAbstractSocket::IPv4Protocol && port > 0,
                 qPrintable(QString::fromStdString(outbound->dump())));
        // A plain TCP connect for every line, hysteria2 and tuic included, so the simulator has to
        // accept TCP on those ports too.
        QTcpSocket socket;
        socket.connectToHost(server, port);
        QVERIFY2(socket.waitForConnected(kWaitMs), qPrintable(name + u' ' + socket.errorString()));
    }
    // Names the protocols the line list must cover between them; a list of six or more lines could
    // still lack one.
    for (const char *type : {"vless", "vmess", "trojan", "shadowsocks", "hysteria2", "tuic"}) {
        QVERIFY2(types.contains(QLatin1String(type)), type);
    }

    QByteArray engineOutput;
    const int checked = engineCheck(answer.body, &engineOutput);
    // On -1 the test takes the engine to have given no verdict and goes on; any other result has
    // to be 0.
    if (checked != -1) {
        QVERIFY2(checked == 0, engineOutput);
    }

    // The token holds "+" and "/": sent without encoding it names no account.
    const Answer raw = call(sim.base + QStringLiteral("/api/v1/client/subscribe?token=") + token
                                + QStringLiteral("&flag=sing-box"),
                            "GET", {}, clientHeaders);
    // The counterpart to the first request, which differed in encoding the token and got 200.
    QVERIFY2(raw.status == 403, raw.describe());
}

void TestPanelSim::otherSubscriptionForms_data()
{
    QTest::addColumn<QString>("form");

    QTest::newRow("share URIs") << QStringLiteral("uri");
    QTest::newRow("share URIs in base64") << QStringLiteral("uri-base64");
    QTest::newRow("older engine schema") << QStringLiteral("legacy");
}

// Switches the running simulator to another form and fetches the subscription with a token issued
// before the switch. Whatever the form, the names of the lines have to survive in it.
void TestPanelSim::otherSubscriptionForms()
{
    QFETCH(QString, form);

    Sim sim;
    QVERIFY2(sim.start(), sim.describe());
    const Json signedIn = sim.signIn();
    const QString url = sim.base + QStringLiteral("/api/v1/client/subscribe?token=")
                        + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(signedIn.value("token", std::string()))))
                        + QStringLiteral("&flag=sing-box");
    const Answer lines = sim.api(QStringLiteral("/api/v1/user/server/fetch"), "GET", nullptr, authOf(signedIn));
    QSet<QString> names;
    const Json lineList = lines.json()["data"];
    for (const Json &line : lineList) {
        names.insert(QString::fromStdString(line.value("name", std::string())));
    }
    // Guards the comparisons at the end: with no names at all, an answer without any lines would
    // match.
    QVERIFY(names.size() >= 6);

    const Answer switched = sim.control(QStringLiteral("settings"), "POST", Json{{"subscribe_form", form.toStdString()}});
    QVERIFY2(switched.status == 200, switched.describe());
    const Answer answer = call(url);
    QCOMPARE(answer.status, 200);

    if (form == QLatin1String("legacy")) {
        const Json config = answer.json();
        QVERIFY2(config.is_object(), answer.describe());
        // Gathers the names that were found, not the tags themselves, so tags with extra text, and
        // groups that match no line, do not disturb the comparison with `names`.
        QSet<QString> lineTags;
        for (const Json &outbound : config["outbounds"]) {
            const QString tag = QString::fromStdString(outbound.value("tag", std::string()));
            for (const QString &name : names) {
                if (normalised(tag).contains(normalised(name))) {
                    lineTags.insert(name);
                }
            }
        }
        QCOMPARE(lineTags, names);
        // The current engine refuses the older schema: the client has to migrate it.
        QByteArray engineOutput;
        const int checked = engineCheck(answer.body, &engineOutput);
        if (checked != -1) {
            // The reverse of the check on the current form: here the engine accepting the document
            // is the failure.
            QVERIFY2(checked != 0, engineOutput);
        }
        return;
    }

    QVERIFY2(!answer.body.trimmed().startsWith('{'), answer.body);
    // The encoded form differs only in this outer layer; once decoded, both run through the same
    // loop.
    const QByteArray text = form == QLatin1String("uri-base64") ? QByteArray::fromBase64(answer.body) : answer.body;
    QSet<QString> fragments;
    for (const QByteArray &uri : text.split('\n')) {
        // A newline at the end of the text leaves an empty last piece, which is not a share URI.
        if (uri.trimmed().isEmpty()) {
            continue;
        }
        QVERIFY2(uri.contains("://") && uri.contains('#'), uri);
        // The line's name travels percent-encoded after the last '#': "...#Tokyo%2002" gives
        // "Tokyo 02".
        fragments.insert(QUrl::fromPercentEncoding(uri.mid(uri.lastIndexOf('#') + 1)));
    }
    // Equal sets mean that no line is missing and none was invented; order and repeats are not
    // compared.
    QCOMPARE(fragments, names);
}

void TestPanelSim::faultSwitches_data()
{
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<int>("firstStatus"); // 0: the connection closes without an answer
    QTest::addColumn<bool>("firstEnvelopePasses"); // for a 2xx answer
    QTest::addColumn<int>("secondStatus");

    // The tail shared by all rows. Each row's text ends in a comma, this adds the path and '}'
    // closes the object; + binds tighter than <<, so the pieces are joined before they reach the
    // column.
    const QByteArray info = R"("path":"/api/v2/user/info")";
    QTest::newRow("status for one path") << R"({"kind":"status","status":503,"message":"维护中",)" + info + '}' << 503
                                         << false << 503;
    QTest::newRow("dropped connection") << R"({"kind":"drop",)" + info + '}' << 0 << false << 0;
    // The HTTP status is 200 here and in the next row, so only the envelope tells the client that
    // the call failed.
    QTest::newRow("status 0 with msg") << R"({"kind":"status0","message":"维护中",)" + info + '}' << 200 << false << 200;
    QTest::newRow("success false") << R"({"kind":"success-false","message":"维护中",)" + info + '}' << 200 << false
                                   << 200;
    // "times":1 limits the fault to one request, hence 500 first and 200 second. Without it a
    // fault stays in force, as the other rows show.
    QTest::newRow("only the next request") << R"({"kind":"status","status":500,"times":1,)" + info + '}' << 500
                                           << false << 200;
    // Checks that a delayed answer arrives intact; how long it took is not measured.
    QTest::newRow("slow answer still answers") << R"({"kind":"delay","delay_ms":300,)" + info + '}' << 200 << true
                                               << 200;
}

// Sets one fault, calls the faulty path twice to see whether the fault lasts, then calls another
// path to see that it does not spread.
void TestPanelSim::faultSwitches()
{
    QFETCH(QByteArray, fault);
    QFETCH(int, firstStatus);
    QFETCH(bool, firstEnvelopePasses);
    QFETCH(int, secondStatus);

    Sim sim;
    QVERIFY2(sim.start(), sim.describe());
    const QByteArray auth = authOf(sim.signIn());
    // Sent as raw bytes exactly as the row spells them, so the simulator parses the JSON a
    // developer would type.
    const Answer set = call(sim.base + QStringLiteral("/__sim/faults"), "POST", fault);
    QVERIFY2(set.status == 200, set.describe());

    const Answer first = sim.api(QStringLiteral("/api/v2/user/info"), "GET", nullptr, auth);
    QVERIFY2(first.status == firstStatus, first.describe());
    const Json body = first.json();
    // Accepts either field name, with "message" taking precedence. The object test comes first
    // because value() throws on anything else, and a dropped connection leaves no object to ask.
    const bool messageGiven = body.is_object() && !body.value("message", body.value("msg", std::string())).empty();
    if (firstStatus == 0) {
        // A status of 0 alone would not tell why there was no answer; the network error confirms
        // that the request failed.
        QVERIFY2(first.error != QNetworkReply::NoError, first.describe());
    } else if (firstStatus >= 400) {
        QVERIFY2(messageGiven, first.describe());
    } else {
        QCOMPARE(envelopePasses(body), firstEnvelopePasses);
        QVERIFY2(firstEnvelopePasses || messageGiven, first.describe());
    }
    QVERIFY2(sim.api(QStringLiteral("/api/v2/user/info"), "GET", nullptr, auth).status == secondStatus,
             sim.describe());

    // Other paths are untouched, and every attempt on the faulty one was counted.
    const Answer other = sim.api(QStringLiteral("/api/v1/user/getSubscribe"), "GET", nullptr, auth);
    QVERIFY2(other.status == 200 && envelopePasses(other.json()), other.describe());
    const Json state = sim.control(QStringLiteral("state")).json();
    // The two calls above account for the 2, and they count even in the row where the connection
    // was dropped.
    QVERIFY2(state["requests"]["by_path"].value("/api/v2/user/info", 0) >= 2, state.dump().c_str());
}

void TestPanelSim::twoListenAddresses()
{
    const QHostAddress second(QStringLiteral("127.0.0.2"));
    if (!canBind(second)) {
        QSKIP("127.0.0.2 cannot be bound on this machine");
    }
    // Two listeners, and an endpoint list made of one dead address and the word "listen", which
    // stands for the listening addresses. That gives the three entries compared below.
    Sim sim({QStringLiteral("--listen"), QStringLiteral("127.0.0.1"), QStringLiteral("--listen"),
             QStringLiteral("127.0.0.2"), QStringLiteral("--endpoint-ip"), QStringLiteral("127.0.0.9"),
             QStringLiteral("--endpoint-ip"), QStringLiteral("listen")});
    QVERIFY2(sim.start(), sim.describe());
    // The address announced is the first one given, and sim.control() relies on it.
    QVERIFY2(sim.base.startsWith(QLatin1String("http://127.0.0.1:")), qPrintable(sim.base));
    const QString port = QString::number(sim.port);
    // Both listeners share one port number, so a URL differs only in its address.
    const auto at = [&](const char *address, const char *path) {
        return QStringLiteral("http://%1:%2%3").arg(QLatin1String(address), port, QLatin1String(path));
    };

    // The endpoint documents list the dead entry first, then both addresses.
    for (const char *document : {"/endpoints/primary.json", "/endpoints/backup.json"}) {
        const Answer answer = call(at("127.0.0.2", document), "GET", {}, {{"Accept", "application/json"},
                                                                          {"Cache-Control", "no-store"}});
        QCOMPARE(answer.status, 200);
        COMPARE_JSON(answer.json()["api"], Json::array({"127.0.0.9", "127.0.0.1", "127.0.0.2"}));
    }

    // Clears what was counted so far, so the figures below come from the calls that follow.
    QCOMPARE(sim.control(QStringLiteral("reset-counters"), "POST").status, 200);
    QCOMPARE(call(at("127.0.0.1", "/generate_204")).status, 204);
    QCOMPARE(call(at("127.0.0.2", "/generate_204")).status, 204);
    // A second call to the same address makes the expected counts 1 and 2; equal counts would not
    // show if the two addresses were mixed up.
    QCOMPARE(call(at("127.0.0.2", "/generate_204")).status, 204);
    // Where it does not listen, the connection is refused.
    const Answer refused = call(at("127.0.0.3", "/generate_204"));
    // Status 0 means no HTTP answer came; the error code after it tells a refused connection from
    // a timeout.
    QCOMPARE(refused.status, 0);
    QCOMPARE(refused.error, QNetworkReply::ConnectionRefusedError);
    const Json counts = sim.control(QStringLiteral("state")).json()["requests"]["by_path_and_listen"]["/generate_204"];
    COMPARE_JSON(counts, (Json{{"127.0.0.1", 1}, {"127.0.0.2", 2}}));

    // A fault can be pinned to one address, as when one panel address goes bad.
    const Answer set = sim.control(QStringLiteral("faults"), "POST",
                                   Json{{"kind", "drop"}, {"path", "*"}, {"listen", "127.0.0.1"}});
    QVERIFY2(set.status == 200, set.describe());
    QCOMPARE(call(at("127.0.0.1", "/generate_204")).status, 0);
    // The fault covers all paths but one address, so the same path still answers here.
    QCOMPARE(call(at("127.0.0.2", "/generate_204")).status, 204);
}

// The simulator is a child process and its sockets need an event loop, but no window, so a core
// application is enough.
QTEST_GUILESS_MAIN(TestPanelSim)
