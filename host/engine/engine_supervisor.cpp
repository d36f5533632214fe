/*
 * Runs the sing-box engine as a child process and keeps one slot for it in `m_state`, which start,
 * stop, status and the output monitor share. A start first stops what runs, waits for the ports
 * where something was stopped, checks the configuration and the binary's release, and then
 * launches in ordinary or TUN mode. Taking a child out of the slot before killing it is how a
 * wanted end is told from a lost engine when its exit is handled. A record file in the work
 * directory follows the ordinary engine's life, so that a later run can end one left by a crash.
 * `writeConfig()` has to come before the first `start()`, which refuses to go on without
 * config.json.
 */
#include "engine_supervisor.h"
#include "engine_version.h"

#include "logging/logger.h"
#include "platform/blocking_pools.h"
#include "platform/process_runner.h"
#include "platform/program_layout.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QtConcurrent>

#include <QCoroFuture>
#include <QCoroProcess>
#include <QCoroTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vexil::engine {

using namespace std::chrono_literals;
using logging::kTargetSingbox;

namespace {

// Each name serves twice: as the file below "rules/" in the resource folder and as the copy's name
// in the work directory.
const QStringList kRuleSets = {QStringLiteral("geosite-cn.srs"), QStringLiteral("geoip-cn.srs"),
                               QStringLiteral("geosite-geolocation-!cn.srs")};

// The engine of a crashed run gets time to close its files before it is killed;
// at the exit there is less time to give.
constexpr int kLeftoverGraceMs = 1000;
// The limit counts from the first signal and includes the grace: after 1000 ms of SIGTERM, 2000 ms
// remain for the end that SIGKILL brings.
constexpr int kLeftoverLimitMs = 3000;
constexpr int kExitGraceMs = 500;
constexpr int kExitLimitMs = 1000;

// Writing, dropping and looking up the record all take the path from here; a second spelling
// elsewhere would leave records that nobody finds.
QString recordPath(const QString &workDir)
{
    return QDir(workDir).filePath(QStringLiteral("engine.pid"));
}

// The text of a log line at FATAL or ERROR level without its time, level and
// colour ("FATAL[0000] start service: ..." gives "start service: ..."),
// or none for any other line.
std::optional<QString> failureText(const QString &line)
{
    // Colour codes go first, as the pattern below is anchored at the line's start and an escape
    // sequence there would keep it from matching.
    static const QRegularExpression colour(QStringLiteral("\\x1b\\[[0-9;]*m"));
    static const QRegularExpression record(
        QStringLiteral("^(?:[+-]\\d{4} \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} )?(?:FATAL|ERROR)(?:\\[\\d+\\])?\\s+(.+)$"));
    QString plain = line;
    plain.remove(colour);
    const QRegularExpressionMatch match = record.match(plain);
    return match.hasMatch() ? std::optional<QString>(match.captured(1)) : std::nullopt;
}

// Tries to listen on 127.0.0.1:port the way the engine will; the error is errno's.
Status probeListen(quint16 port)
{
    // The descriptor is close-on-exec, so an engine launched meanwhile cannot inherit the socket
    // and hold the port itself.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return Status::failure(platform::osErrorText(errno));
    }
    // With SO_REUSEADDR, connections of the old engine that linger in TIME_WAIT do not make the
    // port look taken, while a live listener still does.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Status result = success();
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) {
        // The error text is made before `close()`, which may change errno.
        result = Status::failure(platform::osErrorText(errno));
    }
    ::close(fd);
    return result;
}

// Splits what arrived into whole lines; the rest waits for more (or the end).
QList<QByteArray> takeLines(QByteArray &buffer, bool flush)
{
    // Works on bytes, not text: a UTF-8 character cut in two by a read stays in the buffer until
    // its line is whole. "a\nb\nc" gives "a" and "b" and leaves "c", which comes out as a line
    // only with `flush`.
    QList<QByteArray> lines;
    qsizetype start = 0;
    for (qsizetype nl = buffer.indexOf('\n'); nl >= 0; nl = buffer.indexOf('\n', start)) {
        lines << buffer.mid(start, nl - start);
        start = nl + 1;
    }
    buffer.remove(0, start);
    if (flush && !buffer.isEmpty()) {
        lines << buffer;
        buffer.clear();
    }
    return lines;
}

