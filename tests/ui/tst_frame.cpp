/*
 * Tests the pieces that frame the UI: restoring and ending a session against a real settings file,
 * guarding routes, caching panel answers, timing the toast and choosing error texts. QtTest runs
 * init before a test function or data row and cleanup after it, so a session test starts with its
 * own temporary home and a freshly built chain of settings, host commands, cache and session.
 * Coroutines are driven to their end with blockingWait, while QTest::qWait lets timers and delayed
 * file writes happen. The router, cache and toast tests build their own local objects and leave
 * the fixture's alone.
 */
#include "tst_frame.h"

#include "app/blocking_wait.h"
#include "app/error_text.h"
#include "app/response_cache.h"
#include "app/router.h"
#include "app/session_store.h"
#include "app/settings_access.h"
#include "app/toast.h"
#include "commands/core_commands.h"
#include "connection/connection_controller.h"
#include "panel/endpoints.h"
#include "panel/panel_errors.h"
#include "platform/platform.h"
#include "settings/settings_store.h"
#include "test_support.h"

#include <QTest>

#include <QCoroSignal>
#include <QCoroTimer>

using namespace vexil;
using app::blockingWait;
using Json = nlohmann::ordered_json;

// Has to agree with the folder m_paths resolves for Os::Other, because the tests seed and read the
// file here while the registry finds it through m_paths->appDataDir().
QString TestFrame::settingsFile() const
{
    return m_home->filePath(QStringLiteral(".local/share/VEXIL/settings.json"));
}

// Builds from the bottom up: later objects are constructed from references or pointers to earlier
// ones, so the order of these statements is fixed. m_paths must be set before the call.
void TestFrame::makeSession()
{
    m_registry = std::make_unique<settings::SettingsRegistry>([this] { return m_paths->appDataDir(); });
    m_host = std::make_unique<commands::HostCommands>();
    commands::registerCoreCommands(*m_host, {*m_paths, m_registry.get(), [](const QUrl &) { return true; }});
    // The install identifier is whatever the test says it is.
    m_host->setHandler(QStringLiteral("read_install_id"), commands::immediate([this](const Json &) {
        // A null m_installId is reported as JSON null and a blank one as a string of spaces, so
        // the two cases stay apart. The member is read when the command runs, which lets a test
        // change it after init.
        return commands::CommandReply::success(m_installId.isNull() ? Json(nullptr) : Json(m_installId.toStdString()));
    }));
    m_settings = std::make_unique<app::SettingsAccess>(*m_host);
    m_cache = std::make_unique<app::ResponseCache>();
    m_session = std::make_unique<app::SessionStore>(*m_settings);
    // The session gets a raw pointer and m_cache keeps the ownership, so the session has to be
    // destroyed before the cache.
    m_session->setCache(m_cache.get());
}

void TestFrame::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    m_paths = std::make_unique<platform::Paths>(platform::Os::Other, test::envWithHome(m_home->path()));
    // Equals the appLastInstallId in the files the other boot tests write. With a different value
    // bootstrap would take their file for a new install and wipe it before the checks.
    m_installId = QStringLiteral("macos-1111");
    makeSession();
}

void TestFrame::cleanup()
{
    // Runs makeSession backwards, so an object goes before the ones it refers to, and the
    // temporary folder goes last. m_paths stays until the next init replaces it, by which time the
    // registry whose callback reads it is gone.
    m_session.reset();
    m_cache.reset();
    m_settings.reset();
    m_host.reset();
    m_registry.reset();
    m_home.reset();
}

