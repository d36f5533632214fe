// Where the panel keeps its passport and account calls: newer panels answer
// under /api/v2/, V2Board-family panels only under /api/v1/ (a 404 under
// /api/v2/). The client finds out on the first such call, goes straight to
// the right path afterwards, and remembers it for the next run.

#include "app/blocking_wait.h"
#include "app/ui_root.h"
#include "panel/account_api.h"
#include "panel/panel_errors.h"
#include "support/real_host.h"

#include <QTest>

using namespace vexil;
using app::blockingWait;
using Family = panel::PanelClient::ApiFamily;
using Json = nlohmann::json;

// Makes the enum known to Qt's meta-type system so that it can serve as a test data column and be
// fetched back. It has to stand at global scope with the full name, before the first use in
// addColumn.
Q_DECLARE_METATYPE(panel::PanelClient::ApiFamily)

namespace {

// How many requests the panel saw on this path.
int seen(const test::RealHost &fixture, const QString &path)
{
    // Asks the simulator's own request log, so a count covers what really reached the panel and
    // not what the client believes it sent. The path goes into the query as it is, without
    // encoding.
    const auto answer = fixture.simCall(QStringLiteral("GET"), QStringLiteral("/__sim/requests?path=") + path);
    if (!answer) {
        // Minus one keeps a failed query apart from a true zero, so a check for "no requests"
        // cannot pass just because the simulator did not answer.
        return -1;
    }
    // With exceptions off, unreadable text gives a discarded value; is_array() is false for it and
    // the result is -1 as well.
    const Json records = Json::parse(answer->body.toStdString(), nullptr, false);
    return records.is_array() ? int(records.size()) : -1;
}

const QString kDemo = QStringLiteral("demo@example.com");
const QString kPassword = QStringLiteral("demo-password");

} // namespace

// Each test starts its own fixture with the panel flavour it needs, signs in or calls through the
// real client, and then compares the client's idea of the family with the request counts of the
// simulator.
class TestPanelPaths : public QObject {
    Q_OBJECT

private slots:
    void eitherFamily_data()
    {
        QTest::addColumn<QString>("flavour");
        QTest::addColumn<Family>("family");
        QTest::addColumn<int>("newerSignIns");
        QTest::addColumn<int>("olderSignIns");
        QTest::addColumn<QString>("accountPath");
        QTest::newRow("newer panel") << QStringLiteral("newer") << Family::Newer << 1 << 0
                                     << QStringLiteral("/api/v2/user/info");
        // One sign-in costs two requests here: the attempt under /api/v2/ comes first and is
        // counted too, then the same call is repeated under /api/v1/.
        QTest::newRow("V2Board family") << QStringLiteral("v2board") << Family::V2Board << 1 << 1
                                        << QStringLiteral("/api/v1/user/info");
    }
    void eitherFamily()
    {
        QFETCH(QString, flavour);
        QFETCH(Family, family);
        QFETCH(int, newerSignIns);
        QFETCH(int, olderSignIns);
        QFETCH(QString, accountPath);
        test::RealHost fixture;
        QVERIFY(fixture.start({QStringLiteral("--flavour"), flavour}));
        panel::PanelClient &panel = *fixture.panel;
        QCOMPARE(panel.apiFamily(), Family::Unknown);
        QList<Family> told;
        // Collects each report in a list instead of keeping the last one, so a second report of
        // the same family would show as a longer list in the checks below.
        panel.onApiFamilyFound = [&told](Family found) { told << found; };

        const panel::SignInResult signedIn = blockingWait(panel::login(panel, kDemo, kPassword));
        QVERIFY(!signedIn.authData.isEmpty());
        QCOMPARE(panel.apiFamily(), family);
        QCOMPARE(told, QList<Family>{family});
        QCOMPARE(blockingWait(panel::getUserInfo(panel, signedIn.authData)).email, kDemo);
        // Asked twice on purpose: a client that probed again on each call would leave more than
        // two requests in the log.
        QCOMPARE(blockingWait(panel::getUserInfo(panel, signedIn.authData)).email, kDemo);
        QCOMPARE(seen(fixture, QStringLiteral("/api/v2/passport/auth/login")), newerSignIns);
        QCOMPARE(seen(fixture, QStringLiteral("/api/v1/passport/auth/login")), olderSignIns);
        // Once known, straight to the path that works.
        QCOMPARE(seen(fixture, accountPath), 2);
        // Together with the check above, a sum of 2 over both paths means that the other path got
        // none.
        QCOMPARE(seen(fixture, QStringLiteral("/api/v2/user/info")) + seen(fixture, QStringLiteral("/api/v1/user/info")), 2);
        QCOMPARE(told.size(), 1);
    }

