// The root wrapper of TUN mode: the text the administrator dialog runs. Root
// works only in a folder it makes itself; from the user's folder it reads the
// files it copies (and checks) and the stop flag (only compared), nothing else.

#include "engine/tun_mode.h"

#include "platform/process_runner.h"

#include <QHash>
#include <QRegularExpression>

namespace vexil::engine {

using platform::shellQuote;

namespace {

// @NAME@ marks what is filled in. Kept as one text so the script reads as it
// will run. Every tool is named by its absolute path; nothing comes from PATH.
const char *const kWrapperTemplate = R"WRAPPER(#!/bin/sh
# VEXIL TUN wrapper：由 osascript 以 root 执行，托管 sing-box 生命周期。
# root 只在自己新建的目录里工作；用户目录里的文件只拷贝后核对、或只读来比较，从不执行、写入或删除。
set -u
umask 077

SESSION=@SESSION@
BASE=@BASE@
RUN_DIR="$BASE/vexil-tun-$SESSION"
CURRENT="$BASE/vexil-tun.current"
STOP_FLAG=@STOP_FLAG@
APP_PID=@APP_PID@
IFACE=@IFACE@
GATEWAY=@GATEWAY@
ME=$(/usr/bin/id -u)

refuse() {
  printf 'vexil-tun: %s\n' "$2" >&2
  exit "$1"
}
owned_dir() {
  [ -d "$1" ] && [ ! -L "$1" ] || return 1
  /bin/ls -ldn "$1" | { read -r mode links owner rest; [ "$owner" = "$ME" ]; }
}
remove_own() {
  for name in @OWN_FILES@; do
    /bin/rm -f "$RUN_DIR/$name"
  done
  /bin/rmdir "$RUN_DIR" 2>/dev/null
}
mismatch() {
  remove_own
  refuse 3 'files do not match'
}
# 名字 源路径 字节数 SHA-256：读到的多于约定就算不符，源文件换成链接或其他类型也不读
copy_checked() {
  [ -f "$2" ] && [ ! -L "$2" ] || mismatch
  /usr/bin/head -c "$(($3 + 1))" < "$2" > "$RUN_DIR/$1" 2>/dev/null || mismatch
  size=$(/usr/bin/wc -c < "$RUN_DIR/$1" | /usr/bin/tr -d ' ')
  [ "$size" = "$3" ] || mismatch
  sum=$(@SHASUM@ -a 256 < "$RUN_DIR/$1")
  [ "${sum%% *}" = "$4" ] || mismatch
}
# 已结束但尚未被回收（僵尸）的进程也算结束
running() {
  kill -0 "$1" 2>/dev/null || return 1
  case "$(/bin/ps -o stat= -p "$1" 2>/dev/null)" in
    Z*) return 1 ;;
  esac
}
engine_of() {
  case "$(/bin/ps -p "$1" -o args= 2>/dev/null)" in
    "$2 run "*) return 0 ;;
  esac
  return 1
}
current() {
  owner=
  read -r owner < "$CURRENT" 2>/dev/null
  [ "$owner" = "$SESSION" ]
}
stop_asked() {
  [ -f "$STOP_FLAG" ] && [ ! -L "$STOP_FLAG" ] || return 1
  [ "$(/usr/bin/head -c 64 < "$STOP_FLAG" 2>/dev/null)" = "$SESSION" ]
}
list_services() {
  SERVICES=$(@NETWORKSETUP@ -listallnetworkservices 2>/dev/null | /usr/bin/tail -n +2)
}
# 服务名须在 networksetup 的列表里，地址只许 IPv4/IPv6 的字符，或 Empty
dns_valid() {
  printf '%s\n' "$SERVICES" | /usr/bin/grep -Fxq -e "$1" -e "*$1" || return 1
  shift
  [ "$#" -gt 0 ] || return 1
  for address in "$@"; do
    case "$address" in
      Empty) [ "$#" -eq 1 ] || return 1 ;;
      ''|*[!0-9A-Fa-f:.]*) return 1 ;;
    esac
  done
}
record() {
  printf '%s' "$1"
  shift
  printf '\t%s' "$@"
  printf '\n'
}
take_over() {
  dns_valid "$@" && @NETWORKSETUP@ -setdnsservers "$1" 172.19.0.1 >/dev/null 2>&1
}
# 只还原仍指向 TUN 网关的服务：用户期间自己改过的 DNS 保持原样
give_back() {
  current && dns_valid "$@" || return 1
  [ "$(@NETWORKSETUP@ -getdnsservers "$1" 2>/dev/null)" = 172.19.0.1 ] || return 0
  @NETWORKSETUP@ -setdnsservers "$@" >/dev/null 2>&1
}
# 备份：程序在请求授权前读取并校验过的原始 DNS，逐项引用
dns_backup() {
@DNS_ENTRIES@  :
}

