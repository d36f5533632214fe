// The connection controller when operations overlap or a mode change fails
// half-way: a disconnect overtakes whatever runs, an older start never outlives
// a newer connect, and the state always says what really runs.

#include "connection_fixture.h"

class TestConnectionRaces : public ConnectionFixture {
    Q_OBJECT

private slots:
    void failedTunModeRestoresTheSwitch_data()
    {
        QTest::addColumn<bool>("proxyModeReturns");
        QTest::newRow("back in proxy mode") << true;
        // The system proxy cannot be set again, so proxy mode cannot come back.
        QTest::newRow("proxy mode cannot come back") << false;
    }
    void failedTunModeRestoresTheSwitch()
    {
        QFETCH(bool, proxyModeReturns);
        ConnectionController &c = *m_controller;
        QVERIFY(connectOrExplain(c));
        // The administrator dialog is cancelled; the start stops the proxy-mode
        // engine before it asks.
        QVERIFY(test::writeFile(m_fakeState + QStringLiteral("/osascript-cancel"), ""));
        if (!proxyModeReturns) {
            QVERIFY(test::writeFile(m_fakeState + QStringLiteral("/fail"), "networksetup\t-setwebproxy\t\n"));
        }
        blockingWait(m_session->setTunMode(true));
        const QString message = failureOf([&] { return c.applyTunMode(true); });
        QFile::remove(m_fakeState + QStringLiteral("/osascript-cancel"));
        QFile::remove(m_fakeState + QStringLiteral("/fail"));
        QVERIFY2(message.startsWith(QStringLiteral("host: ")), qPrintable(message));
        QCOMPARE(c.errorMessage().value_or(QString()), QStringLiteral("切换 TUN 模式失败"));
        QCOMPARE(c.phase(), QStringLiteral("error"));
        QVERIFY(!c.connecting());
        QVERIFY(!m_session->tunMode());
        COMPARE_JSON(blockingWait(m_settings->get(app::keys::kTunMode)).value_or(nullptr), commands::Json(false));

        // Never "connected" over nothing: the screen says what runs.
        QCOMPARE(c.running(), m_engine->status().running);
        if (proxyModeReturns) {
            QVERIFY(c.running());
            QCOMPARE(engineProcesses().size(), 1);
            QCOMPARE(c.controllerPort(), 9090);
            QCOMPARE(blockingWait(c.api().readMode()).value_or(QString()).toLower(), QStringLiteral("rule"));
            QVERIFY2(proxyState().contains(QStringLiteral("webproxy 127.0.0.1:15490")), qPrintable(proxyState()));
            QVERIFY2(proxyState().contains(QStringLiteral("webproxystate on")), qPrintable(proxyState()));
            QCOMPARE(proxiedStatus(), 204);
        } else {
            QVERIFY(!c.running());
            QTRY_VERIFY_WITH_TIMEOUT(engineProcesses().isEmpty(), 5000);
            QVERIFY2(proxyState().contains(QStringLiteral("webproxystate off")), qPrintable(proxyState()));
        }
    }

    void unconfirmedModeAfterARebuildKeepsTheRunningEngine()
    {
        // An engine already up, found by a controller whose API calls get no
        // time at all: the mode cannot be confirmed before or after the rebuild.
        QVERIFY(connectOrExplain(*m_controller));
        ConnectionController &c = makeController({.apiLimitMs = 0});
        blockingWait(c.refreshStatus());
        QVERIFY(c.running());
        // The home screen asks for the status while the rebuild's start has the
        // old engine down.
        m_host->at({QStringLiteral("start_singbox")}, false,
                   [&] { QTimer::singleShot(300, &c, [&c] { auto asking = c.refreshStatus(); Q_UNUSED(asking); }); });
        blockingWait(m_session->setClashGlobal(true));
        const QString message = failureOf([&] { return c.applyGlobalMode(true); });
        QCOMPARE(message, QStringLiteral("切换代理模式为 Global 失败，请断开后重连"));
        QVERIFY(m_host->calls.contains(QStringLiteral("start_singbox")));
        QCOMPARE(c.errorMessage().value_or(QString()), message);
        QCOMPARE(c.phase(), QStringLiteral("error"));

        // The rebuilt engine carries the traffic and the screen offers to disconnect it.
        QVERIFY(c.running());
        QVERIFY(!c.connecting());
        QVERIFY(m_engine->status().running);
        QCOMPARE(engineProcesses().size(), 1);
        QVERIFY2(proxyState().contains(QStringLiteral("webproxy 127.0.0.1:15490")), qPrintable(proxyState()));
        QVERIFY2(proxyState().contains(QStringLiteral("webproxystate on")), qPrintable(proxyState()));
        QCOMPARE(proxiedStatus(), 204);

        blockingWait(c.disconnect());
        verifyAllStopped(c);
    }

