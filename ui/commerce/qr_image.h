#pragma once

#include "commerce/qr_image_url.h"

#include <QImage>
#include <QList>
#include <QString>

#include <optional>

class QQmlEngine;

namespace vexil::commerce {

// A QR code's modules, row by row (error correction level M).
struct QrMatrix {
    int version = 0;
    int width = 0; // modules per side
    QList<bool> dark;
    bool at(int x, int y) const { return dark.at(y * width + x); }
};
// None when the text cannot be encoded (too long for any version).
std::optional<QrMatrix> qrMatrix(const QString &text);

inline constexpr int kQrImageSize = 768;
inline constexpr int kQrQuietModules = 2;
// Dark modules black on white, a quiet zone of two modules, `size` pixels a
// side; a null image when the text cannot be encoded.
QImage qrImage(const QString &text, int size = kQrImageSize);

// The provider behind qrImageUrl(): the engine makes the images off the UI thread.
void addQrImageProvider(QQmlEngine &engine);

} // namespace vexil::commerce
