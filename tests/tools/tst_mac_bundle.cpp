// The pieces of the macOS bundle every build makes, checked here because a
// Linux machine cannot make or open the bundle itself: the icon container from
// the icon's vector source, the Info.plist the bundle is described by and its
// localized names.

#include "test_support.h"

#include <QBuffer>
#include <QImage>
#include <QProcess>
#include <QTest>
#include <QXmlStreamReader>

#include <QtEndian>

using namespace vexil;

namespace {

// The checks run against finished files and a finished tool, so a fault shows up as a mismatch in
// bytes, text or exit code. Two small parsers turn the raw files into plain containers: readIcns
// gives the entries in file order, readPlist a map of the top-level keys. Both report trouble
// through an error string, which the tests look at before they use the result. The icon tool is
// run as a separate process on images written into a temporary folder, most of them drawn by
// png(), and has to refuse them.
struct IconEntry {
    QByteArray type;
    QByteArray data;
};

// The entries of an .icns file, or a reason it is malformed.
QList<IconEntry> readIcns(const QByteArray &file, QString *error)
{
    // The size stored at offset 4 is big-endian and counts the whole file, header included. A
    // truncated file or one with bytes appended therefore fails here, and so does an empty one.
    QList<IconEntry> entries;
    if (file.size() < 8 || !file.startsWith("icns") || qFromBigEndian<quint32>(file.constData() + 4) != quint32(file.size())) {
        *error = QStringLiteral("bad header");
        return {};
    }
    for (qsizetype at = 8; at < file.size();) {
        // An entry is a 4-byte type, a 4-byte length and the data. With fewer than 8 bytes left
        // there is no length to read, so 0 stands in and the next check rejects the entry.
        const quint32 length = at + 8 <= file.size() ? qFromBigEndian<quint32>(file.constData() + at + 4) : 0;
        // The length includes the entry's own 8 bytes. Anything below 8 is refused, which also
        // guarantees that the loop moves forward.
        if (length < 8 || at + length > quint32(file.size())) {
            *error = QStringLiteral("entry at %1 overruns the file").arg(at);
            return {};
        }
        // An entry of length 108 at offset 8 gives 100 bytes of data from offset 16, and the next
        // entry starts at 116.
        entries << IconEntry{file.mid(at, 4), file.mid(at + 8, length - 8)};
        at += length;
    }
    return entries;
}

// key -> value of the top-level dictionary: strings as they are, booleans as "true"/"false".
QMap<QString, QString> readPlist(const QByteArray &xml, QString *error)
{
    QMap<QString, QString> values;
    QXmlStreamReader reader(xml);
    QString key;
    // Depth 1 is <plist>, 2 its <dict> and 3 the keys and values of that dictionary. Members of
    // nested dictionaries or arrays lie deeper and are skipped.
    int depth = 0;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            ++depth;
            const QStringView name = reader.name();
            if (depth == 1 && name != u"plist") {
                *error = QStringLiteral("root is not <plist>");
                return {};
            }
            if (depth != 3) {
                continue;
            }
            if (name == u"key") {
                key = reader.readElementText();
                // readElementText() has already consumed the closing tag, so the end-element
                // branch will not see it and the depth is lowered here.
                --depth;
            } else if (name == u"string") {
                values.insert(key, reader.readElementText());
                --depth;
            } else if (name == u"true" || name == u"false") {
                // Nothing is read from the element, so its end tag arrives as usual and lowers the
                // depth in the branch below.
                values.insert(key, name.toString());
            }
        } else if (reader.isEndElement()) {
            --depth;
        }
    }
    if (reader.hasError()) {
        *error = reader.errorString();
    }
    return values;
}

using Images = QList<std::pair<QString, QByteArray>>;

