/*
 * Checks the program's login item: the text of the file that enable() writes, and what the queries
 * then answer from it. A LaunchAtLogin pairs a platform::Paths, which settles where the file goes,
 * with the path of one executable. Tests write the file through enable() or by hand, then read it
 * back directly or through isEnabled(), namesAnotherProgram() and isOutdated(). macOS gets a
 * property list and Os::Other a desktop entry; the system is an argument, so both are tested on
 * one machine. The files live under one temporary home that is emptied before each test.
 */
#include "autostart/autostart.h"
#include "test_support.h"

#include <QTest>

using namespace vexil;
using namespace vexil::autostart;
using platform::Os;

namespace {

// Compared as a whole, so indentation and the final line break count too. The path and the switch
// are separate strings of the argument array, which is why the spaces in the path need no quoting;
// just the XML escapes apply.
const QString kExpectedPlist = QStringLiteral(
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n"
    "  <key>Label</key>\n"
    "  <string>VEXIL</string>\n"
    "  <key>ProgramArguments</key>\n"
    "  <array>\n"
    "    <string>/Applications/Tom &amp; Jerry's &lt;VEXIL&gt; &quot;copy&quot;.app/Contents/MacOS/VEXIL</string>\n"
    "    <string>--minimized</string>\n"
    "  </array>\n"
    "  <key>RunAtLoad</key>\n"
    "  <true/>\n"
    "</dict>\n"
    "</plist>\n");

// Holds the four characters that appear escaped in kExpectedPlist, and an apostrophe and spaces
// that must come through unchanged.
const QString kOddPath =
    QStringLiteral("/Applications/Tom & Jerry's <VEXIL> \"copy\".app/Contents/MacOS/VEXIL");

} // namespace

class TestLaunchAtLogin : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;

    // The environment is made up here, so the real home of the user who runs the tests is not
    // touched.
    platform::Paths paths(Os os) const { return platform::Paths(os, test::envWithHome(m_home.path())); }
    QString agentFile() const { return m_home.filePath(QStringLiteral("Library/LaunchAgents/VEXIL.plist")); }
    // The place used when XDG_CONFIG_HOME is not set; linuxEntryFollowsXdgConfigHome covers the
    // other case.
    QString desktopFile() const { return m_home.filePath(QStringLiteral(".config/autostart/VEXIL.desktop")); }