void TestFrame::bootRestoresTheSession_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("installId");
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<bool>("global");
    QTest::addColumn<bool>("tun");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("fileAfter"); // the whole settings file afterwards, or "" to skip
    // Doubles as the sign of a new install: the test expects the same number of runtime resets,
    // and the cached answer survives exactly when this is 0.
    QTest::addColumn<int>("engineStops");

    // The selected line is JSON stored as a string inside JSON, hence the double escaping. After
    // parsing, the session should hand back the inner text {"id":1,"name":"HK"} unchanged.
    const QString full = QStringLiteral(
        "{\"appLastInstallId\":\"macos-1111\",\"accountLoggedIn\":true,\"accountAuthData\":\"Bearer a\","
        "\"accountClientToken\":\"tok\",\"boardSelectedUserServerJson\":\"{\\\"id\\\":1,\\\"name\\\":\\\"HK\\\"}\","
        "\"boardClashGlobal\":true,\"apiEndpointIps\":\"127.0.0.1\"}");
    QTest::newRow("signed in, same install") << full << QStringLiteral("macos-1111") << true << true << false
                                             << QStringLiteral("{\"id\":1,\"name\":\"HK\"}") << QString() << 0;
    // The stored flag alone is not enough: authorization made of two spaces counts as none, so the
    // session comes up signed out.
    QTest::newRow("flag without authorization")
        << QStringLiteral("{\"appLastInstallId\":\"macos-1111\",\"accountLoggedIn\":true,\"accountAuthData\":\"  \"}")
        << QStringLiteral("macos-1111") << false << false << false << QString() << QString() << 0;
    // The correction must reach the disk as well as the session, so this row also checks that
    // boardTunMode is false in the file.
    QTest::newRow("TUN without a pending relaunch is switched off")
        << QStringLiteral("{\"appLastInstallId\":\"macos-1111\",\"boardTunMode\":true}") << QStringLiteral("macos-1111")
        << false << false << false << QString()
        << QStringLiteral("{\"appLastInstallId\":\"macos-1111\",\"boardTunMode\":false}") << 0;
    // The same stored mode as in the row above; tunConnectPending alone makes the difference
    // between keeping and dropping it.
    QTest::newRow("TUN with a pending relaunch survives")
        << QStringLiteral("{\"appLastInstallId\":\"macos-1111\",\"boardTunMode\":true,\"tunConnectPending\":true}")
        << QStringLiteral("macos-1111") << false << false << true << QString() << QString() << 0;
    // The stored macos-1111 differs from the reported macos-2222, so account, line, mode and
    // endpoint addresses all go, and the file is left with nothing but the new identifier.
    QTest::newRow("a new install starts from nothing")
        << full << QStringLiteral("macos-2222") << false << false << false << QString()
        << QStringLiteral("{\"appLastInstallId\":\"macos-2222\"}") << 1;
    // With no settings file there is no earlier identifier to match, and that is handled like a
    // changed one: one engine stop and a file holding the identifier.
    QTest::newRow("the very first start") << QString() << QStringLiteral("macos-2222") << false << false << false
                                          << QString() << QStringLiteral("{\"appLastInstallId\":\"macos-2222\"}") << 1;
    // Two spaces differ from macos-1111 too, yet must not count as a new install, or a failed
    // lookup of the identifier would sign the user out.
    QTest::newRow("a blank identifier skips the check") << full << QStringLiteral("  ") << true << true << false
                                                        << QStringLiteral("{\"id\":1,\"name\":\"HK\"}") << QString() << 0;
    QTest::newRow("no identifier skips the check") << full << QString() << true << true << false
                                                   << QStringLiteral("{\"id\":1,\"name\":\"HK\"}") << QString() << 0;
}

