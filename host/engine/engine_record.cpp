/*
 * Records which engine process was started and by whom, and uses that record to end an engine an
 * earlier run left behind. Processes are identified by id and start time together, because the
 * system reuses ids. endRecordedEngine() reads the record, leaves the engine alone while its
 * recorded owner still runs, and otherwise calls endEngine(), which verifies the process before it
 * sends SIGTERM and, if needed, SIGKILL. The record goes away once the engine has ended or turns
 * out not to be ours, and stays if the engine outlives the time limit.
 */
#include "engine_record.h"

#include "logging/logger.h"
#include "platform/platform.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef Q_OS_MACOS
#include <libproc.h>
#include <sys/proc.h>
#include <sys/proc_info.h>
#include <sys/sysctl.h>
#else
#include <sys/syscall.h>
#endif

namespace vexil::engine {

using logging::kTargetSingbox;

namespace {

// "pid starttime ownerpid ownerstarttime\n"; anything longer is not a record.
constexpr qsizetype kRecordLimit = 96;

Status failureFromErrno(int err)
{
    return Status::failure(platform::osErrorText(err));
}

#ifdef Q_OS_MACOS

std::optional<proc_bsdinfo> bsdInfo(qint64 pid)
{
    proc_bsdinfo info{};
    // The call returns the number of bytes it filled in, so anything but the full size means there
    // is no usable answer.
    if (::proc_pidinfo(int(pid), PROC_PIDTBSDINFO, 0, &info, PROC_PIDTBSDINFO_SIZE) != PROC_PIDTBSDINFO_SIZE) {
        return std::nullopt;
    }
    return info;
}

QByteArray executableOf(qint64 pid)
{
    char path[PROC_PIDPATHINFO_MAXSIZE];
    const int n = ::proc_pidpath(int(pid), path, sizeof path);
    return n > 0 ? QByteArray(path, n) : QByteArray();
}

// KERN_PROCARGS2 gives argc, the executable's path, padding, then argv.
QList<QByteArray> argumentsOf(qint64 pid)
{
    int argMax = 0;
    size_t size = sizeof argMax;
    int maxMib[] = {CTL_KERN, KERN_ARGMAX};
    if (::sysctl(maxMib, 2, &argMax, &size, nullptr, 0) != 0 || argMax <= int(sizeof(int))) {
        return {};
    }
    QByteArray buffer(argMax, '\0');
    int mib[] = {CTL_KERN, KERN_PROCARGS2, int(pid)};
    size = size_t(argMax);
    if (::sysctl(mib, 3, buffer.data(), &size, nullptr, 0) != 0 || size < sizeof(int)) {
        return {};
    }
    buffer.truncate(qsizetype(size));
    int argc = 0;
    std::memcpy(&argc, buffer.constData(), sizeof argc);
    // The search starts behind the argc integer and finds the end of the executable's path; the
    // loop below skips the zero bytes that pad it.
    qsizetype at = buffer.indexOf('\0', qsizetype(sizeof(int)));
    if (at < 0) {
        return {};
    }
    while (at < buffer.size() && buffer.at(at) == '\0') {
        ++at;
    }
    QList<QByteArray> args;
    // Stopping at argc matters because the environment strings follow argv in the same buffer and
    // must not be taken for arguments.
    while (args.size() < argc && at < buffer.size()) {
        qsizetype end = buffer.indexOf('\0', at);
        if (end < 0) {
            end = buffer.size();
        }
        args << buffer.mid(at, end - at);
        at = end + 1;
    }
    return args;
}

#else

QByteArray readProcFile(qint64 pid, const char *name)
{
    const QByteArray path = "/proc/" + QByteArray::number(pid) + '/' + name;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    QByteArray text;
    char chunk[4096];
    // Files under /proc do not report a useful size, so this reads until the end. It stops once
    // more than 1 MiB has been gathered, and an error midway returns what was read so far.
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0 || text.size() > (1 << 20)) {
            break;
        }
        text.append(chunk, n);
    }
    ::close(fd);
    return text;
}