private slots:
    // Qt Test calls this before each test and each data row. removeRecursively() deletes the
    // folder itself as well, so it has to be made again.
    void init()
    {
        QDir(m_home.path()).removeRecursively();
        QDir().mkpath(m_home.path());
    }

    void escaping_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        // The ampersand has to be replaced before the others: done last, it would turn the "&lt;"
        // made from "<" into "&amp;lt;". Text that already looks like an entity is escaped like
        // any other.
        QTest::newRow("ampersand first") << "a&lt;b" << "a&amp;lt;b";
        QTest::newRow("angle brackets") << "<x>" << "&lt;x&gt;";
        QTest::newRow("double quote") << "say \"hi\"" << "say &quot;hi&quot;";
        QTest::newRow("apostrophe kept") << "it's" << "it's";
        QTest::newRow("plain") << "/Applications/VEXIL.app" << "/Applications/VEXIL.app";
    }
    void escaping()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(xmlEscape(in), out);
    }

    // One object answers no, yes and no again as the file comes and goes, so the answers come from
    // the disk and not from a remembered state.
    void macAgentFileIsExact()
    {
        const LaunchAtLogin login(paths(Os::MacOS), kOddPath);
        QVERIFY(!login.isEnabled());
        QVERIFY(login.enable());
        QCOMPARE(QString::fromUtf8(test::readAll(agentFile())), kExpectedPlist);
        QVERIFY(login.isEnabled());
        QVERIFY(login.enable()); // a second time rewrites the same text
        QCOMPARE(QString::fromUtf8(test::readAll(agentFile())), kExpectedPlist);
        QVERIFY(login.disable());
        QVERIFY(!QFile::exists(agentFile()));
        QVERIFY(!login.isEnabled());
        QVERIFY(login.disable()); // nothing there: still fine
    }

    // There is one file per user, whichever copy wrote it. It counts as enabled just for the
    // executable it names, and enable() from the moved copy overwrites it.
    void movedExecutableReadsAsDisabled()
    {
        QVERIFY(LaunchAtLogin(paths(Os::MacOS), QStringLiteral("/Applications/VEXIL.app/Contents/MacOS/VEXIL")).enable());
        const LaunchAtLogin moved(paths(Os::MacOS), QStringLiteral("/Users/me/Downloads/VEXIL.app/Contents/MacOS/VEXIL"));
        QVERIFY(!moved.isEnabled());
        QVERIFY(moved.enable());
        QVERIFY(moved.isEnabled());
        QVERIFY(test::readAll(agentFile()).contains("/Users/me/Downloads/"));
    }

    // The file names the right executable but lacks --minimized, and the path alone is not enough.
    void fileWithoutTheSwitchIsNotEnabled()
    {
        const QString exe = QStringLiteral("/Applications/VEXIL.app/Contents/MacOS/VEXIL");
        QVERIFY(test::writeFile(agentFile(), "<plist><string>" + exe.toUtf8() + "</string></plist>\n"));
        const LaunchAtLogin login(paths(Os::MacOS), exe);
        QVERIFY(!login.isEnabled());
        QVERIFY(login.enable());
        QVERIFY(login.isEnabled());
    }

    void notUtf8ReadsAsDisabled()
    {
        const QString exe = QStringLiteral("/Applications/VEXIL.app/Contents/MacOS/VEXIL");
        // The path and the switch are both there, so the two bytes that cannot occur in UTF-8 are
        // what makes this read as disabled.
        QVERIFY(test::writeFile(agentFile(), exe.toUtf8() + " --minimized \xff\xfe"));
        QVERIFY(!LaunchAtLogin(paths(Os::MacOS), exe).isEnabled());
    }

    void homeUnset_data()
    {
        QTest::addColumn<int>("os");
        QTest::newRow("macOS") << int(Os::MacOS);
        QTest::newRow("Linux") << int(Os::Other);
    }
    // Without a home there is no place for the file, so enable() has to fail, while disable()
    // succeeds because there is nothing to remove.
    void homeUnset()
    {
        QFETCH(int, os);
        const LaunchAtLogin login(platform::Paths(Os(os), test::envWithoutHome()), QStringLiteral("/x/VEXIL"));
        const Status enabled = login.enable();
        QVERIFY(!enabled);
        QCOMPARE(enabled.error(), QStringLiteral("environment variable not found"));
        QVERIFY(login.disable());
        QVERIFY(!login.isEnabled());
    }

    void unwritableFolderFailsWithTheSystemText()
    {
        // A plain file where a folder is needed stops the creation of LaunchAgents below it, for
        // root as well, which permission bits would not do.
        QVERIFY(test::writeFile(m_home.filePath(QStringLiteral("Library")), "a file, not a folder"));
        const Status enabled = LaunchAtLogin(paths(Os::MacOS), QStringLiteral("/x/VEXIL")).enable();
        QVERIFY(!enabled);
        QVERIFY2(enabled.error().contains(QStringLiteral("os error")), qPrintable(enabled.error()));
    }

    // In the file itself, a quote in the path ends up as two backslashes and the quote, and one
    // backslash as four. The C++ literals below double each backslash once more.
    void linuxEntry_data()
    {
        QTest::addColumn<QString>("exe");
        QTest::addColumn<QString>("execLine");
        QTest::addColumn<QString>("tryExecLine");
        QTest::newRow("plain") << "/opt/vexil/bin/vexil" << "Exec=\"/opt/vexil/bin/vexil\" --minimized"
                               << "TryExec=/opt/vexil/bin/vexil";
        QTest::newRow("spaces") << "/home/me/My Apps/vexil" << "Exec=\"/home/me/My Apps/vexil\" --minimized"
                                << "TryExec=/home/me/My Apps/vexil";
        // Each of " ` $ \\ gets a backslash inside the quotes, then every backslash
        // is doubled and % becomes %% for the desktop-entry string rules. TryExec
        // is a plain string: only the backslash is doubled.
        QTest::newRow("shell and field characters")
            << "/home/me/a\"b`c$d\\e%f/vexil"
            << "Exec=\"/home/me/a\\\\\"b\\\\`c\\\\$d\\\\\\\\e%%f/vexil\" --minimized"
            << "TryExec=/home/me/a\"b`c$d\\\\e%f/vexil";
    }
    void linuxEntry()
    {
        QFETCH(QString, exe);
        QFETCH(QString, execLine);
        QFETCH(QString, tryExecLine);
        const LaunchAtLogin login(paths(Os::Other), exe);
        QVERIFY(!login.isEnabled());
        QVERIFY(login.enable());
        const QString text = QString::fromUtf8(test::readAll(desktopFile()));
        QCOMPARE(text, QStringLiteral("[Desktop Entry]\nType=Application\nName=VEXIL\n") + execLine + u'\n'
                     + tryExecLine + QStringLiteral("\nTerminal=false\nX-GNOME-Autostart-enabled=true\n"));
        QVERIFY(login.isEnabled());
        // The same file, asked about by another executable: it is on, but not for that one.
        QVERIFY(!LaunchAtLogin(paths(Os::Other), QStringLiteral("/elsewhere/vexil")).isEnabled());
        QVERIFY(login.disable());
        QVERIFY(!QFile::exists(desktopFile()));
    }

    // XDG_CONFIG_HOME takes the place of .config under the home, and autostart is still added
    // below it.
    void linuxEntryFollowsXdgConfigHome()
    {
        auto env = test::envWithHome(m_home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("cfg")));
        QVERIFY(LaunchAtLogin(platform::Paths(Os::Other, env), QStringLiteral("/opt/vexil")).enable());
        QVERIFY(QFile::exists(m_home.filePath(QStringLiteral("cfg/autostart/VEXIL.desktop"))));
    }

    // Places a copy of the program runs from only for a while, which must not
    // become what starts at login.
    void transientLocations_data()
    {
        QTest::addColumn<QString>("exe");
        QTest::addColumn<QString>("reason");
        QTest::newRow("mounted image") << "/Volumes/Orba加速/VEXIL.app/Contents/MacOS/VEXIL" << "a mounted disk image";
        QTest::newRow("translocated")
            << "/private/var/folders/x1/T/AppTranslocation/0C2B-11/d/VEXIL.app/Contents/MacOS/VEXIL"
            << "a translocated copy (move it to Applications first)";
        // Recognised by the CMakeCache.txt that the test puts in build, which lies above the
        // executable; in the bundle row it is several folders further up.
        QTest::newRow("build tree") << "@/build/bin/vexil" << "its build tree";
        QTest::newRow("bundle in a build tree") << "@/build/bin/VEXIL.app/Contents/MacOS/VEXIL" << "its build tree";
        QTest::newRow("Applications") << "/Applications/VEXIL.app/Contents/MacOS/VEXIL" << "";
        QTest::newRow("installed") << "@/usr/bin/vexil" << "";
        // Volumes counts as the mount folder just at the start of the path.
        QTest::newRow("a folder named Volumes elsewhere") << "/home/me/Volumes/vexil" << "";
    }
    void transientLocations()
    {
        QFETCH(QString, exe);
        QFETCH(QString, reason);
        // "@" is a tree made here: a build folder with its cache, a prefix without one.
        QVERIFY(test::writeFile(m_home.filePath(QStringLiteral("build/CMakeCache.txt")), "CMAKE_HOME_DIRECTORY:INTERNAL=/src\n"));
        exe.replace(QStringLiteral("@"), m_home.path());
        // An empty reason means a place to stay. The program files are not created, so the answer
        // has to come from the path and the cache file alone.
        QCOMPARE(transientLocation(exe), reason);
        QCOMPARE(LaunchAtLogin(paths(Os::MacOS), exe).transientReason(), reason);
    }

    // An item written for a copy that moved is on, but for another program.
    void recognisesAnItemOfAnotherCopy_data()
    {
        QTest::addColumn<int>("os");
        QTest::newRow("macOS") << int(Os::MacOS);
        QTest::newRow("Linux") << int(Os::Other);
    }
    // Both objects use the same file, so the last enable() decides which of them is named. The
    // space in the old path also checks that the path is read back whole.
    void recognisesAnItemOfAnotherCopy()
    {
        QFETCH(int, os);
        const LaunchAtLogin moved(paths(Os(os)), QStringLiteral("/opt/old place/vexil"));
        const LaunchAtLogin here(paths(Os(os)), QStringLiteral("/opt/new/vexil"));
        QVERIFY(!here.namesAnotherProgram()); // nothing written yet
        QVERIFY(moved.enable());
        QVERIFY(!moved.namesAnotherProgram());
        QVERIFY(here.namesAnotherProgram());
        QVERIFY(here.enable());
        QVERIFY(here.isEnabled());
        QVERIFY(!here.namesAnotherProgram());
        QVERIFY(moved.namesAnotherProgram());
    }

    // An entry an older build wrote for this very program starts it, but lacks
    // TryExec: it reads as enabled, and as one to write again.
    void olderEntryOfThisProgramIsOutdated()
    {
        const LaunchAtLogin login(paths(Os::Other), QStringLiteral("/usr/bin/vexil"));
        QVERIFY(!login.isOutdated()); // nothing there
        QVERIFY(test::writeFile(desktopFile(), "[Desktop Entry]\nType=Application\nName=VEXIL\n"
                                               "Exec=\"/usr/bin/vexil\" --minimized\nTerminal=false\n"
                                               "X-GNOME-Autostart-enabled=true\n"));
        QVERIFY(login.isEnabled());
        QVERIFY(!login.namesAnotherProgram());
        // Enabled and outdated hold together here: the Exec line decides the first, the missing
        // TryExec line the second. enable() then rewrites the file.
        QVERIFY(login.isOutdated());
        QVERIFY(login.enable());
        QVERIFY(!login.isOutdated());
        QVERIFY(test::readAll(desktopFile()).contains("\nTryExec=/usr/bin/vexil\n"));
    }

    // A line break would end the TryExec value early and make "Hidden=true" a key of its own, so
    // enable() refuses the path and writes no file.
    void linuxRefusesALineBreakInThePath()
    {
        QVERIFY(!LaunchAtLogin(paths(Os::Other), QStringLiteral("/opt/x\nHidden=true")).enable());
        QVERIFY(!QFile::exists(desktopFile()));
    }
};

// No window system is needed: the tests work on files and strings.
QTEST_GUILESS_MAIN(TestLaunchAtLogin)
#include "tst_launch_at_login.moc"
