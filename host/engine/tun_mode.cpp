// TUN mode: sing-box runs as root under a shell wrapper that the user authorises
// once per connection. Host and wrapper share only "tun.stop" and "tun.pid".

#include "engine_supervisor.h"

#include "logging/logger.h"
#include "platform/blocking_pools.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtConcurrent>

#include <QCoroFuture>
#include <QCoroTimer>

#include <sys/stat.h>

namespace vexil::engine {

using namespace std::chrono_literals;
using logging::kTargetSingbox;
using platform::shellQuote;

namespace {

const char *const kDnsBackup = "dns-backup.txt";

// Files the host itself keeps in the work directory; only what the engine
// wrote is removed before a start.
bool writtenByTheHost(const QString &name)
{
    static const QStringList names = {QStringLiteral("config.json"), QStringLiteral("tun-up.sh"), QStringLiteral("engine.pid"),
                                      QString::fromLatin1(kDnsBackup), QStringLiteral("settings.json"),
                                      QStringLiteral("install_id"), QStringLiteral("network-journal.json"),
                                      QStringLiteral("autostart_initialized")};
    return names.contains(name) || name.endsWith(QLatin1StringView(".srs"));
}

// The root wrapper; @NAME@ marks what is filled in. Kept as one text so the
// script reads as it will run.
const char *const kWrapperTemplate = R"WRAPPER(#!/bin/sh
# VEXIL TUN wrapper：由 osascript 以 root 执行，托管 sing-box 生命周期。
set -u

SING_BOX=@SING_BOX@
CONFIG=@CONFIG@
WORK_DIR=@WORK_DIR@
PID_FILE=@PID_FILE@
STOP_FLAG=@STOP_FLAG@
LOG_FILE=@LOG_FILE@
DNS_BACKUP=@DNS_BACKUP@
TAB=$(printf '\t')
APP_PID=@APP_PID@
IFACE=@IFACE@
GATEWAY=@GATEWAY@

# 清掉残留 sing-box（含旧 root 进程）与已废弃的 setuid helper
@PKILL@ -x sing-box 2>/dev/null
rm -f '/Library/Application Support/VEXIL/vexil-helper'
rm -f "$STOP_FLAG" "$PID_FILE"

"$SING_BOX" run -c "$CONFIG" -D "$WORK_DIR" >> "$LOG_FILE" 2>&1 &
SB_PID=$!
echo "$SB_PID" > "$PID_FILE"

if [ -n "$IFACE" ]; then
  @ROUTE@ add -ifscope "$IFACE" default "$GATEWAY" >/dev/null 2>&1
fi

# 接管系统 DNS：mDNSResponder 的查询按接口 scoped 直发物理网卡，绕过 TUN 的
# hijack-dns 而被污染；改指 TUN 网关 172.19.0.1 后查询必经 sing-box。
# 备份已存在时不覆盖（崩溃残留），保证里面永远是真正的原始 DNS。
if [ ! -f "$DNS_BACKUP" ]; then
  @NETWORKSETUP@ -listallnetworkservices 2>/dev/null | tail -n +2 | grep -v '^\*' |
  while IFS= read -r service; do
    servers=$(@NETWORKSETUP@ -getdnsservers "$service" 2>/dev/null | tr '\n' ' ')
    case "$servers" in
      *"aren't any"*) servers='Empty' ;;
    esac
    printf '%s\t%s\n' "$service" "$servers" >> "$DNS_BACKUP"
  done
fi
while IFS="$TAB" read -r service servers; do
  @NETWORKSETUP@ -setdnsservers "$service" 172.19.0.1 >/dev/null 2>&1
done < "$DNS_BACKUP"
@DSCACHEUTIL@ -flushcache
@KILLALL@ -HUP mDNSResponder 2>/dev/null

# 守护循环：停止标记出现 / 主 App 退出 / sing-box 自行退出时收尾
(
  while kill -0 "$SB_PID" 2>/dev/null; do
    [ -f "$STOP_FLAG" ] && break
    kill -0 "$APP_PID" 2>/dev/null || break
    sleep 1
  done
  kill "$SB_PID" 2>/dev/null
  sleep 1
  kill -9 "$SB_PID" 2>/dev/null
  if [ -n "$IFACE" ]; then
    @ROUTE@ delete -ifscope "$IFACE" default "$GATEWAY" >/dev/null 2>&1
  fi
  if [ -f "$DNS_BACKUP" ]; then
    while IFS="$TAB" read -r service servers; do
      # $servers 故意不加引号：多个 DNS 需拆成多个参数；无自定义时为 Empty
      @NETWORKSETUP@ -setdnsservers "$service" $servers >/dev/null 2>&1
    done < "$DNS_BACKUP"
    rm -f "$DNS_BACKUP"
    @DSCACHEUTIL@ -flushcache
    @KILLALL@ -HUP mDNSResponder 2>/dev/null
  fi
  rm -f "$STOP_FLAG" "$PID_FILE"
) </dev/null >/dev/null 2>&1 &
)WRAPPER";

