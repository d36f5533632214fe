/*
 * Decides between two starts with a lock file and lets the loser reach the winner over a local
 * socket. keyFor() and directoryFor() supply the name and folder both sides must agree on; claim()
 * takes the lock and then listens, and a start it turns away can call activateRunning(), which
 * sends one line and waits for the answer. The winner emits activationRequested() for each such
 * line.
 */
#include "single_instance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QThread>

#include <unistd.h>

namespace vexil::app {

namespace {
const QByteArray kActivate = "activate\n";
const QByteArray kAck = "ok\n";
} // namespace

QString SingleInstance::keyFor(const QString &home)
{
    // The zero byte keeps the user number and the path apart, so digits cannot move from one to
    // the other and give the same seed.
    const QByteArray seed = QByteArray::number(qulonglong(::getuid())) + '\0' + home.toUtf8();
    return QStringLiteral("VEXIL-")
        + QString::fromLatin1(QCryptographicHash::hash(seed, QCryptographicHash::Sha256).toHex().left(16));
}

Result<QString> SingleInstance::directoryFor(const platform::Paths &paths)
{
    if (const Result<QString> runtime = paths.runtimeDir()) {
        return runtime;
    }
    const Result<QString> data = paths.appDataDir();
    if (!data) {
        return data;
    }
    if (const Status made = platform::makePrivateDir(*data); !made) {
        return Result<QString>::failure(made.error());
    }
    return data;
}

SingleInstance::SingleInstance(const QString &directory, const QString &key, QObject *parent)
    : QObject(parent)
{
    // The lock stays null and the name empty, which claim() and activateRunning() test for.
    if (directory.isEmpty()) {
        return;
    }
    m_name = QDir(directory).filePath(key + QStringLiteral(".sock"));
    m_lock = std::make_unique<QLockFile>(QDir(directory).filePath(key + QStringLiteral(".lock")));
    // Held for the whole life of the process; a crashed holder is detected by pid.
    m_lock->setStaleLockTime(0);
}

SingleInstance::~SingleInstance()
{
    if (m_server) {
        m_server->close();
    }
}

bool SingleInstance::claim()
{
    if (!m_lock) {
        qWarning("single instance: no folder of this user's for the lock; another start runs beside this one");
        return true;
    }
    // The lock comes before the socket: only its holder may remove the old socket, or a second
    // start would delete the one the running copy listens on.
    if (!m_lock->tryLock(0)) {
        return false;
    }
    QFile::setPermissions(m_lock->fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket left behind by a crashed instance would make listen fail.
    QLocalServer::removeServer(m_name);
    if (!m_server->listen(m_name)) {
        qWarning("single instance: cannot listen on %s: %s", qPrintable(m_name),
                 qPrintable(m_server->errorString()));
        // The lock is held, so this is still the running copy; later starts are turned away but
        // get no answer.
        return true;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                // Half a line stays buffered until the next readyRead; a full line that is not the
                // request is dropped without an answer.
                if (!socket->canReadLine()) {
                    return;
                }
                if (socket->readLine() == kActivate) {
                    socket->write(kAck);
                    socket->flush();
                    emit activationRequested();
                }
                socket->disconnectFromServer();
            });
        }
    });
    return true;
}

bool SingleInstance::activateRunning(int timeoutMs)
{
    if (m_name.isEmpty()) {
        return false;
    }
    // The running instance may still be starting and not listen yet: retry
    // until the deadline.
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(m_name);
        // At least 1 ms is passed, even if the deadline ran out since the loop's check. Once
        // connected, the outcome is final: only failed connections are retried.
        if (socket.waitForConnected(int(std::max<qint64>(1, deadline.remainingTime())))) {
            socket.write(kActivate);
            socket.waitForBytesWritten(int(std::max<qint64>(1, deadline.remainingTime())));
            // Ends on a full line, a closed connection or a timeout; the return below tells them
            // apart.
            while (!socket.canReadLine() && socket.state() == QLocalSocket::ConnectedState
                   && socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())))) {
            }
            return socket.canReadLine() && socket.readLine() == kAck;
        }
        QThread::msleep(50);
    }
    return false;
}

} // namespace vexil::app
