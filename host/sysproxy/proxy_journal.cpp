/*
 * Turns the record of the user's proxy settings into JSON and back, reads what networksetup
 * prints, and keeps the record on disk beside a separate lock file. Parsing is strict about the
 * outer shape of the record and lenient inside it: an entry without a name is skipped, a field of
 * the wrong type reads as unset. read(), write() and remove() do not take the lock themselves, so
 * a caller has to hold the Lock from lock() over its whole read-modify-write. Without a directory
 * provider the same calls work on a copy in memory and the lock is an empty handle.
 */
#include "proxy_journal.h"

#include "platform/platform.h"

#include "logging/logger.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace vexil::sysproxy {

using Json = nlohmann::ordered_json;

namespace {

// A missing key and a value that is not a string both come back empty, which gives callers a
// single isEmpty() test for an entry without a usable name.
QString text(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

Json toJson(const ProxySetting &s)
{
    return Json{{"enabled", s.enabled}, {"server", s.server.toStdString()}, {"port", s.port.toStdString()}};
}

// Anything but an object gives the default, a disabled proxy with no server or port. Only a JSON
// true switches "enabled" on; the string "true" reads as off.
ProxySetting settingFrom(const Json &object)
{
    ProxySetting s;
    if (!object.is_object()) {
        return s;
    }
    const auto enabled = object.find("enabled");
    s.enabled = enabled != object.end() && enabled->is_boolean() && enabled->get<bool>();
    s.server = text(object, "server");
    s.port = text(object, "port");
    return s;
}

Json desktopToJson(const DesktopRecord &record)
{
    Json values = Json::array();
    for (const DesktopValue &v : record.values) {
        // A key that was not set is written as null, which keeps it apart from one set to an empty
        // string; desktopFrom() makes the same distinction on the way back.
        values.push_back(Json{{"key", v.key.toStdString()},
                              {"value", v.value ? Json(v.value->toStdString()) : Json(nullptr)}});
    }
    return Json{{"desktop", record.desktop.toStdString()}, {"values", std::move(values)}};
}

std::optional<DesktopRecord> desktopFrom(const Json &item)
{
    // A record is matched to its desktop by name, so one without a name could never be replayed.
    // The object test also has to come before item.value() below, which throws on anything else.
    if (!item.is_object() || text(item, "desktop").isEmpty()) {
        return std::nullopt;
    }
    DesktopRecord record;
    record.desktop = text(item, "desktop");
    const Json values = item.value("values", Json());
    // The desktop still counts as recorded, only with no values.
    if (!values.is_array()) {
        return record;
    }
    for (const Json &v : values) {
        if (!v.is_object() || text(v, "key").isEmpty()) {
            continue;
        }
        DesktopValue value{text(v, "key"), std::nullopt};
        if (const auto it = v.find("value"); it != v.end() && it->is_string()) {
            value.value = QString::fromStdString(it->get<std::string>());
        }
        record.values << value;
    }
    return record;
}

} // namespace

// The pointer leads into the list itself and is good only until the list is changed; null means
// the key was never recorded, which differs from a recorded key whose value is none.
const DesktopValue *DesktopRecord::find(const QString &key) const
{
    for (const DesktopValue &v : values) {
        if (v.key == key) {
            return &v;
        }
    }
    return nullptr;
}

const DesktopRecord *ProxyJournal::findDesktop(const QString &desktop) const
{
    for (const DesktopRecord &record : desktops) {
        if (record.desktop == desktop) {
            return &record;
        }
    }
    return nullptr;
}

// Names are compared exactly, case included, and the first match wins. As with findDesktop(), the
// result points into the journal and must not outlive a change to it.
const ServiceRecord *ProxyJournal::find(const QString &service) const
{
    for (const ServiceRecord &record : services) {
        if (record.service == service) {
            return &record;
        }
    }
    return nullptr;
}

// Each line is cut at its first colon, so "Server: ::1" gives the key "Server" and the value "::1"
// with its own colons intact. Lines without a colon are skipped, and keys must match whole:
// "Authenticated Proxy Enabled: 0" does not touch the enabled flag. Output with none of the three
// keys yields a disabled, empty setting.
ProxySetting parseProxySetting(const QByteArray &getOutput)
{
    ProxySetting setting;
    for (const QString &raw : QString::fromUtf8(getOutput).split(u'\n')) {
        const QString line = raw.trimmed();
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0) {
            continue;
        }
        const QString key = line.left(colon).trimmed();
        const QString value = line.mid(colon + 1).trimmed();
        if (key == QLatin1StringView("Enabled")) {
            setting.enabled = value.compare(QLatin1StringView("Yes"), Qt::CaseInsensitive) == 0;
        } else if (key == QLatin1StringView("Server")) {
            setting.server = value;
        } else if (key == QLatin1StringView("Port")) {
            setting.port = value;
        }
    }
    return setting;
}