// Strips only the end, which also drops the "\r" of a CRLF; leading indentation stays. A line of
// nothing but blanks becomes empty, and the monitor skips it.
QString cutLine(const QByteArray &raw)
{
    QString line = QString::fromUtf8(raw);
    qsizetype end = line.size();
    while (end > 0 && line.at(end - 1).isSpace()) {
        --end;
    }
    line.truncate(end);
    return line;
}

} // namespace

// 2 gives "Some(2)". The monitor passes no code for an engine that a signal ended, which gives
// "None".
QString exitCodeText(std::optional<int> code)
{
    return code ? QStringLiteral("Some(%1)").arg(*code) : QStringLiteral("None");
}

bool pidAlive(qint64 pid)
{
    // `kill()` takes 0 as the caller's own process group and negative values as other groups, so
    // such an id could pass for a live process.
    if (pid <= 0) {
        return false;
    }
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

EngineEnvironment defaultEngineEnvironment(const platform::Paths &paths)
{
    const platform::ProgramLayout layout = platform::programLayout(QCoreApplication::applicationDirPath());
    // The values are matched to the fields by position, so a field added or moved in
    // EngineEnvironment has to be followed here. The fields after `hostPid` keep their defaults.
    EngineEnvironment env{paths, platform::SystemTools{}, layout.engineDir, layout.resourceDir, 9090, 15490,
                          [] { return uint(::geteuid()); },
                          [] { return QCoreApplication::applicationPid(); }};
    return env;
}

EngineSupervisor::EngineSupervisor(EngineEnvironment env, QObject *parent)
    : QObject(parent), m_env(std::move(env))
{
    // A caller may leave the two functions unset; calling an empty std::function throws, so both
    // are filled in before anything uses them.
    if (!m_env.effectiveUid) {
        m_env.effectiveUid = [] { return uint(::geteuid()); };
    }
    if (!m_env.hostPid) {
        m_env.hostPid = [] { return QCoreApplication::applicationPid(); };
    }
    connect(&m_logCheck, &QTimer::timeout, this, &EngineSupervisor::checkEngineLog);
}

// The QProcess objects are children of this one and go with it, and Qt kills a process whose
// QProcess is destroyed. The gentler end with a grace time is `endEnginesAtExit()`, which has to
// run before.
EngineSupervisor::~EngineSupervisor() = default;

// The path is not cached: each call goes through `makePrivateDir()` again, and a failure of either
// step is the caller's to check before building a path from the result.
Result<QString> EngineSupervisor::workDir() const
{
    const Result<QString> dir = m_env.paths.appDataDir();
    if (!dir) {
        return dir;
    }
    if (const Status made = platform::makePrivateDir(*dir); !made) {
        return Result<QString>::failure(made.error());
    }
    return dir;
}

Status EngineSupervisor::ensureCnRuleSets()
{
    const Result<QString> dir = workDir();
    if (!dir) {
        return Status::failure(dir.error());
    }
    for (const QString &name : kRuleSets) {
        const QString target = QDir(*dir).filePath(name);
        // `exists()` follows links and is false for a dangling one, so the link itself is asked
        // about too and left as it is.
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) {
            continue; // never replaced, not even by a newer shipped file
        }
        const QString source = QDir(m_env.resourceDir).filePath(QStringLiteral("rules/") + name);
        // A rule set that was not shipped is skipped without an error. The check for an empty
        // folder matters because QDir would take it as the current directory.
        if (m_env.resourceDir.isEmpty() || !QFileInfo(source).isFile()) {
            continue;
        }
        QFile in(source);
        // A failed copy ends the loop. Files copied before it stay, and the next call passes over
        // them because they exist.
        if (!in.copy(target)) {
            return Status::failure(in.errorString());
        }
        // A copy keeps the shipped file's mode; the data folder's files are owner-only.
        QFile copied(target);
        if (!copied.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            return Status::failure(copied.errorString());
        }
        logging::info(kTargetSingbox, QStringLiteral("copied rule set ") + name + QStringLiteral(" to ") + target);
    }
    return success();
}

