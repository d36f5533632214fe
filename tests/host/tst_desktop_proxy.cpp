// The system proxy on Linux desktops, against the real gsettings (its key file
// backend) and the real kwriteconfig5/kreadconfig5 in a temporary HOME: every
// way the program ends gives the user their own settings back.

#include "app/host_app.h"
#include "sysproxy/desktop_backend.h"
#include "sysproxy/system_proxy.h"
#include "support/desktop_session.h"
#include "support/fake_tools.h"
#include "support/log_capture.h"
#include "test_support.h"

#include <QStandardPaths>
#include <QTest>

using namespace vexil;
using namespace vexil::sysproxy;
using test::DesktopSession;

namespace {

// What the program sets, as each desktop's tools print it.
const QString kGnomeOurs = QStringLiteral("GNOME mode 'manual'\nGNOME autoconfig-url %1\n"
                                          "GNOME ignore-hosts ['127.0.0.1', 'localhost', '10.0.0.0/8', '172.16.0.0/12', '192.168.0.0/16', '*.local']\n"
                                          "GNOME http host '127.0.0.1'\nGNOME http port 15490\n"
                                          "GNOME https host '127.0.0.1'\nGNOME https port 15490\n"
                                          "GNOME socks host '127.0.0.1'\nGNOME socks port 15490");
const QString kKdeOurs = QStringLiteral("KDE ProxyType 1\nKDE Proxy Config Script %1\n"
                                        "KDE httpProxy http://127.0.0.1 15490\nKDE httpsProxy http://127.0.0.1 15490\n"
                                        "KDE socksProxy socks://127.0.0.1 15490\n"
                                        "KDE NoProxyFor 127.0.0.1,localhost,10.0.0.0/8,172.16.0.0/12,192.168.0.0/16,*.local");

// What the user had before the program ran, for the desktop of the session.
void userHas(const QString &desktop, const QString &own)
{
    if (own == QLatin1StringView("manual") && desktop == QLatin1StringView("GNOME")) {
        DesktopSession::setGnome(QStringLiteral(".http"), QStringLiteral("host"), QStringLiteral("'10.0.0.2'"));
        DesktopSession::setGnome(QStringLiteral(".http"), QStringLiteral("port"), QStringLiteral("3128"));
        DesktopSession::setGnome(QStringLiteral(".socks"), QStringLiteral("host"), QStringLiteral("'10.0.0.3'"));
        DesktopSession::setGnome(QStringLiteral(".socks"), QStringLiteral("port"), QStringLiteral("1080"));
        DesktopSession::setGnome(QString(), QStringLiteral("ignore-hosts"), QStringLiteral("['*.corp', 'intranet']"));
        DesktopSession::setGnome(QString(), QStringLiteral("mode"), QStringLiteral("'manual'"));
    } else if (own == QLatin1StringView("manual")) {
        DesktopSession::setKde(QStringLiteral("httpProxy"), QStringLiteral("http://10.0.0.2 3128"));
        DesktopSession::setKde(QStringLiteral("socksProxy"), QStringLiteral("socks://10.0.0.3 1080"));
        DesktopSession::setKde(QStringLiteral("NoProxyFor"), QStringLiteral("*.corp,intranet"));
        DesktopSession::setKde(QStringLiteral("ProxyType"), QStringLiteral("1"));
    } else if (own == QLatin1StringView("PAC") && desktop == QLatin1StringView("GNOME")) {
        DesktopSession::setGnome(QString(), QStringLiteral("autoconfig-url"), QStringLiteral("'http://wpad.corp/proxy.pac'"));
        DesktopSession::setGnome(QString(), QStringLiteral("mode"), QStringLiteral("'auto'"));
    } else if (own == QLatin1StringView("PAC")) {
        DesktopSession::setKde(QStringLiteral("Proxy Config Script"), QStringLiteral("http://wpad.corp/proxy.pac"));
        DesktopSession::setKde(QStringLiteral("ProxyType"), QStringLiteral("2"));
    }
}

// A stand-in for a tool that cannot write: reads go to the real one.
bool writeFailingTool(const QString &path, const QString &real, const QByteArray &writeVerb)
{
    const QByteArray script = "#!/bin/sh\n"
                              "if [ -z '" + writeVerb + "' ] || [ \"$1\" = '" + writeVerb + "' ]; then\n"
                              "  echo 'cannot write the settings (stand-in)' >&2\n  exit 1\nfi\n"
                              "exec " + real.toLocal8Bit() + " \"$@\"\n";
    return test::writeFile(path, script)
        && QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Every value a key file holds, as "[group] key=value" lines. The empty
// groups and blank lines GLib leaves after a reset hold nothing.
QStringList keyFileValues(const QString &path)
{
    QStringList values;
    QString group;
    for (const QString &raw : QString::fromUtf8(test::readAll(path)).split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith(u'[')) {
            group = line;
        } else if (!line.isEmpty()) {
            values << group + u' ' + line;
        }
    }
    return values;
}

} // namespace

