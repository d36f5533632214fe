// The invitation page's model against the demo panel: the first read, paging
// through the demo account's 23 entries, a code for an account without one,
// moving commission into the balance, and the failures the page survives.

#include "app/blocking_wait.h"
#include "panel/account_api.h"
#include "panel/support_api.h"
#include "services/invite_model.h"
#include "support/ui_fixture.h"

#include <QSignalSpy>
#include <QTest>

using namespace vexil;
using app::blockingWait;
using services::InviteModel;
using Json = nlohmann::json;

namespace {

// What the demo panel holds for the demo account: 3 invitees, commission 35.00
// to take, a 10 % share, 23 paid entries (all the panel lists) and three
// orders whose commission still waits, which it only adds up as pending.
constexpr qint64 kDemoCommission = 3500;
// With pages of 10 this makes 10, 10 and 3 entries, so the tests meet both a full and a short
// further page.
constexpr qint64 kDemoEntries = 23;
const QString kDemoTotal = QStringLiteral("173.30");
const QString kDemoPending = QStringLiteral("41.70");

} // namespace

// Drives the model against a simulated panel, which can be told to fail or delay a path and which
// records the requests it gets. The tests sign in themselves, since the account differs between
// them. Most await the task form of an action; the plain form is used where the state during the
// action matters.
class TestInviteModel : public QObject {
    Q_OBJECT

    std::unique_ptr<test::SignedInUi> m_app;
    // Refers to the ui inside m_app, so it is declared after it and destroyed before it.
    std::unique_ptr<InviteModel> m_invite;

    // Needs a successful signIn first, and is empty again after a logout.
    QString auth() const { return m_app->ui->session().authData(); }
    // On failure m_invite stays null, so the tests wrap the call in QVERIFY, which leaves the test
    // function before the model is used. Call it once in a test: m_app is replaced before the
    // model that refers to it.
    bool signIn(const QString &email = QStringLiteral("demo@example.com"),
                const QString &password = QStringLiteral("demo-password"))
    {
        m_app = std::make_unique<test::SignedInUi>();
        if (!m_app->start(email, password)) {
            return false;
        }
        m_invite = std::make_unique<InviteModel>(*m_app->ui);
        return true;
    }
    // The requests the panel saw for one path since the record was last emptied.
    Json requests(const char *path) const
    {
        // Gives an array with one object for each recorded request. The tests count them to prove
        // that something was or was not asked, and read "query" or "body" from them.
        return m_app->sim(QStringLiteral("GET"), QStringLiteral("/__sim/requests?path=") + QLatin1StringView(path));
    }
    // Call it after the preparing reads, so that later counts cover just the step being tested.
    void forgetRequests() const { m_app->sim(QStringLiteral("DELETE"), QStringLiteral("/__sim/requests")); }
    // Has to be set before the request it should hit. The path picks the request, and kind decides
    // between an error status, a dropped connection and a delay.
    void addFault(const Json &fault) const { m_app->sim(QStringLiteral("POST"), QStringLiteral("/__sim/faults"), fault); }

private slots:
    void cleanup()
    {
        // The model goes before the application it refers to.
        m_invite.reset();
        m_app.reset();
    }