void TestFrame::bootRestoresTheSession()
{
    QFETCH(QString, stored);
    QFETCH(QString, installId);
    QFETCH(bool, loggedIn);
    QFETCH(bool, global);
    QFETCH(bool, tun);
    QFETCH(QString, line);
    QFETCH(QString, fileAfter);
    QFETCH(int, engineStops);

    // An empty text means no file is written at all, which is not the same as an empty file.
    if (!stored.isEmpty()) {
        QVERIFY(test::writeFile(settingsFile(), stored.toUtf8()));
    }
    m_installId = installId;
    // Puts 7 into the cache under the stored token before the boot, so the check at the end can
    // tell whether bootstrap emptied the cache.
    blockingWait(m_cache->read<int>(QStringLiteral("subscribe"), QStringLiteral("Bearer a"),
                                    []() -> QCoro::Task<int> { co_return 7; }));
    int stops = 0;
    int resets = 0;
    app::SessionStore::BootDeps deps;
    deps.host = m_host.get();
    // A coroutine lambda keeps its captures in the closure and not in the coroutine frame, so the
    // closure and the counter must both outlive the call. Waiting for bootstrap inside this
    // function ensures that for the counter.
    deps.stopEngine = [&stops]() -> QCoro::Task<> {
        ++stops;
        co_return;
    };
    deps.resetRuntimeState = [&resets] { ++resets; };
    QVERIFY(!m_session->hydrated());
    blockingWait(m_session->bootstrap(deps));

    QVERIFY(m_session->hydrated());
    QCOMPARE(m_session->loggedIn(), loggedIn);
    QCOMPARE(m_session->clashGlobal(), global);
    QCOMPARE(m_session->tunMode(), tun);
    QCOMPARE(m_session->selectedLineJson(), line);
    QCOMPARE(stops, engineStops);
    QCOMPARE(resets, engineStops);
    // With engineStops 0 the seeded 7 must still be there; with 1, as for macos-2222, answers
    // cached for the old install must be gone.
    QCOMPARE(m_cache->peek<int>(QStringLiteral("subscribe"), QStringLiteral("Bearer a")).has_value(), engineStops == 0);
    if (!fileAfter.isEmpty()) {
        QTest::qWait(300); // the store's debounce
        COMPARE_JSON(Json::parse(test::readAll(settingsFile()).toStdString()), Json::parse(fileAfter.toStdString()));
    }
}

// Bootstrap has to mark the session hydrated even when reading fails, because a Router that is
// told the session is not hydrated shows no screen at all.
void TestFrame::bootWithAnUnreadableStoreIsSignedOut()
{
    // The data folder is a file: the store cannot be opened at all.
    QVERIFY(test::writeFile(m_home->filePath(QStringLiteral(".local/share/VEXIL")), "not a folder"));
    app::SessionStore::BootDeps deps;
    deps.host = m_host.get();
    blockingWait(m_session->bootstrap(deps));
    QVERIFY(m_session->hydrated());
    QVERIFY(!m_session->loggedIn());
}

// Holds the endpoint request open to look at the session halfway through bootstrap: it must
// already be hydrated and signed in while the task itself is unfinished. A slow endpoint document
// therefore cannot delay the first screen.
void TestFrame::bootShowsTheSessionBeforeTheEndpointRefreshEnds()
{
    QVERIFY(test::writeFile(settingsFile(), R"({"appLastInstallId":"macos-1111","accountLoggedIn":true,"accountAuthData":"Bearer a"})"));
    // The endpoint document answers only once the test renames the gate.
    QObject gate;
    int fetches = 0;
    m_host->setHandler(QStringLiteral("passport_http"), [&gate, &fetches](commands::Json) -> QCoro::Task<commands::CommandReply> {
        ++fetches;
        // Suspends until the signal fires. Setting an object name emits it just when the name
        // changes, and gate starts with an empty one, so the later "open" releases the handler.
        co_await qCoro(&gate, &QObject::objectNameChanged);
        co_return commands::CommandReply::success({{"status", 200}, {"body", R"({"api":["127.0.0.2"]})"}});
    });
    panel::EndpointList endpoints(*m_host, *m_settings,
                                  {QStringLiteral("panel.test"), {QStringLiteral("http://127.0.0.1:9/primary.json")}, nullptr});
    app::SessionStore::BootDeps deps;
    deps.host = m_host.get();
    deps.endpoints = &endpoints;
    // A QCoro task starts running when it is called, so keeping it without awaiting it leaves the
    // boot in progress while the checks below look at it.
    auto booting = m_session->bootstrap(deps);

    QTRY_VERIFY_WITH_TIMEOUT(m_session->hydrated(), 10000);
    QVERIFY(m_session->loggedIn());
    QCOMPARE(fetches, 1);
    // These two checks show that the test really looks in the middle: the request is out, the task
    // is pending and no address has arrived.
    QVERIFY(!booting.isReady());
    QVERIFY(endpoints.ipList().isEmpty());

    gate.setObjectName(QStringLiteral("open"));
    // The task can be moved but not copied. Bootstrap ends after the refresh does, so the address
    // list can be compared right away.
    blockingWait(std::move(booting));
    QCOMPARE(endpoints.ipList(), QStringList{QStringLiteral("127.0.0.2")});
}

