/*
 * Runs the JSON settings store, and the registry that hands stores out, on real files in a
 * temporary folder and checks both the values in memory and the bytes on disk. A change made with
 * set() reaches the disk through a delayed automatic save or at once through save(), so the tests
 * wait for multiples of that delay with the event loop running. Stores opened directly and through
 * the registry use the same file, and init() empties the folder before each row. Where nothing may
 * be written, a snapshot of the whole folder is compared before and after.
 */
#include "commands/core_commands.h"
#include "settings/settings_store.h"
#include "test_support.h"

#include <QCoroTask>
#include <QDirIterator>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <unistd.h>

using namespace vexil;
using namespace vexil::settings;

class TestSettingsStore : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // init() leaves only the temporary root, so the VEXIL folder does not exist yet and the first
    // save has to create it.
    QString path() const { return m_dir.filePath(QStringLiteral("VEXIL/settings.json")); }
    // The provider returns a Result because finding the folder can fail, as the last test shows.
    // The lambda holds this, so a registry built on it must not outlive the test object.
    SettingsRegistry::DirProvider dataDir() const
    {
        return [this]() -> Result<QString> { return m_dir.filePath(QStringLiteral("VEXIL")); };
    }

    // Every file and directory under the temporary root with its bytes, to show
    // that nothing on disk moved.
    QMap<QString, QByteArray> tree() const
    {
        // The map sorts by path, so two snapshots compare equal whatever order the directory is
        // listed in.
        QMap<QString, QByteArray> out;
        // Hidden and System entries are included so that a leftover dot file or a dangling link
        // counts as a change too.
        QDirIterator it(m_dir.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            const QFileInfo info(file);
            // Directories get a marker instead of bytes, so that an empty folder made or removed
            // shows in the comparison.
            out.insert(QDir(m_dir.path()).relativeFilePath(file),
                       info.isDir() ? QByteArray("<dir>") : test::readAll(file));
        }
        return out;
    }

    enum class Unreadable { NoPermission, Directory };