    // Either shape of the figures reads the same on the page.
    void firstRead_data()
    {
        QTest::addColumn<QString>("statForm");
        QTest::newRow("positional list") << "list";
        QTest::newRow("object") << "object";
    }
    void firstRead()
    {
        QFETCH(QString, statForm);
        QVERIFY(signIn());
        // Posted after signing in but before load, so the first read of the figures already comes
        // in the shape under test.
        m_app->sim(QStringLiteral("POST"), QStringLiteral("/__sim/settings"), Json{{"invite_stat", statForm.toStdString()}});
        QVERIFY(!m_invite->loading());
        m_invite->load();
        // load sets both flags before it returns, while the answers arrive later through the event
        // loop that QTRY_VERIFY runs.
        QVERIFY(m_invite->loading()); // nothing shown yet: the page spinner
        QVERIFY(m_invite->firstLoading());
        QTRY_VERIFY(!m_invite->loading());
        QCOMPARE(m_invite->snackbarText(), QString());
        QCOMPARE(m_invite->balanceCents(), kDemoCommission);
        QCOMPARE(m_invite->balanceText(), QStringLiteral("CN¥ 35.00"));
        QVERIFY(m_invite->transferEnabled());
        QCOMPARE(m_invite->transferAccessibleName(), QStringLiteral("转入佣金到账户余额"));
        QCOMPARE(m_invite->inviteCode(), QStringLiteral("Vx8k2QmR"));
        QCOMPARE(m_invite->registeredCount(), qint64(3));
        QCOMPARE(m_invite->commissionRate(), QStringLiteral("10"));
        QCOMPARE(m_invite->totalCommission(), kDemoTotal);
        QCOMPARE(m_invite->pendingCommission(), kDemoPending);
        // One page of 10 is loaded while the total is the panel's 23, and that gap is what makes
        // hasMore true.
        QCOMPARE(int(m_invite->entryList().size()), 10);
        QCOMPARE(m_invite->commissionTotal(), kDemoEntries);
        QVERIFY(m_invite->hasMore());
        QCOMPARE(m_invite->loadMore().value(QStringLiteral("text")).toString(), QStringLiteral("载入更多记录"));

        // Board panels list only paid commission and name the order, not the
        // invitee or a kind: the newest entry is credited and shows its order.
        const QVariantMap newest = m_invite->entries().at(0).toMap();
        QCOMPARE(newest.value(QStringLiteral("status")).toString(), QStringLiteral("已入账"));
        QVERIFY(newest.value(QStringLiteral("email")).toString().startsWith(QStringLiteral("订单 ")));
        QVERIFY(newest.value(QStringLiteral("email")).toString().endsWith(QStringLiteral("11223344")));
        // The amount is the 10 % share of the order named in the detail: 7.00 out of 70.00.
        QCOMPARE(newest.value(QStringLiteral("amount")).toString(), QStringLiteral("+CN¥ 7.00"));
        QVERIFY(newest.value(QStringLiteral("detail")).toString().endsWith(QStringLiteral(" · 订单金额 CN¥ 70.00")));
        const QVariantMap third = m_invite->entries().at(2).toMap();
        QVERIFY(third.value(QStringLiteral("detail")).toString().endsWith(QStringLiteral(" · 订单金额 CN¥ 35.00")));
    }

    void pagingTo23()
    {
        QVERIFY(signIn());
        blockingWait(m_invite->loadTask(false));
        forgetRequests();
        // The values are the expected length after a further page: 10 + 10 = 20, then 20 + 3 = 23.
        for (const int loaded : {20, 23}) {
            m_invite->loadMoreCommissionLogs();
            QVERIFY(m_invite->loadingMore());
            QVERIFY(m_invite->loadMore().value(QStringLiteral("busy")).toBool());
            // Ignored because loadingMore is already true. A second request would show up in the
            // count of two below and could add the same page twice.
            m_invite->loadMoreCommissionLogs(); // a second press while reading asks nothing more
            QTRY_VERIFY(!m_invite->loadingMore());
            QCOMPARE(int(m_invite->entryList().size()), loaded);
        }
        QVERIFY(!m_invite->hasMore());
        QVERIFY(!m_invite->loadMore().value(QStringLiteral("shown")).toBool());
        blockingWait(m_invite->loadMoreTask()); // none left: nothing asked
        const Json asked = requests("/api/v1/user/invite/details");
        QCOMPARE(int(asked.size()), 2);
        // Page 1 was read before the record was emptied, so the first request seen here is for
        // page 2.
        QCOMPARE(QString::fromStdString(asked[0].value("query", "")), QStringLiteral("current=2&page_size=10"));
        QCOMPARE(QString::fromStdString(asked[1].value("query", "")), QStringLiteral("current=3&page_size=10"));
        // No entry twice, every one the panel has.
        QSet<qint64> times;
        // Creation times serve as identities: if a page had been appended twice, the set would
        // hold fewer than 23.
        for (const panel::CommissionEntry &entry : m_invite->entryList()) {
            times.insert(entry.createdAtMillis);
        }
        QCOMPARE(int(times.size()), 23);
        // Nothing the panel did not send is made up: every entry is credited and names its order.
        for (const QVariant &row : m_invite->entries()) {
            QCOMPARE(row.toMap().value(QStringLiteral("status")).toString(), QStringLiteral("已入账"));
            QVERIFY(row.toMap().value(QStringLiteral("email")).toString().startsWith(QStringLiteral("订单 ")));
            // The panel sends no kind of commission, so the label for a first order must not
            // appear in the detail.
            QVERIFY(!row.toMap().value(QStringLiteral("detail")).toString().contains(QStringLiteral("首单佣金")));
        }
    }