std::optional<quint32> readPidFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QString text = QString::fromUtf8(file.readAll()).trimmed();
    if (text.startsWith(u'+')) {
        text.remove(0, 1);
    }
    if (text.isEmpty()) {
        return std::nullopt;
    }
    for (const QChar c : text) {
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
    }
    bool ok = false;
    const quint32 pid = text.toUInt(&ok);
    return ok ? std::optional<quint32>(pid) : std::nullopt;
}

} // namespace

DefaultRoute parseDefaultRoute(const QString &routeOutput)
{
    QString iface;
    QString gateway;
    bool haveIface = false;
    bool haveGateway = false;
    for (const QString &raw : routeOutput.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1StringView("interface:"))) {
            iface = line.mid(10).trimmed();
            haveIface = true;
        } else if (line.startsWith(QLatin1StringView("gateway:"))) {
            gateway = line.mid(8).trimmed();
            haveGateway = true;
        }
    }
    if (haveIface && haveGateway && !iface.startsWith(QLatin1StringView("utun"))) {
        return {iface, gateway};
    }
    return {};
}

QString tunWrapperScript(const TunWrapperValues &v, const platform::SystemTools &tools)
{
    QString script = QString::fromUtf8(kWrapperTemplate);
    const std::pair<const char *, QString> values[] = {
        {"@SING_BOX@", shellQuote(v.singBox)},   {"@CONFIG@", shellQuote(v.config)},
        {"@WORK_DIR@", shellQuote(v.workDir)},   {"@PID_FILE@", shellQuote(v.pidFile)},
        {"@STOP_FLAG@", shellQuote(v.stopFlag)}, {"@LOG_FILE@", shellQuote(v.logFile)},
        {"@DNS_BACKUP@", shellQuote(v.dnsBackup)}, {"@APP_PID@", QString::number(v.appPid)},
        {"@IFACE@", shellQuote(v.route.interface)}, {"@GATEWAY@", shellQuote(v.route.gateway)},
        {"@PKILL@", tools.rootPkill},            {"@ROUTE@", tools.route},
        {"@NETWORKSETUP@", tools.networksetup},  {"@DSCACHEUTIL@", tools.dscacheutil},
        {"@KILLALL@", tools.killall},
    };
    for (const auto &[key, value] : values) {
        script.replace(QLatin1StringView(key), value);
    }
    return script;
}

QStringList dnsRestoreCommands(const QString &backupText, const platform::SystemTools &tools)
{
    QStringList commands;
    for (QString line : backupText.split(u'\n')) {
        if (line.endsWith(u'\r')) {
            line.chop(1);
        }
        const qsizetype tab = line.indexOf(u'\t');
        if (tab <= 0) {
            continue;
        }
        const QString service = line.left(tab);
        const QString servers = line.mid(tab + 1).trimmed();
        if (servers.isEmpty()) {
            continue;
        }
        QStringList parts{tools.networksetup, QStringLiteral("-setdnsservers"), shellQuote(service)};
        for (const QString &server : servers.split(u' ', Qt::SkipEmptyParts)) {
            parts << shellQuote(server);
        }
        commands << parts.join(u' ');
    }
    return commands;
}

