#include "desktop_settings.h"

#include "logging/logger.h"
#include "platform/process_runner.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace vexil::sysproxy {

namespace {

Result<QByteArray> runTool(const QString &program, const QStringList &args, int limitMs,
                           const QStringList &environment = {})
{
    const platform::ProcessResult run = platform::runProcess(program, args, limitMs, environment);
    if (!run.succeeded()) {
        return Result<QByteArray>::failure(run.failureText());
    }
    return run.out;
}

// For runs made for their effect: drops the output and keeps the error.
Status ran(const Result<QByteArray> &run)
{
    return run ? success() : Status::failure(run.error());
}

// Holds the mode and the bypass list, and is also the stem of the schemas for each protocol, to
// which keys() appends ".http", ".https" or ".socks".
const QString kGnomeProxy = QStringLiteral("org.gnome.system.proxy");

// Ids are "<schema> <key>", the two arguments gsettings takes.
class GnomeSettings : public DesktopSettings {
public:
    explicit GnomeSettings(QString gsettings) : m_gsettings(std::move(gsettings)) {}

    QString name() const override { return QStringLiteral("GNOME"); }
    QString readTool() const override { return QStringLiteral("gsettings"); }
    QString writeTool() const override { return QStringLiteral("gsettings"); }

    bool reachable(int limitMs) const override
    {
        for (const Key &key : keys(ProxyAddress{})) {
            const Result<QByteArray> run = runTool(m_gsettings, QStringList{QStringLiteral("writable")} + key.id.split(u' '), limitMs);
            if (!run) {
                logging::info(logging::kTargetSysproxy, QStringLiteral("GNOME proxy settings left alone, gsettings cannot reach them: ") + run.error());
                return false;
            }
            if (QString::fromUtf8(*run).trimmed() != QLatin1StringView("true")) {
                logging::info(logging::kTargetSysproxy, QStringLiteral("GNOME proxy settings left alone: ") + key.id
                                                            + QStringLiteral(" is locked by the administrator"));
                return false;
            }
        }
        return true;
    }

    QList<Key> keys(const ProxyAddress &ours) const override
    {
        const QString host = gvariantString(ours.host);
        QList<Key> keys;
        for (const char *kind : {"http", "https", "socks"}) {
            const QString schema = kGnomeProxy + u'.' + QLatin1StringView(kind);
            const bool marks = qstrcmp(kind, "http") == 0;
            keys << Key{schema + QStringLiteral(" host"), host, marks, true}
                 << Key{schema + QStringLiteral(" port"), ours.port, marks, true};
        }
        keys << Key{kGnomeProxy + QStringLiteral(" ignore-hosts"), gvariantStringList(bypassList())}
             << Key{kGnomeProxy + QStringLiteral(" mode"), gvariantString(QStringLiteral("manual"))};
        return keys;
    }

    Result<std::optional<QString>> read(const QString &id, int limitMs) const override
    {
        using R = Result<std::optional<QString>>;
        const QStringList get = QStringList{QStringLiteral("get")} + id.split(u' ');
        const Result<QByteArray> out = runTool(m_gsettings, get, limitMs);
        if (!out) {
            return R::failure(out.error());
        }
        // gsettings prints the default for a key the user never set. Put back
        // as a value of the user's own, it would hide every later change of
        // the default (a site default the administrator sets, say), so a value
        // that is the default reads as not set and goes back by a reset.
        const Result<QByteArray> fallback = runTool(m_gsettings, get, limitMs, {QStringLiteral("GSETTINGS_BACKEND=memory")});
        if (!fallback) {
            return R::failure(fallback.error());
        }
        const QString value = QString::fromUtf8(*out).trimmed();
        return value == QString::fromUtf8(*fallback).trimmed() ? std::optional<QString>() : std::optional<QString>(value);
    }

    Status write(const QString &id, const std::optional<QString> &value, int limitMs) const override
    {
        // Reset drops the user's entry, after which the schema's default applies again.
        if (!value) {
            return ran(runTool(m_gsettings, QStringList{QStringLiteral("reset")} + id.split(u' '), limitMs));
        }
        // The value goes in as one argument with its GVariant quotes still on; gsettings parses
        // that text itself.
        return ran(runTool(m_gsettings, QStringList{QStringLiteral("set")} + id.split(u' ') + QStringList{*value}, limitMs));
    }

private:
    QString m_gsettings;
};

// What kreadconfig prints for a key that is not there; no real setting reads so.
const QString kAbsent = QStringLiteral("\x01(not set)\x01");
// Shared by read() and write(), so both address the same file and group.
const QStringList kKioslaverc = {QStringLiteral("--file"), QStringLiteral("kioslaverc"), QStringLiteral("--group"),
                                 QStringLiteral("Proxy Settings")};

class KdeSettings : public DesktopSettings {
public:
    KdeSettings(QString write, QString read, QString dbusSend)
        : m_write(std::move(write)), m_read(std::move(read)), m_dbusSend(std::move(dbusSend))
    {
    }

    QString name() const override { return QStringLiteral("KDE"); }
    // Names whichever tool of the pair kdeSettings() picked, so a logged failure shows the one
    // that ran.
    QString readTool() const override { return QFileInfo(m_read).fileName(); }
    QString writeTool() const override { return QFileInfo(m_write).fileName(); }