QByteArray executableOf(qint64 pid)
{
    const QByteArray link = "/proc/" + QByteArray::number(pid) + "/exe";
    char target[PATH_MAX];
    // readlink() adds no terminating zero; only the returned length says where the path ends.
    const ssize_t n = ::readlink(link.constData(), target, sizeof target);
    return n > 0 ? QByteArray(target, n) : QByteArray();
}

QList<QByteArray> argumentsOf(qint64 pid)
{
    // The data ends in a zero byte, so the list has an empty last element: box, -D, /w and then an
    // empty one.
    return readProcFile(pid, "cmdline").split('\0');
}

#endif

// The process behind an id, held from before the checks until the signal, so
// that the signal reaches the process that was checked even if the id were
// handed on meanwhile (a pidfd on Linux; elsewhere the id alone, checked again
// just before).
class ProcessHandle {
public:
    explicit ProcessHandle(qint64 pid) : m_pid(pid)
    {
#if defined(SYS_pidfd_open)
        // A failed call leaves -1, and signal() and waitEnded() then fall back to the bare id.
        m_fd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
#endif
    }
    ~ProcessHandle()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    // A copy would close the same descriptor a second time.
    ProcessHandle(const ProcessHandle &) = delete;
    ProcessHandle &operator=(const ProcessHandle &) = delete;

    void signal(int sig) const
    {
#if defined(SYS_pidfd_send_signal)
        if (m_fd >= 0) {
            ::syscall(SYS_pidfd_send_signal, m_fd, sig, nullptr, 0);
            return;
        }
#endif
        ::kill(pid_t(m_pid), sig);
    }

    bool waitEnded(quint64 startTime, int ms) const
    {
        // A negative time is raised to 0, since -1 would make a deadline that never expires. With
        // 0 the state is still looked at once.
        const QDeadlineTimer deadline(std::max(ms, 0));
        if (m_fd >= 0) {
            pollfd ended{m_fd, POLLIN, 0};
            for (;;) {
                // The remaining time is computed anew on each pass, so interrupting signals do not
                // lengthen the wait. The descriptor becomes readable when the process ends; a
                // timeout gives 0 and so false.
                const int ready = ::poll(&ended, 1, int(deadline.remainingTime()));
                if (ready >= 0 || errno != EINTR) {
                    return ready > 0;
                }
            }
        }
        for (;;) {
            // No start time and a different one both count as ended, the latter because the id
            // then belongs to another process.
            if (runningSince(m_pid) != startTime) {
                return true;
            }
            if (deadline.hasExpired()) {
                return false;
            }
            QThread::msleep(10);
        }
    }

private:
    qint64 m_pid;
    int m_fd = -1;
};

} // namespace

#ifdef Q_OS_MACOS
std::optional<quint64> runningSince(qint64 pid)
{
    const std::optional<proc_bsdinfo> info = pid > 0 ? bsdInfo(pid) : std::nullopt;
    // A zombie has finished running and only waits to be reaped, so it counts as ended.
    if (!info || info->pbi_status == SZOMB) {
        return std::nullopt;
    }
    // Microseconds here, clock ticks since boot on Linux; the value is only good for comparing
    // with another from the same system.
    return quint64(info->pbi_start_tvsec) * 1000000u + quint64(info->pbi_start_tvusec);
}
#else
std::optional<quint64> runningSince(qint64 pid)
{
    if (pid <= 0) {
        return std::nullopt;
    }
    // The name in parentheses may hold spaces and parentheses of its own; the
    // fields after the last ')' start with the third, the state.
    const QByteArray stat = readProcFile(pid, "stat");
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0) {
        return std::nullopt;
    }
    // Skipping the parenthesis and the space puts the state at index 0, so field n sits at index n
    // - 3 and the start time, field 22, at 19. For "42 (a) b) S 1" the first field is S.
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    if (fields.size() < 20 || fields.at(0) == "Z" || fields.at(0) == "X") {
        return std::nullopt;
    }
    bool ok = false;
    const quint64 startTime = fields.at(19).toULongLong(&ok); // field 22
    return ok ? std::optional<quint64>(startTime) : std::nullopt;
}
#endif

