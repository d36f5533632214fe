/*
 * Runs named commands through HostCommands and checks which calls reach a handler and what reply
 * comes back. Small counting or recording handlers tell a call that was refused from one that ran.
 * Single calls go through call(), which blocks until the reply is there, while the scheduling
 * tests start several coroutines and let the event loop drive them. The last test registers the
 * core commands over a temporary home and takes a settings store from load to clear, where the
 * later steps need the rid that store_load returned.
 */
#include "commands/core_commands.h"
#include "commands/host_commands.h"
#include "test_support.h"

#include <QCoroTask>
#include <QCoroTimer>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

using namespace vexil;
using namespace vexil::commands;
using namespace std::chrono_literals;

// QTest takes the private slots as tests and runs a slot once per row of its _data partner. Each
// test builds its own HostCommands, so no handler carries over to the next.
class TestHostCommands : public QObject {
    Q_OBJECT

    static CommandReply call(HostCommands &commands, const QString &name, Json args)
    {
        // waitFor turns a nested event loop until the task ends, so a handler that suspends can
        // still finish.
        return QCoro::waitFor(commands.invoke(name, std::move(args)));
    }

private slots:
    void unknownNamesAreRejected_data()
    {
        // The rows are near misses of registered names: the lookup has to be exact, without case
        // folding or trimming.
        QTest::addColumn<QString>("name");
        QTest::newRow("not in the table") << "launch_rockets";
        QTest::newRow("letter case differs") << "Is_Elevated";
        QTest::newRow("upper case") << "TCP_PING";
        QTest::newRow("trailing space") << "tcp_ping ";
        QTest::newRow("empty") << "";
    }
    void unknownNamesAreRejected()
    {
        QFETCH(QString, name);
        HostCommands commands;
        int ran = 0;
        // Both commands get a handler, so a lenient lookup would raise ran instead of failing for
        // lack of a handler.
        commands.setHandler(QStringLiteral("is_elevated"), immediate([&](const Json &) {
            ++ran;
            return CommandReply::success(true);
        }));
        commands.setHandler(QStringLiteral("tcp_ping"), immediate([&](const Json &) {
            ++ran;
            return CommandReply::success(1);
        }));
        const CommandReply reply = call(commands, name, {{"host", "127.0.0.1"}, {"port", 1}, {"timeoutMs", 1}});
        QVERIFY(!reply.ok);
        QVERIFY(reply.error.startsWith(QStringLiteral("unknown command")));
        QCOMPARE(ran, 0);
    }