owned_dir "$BASE" || refuse 4 'the base folder is not root-owned'
/bin/mkdir -m 700 "$RUN_DIR" || refuse 4 'the session folder exists'
owned_dir "$RUN_DIR" || refuse 4 'the session folder is not ours'
@COPIES@/bin/chmod 700 "$RUN_DIR/sing-box"

# 上一会话若仍在收尾（停止超时）：网络先归本会话，再只结束它记录的那个 sing-box
printf '%s\n' "$SESSION" > "$CURRENT"
for old in "$BASE"/vexil-tun-*; do
  [ "$old" != "$RUN_DIR" ] && owned_dir "$old" && [ -f "$old/tun.pid" ] || continue
  read -r old_session old_engine old_guard < "$old/tun.pid" || continue
  engine_of "$old_engine" "$old/sing-box" && kill "$old_engine" 2>/dev/null
  n=0
  while running "$old_guard" && [ "$n" -lt 30 ]; do
    /bin/sleep 0.1
    n=$((n + 1))
  done
  engine_of "$old_engine" "$old/sing-box" && kill -9 "$old_engine" 2>/dev/null
done

"$RUN_DIR/sing-box" run -c "$RUN_DIR/config.json" -D "$RUN_DIR" >> "$RUN_DIR/tun.log" 2>&1 &
SB_PID=$!

if [ -n "$IFACE" ]; then
  @ROUTE@ add -ifscope "$IFACE" default "$GATEWAY" >/dev/null 2>&1
fi

# 接管系统 DNS：mDNSResponder 的查询按接口 scoped 直发物理网卡，绕过 TUN 的
# hijack-dns 而被污染；改指 TUN 网关 172.19.0.1 后查询必经 sing-box。
list_services
dns_backup record > "$RUN_DIR/dns-backup.txt"
dns_backup take_over
@DSCACHEUTIL@ -flushcache
@KILLALL@ -HUP mDNSResponder 2>/dev/null

# 守护循环：本会话的停止标记 / 主 App 退出 / sing-box 自行退出时收尾；
# 网络已归新会话时只清理自己目录里的文件
(
  while kill -0 "$SB_PID" 2>/dev/null; do
    stop_asked && break
    kill -0 "$APP_PID" 2>/dev/null || break
    /bin/sleep 0.2
  done
  kill "$SB_PID" 2>/dev/null
  n=0
  while running "$SB_PID" && [ "$n" -lt 20 ]; do
    /bin/sleep 0.05
    n=$((n + 1))
  done
  kill -9 "$SB_PID" 2>/dev/null
  if current; then
    if [ -n "$IFACE" ]; then
      @ROUTE@ delete -ifscope "$IFACE" default "$GATEWAY" >/dev/null 2>&1
    fi
    list_services
    dns_backup give_back
    @DSCACHEUTIL@ -flushcache
    @KILLALL@ -HUP mDNSResponder 2>/dev/null
    current && /bin/rm -f "$CURRENT"
  fi
  n=0
  while [ ! -f "$RUN_DIR/reported" ] && [ "$n" -lt 100 ]; do
    /bin/sleep 0.02
    n=$((n + 1))
  done
  remove_own
) </dev/null >/dev/null 2>&1 &
GUARD_PID=$!
printf '%s %s %s\n' "$SESSION" "$SB_PID" "$GUARD_PID" > "$RUN_DIR/tun.pid"

/bin/sleep 0.5
printf 'vexil-tun %s %s %s\n' "$SESSION" "$SB_PID" "$GUARD_PID"
/usr/bin/tail -n 5 "$RUN_DIR/tun.log" 2>/dev/null
: > "$RUN_DIR/reported"
exit 0
)WRAPPER";

} // namespace

