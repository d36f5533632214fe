// System proxy control against the fake networksetup, which keeps the settings
// it was given per service, prints them as the real tool does, and can be told
// to fail or slow down a given call.

#include "commands/host_commands.h"
#include "logging/logger.h"
#include "sysproxy/networksetup_backend.h"
#include "sysproxy/system_proxy.h"
#include "support/log_capture.h"
#include "test_support.h"

#include <QCoroTask>
#include <QDir>
#include <QProcess>
#include <QTest>

#include <cstdio>
#include <thread>

using namespace vexil;
using namespace vexil::sysproxy;

class TestSystemProxy : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_state;
    std::unique_ptr<test::LogCapture> m_log;

    QString networksetup() const
    {
        return QString::fromLocal8Bit(qgetenv("VEXIL_FAKES_DIR")) + QStringLiteral("/networksetup");
    }
    // Each object stands for one run of the program; the journal in the data
    // directory is what one run leaves to the next.
    SystemProxy proxy() const
    {
        platform::SystemTools tools;
        tools.networksetup = networksetup();
        const QString data = m_state + QStringLiteral("/data");
        return SystemProxy(platform::Os::MacOS, tools, JournalFile([data] { return Result<QString>(data); }));
    }
    QString journalPath() const { return m_state + QStringLiteral("/data/network-journal.json"); }
    // What a user sees in the network settings: every proxy of every service,
    // as the tool prints it, with the server a disabled proxy keeps left out.
    QString userView(const QStringList &services = {QStringLiteral("Wi-Fi"), QStringLiteral("USB LAN")}) const
    {
        QStringList view;
        for (const QString &service : services) {
            for (const char *get : {"-getwebproxy", "-getsecurewebproxy", "-getsocksfirewallproxy"}) {
                const ProxySetting s = parseProxySetting(tool({QString::fromLatin1(get), service}));
                view << service + u' ' + QLatin1StringView(get)
                        + (s.enabled ? QStringLiteral(" on ") + s.server + u':' + s.port : QStringLiteral(" off"));
            }
            view << service + QStringLiteral(" bypass ")
                    + parseBypassDomains(tool({QStringLiteral("-getproxybypassdomains"), service}))
                          .value_or(QStringList{QStringLiteral("(none)")})
                          .join(u' ');
        }
        return view.join(u'\n');
    }
    QByteArray tool(const QStringList &args) const
    {
        QProcess p;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("FAKE_TOOLS_DIR"), m_state + QStringLiteral("/user"));
        p.setProcessEnvironment(env);
        // The user's own changes go through the tool too, but are not the program's calls.
        QDir().mkpath(m_state + QStringLiteral("/user"));
        QFile::remove(m_state + QStringLiteral("/user/services"));
        QFile::link(m_state + QStringLiteral("/services"), m_state + QStringLiteral("/user/services"));
        QFile::remove(m_state + QStringLiteral("/user/proxy"));
        QDir().mkpath(m_state + QStringLiteral("/proxy"));
        QFile::link(m_state + QStringLiteral("/proxy"), m_state + QStringLiteral("/user/proxy"));
        p.start(networksetup(), args);
        p.waitForFinished();
        return p.readAllStandardOutput();
    }
    // The user's own proxy, set before the program runs.
    void userSetsOwnProxy()
    {
        tool({QStringLiteral("-setwebproxy"), QStringLiteral("Wi-Fi"), QStringLiteral("10.0.0.2"), QStringLiteral("3128")});
        tool({QStringLiteral("-setsocksfirewallproxy"), QStringLiteral("Wi-Fi"), QStringLiteral("10.0.0.3"), QStringLiteral("1080")});
        tool({QStringLiteral("-setsocksfirewallproxystate"), QStringLiteral("Wi-Fi"), QStringLiteral("off")});
        tool({QStringLiteral("-setproxybypassdomains"), QStringLiteral("Wi-Fi"), QStringLiteral("*.corp"), QStringLiteral("intranet")});
    }
    QStringList calls() const
    {
        return QString::fromUtf8(test::readAll(m_state + QStringLiteral("/calls.log"))).split(u'\n', Qt::SkipEmptyParts);
    }
    QString settings(const QString &service) const
    {
        return QString::fromUtf8(test::readAll(m_state + QStringLiteral("/proxy/") + service));
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_state = m_dir->path();
        qputenv("FAKE_TOOLS_DIR", m_state.toLocal8Bit());
        QVERIFY(test::writeFile(m_state + QStringLiteral("/services"), "Wi-Fi\n*Bluetooth PAN\n\n  USB LAN  \n"));
        m_log = std::make_unique<test::LogCapture>();
    }
    void cleanup()
    {
        m_log.reset();
    }

    void listingRules()
    {
        QCOMPARE(parseServiceListing("An asterisk (*) denotes that a network service is disabled.\r\nWi-Fi\r\n*Bluetooth PAN\r\n\r\n Thunderbolt Bridge \n"),
                 QStringList({"Wi-Fi", "Thunderbolt Bridge"}));
        QCOMPARE(parseServiceListing("Wi-Fi\n"), QStringList()); // the first line is always the header
        QCOMPARE(parseServiceListing(""), QStringList());
    }

    void switchOnConfiguresEveryEnabledService()
    {
        SystemProxy p = proxy();
        QVERIFY(p.set(QStringLiteral("  127.0.0.1:15490 ")));
        QVERIFY(p.enabledByUs());
        for (const QString &service : {QStringLiteral("Wi-Fi"), QStringLiteral("USB LAN")}) {
            QCOMPARE(settings(service), QStringLiteral("webproxy 127.0.0.1:15490\nwebproxystate on\n"
                                                       "securewebproxy 127.0.0.1:15490\nsecurewebproxystate on\n"
                                                       "socksfirewallproxy 127.0.0.1:15490\nsocksfirewallproxystate on\n"
                                                       "proxybypassdomains 127.0.0.1 localhost 10.0.0.0/8 172.16.0.0/12 192.168.0.0/16 *.local\n"));
        }
        QVERIFY(!QFile::exists(m_state + QStringLiteral("/proxy/Bluetooth PAN")));
        QVERIFY(calls().contains(QStringLiteral("networksetup\t-setproxybypassdomains\tWi-Fi\t127.0.0.1\tlocalhost\t10.0.0.0/8\t172.16.0.0/12\t192.168.0.0/16\t*.local")));
        QVERIFY(m_log->text().contains(QStringLiteral("[norvane_lib::sysproxy][INFO] system proxy enabled: 127.0.0.1:15490\n")));

        QVERIFY(QFile::exists(journalPath()));
        QCOMPARE(QFile::permissions(journalPath()) & 0x0077, QFileDevice::Permissions()); // owner-only

        QVERIFY(p.clear());
        QVERIFY(!p.enabledByUs());
        QVERIFY(settings(QStringLiteral("Wi-Fi")).contains(QStringLiteral("webproxystate off\nsecurewebproxystate off\nsocksfirewallproxystate off\n")));
        QVERIFY(!settings(QStringLiteral("Wi-Fi")).contains(QStringLiteral("proxybypassdomains"))); // there was none before
        QVERIFY(!QFile::exists(journalPath()));
        QVERIFY(m_log->text().contains(QStringLiteral("[INFO] system proxy cleared")));
    }

    void ipv6HostIsSplitAtTheLastColon()
    {
        SystemProxy p = proxy();
        QVERIFY(p.set(QStringLiteral("[::1]:15490")));
        QVERIFY(calls().contains(QStringLiteral("networksetup\t-setwebproxy\tWi-Fi\t[::1]\t15490")));
    }

    void badAddresses_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("listed");
        QTest::newRow("blank") << "   " << "proxy server 不能为空" << false;
        QTest::newRow("no colon") << "127.0.0.1" << "proxy server 格式错误: 127.0.0.1" << true;
    }
    void badAddresses()
    {
        QFETCH(QString, server);
        QFETCH(QString, error);
        QFETCH(bool, listed);
        SystemProxy p = proxy();
        const Status done = p.set(server);
        QCOMPARE(done.error(), error);
        QVERIFY(!p.enabledByUs());
        // nothing was changed: at most the listing ran
        QCOMPARE(calls(), listed ? QStringList{"networksetup\t-listallnetworkservices"} : QStringList{});
    }

    void secondServiceFailingMidway()
    {
        QVERIFY(test::writeFile(m_state + QStringLiteral("/fail"), "networksetup\t-setsecurewebproxy\tUSB LAN\n"));
        SystemProxy p = proxy();
        const Status done = p.set(QStringLiteral("127.0.0.1:15490"));
        QVERIFY(!done);
        QCOMPARE(done.error(), QStringLiteral("设置系统代理失败（USB LAN）: ** Error: The operation couldn't be completed. (fake failure)"));
        QVERIFY(!p.enabledByUs());
        QVERIFY(settings(QStringLiteral("Wi-Fi")).contains(QStringLiteral("proxybypassdomains"))); // fully set
        QCOMPARE(settings(QStringLiteral("USB LAN")), QStringLiteral("webproxy 127.0.0.1:15490\nwebproxystate on\n")); // up to the failed run
        QVERIFY(m_log->text().contains(QStringLiteral("[WARN] networksetup on USB LAN failed: ** Error")));

        // The flag is false, but half of the change is in place: the exit
        // puts back what the record holds instead of leaving it.
        QFile::remove(m_state + QStringLiteral("/fail"));
        p.clearOnExit();
        QCOMPARE(userView(), QStringLiteral("Wi-Fi -getwebproxy off\nWi-Fi -getsecurewebproxy off\nWi-Fi -getsocksfirewallproxy off\n"
                                            "Wi-Fi bypass (none)\nUSB LAN -getwebproxy off\nUSB LAN -getsecurewebproxy off\n"
                                            "USB LAN -getsocksfirewallproxy off\nUSB LAN bypass (none)"));
        QVERIFY(!QFile::exists(journalPath()));
    }

    void exitClearsOnlyWhatWeSet()
    {
        {
            SystemProxy p = proxy();
            QVERIFY(p.clear()); // never set: only read, nothing of ours to switch off
            QVERIFY(!p.enabledByUs());
            QVERIFY(calls().filter(QStringLiteral("\t-set")).isEmpty());
        }
        QFile::remove(m_state + QStringLiteral("/calls.log"));
        SystemProxy p = proxy();
        QVERIFY(p.set(QStringLiteral("127.0.0.1:15490")));
        p.clearOnExit();
        QVERIFY(!p.enabledByUs());
        QCOMPARE(calls().filter(QStringLiteral("state\t")).size(), 6); // three off runs for each of two services
        QFile::remove(m_state + QStringLiteral("/calls.log"));
        p.clearOnExit();
        QVERIFY(calls().isEmpty());
    }

    // Every way the program ends gives the user's settings back: a disconnect,
    // the exit, and (after a crash) the next start.
    void everyServiceComesBackAsItWas_data()
    {
        QTest::addColumn<bool>("ownProxy");
        QTest::addColumn<QString>("end");
        for (const bool own : {false, true}) {
            for (const char *end : {"clear", "exit", "next start", "set twice, then clear"}) {
                QTest::addRow("%s, %s", own ? "own proxy" : "no proxy", end) << own << QString::fromLatin1(end);
            }
        }
    }
    void everyServiceComesBackAsItWas()
    {
        QFETCH(bool, ownProxy);
        QFETCH(QString, end);
        if (ownProxy) {
            userSetsOwnProxy();
        }
        const QString before = userView();
        {
            SystemProxy p = proxy();
            QVERIFY(p.set(QStringLiteral("127.0.0.1:15490")));
            QVERIFY(userView() != before);
            if (end == QLatin1StringView("set twice, then clear")) {
                QVERIFY(p.set(QStringLiteral("127.0.0.1:15490"))); // a reconnect must not record our own setting
                QVERIFY(p.clear());
            } else if (end == QLatin1StringView("clear")) {
                QVERIFY(p.clear());
            } else if (end == QLatin1StringView("exit")) {
                p.clearOnExit();
            }
            // "next start": this run ends without a word, as after kill -9
        }
        if (end == QLatin1StringView("next start")) {
            QVERIFY(QFile::exists(journalPath()));
            SystemProxy next = proxy();
            const Result<QStringList> restored = next.replayLeftoverJournal();
            QVERIFY2(restored, qPrintable(restored.error()));
            QCOMPARE(*restored, QStringList({"Wi-Fi", "USB LAN"}));
        }
        QCOMPARE(userView(), before);
        QVERIFY(!QFile::exists(journalPath()));
        QVERIFY(proxy().replayLeftoverJournal()->isEmpty()); // nothing left to replay
    }

    void aChangeTheUserMadeMeanwhileIsKept()
    {
        SystemProxy p = proxy();
        QVERIFY(p.set(QStringLiteral("127.0.0.1:15490")));
        tool({QStringLiteral("-setwebproxy"), QStringLiteral("Wi-Fi"), QStringLiteral("10.9.9.9"), QStringLiteral("8080")});
        QVERIFY(p.clear());
        QVERIFY(userView().contains(QStringLiteral("Wi-Fi -getwebproxy on 10.9.9.9:8080")));
        QVERIFY(userView().contains(QStringLiteral("Wi-Fi -getsecurewebproxy off")));
    }

    // A record nobody can read, or none at all (a power cut before it was
    // written, a hand-deleted file) while the settings still point at the
    // engine: the next start switches off what points there, on every
    // service, and says so once. A damaged record is kept aside, owner-only.
    void unreadableOrMissingJournalFallsBack_data()
    {
        QTest::addColumn<QByteArray>("journal"); // empty: none
        QTest::newRow("damaged") << QByteArray("{\"services\": 4");
        QTest::newRow("not JSON at all") << QByteArray("\x01\x02garbage");
        QTest::newRow("none") << QByteArray();
    }
    void unreadableOrMissingJournalFallsBack()
    {
        QFETCH(QByteArray, journal);
        userSetsOwnProxy();
        QVERIFY(proxy().set(QStringLiteral("127.0.0.1:15490"))); // then the run ends without a word
        QFile::remove(journalPath());
        if (!journal.isEmpty()) {
            QVERIFY(test::writeFile(journalPath(), journal));
        }
        QVERIFY(userView().contains(QStringLiteral(" on 127.0.0.1:15490")));

        SystemProxy next = proxy();
        const Result<QStringList> restored = next.replayLeftoverJournal();
        QVERIFY2(restored, qPrintable(restored.error()));
        QCOMPARE(*restored, QStringList({"Wi-Fi", "USB LAN"}));
        QVERIFY2(!userView().contains(QStringLiteral(" on ")), qPrintable(userView()));
        QVERIFY(!QFile::exists(journalPath()));
        QVERIFY(!next.notice().isEmpty());
        const QStringList aside = QDir(m_state + QStringLiteral("/data")).entryList({QStringLiteral("network-journal.json.damaged-*")});
        QCOMPARE(aside.size(), journal.isEmpty() ? 0 : 1);
        if (!journal.isEmpty()) {
            const QString kept = m_state + QStringLiteral("/data/") + aside.first();
            QCOMPARE(test::readAll(kept), journal);
            QCOMPARE(QFile::permissions(kept) & 0x0077, QFileDevice::Permissions());
        }
        QCOMPARE(m_log->text().count(QStringLiteral("[WARN] no network journal")) + m_log->text().count(QStringLiteral("[WARN] the network journal could not be read")), 1);

        // Told once: the start after finds nothing and says nothing.
        SystemProxy later = proxy();
        QCOMPARE(*later.replayLeftoverJournal(), QStringList());
        QVERIFY(later.notice().isEmpty());

        // Nor is a damaged record a dead end for the next connect.
        if (!journal.isEmpty()) {
            QVERIFY(test::writeFile(journalPath(), journal));
            QVERIFY(later.set(QStringLiteral("127.0.0.1:15490")));
            QVERIFY(parseJournal(test::readAll(journalPath())));
            QVERIFY(later.clear());
        }
    }

    // A restore cut short (here: a run that fails, as a time-out at exit
    // would) leaves the user's switched-off server switched on; the next
    // start switches it off. The service restored in full is dropped from the
    // record at once, so no later replay touches it again.
    void aRestoreCutShortIsFinished()
    {
        tool({QStringLiteral("-setwebproxy"), QStringLiteral("Wi-Fi"), QStringLiteral("10.0.0.2"), QStringLiteral("3128")});
        tool({QStringLiteral("-setwebproxystate"), QStringLiteral("Wi-Fi"), QStringLiteral("off")});
        const QString before = userView();
        SystemProxy p = proxy();
        QVERIFY(p.set(QStringLiteral("127.0.0.1:15490")));
        QVERIFY(test::writeFile(m_state + QStringLiteral("/fail"), "networksetup\t-setwebproxystate\tWi-Fi\toff\n"));
        QVERIFY(!p.clear());
        QVERIFY(userView().contains(QStringLiteral("Wi-Fi -getwebproxy on 10.0.0.2:3128")));
        const Result<ProxyJournal> left = parseJournal(test::readAll(journalPath()));
        QVERIFY(left);
        QVERIFY(left->find(QStringLiteral("Wi-Fi")));
        QVERIFY(!left->find(QStringLiteral("USB LAN")));

        QFile::remove(m_state + QStringLiteral("/fail"));
        QFile::remove(m_state + QStringLiteral("/calls.log"));
        const Result<QStringList> restored = proxy().replayLeftoverJournal();
        QVERIFY2(restored, qPrintable(restored.error()));
        QCOMPARE(*restored, QStringList{"Wi-Fi"});
        QCOMPARE(userView(), before);
        QVERIFY(!QFile::exists(journalPath()));
        QVERIFY(calls().contains(QStringLiteral("networksetup\t-setwebproxystate\tWi-Fi\toff")));
        QVERIFY(calls().filter(QStringLiteral("USB LAN\t")).filter(QStringLiteral("\t-set")).isEmpty());
    }

    // Another process holds the journal: a change waits until it lets go, and
    // a wait that runs out says who holds it.
    void anotherProcessHoldsTheJournal()
    {
        QVERIFY(QDir().mkpath(m_state + QStringLiteral("/data")));
        const QString lockFile = m_state + QStringLiteral("/data/") + QLatin1StringView(JournalFile::kLockName);
        QProcess holder;
        holder.start(QStringLiteral("flock"), {QStringLiteral("-x"), lockFile, QStringLiteral("sh"), QStringLiteral("-c"),
                                               QStringLiteral("echo held > '%1/held'; sleep 1; echo let-go >> '%1/calls.log'").arg(m_state)});
        QTRY_VERIFY(QFile::exists(m_state + QStringLiteral("/held")));

        const JournalFile journal([this] { return Result<QString>(m_state + QStringLiteral("/data")); });
        const Result<JournalFile::Lock> busy = journal.lock(100);
        QVERIFY(!busy);
        QCOMPARE(busy.error(), QStringLiteral("另一个 VEXIL 正在修复网络"));

        QVERIFY(proxy().set(QStringLiteral("127.0.0.1:15490")));
        QVERIFY(holder.waitForFinished(10000));
        QCOMPARE(calls().value(0), QStringLiteral("let-go")); // not one run before the holder was done
        QVERIFY(m_log->text().contains(QStringLiteral("另一个 VEXIL 正在修复网络; waiting for it")));
        QVERIFY(journal.lock(0));
        QVERIFY(proxy().clear());
    }

    // The exit comes while a set runs on a worker: the set stops at its next
    // step and the exit puts back everything the set had already changed.
    void exitDuringASetLeavesNothingOn()
    {
        QVERIFY(test::writeFile(m_state + QStringLiteral("/slow"), "networksetup\t-setsecurewebproxy\tWi-Fi\n"));
        SystemProxy p = proxy();
        Status setResult = success();
        std::thread worker([&] { setResult = p.set(QStringLiteral("127.0.0.1:15490")); });
        QTRY_VERIFY(calls().contains(QStringLiteral("networksetup\t-setsecurewebproxy\tWi-Fi\t127.0.0.1\t15490")));
        p.clearOnExit();
        worker.join();
        QVERIFY(!setResult);
        QVERIFY(!p.enabledByUs());
        QVERIFY2(!userView().contains(QStringLiteral(" on ")), qPrintable(userView()));
        QVERIFY(!QFile::exists(journalPath()));
        // The set went no further than the run it was in.
        QVERIFY(!calls().contains(QStringLiteral("networksetup\t-setsocksfirewallproxy\tWi-Fi\t127.0.0.1\t15490")));
    }

    // While connected, whatever lost the proxy behind the program's back (a
    // wake, the user's settings window) is set again and named; the rest is
    // left untouched, and the disconnect still gives the user's settings back.
    void checkSetsAgainWhatLostIt_data()
    {
        QTest::addColumn<QList<QStringList>>("userRuns");
        QTest::addColumn<QStringList>("repaired");
        QTest::addColumn<QString>("logged");
        const QString wifi = QStringLiteral("Wi-Fi");
        const QString usb = QStringLiteral("USB LAN");
        QTest::newRow("nothing changed") << QList<QStringList>{} << QStringList{} << QString();
        QTest::newRow("web proxy off") << QList<QStringList>{{"-setwebproxystate", usb, "off"}} << QStringList{usb}
                                       << "USB LAN (web proxy lost)";
        QTest::newRow("SOCKS proxy elsewhere")
            << QList<QStringList>{{"-setsocksfirewallproxy", wifi, "10.0.0.3", "1080"}} << QStringList{wifi}
            << "Wi-Fi (SOCKS proxy lost)";
        QTest::newRow("bypass list emptied") << QList<QStringList>{{"-setproxybypassdomains", wifi, "Empty"}}
                                             << QStringList{wifi} << "Wi-Fi (bypass list lost)";
        QTest::newRow("both services, all of it off")
            << QList<QStringList>{{"-setwebproxystate", wifi, "off"}, {"-setsecurewebproxystate", wifi, "off"},
                                  {"-setsocksfirewallproxystate", wifi, "off"}, {"-setsecurewebproxystate", usb, "off"}}
            << QStringList{wifi, usb} << "Wi-Fi (web proxy, secure web proxy, SOCKS proxy lost), USB LAN (secure web proxy lost)";
    }
    void checkSetsAgainWhatLostIt()
    {
        QFETCH(QList<QStringList>, userRuns);
        QFETCH(QStringList, repaired);
        QFETCH(QString, logged);
        userSetsOwnProxy();
        const QString before = userView();
        SystemProxy p = proxy();
        QVERIFY(p.set(QStringLiteral("127.0.0.1:15490")));
        const QString ours = userView();
        const QByteArray journal = test::readAll(journalPath());
        for (const QStringList &run : userRuns) {
            tool(run);
        }
        QFile::remove(m_state + QStringLiteral("/calls.log"));

        const Result<QStringList> checked = p.check(QStringLiteral(" 127.0.0.1:15490 "));
        QVERIFY2(checked, qPrintable(checked.error()));
        QCOMPARE(*checked, repaired);
        QCOMPARE(userView(), ours);
        QVERIFY(p.enabledByUs());
        QCOMPARE(test::readAll(journalPath()), journal); // what the user had is still what comes back
        for (const QString &service : {QStringLiteral("Wi-Fi"), QStringLiteral("USB LAN")}) {
            const bool changed = !calls().filter(QStringLiteral("\t-set")).filter(u'\t' + service + u'\t').isEmpty();
            QCOMPARE(changed, repaired.contains(service));
        }
        if (logged.isEmpty()) {
            QVERIFY(!m_log->text().contains(QStringLiteral("set again")));
        } else {
            QVERIFY2(m_log->text().contains(QStringLiteral("[norvane_lib::sysproxy][INFO] system proxy set again on ") + logged + u'\n'),
                     qPrintable(m_log->text()));
        }

        QVERIFY(p.clear());
        QCOMPARE(userView(), before);
    }

    // A service enabled while connected (a new Wi-Fi, a USB adapter) gets the
    // proxy too, and its own settings are recorded first: every way the
    // program ends gives it back what it had.
    void aNewServiceIsSetAndPutBackToItsOwn_data()
    {
        QTest::addColumn<QString>("end");
        for (const char *end : {"clear", "exit", "next start"}) {
            QTest::newRow(end) << QString::fromLatin1(end);
        }
    }
    void aNewServiceIsSetAndPutBackToItsOwn()
    {
        QFETCH(QString, end);
        const QString bridge = QStringLiteral("Thunderbolt Bridge");
        const QStringList all = {QStringLiteral("Wi-Fi"), QStringLiteral("USB LAN"), bridge};
        QVERIFY(test::writeFile(m_state + QStringLiteral("/services"), "Wi-Fi\nUSB LAN\n*Thunderbolt Bridge\n"));
        tool({QStringLiteral("-setwebproxy"), bridge, QStringLiteral("10.0.0.2"), QStringLiteral("3128")});
        tool({QStringLiteral("-setproxybypassdomains"), bridge, QStringLiteral("*.corp")});
        const QString before = userView(all);
        {
            SystemProxy p = proxy();
            QVERIFY(p.set(QStringLiteral("127.0.0.1:15490")));
            QCOMPARE(userView({bridge}), before.section(u'\n', 8)); // disabled: left alone
            QVERIFY(test::writeFile(m_state + QStringLiteral("/services"), "Wi-Fi\nUSB LAN\nThunderbolt Bridge\n"));

            const Result<QStringList> checked = p.check(QStringLiteral("127.0.0.1:15490"));
            QVERIFY2(checked, qPrintable(checked.error()));
            QCOMPARE(*checked, QStringList{bridge});
            QCOMPARE(userView({bridge}), userView({QStringLiteral("Wi-Fi")}).replace(QStringLiteral("Wi-Fi"), bridge));
            QVERIFY(m_log->text().contains(QStringLiteral("[INFO] system proxy set again on Thunderbolt Bridge (new since the proxy was set)\n")));
            const Result<ProxyJournal> journal = parseJournal(test::readAll(journalPath()));
            QVERIFY(journal);
            QVERIFY(journal->find(bridge));
            QCOMPARE(journal->find(bridge)->web, (ProxySetting{true, QStringLiteral("10.0.0.2"), QStringLiteral("3128")}));
            QCOMPARE(journal->find(bridge)->bypass, std::optional<QStringList>({QStringLiteral("*.corp")}));

            QFile::remove(m_state + QStringLiteral("/calls.log"));
            QCOMPARE(*p.check(QStringLiteral("127.0.0.1:15490")), QStringList()); // in place now
            QVERIFY(calls().filter(QStringLiteral("\t-set")).isEmpty());

            if (end == QLatin1StringView("clear")) {
                QVERIFY(p.clear());
            } else if (end == QLatin1StringView("exit")) {
                p.clearOnExit();
            }
        }
        if (end == QLatin1StringView("next start")) {
            const Result<QStringList> restored = proxy().replayLeftoverJournal();
            QVERIFY2(restored, qPrintable(restored.error()));
            QCOMPARE(*restored, all);
        }
        QCOMPARE(userView(all), before);
        QVERIFY(!QFile::exists(journalPath()));
    }

    // The proxy is not this run's to keep: nothing is read and nothing is set.
    void checkLeavesAloneWhatIsNotOurs_data()
    {
        QTest::addColumn<QString>("before");
        QTest::newRow("never set (TUN mode)") << "";
        QTest::newRow("cleared") << "clear";
        QTest::newRow("a set that failed halfway") << "failed set";
    }
    void checkLeavesAloneWhatIsNotOurs()
    {
        QFETCH(QString, before);
        SystemProxy p = proxy();
        if (before == QLatin1StringView("clear")) {
            QVERIFY(p.set(QStringLiteral("127.0.0.1:15490")));
            QVERIFY(p.clear());
        } else if (before == QLatin1StringView("failed set")) {
            QVERIFY(test::writeFile(m_state + QStringLiteral("/fail"), "networksetup\t-setsocksfirewallproxy\tUSB LAN\n"));
            QVERIFY(!p.set(QStringLiteral("127.0.0.1:15490")));
            QFile::remove(m_state + QStringLiteral("/fail"));
        }
        tool({QStringLiteral("-setwebproxy"), QStringLiteral("Wi-Fi"), QStringLiteral("10.0.0.2"), QStringLiteral("3128")});
        const QString view = userView();
        QFile::remove(m_state + QStringLiteral("/calls.log"));
        const Result<QStringList> checked = p.check(QStringLiteral("127.0.0.1:15490"));
        QVERIFY2(checked, qPrintable(checked.error()));
        QCOMPARE(*checked, QStringList());
        QCOMPARE(calls(), QStringList());
        QCOMPARE(userView(), view);
        QVERIFY(!p.enabledByUs());
    }

    void checkFailures_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QByteArray>("failing");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("setRuns");
        QTest::newRow("blank") << "  " << QByteArray() << "proxy server 不能为空" << false;
        // Set there, the disconnect would not know it for ours.
        QTest::newRow("another address") << "127.0.0.1:1080" << QByteArray()
                                         << "the system proxy was set to 127.0.0.1:15490, not 127.0.0.1:1080" << false;
        QTest::newRow("a service cannot be read") << "127.0.0.1:15490" << QByteArray("networksetup\t-getwebproxy\tWi-Fi\n")
                                                  << "设置系统代理失败（Wi-Fi）: ** Error: The operation couldn't be completed. (fake failure)"
                                                  << true;
        QTest::newRow("setting again fails") << "127.0.0.1:15490" << QByteArray("networksetup\t-setwebproxy\tUSB LAN\n")
                                             << "设置系统代理失败（USB LAN）: ** Error: The operation couldn't be completed. (fake failure)"
                                             << true;
    }
    void checkFailures()
    {
        QFETCH(QString, server);
        QFETCH(QByteArray, failing);
        QFETCH(QString, error);
        QFETCH(bool, setRuns);
        SystemProxy p = proxy();
        QVERIFY(p.set(QStringLiteral("127.0.0.1:15490")));
        for (const QString &service : {QStringLiteral("Wi-Fi"), QStringLiteral("USB LAN")}) {
            tool({QStringLiteral("-setwebproxystate"), service, QStringLiteral("off")});
        }
        QVERIFY(test::writeFile(m_state + QStringLiteral("/fail"), failing));
        QFile::remove(m_state + QStringLiteral("/calls.log"));
        QCOMPARE(p.check(server).error(), error);
        QVERIFY(p.enabledByUs()); // still ours to put back
        // A service that fails does not keep the other from being set.
        QCOMPARE(!calls().filter(QStringLiteral("\t-set")).isEmpty(), setRuns);
        QFile::remove(m_state + QStringLiteral("/fail"));
        QVERIFY(p.clear());
        QVERIFY2(!userView().contains(QStringLiteral(" on ")), qPrintable(userView()));
    }

    // The command as the UI calls it: the names as a JSON list.
    void checkCommandAnswersTheNames()
    {
        commands::HostCommands commands;
        SystemProxy p = proxy();
        p.registerCommands(commands);
        const auto invoke = [&commands](const commands::Json &args) {
            return QCoro::waitFor(commands.invoke(QStringLiteral("check_system_proxy"), args));
        };
        const commands::Json server{{"server", "127.0.0.1:15490"}};
        commands::CommandReply reply = invoke(server);
        QVERIFY(reply.ok);
        COMPARE_JSON(reply.wire(), commands::Json::array()); // not set yet

        QVERIFY(QCoro::waitFor(commands.invoke(QStringLiteral("set_system_proxy"), server)).ok);
        tool({QStringLiteral("-setwebproxystate"), QStringLiteral("USB LAN"), QStringLiteral("off")});
        reply = invoke(server);
        QVERIFY2(reply.ok, qPrintable(reply.error));
        COMPARE_JSON(reply.wire(), commands::Json::array({"USB LAN"}));
        COMPARE_JSON(invoke(server).wire(), commands::Json::array());

        reply = invoke(commands::Json::object());
        QVERIFY(!reply.ok);
        QVERIFY2(reply.error.contains(QStringLiteral("server")), qPrintable(reply.error));
        QVERIFY(p.clear());
    }

    void noServiceAndMissingTool()
    {
        QVERIFY(test::writeFile(m_state + QStringLiteral("/services"), "*Wi-Fi\n"));
        QCOMPARE(proxy().set(QStringLiteral("127.0.0.1:15490")).error(), QStringLiteral("未找到可配置的网络服务"));
        QCOMPARE(proxy().clear().error(), QStringLiteral("未找到可配置的网络服务"));
        QVERIFY(!QFile::exists(journalPath())); // nothing recorded when nothing can change

        platform::SystemTools missing;
        missing.networksetup = m_state + QStringLiteral("/no-such-tool");
        const Status done = SystemProxy(platform::Os::MacOS, missing).set(QStringLiteral("127.0.0.1:15490"));
        QVERIFY(!done);
        QVERIFY(!done.error().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSystemProxy)
#include "tst_system_proxy.moc"