Result<QString> EngineSupervisor::writeConfig(const QByteArray &configJson)
{
    const Result<QString> dir = workDir();
    if (!dir) {
        return dir;
    }
    // Rule sets come first, so a failure there leaves the earlier config.json untouched.
    if (const Status rules = ensureCnRuleSets(); !rules) {
        return Result<QString>::failure(rules.error());
    }
    const QString path = QDir(*dir).filePath(QStringLiteral("config.json"));
    // QSaveFile writes to a temporary file and renames it on `commit()`: on failure the old
    // configuration stays whole. The permissions are set on that temporary file before any
    // credentials are in it.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return Result<QString>::failure(file.errorString());
    }
    // The configuration carries the lines' credentials.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(configJson) != configJson.size() || !file.commit()) {
        return Result<QString>::failure(file.errorString());
    }
    logging::info(kTargetSingbox, QStringLiteral("sing-box config written to ") + path);
    return path;
}

QCoro::Task<Status> EngineSupervisor::start(bool tunMode)
{
    auto stopping = stopInternal();
    // True means that an engine was ended or signalled. The steps inside run in this order because
    // a killed process holds its sockets until it is gone.
    if (co_await stopping) {
        // An engine that just ended may hold its ports a moment longer; a
        // first start has nothing to wait for.
        auto exited = waitForKilledChildren();
        co_await exited;
        auto released = waitForLocalPortsReleased();
        if (const Status ports = co_await released; !ports) {
            co_return ports;
        }
    }
    const Result<QString> dir = workDir();
    if (!dir) {
        co_return Status::failure(dir.error());
    }
    // Checked after the stop, so a start refused here or below leaves no earlier engine running.
    if (!QFileInfo::exists(QDir(*dir).filePath(QStringLiteral("config.json")))) {
        co_return Status::failure(QStringLiteral("config.json not found; call write_singbox_config first"));
    }
    // A missing binary is not reported here; `startOrdinary()` has its own message for that. An
    // empty text from `unsupportedEngineText()` means the release is accepted.
    if (const QString exe = QDir(m_env.engineDir).filePath(QStringLiteral("sing-box")); QFileInfo(exe).isFile()) {
        auto asking = engineReleaseOf(exe);
        if (const QString refusal = unsupportedEngineText(co_await asking); !refusal.isEmpty()) {
            co_return Status::failure(refusal);
        }
    }
    auto starting = tunMode ? startTun(*dir) : startOrdinary(*dir);
    co_return co_await starting;
}

// `dir` is taken by value because a coroutine's parameters live in its frame: a reference could
// dangle once the caller goes on while this one is suspended.
QCoro::Task<Status> EngineSupervisor::startOrdinary(QString dir)
{
    // After a TUN session the root engine's log and cache are root's; the
    // user's engine would stop at "open box.log: permission denied".
    removeForeignRuntimeFiles(dir);
    keepEngineLog(true);
    // Needed although `start()` may have waited: it skips the wait when nothing was stopped, and
    // another program can hold a port. Free ports cost one probe each.
    auto portWait = waitForLocalPortsReleased();
    if (const Status ports = co_await portWait; !ports) {
        co_return ports;
    }
    const QString exe = QDir(m_env.engineDir).filePath(QStringLiteral("sing-box"));
    const QFileInfo exeInfo(exe);
    if (!exeInfo.isFile()) {
        co_return Status::failure(QStringLiteral("sidecar not found: ") + exe + QStringLiteral(" does not exist"));
    }
    if (!exeInfo.isExecutable()) {
        co_return Status::failure(QStringLiteral("sidecar not found: ") + exe + QStringLiteral(" is not executable"));
    }

    auto *process = new QProcess(this);
    process->setProgram(exe);
    // The executable and the -D directory are the marks by which a later run knows this engine;
    // they have to stay equal to what `identity()` gives.
    process->setArguments({QStringLiteral("run"), QStringLiteral("-c"),
                           QDir(dir).filePath(QStringLiteral("config.json")), QStringLiteral("-D"), dir});
    // The channels are kept apart because the monitor treats them differently: stdout is logged as
    // info, stderr as a warning and searched for error hints.
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->start();
    auto waitStarted = qCoro(process).waitForStarted();
    // Nothing has been recorded or put in the slot yet, so a failed spawn has only the process
    // object to give up.
    if (!co_await waitStarted) {
        const QString reason = process->errorString();
        process->deleteLater();
        co_return Status::failure(QStringLiteral("failed to spawn sing-box: ") + reason);
    }
    const qint64 pid = process->processId();
    // Recorded as soon as the id is known, so a crash of this program soon after still leaves a
    // trace of the engine. The file holds one record: with overlapping starts it names the later
    // engine, and `m_replaced` is what still leads to the earlier one.
    recordEngine(dir, pid);
    // A process still in the slot from an overlapping start is kept for the
    // next stop to end.
    if (std::optional<SingboxState::Child> replaced = m_state.putChild({process, pid})) {
        m_replaced.append(replaced->process);
    }
    // Both texts belong to the previous engine. An old error left here would also keep
    // `recordExitHint()` from storing the new one, as that fills only an empty place.
    m_state.setLastError(std::nullopt);
    m_fatalLine.clear();
    logging::info(kTargetSingbox, QStringLiteral("sing-box started pid=") + QString::number(pid));
    monitor(process, pid);
    watchEngineLog();
    co_return success();
}

