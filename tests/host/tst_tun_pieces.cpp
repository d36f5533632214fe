/*
 * Checks, without root and without touching the machine's network settings, the pure pieces behind
 * a macOS TUN start: the generated root shell script, the parsers for what the system tools print,
 * and the texts built from the results. One fixed set of values feeds the script tests, which
 * compare the script with a stored reference and also run part of it in a real shell. The parser
 * tests are tables of captured output and the expected reading, where unusable input must give an
 * empty result and not a partial one. File handling is tested in temporary folders, so the tests
 * share no state and can run in any order.
 */
#include "engine/engine_supervisor.h"
#include "platform/process_runner.h"
#include "test_support.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace vexil;
using namespace vexil::engine;

namespace {
// The space in this path is deliberate: the stop flag and two of the file sources below only work
// in the script if they are quoted.
const QString kWork = QStringLiteral("/Users/me/Library/Application Support/VEXIL");

// The values the stored reference script was made from. Changing one here means changing
// data/tun-wrapper.expected.sh to match, or the line by line comparison fails.
TunWrapperValues macValues()
{
    TunWrapperValues v;
    v.session = QStringLiteral("0123456789abcdef0123456789abcdef");
    v.runBase = QStringLiteral("/var/run");
    v.stopFlag = kWork + QStringLiteral("/tun.stop");
    v.appPid = 4242;
    v.route = {QStringLiteral("en0"), QStringLiteral("192.168.1.1")};
    // Each entry holds a name, a source path, a size and a checksum of 64 hex digits. All are
    // literals, so the expected script does not depend on what is installed on the machine running
    // the test.
    v.files = {{QStringLiteral("sing-box"), QStringLiteral("/Applications/VEXIL.app/Contents/MacOS/sing-box"), 41943040,
                "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"},
               {QStringLiteral("config.json"), kWork + QStringLiteral("/config.json"), 5120,
                "60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752"},
               {QStringLiteral("geoip-cn.srs"), kWork + QStringLiteral("/geoip-cn.srs"), 1024,
                "fd61a03af4f77d870fc21e05e7e80678095c92d808cfb3b5c279ee04c74aca13"}};
    // Covers both forms of a saved setting: a list of servers, here IPv4 and IPv6, and the word
    // Empty for a service with none of its own. The apostrophe in the second name exercises the
    // quoting.
    v.dns = {{QStringLiteral("Wi-Fi"), {QStringLiteral("192.168.1.1"), QStringLiteral("2001:db8::53")}},
             {QStringLiteral("Bob's iPhone"), {QStringLiteral("Empty")}}};
    v.ownFiles = {QStringLiteral("tun.log"), QStringLiteral("tun.pid"), QStringLiteral("dns-backup.txt"), QStringLiteral("box.log")};
    return v;
}
} // namespace

