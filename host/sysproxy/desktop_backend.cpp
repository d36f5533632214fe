#include "desktop_backend.h"

#include "logging/logger.h"
#include "platform/process_runner.h"

namespace vexil::sysproxy {

NamedDesktops namedDesktops(const QString &xdgCurrentDesktop)
{
    // The names as the desktops set them. Anything else (XFCE, LXQt, MATE, a
    // bare window manager) is left alone: which settings its programs read, if
    // any, is not known well enough to change them.
    static const QStringList kGnomeSchema = {QStringLiteral("GNOME"), QStringLiteral("Unity"),
                                             QStringLiteral("X-Cinnamon"), QStringLiteral("Pantheon")};
    NamedDesktops named;
    for (const QString &raw : xdgCurrentDesktop.split(u':', Qt::SkipEmptyParts)) {
        const QString name = raw.trimmed();
        named.gnome = named.gnome || kGnomeSchema.contains(name, Qt::CaseInsensitive);
        named.kde = named.kde || name.compare(QLatin1StringView("KDE"), Qt::CaseInsensitive) == 0;
    }
    return named;
}

DesktopBackend::DesktopBackend(const platform::SystemTools &tools, const QString &xdgCurrentDesktop)
    : m_xdgCurrentDesktop(xdgCurrentDesktop), m_named(namedDesktops(xdgCurrentDesktop))
{
    if (auto gnome = gnomeSettings(tools)) {
        m_present.push_back(std::move(gnome));
    }
    if (auto kde = kdeSettings(tools)) {
        m_present.push_back(std::move(kde));
    }
}

DesktopBackend::~DesktopBackend() = default;

const DesktopSettings *DesktopBackend::settings(const QString &desktop) const
{
    for (const auto &present : m_present) {
        if (present->name() == desktop) {
            return present.get();
        }
    }
    return nullptr;
}

QString DesktopBackend::unavailableReason() const
{
    if (!m_named.any()) {
        return QStringLiteral("no GNOME or KDE desktop was found (XDG_CURRENT_DESKTOP: \"") + m_xdgCurrentDesktop
            + QStringLiteral("\")");
    }
    if (m_present.empty()) {
        return QStringLiteral("neither gsettings nor kwriteconfig is installed");
    }
    return {};
}

Result<QStringList> DesktopBackend::targets(int limitMs) const
{
    QStringList desktops;
    if (!m_named.any()) {
        return desktops;
    }
    for (const auto &present : m_present) {
        if (present->reachable(limitMs)) {
            desktops << present->name();
        }
    }
    return desktops;
}

Status DesktopBackend::nothingToChange() const
{
    logging::info(logging::kTargetSysproxy, QStringLiteral("system proxy left alone: no desktop proxy settings can be changed"));
    return success();
}

Result<bool> DesktopBackend::record(const QStringList &desktops, const ProxyAddress &ours, ProxyJournal &journal,
                                    int limitMs) const
{
    bool grown = false;
    for (const QString &desktop : desktops) {
        const DesktopSettings *desk = settings(desktop);
        if (!desk || journal.findDesktop(desktop)) {
            continue; // the first record holds what the user had; ours is what came after
        }
        const QList<DesktopSettings::Key> keys = desk->keys(ours);
        QList<std::optional<QString>> now;
        bool leftByUs = true;
        for (const DesktopSettings::Key &key : keys) {
            const Result<std::optional<QString>> value = desk->read(key.id, limitMs);
            if (!value) {
                return Result<bool>::failure(targetFailure(desktop, value.error()));
            }
            leftByUs = leftByUs && (!key.marksUs || *value == key.ours);
            now << *value;
        }
        DesktopRecord record{desktop, {}};
        for (qsizetype i = 0; i < keys.size(); ++i) {
            // Left pointing at us by an older run that kept no record: what the
            // user had there is unknown, and the desktop's default is the safe answer.
            const bool ours = leftByUs && now.at(i) == keys.at(i).ours;
            record.values << DesktopValue{keys.at(i).id, ours ? std::nullopt : now.at(i)};
        }
        journal.desktops << record;
        grown = true;
    }
    return grown;
}

bool DesktopBackend::apply(const QStringList &desktops, const ProxyAddress &ours, const std::atomic<bool> &closing,
                           FailureLog &failures) const
{
    for (const QString &desktop : desktops) {
        const DesktopSettings *desk = settings(desktop);
        if (!desk) {
            continue;
        }
        bool wrote = false;
        for (const DesktopSettings::Key &key : desk->keys(ours)) {
            if (closing) {
                return false;
            }
            const Status written = desk->write(key.id, key.ours, platform::kToolLimitMs);
            if (!written) {
                failures.add(desk->writeTool(), desktop, written.error());
                break;
            }
            wrote = true;
        }
        if (wrote) {
            desk->announce(platform::kToolLimitMs);
        }
    }
    return true;
}

QList<Drift> DesktopBackend::drifted(const QStringList &desktops, const ProxyAddress &ours, const ProxyJournal &journal,
                                     int limitMs, FailureLog &failures) const
{
    QList<Drift> drifts;
    for (const QString &desktop : desktops) {
        const DesktopSettings *desk = settings(desktop);
        if (!desk) {
            continue;
        }
        if (!journal.findDesktop(desktop)) {
            drifts << Drift{desktop, QStringLiteral("not set before")};
            continue;
        }
        QStringList changed;
        for (const DesktopSettings::Key &key : desk->keys(ours)) {
            const Result<std::optional<QString>> now = desk->read(key.id, limitMs);
            if (!now) {
                failures.add(desk->readTool(), desktop, now.error());
                changed.clear();
                break;
            }
            if (*now != key.ours) {
                changed << key.id;
            }
        }
        if (!changed.isEmpty()) {
            drifts << Drift{desktop, changed.join(QStringLiteral(", ")) + QStringLiteral(" changed")};
        }
    }
    return drifts;
}

void DesktopBackend::restore(const QStringList &desktops, const ProxyJournal &journal, const Finished &finished,
                             int limitMs, FailureLog &failures) const
{
    QStringList names = desktops;
    for (const DesktopRecord &record : journal.desktops) {
        if (names.contains(record.desktop)) {
            continue;
        }
        const DesktopSettings *desk = settings(record.desktop);
        if (!desk) {
            logging::warn(logging::kTargetSysproxy, record.desktop + QStringLiteral(" proxy settings cannot be put back: its tools are not installed any more"));
        } else if (desk->reachable(limitMs)) {
            names << record.desktop; // this session names it not, but it still carries our setting
        }
    }
    const std::optional<ProxyAddress> ours = splitAddress(journal.setting);
    if (!ours) {
        return; // a record that names no address of ours: nothing can point at it
    }

    for (const QString &desktop : names) {
        const DesktopSettings *desk = settings(desktop);
        const DesktopRecord *before = journal.findDesktop(desktop);
        const QList<DesktopSettings::Key> keys = desk->keys(*ours);
        QList<std::optional<QString>> now;
        for (const DesktopSettings::Key &key : keys) {
            const Result<std::optional<QString>> value = desk->read(key.id, limitMs);
            if (!value) {
                failures.add(desk->readTool(), desktop, value.error());
                break;
            }
            now << *value;
        }
        if (now.size() != keys.size()) {
            continue;
        }
        // Only what still points at us is put back: a change the user made
        // meanwhile is theirs to keep. A server of their own behind our switch
        // means they took the proxy over, and the switch is theirs too.
        bool theirServer = false;
        for (qsizetype i = 0; i < keys.size(); ++i) {
            theirServer = theirServer || (keys.at(i).server && now.at(i) != keys.at(i).ours);
        }
        const qsizetype theSwitch = keys.size() - 1;
        int written = 0;
        bool done = true;
        // The switch first: programs stop using us at once.
        for (qsizetype i = theSwitch; i >= 0; --i) {
            const DesktopSettings::Key &key = keys.at(i);
            if (now.at(i) != key.ours || (i == theSwitch && theirServer)) {
                continue;
            }
            const DesktopValue *was = before ? before->find(key.id) : nullptr;
            const Status put = desk->write(key.id, was ? was->value : std::nullopt, limitMs);
            if (!put) {
                failures.add(desk->writeTool(), desktop, put.error());
                done = false;
                break;
            }
            ++written;
        }
        if (written > 0) {
            desk->announce(limitMs);
        }
        if (done && finished) {
            finished(desktop, written > 0);
        }
    }
}

} // namespace vexil::sysproxy