    QList<Key> keys(const ProxyAddress &ours) const override
    {
        // KDE writes a proxy as scheme and host, a space, then the port.
        const QString web = QStringLiteral("http://") + ours.host + u' ' + ours.port;
        // With ReversedException on, the exceptions are the only addresses that
        // use the proxy: ours are the ones that must not.
        return {Key{QStringLiteral("httpProxy"), web, true, true},
                Key{QStringLiteral("httpsProxy"), web, false, true},
                Key{QStringLiteral("socksProxy"), QStringLiteral("socks://") + ours.host + u' ' + ours.port, false, true},
                Key{QStringLiteral("NoProxyFor"), bypassList().join(u',')},
                Key{QStringLiteral("ReversedException"), QStringLiteral("false")},
                Key{QStringLiteral("ProxyType"), QStringLiteral("1")}};
    }

    Result<std::optional<QString>> read(const QString &id, int limitMs) const override
    {
        // The default makes a missing key print the marker, while a key that is present but empty
        // prints nothing. The two must stay apart: putting back the first deletes the key, putting
        // back the second writes an empty value.
        const Result<QByteArray> out = runTool(m_read, kKioslaverc + QStringList{QStringLiteral("--key"), id, QStringLiteral("--default"), kAbsent}, limitMs);
        if (!out) {
            return Result<std::optional<QString>>::failure(out.error());
        }
        QString value = QString::fromUtf8(*out);
        if (value.endsWith(u'\n')) {
            value.chop(1); // the tool's own line end; the value's spaces are its own
        }
        return value == kAbsent ? std::optional<QString>() : std::optional<QString>(value);
    }

    Status write(const QString &id, const std::optional<QString> &value, int limitMs) const override
    {
        const QStringList key = kKioslaverc + QStringList{QStringLiteral("--key"), id};
        // An empty value goes along with --delete, so the call is complete
        // whichever way a version reads its arguments.
        return ran(runTool(m_write, value ? key + QStringList{*value} : key + QStringList{QStringLiteral("--delete"), QString()}, limitMs));
    }

    void announce(int limitMs) const override
    {
        // KIO's own settings module sends this; KDE programs that are running
        // read kioslaverc again. Without a session bus only programs started
        // from now on see the change, which is no reason to fail it.
        const Result<QByteArray> sent = runTool(m_dbusSend, {QStringLiteral("--type=signal"), QStringLiteral("/KIO/Scheduler"),
                                                             QStringLiteral("org.kde.KIO.Scheduler.reparseSlaveConfiguration"),
                                                             QStringLiteral("string:")},
                                                limitMs);
        if (!sent) {
            logging::warn(logging::kTargetSysproxy, QStringLiteral("dbus-send on KDE failed: ") + sent.error());
        }
    }

private:
    QString m_write;
    QString m_read;
    QString m_dbusSend;
};

} // namespace

QString gvariantString(const QString &text)
{
    QString escaped = text;
    // Backslashes go first; done second, this step would double the ones added in front of quotes.
    // For example a\b'c becomes 'a\\b\'c'.
    escaped.replace(u'\\', QStringLiteral("\\\\"));
    escaped.replace(u'\'', QStringLiteral("\\'"));
    return u'\'' + escaped + u'\'';
}

QString gvariantStringList(const QStringList &items)
{
    QStringList quoted;
    for (const QString &item : items) {
        quoted << gvariantString(item);
    }
    return u'[' + quoted.join(QStringLiteral(", ")) + u']';
}

QString findTool(const QString &nameOrPath)
{
    if (nameOrPath.isEmpty()) {
        return {};
    }
    if (!nameOrPath.contains(u'/')) {
        return QStandardPaths::findExecutable(nameOrPath);
    }
    const QFileInfo file(nameOrPath);
    // Directories usually carry the executable bit too, so isFile() is needed to turn them down.
    return file.isFile() && file.isExecutable() ? nameOrPath : QString();
}

// Checks for the tool alone; whether the schema can be reached is left to reachable().
std::unique_ptr<DesktopSettings> gnomeSettings(const platform::SystemTools &tools)
{
    const QString gsettings = findTool(tools.gsettings);
    if (gsettings.isEmpty()) {
        return nullptr;
    }
    return std::make_unique<GnomeSettings>(gsettings);
}

std::unique_ptr<DesktopSettings> kdeSettings(const platform::SystemTools &tools)
{
    // One generation's pair: Plasma 6's tools and Plasma 5's write the same file.
    for (qsizetype i = 0; i < tools.kwriteconfig.size() && i < tools.kreadconfig.size(); ++i) {
        // Index i names one pair across both lists, and the first complete pair wins. A writer
        // without its reader is passed over, since a value that cannot be read cannot be recorded
        // or put back.
        const QString write = findTool(tools.kwriteconfig.at(i));
        const QString read = findTool(tools.kreadconfig.at(i));
        if (!write.isEmpty() && !read.isEmpty()) {
            // dbusSend is handed on without a lookup: announce() just logs a failed run, so a
            // missing dbus-send does not rule KDE out.
            return std::make_unique<KdeSettings>(write, read, tools.dbusSend);
        }
    }
    return nullptr;
}

} // namespace vexil::sysproxy