// QTest runs each private slot as a test, except that a slot ending in _data fills the table for
// the slot of the same name, which then runs once per row. QFETCH finds a column by its name and
// type, so both must agree with addColumn.
class TestTunPieces : public QObject {
    Q_OBJECT

private slots:
    void wrapperMatchesTheReferenceLineByLine()
    {
        const QStringList expected = QString::fromUtf8(test::readAll(QFINDTESTDATA("data/tun-wrapper.expected.sh"))).split(u'\n');
        const QStringList actual = tunWrapperScript(macValues(), platform::SystemTools{}).split(u'\n');
        // The sizes are compared first so that at(i) stays in range in the loop. split keeps empty
        // parts, so a missing final newline counts as a difference too.
        QCOMPARE(actual.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            QVERIFY2(actual.at(i) == expected.at(i),
                     qPrintable(QStringLiteral("line %1:\n  got  %2\n  want %3").arg(i + 1).arg(actual.at(i), expected.at(i))));
        }
        // The dialog itself and every tool inside the wrapper by absolute path.
        QCOMPARE(platform::SystemTools{}.osascript, QStringLiteral("/usr/bin/osascript"));
        // Captures the first word of a line, after at most one leading "if ", "while " or "! ".
        // For "if ! cmd" the second prefix does not fit, so the match falls back to capturing "if"
        // itself, which is why the list below contains it.
        static const QRegularExpression command(QStringLiteral("^\\s*(?:if |while |! )?([][A-Za-z0-9_./:-]+)"));
        // Words that may start a line without being an absolute path: shell syntax, builtins, the
        // wrapper's own functions and its variables. Variables are here because the capture stops
        // at the equals sign, so SESSION='x' yields SESSION. A new function or variable in the
        // wrapper usually needs an entry.
        static const QStringList shellWords = {"set", "umask", "refuse", "owned_dir", "remove_own", "mismatch", "copy_checked",
                                               "engine_of", "running", "current", "stop_asked", "list_services", "dns_valid", "record",
                                               "take_over", "give_back", "dns_backup", "printf", "read", "kill", "for", "do",
                                               "done", "fi", "then", "case", "esac", "shift", "return", "exit", "n", "size",
                                               "sum", "owner", "SERVICES", "SESSION", "BASE", "RUN_DIR", "CURRENT", "STOP_FLAG",
                                               "APP_PID", "IFACE", "GATEWAY", "ME", "SB_PID", "GUARD_PID", "[", ":", "else", "if", "while"};
        for (const QString &line : actual) {
            const QRegularExpressionMatch m = command.match(line);
            // True when a closing bracket follows the word before any space. That fits a case
            // pattern such as a|b) and also a function header such as refuse() {, neither of which
            // runs a command by that name.
            const bool caseArm = m.hasMatch() && line.mid(m.capturedEnd(1)).contains(QRegularExpression(QStringLiteral("^[^ ]*\\)")));
            if (!m.hasMatch() || caseArm || line.trimmed().startsWith(u'#') || line.trimmed().endsWith(u')')) {
                continue;
            }
            const QString word = m.captured(1);
            QVERIFY2(word.startsWith(u'/') || shellWords.contains(word), qPrintable(line));
        }
    }

