// Where the program looks for its engine and rule sets, for each way it is
// laid out on disk: the build tree, an installed prefix, a macOS bundle. Every
// row makes the tree, resolves it, and copies the rule sets from it as a start
// of the program would.

#include "engine/engine_supervisor.h"
#include "platform/program_layout.h"
#include "support/fake_tools.h"
#include "test_support.h"

#include <QTest>

using namespace vexil;
using Kind = platform::ProgramLayout::Kind;

namespace {

const QStringList kRuleSets = {QStringLiteral("geosite-cn.srs"), QStringLiteral("geoip-cn.srs"),
                               QStringLiteral("geosite-geolocation-!cn.srs")};

// The program, the engine and the rule sets at the given places under root.
void makeTree(const QString &root, const QString &program, const QString &engine, const QString &rules)
{
    QVERIFY(test::writeFile(root + u'/' + program, "program"));
    QVERIFY(test::writeFile(root + u'/' + engine, "engine"));
    for (const QString &name : kRuleSets) {
        QVERIFY(test::writeFile(root + u'/' + rules + u'/' + name, "SRS " + name.toUtf8()));
    }
}

} // namespace

class TestProgramLayout : public QObject {
    Q_OBJECT
private slots:
    void findsEngineAndRules_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("rules");
        QTest::addColumn<QString>("exeDir");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("systemEngine"); // the system's sing-box, under root; empty: none

        QTest::newRow("build tree") << "build/bin/vexil" << "build/bin/sing-box" << "build/bin/rules"
                                    << "build/bin" << Kind::BesideProgram << "";
        QTest::newRow("installed under /usr") << "usr/bin/vexil" << "usr/lib/vexil/sing-box" << "usr/share/vexil/rules"
                                              << "usr/bin" << Kind::Installed << "";
        QTest::newRow("installed, reached through ..") << "opt/vexil/bin/vexil" << "opt/vexil/lib/vexil/sing-box"
                                                       << "opt/vexil/share/vexil/rules" << "opt/vexil/sbin/../bin"
                                                       << Kind::Installed << "";
        QTest::newRow("macOS bundle") << "Applications/Orba.app/Contents/MacOS/vexil"
                                      << "Applications/Orba.app/Contents/MacOS/sing-box"
                                      << "Applications/Orba.app/Contents/Resources/rules"
                                      << "Applications/Orba.app/Contents/MacOS" << Kind::MacBundle << "";
        QTest::newRow("bundle in a folder named bin") << "bin/Orba.app/Contents/MacOS/vexil"
                                                      << "bin/Orba.app/Contents/MacOS/sing-box"
                                                      << "bin/Orba.app/Contents/Resources/rules"
                                                      << "bin/Orba.app/Contents/MacOS" << Kind::MacBundle << "";
        // A package that depends on the system's sing-box instead of shipping one.
        QTest::newRow("installed, engine from the system") << "usr/bin/vexil" << "sys/bin/sing-box"
                                                           << "usr/share/vexil/rules" << "usr/bin" << Kind::Installed
                                                           << "sys/bin/sing-box";
        // Its own engine wins over the system's.
        QTest::newRow("installed with its own engine and a system one")
            << "usr/bin/vexil" << "usr/lib/vexil/sing-box" << "usr/share/vexil/rules" << "usr/bin" << Kind::Installed
            << "sys/bin/sing-box";
        // Only an installed program takes the system's: a build tree runs what it built.
        QTest::newRow("build tree beside a system engine") << "build/bin/vexil" << "build/bin/sing-box"
                                                           << "build/bin/rules" << "build/bin" << Kind::BesideProgram
                                                           << "sys/bin/sing-box";
        // A prefix of someone else's: bin/ beside a lib/ that holds nothing of ours.
        QTest::newRow("bin/ in a foreign prefix") << "usr/local/bin/vexil" << "usr/local/bin/sing-box"
                                                  << "usr/local/bin/rules" << "usr/local/bin" << Kind::BesideProgram << "";
    }

    void findsEngineAndRules()
    {
        QFETCH(QString, program);
        QFETCH(QString, engine);
        QFETCH(QString, rules);
        QFETCH(QString, exeDir);
        QFETCH(Kind, kind);
        QFETCH(QString, systemEngine);

        QTemporaryDir root;
        QVERIFY(root.isValid());
        makeTree(root.path(), program, engine, rules);
        QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("usr/local/lib/python3"))));

        QString systemEngineDir = root.filePath(QStringLiteral("nowhere"));
        if (!systemEngine.isEmpty()) {
            QVERIFY(test::writeFile(root.filePath(systemEngine), "system engine"));
            systemEngineDir = QFileInfo(root.filePath(systemEngine)).path();
        }
        const platform::ProgramLayout layout = platform::programLayout(root.filePath(exeDir), systemEngineDir);
        QCOMPARE(layout.kind, kind);
        QCOMPARE(layout.enginePath(), QDir::cleanPath(root.filePath(engine)));
        QCOMPARE(layout.rulesDir(), QDir::cleanPath(root.filePath(rules)));

        // The start of the program copies the rule sets from there into its data folder.
        QTemporaryDir home;
        QVERIFY(home.isValid());
        engine::EngineEnvironment env =
            engine::defaultEngineEnvironment(platform::Paths(platform::Os::Other, test::envWithHome(home.path())));
        env.tools = test::fakeSystemTools();
        env.engineDir = layout.engineDir;
        env.resourceDir = layout.resourceDir;
        engine::EngineSupervisor supervisor(env);
        const Status copied = supervisor.ensureCnRuleSets();
        QVERIFY2(copied, qPrintable(copied ? QString() : copied.error()));
        for (const QString &name : kRuleSets) {
            QCOMPARE(test::readAll(home.filePath(QStringLiteral(".local/share/VEXIL/") + name)), "SRS " + name.toUtf8());
        }
    }
};

QTEST_GUILESS_MAIN(TestProgramLayout)
#include "tst_program_layout.moc"
