// The line list and the line checks on real parts: the panel simulator, the
// engine stand-in on the program's fixed ports behind the real controller,
// the host's own tcp_ping, and the fake macOS network tools.

#include "lines_fixture.h"

#include <QUrl>

namespace {

// Stands in for a delay probe: notes the start, waits holdMs and answers one millisecond more, so
// a hold of 10 gives 11. The log and the name are taken by value because they have to live in the
// coroutine's frame across the wait.
QCoro::Task<CheckResult> fakeDelay(std::shared_ptr<ProbeLog> log, QString name, int holdMs)
{
    log->started.append(name);
    // inFlight is raised before it is compared, so the peak counts this probe too. Both steps run
    // before the first suspension, so log->started shows the order in which the pool made the
    // calls.
    log->peak = std::max(log->peak, ++log->inFlight);
    auto pause = QCoro::sleepFor(std::chrono::milliseconds(holdMs));
    co_await pause;
    --log->inFlight;
    ++log->finished;
    co_return CheckResult::delay(holdMs + 1);
}

// Line names that never contain one another ("L1" would match "L10" by the contained-name rule).
QString fixtureName(int i)
{
    // Pads to two digits: 1 gives L01 and 20 gives L20. Beyond 99 the names would break the rule,
    // since L10 is contained in L100.
    return QStringLiteral("L%1").arg(i, 2, 10, QChar(u'0'));
}

// A JSON-form body of `count` lines named L01, L02, ... on loopback.
QString fixtureBody(int count)
{
    Json outbounds = Json::array();
    for (int i = 1; i <= count; ++i) {
        outbounds.push_back({{"type", "vless"}, {"tag", fixtureName(i).toStdString()}, {"server", "127.0.0.1"},
                             {"server_port", 20000 + i}});
    }
    return QString::fromStdString(Json{{"outbounds", outbounds}}.dump());
}

QList<Line> fixtureLines(int count)
{
    QList<Line> lines;
    for (int i = 1; i <= count; ++i) {
        Line line;
        line.id = i;
        line.name = fixtureName(i);
        line.type = QStringLiteral("vless");
        lines.append(line);
    }
    return lines;
}

// The simulator's subscription with the outbound of `lineName` moved to `server`.
QCoro::Task<QString> movedSubscription(panel::PanelClient *panel, QString token, QString lineName, QString server)
{
    // The caller's panel must outlive the task, which holds a bare pointer to it. The strings are
    // parameters by value, so they stay alive while the fetch is suspended.
    auto fetching = panel::fetchClientSubscribe(*panel, token);
    const QString text = co_await fetching;
    Json document = Json::parse(text.toStdString());
    for (Json &outbound : document["outbounds"]) {
        // nameMatch also accepts a contained name, so a lineName that is part of another tag would
        // move that outbound as well.
        if (connection::nameMatch(QString::fromStdString(outbound.value("tag", "")), lineName)) {
            outbound["server"] = server.toStdString();
        }
    }
    co_return QString::fromStdString(document.dump());
}

// The subscription as a V2Board panel without a link for one of its lines
// writes it: base64 of share links, one per line but that one.
QCoro::Task<QString> linksWithout(panel::PanelClient *panel, QString token, QString missing)
{
    auto fetching = panel::fetchClientSubscribe(*panel, token);
    const Json document = Json::parse((co_await fetching).toStdString());
    QString links;
    for (const Json &outbound : document["outbounds"]) {
        const QString tag = QString::fromStdString(outbound.value("tag", ""));
        // Groups and other entries without a server have no link form, so they are left out along
        // with the missing line.
        if (outbound.value("server", "").empty() || connection::nameMatch(tag, missing)) {
            continue;
        }
        // The tag goes in last. Its percent escapes, such as %20, look like QString place markers,
        // and a later arg() call would replace them. The links are trojan whatever the outbound's
        // type was.
        links += QStringLiteral("trojan://pw@127.0.0.1:%1#%2\n")
                     .arg(outbound.value("server_port", 443))
                     .arg(QString::fromLatin1(QUrl::toPercentEncoding(tag)));
    }
    co_return QString::fromLatin1(links.toUtf8().toBase64());
}

QString slotText(CheckMode mode, const std::optional<CheckResult> &result)
{
    return display::resultSlot(mode, result, false).text;
}

} // namespace

