// The .deb as a user gets it: unpacked with dpkg-deb into an empty root, its
// program started from there with a signed-in session, reconnecting to the demo
// panel with the engine and rule sets the package carries.

#include "support/headless_client.h"
#include "test_support.h"

#include <nlohmann/json.hpp>

#include <QDirIterator>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <csignal>

using namespace vexil;
using Json = nlohmann::json;

namespace {

// The address the default build settings give the program.
constexpr quint16 kDemoPort = 18080;

QString run(const QString &program, const QStringList &args, int *exitCode = nullptr)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(120000);
    if (exitCode) {
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString panelTool(const QProcessEnvironment &env, const QStringList &args)
{
    QProcess p;
    p.setProcessEnvironment(env);
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(kDemoPort);
    p.start(test::binPath(QStringLiteral("vexil-tool")),
            QStringList{QStringLiteral("panel")} + args
                + QStringList{QStringLiteral("--base-url"), base, QStringLiteral("--endpoint-docs"),
                              base + QStringLiteral("/endpoints/primary.json")});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

int proxiedStatus(const QString &url)
{
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 15490));
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(5000);
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

} // namespace

class TestDebPackage : public QObject {
    Q_OBJECT
private:
    QString m_deb;
    QTemporaryDir m_root;

private slots:
    void initTestCase()
    {
        const QDir packages(QString::fromLocal8Bit(qgetenv("VEXIL_PACKAGES_DIR")));
        const QStringList debs = packages.entryList({QStringLiteral("vexil_*.deb")}, QDir::Files);
        QCOMPARE(debs.size(), 1);
        m_deb = packages.filePath(debs.first());
        QVERIFY(m_root.isValid());
        int code = -1;
        run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), m_deb, m_root.path()}, &code);
        QCOMPARE(code, 0);
    }

    void carriesTheLayout_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("executable");
        QTest::newRow("program") << "usr/bin/vexil" << true;
        QTest::newRow("engine") << "usr/lib/vexil/sing-box" << true;
        QTest::newRow("rule set geosite-cn") << "usr/share/vexil/rules/geosite-cn.srs" << false;
        QTest::newRow("rule set geoip-cn") << "usr/share/vexil/rules/geoip-cn.srs" << false;
        QTest::newRow("rule set geolocation-!cn") << "usr/share/vexil/rules/geosite-geolocation-!cn.srs" << false;
        QTest::newRow("menu entry") << "usr/share/applications/vexil.desktop" << false;
        QTest::newRow("icon 32") << "usr/share/icons/hicolor/32x32/apps/vexil.png" << false;
        QTest::newRow("icon 128") << "usr/share/icons/hicolor/128x128/apps/vexil.png" << false;
        QTest::newRow("icon 256") << "usr/share/icons/hicolor/256x256/apps/vexil.png" << false;
    }
    void carriesTheLayout()
    {
        QFETCH(QString, path);
        QFETCH(bool, executable);
        const QFileInfo file(m_root.filePath(path));
        QVERIFY2(file.isFile() && file.size() > 0, qPrintable(path));
        QCOMPARE(file.isExecutable(), executable);
    }

    void menuEntryStartsTheInstalledProgram()
    {
        const QString entry = QString::fromUtf8(test::readAll(m_root.filePath(QStringLiteral("usr/share/applications/vexil.desktop"))));
        QVERIFY2(entry.startsWith(QStringLiteral("[Desktop Entry]\n")), qPrintable(entry));
        QVERIFY2(entry.contains(QStringLiteral("\nExec=/usr/bin/vexil\n")), qPrintable(entry));
        QVERIFY2(entry.contains(QStringLiteral("\nName=Orba加速\n")), qPrintable(entry));
        QVERIFY2(entry.contains(QStringLiteral("\nIcon=vexil\n")), qPrintable(entry));
    }

    // Every package the .deb depends on exists under that name and is
    // installed here, where the program is seen to run below.
    void dependsOnInstalledPackages()
    {
        const QString depends = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), m_deb, QStringLiteral("Depends")}).trimmed();
        for (const char *needed : {"libqt6quick6", "libqt6network6", "libcurl4", "qml6-module-qtquick-controls", "qt6-qpa-plugins"}) {
            QVERIFY2(depends.contains(QLatin1StringView(needed)), qPrintable(depends));
        }
        // Installed packages and what they provide (the Qt ABI names are virtual).
        QSet<QString> present;
        const QString installed = run(QStringLiteral("dpkg-query"),
                                      {QStringLiteral("-W"), QStringLiteral("-f=${db:Status-Abbrev}|${Package}|${Provides}\\n")});
        for (const QString &line : installed.split(u'\n', Qt::SkipEmptyParts)) {
            const QStringList fields = line.split(u'|');
            if (fields.size() < 3 || !fields[0].startsWith(QStringLiteral("ii"))) {
                continue;
            }
            present.insert(fields[1]);
            for (const QString &provided : fields[2].split(u',', Qt::SkipEmptyParts)) {
                present.insert(provided.trimmed().section(u' ', 0, 0));
            }
        }
        for (const QString &item : depends.split(u',', Qt::SkipEmptyParts)) {
            bool any = false;
            for (const QString &alternative : item.split(u'|')) {
                any = any || present.contains(alternative.trimmed().section(u' ', 0, 0));
            }
            QVERIFY2(any, qPrintable(QStringLiteral("not installed: ") + item));
        }
    }

    void unpackedProgramConnects()
    {
        QVERIFY2(!test::portOpen(kDemoPort), "something already listens on the demo panel's port");
        QVERIFY2(!test::portOpen(15490), "something already listens on the engine's port");
        QProcess sim;
        sim.start(test::binPath(QStringLiteral("panel-sim")), {QStringLiteral("--port"), QString::number(kDemoPort)});
        QVERIFY(sim.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(test::portOpen(kDemoPort), 15000);

        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment env = test::clientEnvironment(home.path());
        QProcessEnvironment withPassword = env;
        withPassword.insert(QStringLiteral("VEXIL_PASSWORD"), QStringLiteral("demo-password"));
        const Json login = Json::parse(panelTool(withPassword, {QStringLiteral("login"), QStringLiteral("--email"),
                                                                QStringLiteral("demo@example.com")}).toStdString(),
                                       nullptr, false);
        QVERIFY(login.is_object() && login.contains("authData"));
        const std::string auth = login["authData"];
        const Json lines = Json::parse(panelTool(test::withAccount(env, QString::fromStdString(auth)),
                                                 {QStringLiteral("fetchUserServers")}).toStdString(),
                                       nullptr, false);
        QVERIFY2(lines.is_array() && !lines.empty(), lines.dump().c_str());

        // A user who signed in and chose a line before: the program reconnects at start.
        const QString data = home.filePath(QStringLiteral(".local/share/VEXIL/"));
        QVERIFY(test::writeFile(data + QStringLiteral("install_id"), "linux-1"));
        const Json settings{{"appLastInstallId", "linux-1"},
                            {"accountLoggedIn", true},
                            {"accountAuthData", auth},
                            {"accountClientToken", login["token"]},
                            {"boardSelectedUserServerJson", lines.front().dump()}};
        QVERIFY(test::writeFile(data + QStringLiteral("settings.json"), QByteArray::fromStdString(settings.dump())));

        const QString program = m_root.filePath(QStringLiteral("usr/bin/vexil"));
        QProcess vexil;
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        vexil.setProcessEnvironment(env);
        vexil.setProcessChannelMode(QProcess::MergedChannels);
        vexil.start(program, {});
        QVERIFY(vexil.waitForStarted());
        QString log;
        const auto output = [&] { return log += QString::fromUtf8(vexil.readAll()); };
        const QRegularExpression started(QStringLiteral("sing-box started pid=(\\d+)"));
        QTRY_VERIFY2_WITH_TIMEOUT(started.match(output()).hasMatch(), qPrintable(log), 60000);

        // The engine that runs is the package's.
        const QString pid = started.match(log).captured(1);
        QCOMPARE(QFileInfo(QStringLiteral("/proc/") + pid + QStringLiteral("/exe")).symLinkTarget(),
                 m_root.filePath(QStringLiteral("usr/lib/vexil/sing-box")));
        for (const char *name : {"geosite-cn.srs", "geoip-cn.srs", "geosite-geolocation-!cn.srs"}) {
            QCOMPARE(test::readAll(data + QLatin1StringView(name)),
                     test::readAll(m_root.filePath(QStringLiteral("usr/share/vexil/rules/") + QLatin1StringView(name))));
        }
        QTRY_COMPARE_WITH_TIMEOUT(proxiedStatus(QStringLiteral("http://127.0.0.1:%1/generate_204").arg(kDemoPort)), 204, 20000);

        // The login item written at the first start names the program where it is.
        const QString autostart = QString::fromUtf8(test::readAll(home.filePath(QStringLiteral(".config/autostart/VEXIL.desktop"))));
        QVERIFY2(autostart.contains(QStringLiteral("\nExec=\"") + program + QStringLiteral("\" --minimized\n")), qPrintable(autostart));

        ::kill(pid_t(vexil.processId()), SIGTERM);
        QVERIFY(vexil.waitForFinished(20000));
        output();
        QVERIFY2(!log.contains(QStringLiteral("ensure CN rule sets on startup")), qPrintable(log));
        ::kill(pid.toInt(), SIGKILL); // ended by the program's exit already, unless it failed to
        sim.terminate();
        sim.waitForFinished(5000);
    }
};

QTEST_GUILESS_MAIN(TestDebPackage)
#include "tst_deb_package.moc"
