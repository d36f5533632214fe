// vexil-tool rule-set as a user and the build run it: a real child process,
// real files in a temporary folder, and the rule sets the build has put beside
// the program.

#include "test_support.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The result of one run of the tool. A code of -1 stands for no usable exit code: not started,
// timed out or crashed. The tests expect 0, 1 or 2, so it never passes for an expected result.
struct Run {
    int code = -1;
    QString out;
    QString err;
};

// Runs `vexil-tool rule-set` with the given arguments and blocks until it ends, for at most 30
// seconds. Output is read only after a finished run; otherwise both strings stay empty.
Run tool(const QStringList &args)
{
    QProcess p;
    p.start(qEnvironmentVariable("VEXIL_BIN_DIR") + QStringLiteral("/vexil-tool"), QStringList{QStringLiteral("rule-set")} + args);
    Run r;
    if (!p.waitForFinished(30000)) {
        p.kill();
        // Waits for the killed child to be gone before the QProcess is destroyed, which must not
        // happen while it still runs.
        p.waitForFinished();
        return r;
    }
    // exitCode() means something only after a normal exit, so a crash is mapped to -1.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// The raw string starts right after the parenthesis, so the // line is part of the input and tests
// that comments are accepted. The lone string is the "domain" value; trailing commas follow the
// last prefix, the last rule and the rules list.
const char kSource[] = R"(// as the engine takes it: comments, a lone string for a list, a trailing comma
{
  "version": 2,
  "rules": [
    {"domain_suffix": ["qq.com", "cn"], "domain": "www.example.com"},
    {"ip_cidr": ["223.5.5.0/24", "223.6.6.0/24",]},
  ],
})";

} // namespace