QString tunStartFailure(const QString &message, const QString &logPath)
{
    QFile file(logPath);
    if (!file.open(QIODevice::ReadOnly)) {
        return message;
    }
    QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast(); // the newline ends the last line; it does not start another
    }
    for (QString &line : lines) {
        if (line.endsWith(u'\r')) {
            line.chop(1);
        }
    }
    const QString tail = lines.mid(std::max<qsizetype>(0, lines.size() - 5)).join(u'\n');
    if (tail.trimmed().isEmpty()) {
        return message;
    }
    return message + QStringLiteral(":\n") + tail;
}

platform::ProcessResult runElevated(const platform::SystemTools &tools, const QString &command)
{
    return platform::runProcess(tools.osascript, {QStringLiteral("-e"), platform::appleScriptShellStatement(command)},
                                platform::kNoLimit);
}

QCoro::Task<Status> EngineSupervisor::startTun(QString dir)
{
    const QDir work(dir);
    const QString singBox = QDir(m_env.engineDir).filePath(QStringLiteral("sing-box"));
    if (!QFileInfo::exists(singBox)) {
        co_return Status::failure(QStringLiteral("缺少 sing-box 二进制 ") + singBox);
    }
    const QString pidFile = work.filePath(QStringLiteral("tun.pid"));
    const QString stopFlag = work.filePath(QStringLiteral("tun.stop"));
    const QString logFile = work.filePath(QStringLiteral("singbox-tun.log"));
    QFile::remove(pidFile);
    QFile::remove(stopFlag);

    const QString routeTool = m_env.tools.route;
    const QFuture<platform::ProcessResult> routeJob = QtConcurrent::run(platform::blockingPool(platform::BlockingPool::SystemTools), [routeTool] {
        return platform::runProcess(routeTool, {QStringLiteral("-n"), QStringLiteral("get"), QStringLiteral("default")});
    });
    const platform::ProcessResult routeRun = co_await routeJob;
    const DefaultRoute route = routeRun.started ? parseDefaultRoute(QString::fromUtf8(routeRun.out)) : DefaultRoute{};

    const TunWrapperValues values{singBox,
                                  work.filePath(QStringLiteral("config.json")),
                                  dir,
                                  pidFile,
                                  stopFlag,
                                  logFile,
                                  work.filePath(QStringLiteral("dns-backup.txt")),
                                  m_env.hostPid(),
                                  route};
    const QString wrapperPath = work.filePath(QStringLiteral("tun-up.sh"));
    {
        QSaveFile wrapper(wrapperPath);
        const QByteArray text = tunWrapperScript(values, m_env.tools).toUtf8();
        // Run as root: nobody else may read or change it.
        if (!wrapper.open(QIODevice::WriteOnly) || !wrapper.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
            || wrapper.write(text) != text.size() || !wrapper.commit()) {
            co_return Status::failure(wrapper.errorString());
        }
    }
    logging::info(kTargetSingbox, QStringLiteral("starting sing-box (TUN) via root wrapper"));

    const QString command = QStringLiteral("/bin/sh ") + shellQuote(wrapperPath);
    const bool asRoot = m_env.effectiveUid() == 0;
    const platform::SystemTools tools = m_env.tools;
    const QFuture<platform::ProcessResult> job = QtConcurrent::run(platform::blockingPool(platform::BlockingPool::SystemTools), [tools, asRoot, command] {
        return asRoot ? platform::runProcess(tools.shell, {QStringLiteral("-c"), command}, platform::kNoLimit)
                      : runElevated(tools, command);
    });
    const platform::ProcessResult run = co_await job;
    if (!run.started) {
        co_return Status::failure(QStringLiteral("提权脚本执行失败: ") + run.startError);
    }
    if (!run.succeeded()) {
        logging::warn(kTargetSingbox, QStringLiteral("tun wrapper failed: ") + QString::fromUtf8(run.err).trimmed());
        co_return Status::failure(QStringLiteral("未获得管理员授权，无法开启 TUN 模式"));
    }

    std::optional<quint32> pid;
    const QDeadlineTimer pidDeadline(3000);
    while (!(pid = readPidFile(pidFile))) {
        if (pidDeadline.hasExpired()) {
            co_return Status::failure(tunStartFailure(QStringLiteral("TUN 启动超时（未获得 sing-box pid）"), logFile));
        }
        co_await QCoro::sleepFor(100ms);
    }
    co_await QCoro::sleepFor(500ms);
    if (!pidAlive(*pid)) {
        co_return Status::failure(tunStartFailure(QStringLiteral("sing-box 启动后立即退出"), logFile));
    }
    m_state.setTunPid(*pid);
    m_state.setLastError(std::nullopt);
    logging::info(kTargetSingbox, QStringLiteral("sing-box (TUN, root) started pid=") + QString::number(*pid));
    co_return success();
}

