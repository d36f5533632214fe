/*
 * Keeps what the host knows about a running engine: its process handle and pid, the last error
 * text, and the pid of the root engine in TUN mode. Setters move or copy a value into its slot and
 * getters return copies, so no caller holds a reference into locked data. The take calls empty a
 * slot and hand over its content in one step. The conditional calls look at the slot before they
 * change it, so a caller with an outdated pid cannot wipe a newer entry. A separate status type
 * turns a snapshot into JSON.
 */
#pragma once

#include <QMutex>
#include <QPointer>
#include <QProcess>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace vexil::engine {

struct SingboxStatus {
    bool running = false;
    std::optional<qint64> pid;
    std::optional<QString> lastError;

    // The three keys are present in every result: a missing pid or error is written as null, and
    // ordered_json keeps the order of insertion.
    nlohmann::ordered_json toJson() const
    {
        nlohmann::ordered_json j = nlohmann::ordered_json::object();
        j["running"] = running;
        j["pid"] = pid ? nlohmann::ordered_json(*pid) : nlohmann::ordered_json(nullptr);
        j["lastError"] = lastError ? nlohmann::ordered_json(lastError->toStdString())
                                   : nlohmann::ordered_json(nullptr);
        return j;
    }
};

// The engine slots. Each has its own lock; no step holds two, and none is held
// across a wait.
class SingboxState {
public:
    struct Child {
        // A QPointer does not own the process and reads as null once the QProcess is deleted; the
        // pid beside it stays comparable after that.
        QPointer<QProcess> process;
        qint64 pid = 0;
    };

    std::optional<Child> takeChild()
    {
        // Of two callers that race here, one gets the child and the other an empty optional.
        QMutexLocker lock(&m_childMutex);
        return std::exchange(m_child, std::nullopt);
    }
    // Gives back the child it replaces, if any.
    std::optional<Child> putChild(Child child)
    {
        QMutexLocker lock(&m_childMutex);
        // The replaced child is neither stopped nor deleted here; that is left to the caller.
        return std::exchange(m_child, std::move(child));
    }
    std::optional<qint64> childPid() const
    {
        QMutexLocker lock(&m_childMutex);
        return m_child ? std::optional<qint64>(m_child->pid) : std::nullopt;
    }
    // Empties the slot only when it still holds this very child.
    bool clearChildIf(qint64 pid)
    {
        QMutexLocker lock(&m_childMutex);
        if (m_child && m_child->pid == pid) {
            m_child.reset();
            return true;
        }
        return false;
    }

    std::optional<QString> lastError() const
    {
        QMutexLocker lock(&m_errorMutex);
        return m_lastError;
    }
    void setLastError(std::optional<QString> error)
    {
        QMutexLocker lock(&m_errorMutex);
        m_lastError = std::move(error);
    }
    bool setLastErrorIfEmpty(const QString &error)
    {
        QMutexLocker lock(&m_errorMutex);
        // Test and store share one lock, so the first error stays and a later one gets false.
        if (m_lastError) {
            return false;
        }
        m_lastError = error;
        return true;
    }

    std::optional<quint32> tunPid() const
    {
        QMutexLocker lock(&m_tunMutex);
        return m_tunPid;
    }
    std::optional<quint32> takeTunPid()
    {
        QMutexLocker lock(&m_tunMutex);
        return std::exchange(m_tunPid, std::nullopt);
    }
    void setTunPid(std::optional<quint32> pid)
    {
        QMutexLocker lock(&m_tunMutex);
        m_tunPid = pid;
    }
    void clearTunPidIf(quint32 pid)
    {
        QMutexLocker lock(&m_tunMutex);
        // An empty optional equals no pid, so an empty slot is left as it is.
        if (m_tunPid == pid) {
            m_tunPid.reset();
        }
    }

private:
    mutable QMutex m_childMutex;
    std::optional<Child> m_child;
    mutable QMutex m_errorMutex;
    std::optional<QString> m_lastError;
    mutable QMutex m_tunMutex;
    std::optional<quint32> m_tunPid;
};

} // namespace vexil::engine