void TestFrame::logoutKeepsTheModes()
{
    // tunConnectPending is needed here: without it bootstrap would switch boardTunMode off, and
    // the test could not tell whether logout keeps it.
    QVERIFY(test::writeFile(settingsFile(), R"({"appLastInstallId":"macos-1111","accountLoggedIn":true,"accountAuthData":"Bearer a","accountClientToken":"tok","boardSelectedUserServerJson":"{}","boardClashGlobal":true,"boardTunMode":true,"tunConnectPending":true})"));
    app::SessionStore::BootDeps deps;
    deps.host = m_host.get();
    blockingWait(m_session->bootstrap(deps));
    QVERIFY(m_session->loggedIn());
    // Stores an answer under the account's token, so that the peek after logout shows whether
    // cached account data went with the session.
    blockingWait(m_cache->read<int>(QStringLiteral("userInfo"), QStringLiteral("Bearer a"),
                                    []() -> QCoro::Task<int> { co_return 1; }));

    blockingWait(m_session->logout());
    QVERIFY(!m_session->loggedIn());
    QVERIFY(m_session->authData().isEmpty());
    QVERIFY(m_session->selectedLineJson().isEmpty());
    QVERIFY(m_session->clashGlobal());
    QVERIFY(m_session->tunMode());
    QVERIFY(!m_cache->peek<int>(QStringLiteral("userInfo"), QStringLiteral("Bearer a")));
    // Settings reach the file after a short delay, so reading it at once could still find the
    // values from before the logout.
    QTest::qWait(300);
    const Json file = Json::parse(test::readAll(settingsFile()).toStdString());
    // Logout blanks the account fields and leaves their keys in place. The object is const, so
    // operator[] cannot add a missing key and needs it to exist.
    COMPARE_JSON(file["accountLoggedIn"], false);
    COMPARE_JSON(file["accountAuthData"], "");
    COMPARE_JSON(file["accountClientToken"], "");
    COMPARE_JSON(file["boardSelectedUserServerJson"], "");
    COMPARE_JSON(file["boardClashGlobal"], true);
    COMPARE_JSON(file["boardTunMode"], true);
}

// Goes through a whole cycle: nothing marked gives false, marking gives true once, and that read
// clears the mark, so the next gives false again. Otherwise one relaunch would trigger the
// connection repeatedly.
void TestFrame::tunConnectPendingIsReadOnce()
{
    QVERIFY(!blockingWait(m_session->consumeTunConnectPending()));
    blockingWait(m_session->markTunConnectPending());
    QVERIFY(blockingWait(m_session->consumeTunConnectPending()));
    QVERIFY(!blockingWait(m_session->consumeTunConnectPending()));
}