// The buffers and the last failure are shared pointers because the handlers outlive this call and
// work on the same data. They belong to one process, so overlapping engines do not mix their
// lines.
void EngineSupervisor::monitor(QProcess *process, qint64 pid)
{
    auto outBuffer = std::make_shared<QByteArray>();
    auto errBuffer = std::make_shared<QByteArray>();
    auto lastFailure = std::make_shared<QString>();
    const auto drain = [this, process, outBuffer, errBuffer, lastFailure](bool flush) {
        *outBuffer += process->readAllStandardOutput();
        for (const QByteArray &raw : takeLines(*outBuffer, flush)) {
            // `value_or` below keeps the earlier text when a line is no failure, so the last FATAL
            // or ERROR line wins, however many ordinary lines follow it.
            const QString line = cutLine(raw);
            if (!line.isEmpty()) {
                logging::info(kTargetSingbox, QStringLiteral("[sing-box] ") + line);
                *lastFailure = failureText(line).value_or(*lastFailure);
            }
        }
        *errBuffer += process->readAllStandardError();
        for (const QByteArray &raw : takeLines(*errBuffer, flush)) {
            const QString line = cutLine(raw);
            if (!line.isEmpty()) {
                logging::warn(kTargetSingbox, QStringLiteral("[sing-box] ") + line);
                recordStderrHint(line);
                // This keeps the whole line with its level for the stored error, whereas
                // `lastFailure` holds the text without that prefix for the signal.
                if (line.contains(QLatin1StringView("FATAL"))) {
                    m_fatalLine = line;
                }
                *lastFailure = failureText(line).value_or(*lastFailure);
            }
        }
    };
    connect(process, &QProcess::readyReadStandardOutput, this, [drain] { drain(false); });
    connect(process, &QProcess::readyReadStandardError, this, [drain] { drain(false); });
    connect(process, &QProcess::finished, this,
            [this, process, pid, drain, lastFailure](int exitCode, QProcess::ExitStatus exitStatus) {
                // The flush comes first: an engine often dies on a line without a newline, and the
                // hint and the reason below need that line.
                drain(true);
                const std::optional<int> code =
                    exitStatus == QProcess::NormalExit ? std::optional<int>(exitCode) : std::nullopt;
                logging::warn(kTargetSingbox, QStringLiteral("sing-box exited code=") + exitCodeText(code));
                // Still in the slot: nobody stopped it, the connection is gone.
                const bool unasked = m_state.clearChildIf(pid);
                // Has to run before the reason is chosen, which falls back on the last error. That
                // gives three choices in turn: the engine's own failure line, the stored error,
                // the bare exit code.
                recordExitHint(code);
                // Removes the record only if it names this pid, so the record of an engine started
                // meanwhile survives a late exit.
                forgetEngine(pid);
                process->deleteLater();
                if (unasked) {
                    QString reason = *lastFailure;
                    if (reason.isEmpty()) {
                        reason = m_state.lastError().value_or(QStringLiteral("sing-box 异常退出 code=") + exitCodeText(code));
                    }
                    emit engineExited(pid, reason);
                }
                // Comes last, when the slot, the record and the last error are already up to date
                // for whoever listens.
                emit childFinished(pid, code);
            });
}

