/*
 * Checks how install::readInstallId finds or makes the id kept in the app data directory. The
 * tests pass their own clock, so an id made from the time is known beforehand. A usable id is
 * returned trimmed with its file left alone; otherwise a new one is written and returned. When it
 * cannot be stored the answer is empty, and the captured log tells which step failed.
 */
#include "install/install_id.h"
#include "logging/logger.h"
#include "support/log_capture.h"
#include "test_support.h"

#include <QTest>

#include <cstdio>

using namespace vexil;

class TestInstallId : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    std::unique_ptr<test::LogCapture> m_log;

    platform::Paths paths() const { return platform::Paths(platform::Os::Other, test::envWithHome(m_home.path())); }
    QString idFile() const { return m_home.filePath(QStringLiteral(".local/share/VEXIL/install_id")); }
    static qint64 clock() { return 1700000000123; }


private slots:
    // Runs before every data row too, so a file left by one row cannot pass as the stored id of
    // the next.
    void init()
    {
        QDir(m_home.path()).removeRecursively();
        QDir().mkpath(m_home.path());
        m_log = std::make_unique<test::LogCapture>();
    }
    void cleanup()
    {
        m_log.reset();
    }

    void readsOrMakes_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expected");
        // The raw file content after the read: unchanged when an id was found, even with blanks
        // around it, and replaced when there was none to use.
        QTest::addColumn<QByteArray>("fileAfter");
        QTest::newRow("first start") << false << QByteArray() << "macos-1700000000123" << QByteArray("macos-1700000000123");
        QTest::newRow("kept as it is") << true << QByteArray("macos-42") << "macos-42" << QByteArray("macos-42");
        QTest::newRow("trailing newline and spaces")
            << true << QByteArray("  macos-42 \n") << "macos-42" << QByteArray("  macos-42 \n");
        QTest::newRow("unicode white space") << true << QByteArray("\u3000macos-42\u00a0") << "macos-42"
                                             << QByteArray("\u3000macos-42\u00a0");
        QTest::newRow("only spaces") << true << QByteArray("   \n\t") << "macos-1700000000123" << QByteArray("macos-1700000000123");
        QTest::newRow("empty") << true << QByteArray() << "macos-1700000000123" << QByteArray("macos-1700000000123");
        // The bytes 0xff and 0xfe never occur in UTF-8, so the content cannot be decoded and a
        // fresh id takes its place.
        QTest::newRow("not UTF-8") << true << QByteArray("macos-\xff\xfe") << "macos-1700000000123" << QByteArray("macos-1700000000123");
    }
    // The second read passes a clock of 1. An id made anew would be macos-1, so getting the
    // expected one again shows that it came from the file.
    void readsOrMakes()
    {
        QFETCH(bool, present);
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);
        QFETCH(QByteArray, fileAfter);
        if (present) {
            QVERIFY(test::writeFile(idFile(), content));
        }
        const auto id = install::readInstallId(paths(), clock);
        QCOMPARE(id.value_or(QStringLiteral("<null>")), expected);
        QCOMPARE(test::readAll(idFile()), fileAfter);
        // and the next read answers the same
        QCOMPARE(install::readInstallId(paths(), [] { return qint64(1); }).value_or(QString()), expected);
    }

    void clockBeforeTheEpochGivesZero()
    {
        // A time below zero is raised to 0, which keeps a second minus sign out of the id.
        QCOMPARE(install::readInstallId(paths(), [] { return qint64(-5000); }).value_or(QString()),
                 QStringLiteral("macos-0"));
    }

    void noHomeAnswersNull()
    {
        QVERIFY(!install::readInstallId(platform::Paths(platform::Os::Other, test::envWithoutHome()), clock));
    }

    void directoryCannotBeMade()
    {
        // A plain file sits where the parent folder belongs, so no VEXIL folder can be made below
        // it, whatever rights the test runs with.
        QVERIFY(test::writeFile(m_home.filePath(QStringLiteral(".local/share")), "a file"));
        QVERIFY(!install::readInstallId(paths(), clock));
        const QByteArray log = m_log->text().toUtf8();
        QVERIFY2(log.contains("[norvane_lib::install_marker][WARN] create app_data_dir for install_id: "), log.constData());
    }

    void fileCannotBeWritten()
    {
        // A directory where the file should be: unreadable as text and unwritable.
        QVERIFY(QDir().mkpath(idFile()));
        QVERIFY(!install::readInstallId(paths(), clock));
        const QByteArray log = m_log->text().toUtf8();
        QVERIFY2(log.contains("[norvane_lib::install_marker][WARN] write install_id: "), log.constData());
    }
};

QTEST_GUILESS_MAIN(TestInstallId)
#include "tst_install_id.moc"
