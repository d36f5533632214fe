// A user's network settings survive any end of the program. `vexil-tool
// connect` runs the program's own host code with the macOS branches and the
// fake system tools; it is killed (SIGKILL, as a crash would end it) at each
// step of switching the system proxy on, then the next start puts every
// service back as it was, for a user without a proxy and for one with their own.

#include "support/headless_client.h"
#include "test_support.h"

#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

using vexil::test::binPath;

const QString kServices = QStringLiteral("Wi-Fi\nEthernet\n");
// A web proxy and a bypass list of the user's own, and a SOCKS server they keep switched off.
const QByteArray kOwnProxy = "webproxy 10.0.0.2:3128\nwebproxystate on\n"
                             "socksfirewallproxy 10.0.0.3:1080\nsocksfirewallproxystate off\n"
                             "proxybypassdomains *.corp intranet\n";


using vexil::test::portOpen;

} // namespace

class TestNetworkKill : public QObject {
    Q_OBJECT

    QProcess m_sim;
    QString m_base;
    QString m_auth;
    std::unique_ptr<QTemporaryDir> m_home;

    QString journal() const { return m_home->filePath(QStringLiteral("Library/Application Support/VEXIL/network-journal.json")); }
    QString state() const { return m_home->filePath(QStringLiteral("fake-tools")); }
    QProcessEnvironment environment() const { return vexil::test::clientEnvironment(m_home->path()); }
    QStringList macTools() const
    {
        return {QStringLiteral("--platform"), QStringLiteral("macos"), QStringLiteral("--system-tools"),
                QString::fromLocal8Bit(qgetenv("VEXIL_FAKES_DIR"))};
    }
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
    QProcess *startConnect()
    {
        auto *p = new QProcess(this);
        p->setProcessEnvironment(environment());
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->start(binPath(QStringLiteral("vexil-tool")),
                 QStringList{QStringLiteral("connect"), QStringLiteral("--line"), QStringLiteral("日本 02"),
                             QStringLiteral("--auth"), m_auth, QStringLiteral("--token"),
                             QStringLiteral("vx+Demo/7f3a9c1e5b2d4086"), QStringLiteral("--base-url"), m_base,
                             QStringLiteral("--endpoint-docs"), m_base + QStringLiteral("/endpoints/primary.json")}
                     + macTools());
        return p;
    }
    // Whatever engine the killed client left: the next connect would end it
    // with its own stop; this test only needs the ports back.
    void endLeftoverEngines()
    {
        tool(QStringLiteral("pkill"), {QStringLiteral("-x"), QStringLiteral("sing-box")});
        QTRY_VERIFY_WITH_TIMEOUT(!portOpen(15490) && !portOpen(9090), 10000);
    }

private slots:
    void initTestCase()
    {
        m_base = vexil::test::startPanelSim(m_sim);
        QVERIFY(!m_base.isEmpty());
        QTemporaryDir home;
        m_auth = vexil::test::signInDemo(vexil::test::clientEnvironment(home.path()), m_base);
        QVERIFY(m_auth.startsWith(QStringLiteral("Bearer ")));
    }
    void cleanupTestCase()
    {
        m_sim.terminate();
        m_sim.waitForFinished(5000);
    }
    void init()
    {
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir().mkpath(state() + QStringLiteral("/proxy")));
        QVERIFY(vexil::test::writeFile(state() + QStringLiteral("/services"), kServices.toUtf8()));
    }

    void cleanup()
    {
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
        endLeftoverEngines();

        QProcess repair;
        repair.setProcessEnvironment(environment());
        repair.start(binPath(QStringLiteral("vexil-tool")), QStringList{QStringLiteral("repair-network")} + macTools());
        QVERIFY(repair.waitForFinished(30000));
        const QByteArray said = repair.readAllStandardOutput() + repair.readAllStandardError();
        QVERIFY2(repair.exitCode() == 0, said.constData());
        QVERIFY2(said.contains("system proxy: restored Wi-Fi") == changed, said.constData());
        QCOMPARE(view(), before);
        QVERIFY(!QFile::exists(journal()));

        // Nothing is left for a later start.
        repair.start(binPath(QStringLiteral("vexil-tool")), QStringList{QStringLiteral("repair-network")} + macTools());
        QVERIFY(repair.waitForFinished(30000));
        QVERIFY(repair.readAllStandardOutput().contains("nothing to repair"));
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
};

QTEST_GUILESS_MAIN(TestNetworkKill)
#include "tst_network_kill.moc"