void EngineSupervisor::recordStderrHint(const QString &line)
{
    // Matching ignores case. "Open box.log: Permission denied" counts as well as a TUN message,
    // while "tun" alone does not: it needs "failed" in the same line.
    const QString lower = line.toLower();
    const bool permission = lower.contains(QLatin1StringView("operation not permitted"))
        || lower.contains(QLatin1StringView("permission denied"))
        || lower.contains(QLatin1StringView("cannot create tun"))
        || lower.contains(QLatin1StringView("configure tun interface"))
        || (lower.contains(QLatin1StringView("tun")) && lower.contains(QLatin1StringView("failed")));
    if (!permission) {
        return;
    }
    const QString text = QStringLiteral("sing-box TUN/权限失败: ") + line;
    logging::error(kTargetSingbox, text);
    // Overwrites an earlier error, so the latest permission line stands, and the exit hint that
    // follows does not replace it.
    m_state.setLastError(text);
}

void EngineSupervisor::recordExitHint(std::optional<int> code)
{
    // No code means a signal ended the engine, as our own kill does; neither that nor a clean exit
    // is stored as an error.
    if (!code || *code == 0) {
        return;
    }
    // The engine's own last words say what the user can act on ("unknown field",
    // "address already in use"); the exit code alone says nothing.
    QString text = QStringLiteral("sing-box 异常退出 code=") + exitCodeText(code);
    // Exit code 1 after "FATAL[0000] start service: x" gives "sing-box 异常退出 code=Some(1):
    // FATAL[0000] start service: x".
    if (!m_fatalLine.isEmpty()) {
        text += QStringLiteral(": ") + m_fatalLine;
    }
    if (m_state.setLastErrorIfEmpty(text)) {
        logging::error(kTargetSingbox, text);
    }
}

QCoro::Task<Status> EngineSupervisor::waitForLocalPortsReleased()
{
    // One deadline for both ports together, not one each: if the first is free after 4 s, the
    // second has 1 s left. As the probe comes before the deadline check, a port is tried at least
    // once even when no time remains.
    const QDeadlineTimer deadline(5000);
    for (const quint16 port : {m_env.controllerPort, m_env.mixedPort}) {
        for (;;) {
            const Status free = probeListen(port);
            if (free) {
                break;
            }
            if (deadline.hasExpired()) {
                logging::warn(kTargetSingbox, QStringLiteral("wait_for_local_ports_released: 127.0.0.1:%1 still occupied: %2")
                                                  .arg(port)
                                                  .arg(free.error()));
                co_return Status::failure(QStringLiteral("端口 127.0.0.1:%1 仍被占用（%2），请稍后重试").arg(port).arg(free.error()));
            }
            // Suspends only this coroutine; the event loop keeps running, so exits and engine
            // output are still handled between probes.
            co_await QCoro::sleepFor(200ms);
        }
    }
    co_return success();
}

QCoro::Task<bool> EngineSupervisor::stopInternal()
{
    bool ended = false;
    // `takeChild()` empties the slot before the kill. The exit handler then finds no child with
    // this pid and does not report the engine as lost.
    if (auto child = m_state.takeChild()) {
        if (child->process && child->process->state() != QProcess::NotRunning) {
            child->process->kill();
            // `kill()` does not wait, so the process is noted for `waitForKilledChildren()`.
            m_killed.append(child->process);
            ended = true;
        }
        forgetEngine(child->pid);
    }
    // The call stands left of `||` on purpose: the other way round, a child already ended would
    // skip it and leave the replaced engines running.
    ended = endReplacedChildren() || ended;
    if (const auto tunPid = m_state.takeTunPid()) {
        auto stopping = stopTun(*tunPid);
        co_await stopping;
        ended = true;
    }
    const Result<QString> dir = workDir();
    // The link test catches a dangling symbolic link, for which `exists()` is false, so that it
    // too reaches the record handling.
    const QFileInfo record(dir ? recordPath(*dir) : QString());
    if (dir && (record.exists() || record.isSymLink())) {
        // What is still recorded is not the child just stopped: an engine that
        // a crashed run left, ended off the event loop as it takes a while.
        const EngineRecordFile file(record.filePath());
        // The job gets copies and touches no member from the pool's thread. `keep` is read here on
        // the event loop: a start that overlapped the waits above may have filled the slot, and
        // its engine must not be taken for a leftover.
        const QFuture<EngineEndReport> job = QtConcurrent::run(
            platform::blockingPool(platform::BlockingPool::SystemTools),
            [file, ours = identity(*dir), keep = m_state.childPid()] {
                return endRecordedEngine(file, ours, keep, kLeftoverGraceMs, kLeftoverLimitMs);
            });
        const EngineEndReport leftover = co_await job;
        // StillRunning counts as well, since that engine may yet hold the ports and the caller has
        // to wait for them.
        ended = ended || leftover.outcome == EngineEnd::Ended || leftover.outcome == EngineEnd::StillRunning;
    }
    co_return ended;
}

