// System proxy control against the fake networksetup, which keeps the settings
// it was given per service and can be told to fail a given call.

#include "logging/logger.h"
#include "sysproxy/system_proxy.h"
#include "support/log_capture.h"
#include "test_support.h"

#include <QTest>

#include <cstdio>

using namespace vexil;
using namespace vexil::sysproxy;

class TestSystemProxy : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_state;
    std::unique_ptr<test::LogCapture> m_log;

    SystemProxy proxy() const
    {
        platform::SystemTools tools;
        tools.networksetup = QString::fromLocal8Bit(qgetenv("VEXIL_FAKES_DIR")) + QStringLiteral("/networksetup");
        return SystemProxy(tools);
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
            QCOMPARE(settings(service), QStringLiteral("webproxy 127.0.0.1:15490\nsecurewebproxy 127.0.0.1:15490\n"
                                                       "socksfirewallproxy 127.0.0.1:15490\n"
                                                       "proxybypassdomains 127.0.0.1 localhost 10.0.0.0/8 172.16.0.0/12 192.168.0.0/16 *.local\n"));
        }
        QVERIFY(!QFile::exists(m_state + QStringLiteral("/proxy/Bluetooth PAN")));
        QVERIFY(calls().contains(QStringLiteral("networksetup\t-setproxybypassdomains\tWi-Fi\t127.0.0.1\tlocalhost\t10.0.0.0/8\t172.16.0.0/12\t192.168.0.0/16\t*.local")));
        QVERIFY(m_log->text().contains(QStringLiteral("[norvane_lib::sysproxy][INFO] system proxy enabled: 127.0.0.1:15490\n")));

        QVERIFY(p.clear());
        QVERIFY(!p.enabledByUs());
        QVERIFY(settings(QStringLiteral("Wi-Fi")).contains(QStringLiteral("webproxystate off\nsecurewebproxystate off\nsocksfirewallproxystate off\n")));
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
        QCOMPARE(settings(QStringLiteral("USB LAN")), QStringLiteral("webproxy 127.0.0.1:15490\n")); // up to the failed run
        QVERIFY(m_log->text().contains(QStringLiteral("[WARN] networksetup on USB LAN failed: ** Error")));

        p.clearOnExit(); // the flag is false: no tool runs at exit
        QVERIFY(!calls().join(u'\n').contains(QStringLiteral("state")));
    }

    void exitClearsOnlyWhatWeSet()
    {
        {
            SystemProxy p = proxy();
            QVERIFY(p.clear()); // never set: the off runs happen anyway
            QVERIFY(!p.enabledByUs());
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

    void noServiceAndMissingTool()
    {
        QVERIFY(test::writeFile(m_state + QStringLiteral("/services"), "*Wi-Fi\n"));
        QCOMPARE(proxy().set(QStringLiteral("127.0.0.1:15490")).error(), QStringLiteral("未找到可配置的网络服务"));
        QCOMPARE(proxy().clear().error(), QStringLiteral("未找到可配置的网络服务"));

        platform::SystemTools missing;
        missing.networksetup = m_state + QStringLiteral("/no-such-tool");
        const Status done = SystemProxy(missing).set(QStringLiteral("127.0.0.1:15490"));
        QVERIFY(!done);
        QVERIFY(!done.error().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSystemProxy)
#include "tst_system_proxy.moc"
