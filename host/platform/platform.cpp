/*
 * Works out the per-user folders and creates directories, handing failures back as text. The
 * folder methods choose between a fixed macOS path under HOME and an XDG base directory, and pass
 * a failure of home() on unchanged. They only build path strings and never touch the disk; a
 * caller that needs the folder to exist runs makeDirs() on the result.
 */
#include "platform.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace vexil::platform {

namespace {
const QString kIdentifier = QStringLiteral("VEXIL");
}

Paths::Paths(Os os, QProcessEnvironment env) : m_os(os), m_env(std::move(env)) {}

Result<QString> Paths::home() const
{
    // Only an unset HOME fails here; one set to an empty string passes through as an empty path.
    if (!m_env.contains(QStringLiteral("HOME"))) {
        return Result<QString>::failure(QStringLiteral("environment variable not found"));
    }
    const QString home = m_env.value(QStringLiteral("HOME"));
    // Bytes that cannot be decoded show up as U+FFFD, so such a path would no longer name the real
    // folder.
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
    // With XDG_DATA_HOME=/data the app folder is /data/VEXIL and HOME is not consulted. Unset,
    // empty or relative, it falls back to .local/share under HOME.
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

Status makeDirs(const QString &path)
{
    // mkpath reports no reason; walk the parents ourselves to keep errno's text.
    const QString clean = QDir::cleanPath(path);
    QStringList missing;
    QString current = clean;
    // Collects missing folders parent first: if only /a exists, /a/b/c gives /a/b, then /a/b/c,
    // the order mkdir needs. An empty path collects nothing and ends in success.
    while (!current.isEmpty() && !QFileInfo(current).exists()) {
        missing.prepend(current);
        const QString parent = QFileInfo(current).path();
        // A path that is its own parent, such as the root, would loop forever.
        if (parent == current) {
            break;
        }
        current = parent;
    }
    // The nearest existing ancestor may be a plain file, and nothing can be created below that.
    if (!current.isEmpty() && QFileInfo(current).exists() && !QFileInfo(current).isDir()) {
        return Status::failure(osErrorText(EEXIST));
    }
    for (const QString &dir : missing) {
        const QByteArray native = QFile::encodeName(dir);
        // EEXIST is tolerated because another process may create the folder between the check and
        // this call. The umask narrows 0777.
        if (::mkdir(native.constData(), 0777) != 0 && errno != EEXIST) {
            return Status::failure(osErrorText(errno));
        }
    }
    return success();
}

} // namespace vexil::platform