// Builds three generated pieces first (the copy calls, the list of names to delete and the body of
// dns_backup) and then puts them and the plain values in place of the template's markers. The
// session has to be one word without blanks or slashes and at most 64 bytes: it becomes part of a
// folder name, tun.pid is split at blanks when a later run reads it, and stop_asked compares only
// the first 64 bytes of the stop flag.
QString tunWrapperScript(const TunWrapperValues &v, const platform::SystemTools &tools)
{
    // One copy_checked call per file, run once root's folder exists and before the engine starts.
    // The list has to hold files named "sing-box" and "config.json", because the script starts the
    // engine with exactly these. Each call ends in a newline since the template continues with the
    // chmod command right behind the marker.
    QString copies;
    QStringList own;
    for (const TunFile &file : v.files) {
        // The order is that of copy_checked's $1 to $4. All four texts go into a single arg()
        // call, which fills the places at once; chained calls would take a "%2" inside a file path
        // for a place to fill. With a size of 1200 the script reads up to 1201 bytes, so a longer
        // source counts 1201 and is refused.
        copies += QStringLiteral("copy_checked %1 %2 %3 %4\n")
                      .arg(shellQuote(file.name), shellQuote(file.source), QString::number(file.size),
                           shellQuote(QString::fromLatin1(file.sha256)));
        own << shellQuote(file.name);
    }
    // remove_own deletes just the names listed here and then calls rmdir, which fails on a folder
    // that is not empty. The script itself creates tun.log, tun.pid, dns-backup.txt and reported,
    // and nothing here adds those names, so the caller has to pass them in ownFiles.
    for (const QString &name : v.ownFiles) {
        own << shellQuote(name);
    }
    // The body of dns_backup, which the script replays with record, take_over and give_back as its
    // argument. Without entries the body is just the template's ":", which keeps the function
    // valid shell.
    QString entries;
    for (const DnsEntry &entry : v.dns) {
        // "$1" stays in double quotes so that the shell expands it to the action when it runs;
        // shellQuote would hand on the literal text. A service "Wi-Fi" with two servers gives the
        // action followed by three quoted words. An entry without servers fails dns_valid, so that
        // service is neither taken over nor given back.
        QStringList words{QStringLiteral("  \"$1\""), shellQuote(entry.service)};
        for (const QString &server : entry.servers) {
            words << shellQuote(server);
        }
        entries += words.join(u' ') + u'\n';
    }
    // The keys are the marker names without their @ signs. Tool paths go in unquoted and must
    // therefore hold no blanks or shell characters. appPid must be a real process id: "kill -0 0"
    // addresses the caller's own process group and succeeds, so the guardian would not notice the
    // app's exit. With an empty interface the script neither adds nor deletes a scoped route.
    const QHash<QString, QString> values = {
        {QStringLiteral("SESSION"), shellQuote(v.session)},       {QStringLiteral("BASE"), shellQuote(v.runBase)},
        {QStringLiteral("STOP_FLAG"), shellQuote(v.stopFlag)},    {QStringLiteral("APP_PID"), QString::number(v.appPid)},
        {QStringLiteral("IFACE"), shellQuote(v.route.interface)}, {QStringLiteral("GATEWAY"), shellQuote(v.route.gateway)},
        {QStringLiteral("OWN_FILES"), own.join(u' ')},            {QStringLiteral("DNS_ENTRIES"), entries},
        {QStringLiteral("COPIES"), copies},                       {QStringLiteral("SHASUM"), tools.shasum},
        {QStringLiteral("ROUTE"), tools.route},                   {QStringLiteral("NETWORKSETUP"), tools.networksetup},
        {QStringLiteral("DSCACHEUTIL"), tools.dscacheutil},       {QStringLiteral("KILLALL"), tools.killall},
    };
    // One pass over the template: a value is never searched for markers itself.
    static const QRegularExpression marker(QStringLiteral("@([A-Z_]+)@"));
    // The template contains non-ASCII comments, so it is decoded as UTF-8 before matching; the
    // offsets below count characters of this QString, not bytes of the literal.
    const QString text = QString::fromUtf8(kWrapperTemplate);
    QString script;
    // End of the last marker handled, and so the start of the text still to be copied.
    qsizetype at = 0;
    for (auto it = marker.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        script += QStringView(text).mid(at, m.capturedStart() - at);
        // A marker without a value is put back as it stood, so a misspelt name stays visible in
        // the script instead of vanishing. The shell's own "$@" is no match, because a quote
        // follows its @ rather than capitals closed by another @.
        script += values.value(m.captured(1), m.captured(0));
        at = m.capturedEnd();
    }
    // The text behind the last marker holds the end of the guardian loop, the writing of tun.pid
    // and the report lines; without this step the script would break off inside the guardian.
    script += QStringView(text).mid(at);
    return script;
}

} // namespace vexil::engine
