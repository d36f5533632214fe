// The .deb as a user gets it: unpacked with dpkg-deb into an empty root, its
// program started from there with a signed-in session, reconnecting to the demo
// panel with the engine and rule sets the package carries.

#include "support/headless_client.h"
#include "test_support.h"

#include <nlohmann/json.hpp>

#include <QDirIterator>
#include <QEventLoop>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <algorithm>
#include <csignal>

using namespace vexil;
using Json = nlohmann::json;

namespace {

// The address the default build settings give the program.
constexpr quint16 kDemoPort = 18080;

// Runs a program to its end, for at most two minutes, and gives back its standard output only. A
// crash is reported as exit code -1. Callers that pass no exitCode notice a failure by what the
// output lacks.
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

// Puts the given arguments between the panel subcommand and the address options, so a caller names
// only the action and its own options. Account details travel in env.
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

// Sends one request through the HTTP proxy on port 15490 and waits in a local event loop. The
// transfer timeout makes the reply finish even if nothing answers. Without an HTTP response the
// attribute is empty and the result is 0, so callers can poll until the expected status appears.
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

// Qt Test runs the slots in the order they are declared, and two of them matter to the rest:
// initTestCase unpacks the package and fills the members the other tests read, and
// unpackedProgramConnects collects m_loaded, without which dependsCoverWhatTheProgramLoads fails.
// Keep that order when adding tests.
class TestDebPackage : public QObject {
    Q_OBJECT
private:
    QString m_deb;
    // The name in the control data. It also decides the expected file name and the documentation
    // directory.
    QString m_package;
    bool m_demo = false;
    // The root the package is unpacked into; the directory is deleted together with the test
    // object.
    QTemporaryDir m_root;
    QStringList m_loaded; // the shared objects the running program had mapped

    // With a single field asked for, dpkg-deb prints the bare value without its name. Trimming
    // takes off the final newline but leaves the inner lines of a multi-line field as they are.
    QString field(const QString &name) const
    {
        return run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), m_deb, name}).trimmed();
    }

