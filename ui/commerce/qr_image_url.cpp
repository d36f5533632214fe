/*
 * Packs a text into an image URL as URL-safe base64 and unpacks it again; both directions must use
 * the same alphabet.
 */
#include "commerce/qr_image_url.h"

namespace vexil::commerce {

QUrl qrImageUrl(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return {};
    }
    const QByteArray id =
        trimmed.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return QUrl(QStringLiteral("image://%1/%2").arg(QLatin1StringView(kQrProviderId), QString::fromLatin1(id)));
}

std::optional<QString> textOfQrId(const QString &id)
{
    // The abort flag makes a foreign character an error; without it the decoder would skip such
    // characters and return some other text.
    const auto decoded = QByteArray::fromBase64Encoding(
        id.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return std::nullopt;
    }
    return QString::fromUtf8(*decoded);
}

} // namespace vexil::commerce
