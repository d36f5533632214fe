// TUN mode: sing-box runs as root under a wrapper that the user authorises once
// per connection. The wrapper's text is the dialog's command; it copies and
// checks what root runs into a folder of its own. Host and guardian share only
// the stop flag (its content names the session) and the guardian's end.

#include "engine_supervisor.h"

#include "logging/logger.h"
#include "platform/blocking_pools.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QtConcurrent>

#include <QCoroFuture>
#include <QCoroTimer>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

namespace vexil::engine {

using namespace std::chrono_literals;
using logging::kTargetSingbox;
using platform::shellQuote;

namespace {

const char *const kDnsBackup = "dns-backup.txt";
const char *const kMismatch = "TUN 启动失败：文件校验不符";

// Files the host itself keeps in the work directory; only what the engine
// wrote is removed before a start.
bool writtenByTheHost(const QString &name)
{
    static const QStringList names = {QStringLiteral("config.json"), QStringLiteral("engine.pid"),
                                      QString::fromLatin1(kDnsBackup), QStringLiteral("tun.stop"), QStringLiteral("settings.json"),
                                      QStringLiteral("install_id"), QStringLiteral("network-journal.json"),
                                      QStringLiteral("autostart_initialized")};
    return names.contains(name) || name.endsWith(QLatin1StringView(".srs"));
}

// A name the engine resolves inside root's folder: no directory part at all.
bool plainName(const std::string &name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos
        && name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

bool anyForeignPath(const nlohmann::json &node)
{
    if (node.is_object()) {
        for (const auto &item : node.items()) {
            // Whatever names a file or folder: a certificate, an executable, a
            // data folder, the web UI root unpacks a download into.
            const std::string &key = item.key();
            const bool pathKey = key.ends_with("_path") || key.ends_with("_directory") || key == "external_ui";
            if ((pathKey && (!item.value().is_string() || !plainName(item.value().get<std::string>())))
                || anyForeignPath(item.value())) {
                return true;
            }
        }
    } else if (node.is_array()) {
        for (const auto &item : node) {
            if (anyForeignPath(item)) {
                return true;
            }
        }
    }
    return false;
}

const nlohmann::json *member(const nlohmann::json &node, const char *key)
{
    return node.is_object() && node.contains(key) ? &node.at(key) : nullptr;
}

// The files root is to copy besides the engine and the configuration, and the
// further names the engine writes there; none when root must not run it: an
// inbound other than TUN, or a file path outside root's folder.
struct RootFiles {
    QStringList copied;
    QStringList written;
};
std::optional<RootFiles> rootFilesOf(const QByteArray &config)
{
    const nlohmann::json doc = nlohmann::json::parse(config.constData(), config.constData() + config.size(), nullptr, false, true);
    if (!doc.is_object()) {
        return std::nullopt; // what is not read here is not checked either
    }
    RootFiles files;
    const auto named = [](const nlohmann::json *value, QStringList &into) {
        if (!value) {
            return true;
        }
        if (!value->is_string() || !plainName(value->get<std::string>())) {
            return false;
        }
        into << QString::fromStdString(value->get<std::string>());
        return true;
    };
    if (const nlohmann::json *inbounds = member(doc, "inbounds")) {
        for (const auto &inbound : inbounds->is_array() ? *inbounds : nlohmann::json::array({*inbounds})) {
            const nlohmann::json *type = member(inbound, "type");
            if (!type || *type != "tun") {
                return std::nullopt;
            }
        }
    }
    // Tor starts a program of its own, found on root's search path.
    if (const nlohmann::json *outbounds = member(doc, "outbounds"); outbounds && outbounds->is_array()) {
        for (const auto &outbound : *outbounds) {
            if (const nlohmann::json *type = member(outbound, "type"); type && *type == "tor") {
                return std::nullopt;
            }
        }
    }
    if (anyForeignPath(doc)) {
        return std::nullopt;
    }
    const nlohmann::json *log = member(doc, "log");
    const nlohmann::json *experimental = member(doc, "experimental");
    const nlohmann::json *cache = experimental ? member(*experimental, "cache_file") : nullptr;
    if (!named(log ? member(*log, "output") : nullptr, files.written)
        || !named(cache ? member(*cache, "path") : nullptr, files.written)) {
        return std::nullopt;
    }
    if (cache && !member(*cache, "path")) {
        files.written << QStringLiteral("cache.db");
    }
    const nlohmann::json *route = member(doc, "route");
    const nlohmann::json *sets = route ? member(*route, "rule_set") : nullptr;
    for (const auto &set : sets && sets->is_array() ? *sets : nlohmann::json::array()) {
        const nlohmann::json *type = member(set, "type");
        if (type && *type == "remote") {
            if (!named(member(set, "path"), files.written)) {
                return std::nullopt;
            }
        } else if (!named(member(set, "path"), files.copied)) {
            return std::nullopt;
        }
    }
    files.copied.removeDuplicates();
    files.written.removeDuplicates();
    return files;
}

QString freshSessionId()
{
    QString id;
    for (int i = 0; i < 2; ++i) {
        id += QStringLiteral("%1").arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
    }
    return id;
}

} // namespace

// The servers each enabled service has now, read as the user before the
// dialog; a service still on the takeover's server keeps what an earlier
// backup says it had.
QCoro::Task<Result<QList<DnsEntry>>> EngineSupervisor::readDnsForTakeover(QString dir)
{
    const platform::SystemTools tools = m_env.tools;
    const QString backupPath = QDir(dir).filePath(QString::fromLatin1(kDnsBackup));
    const QFuture<QList<DnsEntry>> job = QtConcurrent::run(platform::blockingPool(platform::BlockingPool::SystemTools), [tools, backupPath] {
        const QList<DnsEntry> earlier = parseDnsBackup(QString::fromUtf8(readOwnFile(backupPath, 1 << 20).value_or(QByteArray())));
        const platform::ProcessResult list = platform::runProcess(tools.networksetup, {QStringLiteral("-listallnetworkservices")});
        QList<DnsEntry> entries;
        for (const QString &service : parseNetworkServices(QString::fromUtf8(list.out), false)) {
            const platform::ProcessResult get = platform::runProcess(tools.networksetup, {QStringLiteral("-getdnsservers"), service});
            std::optional<QStringList> servers = get.succeeded() ? parseDnsServers(QString::fromUtf8(get.out)) : std::nullopt;
            if (!servers) {
                continue; // what cannot be put back is not taken over
            }
            if (*servers == QStringList{QString::fromLatin1(kTunDns)}) {
                const auto it = std::find_if(earlier.begin(), earlier.end(), [&](const DnsEntry &e) { return e.service == service; });
                servers = it != earlier.end() ? it->servers : QStringList{QStringLiteral("Empty")};
            }
            entries << DnsEntry{service, *servers};
        }
        return entries;
    });
    const QList<DnsEntry> entries = co_await job;
    // On the disk before root changes anything: after a power loss the next
    // start puts the DNS back from this copy.
    if (const Status written = writeFreshFile(backupPath, dnsBackupText(entries)); !written) {
        co_return Result<QList<DnsEntry>>::failure(written.error());
    }
    co_return entries;
}

QCoro::Task<Status> EngineSupervisor::startTun(QString dir)
{
    const QDir work(dir);
    const QString singBox = QDir(m_env.engineDir).filePath(QStringLiteral("sing-box"));
    if (!QFileInfo::exists(singBox)) {
        co_return Status::failure(QStringLiteral("缺少 sing-box 二进制 ") + singBox);
    }
    const QString stopFlag = work.filePath(QStringLiteral("tun.stop"));
    QFile::remove(stopFlag);

    // What root is to run, read once: the digests bind root's copies to exactly
    // the bytes checked here.
    TunWrapperValues values{freshSessionId(), m_env.tunRunBase, stopFlag, m_env.hostPid(), {}, {}, {},
                            {QStringLiteral("tun.log"), QStringLiteral("tun.pid"), QString::fromLatin1(kDnsBackup),
                             QStringLiteral("reported")}};
    const std::optional<FileDigest> engine = digestOwnFile(singBox);
    const std::optional<FileDigest> config = digestOwnFile(work.filePath(QStringLiteral("config.json")));
    const std::optional<RootFiles> extra = config ? rootFilesOf(config->data) : std::nullopt;
    if (!engine || !config || !extra) {
        logging::warn(kTargetSingbox, QStringLiteral("tun: the engine or its configuration is not fit to run as root"));
        co_return Status::failure(QString::fromUtf8(kMismatch));
    }
    values.files << TunFile{QStringLiteral("sing-box"), singBox, engine->data.size(), engine->sha256}
                 << TunFile{QStringLiteral("config.json"), work.filePath(QStringLiteral("config.json")), config->data.size(), config->sha256};
    for (const QString &name : extra->copied) {
        if (const std::optional<FileDigest> file = digestOwnFile(work.filePath(name))) {
            values.files << TunFile{name, work.filePath(name), file->data.size(), file->sha256};
        }
    }
    values.ownFiles << extra->written;
    const QString routeTool = m_env.tools.route;
    const QFuture<platform::ProcessResult> routeJob = QtConcurrent::run(platform::blockingPool(platform::BlockingPool::SystemTools), [routeTool] {
        return platform::runProcess(routeTool, {QStringLiteral("-n"), QStringLiteral("get"), QStringLiteral("default")});
    });
    const platform::ProcessResult routeRun = co_await routeJob;
    values.route = routeRun.started ? parseDefaultRoute(QString::fromUtf8(routeRun.out)) : DefaultRoute{};

    // A backup of a session that did not end cleanly is the user's DNS: kept
    // when this start is refused.
    const QString backupPath = work.filePath(QString::fromLatin1(kDnsBackup));
    const bool hadBackup = readOwnFile(backupPath, 1 << 20).has_value();
    const auto dropBackup = [&] {
        if (!hadBackup) {
            QFile::remove(backupPath);
        }
    };
    auto reading = readDnsForTakeover(dir);
    const Result<QList<DnsEntry>> dns = co_await reading;
    if (!dns) {
        co_return Status::failure(dns.error());
    }
    values.dns = *dns;

    logging::info(kTargetSingbox, QStringLiteral("starting sing-box (TUN) via root wrapper"));

    const QString command = tunWrapperScript(values, m_env.tools);
    const bool asRoot = m_env.effectiveUid() == 0;
    const platform::SystemTools tools = m_env.tools;
    const QFuture<platform::ProcessResult> job = QtConcurrent::run(platform::blockingPool(platform::BlockingPool::SystemTools), [tools, asRoot, command] {
        return asRoot ? platform::runProcess(tools.shell, {QStringLiteral("-c"), command}, platform::kNoLimit)
                      : runElevated(tools, command);
    });
    const platform::ProcessResult run = co_await job;
    if (!run.started) {
        dropBackup();
        co_return Status::failure(QStringLiteral("提权脚本执行失败: ") + run.startError);
    }
    const QString err = QString::fromUtf8(run.err).trimmed();
    if (!run.succeeded()) {
        dropBackup();
        logging::warn(kTargetSingbox, QStringLiteral("tun wrapper failed: ") + err);
        if (err.contains(QLatin1StringView("vexil-tun: files do not match"))) {
            co_return Status::failure(QString::fromUtf8(kMismatch));
        }
        co_return Status::failure(QStringLiteral("未获得管理员授权，无法开启 TUN 模式"));
    }

    QString tail;
    const std::optional<TunStarted> started = parseTunStarted(run.out, &tail);
    if (!started || started->session != values.session) {
        co_return Status::failure(tunStartFailure(QStringLiteral("TUN 启动超时（未获得 sing-box pid）"), tail));
    }
    if (processFinished(started->enginePid)) {
        // The guardian saw it end and is putting the network back by itself.
        auto restoring = waitForGuardian(started->guardianPid, 3000);
        if (co_await restoring) {
            QFile::remove(work.filePath(QString::fromLatin1(kDnsBackup)));
        }
        co_return Status::failure(tunStartFailure(QStringLiteral("sing-box 启动后立即退出"), started->logTail));
    }
    m_tunSession = TunSession{started->session, started->enginePid, started->guardianPid};
    m_state.setTunPid(started->enginePid);
    m_state.setLastError(std::nullopt);
    logging::info(kTargetSingbox, QStringLiteral("sing-box (TUN, root) started pid=") + QString::number(started->enginePid));
    co_return success();
}

QCoro::Task<bool> EngineSupervisor::waitForGuardian(quint32 pid, int limitMs)
{
    const QDeadlineTimer deadline(limitMs);
    while (!processFinished(pid)) {
        if (deadline.hasExpired()) {
            co_return false;
        }
        co_await QCoro::sleepFor(20ms);
    }
    co_return true;
}

QCoro::Task<> EngineSupervisor::stopTun(quint32 pid)
{
    const Result<QString> dir = workDir();
    if (!dir) {
        co_return;
    }
    const std::optional<TunSession> session = std::exchange(m_tunSession, std::nullopt);
    const bool ours = session && session->enginePid == pid;
    const QString stopFlag = QDir(*dir).filePath(QStringLiteral("tun.stop"));
    if (const Status written = writeFreshFile(stopFlag, (ours ? session->id : QString()).toUtf8() + '\n'); !written) {
        logging::warn(kTargetSingbox, QStringLiteral("cannot write tun stop flag: ") + written.error());
        co_return;
    }
    // The guardian polls the flag every 200 ms and ends once the network is back.
    auto restoring = waitForGuardian(ours ? session->guardianPid : pid, 8000);
    if (co_await restoring) {
        logging::info(kTargetSingbox, QStringLiteral("sing-box (TUN, root) stopped and network restored"));
        QFile::remove(stopFlag);
        if (ours) {
            QFile::remove(QDir(*dir).filePath(QString::fromLatin1(kDnsBackup)));
        }
        co_return;
    }
    if (pidAlive(pid)) {
        logging::warn(kTargetSingbox, QStringLiteral("sing-box (TUN, root) pid=%1 still alive after stop flag").arg(pid));
    } else {
        logging::warn(kTargetSingbox, QStringLiteral("sing-box (TUN, root) stopped but network restore did not finish in time"));
    }
}

Result<QStringList> EngineSupervisor::restoreLeftoverDns()
{
    const Result<QString> dir = workDir();
    if (!dir) {
        return QStringList();
    }
    const QString backup = QDir(*dir).filePath(QString::fromLatin1(kDnsBackup));
    const std::optional<QByteArray> text = readOwnFile(backup, 1 << 20);
    if (!text) {
        return QStringList();
    }
    // The backup is the user's file: only a listed service and parsed
    // addresses reach networksetup, and only a service still on the
    // takeover's server is changed (one the user has set since stays).
    const QString listed = QString::fromUtf8(platform::runProcess(m_env.tools.networksetup, {QStringLiteral("-listallnetworkservices")}).out);
    const QStringList services = parseNetworkServices(listed, true);
    QList<DnsEntry> restore;
    for (const DnsEntry &entry : parseDnsBackup(QString::fromUtf8(*text))) {
        if (!services.contains(entry.service)) {
            continue;
        }
        const platform::ProcessResult now = platform::runProcess(m_env.tools.networksetup, {QStringLiteral("-getdnsservers"), entry.service});
        if (now.succeeded() && parseDnsServers(QString::fromUtf8(now.out)) == QStringList{QString::fromLatin1(kTunDns)}) {
            restore << entry;
        }
    }
    if (restore.isEmpty()) {
        QFile::remove(backup);
        return QStringList();
    }
    bool asUser = true;
    for (const DnsEntry &entry : restore) {
        asUser = asUser
            && platform::runProcess(m_env.tools.networksetup, QStringList{QStringLiteral("-setdnsservers"), entry.service} + entry.servers).succeeded();
    }
    if (!asUser && !runElevated(m_env.tools, dnsRestoreCommands(restore, m_env.tools).join(QStringLiteral(" && "))).succeeded()) {
        logging::warn(kTargetSingbox, QStringLiteral("restore leftover system DNS failed, backup kept"));
        return Result<QStringList>::failure(QStringLiteral("restore leftover system DNS failed, backup kept"));
    }
    QFile::remove(backup);
    platform::runProcess(m_env.tools.dscacheutil, {QStringLiteral("-flushcache")});
    platform::runProcess(m_env.tools.killall, {QStringLiteral("-HUP"), QStringLiteral("mDNSResponder")});
    logging::info(kTargetSingbox, QStringLiteral("restored leftover system DNS from ") + backup);
    QStringList names;
    for (const DnsEntry &entry : restore) {
        names << entry.service;
    }
    return names;
}

// Root writes nothing in the user's folder any more; what an older version's
// root engine left there is removed as the user. A root-owned folder the user
// cannot empty stays and is named in the log: no elevated delete runs on a
// path inside a folder the user controls.
void EngineSupervisor::cleanupRootOwnedRuntimeFiles()
{
    const uint me = m_env.effectiveUid();
    if (me == 0) {
        return;
    }
    const QString prefix = QStringLiteral("cleanup root-owned runtime files: ");
    const Result<QString> dir = workDir();
    if (!dir) {
        logging::warn(kTargetSingbox, prefix + dir.error());
        return;
    }
    QDir work(*dir);
    if (!work.isReadable()) {
        logging::warn(kTargetSingbox, prefix + QStringLiteral("read_dir ") + *dir + QStringLiteral(": ")
                                          + platform::osErrorText(EACCES));
        return;
    }
    const QFileInfoList entries = work.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QString path = entry.absoluteFilePath();
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
            logging::warn(kTargetSingbox, prefix + QStringLiteral("metadata ") + path + QStringLiteral(": ")
                                              + platform::osErrorText(errno));
            continue;
        }
        if (st.st_uid == me || entry.fileName() == QLatin1StringView(kDnsBackup)) {
            continue; // the backup is the user's DNS until a restore has used it
        }
        bool removed = false;
        QString error;
        if (S_ISDIR(st.st_mode)) {
            removed = QDir(path).removeRecursively();
            error = removed ? QString() : platform::osErrorText(EACCES);
        } else {
            QFile f(path);
            removed = f.remove();
            error = f.errorString();
        }
        if (removed) {
            logging::info(kTargetSingbox, prefix + QStringLiteral("removed ") + path);
        } else {
            logging::warn(kTargetSingbox, prefix + QStringLiteral("delete ") + path + QStringLiteral(": ") + error);
        }
    }
}