// The target is what the test asks for; screen and tab are where the guard lets it end up. An
// empty tab means that the route state carries none.
void TestFrame::routeGuards_data()
{
    QTest::addColumn<bool>("hydrated");
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QString>("tab");
    QTest::newRow("nothing before hydration") << false << false << QStringLiteral("/lines") << QString() << QString();
    QTest::newRow("signed-in screen, guest") << true << false << QStringLiteral("/lines") << QStringLiteral("/login") << QString();
    QTest::newRow("signed-in screen, member") << true << true << QStringLiteral("/lines") << QStringLiteral("/lines") << QString();
    // A member sent away from the sign-in screen lands on "/" with the home tab chosen, while an
    // unknown path below leads to "/" without choosing a tab.
    QTest::newRow("guest screen, member") << true << true << QStringLiteral("/login") << QStringLiteral("/") << QStringLiteral("home");
    QTest::newRow("guest screen, guest") << true << false << QStringLiteral("/register") << QStringLiteral("/register") << QString();
    QTest::newRow("unknown path, member") << true << true << QStringLiteral("/nowhere") << QStringLiteral("/") << QString();
    QTest::newRow("unknown path, guest") << true << false << QStringLiteral("/nowhere") << QStringLiteral("/login") << QString();
}

// The session state is set before navigating, so the guard decides during navigate.
// historyAndSignOut covers the other order, where the request comes first.
void TestFrame::routeGuards()
{
    QFETCH(bool, hydrated);
    QFETCH(bool, loggedIn);
    QFETCH(QString, target);
    QFETCH(QString, screen);
    QFETCH(QString, tab);
    app::Router router;
    router.setSession(hydrated, loggedIn);
    router.navigate(target);
    QCOMPARE(router.screen(), screen);
    QCOMPARE(router.state().value(QStringLiteral("tab")).toString(), tab);
}

void TestFrame::historyAndSignOut()
{
    app::Router router;
    router.navigate(QStringLiteral("/lines")); // before hydration: kept as asked
    router.setSession(true, true);
    QCOMPARE(router.screen(), QStringLiteral("/lines"));
    // The map becomes the state of the new history entry; going back leaves that entry and returns
    // to /lines.
    router.navigate(QStringLiteral("/plan"), {{QStringLiteral("backgroundLocation"), QStringLiteral("/lines")}});
    QCOMPARE(router.state().value(QStringLiteral("backgroundLocation")).toString(), QStringLiteral("/lines"));
    router.back();
    QCOMPARE(router.screen(), QStringLiteral("/lines"));
    // A sign-out anywhere lands on the sign-in screen at once; replacing keeps the depth.
    const int depth = router.depth();
    // /login takes the place of the current entry. If it were pushed on top, the depth would grow
    // by one and going back would lead to a signed-in screen.
    router.setSession(true, false);
    QCOMPARE(router.screen(), QStringLiteral("/login"));
    QCOMPARE(router.depth(), depth);
}

