// One account the whole way, on a panel of either family (VEXIL_SIM_FLAVOUR:
// "newer", or "v2board" for the older V2Board-family panels): sign in, read
// the account, fetch the lines, and connect to a line of each protocol through
// the engine stand-in, in proxy mode and in TUN mode.

#include "connection_fixture.h"

#include "connection/parsed_subscription.h"
#include "panel/support_api.h"

#include <QSet>

#include <algorithm>
#include <cmath>

namespace {

QString flavour()
{
    const QString named = qEnvironmentVariable("VEXIL_SIM_FLAVOUR");
    return named.isEmpty() ? QStringLiteral("newer") : named;
}

bool olderFamily()
{
    return flavour() == QLatin1StringView("v2board");
}

} // namespace

class TestPanelFamily : public ConnectionFixture {
    Q_OBJECT

public:
    TestPanelFamily() { m_simArguments = {QStringLiteral("--flavour"), flavour()}; }

private:
    QString readBody()
    {
        return blockingWait(panel::fetchClientSubscribe(*m_panel, QStringLiteral("vx+Demo/7f3a9c1e5b2d4086")));
    }

private slots:
    void signInAndTheAccount()
    {
        // The fixture signed in through the path fallback.
        QCOMPARE(m_panel->apiFamily(),
                 olderFamily() ? panel::PanelClient::ApiFamily::V2Board : panel::PanelClient::ApiFamily::Newer);
        QVERIFY2(!m_auth.isEmpty(), "no session");
        QCOMPARE(m_auth.startsWith(QLatin1StringView("Bearer ")), !olderFamily());

        const panel::UserInfo info = blockingWait(panel::getUserInfo(*m_panel, m_auth));
        QCOMPARE(info.email, QStringLiteral("demo@example.com"));
        const panel::SubscriptionRecord record = blockingWait(panel::getSubscribe(*m_panel, m_auth));
        QVERIFY(record.isActive);
        QVERIFY(record.transferEnableBytes > 0);
        QVERIFY2(record.resetDay >= 1 && record.resetDay <= 31, qPrintable(QString::number(record.resetDay)));

        // Rates arrive as numbers or, from the older family, as text; either way they count.
        const auto fractional = [](double rate) { return rate > 0 && rate != std::floor(rate); };
        QVERIFY(std::any_of(m_lines.cbegin(), m_lines.cend(), [&](const Line &l) { return fractional(l.rate); }));
        const QList<panel::TrafficRecord> traffic = blockingWait(panel::fetchTrafficLog(*m_panel, m_auth));
        QVERIFY(!traffic.isEmpty());
        QVERIFY(std::any_of(traffic.cbegin(), traffic.cend(),
                            [&](const panel::TrafficRecord &r) { return fractional(r.serverRate); }));

        // Tickets: "answered" is the same for either family.
        const QList<panel::Ticket> tickets = blockingWait(panel::fetchUserTickets(*m_panel, m_auth));
        QVERIFY(!tickets.isEmpty());
        for (const panel::Ticket &listed : tickets) {
            const panel::Ticket detail = blockingWait(panel::fetchUserTicketDetail(*m_panel, m_auth, listed.id));
            if (!detail.messages.isEmpty()) {
                QCOMPARE(listed.replyStatus, detail.messages.last().isMe ? 0 : 1);
            }
        }
    }

    void everyLineIsInTheSubscription()
    {
        const QString body = readBody();
        const std::shared_ptr<const ParsedSubscription> parsed = ParsedSubscription::read(body);
        QVERIFY(parsed);
        QCOMPARE(parsed->fromShareLinks(), olderFamily());
        QVERIFY(parsed->skippedLinks().isEmpty());
        QSet<QString> tags;
        for (const Line &line : m_lines) {
            const Json *outbound = parsed->matchedOutbound(line);
            QVERIFY2(outbound, qPrintable(line.name));
            const QString type = QString::fromStdString(outbound->value("type", std::string()));
            QVERIFY2(type.startsWith(line.type), qPrintable(type + QStringLiteral(" for ") + line.type)); // V2Board's "hysteria" may be version 2
            tags.insert(parsed->selectorTag(line));
        }
        QCOMPARE(tags.size(), m_lines.size()); // no two lines share a slot
    }

    void connectEachLine_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("tun");
        // One line of each protocol: the links of a type share their builder.
        QSet<QString> types;
        for (int i = 0; i < m_lines.size(); ++i) {
            const Line &line = m_lines.at(i);
            if (!line.isOnline || types.contains(line.type)) {
                continue;
            }
            types.insert(line.type);
            const QString row = QStringLiteral("%1 %2 #%3").arg(line.type, line.name).arg(line.id);
            QTest::newRow(qPrintable(row + QStringLiteral(", proxy"))) << i << false;
        }
        QTest::newRow("first line, TUN") << 0 << true;
    }
    void connectEachLine()
    {
        QFETCH(int, index);
        QFETCH(bool, tun);
        setSession(false, tun, lineJson(index));
        ConnectionController &c = *m_controller;
        QVERIFY(connectOrExplain(c));
        QCOMPARE(c.phase(), QStringLiteral("connected"));
        QCOMPARE(c.controllerPort(), tun ? 9091 : 9090);
        const QString expected =
            ParsedSubscription::read(c.lastSubscribeBody().value_or(QString()))->selectorTag(m_lines.at(index));
        QCOMPARE(selectorNow(), expected);
        if (!tun) {
            QCOMPARE(proxiedStatus(), 204);
        }
        blockingWait(c.disconnect());
        if (tun) {
            // TUN mode never set the system proxy, so there is none to take back.
            QCOMPARE(c.phase(), QStringLiteral("idle"));
            QTRY_VERIFY_WITH_TIMEOUT(engineProcesses().isEmpty(), 5000);
            QVERIFY(!proxyState().contains(QStringLiteral("webproxystate on")));
        } else {
            verifyAllStopped(c);
        }
    }
};

QTEST_GUILESS_MAIN(TestPanelFamily)
#include "tst_panel_family.moc"
