/*
 * Hands out an identifier kept in a file of the app data folder, and makes one from the clock when
 * that file yields none. A new value is returned only after it has been committed to disk, so that
 * a later call can read the same one back.
 */
#include "install_id.h"

#include "logging/logger.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

namespace vexil::install {

namespace {

const QString kFileName = QStringLiteral("install_id");

// A missing, unreadable, wrongly encoded or blank file all give nothing, and the caller then
// replaces it with a new identifier.
std::optional<QString> readExisting(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    return trimmed;
}

} // namespace

std::optional<QString> readInstallId(const platform::Paths &paths, const Clock &nowMs)
{
    const Result<QString> dir = paths.appDataDir();
    if (!dir) {
        return std::nullopt;
    }
    const QString path = QDir(*dir).filePath(kFileName);
    if (auto existing = readExisting(path)) {
        return existing;
    }

    // A clock before 1970 is raised to zero: 1700000000000 gives "macos-1700000000000", -5 gives
    // "macos-0".
    const QString id = QStringLiteral("macos-") + QString::number(std::max<qint64>(0, nowMs()));

    if (const Status made = platform::makePrivateDir(*dir); !made) {
        logging::warn(logging::kTargetInstallMarker,
                      QStringLiteral("create app_data_dir for install_id: ") + made.error());
        return std::nullopt;
    }
    QSaveFile file(path);
    const QByteArray bytes = id.toUtf8();
    // The steps stop at the first failure. Permissions are narrowed before the content is written,
    // and only commit() puts the file at its final path, so a failed write leaves no half-written
    // identifier there.
    const bool written = file.open(QIODevice::WriteOnly)
        && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        && file.write(bytes) == bytes.size() && file.commit();
    if (!written) {
        logging::warn(logging::kTargetInstallMarker,
                      QStringLiteral("write install_id: ") + file.errorString());
        return std::nullopt;
    }
    return id;
}

} // namespace vexil::install