// Follows two keys through fresh, stale, refreshed and failing reads. The fetch returns its own
// call number, so a returned value also tells which call produced it.
void TestFrame::cacheFreshnessAndRetry()
{
    qint64 now = 1'000'000;
    // The cache reads time through this reference to now, so the test ages entries by adding to
    // the variable instead of waiting.
    app::ResponseCache cache([&now] { return now; });
    // The pause before a retry runs in real time, unlike the freshness clock, so it is kept short.
    cache.setRetryDelayMs(10);
    int calls = 0;
    int failuresLeft = 0;
    auto fetch = [&]() -> QCoro::Task<int> {
        ++calls;
        if (failuresLeft > 0) {
            --failuresLeft;
            throw panel::PlainError(QStringLiteral("down"));
        }
        co_return calls;
    };
    const QString sub = QStringLiteral("subscribe");

    QCOMPARE(blockingWait(cache.read<int>(sub, QStringLiteral(" "), fetch)), std::nullopt); // blank key: no call
    QCOMPARE(calls, 0);
    QCOMPARE(blockingWait(cache.read<int>(sub, QStringLiteral("a"), fetch)), std::optional<int>(1));
    // The entry for "a" is stored at 1,000,000. One millisecond short of kFreshMs it still gives
    // 1; at exactly kFreshMs it is stale and the third call gives 3, so the limit itself is
    // already too old.
    now += app::ResponseCache::kFreshMs - 1;
    QCOMPARE(blockingWait(cache.read<int>(sub, QStringLiteral("a"), fetch)), std::optional<int>(1)); // still fresh
    QCOMPARE(blockingWait(cache.read<int>(sub, QStringLiteral("b"), fetch)), std::optional<int>(2)); // other token
    now += 1;
    QCOMPARE(blockingWait(cache.read<int>(sub, QStringLiteral("a"), fetch)), std::optional<int>(3)); // 300 s: stale

    // Marks the entry stale but keeps its value, so a page can go on showing 3 until the next read
    // brings a new one.
    cache.refreshSubscription(QStringLiteral("a"));
    QVERIFY(!cache.isFresh(sub, QStringLiteral("a")));
    QCOMPARE(cache.peek<int>(sub, QStringLiteral("a")), std::optional<int>(3)); // still shown meanwhile
    failuresLeft = 1; // one failure is retried away
    // Call 4 throws and call 5 returns its number, so the reader sees 5 and no error.
    QCOMPARE(blockingWait(cache.read<int>(sub, QStringLiteral("a"), fetch)), std::optional<int>(5));
    failuresLeft = 2; // two are not
    const int before = calls;
    try {
        // The 5 just stored is still fresh, so the last argument forces the fetch. Calls 6 and 7
        // both throw, there is no third attempt, and the second error reaches the caller.
        blockingWait(cache.read<int>(sub, QStringLiteral("a"), fetch, true));
        QFAIL("a read that failed twice succeeded");
    } catch (const panel::PlainError &e) {
        QCOMPARE(e.message(), QStringLiteral("down"));
    }
    QCOMPARE(calls, before + 2);
}

// Fills seven kinds under one key and drops the account caches. Six kinds must be empty
// afterwards, appVersion among them, and userOrders must remain.
void TestFrame::cacheDropKeepsOrders()
{
    app::ResponseCache cache;
    auto one = []() -> QCoro::Task<int> { co_return 1; };
    for (const char *kind : {"subscribe", "userInfo", "userNotices", "userPlans", "userTickets", "appVersion", "userOrders"}) {
        blockingWait(cache.read<int>(QString::fromLatin1(kind), QStringLiteral("t"), one));
    }
    cache.dropAccountCaches();
    for (const char *kind : {"subscribe", "userInfo", "userNotices", "userPlans", "userTickets", "appVersion"}) {
        // The kind is passed as the failure message, since the line number is the same for all
        // rounds of the loop.
        QVERIFY2(!cache.peek<int>(QString::fromLatin1(kind), QStringLiteral("t")), kind);
    }
    QVERIFY(cache.peek<int>(QStringLiteral("userOrders"), QStringLiteral("t")));
}

void TestFrame::cacheReadOutlivesTheCache()
{
    // The UI may be torn down while a read is on the wire.
    auto cache = std::make_unique<app::ResponseCache>();
    auto slow = []() -> QCoro::Task<int> {
        auto pause = QCoro::sleepFor(std::chrono::milliseconds(50));
        co_await pause;
        co_return 42;
    };
    // The read runs up to the 50 ms pause and is suspended there when the cache is destroyed. It
    // must still deliver 42, so nothing after the pause may depend on the cache object being
    // alive.
    auto reading = cache->read<int>(QStringLiteral("subscribe"), QStringLiteral("t"), slow);
    cache.reset();
    QCOMPARE(blockingWait(std::move(reading)), std::optional<int>(42));
}