class TestDesktopProxy : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_data;
    std::unique_ptr<test::LogCapture> m_log;

    QString journalPath() const { return m_data->filePath(QStringLiteral("network-journal.json")); }
    // Each object stands for one run of the program; the journal in the data
    // directory is what one run leaves to the next.
    SystemProxy proxy(platform::SystemTools tools = {}) const
    {
        const QString data = m_data->path();
        return SystemProxy(platform::Os::Other, std::move(tools), JournalFile([data] { return Result<QString>(data); }));
    }

private slots:
    void init()
    {
        m_data = std::make_unique<QTemporaryDir>();
        m_log = std::make_unique<test::LogCapture>();
    }
    void cleanup()
    {
        m_log.reset();
    }

    void desktopsFromTheSessionName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("gnome");
        QTest::addColumn<bool>("kde");
        QTest::newRow("GNOME") << "GNOME" << true << false;
        QTest::newRow("Ubuntu's GNOME") << "ubuntu:GNOME" << true << false;
        QTest::newRow("Budgie names GNOME too") << "Budgie:GNOME" << true << false;
        QTest::newRow("Unity") << "Unity" << true << false;
        QTest::newRow("Cinnamon") << "X-Cinnamon" << true << false;
        QTest::newRow("Pantheon") << "Pantheon" << true << false;
        QTest::newRow("Plasma") << "KDE" << false << true;
        QTest::newRow("both, with blanks") << " KDE : :GNOME" << true << true;
        QTest::newRow("XFCE") << "XFCE" << false << false;
        QTest::newRow("MATE") << "MATE" << false << false;
        QTest::newRow("a name that only contains one") << "GNOME-Flashback-ish" << false << false;
        QTest::newRow("none") << "" << false << false;
    }
    void desktopsFromTheSessionName()
    {
        QFETCH(QString, name);
        QFETCH(bool, gnome);
        QFETCH(bool, kde);
        const NamedDesktops named = namedDesktops(name);
        QCOMPARE(named.gnome, gnome);
        QCOMPARE(named.kde, kde);
    }

    // Both desktops' settings are set whichever one the session names: the
    // programs of the one run on the other too.
    void setPointsBothDesktopsAtTheEngine_data()
    {
        QTest::addColumn<QByteArray>("desktop");
        QTest::newRow("GNOME session") << QByteArray("ubuntu:GNOME");
        QTest::newRow("KDE session") << QByteArray("KDE");
    }
    void setPointsBothDesktopsAtTheEngine()
    {
        QFETCH(QByteArray, desktop);
        DesktopSession session(desktop);
        SystemProxy p = proxy();
        QVERIFY(p.hasDesktopSettings());
        const Status done = p.set(QStringLiteral(" 127.0.0.1:15490 "));
        QVERIFY2(done, qPrintable(done.error()));
        QVERIFY(p.enabledByUs());
        QCOMPARE(DesktopSession::view(), kGnomeOurs.arg(QStringLiteral("''")) + u'\n' + kKdeOurs.arg(QStringLiteral("(unset)")));
        QVERIFY(m_log->text().contains(QStringLiteral("[norvane_lib::sysproxy][INFO] system proxy enabled: 127.0.0.1:15490\n")));
        // No session bus here: running KDE programs are not told, which fails nothing.
        QVERIFY(m_log->text().contains(QStringLiteral("[norvane_lib::sysproxy][WARN] dbus-send on KDE failed: ")));

        QVERIFY(QFile::exists(journalPath()));
        QCOMPARE(QFile::permissions(journalPath()) & 0x0077, QFileDevice::Permissions()); // owner-only
        const Result<ProxyJournal> journal = parseJournal(test::readAll(journalPath()));
        QVERIFY(journal);
        QCOMPARE(journal->desktops.size(), 2);
        QVERIFY(journal->services.isEmpty());
    }

    // The user's own settings come back after a disconnect and, after a
    // crash, at the next start.
    void everySettingComesBackAsItWas_data()
    {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QString>("own");
        QTest::addColumn<QString>("end");
        // Each user's settings after a clear; a crash and a reconnect for some
        // of them. The exit restores as a clear does: the failing-tool and the
        // tray cases end that way.
        const struct {
            const char *own;
            const char *end;
        } cases[] = {{"none", "clear"},      {"manual", "clear"},      {"PAC", "clear"},
                     {"none", "next start"}, {"manual", "next start"}, {"PAC", "set twice, then clear"}};
        for (const char *desktop : {"GNOME", "KDE"}) {
            for (const auto &c : cases) {
                QTest::addRow("%s, %s, %s", desktop, c.own, c.end)
                    << QString::fromLatin1(desktop) << QString::fromLatin1(c.own) << QString::fromLatin1(c.end);
            }
        }
    }
    void everySettingComesBackAsItWas()
    {
        QFETCH(QString, desktop);
        QFETCH(QString, own);
        QFETCH(QString, end);
        DesktopSession session(desktop.toLatin1());
        userHas(desktop, own);
        const QString before = DesktopSession::view();
        {
            SystemProxy p = proxy();
            QVERIFY(p.set(QStringLiteral("127.0.0.1:15490")));
            const QString set = DesktopSession::view();
            QVERIFY(set.contains(QStringLiteral("GNOME http host '127.0.0.1'")));
            QVERIFY(set.contains(QStringLiteral("KDE httpProxy http://127.0.0.1 15490")));
            if (end == QLatin1StringView("set twice, then clear")) {
                QVERIFY(p.set(QStringLiteral("127.0.0.1:15490"))); // a reconnect must not record our own setting
                QVERIFY(p.clear());
            } else if (end == QLatin1StringView("clear")) {
                QVERIFY(p.clear());
            }
            // "next start": this run ends without a word, as after kill -9
        }
        if (end == QLatin1StringView("next start")) {
            QVERIFY(QFile::exists(journalPath()));
            SystemProxy next = proxy();
            const Result<QStringList> restored = next.replayLeftoverJournal();
            QVERIFY2(restored, qPrintable(restored.error()));
            QCOMPARE(*restored, QStringList({"GNOME", "KDE"}));
        }
        QCOMPARE(DesktopSession::view(), before);
        QVERIFY(!QFile::exists(journalPath()));
        QVERIFY(proxy().replayLeftoverJournal()->isEmpty()); // nothing left to replay
    }

    void aChangeTheUserMadeMeanwhileIsKept()
    {
        DesktopSession session("GNOME");
        SystemProxy p = proxy();
        QVERIFY(p.set(QStringLiteral("127.0.0.1:15490")));
        // In GNOME the user switched to a PAC file of their own; in KDE they
        // typed their own web proxy and left the rest: KDE's switch is theirs now.
        DesktopSession::setGnome(QString(), QStringLiteral("autoconfig-url"), QStringLiteral("'http://wpad.corp/proxy.pac'"));
        DesktopSession::setGnome(QString(), QStringLiteral("mode"), QStringLiteral("'auto'"));
        DesktopSession::setKde(QStringLiteral("httpProxy"), QStringLiteral("http://10.9.9.9 8080"));
        QVERIFY(p.clear());
        QCOMPARE(DesktopSession::view(), QStringLiteral("GNOME mode 'auto'\nGNOME autoconfig-url 'http://wpad.corp/proxy.pac'\n"
                                                        "GNOME ignore-hosts ['localhost', '127.0.0.0/8', '::1']\n"
                                                        "GNOME http host ''\nGNOME http port 8080\n"
                                                        "GNOME https host ''\nGNOME https port 0\n"
                                                        "GNOME socks host ''\nGNOME socks port 0\n"
                                                        "KDE ProxyType 1\nKDE Proxy Config Script (unset)\n"
                                                        "KDE httpProxy http://10.9.9.9 8080\nKDE httpsProxy (unset)\n"
                                                        "KDE socksProxy (unset)\nKDE NoProxyFor (unset)"));
    }

    // What the desktops keep on disk comes back as it was: keys the user had
    // at their default stay unset (so a default the administrator changes
    // later still reaches them), and KDE's "only the listed addresses use the
    // proxy" is switched back on.
    void theFilesComeBackAsTheyWere_data()
    {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<bool>("nextStart");
        for (const char *desktop : {"GNOME", "KDE"}) {
            for (const bool next : {false, true}) {
                QTest::addRow("%s, %s", desktop, next ? "next start" : "clear") << QString::fromLatin1(desktop) << next;
            }
        }
    }
    void theFilesComeBackAsTheyWere()
    {
        QFETCH(QString, desktop);
        QFETCH(bool, nextStart);
        DesktopSession session(desktop.toLatin1());
        QString file;
        if (desktop == QLatin1StringView("GNOME")) {
            // One key of their own; mode, hosts and ports at their defaults.
            DesktopSession::setGnome(QString(), QStringLiteral("ignore-hosts"), QStringLiteral("['*.corp']"));
            file = session.gnomeKeyFile();
        } else {
            DesktopSession::setKde(QStringLiteral("httpProxy"), QStringLiteral("http://10.0.0.2 3128"));
            DesktopSession::setKde(QStringLiteral("NoProxyFor"), QStringLiteral("*.corp"));
            DesktopSession::setKde(QStringLiteral("ReversedException"), QStringLiteral("true"));
            DesktopSession::setKde(QStringLiteral("ProxyType"), QStringLiteral("1"));
            file = session.kioslaverc();
        }
        const QStringList before = keyFileValues(file);
        QVERIFY(!before.isEmpty());
        {
            SystemProxy p = proxy();
            QVERIFY(p.set(QStringLiteral("127.0.0.1:15490")));
            QVERIFY(keyFileValues(file) != before);
            if (desktop == QLatin1StringView("KDE")) {
                QCOMPARE(DesktopSession::kde(QStringLiteral("ReversedException")), QStringLiteral("false"));
            }
            if (!nextStart) {
                QVERIFY(p.clear());
            }
        }
        if (nextStart) {
            QVERIFY(proxy().replayLeftoverJournal());
        }
        QCOMPARE(keyFileValues(file), before);
        QVERIFY(!QFile::exists(journalPath()));
    }

    // An administrator locked GNOME's proxy settings: a connect leaves them
    // alone and says so, instead of failing.
    void lockedGnomeSettingsAreLeftAlone()
    {
        DesktopSession session("GNOME");
        DesktopSession::setGnome(QString(), QStringLiteral("ignore-hosts"), QStringLiteral("['*.corp']"));
        const QByteArray before = test::readAll(session.gnomeKeyFile());
        const QString standIn = session.home() + QStringLiteral("/gsettings");
        QVERIFY(test::writeFile(standIn, "#!/bin/sh\n[ \"$1\" = writable ] && [ \"$3\" = port ] && { echo false; exit 0; }\n"
                                         "exec " + QStandardPaths::findExecutable(QStringLiteral("gsettings")).toLocal8Bit() + " \"$@\"\n"));
        QVERIFY(QFile::setPermissions(standIn, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        platform::SystemTools tools;
        tools.gsettings = standIn;
        tools.kwriteconfig = {};
        SystemProxy p = proxy(tools);
        QVERIFY(p.set(QStringLiteral("127.0.0.1:15490")));
        QVERIFY(!p.enabledByUs());
        QCOMPARE(test::readAll(session.gnomeKeyFile()), before);
        QVERIFY(m_log->text().contains(QStringLiteral("GNOME proxy settings left alone: org.gnome.system.proxy.http port is locked by the administrator")));
        QVERIFY(p.clear());
        QCOMPARE(test::readAll(session.gnomeKeyFile()), before);
    }

    // One desktop's tool cannot write: the other is still set, the reply names
    // the one that failed, and the flag stays off. The record still puts both back.
    void oneDesktopFailingKeepsTheFirstFailure_data()
    {
        QTest::addColumn<QString>("failing");
        QTest::addColumn<QString>("tool");
        QTest::newRow("GNOME") << "GNOME" << "gsettings";
        QTest::newRow("KDE") << "KDE" << "kwriteconfig5";
    }
    void oneDesktopFailingKeepsTheFirstFailure()
    {
        QFETCH(QString, failing);
        QFETCH(QString, tool);
        DesktopSession session("KDE:GNOME");
        const QString before = DesktopSession::view();
        platform::SystemTools tools;
        const QString standIn = session.home() + u'/' + tool;
        if (failing == QLatin1StringView("GNOME")) {
            QVERIFY(writeFailingTool(standIn, QStandardPaths::findExecutable(tool), "set"));
            tools.gsettings = standIn;
        } else {
            QVERIFY(writeFailingTool(standIn, QString(), QByteArray()));
            tools.kwriteconfig = {standIn};
            tools.kreadconfig = {QStringLiteral("kreadconfig5")};
        }
        {
            SystemProxy p = proxy(tools);
            const Status done = p.set(QStringLiteral("127.0.0.1:15490"));
            QCOMPARE(done.error(), QStringLiteral("设置系统代理失败（") + failing + QStringLiteral("）: cannot write the settings (stand-in)"));
            QVERIFY(!p.enabledByUs());
            QVERIFY(m_log->text().contains(QStringLiteral("[WARN] ") + tool + QStringLiteral(" on ") + failing
                                           + QStringLiteral(" failed: cannot write the settings (stand-in)")));
            const QString set = failing == QLatin1StringView("GNOME") ? QStringLiteral("KDE httpProxy http://127.0.0.1 15490")
                                                                       : QStringLiteral("GNOME http host '127.0.0.1'");
            QVERIFY2(DesktopSession::view().contains(set), qPrintable(DesktopSession::view()));

            // The flag is off, but half of the change is in place: the exit
            // puts back what the record holds instead of leaving it.
            p.clearOnExit();
        }
        QCOMPARE(DesktopSession::view(), before);
        QVERIFY(!QFile::exists(journalPath()));
    }

    // Nothing to change, or the user said no: set and clear answer success and
    // touch nothing, saying why.
    void leftAloneWithoutADesktopOrWhenSwitchedOff_data()
    {
        QTest::addColumn<QByteArray>("desktop");
        QTest::addColumn<bool>("switchedOn");
        QTest::addColumn<QString>("why");
        QTest::newRow("XFCE") << QByteArray("XFCE") << true << "no GNOME or KDE desktop was found (XDG_CURRENT_DESKTOP: \"XFCE\")";
        QTest::newRow("no desktop named") << QByteArray() << true << "no GNOME or KDE desktop was found (XDG_CURRENT_DESKTOP: \"\")";
        QTest::newRow("GNOME, switched off") << QByteArray("GNOME") << false << "turned off by the user";
    }
    void leftAloneWithoutADesktopOrWhenSwitchedOff()
    {
        QFETCH(QByteArray, desktop);
        QFETCH(bool, switchedOn);
        QFETCH(QString, why);
        DesktopSession session(desktop);
        SystemProxy p = proxy();
        p.setSwitch([switchedOn] { return switchedOn; });
        QCOMPARE(p.hasDesktopSettings(), !desktop.isEmpty() && desktop != "XFCE");
        QVERIFY(p.set(QStringLiteral("127.0.0.1:15490")));
        QVERIFY(!p.enabledByUs());
        QVERIFY(p.clear());
        QVERIFY(!QFile::exists(session.gnomeKeyFile()));
        QVERIFY(!QFile::exists(session.kioslaverc()));
        QVERIFY(!QFile::exists(journalPath()));
        QCOMPARE(m_log->text().count(QStringLiteral("[norvane_lib::sysproxy][INFO] system proxy left alone: ") + why + u'\n'), 2);
    }

    // Switched off while set: the user's settings come back at once; switched
    // on again while connected: the connection's setting is back.
    void theSwitchTakesEffectAtOnce()
    {
        DesktopSession session("GNOME");
        const QString before = DesktopSession::view();
        bool on = true;
        SystemProxy p = proxy();
        p.setSwitch([&on] { return on; });
        QVERIFY(p.set(QStringLiteral("127.0.0.1:15490")));
        on = false;
        QVERIFY(p.followSwitch());
        QCOMPARE(DesktopSession::view(), before);
        QVERIFY(!p.enabledByUs());
        QVERIFY(!QFile::exists(journalPath()));

        QVERIFY(p.set(QStringLiteral("127.0.0.1:15490"))); // a reconnect while off
        QCOMPARE(DesktopSession::view(), before);
        on = true;
        QVERIFY(p.followSwitch());
        QVERIFY(p.enabledByUs());
        QVERIFY(DesktopSession::view().startsWith(QStringLiteral("GNOME mode 'manual'")));

        QVERIFY(p.clear()); // the disconnect: switching off and on again now sets nothing
        on = false;
        QVERIFY(p.followSwitch());
        on = true;
        QVERIFY(p.followSwitch());
        QCOMPARE(DesktopSession::view(), before);
    }

    // While connected, a desktop whose proxy settings were changed behind the
    // program's back is set again and named; once the user has turned the
    // switch off, nothing is.
    void checkSetsAgainWhatWasChanged_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("repaired");
        QTest::addColumn<QString>("logged");
        QTest::newRow("nothing changed") << "" << QStringList{} << QString();
        QTest::newRow("GNOME mode none") << "GNOME mode" << QStringList{"GNOME"}
                                         << "GNOME (org.gnome.system.proxy mode changed)";
        QTest::newRow("GNOME port elsewhere") << "GNOME port" << QStringList{"GNOME"}
                                              << "GNOME (org.gnome.system.proxy.http port changed)";
        QTest::newRow("KDE web proxy elsewhere") << "KDE proxy" << QStringList{"KDE"} << "KDE (httpProxy changed)";
        QTest::newRow("switched off by the user") << "switch" << QStringList{} << QString();
    }
    void checkSetsAgainWhatWasChanged()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, repaired);
        QFETCH(QString, logged);
        DesktopSession session("GNOME");
        userHas(QStringLiteral("KDE"), QStringLiteral("manual"));
        const QString before = DesktopSession::view();
        bool on = true;
        SystemProxy p = proxy();
        p.setSwitch([&on] { return on; });
        QVERIFY(p.set(QStringLiteral("127.0.0.1:15490")));
        QString expected = DesktopSession::view();
        if (change == QLatin1StringView("GNOME mode")) {
            DesktopSession::setGnome(QString(), QStringLiteral("mode"), QStringLiteral("'none'"));
        } else if (change == QLatin1StringView("GNOME port")) {
            DesktopSession::setGnome(QStringLiteral(".http"), QStringLiteral("port"), QStringLiteral("8080"));
        } else if (change == QLatin1StringView("KDE proxy")) {
            DesktopSession::setKde(QStringLiteral("httpProxy"), QStringLiteral("http://10.9.9.9 8080"));
        } else if (change == QLatin1StringView("switch")) {
            on = false;
            QVERIFY(p.followSwitch());
            expected = before;
        }
        const Result<QStringList> checked = p.check(QStringLiteral("127.0.0.1:15490"));
        QVERIFY2(checked, qPrintable(checked.error()));
        QCOMPARE(*checked, repaired);
        QCOMPARE(DesktopSession::view(), expected);
        if (!logged.isEmpty()) {
            QVERIFY2(m_log->text().contains(QStringLiteral("[norvane_lib::sysproxy][INFO] system proxy set again on ") + logged + u'\n'),
                     qPrintable(m_log->text()));
        }
        QVERIFY(p.clear());
        QCOMPARE(DesktopSession::view(), before);
    }

    // The tray item on a Linux desktop: its mark is the host setting, and
    // turning it off while connected puts the user's settings back at once.
    void trayItemWritesTheSettingAndRestoresAtOnce()
    {
        DesktopSession session("GNOME");
        qputenv("FAKE_TOOLS_DIR", (session.home() + QStringLiteral("/fake-tools")).toLocal8Bit());
        const QString before = DesktopSession::view();
        const platform::Paths paths(platform::Os::Other, test::envWithHome(session.home()));
        engine::EngineEnvironment env = engine::defaultEngineEnvironment(paths);
        env.tools = test::fakeSystemTools(); // every system tool the host runs is a fake
        const platform::SystemTools desktopTools;
        env.tools.gsettings = desktopTools.gsettings;
        env.tools.kwriteconfig = desktopTools.kwriteconfig;
        env.tools.kreadconfig = desktopTools.kreadconfig;
        app::HostApp host(paths, env);
        host.runSetup(false, QIcon());
        QTRY_VERIFY(host.startupRepairsDone());
        QAction *item = host.tray()->action(QStringLiteral("sysproxy"));
        QVERIFY(item);
        QCOMPARE(item->text(), QStringLiteral("设置系统代理"));
        QVERIFY(item->isCheckable() && item->isChecked());
        QCOMPARE(host.tray()->menu()->actions().indexOf(item), 2); // above the quit item

        QVERIFY(host.systemProxy().set(QStringLiteral("127.0.0.1:15490")));
        item->trigger();
        QVERIFY(!item->isChecked());
        QTRY_COMPARE(DesktopSession::view(), before);
        QTRY_VERIFY(!host.systemProxy().enabledByUs());
        const QString settingsFile = QDir(*paths.appDataDir()).filePath(QStringLiteral("settings.json"));
        QTRY_VERIFY(test::readAll(settingsFile).contains("\"linuxSystemProxy\": false"));

        item->trigger();
        QVERIFY(item->isChecked());
        QTRY_VERIFY(host.systemProxy().enabledByUs());
        QVERIFY(DesktopSession::view().startsWith(QStringLiteral("GNOME mode 'manual'")));
        host.runExitCleanup();
        QCOMPARE(DesktopSession::view(), before);
    }

    void noTrayItemWithoutADesktop()
    {
        DesktopSession session("XFCE");
        qputenv("FAKE_TOOLS_DIR", (session.home() + QStringLiteral("/fake-tools")).toLocal8Bit());
        const platform::Paths paths(platform::Os::Other, test::envWithHome(session.home()));
        engine::EngineEnvironment env = engine::defaultEngineEnvironment(paths);
        env.tools = test::fakeSystemTools();
        env.tools.gsettings = QStringLiteral("gsettings");
        app::HostApp host(paths, env);
        host.runSetup(false, QIcon());
        QVERIFY(!host.tray()->action(QStringLiteral("sysproxy")));
        QCOMPARE(host.tray()->menu()->actions().size(), 3);
        QTRY_VERIFY(host.startupRepairsDone());
        host.runExitCleanup();
    }

    // A record written before desktops were known (macOS's form) still reads,
    // writes back unchanged, and a Linux start replays it without harm.
    void theOlderJournalFormStillParses()
    {
        const QByteArray older = "{\n"
                                 "  \"setting\": \"127.0.0.1:15490\",\n"
                                 "  \"services\": [\n"
                                 "    {\n"
                                 "      \"service\": \"Wi-Fi\",\n"
                                 "      \"web\": {\n        \"enabled\": true,\n        \"server\": \"10.0.0.2\",\n        \"port\": \"3128\"\n      },\n"
                                 "      \"secureweb\": {\n        \"enabled\": false,\n        \"server\": \"\",\n        \"port\": \"0\"\n      },\n"
                                 "      \"socks\": {\n        \"enabled\": false,\n        \"server\": \"\",\n        \"port\": \"0\"\n      },\n"
                                 "      \"bypass\": null\n"
                                 "    }\n"
                                 "  ]\n"
                                 "}\n";
        const Result<ProxyJournal> parsed = parseJournal(older);
        QVERIFY2(parsed, qPrintable(parsed.error()));
        QCOMPARE(parsed->services.size(), 1);
        QCOMPARE(parsed->services.first().web, (ProxySetting{true, QStringLiteral("10.0.0.2"), QStringLiteral("3128")}));
        QVERIFY(parsed->desktops.isEmpty());
        QCOMPARE(serializeJournal(*parsed), older);

        ProxyJournal both = *parsed;
        both.desktops << DesktopRecord{QStringLiteral("KDE"), {{QStringLiteral("ProxyType"), QStringLiteral("2")},
                                                               {QStringLiteral("httpProxy"), std::nullopt}}};
        const Result<ProxyJournal> again = parseJournal(serializeJournal(both));
        QVERIFY(again);
        QCOMPARE(again->desktops, both.desktops);
        QCOMPARE(again->services, both.services);

        DesktopSession session("GNOME");
        QVERIFY(test::writeFile(journalPath(), older));
        const Result<QStringList> restored = proxy().replayLeftoverJournal();
        QVERIFY2(restored, qPrintable(restored.error()));
        QVERIFY(restored->isEmpty());
        QVERIFY(!QFile::exists(journalPath()));
    }
};

QTEST_MAIN(TestDesktopProxy)
#include "tst_desktop_proxy.moc"
