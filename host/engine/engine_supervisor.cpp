/*
 * Runs the sing-box engine and funnels its output, exit and status into one SingboxState. A start
 * goes through a complete stop, a pause and a check for config.json, then branches to an ordinary
 * child process or to the root wrapper of TUN mode. The ordinary path clears foreign files, waits
 * for the loopback ports, spawns the engine, stores it in the state and attaches a monitor that
 * turns its lines and exit code into log entries and an error text. writeConfig must have run
 * before the first start. The command handlers at the end are thin adapters over these methods.
 */
#include "engine_supervisor.h"

#include "logging/logger.h"
#include "platform/blocking_pools.h"
#include "platform/process_runner.h"
#include "platform/program_layout.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtConcurrent>

#include <QCoroFuture>
#include <QCoroProcess>
#include <QCoroTimer>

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

// The same names are used under rules/ and in the work directory. The .srs ending matters as well:
// writtenByTheHost in tun_mode.cpp spares files by that suffix.
const QStringList kRuleSets = {QStringLiteral("geosite-cn.srs"), QStringLiteral("geoip-cn.srs"),
                               QStringLiteral("geosite-geolocation-!cn.srs")};

// Tries to listen on 127.0.0.1:port the way the engine will; the error is errno's.
Status probeListen(quint16 port)
{
    // Close-on-exec keeps a process spawned at this moment from inheriting the probe socket and
    // holding the port with it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return Status::failure(platform::osErrorText(errno));
    }
    // With SO_REUSEADDR, old connections lingering in TIME_WAIT do not count as an occupied port;
    // a live listener still makes the bind fail.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Status result = success();
    // The || stops at the first call that fails, so errno belongs to that call. It is turned into
    // text before close() can overwrite it.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) {
        result = Status::failure(platform::osErrorText(errno));
    }
    ::close(fd);
    return result;
}

// Splits what arrived into whole lines; the rest waits for more (or the end).
QList<QByteArray> takeLines(QByteArray &buffer, bool flush)
{
    // A buffer of "ab\ncd" yields "ab" and keeps "cd"; with flush set it yields both and ends
    // empty.
    QList<QByteArray> lines;
    qsizetype start = 0;
    for (qsizetype nl = buffer.indexOf('\n'); nl >= 0; nl = buffer.indexOf('\n', start)) {
        lines << buffer.mid(start, nl - start);
        start = nl + 1;
    }
    // Consumed bytes are dropped once, after the loop. start is the index just past the last
    // newline, or 0 when there was none, which removes nothing.
    buffer.remove(0, start);
    if (flush && !buffer.isEmpty()) {
        lines << buffer;
        buffer.clear();
    }
    return lines;
}

// Works on whole lines, so a UTF-8 character split between two reads is complete again before it
// is decoded. Only trailing white space goes, such as the \r of a CRLF ending; indentation stays.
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

// Exit code 1 becomes Some(1); None stands for an end without an exit code, as after a signal.
QString exitCodeText(std::optional<int> code)
{
    return code ? QStringLiteral("Some(%1)").arg(*code) : QStringLiteral("None");
}