private slots:
    // If a check fails here, Qt Test runs none of the test functions, so they can rely on an
    // unpacked root.
    void initTestCase()
    {
        const QDir packages(QString::fromLocal8Bit(qgetenv("VEXIL_PACKAGES_DIR")));
        const QStringList debs = packages.entryList({QStringLiteral("*.deb")}, QDir::Files);
        // Exactly one package must be there: with a leftover from another build beside it, it
        // would be unclear which one is tested.
        QCOMPARE(debs.size(), 1);
        m_deb = packages.filePath(debs.first());
        QVERIFY(m_root.isValid());
        int code = -1;
        // Extracting with -x only writes the files. It runs no maintainer scripts and registers
        // nothing with dpkg.
        run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), m_deb, m_root.path()}, &code);
        QCOMPARE(code, 0);
        m_package = field(QStringLiteral("Package"));
        // What the package's engine says it is decides what the package must be called.
        m_demo = run(m_root.filePath(QStringLiteral("usr/lib/vexil/sing-box")), {QStringLiteral("version")})
                     .contains(QStringLiteral("vexil-standin"));
    }

    // A package with the stand-in is never the product: another name, a
    // description that says so, and it replaces (never sits beside) the real one.
    void namesWhatItCarries()
    {
        const QString description = field(QStringLiteral("Description"));
        QCOMPARE(m_package, m_demo ? QStringLiteral("vexil-demo") : QStringLiteral("vexil"));
        QCOMPARE(description.contains(QStringLiteral("DEMONSTRATION BUILD")), m_demo);
        // Debian's name, version and architecture, joined by underscores, for example
        // vexil-demo_6.1.2-1_amd64.deb.
        QCOMPARE(QFileInfo(m_deb).fileName(), m_package + QStringLiteral("_6.1.2-1_amd64.deb"));
        QCOMPARE(field(QStringLiteral("Version")), QStringLiteral("6.1.2-1"));
        QCOMPARE(field(QStringLiteral("Conflicts")), m_demo ? QStringLiteral("vexil") : QStringLiteral("vexil-demo"));
        // The extended description: lines after the summary, paragraphs apart.
        const QStringList lines = description.split(u'\n');
        // In a control file a line of one space and a dot stands for an empty line, so finding it
        // shows that the description has separate paragraphs.
        QVERIFY2(lines.size() >= 3 && lines.contains(QStringLiteral(" .")), qPrintable(description));
        QVERIFY2(field(QStringLiteral("Recommends")).contains(QStringLiteral("gnome-shell-extension-appindicator")),
                 qPrintable(field(QStringLiteral("Recommends"))));
    }

    void shipsItsDocsAndAStrippedEngine()
    {
        const QString doc = m_root.filePath(QStringLiteral("usr/share/doc/") + m_package);
        QVERIFY(test::readAll(doc + QStringLiteral("/copyright")).startsWith("Format: https://www.debian.org/doc/"));
        QProcess gunzip;
        // The changelog is shipped compressed, and its first line must open with the package's own
        // name and version, so a demo package needs an entry under the demo name.
        gunzip.start(QStringLiteral("gzip"), {QStringLiteral("-dc"), doc + QStringLiteral("/changelog.Debian.gz")});
        QVERIFY(gunzip.waitForFinished(10000));
        QVERIFY(gunzip.readAllStandardOutput().startsWith((m_package + QStringLiteral(" (6.1.2-1) ")).toUtf8()));
        const QString engine = run(QStringLiteral("file"), {QStringLiteral("-b"), m_root.filePath(QStringLiteral("usr/lib/vexil/sing-box"))});
        // The comma matters: file reports an unstripped binary as ", not stripped", which would
        // also match a search for the bare word.
        QVERIFY2(engine.contains(QStringLiteral(", stripped")), qPrintable(engine));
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
        // Checked in both directions, so a data file with the execute bit set fails just as a
        // program without it does.
        QCOMPARE(file.isExecutable(), executable);
    }

    // Built as Debian builds its own: position-independent, relocations read-only
    // and bound at start, stack canaries.
    void binariesAreHardened_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("program") << "usr/bin/vexil";
        QTest::newRow("engine stand-in") << "usr/lib/vexil/sing-box";
    }
    void binariesAreHardened()
    {
        QFETCH(QString, path);
        // Only the engine row is skipped; the program itself is checked in both kinds of package.
        if (!m_demo && path.contains(QStringLiteral("sing-box"))) {
            QSKIP("a release engine is built by its own project");
        }
        const QString file = m_root.filePath(path);
        const QString headers = run(QStringLiteral("readelf"), {QStringLiteral("-d"), QStringLiteral("-l"), QStringLiteral("-h"), QStringLiteral("--wide"), file});
        QVERIFY2(headers.contains(QStringLiteral("DYN (Position-Independent Executable file)")), qPrintable(path));
        // RELRO alone leaves part of the relocation table writable for lazy binding. Together with
        // BIND_NOW below, everything is resolved at start and can then be made read-only.
        QVERIFY2(headers.contains(QStringLiteral("GNU_RELRO")), qPrintable(path));
        QVERIFY2(headers.contains(QStringLiteral("BIND_NOW")), qPrintable(path));
        const QString symbols = run(QStringLiteral("readelf"), {QStringLiteral("--dyn-syms"), QStringLiteral("--wide"), file});
        // Functions built with a stack canary call this symbol from the C library, so it shows up
        // among the dynamic symbols of a protected binary.
        QVERIFY2(symbols.contains(QStringLiteral("__stack_chk_fail")), qPrintable(path));
    }

    void menuEntryStartsTheInstalledProgram()
    {
        const QString entry = QString::fromUtf8(test::readAll(m_root.filePath(QStringLiteral("usr/share/applications/vexil.desktop"))));
        QVERIFY2(entry.startsWith(QStringLiteral("[Desktop Entry]\n")), qPrintable(entry));
        // The newlines on both sides pin the whole line, so an Exec with a different path or with
        // added arguments does not match.
        QVERIFY2(entry.contains(QStringLiteral("\nExec=/usr/bin/vexil\n")), qPrintable(entry));
        QVERIFY2(entry.contains(QStringLiteral("\nName=Orba加速\n")), qPrintable(entry));
        QVERIFY2(entry.contains(QStringLiteral("\nIcon=vexil\n")), qPrintable(entry));
    }

    // Every package the .deb depends on exists under that name and is
    // installed here, where the program is seen to run below.
    void dependsOnInstalledPackages()
    {
        const QString depends = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), m_deb, QStringLiteral("Depends")}).trimmed();
        // A plain substring search, so a name with a suffix, such as libcurl4t64, satisfies
        // libcurl4 as well.
        for (const char *needed : {"libqt6quick6", "libqt6network6", "libcurl4", "qml6-module-qtquick-controls", "libqt6svg6"}) {
            QVERIFY2(depends.contains(QLatin1StringView(needed)), qPrintable(depends));
        }
        // Installed packages and what they provide (the Qt ABI names are virtual).
        QSet<QString> present;
        const QString installed = run(QStringLiteral("dpkg-query"),
                                      {QStringLiteral("-W"), QStringLiteral("-f=${db:Status-Abbrev}|${Package}|${Provides}\\n")});
        for (const QString &line : installed.split(u'\n', Qt::SkipEmptyParts)) {
            const QStringList fields = line.split(u'|');
            // "ii" means wanted and installed. A package that was removed but left its
            // configuration behind is listed too, with "rc", and must not count.
            if (fields.size() < 3 || !fields[0].startsWith(QStringLiteral("ii"))) {
                continue;
            }
            present.insert(fields[1]);
            for (const QString &provided : fields[2].split(u',', Qt::SkipEmptyParts)) {
                // Cuts the version off: "foo-abi (= 6)" is stored as "foo-abi".
                present.insert(provided.trimmed().section(u' ', 0, 0));
            }
        }
        // Commas separate requirements that must all be met, bars the alternatives of which one is
        // enough. Only names are compared; version limits are not checked.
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
        // Both ports are fixed, so a foreign listener could answer in place of the simulator or
        // the engine and make the later checks meaningless.
        QVERIFY2(!test::portOpen(kDemoPort), "something already listens on the demo panel's port");
        QVERIFY2(!test::portOpen(15490), "something already listens on the engine's port");
        QProcess sim;
        sim.start(test::binPath(QStringLiteral("panel-sim")), {QStringLiteral("--port"), QString::number(kDemoPort)});
        QVERIFY(sim.waitForStarted());
        // A started process need not be listening yet, so the port is polled before the first
        // request.
        QTRY_VERIFY_WITH_TIMEOUT(test::portOpen(kDemoPort), 15000);

        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment env = test::clientEnvironment(home.path());
        // The password goes only into this copy, used for the login. The program started later
        // gets env without it and must reconnect from the saved session.
        QProcessEnvironment withPassword = env;
        withPassword.insert(QStringLiteral("VEXIL_PASSWORD"), QStringLiteral("demo-password"));
        // Parsing with exceptions off turns bad output into a discarded value, which the check
        // below reports as an ordinary test failure.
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
        // The same id is written to the settings as appLastInstallId, so the two files agree.
        QVERIFY(test::writeFile(data + QStringLiteral("install_id"), "linux-1"));
        // The chosen line is stored as a string that itself holds JSON, hence the inner dump.
        const Json settings{{"appLastInstallId", "linux-1"},
                            {"accountLoggedIn", true},
                            {"accountAuthData", auth},
                            {"accountClientToken", login["token"]},
                            {"boardSelectedUserServerJson", lines.front().dump()}};
        QVERIFY(test::writeFile(data + QStringLiteral("settings.json"), QByteArray::fromStdString(settings.dump())));

        const QString program = m_root.filePath(QStringLiteral("usr/bin/vexil"));
        QProcess vexil;
        // The offscreen platform lets the program run its interface without a display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        vexil.setProcessEnvironment(env);
        // Standard error is merged in, so the log searched below holds both streams.
        vexil.setProcessChannelMode(QProcess::MergedChannels);
        vexil.start(program, {});
        QVERIFY(vexil.waitForStarted());
        QString log;
        // Appends what is new and returns everything so far, so text read during one wait is still
        // there for later checks.
        const auto output = [&] { return log += QString::fromUtf8(vexil.readAll()); };
        const QRegularExpression started(QStringLiteral("sing-box started pid=(\\d+)"));
        QTRY_VERIFY2_WITH_TIMEOUT(started.match(output()).hasMatch(), qPrintable(log), 60000);

        // The engine that runs is the package's.
        const QString pid = started.match(log).captured(1);
        // Read while the program is alive, because the map is gone once it exits. The last column
        // is the mapped file. Files under the unpacked root are left out, since the package brings
        // those itself and needs no dependency for them.
        for (const QString &line : QString::fromUtf8(test::readAll(QStringLiteral("/proc/%1/maps").arg(vexil.processId()))).split(u'\n')) {
            const QString path = line.section(u' ', -1).trimmed();
            if (path.startsWith(u'/') && path.contains(QStringLiteral(".so")) && !path.startsWith(m_root.path())) {
                m_loaded << path;
            }
        }
        // A library is mapped in several segments, each with a line of its own.
        m_loaded.removeDuplicates();
        QVERIFY(!m_loaded.isEmpty());
        if (m_demo) {
            QTRY_VERIFY2_WITH_TIMEOUT(output().contains(QStringLiteral("the engine reports the stand-in's tag")), qPrintable(log), 15000);
        }
        // The link under /proc names the binary that is really running, so a sing-box installed
        // elsewhere on the machine would be noticed.
        QCOMPARE(QFileInfo(QStringLiteral("/proc/") + pid + QStringLiteral("/exe")).symLinkTarget(),
                 m_root.filePath(QStringLiteral("usr/lib/vexil/sing-box")));
        // The copies in the user's data directory must match the package's rule sets byte for
        // byte.
        for (const char *name : {"geosite-cn.srs", "geoip-cn.srs", "geosite-geolocation-!cn.srs"}) {
            QCOMPARE(test::readAll(data + QLatin1StringView(name)),
                     test::readAll(m_root.filePath(QStringLiteral("usr/share/vexil/rules/") + QLatin1StringView(name))));
        }
        // The request has to pass through the engine's port to reach the simulator. It is repeated
        // because the engine may not accept connections yet, which gives 0.
        QTRY_COMPARE_WITH_TIMEOUT(proxiedStatus(QStringLiteral("http://127.0.0.1:%1/generate_204").arg(kDemoPort)), 204, 20000);

        // The login item written at the first start names the program where it is.
        const QString autostart = QString::fromUtf8(test::readAll(home.filePath(QStringLiteral(".config/autostart/VEXIL.desktop"))));
        // The path is quoted in Exec but stands bare in TryExec below.
        QVERIFY2(autostart.contains(QStringLiteral("\nExec=\"") + program + QStringLiteral("\" --minimized\n")), qPrintable(autostart));
        // Once the package is removed, the desktop skips the entry instead of failing at every login.
        QVERIFY2(autostart.contains(QStringLiteral("\nTryExec=") + program + u'\n'), qPrintable(autostart));

        ::kill(pid_t(vexil.processId()), SIGTERM);
        QVERIFY(vexil.waitForFinished(20000));
        // Fetches what was written during shutdown, so the next check covers the whole run.
        output();
        QVERIFY2(!log.contains(QStringLiteral("ensure CN rule sets on startup")), qPrintable(log));
        ::kill(pid.toInt(), SIGKILL); // ended by the program's exit already, unless it failed to
        sim.terminate();
        sim.waitForFinished(5000);
    }

    // Everything the program loads belongs to a package that Depends names, or
    // to one those depend on: the libraries and QML modules it had mapped while
    // it ran above, and the plugins it opens only on a desktop (the X11
    // platform, SVG images) as the build found them.
    void dependsCoverWhatTheProgramLoads()
    {
        QVERIFY2(!m_loaded.isEmpty(), "the program did not run");
        QStringList files = m_loaded;
        // A list with one path per line.
        const QByteArray declared = test::readAll(QString::fromLocal8Bit(qgetenv("VEXIL_RUNTIME_FILES")));
        for (const QByteArray &line : declared.split('\n')) {
            if (!line.isEmpty()) {
                files << QString::fromUtf8(line);
            }
        }
        // The list must add something; otherwise the plugins that an offscreen run never opens
        // would go unchecked without notice.
        QVERIFY(files.size() > m_loaded.size());
        // dpkg knows a file by the path its package installed it at; since the
        // merged /usr the loader may have opened it through the other one.
        const auto otherPath = [](const QString &path) {
            // "/usr/lib/x.so" becomes "/lib/x.so", and "/lib/x.so" becomes "/usr/lib/x.so".
            return path.startsWith(QStringLiteral("/usr/")) ? path.mid(4) : QStringLiteral("/usr") + path;
        };
        QMap<QString, QStringList> ownerOf;
        QStringList asked;
        for (const QString &file : files) {
            // Both spellings are asked for in one call. dpkg complains about the one it does not
            // know on standard error, which run() does not return.
            asked << file << otherPath(file);
        }
        for (const QString &line : run(QStringLiteral("dpkg-query"), QStringList{QStringLiteral("-S")} + asked).split(u'\n', Qt::SkipEmptyParts)) {
            // Package names may carry an architecture with a colon of its own, so the split is at
            // the colon before the path. In "liba:amd64: /usr/lib/liba.so" that is position 10,
            // and the path starts at 12.
            const qsizetype colon = line.indexOf(QStringLiteral(": /"));
            if (colon > 0) {
                for (const QString &owner : line.left(colon).split(QStringLiteral(", "))) {
                    // Several packages can own one path; each is kept, without its architecture.
                    ownerOf[line.mid(colon + 2)] << owner.section(u':', 0, 0);
                }
            }
        }
        // What each installed package pulls in (every alternative, and what it provides).
        QMap<QString, QStringList> pulls;
        const QString installed = run(QStringLiteral("dpkg-query"),
                                      {QStringLiteral("-W"), QStringLiteral("-f=${Package}|${Depends}, ${Pre-Depends}|${Provides}\\n")});
        // Reduces a dependency list to bare names: "liba (>= 2), libb:any | libc" gives liba, libb
        // and libc.
        const auto names = [](const QString &list) {
            QStringList out;
            for (const QString &item : list.split(QRegularExpression(QStringLiteral("[,|]")), Qt::SkipEmptyParts)) {
                const QString name = item.trimmed().section(u' ', 0, 0).section(u':', 0, 0);
                if (!name.isEmpty()) {
                    out << name;
                }
            }
            return out;
        };
        for (const QString &line : installed.split(u'\n', Qt::SkipEmptyParts)) {
            const QStringList parts = line.split(u'|');
            if (parts.size() == 3) {
                pulls[parts[0]] += names(parts[1]);
                for (const QString &provided : names(parts[2])) {
                    // Leads from a provided name to the package behind it, so the walk below can
                    // pass through virtual packages.
                    pulls[provided] << parts[0];
                }
            }
        }
        QSet<QString> covered;
        QStringList queue = names(field(QStringLiteral("Depends")));
        // Follows the dependencies from the package's own Depends outward. A name is expanded only
        // the first time it is met, so packages that depend on each other do not keep the loop
        // going.
        while (!queue.isEmpty()) {
            const QString next = queue.takeLast();
            if (!covered.contains(next)) {
                covered.insert(next);
                queue += pulls.value(next);
            }
        }
        QStringList missing;
        for (const QString &file : files) {
            const QStringList owners = ownerOf.value(file) + ownerOf.value(otherPath(file));
            // One covered owner is enough. For a file without an owner the list is empty and
            // none_of is true, so it is reported as belonging to no package.
            if (std::none_of(owners.begin(), owners.end(), [&](const QString &o) { return covered.contains(o); })) {
                missing << file + QStringLiteral(" (") + (owners.isEmpty() ? QStringLiteral("no package") : owners.join(u' ')) + u')';
            }
        }
        // Checked after the loop, so one failure names every uncovered file.
        QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("not covered by Depends: ") + missing.join(QStringLiteral(", "))));
    }
};

// A core application is enough here, because the program under test runs as a separate process.
QTEST_GUILESS_MAIN(TestDebPackage)
#include "tst_deb_package.moc"