QCoro::Task<> EngineSupervisor::stop()
{
    auto stopping = stopInternal();
    co_await stopping;
    m_killed.clear(); // nobody waits for their end here
    logging::info(kTargetSingbox, QStringLiteral("sing-box stopped"));
}

bool EngineSupervisor::endReplacedChildren()
{
    bool ended = false;
    // The list is emptied before it is walked. An engine that ended by itself has had its object
    // deleted, which leaves a null QPointer here, so it is passed over.
    for (const QPointer<QProcess> &process : std::exchange(m_replaced, {})) {
        if (process && process->state() != QProcess::NotRunning) {
            process->kill();
            m_killed.append(process);
            ended = true;
        }
    }
    return ended;
}

// A killed child is gone within moments, and its sockets with it: waiting for
// its end spares the port probe a retry.
QCoro::Task<> EngineSupervisor::waitForKilledChildren()
{
    const QList<QPointer<QProcess>> killed = std::exchange(m_killed, {});
    const auto running = [&killed] {
        return std::any_of(killed.begin(), killed.end(), [](const QPointer<QProcess> &process) {
            return process && process->state() != QProcess::NotRunning;
        });
    };
    // Gives up silently after a second; the port wait that follows in `start()` decides whether
    // the new engine can go ahead.
    const QDeadlineTimer deadline(1000);
    while (running() && !deadline.hasExpired()) {
        co_await QCoro::sleepFor(5ms);
    }
}

// Does on the calling thread what `stopInternal()` hands to the pool, sparing the engine in the
// slot. Without a work directory the report is the default one: NoRecord, pid 0.
EngineEndReport EngineSupervisor::endLeftoverEngine()
{
    const Result<QString> dir = workDir();
    if (!dir) {
        return {};
    }
    return endRecordedEngine(EngineRecordFile(recordPath(*dir)), identity(*dir), m_state.childPid(), kLeftoverGraceMs,
                             kLeftoverLimitMs);
}

void EngineSupervisor::endEnginesAtExit()
{
    // Out of the slot first: an engine that ends now was stopped, not lost.
    // Every engine this supervisor spawned is a child object of it, also one
    // whose start is still under way.
    m_state.takeChild();
    m_replaced.clear();
    QList<std::pair<QProcess *, qint64>> running;
    for (QProcess *process : findChildren<QProcess *>(Qt::FindDirectChildrenOnly)) {
        if (process->state() != QProcess::NotRunning) {
            // The pid is saved now because `processId()` is 0 once the process has ended, and the
            // record is dropped by pid afterwards.
            running.append({process, process->processId()});
            process->terminate();
        }
    }
    // All engines have their SIGTERM by now and share this grace: if the first takes 300 ms, the
    // next has 200 ms left, and once it is spent the rest are killed after a wait of 0. The lower
    // bound matters because `waitForFinished()` takes a negative time as no limit.
    const QDeadlineTimer grace(kExitGraceMs);
    for (const auto &[process, pid] : running) {
        if (!process->waitForFinished(int(std::max<qint64>(grace.remainingTime(), 0)))) {
            process->kill();
            process->waitForFinished(kExitLimitMs - kExitGraceMs);
        }
        forgetEngine(pid);
    }
    if (const Result<QString> dir = workDir()) {
        // Deals with a record that the loop did not remove, for example one from an earlier run.
        // With the slot emptied there is no pid to spare.
        endRecordedEngine(EngineRecordFile(recordPath(*dir)), identity(*dir), std::nullopt, kExitGraceMs, kExitLimitMs);
    }
}

EngineIdentity EngineSupervisor::identity(const QString &workDir) const
{
    return {QDir(m_env.engineDir).filePath(QStringLiteral("sing-box")), workDir};
}

