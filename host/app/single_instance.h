#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include "platform/platform.h"

#include <memory>

namespace vexil::app {

// One running copy per user and home directory. The first start holds a lock
// file and listens on a local socket; a later start finds the lock taken, tells
// the first one to come forward and ends. Both live in a folder only the user
// may enter: in a shared one, anybody could take the names first.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The key separates users and, for tests, temporary home directories. With
    // no directory there is no guard: every start claims.
    SingleInstance(const QString &directory, const QString &key, QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when this process is the running instance (and now listens).
    bool claim();
    // Asks the running instance to show its window; true when it acknowledged.
    bool activateRunning(int timeoutMs = 5000);

    static QString keyFor(const QString &home);
    // The user's runtime folder when it is theirs alone, else the data folder
    // (made owner-only on the way).
    static Result<QString> directoryFor(const platform::Paths &paths);

signals:
    void activationRequested();

private:
    QString m_name; // the socket's path
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
};

} // namespace vexil::app
