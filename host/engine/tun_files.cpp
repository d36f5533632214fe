// What the user's side of TUN mode reads and writes: the DNS backup, the stop
// flag, the digests root checks its copies against, the wrapper's answer.

#include "engine/tun_mode.h"

#include "platform/platform.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRandomGenerator>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexil::engine {

using platform::shellQuote;

namespace {

// Four dotted decimals or an IPv6 address without a scope: the forms
// networksetup prints and takes ("1.1.1" or "fe80::1%en0" are neither).
bool isAddress(const QString &text)
{
    QHostAddress address;
    if (text.contains(u'%') || !address.setAddress(text)) {
        return false;
    }
    // The colon decides which family the text must have parsed as.
    if (text.contains(u':')) {
        return address.protocol() == QAbstractSocket::IPv6Protocol;
    }
    // QHostAddress also takes shortened IPv4 forms but prints four decimals, so comparing the
    // printed form with the input refuses "1.1.1".
    return address.protocol() == QAbstractSocket::IPv4Protocol && address.toString() == text;
}

bool validServers(const QStringList &servers)
{
    // "Empty" is the word networksetup takes to clear the list. It counts only when it stands
    // alone; next to an address it fails isAddress.
    if (servers == QStringList{QStringLiteral("Empty")}) {
        return true;
    }
    // all_of is true for an empty list, so that case is refused first.
    return !servers.isEmpty() && std::all_of(servers.begin(), servers.end(), isAddress);
}

// A service name as networksetup lists it: one line, no TAB (the backup's separator).
bool validService(const QString &name)
{
    // A leading asterisk is the mark for a disabled service, which parseNetworkServices strips
    // before it asks here.
    return !name.trimmed().isEmpty() && !name.contains(u'\n') && !name.contains(u'\r') && !name.contains(u'\t')
        && !name.startsWith(u'*');
}

// Data and folder on the disk itself: on macOS fsync leaves them in the drive's cache.
bool syncToDisk(int fd)
{
#ifdef F_FULLFSYNC
    // Not every file system supports this call; when it fails, plain fsync is tried.
    if (::fcntl(fd, F_FULLFSYNC) == 0) {
        return true;
    }
#endif
    return ::fsync(fd) == 0;
}

QString lineText(QString line)
{
    // Only one carriage return goes; spaces stay, since they may belong to a service name.
    if (line.endsWith(u'\r')) {
        line.chop(1);
    }
    return line;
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
    // Both lines are needed, and a default route through a utun interface already belongs to a
    // tunnel. In either case the caller gets an empty route.
    if (haveIface && haveGateway && !iface.startsWith(QLatin1StringView("utun"))) {
        return {iface, gateway};
    }
    return {};
}

QByteArray dnsBackupText(const QList<DnsEntry> &entries)
{
    QByteArray text;
    for (const DnsEntry &entry : entries) {
        text += entry.service.toUtf8() + '\t' + entry.servers.join(u' ').toUtf8() + " \n";
    }
    return text;
}

QList<DnsEntry> parseDnsBackup(const QString &text)
{
    QList<DnsEntry> entries;
    for (const QString &raw : text.split(u'\n')) {
        const QString line = lineText(raw);
        const qsizetype tab = line.indexOf(u'\t');
        // Skips a line without a TAB (-1) and one whose service name is empty (0).
        if (tab <= 0) {
            continue;
        }
        DnsEntry entry{line.left(tab), line.mid(tab + 1).split(u' ', Qt::SkipEmptyParts)};
        // A line that fails the check is dropped alone; the other entries are still restored.
        if (validService(entry.service) && validServers(entry.servers)) {
            entries << entry;
        }
    }
    return entries;
}

std::optional<QStringList> parseDnsServers(const QString &output)
{
    // networksetup answers with a sentence when no server is set. It becomes "Empty", so that the
    // same list can later be handed to -setdnsservers.
    if (output.contains(QLatin1StringView("aren't any"))) {
        return QStringList{QStringLiteral("Empty")};
    }
    QStringList servers;
    for (const QString &line : output.split(u'\n', Qt::SkipEmptyParts)) {
        servers << line.trimmed();
    }
    // One line that is not an address voids the whole answer, so an error sentence never passes
    // for a server. No output at all gives nullopt too.
    return validServers(servers) ? std::optional<QStringList>(servers) : std::nullopt;
}

QStringList parseNetworkServices(const QString &output, bool withDisabled)
{
    QStringList services;
    QStringList lines = output.split(u'\n');
    if (!lines.isEmpty()) {
        lines.removeFirst(); // "An asterisk (*) denotes that a network service is disabled."
    }
    for (const QString &raw : lines) {
        QString line = lineText(raw);
        const bool disabled = line.startsWith(u'*');
        if (disabled) {
            line.remove(0, 1);
        }
        // The name is checked without its mark: "*Ethernet" yields "Ethernet" when disabled
        // services are wanted, and nothing otherwise.
        if ((withDisabled || !disabled) && validService(line)) {
            services << line;
        }
    }
    return services;
}

QStringList dnsRestoreCommands(const QList<DnsEntry> &entries, const platform::SystemTools &tools)
{
    QStringList commands;
    for (const DnsEntry &entry : entries) {
        // These lines are run by a shell, possibly as root, so the tool, the service and each
        // server are quoted as separate words.
        QStringList parts{shellQuote(tools.networksetup), QStringLiteral("-setdnsservers"), shellQuote(entry.service)};
        for (const QString &server : entry.servers) {
            parts << shellQuote(server);
        }
        commands << parts.join(u' ');
    }
    return commands;
}

QString tunStartFailure(const QString &message, const QString &logTail)
{
    QStringList lines = logTail.split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast(); // the newline ends the last line; it does not start another
    }
    for (QString &line : lines) {
        line = lineText(line);
    }
    // Keeps the last five lines: of seven, the slice starts at index 2. With fewer than five, max
    // holds the start at 0.
    const QString tail = lines.mid(std::max<qsizetype>(0, lines.size() - 5)).join(u'\n');
    if (tail.trimmed().isEmpty()) {
        return message;
    }
    return message + QStringLiteral(":\n") + tail;
}