    // The user reads the panel's own refusal, not a network error.
    void wrongPasswordOnAV2BoardPanel()
    {
        test::RealHost fixture;
        QVERIFY(fixture.start({QStringLiteral("--flavour"), QStringLiteral("v2board")}));
        try {
            // The sign-in has to go on from the 404 to the older path, and the refusal given there
            // is the one that must reach the caller.
            blockingWait(panel::login(*fixture.panel, kDemo, QStringLiteral("not-the-password")));
            QFAIL("signed in with a wrong password");
        } catch (const panel::PassportApiError &e) {
            QCOMPARE(e.message(), QStringLiteral("邮箱或密码错误"));
        }
        // A refused sign-in settles the family as well, since the path did answer; the next try
        // need not probe again.
        QCOMPARE(fixture.panel->apiFamily(), Family::V2Board);
    }

    // Calls outside the passport and account paths never take the detour.
    void otherCallsUntouched()
    {
        test::RealHost fixture;
        QVERIFY(fixture.start({QStringLiteral("--flavour"), QStringLiteral("v2board")}));
        // This call succeeds against the older panel, yet the family stays unknown after it: an
        // answer from outside the two path groups proves nothing about them.
        QVERIFY(!blockingWait(panel::fetchGuestCommConfig(*fixture.panel)).emailWhitelistSuffix.isEmpty());
        QCOMPARE(fixture.panel->apiFamily(), Family::Unknown);
    }

    // Two UiRoot objects built one after the other on the same host stand for two runs of the
    // program. Each awaits rememberApiFamily() before it signs in, because the stored family helps
    // only if it is loaded before the first request.
    void rememberedAcrossARestart()
    {
        test::RealHost fixture;
        QVERIFY(fixture.start({QStringLiteral("--flavour"), QStringLiteral("v2board")}));
        app::UiConfig config;
        config.panelBaseUrl = fixture.base;
        config.endpointDocUrls = {fixture.base + QStringLiteral("/endpoints/primary.json")};
        auto first = std::make_unique<app::UiRoot>(*fixture.host, config);
        // Nothing is stored yet, so loading finishes without an error and leaves the family
        // unknown.
        blockingWait(first->rememberApiFamily());
        QCOMPARE(first->panel().apiFamily(), Family::Unknown);
        blockingWait(first->session().login(first->panel(), kDemo, kPassword));
        QVERIFY(first->session().loggedIn());
        QCOMPARE(first->panel().apiFamily(), Family::V2Board);
        // Kept in the settings store once the write lands.
        QTRY_VERIFY(blockingWait(fixture.settings->get("panelApiPaths")).has_value());
        // The first root goes before the second is built, so the second can learn the family only
        // from the settings store.
        first.reset();

        // Empties the request log; otherwise the first run's probe under /api/v2/ would be counted
        // below, where zero is expected.
        fixture.simCall(QStringLiteral("DELETE"), QStringLiteral("/__sim/requests"));
        auto second = std::make_unique<app::UiRoot>(*fixture.host, config);
        blockingWait(second->rememberApiFamily());
        QCOMPARE(second->panel().apiFamily(), Family::V2Board);
        blockingWait(second->session().login(second->panel(), kDemo, kPassword));
        QVERIFY(second->session().loggedIn());
        QCOMPARE(seen(fixture, QStringLiteral("/api/v2/passport/auth/login")), 0);
        QCOMPARE(seen(fixture, QStringLiteral("/api/v1/passport/auth/login")), 1);

        // Another panel address does not inherit what was found for this one.
        config.panelBaseUrl = QStringLiteral("http://127.0.0.2:9");
        auto elsewhere = std::make_unique<app::UiRoot>(*fixture.host, config);
        // The settings store is the same as before, so it is the changed base address alone that
        // keeps the stored family from being used.
        blockingWait(elsewhere->rememberApiFamily());
        QCOMPARE(elsewhere->panel().apiFamily(), Family::Unknown);
    }
};

QTEST_GUILESS_MAIN(TestPanelPaths)
#include "tst_panel_paths.moc"
