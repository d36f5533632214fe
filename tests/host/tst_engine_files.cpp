// What a connection leaves in the data folder: nothing another user of the
// machine may read, and an engine log that stops growing.

#include "engine/engine_supervisor.h"
#include "engine_fixture.h"
#include "logging/logger.h"

#include <QTcpSocket>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace vexil;
using namespace vexil::engine;
using test::engineConfigJson;

namespace {

constexpr qint64 kCap = logging::Logger::kMaxFileBytes;

struct stat statOf(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        st.st_mode = 0;
    }
    return st;
}

uint modeOf(const QString &path)
{
    return uint(statOf(path).st_mode & 07777);
}

// The fixture's configuration with the mixed inbound on a port the test knows,
// so it can make the engine write a line.
QByteArray configOnPort(quint16 port)
{
    QByteArray json = engineConfigJson();
    json.replace("\"listen_port\":0", "\"listen_port\":" + QByteArray::number(port));
    return json;
}

void append(const QString &path, qint64 bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        file.write(QByteArray(bytes, 'x'));
    }
}

} // namespace

class TestEngineFiles : public test::EngineFixture {
    Q_OBJECT

    // The test's files are the host's own here, not a root engine's it removes.
    void ownFiles() { m_uid = uint(::geteuid()); }

private slots:
    // A folder an older build made 0755, a log the engine made 0644: after a
    // connect the folder is the user's alone and so is every file in it.
    void connectLeavesEveryFileOwnerOnly()
    {
        ownFiles();
        QVERIFY(test::writeFile(m_home->filePath(QStringLiteral("resources/rules/geoip-cn.srs")), "shipped geoip"));
        QVERIFY(QFile::setPermissions(m_home->filePath(QStringLiteral("resources/rules/geoip-cn.srs")),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
        QVERIFY(test::writeFile(work(QStringLiteral("box.log")), "the last session's lines\n"));
        QCOMPARE(::chmod(QFile::encodeName(work(QStringLiteral("box.log"))).constData(), 0644), 0);
        QCOMPARE(::chmod(QFile::encodeName(workDir()).constData(), 0755), 0);

        EngineSupervisor engine(environment());
        QVERIFY(engine.writeConfig(engineConfigJson()));
        QVERIFY(run(engine.start(false)));
        QTRY_VERIFY_WITH_TIMEOUT(test::readAll(work(QStringLiteral("box.log"))).contains("sing-box started"), 10000);

        QCOMPARE(modeOf(workDir()), 0700u);
        QVERIFY(test::readAll(work(QStringLiteral("box.log"))).startsWith("the last session's lines\n"));
        const QStringList names = QDir(workDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const char *expected : {"config.json", "engine.pid", "box.log", "geoip-cn.srs"}) {
            QVERIFY2(names.contains(QString::fromLatin1(expected)), expected);
        }
        for (const QString &name : names) {
            QVERIFY2(S_ISREG(statOf(work(name)).st_mode), qPrintable(name));
            QVERIFY2(modeOf(work(name)) == 0600u, qPrintable(name + QStringLiteral(" %1").arg(modeOf(work(name)), 0, 8)));
        }
        QCoro::waitFor(engine.stop());
    }

    // Longer than the host's own log may grow: emptied at the start, and again
    // while the engine runs, which then goes on writing at the new end.
    void engineLogStaysUnderTheCap()
    {
        ownFiles();
        const QString log = work(QStringLiteral("box.log"));
        QVERIFY(test::writeFile(log, "the last session's lines\n"));
        append(log, kCap);
        const quint16 port = test::freePort();
        EngineEnvironment env = environment();
        env.logCheckMs = 50;
        EngineSupervisor engine(env);
        QVERIFY(engine.writeConfig(configOnPort(port)));
        QVERIFY(run(engine.start(false)));
        QTRY_VERIFY_WITH_TIMEOUT(test::readAll(log).contains("sing-box started"), 10000);
        QVERIFY(!test::readAll(log).contains("the last session's lines"));

        append(log, kCap + 1);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(log).size() < kCap, 10000);
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(client.waitForConnected(5000));
        QTRY_VERIFY_WITH_TIMEOUT(test::readAll(log).contains("inbound connection from"), 10000);
        const QByteArray text = test::readAll(log);
        QVERIFY(!text.contains('\0')); // no hole where the old text was
        QVERIFY(!text.contains("xxxx"));
        QCOMPARE(modeOf(log), 0600u);
        QCoro::waitFor(engine.stop());
    }

    // Whoever put a link where the log goes chose its target: it is neither
    // opened for the check nor changed, and the start goes on.
    void engineLogThroughALinkIsLeftAlone()
    {
        ownFiles();
        const QString target = m_home->filePath(QStringLiteral("elsewhere.txt"));
        QVERIFY(test::writeFile(target, QByteArray(kCap + 10, 'y')));
        QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0644), 0);
        QVERIFY(QDir().mkpath(workDir()));
        QVERIFY(QFile::link(target, work(QStringLiteral("box.log"))));

        EngineSupervisor engine(environment());
        QVERIFY(engine.writeConfig(engineConfigJson()));
        run(engine.start(false));
        QCOMPARE(modeOf(target), 0644u);
        QVERIFY(QFileInfo(target).size() >= kCap + 10);
        QVERIFY(m_log->text().contains(QStringLiteral("keep ") + work(QStringLiteral("box.log")) + QStringLiteral(" owner-only: ")));
        QCoro::waitFor(engine.stop());
    }
};

QTEST_GUILESS_MAIN(TestEngineFiles)
#include "tst_engine_files.moc"
