// A user's network settings survive any end of the program. `vexil-tool
// connect` runs the program's own host code with the macOS branches and the
// fake system tools; it is killed (SIGKILL, as a crash would end it) at each
// step of switching the system proxy on, then the next start puts every
// service back as it was, for a user without a proxy and for one with their own.
// The program ends only its own engine: beside it runs a decoy, a copy of sleep
// named sing-box with the same fake-tools folder (so even the fake pkill would
// reach it), through stops, the quit and the repairs after a crash.

#include "support/headless_client.h"
#include "test_support.h"

#include <QFileInfo>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <nlohmann/json.hpp>
#include <memory>

namespace {

using vexil::test::binPath;

const QString kServices = QStringLiteral("Wi-Fi\nEthernet\n");
// A web proxy and a bypass list of the user's own, and a SOCKS server they keep switched off.
const QByteArray kOwnProxy = "webproxy 10.0.0.2:3128\nwebproxystate on\n"
                             "socksfirewallproxy 10.0.0.3:1080\nsocksfirewallproxystate off\n"
                             "proxybypassdomains *.corp intranet\n";
// The other way round: a web server kept switched off, a SOCKS proxy in use, a bypass list.
const QByteArray kOffWebOnSocks = "webproxy 10.0.0.2:3128\nwebproxystate off\n"
                                  "socksfirewallproxy 10.0.0.3:1080\nsocksfirewallproxystate on\n"
                                  "proxybypassdomains *.corp intranet\n";

using vexil::test::portOpen;

// Gone, or a zombie nobody has reaped yet.
bool processEnded(qint64 pid)
{
    if (::kill(pid_t(pid), 0) != 0) {
        return true;
    }
    return vexil::test::readAll(QStringLiteral("/proc/%1/status").arg(pid)).contains("\nState:\tZ");
}

bool enginePortsFree()
{
    return !portOpen(15490) && !portOpen(9090);
}

} // namespace

class TestNetworkKill : public QObject {
    Q_OBJECT

    vexil::test::PanelSim m_sim;
    QString m_base;
    QString m_auth;
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<QProcess> m_decoy;

    QString journal() const { return m_home->filePath(QStringLiteral("Library/Application Support/VEXIL/network-journal.json")); }
    QString state() const { return m_home->filePath(QStringLiteral("fake-tools")); }
    QProcessEnvironment environment() const { return vexil::test::clientEnvironment(m_home->path()); }
    static QStringList macTools() { return vexil::test::macToolArguments(); }
    QByteArray tool(const QString &name, const QStringList &args) const
    {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(QString::fromLocal8Bit(qgetenv("VEXIL_FAKES_DIR")) + u'/' + name, args);
        p.waitForFinished(10000);
        return p.readAllStandardOutput();
    }
    // The settings as the user's system shows them, every proxy of every service.
    QByteArray view() const
    {
        QByteArray all;
        for (const QString &service : {QStringLiteral("Wi-Fi"), QStringLiteral("Ethernet")}) {
            for (const char *get : {"-getwebproxy", "-getsecurewebproxy", "-getsocksfirewallproxy", "-getproxybypassdomains"}) {
                QByteArray out = tool(QStringLiteral("networksetup"), {QString::fromLatin1(get), service});
                if (!out.contains("Enabled: Yes")) {
                    // A switched-off proxy keeps its last server; nothing goes through it.
                    out = out.left(out.indexOf('\n'));
                }
                all += service.toUtf8() + ' ' + get + ": " + out + '\n';
            }
        }
        return all;
    }
    QProcess *startConnect() { return vexil::test::startMacConnect(this, environment(), m_auth, m_base); }
    // The engine the client runs, by the record it keeps of it.
    qint64 recordedEngine() const
    {
        const QByteArray record = vexil::test::readAll(
            m_home->filePath(QStringLiteral("Library/Application Support/VEXIL/engine.pid")));
        return record.split(' ').value(0).toLongLong();
    }
    bool decoyRuns() const
    {
        return m_decoy && m_decoy->state() == QProcess::Running && !processEnded(m_decoy->processId());
    }

