// The connection controller on real parts: connect, disconnect, line and mode
// changes, and what each failure shows.

#include "connection_fixture.h"
#include "support/desktop_session.h"

#include <QScopeGuard>

#include <csignal>

class TestConnectionController : public ConnectionFixture {
    Q_OBJECT

private slots:
    // The rows give the two forms a subscription can arrive in. The TUN case further down calls
    // this function for its own rows, so a form added here is tried there as well.
    void connectRunsThePhasesAndPointsTheSystemProxyAtTheEngine_data()
    {
        QTest::addColumn<QString>("form");
        QTest::newRow("engine document") << QStringLiteral("json");
        QTest::newRow("base64 share links") << QStringLiteral("uri-base64");
    }
    void connectRunsThePhasesAndPointsTheSystemProxyAtTheEngine()
    {
        QFETCH(QString, form);
        useSubscription(form);
        ConnectionController &c = *m_controller;
        // The spy has to exist before the connect, because it records only signals sent after it
        // was made. Each entry holds one emission's arguments, the phase name first.
        QSignalSpy phases(&c, &ConnectionController::phaseReported);
        QVERIFY(connectOrExplain(c));

        QStringList seen;
        for (const QList<QVariant> &args : phases) {
            seen.append(args.at(0).toString());
        }
        // The whole list is compared, so a phase that is skipped, repeated or out of order fails
        // the case, even if the connect itself succeeds.
        QCOMPARE(seen, (QStringList{"fetchSubscribe", "migrateConfig", "writeConfig", "startSidecar", "setClashMode",
                                    "urlTest", "connected"}));
        QVERIFY(c.running());
        QVERIFY(!c.connecting());
        QCOMPARE(c.phase(), QStringLiteral("connected"));
        QVERIFY(!c.errorMessage());
        QVERIFY(c.lastSubscribeBody() && !c.lastSubscribeBody()->isEmpty());
        // The connect refreshes the account once and the disconnect once more, which is why the
        // same list holds two entries at the end of this case.
        QCOMPARE(m_refreshed, QStringList{m_auth});
        QCOMPARE(c.controllerPort(), 9090);

        // The system proxy is set after the engine started, and points at it.
        const QStringList calls = m_host->calls;
        // indexOf gives -1 for a call that was not made, so a missing set_system_proxy fails this
        // comparison too.
        QVERIFY(calls.indexOf(QStringLiteral("set_system_proxy")) > calls.indexOf(QStringLiteral("start_singbox")));
        QVERIFY(!calls.contains(QStringLiteral("clear_system_proxy")));
        QVERIFY2(proxyState().contains(QStringLiteral("webproxy 127.0.0.1:15490")), qPrintable(proxyState()));
        QVERIFY(!proxyState().contains(QStringLiteral("state off")));

        // The chosen line is what the selector holds, in rule mode.
        QVERIFY(containedNameMatch(selectorNow(), m_lines.at(0).name));
        // A failed read has no value and becomes an empty string, which fails the comparison with
        // its text shown instead of reading an empty optional. The case of the mode's name is
        // ignored.
        QCOMPARE(blockingWait(c.api().readMode()).value_or(QString()).toLower(), QStringLiteral("rule"));

        // And traffic really goes through the engine's proxy port.
        int status = 0;
        // The proxy is named in the request itself, so this proves that the engine listens on
        // 15490 and forwards, whatever the system proxy settings say.
        httpCall("GET", m_base + QStringLiteral("/generate_204"), {},
                 QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 15490), &status);
        QCOMPARE(status, 204);