    void argumentErrorsStopTheCall_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("args");
        QTest::addColumn<QString>("argument");
        // Each row spoils one argument and leaves the others valid, so the error has one name to
        // point at. 70000 is over 65535, the largest port a u16 can hold.
        QTest::newRow("port above u16") << "tcp_ping" << R"({"host":"a","port":70000,"timeoutMs":5})" << "port";
        QTest::newRow("negative timeout") << "tcp_ping" << R"({"host":"a","port":80,"timeoutMs":-1})" << "timeoutMs";
        QTest::newRow("negative port") << "tcp_ping" << R"({"host":"a","port":-1,"timeoutMs":5})" << "port";
        QTest::newRow("timeout as float") << "tcp_ping" << R"({"host":"a","port":80,"timeoutMs":5.0})" << "timeoutMs";
        QTest::newRow("fractional port") << "tcp_ping" << R"({"host":"a","port":80.5,"timeoutMs":5})" << "port";
        QTest::newRow("port as text") << "tcp_ping" << R"({"host":"a","port":"80","timeoutMs":5})" << "port";
        QTest::newRow("host missing") << "tcp_ping" << R"({"port":80,"timeoutMs":5})" << "host";
        QTest::newRow("header value a number") << "passport_http"
            << R"({"url":"http://x/","method":"GET","headers":{"A":"b","C":1}})" << "headers";
        QTest::newRow("headers an array") << "passport_http"
            << R"({"url":"http://x/","method":"GET","headers":["A"]})" << "headers";
        QTest::newRow("body a number") << "passport_http"
            << R"({"url":"http://x/","method":"GET","headers":{},"body":3})" << "body";
        QTest::newRow("tunMode missing") << "start_singbox" << R"({})" << "tunMode";
        QTest::newRow("tunMode a string") << "start_singbox" << R"({"tunMode":"true"})" << "tunMode";
        QTest::newRow("configJson null") << "write_singbox_config" << R"({"configJson":null})" << "configJson";
    }
    void argumentErrorsStopTheCall()
    {
        QFETCH(QString, name);
        QFETCH(QString, args);
        QFETCH(QString, argument);
        HostCommands commands;
        int ran = 0;
        // The handler is registered under the row's own command, so ran staying 0 shows that the
        // arguments are checked before the handler is started.
        commands.setHandler(name, immediate([&](const Json &) {
            ++ran;
            return CommandReply::success();
        }));
        // Parsing from text keeps the number kinds apart: 5 arrives as an integer and 5.0 as a
        // float, which the float row depends on.
        const CommandReply reply = call(commands, name, Json::parse(args.toStdString()));
        QVERIFY(!reply.ok);
        QVERIFY2(reply.error.contains(name), qPrintable(reply.error));
        QVERIFY2(reply.error.contains(argument), qPrintable(reply.error));
        QCOMPARE(ran, 0);
        // A failed reply goes over the wire as the bare error text in a JSON string, with no
        // object around it.
        COMPARE_JSON(reply.wire(), Json(reply.error.toStdString()));
    }

    void absentOptionalStringsArriveAsNull()
    {
        HostCommands commands;
        Json seen;
        commands.setHandler(QStringLiteral("passport_http"), immediate([&](const Json &args) {
            seen = args;
            return CommandReply::success();
        }));
        const CommandReply reply = call(commands, QStringLiteral("passport_http"),
                                        {{"url", "http://127.0.0.1/"}, {"method", "GET"}, {"headers", Json::object()}, {"extra", 1}});
        QVERIFY(reply.ok);
        // contains() has to come first: operator[] on a non-const Json inserts a null for a
        // missing key, and the is_null() check would then pass by itself.
        QVERIFY(seen.contains("body") && seen["body"].is_null());
        QVERIFY(seen.contains("resolveIp") && seen["resolveIp"].is_null());
        COMPARE_JSON(seen["extra"], Json(1)); // unknown keys are ignored, not refused
    }

    void commandsWithoutHandlerAreRejected()
    {
        HostCommands commands;
        // The argument is valid, so only the missing handler is left as the reason for the
        // refusal.
        const CommandReply reply = call(commands, QStringLiteral("start_singbox"), {{"tunMode", false}});
        QVERIFY(!reply.ok);
        QVERIFY(reply.error.contains(QStringLiteral("start_singbox")));
    }

    // The three commands have different names but must share one queue. Each handler logs its
    // start and end around a 60 ms sleep, so an overlap would show as two starts in a row.
    void syncCommandsNeverOverlap()
    {
        HostCommands commands;
        QStringList events;
        const auto slow = [&events](QString tag) {
            // A lambda coroutine reaches its captures through the closure. tag is read again after
            // the sleep, so the closure must live until the coroutine ends.
            return [&events, tag](Json) -> QCoro::Task<CommandReply> {
                events << tag + QStringLiteral(" start");
                co_await QCoro::sleepFor(60ms);
                events << tag + QStringLiteral(" end");
                co_return CommandReply::success();
            };
        };
        commands.setHandler(QStringLiteral("set_system_proxy"), slow(QStringLiteral("proxy")));
        commands.setHandler(QStringLiteral("stop_singbox"), slow(QStringLiteral("stop")));
        commands.setHandler(QStringLiteral("clear_system_proxy"), slow(QStringLiteral("clear")));

        int done = 0;
        // name and args are taken by value so that the coroutine frame owns them. References to
        // the callers' temporaries would dangle after the first suspension.
        auto run = [&](QString name, Json args) -> QCoro::Task<> {
            co_await commands.invoke(name, std::move(args));
            ++done;
        };
        // QCoro tasks start as soon as they are made, so the second and third calls are invoked
        // while the first handler is still asleep.
        auto a = run(QStringLiteral("set_system_proxy"), {{"server", "127.0.0.1:15490"}});
        auto b = run(QStringLiteral("stop_singbox"), Json::object());
        auto c = run(QStringLiteral("clear_system_proxy"), Json::object());
        QTRY_COMPARE(done, 3);
        QCOMPARE(events, QStringList({"proxy start", "proxy end", "stop start", "stop end",
                                      "clear start", "clear end"}));
    }

    void asyncCommandsRunSideBySide()
    {
        HostCommands commands;
        int running = 0;
        int maxRunning = 0;
        commands.setHandler(QStringLiteral("tcp_ping"), [&](Json) -> QCoro::Task<CommandReply> {
            // The second ping enters while the first sleeps, so running goes 1, 2 and maxRunning
            // keeps the 2. Run one after the other, they would leave it at 1.
            maxRunning = std::max(maxRunning, ++running);
            co_await QCoro::sleepFor(60ms);
            --running;
            co_return CommandReply::success(1);
        });
        int done = 0;
        auto run = [&](Json args) -> QCoro::Task<> {
            co_await commands.invoke(QStringLiteral("tcp_ping"), std::move(args));
            ++done;
        };
        const Json args = {{"host", "h"}, {"port", 1}, {"timeoutMs", 1}};
        auto a = run(args);
        auto b = run(args);
        QTRY_COMPARE(done, 2);
        QCOMPARE(maxRunning, 2);
    }

    void coreCommands()
    {
        QTemporaryDir home;
        const platform::Paths paths(platform::Os::Other, test::envWithHome(home.path()));
        settings::SettingsRegistry registry([paths] { return paths.appDataDir(); });
        QList<QUrl> opened;
        HostCommands commands;
        // The opener only records the link, so no browser starts and the test can count what got
        // through.
        registerCoreCommands(commands, {paths, &registry, [&](const QUrl &u) {
                                            opened << u;
                                            return true;
                                        }});

        CommandReply r = call(commands, QStringLiteral("is_elevated"), Json::object());
        QVERIFY(r.ok);
        COMPARE_JSON(r.value, Json(true));

        r = call(commands, QStringLiteral("relaunch_as_admin"), Json::object());
        QVERIFY(!r.ok);
        QCOMPARE(r.error, QStringLiteral("relaunch_as_admin 仅 Windows 可用"));
        COMPARE_JSON(r.wire(), Json("relaunch_as_admin 仅 Windows 可用"));

        r = call(commands, QStringLiteral("read_install_id"), Json::object());
        QVERIFY(r.ok && r.value.is_string());
        const QString id = QString::fromStdString(r.value.get<std::string>());
        QVERIFY(id.startsWith(QStringLiteral("macos-")));
        // Null arguments do as well as an empty object here, and the second read must give the id
        // of the first.
        COMPARE_JSON(call(commands, QStringLiteral("read_install_id"), nullptr).value, r.value);

        // Settings store operations: one store per file, reads from memory.
        r = call(commands, QStringLiteral("store_load"), {{"path", "settings.json"}});
        QVERIFY(r.ok);
        const Json rid = r.value;
        // Loading the same path again hands back the same rid, not a second store.
        COMPARE_JSON(call(commands, QStringLiteral("store_load"), {{"path", "settings.json"}}).value, rid);
        r = call(commands, QStringLiteral("store_get"), {{"rid", rid}, {"key", "accountLoggedIn"}});
        COMPARE_JSON(r.value, Json({{"exists", false}, {"value", nullptr}}));
        QVERIFY(call(commands, QStringLiteral("store_set"), {{"rid", rid}, {"key", "accountLoggedIn"}, {"value", true}}).ok);
        r = call(commands, QStringLiteral("store_get"), {{"rid", rid}, {"key", "accountLoggedIn"}});
        COMPARE_JSON(r.value, Json({{"exists", true}, {"value", true}}));
        QVERIFY(call(commands, QStringLiteral("store_save"), {{"rid", rid}}).ok);
        QVERIFY(QFile::exists(home.filePath(QStringLiteral(".local/share/VEXIL/settings.json"))));
        QVERIFY(call(commands, QStringLiteral("store_clear"), {{"rid", rid}}).ok);
        COMPARE_JSON(call(commands, QStringLiteral("store_get"), {{"rid", rid}, {"key", "accountLoggedIn"}}).value["exists"], Json(false));
        QVERIFY(!call(commands, QStringLiteral("store_save"), {{"rid", 999}}).ok);
        // A store path must not lead out of the data directory, so one step up is enough to be
        // refused.
        QVERIFY(!call(commands, QStringLiteral("store_load"), {{"path", "../escape.json"}}).ok);

        // The opener only takes web links.
        QVERIFY(call(commands, QStringLiteral("open_url"), {{"url", " https://example.com/pay?x=1 "}}).ok);
        // The blanks around the link are gone by the time the opener sees it.
        QCOMPARE(opened, QList<QUrl>{QUrl(QStringLiteral("https://example.com/pay?x=1"))});
        for (const char *bad : {"file:///etc/passwd", "javascript:alert(1)", "", "ssh://host"}) {
            QVERIFY2(!call(commands, QStringLiteral("open_url"), {{"url", bad}}).ok, bad);
        }
        // The list still holds just the first link, so none of the refused ones reached the opener
        // before its error came back.
        QCOMPARE(opened.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestHostCommands)
#include "tst_host_commands.moc"