bool pidAlive(qint64 pid)
{
    // kill() reads 0 and negative numbers as process groups, so such a pid would be answered for
    // something other than one process.
    if (pid <= 0) {
        return false;
    }
    // Signal 0 delivers nothing and only checks. EPERM means the process exists but belongs to
    // another user, which is how the root engine looks from a user's session.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

EngineEnvironment defaultEngineEnvironment(const platform::Paths &paths)
{
    const platform::ProgramLayout layout = platform::programLayout(QCoreApplication::applicationDirPath());
    // The values are positional and must follow the field order of EngineEnvironment.
    EngineEnvironment env{paths, platform::SystemTools{}, layout.engineDir, layout.resourceDir, 9090, 15490,
                          [] { return uint(::geteuid()); },
                          [] { return QCoreApplication::applicationPid(); }};
    return env;
}

EngineSupervisor::EngineSupervisor(EngineEnvironment env, QObject *parent)
    : QObject(parent), m_env(std::move(env))
{
    // Fills in missing callbacks, so later code can call both without a test; calling an empty
    // std::function throws.
    if (!m_env.effectiveUid) {
        m_env.effectiveUid = [] { return uint(::geteuid()); };
    }
    if (!m_env.hostPid) {
        m_env.hostPid = [] { return QCoreApplication::applicationPid(); };
    }
}

EngineSupervisor::~EngineSupervisor() = default;

// Asking for the path also creates the directory, so a caller that gets a value can write there at
// once.
Result<QString> EngineSupervisor::workDir() const
{
    const Result<QString> dir = m_env.paths.appDataDir();
    if (!dir) {
        return dir;
    }
    if (const Status made = platform::makeDirs(*dir); !made) {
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
        // exists() follows links and is false for a dangling one, hence the second test: such a
        // link counts as present too.
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) {
            continue; // never replaced, not even by a newer shipped file
        }
        const QString source = QDir(m_env.resourceDir).filePath(QStringLiteral("rules/") + name);
        // A rule set that was not shipped is skipped without an error. The empty resourceDir needs
        // its own test, because the source path would otherwise resolve against the current
        // directory.
        if (m_env.resourceDir.isEmpty() || !QFileInfo(source).isFile()) {
            continue;
        }
        QFile in(source);
        if (!in.copy(target)) {
            return Status::failure(in.errorString());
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
    // Rule sets come first, so a failed copy ends the call while the previous config.json is still
    // untouched.
    if (const Status rules = ensureCnRuleSets(); !rules) {
        return Result<QString>::failure(rules.error());
    }
    const QString path = QDir(*dir).filePath(QStringLiteral("config.json"));
    // QSaveFile writes to a temporary file and renames it on commit, so readers see either the old
    // configuration or the complete new one.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return Result<QString>::failure(file.errorString());
    }
    // The configuration carries the lines' credentials.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A short write skips commit(), and the old file stays in place.
    if (file.write(configJson) != configJson.size() || !file.commit()) {
        return Result<QString>::failure(file.errorString());
    }
    logging::info(kTargetSingbox, QStringLiteral("sing-box config written to ") + path);
    return path;
}

QCoro::Task<Status> EngineSupervisor::start(bool tunMode)
{
    auto stopping = stopInternal();
    // Because of this stop, a start is also a restart: the stored child, a TUN engine and stray
    // sing-box processes are dealt with before anything new is launched.
    co_await stopping;
    // Signals are only sent by the stop, not waited for, so an old process may still be ending at
    // this point.
    co_await QCoro::sleepFor(800ms);
    const Result<QString> dir = workDir();
    if (!dir) {
        co_return Status::failure(dir.error());
    }
    // Checked after the stop, so a start without a configuration still ends the engine that was
    // running.
    if (!QFileInfo::exists(QDir(*dir).filePath(QStringLiteral("config.json")))) {
        co_return Status::failure(QStringLiteral("config.json not found; call write_singbox_config first"));
    }
    auto starting = tunMode ? startTun(*dir) : startOrdinary(*dir);
    co_return co_await starting;
}

QCoro::Task<Status> EngineSupervisor::startOrdinary(QString dir)
{
    // After a TUN session the root engine's log and cache are root's; the
    // user's engine would stop at "open box.log: permission denied".
    removeForeignRuntimeFiles(dir);
    auto portWait = waitForLocalPortsReleased();
    // The engine would launch even with a port taken and fail only when it tries to listen, after
    // this method had already reported success.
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

    // The supervisor is the parent: destroying it destroys the QProcess, and that kills an engine
    // still running.
    auto *process = new QProcess(this);
    process->setProgram(exe);
    // -D makes the work directory the engine's own, so relative paths in the configuration resolve
    // there.
    process->setArguments({QStringLiteral("run"), QStringLiteral("-c"),
                           QDir(dir).filePath(QStringLiteral("config.json")), QStringLiteral("-D"), dir});
    // Separate channels let monitor log stdout as information and search stderr alone for hints
    // and FATAL lines.
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->start();
    auto waitStarted = qCoro(process).waitForStarted();
    // Confirms only that the program was launched. A rejected configuration shows up later,
    // through the exit handler in monitor.
    if (!co_await waitStarted) {
        const QString reason = process->errorString();
        process->deleteLater();
        co_return Status::failure(QStringLiteral("failed to spawn sing-box: ") + reason);
    }
    // Kept as a number because QProcess reports 0 once the process has ended, and the exit handler
    // still needs the pid for clearChildIf.
    const qint64 pid = process->processId();
    // A process still in the slot from an overlapping start is left to the next pkill.
    m_state.putChild({process, pid});
    // Both remains of the previous run have to go: recordExitHint fills only an empty error, and
    // an old FATAL line would be attached to this engine's exit.
    m_state.setLastError(std::nullopt);
    m_fatalLine.clear();
    logging::info(kTargetSingbox, QStringLiteral("sing-box started pid=") + QString::number(pid));
    // Nothing suspends between putChild and this call, so the event loop cannot deliver the exit
    // before the slot is filled and the handlers are connected.
    monitor(process, pid);
    co_return success();
}

void EngineSupervisor::monitor(QProcess *process, qint64 pid)
{
    // The buffers hold unfinished lines between signals. They outlive this call through the shared
    // pointers copied into the connected lambdas.
    auto outBuffer = std::make_shared<QByteArray>();
    auto errBuffer = std::make_shared<QByteArray>();
    // Either readiness signal drains both pipes; an empty one adds nothing. While the process runs
    // a half line waits in its buffer, and the final flush takes it as it is.
    const auto drain = [this, process, outBuffer, errBuffer](bool flush) {
        *outBuffer += process->readAllStandardOutput();
        for (const QByteArray &raw : takeLines(*outBuffer, flush)) {
            const QString line = cutLine(raw);
            if (!line.isEmpty()) {
                logging::info(kTargetSingbox, QStringLiteral("[sing-box] ") + line);
            }
        }
        *errBuffer += process->readAllStandardError();
        for (const QByteArray &raw : takeLines(*errBuffer, flush)) {
            const QString line = cutLine(raw);
            if (!line.isEmpty()) {
                logging::warn(kTargetSingbox, QStringLiteral("[sing-box] ") + line);
                recordStderrHint(line);
                // Case-sensitive, unlike the hints above. A later match replaces an earlier one.
                if (line.contains(QLatin1StringView("FATAL"))) {
                    m_fatalLine = line;
                }
            }
        }
    };
    connect(process, &QProcess::readyReadStandardOutput, this, [drain] { drain(false); });
    connect(process, &QProcess::readyReadStandardError, this, [drain] { drain(false); });
    connect(process, &QProcess::finished, this,
            [this, process, pid, drain](int exitCode, QProcess::ExitStatus exitStatus) {
                // The last drain has to precede recordExitHint, so that a FATAL line arriving with
                // the exit is already in m_fatalLine.
                drain(true);
                // exitCode means nothing after a crash or a signal. The kill() in stopInternal
                // also ends up as nullopt, which recordExitHint ignores, so a deliberate stop
                // leaves no error behind.
                const std::optional<int> code =
                    exitStatus == QProcess::NormalExit ? std::optional<int>(exitCode) : std::nullopt;
                logging::warn(kTargetSingbox, QStringLiteral("sing-box exited code=") + exitCodeText(code));
                // Matched by pid, because the exit of a replaced engine can arrive when its
                // successor is already in the slot.
                m_state.clearChildIf(pid);
                recordExitHint(code);
                process->deleteLater();
                // Emitted last: receivers find the slot cleared and the error recorded.
                emit childFinished(pid, code);
            });
}

void EngineSupervisor::recordStderrHint(const QString &line)
{
    const QString lower = line.toLower();
    // Searches a lower-case copy, while the original line goes into the message. "Failed to open
    // TUN device" matches through the last test, which needs both words; "failed to dial" does not
    // match.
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
    // Replaces an earlier error. With the slot filled, recordExitHint will not cover this more
    // specific text with an exit code.
    m_state.setLastError(text);
}

void EngineSupervisor::recordExitHint(std::optional<int> code)
{
    if (!code || *code == 0) {
        return;
    }
    // The engine's own last words say what the user can act on ("unknown field",
    // "address already in use"); the exit code alone says nothing.
    QString text = QStringLiteral("sing-box 异常退出 code=") + exitCodeText(code);
    if (!m_fatalLine.isEmpty()) {
        text += QStringLiteral(": ") + m_fatalLine;
    }
    // Logged only when it was stored, so a hint already taken from stderr stays the one error
    // shown.
    if (m_state.setLastErrorIfEmpty(text)) {
        logging::error(kTargetSingbox, text);
    }
}

QCoro::Task<Status> EngineSupervisor::waitForLocalPortsReleased()
{
    // One budget of 5 seconds covers both ports together, about 25 probes at 200 ms. The probe
    // comes before the deadline test, so the second port is tried at least once even if the first
    // used up the time.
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
            co_await QCoro::sleepFor(200ms);
        }
    }
    co_return success();
}

