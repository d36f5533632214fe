#include "settings_store.h"

#include "logging/logger.h"
#include "platform/platform.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <filesystem>
#include <system_error>

namespace vexil::settings {

SettingsStore::SettingsStore(QString filePath, QObject *parent)
    : QObject(parent), m_filePath(std::move(filePath))
{
    m_autoSave.setSingleShot(true);
    m_autoSave.setInterval(kAutoSaveDelayMs);
    connect(&m_autoSave, &QTimer::timeout, this, [this] {
        const Status saved = save();
        if (!saved) {
            logging::warn(logging::kTargetLib,
                          QStringLiteral("save settings: ") + saved.error());
            emit saveFailed(saved.error());
        }
    });
    m_readError = load();
    if (!m_readError.isEmpty()) {
        logging::warn(logging::kTargetLib, m_readError);
    }
}

Status SettingsStore::opened() const
{
    return m_readError.isEmpty() ? success() : Status::failure(m_readError);
}

QString SettingsStore::load()
{
    // Only a missing file means a first start. A file that is there but cannot be
    // read (no permission, a directory, an I/O error) still holds the user's
    // sign-in: starting empty would let the next save replace it.
    const auto unreadable = [this](const QString &reason) {
        return QStringLiteral("cannot read %1: %2").arg(QDir::toNativeSeparators(m_filePath), reason);
    };
    std::error_code ec;
    const auto kind = std::filesystem::status(QFileInfo(m_filePath).filesystemFilePath(), ec).type();
    if (kind == std::filesystem::file_type::not_found) {
        return {};
    }
    if (ec) {
        return unreadable(QString::fromLocal8Bit(ec.message()));
    }
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        return unreadable(file.errorString());
    }
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return unreadable(file.errorString());
    }
    file.close();

    Json parsed = Json::parse(data.constData(), data.constData() + data.size(), nullptr, false);
    if (parsed.is_object()) {
        m_values = std::move(parsed);
        return {};
    }
    // Keep the damaged file for whoever wants to recover it by hand: the next
    // save would otherwise replace it with an empty object.
    const QString aside = m_filePath + QStringLiteral(".corrupt-")
        + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmsszzz"));
    if (QFile::rename(m_filePath, aside)) {
        m_setAsideFile = aside;
        logging::warn(logging::kTargetLib,
                      QStringLiteral("settings file is not a JSON object; kept as ") + aside);
    } else {
        logging::warn(logging::kTargetLib,
                      QStringLiteral("settings file is not a JSON object and could not be moved aside"));
    }
    return {};
}

std::optional<Json> SettingsStore::get(const std::string &key) const
{
    QMutexLocker lock(&m_mutex);
    auto it = m_values.find(key);
    if (it == m_values.end()) {
        return std::nullopt;
    }
    return *it;
}

void SettingsStore::set(const std::string &key, Json value)
{
    {
        QMutexLocker lock(&m_mutex);
        m_values[key] = std::move(value);
    }
    scheduleSave();
}

void SettingsStore::clear()
{
    {
        QMutexLocker lock(&m_mutex);
        m_values = Json::object();
    }
    scheduleSave();
}

Json SettingsStore::snapshot() const
{
    QMutexLocker lock(&m_mutex);
    return m_values;
}

void SettingsStore::scheduleSave()
{
    // The timer belongs to the store's thread; restarting it from elsewhere must be queued.
    QMetaObject::invokeMethod(&m_autoSave, qOverload<>(&QTimer::start), Qt::AutoConnection);
}

Status SettingsStore::save()
{
    QMetaObject::invokeMethod(&m_autoSave, &QTimer::stop, Qt::AutoConnection);
    if (!m_readError.isEmpty()) {
        return Status::failure(m_readError);
    }

    QMutexLocker lock(&m_mutex);
    const Status dir = platform::makePrivateDir(QFileInfo(m_filePath).absolutePath());
    if (!dir) {
        return dir;
    }
    const std::string text = m_values.dump(2, ' ', false, Json::error_handler_t::replace);

    // Write to a temporary file and rename over the old one, so a crash mid-save
    // leaves either the old or the new document, never half of one.
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly)) {
        return Status::failure(file.errorString());
    }
    // It carries the session token: owner-only.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(text.data(), qint64(text.size())) != qint64(text.size())) {
        const QString err = file.errorString();
        file.cancelWriting();
        return Status::failure(err);
    }
    if (!file.commit()) {
        return Status::failure(file.errorString());
    }
    ++m_writeCount;
    return success();
}

SettingsRegistry::SettingsRegistry(DirProvider appDataDir, QObject *parent)
    : QObject(parent), m_appDataDir(std::move(appDataDir))
{
}

Result<quint64> SettingsRegistry::open(const QString &fileName)
{
    // An exact name, checked before the disk is touched: any other file of the
    // data directory could otherwise be read, set aside as damaged or overwritten.
    if (fileName != kSettingsFile) {
        return Result<quint64>::failure(QStringLiteral("unknown store: ") + fileName);
    }
    const Result<QString> dir = m_appDataDir();
    if (!dir) {
        return Result<quint64>::failure(dir.error());
    }
    const QString path = QDir(*dir).filePath(fileName);
    if (auto it = m_handleByPath.constFind(path); it != m_handleByPath.cend()) {
        return *it;
    }
    auto store = std::make_unique<SettingsStore>(path);
    if (const Status opened = store->opened(); !opened) {
        return Result<quint64>::failure(opened.error());
    }
    store->setParent(this);
    const quint64 handle = m_nextHandle++;
    m_stores.insert(handle, store.release());
    m_handleByPath.insert(path, handle);
    return handle;
}

SettingsStore *SettingsRegistry::store(quint64 handle) const
{
    return m_stores.value(handle, nullptr);
}

} // namespace vexil::settings