    // Starts from an account with no code and no commission. Obtaining a code must make exactly
    // one, whether the button is pressed twice or a code already exists.
    void aCodeForAnAccountWithout()
    {
        QVERIFY(signIn(QStringLiteral("second@example.com"), QStringLiteral("second-password")));
        blockingWait(m_invite->loadTask(false));
        QCOMPARE(m_invite->inviteCode(), QString());
        QCOMPARE(m_invite->commissionTotal(), qint64(0));
        QVERIFY(!m_invite->transferEnabled());
        QCOMPARE(m_invite->transferAccessibleName(), QStringLiteral("转入佣金，不可用"));
        m_invite->obtainInviteLink();
        QVERIFY(m_invite->obtainingLink());
        m_invite->obtainInviteLink(); // one at a time
        QTRY_VERIFY(!m_invite->obtainingLink());
        // Asks the panel directly and not the model, so a second code made by the repeated press
        // would be found even if the page showed one.
        const QList<panel::InviteCode> codes = blockingWait(panel::fetchInvite(m_app->ui->panel(), auth())).codes;
        QCOMPARE(int(codes.size()), 1);
        QCOMPARE(m_invite->inviteCode(), codes.first().code);
        QCOMPARE(int(m_invite->inviteCode().size()), 8);
        QCOMPARE(m_invite->snackbarText(), QString());
        blockingWait(m_invite->obtainTask()); // a code is there: nothing more made
        QCOMPARE(int(blockingWait(panel::fetchInvite(m_app->ui->panel(), auth())).codes.size()), 1);
    }

    void aRefusedCode()
    {
        QVERIFY(signIn(QStringLiteral("second@example.com"), QStringLiteral("second-password")));
        blockingWait(m_invite->loadTask(false));
        // The refusal carries a message from the panel, which the page must show word for word;
        // the busy flag must clear and the code stay empty.
        addFault({{"kind", "status"}, {"path", "/api/v1/user/invite/save"}, {"status", 400}, {"message", "邀请码生成过于频繁"}});
        blockingWait(m_invite->obtainTask());
        QVERIFY(!m_invite->obtainingLink());
        QCOMPARE(m_invite->inviteCode(), QString());
        QCOMPARE(m_invite->snackbarText(), QStringLiteral("邀请码生成过于频繁"));
    }

