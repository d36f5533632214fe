/*
 * Builds, writes, reads back and removes the per-user file that starts the program at login: a
 * launch agent plist on macOS, a desktop entry elsewhere. The state queries and enable() derive
 * their expectations from the same executable path, either the one given to the constructor or the
 * running program's, so what is checked matches what is written. enable() composes the text and
 * the file's location before it touches the disk. No state is cached: each query reads the file
 * again, so a change made outside the program shows at the next call.
 */
#include "autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

namespace vexil::autostart {

namespace {

const QString kLabel = QStringLiteral("VEXIL");
const QString kMinimized = QStringLiteral("--minimized");

// Quoting for one Exec argument, then the escaping every desktop-entry string
// value gets on top of it.
QString desktopExecArgument(const QString &arg)
{
    QString quoted;
    quoted.reserve(arg.size() + 2);
    quoted += u'"';
    for (const QChar c : arg) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') {
            quoted += u'\\';
        }
        quoted += c;
    }
    quoted += u'"';
    // Has to follow the loop, because it also doubles the backslashes the loop added. A path
    // holding a$b becomes a\$b in the loop and a\\$b here, and one backslash in the path ends up
    // as four.
    quoted.replace(u'\\', QStringLiteral("\\\\"));
    // A single percent sign in Exec would start a field code such as %f, so a literal one is
    // doubled.
    quoted.replace(u'%', QStringLiteral("%%"));
    return quoted;
}

// A desktop-entry string value (TryExec takes the path as it is, unquoted).
QString desktopString(const QString &text)
{
    QString out = text;
    // Backslashes go first; otherwise the one that introduces \t below would be doubled too.
    out.replace(u'\\', QStringLiteral("\\\\"));
    out.replace(u'\t', QStringLiteral("\\t"));
    return out;
}

} // namespace

QString transientLocation(const QString &executablePath)
{
    const QString path = QDir::cleanPath(executablePath);
    if (path.startsWith(QStringLiteral("/Volumes/"))) {
        return QStringLiteral("a mounted disk image");
    }
    if (path.contains(QStringLiteral("/AppTranslocation/"))) {
        return QStringLiteral("a translocated copy (move it to Applications first)");
    }
    // build/bin/vexil, or build/bin/VEXIL.app/Contents/MacOS/VEXIL.
    QString dir = QFileInfo(path).path();
    // Looks at five directories at most, which is just enough for the bundle: MacOS, Contents,
    // VEXIL.app, bin, then build with its CMakeCache.txt. For build/bin/vexil the second step
    // finds it. The size test stops at the root.
    for (int up = 0; up < 5 && dir.size() > 1; ++up, dir = QFileInfo(dir).path()) {
        if (QFileInfo::exists(dir + QStringLiteral("/CMakeCache.txt"))) {
            return QStringLiteral("its build tree");
        }
    }
    return {};
}

QString xmlEscape(const QString &text)
{
    QString out = text;
    // The ampersand must be replaced first, or a<b would turn into a&lt;b and then into
    // a&amp;lt;b.
    out.replace(u'&', QStringLiteral("&amp;"));
    out.replace(u'<', QStringLiteral("&lt;"));
    out.replace(u'>', QStringLiteral("&gt;"));
    out.replace(u'"', QStringLiteral("&quot;"));
    return out;
}

QString launchAgentPlist(const QString &label, const QString &executablePath)
{
    // The three values go in with one arg() call, so a path that itself contains %3 is not
    // substituted again.
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
               "<plist version=\"1.0\">\n"
               "<dict>\n"
               "  <key>Label</key>\n"
               "  <string>%1</string>\n"
               "  <key>ProgramArguments</key>\n"
               "  <array>\n"
               "    <string>%2</string>\n"
               "    <string>%3</string>\n"
               "  </array>\n"
               "  <key>RunAtLoad</key>\n"
               "  <true/>\n"
               "</dict>\n"
               "</plist>\n")
        .arg(label, xmlEscape(executablePath), xmlEscape(kMinimized));
}

Result<QString> desktopEntry(const QString &name, const QString &executablePath)
{
    // A line break would end the Exec line early and let the rest of the path
    // become keys of its own.
    if (executablePath.contains(u'\n') || executablePath.contains(u'\r')) {
        return Result<QString>::failure(QStringLiteral("executable path contains a line break"));
    }
    // isEnabled() picks the Exec line out of this text by its position, so a line added above it
    // must be matched there.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=%1\n"
                          "Exec=%2 %3\n"
                          "TryExec=%4\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(name, desktopExecArgument(executablePath), kMinimized, desktopString(executablePath));
}