private slots:
    void init()
    {
        // removeRecursively() deletes the root itself as well, so it has to be made again before a
        // test can use it.
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
    }

    void startsEmptyAndWritesNothingUntilSaved()
    {
        SettingsStore store(path());
        QVERIFY(!store.get("accountLoggedIn"));
        // Twice the delay is long enough for an automatic save to have run, had opening the store
        // started one.
        QTest::qWait(SettingsStore::kAutoSaveDelayMs * 2);
        QVERIFY(!QFile::exists(path()));
        QVERIFY(store.save());
        QCOMPARE(test::readAll(path()), QByteArray("{}"));
    }

    void burstOfSetsIsOneWrite()
    {
        SettingsStore store(path());
        store.set("accountLoggedIn", true);
        // The pause must stay shorter than the automatic save delay. qWait() runs the event loop,
        // so a timer that came due in a gap would fire and split the burst into two writes.
        QTest::qWait(40);
        store.set("accountEmail", "demo@example.com");
        QTest::qWait(40);
        store.set("boardLastSync", 5);
        // The third set moved the save on, so nothing is on disk yet.
        QCOMPARE(store.writeCount(), 0);
        QTRY_COMPARE(store.writeCount(), 1);
        // A timer left over from the first or second set would fire within this wait and raise the
        // count to 2.
        QTest::qWait(SettingsStore::kAutoSaveDelayMs * 2);
        QCOMPARE(store.writeCount(), 1);

        const Json onDisk = Json::parse(test::readAll(path()).toStdString());
        QCOMPARE(onDisk.size(), size_t(3));
        COMPARE_JSON(onDisk["accountEmail"], Json("demo@example.com"));
        COMPARE_JSON(onDisk["accountLoggedIn"], Json(true));
    }

    void explicitSaveCancelsThePendingOne()
    {
        SettingsStore store(path());
        store.set("a", 1);
        QVERIFY(store.save());
        // set() has already started the delayed save when save() writes. If save() left that timer
        // running, the count would be 2 by the end of this wait.
        QTest::qWait(SettingsStore::kAutoSaveDelayMs * 3);
        QCOMPARE(store.writeCount(), 1);
    }

    void clearSetSaveLeavesOneMemberPrettyPrinted()
    {
        {
            SettingsStore first(path());
            first.set("accountAuthData", "Bearer secret");
            first.set("accountLoggedIn", true);
            QVERIFY(first.save());
        }
        // The first store is gone by now, so this value can only have come from the file.
        SettingsStore store(path());
        COMPARE_JSON(store.get("accountLoggedIn").value(), Json(true));
        store.clear();
        store.set("appLastInstallId", "macos-1700000000000");
        QVERIFY(store.save());
        // The exact bytes show that clear() dropped the members loaded from disk, the account data
        // among them, and fix the layout: two spaces of indent and no newline at the end.
        QCOMPARE(test::readAll(path()), QByteArray("{\n  \"appLastInstallId\": \"macos-1700000000000\"\n}"));
    }

    void savedFileIsOwnerOnly()
    {
        SettingsStore store(path());
        store.set("accountAuthData", "Bearer secret");
        QVERIFY(store.save());
        // This is mode 0600. Qt reports the rights of the current user next to those of the owner,
        // hence the four flags, and comparing for equality makes any group or other bit a failure.
        QCOMPARE(QFileInfo(path()).permissions(),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    }

    void valuesOfEveryJsonKindRoundTrip()
    {
        const Json nested = Json::parse(R"({"list":[1,"二",null,false],"n":-2.5,"o":{"k":"v"}})");
        {
            SettingsStore store(path());
            store.set("nested", nested);
            store.set("nothing", nullptr);
            store.set("text", "Orba加速");
            QVERIFY(store.save());
        }
        SettingsStore again(path());
        COMPARE_JSON(again.get("nested").value(), nested);
        // A stored null is not the same as a missing key: get() returns a filled optional holding
        // null, where an unknown key gives an empty optional.
        QVERIFY(again.get("nothing").has_value());
        QVERIFY(again.get("nothing")->is_null());
        COMPARE_JSON(again.get("text").value(), Json("Orba加速"));
    }

    void damagedFileIsKeptAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not json") << QByteArray("{\"accountLoggedIn\": tru");
        // This row and the next are valid JSON. They count as damaged because the top level has to
        // be an object, and an empty file is treated the same way, not as a fresh start.
        QTest::newRow("an array") << QByteArray("[1, 2]");
        QTest::newRow("a string") << QByteArray("\"settings\"");
        QTest::newRow("empty") << QByteArray("");
    }
    void damagedFileIsKeptAside()
    {
        QFETCH(QByteArray, content);
        QVERIFY(test::writeFile(path(), content));
        SettingsStore store(path());
        QVERIFY(!store.get("accountLoggedIn"));
        QVERIFY(!store.setAsideFile().isEmpty());
        QCOMPARE(test::readAll(store.setAsideFile()), content);

        // The new file takes the old path, so this save must not touch the copy that was set aside
        // when the store opened.
        store.set("accountLoggedIn", false);
        QVERIFY(store.save());
        QCOMPARE(test::readAll(store.setAsideFile()), content);
        COMPARE_JSON(Json::parse(test::readAll(path()).toStdString())["accountLoggedIn"], Json(false));
    }

    void failedSaveKeepsValuesAndLaterSavesRetry()
    {
        // A regular file where the directory should be: no permission trick that
        // root would walk through.
        const QString blocker = m_dir.filePath(QStringLiteral("VEXIL"));
        QVERIFY(test::writeFile(blocker, "not a directory"));
        SettingsStore store(path());
        QSignalSpy failed(&store, &SettingsStore::saveFailed);
        store.set("accountLoggedIn", true);
        const Status saved = store.save();
        QVERIFY(!saved);
        QVERIFY(!saved.error().isEmpty());
        COMPARE_JSON(store.get("accountLoggedIn").value(), Json(true));

        // After the failed save() a further change must still start an automatic save; its failure
        // has no caller to return to and is told by the signal.
        store.set("accountEmail", "demo@example.com");
        QTRY_COMPARE(failed.count(), 1); // the automatic save failed too, and said so

        QVERIFY(QFile::remove(blocker));
        // The store is the same one, so this single save has to bring both values to disk,
        // including the one whose own save failed.
        QVERIFY(store.save());
        const Json onDisk = Json::parse(test::readAll(path()).toStdString());
        COMPARE_JSON(onDisk["accountLoggedIn"], Json(true));
        COMPARE_JSON(onDisk["accountEmail"], Json("demo@example.com"));
    }

    void fileThatCannotBeReadIsNeverReplaced_data()
    {
        QTest::addColumn<Unreadable>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no permission") << Unreadable::NoPermission << QStringLiteral("Permission denied");
        // The empty reason skips the check of how the message ends; its start, with the path, is
        // still checked.
        QTest::newRow("a directory") << Unreadable::Directory << QString();
    }
    void fileThatCannotBeReadIsNeverReplaced()
    {
        QFETCH(Unreadable, kind);
        QFETCH(QString, reason);
        const QByteArray signedIn = R"({"accountLoggedIn": true, "accountAuthData": "Bearer t"})";
        if (kind == Unreadable::NoPermission) {
            if (::geteuid() == 0) {
                QSKIP("root reads a file whatever its permissions");
            }
            QVERIFY(test::writeFile(path(), signedIn));
            QVERIFY(QFile::setPermissions(path(), QFileDevice::Permissions()));
        } else {
            // Writing a file below the path turns settings.json itself into a directory, and one
            // with contents that must survive.
            QVERIFY(test::writeFile(path() + QStringLiteral("/kept.txt"), "inside"));
        }
        const auto before = tree();

        // The registry is kept for the whole test. The open at the end goes through the same
        // object and would show a remembered failure.
        SettingsRegistry registry(dataDir());
        const auto refused = registry.open(QStringLiteral("settings.json"));
        QVERIFY(!refused);
        QVERIFY2(refused.error().startsWith(QStringLiteral("cannot read ") + path() + QStringLiteral(": ")),
                 qPrintable(refused.error()));
        if (!reason.isEmpty()) {
            QVERIFY2(refused.error().endsWith(reason), qPrintable(refused.error()));
        }

        // Whoever holds such a store anyway cannot write over the file, neither
        // by saving nor through the automatic save.
        SettingsStore store(path());
        QVERIFY(!store.opened());
        QSignalSpy failed(&store, &SettingsStore::saveFailed);
        store.set("accountLoggedIn", false);
        // save() gives the reason from the failed open word for word instead of trying to write.
        QCOMPARE(store.save().error(), refused.error());
        store.set("accountEmail", "x@example.com");
        QTRY_COMPARE(failed.count(), 1);
        QCOMPARE(store.writeCount(), 0);
        // The folder must match entry for entry, so the file may not be set aside either, as a
        // damaged one would be.
        QCOMPARE(tree(), before);

        // Readable again: the registry kept nothing of the failed open and reads
        // the file now.
        if (kind == Unreadable::NoPermission) {
            QVERIFY(QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        } else {
            QVERIFY(QDir(path()).removeRecursively());
            QVERIFY(test::writeFile(path(), signedIn));
        }
        const auto retried = registry.open(QStringLiteral("settings.json"));
        QVERIFY2(retried, qPrintable(retried.error()));
        COMPARE_JSON(registry.store(*retried)->get("accountLoggedIn").value(), Json(true));
        QCOMPARE(test::readAll(path()), signedIn);
    }

    // The name is compared as text, not resolved. "./settings.json" leads to the right file and is
    // refused all the same, and "Settings.json" is refused even where the file system ignores
    // case.
    void onlyTheSettingsFileIsAStore_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("install id") << QStringLiteral("install_id");
        QTest::newRow("engine config") << QStringLiteral("config.json");
        QTest::newRow("parent directory") << QStringLiteral("../settings.json");
        QTest::newRow("backup beside it") << QStringLiteral("settings.json.bak");
        QTest::newRow("other letter case") << QStringLiteral("Settings.json");
        QTest::newRow("same file by a longer path") << QStringLiteral("./settings.json");
        QTest::newRow("absolute path") << QStringLiteral("/etc/passwd");
        QTest::newRow("empty") << QString();
    }
    void onlyTheSettingsFileIsAStore()
    {
        QFETCH(QString, name);
        // Neither is a JSON object, so a store opened on them would set them aside;
        // config.json is, so a store would rewrite it on its next save.
        QVERIFY(test::writeFile(m_dir.filePath(QStringLiteral("VEXIL/install_id")), "macos-1700000000000"));
        QVERIFY(test::writeFile(m_dir.filePath(QStringLiteral("VEXIL/settings.json.bak")), "[1]"));
        QVERIFY(test::writeFile(m_dir.filePath(QStringLiteral("VEXIL/config.json")), R"({"log": {"level": "info"}})"));
        // This is where "../settings.json" leads from the data folder. Its content is not JSON, so
        // opening it as a store would move it aside and change the snapshot.
        QVERIFY(test::writeFile(m_dir.filePath(QStringLiteral("settings.json")), "not json"));
        const auto before = tree();

        SettingsRegistry registry(dataDir());
        commands::HostCommands commands;
        commands::registerCoreCommands(
            commands, {platform::Paths(platform::Os::Other, test::envWithHome(m_dir.path())), &registry,
                       [](const QUrl &) { return false; }});
        // The name goes in through the store_load command, so the refusal is checked where callers
        // meet it. waitFor() runs the event loop until the coroutine has finished.
        const commands::CommandReply reply =
            QCoro::waitFor(commands.invoke(QStringLiteral("store_load"), {{"path", name.toStdString()}}));
        QVERIFY(!reply.ok);
        QCOMPARE(reply.error, QStringLiteral("unknown store: ") + name);
        // A store opened by mistake gets time for its delayed save before the folder is compared.
        QTest::qWait(SettingsStore::kAutoSaveDelayMs * 2);
        QCOMPARE(tree(), before);
    }

    void registryHandsOutOneStorePerFile()
    {
        SettingsRegistry registry(dataDir());
        const auto a = registry.open(QStringLiteral("settings.json"));
        const auto b = registry.open(QStringLiteral("settings.json"));
        QVERIFY(a && b);
        // Two stores on one file would each hold their own values and overwrite the other's on
        // saving, so opening it again must give the same handle.
        QCOMPARE(*a, *b);
        registry.store(*a)->set("k", 1);
        COMPARE_JSON(registry.store(*b)->get("k").value(), Json(1));

        // When the data folder cannot be found, the provider's own text comes back from open()
        // unchanged.
        SettingsRegistry noHome([]() { return Result<QString>::failure(QStringLiteral("environment variable not found")); });
        const auto none = noHome.open(QStringLiteral("settings.json"));
        QVERIFY(!none);
        QCOMPARE(none.error(), QStringLiteral("environment variable not found"));
    }
};

QTEST_GUILESS_MAIN(TestSettingsStore)
#include "tst_settings_store.moc"