std::optional<QStringList> parseBypassDomains(const QByteArray &getOutput)
{
    QStringList domains;
    for (const QString &raw : QString::fromUtf8(getOutput).split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.isEmpty()) {
            continue;
        }
        // networksetup answers a missing list with a sentence instead of empty output; taken as a
        // domain, it would later be written back as one.
        if (line.startsWith(QLatin1StringView("There aren't any"))) {
            return std::nullopt;
        }
        domains << line;
    }
    // Empty output means no list too, so a list returned from here has at least one entry.
    if (domains.isEmpty()) {
        return std::nullopt;
    }
    return domains;
}

QByteArray serializeJournal(const ProxyJournal &journal)
{
    Json services = Json::array();
    for (const ServiceRecord &r : journal.services) {
        Json item{{"service", r.service.toStdString()},
                  {"web", toJson(r.web)},
                  {"secureweb", toJson(r.secureWeb)},
                  {"socks", toJson(r.socks)}};
        // No list becomes null and an empty list becomes [], and parseJournal() reads the two back
        // as different things.
        if (r.bypass) {
            Json list = Json::array();
            for (const QString &d : *r.bypass) {
                list.push_back(d.toStdString());
            }
            item["bypass"] = std::move(list);
        } else {
            item["bypass"] = nullptr;
        }
        services.push_back(std::move(item));
    }
    Json doc{{"setting", journal.setting.toStdString()}, {"services", std::move(services)}};
    // Only when there are any, so a macOS record keeps the form it always had.
    if (!journal.desktops.isEmpty()) {
        Json desktops = Json::array();
        for (const DesktopRecord &record : journal.desktops) {
            desktops.push_back(desktopToJson(record));
        }
        doc["desktops"] = std::move(desktops);
    }
    // With the replace handler, bytes that are not valid UTF-8 become replacement characters; the
    // default handler would throw and the record would not be written.
    return QByteArray::fromStdString(doc.dump(2, ' ', false, Json::error_handler_t::replace)) + '\n';
}

Result<ProxyJournal> parseJournal(const QByteArray &data)
{
    using R = Result<ProxyJournal>;
    // The last argument turns exceptions off: broken or empty input gives a discarded value, which
    // is not an object and so ends in the failure below. The contains() test must stay ahead of
    // the lookup, because indexing a const object with a missing key is undefined.
    const Json doc = Json::parse(data.constData(), data.constData() + data.size(), nullptr, false);
    if (!doc.is_object() || !doc.contains("services") || !doc["services"].is_array()) {
        return R::failure(QStringLiteral("the network journal is damaged"));
    }
    ProxyJournal journal;
    journal.setting = text(doc, "setting");
    for (const Json &item : doc["services"]) {
        // One unusable entry is dropped and the others are still read, so they can be put back.
        if (!item.is_object() || text(item, "service").isEmpty()) {
            continue;
        }
        ServiceRecord r;
        r.service = text(item, "service");
        r.web = settingFrom(item.value("web", Json()));
        r.secureWeb = settingFrom(item.value("secureweb", Json()));
        r.socks = settingFrom(item.value("socks", Json()));
        const Json bypass = item.value("bypass", Json());
        // Null or a missing key leaves the bypass list unset, while [] gives a list with no
        // entries.
        if (bypass.is_array()) {
            QStringList list;
            for (const Json &d : bypass) {
                if (d.is_string()) {
                    list << QString::fromStdString(d.get<std::string>());
                }
            }
            r.bypass = list;
        }
        journal.services << r;
    }
    // A record written before desktops were known has none.
    if (const auto desktops = doc.find("desktops"); desktops != doc.end() && desktops->is_array()) {
        for (const Json &item : *desktops) {
            if (std::optional<DesktopRecord> record = desktopFrom(item)) {
                journal.desktops << std::move(*record);
            }
        }
    }
    return journal;
}

JournalFile::JournalFile(DirProvider dir) : m_dir(std::move(dir)) {}

// Empty both without a provider and when the provider fails; callers that need to tell these apart
// test m_dir first. The provider is asked anew on each call.
QString JournalFile::path() const
{
    if (!m_dir) {
        return {};
    }
    const Result<QString> dir = m_dir();
    return dir ? QDir(*dir).filePath(QString::fromLatin1(kFileName)) : QString();
}

