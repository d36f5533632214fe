#include "settings/settings_store.h"
#include "test_support.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

using namespace vexil;
using namespace vexil::settings;

class TestSettingsStore : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString path() const { return m_dir.filePath(QStringLiteral("VEXIL/settings.json")); }

private slots:
    void init()
    {
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
    }

    void startsEmptyAndWritesNothingUntilSaved()
    {
        SettingsStore store(path());
        QVERIFY(!store.get("accountLoggedIn"));
        QTest::qWait(SettingsStore::kAutoSaveDelayMs * 2);
        QVERIFY(!QFile::exists(path()));
        QVERIFY(store.save());
        QCOMPARE(test::readAll(path()), QByteArray("{}"));
    }

    void burstOfSetsIsOneWrite()
    {
        SettingsStore store(path());
        store.set("accountLoggedIn", true);
        QTest::qWait(40);
        store.set("accountEmail", "demo@example.com");
        QTest::qWait(40);
        store.set("boardLastSync", 5);
        // The third set moved the save on, so nothing is on disk yet.
        QCOMPARE(store.writeCount(), 0);
        QTRY_COMPARE(store.writeCount(), 1);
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
        SettingsStore store(path());
        COMPARE_JSON(store.get("accountLoggedIn").value(), Json(true));
        store.clear();
        store.set("appLastInstallId", "macos-1700000000000");
        QVERIFY(store.save());
        QCOMPARE(test::readAll(path()), QByteArray("{\n  \"appLastInstallId\": \"macos-1700000000000\"\n}"));
    }

    void savedFileIsOwnerOnly()
    {
        SettingsStore store(path());
        store.set("accountAuthData", "Bearer secret");
        QVERIFY(store.save());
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
        QVERIFY(again.get("nothing").has_value());
        QVERIFY(again.get("nothing")->is_null());
        COMPARE_JSON(again.get("text").value(), Json("Orba加速"));
    }

    void damagedFileIsKeptAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not json") << QByteArray("{\"accountLoggedIn\": tru");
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

        store.set("accountEmail", "demo@example.com");
        QTRY_COMPARE(failed.count(), 1); // the automatic save failed too, and said so

        QVERIFY(QFile::remove(blocker));
        QVERIFY(store.save());
        const Json onDisk = Json::parse(test::readAll(path()).toStdString());
        COMPARE_JSON(onDisk["accountLoggedIn"], Json(true));
        COMPARE_JSON(onDisk["accountEmail"], Json("demo@example.com"));
    }

    void registryHandsOutOneStorePerFile()
    {
        SettingsRegistry registry([this]() -> Result<QString> { return m_dir.filePath(QStringLiteral("VEXIL")); });
        const auto a = registry.open(QStringLiteral("settings.json"));
        const auto b = registry.open(QStringLiteral("settings.json"));
        const auto c = registry.open(QStringLiteral("other.json"));
        QVERIFY(a && b && c);
        QCOMPARE(*a, *b);
        QVERIFY(*a != *c);
        registry.store(*a)->set("k", 1);
        COMPARE_JSON(registry.store(*b)->get("k").value(), Json(1));
        for (const char *bad : {"../settings.json", "/etc/passwd", "a/b.json", "..", ""}) {
            QVERIFY2(!registry.open(QString::fromLatin1(bad)), bad);
        }

        SettingsRegistry noHome([]() { return Result<QString>::failure(QStringLiteral("environment variable not found")); });
        const auto none = noHome.open(QStringLiteral("settings.json"));
        QVERIFY(!none);
        QCOMPARE(none.error(), QStringLiteral("environment variable not found"));
    }
};

QTEST_GUILESS_MAIN(TestSettingsStore)
#include "tst_settings_store.moc"