QCoro::Task<> EngineSupervisor::stopInternal()
{
    // Taking the child empties the slot before the kill, so status stops reporting the engine at
    // once.
    if (auto child = m_state.takeChild()) {
        if (child->process && child->process->state() != QProcess::NotRunning) {
            child->process->kill();
        }
    }
    // Goes before the general pkill, so the wrapper gets to end the root engine itself and to
    // restore routes and DNS.
    if (const auto tunPid = m_state.takeTunPid()) {
        auto stopping = stopTun(*tunPid);
        co_await stopping;
    }
    auto killing = killOrphansAsync();
    co_await killing;
}

QCoro::Task<> EngineSupervisor::stop()
{
    auto stopping = stopInternal();
    co_await stopping;
    logging::info(kTargetSingbox, QStringLiteral("sing-box stopped"));
}

void EngineSupervisor::killOrphans()
{
    // -x matches the whole process name. It hits engines this supervisor did not start, too, as
    // far as the user may signal them. The result is ignored, since pkill also reports failure
    // when nothing matched.
    platform::runProcess(m_env.tools.pkill, {QStringLiteral("-x"), QStringLiteral("sing-box")}, platform::kExitToolLimitMs);
}

QCoro::Task<> EngineSupervisor::killOrphansAsync()
{
    // Named futures: GCC 12 mishandles non-trivial temporaries inside co_await.
    const QFuture<void> job = QtConcurrent::run(platform::blockingPool(platform::BlockingPool::SystemTools), [pkill = m_env.tools.pkill] {
        // Uses the captured copy of the path, so the pool thread touches no member of the
        // supervisor.
        platform::runProcess(pkill, {QStringLiteral("-x"), QStringLiteral("sing-box")});
    });
    co_await job;
}