bool isOurEngine(const EngineRecord &record, const EngineIdentity &ours)
{
    // Besides init, this keeps out 0 and negative ids, which kill() would take for whole groups of
    // processes.
    if (record.pid <= 1 || runningSince(record.pid) != record.startTime) {
        return false;
    }
    // The system reports the resolved path, so links in ours are resolved too. A missing file
    // gives an empty path, refused below, since it would otherwise equal an unreadable process's
    // empty path.
    const QByteArray executable = QFile::encodeName(QFileInfo(ours.executable).canonicalFilePath());
    const QByteArray running = executableOf(record.pid);
    // A program whose file an update replaced while it ran is listed as deleted.
    if (executable.isEmpty() || (running != executable && running != executable + " (deleted)")) {
        return false;
    }
    const QList<QByteArray> args = argumentsOf(record.pid);
    const QByteArray workDir = QFile::encodeName(ours.workDir);
    bool withOurWorkDir = false;
    // Looks for -D directly followed by our work directory, at any position. The bytes must match
    // exactly, so the directory has to be spelled as it was when the engine was started.
    for (qsizetype i = 0; i + 1 < args.size(); ++i) {
        withOurWorkDir = withOurWorkDir || (args.at(i) == "-D" && args.at(i + 1) == workDir);
    }
    // Once more: the id could have passed to a new process during the reads.
    return withOurWorkDir && runningSince(record.pid) == record.startTime;
}

// Writes a temporary file beside the record and renames it, so a reader finds either the old
// record or the new one. On failure the temporary file is removed and the old record stays.
Status EngineRecordFile::write(const EngineRecord &record) const
{
    const QByteArray path = QFile::encodeName(m_path);
    const QByteArray temporary = path + ".new";
    ::unlink(temporary.constData()); // a crash's leftover, or a link put in its place
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return failureFromErrno(errno);
    }
    const QByteArray text = QByteArray::number(record.pid) + ' ' + QByteArray::number(record.startTime) + ' '
        + QByteArray::number(record.ownerPid) + ' ' + QByteArray::number(record.ownerStartTime) + '\n';
    int err = 0;
    // The mode given to open() is reduced by the umask; fchmod() sets it to exactly 0600.
    if (::fchmod(fd, 0600) != 0 || ::write(fd, text.constData(), size_t(text.size())) != text.size()) {
        err = errno;
    }
    if (::close(fd) != 0 && err == 0) {
        err = errno;
    }
    // The rename replaces whatever has the name, a symbolic link too, without following it.
    if (err == 0 && ::rename(temporary.constData(), path.constData()) != 0) {
        err = errno;
    }
    if (err != 0) {
        ::unlink(temporary.constData());
        return failureFromErrno(err);
    }
    return success();
}

std::optional<EngineRecord> EngineRecordFile::read(bool *present) const
{
    if (present) {
        *present = false;
    }
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Only a name that does not exist counts as absent. A symbolic link, refused by
        // O_NOFOLLOW, is reported as present, so the caller can remove it.
        if (present) {
            *present = errno != ENOENT;
        }
        return std::nullopt;
    }
    if (present) {
        *present = true;
    }
    struct stat st {};
    // The extra byte reveals files that are too long: reading 97 bytes exceeds the limit of 96.
    // Four numbers of 20 characters with their separators need 84.
    char text[kRecordLimit + 1];
    ssize_t n = -1;
    // The checks use the open descriptor, so they apply to the very file that is read. Any group
    // or other permission refuses it: 0640 & 077 leaves 040.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0) {
        n = ::read(fd, text, sizeof text);
    }
    ::close(fd);
    if (n <= 0 || n > kRecordLimit) {
        return std::nullopt;
    }
    const QList<QByteArray> fields = QByteArray(text, n).trimmed().split(' ');
    if (fields.size() != 4) {
        return std::nullopt;
    }
    bool ok[4] = {};
    const EngineRecord record{fields.at(0).toLongLong(&ok[0]), fields.at(1).toULongLong(&ok[1]),
                              fields.at(2).toLongLong(&ok[2]), fields.at(3).toULongLong(&ok[3])};
    if (!ok[0] || !ok[1] || !ok[2] || !ok[3] || record.pid <= 1) {
        return std::nullopt;
    }
    return record;
}

