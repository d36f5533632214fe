/*
 * Draws QR codes for QML. An image request carries an encoded id, which textOfQrId() turns back
 * into text; qrMatrix() has libqrencode compute the modules, and qrImage() paints them.
 */
#include "commerce/qr_image.h"

#include <QPainter>
#include <QQmlEngine>
#include <QQuickImageProvider>

#include <qrencode.h>

#include <memory>

namespace vexil::commerce {

namespace {

class QrImageProvider : public QQuickImageProvider {
public:
    // Made on a worker thread: a long payment text takes a while.
    QrImageProvider() : QQuickImageProvider(QQuickImageProvider::Image, ForceAsynchronousImageLoading) {}

    QImage requestImage(const QString &id, QSize *size, const QSize &) override
    {
        const std::optional<QString> text = textOfQrId(id);
        const QImage image = text ? qrImage(*text) : QImage();
        if (size) {
            *size = image.size();
        }
        return image; // a null image is an error for the Image item: its spinner stays
    }
};

} // namespace

std::optional<QrMatrix> qrMatrix(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    // The encoder takes a C string, so a NUL byte would cut the text short without notice.
    if (bytes.isEmpty() || bytes.contains('\0')) {
        return std::nullopt;
    }
    // Version 0 lets the library take the smallest version that fits; the unique_ptr frees the
    // code on every return.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString(bytes.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
    if (!code) {
        return std::nullopt;
    }
    QrMatrix matrix;
    matrix.version = code->version;
    matrix.width = code->width;
    matrix.dark.reserve(code->width * code->width);
    // Each data byte carries several flags; the lowest bit alone says dark.
    for (int i = 0; i < code->width * code->width; ++i) {
        matrix.dark.append(code->data[i] & 1);
    }
    return matrix;
}

QImage qrImage(const QString &text, int size)
{
    const std::optional<QrMatrix> matrix = qrMatrix(text);
    if (!matrix || size <= 0) {
        return {};
    }
    // For a width of 21 this gives 25 modules. At 768 pixels the edges fall at 0, 30 and 61, so
    // modules are 30 or 31 pixels wide and the last edge is exactly 768.
    const int modules = matrix->width + 2 * kQrQuietModules;
    // Module edges on whole pixels, spread evenly: no seams between modules.
    const auto edge = [size, modules](int module) { return int(qint64(module) * size / modules); };
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < matrix->width; ++y) {
        for (int x = 0; x < matrix->width; ++x) {
            if (matrix->at(x, y)) {
                const int left = edge(x + kQrQuietModules);
                const int top = edge(y + kQrQuietModules);
                painter.fillRect(left, top, edge(x + kQrQuietModules + 1) - left, edge(y + kQrQuietModules + 1) - top,
                                 Qt::black);
            }
        }
    }
    return image;
}

void addQrImageProvider(QQmlEngine &engine)
{
    // The engine takes ownership of the provider.
    engine.addImageProvider(QLatin1StringView(kQrProviderId), new QrImageProvider);
}

} // namespace vexil::commerce