    void disconnectOvertakesARestart_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("answered");
        const QStringList starting{QStringLiteral("start_singbox")};
        const QStringList comingUp{QStringLiteral("start_singbox"), QStringLiteral("singbox_status")};
        // Before the engine exists, so the disconnect's own stop misses it.
        QTest::newRow("line switch: engine starting") << QStringLiteral("line switch") << starting << false;
        // Up, with the system proxy still to be set.
        QTest::newRow("line switch: engine started") << QStringLiteral("line switch") << starting << true;
        // Up and proxied; readiness and the controller API still to come.
        QTest::newRow("global mode: engine coming up") << QStringLiteral("global mode") << comingUp << false;
        // The TUN engine is started and stopped through the administrator's wrapper.
        QTest::newRow("TUN mode: engine starting") << QStringLiteral("TUN mode") << starting << false;
    }

    void disconnectOvertakesARestart()
    {
        QFETCH(QString, operation);
        QFETCH(QStringList, steps);
        QFETCH(bool, answered);
        ConnectionController *c = m_controller.get();
        std::function<QCoro::Task<>()> restart;
        if (operation == QLatin1StringView("line switch")) {
            // The selector refuses the hot switch: the new line needs a restart.
            c = &makeController({.apiLimitMs = 500});
            qputenv("VEXIL_STANDIN_SELECTOR_LOCKED", "1");
            QVERIFY(connectOrExplain(*c));
            restart = [c, line = lineJson(3)] { return c->switchLine(line); };
        } else if (operation == QLatin1StringView("global mode")) {
            // The controller API cannot set the mode: a rebuild carries it.
            QVERIFY(connectOrExplain(*c));
            c = &makeController({.apiLimitMs = 0});
            blockingWait(c->refreshStatus());
            QVERIFY(c->running());
            blockingWait(m_session->setClashGlobal(true));
            restart = [c] { return c->applyGlobalMode(true); };
        } else {
            QVERIFY(connectOrExplain(*c));
            blockingWait(m_session->setTunMode(true));
            restart = [c] { return c->applyTunMode(true); };
        }
        QVERIFY2(proxyState().contains(QStringLiteral("webproxystate on")), qPrintable(proxyState()));

        std::shared_ptr<Outcome> disconnecting;
        m_host->at(steps, answered, [&] { disconnecting = launch([c] { return c->disconnect(); }); });
        const std::shared_ptr<Outcome> restarting = launch(restart);
        QTRY_VERIFY_WITH_TIMEOUT(restarting->ended, 30000);
        QVERIFY2(disconnecting, "the restart never reached the moment");
        QTRY_VERIFY_WITH_TIMEOUT(disconnecting->ended, 30000);
        // Overtaken: it ends quietly and leaves the state to the disconnect.
        QCOMPARE(restarting->failure, QString());
        QCOMPARE(disconnecting->failure, QString());
        verifyAllStopped(*c);
    }

    void olderStartNeverOutlivesANewerConnect()
    {
        ConnectionController &c = *m_controller;
        // Connect A, and while its start is under way: disconnect, then connect B
        // on another line. B's start must not run beside A's (A's engine would
        // hold the ports B waits for), and A, overtaken by the disconnect, must
        // take its own engine down without touching B's.
        std::shared_ptr<Outcome> disconnecting;
        std::shared_ptr<Outcome> second;
        m_host->at({QStringLiteral("start_singbox")}, false, [&] {
            disconnecting = launch([&c] { return c.disconnect(); });
            setSession(false, false, lineJson(2));
            second = launch([&c] { return c.connect(); });
        });
        const std::shared_ptr<Outcome> first = launch([&c] { return c.connect(); });
        QTRY_VERIFY_WITH_TIMEOUT(first->ended, 30000);
        QVERIFY(second && disconnecting);
        QTRY_VERIFY_WITH_TIMEOUT(second->ended && disconnecting->ended, 30000);
        QCOMPARE(first->failure, QString());
        QCOMPARE(disconnecting->failure, QString());
        QCOMPARE(second->failure, QString());
        settle(500);

        QCOMPARE(c.phase(), QStringLiteral("connected"));
        QVERIFY(c.running());
        QVERIFY(!c.connecting());
        // One engine, the supervisor's own, running B's configuration.
        const QList<qint64> engines = engineProcesses();
        QCOMPARE(engines.size(), 1);
        QCOMPARE(engines.first(), enginePid());
        QVERIFY2(containedNameMatch(selectorNow(), m_lines.at(2).name), qPrintable(selectorNow()));
        QVERIFY2(proxyState().contains(QStringLiteral("webproxy 127.0.0.1:15490")), qPrintable(proxyState()));
        QVERIFY2(proxyState().contains(QStringLiteral("webproxystate on")), qPrintable(proxyState()));
        QCOMPARE(proxiedStatus(), 204);
    }

};

QTEST_GUILESS_MAIN(TestConnectionRaces)
#include "tst_connection_races.moc"