    void startDecoy()
    {
        const QString decoy = m_home->filePath(QStringLiteral("decoy/sing-box"));
        QVERIFY(QDir().mkpath(QFileInfo(decoy).absolutePath()));
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), decoy));
        m_decoy = std::make_unique<QProcess>();
        m_decoy->setProcessEnvironment(environment());
        m_decoy->start(decoy, {QStringLiteral("600")});
        QVERIFY(m_decoy->waitForStarted());
    }
    // Reads the client's output until `text` shows or it ends; all it said.
    static QByteArray readUntil(QProcess *client, const QByteArray &text)
    {
        QByteArray out;
        [[maybe_unused]] const bool seen = QTest::qWaitFor([&] {
            out += client->readAll();
            return out.contains(text) || client->state() == QProcess::NotRunning;
        }, 40000);
        return out + client->readAll();
    }
    QByteArray repairNetwork() const
    {
        QProcess repair;
        repair.setProcessEnvironment(environment());
        repair.start(binPath(QStringLiteral("vexil-tool")), QStringList{QStringLiteral("repair-network")} + macTools());
        repair.waitForFinished(30000);
        return repair.readAllStandardOutput() + repair.readAllStandardError();
    }

private slots:
    void initTestCase()
    {
        m_base = m_sim.start();
        QVERIFY(!m_base.isEmpty());
        QTemporaryDir home;
        m_auth = vexil::test::signInDemo(vexil::test::clientEnvironment(home.path()), m_base);
        QVERIFY(m_auth.startsWith(QStringLiteral("Bearer ")));
    }
    void cleanupTestCase() { m_sim.stop(); }
    void init()
    {
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir().mkpath(state() + QStringLiteral("/proxy")));
        QVERIFY(vexil::test::writeFile(state() + QStringLiteral("/services"), kServices.toUtf8()));
    }

    void cleanup()
    {
        m_decoy.reset();
        // Also after a failed row: a leftover engine would hold the ports of the next.
        tool(QStringLiteral("pkill"), {QStringLiteral("-x"), QStringLiteral("sing-box")});
        QTRY_VERIFY_WITH_TIMEOUT(!portOpen(15490) && !portOpen(9090), 10000);
    }

    void killedAtEachStepThenStarted_data()
    {
        QTest::addColumn<bool>("ownProxy");
        QTest::addColumn<QString>("when");    // "before", "after" a tool call, or "connected"
        QTest::addColumn<QString>("pattern"); // the call, as the fakes log it
        const struct {
            const char *name, *when, *pattern;
        } steps[] = {
            {"after the journal write", "before", "networksetup\t-setwebproxy\tWi-Fi"},
            {"after the first networksetup run", "after", "networksetup\t-setwebproxy\tWi-Fi"},
            {"after all of them", "after", "networksetup\t-setproxybypassdomains\tEthernet"},
            {"while connected", "connected", ""},
        };
        for (const bool own : {false, true}) {
            for (const auto &step : steps) {
                QTest::addRow("%s, %s", own ? "own web proxy" : "no proxy", step.name)
                    << own << QString::fromLatin1(step.when) << QString::fromLatin1(step.pattern);
            }
        }
    }
    void killedAtEachStepThenStarted()
    {
        QFETCH(bool, ownProxy);
        QFETCH(QString, when);
        QFETCH(QString, pattern);
        if (ownProxy) {
            QVERIFY(vexil::test::writeFile(state() + QStringLiteral("/proxy/Wi-Fi"), kOwnProxy));
        }
        const QByteArray before = view();
        if (when != QLatin1StringView("connected")) {
            QVERIFY(vexil::test::writeFile(state() + QStringLiteral("/kill-parent-") + when, pattern.toUtf8() + '\n'));
        }

        QProcess *client = startConnect();
        QByteArray out;
        if (when == QLatin1StringView("connected")) {
            QVERIFY2(QTest::qWaitFor([&] {
                         out += client->readAll();
                         return out.contains("connected to") || client->state() == QProcess::NotRunning;
                     }, 40000),
                     out.constData());
            QVERIFY2(out.contains("connected to"), out.constData());
            ::kill(pid_t(client->processId()), SIGKILL);
        }
        QVERIFY(client->waitForFinished(40000));
        out += client->readAll();
        QCOMPARE(client->exitStatus(), QProcess::CrashExit); // killed, not ended
        QVERIFY2(QFile::exists(journal()), out.constData());
        // Killed before its first change, the record is all it left.
        const bool changed = when != QLatin1StringView("before");
        QCOMPARE(view() != before, changed);
        QTRY_VERIFY_WITH_TIMEOUT(portOpen(15490), 10000); // its engine runs on

        QProcess repair;
        repair.setProcessEnvironment(environment());
        repair.start(binPath(QStringLiteral("vexil-tool")), QStringList{QStringLiteral("repair-network")} + macTools());
        QVERIFY(repair.waitForFinished(30000));
        const QByteArray said = repair.readAllStandardOutput() + repair.readAllStandardError();
        QVERIFY2(repair.exitCode() == 0, said.constData());
        QVERIFY2(said.contains("system proxy: restored Wi-Fi") == changed, said.constData());
        QVERIFY2(said.contains("engine: ended sing-box pid="), said.constData());
        QCOMPARE(view(), before);
        QVERIFY(!QFile::exists(journal()));
        QTRY_VERIFY_WITH_TIMEOUT(!portOpen(15490) && !portOpen(9090), 10000);

        // Nothing is left for a later start.
        repair.start(binPath(QStringLiteral("vexil-tool")), QStringList{QStringLiteral("repair-network")} + macTools());
        QVERIFY(repair.waitForFinished(30000));
        QVERIFY(repair.readAllStandardOutput().contains("nothing to repair"));
    }

    // Killed at each step of putting the settings back (the disconnect's
    // networksetup runs, in order), then started again: every service reads
    // back as before the connect. Putting back a switched-off server switches
    // it on first, so the steps between matter most.
    void killedAtEachStepOfTheRestore_data()
    {
        QTest::addColumn<QString>("when");
        QTest::addColumn<QString>("pattern");
        const char *runs[] = {
            "-setwebproxy\tWi-Fi\t10.0.0.2\t3128", "-setwebproxystate\tWi-Fi\toff", "-setsecurewebproxystate\tWi-Fi\toff",
            "-setsocksfirewallproxy\tWi-Fi\t10.0.0.3\t1080", "-setsocksfirewallproxystate\tWi-Fi\ton",
            "-setproxybypassdomains\tWi-Fi\t*.corp\tintranet", "-setwebproxystate\tEthernet\toff",
            "-setsecurewebproxystate\tEthernet\toff", "-setsocksfirewallproxystate\tEthernet\toff",
            "-setproxybypassdomains\tEthernet\tEmpty",
        };
        const auto add = [](const char *when, const char *run) {
            QTest::addRow("%s %s", when, QByteArray(run).replace('\t', ' ').constData())
                << QString::fromLatin1(when) << QStringLiteral("networksetup\t") + QString::fromLatin1(run);
        };
        add("before", runs[0]);
        add("before", runs[6]); // Wi-Fi done and dropped from the record, Ethernet not begun
        for (const char *run : runs) {
            add("after", run);
        }
    }
    void killedAtEachStepOfTheRestore()
    {
        QFETCH(QString, when);
        QFETCH(QString, pattern);
        QVERIFY(vexil::test::writeFile(state() + QStringLiteral("/proxy/Wi-Fi"), kOffWebOnSocks));
        const QByteArray before = view();
        QProcess *client = startConnect();
        QByteArray out = readUntil(client, "connected to");
        QVERIFY2(out.contains("connected to"), out.constData());
        QVERIFY(view() != before);
        QVERIFY(vexil::test::writeFile(state() + QStringLiteral("/kill-parent-") + when, pattern.toUtf8() + '\n'));
        ::kill(pid_t(client->processId()), SIGTERM); // the disconnect
        QVERIFY(client->waitForFinished(40000));
        out += client->readAll();
        QVERIFY2(client->exitStatus() == QProcess::CrashExit, out.constData());
        QVERIFY(!QFile::exists(state() + QStringLiteral("/kill-parent-") + when)); // it was that run
        QVERIFY2(QFile::exists(journal()), out.constData());

        const QByteArray said = repairNetwork();
        QVERIFY2(!said.contains("not restored"), said.constData());
        QCOMPARE(view(), before);
        QVERIFY(!QFile::exists(journal()));
        QVERIFY(repairNetwork().contains("nothing to repair"));
        QCOMPARE(view(), before);
    }

    // A record nobody can read after a crash: the next start switches off
    // whatever points at the engine, keeps the record aside and says so.
    void aDamagedJournalAtTheNextStart()
    {
        QVERIFY(vexil::test::writeFile(state() + QStringLiteral("/proxy/Wi-Fi"), kOwnProxy));
        QProcess *client = startConnect();
        const QByteArray out = readUntil(client, "connected to");
        QVERIFY2(out.contains("connected to"), out.constData());
        ::kill(pid_t(client->processId()), SIGKILL);
        QVERIFY(client->waitForFinished(30000));
        QVERIFY(vexil::test::writeFile(journal(), "{\"services\": [tru"));

        const QByteArray said = repairNetwork();
        QVERIFY2(said.contains("system proxy: restored Wi-Fi, Ethernet"), said.constData());
        QVERIFY2(said.contains("网络设置记录已损坏"), said.constData());
        QVERIFY2(!view().contains("Enabled: Yes"), view().constData());
        QVERIFY(!QFile::exists(journal()));
        QCOMPARE(QDir(QFileInfo(journal()).absolutePath()).entryList({QStringLiteral("network-journal.json.damaged-*")}).size(), 1);
        QVERIFY(repairNetwork().contains("nothing to repair"));
    }

    // A second process (a connect) starts while a repair is putting the
    // settings back: it waits for the journal, then records what the user has
    // (not the half-restored settings) and the repair never deletes its record.
    void aJournalWrittenWhileAReplayRuns()
    {
        QVERIFY(vexil::test::writeFile(state() + QStringLiteral("/proxy/Wi-Fi"), kOwnProxy));
        const QByteArray before = view();
        QProcess *crashed = startConnect();
        QByteArray out = readUntil(crashed, "connected to");
        QVERIFY2(out.contains("connected to"), out.constData());
        ::kill(pid_t(crashed->processId()), SIGKILL);
        QVERIFY(crashed->waitForFinished(30000));

        QVERIFY(vexil::test::writeFile(state() + QStringLiteral("/slow"),
                                       "networksetup\t-setwebproxy\tWi-Fi\t10.0.0.2\n"
                                       "networksetup\t-setwebproxystate\tWi-Fi\n"
                                       "networksetup\t-setsecurewebproxystate\tWi-Fi\n"
                                       "networksetup\t-setsocksfirewallproxy\tWi-Fi\t10.0.0.3\n"
                                       "networksetup\t-setsocksfirewallproxystate\tWi-Fi\n"
                                       "networksetup\t-setproxybypassdomains\tWi-Fi\t*.corp\n"));
        QProcess repair;
        repair.setProcessEnvironment(environment());
        repair.start(binPath(QStringLiteral("vexil-tool")), QStringList{QStringLiteral("repair-network")} + macTools());
        QTRY_VERIFY_WITH_TIMEOUT(vexil::test::readAll(state() + QStringLiteral("/calls.log")).contains("-setwebproxy\tWi-Fi\t10.0.0.2"), 30000);
        QProcess *next = startConnect();
        QVERIFY(repair.waitForFinished(60000));
        const QByteArray said = repair.readAllStandardOutput() + repair.readAllStandardError();
        QVERIFY2(said.contains("system proxy: restored Wi-Fi"), said.constData());
        out = readUntil(next, "connected to");
        QVERIFY2(out.contains("connected to"), out.constData());
        // The connect's own start-up replay waited: one replay put Wi-Fi back, not two at once.
        QCOMPARE(vexil::test::readAll(state() + QStringLiteral("/calls.log")).count("-setwebproxy\tWi-Fi\t10.0.0.2"), 1);

        const QByteArray recorded = vexil::test::readAll(journal());
        const nlohmann::json record = nlohmann::json::parse(recorded.constData(), recorded.constData() + recorded.size());
        const nlohmann::json wifi = record.at("services").at(0);
        QCOMPARE(wifi.at("service").get<std::string>(), std::string("Wi-Fi"));
        QVERIFY2(wifi.at("web") == nlohmann::json::parse(R"({"enabled": true, "server": "10.0.0.2", "port": "3128"})"),
                 recorded.constData());
        QFile::remove(state() + QStringLiteral("/slow"));
        ::kill(pid_t(next->processId()), SIGTERM);
        QVERIFY(next->waitForFinished(40000));
        QCOMPARE(view(), before);
        QVERIFY(!QFile::exists(journal()));
    }

    // Quit (SIGTERM) while the system proxy is being switched on: the exit
    // waits for the change under way, and leaves nothing on.
    void quitDuringTheSwitchLeavesNothingOn()
    {
        QVERIFY(vexil::test::writeFile(state() + QStringLiteral("/proxy/Wi-Fi"), kOwnProxy));
        const QByteArray before = view();
        QVERIFY(vexil::test::writeFile(state() + QStringLiteral("/slow"), "networksetup\t-setsecurewebproxy\tWi-Fi\n"));
        QProcess *client = startConnect();
        QTRY_VERIFY_WITH_TIMEOUT(vexil::test::readAll(state() + QStringLiteral("/calls.log"))
                                     .contains("networksetup\t-setsecurewebproxy\tWi-Fi\t127.0.0.1\t15490"),
                                 40000);
        ::kill(pid_t(client->processId()), SIGTERM);
        QVERIFY(client->waitForFinished(30000));
        const QByteArray out = client->readAll();
        QVERIFY2(out.contains("quit"), out.constData());
        QCOMPARE(view(), before);
        QVERIFY(!QFile::exists(journal()));
        QTRY_VERIFY_WITH_TIMEOUT(!portOpen(15490) && !portOpen(9090), 10000);
    }

    void stopsLeaveTheDecoy_data()
    {
        QTest::addColumn<bool>("whileConnecting");
        QTest::newRow("disconnect") << false;
        QTest::newRow("quit while connecting") << true;
    }
    // A disconnect stops the engine; a quit before the connection is up runs
    // the exit clean-up.
    void stopsLeaveTheDecoy()
    {
        QFETCH(bool, whileConnecting);
        startDecoy();
        QVERIFY(decoyRuns());
        QByteArray out;
        QProcess *client = startConnect();
        if (whileConnecting) {
            QVERIFY(vexil::test::writeFile(state() + QStringLiteral("/slow"), "networksetup\t-setsecurewebproxy\tWi-Fi\n"));
            QTRY_VERIFY_WITH_TIMEOUT(vexil::test::readAll(state() + QStringLiteral("/calls.log"))
                                         .contains("networksetup\t-setsecurewebproxy\tWi-Fi\t127.0.0.1\t15490"),
                                     40000);
        } else {
            out = readUntil(client, "connected to");
            QVERIFY2(out.contains("connected to"), out.constData());
        }
        const qint64 engine = recordedEngine();
        QVERIFY2(engine > 0 && !processEnded(engine), out.constData());
        ::kill(pid_t(client->processId()), SIGTERM);
        QVERIFY(client->waitForFinished(30000));
        out += client->readAll();
        QVERIFY2(out.contains(whileConnecting ? "quit" : "disconnected"), out.constData());
        QTRY_VERIFY_WITH_TIMEOUT(processEnded(engine), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(enginePortsFree(), 10000);
        QVERIFY(recordedEngine() == 0);
        QVERIFY(decoyRuns());
    }

    void crashLeavesTheEngineToTheNextRun_data()
    {
        QTest::addColumn<bool>("throughConnect");
        QTest::newRow("repair-network") << false;
        QTest::newRow("the next connect") << true;
    }
    void crashLeavesTheEngineToTheNextRun()
    {
        QFETCH(bool, throughConnect);
        startDecoy();
        QVERIFY(decoyRuns());
        QProcess *client = startConnect();
        QByteArray out = readUntil(client, "connected to");
        QVERIFY2(out.contains("connected to"), out.constData());
        const qint64 orphan = recordedEngine();
        QVERIFY(orphan > 0);
        ::kill(pid_t(client->processId()), SIGKILL);
        QVERIFY(client->waitForFinished(30000));
        // Nothing ended it: it runs on, ports and all.
        QTest::qWait(300);
        QVERIFY(!processEnded(orphan));
        QVERIFY(portOpen(15490) && portOpen(9090));

        const QByteArray ended = "engine: ended sing-box pid=" + QByteArray::number(orphan);
        if (throughConnect) {
            QProcess *next = startConnect();
            out = readUntil(next, "connected to");
            QVERIFY2(out.contains("repair " + ended), out.constData());
            QVERIFY2(out.contains("connected to"), out.constData());
            QVERIFY(processEnded(orphan));
            const qint64 engine = recordedEngine();
            QVERIFY(engine > 0 && engine != orphan && !processEnded(engine));
            ::kill(pid_t(next->processId()), SIGTERM);
            QVERIFY(next->waitForFinished(30000));
        } else {
            const QByteArray said = repairNetwork();
            QVERIFY2(said.contains(ended), said.constData());
            QVERIFY2(said.contains("system proxy: restored Wi-Fi"), said.constData());
            QVERIFY(processEnded(orphan));
            QVERIFY(recordedEngine() == 0);
        }
        QTRY_VERIFY_WITH_TIMEOUT(enginePortsFree(), 10000);
        QVERIFY(decoyRuns());
    }
};

QTEST_GUILESS_MAIN(TestNetworkKill)
#include "tst_network_kill.moc"