JournalFile::Lock &JournalFile::Lock::operator=(Lock &&other) noexcept
{
    if (this != &other) {
        // The descriptor held so far is closed first, which releases its lock. The exchange then
        // leaves the other handle at -1, so its destructor closes nothing.
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

JournalFile::Lock::~Lock()
{
    if (m_fd >= 0) {
        ::close(m_fd); // closing the last descriptor lets go of the lock
    }
}

Result<JournalFile::Lock> JournalFile::lock(int waitMs) const
{
    using R = Result<Lock>;
    if (!m_dir) {
        return Lock();
    }
    const Result<QString> dir = m_dir();
    if (!dir) {
        return R::failure(dir.error());
    }
    if (const Status made = platform::makePrivateDir(*dir); !made) {
        return R::failure(made.error());
    }
    // The lock sits on a file of its own because write() replaces the journal by a rename: a lock
    // on the journal would stay with the old file, and the next process would lock the new one
    // unhindered.
    const QByteArray file = QFile::encodeName(QDir(*dir).filePath(QString::fromLatin1(kLockName)));
    // Never through a link someone put there, and never readable by others.
    const int fd = ::open(file.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return R::failure(QStringLiteral("open ") + QString::fromLocal8Bit(file) + QStringLiteral(": ")
                          + QString::fromLocal8Bit(::strerror(errno)));
    }
    // Owns the descriptor from here on, so the failure returns below close it.
    Lock held(fd);
    const QDeadlineTimer deadline(waitMs);
    bool told = false;
    // The non-blocking form keeps the deadline in our hands. An attempt comes before the deadline
    // check, so a wait of 0 still tries once; a signal (EINTR) only leads to another round.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return R::failure(QStringLiteral("lock the network journal: ") + QString::fromLocal8Bit(::strerror(errno)));
        }
        if (deadline.hasExpired()) {
            return R::failure(QString::fromUtf8(kJournalBusy));
        }
        if (!told) {
            logging::info(logging::kTargetSysproxy, QString::fromUtf8(kJournalBusy) + QStringLiteral("; waiting for it"));
            told = true;
        }
        QThread::msleep(50);
    }
    return held;
}

Result<std::optional<ProxyJournal>> JournalFile::read(QString *setAside) const
{
    using R = Result<std::optional<ProxyJournal>>;
    if (!m_dir) {
        return m_memory;
    }
    const QString file = path();
    // The case without a provider has returned above, so an empty path means that the provider
    // failed.
    if (file.isEmpty()) {
        return R::failure(m_dir().error());
    }
    QFile in(file);
    // No file is a normal answer, a success holding no record, and not a failure.
    if (!in.exists()) {
        return std::optional<ProxyJournal>();
    }
    if (!in.open(QIODevice::ReadOnly)) {
        return R::failure(in.errorString());
    }
    Result<ProxyJournal> parsed = parseJournal(in.readAll());
    in.close();
    if (!parsed) {
        // Kept beside it rather than read again and again: a record nobody can
        // parse would otherwise stop every change of the settings for good.
        const QString aside = file + QStringLiteral(".damaged-")
            + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
        // QFile::rename() does not overwrite, so an earlier damaged record under the same name is
        // kept and this read fails instead.
        if (!QFile::rename(file, aside)) {
            return R::failure(parsed.error() + QStringLiteral(" and cannot be moved aside"));
        }
        QFile::setPermissions(aside, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        logging::warn(logging::kTargetSysproxy, QStringLiteral("the network journal is damaged; kept as ") + aside);
        if (setAside) {
            *setAside = aside;
        }
        return std::optional<ProxyJournal>();
    }
    return std::optional<ProxyJournal>(std::move(parsed).value());
}

Status JournalFile::write(const ProxyJournal &journal)
{
    if (!m_dir) {
        m_memory = journal;
        return success();
    }
    const Result<QString> dir = m_dir();
    if (!dir) {
        return Status::failure(dir.error());
    }
    if (const Status made = platform::makePrivateDir(*dir); !made) {
        return made;
    }
    // QSaveFile writes to a temporary file and renames it over the journal in commit(). The
    // permissions are set before that, so the new record is owner-only as soon as it appears under
    // its name.
    QSaveFile out(path());
    if (!out.open(QIODevice::WriteOnly)) {
        return Status::failure(out.errorString());
    }
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray data = serializeJournal(journal);
    // After a short write or a failed commit the previous journal is still in place, as the
    // temporary file never took its name.
    if (out.write(data) != data.size() || !out.commit()) {
        return Status::failure(out.errorString());
    }
    return success();
}

bool JournalFile::exists() const
{
    if (!m_dir) {
        return m_memory.has_value();
    }
    const QString file = path();
    return file.isEmpty() || QFileInfo::exists(file); // a folder nobody can name counts as there
}

Status JournalFile::remove()
{
    if (!m_dir) {
        m_memory.reset();
        return success();
    }
    QFile file(path());
    // A file that is already gone counts as removed, so the call can be repeated.
    if (file.exists() && !file.remove()) {
        return Status::failure(file.errorString());
    }
    return success();
}

} // namespace vexil::sysproxy
