#include "settings_store.h"

#include "logging/logger.h"
#include "platform/platform.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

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
    load();
}

void SettingsStore::load()
{
    QFile file(m_filePath);
    if (!file.exists()) {
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        logging::warn(logging::kTargetLib,
                      QStringLiteral("read settings: ") + file.errorString());
        return;
    }
    const QByteArray data = file.readAll();
    file.close();

    Json parsed = Json::parse(data.constData(), data.constData() + data.size(), nullptr, false);
    if (parsed.is_object()) {
        m_values = std::move(parsed);
        return;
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

    QMutexLocker lock(&m_mutex);
    const Status dir = platform::makeDirs(QFileInfo(m_filePath).absolutePath());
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
    // Only a plain file name: the UI must not be able to point the store at
    // other files of the user.
    if (fileName.isEmpty() || fileName.contains(u'/') || fileName.contains(u'\\')
        || fileName == QLatin1StringView(".") || fileName == QLatin1StringView("..")) {
        return Result<quint64>::failure(QStringLiteral("invalid store file name: ") + fileName);
    }
    const Result<QString> dir = m_appDataDir();
    if (!dir) {
        return Result<quint64>::failure(dir.error());
    }
    const QString path = QDir(*dir).filePath(fileName);
    if (auto it = m_handleByPath.constFind(path); it != m_handleByPath.cend()) {
        return *it;
    }
    const quint64 handle = m_nextHandle++;
    m_stores.insert(handle, new SettingsStore(path, this));
    m_handleByPath.insert(path, handle);
    return handle;
}

SettingsStore *SettingsRegistry::store(quint64 handle) const
{
    return m_stores.value(handle, nullptr);
}

} // namespace vexil::settings
