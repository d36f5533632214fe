// The main screen's check of the current line and its refresh, on the same
// real parts as the line list.

#include "lines_fixture.h"

// Each test puts a HomeModel on the fixture's UI, gives it check settings tied to a ProbeLog, and
// calls shown(). The card's text gives the verdict, and the log's started list tells how many
// probes it took, which the text alone would hide.
class TestHomeLineCheck : public LinesFixture {
    Q_OBJECT

private slots:
    // ---- The current-line check of the main screen ------------------------------------------

    void currentLineCheck_data()
    {
        QTest::addColumn<bool>("picked"); // came back from the line list with the line
        QTest::addColumn<bool>("answers");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<int>("attempts");
        QTest::newRow("picked, the line answers at once") << true << true << QStringLiteral("可用") << 1;
        // The verdict may come only after the third failed attempt, so one lost probe does not
        // mark the line.
        QTest::newRow("picked, a closed line: three attempts") << true << false << QStringLiteral("不确定可用") << 3;
        // No line key is handed over here: being shown while connected is enough to start a single
        // check.
        QTest::newRow("back while connected: one check") << false << true << QStringLiteral("可用") << 1;
    }
    void currentLineCheck()
    {
        QFETCH(bool, picked);
        QFETCH(bool, answers);
        QFETCH(QString, verdict);
        QFETCH(int, attempts);
        // The engine has to run before the model is shown, because without a connection no check
        // starts.
        QVERIFY(connectEngine());
        const Line line = m_lines.first();
        setListening(line.id, answers);
        auto log = std::make_shared<ProbeLog>();
        home::HomeModel home(*m_ui);
        // Set before shown(), which starts the check right away.
        home.setLineCheckSettings(checkSettings(log));

        QVariantMap back = {{QStringLiteral("tab"), QStringLiteral("home")}};
        if (picked) {
            // The key in the route's state is the request for a check. The model has to remove it,
            // or coming back to this entry would ask again.
            back.insert(QStringLiteral("urlTestLineKey"), line.key().text());
        }
        m_ui->router().navigate(QStringLiteral("/"), back, true);
        home.shown(m_ui->router().state());
        // Read straight after shown() without returning to the event loop, so the card must say
        // "testing" from its first drawing.
        QCOMPARE(home.checkText(), QStringLiteral("检测中…"));
        QVERIFY(home.checkTesting());
        // Taken: the entry no longer asks for a check.
        QTRY_COMPARE(m_ui->router().state(), (QVariantMap{{QStringLiteral("tab"), QStringLiteral("home")}}));

        // Leaves time for all three attempts of the closed line.
        QTRY_COMPARE_WITH_TIMEOUT(home.checkText(), verdict, 15000);
        QCOMPARE(log->started.size(), attempts);
        QVERIFY(home.lineAccessibleLabel().contains(QStringLiteral("，URL 检测") + verdict));
    }

    // Makes two checks overlap: the first probe is held, the periodic check starts a second one
    // that succeeds, and then the first is let go to fail. Its late result must not replace the
    // newer verdict.
    void newerLineCheckWins()
    {
        QVERIFY(connectEngine());
        auto log = std::make_shared<ProbeLog>();
        // Keeps the first probe waiting until released is set.
        log->holdFirst = true;
        home::HomeModel home(*m_ui);
        home::LineCheckSettings settings = checkSettings(log);
        // One attempt each: a stale check that failed would otherwise give its verdict at once.
        settings.attempts = 1;
        // Short enough for the second check to start while the first is still held.
        settings.periodMs = 200;
        home.setLineCheckSettings(settings);

        home.shown(); // connected: one check, whose probe is held
        QTRY_COMPARE_WITH_TIMEOUT(log->started.size(), 1, 5000);
        // The periodic check asks again while the first still waits.
        QTRY_COMPARE_WITH_TIMEOUT(log->started.size(), 2, 5000);
        // Stops further periodic checks. A third one could restore the good verdict and so hide a
        // wrong one left by the older check.
        settings.periodMs = 300000;
        home.setLineCheckSettings(settings);
        QTRY_COMPARE_WITH_TIMEOUT(home.checkText(), QStringLiteral("可用"), 5000);

        log->released = true; // the older check fails now, too late to count
        QTRY_VERIFY_WITH_TIMEOUT(log->heldDone, 5000);
        // The held probe is done, but its result may still have to travel to the model, so the
        // event loop gets a moment before the text is checked.
        QTest::qWait(100);
        QCOMPARE(home.checkText(), QStringLiteral("可用"));
    }

