#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace vexil::commerce {

// Where QML loads the QR code of `text` (trimmed) from: the image provider
// "qr" with the text in URL-safe base64, so any character survives the URL.
// Empty for a blank text.
QUrl qrImageUrl(const QString &text);
inline constexpr auto kQrProviderId = "qr";
// The text back from the provider's id; none for an id that is not ours.
std::optional<QString> textOfQrId(const QString &id);

} // namespace vexil::commerce