void EngineRecordFile::remove() const
{
    ::unlink(QFile::encodeName(m_path).constData());
}

void EngineRecordFile::removeIf(qint64 pid) const
{
    // The record is read again so that one written meanwhile for another process is kept.
    if (const std::optional<EngineRecord> record = read(); record && record->pid == pid) {
        remove();
    }
}

EngineEnd endEngine(const EngineRecord &record, const EngineIdentity &ours, int graceMs, int limitMs)
{
    // Must be opened before isOurEngine() runs, so that the check and the signals concern the same
    // process.
    const ProcessHandle process(record.pid);
    if (!isOurEngine(record, ours)) {
        return EngineEnd::Dropped;
    }
    // One limit covers both waits. With a grace of 3000 and a limit of 5000, SIGTERM gets up to
    // 3000 ms and SIGKILL what is left, at least about 2000.
    const QDeadlineTimer deadline(limitMs);
    process.signal(SIGTERM);
    if (process.waitEnded(record.startTime, std::min(graceMs, limitMs))) {
        return EngineEnd::Ended;
    }
    process.signal(SIGKILL);
    return process.waitEnded(record.startTime, int(deadline.remainingTime())) ? EngineEnd::Ended : EngineEnd::StillRunning;
}

EngineEndReport endRecordedEngine(const EngineRecordFile &file, const EngineIdentity &ours,
                                  std::optional<qint64> keepPid, int graceMs, int limitMs)
{
    bool present = false;
    const std::optional<EngineRecord> record = file.read(&present);
    if (!record) {
        if (!present) {
            return {};
        }
        // Something has the name but is not a valid record, so it is cleared away and reported
        // without a process id.
        file.remove();
        logging::warn(kTargetSingbox, QStringLiteral("dropped ") + file.path() + QStringLiteral(": not an engine record of this user"));
        return {EngineEnd::Dropped, 0};
    }
    // An empty keepPid equals no id, so nothing is spared then.
    if (keepPid == record->pid) {
        return {};
    }
    const QString pid = QString::number(record->pid);
    // This process is always running, so its own records must not count as held by a live owner.
    // Comparing start times keeps a reused owner id from protecting the engine.
    if (record->ownerPid != qint64(::getpid()) && record->ownerPid > 1
        && runningSince(record->ownerPid) == record->ownerStartTime) {
        logging::info(kTargetSingbox, QStringLiteral("left sing-box pid=") + pid + QStringLiteral(" alone: pid ")
                                          + QString::number(record->ownerPid) + QStringLiteral(", which started it, still runs"));
        return {EngineEnd::OwnerRuns, record->pid};
    }
    const EngineEnd end = endEngine(*record, ours, graceMs, limitMs);
    switch (end) {
    case EngineEnd::Dropped:
        file.removeIf(record->pid);
        logging::info(kTargetSingbox, QStringLiteral("dropped the engine record: pid ") + pid
                                          + QStringLiteral(" no longer runs this program's engine"));
        break;
    case EngineEnd::Ended:
        file.removeIf(record->pid);
        logging::info(kTargetSingbox, QStringLiteral("ended sing-box pid=") + pid + QStringLiteral(" that an earlier run left running"));
        break;
    // The record is kept here, so a later call can find the engine and try again.
    case EngineEnd::StillRunning:
        logging::warn(kTargetSingbox, QStringLiteral("sing-box pid=") + pid
                                          + QStringLiteral(" that an earlier run left running did not end in time"));
        break;
    // endEngine() returns neither of these; they are listed to complete the switch.
    case EngineEnd::NoRecord:
    case EngineEnd::OwnerRuns:
        break;
    }
    return {end, record->pid};
}

} // namespace vexil::engine