// Runs the checks and the list model against the parts LinesFixture sets up: m_lines, m_ui, m_host
// and the controller. The first group of cases calls the check functions directly; the second
// drives LinesModel, and in one case HomeModel, and reads back rows, session and route. Simulator
// settings have to be made before the fetch or lookup that reads them.
class TestLines : public LinesFixture {
    Q_OBJECT

private slots:
    // ---- The check engines ------------------------------------------------------

    void checksOnRealParts_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("closedText");
        // Two body forms times two modes give four rows. A closed server reads differently by
        // mode: uncertain through the engine, restricted over plain TCP.
        for (const char *form : {"json", "uri-base64"}) {
            const QString suffix = QStringLiteral(", %1 body").arg(QLatin1StringView(form));
            QTest::newRow(qPrintable(QStringLiteral("url, through the engine") + suffix)) << "url" << form << "不确定可用";
            QTest::newRow(qPrintable(QStringLiteral("tcp, straight to the server") + suffix)) << "tcp" << form << "访问受限";
        }
    }
    void checksOnRealParts()
    {
        QFETCH(QString, mode);
        QFETCH(QString, form);
        QFETCH(QString, closedText);
        simSettings({{"subscribe_form", form.toStdString()}});
        const bool url = mode == QLatin1StringView("url");
        if (url) {
            QVERIFY(connectEngine());
        }
        // The third line's server stops listening, so one line fails in a run where the others
        // succeed. That shows a failure is kept to its own line.
        const qint64 closed = m_lines.at(2).id;
        setListening(closed, false);

        QList<LineKey> progress;
        lines::CheckRun run = runOver(m_lines, kDemoToken, &progress);
        const lines::CheckResults results = url
            ? blockingWait(lines::runUrlCheck(run, lines::controllerProbe(controller(), probeUrl())))
            : blockingWait(lines::runTcpCheck(run, lines::hostTcpProbe(*m_host)));

        // Every line once, each reported as it finished.
        QSet<LineKey> expected;
        for (const Line &line : m_lines) {
            expected.insert(line.key());
        }
        // The two comparisons work together: the count rules out a line reported twice, and the
        // set rules out one left out or made up.
        QCOMPARE(progress.size(), m_lines.size());
        QCOMPARE(QSet<LineKey>(progress.cbegin(), progress.cend()), expected);
        QCOMPARE(results.size(), m_lines.size());

        const CheckMode checkMode = url ? CheckMode::Url : CheckMode::Tcp;
        for (const Line &line : m_lines) {
            const QString text = slotText(checkMode, results.value(line.key()));
            if (line.id == closed) {
                QCOMPARE(text, closedText);
            } else if (url) {
                QCOMPARE(text, QStringLiteral("可用"));
            } else {
                QVERIFY2(text.endsWith(QStringLiteral(" ms")), qPrintable(line.name + u' ' + text));
            }
        }
    }

    void checksRefuseBeforeAnyProbe_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("expected");
        // "text" stands for a body that is neither a document nor links.
        QTest::newRow("url, body of neither form") << "url" << "text" << kDemoToken << "当前订阅形态不支持 URL 检测";
        QTest::newRow("tcp, body of neither form") << "tcp" << "text" << kDemoToken << "当前订阅形态不支持 TCP 检测";
        QTest::newRow("tcp, empty body") << "tcp" << "empty" << kDemoToken << "订阅不可用：套餐已到期、流量已用尽或账号已停用";
        QTest::newRow("url, blank token") << "url" << "json" << " " << "未保存 client token，无法拉取订阅";
        QTest::newRow("tcp, blank token") << "tcp" << "json" << "" << "未保存 client token，无法拉取订阅";
        QTest::newRow("url, engine not running") << "url" << "json" << kDemoToken << "Clash API 不可用，请确认 VPN 已连接";
    }
    void checksRefuseBeforeAnyProbe()
    {
        QFETCH(QString, mode);
        QFETCH(QString, form);
        QFETCH(QString, token);
        QFETCH(QString, expected);
        // The simulator is not asked for "text"; it serves JSON, and fetchSubscribe is replaced
        // further down for those rows.
        simSettings({{"subscribe_form", form == QLatin1StringView("text") ? "json" : form.toStdString()}});
        QVERIFY(!controller().running());

        auto log = std::make_shared<ProbeLog>();
        int tcpProbes = 0;
        QList<LineKey> progress;
        lines::CheckRun run = runOver(m_lines, token, &progress);
        if (form == QLatin1StringView("text")) {
            run.fetchSubscribe = [](QString) -> QCoro::Task<QString> { co_return QStringLiteral("no lines today\n"); };
        }
        // Stays in place when nothing is thrown, so a check that wrongly succeeds fails the
        // comparison with a readable text.
        QString message = QStringLiteral("<no failure>");
        try {
            if (mode == QLatin1StringView("url")) {
                blockingWait(lines::runUrlCheck(run, watchedProbe(controller(), probeUrl(), log)));
            } else {
                const lines::ServerProbe real = lines::hostTcpProbe(*m_host);
                // Counts a call and hands it on to the real probe, so the check would behave as
                // usual if it got this far.
                blockingWait(lines::runTcpCheck(run, [&tcpProbes, real](connection::Endpoint e, int ms) {
                    ++tcpProbes;
                    return real(std::move(e), ms);
                }));
            }
        } catch (const panel::PlainError &e) {
            message = e.message();
        }
        QCOMPARE(message, expected);
        // The message alone would not show when the check gave up. No progress and no started
        // probe show that it refused before touching a line.
        QVERIFY(progress.isEmpty());
        QVERIFY(log->started.isEmpty());
        QCOMPARE(tcpProbes, 0);
    }

    void poolRunsAtMostItsConcurrency_data()
    {
        // The peak is the smaller of the two counts: 20 lines and 8 workers give 8, 3 lines and 8
        // workers give 3.
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("concurrency");
        QTest::addColumn<int>("peak");
        QTest::newRow("more lines than workers") << 20 << 8 << 8;
        QTest::newRow("fewer lines than workers") << 3 << 8 << 3;
        QTest::newRow("one at a time") << 4 << 1 << 1;
    }
    void poolRunsAtMostItsConcurrency()
    {
        QFETCH(int, count);
        QFETCH(int, concurrency);
        QFETCH(int, peak);
        auto log = std::make_shared<ProbeLog>();
        lines::EngineProbe probe;
        const QString body = fixtureBody(count);
        // Lists the same names as fixtureBody(count), so no line lacks its proxy. count is
        // captured by value, and the closure stays alive in probe for the length of the run.
        probe.proxyNames = [count]() -> QCoro::Task<std::optional<QStringList>> {
            QStringList names;
            for (int i = 1; i <= count; ++i) {
                names.append(fixtureName(i));
            }
            co_return names;
        };
        // The first line is by far the slowest: the others must not wait for it.
        probe.delay = [log](QString name, int) { return fakeDelay(log, name, name == fixtureName(1) ? 150 : 10); };
        lines::CheckRun run;
        run.lines = fixtureLines(count);
        run.clientToken = QStringLiteral("t");
        run.concurrency = concurrency;
        run.fetchSubscribe = [body](QString) -> QCoro::Task<QString> { co_return body; };
        QList<LineKey> progress;
        run.onProgress = [&progress](LineKey line, CheckResult) { progress.append(line); };

        const lines::CheckResults results = blockingWait(lines::runUrlCheck(run, probe));
        // Tested for equality, not as an upper bound: a pool that left workers idle would show a
        // lower peak and fail too.
        QCOMPARE(log->peak, peak);
        QCOMPARE(results.size(), count);
        QCOMPARE(progress.size(), count);
        // Taken in list order.
        QStringList order;
        for (int i = 1; i <= count; ++i) {
            order.append(fixtureName(i));
        }
        QCOMPARE(log->started, order);
        // With 8 workers, 7 of them get through the other 19 lines in about three rounds of 10 ms,
        // well within the first line's 150 ms, so that line finishes last. A single worker
        // finishes it first, so the row with one is left out.
        if (concurrency > 1) {
            QCOMPARE(progress.last(), run.lines.first().key()); // reported when done, not in list order
        }
    }

    // The per-run reading of a body answers exactly as the line rules on the text do.
    void parsedSubscriptionAgreesWithTheLineRules_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QList<Line>>("lines");

        // Qt Test builds the table before it calls init() for the first row, so the panel and
        // m_lines have to be up by then.
        const QString simBody = blockingWait(panel::fetchClientSubscribe(m_ui->panel(), kDemoToken));
        QTest::newRow("the simulator's subscription") << simBody << m_lines;

        auto line = [](qint64 id, const char *name, const char *type) {
            Line l;
            l.id = id;
            l.name = QString::fromUtf8(name);
            l.type = QString::fromUtf8(type);
            return l;
        };
        // Puts the awkward shapes in one body: a server with blanks beside a detour, a bare IPv6
        // address, two detours in a circle, groups, an outbound without a tag and a share link
        // inside an unrelated field.
        const Json chains = {
            {"outbounds",
             Json::array({{{"type", "selector"}, {"tag", "节点选择"}, {"outbounds", Json::array({"A", "B"})}},
                          {{"type", "vless"}, {"tag", "A 香港"}, {"server", " 10.0.0.1 "}, {"detour", "hop"}},
                          {{"type", "trojan"}, {"tag", "hop"}, {"server", "2001:db8::9"}},
                          {{"type", "vmess"}, {"tag", "loop-1"}, {"server", "x"}, {"detour", "loop-2"}},
                          {{"type", "vmess"}, {"tag", "loop-2"}, {"server", "y"}, {"detour", "loop-1"}},
                          {{"type", "shadowsocks"}, {"tag", "SS 日本"}, {"server", "ss.example"}},
                          {{"type", "urltest"}, {"tag", "自动"}, {"outbounds", Json::array({"A"})}},
                          {{"type", "tuic"}, {"server", "untagged.example"}}})},
            {"note", "trojan://secret@h:1#%E6%96%B0%E5%8A%A0%E5%9D%A1%2007"}};
        // The lines take different ways: 香港 and 日本 match as contained names, 新加坡 07 is found only
        // in the link inside note, and the three under an unknown name differ in type: vmess
        // occurs twice, tuic once and without a tag, and the last line has no type.
        QTest::newRow("detours, loops, groups, a URI inside")
            << QString::fromStdString(chains.dump())
            << QList<Line>{line(1, "香港", "vless"), line(2, "loop-1", "vmess"), line(3, "日本", "shadowsocks"),
                           line(4, "自动", "urltest"), line(5, "新加坡 07", "trojan"), line(6, "无此线路", "vmess"),
                           line(7, "无此线路", "tuic"), line(8, "无此线路", ""), line(9, "hop", "trojan")};
    }
    void parsedSubscriptionAgreesWithTheLineRules()
    {
        QFETCH(QString, body);
        QFETCH(QList<Line>, lines);
        const auto parsed = connection::ParsedSubscription::read(body);
        QVERIFY(parsed);
        const std::optional<Json> document = connection::jsonFormDocument(body);
        for (const Line &line : lines) {
            QCOMPARE(parsed->selectorTag(line), connection::selectorTag(line, body));
            QCOMPARE(parsed->host(line), connection::hostOfLine(line, body));
            std::optional<connection::Endpoint> expected;
            // matchLine throws where endpoint() answers empty. The catch leaves expected empty,
            // and a match by share link does the same, so both count as no endpoint.
            try {
                const connection::LineMatch match = connection::matchLine(line, body);
                if (match.method == connection::LineMatch::Method::OutboundTag) {
                    expected = connection::lineEndpoint(match.outbound, *document);
                }
            } catch (const panel::PlainError &) {
            }
            QCOMPARE(parsed->endpoint(line), expected);
        }
    }

    // ---- The line list -------------------------------------------------------------------------

    void tagBarAndTheChosenTagAcrossReloads()
    {
        lines::LinesModel model(*m_ui, linesConfig());
        blockingWait(model.loadTask());
        // The first entry is the one that means no filter, at index 0; the tags of the lines
        // follow.
        QCOMPARE(model.tags(), (QStringList{"全部", "IPLC", "台湾", "新加坡", "日本", "流媒体", "游戏", "美国", "英国",
                                            "韩国", "香港"}));
        QCOMPARE(model.tagIndex(), 0);
        QCOMPARE(model.shownLines(), m_lines); // all: the panel's order

        model.selectTag(int(model.tags().indexOf(QStringLiteral("美国"))));
        QCOMPARE(model.shownLines().size(), 1);
        QVERIFY(model.shownLines().first().tags.contains(QStringLiteral("美国")));

        blockingWait(model.loadTask()); // still carried: kept
        QCOMPARE(model.chosenTag(), std::optional<QString>(QStringLiteral("美国")));
        QCOMPARE(model.tags().at(model.tagIndex()), QStringLiteral("美国"));

        // An account whose plan has run out has no lines, so no line carries the tag.
        const QString expired = blockingWait(panel::login(m_ui->panel(), QStringLiteral("expired@example.com"),
                                                          QStringLiteral("expired-password"))).authData;
        // The session changes to the expired account while the model lives on, so the tag chosen
        // before is still set when the next load finds no line with it and has to drop it.
        setSession(std::nullopt, QStringLiteral("exp1redDemoToken7a2f40c3"), expired);
        blockingWait(model.loadTask());
        blockingWait(model.readAccountTask(true));
        QVERIFY(!model.chosenTag());
        QCOMPARE(model.tagIndex(), 0);
        QCOMPARE(model.bodyState(), QStringLiteral("expired"));
        QCOMPARE(model.planButtonText(), QStringLiteral("去续费"));
    }

    void ipv6OnlyLinesAreMarked_data()
    {
        QTest::addColumn<QString>("homeIpv6");
        QTest::addColumn<bool>("warned");
        QTest::newRow("no IPv6 at home: dimmed, asked first") << QString() << true;
        QTest::newRow("IPv6 at home: an ordinary line") << QStringLiteral("2001:db8::1") << false;
    }
    void ipv6OnlyLinesAreMarked()
    {
        QFETCH(QString, homeIpv6);
        QFETCH(bool, warned);
        simSettings({{"public_ipv6", homeIpv6.toStdString()}});
        const Line v6Line = m_lines.at(1);

        // The simulator's lines all listen on 127.0.0.1: one of them is moved to an IPv6 server.
        lines::LinesConfig config = linesConfig();
        panel::PanelClient *panel = &m_ui->panel();
        config.fetchSubscribe = [panel, name = v6Line.name](QString token) {
            // The address is written in brackets, as IPv6 hosts appear in URLs, and still has to
            // count as IPv6.
            return movedSubscription(panel, std::move(token), name, QStringLiteral("[2001:db8::2]"));
        };
        lines::LinesModel model(*m_ui, config);
        m_ui->router().navigate(QStringLiteral("/lines"));
        blockingWait(model.loadTask());
        // Known from the body alone: the home addresses are looked up in the next step, and the
        // IPv6-only set does not wait for them.
        QCOMPARE(model.ipv6OnlyLines(), QSet<LineKey>{v6Line.key()});
        blockingWait(model.detectAddressesTask());
        QCOMPARE(model.ipv4(), QStringLiteral("127.0.0.1"));
        QCOMPARE(model.ipv6(), homeIpv6);

        const int row = rowOf(model, v6Line);
        for (const lines::LineRows::Row &r : model.rowModel().rows()) {
            // The warning needs both halves, an IPv6-only line and no IPv6 at home. With an
            // address at home no row has it, the moved line included.
            QCOMPARE(r.ipv6Warning, warned && r.key == v6Line.key());
            QCOMPARE(r.accessibleLabel.contains(QStringLiteral("当前网络没有 IPv6，仍可选择")), r.ipv6Warning);
        }

        // With the warning, choosing only opens the prompt and the route stays at /lines until
        // confirmIpv6(). Without it, the same call goes straight to the main screen. Both ways
        // have to end in the same route, state and stored line.
        blockingWait(model.chooseTask(row));
        QCOMPARE(model.ipv6PromptOpen(), warned);
        if (warned) {
            QCOMPARE(m_ui->router().path(), QStringLiteral("/lines"));
            model.confirmIpv6();
            QVERIFY(!model.ipv6PromptOpen());
        }
        QCOMPARE(m_ui->router().path(), QStringLiteral("/"));
        QCOMPARE(m_ui->router().state().value(QStringLiteral("urlTestLineKey")).toString(), v6Line.key().text());
        // The stored line may arrive a little after the route changes, so this one is polled.
        QTRY_COMPARE(Line::fromLineJson(m_ui->session().selectedLineJson()).value_or(Line{}).key(), v6Line.key());
    }

    // A line the subscription holds no link for is marked in the list and,
    // while it is the chosen one, on the main screen's line card; the others
    // keep their detail. Both read the body the panel serves.
    void linesTheSubscriptionLacksAreMarked()
    {
        const Line missing = m_lines.at(1);
        const Line carried = m_lines.first();
        // Has to come before simSettings: linksWithout() parses the simulator's JSON subscription,
        // and once the body is replaced by base64 links that parse would throw.
        const QString links = blockingWait(linksWithout(&m_ui->panel(), m_ui->session().clientToken(), missing.name));
        simSettings({{"subscribe_body", links.toStdString()}});
        lines::LinesModel model(*m_ui, linesConfig());
        m_ui->router().navigate(QStringLiteral("/lines"));
        blockingWait(model.loadTask());
        QCOMPARE(model.notCarriedLines(), QSet<LineKey>{missing.key()});
        for (const lines::LineRows::Row &r : model.rowModel().rows()) {
            // Compares two truth values, so a mark on a carried line fails as surely as a missing
            // mark on the absent one.
            QCOMPARE(r.detail == QStringLiteral("当前订阅未包含此线路"), r.key == missing.key());
            // and what a screen reader hears of the row says so too
            QCOMPARE(r.accessibleLabel.contains(QStringLiteral("当前订阅未包含此线路")), r.key == missing.key());
        }

        m_ui->router().navigate(QStringLiteral("/"), {}, true);
        setSession(missing);
        home::HomeModel home(*m_ui);
        home.shown(m_ui->router().state());
        // The main screen gets the body on its own after shown(), so the mark may appear with a
        // delay and is given ten seconds.
        QTRY_COMPARE_WITH_TIMEOUT(home.lineDetail(), QStringLiteral("当前订阅未包含此线路"), 10000);
        QVERIFY(home.lineAccessibleLabel().contains(QStringLiteral("当前订阅未包含此线路")));
        setSession(carried);
        // Compared at once, without polling: a switch to a carried line must not leave the old
        // mark standing until something else finishes.
        QCOMPARE(home.lineDetail(), display::detailText(carried));
        QVERIFY(!home.lineAccessibleLabel().contains(QStringLiteral("当前订阅未包含此线路")));
        setSession(missing); // chosen again while the screen is up
        QTRY_COMPARE_WITH_TIMEOUT(home.lineDetail(), QStringLiteral("当前订阅未包含此线路"), 10000);
    }

    // One row per line of the pair that stands out: a store keyed by the bare
    // id lets the line written last speak for both, so only one order would show it.
    void namesakesKeepTheirOwnState_data()
    {
        QTest::addColumn<QString>("oddType");
        QTest::newRow("the vless line stands out") << QStringLiteral("vless");
        QTest::newRow("the trojan line stands out") << QStringLiteral("trojan");
    }
    void namesakesKeepTheirOwnState()
    {
        QFETCH(QString, oddType);
        // The two share an id and differ in type, and unlike the pair in the next case they have
        // names of their own. movedSubscription() goes by name, so it can move one of them alone.
        const auto [first, namesake] = addNamesake(QStringLiteral("洛杉矶 21"));
        QCOMPARE(namesake.id, first.id);
        QCOMPARE(namesake.type, QStringLiteral("trojan"));
        QCOMPARE(first.type, QStringLiteral("vless"));
        const Line odd = first.type == oddType ? first : namesake;
        const Line plain = first.type == oddType ? namesake : first;

        // The odd one's server moves to the IPv6 loopback, where nothing listens:
        // marked IPv6-only, and refused by the TCP check.
        lines::LinesConfig config = linesConfig();
        panel::PanelClient *panel = &m_ui->panel();
        config.fetchSubscribe = [panel, name = odd.name](QString token) {
            return movedSubscription(panel, std::move(token), name, QStringLiteral("::1"));
        };
        lines::LinesModel model(*m_ui, config);
        m_ui->router().navigate(QStringLiteral("/lines"));
        blockingWait(model.loadTask());
        QCOMPARE(model.ipv6OnlyLines(), QSet<LineKey>{odd.key()});
        blockingWait(model.checkTask(CheckMode::Tcp));
        QVERIFY2(model.toastText().isEmpty(), qPrintable(model.toastText()));
        // One result per line. A store keyed by the id alone would put the pair in one place and
        // come out one short.
        QCOMPARE(model.results().size(), model.lines().size());
        blockingWait(model.detectAddressesTask()); // no IPv6 at home: the IPv6-only line is dimmed

        for (const Line &line : {odd, plain}) {
            const int row = rowOf(model, line);
            QVERIFY(row >= 0);
            const lines::LineRows::Row &r = model.rowModel().rows().at(row);
            const bool isOdd = line.key() == odd.key();
            QCOMPARE(model.rowModel().data(model.rowModel().index(row), lines::LineRows::LineKeyRole).toString(),
                     line.key().text());
            if (isOdd) {
                QCOMPARE(r.result.text, QStringLiteral("访问受限"));
            } else {
                QVERIFY2(r.result.text.endsWith(QStringLiteral(" ms")), qPrintable(r.result.text));
            }
            QCOMPARE(r.ipv6Warning, isOdd);
        }
    }

    // A pair under one id and one name as well: only the type tells them apart.
    void chosenLineAmongNamesakes_data()
    {
        QTest::addColumn<QString>("chosenType");
        QTest::newRow("the vless line chosen") << QStringLiteral("vless");
        QTest::newRow("the trojan line chosen") << QStringLiteral("trojan");
    }
    void chosenLineAmongNamesakes()
    {
        QFETCH(QString, chosenType);
        const auto [first, namesake] = addNamesake(m_lines.first().name);
        QCOMPARE(namesake.id, first.id);
        QCOMPARE(namesake.name, first.name);
        const Line chosen = first.type == chosenType ? first : namesake;
        const Line other = first.type == chosenType ? namesake : first;
        // Counts the marked rows, because chosenIndex() names one row and would not reveal a
        // second that is marked too.
        const auto chosenRows = [](const lines::LinesModel &model) {
            const QList<lines::LineRows::Row> &rows = model.rowModel().rows();
            return std::count_if(rows.cbegin(), rows.cend(), [](const lines::LineRows::Row &r) { return r.chosen; });
        };

        setSession(chosen);
        lines::LinesModel model(*m_ui, linesConfig());
        m_ui->router().navigate(QStringLiteral("/lines"));
        blockingWait(model.loadTask());
        QCOMPARE(model.chosenIndex(), rowOf(model, chosen));
        QCOMPARE(chosenRows(model), 1);

        // Choosing the other one hands exactly that one to the main screen's delay test.
        blockingWait(model.chooseTask(rowOf(model, other)));
        QCOMPARE(m_ui->router().path(), QStringLiteral("/"));
        QCOMPARE(m_ui->router().state().value(QStringLiteral("urlTestLineKey")).toString(), other.key().text());
        QTRY_COMPARE(Line::fromLineJson(m_ui->session().selectedLineJson()).value_or(Line{}).key(), other.key());
        QTRY_COMPARE(model.chosenIndex(), rowOf(model, other));
        QCOMPARE(chosenRows(model), 1);
    }

    void urlCheckFromTheList_data()
    {
        QTest::addColumn<bool>("lineChosen");
        QTest::addColumn<QString>("toast");
        QTest::newRow("engine stopped, no line: refused") << false << QStringLiteral("请先选择一条线路后再进行线路检测");
        QTest::newRow("engine stopped, a line: connects, checks, disconnects") << true << QString();
    }
    void urlCheckFromTheList()
    {
        QFETCH(bool, lineChosen);
        QFETCH(QString, toast);
        setSession(lineChosen ? std::optional(m_lines.first()) : std::nullopt);
        m_engineTouched = true;
        lines::LinesModel model(*m_ui, linesConfig());
        blockingWait(model.loadTask());
        bool wasRunning = false;
        // The engine runs only during the check, so its state afterwards says nothing. The flag
        // remembers that it ran at some point; with no line chosen it has to stay false.
        QObject::connect(&controller(), &connection::ConnectionController::stateChanged, &model,
                         [this, &wasRunning] { wasRunning = wasRunning || controller().running(); });

        blockingWait(model.checkTask(CheckMode::Url));
        QCOMPARE(model.toastText(), toast);
        QVERIFY(!model.checking());
        QVERIFY(!controller().running());
        QCOMPARE(wasRunning, lineChosen);
        // A refusal must leave no results behind. In the other row the engine is started for the
        // check and a result is there for each line.
        QCOMPARE(model.results().size(), lineChosen ? m_lines.size() : 0);
        for (const lines::LineRows::Row &row : model.rowModel().rows()) {
            QCOMPARE(row.result.text, lineChosen ? QStringLiteral("可用") : QString());
        }
    }

    void openingTheListWhileConnectedReconnects()
    {
        QVERIFY(connectEngine());
        lines::LinesModel model(*m_ui, linesConfig());
        bool stopped = false;
        // Neither running nor connecting counts as stopped. Checking running() alone would also
        // catch the moment when the controller is still connecting again.
        QObject::connect(&controller(), &connection::ConnectionController::stateChanged, &model, [this, &stopped] {
            stopped = stopped || (!controller().running() && !controller().connecting());
        });
        blockingWait(model.detectAddressesTask());
        QVERIFY(stopped); // looked up without the engine in the way
        // The task returns only after the engine is back, so it can be tested without polling.
        QVERIFY(controller().running());
        QCOMPARE(model.ipv4(), QStringLiteral("127.0.0.1"));
        QCOMPARE(model.ipv6(), QString()); // shown as "不可用"
        QVERIFY(!model.addressLoading());
        QVERIFY(model.toastText().isEmpty());
    }
};

// Runs without a window system. The class is declared in this source, so moc's output has to be
// included after it.
QTEST_GUILESS_MAIN(TestLines)
#include "tst_lines.moc"