        blockingWait(c.disconnect());
        QVERIFY(!c.running());
        QCOMPARE(c.phase(), QStringLiteral("idle"));
        QVERIFY(!c.lastSubscribeBody());
        QVERIFY(!blockingWait(m_controller->api().readMode())); // the engine is gone
        QVERIFY(proxyState().contains(QStringLiteral("webproxystate off")));
        QCOMPARE(m_refreshed, (QStringList{m_auth, m_auth}));
    }

    void connectFailuresShowTheirText_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("fetched");
        QTest::newRow("no line") << QString() << QStringLiteral("vx+Demo/7f3a9c1e5b2d4086") << QStringLiteral("json")
                                 << QStringLiteral("请先选择线路") << false;
        QTest::newRow("no token") << QStringLiteral("line") << QStringLiteral("  ") << QStringLiteral("json")
                                  << QStringLiteral("未保存 client token，无法请求 subscribe") << false;
        // The account's record would carry the current token; here it cannot be read.
        QTest::newRow("wrong token, no record to take another from: the panel's words")
            << QStringLiteral("line") << QStringLiteral("nope") << QStringLiteral("json") << QStringLiteral("token is error")
            << true;
        // "links:" stands for a body of share links the panel sends as it is.
        QTest::newRow("the line's share link cannot run")
            << QStringLiteral("line") << QStringLiteral("vx+Demo/7f3a9c1e5b2d4086")
            << QStringLiteral("links:vless://u@127.0.0.1:1?type=kcp#%E9%A6%99%E6%B8%AF%2001\ntrojan://p@127.0.0.1:2#JP")
            << QStringLiteral("线路「香港 01」的分享链接无法使用：vless: unsupported transport kcp") << true;
        QTest::newRow("no share link usable") << QStringLiteral("line") << QStringLiteral("vx+Demo/7f3a9c1e5b2d4086")
                                              << QStringLiteral("links:vless://@127.0.0.1:1#%E9%A6%99%E6%B8%AF%2001")
                                              << QStringLiteral("订阅中的分享链接均无法使用（vless: missing uuid）") << true;
    }
    void connectFailuresShowTheirText()
    {
        QFETCH(QString, line);
        QFETCH(QString, token);
        QFETCH(QString, form);
        QFETCH(QString, expected);
        QFETCH(bool, fetched);
        if (form.startsWith(QLatin1StringView("links:"))) {
            useSubscription(QStringLiteral("json"), form.mid(6));
        } else {
            useSubscription(form);
        }
        setSession(false, false, line == QLatin1StringView("line") ? lineJson(0) : line, token);
        if (token == QLatin1StringView("nope")) {
            addFault(R"({"kind":"status","path":"/api/v1/user/getSubscribe","status":500,"message":"busy"})");
        }

        const QString message = failureOf([&] { return m_controller->connect(); });

        QCOMPARE(message, expected);
        QCOMPARE(m_controller->errorMessage().value_or(QString()), message);
        QCOMPARE(m_controller->phase(), QStringLiteral("error"));
        QVERIFY(!m_controller->running());
        QVERIFY(!m_controller->connecting());
        QVERIFY(!m_controller->lastSubscribeBody());
        // Nothing reached the engine: these fail before the build is written.
        QVERIFY(!m_host->calls.contains(QStringLiteral("write_singbox_config")));
        QCOMPARE(m_host->calls.contains(QStringLiteral("passport_http")), fetched);
    }

    void hostFailureShowsTheFallbackText()
    {
        // Something else holds the engine's proxy port: the start fails in the host.
        QTcpServer squatter;
        // The server is a local variable, so it keeps the port until the case ends, through the
        // whole connect attempt.
        QVERIFY(squatter.listen(QHostAddress::LocalHost, 15490));
        const QString message = failureOf([&] { return m_controller->connect(); });
        QVERIFY2(message.startsWith(QStringLiteral("host: ")), qPrintable(message));
        QCOMPARE(m_controller->errorMessage().value_or(QString()), QStringLiteral("连接失败"));
        QCOMPARE(m_controller->phase(), QStringLiteral("error"));
        QVERIFY(!m_controller->running());
    }

private:
    QString connectFailureWithBody(ConnectionController &c, const QByteArray &body)
    {
        httpCall("POST", m_base + QStringLiteral("/__sim/settings"),
                 QJsonDocument(QJsonObject{{QStringLiteral("subscribe_body"), QString::fromUtf8(body)}}).toJson());
        const QString message = failureOf([&] { return c.connect(); });
        httpCall("POST", m_base + QStringLiteral("/__sim/settings"), R"({"subscribe_body":""})");
        return message;
    }