    void lineCheckWaitsForTheEngine_data()
    {
        QTest::addColumn<bool>("connecting");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<int>("probes");
        QTest::newRow("picked while connecting: checked once connected") << true << QStringLiteral("可用") << 1;
        QTest::newRow("picked while disconnected: no status") << false << QString() << 0;
    }
    void lineCheckWaitsForTheEngine()
    {
        QFETCH(bool, connecting);
        QFETCH(QString, verdict);
        QFETCH(int, probes);
        auto log = std::make_shared<ProbeLog>();
        home::HomeModel home(*m_ui);
        home.setLineCheckSettings(checkSettings(log));
        std::optional<QCoro::Task<>> connectingTask;
        m_engineTouched = true;
        if (connecting) {
            // The task is kept instead of awaited, so the model can be shown while the connection
            // is still being made.
            connectingTask.emplace(controller().connect());
            QVERIFY(controller().connecting());
        }
        // Every text the line card could draw, from the showing on.
        QStringList seen;
        // Recording each change catches a "testing" text that appears only briefly, which polling
        // would miss.
        connect(&home, &home::HomeModel::lineChanged, &home, [&seen, &home] { seen << home.checkText(); });
        m_ui->router().navigate(QStringLiteral("/"), {{QStringLiteral("urlTestLineKey"), m_lines.first().key().text()}},
                                true);
        home.shown(m_ui->router().state());
        seen << home.checkText();
        if (!connecting) {
            // Nothing to check without an engine: not even a moment of "testing".
            QTest::qWait(200);
            QVERIFY2(!seen.contains(QStringLiteral("检测中…")), qPrintable(seen.join(u'|')));
        }
        if (connecting) {
            QCOMPARE(home.checkText(), QStringLiteral("检测中…"));
            QTRY_VERIFY_WITH_TIMEOUT(!controller().connecting(), 30000);
            QVERIFY(controller().running());
        }
        QTRY_COMPARE_WITH_TIMEOUT(home.checkText(), verdict, 10000);
        QTest::qWait(100);
        // Counted after the extra wait, so a surplus probe has had time to show up.
        QCOMPARE(log->started.size(), probes);
        // The right count does not prove the right moment: no probe may have started while the
        // controller was still connecting.
        QVERIFY(!log->connectingAtCall.contains(true));
        if (connectingTask) {
            // Runs the connect task to its end before the test returns, and lets an error in it
            // come out here.
            blockingWait(std::move(*connectingTask));
        }
    }

    void homeRefreshReadsEverythingAndReportsAFailure_data()
    {
        // Empty means that no fault is set and the refresh must succeed.
        QTest::addColumn<QString>("failingPath");
        QTest::addColumn<QString>("toast");
        QTest::newRow("all answer") << QString() << QStringLiteral("已更新");
        QTest::newRow("plan and traffic refused") << QStringLiteral("/api/v1/user/getSubscribe")
                                                  << QStringLiteral("订阅服务维护中");
        QTest::newRow("notices refused") << QStringLiteral("/api/v1/user/notice/fetch")
                                         << QStringLiteral("订阅服务维护中");
        QTest::newRow("version refused") << QStringLiteral("/api/v1/client/app/getVersion")
                                         << QStringLiteral("订阅服务维护中");
    }
    void homeRefreshReadsEverythingAndReportsAFailure()
    {
        QFETCH(QString, failingPath);
        QFETCH(QString, toast);
        home::HomeModel home(*m_ui);
        home.shown();
        // The first load has to finish before the fault is set, so that the failure belongs to the
        // refresh.
        QTRY_VERIFY(home.hasTraffic());
        // The faults live in the simulator and would outlast this test. The guard removes them
        // even when a failed check returns early.
        const auto clearFaults = qScopeGuard([this] { httpCall("DELETE", m_base + QStringLiteral("/__sim/faults")); });
        if (!failingPath.isEmpty()) {
            // The row's toast is also the message the server sends, so the test shows that the
            // server's own words reach the user.
            const nlohmann::json fault{{"kind", "status"}, {"path", failingPath.toStdString()},
                                       {"status", 500}, {"message", toast.toStdString()}};
            httpCall("POST", m_base + QStringLiteral("/__sim/faults"), QByteArray::fromStdString(fault.dump()));
        }
        // The task gives true when all reads succeeded, and one refused read is enough for false.
        QVERIFY(blockingWait(home.refreshTask()) == failingPath.isEmpty());
        QCOMPARE(home.toastText(), toast);
        QVERIFY(!home.refreshing());
    }

    // Both halves on one engine start: starting and stopping one costs seconds.
    void pickedCheckFollowsTheKey()
    {
        // Two lines with the same id but different keys, so a model that compared ids would
        // confuse them. The session is then set to the second line.
        const auto [first, namesake] = addNamesake(QStringLiteral("洛杉矶 21"));
        QCOMPARE(namesake.id, first.id);
        setSession(namesake);
        QVERIFY(connectEngine());
        const auto backAsking = [this](const Line &asked) {
            m_ui->router().navigate(QStringLiteral("/"),
                                    {{QStringLiteral("tab"), QStringLiteral("home")},
                                     {QStringLiteral("urlTestLineKey"), asked.key().text()}},
                                    true);
        };

        {
            // Asked for the other line of the pair: the chosen line's card shows no check of it.
            auto log = std::make_shared<ProbeLog>();
            // This model lives in its own block, so it is gone before the second half and cannot
            // add probes there.
            home::HomeModel home(*m_ui);
            home.setLineCheckSettings(checkSettings(log));
            backAsking(first);
            home.shown(m_ui->router().state());
            QCOMPARE(home.checkText(), QString());
            QTest::qWait(300);
            QCOMPARE(home.checkText(), QString());
            QVERIFY(log->started.isEmpty());
        }

        auto log = std::make_shared<ProbeLog>();
        home::HomeModel home(*m_ui);
        home.setLineCheckSettings(checkSettings(log));
        backAsking(namesake);
        home.shown(m_ui->router().state());
        QCOMPARE(home.checkText(), QStringLiteral("检测中…"));
        QTRY_COMPARE_WITH_TIMEOUT(home.checkText(), QStringLiteral("可用"), 15000);
        QCOMPARE(log->started.size(), 1);
        // With equal ids, the name in the probe's record is what shows that the chosen line was
        // tested.
        QVERIFY2(log->started.first().contains(namesake.name), qPrintable(log->started.first()));
    }
};

QTEST_GUILESS_MAIN(TestHomeLineCheck)
#include "tst_home_line_check.moc"
