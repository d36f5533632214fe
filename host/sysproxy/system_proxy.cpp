/*
 * Points the system proxy at an address and later puts the user's settings back, through a backend
 * chosen by platform. A set writes the journal before it changes anything; a clear, the switch
 * going off, the exit and the next start all undo it through restoreLocked(). m_operation lets one
 * operation run at a time and is taken before the journal's lock, which holds off other processes;
 * m_mutex covers just the flag and the notice. Commands and switch changes run as counted jobs on
 * a worker pool, and m_closing makes them stop early. setSwitch() takes no lock, so it has to be
 * called before any job can run.
 */
#include "system_proxy.h"

#include "logging/logger.h"
#include "platform/blocking_pools.h"
#include "platform/process_runner.h"
#include "sysproxy/desktop_backend.h"
#include "sysproxy/networksetup_backend.h"

#include <QtConcurrent>

#include <QCoroFuture>

namespace vexil::sysproxy {

using logging::kTargetSysproxy;

namespace {

// What the program sets when nothing else is known; the UI always asks for it.
const QString kDefaultSetting = QStringLiteral("127.0.0.1:15490");

const QString kQuitting = QStringLiteral("the program is quitting; the system proxy was left as it was");

// Another process's whole replay, each run within its own limit, is worth waiting for.
constexpr int kJournalWaitMs = 30000;

std::unique_ptr<ProxyBackend> backendFor(platform::Os os, platform::SystemTools tools)
{
    // Other gets the desktop backend, with the desktop's name read from the environment once,
    // here; the remaining values get networksetup.
    if (os == platform::Os::Other) {
        return std::make_unique<DesktopBackend>(tools, qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
    }
    return std::make_unique<NetworksetupBackend>(std::move(tools));
}

} // namespace

SystemProxy::SystemProxy(platform::Os os, platform::SystemTools tools, JournalFile journal)
    : m_os(os), m_backend(backendFor(os, std::move(tools))), m_journal(std::move(journal))
{
}

SystemProxy::~SystemProxy()
{
    // Set before the wait, so that jobs still queued return without doing their work. The wait
    // itself is needed because each job uses this object.
    m_closing = true;
    QMutexLocker lock(&m_jobsMutex);
    while (m_jobs > 0) {
        m_jobsDone.wait(&m_jobsMutex);
    }
}

// The flag has a mutex of its own so that asking for it does not wait for m_operation, which can
// be held through many tool runs.
bool SystemProxy::enabledByUs() const
{
    QMutexLocker lock(&m_mutex);
    return m_enabled;
}

void SystemProxy::setFlag(bool enabled)
{
    QMutexLocker lock(&m_mutex);
    m_enabled = enabled;
}

bool SystemProxy::hasJournal() const
{
    return m_journal.exists(); // one that cannot be read is still there
}

bool SystemProxy::hasDesktopSettings() const
{
    // False on macOS even though a proxy can be set there.
    return m_os == platform::Os::Other && m_backend->unavailableReason().isEmpty();
}

void SystemProxy::setSwitch(std::function<bool()> isOn)
{
    m_switch = std::move(isOn);
}

// An empty answer means the settings may be changed. Without a switch function the switch counts
// as on.
QString SystemProxy::leftAloneReason() const
{
    if (const QString reason = m_backend->unavailableReason(); !reason.isEmpty()) {
        return reason;
    }
    if (m_switch && !m_switch()) {
        return QStringLiteral("turned off by the user");
    }
    return {};
}

Status SystemProxy::set(const QString &server)
{
    const QString trimmed = server.trimmed();
    if (trimmed.isEmpty()) {
        return Status::failure(QStringLiteral("proxy server 不能为空"));
    }
    QMutexLocker operation(&m_operation);
    if (m_closing) {
        return Status::failure(kQuitting);
    }
    // Remembered before the check below: a set made while the switch is off reports success and
    // changes nothing, and followSwitch() applies this address once the switch is on. It also
    // stays after a failed set, so a later switch change tries again.
    m_requested = trimmed;
    if (const QString reason = leftAloneReason(); !reason.isEmpty()) {
        logging::info(kTargetSysproxy, QStringLiteral("system proxy left alone: ") + reason);
        return success();
    }
    return enableLocked(trimmed);
}

// Expects m_operation to be held. When there was no target and the backend finds that acceptable,
// setLocked() answers false: the call succeeds, but the flag is not raised because nothing was
// set.
Status SystemProxy::enableLocked(const QString &server)
{
    const Result<bool> changed = setLocked(server);
    if (!changed) {
        return Status::failure(changed.error());
    }
    if (*changed) {
        setFlag(true);
        logging::info(kTargetSysproxy, QStringLiteral("system proxy enabled: ") + server);
    }
    return success();
}

Result<bool> SystemProxy::setLocked(const QString &server)
{
    using R = Result<bool>;
    // Held until this function returns, so no other process can change the record between our
    // reading it and the last tool run.
    const Result<JournalFile::Lock> held = m_journal.lock(kJournalWaitMs);
    if (!held) {
        return R::failure(held.error());
    }
    const Result<QStringList> targets = m_backend->targets(platform::kToolLimitMs);
    if (!targets) {
        return R::failure(targets.error());
    }
    if (targets->isEmpty()) {
        // With no targets the backend decides whether that is a failure; if not, the answer is
        // false, for nothing changed.
        const Status answer = m_backend->nothingToChange();
        return answer ? R(false) : R::failure(answer.error());
    }
    const std::optional<ProxyAddress> ours = splitAddress(server);
    if (!ours) {
        return R::failure(QStringLiteral("proxy server 格式错误: ") + server);
    }

    FailureLog failures;
    if (const Status done = recordAndApply(*targets, *ours, failures); !done) {
        return R::failure(done.error());
    }
    // One failed target fails the whole set, though others may already carry the address. The
    // record is on disk by then, so a clear still finds what to undo even if the flag was never
    // raised.
    if (failures.any()) {
        return R::failure(failures.status().error());
    }
    return true;
}

// Shared by a set, with all targets, and by check(), with just the drifted ones. The caller holds
// the journal's lock.
Status SystemProxy::recordAndApply(const QStringList &targets, const ProxyAddress &ours, FailureLog &failures)
{
    // Record first: whatever happens after this point, the record says how to
    // put every target back.
    const auto existing = m_journal.read();
    if (!existing) {
        return Status::failure(QStringLiteral("无法读取网络设置记录: ") + existing.error());
    }
    // The record that is there is carried on. Starting a new one on a second set would take our
    // own address, already in place, for the user's setting.
    ProxyJournal journal = existing->value_or(ProxyJournal{ours.setting, {}, {}});
    const Result<bool> grown = m_backend->record(targets, ours, journal, platform::kToolLimitMs);
    if (!grown) {
        return Status::failure(grown.error());
    }
    // A first record is written even if the backend added nothing to it, so the address is on disk
    // before apply() runs.
    if (*grown || !existing->has_value()) {
        if (const Status written = m_journal.write(journal); !written) {
            return Status::failure(QStringLiteral("无法记录网络设置: ") + written.error());
        }
    }
    // The program is quitting and some targets may already be changed; the record written above
    // stays for clearOnExit().
    if (!m_backend->apply(targets, ours, m_closing, failures)) {
        return Status::failure(kQuitting);
    }
    return success();
}

// Returns the targets that had to be set again; an empty list means all was in place or there was
// nothing of ours to keep.
Result<QStringList> SystemProxy::check(const QString &server)
{
    using R = Result<QStringList>;
    QMutexLocker operation(&m_operation);
    if (m_closing) {
        return R::failure(kQuitting);
    }
    // TUN mode, a clear, a set that failed halfway or the user's switch: the
    // settings are the user's, and nothing of ours is there to keep.
    if (!enabledByUs() || !leftAloneReason().isEmpty()) {
        return QStringList();
    }
    const QString trimmed = server.trimmed();
    if (trimmed.isEmpty()) {
        return R::failure(QStringLiteral("proxy server 不能为空"));
    }
    const std::optional<ProxyAddress> ours = splitAddress(trimmed);
    if (!ours) {
        return R::failure(QStringLiteral("proxy server 格式错误: ") + trimmed);
    }
    const Result<JournalFile::Lock> held = m_journal.lock(kJournalWaitMs);
    if (!held) {
        return R::failure(held.error());
    }
    const auto existing = m_journal.read();
    if (!existing) {
        return R::failure(QStringLiteral("无法读取网络设置记录: ") + existing.error());
    }
    // The way back finds our settings by the recorded address: another one
    // set now would stay behind after the disconnect.
    if (existing->has_value() && (*existing)->setting != trimmed) {
        return R::failure(QStringLiteral("the system proxy was set to ") + (*existing)->setting + QStringLiteral(", not ") + trimmed);
    }
    const Result<QStringList> targets = m_backend->targets(platform::kToolLimitMs);
    if (!targets) {
        return R::failure(targets.error());
    }

    FailureLog failures;
    // If the record has vanished, an empty one stands in. By the contract of drifted() every
    // target then counts as new, and recordAndApply() records and sets them afresh.
    const QList<Drift> drifts =
        m_backend->drifted(*targets, *ours, existing->value_or(ProxyJournal{trimmed, {}, {}}), platform::kToolLimitMs, failures);
    QStringList names;
    QStringList told;
    for (const Drift &drift : drifts) {
        names << drift.target;
        // The log gets the reason as well, as in "Wi-Fi (reason)"; the reply and the repair use
        // the bare names.
        told << drift.target + QStringLiteral(" (") + drift.why + u')';
    }
    if (m_closing) {
        return R::failure(kQuitting); // the exit is waiting to put everything back
    }
    if (!names.isEmpty()) {
        if (const Status done = recordAndApply(names, *ours, failures); !done) {
            return R::failure(done.error());
        }
    }
    // Holds the failures of the reading pass and of the repair together, so a target that could
    // not be read fails the check even if the others were repaired.
    if (failures.any()) {
        return R::failure(failures.status().error());
    }
    if (names.isEmpty()) {
        logging::debug(kTargetSysproxy, QStringLiteral("system proxy still in place: ") + trimmed);
    } else {
        logging::info(kTargetSysproxy, QStringLiteral("system proxy set again on ") + told.join(QStringLiteral(", ")));
    }
    return names;
}

// Expects m_operation to be held. limitMs goes to the backend for its tool runs, lockWaitMs is how
// long to wait for another process. Only the replay at start passes replayed, which also softens
// the answer when there is nothing to do.
Status SystemProxy::restoreLocked(int limitMs, int lockWaitMs, Replayed *replayed)
{
    const Result<JournalFile::Lock> held = m_journal.lock(lockWaitMs);
    if (!held) {
        return Status::failure(held.error());
    }
    const Result<QStringList> targets = m_backend->targets(limitMs);
    if (!targets) {
        return Status::failure(targets.error());
    }
    QString setAside;
    const auto read = m_journal.read(&setAside);
    if (!read) {
        return Status::failure(QStringLiteral("无法读取网络设置记录: ") + read.error());
    }
    // Filled in before the restore, so the caller sees it even if a target fails. If the lock, the
    // target list or the read fails first, recorded stays unset, and the caller must not take that
    // as proof that no record exists.
    if (replayed) {
        replayed->recorded = read->has_value();
        replayed->setAside = setAside;
    }
    if (targets->isEmpty() && !read->has_value()) {
        // Nothing recorded and nothing to look at: a start has no more to do.
        return replayed || !setAside.isEmpty() ? success() : m_backend->nothingToChange();
    }
    // Without a record the way back is to switch off whatever points at us.
    const ProxyJournal replay = read->value_or(ProxyJournal{kDefaultSetting, {}, {}});
    // A second copy that shrinks as targets are finished; the backend is still reading replay
    // while the callback runs, so that one must not change.
    ProxyJournal left = replay;
    FailureLog failures;
    m_backend->restore(*targets, replay, [&](const QString &target, bool changed) {
        if (changed && replayed) {
            replayed->restored << target;
        }
        // Done means every step of it: only then may no later replay touch it.
        const bool dropped = left.services.removeIf([&](const ServiceRecord &r) { return r.service == target; })
            + left.desktops.removeIf([&](const DesktopRecord &r) { return r.desktop == target; }) > 0;
        // Saved after each finished target: with three services on record and the first one done,
        // a crash leaves the other two on disk. The sum above makes both removals run, where a
        // logical or would skip the second after a hit in the first. Without a record on disk none
        // is created.
        if (dropped && read->has_value()) {
            if (const Status written = m_journal.write(left); !written) {
                logging::warn(kTargetSysproxy, QStringLiteral("update network journal: ") + written.error());
            }
        }
    }, limitMs, failures);
    if (failures.any()) {
        return failures.status(); // the record stays for the next try
    }
    if (const Status removed = m_journal.remove(); !removed) {
        // Only a warning, because the settings are already back. The file then still counts as a
        // record, and the next clear, exit or start goes through it again.
        logging::warn(kTargetSysproxy, QStringLiteral("remove network journal: ") + removed.error());
    }
    return success();
}

Status SystemProxy::disableLocked(int limitMs)
{
    // After a failure the flag keeps its value, so a later clear or the exit does not take the
    // settings for the user's own.
    if (const Status done = restoreLocked(limitMs, kJournalWaitMs); !done) {
        return done;
    }
    setFlag(false);
    logging::info(kTargetSysproxy, QStringLiteral("system proxy cleared"));
    return success();
}

Status SystemProxy::clear()
{
    QMutexLocker operation(&m_operation);
    if (m_closing) {
        return Status::failure(kQuitting);
    }
    // Dropped before the restore, so even if that fails, a later switch change does not set the
    // address again.
    m_requested.reset();
    // Left alone means nothing of ours was set; whatever was is put back all the same.
    if (const QString reason = leftAloneReason(); !reason.isEmpty() && !enabledByUs() && !hasJournal()) {
        logging::info(kTargetSysproxy, QStringLiteral("system proxy left alone: ") + reason);
        return success();
    }
    return disableLocked(platform::kToolLimitMs);
}

Status SystemProxy::followSwitch()
{
    QMutexLocker operation(&m_operation);
    if (m_closing) {
        return Status::failure(kQuitting);
    }
    if (!leftAloneReason().isEmpty()) {
        if (!enabledByUs() && !hasJournal()) {
            return success();
        }
        return disableLocked(platform::kToolLimitMs);
    }
    // Nothing was asked for since the last clear, or the address is already set.
    if (!m_requested || enabledByUs()) {
        return success();
    }
    return enableLocked(*m_requested);
}

void SystemProxy::switchChanged()
{
    // Returns at once and nobody looks at the job's result, so a failure has to be logged inside
    // it.
    startJob([this] {
        const Status done = followSwitch();
        if (!done) {
            logging::warn(kTargetSysproxy, QStringLiteral("follow the system proxy switch: ") + done.error());
        }
        return done;
    });
}

void SystemProxy::clearOnExit()
{
    // A set still running on a worker ends at its next step; the record it
    // wrote first tells this restore what to undo.
    m_closing = true;
    // Waits for the operation in progress. Unlike clear(), this goes on with m_closing set, since
    // undoing our change is what the exit still has to do.
    QMutexLocker operation(&m_operation);
    if (!enabledByUs() && !hasJournal()) {
        return;
    }
    // The exit uses its own limit both for the tools and for the wait for the lock. If the restore
    // fails, the record stays and the next start replays it.
    if (const Status done = restoreLocked(platform::kExitToolLimitMs, platform::kExitToolLimitMs); !done) {
        logging::warn(kTargetSysproxy, QStringLiteral("clear system proxy on exit: ") + done.error());
        return;
    }
    setFlag(false);
}

// Run at start, with three outcomes: a record is replayed; or there is none and nothing points at
// the default address; or there is none, or a damaged one, and what pointed there is switched off.
// Only the last leaves a notice for the user.
Result<QStringList> SystemProxy::replayLeftoverJournal()
{
    using R = Result<QStringList>;
    QMutexLocker operation(&m_operation);
    Replayed replayed;
    const Status done = restoreLocked(platform::kToolLimitMs, kJournalWaitMs, &replayed);
    const QString names = replayed.restored.join(QStringLiteral(", "));
    // A readable record was found, so success means the user's own values are back and no notice
    // is needed.
    if (replayed.recorded) {
        if (!done) {
            logging::warn(kTargetSysproxy, QStringLiteral("restore system proxy from the journal failed, journal kept: ") + done.error());
            return R::failure(done.error());
        }
        logging::info(kTargetSysproxy, QStringLiteral("restored the system proxy settings recorded before an unclean end")
                                           + (names.isEmpty() ? QString() : QStringLiteral(": ") + names));
        return replayed.restored;
    }
    // No record to go by: only what was found pointing at us is news.
    if (!done && replayed.restored.isEmpty() && replayed.setAside.isEmpty()) {
        logging::warn(kTargetSysproxy, QStringLiteral("look for a system proxy left pointing at ") + kDefaultSetting
                                           + QStringLiteral(": ") + done.error());
        // A record that is there but was not reached (another process holds
        // it, its folder cannot be opened) is still to be replayed.
        return m_journal.exists() || done.error() == QString::fromUtf8(kJournalBusy) ? R::failure(done.error()) : R(QStringList());
    }
    // Nothing was found and nothing set aside, so the list returned is empty.
    if (replayed.restored.isEmpty() && replayed.setAside.isEmpty()) {
        return replayed.restored;
    }
    QString notice;
    if (!replayed.setAside.isEmpty()) {
        logging::warn(kTargetSysproxy, QStringLiteral("the network journal could not be read (kept as ") + replayed.setAside
                                           + QStringLiteral("); switched off what pointed at ") + kDefaultSetting
                                           + (names.isEmpty() ? QString() : QStringLiteral(": ") + names));
        // Here the earlier values are lost, so the user is asked to enter them again; the other
        // case only reports the switch-off.
        notice = QStringLiteral("网络设置记录已损坏，已关闭指向 VEXIL 的系统代理，原来的代理设置请重新设置");
    } else {
        logging::warn(kTargetSysproxy, QStringLiteral("no network journal, but the system proxy pointed at ") + kDefaultSetting
                                           + QStringLiteral("; switched it off: ") + names);
        notice = QStringLiteral("上次未正常退出，已关闭仍指向 VEXIL 的系统代理");
    }
    {
        // Stored ahead of the failure check below: the notice holds even when some target failed,
        // because the record was set aside or another target was already switched off.
        QMutexLocker lock(&m_mutex);
        m_notice = notice;
    }
    if (!done) {
        return R::failure(done.error());
    }
    return replayed.restored;
}

QString SystemProxy::notice() const
{
    QMutexLocker lock(&m_mutex);
    return m_notice;
}

QFuture<Status> SystemProxy::startJob(std::function<Status()> work)
{
    {
        // Counted before the job is handed to the pool; counting inside the job would let the
        // destructor see zero while one is still queued.
        QMutexLocker lock(&m_jobsMutex);
        ++m_jobs;
    }
    return QtConcurrent::run(platform::blockingPool(platform::BlockingPool::SystemTools), [this, work] {
        // A job that was queued when the exit began fails here without touching the settings.
        const Status done = m_closing ? Status::failure(kQuitting) : work();
        // Taken only after the work, so other jobs can be started and finished meanwhile. Once
        // this lock is released the job uses no member any more, and the destructor may go on.
        QMutexLocker lock(&m_jobsMutex);
        if (--m_jobs == 0) {
            m_jobsDone.wakeAll();
        }
        return done;
    });
}

// The work is taken by value, because the coroutine can outlive the call that started it.
QCoro::Task<Status> SystemProxy::onToolThread(std::function<Status()> work)
{
    const QFuture<Status> job = startJob(std::move(work));
    co_return co_await job;
}

void SystemProxy::registerCommands(commands::HostCommands &commands)
{
    using commands::CommandReply;
    using commands::Json;
    // Sync commands: the command table keeps them from overlapping; the tool runs
    // happen on a worker so the window stays responsive meanwhile.
    commands.setHandler(QStringLiteral("set_system_proxy"), [this](Json args) -> QCoro::Task<CommandReply> {
        // A missing "server", or one that is not a string, throws here before any job is started.
        const QString server = QString::fromStdString(args.at("server").get<std::string>());
        auto job = onToolThread([this, server] { return set(server); });
        const Status done = co_await job;
        co_return done ? CommandReply::success() : CommandReply::failure(done.error());
    });
    commands.setHandler(QStringLiteral("check_system_proxy"), [this](Json args) -> QCoro::Task<CommandReply> {
        const QString server = QString::fromStdString(args.at("server").get<std::string>());
        // The job can only return a Status, so the names travel through this shared list. The
        // worker fills it before it ends and the coroutine reads it only after the await, so the
        // two never use it at once.
        auto repaired = std::make_shared<QStringList>();
        auto job = onToolThread([this, server, repaired] {
            Result<QStringList> checked = check(server);
            if (!checked) {
                return Status::failure(checked.error());
            }
            *repaired = std::move(checked).value();
            return success();
        });
        const Status done = co_await job;
        if (!done) {
            co_return CommandReply::failure(done.error());
        }
        // The reply is an array of the repaired targets, empty when nothing had drifted.
        Json names = Json::array();
        for (const QString &name : std::as_const(*repaired)) {
            names.push_back(name.toStdString());
        }
        co_return CommandReply::success(std::move(names));
    });
    commands.setHandler(QStringLiteral("clear_system_proxy"), [this](Json) -> QCoro::Task<CommandReply> {
        auto job = onToolThread([this] { return clear(); });
        const Status done = co_await job;
        co_return done ? CommandReply::success() : CommandReply::failure(done.error());
    });
}

} // namespace vexil::sysproxy