LaunchAtLogin::LaunchAtLogin(platform::Paths paths, QString executablePath)
    : m_paths(std::move(paths)), m_executablePath(std::move(executablePath))
{
}

Result<QString> LaunchAtLogin::executablePath() const
{
    if (!m_executablePath.isEmpty()) {
        return m_executablePath;
    }
    // Asked on each call, so the application object has to exist by then when no path was given.
    const QString path = QCoreApplication::applicationFilePath();
    if (path.isEmpty()) {
        return Result<QString>::failure(QStringLiteral("cannot determine the executable path"));
    }
    return path;
}

Result<QString> LaunchAtLogin::entryPath() const
{
    const Result<QString> dir = m_paths.launchAgentsDir();
    if (!dir) {
        return dir;
    }
    // The result is VEXIL.plist or VEXIL.desktop in the directory the platform layer names.
    const QString suffix = m_paths.os() == platform::Os::MacOS ? QStringLiteral(".plist")
                                                               : QStringLiteral(".desktop");
    return QDir(*dir).filePath(kLabel + suffix);
}

Result<QString> LaunchAtLogin::entryText() const
{
    const Result<QString> exe = executablePath();
    if (!exe) {
        return exe;
    }
    if (m_paths.os() == platform::Os::MacOS) {
        return launchAgentPlist(kLabel, *exe);
    }
    return desktopEntry(kLabel, *exe);
}

Status LaunchAtLogin::enable() const
{
    const Result<QString> text = entryText();
    if (!text) {
        return Status::failure(text.error());
    }
    const Result<QString> path = entryPath();
    if (!path) {
        return Status::failure(path.error());
    }
    // Opening a file for writing does not create missing parent directories.
    if (const Status made = platform::makeDirs(QFileInfo(*path).absolutePath()); !made) {
        return made;
    }
    QFile file(*path);
    const QByteArray bytes = text->toUtf8();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return Status::failure(file.errorString());
    }
    if (file.write(bytes) != bytes.size()) {
        return Status::failure(file.errorString());
    }
    return success();
}

Status LaunchAtLogin::disable() const
{
    const Result<QString> path = entryPath();
    if (!path) {
        return success();
    }
    QFile file(*path);
    // exists() follows links and is false for a dangling one, so the link itself is tested as
    // well; remove() then deletes the link and not its target.
    if (!QFileInfo(*path).exists() && !QFileInfo(*path).isSymLink()) {
        return success();
    }
    if (!file.remove()) {
        return Status::failure(file.errorString());
    }
    return success();
}

std::optional<QString> LaunchAtLogin::readEntry() const
{
    const Result<QString> path = entryPath();
    if (!path) {
        return std::nullopt;
    }
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(file.readAll());
    // The error flag is meaningful only after the text has been decoded. Bytes that are not valid
    // UTF-8 count as no readable entry.
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

bool LaunchAtLogin::namesAnotherProgram() const
{
    const std::optional<QString> text = readEntry();
    // The --minimized argument marks the entry as one this program writes; a file without it is
    // not reported as another copy's.
    return text && text->contains(kMinimized) && !isEnabled();
}

// Compares the whole text, which is stricter than isEnabled(): an entry with the right Exec line
// but no TryExec is enabled and outdated at once.
bool LaunchAtLogin::isOutdated() const
{
    const std::optional<QString> text = readEntry();
    const Result<QString> expected = entryText();
    return text && text->contains(kMinimized) && expected && *text != *expected;
}

QString LaunchAtLogin::programPath() const
{
    const Result<QString> exe = executablePath();
    return exe ? *exe : QString();
}

QString LaunchAtLogin::transientReason() const
{
    const Result<QString> exe = executablePath();
    // An unknown path gives the same empty answer as a program that stays where it is.
    return exe ? transientLocation(*exe) : QString();
}

bool LaunchAtLogin::isEnabled() const
{
    const Result<QString> exe = executablePath();
    const std::optional<QString> read = readEntry();
    if (!exe || !read) {
        return false;
    }
    const QString &text = *read;
    if (m_paths.os() == platform::Os::MacOS) {
        // The path is searched for in its escaped form, as the plist holds it; a path with an
        // ampersand would not match otherwise.
        return text.contains(xmlEscape(*exe)) && text.contains(kMinimized);
    }
    // The same rule for the desktop entry: our Exec line, with its quoting.
    const Result<QString> expected = desktopEntry(kLabel, *exe);
    if (!expected) {
        return false;
    }
    // Sections count from 0, so 3 is the fourth line, after the group header, Type and Name. It
    // includes --minimized, which therefore needs no test of its own.
    const QString execLine = expected->section(u'\n', 3, 3);
    return text.contains(execLine);
}

} // namespace vexil::autostart
