/*
 * Checks the text-handling parts of the tunnel start without starting a tunnel: the generated root
 * shell script, the parsing of the default route, the commands that restore DNS, the failure
 * message and the quoting for the administrator prompt. Most tests pass fixed text to one function
 * and compare the result exactly. The quoting test goes further and runs the head of the script in
 * a real shell, because only a shell shows how the quotes are read.
 */
#include "engine/engine_supervisor.h"
#include "platform/process_runner.h"
#include "test_support.h"

#include <QTest>

using namespace vexil;
using namespace vexil::engine;

namespace {
// The path contains a space on purpose, so every value built on it needs quoting in the script.
const QString kWork = QStringLiteral("/Users/me/Library/Application Support/VEXIL");

// Filled by position, so the order must follow the fields of TunWrapperValues. Several neighbours
// are strings, and swapping two would still compile.
TunWrapperValues macValues()
{
    return {QStringLiteral("/Applications/VEXIL.app/Contents/MacOS/sing-box"),
            kWork + QStringLiteral("/config.json"), kWork, kWork + QStringLiteral("/tun.pid"),
            kWork + QStringLiteral("/tun.stop"), kWork + QStringLiteral("/singbox-tun.log"),
            kWork + QStringLiteral("/dns-backup.txt"), 4242,
            {QStringLiteral("en0"), QStringLiteral("192.168.1.1")}};
}
} // namespace

class TestTunPieces : public QObject {
    Q_OBJECT

private slots:
    void wrapperMatchesTheReferenceLineByLine()
    {
        const QStringList expected = QString::fromUtf8(test::readAll(QFINDTESTDATA("data/tun-up.expected.sh"))).split(u'\n');
        const QStringList actual = tunWrapperScript(macValues(), platform::SystemTools{}).split(u'\n');
        QCOMPARE(expected.size(), 73); // 72 lines, each ended by a newline
        // Compared before the loop, which indexes both lists with the same counter.
        QCOMPARE(actual.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            QVERIFY2(actual.at(i) == expected.at(i),
                     qPrintable(QStringLiteral("line %1:\n  got  %2\n  want %3").arg(i + 1).arg(actual.at(i), expected.at(i))));
        }
    }

