#pragma once

#include "platform/result.h"

#include <QString>

#include <optional>

namespace vexil::engine {

// The engine this program started, told apart from every other process even by
// a later run after a crash: a process id alone is reused, the id with the time
// the system started that process is not. The run that started it is kept the
// same way: while that run goes on, its engine is nobody's leftover.
struct EngineRecord {
    qint64 pid = 0;
    quint64 startTime = 0; // Linux: clock ticks after boot; macOS: microseconds since the epoch
    qint64 ownerPid = 0;
    quint64 ownerStartTime = 0;

    bool operator==(const EngineRecord &) const = default;
};

// When the process that has this id now was started, or none when no live
// process has it (a zombie no longer runs anything).
std::optional<quint64> runningSince(qint64 pid);

// What only our engine is: our executable, run with our work directory as its -D argument.
struct EngineIdentity {
    QString executable;
    QString workDir;
};

// Whether the record still names a live process of ours.
bool isOurEngine(const EngineRecord &record, const EngineIdentity &ours);

// The record in the work directory. It names a process that may be killed, so
// it is written whole or not at all, owner-only, and never read or written
// through a symbolic link.
class EngineRecordFile {
public:
    explicit EngineRecordFile(QString path) : m_path(std::move(path)) {}
    const QString &path() const { return m_path; }

    Status write(const EngineRecord &record) const;
    // None unless the file is a plain owner-only file of this user that holds
    // one record. `present` tells a missing file from one that is not a record.
    std::optional<EngineRecord> read(bool *present = nullptr) const;
    void remove() const;
    // Removes the record only while it still names this process.
    void removeIf(qint64 pid) const;

private:
    QString m_path;
};

enum class EngineEnd {
    NoRecord,     // nothing was recorded, or the engine is the one running now
    OwnerRuns,    // the run that started it still goes (another client): left alone
    Dropped,      // the record named no engine of ours: removed, nothing signalled
    Ended,        // our engine was running and has ended
    StillRunning, // our engine was signalled and has not ended in time
};

struct EngineEndReport {
    EngineEnd outcome = EngineEnd::NoRecord;
    qint64 pid = 0;
};

// Ends the process the record names when it is still our engine: SIGTERM, then
// SIGKILL after `graceMs`, waiting for its end at most `limitMs` in all.
// Blocking. Anything else is left alone.
EngineEnd endEngine(const EngineRecord &record, const EngineIdentity &ours, int graceMs, int limitMs);

// The whole step for an engine an earlier run left behind: reads the record,
// ends what it names unless that is `keepPid` (the engine running now) or its
// run still goes, and drops the record unless the engine outlived the wait.
EngineEndReport endRecordedEngine(const EngineRecordFile &file, const EngineIdentity &ours,
                                  std::optional<qint64> keepPid, int graceMs, int limitMs);

} // namespace vexil::engine
