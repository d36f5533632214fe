#pragma once

#include "platform/result.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

namespace vexil::settings {

using Json = nlohmann::ordered_json;

// The UI's persisted key-value document. Reads come from memory; every change
// schedules one save 100 ms later, and a burst of changes ends in one write.
class SettingsStore : public QObject {
    Q_OBJECT
public:
    static constexpr int kAutoSaveDelayMs = 100;

    // Reads the file if it exists. A file that is not a JSON object is moved aside
    // (never overwritten by our next save) and the store starts empty. A file that
    // exists but cannot be read leaves the store unopened (see opened()).
    explicit SettingsStore(QString filePath, QObject *parent = nullptr);

    QString filePath() const { return m_filePath; }
    // Fails with the system's reason when the file was there but could not be
    // read; such a store never writes, so the user's file stays as it is.
    Status opened() const;

    std::optional<Json> get(const std::string &key) const;
    void set(const std::string &key, Json value);
    void clear();
    // Writes now and cancels a pending automatic save. On failure the values stay
    // in memory and the next save tries again.
    Status save();

    Json snapshot() const;
    int writeCount() const { return m_writeCount; }
    QString setAsideFile() const { return m_setAsideFile; }

signals:
    void saveFailed(const QString &error);

private:
    QString load();
    void scheduleSave();

    QString m_filePath;
    QString m_readError;
    mutable QMutex m_mutex;
    Json m_values = Json::object();
    QTimer m_autoSave;
    int m_writeCount = 0;
    QString m_setAsideFile;
};

// One store per file, so opening the same file twice hands back the same store.
// Only the known store files of the application data directory can be opened:
// the UI must not reach the install id, the engine's files or anything else.
class SettingsRegistry : public QObject {
    Q_OBJECT
public:
    using DirProvider = std::function<Result<QString>()>;

    explicit SettingsRegistry(DirProvider appDataDir, QObject *parent = nullptr);

    static constexpr QLatin1StringView kSettingsFile{"settings.json"};

    // A store that could not be read is not kept, so the next open reads again.
    Result<quint64> open(const QString &fileName);
    SettingsStore *store(quint64 handle) const;

private:
    DirProvider m_appDataDir;
    QHash<QString, quint64> m_handleByPath;
    QHash<quint64, SettingsStore *> m_stores;
    quint64 m_nextHandle = 1;
};

} // namespace vexil::settings
