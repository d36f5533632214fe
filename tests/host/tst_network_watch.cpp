// The network watch as the UI hears it: the system reports a wake or a new
// network as a burst of notifications, and the UI is told once per burst.

#include "app/network_watch.h"
#include "test_support.h"

#include <QTest>

using namespace vexil;
using app::NetworkWatch;
using commands::Json;

class TestNetworkWatch : public QObject {
    Q_OBJECT

private slots:
    void aBurstBecomesOneEvent_data()
    {
        QTest::addColumn<QList<int>>("burst");
        QTest::addColumn<QString>("reason");
        using enum NetworkWatch::Reason;
        QTest::newRow("the network went") << QList<int>{int(Reachability)} << "reachability";
        QTest::newRow("a new medium") << QList<int>{int(Reachability), int(Transport), int(Reachability)} << "transport";
        QTest::newRow("a wake and what follows it")
            << QList<int>{int(Reachability), int(Wake), int(Transport), int(Reachability)} << "wake";
    }
    void aBurstBecomesOneEvent()
    {
        QFETCH(QList<int>, burst);
        QFETCH(QString, reason);
        commands::HostCommands commands;
        NetworkWatch watch(commands, 50);
        QList<QPair<QString, Json>> events;
        connect(&commands, &commands::HostCommands::hostEvent, this,
                [&events](const QString &event, const Json &payload) { events.append({event, payload}); });

        for (const int r : burst) {
            watch.notice(NetworkWatch::Reason(r));
        }
        QVERIFY(events.isEmpty()); // told when the burst is over, not at its first call
        QTRY_COMPARE(events.size(), 1);
        QCOMPARE(events.first().first, QStringLiteral("network_changed"));
        COMPARE_JSON(events.first().second, (Json{{"reason", reason.toStdString()}}));
        QTest::qWait(150);
        QCOMPARE(events.size(), 1);

        watch.notice(NetworkWatch::Reason::Reachability); // a later change is a burst of its own
        QTRY_COMPARE(events.size(), 2);
        COMPARE_JSON(events.last().second, (Json{{"reason", "reachability"}}));
    }
};

QTEST_GUILESS_MAIN(TestNetworkWatch)
#include "tst_network_watch.moc"
