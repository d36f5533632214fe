/*
 * Works out the per-user folders and, through POSIX calls, creates files and folders or narrows
 * their permissions. The folder getters build on home() and xdgDir(), and a failure there travels
 * up unchanged. makePrivateDir() creates and then tightens; tightenPrivateTree() tightens the top
 * folder the same way before it walks the contents. Permissions are changed through an open
 * descriptor, so the object checked is the object changed.
 */
#include "platform.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <dirent.h>
#include <string_view>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexil::platform {

namespace {
const QString kIdentifier = QStringLiteral("VEXIL");
}

Paths::Paths(Os os, QProcessEnvironment env) : m_os(os), m_env(std::move(env)) {}

Result<QString> Paths::home() const
{
    if (!m_env.contains(QStringLiteral("HOME"))) {
        return Result<QString>::failure(QStringLiteral("environment variable not found"));
    }
    const QString home = m_env.value(QStringLiteral("HOME"));
    // Qt puts U+FFFD where bytes could not be decoded, so a path built from such a value would
    // name a different folder.
    if (home.contains(QChar::ReplacementCharacter)) {
        return Result<QString>::failure(
            QStringLiteral("environment variable was not valid unicode: ") + home);
    }
    return home;
}

Result<QString> Paths::xdgDir(const char *variable, const QString &fallbackUnderHome) const
{
    // The XDG rules ignore relative values.
    const QString value = m_env.value(QString::fromLatin1(variable));
    // An unset variable reads as empty, so unset, empty and relative values all fall through to
    // HOME: with HOME=/home/u, XDG_DATA_HOME=data gives /home/u/.local/share. An absolute value
    // returns before HOME is read, so HOME may then be missing.
    if (!value.isEmpty() && QDir::isAbsolutePath(value)) {
        return value;
    }
    auto h = home();
    if (!h) {
        return h;
    }
    return QDir(*h).filePath(fallbackUnderHome);
}

Result<QString> Paths::appDataDir() const
{
    if (m_os == Os::MacOS) {
        auto h = home();
        if (!h) {
            return h;
        }
        return QDir(*h).filePath(QStringLiteral("Library/Application Support/") + kIdentifier);
    }
    auto base = xdgDir("XDG_DATA_HOME", QStringLiteral(".local/share"));
    if (!base) {
        return base;
    }
    return QDir(*base).filePath(kIdentifier);
}

Result<QString> Paths::logDir() const
{
    if (m_os == Os::MacOS) {
        auto h = home();
        if (!h) {
            return h;
        }
        return QDir(*h).filePath(QStringLiteral("Library/Logs/") + kIdentifier);
    }
    auto base = xdgDir("XDG_STATE_HOME", QStringLiteral(".local/state"));
    if (!base) {
        return base;
    }
    return QDir(*base).filePath(kIdentifier);
}

Result<QString> Paths::launchAgentsDir() const
{
    if (m_os == Os::MacOS) {
        auto h = home();
        if (!h) {
            return h;
        }
        return QDir(*h).filePath(QStringLiteral("Library/LaunchAgents"));
    }
    auto base = xdgDir("XDG_CONFIG_HOME", QStringLiteral(".config"));
    if (!base) {
        return base;
    }
    return QDir(*base).filePath(QStringLiteral("autostart"));
}

Result<QString> Paths::runtimeDir() const
{
    const QString value = m_env.value(QStringLiteral("XDG_RUNTIME_DIR"));
    if (value.isEmpty() || !QDir::isAbsolutePath(value)) {
        return Result<QString>::failure(QStringLiteral("XDG_RUNTIME_DIR is not set"));
    }
    // The name itself, not what a link there points to: whoever owns the link's
    // folder could point it elsewhere later.
    struct stat st {};
    if (::lstat(QFile::encodeName(value).constData(), &st) != 0) {
        return Result<QString>::failure(QStringLiteral("XDG_RUNTIME_DIR ") + value + QStringLiteral(": ") + osErrorText(errno));
    }
    // lstat describes a link itself, so a link fails S_ISDIR even when it leads to a good folder.
    // 077 covers the group and other bits: mode 0700 leaves 0 and passes, 0750 leaves 050 and
    // fails.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        return Result<QString>::failure(QStringLiteral("XDG_RUNTIME_DIR ") + value
                                        + QStringLiteral(" is not a directory of this user's alone"));
    }
    return value;
}

Result<QString> Paths::appDataFile(const QString &name) const
{
    auto dir = appDataDir();
    if (!dir) {
        return dir;
    }
    return QDir(*dir).filePath(name);
}

QString osErrorText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err)) + QStringLiteral(" (os error %1)").arg(err);
}