    // Follows a transfer from the amount field to the reloaded page: the input limits, the locked
    // sheet while it runs, the single request sent, and the balances on both sides afterwards.
    void transferThroughTheSheet()
    {
        QVERIFY(signIn());
        blockingWait(m_invite->loadTask(false));
        // Loads a second page on purpose, so that the fall from 20 entries to 10 later proves that
        // the list was started again.
        blockingWait(m_invite->loadMoreTask());
        QCOMPARE(int(m_invite->entryList().size()), 20);
        const qint64 balanceBefore = blockingWait(panel::getUserInfo(m_app->ui->panel(), auth())).balanceCents;

        m_invite->openTransferSheet();
        QVERIFY(m_invite->sheetOpen());
        QCOMPARE(m_invite->amountText(), QString());
        // Input beyond two decimals is cut, so 35.001 becomes 35.00, which equals the whole
        // balance and may still be sent.
        m_invite->setAmountText(QStringLiteral("35.001"));
        QCOMPARE(m_invite->amountText(), QStringLiteral("35.00"));
        QVERIFY(m_invite->confirmEnabled()); // the whole balance
        m_invite->setAmountText(QStringLiteral("35.01"));
        QVERIFY(!m_invite->confirmEnabled()); // a cent more
        // Cut the same way, this leaves zero cents, and an empty transfer cannot be confirmed.
        m_invite->setAmountText(QStringLiteral("0.001"));
        QVERIFY(!m_invite->confirmEnabled());
        m_invite->fillAll();
        QCOMPARE(m_invite->amountText(), QStringLiteral("35.00"));
        // One decimal is enough: 12.5 means 1250 cents.
        m_invite->setAmountText(QStringLiteral("12.5"));

        // The spy has to exist before the transfer starts, or it would miss the signal checked at
        // the end.
        QSignalSpy invalidated(&m_app->ui->cache(), &app::ResponseCache::invalidated);
        forgetRequests();
        m_invite->confirmTransfer();
        QVERIFY(m_invite->transferring());
        QVERIFY(!m_invite->confirmEnabled());
        QVERIFY(!m_invite->fillAllEnabled());
        // Ignored while the transfer runs; the sheet closes by itself once the transfer has
        // succeeded.
        m_invite->closeTransferSheet(); // not while the transfer runs
        QVERIFY(m_invite->sheetOpen());
        QTRY_VERIFY(!m_invite->transferring());
        QCOMPARE(m_invite->snackbarText(), QStringLiteral("佣金已转入余额"));
        QVERIFY(!m_invite->sheetOpen());
        // A successful transfer is followed by a reload, so the figures below can be compared only
        // after that has ended too.
        QTRY_VERIFY(!m_invite->loading());

        // 3500 - 1250 = 2250 cents left to take.
        QCOMPARE(m_invite->balanceCents(), kDemoCommission - 1250);
        QCOMPARE(int(m_invite->entryList().size()), 10); // page 1 again, the second page dropped
        QVERIFY(m_invite->hasMore());
        const Json sent = requests("/api/v1/user/transfer");
        QCOMPARE(int(sent.size()), 1);
        // The amount goes out as a whole number of cents, not as the text typed.
        QCOMPARE(QString::fromStdString(sent[0].value("body", "")), QStringLiteral(R"({"transfer_amount":1250})"));
        // The reload costs one request each for the account, the invitation and the first page of
        // entries; more would mean that page 2 was read again or the reload ran twice.
        QCOMPARE(int(requests("/api/v2/user/info").size()), 1);
        QCOMPARE(int(requests("/api/v1/user/invite/fetch").size()), 1);
        const Json pages = requests("/api/v1/user/invite/details");
        QCOMPARE(int(pages.size()), 1);
        QCOMPARE(QString::fromStdString(pages[0].value("query", "")), QStringLiteral("current=1&page_size=10"));
        // The account tab reads its balance again.
        bool accountRefreshed = false;
        // The signal carries the cached kind and its key. The whole list is searched because other
        // kinds may be invalidated as well, in any order.
        for (const QList<QVariant> &signal : invalidated) {
            accountRefreshed = accountRefreshed
                               || (signal.at(0).toString() == QLatin1StringView("userInfo") && signal.at(1).toString() == auth());
        }
        QVERIFY(accountRefreshed);
        // The 1250 cents taken from the commission must turn up in the account balance, read
        // afresh from the panel.
        QCOMPARE(blockingWait(panel::getUserInfo(m_app->ui->panel(), auth())).balanceCents, balanceBefore + 1250);
        // The message clears itself after kSnackbarMs; the extra second allows for a slow machine.
        QTRY_VERIFY_WITH_TIMEOUT(m_invite->snackbarText().isEmpty(), InviteModel::kSnackbarMs + 1000);
    }

    // Calls the task directly, past the sheet and its confirm button, to show that the model has
    // its own limits. Zero, a negative amount and 3501 out of 3500 cents are dropped without a
    // request or a message.
    void transfersRefusedHere()
    {
        QVERIFY(signIn());
        blockingWait(m_invite->loadTask(false));
        forgetRequests();
        for (const qint64 cents : {qint64(0), qint64(-5), kDemoCommission + 1}) {
            blockingWait(m_invite->transferTask(cents));
        }
        QCOMPARE(int(requests("/api/v1/user/transfer").size()), 0);
        QCOMPARE(m_invite->snackbarText(), QString());
    }

    // The panel knows better than the page: its commission went elsewhere meanwhile.
    void transferRefusedByThePanel()
    {
        QVERIFY(signIn());
        blockingWait(m_invite->loadTask(false));
        // Takes 30.00 without the model knowing: the panel has 5.00 left while the page still
        // offers 35.00, so the page's own check passes and the panel has to refuse.
        blockingWait(panel::transferCommission(m_app->ui->panel(), auth(), 3000));
        m_invite->openTransferSheet();
        m_invite->fillAll();
        m_invite->confirmTransfer();
        QTRY_VERIFY(!m_invite->transferring());
        QCOMPARE(m_invite->snackbarText(), QStringLiteral("推广佣金余额不足"));
        QVERIFY(m_invite->sheetOpen()); // the user may change the amount
        // A refusal does not reload the page, so the old figure stays.
        QCOMPARE(m_invite->balanceCents(), kDemoCommission);
    }

