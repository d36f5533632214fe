#!/bin/sh
# VEXIL TUN wrapper：由 osascript 以 root 执行，托管 sing-box 生命周期。
set -u

SING_BOX='/Applications/VEXIL.app/Contents/MacOS/sing-box'
CONFIG='/Users/me/Library/Application Support/VEXIL/config.json'
WORK_DIR='/Users/me/Library/Application Support/VEXIL'
PID_FILE='/Users/me/Library/Application Support/VEXIL/tun.pid'
STOP_FLAG='/Users/me/Library/Application Support/VEXIL/tun.stop'
LOG_FILE='/Users/me/Library/Application Support/VEXIL/singbox-tun.log'
DNS_BACKUP='/Users/me/Library/Application Support/VEXIL/dns-backup.txt'
TAB=$(printf '\t')
APP_PID=4242
IFACE='en0'
GATEWAY='192.168.1.1'

# 清掉残留 sing-box（含旧 root 进程）与已废弃的 setuid helper
/usr/bin/pkill -x sing-box 2>/dev/null
rm -f '/Library/Application Support/VEXIL/vexil-helper'
rm -f "$STOP_FLAG" "$PID_FILE"

"$SING_BOX" run -c "$CONFIG" -D "$WORK_DIR" >> "$LOG_FILE" 2>&1 &
SB_PID=$!
echo "$SB_PID" > "$PID_FILE"

if [ -n "$IFACE" ]; then
  /sbin/route add -ifscope "$IFACE" default "$GATEWAY" >/dev/null 2>&1
fi

# 接管系统 DNS：mDNSResponder 的查询按接口 scoped 直发物理网卡，绕过 TUN 的
# hijack-dns 而被污染；改指 TUN 网关 172.19.0.1 后查询必经 sing-box。
# 备份已存在时不覆盖（崩溃残留），保证里面永远是真正的原始 DNS。
if [ ! -f "$DNS_BACKUP" ]; then
  /usr/sbin/networksetup -listallnetworkservices 2>/dev/null | tail -n +2 | grep -v '^\*' |
  while IFS= read -r service; do
    servers=$(/usr/sbin/networksetup -getdnsservers "$service" 2>/dev/null | tr '\n' ' ')
    case "$servers" in
      *"aren't any"*) servers='Empty' ;;
    esac
    printf '%s\t%s\n' "$service" "$servers" >> "$DNS_BACKUP"
  done
fi
while IFS="$TAB" read -r service servers; do
  /usr/sbin/networksetup -setdnsservers "$service" 172.19.0.1 >/dev/null 2>&1
done < "$DNS_BACKUP"
/usr/bin/dscacheutil -flushcache
/usr/bin/killall -HUP mDNSResponder 2>/dev/null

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
    /sbin/route delete -ifscope "$IFACE" default "$GATEWAY" >/dev/null 2>&1
  fi
  if [ -f "$DNS_BACKUP" ]; then
    while IFS="$TAB" read -r service servers; do
      # $servers 故意不加引号：多个 DNS 需拆成多个参数；无自定义时为 Empty
      /usr/sbin/networksetup -setdnsservers "$service" $servers >/dev/null 2>&1
    done < "$DNS_BACKUP"
    rm -f "$DNS_BACKUP"
    /usr/bin/dscacheutil -flushcache
    /usr/bin/killall -HUP mDNSResponder 2>/dev/null
  fi
  rm -f "$STOP_FLAG" "$PID_FILE"
) </dev/null >/dev/null 2>&1 &