// Two of the tests write into the shared folder under different names (lists.* and the names of
// the shipped sets), so they don't disturb each other. The refusals use a fresh folder for each
// row because they check its whole contents.
class TestRuleSetTool : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    QString path(const QString &name) const { return m_dir.filePath(name); }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void compileThenCheck()
    {
        QVERIFY(vexil::test::writeFile(path(QStringLiteral("lists.json")), kSource));
        // Counted from kSource: one lone domain, two suffixes ("qq.com" and "cn") and two
        // prefixes, in two rules. Compile and check must both print this same text after the path.
        const QString summary = QStringLiteral("version 2, 2 rules: domain 1, domain_suffix 2, domain_keyword 0, domain_regex 0, ip_cidr 2\n");

        const Run compiled = tool({QStringLiteral("compile"), path(QStringLiteral("lists.json")), path(QStringLiteral("lists.srs"))});
        // Compared before the exit code, so that a failure shows the tool's own message.
        QCOMPARE(compiled.err, QString());
        QCOMPARE(compiled.code, 0);
        QCOMPARE(compiled.out, path(QStringLiteral("lists.srs")) + QStringLiteral(": ") + summary);
        // The fourth byte is the version, here the 2 that the source asks for.
        QVERIFY(vexil::test::readAll(path(QStringLiteral("lists.srs"))).startsWith(QByteArray("SRS\x02", 4)));
        // A successful compile leaves no partial file beside its output.
        QVERIFY(!QFile::exists(path(QStringLiteral("lists.srs.partial"))));

        // Check is given only the binary file, so equal counts show that the entries survived the
        // writing and reading back.
        const Run checked = tool({QStringLiteral("check"), path(QStringLiteral("lists.srs"))});
        QCOMPARE(checked.code, 0);
        QCOMPARE(checked.out, path(QStringLiteral("lists.srs")) + QStringLiteral(": ") + summary);
    }

    // What the build put in bin/rules is what the tool makes of rules/, and
    // passes the check the stand-in and the engine will make.
    void shippedRuleSets_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *name : {"geosite-cn", "geoip-cn", "geosite-geolocation-!cn"}) {
            QTest::newRow(name) << QString::fromLatin1(name);
        }
    }

    void shippedRuleSets()
    {
        QFETCH(QString, name);
        const QString shipped = qEnvironmentVariable("VEXIL_BIN_DIR") + QStringLiteral("/rules/") + name + QStringLiteral(".srs");
        const Run checked = tool({QStringLiteral("check"), shipped});
        // Runs before the skip below, so the shipped sets are checked in either kind of build.
        QVERIFY2(checked.code == 0, qPrintable(checked.err));
        if (!VEXIL_RULES_COMPILED) {
            QSKIP("this build ships the rule sets of VEXIL_RULE_SETS_DIR");
        }
        // Compiled into the temporary folder, so the shipped file stays as it is for the
        // comparison.
        const QString mine = path(name + QStringLiteral(".srs"));
        const Run compiled = tool({QStringLiteral("compile"), QStringLiteral(VEXIL_SOURCE_DIR "/rules/") + name + QStringLiteral(".json"), mine});
        QVERIFY2(compiled.code == 0, qPrintable(compiled.err));
        // Byte for byte, so the compiler must give the same output each time for the same source.
        QCOMPARE(vexil::test::readAll(mine), vexil::test::readAll(shipped));
        // The two lines begin with different paths. section() drops the part before the first ":
        // ", so "/tmp/x/geoip-cn.srs: version 2, ..." leaves "version 2, ..." to compare.
        QVERIFY(checked.out.endsWith(compiled.out.section(QStringLiteral(": "), 1)));
    }

    // Refusals: exit 1 with the reason for files that are wrong, 2 with the
    // usage for arguments that are; never a file written, never the previous
    // output touched.
    void refusals_data()
    {
        // The rows are built before any folder exists, so paths stand as {in}, {out} and {dir}
        // until refusals() fills them in. "error" is only the beginning of the expected message.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("error");
        const QString in = QStringLiteral("{in}");
        const QString out = QStringLiteral("{out}");
        QTest::newRow("check a text file") << QStringList{QStringLiteral("check"), in}
                                           << QByteArray("VEXIL PLACEHOLDER RULE SET geoip-cn.srs\n") << 1
                                           << QStringLiteral("{in}: not a sing-box binary rule set: it does not start with \"SRS\"\n");
        // The right first three bytes followed by version 4: the refusal must come from the
        // version and not from the "SRS" test of the row above.
        QTest::newRow("check a rule set of version 4") << QStringList{QStringLiteral("check"), in} << QByteArray("SRS\x04\x78\xda", 6) << 1
                                                       << QStringLiteral("{in}: rule-set version 4 needs sing-box 1.13");
        QTest::newRow("check a file that is not there") << QStringList{QStringLiteral("check"), QStringLiteral("{dir}/absent.srs")}
                                                        << QByteArray() << 1 << QStringLiteral("{dir}/absent.srs: cannot be read\n");
        // An IPv4 prefix ends at /32, so /33 is just past the limit. The message counts rules from
        // 0.
        QTest::newRow("compile a bad address") << QStringList{QStringLiteral("compile"), in, out}
                                               << QByteArray(R"({"version": 2, "rules": [{"ip_cidr": ["10.0.0.0/33"]}]})") << 1
                                               << QStringLiteral("{in}: rules[0]: ip_cidr \"10.0.0.0/33\" is neither an address nor a prefix\n");
        QTest::newRow("compile broken JSON") << QStringList{QStringLiteral("compile"), in, out} << QByteArray("{\"version\": 2,\n  \"rules\": [") << 1
                                             << QStringLiteral("{in}: parse error at line 2");
        // The source is valid, so only the output path can be refused.
        QTest::newRow("compile into a folder that is not there")
            << QStringList{QStringLiteral("compile"), in, QStringLiteral("{dir}/absent/out.srs")} << QByteArray(kSource) << 1
            << QStringLiteral("{dir}/absent/out.srs: cannot be written\n");
        const QString usage = QStringLiteral("usage:\n  vexil-tool rule-set compile SOURCE.json OUTPUT.srs\n");
        QTest::newRow("no command") << QStringList{} << QByteArray() << 2 << usage;
        // This row and the two after it supply a valid source, so only the arguments can be at
        // fault.
        QTest::newRow("compile without output") << QStringList{QStringLiteral("compile"), in} << QByteArray(kSource) << 2 << usage;
        QTest::newRow("check two files") << QStringList{QStringLiteral("check"), in, out} << QByteArray(kSource) << 2 << usage;
        QTest::newRow("an unknown command") << QStringList{QStringLiteral("decompile"), in} << QByteArray(kSource) << 2 << usage;
    }

    void refusals()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, input);
        QFETCH(int, code);
        QFETCH(QString, error);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Takes the text by value because replace() changes it in place. Both the arguments and
        // the expected error go through it, so they name the same paths.
        const auto expand = [&](QString text) {
            return text.replace(QStringLiteral("{in}"), dir.filePath(QStringLiteral("in")))
                .replace(QStringLiteral("{out}"), dir.filePath(QStringLiteral("out.srs")))
                .replace(QStringLiteral("{dir}"), dir.path());
        };
        QVERIFY(vexil::test::writeFile(dir.filePath(QStringLiteral("in")), input));
        // An output from an earlier run, there to show that a refused command does not overwrite
        // it.
        QVERIFY(vexil::test::writeFile(dir.filePath(QStringLiteral("out.srs")), "previous"));
        for (QString &arg : args) {
            arg = expand(arg);
        }

        const Run r = tool(args);
        QCOMPARE(r.code, code);
        // The reason belongs on stderr alone; a refusal prints nothing on stdout.
        QCOMPARE(r.out, QString());
        QVERIFY2(r.err.startsWith(expand(error)), qPrintable(r.err));
        QCOMPARE(vexil::test::readAll(dir.filePath(QStringLiteral("out.srs"))), QByteArray("previous"));
        // Folders are listed too, so a leftover partial file or a newly made "absent" folder would
        // both fail here. entryList() sorts by name, which puts "in" before "out.srs".
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot), (QStringList{QStringLiteral("in"), QStringLiteral("out.srs")}));
    }
};

QTEST_GUILESS_MAIN(TestRuleSetTool)
#include "tst_rule_set_tool.moc"
