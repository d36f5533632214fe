// What the engine's controller is asked on every road to a running engine, and
// what the connection does when the engine ends by itself or the network
// changes under it.

#include "connection_fixture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>

#include <csignal>

class TestConnectionRecovery : public ConnectionFixture {
    Q_OBJECT

    QString requestLog() const { return m_home.filePath(QStringLiteral("controller-requests.log")); }
    // The names every selector choice carried, in order.
    QStringList chosenNames() const
    {
        QStringList names;
        for (const QByteArray &line : test::readAll(requestLog()).split('\n')) {
            if (!line.startsWith("PUT /proxies/proxy-selector ")) {
                continue;
            }
            const QByteArray body = line.mid(qsizetype(sizeof "PUT /proxies/proxy-selector ") - 1);
            names << QJsonDocument::fromJson(body).object().value(QStringLiteral("name")).toString(QStringLiteral("<no name>"));
        }
        return names;
    }
    int selectorReads() const { return int(test::readAll(requestLog()).count("GET /proxies \n")); }
    void killEngine(qint64 pid) { ::kill(pid_t(pid), SIGKILL); }
    static QString fakeTool(const QString &name) { return QString::fromLocal8Bit(qgetenv("VEXIL_FAKES_DIR")) + u'/' + name; }
    void recordRequests()
    {
        QFile::remove(requestLog());
        qputenv("VEXIL_STANDIN_REQUEST_LOG", requestLog().toLocal8Bit());
    }

private slots:
    // The selector is only ever asked for the chosen line's own tag: an empty
    // or foreign name leaves the user on another line, or retries until the
    // limit runs out while the screen says "连接中…".
    void everyLineChoiceNamesTheChosenLine_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<bool>("choiceSent"); // whether the selector had to be told at all
        QTest::newRow("connect") << QStringLiteral("connect") << false;
        QTest::newRow("connect in TUN mode") << QStringLiteral("connect-tun") << false;
        QTest::newRow("line switch on the running engine") << QStringLiteral("switch") << true;
        QTest::newRow("line switch by restart") << QStringLiteral("switch-restart") << false;
        QTest::newRow("mode change by rebuild") << QStringLiteral("rebuild") << false;
    }
    void everyLineChoiceNamesTheChosenLine()
    {
        QFETCH(QString, road);
        QFETCH(bool, choiceSent);
        recordRequests();
        ConnectionController &c = makeController({.apiLimitMs = 1500});
        setSession(false, road == QLatin1StringView("connect-tun"));
        QVERIFY(connectOrExplain(c));
        int line = 0;
        if (road == QLatin1StringView("switch") || road == QLatin1StringView("switch-restart")) {
            if (road == QLatin1StringView("switch-restart")) {
                qputenv("VEXIL_STANDIN_SELECTOR_LOCKED", "1"); // the running engine refuses: a restart follows
                QFile::remove(requestLog());
            }
            line = 2;
            blockingWait(c.switchLine(lineJson(line)));
        } else if (road == QLatin1StringView("rebuild")) {
            blockingWait(m_session->setTunMode(true));
            blockingWait(c.applyTunMode(true));
        }
        QCOMPARE(c.phase(), QStringLiteral("connected"));
        const QString tag = selectorTag(m_lines.at(line), c.lastSubscribeBody().value_or(QString()));
        QVERIFY(!tag.isEmpty());

        QStringList names = chosenNames();
        if (road == QLatin1StringView("switch-restart")) {
            // The locked engine saw the new tag and refused it; the new one needed no telling.
            QVERIFY2(!names.isEmpty(), qPrintable(QString::fromUtf8(test::readAll(requestLog()))));
            names.removeAll(tag);
            QVERIFY2(names.isEmpty(), qPrintable(names.join(u',')));
        } else {
            QCOMPARE(names, choiceSent ? QStringList{tag} : QStringList{});
        }
        // The choice was read back from the engine that runs now.
        QVERIFY(selectorReads() >= 1);
        QCOMPARE(selectorNow(), tag);
    }

    // The engine dies under a settled connection: nothing on the machine may
    // point at its dead port for long, and the connection comes back by itself.
    void anEngineThatEndsByItselfIsStartedAgain()
    {
        ConnectionController &c = makeController({.restartDelaysMs = {300, 300, 300}});
        QVERIFY(connectOrExplain(c));
        const qint64 pid = enginePid();
        QVERIFY(pid > 0);
        QVERIFY(proxyState().contains(QStringLiteral("webproxystate on")));

        killEngine(pid);
        QTRY_VERIFY_WITH_TIMEOUT(c.reconnecting(), 5000);
        QVERIFY(!c.running());
        QVERIFY(c.connecting());
        QVERIFY2(c.errorMessageText().startsWith(QStringLiteral("连接已断开：")), qPrintable(c.errorMessageText()));
        QTRY_VERIFY2_WITH_TIMEOUT(proxyState().contains(QStringLiteral("webproxystate off")), qPrintable(proxyState()), 5000);

        QTRY_VERIFY_WITH_TIMEOUT(c.running() && !c.connecting(), 15000);
        QCOMPARE(c.phase(), QStringLiteral("connected"));
        QVERIFY(!c.reconnecting());
        QVERIFY(!c.errorMessage());
        QVERIFY(enginePid() > 0 && enginePid() != pid);
        QVERIFY2(proxyState().contains(QStringLiteral("webproxystate on")), qPrintable(proxyState()));
        QVERIFY(containedNameMatch(selectorNow(), m_lines.at(0).name));
        QCOMPARE(proxiedStatus(), 204);
    }

    // Every new start fails too: after the last one the screen says what was
    // lost, and nothing is left running or pointing at the engine.
    void anEngineThatKeepsEndingStaysDisconnectedWithTheReason()
    {
        ConnectionController &c = makeController({.apiLimitMs = 600, .restartDelaysMs = {100, 100, 100}});
        QVERIFY(connectOrExplain(c));
        const qint64 pid = enginePid();
        // Every engine started from now on stops at once with the engine's own words.
        qputenv("VEXIL_STANDIN_EXIT_AFTER_MS", "0");
        qputenv("VEXIL_STANDIN_STDERR_LINE", "FATAL[0000] start service: initialize outbound[0]: test says no");
        m_host->calls.clear();
        killEngine(pid);
        QTRY_VERIFY_WITH_TIMEOUT(c.reconnecting(), 5000);
        const QString lost = c.errorMessageText();
        QVERIFY2(lost.startsWith(QStringLiteral("连接已断开：")), qPrintable(lost));

        QTRY_VERIFY_WITH_TIMEOUT(!c.connecting(), 30000);
        QVERIFY(!c.running());
        QVERIFY(!c.reconnecting());
        QCOMPARE(c.phase(), QStringLiteral("error"));
        QCOMPARE(c.errorMessageText(), lost);
        QCOMPARE(m_host->calls.count(QStringLiteral("start_singbox")), 3);
        QTRY_VERIFY_WITH_TIMEOUT(!m_engine->status().running, 5000);
        QVERIFY2(proxyState().contains(QStringLiteral("webproxystate off")), qPrintable(proxyState()));
        qunsetenv("VEXIL_STANDIN_STDERR_LINE");
    }

    // The user's disconnect while the engine is being brought back ends that.
    void aDisconnectEndsTheRestarts()
    {
        ConnectionController &c = makeController({.restartDelaysMs = {1500, 1500, 1500}});
        QVERIFY(connectOrExplain(c));
        m_host->calls.clear();
        killEngine(enginePid());
        QTRY_VERIFY_WITH_TIMEOUT(c.reconnecting(), 5000);
        blockingWait(c.disconnect());
        QVERIFY(!c.reconnecting());
        settle(2500);
        QVERIFY(!m_host->calls.contains(QStringLiteral("start_singbox")));
        verifyAllStopped(c);
    }

    // After sleep or a network change the connection is checked: a service
    // whose proxy was switched off behind the client's back is switched on
    // again, a service that appeared meanwhile is set too, and the disconnect
    // gives both back.
    void aNetworkChangePutsTheSystemProxyBack()
    {
        ConnectionController &c = *m_controller;
        QVERIFY(connectOrExplain(c));
        QProcess::execute(fakeTool(QStringLiteral("networksetup")),
                          {QStringLiteral("-setwebproxystate"), QStringLiteral("Wi-Fi"), QStringLiteral("off")});
        QVERIFY(test::writeFile(m_fakeState + QStringLiteral("/services"), "Wi-Fi\nUSB LAN\n"));
        const auto oneService = qScopeGuard([this] { test::writeFile(m_fakeState + QStringLiteral("/services"), "Wi-Fi\n"); });
        QVERIFY(proxyState().contains(QStringLiteral("webproxystate off")));
        m_host->calls.clear();

        commands::Json reason = commands::Json::object();
        reason["reason"] = "wake";
        m_host->inner.post(QStringLiteral("network_changed"), reason);
        QTRY_VERIFY2_WITH_TIMEOUT(proxyState().contains(QStringLiteral("webproxystate on")), qPrintable(proxyState()), 2000);
        const auto usb = [this] { return QString::fromUtf8(test::readAll(m_fakeState + QStringLiteral("/proxy/USB LAN"))); };
        QTRY_VERIFY2_WITH_TIMEOUT(usb().contains(QStringLiteral("webproxy 127.0.0.1:15490"))
                                      && usb().contains(QStringLiteral("webproxystate on")),
                                  qPrintable(usb()), 2000);
        QVERIFY(m_host->calls.contains(QStringLiteral("singbox_status")));
        QVERIFY(c.running());
        QVERIFY(!c.connecting());

        blockingWait(c.disconnect());
        verifyAllStopped(c);
        const QString usbAfter = QString::fromUtf8(test::readAll(m_fakeState + QStringLiteral("/proxy/USB LAN")));
        QVERIFY2(!usbAfter.contains(QStringLiteral("state on")), qPrintable(usbAfter));
    }

    // An engine we stop ourselves is no loss: nothing restarts it.
    void aStopOfOurOwnIsNoLoss()
    {
        ConnectionController &c = makeController({.restartDelaysMs = {100, 100, 100}});
        QVERIFY(connectOrExplain(c));
        m_host->calls.clear();
        blockingWait(c.disconnect());
        settle(600);
        QVERIFY(!m_host->calls.contains(QStringLiteral("start_singbox")));
        QVERIFY(!c.errorMessage());
        verifyAllStopped(c);
    }
};

QTEST_GUILESS_MAIN(TestConnectionRecovery)
#include "tst_connection_recovery.moc"
