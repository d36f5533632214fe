// System proxy control against the fake networksetup, which keeps the settings
// it was given per service, prints them as the real tool does, and can be told
// to fail or slow down a given call.

#include "logging/logger.h"
#include "sysproxy/networksetup_backend.h"
#include "sysproxy/system_proxy.h"
#include "support/log_capture.h"
#include "test_support.h"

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
    QString userView() const
    {
        QStringList view;
        for (const QString &service : {QStringLiteral("Wi-Fi"), QStringLiteral("USB LAN")}) {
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

    void aDamagedJournalStopsTheChange()
    {
        QVERIFY(QDir().mkpath(m_state + QStringLiteral("/data")));
        QVERIFY(test::writeFile(journalPath(), "{\"services\": 4"));
        SystemProxy p = proxy();
        const Status done = p.set(QStringLiteral("127.0.0.1:15490"));
        QVERIFY(done.error().startsWith(QStringLiteral("无法读取网络设置记录: ")));
        QVERIFY(calls().filter(QStringLiteral("\t-set")).isEmpty());
        QCOMPARE(test::readAll(journalPath()), QByteArray("{\"services\": 4")); // kept for whoever looks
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