private slots:
    void engineRefusalShowsTheEngineReason()
    {
        // A subscription field the engine does not know, deeper than the
        // client's own table looks: the engine refuses the whole configuration
        // at once, and the user must read why, not a time-out.
        ConnectionController &c = makeController({.readinessMs = 60000});
        const QByteArray body = R"({"outbounds":[{"type":"vless","tag":"香港 01","server":"127.0.0.1","server_port":1,)"
                                R"("uuid":"bf000d23-0752-40b4-affe-68f7707a9661",)"
                                R"("transport":{"type":"ws","service_name":"x"}}]})";
        const QString message = connectFailureWithBody(c, body);
        QVERIFY2(message.contains(QStringLiteral("unknown field \"service_name\"")), qPrintable(message));
        QCOMPARE(c.errorMessage().value_or(QString()), message);
        QVERIFY(!m_engine->status().running);
        QVERIFY(proxyState().contains(QStringLiteral("webproxystate off")));
    }

    void unrunnableLineSaysWhy()
    {
        // The chosen line's own outbound is one the engine would refuse: it is
        // never handed over, and the text names the line and the reason.
        ConnectionController &c = makeController({.readinessMs = 60000});
        const QByteArray body = R"({"outbounds":[{"type":"vless","tag":"香港 01","server":"127.0.0.1","server_port":1,)"
                                R"("uuid":"bf000d23-0752-40b4-affe-68f7707a9661","filter":"x"}]})";
        const QString message = connectFailureWithBody(c, body);
        QVERIFY2(message.startsWith(QStringLiteral("线路「香港 01」无法使用：")), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("filter")), qPrintable(message));
        QCOMPARE(c.errorMessage().value_or(QString()), message);
        QVERIFY(!m_host->calls.contains(QStringLiteral("start_singbox")));
    }

    void slowSubscriptionEatsTheReadinessDeadline()
    {
        // The same rule with a shorter clock: the fetch takes longer than the
        // whole 3 s, so nothing is left for the engine.
        ConnectionController &c = makeController({.readinessMs = 3000});
        addFault(R"({"kind":"delay","path":"/api/v1/client/subscribe","delay_ms":3300})");
        // Had the deadline been taken after the fetch, the engine would have
        // made it in time and the connect would succeed.
        QCOMPARE(failureOf([&] { return c.connect(); }), QStringLiteral("连接超时"));
        QCOMPARE(c.phase(), QStringLiteral("error"));
        QCOMPARE(c.errorMessage().value_or(QString()), QStringLiteral("连接超时"));
        QVERIFY(!m_engine->status().running);
        QCOMPARE(m_host->calls.mid(m_host->calls.lastIndexOf(QStringLiteral("set_system_proxy")) + 1).filter(QStringLiteral("system_proxy")),
                 QStringList{"clear_system_proxy"});
        QVERIFY(proxyState().contains(QStringLiteral("webproxystate off")));
    }

    void disconnectDuringConnectWins()
    {
        ConnectionController &c = *m_controller;
        qputenv("VEXIL_STANDIN_READY_DELAY_MS", "1200");
        bool connectEnded = false;
        // Named, so the closure outlives the coroutine that refers to it.
        auto run = [&]() -> QCoro::Task<> {
            try {
                auto task = c.connect();
                co_await task;
            } catch (...) {
            }
            connectEnded = true;
        };
        // While the start is under way: a start no longer waits for anything
        // when no engine ran before, so the moment is taken at the command.
        std::shared_ptr<Outcome> disconnecting;
        m_host->at({QStringLiteral("start_singbox")}, false, [&] { disconnecting = launch([&c] { return c.disconnect(); }); });
        auto connecting = run();
        QTRY_VERIFY_WITH_TIMEOUT(disconnecting && disconnecting->ended, 10000);
        QCOMPARE(c.phase(), QStringLiteral("idle"));
        QTRY_VERIFY_WITH_TIMEOUT(connectEnded, 15000);
        settle(500);
        QCOMPARE(c.phase(), QStringLiteral("idle"));
        QVERIFY(!c.running());
        QVERIFY(!c.connecting());
        QVERIFY(!c.errorMessage());
        QVERIFY(!m_engine->status().running);
        // The overtaken connect never pointed the system at the stopped engine.
        QVERIFY(!m_host->calls.contains(QStringLiteral("set_system_proxy")));
    }

    void switchLineWhileIdleOnlyRecordsIt()
    {
        blockingWait(m_controller->switchLine(lineJson(2)));
        QCOMPARE(m_session->selectedLineJson(), lineJson(2));
        COMPARE_JSON(blockingWait(m_settings->get(app::keys::kSelectedLine)).value_or(nullptr), commands::Json(lineJson(2).toStdString()));
        QCOMPARE(m_controller->phase(), QStringLiteral("idle"));
        // The filter matches any call with "singbox" in its name, so neither writing a
        // configuration nor starting or stopping the engine is allowed.
        QCOMPARE(m_host->calls.filter(QStringLiteral("singbox")), QStringList{});
    }

    void switchLineUsesTheSelectorWithoutARestart()
    {
        ConnectionController &c = *m_controller;
        QVERIFY(connectOrExplain(c));
        // The process id is the proof that there was no restart: the same id before and after
        // means the same engine. The check for a positive value keeps two failed lookups from
        // passing as equal.
        const qint64 pid = enginePid();
        QVERIFY(pid > 0);
        m_host->calls.clear();

        blockingWait(c.switchLine(lineJson(1)));
        QCOMPARE(c.phase(), QStringLiteral("connected"));
        QVERIFY(c.running());
        QCOMPARE(enginePid(), pid);
        QVERIFY(!m_host->calls.contains(QStringLiteral("start_singbox")));
        QVERIFY(!m_host->calls.contains(QStringLiteral("stop_singbox")));
        // The selector's member carries a flag the line's name lacks.
        QVERIFY(containedNameMatch(selectorNow(), m_lines.at(1).name));
        QCOMPARE(m_session->selectedLineJson(), lineJson(1));
    }

    void switchLineFallsBackToARestart()
    {
        // The locked selector refuses the switch on the running engine, and the short API limit
        // makes the controller give up on it soon and restart instead.
        ConnectionController &c = makeController({.apiLimitMs = 1200});
        qputenv("VEXIL_STANDIN_SELECTOR_LOCKED", "1");
        QVERIFY(connectOrExplain(c));
        const qint64 pid = enginePid();
        const QString body = c.lastSubscribeBody().value_or(QString());

        blockingWait(c.switchLine(lineJson(3)));
        QCOMPARE(c.phase(), QStringLiteral("connected"));
        QVERIFY(c.running());
        QVERIFY(!c.errorMessage());
        const qint64 newPid = enginePid();
        // The new id must be positive as well as different, otherwise an engine that is simply
        // gone could pass for a restarted one.
        QVERIFY(newPid > 0 && newPid != pid);
        // No second fetch: the body of the running engine is reused.
        QCOMPARE(c.lastSubscribeBody().value_or(QString()), body);
        QCOMPARE(m_host->calls.count(QStringLiteral("passport_http")), 1);
        // The new engine starts on the new line as its default member.
        QVERIFY(containedNameMatch(selectorNow(), m_lines.at(3).name));
        QCOMPARE(m_session->selectedLineJson(), lineJson(3));
    }

    void globalModeGoesThroughTheControllerApi()
    {
        ConnectionController &c = *m_controller;
        QVERIFY(connectOrExplain(c));
        const qint64 pid = enginePid();
        m_host->calls.clear();
        // Both directions use the running engine. The id and the absence of start_singbox show
        // that turning global mode on did not rebuild it.
        blockingWait(c.applyGlobalMode(true));
        QCOMPARE(c.phase(), QStringLiteral("connected"));
        QCOMPARE(blockingWait(c.api().readMode()).value_or(QString()).toLower(), QStringLiteral("global"));
        QCOMPARE(enginePid(), pid);
        QVERIFY(!m_host->calls.contains(QStringLiteral("start_singbox")));

        blockingWait(c.applyGlobalMode(false));
        QCOMPARE(blockingWait(c.api().readMode()).value_or(QString()).toLower(), QStringLiteral("rule"));
    }

    void globalModeWhileIdleWaitsForTheNextConnect()
    {
        blockingWait(m_controller->applyGlobalMode(true));
        QCOMPARE(m_controller->phase(), QStringLiteral("idle"));
        // The whole record must be empty: without an engine, a mode change asks nothing of the
        // host.
        QVERIFY(m_host->calls.isEmpty());
    }

    void tunModeRestartsOnTheTunControllerPort_data()
    {
        connectRunsThePhasesAndPointsTheSystemProxyAtTheEngine_data();
    }
    void tunModeRestartsOnTheTunControllerPort()
    {
        QFETCH(QString, form);
        useSubscription(form);
        ConnectionController &c = *m_controller;
        QVERIFY(connectOrExplain(c));
        QSignalSpy portChanges(&c, &ConnectionController::controllerPortChanged);
        m_host->calls.clear();

        blockingWait(m_session->setTunMode(true));
        blockingWait(c.applyTunMode(true));
        QCOMPARE(c.phase(), QStringLiteral("connected"));
        QVERIFY(c.running());
        QCOMPARE(c.controllerPort(), 9091);
        QCOMPARE(c.trafficUrl(), QStringLiteral("ws://127.0.0.1:9091/traffic?token=") + writtenSecret());
        QCOMPARE(portChanges.size(), 1);
        // Started through the elevated run, and the system proxy taken back.
        QVERIFY(test::readAll(m_fakeState + QStringLiteral("/calls.log")).contains("osascript\t-e"));
        QVERIFY(m_host->calls.contains(QStringLiteral("clear_system_proxy")));
        QVERIFY(!m_host->calls.contains(QStringLiteral("set_system_proxy")));
        // The controller answers on 9091, and the line choice went there too.
        QVERIFY(blockingWait(c.api().readMode()).has_value());
        QVERIFY(containedNameMatch(selectorNow(), m_lines.at(0).name));

        // Mode changes now go to 9091 as well.
        blockingWait(c.applyGlobalMode(true));
        QCOMPARE(blockingWait(c.api().readMode()).value_or(QString()).toLower(), QStringLiteral("global"));

        blockingWait(m_session->setTunMode(false));
        blockingWait(c.applyTunMode(false));
        QCOMPARE(c.controllerPort(), 9090);
        QVERIFY(blockingWait(c.api().readMode()).has_value());
    }

    // On Linux the connection points the desktop's proxy settings at the
    // engine as well, and the disconnect gives the user theirs back.
    void onALinuxDesktopTheDesktopProxyFollowsTheConnection()
    {
        test::DesktopSession session("GNOME");
        const QString before = test::DesktopSession::view();
        sysproxy::SystemProxy desktopProxy(platform::Os::Other); // the real gsettings and KDE tools
        desktopProxy.registerCommands(m_host->inner);
        // The guard puts the fixture's proxy commands back even when a check returns early. It is
        // declared after desktopProxy and so runs before that object is destroyed, which leaves no
        // command registered on a dead object.
        const auto macToolsAgain = qScopeGuard([this] { m_proxy->registerCommands(m_host->inner); });
        ControllerConfig onLinux = config();
        onLinux.isMac = false;
        m_controller = std::make_unique<ConnectionController>(m_host->outer, *m_panel, *m_session, onLinux);
        // The reference is taken after the replacement, since the assignment above destroys the
        // controller the fixture had made.
        ConnectionController &c = *m_controller;

        QVERIFY(connectOrExplain(c));
        const QStringList calls = m_host->calls;
        QVERIFY(calls.indexOf(QStringLiteral("set_system_proxy")) > calls.indexOf(QStringLiteral("start_singbox")));
        // gsettings prints text values with their single quotes and numbers without, hence
        // 'manual' but a bare 15490.
        QCOMPARE(test::DesktopSession::gnome(QString(), QStringLiteral("mode")), QStringLiteral("'manual'"));
        QCOMPARE(test::DesktopSession::gnome(QStringLiteral(".http"), QStringLiteral("host")), QStringLiteral("'127.0.0.1'"));
        QCOMPARE(test::DesktopSession::gnome(QStringLiteral(".http"), QStringLiteral("port")), QStringLiteral("15490"));
        QVERIFY(desktopProxy.enabledByUs());

        blockingWait(c.disconnect());
        QVERIFY(m_host->calls.contains(QStringLiteral("clear_system_proxy")));
        // Comparing the whole view with the one taken at the start also catches a setting that was
        // changed and not given back, beyond the three read above.
        QCOMPARE(test::DesktopSession::view(), before);
        QVERIFY(!desktopProxy.enabledByUs());
    }

    void refreshStatusFollowsTheEngine()
    {
        // Without new starts, so that only the engine's end and the status count.
        ConnectionController &c = makeController({.restartDelaysMs = {}});
        QVERIFY(connectOrExplain(c));
        blockingWait(c.refreshStatus());
        QVERIFY(c.running());
        const qint64 pid = m_engine->status().pid.value_or(0);
        QVERIFY(pid > 0);
        ::kill(pid_t(pid), SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(!m_engine->status().running, 5000);
        blockingWait(c.refreshStatus());
        QVERIFY(!c.running());
        // The engine's own end was told at once, with nothing left pointing at it.
        QCOMPARE(c.phase(), QStringLiteral("error"));
        QVERIFY2(c.errorMessageText().startsWith(QStringLiteral("连接已断开：")), qPrintable(c.errorMessageText()));
        QTRY_VERIFY_WITH_TIMEOUT(proxyState().contains(QStringLiteral("webproxystate off")), 5000);
    }

    // The configuration is built for the release the host finds in its engine
    // folder: a key only 1.13 knows keeps its line with a 1.13 engine, and
    // leaves that line out for a 1.12 one, which would refuse the whole file.
    void buildsForTheEngineTheHostFinds_data()
    {
        QTest::addColumn<QByteArray>("release");
        QTest::addColumn<bool>("kept");
        QTest::newRow("1.14 engine") << QByteArray("1.14") << true;
        QTest::newRow("1.13 engine") << QByteArray("1.13") << true;
        QTest::newRow("1.12 engine") << QByteArray("1.12") << false;
    }
    void buildsForTheEngineTheHostFinds()
    {
        QFETCH(QByteArray, release);
        QFETCH(bool, kept);
        // A binary of its own: the host asks each file once.
        QTemporaryDir engineDir;
        QVERIFY(QFile::copy(QString::fromLocal8Bit(qgetenv("VEXIL_BIN_DIR")) + QStringLiteral("/sing-box"),
                            engineDir.filePath(QStringLiteral("sing-box"))));
        qputenv("VEXIL_STANDIN_VERSION", release);
        const auto unset = qScopeGuard([] { qunsetenv("VEXIL_STANDIN_VERSION"); });

        const QString other = m_lines.at(2).name;
        Json document = Json::parse(blockingWait(panel::fetchClientSubscribe(*m_panel, m_session->clientToken())).toStdString());
        for (Json &outbound : document["outbounds"]) {
            if (nameMatch(QString::fromStdString(outbound.value("tag", "")), other)) {
                outbound["tcp_keep_alive"] = "30s";
            }
        }
        useSubscription(QStringLiteral("json"), QString::fromStdString(document.dump()));

        const platform::SystemTools tools = test::fakeSystemTools();
        commands::HostCommands host;
        engine::EngineEnvironment env{*m_paths, tools, engineDir.path(), QString::fromLocal8Bit(qgetenv("VEXIL_BIN_DIR")),
                                      9090, 15490, [] { return 501u; }, [] { return QCoreApplication::applicationPid(); }};
        env.tunRunBase = m_home.filePath(QStringLiteral("run"));
        engine::EngineSupervisor engine(env);
        engine.registerCommands(host);
        sysproxy::SystemProxy proxy(platform::Os::MacOS, tools);
        proxy.registerCommands(host);
        ConnectionController c(host, *m_panel, *m_session, config());
        const auto stop = qScopeGuard([&] {
            try {
                blockingWait(c.disconnect());
            } catch (...) {
            }
            engine.endEnginesAtExit();
        });
        QVERIFY(connectOrExplain(c));

        const Json written = Json::parse(test::readAll(QDir(*m_paths->appDataDir()).filePath(QStringLiteral("config.json"))));
        bool found = false;
        for (const Json &outbound : written["outbounds"]) {
            if (outbound.contains("tcp_keep_alive")) {
                found = true;
                QVERIFY(nameMatch(QString::fromStdString(outbound.value("tag", "")), other));
            }
        }
        QCOMPARE(found, kept);
    }
};

// The controller's coroutines and timers need an event loop but no windows, so a QCoreApplication
// is enough and the test runs without a display.
QTEST_GUILESS_MAIN(TestConnectionController)
#include "tst_connection_controller.moc"
