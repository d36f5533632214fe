/*
 * Checks the log line format and how Logger sends each record to a file and, if given one, a
 * console stream. Records arrive through write(), or through the free info() function once
 * install() has named the logger. The file stays within kMaxFileBytes by being started anew, is
 * made again after a deletion, and may fail without disturbing the caller or the console. A
 * temporary file plays the console, so the tests can rewind it and read what was printed.
 */
#include "logging/logger.h"
#include "test_support.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <QTest>
#include <QThread>

#include <cstdio>

using namespace vexil;
using namespace vexil::logging;

namespace {
// Matches one record without its newline. A line that starts in the middle of a record fails, but
// two records run together would still match, so the thread test counts lines as well.
const QRegularExpression kLine(
    QStringLiteral(R"(^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[[a-z_:]+\]\[(ERROR|WARN|INFO|DEBUG|TRACE)\] .*$)"));
}

class TestLogger : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void lineFormat_data()
    {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("expected");
        QTest::newRow("info")
            << QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::UTC) << int(Level::Info)
            << "[2025-01-02][03:04:05][norvane_lib::sysproxy][INFO] system proxy enabled: 127.0.0.1:15490\n";
        // 23:30 at eight hours east of UTC is 15:30 UTC on the same day.
        QTest::newRow("local time is written in UTC")
            << QDateTime(QDate(2025, 1, 1), QTime(23, 30, 0), QTimeZone(8 * 3600)) << int(Level::Warn)
            << "[2025-01-01][15:30:00][norvane_lib::sysproxy][WARN] system proxy enabled: 127.0.0.1:15490\n";
        QTest::newRow("error") << QDateTime(QDate(2025, 12, 31), QTime(0, 0, 0), Qt::UTC) << int(Level::Error)
                               << "[2025-12-31][00:00:00][norvane_lib::sysproxy][ERROR] system proxy enabled: 127.0.0.1:15490\n";
    }
    void lineFormat()
    {
        QFETCH(QDateTime, time);
        QFETCH(int, level);
        QFETCH(QString, expected);
        QCOMPARE(formatLine(time, kTargetSysproxy, Level(level), u"system proxy enabled: 127.0.0.1:15490"), expected);
    }

    // The directory is two levels deep and absent at first. The 0x0077 mask picks the group and
    // other bits of Qt's permission flags, so owner bits such as 0x6000 do not count.
    void writesConsoleAndCreatesTheDirectory()
    {
        const QString dir = m_dir.filePath(QStringLiteral("state/VEXIL"));
        FILE *console = std::tmpfile();
        {
            // The block ends the logger before its file is read. The console stays open, as the
            // caller owns it and closes it below.
            Logger logger(dir, QStringLiteral("VEXIL.log"), console);
            logger.write(kTargetLib, Level::Info, u"default autostart enabled");
        }
        const QByteArray file = test::readAll(dir + QStringLiteral("/VEXIL.log"));
        QVERIFY(file.endsWith("[norvane_lib][INFO] default autostart enabled\n"));
        // Users send it to support; on a shared machine nobody else reads it.
        QCOMPARE(QFile::permissions(dir + QStringLiteral("/VEXIL.log")) & 0x0077, QFileDevice::Permissions());
        std::rewind(console);
        char buffer[256] = {};
        // fgets stops after the first newline, so the comparison with the file also shows that the
        // file holds a single line.
        QVERIFY(std::fgets(buffer, sizeof buffer, console));
        QCOMPARE(QByteArray(buffer), file);
        std::fclose(console);
    }

    void fileIsCappedAndStartedAnew()
    {
        const QString dir = m_dir.filePath(QStringLiteral("cap"));
        Logger logger(dir, QStringLiteral("VEXIL.log"), nullptr);
        // One record takes about 946 bytes, so 120 of them come to some 113,500. The cap has to
        // lie below that, or no restart happens and the test fails.
        const QString filler(900, u'x');
        bool restarted = false;
        qint64 previous = 0;
        for (int i = 0; i < 120; ++i) {
            logger.write(kTargetLib, Level::Info, QString::number(i) + u' ' + filler);
            const qint64 size = QFileInfo(logger.filePath()).size();
            QVERIFY2(size <= Logger::kMaxFileBytes, qPrintable(QString::number(size)));
            // Records are only added, so a smaller file than before means that it was started
            // anew.
            if (size < previous) {
                restarted = true;
                // The new file begins with the record that did not fit.
                QVERIFY(test::readAll(logger.filePath()).contains("[INFO] " + QByteArray::number(i) + ' '));
                QCOMPARE(test::readAll(logger.filePath()).count('\n'), 1);
            }
            previous = size;
        }
        QVERIFY(restarted);
    }

    void deletedFileIsMadeAgain()
    {
        const QString dir = m_dir.filePath(QStringLiteral("deleted"));
        Logger logger(dir, QStringLiteral("VEXIL.log"), nullptr);
        logger.write(kTargetLib, Level::Info, u"one");
        // On Unix a removed file that is still open goes on taking writes unseen, so the logger
        // has to notice that its path is gone.
        QVERIFY(QFile::remove(logger.filePath()));
        logger.write(kTargetLib, Level::Info, u"two");
        QVERIFY(test::readAll(logger.filePath()).endsWith("] two\n"));
    }

    void unwritableDirectoryNeverFailsTheCaller()
    {
        QVERIFY(test::writeFile(m_dir.filePath(QStringLiteral("blocker")), "file"));
        FILE *console = std::tmpfile();
        Logger logger(m_dir.filePath(QStringLiteral("blocker/VEXIL")), QStringLiteral("VEXIL.log"), console);
        logger.write(kTargetLib, Level::Warn, u"still printed");
        std::rewind(console);
        char buffer[256] = {};
        QVERIFY(std::fgets(buffer, sizeof buffer, console));
        QVERIFY(QByteArray(buffer).endsWith("still printed\n"));
        std::fclose(console);
    }

    void recordsFromManyThreadsStayWholeLines()
    {
        const QString dir = m_dir.filePath(QStringLiteral("threads"));
        FILE *console = std::tmpfile();
        Logger logger(dir, QStringLiteral("VEXIL.log"), console);
        // info() takes no logger and writes to the installed one. It is taken out again after the
        // threads have ended and before logger goes out of scope.
        install(&logger);
        constexpr int kThreads = 4;
        constexpr int kEach = 400;
        QList<QThread *> threads;
        for (int t = 0; t < kThreads; ++t) {
            // t is captured by value, because the loop changes it while the threads run.
            threads << QThread::create([t] {
                for (int i = 0; i < kEach; ++i) {
                    info(kTargetSingbox, QStringLiteral("[sing-box] thread %1 record %2 ").arg(t).arg(i) + QString(40, u'.'));
                }
            });
            threads.last()->start();
        }
        for (QThread *thread : threads) {
            QVERIFY(thread->wait(20000));
            delete thread;
        }
        install(nullptr);

        std::fseek(console, 0, SEEK_END);
        QByteArray all(std::ftell(console), '\0');
        std::rewind(console);
        QCOMPARE(std::fread(all.data(), 1, size_t(all.size()), console), size_t(all.size()));
        std::fclose(console);
        const QList<QByteArray> lines = all.split('\n');
        // 4 threads with 400 records each give 1600 newlines, and split() returns one piece more,
        // the empty one after the last newline.
        QCOMPARE(lines.size(), kThreads * kEach + 1);
        for (const QByteArray &line : lines.first(lines.size() - 1)) {
            QVERIFY2(kLine.match(QString::fromUtf8(line)).hasMatch(), line.constData());
        }
        // The lines in the file are not counted, since the cap may have restarted it and dropped
        // earlier records.
        for (const QByteArray &line : test::readAll(logger.filePath()).split('\n')) {
            QVERIFY2(line.isEmpty() || kLine.match(QString::fromUtf8(line)).hasMatch(), line.constData());
        }
    }
};

QTEST_GUILESS_MAIN(TestLogger)
#include "tst_logger.moc"