QCoro::Task<> EngineSupervisor::stopTun(quint32 pid)
{
    const Result<QString> dir = workDir();
    if (!dir) {
        co_return;
    }
    const QString stopFlag = QDir(*dir).filePath(QStringLiteral("tun.stop"));
    const QString pidFile = QDir(*dir).filePath(QStringLiteral("tun.pid"));
    QFile flag(stopFlag);
    if (!flag.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || !flag.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) || flag.write("1") != 1) {
        logging::warn(kTargetSingbox, QStringLiteral("cannot write tun stop flag: ") + flag.errorString());
        co_return;
    }
    flag.close();
    const QDeadlineTimer deadline(8000);
    while (!deadline.hasExpired()) {
        if (!QFileInfo::exists(pidFile)) {
            logging::info(kTargetSingbox, QStringLiteral("sing-box (TUN, root) stopped and network restored"));
            co_return;
        }
        co_await QCoro::sleepFor(200ms);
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
    const QString backup = QDir(*dir).filePath(QStringLiteral("dns-backup.txt"));
    QFile file(backup);
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringList();
    }
    const QString text = QString::fromUtf8(file.readAll());
    file.close();
    const QStringList commands = dnsRestoreCommands(text, m_env.tools);
    if (commands.isEmpty()) {
        QFile::remove(backup);
        return QStringList();
    }
    const QString joined = commands.join(QStringLiteral(" && "));
    if (!platform::runProcess(m_env.tools.shell, {QStringLiteral("-c"), joined}).succeeded()
        && !runElevated(m_env.tools, joined).succeeded()) {
        logging::warn(kTargetSingbox, QStringLiteral("restore leftover system DNS failed, backup kept"));
        return Result<QStringList>::failure(QStringLiteral("restore leftover system DNS failed, backup kept"));
    }
    QFile::remove(backup);
    platform::runProcess(m_env.tools.dscacheutil, {QStringLiteral("-flushcache")});
    platform::runProcess(m_env.tools.killall, {QStringLiteral("-HUP"), QStringLiteral("mDNSResponder")});
    logging::info(kTargetSingbox, QStringLiteral("restored leftover system DNS from ") + backup);
    QStringList services;
    for (const QString &line : text.split(u'\n')) {
        if (const qsizetype tab = line.indexOf(u'\t'); tab > 0) {
            services << line.left(tab);
        }
    }
    return services;
}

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
    QStringList leftovers;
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
            leftovers << path;
        }
    }
    if (leftovers.isEmpty()) {
        return;
    }
    QStringList quoted;
    for (const QString &path : leftovers) {
        quoted << shellQuote(path);
    }
    const platform::ProcessResult run = runElevated(m_env.tools, QStringLiteral("/bin/rm -rf ") + quoted.join(u' '));
    if (!run.started) {
        logging::warn(kTargetSingbox, prefix + QStringLiteral("osascript failed: ") + run.startError);
    } else if (!run.succeeded()) {
        logging::warn(kTargetSingbox, prefix + QStringLiteral("elevated delete failed: ") + QString::fromUtf8(run.err).trimmed());
    } else {
        for (const QString &path : leftovers) {
            logging::info(kTargetSingbox, prefix + QStringLiteral("removed via elevation ") + path);
        }
    }
}

QStringList EngineSupervisor::removeForeignRuntimeFiles(const QString &dir)
{
    QStringList removed;
    const uint me = m_env.effectiveUid();
    if (me == 0) {
        return removed;
    }
    const QFileInfoList entries = QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        struct stat st {};
        if (::lstat(QFile::encodeName(entry.absoluteFilePath()).constData(), &st) != 0 || st.st_uid == me
            || writtenByTheHost(entry.fileName())) {
            continue;
        }
        // The directory is the user's, so a root-owned file in it can still be unlinked.
        QFile file(entry.absoluteFilePath());
        if (file.remove()) {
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