// The quiet counterpart of cleanupRootOwnedRuntimeFiles, run before an ordinary start: it never
// asks for elevation and only logs what it cannot remove.
QStringList EngineSupervisor::removeForeignRuntimeFiles(const QString &dir)
{
    QStringList removed;
    const uint me = m_env.effectiveUid();
    if (me == 0) {
        return removed;
    }
    // Files leaves directories out, so nothing is removed recursively here.
    const QFileInfoList entries = QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        struct stat st {};
        // The order matters: st_uid is valid only after lstat succeeded. A file that vanished
        // since the listing is simply passed over.
        if (::lstat(QFile::encodeName(entry.absoluteFilePath()).constData(), &st) != 0 || st.st_uid == me
            || writtenByTheHost(entry.fileName())) {
            continue;
        }
        // The directory is the user's, so a root-owned file in it can still be unlinked.
        QFile file(entry.absoluteFilePath());
        if (file.remove()) {
            // The result carries bare file names, while the log gets the full path.
            removed << entry.fileName();
            logging::info(kTargetSingbox, QStringLiteral("removed a file of the root engine: ") + entry.absoluteFilePath());
        } else {
            logging::warn(kTargetSingbox, QStringLiteral("cannot remove a file of the root engine: ") + entry.absoluteFilePath()
                                              + QStringLiteral(": ") + file.errorString());
        }
    }
    return removed;
}

} // namespace vexil::engine
