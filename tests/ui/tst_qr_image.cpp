// The payment QR code: what the encoder gives and how it is drawn.

#include "commerce/qr_image.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QTest>

using namespace vexil::commerce;

// Checks the QR code in three stages: the matrix qrMatrix() encodes, the picture qrImage() draws
// from the same text, and the route by which QML gets it, from qrImageUrl() to the registered
// provider. The picture is compared with the matrix module by module, so a shift, a mirrored axis
// or a thin quiet zone shows up.
class TestQrImage : public QObject {
    Q_OBJECT
private slots:
    void levelMDecidesTheVersion_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<int>("version");
        // Byte-mode capacities at level M: 62 bytes fit version 4, 84 version 5,
        // 106 version 6 (level L would fit 100 bytes in version 5).
        QTest::newRow("62 bytes") << 62 << 4;
        // One byte over the limit of version 4 must move to the next version.
        QTest::newRow("63 bytes") << 63 << 5;
        QTest::newRow("100 bytes") << 100 << 6;
    }
    void levelMDecidesTheVersion()
    {
        QFETCH(int, bytes);
        QFETCH(int, version);
        // Lower case keeps the encoder in byte mode.
        const QString text = QStringLiteral("https://pay.example/") + QString(bytes - 20, u'q');
        // The address in front is 20 characters long, so the filler brings the text to exactly the
        // wanted length: for 62 bytes, 42 letters.
        const std::optional<QrMatrix> matrix = qrMatrix(text);
        QVERIFY(matrix);
        QCOMPARE(matrix->version, version);
        // A QR code is 21 modules wide at version 1 and gains 4 with each version: version 4 gives
        // 33, version 6 gives 41.
        QCOMPARE(matrix->width, 17 + 4 * version);
    }

    void imageCarriesEveryModule_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("a payment address") << QStringLiteral("https://qr.alipay.com/bax01234abcd");
        QTest::newRow("not Latin-1") << QStringLiteral("weixin://wxpay/bizpayurl?pr=订单123");
    }
    void imageCarriesEveryModule()
    {
        QFETCH(QString, text);
        const std::optional<QrMatrix> matrix = qrMatrix(text);
        QVERIFY(matrix);
        const QImage image = qrImage(text);
        QCOMPARE(image.size(), QSize(kQrImageSize, kQrImageSize));
        const int modules = matrix->width + 2 * kQrQuietModules;
        // Samples the middle of a module, where rounding at the module edges cannot change the
        // colour. Module 0 is the outermost quiet one.
        const auto centre = [&](int module) { return int((module + 0.5) * kQrImageSize / modules); };
        // The quiet zone is white all round; each module's centre has its colour.
        for (int i = 0; i < modules; ++i) {
            for (int q = 0; q < kQrQuietModules; ++q) {
                // The same position in the top, left, bottom and right bands.
                for (const QPoint p : {QPoint(centre(i), centre(q)), QPoint(centre(q), centre(i)),
                                       QPoint(centre(i), centre(modules - 1 - q)), QPoint(centre(modules - 1 - q), centre(i))}) {
                    QCOMPARE(image.pixel(p), qRgb(255, 255, 255));
                }
            }
        }
        for (int y = 0; y < matrix->width; ++y) {
            for (int x = 0; x < matrix->width; ++x) {
                const QRgb expected = matrix->at(x, y) ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
                QCOMPARE(image.pixel(centre(x + kQrQuietModules), centre(y + kQrQuietModules)), expected);
            }
        }
        // The finder pattern's corner sits right after the quiet zone.
        QVERIFY(matrix->at(0, 0));
    }

    void nothingToDraw()
    {
        QVERIFY(qrImage(QString()).isNull());
        QVERIFY(qrImage(QString(8000, u'x')).isNull()); // beyond version 40
        // Blank text counts as empty once trimmed, so there is no address to load.
        QVERIFY(qrImageUrl(QStringLiteral("  ")).isEmpty());
    }

    void providerDrawsWhatTheUrlNames()
    {
        QQmlEngine engine;
        addQrImageProvider(engine);
        auto *provider = static_cast<QQuickImageProvider *>(engine.imageProvider(QStringLiteral("qr")));
        QVERIFY(provider);
        // The spaces test the trimming; &, =, + and / have a meaning in URLs and must come back
        // from the address unchanged.
        const QString text = QStringLiteral(" https://pay.example/p?id=1&sig=a+b/c ");
        const QUrl url = qrImageUrl(text);
        QCOMPARE(url.scheme(), QStringLiteral("image"));
        QCOMPARE(url.host(), QStringLiteral("qr"));
        QSize size;
        // The provider expects the id without the slash that starts the URL's path.
        const QImage image = provider->requestImage(url.path().mid(1), &size, {});
        QCOMPARE(size, QSize(kQrImageSize, kQrImageSize));
        QCOMPARE(image, qrImage(text.trimmed())); // the content is trimmed first
        // An id that qrImageUrl() would not produce gives a null image instead of a code for the
        // raw id.
        QVERIFY(provider->requestImage(QStringLiteral("%%%"), &size, {}).isNull());
    }
};

QTEST_MAIN(TestQrImage)
#include "tst_qr_image.moc"