std::optional<TunStarted> parseTunStarted(const QByteArray &out, QString *logTail)
{
    QString text = QString::fromUtf8(out);
    // AppleScript hands back a command's output with carriage returns as line ends, so both forms
    // are brought to newlines before the split.
    text.replace(u'\r', u'\n');
    std::optional<TunStarted> started;
    QStringList tail;
    for (const QString &line : text.split(u'\n')) {
        const QStringList words = line.split(u' ');
        // The wrapper's answer is "vexil-tun", session, engine pid and guardian pid, parted by
        // single spaces. The first line that fits counts; what precedes it is ignored, and what
        // follows is the log tail. The session is not compared here; startTun does that.
        if (!started && words.size() == 4 && words.at(0) == QLatin1StringView("vexil-tun")) {
            bool engineOk = false;
            bool guardianOk = false;
            TunStarted s{words.at(1), words.at(2).toUInt(&engineOk), words.at(3).toUInt(&guardianOk), {}};
            // Pid 0 is refused along with text that is not a number, since no real process to
            // watch has it.
            if (engineOk && guardianOk && s.enginePid > 0 && s.guardianPid > 0) {
                started = s;
                continue;
            }
        }
        if (started) {
            tail << line;
        }
    }
    if (logTail) {
        *logTail = tail.join(u'\n');
    }
    if (started) {
        started->logTail = tail.join(u'\n');
    }
    return started;
}

// Writes a temporary file, syncs it and renames it over the target, so a reader finds either the
// old content or the complete new one.
Status writeFreshFile(const QString &path, const QByteArray &data)
{
    const QFileInfo info(path);
    const QByteArray dir = QFile::encodeName(info.absolutePath());
    // The temporary file sits in the target's own folder because rename cannot cross file systems.
    const QByteArray temp = QFile::encodeName(
        info.absoluteFilePath() + QStringLiteral(".%1.tmp").arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0')));
    // O_EXCL fails if anything already has this name, and mode 0600 keeps the content from other
    // users.
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return Status::failure(platform::osErrorText(errno));
    }
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        // A write may take fewer bytes than offered: if 4 of 10 went out, the next round starts at
        // offset 4.
        done += n;
    }
    const int writeError = errno;
    const bool written = done == data.size() && syncToDisk(fd);
    ::close(fd);
    // rename replaces whatever sits at the name, a planted link included, never its target.
    if (!written || ::rename(temp.constData(), QFile::encodeName(info.absoluteFilePath()).constData()) != 0) {
        const int err = written ? errno : writeError;
        ::unlink(temp.constData());
        return Status::failure(platform::osErrorText(err));
    }
    // The rename is an entry in the folder, so the folder is synced as well to carry it through a
    // power loss. The outcome does not change the returned status.
    const int dirFd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        syncToDisk(dirFd);
        ::close(dirFd);
    }
    return success();
}

std::optional<QByteArray> readOwnFile(const QString &path, qint64 limit)
{
    // O_NOFOLLOW refuses a link as the last part of the path, and O_NONBLOCK keeps the open from
    // hanging on a FIFO that has no writer.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat st {};
    QFile file;
    // The checks use the open descriptor rather than the path, so the file examined is the one
    // that is read. Once open succeeds, the QFile closes the descriptor.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > limit
        || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    // The cap holds even if the file has grown since fstat.
    return file.read(limit);
}

std::optional<FileDigest> digestOwnFile(const QString &path)
{
    // The limit is 2 GiB, and the whole file is held in memory.
    const std::optional<QByteArray> data = readOwnFile(path, qint64(1) << 31);
    if (!data) {
        return std::nullopt;
    }
    // Data and digest come from the same read, so what startTun checks in the configuration is
    // exactly what the digest stands for.
    return FileDigest{*data, QCryptographicHash::hash(*data, QCryptographicHash::Sha256).toHex()};
}

bool processFinished(qint64 pid)
{
    // Signal 0 delivers nothing and only tests for the process. EPERM means it exists under
    // another user, as a root engine does for the host. Zero and negative values address process
    // groups in kill, so they are turned away first.
    if (pid <= 0 || (::kill(pid_t(pid), 0) != 0 && errno != EPERM)) {
        return true;
    }
#ifdef __linux__
    // A process that has ended but was not yet reaped still answers kill, so its state letter is
    // read as well.
    const QByteArray stat = readOwnFile(QStringLiteral("/proc/%1/stat").arg(pid), 4096).value_or(QByteArray());
    // The program name stands in parentheses and may itself contain one, hence the last: in "42
    // (a) b) Z 1" the state is two places after it.
    const qsizetype close = stat.lastIndexOf(')');
    return close > 0 && stat.mid(close + 2, 1) == "Z";
#else
    return false;
#endif
}

platform::ProcessResult runElevated(const platform::SystemTools &tools, const QString &command)
{
    // The user may take any time to answer the password dialog, so no time limit is set.
    return platform::runProcess(tools.osascript, {QStringLiteral("-e"), platform::appleScriptShellStatement(command)},
                                platform::kNoLimit);
}

} // namespace vexil::engine