    // Runs only the harmless parts of the script, its assignments and the dns_backup function,
    // with hostile values in them, and then has the shell check the syntax of the whole.
    void wrapperValuesSurviveQuotesAndSpaces()
    {
        // A value with a quote must neither break the root shell nor run anything.
        QTemporaryDir dir;
        TunWrapperValues v = macValues();
        v.stopFlag = QStringLiteral("/Users/o'neil/$(touch pwned)/tun.stop");
        v.runBase = QStringLiteral("/tmp/a b'; touch pwned; '");
        v.route = {QStringLiteral("en0"), QStringLiteral("10.0.0.1")};
        v.dns = {{QStringLiteral("Bob's \"$(touch pwned)\" `x`"), {QStringLiteral("Empty")}}};
        const QString script = tunWrapperScript(v, platform::SystemTools{});
        // The assignments of the passed values end where ME is computed. The check below matters:
        // with -1 for a missing marker, left() would return the whole script and the test would
        // run all of it.
        const qsizetype end = script.indexOf(QStringLiteral("ME=$("));
        QVERIFY(end > 0);
        const QString head = script.left(end) + QStringLiteral("record() { printf '%s\\n' \"$@\"; }\n")
            + script.mid(script.indexOf(QStringLiteral("dns_backup() {")), script.indexOf(QStringLiteral("owned_dir \"$BASE\"")) - script.indexOf(QStringLiteral("dns_backup() {")))
            + QStringLiteral("printf '%s\\n' \"$STOP_FLAG\" \"$RUN_DIR\" \"$IFACE\"\ndns_backup record\n");
        const QString file = dir.filePath(QStringLiteral("head.sh"));
        QVERIFY(test::writeFile(file, head.toUtf8()));
        QProcess sh;
        // An injected "touch pwned" uses a relative path, so it would create the file in this
        // folder, where the check after the run looks for it.
        sh.setWorkingDirectory(dir.path());
        sh.start(QStringLiteral("/bin/sh"), {file});
        QVERIFY(sh.waitForFinished());
        QCOMPARE(sh.exitCode(), 0);
        // The values must come back byte for byte, with $(...), backticks and quotes still plain
        // text. RUN_DIR is the base, "/vexil-tun-" and the session joined together.
        QCOMPARE(QString::fromUtf8(sh.readAllStandardOutput()),
                 v.stopFlag + u'\n' + v.runBase + QStringLiteral("/vexil-tun-") + v.session + QStringLiteral("\nen0\n")
                     + v.dns.first().service + QStringLiteral("\nEmpty\n"));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("pwned"))));

        QProcess check;
        // With -n the shell parses its input without executing it, so the full root script can be
        // checked here. Closing the write channel gives the shell its end of input; without that
        // it would keep waiting.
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
        // A default route through a utun interface is refused as a whole: the gateway is still in
        // the text, yet both fields must be empty.
        QTest::newRow("through a tunnel") << QString(mac).replace(QStringLiteral("en0"), QStringLiteral("utun4")) << "" << "";
        // Interface and gateway are only useful as a pair, so one without the other reads as no
        // route.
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

    void dnsBackup_data()
    {
        QTest::addColumn<QString>("backup");
        QTest::addColumn<QStringList>("commands");
        // The space before the newline must not turn into an empty extra argument.
        QTest::newRow("one service, trailing blank")
            << "Wi-Fi\t192.168.1.1 \n" << QStringList{"'/usr/sbin/networksetup' -setdnsservers 'Wi-Fi' '192.168.1.1'"};
        QTest::newRow("several servers, IPv6 and Empty, CRLF")
            << "Wi-Fi\t1.1.1.1 2001:4860:4860::8888 \r\nUSB LAN\tEmpty\r\n"
            << QStringList{"'/usr/sbin/networksetup' -setdnsservers 'Wi-Fi' '1.1.1.1' '2001:4860:4860::8888'",
                           "'/usr/sbin/networksetup' -setdnsservers 'USB LAN' 'Empty'"};
        // A single quote cannot be escaped inside single quotes, so the text closes the quote,
        // adds an escaped one and opens it again: Bob'\''s.
        QTest::newRow("quote in the name")
            << "Bob's iPhone\t172.20.10.1\n" << QStringList{"'/usr/sbin/networksetup' -setdnsservers 'Bob'\\''s iPhone' '172.20.10.1'"};
        // In turn: no tab, an empty service name, a service with only blanks for servers, and an
        // empty line. None may produce a command.
        QTest::newRow("skipped lines") << "no tab here\n\t1.1.1.1\nWi-Fi\t   \n\n" << QStringList{};
        QTest::newRow("shell text, names and scoped addresses are no addresses")
            << "Wi-Fi\t1.1.1.1 $(reboot)\nA\tdns.google\nB\t1.1.1\nC\tfe80::1%en0\nD\tEmpty 1.1.1.1\nE\t999.1.1.1\n*F\t1.1.1.1\n"
            << QStringList{};
    }
    void dnsBackup()
    {
        QFETCH(QString, backup);
        QFETCH(QStringList, commands);
        const QList<DnsEntry> entries = parseDnsBackup(backup);
        QCOMPARE(dnsRestoreCommands(entries, platform::SystemTools{}), commands);
        QCOMPARE(parseDnsBackup(QString::fromUtf8(dnsBackupText(entries))), entries); // what is written reads back
    }

    void dnsReadings_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QStringList>("servers"); // empty: not usable
        // networksetup answers with a sentence when no servers are set. It becomes Empty, the word
        // the same tool accepts to clear the list, so this state can be restored like any other.
        QTest::newRow("none of its own") << "There aren't any DNS Servers set on Wi-Fi.\n" << QStringList{"Empty"};
        QTest::newRow("two") << "192.168.1.1\n2001:db8::1\n" << QStringList{"192.168.1.1", "2001:db8::1"};
        QTest::newRow("an error") << "** Error: The parameters were not valid.\n" << QStringList{};
    }
    void dnsReadings()
    {
        QFETCH(QString, output);
        QFETCH(QStringList, servers);
        // value_or turns "not usable" into an empty list, which is how the table writes it.
        QCOMPARE(parseDnsServers(output).value_or(QStringList()), servers);
    }

    void networkServices()
    {
        // The heading line, the carriage return and the blank line must all disappear. The flag
        // decides whether disabled services are listed too, and then without their leading
        // asterisk.
        const QString listed = QStringLiteral("An asterisk (*) denotes that a network service is disabled.\nWi-Fi\r\nThunderbolt Bridge\n*Bluetooth PAN\n\n");
        QCOMPARE(parseNetworkServices(listed, false), (QStringList{"Wi-Fi", "Thunderbolt Bridge"}));
        QCOMPARE(parseNetworkServices(listed, true), (QStringList{"Wi-Fi", "Thunderbolt Bridge", "Bluetooth PAN"}));
    }

    // The dialog hands the wrapper's lines back ended by carriage returns.
    void wrapperAnswer_data()
    {
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<bool>("started");
        QTest::addColumn<QString>("tail");
        // The first line carries a marker, the session and the two process ids; all that follows
        // is the log tail.
        QTest::newRow("as the shell prints it") << QByteArray("vexil-tun abc 101 102\nINFO one\nFATAL two\n") << true << "INFO one\nFATAL two\n";
        QTest::newRow("as the dialog returns it") << QByteArray("vexil-tun abc 101 102\rINFO one\rFATAL two\n") << true << "INFO one\nFATAL two\n";
        // Zero is not a usable process id, as kill would take it for the caller's own process
        // group. The answer is then refused and the tail stays empty.
        QTest::newRow("no ids") << QByteArray("vexil-tun abc 0 102\n") << false << "";
        QTest::newRow("nothing") << QByteArray() << false << "";
    }
    void wrapperAnswer()
    {
        QFETCH(QByteArray, out);
        QFETCH(bool, started);
        QFETCH(QString, tail);
        QString logTail;
        const std::optional<TunStarted> s = parseTunStarted(out, &logTail);
        QCOMPARE(s.has_value(), started);
        QCOMPARE(logTail, tail);
        if (s) {
            QCOMPARE(s->session, QStringLiteral("abc"));
            QCOMPARE(s->enginePid, 101u);
            QCOMPARE(s->guardianPid, 102u);
        }
    }

    // The user's side writes over a planted link, never through it.
    void freshFileReplacesALink()
    {
        QTemporaryDir dir;
        const QString victim = dir.filePath(QStringLiteral("victim"));
        const QString path = dir.filePath(QStringLiteral("tun.stop"));
        QVERIFY(test::writeFile(victim, "keep"));
        QVERIFY(QFile::link(victim, path));
        QVERIFY(!readOwnFile(path, 100)); // not read through either
        QVERIFY(writeFreshFile(path, "abc\n"));
        QCOMPARE(test::readAll(victim), QByteArray("keep"));
        QVERIFY(!QFileInfo(path).isSymLink());
        QCOMPARE(readOwnFile(path, 100).value_or(QByteArray()), QByteArray("abc\n"));
        // In Qt's permission flags the last two hex digits are group and others, so this mask
        // proves that nobody but the owner has access.
        QCOMPARE(QFile::permissions(path) & 0x0077, QFileDevice::Permissions());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 2); // no temporary file left
        // The file holds four bytes. Over the limit the read gives nothing at all, not the first
        // two bytes.
        QVERIFY(!readOwnFile(path, 2)); // longer than asked for
    }

    void failureTextCarriesTheLogTail_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QByteArray>("log");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no log") << false << QByteArray() << "sing-box 启动后立即退出";
        // A log with only white space adds nothing, not even the colon that introduces a tail.
        QTest::newRow("blank log") << true << QByteArray(" \n\n") << "sing-box 启动后立即退出";
        QTest::newRow("short log") << true << QByteArray("FATAL[0000] decode config\n") << "sing-box 启动后立即退出:\nFATAL[0000] decode config";
        // Seven lines go in and 3 to 7 come out, with the carriage returns and the final line end
        // removed.
        QTest::newRow("last five of seven, CRLF dropped")
            << true << QByteArray("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n") << "sing-box 启动后立即退出:\n3\n4\n5\n6\n7";
    }
    void failureTextCarriesTheLogTail()
    {
        QFETCH(bool, exists);
        QFETCH(QByteArray, log);
        QFETCH(QString, expected);
        QCOMPARE(tunStartFailure(QStringLiteral("sing-box 启动后立即退出"), exists ? QString::fromUtf8(log) : QString()), expected);
    }

    void elevatedStatementEscaping()
    {
        // The command is already quoted for the shell and now goes inside an AppleScript string,
        // so only double quotes and backslashes gain a backslash: "b"\c becomes \"b\"\\c. The
        // single quotes must pass unchanged for the shell to see them.
        QCOMPARE(platform::appleScriptShellStatement(QStringLiteral("/bin/sh '/a \"b\"\\c/x.sh'")),
                 QStringLiteral("do shell script \"/bin/sh '/a \\\"b\\\"\\\\c/x.sh'\" with administrator privileges"));
        QCOMPARE(exitCodeText(2), QStringLiteral("Some(2)"));
        QCOMPARE(exitCodeText(std::nullopt), QStringLiteral("None"));
    }
};

// Runs the tests under QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestTunPieces)
#include "tst_tun_pieces.moc"