QByteArray png(int width, int height)
{
    // The width and height are free so that a test can ask for an image that is not square or fits
    // no slot.
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

class TestMacBundle : public QObject {
    Q_OBJECT
private slots:
    // Every slot from 16 to 1024 pixels, each image rendered from the one
    // vector source at its own size (not scaled from another image).
    void iconFileHoldsTheIcons()
    {
        QString error;
        const QList<IconEntry> entries = readIcns(test::readAll(QStringLiteral(VEXIL_MACOS_DIR "/icon.icns")), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QList<std::pair<QByteArray, int>> expected = {{"icp4", 16},  {"ic11", 32},  {"icp5", 32},   {"ic12", 64},
                                                            {"ic07", 128}, {"ic13", 256}, {"ic08", 256},  {"ic14", 512},
                                                            {"ic09", 512}, {"ic10", 1024}};
        // The counts are compared first because the loop indexes both lists with the same i. The
        // order of the entries is part of the check.
        QCOMPARE(entries.size(), expected.size());
        for (qsizetype i = 0; i < entries.size(); ++i) {
            QCOMPARE(entries[i].type, expected[i].first);
            // Naming the format keeps other image types from being accepted. Data that cannot be
            // decoded gives a null image, which fails the size check before a pixel is read.
            const QImage image = QImage::fromData(entries[i].data, "PNG");
            QCOMPARE(image.size(), QSize(expected[i].second, expected[i].second));
            // The face fills the middle; the rounded corners stay clear.
            QVERIFY(qAlpha(image.pixel(image.width() / 2, image.height() / 4)) == 255);
            QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        }
    }

    // Finder shows CFBundleDisplayName only from a localized InfoPlist.strings.
    void displayNameIsLocalized_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("Chinese") << "zh-Hans";
        QTest::newRow("English") << "en";
    }
    void displayNameIsLocalized()
    {
        QFETCH(QString, language);
        // The text is matched literally, so the file has to be UTF-8 with exactly this spacing
        // around the equals sign.
        const QString strings = QString::fromUtf8(
            test::readAll(QStringLiteral(VEXIL_MACOS_DIR "/") + language + QStringLiteral(".lproj/InfoPlist.strings")));
        QVERIFY2(strings.contains(QStringLiteral("\"CFBundleDisplayName\" = \"Orba加速\";")), qPrintable(strings));
        QVERIFY2(strings.contains(QStringLiteral("\"CFBundleName\" = \"Orba加速\";")), qPrintable(strings));
    }

    void iconToolRefuses_data()
    {
        QTest::addColumn<Images>("images");
        QTest::addColumn<QString>("message");
        // The name ends in .png but the content starts like a GIF, so the tool has to judge by the
        // bytes.
        QTest::newRow("not a PNG") << Images{{"32x32.png", "GIF89a"}} << "32x32.png: not a PNG file";
        QTest::newRow("not square") << Images{{"wide.png", png(32, 16)}} << "wide.png: not square (32x16)";
        QTest::newRow("a size with no slot") << Images{{"odd.png", png(100, 100)}} << "odd.png: no icon slot for 100 pixels";
        QTest::newRow("a double size with no slot") << Images{{"16x16@2x.png", png(48, 48)}}
                                                    << "16x16@2x.png: no icon slot for 48 pixels at double density";
        QTest::newRow("two for one slot") << Images{{"a.png", png(32, 32)}, {"b.png", png(32, 32)}}
                                          << "b.png: a second image for slot icp5";
    }
    void iconToolRefuses()
    {
        // The Images alias has no comma in it, which lets the macro take the type as one argument.
        QFETCH(Images, images);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The output path is the tool's first argument and the images follow it. The folder is
        // new, so the file can exist at the end only if the tool wrote it.
        QStringList args{dir.filePath(QStringLiteral("icon.icns"))};
        for (const auto &[name, bytes] : images) {
            QVERIFY(test::writeFile(dir.filePath(name), bytes));
            args << dir.filePath(name);
        }
        QProcess tool;
        tool.start(QStringLiteral(VEXIL_ICNS_TOOL), args);
        QVERIFY(tool.waitForFinished(10000));
        QCOMPARE(tool.exitCode(), 1);
        const QString stderrText = QString::fromUtf8(tool.readAllStandardError());
        QVERIFY2(stderrText.contains(message), qPrintable(stderrText));
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("icon.icns"))));
    }

    void infoPlistDescribesTheBundle_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("identifier") << "CFBundleIdentifier" << VEXIL_BUNDLE_IDENTIFIER;
        QTest::newRow("version") << "CFBundleShortVersionString" << VEXIL_VERSION;
        QTest::newRow("build") << "CFBundleVersion" << VEXIL_BUNDLE_BUILD;
        QTest::newRow("minimum system") << "LSMinimumSystemVersion" << VEXIL_MACOS_MINIMUM;
        QTest::newRow("display name") << "CFBundleDisplayName" << "Orba加速";
        // The plain name differs from the localized CFBundleName, which the InfoPlist.strings
        // files set to the display name.
        QTest::newRow("name") << "CFBundleName" << "VEXIL";
        QTest::newRow("executable") << "CFBundleExecutable" << "VEXIL";
        QTest::newRow("icon") << "CFBundleIconFile" << "icon.icns";
        QTest::newRow("application") << "CFBundlePackageType" << "APPL";
        QTest::newRow("menu bar only") << "LSUIElement" << "true";
        QTest::newRow("sharp on Retina") << "NSHighResolutionCapable" << "true";
        QTest::newRow("localized name") << "LSHasLocalizedDisplayName" << "true";
    }
    void infoPlistDescribesTheBundle()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QString error;
        const QMap<QString, QString> plist = readPlist(test::readAll(QStringLiteral(VEXIL_MACOS_DIR "/Info.plist")), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // A missing key reads as an empty string and so fails against the expected text.
        QCOMPARE(plist.value(key), value);
    }
};

// The Q_OBJECT class is declared in this .cpp file, so the moc file has to be included after it.
QTEST_MAIN(TestMacBundle)
#include "tst_mac_bundle.moc"