namespace {

Status makeDirsWithMode(const QString &path, mode_t mode)
{
    // mkpath reports no reason; walk the parents ourselves to keep errno's text.
    const QString clean = QDir::cleanPath(path);
    // Filled from the innermost folder outwards by prepending, so the list ends up parent first,
    // as mkdir needs. For /a/b/c with just /a present it holds /a/b and /a/b/c, and current stops
    // at /a.
    QStringList missing;
    QString current = clean;
    while (!current.isEmpty() && !QFileInfo(current).exists()) {
        missing.prepend(current);
        const QString parent = QFileInfo(current).path();
        if (parent == current) {
            break;
        }
        current = parent;
    }
    // The nearest existing name must be a folder. This also catches path itself being a plain
    // file, where the list is empty and the loop below would report success.
    if (!current.isEmpty() && QFileInfo(current).exists() && !QFileInfo(current).isDir()) {
        return Status::failure(osErrorText(EEXIST));
    }
    for (const QString &dir : missing) {
        const QByteArray native = QFile::encodeName(dir);
        // EEXIST is accepted because another process may create the folder between the walk above
        // and this call.
        if (::mkdir(native.constData(), mode) != 0 && errno != EEXIST) {
            return Status::failure(osErrorText(errno));
        }
    }
    return success();
}

} // namespace

Status makeDirs(const QString &path)
{
    return makeDirsWithMode(path, 0777);
}

Status makePrivateDir(const QString &path)
{
    // New folders are 0700 from the start. The tightening afterwards is for a folder that was
    // already there, which this step leaves with its old mode.
    if (const Status made = makeDirsWithMode(path, 0700); !made) {
        return made;
    }
    return tightenPrivateDir(path);
}

Status tightenPrivateDir(const QString &path)
{
    // Changed through the descriptor that was checked, so a swap of the name in
    // between changes nothing else.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT ? success() : Status::failure(osErrorText(errno));
    }
    struct stat st {};
    Status result = success();
    // A folder of another user is left as it is and counts as success; so does one without group
    // or other bits, such as 0500.
    if (::fstat(fd, &st) != 0) {
        result = Status::failure(osErrorText(errno));
    } else if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
        result = Status::failure(osErrorText(errno));
    }
    ::close(fd);
    return result;
}

namespace {

// Walks by descriptor and never through a link, so a name swapped for a link
// while the walk runs changes nothing outside the folder.
Status tightenTreeAt(int dirFd, int depth)
{
    // A failure is remembered and the walk goes on to the remaining entries; the last failure is
    // the one returned.
    Status result = success();
    // fdopendir takes over the descriptor it is given and closedir closes it, so it gets a
    // duplicate; dirFd is still needed for openat and belongs to the caller.
    const int listFd = ::dup(dirFd);
    DIR *listing = listFd < 0 ? nullptr : ::fdopendir(listFd);
    if (!listing) {
        if (listFd >= 0) {
            ::close(listFd);
        }
        return Status::failure(osErrorText(errno));
    }
    while (const dirent *entry = ::readdir(listing)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") {
            continue;
        }
        // O_NONBLOCK keeps a FIFO without a writer from holding up the open.
        const int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue; // a link, a socket or gone: nothing to tighten through it
        }
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid()) {
            // Folders with group or other bits become 0700. Files with such bits keep just the
            // owner's read and write bits: 0755 becomes 0600 and 0444 becomes 0400.
            if (S_ISDIR(st.st_mode)) {
                if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
                    result = Status::failure(osErrorText(errno));
                }
                if (depth > 0) {
                    if (const Status inner = tightenTreeAt(fd, depth - 1); !inner) {
                        result = inner;
                    }
                }
            } else if (S_ISREG(st.st_mode) && (st.st_mode & 077) != 0
                       && ::fchmod(fd, st.st_mode & 0700 & ~mode_t(0100)) != 0) {
                result = Status::failure(osErrorText(errno));
            }
        }
        ::close(fd);
    }
    ::closedir(listing);
    return result;
}

} // namespace

Status tightenPrivateTree(const QString &path)
{
    if (const Status top = tightenPrivateDir(path); !top) {
        return top;
    }
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT ? success() : Status::failure(osErrorText(errno));
    }
    // Depth 3 reaches four levels down: in path/a/b/c/d the entry d is still tightened, but if it
    // is a folder its contents are not visited.
    const Status tightened = tightenTreeAt(fd, 3);
    ::close(fd);
    return tightened;
}

Status keepFileOwnerOnly(const QString &path, qint64 maxBytes, bool create)
{
    // Non-blocking, so a FIFO put in its place cannot hold the caller.
    const int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (create ? O_CREAT : 0);
    const int fd = ::open(QFile::encodeName(path).constData(), flags, 0600);
    if (fd < 0) {
        return !create && errno == ENOENT ? success() : Status::failure(osErrorText(errno));
    }
    // Each step below runs when those before it passed, so nothing but a regular file is changed
    // or emptied. The size limit is inclusive: with maxBytes 1000, a file of 1000 bytes stays and
    // one of 1001 is cut to 0, not to 1000.
    struct stat st {};
    Status result = success();
    if (::fstat(fd, &st) != 0) {
        result = Status::failure(osErrorText(errno));
    } else if (!S_ISREG(st.st_mode)) {
        result = Status::failure(osErrorText(EINVAL));
    } else if ((st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) {
        result = Status::failure(osErrorText(errno));
    } else if (st.st_size > maxBytes && ::ftruncate(fd, 0) != 0) {
        // The writer appends, so its next line lands at the new end.
        result = Status::failure(osErrorText(errno));
    }
    ::close(fd);
    return result;
}

} // namespace vexil::platform