SingboxStatus EngineSupervisor::status()
{
    SingboxStatus status;
    status.lastError = m_state.lastError();
    // The child slot is taken as it stands, because monitor empties it on exit. A TUN engine has
    // no QProcess here, so its pid is probed at every poll and dropped once it is gone.
    if (const auto pid = m_state.childPid()) {
        status.running = true;
        status.pid = *pid;
    } else if (const auto tunPid = m_state.tunPid()) {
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
    // A log that cannot be deleted is only reported. An engine that still has one open keeps
    // writing to the unlinked file, so a reset belongs before a start.
    for (const QString &name : {QStringLiteral("box.log"), QStringLiteral("singbox-tun.log")}) {
        const QString path = QDir(*dir).filePath(name);
        QFile file(path);
        if (file.exists() && !file.remove()) {
            logging::warn(kTargetSingbox, QStringLiteral("reset sing-box log: delete ") + path + QStringLiteral(": ")
                                              + file.errorString());
        }
    }
}

void EngineSupervisor::registerCommands(commands::HostCommands &commands)
{
    using commands::CommandReply;
    using commands::Json;
    // The handlers keep this, so the supervisor must outlive their use. at() and get() throw on a
    // missing key or a wrong type, so they rely on arguments that fit the command's declared
    // types.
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
    // There is no failure to pass on: a wrapper that does not finish in time shows only in the
    // log.
    commands.setHandler(QStringLiteral("stop_singbox"), [this](Json) -> QCoro::Task<CommandReply> {
        auto task = stop();
        co_await task;
        co_return CommandReply::success();
    });
    commands.setHandler(QStringLiteral("singbox_status"), commands::immediate([this](const Json &) {
        return CommandReply::success(status().toJson());
    }));
}

} // namespace vexil::engine