// The first toast is due to end at 150 ms, but the second replaces it at 100 ms and runs to about
// 500 ms. The check at about 250 ms falls between, where a leftover first timer would already have
// hidden the second message.
void TestFrame::toastTimersNeverCutANewerMessage()
{
    app::Toast toast;
    toast.show(QStringLiteral("first"), QStringLiteral("status"), 150);
    QTest::qWait(100);
    toast.show(QStringLiteral("second"), QStringLiteral("error"), 400);
    QCOMPARE(toast.tone(), QStringLiteral("error"));
    QTest::qWait(150); // the first timer has fired by now
    QCOMPARE(toast.message(), QStringLiteral("second"));
    QTRY_VERIFY_WITH_TIMEOUT(!toast.visible(), 2000);
    // Two calls to show give 2; hiding does not add to the count.
    QCOMPARE(toast.sequence(), quint64(2));
}

// One error is put through three wordings. panelText and accountText fall back to the text the
// caller supplies, networkText to a fixed sentence of its own, and the rows show where the three
// disagree.
void TestFrame::errorTexts_data()
{
    QTest::addColumn<QString>("kind"); // panel / plain / host
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("panelText");
    QTest::addColumn<QString>("accountText");
    QTest::addColumn<QString>("networkText");
    const QString f = QStringLiteral("FB");
    const QString n = QStringLiteral("网络错误，请稍后再试");
    QTest::newRow("panel words") << "panel" << "邮箱或密码错误" << "邮箱或密码错误" << "邮箱或密码错误" << "邮箱或密码错误";
    QTest::newRow("padded") << "panel" << "  余额不足 " << "余额不足" << "余额不足" << "余额不足";
    QTest::newRow("empty") << "panel" << " " << f << f << n;
    QTest::newRow("ascii technical") << "panel" << "Request failed" << f << f << n;
    // Plain ASCII is no reason to hide a message: this one passes everywhere, while "Request
    // failed" above is treated as technical.
    QTest::newRow("ascii plain") << "panel" << "Invalid code" << "Invalid code" << "Invalid code" << "Invalid code";
    // The account wording is the strictest here: the English word "network" inside Chinese text is
    // enough for its fallback, while the other two show the message.
    QTest::newRow("chinese with ascii word") << "panel" << "network 不可用" << "network 不可用" << f << "network 不可用";
    QTest::newRow("status line") << "panel" << "HTTP 502" << f << f << n;
    // Here the network wording is the strict one: a web address, or "timed out" in the next row,
    // makes it use its own sentence, and the other two keep the text.
    QTest::newRow("url") << "panel" << "无法访问 https://x.example" << "无法访问 https://x.example" << "无法访问 https://x.example" << n;
    QTest::newRow("timed out") << "panel" << "连接 timed out 了" << "连接 timed out 了" << "连接 timed out 了" << n;
    // The type of the error matters as well as its text: a message that did not come from the
    // panel is hidden by the panel and account wordings but shown by the network one.
    QTest::newRow("not a panel error") << "plain" << "订阅正文不是有效的 JSON" << f << f << "订阅正文不是有效的 JSON";
    QTest::newRow("host failure") << "host" << "dns lookup failed" << f << f << n;
}

void TestFrame::errorTexts()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QFETCH(QString, panelText);
    QFETCH(QString, accountText);
    QFETCH(QString, networkText);
    std::exception_ptr error;
    if (kind == QLatin1StringView("panel")) {
        error = std::make_exception_ptr(panel::PassportApiError(message, 400));
    } else if (kind == QLatin1StringView("plain")) {
        error = std::make_exception_ptr(panel::PlainError(message));
    } else {
        // Any kind other than "panel" and "plain" ends up here, so a misspelt kind in a data row
        // would quietly test a host error.
        error = std::make_exception_ptr(connection::HostCommandError(message));
    }
    QCOMPARE(app::panelErrorText(error, QStringLiteral("FB")), panelText);
    QCOMPARE(app::accountErrorText(error, QStringLiteral("FB")), accountText);
    QCOMPARE(app::networkErrorText(error), networkText);
}

// Runs on a QCoreApplication, which needs no display but still supplies the event loop for timers
// and coroutines.
QTEST_GUILESS_MAIN(TestFrame)
