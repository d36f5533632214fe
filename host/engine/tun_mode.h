#pragma once

// The pieces of TUN mode that need no supervisor: the root wrapper's text, the
// values it is made of, the DNS backup and the files the user's side keeps.

#include "platform/process_runner.h"
#include "platform/result.h"
#include "platform/system_tools.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace vexil::engine {

// Texts of the default route as `route -n get default` prints it. Both empty
// unless both are known and the route does not already go through a tunnel.
struct DefaultRoute {
    QString interface;
    QString gateway;
};
DefaultRoute parseDefaultRoute(const QString &routeOutput);

// A file root copies into its own folder and checks before it uses it.
struct TunFile {
    QString name;      // in root's folder
    QString source;    // in the user's
    qint64 size = 0;
    QByteArray sha256; // lower-case hex
};

// One service's DNS servers before the takeover: addresses, or just "Empty"
// for a service without servers of its own.
struct DnsEntry {
    QString service;
    QStringList servers;
    bool operator==(const DnsEntry &) const = default;
};

// What the DNS of the takeover is set to.
inline constexpr const char *kTunDns = "172.19.0.1";

struct TunWrapperValues {
    QString session;   // fresh per start; names root's folder and the stop flag's content
    QString runBase;   // root's folder is made below it
    QString stopFlag;  // the user's "tun.stop"
    qint64 appPid = 0;
    DefaultRoute route;
    QList<TunFile> files;
    QList<DnsEntry> dns;
    QStringList ownFiles; // further names the engine writes in root's folder
};
// The root wrapper: the very command text of the administrator dialog. Every
// value is quoted for the shell; every tool is named by its absolute path.
QString tunWrapperScript(const TunWrapperValues &values, const platform::SystemTools &tools);

// The backup as the user's side keeps it: one line per service, the servers
// after a TAB, separated by blanks.
QByteArray dnsBackupText(const QList<DnsEntry> &entries);
// The lines of a backup that hold a service name and addresses (each parsed as
// IPv4 or IPv6) or "Empty"; anything else is left out.
QList<DnsEntry> parseDnsBackup(const QString &text);
// What `networksetup -getdnsservers` printed, as servers: addresses, "Empty"
// for none of its own, or nothing when the text is neither.
std::optional<QStringList> parseDnsServers(const QString &output);
// The names `networksetup -listallnetworkservices` printed, without the header;
// disabled ones only when asked for.
QStringList parseNetworkServices(const QString &output, bool withDisabled);
// One quoted shell command per entry, for the elevated restore.
QStringList dnsRestoreCommands(const QList<DnsEntry> &entries, const platform::SystemTools &tools);

// "message" or "message:\n" + the last five lines of the TUN log's tail.
QString tunStartFailure(const QString &message, const QString &logTail);

// What the wrapper printed once the engine was started: its session, the
// engine's and the guardian's ids, then the tail of the engine's log. The
// dialog may hand lines back ended by carriage returns.
struct TunStarted {
    QString session;
    quint32 enginePid = 0;
    quint32 guardianPid = 0;
    QString logTail;
};
std::optional<TunStarted> parseTunStarted(const QByteArray &out, QString *logTail);

// Written whole, as a fresh file: never through a link planted at the path,
// synced with its folder before it counts as written.
Status writeFreshFile(const QString &path, const QByteArray &data);
// Read without following a link; none when it is missing, a link or unreadable.
std::optional<QByteArray> readOwnFile(const QString &path, qint64 limit);
// Lower-case hex SHA-256 and size of what was read, for the wrapper to check.
struct FileDigest {
    QByteArray data;
    QByteArray sha256;
};
std::optional<FileDigest> digestOwnFile(const QString &path);

// Ended, also when nobody has reaped it yet: root's processes belong to
// whoever adopted them once the wrapper's shell was gone.
bool processFinished(qint64 pid);

// The elevated run of a shell command text (blocking, as long as the
// administrator dialog stays open).
platform::ProcessResult runElevated(const platform::SystemTools &tools, const QString &command);

} // namespace vexil::engine
