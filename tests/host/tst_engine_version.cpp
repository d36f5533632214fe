// The engine's release, read from `sing-box version`: which releases the
// builder targets, and that each binary is asked once until it is replaced.

#include "engine/engine_version.h"

#include <QCoroTask>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <utime.h>

using namespace vexil::engine;

class TestEngineVersion : public QObject {
    Q_OBJECT

private slots:
    void releases_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QString>("refusal"); // empty: the builder targets it
        // The engine's own first line (cmd/sing-box/cmd_version.go), then Environment and Tags.
        QTest::newRow("1.13") << QByteArray("sing-box version 1.13.2\n\nEnvironment: go1.24.6 linux/amd64\n") << QString();
        QTest::newRow("1.12") << QByteArray("sing-box version 1.12.12\n") << QString();
        QTest::newRow("a pre-release of 1.14") << QByteArray("sing-box version 1.14.0-alpha.3\n") << QString();
        QTest::newRow("a minor newer than any known") << QByteArray("sing-box version 1.15.1\n") << QString();
        QTest::newRow("1.11") << QByteArray("sing-box version 1.11.15\n") << QStringLiteral("sing-box 版本 1.11.15 不受支持");
        QTest::newRow("another major") << QByteArray("sing-box version 2.0.0\n") << QStringLiteral("sing-box 版本 2.0.0 不受支持");
        QTest::newRow("no version line") << QByteArray("usage: sing-box [command]\n") << QStringLiteral("sing-box 版本 未知 不受支持");
    }
    void releases()
    {
        QFETCH(QByteArray, output);
        QFETCH(QString, refusal);
        QCOMPARE(unsupportedEngineText(parseEngineVersion(output)), refusal);
    }

    // The stand-in answers for the release in its environment: a second
    // question to the same file is not asked, one to a replaced file is.
    void askedOncePerBinary()
    {
        const QString standin = QString::fromLocal8Bit(qgetenv("VEXIL_BIN_DIR")) + QStringLiteral("/sing-box");
        QTemporaryDir dir;
        const QString binary = dir.filePath(QStringLiteral("sing-box"));
        QVERIFY(QFile::copy(standin, binary));
        qputenv("VEXIL_STANDIN_VERSION", "1.13");
        std::optional<EngineRelease> first = QCoro::waitFor(engineReleaseOf(binary));
        QVERIFY(first);
        QCOMPARE(first->text, QStringLiteral("1.13.2"));
        qputenv("VEXIL_STANDIN_VERSION", "1.12");
        QCOMPARE(QCoro::waitFor(engineReleaseOf(binary))->text, QStringLiteral("1.13.2"));
        // A replaced binary: another modification time.
        const utimbuf older{1000000000, 1000000000};
        QCOMPARE(utime(QFile::encodeName(binary).constData(), &older), 0);
        QCOMPARE(QCoro::waitFor(engineReleaseOf(binary))->text, QStringLiteral("1.12.12"));
        qunsetenv("VEXIL_STANDIN_VERSION");
        // Nothing to ask: no release, and nothing kept.
        QVERIFY(!QCoro::waitFor(engineReleaseOf(dir.filePath(QStringLiteral("missing")))));
    }
};

QTEST_GUILESS_MAIN(TestEngineVersion)
#include "tst_engine_version.moc"