void EngineSupervisor::recordEngine(const QString &workDir, qint64 pid)
{
    const std::optional<quint64> since = runningSince(pid);
    if (!since) {
        return; // ended already: nothing a later run could find
    }
    // The owner is the real process, not `m_env.hostPid`, which the environment can replace.
    const qint64 self = ::getpid();
    const EngineRecordFile file(recordPath(workDir));
    // The braces follow EngineRecord's field order: engine pid and start time, then owner pid and
    // start time, 0 if that cannot be read. A failed write only warns: the engine is already
    // running and stays usable.
    if (const Status written = file.write({pid, *since, self, runningSince(self).value_or(0)}); !written) {
        logging::warn(kTargetSingbox, QStringLiteral("cannot record the engine in ") + file.path() + QStringLiteral(": ")
                                          + written.error());
    }
}

void EngineSupervisor::forgetEngine(qint64 pid)
{
    if (const Result<QString> dir = workDir()) {
        EngineRecordFile(recordPath(*dir)).removeIf(pid);
    }
}

SingboxStatus EngineSupervisor::status()
{
    SingboxStatus status;
    status.lastError = m_state.lastError();
    if (const auto pid = m_state.childPid()) {
        status.running = true;
        status.pid = *pid;
    } else if (const auto tunPid = m_state.tunPid()) {
        // An ordinary child leaves the slot through its exit handler, but the TUN engine's pid is
        // probed at each poll. A dead one is cleared here, which is why asking for the status can
        // change the state.
        if (pidAlive(*tunPid)) {
            status.running = true;
            status.pid = *tunPid;
        } else {
            m_state.clearTunPidIf(*tunPid);
        }
    }
    return status;
}

void EngineSupervisor::resetLogFiles()
{
    const Result<QString> dir = workDir();
    if (!dir) {
        return;
    }
    for (const QString &name : {QStringLiteral("box.log"), QStringLiteral("singbox-tun.log")}) {
        const QString path = QDir(*dir).filePath(name);
        QFile file(path);
        // A missing log is no error, and a failed removal only warns, so the second file still
        // gets its turn.
        if (file.exists() && !file.remove()) {
            logging::warn(kTargetSingbox, QStringLiteral("reset sing-box log: delete ") + path + QStringLiteral(": ")
                                              + file.errorString());
        }
    }
}

// The handlers keep `this`, so the supervisor has to live as long as commands can arrive.
void EngineSupervisor::registerCommands(commands::HostCommands &commands)
{
    using commands::CommandReply;
    using commands::Json;
    commands.setHandler(QStringLiteral("write_singbox_config"), commands::immediate([this](const Json &args) {
        const auto path = writeConfig(QByteArray::fromStdString(args.at("configJson").get<std::string>()));
        return path ? CommandReply::success(path->toStdString()) : CommandReply::failure(path.error());
    }));
    commands.setHandler(QStringLiteral("start_singbox"), [this](Json args) -> QCoro::Task<CommandReply> {
        const bool tunMode = args.at("tunMode").get<bool>();
        auto task = start(tunMode);
        const Status started = co_await task;
        co_return started ? CommandReply::success() : CommandReply::failure(started.error());
    });
    commands.setHandler(QStringLiteral("stop_singbox"), [this](Json) -> QCoro::Task<CommandReply> {
        auto task = stop();
        co_await task;
        co_return CommandReply::success();
    });
    // The release rides along so that the UI builds for the engine it will
    // start; asking is once per binary, so the frequent polls cost a stat.
    commands.setHandler(QStringLiteral("singbox_status"), [this](Json) -> QCoro::Task<CommandReply> {
        std::optional<EngineRelease> release;
        if (const QString exe = QDir(m_env.engineDir).filePath(QStringLiteral("sing-box")); QFileInfo(exe).isFile()) {
            auto asking = engineReleaseOf(exe);
            release = co_await asking;
        }
        // The status is read after the wait for the release, so the reply shows the engine as it
        // is now and not as it was when the poll came in.
        Json reply = status().toJson();
        // Null stands for both a missing binary and a release that `start()` would refuse.
        reply["engineMinor"] = release && unsupportedEngineText(release).isEmpty() ? Json(release->minor) : Json(nullptr);
        co_return CommandReply::success(reply);
    });
    // `commands` is also the connection's context object: Qt drops the connection when it is
    // destroyed, so the captured reference is not used after that.
    connect(this, &EngineSupervisor::engineExited, &commands, [&commands](qint64 pid, const QString &reason) {
        commands.post(QStringLiteral("singbox_exited"), Json{{"pid", pid}, {"reason", reason.toStdString()}});
    });
}

} // namespace vexil::engine