    void wrapperValuesSurviveQuotesAndSpaces()
    {
        // A value with a quote must neither break the root shell nor run anything.
        QTemporaryDir dir;
        TunWrapperValues v = macValues();
        // The values try a closing quote, a command substitution and a semicolon; each would
        // create a file named "pwned" if the shell ran it.
        v.singBox = QStringLiteral("/Users/o'neil/$(touch pwned)/sing-box");
        v.workDir = QStringLiteral("/tmp/a b'; touch pwned; '");
        v.route = {QStringLiteral("en0"), QStringLiteral("10.0.0.1")};
        const QString script = tunWrapperScript(v, platform::SystemTools{});
        // Takes the first 15 lines of the script, which must hold the assignments and nothing that
        // acts on the system, then prints three variables back. If the script's head grows or
        // shrinks, the 14 has to follow.
        const QString head = script.section(u'\n', 0, 14) + QStringLiteral("\nprintf '%s\\n' \"$SING_BOX\" \"$WORK_DIR\" \"$IFACE\"\n");
        const QString file = dir.filePath(QStringLiteral("head.sh"));
        QVERIFY(test::writeFile(file, head.toUtf8()));
        QProcess sh;
        // A relative "touch pwned" would land in this folder, where the check below looks for it.
        sh.setWorkingDirectory(dir.path());
        sh.start(QStringLiteral("/bin/sh"), {file});
        QVERIFY(sh.waitForFinished());
        QCOMPARE(sh.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(sh.readAllStandardOutput()), v.singBox + u'\n' + v.workDir + QStringLiteral("\nen0\n"));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("pwned"))));

        QProcess check;
        // With -n the shell reads the whole script and checks its syntax without running it.
        // Closing the input tells it that the script is complete.
        check.start(QStringLiteral("/bin/sh"), {QStringLiteral("-n")});
        check.write(script.toUtf8());
        check.closeWriteChannel();
        QVERIFY(check.waitForFinished());
        QCOMPARE(check.exitCode(), 0);
    }

    void defaultRoute_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("iface");
        QTest::addColumn<QString>("gateway");
        const QString mac = QStringLiteral("   route to: default\ndestination: default\n       mask: default\n"
                                           "    gateway: 192.168.1.1\n  interface: en0\n"
                                           "      flags: <UP,GATEWAY,DONE,STATIC,PRCLONING,GLOBAL>\n");
        QTest::newRow("physical interface") << mac << "en0" << "192.168.1.1";
        // A tunnel interface voids the whole answer: the gateway is dropped too, though its line
        // is well formed.
        QTest::newRow("through a tunnel") << QString(mac).replace(QStringLiteral("en0"), QStringLiteral("utun4")) << "" << "";
        // Interface and gateway count only as a pair; one without the other gives two empty
        // strings.
        QTest::newRow("no gateway line") << QStringLiteral("  interface: en0\n") << "" << "";
        QTest::newRow("no route") << QString() << "" << "";
        QTest::newRow("later line wins") << QStringLiteral("gateway: 1.1.1.1\ninterface: en1\ngateway: 10.0.0.1\n") << "en1" << "10.0.0.1";
    }
    void defaultRoute()
    {
        QFETCH(QString, output);
        QFETCH(QString, iface);
        QFETCH(QString, gateway);
        const DefaultRoute route = parseDefaultRoute(output);
        QCOMPARE(route.interface, iface);
        QCOMPARE(route.gateway, gateway);
    }

    void dnsRestore_data()
    {
        QTest::addColumn<QString>("backup");
        QTest::addColumn<QStringList>("commands");
        QTest::newRow("one service, trailing blank")
            << "Wi-Fi\t192.168.1.1 \n" << QStringList{"/usr/sbin/networksetup -setdnsservers 'Wi-Fi' '192.168.1.1'"};
        // "Empty" is networksetup's own word for no DNS servers and passes through like an
        // address. The carriage return must not end up inside the last quoted argument.
        QTest::newRow("several servers and Empty, CRLF")
            << "Wi-Fi\t1.1.1.1 8.8.8.8 \r\nUSB LAN\tEmpty\r\n"
            << QStringList{"/usr/sbin/networksetup -setdnsservers 'Wi-Fi' '1.1.1.1' '8.8.8.8'",
                           "/usr/sbin/networksetup -setdnsservers 'USB LAN' 'Empty'"};
        // A single quote cannot be escaped inside single quotes, so the text is closed, an escaped
        // quote added and the text opened again: Bob's becomes 'Bob'\''s.
        QTest::newRow("quote in the name")
            << "Bob's iPhone\t172.20.10.1\n" << QStringList{"/usr/sbin/networksetup -setdnsservers 'Bob'\\''s iPhone' '172.20.10.1'"};
        // In turn: no tab, no service name, no server after the tab, and an empty line. Each
        // yields no command, not a half-filled one.
        QTest::newRow("skipped lines") << "no tab here\n\t1.1.1.1\nWi-Fi\t   \n\n" << QStringList{};
    }
    void dnsRestore()
    {
        QFETCH(QString, backup);
        QFETCH(QStringList, commands);
        QCOMPARE(dnsRestoreCommands(backup, platform::SystemTools{}), commands);
    }

    void failureTextCarriesTheLogTail_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QByteArray>("log");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no log") << false << QByteArray() << "sing-box 启动后立即退出";
        // A log of nothing but blanks counts as no log, so the message gets no colon with nothing
        // after it.
        QTest::newRow("blank log") << true << QByteArray(" \n\n") << "sing-box 启动后立即退出";
        QTest::newRow("short log") << true << QByteArray("FATAL[0000] decode config\n") << "sing-box 启动后立即退出:\nFATAL[0000] decode config";
        // Seven lines go in and 3 to 7 come out. The final line break does not count as an eighth,
        // empty line, which would push out the 3.
        QTest::newRow("last five of seven, CRLF dropped")
            << true << QByteArray("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n") << "sing-box 启动后立即退出:\n3\n4\n5\n6\n7";
    }
    void failureTextCarriesTheLogTail()
    {
        QFETCH(bool, exists);
        QFETCH(QByteArray, log);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("singbox-tun.log"));
        if (exists) {
            QVERIFY(test::writeFile(path, log));
        }
        QCOMPARE(tunStartFailure(QStringLiteral("sing-box 启动后立即退出"), path), expected);
    }

    void elevatedStatementEscaping()
    {
        // Inside an AppleScript string, double quotes and backslashes each get a backslash in
        // front, so \c becomes \\c. The single quotes belong to the shell and stay as they are.
        QCOMPARE(platform::appleScriptShellStatement(QStringLiteral("/bin/sh '/a \"b\"\\c/tun-up.sh'")),
                 QStringLiteral("do shell script \"/bin/sh '/a \\\"b\\\"\\\\c/tun-up.sh'\" with administrator privileges"));
        QCOMPARE(exitCodeText(2), QStringLiteral("Some(2)"));
        QCOMPARE(exitCodeText(std::nullopt), QStringLiteral("None"));
    }
};

QTEST_GUILESS_MAIN(TestTunPieces)
#include "tst_tun_pieces.moc"