    // The list of entries is the one read the page can do without: when it fails, balance and code
    // still appear, no message is shown, and the list is simply empty with nothing more to load.
    void entriesFailingAlone()
    {
        QVERIFY(signIn());
        addFault({{"kind", "status"}, {"path", "/api/v1/user/invite/details"}, {"status", 500}, {"message", "Server Error"}});
        blockingWait(m_invite->loadTask(false));
        QCOMPARE(m_invite->snackbarText(), QString());
        QCOMPARE(m_invite->balanceCents(), kDemoCommission);
        QCOMPARE(m_invite->inviteCode(), QStringLiteral("Vx8k2QmR"));
        QVERIFY(m_invite->entryList().isEmpty());
        QCOMPARE(m_invite->commissionTotal(), qint64(0));
        QVERIFY(!m_invite->hasMore());
    }

    // Covers the two reads the page cannot do without. When the panel answers with a message, that
    // is shown; a dropped connection brings none, so the model uses its own text.
    void readsFailing_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("fault");
        QTest::addColumn<QString>("shown");
        QTest::newRow("account read, the panel's word") << "/api/v2/user/info" << QByteArray("status") << "服务维护中";
        QTest::newRow("invitation read, the panel's word") << "/api/v1/user/invite/fetch" << QByteArray("status") << "服务维护中";
        QTest::newRow("invitation read, connection dropped") << "/api/v1/user/invite/fetch" << QByteArray("drop") << "邀请信息加载失败";
    }
    void readsFailing()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, fault);
        QFETCH(QString, shown);
        QVERIFY(signIn());
        addFault({{"kind", fault.toStdString()}, {"path", path.toStdString()}, {"status", 400}, {"message", "服务维护中"}});
        blockingWait(m_invite->loadTask(false));
        QVERIFY(!m_invite->loading());
        QCOMPARE(m_invite->snackbarText(), shown);
        // In the invitation rows the account read is not disturbed, yet the balance stays 0:
        // nothing is shown unless both reads succeed.
        QCOMPARE(m_invite->balanceCents(), qint64(0)); // the page stays empty
        QVERIFY(m_invite->entryList().isEmpty());
    }

    // Logs out behind an existing model. Loading must report the missing login, and neither
    // loading, obtaining a code nor paging may send a request.
    void signedOut()
    {
        QVERIFY(signIn());
        blockingWait(m_app->ui->session().logout());
        // Comes after the logout, so that requests from signing in or out do not count; the check
        // at the end looks at all paths.
        forgetRequests();
        blockingWait(m_invite->loadTask(false));
        QCOMPARE(m_invite->snackbarText(), QStringLiteral("尚未登录或登录已失效"));
        blockingWait(m_invite->obtainTask());
        blockingWait(m_invite->loadMoreTask());
        QCOMPARE(int(m_app->sim(QStringLiteral("GET"), QStringLiteral("/__sim/requests")).size()), 0);
    }

    // A load overtaken by a newer one writes nothing: here the older one read
    // the balance before 10.00 of it went elsewhere.
    void supersededLoadDropped()
    {
        QVERIFY(signIn());
        // With times set to 1 the delay hits just the first load; the second one gets its entries
        // at once and overtakes it.
        addFault({{"kind", "delay"}, {"path", "/api/v1/user/invite/details"}, {"delay_ms", 800}, {"times", 1}});
        m_invite->load(); // its entries are held back
        // Gives the older load time to read the balance of 3500 before the transfer lowers it to
        // 2500.
        QTest::qWait(300);
        blockingWait(panel::transferCommission(m_app->ui->panel(), auth(), 1000));
        blockingWait(m_invite->loadTask(true));
        QCOMPARE(m_invite->balanceCents(), kDemoCommission - 1000);
        // Longer than what is left of the 800 ms delay, so the older load has had its chance to
        // write 3500 over the newer 2500.
        QTest::qWait(1000); // the older answers are all in
        QCOMPARE(m_invite->balanceCents(), kDemoCommission - 1000);
        QVERIFY(!m_invite->loading());
        QCOMPARE(int(m_invite->entryList().size()), 10);
    }

    // Without a GUI application there is no clipboard: the user copies by hand.
    void copyWithoutClipboard()
    {
        // Relies on the main function below creating no GUI application; the copy then fails and
        // the page has to say so.
        QVERIFY(signIn());
        blockingWait(m_invite->loadTask(false));
        m_invite->copyCode();
        QCOMPARE(m_invite->snackbarText(), QStringLiteral("复制失败，请手动复制邀请码"));
    }
};

// QTEST_MAIN could create a GUI application with a clipboard, and copyWithoutClipboard would then
// no longer see the failure it checks. The moc file is included below because the Q_OBJECT class
// is defined in this source file.
QTEST_GUILESS_MAIN(TestInviteModel)
#include "tst_invite_model.moc"
